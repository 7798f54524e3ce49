#include "commands/long_format.hpp"

#include "commands/date_column.hpp"
#include "commands/stdio.hpp"

namespace commands {

std::string modeString(uint32_t mode) {
  std::string s = (mode & ninep::kDirBit) ? "d" : "-";
  constexpr char kLetters[] = "rwxrwxrwx";
  for (int bit = 8; bit >= 0; bit--) s += (mode >> bit & 1) ? kLetters[8 - bit] : '-';
  return s;
}

const std::string& LongFormat::format(const ninep::DirEntry& d) {
  text_.clear();
  text_ += modeString(d.mode);
  text_ += '\t';
  text_ += d.uid;
  text_ += '\t';
  text_ += d.gid;
  text_ += '\t';
  text_ += std::to_string(d.length);
  text_ += '\t';
  appendDateColumn(d.mtime, text_);
  text_ += '\t';
  text_ += d.name;
  text_ += '\n';
  out_.clear();
  formatter_.write(text_);
  formatter_.flush(out_);
  return out_;
}

base::Result<> LongFormat::printDir(const ninep::DirEntry& d) {
  return writeStdout(format(d));
}

base::Result<> printDir(const ninep::DirEntry& d) {
  LongFormat f;
  return f.printDir(d);
}

}  // namespace commands
