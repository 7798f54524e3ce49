/*
 * Builds the expected text of client requests, one line per message, for comparison with a
 * server's recorded transcript. Each builder appends its own fields to a shared prefix, so
 * spacing, field order and number base must match the recorded form exactly.
 */
#include "tests/support/transcript.hpp"

#include <cstdio>

namespace support::tx {
namespace {

// The start of a request line: its type and the one tag the client uses after the version exchange.
std::string head(const char* type) {
  return std::string(type) + " tag=1";
}

// Taking 64 bits lets fids, offsets and the one-byte mode share one decimal form; a mode of 1
// prints as "1".
std::string number(uint64_t v) {
  return std::to_string(v);
}

// The leading 0 is added even to zero, which gives "00"; 0755 gives "0755". The longest 32-bit
// value needs 11 digits, so 16 bytes suffice.
std::string octal(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0%o", v);
  return b;
}

}  // namespace

std::string attach(uint32_t fid, uint32_t afid, std::string uname, std::string aname) {
  return head("Tattach") + " fid=" + number(fid) + " afid=" + number(afid) + " uname=" + uname +
         " aname=" + aname;
}

std::string walk(uint32_t fid, uint32_t newfid, std::vector<std::string> names) {
  std::string line = head("Twalk") + " fid=" + number(fid) + " newfid=" + number(newfid) + " names=[";
  // The space goes before each name but the first, so no names give "names=[]".
  for (std::size_t i = 0; i < names.size(); i++) line += (i ? " " : "") + names[i];
  return line + "]";
}

std::string open(uint32_t fid, uint8_t mode) {
  return head("Topen") + " fid=" + number(fid) + " mode=" + number(mode);
}

std::string create(uint32_t fid, std::string name, uint32_t perm, uint8_t mode) {
  return head("Tcreate") + " fid=" + number(fid) + " name=" + name + " perm=" + octal(perm) +
         " mode=" + number(mode);
}

std::string read(uint32_t fid, uint64_t offset, uint32_t count) {
  return head("Tread") + " fid=" + number(fid) + " offset=" + number(offset) + " count=" + number(count);
}

std::string write(uint32_t fid, uint64_t offset, uint32_t count) {
  return head("Twrite") + " fid=" + number(fid) + " offset=" + number(offset) + " count=" + number(count);
}

std::string stat(uint32_t fid) {
  return head("Tstat") + " fid=" + number(fid);
}

std::string clunk(uint32_t fid) {
  return head("Tclunk") + " fid=" + number(fid);
}

std::string remove(uint32_t fid) {
  return head("Tremove") + " fid=" + number(fid);
}

// The stat and clunk name fid 2 because the walk makes it.
Lines walkStatClunk(std::vector<std::string> names) {
  return {walk(1, 2, std::move(names)), stat(2), clunk(2)};
}

}  // namespace support::tx
