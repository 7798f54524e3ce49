#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tools/memfs/tree.hpp"

namespace memfs {

// Fills the tree from a local directory: the root takes the directory's permission bits and
// modification time, and every regular file (with its contents) and directory below it becomes a
// node with the same name, permission bits and modification time, owned by owner. Entries of other
// kinds, symbolic links included, are left out; their paths are returned.
base::Result<std::vector<std::string>> seedTree(Tree& tree, const std::string& dir, std::string_view owner);

}  // namespace memfs
