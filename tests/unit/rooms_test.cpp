// What the rooms of the engine keep to themselves, read from the sources where an include cannot
// tell: a reply's tag is checked in one place, the moving of a file's data stays in its room, and
// no function outside a class reaches into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Line {
  std::string file;
  int number = 0;
  std::string text;
};

// The lines of every source file under a folder of the tree that match a pattern.
std::vector<Line> linesMatching(const std::string& folder, const std::regex& pattern) {
  const fs::path root = SOURCE_DIR;
  std::vector<Line> found;
  for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
    const std::string ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    std::ifstream in(entry.path());
    std::string text;
    for (int number = 1; std::getline(in, text); number++)
      if (std::regex_search(text, pattern)) found.push_back({fs::relative(entry.path(), root), number, text});
  }
  return found;
}

std::string describe(const std::vector<Line>& lines) {
  std::string s;
  for (const Line& l : lines) s += "\n  " + l.file + ":" + std::to_string(l.number) + ": " + l.text;
  return s;
}

// Every exchange goes through one door, where the tag of its reply is checked: the text of that
// failure stands once in the engine.
TEST(Rooms, ReplyTagCheckedInOnePlace) {
  const auto found = linesMatching("mount", std::regex("unexpected reply tag"));
  EXPECT_EQ(found.size(), 1u) << "the engine checks a reply's tag in more than one place:" << describe(found);
}

// The commands have the engine move a file's data: they name none of its transfer's parts, and
// make no pipe, splice nothing and test no descriptor for a pipe of their own.
TEST(Rooms, CommandsLeaveTheMovingOfDataToTheEngine) {
  const std::regex parts(
      R"(\b(PipedRead|StdoutPipe|OutputPipe|WriteData|readChunk|readChunkToPipe|writeAll|F_[GS]ETPIPE_SZ|S_ISFIFO)\b)"
      R"(|\b(pipe2?|splice|vmsplice|tee)\s*\()");
  EXPECT_EQ(describe(linesMatching("commands", parts)), "") << "commands/ moves data itself:";
}

// Above the engine, only its API is included: the rest of its headers are its inner parts.
TEST(Rooms, EngineIncludedByItsApiAlone) {
  const std::set<std::string> api = {"mount/dial.hpp",    "mount/directory.hpp", "mount/fid_handle.hpp",
                                     "mount/files.hpp",   "mount/mount.hpp",     "mount/path.hpp",
                                     "mount/transfer.hpp"};
  const std::regex include(R"(^\s*#include\s+"(mount/[^"]+)\")");
  std::vector<Line> inner;
  for (const std::string folder : {"cmd", "cli", "commands"})
    for (const Line& l : linesMatching(folder, include)) {
      std::smatch m;
      std::regex_search(l.text, m, include);
      if (!api.contains(m[1].str())) inner.push_back(l);
    }
  EXPECT_EQ(describe(inner), "") << "a layer above the engine includes its inner parts:";
}

// A class's state is reached through its members: no function is a friend of an engine class.
TEST(Rooms, NoFriendFunctionInTheEngine) {
  const auto found = linesMatching("mount", std::regex(R"(\bfriend\b(?!\s+(class|struct)\b))"));
  EXPECT_EQ(describe(found), "") << "mount/ has a friend function:";
}

}  // namespace
