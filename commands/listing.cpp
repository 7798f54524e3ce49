#include "commands/listing.hpp"

#include <algorithm>
#include <string>

#include "cli/fatal.hpp"
#include "cli/flags.hpp"
#include "commands/commands.hpp"
#include "commands/long_format.hpp"
#include "commands/stat.hpp"
#include "commands/stdio.hpp"
#include "mount/dial.hpp"
#include "mount/walk.hpp"

namespace commands {

using ninep::DirEntry;
using ninep::Result;

namespace {

constexpr int kOptionErrorStatus = 2;

struct LsOptions {
  bool directoryItself = false;  // -d
  bool longFormat = false;       // -l
};

// Parses the options of ls; an error or a help request ends the run here, before any connection.
std::span<const std::string_view> parseLsOptions(std::span<const std::string_view> words, LsOptions& o) {
  cli::FlagSet set("ls");
  set.boolFlag("d", &o.directoryItself, "list directory itself, not contents");
  set.boolFlag("l", &o.longFormat, "long format");
  cli::FlagOutcome parsed = set.parse(words);
  switch (parsed.kind) {
    case cli::FlagOutcome::Parsed:
      return words.subspan(parsed.rest);
    case cli::FlagOutcome::HelpRequested:
      cli::writeStderr(set.usageText());
      cli::exitProgram(0);
    case cli::FlagOutcome::Failed:
      break;
  }
  cli::writeStderr(parsed.message + "\n" + set.usageText());
  cli::exitProgram(kOptionErrorStatus);
}

// Shows entries one write at a time: a long-format line under -l, else the name and a newline.
class EntryPrinter {
 public:
  explicit EntryPrinter(bool longFormat) : longFormat_(longFormat) {}
  void show(const DirEntry& d) {
    Result<> written;
    if (longFormat_) {
      written = long_.printDir(d);
    } else {
      line_.assign(d.name);
      line_ += '\n';
      written = writeStdout(line_);
    }
    if (!written) cli::fatalf("%v", written.error());
  }

 private:
  bool longFormat_;
  LongFormat long_;
  std::string line_;
};

}  // namespace

Result<> unpackDirEntries(std::span<const uint8_t> data, std::vector<DirEntry>& entries) {
  while (!data.empty()) {
    if (data.size() < 2) return ninep::fail("unexpected EOF");
    std::size_t n = std::size_t(data[0]) | std::size_t(data[1]) << 8;
    if (data.size() < n + 2) return ninep::fail("unexpected EOF");
    auto entry = ninep::decodeDirEntry(data.first(n + 2));
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
    data = data.subspan(n + 2);
  }
  return {};
}

Result<std::vector<DirEntry>> readDirectory(mount::FidHandle& h) {
  std::vector<DirEntry> entries;
  if (!h.live()) return mount::retiredHandle();
  uint32_t room = h.mount->dataRoom();
  if (room == 0) return ninep::fail("msize too small");
  uint32_t count = std::min(kDirReadBufferSize, room);
  for (;;) {
    ninep::Fcall t;
    t.type = ninep::Tread;
    t.fid = h.fid;
    t.offset = uint64_t(h.offset);
    t.count = count;
    auto r = h.mount->transact(t);
    if (!r) return std::unexpected(r.error());
    if (r->data.size() > count) return ninep::fail("invalid read result");
    if (r->data.empty()) return entries;
    h.offset += int64_t(r->data.size());
    if (auto u = unpackDirEntries(r->data, entries); !u) return std::unexpected(u.error());
  }
}

void cmdLs(std::span<const std::string_view> words) {
  LsOptions opts;
  std::span<const std::string_view> operands = parseLsOptions(words, opts);
  static constexpr std::string_view kRoot[] = {"/"};
  if (operands.empty()) operands = kRoot;

  auto m = mount::dial();
  EntryPrinter printer(opts.longFormat);
  for (std::string_view path : operands) {
    auto entry = statPath(*m, path);
    if (!entry) cli::fatalf("stat %s: %v", path, entry.error());
    if (opts.directoryItself || !(entry->mode & ninep::kDirBit)) {
      printer.show(*entry);
      continue;
    }
    auto dir = mount::openPath(*m, path, ninep::kOread);
    if (!dir) cli::fatalf("open %s: %v", path, dir.error());
    auto entries = readDirectory(*dir);
    (void)mount::clunkHandle(*dir);
    if (!entries) cli::fatalf("dirread %s: %v", path, entries.error());
    for (const DirEntry& d : *entries) printer.show(d);
  }
}

}  // namespace commands
