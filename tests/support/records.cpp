/*
 * Makes stat records with fixed owners and times for tests, and turns lists of them into wire
 * bytes.
 */
#include "tests/support/records.hpp"

namespace support {

ninep::DirEntry fileEntry(std::string name, uint64_t length, uint32_t mode) {
  ninep::DirEntry d;
  d.qid = ninep::Qid{0, 1, 42};
  d.mode = mode;
  d.length = length;
  d.name = std::move(name);
  d.uid = "adm";
  d.gid = "adm";
  d.muid = "adm";
  return d;
}

ninep::DirEntry dirEntry(std::string name) {
  ninep::DirEntry d = fileEntry(std::move(name), 0, ninep::kDirBit | 0755);
  // The directory flag is held twice, in the mode and in the qid, and both must agree.
  d.qid.type = ninep::kQidDir;
  return d;
}

std::string recordsOf(const std::vector<ninep::DirEntry>& entries) {
  std::vector<uint8_t> out;
  for (const ninep::DirEntry& d : entries) ninep::appendDirEntry(d, out);
  return std::string(out.begin(), out.end());
}

// Low byte first: 300 is stored as 0x2c, 0x01. The record needs at least two bytes.
void setSizeField(std::string& record, std::size_t size) {
  record[0] = char(uint8_t(size));
  record[1] = char(uint8_t(size >> 8));
}

}  // namespace support
