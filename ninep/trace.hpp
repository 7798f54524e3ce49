#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ninep/fcall.hpp"

// The lines of a trace of the messages on a connection: one message a line, its type's name and
// then each field by name and value, as in "Tread tag 1 fid 2 offset 0 count 8192".
namespace ninep {

// The line of a message whose data (of an Rread or a Twrite) are dataSize bytes long, wherever
// they lie.
std::string traceLine(const Fcall& f, std::size_t dataSize);

// The line of a message of size bytes that could not be decoded.
std::string malformedTraceLine(std::size_t size);

// The line of a message that could not be decoded, given its bytes and the offset where decoding
// stopped: its size, its type when it has one, that offset and its first bytes in hexadecimal, as in
// "malformed message of 12 bytes type 117 (Rread) stopped at 11: 0c 00 00 00 75 01 00 05 00 00 00 61".
// Beyond its first kShownBytes, a message's bytes are left out and "..." shows that they were.
std::string malformedTraceLine(std::span<const uint8_t> message, std::size_t stoppedAt);

// The most bytes of a malformed message its line shows.
inline constexpr std::size_t kShownBytes = 32;

}  // namespace ninep
