#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_buffer.hpp"
#include "base/error.hpp"
#include "mount/mount.hpp"
#include "ninep/dir.hpp"

// Reading and showing directories.
namespace commands {

// The most one directory Tread asks for, and the size of the buffer its reply is taken into.
inline constexpr uint32_t kDirReadBufferSize = 65535;

// The most record data one directory's listing gathers: past it the server is taken to be sending
// a directory without end.
inline constexpr uint64_t kMaxDirectoryBytes = uint64_t(1) << 30;

// The limit ls gives the directory read: kMaxDirectoryBytes in the programs.
uint64_t directoryLimit();

// The stat records of a directory as its Rreads brought them, in the server's order: each payload
// is whole records, every one of which decodes. A listing is held as records rather than decoded
// entries, so it takes no more memory than it took on the wire.
struct DirectoryRecords {
  base::ByteBuffer storage;                        // the Rreads, read into it one after another
  std::vector<std::span<const uint8_t>> payloads;  // the data of each, in storage
  uint64_t size = 0;                               // the bytes of all payloads
};

// The storage of a directory's records starts with room for this many replies and then doubles.
inline constexpr std::size_t kFirstDirStorageReplies = 4;

// Reads a directory opened with OREAD to its end, gathering its records. Fails with "directory too
// large", sending no further Tread, as soon as the records received come to more than limit bytes.
base::Result<DirectoryRecords> readDirectory(mount::FidHandle& h, uint64_t limit);

}  // namespace commands
