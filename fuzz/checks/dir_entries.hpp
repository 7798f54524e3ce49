#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ninep/dir.hpp"

namespace fuzz {

// Takes the whole stat records of one directory read's data one by one, as a listing takes them,
// and appends an owned copy of each to entries. Data that end inside a record fail with "unexpected
// EOF", a malformed record with "malformed Dir"; the records before it are appended all the same.
inline base::Result<> unpackDirEntries(std::span<const uint8_t> data, std::vector<ninep::DirEntry>& entries) {
  while (!data.empty()) {
    auto record = ninep::DirRecord::take(data);
    if (!record) return record.error();
    const ninep::DirView d = record->view();
    entries.push_back(ninep::DirEntry{d.type, d.dev, d.qid, d.mode, d.atime, d.mtime, d.length,
                                      std::string(d.name), std::string(d.uid), std::string(d.gid),
                                      std::string(d.muid)});
  }
  return {};
}

}  // namespace fuzz
