// Writes the seed corpus of every fuzz target into a directory, one folder per target:
// fuzz_seeds fuzz/corpus. Each seed is a small input of the shape its target reads, well formed, so
// that a fuzzer starts from the paths that real use takes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ninep/dir.hpp"
#include "ninep/fcall.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using ninep::Fcall;

struct Seed {
  std::string target;
  std::string name;
  Bytes bytes;
};

Bytes bytesOf(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

void appendU16(Bytes& out, std::size_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

std::span<const uint8_t> span(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Bytes encoded(Fcall f) {
  Bytes out;
  (void)ninep::encode(f, out);
  return out;
}

Fcall message(uint8_t type, uint16_t tag = 1) {
  Fcall f;
  f.type = type;
  f.tag = tag;
  return f;
}

ninep::DirEntry entry(std::string name, uint32_t mode, uint64_t length = 0) {
  ninep::DirEntry d;
  d.qid = {uint8_t(mode >> 24), 1, 7};
  d.mode = mode;
  d.mtime = 1709647380;
  d.length = length;
  d.name = std::move(name);
  d.uid = d.gid = d.muid = "adm";
  return d;
}

Bytes record(const ninep::DirEntry& d) {
  Bytes out;
  ninep::appendDirEntry(d, out);
  return out;
}

const ninep::DirEntry kFile = entry("f", 0644, 5);
const ninep::DirEntry kDir = entry("d", ninep::kDirBit | 0755);

// Replies a server gives.
Bytes rversion(uint32_t msize = 8216) {
  Fcall f = message(ninep::Rversion, ninep::kNoTag);
  f.msize = msize;
  f.version = ninep::kVersion;
  return encoded(f);
}
Bytes rwalk(int qids) {
  Fcall f = message(ninep::Rwalk);
  f.nwqid = uint16_t(qids);
  for (int i = 0; i < qids; i++) f.wqid[i] = {0, 0, uint64_t(i + 2)};
  return encoded(f);
}
Bytes rread(std::string_view data) {
  Fcall f = message(ninep::Rread);
  f.data = span(data);
  return encoded(f);
}
Bytes rreadRecords(const Bytes& records) {
  Fcall f = message(ninep::Rread);
  f.data = records;
  return encoded(f);
}
Bytes rwrite(uint32_t count) {
  Fcall f = message(ninep::Rwrite);
  f.count = count;
  return encoded(f);
}
Bytes rstat(const ninep::DirEntry& d) {
  Bytes r = record(d);
  Fcall f = message(ninep::Rstat);
  f.stat = r;
  return encoded(f);
}
Bytes rerror(std::string_view ename) {
  Fcall f = message(ninep::Rerror);
  f.ename = ename;
  return encoded(f);
}
Bytes empty(uint8_t type) {
  return encoded(message(type));
}

// A client run: the command's number, standard input, then the replies, each with its 2-byte length.
// Replies given in step, one to each request, go without their size field, which the harness puts
// back; otherwise they are one stream. With piped, standard output is a pipe; with traced, the run
// is traced.
Bytes clientRun(uint8_t command, bool inStep, std::string_view input, const std::vector<Bytes>& replies,
                bool piped = false, bool traced = false) {
  Bytes out = {uint8_t(command | (inStep ? 0x10 : 0) | (piped ? 0x20 : 0) | (traced ? 0x40 : 0)),
               uint8_t(input.size())};
  append(out, bytesOf(input));
  for (const Bytes& r : replies) {
    std::size_t skip = inStep ? 4 : 0;
    appendU16(out, r.size() - skip);
    out.insert(out.end(), r.begin() + std::ptrdiff_t(skip), r.end());
  }
  return out;
}

// Requests a client sends.
Bytes tversion(uint32_t msize) {
  Fcall f = message(ninep::Tversion, ninep::kNoTag);
  f.msize = msize;
  f.version = ninep::kVersion;
  return encoded(f);
}
Bytes tattach(uint32_t fid, std::string_view uname = "adm") {
  Fcall f = message(ninep::Tattach);
  f.fid = fid;
  f.afid = ninep::kNoFid;
  f.uname = uname;
  f.aname = "quarn";
  return encoded(f);
}
Bytes twalk(uint32_t fid, uint32_t newfid, std::vector<std::string_view> names) {
  Fcall f = message(ninep::Twalk);
  f.fid = fid;
  f.newfid = newfid;
  f.nwname = uint16_t(names.size());
  for (std::size_t i = 0; i < names.size(); i++) f.wname[i] = names[i];
  return encoded(f);
}
Bytes withFid(uint8_t type, uint32_t fid) {
  Fcall f = message(type);
  f.fid = fid;
  return encoded(f);
}
Bytes topen(uint32_t fid, uint8_t mode) {
  Fcall f = message(ninep::Topen);
  f.fid = fid;
  f.mode = mode;
  return encoded(f);
}
Bytes tcreate(uint32_t fid, std::string_view name, uint32_t perm, uint8_t mode) {
  Fcall f = message(ninep::Tcreate);
  f.fid = fid;
  f.name = name;
  f.perm = perm;
  f.mode = mode;
  return encoded(f);
}
Bytes tread(uint32_t fid, uint64_t offset, uint32_t count) {
  Fcall f = message(ninep::Tread);
  f.fid = fid;
  f.offset = offset;
  f.count = count;
  return encoded(f);
}
Bytes twrite(uint32_t fid, uint64_t offset, std::string_view data) {
  Fcall f = message(ninep::Twrite);
  f.fid = fid;
  f.offset = offset;
  f.data = span(data);
  return encoded(f);
}
Bytes twstatName(uint32_t fid, std::string name) {
  ninep::DirEntry keep = ninep::unchangedDir();
  keep.name = std::move(name);
  Bytes r = record(keep);
  Fcall f = message(ninep::Twstat);
  f.fid = fid;
  f.stat = r;
  return encoded(f);
}

// The user that owns the tree of a session run.
constexpr std::string_view kOwner = "owner";

// A session run: the server's largest msize less 256, then requests, each with the connection it
// arrives on; framed ones go without their size field.
// The bit of a memfs_session request's first byte that has the harness make the request from the
// fields that follow, each string given as its length and one byte repeated.
constexpr uint8_t kMade = 0x40;

// The fields of a string of n copies of c: how much shorter than 65535 bytes it is, and c.
void appendLongString(Bytes& out, std::size_t n, char c) {
  appendU16(out, 65535 - n);
  out.push_back(uint8_t(c));
}

// A Twstat of fid for the harness to make that changes its group to n copies of 'g'.
Bytes madeGroupChange(uint8_t fid, std::size_t n) {
  Bytes out = {4, 1, 0, fid, 0};
  appendLongString(out, 0, 'x');
  appendLongString(out, 0, 'x');
  appendLongString(out, n, 'g');
  appendLongString(out, 0, 'x');
  return out;
}

// A Tattach of fid as a user of n copies of 'u'.
Bytes madeAttach(uint8_t fid, std::size_t n) {
  Bytes out = {1, 1, 0, fid};
  appendLongString(out, n, 'u');
  appendLongString(out, 0, 'a');
  return out;
}

// A Twalk of count names of n copies of 'w' each.
Bytes madeWalk(uint8_t fid, uint8_t newfid, uint8_t count, std::size_t n) {
  Bytes out = {2, 1, 0, fid, newfid, count};
  for (int i = 0; i < count; i++) appendLongString(out, n, 'w');
  return out;
}

// A Tcreate in fid of a file named with n copies of 'n'.
Bytes madeCreate(uint8_t fid, std::size_t n) {
  Bytes out = {3, 1, 0, fid};
  appendLongString(out, n, 'n');
  appendU16(out, 0644);
  appendU16(out, 0);
  out.push_back(1);
  return out;
}

Bytes sessionRun(uint16_t msizeAbove256, const std::vector<std::pair<uint8_t, Bytes>>& requests,
                 bool framed) {
  Bytes out;
  appendU16(out, msizeAbove256);
  for (const auto& [connection, r] : requests) {
    // A request for the harness to make is given as it is.
    const bool frame = framed && !(connection & kMade);
    std::size_t skip = frame ? 4 : 0;
    out.push_back(uint8_t(connection | (frame ? 0x80 : 0)));
    appendU16(out, r.size() - skip);
    out.insert(out.end(), r.begin() + std::ptrdiff_t(skip), r.end());
  }
  return out;
}

// Words separated by zero bytes, after a first byte.
Bytes words(uint8_t first, std::vector<std::string_view> ws) {
  Bytes out = {first};
  for (std::size_t i = 0; i < ws.size(); i++) {
    if (i) out.push_back(0);
    append(out, bytesOf(ws[i]));
  }
  return out;
}

std::vector<Seed> seeds() {
  std::vector<Seed> s;
  // message: one of each kind of field.
  Bytes stat = rstat(kFile);
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
           {"tversion", tversion(131072)},
           {"rversion", rversion()},
           {"tattach", tattach(1)},
           {"rerror", rerror("file does not exist")},
           {"twalk", twalk(1, 2, {"d", "f", ".."})},
           {"rwalk", rwalk(3)},
           {"tcreate", tcreate(2, "new", 0644, 1)},
           {"twrite", twrite(2, 5, "hello")},
           {"rread", rread("hello")},
           {"rstat", stat},
           {"twstat", twstatName(2, "renamed")},
       })
    s.push_back({"message", name, bytes});

  // dir_records: one record, several, and several with the last cut short.
  Bytes two = record(kFile);
  append(two, record(kDir));
  Bytes cut = two;
  cut.resize(cut.size() - 3);
  s.push_back({"dir_records", "file", record(kFile)});
  s.push_back({"dir_records", "two", two});
  s.push_back({"dir_records", "cut", cut});

  // columns: the piece size, then the text.
  auto text = [](uint8_t piece, std::string_view t) {
    Bytes out = {piece};
    append(out, bytesOf(t));
    return out;
  };
  s.push_back({"columns", "long_line", text(0xFF, "drwxr-xr-x\tadm\tadm\t0\tMar  5 14:03\tlogs\n")});
  s.push_back({"columns", "aligned", text(3, "a\tbbb\tc\naaa\tb\tc\nx\n\tq\n")});
  s.push_back({"columns", "newline_in_owner", text(1, "-rw-r--r--\tab\ncd\tadm\t0\tJan  1 00:00\tf\n")});
  s.push_back({"columns", "escapes",
               text(5,
                    "\xFF"
                    "a\tb\xFF\tx\f\xC3\xA9\ty\v\xFF"
                    "open\t")});

  // flags: arbitrary words (even first byte), or settings to spell out (odd).
  s.push_back({"flags", "address", words(0, {"-a", "/run/s", "read", "/f"})});
  s.push_back({"flags", "spellings", words(0, {"--a=/s", "-n=true", "--l", "--", "-l"})});
  s.push_back({"flags", "bad_boolean", words(0, {"-n=maybe", "x"})});
  s.push_back({"flags", "help", words(0, {"-l", "-help"})});
  s.push_back({"flags", "generated", {1, 4, 0, 3, 'a', '=', 'b', 5, 7, 2, 1, 9, 1, 2, '-', 'x'}});

  // memfs_options: arbitrary arguments (even first byte, which also gives the default owner's
  // length), or settings to spell out (odd).
  s.push_back({"memfs_options", "all",
               words(0, {"--socket", "@memfs", "--seed=/srv", "--msize", "8216", "--owner=adm"})});
  s.push_back({"memfs_options", "missing_value", words(6, {"use", "--socket"})});
  s.push_back({"memfs_options", "bad_msize", words(0, {"--socket=@s", "--msize=12"})});
  s.push_back({"memfs_options", "help", words(0, {"-h"})});
  s.push_back({"memfs_options", "version_and_a_word", words(0, {"--version", "extra"})});
  s.push_back({"memfs_options", "limits",
               words(0, {"--socket=@s", "--max-nodes", "10", "--max-held=1M", "--max-connections", "8",
                         "--max-fids=100", "--version-timeout", "300ms", "--idle-timeout=5m",
                         "--message-timeout", "30", "--trace"})});
  s.push_back({"memfs_options", "generated", {1, 2, 'x', 'y', 3, 2, 0, 1, 0, 2, 4, 3, 'a', 'd', 'm'}});

  // client_run: each command's successful exchange.
  Bytes listing = record(kFile);
  append(listing, record(entry("g", 0600)));
  const Bytes clunk = empty(ninep::Rclunk), attach = empty(ninep::Rattach), open = empty(ninep::Ropen);
  struct Script {
    std::string name;
    uint8_t command;
    std::string input;
    std::vector<Bytes> replies;
  };
  const Script scripts[] = {
      {"read", 0, "", {rversion(), attach, rwalk(2), open, rread("hello"), rread(""), clunk}},
      {"write", 1, "hello world", {rversion(), attach, rwalk(2), open, rwrite(6), rwrite(5), clunk}},
      {"rdwr", 2, "abc", {rversion(), attach, rwalk(2), open, rwrite(3), rread("abc"), rread(""), clunk}},
      {"stat", 3, "", {rversion(), attach, rwalk(2), rstat(kFile), clunk}},
      {"ls_long",
       4,
       "",
       {rversion(), attach, rwalk(1), rstat(kDir), clunk, rwalk(1), open, rreadRecords(listing), rread(""),
        clunk}},
      {"ls_two",
       5,
       "",
       {rversion(131072), attach, rwalk(1), rstat(kDir), clunk, rwalk(1), open, rreadRecords(listing),
        rread(""), clunk, rwalk(2), rstat(kFile), clunk}},
      {"ls_itself", 6, "", {rversion(), attach, rwalk(1), rstat(kDir), clunk}},
      {"create",
       7,
       "",
       {rversion(), attach, rwalk(1), open, rwalk(1), rwalk(1), empty(ninep::Rcreate), clunk, clunk}},
      {"mkdir", 8, "", {rversion(), attach, rwalk(1), empty(ninep::Rcreate), clunk}},
      {"remove", 9, "", {rversion(), attach, rwalk(2), empty(ninep::Rremove)}},
  };
  for (const Script& c : scripts)
    s.push_back({"client_run", c.name, clientRun(c.command, true, c.input, c.replies)});
  s.push_back({"client_run", "read_stream", clientRun(0, false, "", scripts[0].replies)});
  // The same with standard output a pipe, which replies reach through a pipe of the client's own.
  const std::string longer(3000, 'x');
  const std::vector<Bytes> readLonger = {rversion(), attach, rwalk(2), open, rread(longer), rread(""), clunk};
  s.push_back({"client_run", "read_pipe", clientRun(0, true, "", readLonger, true)});
  s.push_back({"client_run", "read_stream_pipe", clientRun(0, false, "", readLonger, true)});
  s.push_back({"client_run", "rdwr_pipe", clientRun(2, true, "abc", scripts[2].replies, true)});
  s.push_back(
      {"client_run", "refused", clientRun(3, true, "", {rversion(), attach, rerror("permission denied")})});
  // Traced: a listing, a read into a pipe, and replies whose texts and names hold an escape and a
  // right-to-left override, or that do not decode.
  s.push_back({"client_run", "traced_ls_long", clientRun(4, true, "", scripts[4].replies, false, true)});
  s.push_back({"client_run", "traced_read_pipe", clientRun(0, true, "", readLonger, true, true)});
  s.push_back({"client_run", "traced_escapes",
               clientRun(3, true, "", {rversion(), attach, rwalk(2), rerror("no\x1b[2J\xe2\x80\xae"), clunk},
                         false, true)});
  s.push_back({"client_run", "traced_malformed",
               clientRun(3, false, "", {rversion(), attach, rwalk(2), {9, 0, 0, 0, ninep::Rstat, 1, 0, 5, 0}},
                         false, true)});

  // memfs_session: make, write, read, list, rename and remove on one connection; a second
  // connection at a small msize reading what the first made.
  const std::vector<std::pair<uint8_t, Bytes>> one = {
      {0, tversion(8192)},
      {0, tattach(1, kOwner)},
      {0, twalk(1, 2, {})},
      {0, tcreate(2, "d", ninep::kDirBit | 0755, 0)},
      {0, withFid(ninep::Tclunk, 2)},
      {0, twalk(1, 3, {"d"})},
      {0, tcreate(3, "f", 0644, 2)},
      {0, twrite(3, 0, "hello")},
      {0, tread(3, 0, 100)},
      {0, withFid(ninep::Tstat, 3)},
      {0, twstatName(3, "g")},
      {0, withFid(ninep::Tclunk, 3)},
      {0, twalk(1, 4, {"d"})},
      {0, topen(4, 0)},
      {0, tread(4, 0, 8000)},
      {0, withFid(ninep::Tclunk, 4)},
      {0, twalk(1, 5, {"d", "g"})},
      {0, withFid(ninep::Tremove, 5)},
  };
  s.push_back({"memfs_session", "one_connection", sessionRun(0x1F00, one, true)});
  s.push_back({"memfs_session", "one_connection_stream", sessionRun(0x1F00, one, false)});
  const std::vector<std::pair<uint8_t, Bytes>> shared = {
      {0, tversion(8192)},
      {0, tattach(1, kOwner)},
      {0, twalk(1, 2, {})},
      {0, tcreate(2, "f", 0644, 1)},
      {1, tversion(256)},
      {1, tattach(1, kOwner)},
      {1, twalk(1, 2, {"f"})},
      {0, twstatName(2, "longer name")},
      {1, withFid(ninep::Tstat, 2)},
      {1, topen(2, 0)},
      {0, twrite(2, 0, "data")},
      {1, tread(2, 0, 232)},
  };
  s.push_back({"memfs_session", "two_connections", sessionRun(0, shared, true)});
  // Names at their longest on a connection at the smallest msize: its stat and directory read.
  const std::string longest(255, 'n');
  const std::vector<std::pair<uint8_t, Bytes>> longNames = {
      {0, tversion(8192)},
      {0, tattach(1, kOwner)},
      {0, twalk(1, 2, {})},
      {0, tcreate(2, "f", 0644, 1)},
      {1, tversion(256)},
      {1, tattach(1, kOwner)},
      {1, twalk(1, 2, {"f"})},
      {0, twstatName(2, longest)},
      {1, withFid(ninep::Tstat, 2)},
      {1, twalk(1, 3, {})},
      {1, topen(3, 0)},
      {1, tread(3, 0, 232)},
  };
  s.push_back({"memfs_session", "longest_name_small_msize", sessionRun(0x1F00, longNames, true)});
  // Strings longer than the server keeps, made by the harness, on a connection with room for the
  // longest: a group name, which new files take from their directory, a user, walk names and a file
  // name.
  const std::vector<std::pair<uint8_t, Bytes>> longStrings = {
      {0, tversion(65791)},        {0, tattach(1, kOwner)},          {kMade, madeGroupChange(1, 255)},
      {0, twalk(1, 2, {})},        {0, tcreate(2, "f", 0644, 1)},    {0, withFid(ninep::Tstat, 2)},
      {kMade, madeAttach(3, 300)}, {kMade, madeWalk(1, 4, 16, 300)}, {kMade, madeCreate(2, 300)},
  };
  s.push_back({"memfs_session", "long_strings", sessionRun(0xFFFF, longStrings, true)});
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 1;
  }
  namespace fs = std::filesystem;
  for (const Seed& seed : seeds()) {
    fs::path dir = fs::path(argv[1]) / seed.target;
    fs::create_directories(dir);
    std::ofstream out(dir / seed.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), std::streamsize(seed.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", (dir / seed.name).c_str());
      return 1;
    }
  }
  return 0;
}
