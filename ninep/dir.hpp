#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ninep/dir_record.hpp"
#include "ninep/fcall.hpp"

namespace ninep {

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

// The same, without copying the strings: they stay views into record.
base::Result<DirView> decodeDirView(std::span<const uint8_t> record);

// Appends the stat record of an entry, size field first. The caller keeps every string within
// 65535 bytes.
void appendDirEntry(const DirEntry& d, std::vector<uint8_t>& out);

// The length of the stat record at the start of data, its size field included; nullopt when data
// hold fewer than the 2 bytes of that field. The record may reach past the end of data.
std::optional<std::size_t> dirRecordLength(std::span<const uint8_t> data);

// The same record with its strings borrowed from d, valid while d is.
DirView viewOf(const DirEntry& d);

// The same record owning copies of its strings.
DirEntry ownedCopy(const DirView& d);

// Decodes the whole stat records of one directory read's data, appending them to entries. Data that
// end inside a record fail with "unexpected EOF"; the records before it are appended all the same.
base::Result<> unpackDirEntries(std::span<const uint8_t> data, std::vector<DirEntry>& entries);

// Takes the stat record at the front of one directory read's data off it, decoded into d with its
// strings borrowed from data: one step of unpackDirEntries. Fails as unpackDirEntries does, leaving
// data as it was.
inline base::Result<> takeDirView(std::span<const uint8_t>& data, DirView& d) {
  const std::size_t n = dir_record::frontLength(data);
  if (n == 0 || n > data.size()) return base::fail("unexpected EOF");
  if (!dir_record::read(data.first(n), d)) return base::fail("malformed Dir");
  data = data.subspan(n);
  return {};
}

}  // namespace ninep
