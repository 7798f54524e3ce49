#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "mount/mount.hpp"
#include "base/error.hpp"

namespace mount {

// The names of a slash-separated path: empty pieces and "." dropped, ".." kept, in order.
std::vector<std::string_view> splitNames(std::string_view path);

// Walks a path from a live, unopened handle to a new handle, in Twalks of at most 16 names. A walk
// that stops short fails with "file 'PATH' not found", PATH exactly as given. Nothing is left behind
// on failure: a number never established is handed back, a half-walked fid is clunked.
base::Result<FidHandle> walkPath(const FidHandle& start, std::string_view path);

// Walks a path from the root and opens it with the mode byte as given. A failed Topen clunks the
// walked fid before the error is returned.
base::Result<FidHandle> openPath(Mount& m, std::string_view path, uint8_t mode);

// Sends Tclunk and retires the handle; a retired handle fails with "connection has been closed".
base::Result<> clunkHandle(FidHandle& h);

}  // namespace mount
