// The command line of both programs: flags, command words, operand counts, usage and exit statuses.
// Every case runs with NAMESPACE pointing at a live scripted server, so a connection that should not
// happen would be seen.
#include <gtest/gtest.h>

#include "tests/support/client.hpp"

namespace {

using namespace support;

// The usage texts are compared byte for byte with what a program prints, so a changed word, space
// or newline in any of them fails the cases that use it. A case run with kQuarnVorn needs this
// one, without [-n].
const std::string kUsage =
    "usage: quarn-vorn [-a addr] cmd args...\ncommands: read write rdwr stat ls create remove mkdir\n";
// Differs from kUsage in the program's name and in listing [-n], the flag kQuarnVorn reports as
// not defined.
const std::string kVornUsage =
    "usage: vorn [-a addr] [-n] cmd args...\ncommands: read write rdwr stat ls create remove mkdir\n";
// The usage of the flags that follow the word ls, which are parsed apart from the global ones: -a
// is defined in front of ls but undefined after it.
const std::string kLsUsage = "Usage of ls:\n  -d\tlist directory itself, not contents\n  -l\tlong format\n";

// One command line that must end before a connection is made, with the exact standard error and
// exit status it must give.
struct CliCase {
  // Becomes the last part of the gtest name, so it must be unique in the suite and made of letters
  // and digits.
  std::string name;
  std::string binary;
  std::vector<std::string> args;
  std::string err;
  // 1 for errors in the global flags, the command word or the operand count, and also for global
  // help; 2 for a bad ls flag; 0 for ls help.
  int status;
};

class CliTest : public testing::TestWithParam<CliCase> {};

TEST_P(CliTest, RejectsBeforeConnecting) {
  const CliCase& c = GetParam();
  support::ScriptedServer server;
  support::ProgramRun run;
  run.args = c.args;
  run.env = support::clientEnv({"NAMESPACE=" + server.directory()});
  auto r = support::runProgram(c.binary, run);
  EXPECT_EQ(r.err, c.err);
  // Usage goes to standard error even when help was asked for, so standard output stays empty in
  // the cases that exit 0 too.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exitCode, c.status);
  EXPECT_EQ(server.connections(), 0);
}

// The cases also pin the order of the checks. Global flags come first and end at "--" or at the
// first word that is not a flag, so "-a" after "read" counts as an operand and makes three where
// one is allowed. The command word is looked up before its operands are counted: "frob x y" is an
// unknown command, not a usage error. An undefined flag is reported with one dash and without its
// value, so "--x=1" gives "-x".
INSTANTIATE_TEST_SUITE_P(
    Dispatch, CliTest,
    testing::Values(
        CliCase{"NoArguments", kQuarnVorn, {}, kUsage, 1},
        CliCase{"OnlyDoubleDash", kQuarnVorn, {"--"}, kUsage, 1},
        CliCase{"MissingOperand", kQuarnVorn, {"read"}, "quarn-vorn: usage: quarn-vorn read path\n", 1},
        CliCase{
            "TwoOperands", kQuarnVorn, {"read", "a", "b"}, "quarn-vorn: usage: quarn-vorn read path\n", 1},
        CliCase{"FlagsAfterWordAreOperands",
                kQuarnVorn,
                {"read", "-a", "/s", "/f"},
                "quarn-vorn: usage: quarn-vorn read path\n",
                1},
        CliCase{"EveryPathCommandCountsOperands",
                kQuarnVorn,
                {"mkdir"},
                "quarn-vorn: usage: quarn-vorn mkdir path\n",
                1},
        CliCase{"RemoveCountsOperands",
                kQuarnVorn,
                {"remove", "a", "b"},
                "quarn-vorn: usage: quarn-vorn remove path\n",
                1},
        CliCase{"UnknownWord", kQuarnVorn, {"frob"}, "quarn-vorn: unknown command: frob\n", 1},
        CliCase{"UnknownWordBeforeCount",
                kQuarnVorn,
                {"frob", "x", "y"},
                "quarn-vorn: unknown command: frob\n",
                1},
        CliCase{
            "WordsAreCaseSensitive", kQuarnVorn, {"READ", "/x"}, "quarn-vorn: unknown command: READ\n", 1},
        CliCase{"DoubleDashMakesFlagAWord", kQuarnVorn, {"--", "-a"}, "quarn-vorn: unknown command: -a\n", 1},
        CliCase{"LoneDashIsAWord", kQuarnVorn, {"-", "x"}, "quarn-vorn: unknown command: -\n", 1},
        CliCase{"FlagNeedsArgument", kQuarnVorn, {"-a"}, "flag needs an argument: -a\n" + kUsage, 1},
        CliCase{"UndefinedFlag",
                kQuarnVorn,
                {"-x", "read", "/f"},
                "flag provided but not defined: -x\n" + kUsage,
                1},
        CliCase{"UndefinedFlagWithValue",
                kQuarnVorn,
                {"--x=1", "read", "/f"},
                "flag provided but not defined: -x\n" + kUsage,
                1},
        CliCase{"NoauthOnlyInEarlierBuild",
                kQuarnVorn,
                {"-n", "read", "/f"},
                "flag provided but not defined: -n\n" + kUsage,
                1},
        CliCase{"BadSyntaxThreeDashes",
                kQuarnVorn,
                {"---a", "read", "/f"},
                "bad flag syntax: ---a\n" + kUsage,
                1},
        CliCase{"BadSyntaxEquals", kQuarnVorn, {"-=x", "read", "/f"}, "bad flag syntax: -=x\n" + kUsage, 1},
        CliCase{"Help", kQuarnVorn, {"-help"}, kUsage, 1},
        CliCase{"HelpWithValue", kQuarnVorn, {"-h=1", "read", "/f"}, kUsage, 1},
        CliCase{"HelpTwoDashes", kQuarnVorn, {"--h"}, kUsage, 1},
        CliCase{"VornUsage", kVorn, {}, kVornUsage, 1},
        CliCase{"VornPrefix", kVorn, {"read"}, "vorn: usage: vorn read path\n", 1},
        CliCase{"VornBadBoolean",
                kVorn,
                {"-n=maybe", "read", "/f"},
                "invalid boolean value \"maybe\" for -n: parse error\n" + kVornUsage,
                1},
        CliCase{"VornBooleanTakesNoWord",
                kVorn,
                {"-n", "false", "read", "/f"},
                "vorn: unknown command: false\n",
                1},
        CliCase{"LsUndefinedOption",
                kQuarnVorn,
                {"ls", "-x"},
                "flag provided but not defined: -x\n" + kLsUsage,
                2},
        CliCase{"LsLettersDoNotCombine",
                kQuarnVorn,
                {"ls", "-ld", "/"},
                "flag provided but not defined: -ld\n" + kLsUsage,
                2},
        CliCase{"LsGlobalFlagIsUndefined",
                kQuarnVorn,
                {"ls", "-a", "/s", "/d"},
                "flag provided but not defined: -a\n" + kLsUsage,
                2},
        CliCase{"LsBadBoolean",
                kQuarnVorn,
                {"ls", "-l=yes", "/"},
                "invalid boolean value \"yes\" for -l: parse error\n" + kLsUsage,
                2},
        CliCase{"LsBadSyntax", kQuarnVorn, {"ls", "--=l"}, "bad flag syntax: --=l\n" + kLsUsage, 2},
        CliCase{"LsHelp", kQuarnVorn, {"ls", "-h"}, kLsUsage, 0},
        CliCase{"LsHelpLong", kQuarnVorn, {"ls", "--help=x"}, kLsUsage, 0}),
    [](const auto& info) { return info.param.name; });

// Quoting in the boolean error escapes what a terminal would otherwise interpret.
TEST(CliQuoting, BadBooleanValueIsQuotedWithEscapes) {
  support::ProgramRun run;
  // The value holds a quote, a backslash, a tab, the byte 0x01 and the byte 0xff. The message must
  // show them as \", \\, \t, \x01 and \xff.
  run.args = {"-n=a\"b\\\t\x01\xff", "read", "/f"};
  run.env = support::clientEnv();
  auto r = support::runProgram(kVorn, run);
  EXPECT_EQ(r.err, "invalid boolean value \"a\\\"b\\\\\\t\\x01\\xff\" for -n: parse error\n" + kVornUsage);
  EXPECT_EQ(r.exitCode, 1);
}

// The global flags reach the connection: each of these forms sets the address to the server's socket.
TEST(CliFlags, AddressFormsAllReachTheServer) {
  // One server takes the runs of all the forms, so its connection count adds up over the loop.
  support::ScriptedServer server;
  const std::string& s = server.socketPath();
  // The last form gives -a twice, and the later value must win: "/nowhere" is never used. In the
  // third, "--" ends the flags and is not itself taken as the command word.
  std::vector<std::vector<std::string>> forms = {{"-a=" + s, "remove", "/f"},
                                                 {"--a", s, "remove", "/f"},
                                                 {"-a", s, "--", "remove", "/f"},
                                                 {"-a", "/nowhere", "-a", s, "remove", "/f"}};
  for (const auto& args : forms) {
    support::ProgramRun run;
    run.args = args;
    // No NAMESPACE entry is passed here, so the server's address comes from -a alone.
    run.env = support::clientEnv();
    auto r = support::runProgram(kQuarnVorn, run);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  // One connection for each form, 4 in all. A form that went elsewhere would leave the count
  // short.
  EXPECT_EQ(server.connections(), int(forms.size()));
}

// A bare -n takes no value from the next argument. If it did, it would swallow "-a" and the socket
// path would be read as the command word. A value has to be joined with "=", and 0 is accepted as
// well as true.
TEST(CliFlags, EarlierBuildAcceptsNoauthFlag) {
  support::ScriptedServer server;
  for (std::string flag : {"-n", "-n=true", "--n=0"}) {
    support::ProgramRun run;
    run.args = {flag, "-a", server.socketPath(), "remove", "/f"};
    run.env = support::clientEnv();
    auto r = support::runProgram(kVorn, run);
    EXPECT_EQ(r.exitCode, 0) << flag << ": " << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// An empty operand is a path like any other: the empty path names the root.
TEST(CliOperands, EmptyOperandIsPassedOn) {
  support::ScriptedServer server;
  auto r = support::runAgainst(server, {"remove", ""});
  EXPECT_EQ(r.exitCode, 0);
  // The walk from fid 1 to the new fid 2 carries no names, and the remove then acts on fid 2. Had
  // the empty operand been dropped, the run would have ended in a usage error with nothing sent.
  EXPECT_EQ(server.transcriptAfterAttach(), (std::vector<std::string>{tx::walk(1, 2, {}), tx::remove(2)}));
}

// A newly opened descriptor gets the lowest free number. With 0 and 1 left closed, the connection
// could become standard output, and the file's bytes would be written into the 9P stream.
TEST(CliStreams, ClosedStandardStreamsAreOpenedOnNullDevice) {
  support::ScriptedServer server(
      support::withFaults(support::reply::standard, {{fault::readAt(0), fault::read("hello")}}));
  auto run = support::clientRun(server, {"read", "/f"});
  run.closeStdout = true;
  run.closeStdin = true;
  auto r = support::runProgram(kQuarnVorn, run);
  // The read yields "hello", so the program does have output to write. Status 0 shows that writing
  // it did not fail although standard output was closed at the start.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
