#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mount/mount.hpp"
#include "base/error.hpp"

// Moving file contents between the standard streams and an open handle.
namespace commands {

// The size of the one buffer a copy moves its bytes through.
inline constexpr std::size_t kCopyBufferSize = 32768;

// One Tread at the handle's offset for min(buffer size, msize - 24) bytes. Returns the bytes placed at
// the start of the buffer, 0 at end of data. An Rread carrying more than was asked for fails with
// "invalid read result" and places nothing.
base::Result<std::size_t> readChunk(mount::FidHandle& h, std::span<uint8_t> buffer);

// Twrites of at most msize - 24 bytes each from the handle's offset until the server has acknowledged
// every byte; unacknowledged bytes are sent again. Empty data still sends one Twrite. Returns the
// acknowledged total.
base::Result<std::size_t> writeAll(mount::FidHandle& h, std::span<const uint8_t> data);

// Sets the handle's offset to an absolute position; sends nothing.
void setOffset(mount::FidHandle& h, int64_t offset);

}  // namespace commands
