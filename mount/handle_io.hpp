#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "mount/connection.hpp"
#include "mount/fid_handle.hpp"
#include "mount/write_data.hpp"

// Inside the engine: the reads and writes on an open handle that the transfers (mount/transfer.hpp)
// are made of. Each sends its requests through the handle's Mount and moves the handle's offset by
// what the server reports; a retired handle fails with "connection has been closed".
namespace mount {

// Reads at the handle's offset, for at most count and msize - 24 bytes, and moves the offset past
// the bytes received, which are returned as a view valid until the next exchange: empty at the end.
base::Result<std::span<const uint8_t>> readChunk(FidHandle& h, std::size_t count);

// Reads as readChunk does, but moves the reply's data from the socket into a pipe without passing
// them through memory: pipeIn is the write end of a pipe that only the caller reads, best with room
// for msize bytes. The data are in the pipe once the whole reply has arrived; after a failure, what
// the pipe took belongs to no reply. What does not go there comes back held, after the piped bytes:
// the data of a reply received whole, or the rest of one that filled the pipe by arriving in many
// small pieces or that the system refused to move, as refused then says. Both are empty at the end.
base::Result<PipedRead> readChunkToPipe(FidHandle& h, std::size_t count, int pipeIn);

// Writes all of data from the handle's offset, in Twrites of at most msize - 24 bytes, sending again
// what the server did not take; empty data still send one Twrite. Returns the bytes written. The
// data are as they were afterwards.
base::Result<std::size_t> writeAll(FidHandle& h, WriteData& data);

}  // namespace mount
