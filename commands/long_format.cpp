#include "commands/long_format.hpp"

#include <charconv>
#include <cstring>
#include <string_view>

namespace commands {
namespace {

constexpr std::size_t kModeColumnSize = 10;

// Writes the mode column at p, d or -, then rwx for owner, group and others, and one byte of no
// meaning after it: each triple is moved as four bytes, the fourth overwritten by the next triple.
void writeModeColumn(uint32_t mode, char* p) {
  static constexpr char kTriples[8][4] = {"---", "--x", "-w-", "-wx", "r--", "r-x", "rw-", "rwx"};
  p[0] = (mode & mount::kDirBit) ? 'd' : '-';
  std::memcpy(p + 1, kTriples[mode >> 6 & 7], 4);
  std::memcpy(p + 4, kTriples[mode >> 3 & 7], 4);
  std::memcpy(p + 7, kTriples[mode & 7], 4);
}

}  // namespace

std::string_view LongFormat::format(const mount::DirView& d) {
  char mode[kModeColumnSize + 1];
  writeModeColumn(d.mode, mode);
  char digits[20];  // the most a 64-bit length takes
  const std::string_view length(digits, std::to_chars(digits, digits + sizeof digits, d.length).ptr);
  const std::string_view cells[] = {{mode, kModeColumnSize}, d.uid, d.gid, length,
                                    dates_.of(d.mtime),      d.name};
  return formatter_.formatLine(std::span(cells));
}

}  // namespace commands
