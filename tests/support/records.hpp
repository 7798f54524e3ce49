#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ninep/dir.hpp"

namespace support {

// A plain stat record for tests: owner, group and last modifier "adm", time 0.
ninep::DirEntry fileEntry(std::string name, uint64_t length = 0, uint32_t mode = 0644);
// The same for a directory: the directory bit in the mode and in the qid, permissions 0755.
ninep::DirEntry dirEntry(std::string name);

// The wire form of entries, one whole record after another, as a directory read or an Rstat carries it.
std::string recordsOf(const std::vector<ninep::DirEntry>& entries);

// Sets the two-byte size field at the front of a record, which counts the bytes after it; a size that
// disagrees with the record's length makes it malformed.
void setSizeField(std::string& record, std::size_t size);

}  // namespace support
