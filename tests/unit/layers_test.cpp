// The folders of the product are layers: each may include its own headers and those of the layers
// beneath it, never those above. The test reads every source file's quoted includes, so a new arrow
// that runs upward, or a circle between folders, fails here as soon as it is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The product's folders, bottom first, with the folders each may use besides itself; then the
// benchmark and the fuzz targets, which stand on the product and which nothing of it may use.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"base", {}},
    {"ninep", {"base"}},
    {"mount", {"ninep", "base"}},
    {"commands", {"mount", "base"}},
    {"cli", {"commands", "mount", "base"}},
    {"cmd", {"cli"}},
    {"tools", {"ninep", "base"}},
    {"bench", {"commands", "mount", "ninep", "base"}},
    {"fuzz", {"cli", "commands", "mount", "ninep", "base", "tools"}},
};

struct Arrow {
  std::string file;
  int line = 0;
  std::string include;
};

// The folder a path inside the tree belongs to: its first component.
std::string folderOf(const std::string& path) {
  return path.substr(0, path.find('/'));
}

// Every quoted include of the product's sources, by the folder of the including file and the folder
// of the included one.
std::map<std::pair<std::string, std::string>, std::vector<Arrow>> readArrows(const fs::path& root) {
  std::map<std::pair<std::string, std::string>, std::vector<Arrow>> arrows;
  for (const auto& [folder, uses] : kAllowed) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      std::string ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".c" && ext != ".h"))
        continue;
      std::string file = fs::relative(entry.path(), root).string();
      std::ifstream in(entry.path());
      std::string text;
      for (int line = 1; std::getline(in, text); line++) {
        std::size_t start = text.find_first_not_of(" \t");
        if (start == std::string::npos || text.compare(start, 8, "#include") != 0) continue;
        std::size_t open = text.find('"', start);
        if (open == std::string::npos) continue;
        std::size_t close = text.find('"', open + 1);
        std::string include = text.substr(open + 1, close - open - 1);
        if (include.find('/') == std::string::npos) continue;  // a file beside the includer
        arrows[{folder, folderOf(include)}].push_back({file, line, include});
      }
    }
  }
  return arrows;
}

std::string describe(const std::vector<Arrow>& found) {
  std::string s;
  for (const Arrow& a : found) s += "\n  " + a.file + ":" + std::to_string(a.line) + " includes " + a.include;
  return s;
}

TEST(Layers, EveryIncludeRunsDownward) {
  auto arrows = readArrows(SOURCE_DIR);
  ASSERT_FALSE(arrows.empty()) << "no includes read under " << SOURCE_DIR;
  for (const auto& [pair, found] : arrows) {
    const auto& [from, to] = pair;
    if (from == to) continue;
    EXPECT_TRUE(kAllowed.at(from).contains(to)) << from << "/ may not use " << to << "/:" << describe(found);
  }
}

TEST(Layers, NoCircleBetweenFolders) {
  auto arrows = readArrows(SOURCE_DIR);
  std::map<std::string, std::set<std::string>> uses;
  for (const auto& [pair, found] : arrows)
    if (pair.first != pair.second) uses[pair.first].insert(pair.second);
  // Depth-first search from every folder; reaching a folder that is still on the path is a circle.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& f) {
    state[f] = 1;
    path.push_back(f);
    for (const std::string& next : uses[f]) {
      if (state[next] == 1) {
        std::string circle;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
          circle += *it + " -> ";
        ADD_FAILURE() << "folders include each other: " << circle << next;
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[f] = 2;
  };
  for (const auto& [folder, _] : kAllowed)
    if (state[folder] == 0) visit(folder);
}

// The codec is the one room that knows a byte layout: outside ninep/, no source of the product, of
// the benchmark or of the fuzz targets includes its wire primitives or its stat record's layout, and
// each uses what the codec's public headers offer instead.
TEST(Layers, OnlyTheCodecIncludesItsLayouts) {
  const std::set<std::string> internal = {"ninep/wire.hpp", "ninep/dir_record.hpp"};
  std::vector<Arrow> found;
  for (const auto& [pair, arrows] : readArrows(SOURCE_DIR))
    for (const Arrow& a : arrows)
      if (pair.first != "ninep" && internal.contains(a.include)) found.push_back(a);
  EXPECT_TRUE(found.empty()) << "the codec's layouts are included outside it:" << describe(found);
}

// The command handlers reach the server through the engine's file API alone: no file under commands/
// names the codec's messages or anything else of its namespace.
TEST(Layers, CommandsNameNoMessage) {
  const fs::path root = SOURCE_DIR;
  std::string found;
  for (const auto& entry : fs::recursive_directory_iterator(root / "commands")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::string text;
    for (int line = 1; std::getline(in, text); line++)
      if (text.find("ninep::") != std::string::npos)
        found +=
            "\n  " + fs::relative(entry.path(), root).string() + ":" + std::to_string(line) + ": " + text;
  }
  EXPECT_EQ(found, "") << "commands/ names the codec:";
}

}  // namespace
