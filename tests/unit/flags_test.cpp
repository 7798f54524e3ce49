// The flag parser shared by the global flags and the options of ls.
#include "cli/flags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the flag parser over a table of command lines, each row giving the words and the result
// expected of them. FlagSetTest binds a text flag and a boolean flag to local variables, parses
// the row's words, and compares the outcome and then, for a successful parse, the variables. A
// last test checks the usage text without parsing anything.
struct FlagCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  // Views into string literals, which outlive the parameter; views of temporary strings would
  // dangle by the time the test runs.
  std::vector<std::string_view> words;
  cli::FlagOutcome::Kind kind;
  std::string message;  // for failures
  // Index of the first word the parser did not consume: for -a /s read it is 2, the position of
  // read; for -- -a it is 1, since the two dashes are consumed.
  std::size_t rest;     // for successes
  std::string addr;
  bool n;
};

class FlagSetTest : public testing::TestWithParam<FlagCase> {};

TEST_P(FlagSetTest, ParsesAsTheUserSeesIt) {
  const FlagCase& c = GetParam();
  std::string addr;
  bool n = false;
  cli::FlagSet set("test");
  set.textFlag("a", &addr, "address");
  set.boolFlag("n", &n, "flag");
  cli::FlagOutcome o = set.parse(c.words);
  EXPECT_EQ(o.kind, c.kind);
  // Compared for each kind, so a successful parse or a help request must leave the message empty.
  EXPECT_EQ(o.message, c.message);
  // Other rows are not held to rest, addr or n: HelpAfterFlags lists an empty addr although -a x
  // precedes -h.
  if (c.kind == cli::FlagOutcome::Parsed) {
    EXPECT_EQ(o.rest, c.rest);
    EXPECT_EQ(addr, c.addr);
    EXPECT_EQ(n, c.n);
  }
}

using K = cli::FlagOutcome::Kind;

// A boolean flag takes a value only after an equals sign: -n false sets n and stops at index 1,
// leaving false as an ordinary word. The text flag takes the next word even if it starts with a
// dash.
INSTANTIATE_TEST_SUITE_P(
    Syntax, FlagSetTest,
    testing::Values(
        FlagCase{"Empty", {}, K::Parsed, "", 0, "", false},
        FlagCase{"StopsAtWord", {"read", "-a", "x"}, K::Parsed, "", 0, "", false},
        FlagCase{"LoneDashIsWord", {"-", "-a", "x"}, K::Parsed, "", 0, "", false},
        FlagCase{"DoubleDashDropped", {"--", "-a"}, K::Parsed, "", 1, "", false},
        FlagCase{"ValueNextWord", {"-a", "/s", "read"}, K::Parsed, "", 2, "/s", false},
        FlagCase{"ValueMayStartWithDash", {"-a", "-n"}, K::Parsed, "", 2, "-n", false},
        FlagCase{"ValueInline", {"-a=/s", "read"}, K::Parsed, "", 1, "/s", false},
        FlagCase{"ValueInlineKeepsLaterEquals", {"-a=x=y"}, K::Parsed, "", 1, "x=y", false},
        FlagCase{"EmptyInlineValue", {"-a="}, K::Parsed, "", 1, "", false},
        FlagCase{"TwoDashes", {"--a", "/s"}, K::Parsed, "", 2, "/s", false},
        FlagCase{"LastValueWins", {"-a", "1", "-a", "2"}, K::Parsed, "", 4, "2", false},
        FlagCase{"BoolAlone", {"-n", "x"}, K::Parsed, "", 1, "", true},
        FlagCase{"BoolTakesNoWord", {"-n", "false"}, K::Parsed, "", 1, "", true},
        FlagCase{"BoolFalse", {"-n", "-n=False"}, K::Parsed, "", 2, "", false},
        FlagCase{"BoolAcceptsOne", {"-n=1"}, K::Parsed, "", 1, "", true},
        FlagCase{"BoolAcceptsUpper", {"-n=TRUE"}, K::Parsed, "", 1, "", true},
        FlagCase{"BoolAcceptsT", {"-n=T"}, K::Parsed, "", 1, "", true},
        FlagCase{"BoolRejects",
                 {"-n=yes"},
                 K::Failed,
                 "invalid boolean value \"yes\" for -n: parse error",
                 0,
                 "",
                 false},
        FlagCase{"BoolRejectsEmpty",
                 {"-n="},
                 K::Failed,
                 "invalid boolean value \"\" for -n: parse error",
                 0,
                 "",
                 false},
        FlagCase{"BoolRejectsMixedCase",
                 {"-n=tRUE"},
                 K::Failed,
                 "invalid boolean value \"tRUE\" for -n: parse error",
                 0,
                 "",
                 false},
        FlagCase{"NeedsArgument", {"-a"}, K::Failed, "flag needs an argument: -a", 0, "", false},
        FlagCase{"Undefined", {"-x"}, K::Failed, "flag provided but not defined: -x", 0, "", false},
        FlagCase{"UndefinedWithoutValue",
                 {"--xy=1"},
                 K::Failed,
                 "flag provided but not defined: -xy",
                 0,
                 "",
                 false},
        FlagCase{"ThreeDashes", {"---a"}, K::Failed, "bad flag syntax: ---a", 0, "", false},
        FlagCase{"NameStartsWithEquals", {"-=a"}, K::Failed, "bad flag syntax: -=a", 0, "", false},
        FlagCase{"TwoDashesEquals", {"--=a"}, K::Failed, "bad flag syntax: --=a", 0, "", false},
        FlagCase{
            "StopsAtFirstError", {"-x", "-y"}, K::Failed, "flag provided but not defined: -x", 0, "", false},
        FlagCase{"HelpShort", {"-h"}, K::HelpRequested, "", 0, "", false},
        FlagCase{"HelpLong", {"--help"}, K::HelpRequested, "", 0, "", false},
        FlagCase{"HelpWithValue", {"-help=0"}, K::HelpRequested, "", 0, "", false},
        FlagCase{"HelpAfterFlags", {"-a", "x", "-h"}, K::HelpRequested, "", 0, "", false}),
    [](const auto& info) { return info.param.name; });

// Registers l before d and expects d first, so registration order cannot pass.
TEST(FlagSetUsage, ListsFlagsAlphabetically) {
  bool l = false, d = false;
  cli::FlagSet set("ls");
  set.boolFlag("l", &l, "long format");
  set.boolFlag("d", &d, "list directory itself, not contents");
  EXPECT_EQ(set.usageText(), "Usage of ls:\n  -d\tlist directory itself, not contents\n  -l\tlong format\n");
}

}  // namespace
