#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ninep/dir_record.hpp"
#include "ninep/fcall.hpp"

namespace ninep {

// The bytes of a stat record whose four strings are empty, its size field included: the fewest a
// well-formed one holds.
inline constexpr std::size_t kMinDirSize = dir_record::kMinSize;

// One 9P2000 stat record. Its strings are owned (std::string) or borrowed (std::string_view); either
// way they hold the server's bytes unchanged, whatever they are.
template <class String>
struct BasicDir {
  uint16_t type = 0;
  uint32_t dev = 0;
  Qid qid;
  uint32_t mode = 0;
  uint32_t atime = 0;
  uint32_t mtime = 0;
  uint64_t length = 0;
  String name;
  String uid;
  String gid;
  String muid;
  bool operator==(const BasicDir&) const = default;
};

// A stat record that owns its strings.
using DirEntry = BasicDir<std::string>;
// A stat record whose strings are views into the bytes it was decoded from: valid while they are.
using DirView = BasicDir<std::string_view>;

// Decodes one stat record, its leading size field included. Fails with "malformed Dir" when the size
// field is not the record's length minus 2, a field reaches past the record, or bytes follow muid.
base::Result<DirEntry> decodeDirEntry(std::span<const uint8_t> record);

// Appends the stat record of an entry, size field first. The caller keeps every string within
// 65535 bytes.
void appendDirEntry(const DirEntry& d, std::vector<uint8_t>& out);

// The same record with its strings borrowed from d, valid while d is.
DirView viewOf(const DirEntry& d);

// The stat record of a Twstat that changes nothing: every number all ones, every string empty. A
// Twstat changes the fields to which it gives other values.
template <class D = DirEntry>
constexpr D unchangedDir() {
  D d;
  d.type = 0xFFFF;
  d.dev = 0xFFFFFFFF;
  d.qid = {0xFF, 0xFFFFFFFF, ~uint64_t(0)};
  d.mode = d.atime = d.mtime = 0xFFFFFFFF;
  d.length = ~uint64_t(0);
  return d;
}

// A stat record where it lies, checked once: each field is read from its place in the record's bytes
// when asked for, little-endian as the record holds it, whatever the host's byte order. So a store
// of records keeps them as they came and shows each without decoding it again. Valid while those
// bytes are, and while they stay unchanged.
class DirRecord {
 public:
  // Checks one whole stat record, its size field included: fails with "malformed Dir" as
  // decodeDirEntry does.
  static base::Result<DirRecord> check(std::span<const uint8_t> record);
  // Takes the stat record at the front of one directory read's data off it, checked. Data that end
  // inside the record or its size field fail with "unexpected EOF", a malformed record with
  // "malformed Dir"; data are then left as they were.
  static base::Result<DirRecord> take(std::span<const uint8_t>& data);
  // The record that starts at at, which check or take has found well formed before: its bytes may
  // have been moved or copied since, but not changed.
  static DirRecord checked(const uint8_t* at) { return DirRecord(at); }

  // The record's length, its size field included.
  std::size_t size() const {
    return std::size_t(dir_record::numberAt<uint16_t>(at_, dir_record::kAt.size)) + 2;
  }

  // Every field, each read from its place, the strings borrowed from there.
  DirView view() const {
    DirView d;
    read(d);
    return d;
  }
  // The same into d.
  void read(DirView& d) const {
    using dir_record::kAt;
    load(d.type, kAt.type);
    load(d.dev, kAt.dev);
    load(d.qid.type, kAt.qid.type);
    load(d.qid.vers, kAt.qid.vers);
    load(d.qid.path, kAt.qid.path);
    load(d.mode, kAt.mode);
    load(d.atime, kAt.atime);
    load(d.mtime, kAt.mtime);
    load(d.length, kAt.length);
    const uint8_t* p = at_ + kAt.name.offset;
    d.name = dir_record::takeString(p);
    d.uid = dir_record::takeString(p);
    d.gid = dir_record::takeString(p);
    d.muid = dir_record::takeString(p);
  }

 private:
  explicit DirRecord(const uint8_t* at) : at_(at) {}
  // The number at a place, as wide as the field it goes to: the decoder reads each field into its
  // member of a DirView, so the member's width is the field's.
  template <class T>
  void load(T& v, dir_record::Place place) const {
    v = dir_record::numberAt<T>(at_, place);
  }
  const uint8_t* at_;
};

inline base::Result<DirRecord> DirRecord::check(std::span<const uint8_t> record) {
  // The check is a whole decoding, whose fields are then of no use.
  DirView decoded;
  if (!dir_record::read(record, decoded)) return base::fail("malformed Dir");
  return DirRecord(record.data());
}

inline base::Result<DirRecord> DirRecord::take(std::span<const uint8_t>& data) {
  const std::size_t n = dir_record::frontLength(data);
  if (n == 0 || n > data.size()) return base::fail("unexpected EOF");
  auto record = check(data.first(n));
  if (record) data = data.subspan(n);
  return record;
}

}  // namespace ninep
