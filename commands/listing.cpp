#include "commands/listing.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "base/format.hpp"
#include "commands/commands.hpp"
#include "commands/long_format.hpp"
#include "commands/stat.hpp"
#include "commands/stdio.hpp"
#include "mount/walk.hpp"

namespace commands {

using base::Result;
using ninep::DirView;

namespace {

// Shows entries one write at a time: a long-format line under -l, else the name and a newline.
class EntryPrinter {
 public:
  explicit EntryPrinter(bool longFormat) : longFormat_(longFormat) {}
  Result<> show(const DirView& d) {
    Result<> written;
    if (longFormat_) {
      written = long_.printDir(d);
    } else {
      line_.resize(d.name.size() + 1);
      d.name.copy(line_.data(), d.name.size());
      line_.back() = '\n';
      written = writeStdout(line_);
    }
    return written;
  }

 private:
  bool longFormat_;
  LongFormat long_;
  std::string line_;
};

}  // namespace

Result<DirectoryRecords> readDirectory(mount::FidHandle& h, uint64_t limit) {
  DirectoryRecords records;
  if (!h.live()) return mount::retiredHandle();
  uint32_t room = h.mount()->dataRoom();
  if (room == 0) return base::fail("msize too small");
  uint32_t count = std::min(kDirReadBufferSize, room);
  // Each Rread is received straight into the storage, behind the ones before it: room for its
  // header and the most data it may carry. The headers stay between the payloads.
  const std::size_t replyRoom = std::size_t(count) + ninep::kIoHeaderSize;
  std::vector<std::pair<std::size_t, std::size_t>> payloads;  // offset and length in the storage
  for (;;) {
    base::ByteBuffer& storage = records.storage;
    if (storage.room().size() < replyRoom) {
      auto grown = storage.reserve(
          std::max(2 * storage.capacity(), storage.size() + kFirstDirStorageReplies * replyRoom));
      if (!grown) return std::unexpected(grown.error());
    }
    ninep::Fcall t;
    t.type = ninep::Tread;
    t.fid = h.fid();
    t.offset = uint64_t(h.offset);
    t.count = count;
    const std::span<uint8_t> place = storage.room().first(replyRoom);
    auto r = h.mount()->transact(t, nullptr, place);
    if (!r) return std::unexpected(r.error());
    if (r->data.size() > count) return base::fail("invalid read result");
    if (r->data.empty()) break;
    if (r->data.size() > limit - records.size) return base::fail("directory too large");
    h.offset += int64_t(r->data.size());
    if (auto u = ninep::checkDirRecords(r->data); !u) return std::unexpected(u.error());
    // A reply that came through the connection's own buffer instead is copied into place.
    const uint8_t* data = r->data.data();
    const std::less_equal<const uint8_t*> notAfter;
    if (!notAfter(place.data(), data) || !notAfter(data + r->data.size(), place.data() + place.size())) {
      std::memcpy(place.data(), data, r->data.size());
      data = place.data();
    }
    const std::size_t end = std::size_t(data - storage.bytes().data()) + r->data.size();
    payloads.emplace_back(end - r->data.size(), r->data.size());
    storage.claim(end - storage.size());
    records.size += r->data.size();
  }
  // The storage no longer moves.
  records.payloads.reserve(payloads.size());
  for (const auto& [offset, size] : payloads)
    records.payloads.push_back(records.storage.bytes().subspan(offset, size));
  return records;
}

Result<> cmdLs(const Dialer& dial, const LsOptions& options, std::span<const std::string_view> paths) {
  static constexpr std::string_view kRoot[] = {"/"};
  if (paths.empty()) paths = kRoot;

  auto m = dial();
  if (!m) return std::unexpected(m.error());
  EntryPrinter printer(options.longFormat);
  for (std::string_view path : paths) {
    auto entry = statPath(**m, path);
    if (!entry) return base::failf("stat %s: %v", path, entry.error());
    if (options.directoryItself || !(entry->mode & ninep::kDirBit)) {
      if (auto w = printer.show(ninep::viewOf(*entry)); !w) return w;
      continue;
    }
    auto dir = mount::openPath(**m, path, ninep::kOread);
    if (!dir) return base::failf("open %s: %v", path, dir.error());
    auto records = readDirectory(*dir, directoryLimit());
    (void)mount::clunkHandle(*dir);
    if (!records) return base::failf("dirread %s: %v", path, records.error());
    for (std::span<const uint8_t> payload : records->payloads) {
      // Every payload was checked whole when it arrived, so only showing an entry can fail here.
      auto shown = ninep::forEachDirView(payload, [&](const DirView& d) { return printer.show(d); });
      if (!shown) return shown;
    }
  }
  return {};
}

}  // namespace commands
