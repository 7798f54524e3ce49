#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/format.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "commands/commands.hpp"
#include "commands/long_format.hpp"
#include "fuzz/checks/checks.hpp"
#include "fuzz/checks/dir_entries.hpp"
#include "fuzz/checks/input.hpp"
#include "mount/dial.hpp"
#include "ninep/dir.hpp"
#include "ninep/fcall.hpp"
#include "ninep/trace.hpp"

namespace fuzz {
namespace {

using base::Result;

constexpr std::string_view kPeer = "fuzz";
constexpr std::string_view kUname = "tester";
constexpr std::string_view kAname = "quarn";
constexpr uint16_t kRequestTag = 1;
// How long the server end waits for the client to send or hang up before it calls the run a hang.
constexpr int kIdleLimitMillis = 5000;

// One command as the command line would run it, the operations its diagnostics may name, and the
// request it cannot have succeeded without.
struct Command {
  std::string_view name;
  std::function<Result<>(mount::Mount&)> run;
  std::vector<std::string_view> diagnostics;  // the beginnings its failures may have
  uint8_t needed;
};

const std::vector<std::string_view> kLsPaths = {"/d", "/d/f"};
const std::vector<std::string_view> kLsPath = {"/d"};

const Command kCommands[] = {
    {"read",
     [](mount::Mount& m) { return commands::cmdRead(m, "/d/f"); },
     {"open /d/f: ", "read /d/f: "},
     ninep::Tread},
    {"write",
     [](mount::Mount& m) { return commands::cmdWrite(m, "/d/f"); },
     {"open /d/f: ", "write /d/f: "},
     ninep::Topen},
    {"rdwr",
     [](mount::Mount& m) { return commands::cmdRdwr(m, "/d/f"); },
     {"open /d/f: ", "read stdin: ", "write /d/f: ", "read /d/f: "},
     ninep::Tread},
    {"stat", [](mount::Mount& m) { return commands::cmdStat(m, "/d/f"); }, {"stat /d/f: "}, ninep::Tstat},
    {"ls -l",
     [](mount::Mount& m) {
       return commands::cmdLs(m, {.directoryItself = false, .longFormat = true}, kLsPath);
     },
     {"stat /d: ", "open /d: ", "dirread /d: "},
     ninep::Tstat},
    {"ls",
     [](mount::Mount& m) { return commands::cmdLs(m, {}, kLsPaths); },
     {"stat /d: ", "open /d: ", "dirread /d: ", "stat /d/f: ", "open /d/f: ", "dirread /d/f: "},
     ninep::Tstat},
    {"ls -d -l",
     [](mount::Mount& m) {
       return commands::cmdLs(m, {.directoryItself = true, .longFormat = true}, kLsPath);
     },
     {"stat /d: "},
     ninep::Tstat},
    {"create",
     [](mount::Mount& m) { return commands::cmdCreate(m, "/d/new"); },
     {"open /d: ", "/d/new: already exists", "create /d/new: "},
     ninep::Tcreate},
    {"mkdir",
     [](mount::Mount& m) { return commands::cmdMkdir(m, "/d/new"); },
     {"mkdir /d/new: "},
     ninep::Tcreate},
    {"remove",
     [](mount::Mount& m) { return commands::cmdRemove(m, "/d/f"); },
     {"remove /d/f: "},
     ninep::Tremove},
};

// The server end of the connection. In step, it answers each request with the next reply of the
// script, every reply a whole message; otherwise the script is any stream of bytes, written at once.
// Then it ends its side of the stream and reads on until the client hangs up. Either way the client
// never waits for bytes that will not come while the server waits for a request. When the client's
// standard output is a pipe, it reads that too, as it comes.
struct ScriptedPeer {
  base::UniqueFd fd;
  int shownPipe = -1;  // the read end of the client's standard output, when that is a pipe
  std::string shown;   // what has been read from it
  bool inStep = false;
  std::vector<std::vector<uint8_t>> replies;   // as they are written
  std::vector<std::vector<uint8_t>> requests;  // received, each whole
  std::vector<uint8_t> sent;                   // every byte written
  std::string fault;                           // the first thing wrong with the client's side

