#pragma once

#include <cstddef>
#include <string>

#include "ninep/fcall.hpp"

// The lines of --trace: one message a line, its type's name and then each field by name and value,
// as in "Tread tag 1 fid 2 offset 0 count 8192".
namespace memfs {

// The line of a decoded message whose data (of an Rread or a Twrite) are dataSize bytes long.
std::string traceLine(const ninep::Fcall& f, std::size_t dataSize);

// The line of a message that could not be decoded.
std::string malformedTraceLine(std::size_t size);

}  // namespace memfs
