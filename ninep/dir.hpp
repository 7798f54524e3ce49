#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ninep/fcall.hpp"

namespace ninep {

// One 9P2000 stat record. The strings hold the server's bytes unchanged, whatever they are.
struct DirEntry {
  uint16_t type = 0;
  uint32_t dev = 0;
  Qid qid;
  uint32_t mode = 0;
  uint32_t atime = 0;
  uint32_t mtime = 0;
  uint64_t length = 0;
  std::string name;
  std::string uid;
  std::string gid;
  std::string muid;
  bool operator==(const DirEntry&) const = default;
};

// Decodes one stat record, its leading size field included. Fails with "malformed Dir" when the size
// field is not the record's length minus 2, a field reaches past the record, or bytes follow muid.
base::Result<DirEntry> decodeDirEntry(std::span<const uint8_t> record);

// Appends the stat record of an entry, size field first. The caller keeps every string within
// 65535 bytes.
void appendDirEntry(const DirEntry& d, std::vector<uint8_t>& out);

}  // namespace ninep
