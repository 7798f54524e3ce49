// The table of command words, and the usage text made from it.
#include "cli/command_table.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "cli/usage.hpp"

namespace {

// What f writes to standard error, which goes to a pipe while it runs.
template <class F>
std::string standardErrorOf(F f) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);
  f();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  ::close(fds[0]);
  return text;
}

TEST(CommandTable, UsageListsItsWordsInItsOrder) {
  const cli::Program program{.name = "p", .usageLine = "usage: p [-a addr] cmd args..."};
  std::string expected = "usage: p [-a addr] cmd args...\ncommands:";
  for (const cli::Command& c : cli::kCommands) expected += " " + std::string(c.word);
  expected += "\n";
  int status = 0;
  EXPECT_EQ(standardErrorOf([&] { status = cli::usage(program); }), expected);
  EXPECT_EQ(status, cli::kFailureStatus);
}

// Each word stands once, so each is found as its own row; nothing else is found.
TEST(CommandTable, EachWordFoundByteForByte) {
  for (const cli::Command& c : cli::kCommands) EXPECT_EQ(cli::findCommand(c.word), &c) << c.word;
  using namespace std::literals;
  for (std::string_view word : {""sv, "READ"sv, "rea"sv, "reads"sv, "ls "sv, "-ls"sv, "ls\0"sv})
    EXPECT_EQ(cli::findCommand(word), nullptr) << word;
}

}  // namespace