  void serve() {
    std::vector<uint8_t> in, out;
    std::size_t next = 0;
    bool ended = false;
    for (; !inStep && next < replies.size(); next++) {
      out.insert(out.end(), replies[next].begin(), replies[next].end());
      sent.insert(sent.end(), replies[next].begin(), replies[next].end());
    }
    for (;;) {
      if (!ended && out.empty() && next == replies.size()) {
        ::shutdown(fd.get(), SHUT_WR);
        ended = true;
      }
      pollfd fds[2] = {{fd.get(), short(POLLIN | (out.empty() ? 0 : POLLOUT)), 0}, {shownPipe, POLLIN, 0}};
      int ready = ::poll(fds, shownPipe >= 0 ? 2 : 1, kIdleLimitMillis);
      if (ready == 0) {
        if (fault.empty()) fault = "the client neither sent a request nor hung up";
        return;
      }
      if (ready < 0) continue;
      if (shownPipe >= 0 && fds[1].revents) takeShown();
      const pollfd& p = fds[0];
      if (p.revents & POLLOUT) {
        ssize_t n = ::send(fd.get(), out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) out.erase(out.begin(), out.begin() + n);
      }
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      uint8_t buffer[65536];
      ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      if (n < 0) continue;
      in.insert(in.end(), buffer, buffer + n);
      while (fault.empty()) {
        auto field = ninep::sizeField(in);
        if (!field) break;
        uint32_t size = *field;
        if (size < ninep::kHeaderSize || size > mount::kMaxMessageSize) {
          fault = base::formatf("a request with the size field %d", {size});
          break;
        }
        if (in.size() < size) break;
        requests.emplace_back(in.begin(), in.begin() + size);
        in.erase(in.begin(), in.begin() + size);
        if (next < replies.size()) {
          out.insert(out.end(), replies[next].begin(), replies[next].end());
          sent.insert(sent.end(), replies[next].begin(), replies[next].end());
          next++;
        }
      }
    }
  }

  // One read of the standard-output pipe; at its end the pipe is read no more.
  void takeShown() {
    char b[65536];
    ssize_t n = ::read(shownPipe, b, sizeof b);
    if (n > 0)
      shown.append(b, std::size_t(n));
    else if (n == 0 || errno != EINTR)
      shownPipe = -1;
  }
};

// The thread the server ends run on, one run after another: made once, since making a thread for
// every run would cost more than the run.
class PeerThread {
 public:
  PeerThread() : thread_([this] { work(); }) {}
  ~PeerThread() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Starts serving a peer; finish() waits until it is done.
  void start(ScriptedPeer& peer) {
    {
      std::lock_guard lock(mu_);
      peer_ = &peer;
    }
    changed_.notify_all();
  }
  void finish() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return peer_ == nullptr; });
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [this] { return peer_ != nullptr || stopping_; });
      if (stopping_) return;
      lock.unlock();
      peer_->serve();
      lock.lock();
      peer_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  ScriptedPeer* peer_ = nullptr;
  bool stopping_ = false;
  std::thread thread_;
};

// Points a standard stream at another descriptor for the life of the object.
class Redirect {
 public:
  Redirect(int stream, int fd) : stream_(stream), saved_(::dup(stream)) { ::dup2(fd, stream); }
  ~Redirect() {
    ::dup2(saved_, stream_);
    ::close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int stream_;
  int saved_;
};

std::string contentsOf(int fd) {
  std::string s;
  char b[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, b, sizeof b)) > 0;) s.append(b, std::size_t(n));
  return s;
}

// The whole messages of the reply stream, as the client's framing splits it.
std::vector<std::span<const uint8_t>> messagesOf(const std::vector<uint8_t>& stream) {
  std::vector<std::span<const uint8_t>> messages;
  std::span<const uint8_t> rest(stream);
  while (auto size = ninep::sizeField(rest)) {
    if (*size < 4 || *size > rest.size()) break;
    messages.push_back(rest.first(*size));
    rest = rest.subspan(*size);
  }
  return messages;
}

