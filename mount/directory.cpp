#include "mount/directory.hpp"

#include <algorithm>

#include "mount/files.hpp"
#include "mount/mount.hpp"

namespace mount {

using base::Result;

namespace {

// The most one directory Tread asks for.
constexpr uint32_t kDirReadSize = 65535;

// The fixed fields of a kept entry and the sizes of its strings; the strings follow it in the store,
// name, uid, gid and muid back to back. Copied in and out whole, so it needs no alignment there.
struct KeptEntry {
  uint64_t length;
  uint64_t qidPath;
  uint32_t qidVers;
  uint32_t dev;
  uint32_t mode;
  uint32_t atime;
  uint32_t mtime;
  uint16_t type;
  uint8_t qidType;
  uint16_t nameSize;
  uint16_t uidSize;
  uint16_t gidSize;
  uint16_t muidSize;
};

// A kept entry is never larger than the stat record it came from (a record spends 41 bytes on its
// fixed fields and 8 on the sizes of its strings), so the data of one read always have room in as
// many bytes as they hold.
constexpr std::size_t kRecordFixedPart = 49;
static_assert(sizeof(KeptEntry) <= kRecordFixedPart);

uint8_t* put(uint8_t* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

}  // namespace

void Directory::Iterator::load() {
  if (at_ == end_) return;
  KeptEntry e;
  std::memcpy(&e, at_, sizeof e);
  const char* s = reinterpret_cast<const char*>(at_ + sizeof e);
  auto take = [&s](uint16_t n) {
    std::string_view v(s, n);
    s += n;
    return v;
  };
  view_.type = e.type;
  view_.dev = e.dev;
  view_.qid = {e.qidType, e.qidVers, e.qidPath};
  view_.mode = e.mode;
  view_.atime = e.atime;
  view_.mtime = e.mtime;
  view_.length = e.length;
  view_.name = take(e.nameSize);
  view_.uid = take(e.uidSize);
  view_.gid = take(e.gidSize);
  view_.muid = take(e.muidSize);
  next_ = reinterpret_cast<const uint8_t*>(s);
}

Result<> Directory::append(std::span<const uint8_t> data) {
  if (store_.room().size() < data.size()) {
    if (auto grown = store_.reserve(std::max(2 * store_.capacity(), store_.size() + data.size())); !grown)
      return grown;
  }
  while (!data.empty()) {
    auto d = ninep::takeDirView(data);
    if (!d) return d.error();
    const KeptEntry e = {d->length,
                         d->qid.path,
                         d->qid.vers,
                         d->dev,
                         d->mode,
                         d->atime,
                         d->mtime,
                         d->type,
                         d->qid.type,
                         uint16_t(d->name.size()),
                         uint16_t(d->uid.size()),
                         uint16_t(d->gid.size()),
                         uint16_t(d->muid.size())};
    uint8_t* p = store_.room().data();
    std::memcpy(p, &e, sizeof e);
    uint8_t* end = put(put(put(put(p + sizeof e, d->name), d->uid), d->gid), d->muid);
    store_.claim(std::size_t(end - p));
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
