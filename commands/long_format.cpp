#include "commands/long_format.hpp"

#include <charconv>
#include <cstring>
#include <string_view>

namespace commands {
namespace {

constexpr std::size_t kModeColumnSize = 10;

// Writes the mode column at p: d or -, then rwx for owner, group and others.
void writeModeColumn(uint32_t mode, char* p) {
  static constexpr char kTriples[8][3] = {{'-', '-', '-'}, {'-', '-', 'x'}, {'-', 'w', '-'}, {'-', 'w', 'x'},
                                          {'r', '-', '-'}, {'r', '-', 'x'}, {'r', 'w', '-'}, {'r', 'w', 'x'}};
  p[0] = (mode & ninep::kDirBit) ? 'd' : '-';
  std::memcpy(p + 1, kTriples[mode >> 6 & 7], 3);
  std::memcpy(p + 4, kTriples[mode >> 3 & 7], 3);
  std::memcpy(p + 7, kTriples[mode & 7], 3);
}

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

}  // namespace

std::string modeString(uint32_t mode) {
  std::string s(kModeColumnSize, '-');
  writeModeColumn(mode, s.data());
  return s;
}

const std::string& LongFormat::format(const ninep::DirView& d) {
  char mode[kModeColumnSize];
  writeModeColumn(d.mode, mode);
  char digits[20];  // the most a 64-bit length takes
  const std::string_view modeText(mode, kModeColumnSize);
  const std::string_view length(digits, std::to_chars(digits, digits + sizeof digits, d.length).ptr);
  const std::string_view date = dates_.of(d.mtime);
  // The mode, length and date columns are plain by construction. A line whose other fields are plain
  // too is written as the formatter would write it, without buffering it there first.
  if (ColumnFormatter::isPlainCell(d.uid) && ColumnFormatter::isPlainCell(d.gid) &&
      ColumnFormatter::isPlainCell(d.name)) {
    constexpr std::string_view gap = ColumnFormatter::kPlainCellGap;
    // Resized, not cleared first: lines mostly differ little in length, so this seldom fills.
    out_.resize(modeText.size() + d.uid.size() + d.gid.size() + length.size() + date.size() + d.name.size() +
                5 * gap.size() + 1);
    char* p = out_.data();
    p = put(put(p, modeText), gap);
    p = put(put(p, d.uid), gap);
    p = put(put(p, d.gid), gap);
    p = put(put(p, length), gap);
    std::memcpy(p, date.data(), kDateColumnSize);  // a size the compiler knows, unlike date.size()
    p = put(p + kDateColumnSize, gap);
    *put(p, d.name) = '\n';
    return out_;
  }
  out_.clear();
  text_.clear();
  for (std::string_view field : {modeText, d.uid, d.gid, length, date}) {
    text_ += field;
    text_ += '\t';
  }
  text_ += d.name;
  text_ += '\n';
  formatter_.write(text_);
  formatter_.flush(out_);
  return out_;
}

base::Result<> printDir(const ninep::DirEntry& d) {
  LongFormat f;
  return f.printDir(d);
}

}  // namespace commands
