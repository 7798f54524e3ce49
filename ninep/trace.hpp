#pragma once

#include <cstddef>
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

}  // namespace ninep
