#pragma once

#include <string_view>

#include "base/error.hpp"
#include "mount/fid_handle.hpp"
#include "mount/mount.hpp"
#include "ninep/fcall.hpp"

namespace mount {

// Walks a path from the root to a new handle and sends the request on it, its fid filled in (the
// Topen of openPath, the Tcreate of createPath); when the request fails, the handle is clunked
// before the failure is returned.
base::Result<FidHandle> walkAndSend(Mount& m, std::string_view path, ninep::Fcall& request);

}  // namespace mount
