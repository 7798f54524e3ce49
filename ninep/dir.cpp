#include "ninep/dir.hpp"

#include "ninep/wire.hpp"

namespace ninep {

base::Result<DirEntry> decodeDirEntry(std::span<const uint8_t> record) {
  wire::Reader r(record);
  uint16_t size = r.u16();
  if (!r.ok() || std::size_t(size) + 2 != record.size()) return base::fail("malformed Dir");
  DirEntry d;
  d.type = r.u16();
  d.dev = r.u32();
  d.qid.type = r.u8();
  d.qid.vers = r.u32();
  d.qid.path = r.u64();
  d.mode = r.u32();
  d.atime = r.u32();
  d.mtime = r.u32();
  d.length = r.u64();
  auto name = r.str();
  auto uid = r.str();
  auto gid = r.str();
  auto muid = r.str();
  if (!r.ok() || r.remaining() != 0) return base::fail("malformed Dir");
  d.name = name;
  d.uid = uid;
  d.gid = gid;
  d.muid = muid;
  return d;
}

void appendDirEntry(const DirEntry& d, std::vector<uint8_t>& out) {
  wire::Writer w(out);
  std::size_t start = w.size();
  w.u16(0);
  w.u16(d.type);
  w.u32(d.dev);
  w.u8(d.qid.type);
  w.u32(d.qid.vers);
  w.u64(d.qid.path);
  w.u32(d.mode);
  w.u32(d.atime);
  w.u32(d.mtime);
  w.u64(d.length);
  w.str(d.name);
  w.str(d.uid);
  w.str(d.gid);
  w.str(d.muid);
  w.patch16(start, uint16_t(w.size() - start - 2));
}

}  // namespace ninep