// What the run did, for the checks after it.
struct Run {
  const Command* command;
  std::string input;  // standard input
  Result<> outcome;
  std::string out;  // standard output
  std::vector<std::string> reports;
  // When the run is traced, its trace's lines and its reports, in the order they came.
  bool traced = false;
  std::vector<std::string> lines;
  std::vector<ninep::Fcall> requests;  // decoded; borrowing peer.requests
  std::vector<std::span<const uint8_t>> messages;
};

// The request that message k answers may have been followed by another only when the connection
// was still sound after it: the reply was there, of an acceptable size, well formed and carried the
// request's tag.
base::Result<> checkNothingAfterABreak(const Run& run) {
  uint32_t msize = mount::kMaxMessageSize;
  for (std::size_t k = 0; k + 1 < run.requests.size(); k++) {
    if (k >= run.messages.size()) return base::failf("request %d sent after the stream ended", k + 1);
    auto reply = run.messages[k];
    if (reply.size() > msize) return base::failf("request %d sent after a reply too large", k + 1);
    auto f = ninep::decode(reply);
    if (!f) return base::failf("request %d sent after a malformed reply", k + 1);
    uint16_t tag = k == 0 ? ninep::kNoTag : kRequestTag;
    if (f->tag != tag) return base::failf("request %d sent after a reply with tag %d", k + 1, f->tag);
    if (k == 0) {
      if (f->type != ninep::Rversion || f->msize > mount::kMaxMessageSize || f->version != ninep::kVersion)
        return base::fail("requests sent after a failed version exchange");
      msize = f->msize;
    }
    if (k == 1 && f->type != ninep::Rattach) return base::fail("requests sent after a failed attach");
  }
  for (std::size_t k = 1; k < run.requests.size(); k++) {
    if (run.requests[k].tag != kRequestTag)
      return base::failf("request %d has tag %d", k, run.requests[k].tag);
  }
  return {};
}

base::Result<> checkRequests(const Run& run) {
  const auto& q = run.requests;
  if (q.empty()) return base::fail("no Tversion sent");
  if (q[0].type != ninep::Tversion || q[0].tag != ninep::kNoTag || q[0].msize != mount::kMaxMessageSize ||
      q[0].version != ninep::kVersion)
    return base::fail("the first request is not the version exchange");
  if (q.size() > 1 && (q[1].type != ninep::Tattach || q[1].fid != 1 || q[1].afid != ninep::kNoFid ||
                       q[1].uname != kUname || q[1].aname != kAname))
    return base::fail("the second request is not the attach");
  for (std::size_t k = 0; k < q.size(); k++) {
    if (q[k].type % 2 != 0) return base::failf("request %d is an R-message", k);
    if (k > 0 && q[k].type == ninep::Tversion) return base::failf("request %d is a second Tversion", k);
    if ((q[k].type == ninep::Tclunk || q[k].type == ninep::Tremove) && q[k].fid == 1)
      return base::failf("request %d gives back the root fid", k);
  }
  return checkNothingAfterABreak(run);
}

// The reply to request k, decoded, when it is of the type given.
std::optional<ninep::Fcall> replyTo(const Run& run, std::size_t k, uint8_t type) {
  if (k >= run.messages.size()) return std::nullopt;
  auto f = ninep::decode(run.messages[k]);
  if (!f || f->type != type) return std::nullopt;
  return *f;
}

// The negotiated message size, when the version exchange got that far.
uint32_t msizeOf(const Run& run) {
  auto r = replyTo(run, 0, ninep::Rversion);
  return r ? r->msize : mount::kMaxMessageSize;
}

// Reads ran on from offset 0, each at the bytes received so far, and what was shown is what came:
// after a success the data of the Rread to every Tread, after a failure those of the Rreads that
// were sound before the reply that failed, and not a byte of that one.
base::Result<> checkReadsShown(const Run& run) {
  std::string shown;
  uint64_t offset = 0;
  const uint32_t msize = msizeOf(run);
  for (std::size_t k = 0; k < run.requests.size(); k++) {
    const ninep::Fcall& t = run.requests[k];
    if (t.type == ninep::Twrite) offset = 0;
    if (t.type != ninep::Tread) continue;
    if (t.offset != offset) return base::failf("Tread at %d, after %d bytes", t.offset, offset);
    auto r = replyTo(run, k, ninep::Rread);
    const bool sound =
        r && r->tag == kRequestTag && run.messages[k].size() <= msize && r->data.size() <= t.count;
    if (!sound && run.outcome) return base::fail("succeeded without an Rread to every Tread");
    if (!sound) break;
    shown.append(reinterpret_cast<const char*>(r->data.data()), r->data.size());
    offset += r->data.size();
  }
  if (shown != run.out) return base::failf("showed %d bytes where %d came", run.out.size(), shown.size());
  return {};
}

