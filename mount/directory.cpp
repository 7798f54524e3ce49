#include "mount/directory.hpp"

#include <algorithm>

#include "mount/files.hpp"
#include "mount/mount.hpp"

namespace mount {

using base::Result;

namespace {

// The most one directory Tread asks for.
constexpr uint32_t kDirReadSize = 65535;

}  // namespace

Result<> Directory::append(std::span<const uint8_t> data) {
  ninep::DirView d;
  while (!data.empty()) {
    if (auto taken = ninep::takeDirView(data, d); !taken) return taken;
    const KeptEntry e = {d.length, d.qid.path, d.qid.vers, d.dev,     d.mode,
                         d.atime,  d.mtime,    d.type,     d.qid.type};
    // The strings end the record, so they are its bytes from the name's size field on.
    const auto* strings = reinterpret_cast<const uint8_t*>(d.name.data()) - kStringSizeField;
    const std::size_t stringsSize = std::size_t(data.data() - strings);
    if (store_.room().size() < sizeof e + stringsSize) {
      // A kept entry is smaller than its record, so room for the rest of the data is room enough.
      auto grown = store_.reserve(
          std::max(2 * store_.capacity(), store_.size() + sizeof e + data.size() + stringsSize));
      if (!grown) return grown;
    }
    uint8_t* p = store_.room().data();
    std::memcpy(p, &e, sizeof e);
    std::memcpy(p + sizeof e, strings, stringsSize);
    store_.claim(sizeof e + stringsSize);
    count_++;
  }
  return {};
}

Result<Directory> readDirectory(FidHandle& h, uint64_t limit) {
  if (!h.live()) return retiredHandle();
  const uint32_t room = h.mount()->dataRoom();
  if (room == 0) return base::fail("msize too small");
  const uint32_t count = std::min(kDirReadSize, room);
  Directory dir;
  uint64_t received = 0;
  for (;;) {
    ninep::Fcall t;
    t.type = ninep::Tread;
    t.fid = h.fid();
    t.offset = uint64_t(h.offset);
    t.count = count;
    auto r = h.mount()->transact(t);
    if (!r) return r.error();
    if (r->data.size() > count) return base::fail("invalid read result");
    if (r->data.empty()) return dir;
    if (r->data.size() > limit - received) return base::fail("directory too large");
    received += r->data.size();
    h.offset += int64_t(r->data.size());
    if (auto kept = dir.append(r->data); !kept) return kept.error();
  }
}

}  // namespace mount
