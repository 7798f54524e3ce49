#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "mount/fid_handle.hpp"

// Moving a file's data between an open handle and a descriptor: out of the file onto the
// descriptor, or in from the descriptor. The descriptor is named in the errors of its side by the
// name given ("/dev/stdin"), and every failure says which side it came from.
namespace mount {

// The side of a transfer that failed.
enum class TransferSide : uint8_t {
  file,        // the exchanges with the server: the server's ename, a protocol or connection text
  descriptor,  // the descriptor: "read NAME: DESCRIPTION", "write NAME: DESCRIPTION"
  memory,      // no memory to hold the data: "cannot allocate memory"
};

struct TransferError {
  TransferSide side;
  base::Error error;
};

// The outcome of a transfer; it cannot be dropped unnoticed.
class [[nodiscard]] TransferResult : public std::expected<void, TransferError> {
 public:
  using std::expected<void, TransferError>::expected;
  TransferResult(TransferError e) : std::expected<void, TransferError>(std::unexpect, std::move(e)) {}
};

// Copies the file from the handle's offset to its end onto out, in Treads of at most 32768 bytes,
// each reply's data written whole before the next Tread. When out is a pipe opened blocking, the
// data go from the socket through a pipe of the engine's own and on to out without passing through
// memory, each reply's once all of it has arrived, so that a reply cut short shows none of its
// bytes; otherwise they are written from where they arrived. A write to an out whose reader has
// gone raises SIGPIPE, as any write does.
TransferResult copyOut(FidHandle& h, int out, std::string_view outName);

// Copies in, to its end, into the file at the handle's offset: each read of in, of at most 32768
// bytes, is written whole (in Twrites of at most msize - 24 bytes) before the next read. Nothing is
// sent for an empty input.
TransferResult copyIn(FidHandle& h, int in, std::string_view inName);

// Reads all of in into memory first, then writes it into the file at the handle's offset in Twrites
// of at most msize - 24 bytes; an empty input sends one empty Twrite.
TransferResult copyInWhole(FidHandle& h, int in, std::string_view inName);

}  // namespace mount
