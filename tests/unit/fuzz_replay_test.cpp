// Every seed of the fuzz targets and every input a fuzzer found a fault with, replayed through the
// checks the fuzz targets make: tests/regressions/TARGET holds the inputs found, fuzz/corpus/TARGET
// the seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/checks/checks.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replays every file of a folder through a check; returns how many there were.
int replay(const fs::path& folder, const fuzz::Target& target) {
  if (!fs::is_directory(folder)) return 0;
  int replayed = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::vector<uint8_t> input = contentsOf(entry.path());
    auto checked = target.check(input);
    EXPECT_TRUE(checked.has_value()) << entry.path() << ": " << checked.error().text;
    replayed++;
  }
  return replayed;
}

class FuzzReplay : public testing::TestWithParam<fuzz::Target> {};

TEST_P(FuzzReplay, SeedsHold) {
  EXPECT_GT(replay(fs::path(SOURCE_DIR) / "fuzz" / "corpus" / GetParam().name, GetParam()), 0)
      << "no seeds for " << GetParam().name;
}

TEST_P(FuzzReplay, FoundInputsHold) {
  if (replay(fs::path(SOURCE_DIR) / "tests" / "regressions" / GetParam().name, GetParam()) == 0)
    GTEST_SKIP() << "no inputs found by a fuzzer for " << GetParam().name;
}

// A folder of found inputs under a name no target has would never be replayed.
TEST(FuzzRegressions, EveryFolderNamesATarget) {
  for (const auto& entry : fs::directory_iterator(fs::path(SOURCE_DIR) / "tests" / "regressions")) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(std::ranges::any_of(fuzz::kTargets, [&](const fuzz::Target& t) { return t.name == name; }))
        << entry.path() << " names no fuzz target";
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(fuzz::kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
