#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "mount/mount.hpp"
#include "ninep/dir.hpp"
#include "base/error.hpp"

// Reading and showing directories.
namespace commands {

// The most one directory Tread asks for, and the size of the buffer its reply is taken into.
inline constexpr uint32_t kDirReadBufferSize = 65535;

// Reads a directory opened with OREAD to its end, gathering every entry in the server's order.
base::Result<std::vector<ninep::DirEntry>> readDirectory(mount::FidHandle& h);

// Decodes the whole stat records of one directory Rread, appending them to entries. Data that end
// inside a record fail with "unexpected EOF"; the records before it are appended all the same.
base::Result<> unpackDirEntries(std::span<const uint8_t> data, std::vector<ninep::DirEntry>& entries);

}  // namespace commands
