#include <gtest/gtest.h>

#include <string_view>

#include "mount/path.hpp"

namespace {

struct SplitCase {
  std::string_view path, parent, name;
};

// The split happens at the last "/"; only a path without one, or whose only one comes first, gets
// "/" as its parent. Nothing else is cleaned up: a doubled slash stays with the parent.
TEST(SplitPath, CutsAtTheLastSlash) {
  const SplitCase cases[] = {
      {"", "/", ""},       {"f", "/", "f"},     {"/f", "/", "f"},  {"/", "/", ""},      {"a/b/c", "a/b", "c"},
      {"a/b/", "a/b", ""}, {"a//b", "a/", "b"}, {"a/.", "a", "."}, {"/a/b", "/a", "b"}, {"..", "/", ".."},
  };
  for (const SplitCase& c : cases) {
    auto [parent, name] = mount::splitPath(c.path);
    EXPECT_EQ(parent, c.parent) << '"' << c.path << '"';
    EXPECT_EQ(name, c.name) << '"' << c.path << '"';
  }
}

}  // namespace
