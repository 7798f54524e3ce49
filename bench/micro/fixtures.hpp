#pragma once

#include <cstdint>
#include <span>

#include "ninep/dir.hpp"
#include "ninep/fcall.hpp"

// The sample directory entry the micro-benchmarks work on: a plain file as a listing of 100,000
// seeded files shows it.
namespace bench {

inline ninep::DirEntry sampleEntry() {
  ninep::DirEntry d;
  d.qid = {0, 1, 4242};
  d.mode = 0644;
  d.atime = d.mtime = 1709647380;  // 5 March 2024
  d.length = 123456;
  d.name = "f0042424";
  d.uid = d.gid = d.muid = "bench";
  return d;
}

// A Twrite of data at 1 MiB, as the client sends one block of standard input.
inline ninep::Fcall sampleTwrite(std::span<const uint8_t> data) {
  ninep::Fcall t;
  t.type = ninep::Twrite;
  t.tag = 1;
  t.fid = 2;
  t.offset = 1 << 20;
  t.data = data;
  return t;
}

}  // namespace bench