// Writes ran on from offset 0, each with the bytes of standard input not yet acknowledged, until
// the server had acknowledged all of it.
base::Result<> checkWritesDone(const Run& run) {
  uint64_t acknowledged = 0;
  for (std::size_t k = 0; k < run.requests.size(); k++) {
    const ninep::Fcall& t = run.requests[k];
    if (t.type != ninep::Twrite) continue;
    if (t.offset != acknowledged) return base::failf("Twrite at %d, after %d bytes", t.offset, acknowledged);
    std::string_view sent(reinterpret_cast<const char*>(t.data.data()), t.data.size());
    if (std::string_view(run.input).substr(acknowledged, sent.size()) != sent)
      return base::failf("Twrite at %d sends other bytes than standard input's", t.offset);
    auto r = replyTo(run, k, ninep::Rwrite);
    if (!r) return base::fail("succeeded without an Rwrite to every Twrite");
    acknowledged += r->count;
  }
  if (acknowledged != run.input.size())
    return base::failf("succeeded with %d of %d bytes acknowledged", acknowledged, run.input.size());
  return {};
}

// Entries were shown as they came, each as a name or a long-format line: the entry of each
// operand that is shown itself (every one, or those that are no directory), and the entries of every
// directory read.
base::Result<> checkEntriesShown(const Run& run, bool longFormat, bool everyOperandItself) {
  std::string shown;
  commands::LongFormat lines;
  auto show = [&](const ninep::DirEntry& d) {
    if (longFormat)
      shown += lines.format(ninep::viewOf(d));
    else
      shown += d.name + "\n";
  };
  for (std::size_t k = 0; k < run.requests.size(); k++) {
    if (run.requests[k].type == ninep::Tstat) {
      auto r = replyTo(run, k, ninep::Rstat);
      auto d = r ? ninep::decodeDirEntry(r->stat) : base::fail("no Rstat");
      if (!d) return base::failf("succeeded without an entry for Tstat %d", k);
      if (everyOperandItself || !(d->mode & ninep::kDirBit)) show(*d);
    } else if (run.requests[k].type == ninep::Tread) {
      auto r = replyTo(run, k, ninep::Rread);
      std::vector<ninep::DirEntry> entries;
      if (!r || !unpackDirEntries(r->data, entries))
        return base::failf("succeeded without records for Tread %d", k);
      for (const ninep::DirEntry& d : entries) show(d);
    }
  }
  if (shown != run.out)
    return base::failf("showed %d bytes where the entries make %d", run.out.size(), shown.size());
  return {};
}

// Whether a trace's line shows as it is: one line, with no control character, no byte that is not
// UTF-8 and none of the characters that reorder or break a line on a terminal.
bool showsAsItIs(std::string_view line) {
  if (!line.ends_with('\n')) return false;
  line.remove_suffix(1);
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t n = base::utf8SequenceLength(line, i);
    if (n == 0) return false;
    const char32_t c = base::utf8CodePoint(line, i, n);
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
        (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF)
      return false;
    i += n;
  }
  return true;
}

// The text of a reply's line after its prefix, "<- " and the microseconds since its request;
// nullopt for a line of another form.
std::optional<std::string_view> replyText(std::string_view line) {
  if (!line.starts_with("<- ")) return std::nullopt;
  line.remove_prefix(3);
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') digits++;
  if (digits == 0 || !line.substr(digits).starts_with("us ")) return std::nullopt;
  line.remove_prefix(digits + 3);
  line.remove_suffix(line.ends_with('\n') ? 1 : 0);
  return line;
}

