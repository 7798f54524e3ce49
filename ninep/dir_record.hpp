#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ninep/wire.hpp"

// The layout of a 9P2000 stat record, written once for sizing, encoding, decoding and for finding
// where each field lies, and the checks of one record. A header of its own so that a directory
// listing checks and reads its records inline, one call less and no stores of fields it has no use
// for.
namespace ninep::dir_record {

// A stat record: size[2] type[2] dev[4] qid[13] mode[4] atime[4] mtime[4] length[8] name[s] uid[s]
// gid[s] muid[s], the size counting the bytes after itself. D is a const DirEntry for sizing and
// encoding, a DirEntry or a DirView for decoding, Places for locating.
template <class Io, class Size, class D>
constexpr void fields(Io& io, Size& size, D& d) {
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

// Where one field of a record lies: its offset from the record's first byte in a record whose
// strings are empty, for a string that of its 2-byte length. Only the first string lies there in
// every record; each other string follows the one before it.
struct Place {
  std::size_t offset = 0;
};

// Where every field of a record lies, as the layout above places them.
struct Places {
  Place size, type, dev;
  struct {
    Place type, vers, path;
  } qid;
  Place mode, atime, mtime, length, name, uid, gid, muid;
};

// Goes over the fields of a record with empty strings, noting where each begins; an empty string is
// its 2-byte length alone.
class Locator {
 public:
  constexpr void u8(Place& p) { number(p, 1); }
  constexpr void u16(Place& p) { number(p, 2); }
  constexpr void u32(Place& p) { number(p, 4); }
  constexpr void u64(Place& p) { number(p, 8); }
  constexpr void str(Place& p) { number(p, 2); }
  // The bytes of a record whose strings are empty.
  constexpr std::size_t size() const { return n_; }

 private:
  constexpr void number(Place& p, std::size_t width) {
    p = Place{n_};
    n_ += width;
  }
  std::size_t n_ = 0;
};

struct Located {
  Places at;
  Locator locator;
};

inline constexpr Located kLocated = [] {
  Located l;
  fields(l.locator, l.at.size, l.at);
  return l;
}();

// Where every field of a record lies.
inline constexpr Places kAt = kLocated.at;

// The bytes of a stat record whose four strings are empty: the fewest a well-formed one holds.
inline constexpr std::size_t kMinSize = kLocated.locator.size();

// A record is read in place by its numbers' offsets and then its strings one after another from
// the first on: so the four strings, in this order, end the record, each right after the one before
// it, and every number lies before them, at an offset common to every record.
static_assert(kAt.uid.offset == kAt.name.offset + 2 && kAt.gid.offset == kAt.uid.offset + 2 &&
              kAt.muid.offset == kAt.gid.offset + 2 && kMinSize == kAt.muid.offset + 2);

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

// The number of type T at a place of a record that starts at p.
template <class T>
inline T numberAt(const uint8_t* p, Place at) {
  return wire::loadLittle<T>(p + at.offset);
}

// The length of the stat record at the start of data, its size field included, or 0 when data
// hold fewer than the 2 bytes of that field. The record may reach past the end of data.
inline std::size_t frontLength(std::span<const uint8_t> data) {
  return data.size() < 2 ? 0 : std::size_t(numberAt<uint16_t>(data.data(), kAt.size)) + 2;
}

// The string whose 2-byte length is at p, which then moves past it.
inline std::string_view takeString(const uint8_t*& p) {
  const std::size_t n = wire::loadLittle<uint16_t>(p);
  std::string_view s(reinterpret_cast<const char*>(p + 2), n);
  p += 2 + n;
  return s;
}

}  // namespace ninep::dir_record
