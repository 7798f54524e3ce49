#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/memfs/file_data.hpp"
#include "tools/memfs/tree.hpp"

namespace memfs {

// What the bundled server has charged to its budgets and what its files' contents take in memory,
// read from inside the types that keep them: what the checks of the tests and the fuzz targets
// compare, and no part of the server's own API.
struct Accounts {
  // How much of a budget is used.
  static uint64_t used(const Budget& b) { return b.used_; }
  // The most a budget allows.
  static uint64_t limit(const Budget& b) { return b.limit_; }
  // The budget charged with the room the blocks of a tree's files take.
  static const Budget& data(const Tree& t) { return *t.budget_; }
  // The budget a tree's nodes are counted in, removed ones that a fid still holds included.
  static const Budget& nodes(const Tree& t) { return *t.nodes_; }
  // The bytes of memory the blocks of a file's contents take.
  static std::size_t allocated(const FileData& d) {
    std::size_t n = 0;
    for (const auto& [index, block] : d.blocks_) n += block.capacity();
    return n;
  }
};

}  // namespace memfs