// A traced run's lines: each request the server end received shown as it decodes, in order, each
// followed by the line of its reply (as that reply decodes, or what failed) or of a write that
// failed, and nothing after the connection broke; a "bad fcall" report right after the line of the
// malformed reply; every line shown as it is.
base::Result<> checkTrace(const Run& run) {
  uint32_t msize = mount::kMaxMessageSize;
  std::size_t k = 0;       // the request whose line comes next
  bool awaiting = false;   // the line of request k - 1 came, and not yet its reply's
  bool ended = false;      // the connection broke: no line but a report may follow
  bool malformed = false;  // the last line is of a malformed reply
  for (const std::string& line : run.lines) {
    if (line.starts_with("bad fcall at  [")) {
      if (!malformed) return base::failf("a report not right after the line of a malformed reply: %q", line);
      malformed = false;
      continue;
    }
    malformed = false;
    if (!showsAsItIs(line)) return base::failf("the trace's line %q does not show as it is", line);
    if (ended) return base::failf("the line %q after the connection broke", line);
    if (line.starts_with("-> connection ended: ")) {
      if (!awaiting) return base::failf("%q with no request before it", line);
      ended = true;
      continue;
    }
    if (line.starts_with("-> ")) {
      if (awaiting) return base::failf("request %d traced before the reply to the one before", k);
      if (k >= run.requests.size()) return base::failf("the line %q of a request never received", line);
      const ninep::Fcall& t = run.requests[k];
      const std::string want = "-> " + ninep::traceLine(t, t.data.size()) + "\n";
      if (line != want) return base::failf("request %d traced as %q, not %q", k, line, want);
      k++;
      awaiting = true;
      continue;
    }
    auto text = replyText(line);
    if (!text) return base::failf("the trace's line %q", line);
    if (!awaiting) return base::failf("the reply line %q with no request before it", line);
    awaiting = false;
    const std::size_t r = k - 1;
    const bool sized = r < run.messages.size() && run.messages[r].size() <= msize;
    std::optional<ninep::Fcall> reply;
    if (sized) {
      if (auto f = ninep::decode(run.messages[r])) reply = *f;
    }
    if (reply) {
      const std::string want(ninep::traceLine(*reply, reply->data.size()));
      if (*text != want) return base::failf("reply %d traced as %q, not %q", r, *text, want);
      if (r == 0 && reply->type == ninep::Rversion) msize = reply->msize;
    } else if (sized) {
      if (!text->starts_with("malformed message of "))
        return base::failf("malformed reply %d traced as %q", r, *text);
      malformed = true;
      ended = true;
    } else if (!text->starts_with("connection ended: ") && !text->starts_with("reply refused: ")) {
      return base::failf("the missing reply %d traced as %q", r, *text);
    } else {
      ended = true;
    }
  }
  if (k != run.requests.size()) return base::failf("%d requests traced of %d", k, run.requests.size());
  return {};
}

base::Result<> checkOutcome(const Run& run) {
  for (const std::string& line : run.reports) {
    if (!line.starts_with("bad fcall at  [") || line.find('\n') != line.size() - 1)
      return base::failf("report %q", line);
  }
  std::string_view name = run.command->name;
  if (!run.outcome) {
    const std::string& text = run.outcome.error().text;
    if (text.starts_with("dial fuzz: ")) return {};
    for (std::string_view start : run.command->diagnostics)
      if (text.starts_with(start))
        return name == "read" || name == "rdwr" ? checkReadsShown(run) : Result<>{};
    return base::failf("%s failed with the diagnostic %q", run.command->name, text);
  }
  bool needed = false;
  for (const ninep::Fcall& t : run.requests) needed |= t.type == run.command->needed;
  if (!needed)
    return base::failf("%s succeeded without a %s", run.command->name, ninep::typeName(run.command->needed));
  Result<> shown;
  if (name == "read" || name == "rdwr")
    shown = checkReadsShown(run);
  else if (name == "stat" || name == "ls -d -l")
    shown = checkEntriesShown(run, true, true);
  else if (name == "ls -l")
    shown = checkEntriesShown(run, true, false);
  else if (name == "ls")
    shown = checkEntriesShown(run, false, false);
  else if (!run.out.empty())
    shown = base::failf("%s showed %d bytes", name, run.out.size());
  if (!shown) return shown;
  if (name == "write" || name == "rdwr") {
    if (auto r = checkWritesDone(run); !r) return r;
  }
  return {};
}

}  // namespace

