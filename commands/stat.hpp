#pragma once

#include <string_view>

#include "mount/mount.hpp"
#include "ninep/dir.hpp"
#include "base/error.hpp"

namespace commands {

// One Tstat on a handle, its record decoded.
base::Result<ninep::DirEntry> statFid(mount::FidHandle& h);

// Walks a path from the root, stats it and clunks the walked handle whatever the outcome.
base::Result<ninep::DirEntry> statPath(mount::Mount& m, std::string_view path);

}  // namespace commands
