// The version is set once, in the build's project(): the packages, the manual pages and
// `quarn-memfs --version` take it from there, and debian/changelog has to name the same one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/run_program.hpp"

namespace {

namespace fs = std::filesystem;

std::string firstLineOf(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// A manual page's title line: .TH NAME SECTION DATE SOURCE MANUAL.
std::string titleLineOf(const fs::path& page) {
  std::ifstream in(page);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(".TH ")) return line;
  return "";
}

// The newest entry of the changelog comes first: "quarn-vorn (VERSION) DISTRIBUTION; urgency=...".
TEST(Version, ChangelogNamesTheProjectVersion) {
  const std::string line = firstLineOf(fs::path(SOURCE_DIR) / "debian" / "changelog");
  const std::string head = "quarn-vorn (";
  ASSERT_TRUE(line.starts_with(head)) << line;
  const std::string version = line.substr(head.size(), line.find(')') - head.size());
  EXPECT_EQ(version, PROJECT_VERSION)
      << "debian/changelog names " << version << ", project() in CMakeLists.txt " << PROJECT_VERSION;
}

// The pages as the build writes them, before they are compressed and installed.
TEST(Version, PagesCarryItInTheirTitleLines) {
  for (const char* page : {"quarn-vorn.1", "quarn-memfs.1"}) {
    const std::string title = titleLineOf(fs::path(MAN_DIR) / page);
    EXPECT_NE(title.find(" \"quarn-vorn " PROJECT_VERSION "\" "), std::string::npos) << page << ": " << title;
  }
}

TEST(Version, MemfsPrintsIt) {
  support::ProgramRun run;
  run.args = {"--version"};
  support::ProgramResult r = support::runProgram(MEMFS_BIN, run);
  EXPECT_EQ(r.out, "quarn-memfs " PROJECT_VERSION "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