// The input: a byte whose low four bits choose the command, whose bit 4 puts the script in step,
// whose bit 5 makes standard output a pipe, read as the run goes, instead of a file, and whose bit 6
// traces the run; a byte giving
// the length of standard input, and standard input; then the script's replies, each after its
// 2-byte little-endian length.
base::Result<> checkClientRun(Input input) {
  InputReader in(input);
  uint8_t head = in.byte();
  Run run{&kCommands[(head & 0x0F) % std::size(kCommands)], {}, {}, {}, {}, {}, {}, {}, {}};
  // In step, the script's replies get their size fields from the harness.
  const bool inStep = head & 0x10;
  const bool outputPiped = head & 0x20;
  run.traced = head & 0x40;
  run.input = in.text(in.byte());

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return base::fail("socketpair failed");
  base::UniqueFd client(pair[0]);
  ScriptedPeer peer;
  peer.fd = base::UniqueFd(pair[1]);
  peer.inStep = inStep;
  while (!in.empty()) {
    std::vector<uint8_t> reply;
    auto body = in.bytes(in.u16());
    if (inStep) {
      uint32_t size = uint32_t(body.size() + 4);
      for (int i = 0; i < 4; i++) reply.push_back(uint8_t(size >> (8 * i)));
    }
    reply.insert(reply.end(), body.begin(), body.end());
    peer.replies.push_back(std::move(reply));
  }

  int stdinPipe[2];
  if (::pipe2(stdinPipe, O_CLOEXEC) != 0) return base::fail("pipe failed");
  base::UniqueFd stdinRead(stdinPipe[0]);
  (void)!::write(stdinPipe[1], run.input.data(), run.input.size());
  ::close(stdinPipe[1]);
  base::UniqueFd stdoutFile, shownPipe;
  if (outputPiped) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return base::fail("pipe failed");
    shownPipe = base::UniqueFd(ends[0]);
    stdoutFile = base::UniqueFd(ends[1]);
    peer.shownPipe = shownPipe.get();
  } else {
    stdoutFile = base::UniqueFd(::memfd_create("stdout", MFD_CLOEXEC));
    if (!stdoutFile) return base::fail("memfd_create failed");
  }

  static PeerThread server;
  server.start(peer);
  {
    Redirect toStdin(STDIN_FILENO, stdinRead.get());
    Redirect toStdout(STDOUT_FILENO, stdoutFile.get());
    // The Mount, and with it the client's end of the connection, goes before the server end is
    // waited for: the server end reads on until the client hangs up.
    auto report = [&](std::string_view line) {
      run.reports.emplace_back(line);
      run.lines.emplace_back(line);
    };
    mount::TraceSink trace;
    if (run.traced) trace = [&](std::string_view line) { run.lines.emplace_back(line); };
    auto m = mount::mountOnDescriptor(std::move(client), kPeer, kUname, kAname, report, trace);
    run.outcome = m ? run.command->run(**m) : base::failf("dial %s: %v", kPeer, m.error());
  }
  server.finish();
  if (outputPiped) {
    // What the server end did not read yet: the pipe ends with its last writer.
    stdoutFile.reset();
    for (peer.shownPipe = shownPipe.get(); peer.shownPipe >= 0;) peer.takeShown();
    run.out = std::move(peer.shown);
  } else {
    run.out = contentsOf(stdoutFile.get());
  }

  if (!peer.fault.empty()) return base::failf("%s: %s", run.command->name, peer.fault);
  for (const auto& bytes : peer.requests) {
    auto f = ninep::decode(bytes);
    if (!f) return base::failf("%s sent a malformed request", run.command->name);
    run.requests.push_back(*f);
  }
  run.messages = messagesOf(peer.sent);
  if (auto r = checkRequests(run); !r) return base::failf("%s: %v", run.command->name, r.error());
  if (run.traced) {
    if (auto r = checkTrace(run); !r) return base::failf("%s traced: %v", run.command->name, r.error());
  }
  return checkOutcome(run);
}

}  // namespace fuzz
