#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "mount/mount.hpp"
#include "base/error.hpp"

// Changing the shape of the served tree: creating files and directories, removing them.
namespace commands {

// Splits a path at its last "/" into the parent part and the name part; a path without "/" and a path
// whose only "/" comes first both have "/" as their parent.
std::pair<std::string_view, std::string_view> splitPath(std::string_view path);

// Walks to the parent part and sends Tcreate for the name part with the given perm and mode. Returns
// the handle, now open on the new file; a failed Tcreate clunks the walked handle first.
base::Result<mount::FidHandle> createPath(mount::Mount& m, std::string_view path, uint8_t mode,
                                           uint32_t perm);

// Walks the path and sends Tremove, which retires the handle whatever the answer.
base::Result<> removePath(mount::Mount& m, std::string_view path);

}  // namespace commands
