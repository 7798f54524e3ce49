#include "ninep/dir.hpp"

#include "ninep/wire.hpp"

namespace ninep {
namespace {

// A stat record: size[2] type[2] dev[4] qid[13] mode[4] atime[4] mtime[4] length[8] name[s] uid[s]
// gid[s] muid[s], the size counting the bytes after itself. D is a const DirEntry for sizing and
// encoding, a DirEntry or a DirView for decoding.
template <class Io, class Size, class D>
inline void dirRecord(Io& io, Size& size, D& d) {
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

// The bytes of a stat record whose four strings are empty: the fewest a well-formed one holds.
constexpr std::size_t kMinDirRecordSize = 49;

// Reads one stat record, its size field included, into d; returns whether it is well formed. A
// record too short for its fixed fields is refused first, which also tells the compiler that none
// of the reads of those fields can run past the end.
template <class D>
inline bool readDir(std::span<const uint8_t> record, D& d) {
  if (record.size() < kMinDirRecordSize) return false;
  wire::Reader r(record);
  uint16_t size = 0;
  dirRecord(r, size, d);
  return r.ok() && r.remaining() == 0 && std::size_t(size) + 2 == record.size();
}

template <class D>
base::Result<D> decodeDir(std::span<const uint8_t> record) {
  D d;
  if (!readDir(record, d)) return base::fail("malformed Dir");
  return d;
}

// The stat record at the front of a directory read's data, its size field included; nullopt when
// the data end inside it.
std::optional<std::span<const uint8_t>> frontRecord(std::span<const uint8_t> data) {
  auto n = dirRecordLength(data);
  if (!n || *n > data.size()) return std::nullopt;
  return data.first(*n);
}

// Reads the front record of data into d and steps past it.
base::Result<> takeFrontRecord(std::span<const uint8_t>& data, DirView& d) {
  auto record = frontRecord(data);
  if (!record) return base::fail("unexpected EOF");
  if (!readDir(*record, d)) return base::fail("malformed Dir");
  data = data.subspan(record->size());
  return {};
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
  const std::size_t at = out.size();
  out.resize(at + s.size());
  wire::Writer w(out.data() + at);
  dirRecord(w, size, d);
}

std::optional<std::size_t> dirRecordLength(std::span<const uint8_t> data) {
  wire::Reader r(data);
  uint16_t size = 0;
  r.u16(size);
  if (!r.ok()) return std::nullopt;
  return std::size_t(size) + 2;
}

DirView viewOf(const DirEntry& d) {
  return DirView{d.type, d.dev, d.qid, d.mode, d.atime, d.mtime, d.length, d.name, d.uid, d.gid, d.muid};
}

DirEntry ownedCopy(const DirView& d) {
  return DirEntry{d.type,
                  d.dev,
                  d.qid,
                  d.mode,
                  d.atime,
                  d.mtime,
                  d.length,
                  std::string(d.name),
                  std::string(d.uid),
                  std::string(d.gid),
                  std::string(d.muid)};
}

base::Result<> takeDirView(std::span<const uint8_t>& data, DirView& d) {
  return takeFrontRecord(data, d);
}

base::Result<> unpackDirEntries(std::span<const uint8_t> data, std::vector<DirEntry>& entries) {
  DirView d;
  while (!data.empty()) {
    if (auto taken = takeFrontRecord(data, d); !taken) return taken;
    entries.push_back(ownedCopy(d));
  }
  return {};
}

}  // namespace ninep
