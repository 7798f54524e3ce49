#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ninep/wire.hpp"

// The layout of a 9P2000 stat record, written once for sizing, encoding and decoding, and the
// decoding of one record. A header of its own so that a directory listing decodes its records
// inline, one call less and no stores of fields it has no use for.
namespace ninep::dir_record {

// A stat record: size[2] type[2] dev[4] qid[13] mode[4] atime[4] mtime[4] length[8] name[s] uid[s]
// gid[s] muid[s], the size counting the bytes after itself. D is a const DirEntry for sizing and
// encoding, a DirEntry or a DirView for decoding.
template <class Io, class Size, class D>
inline void fields(Io& io, Size& size, D& d) {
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
inline constexpr std::size_t kMinSize = 49;

// Reads one stat record, its size field included, into d; returns whether it is well formed. A
// record too short for its fixed fields is refused first, which also tells the compiler that none
// of the reads of those fields can run past the end.
template <class D>
inline bool read(std::span<const uint8_t> record, D& d) {
  if (record.size() < kMinSize) return false;
  wire::Reader r(record);
  uint16_t size = 0;
  fields(r, size, d);
  return r.ok() && r.remaining() == 0 && std::size_t(size) + 2 == record.size();
}

// The length of the stat record at the start of data, its size field included, or 0 when data
// hold fewer than the 2 bytes of that field. The record may reach past the end of data.
inline std::size_t frontLength(std::span<const uint8_t> data) {
  wire::Reader r(data);
  uint16_t size = 0;
  r.u16(size);
  return r.ok() ? std::size_t(size) + 2 : 0;
}

}  // namespace ninep::dir_record
