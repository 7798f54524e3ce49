#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace support {

// The requests a server received, one line each in the form describe() gives them.
using Lines = std::vector<std::string>;

// The parts one after another: lines of several request sequences, the faults of several scripts.
template <class T = std::string>
std::vector<T> joined(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> all;
  for (const std::vector<T>& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The line of each request the client sends after the version exchange, all of them with tag 1, in
// the order of their fields on the wire: tx::walk(1, 2, {"a", "b"}) is
// "Twalk tag=1 fid=1 newfid=2 names=[a b]". The lines are written out here apart from describe(), so
// that a fault in the description of what was received cannot hide behind the same fault in what
// was expected.
namespace tx {
std::string attach(uint32_t fid, uint32_t afid, std::string uname, std::string aname);
std::string walk(uint32_t fid, uint32_t newfid, std::vector<std::string> names);
std::string open(uint32_t fid, uint8_t mode);
std::string create(uint32_t fid, std::string name, uint32_t perm, uint8_t mode);
std::string read(uint32_t fid, uint64_t offset, uint32_t count);
std::string write(uint32_t fid, uint64_t offset, uint32_t count);
std::string stat(uint32_t fid);
std::string clunk(uint32_t fid);
std::string remove(uint32_t fid);

// What finding the entry of a path sends: the walk from the root to fid 2, its Tstat and its Tclunk.
Lines walkStatClunk(std::vector<std::string> names);
}  // namespace tx

}  // namespace support
