#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "mount/mount.hpp"

// Moving file contents between the standard streams and an open handle.
namespace commands {

// The size of the one buffer a copy moves its bytes through.
inline constexpr std::size_t kCopyBufferSize = 32768;

// One Tread at the handle's offset for min(count, msize - 24) bytes. Returns the bytes received, left
// where they arrived: a view into the connection's buffer, valid until the next exchange on the
// Mount; empty at end of data. An Rread carrying more than was asked for fails with "invalid read
// result" and moves the offset not at all.
base::Result<std::span<const uint8_t>> readChunk(mount::FidHandle& h, std::size_t count);

// Twrites of at most msize - 24 bytes each from the handle's offset until the server has acknowledged
// every byte; unacknowledged bytes are sent again. Empty data still sends one Twrite. Returns the
// acknowledged total.
base::Result<std::size_t> writeAll(mount::FidHandle& h, std::span<const uint8_t> data);

// Sets the handle's offset to an absolute position; sends nothing.
void setOffset(mount::FidHandle& h, int64_t offset);

}  // namespace commands
