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

fs::path seedsOf(const fuzz::Target& target) {
  return fs::path(SOURCE_DIR) / "fuzz" / "corpus" / target.name;
}

fs::path foundInputsOf(const fuzz::Target& target) {
  return fs::path(SOURCE_DIR) / "tests" / "regressions" / target.name;
}

class FuzzReplay : public testing::TestWithParam<fuzz::Target> {};

TEST_P(FuzzReplay, SeedsHold) {
  EXPECT_GT(replay(seedsOf(GetParam()), GetParam()), 0) << "no seeds for " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(fuzz::kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

// The targets a fuzzer has found inputs for; a target without any has nothing to replay, and gets
// no test.
std::vector<fuzz::Target> targetsWithFoundInputs() {
  std::vector<fuzz::Target> found;
  for (const fuzz::Target& target : fuzz::kTargets) {
    const fs::path folder = foundInputsOf(target);
    if (fs::is_directory(folder) && !fs::is_empty(folder)) found.push_back(target);
  }
  return found;
}

class FoundInputs : public testing::TestWithParam<fuzz::Target> {};

TEST_P(FoundInputs, Hold) {
  EXPECT_GT(replay(foundInputsOf(GetParam()), GetParam()), 0) << "no files in " << foundInputsOf(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Targets, FoundInputs, testing::ValuesIn(targetsWithFoundInputs()),
                         [](const auto& info) { return std::string(info.param.name); });
// Until a fuzzer finds something, no target has found inputs.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FoundInputs);

// A folder of found inputs under a name no target has would never be replayed.
TEST(FuzzRegressions, EveryFolderNamesATarget) {
  for (const auto& entry : fs::directory_iterator(fs::path(SOURCE_DIR) / "tests" / "regressions")) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(std::ranges::any_of(fuzz::kTargets, [&](const fuzz::Target& t) { return t.name == name; }))
        << entry.path() << " names no fuzz target";
  }
}

}  // namespace
