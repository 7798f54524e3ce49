#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "mount/directory.hpp"
#include "mount/fid_handle.hpp"
#include "mount/mount.hpp"
#include "mount/transfer.hpp"
#include "ninep/dir.hpp"

// The file API of a run: everything a command asks of the served tree, the moving of a file's data
// (mount/transfer.hpp) included. Each function sends its requests through the Mount, in order, one
// at a time, and returns what came of them; a failure is the server's ename, "packet type mismatch",
// a connection text or one of the texts below. Operating on a retired handle fails with "connection
// has been closed" and sends nothing.
namespace mount {

// The words of the protocol that a command speaks in: open modes, sent as given; the directory bit
// of a mode; directory entries, owned or borrowed.
using ninep::DirEntry;
using ninep::DirView;
using ninep::kDirBit;
using ninep::kOrdwr;
using ninep::kOread;
using ninep::kOwrite;
using ninep::viewOf;

// The most record data one directory's listing gathers: past it the server is taken to be sending
// a directory without end.
inline constexpr uint64_t kMaxDirectoryBytes = uint64_t(1) << 30;

// Walks a path from a live, unopened handle to a new handle, in Twalks of at most 16 names; a walk
// that stops short fails with "file 'PATH' not found", and leaves nothing behind on the server.
base::Result<FidHandle> walkPath(const FidHandle& start, std::string_view path);

// Walks a path from the root and opens it with the mode byte; a failed Topen clunks the walked fid.
base::Result<FidHandle> openPath(Mount& m, std::string_view path, uint8_t mode);

// Walks to the path's parent and creates its last name there with perm and mode, returning the
// handle now open on the new file; a failed Tcreate clunks the walked handle.
base::Result<FidHandle> createPath(Mount& m, std::string_view path, uint8_t mode, uint32_t perm);

// Walks a path from the root and returns its directory entry, clunking the walked handle either way.
base::Result<DirEntry> statPath(Mount& m, std::string_view path);

// Sets the handle's offset for the transfers that follow; sends nothing.
void setOffset(FidHandle& h, int64_t offset);

// Reads a directory opened with OREAD to its end, each Tread for at most 65535 and msize - 24
// bytes, checking every record as it arrives; fails with "directory too large", sending no further
// Tread, once more than limit bytes of records have come.
base::Result<Directory> readDirectory(FidHandle& h, uint64_t limit);

// Walks a path from the root and removes the file, which retires the handle whatever the answer.
base::Result<> removePath(Mount& m, std::string_view path);

// Sends Tclunk for the handle, which retires it whatever the answer.
base::Result<> clunkHandle(FidHandle& h);

}  // namespace mount
