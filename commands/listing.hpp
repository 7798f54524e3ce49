#pragma once

#include <cstddef>
#include <vector>

#include "base/error.hpp"
#include "mount/mount.hpp"
#include "ninep/dir.hpp"

// Reading and showing directories.
namespace commands {

// The most one directory Tread asks for, and the size of the buffer its reply is taken into.
inline constexpr uint32_t kDirReadBufferSize = 65535;

// Reads a directory opened with OREAD to its end, gathering every entry in the server's order.
base::Result<std::vector<ninep::DirEntry>> readDirectory(mount::FidHandle& h);

}  // namespace commands
