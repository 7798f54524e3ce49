#include "ninep/dir.hpp"

#include "ninep/wire.hpp"

namespace ninep {
namespace {

// A stat record: size[2] type[2] dev[4] qid[13] mode[4] atime[4] mtime[4] length[8] name[s] uid[s]
// gid[s] muid[s], the size counting the bytes after itself. D is a const DirEntry for sizing and
// encoding, a DirEntry or a DirView for decoding.
template <class Io, class Size, class D>
void dirRecord(Io& io, Size& size, D& d) {
  io.u16(size);
  io.u16(d.type);
  io.u32(d.dev);
  wire::qid(io, d.qid);
  io.u32(d.mode);
  io.u32(d.atime);
  io.u32(d.mtime);
  io.u64(d.length);
  io.str(d.name);
  io.str(d.uid);
  io.str(d.gid);
  io.str(d.muid);
}

template <class D>
base::Result<D> decodeDir(std::span<const uint8_t> record) {
  wire::Reader r(record);
  uint16_t size = 0;
  D d;
  dirRecord(r, size, d);
  if (!r.ok() || r.remaining() != 0 || std::size_t(size) + 2 != record.size())
    return base::fail("malformed Dir");
  return d;
}

}  // namespace

base::Result<DirEntry> decodeDirEntry(std::span<const uint8_t> record) {
  return decodeDir<DirEntry>(record);
}

base::Result<DirView> decodeDirView(std::span<const uint8_t> record) {
  return decodeDir<DirView>(record);
}

void appendDirEntry(const DirEntry& d, std::vector<uint8_t>& out) {
  wire::Sizer s;
  const uint16_t notYetKnown = 0;
  dirRecord(s, notYetKnown, d);
  const uint16_t size = uint16_t(s.size() - 2);
  wire::Writer w(out);
  dirRecord(w, size, d);
}

std::optional<std::size_t> dirRecordLength(std::span<const uint8_t> data) {
  wire::Reader r(data);
  uint16_t size = 0;
  r.u16(size);
  if (!r.ok()) return std::nullopt;
  return std::size_t(size) + 2;
}

base::Result<> unpackDirEntries(std::span<const uint8_t> data, std::vector<DirEntry>& entries) {
  while (!data.empty()) {
    auto n = dirRecordLength(data);
    if (!n || *n > data.size()) return base::fail("unexpected EOF");
    auto entry = decodeDirEntry(data.first(*n));
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
    data = data.subspan(*n);
  }
  return {};
}

}  // namespace ninep
