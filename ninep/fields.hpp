#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "ninep/fcall.hpp"

// A message's fields one by one, each with its name and the form it is shown in: what a trace of
// the messages prints, driven by the same table of layouts that encodes and decodes them.
namespace ninep {

// The forms a field is shown in.
enum class Shown : uint8_t {
  Number,  // in decimal
  Octal,   // in octal behind a 0: a mode or a perm
  Text,    // a string, quoted
  Qid,     // a qid
  Stat,    // a stat record
};

// One field of a message, its value in the member that shown names.
struct ShownField {
  std::string_view name;
  Shown shown = Shown::Number;
  uint64_t number = 0;
  std::string_view text;
  Qid qid;
  std::span<const uint8_t> stat;  // the record, its size field included
};

// Gives each field of f to show, in order: the tag, then the fields of its type's layout. The
// names or qids of a walk come after their count, each named by its index; the data of an Rread or
// a Twrite are shown as their count, dataSize, which the caller gives because the data may lie
// apart from f. A type 9P2000 does not allow has only its tag.
void walkFields(const Fcall& f, std::size_t dataSize, const std::function<void(const ShownField&)>& show);

}  // namespace ninep
