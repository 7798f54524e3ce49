// The stat command: walk, Tstat, clunk; the long-format line through the real program; every failure
// with its diagnostic and the handles given back before it.
#include <gtest/gtest.h>

#include "tests/support/client.hpp"

namespace {

using namespace support;

// A server that says yes to everything and holds one entry, whatever the path.
ScriptedServer::Handler holding(ninep::DirEntry d) {
  return support::withFaults(reply::standard, {{fault::every(ninep::Tstat), fault::stat(std::move(d))}});
}

struct SequenceCase {
  std::string name;
  std::string path;
  ninep::DirEntry entry;
  Lines requests;
  std::string out;
};

class StatSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(StatSequence, WalksStatsClunksThenPrintsTheEntry) {
  const SequenceCase& c = GetParam();
  ScriptedServer server(holding(c.entry));
  auto r = support::runAgainst(server, {"stat", c.path});
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(server.transcriptAfterAttach(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Stat, StatSequence,
    testing::Values(SequenceCase{"PlainFile", "/a/b", support::fileEntry("b", 12),
                                 tx::walkStatClunk({"a", "b"}), "-rw-r--r-- adm adm 12 Jan  1 00:00 b\n"},
                    // A directory shows its own entry and is never opened or read.
                    SequenceCase{"DirectoryItself", "/d", support::dirEntry("d"), tx::walkStatClunk({"d"}),
                                 "drwxr-xr-x adm adm 0 Jan  1 00:00 d\n"},
                    // The empty word walks no names and so names the root.
                    SequenceCase{"EmptyPathIsTheRoot", "", support::dirEntry("/"), tx::walkStatClunk({}),
                                 "drwxr-xr-x adm adm 0 Jan  1 00:00 /\n"}),
    [](const auto& info) { return info.param.name; });

TEST(StatClunk, FailedClunkIsIgnored) {
  ScriptedServer server(
      support::withFaults(reply::standard, {{fault::every(ninep::Tclunk), fault::rerror("clunk refused")}}));
  auto r = support::runAgainst(server, {"stat", "/f"});
  EXPECT_EQ(r.out, "-rw-r--r-- adm adm 0 Jan  1 00:00 file\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
}

ninep::DirEntry entryOf(uint32_t mode, uint32_t mtime, uint64_t length, std::string name,
                        std::string uid = "adm", std::string gid = "adm") {
  ninep::DirEntry d = support::fileEntry(std::move(name), length, mode);
  d.mtime = mtime;
  d.uid = std::move(uid);
  d.gid = std::move(gid);
  return d;
}

struct LineCase {
  std::string name;
  ninep::DirEntry entry;
  std::string zone;  // the value of TZ
  std::string out;
};

class StatLongFormat : public testing::TestWithParam<LineCase> {};

TEST_P(StatLongFormat, PrintsTheLine) {
  const LineCase& c = GetParam();
  ScriptedServer server(holding(c.entry));
  auto run = support::clientRun(server, {"stat", "/f"});
  std::erase_if(run.env, [](const std::string& v) { return v.starts_with("TZ="); });
  run.env.push_back("TZ=" + c.zone);
  auto r = support::runProgram(support::kQuarnVorn, run);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stat, StatLongFormat,
    testing::Values(
        LineCase{"Directory", entryOf(0x800001ED, 1709647380, 0, "logs"), "UTC",
                 "drwxr-xr-x adm adm 0 Mar  5 14:03 logs\n"},
        LineCase{"PlainFile", entryOf(0x1A4, 0, 7, "f"), "UTC", "-rw-r--r-- adm adm 7 Jan  1 00:00 f\n"},
        LineCase{"AppendOnlyBitShowsNowhere", entryOf(0x400001FF, 0, 0, "log"), "UTC",
                 "-rwxrwxrwx adm adm 0 Jan  1 00:00 log\n"},
        LineCase{"LastUnsignedTimeIsIn2106", entryOf(0x1A4, 4294967295u, 0, "f"), "UTC",
                 "-rw-r--r-- adm adm 0 Feb  7 06:28 f\n"},
        LineCase{"ZoneFromTz", entryOf(0x1A4, 0, 0, "f"), "JST-9", "-rw-r--r-- adm adm 0 Jan  1 09:00 f\n"},
        LineCase{"UnknownZoneIsUtc", entryOf(0x1A4, 0, 0, "f"), "Nowhere/Atlantis",
                 "-rw-r--r-- adm adm 0 Jan  1 00:00 f\n"},
        LineCase{"EmptyTzIsUtc", entryOf(0x1A4, 4294967295u, 0, "f"), "",
                 "-rw-r--r-- adm adm 0 Feb  7 06:28 f\n"},
        LineCase{"TwentyDigitLength", entryOf(0x1A4, 0, 18446744073709551615ull, "big"), "UTC",
                 "-rw-r--r-- adm adm 18446744073709551615 Jan  1 00:00 big\n"},
        LineCase{"EmptyOwner", entryOf(0x1A4, 0, 0, "f", ""), "UTC", "-rw-r--r--  adm 0 Jan  1 00:00 f\n"},
        LineCase{"TabInNameIsOneSpace", entryOf(0x1A4, 0, 0, "a\tb"), "UTC",
                 "-rw-r--r-- adm adm 0 Jan  1 00:00 a b\n"},
        // The owner's second line starts a column block of its own, as wide as the mode column.
        LineCase{"NewlineInOwner", entryOf(0x1A4, 0, 0, "f", "ab\ncd"), "UTC",
                 "-rw-r--r-- ab\ncd         adm 0 Jan  1 00:00 f\n"}),
    [](const auto& info) { return info.param.name; });

// A name of as many tabs as a stat record can hold: each is a cell of its own, and shows as one
// space. The program runs with a stack of 1 MiB, far less than a cell per call frame would take.
TEST(StatManyCells, NameOfTabsShowsAsSpacesOnASmallStack) {
  constexpr std::size_t kTabs = 65000;
  ScriptedServer server(holding(entryOf(0x1A4, 0, 0, std::string(kTabs, '\t'))));
  const std::string line = "-rw-r--r-- adm adm 0 Jan  1 00:00 " + std::string(kTabs, ' ') + "\n";
  for (std::vector<std::string> words : {std::vector<std::string>{"stat", "/f"}, {"ls", "-l", "/f"}}) {
    support::ProgramRun run;
    run.args = {"-c", "ulimit -s 1024 && exec \"$0\" \"$@\"", support::kQuarnVorn, "-a", server.socketPath()};
    run.args.insert(run.args.end(), words.begin(), words.end());
    run.env = support::clientEnv();
    auto r = support::runProgram("/bin/sh", run);
    EXPECT_EQ(r.signal, 0) << words[0];
    EXPECT_EQ(r.err, "") << words[0];
    EXPECT_EQ(r.exitCode, 0) << words[0];
    EXPECT_TRUE(r.out == line) << words[0] << ": " << r.out.size() << " bytes, " << line.size()
                               << " expected";
  }
}

struct FailureCase {
  std::string name;
  std::string path;
  Faults faults;  // over a yes-saying server
  Lines requests;
  std::string err;
};

class StatFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(StatFailure, ReportsAfterGivingBackTheHandle) {
  const FailureCase& c = GetParam();
  ScriptedServer server(support::withFaults(reply::standard, c.faults));
  auto r = support::runAgainst(server, {"stat", c.path});
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.transcriptAfterAttach(), c.requests);
}

// Every Tstat answered with a record of the standard file, changed by edit.
template <class F>
Faults recordEdited(F edit) {
  std::string record = support::recordsOf({support::fileEntry("f")});
  edit(record);
  return {{fault::every(ninep::Tstat), fault::statRecord(record)}};
}

const Lines kWalkStatClunk = tx::walkStatClunk({"f"});

INSTANTIATE_TEST_SUITE_P(
    Stat, StatFailure,
    testing::Values(
        // A failed walk leaves nothing on the server to clunk.
        FailureCase{"WalkRefused",
                    "/a/b",
                    {{fault::every(ninep::Twalk), fault::rerror("no such tree")}},
                    {tx::walk(1, 2, {"a", "b"})},
                    "quarn-vorn: stat /a/b: no such tree\n"},
        FailureCase{"WalkStopsShort",
                    "/a//b",
                    {{fault::every(ninep::Twalk), fault::walkQids(1)}},
                    {tx::walk(1, 2, {"a", "b"})},
                    "quarn-vorn: stat /a//b: file '/a//b' not found\n"},
        FailureCase{"StatRefused",
                    "/f",
                    {{fault::every(ninep::Tstat), fault::rerror("permission denied")}},
                    kWalkStatClunk,
                    "quarn-vorn: stat /f: permission denied\n"},
        FailureCase{"StatAnsweredWithWrongType",
                    "/f",
                    {{fault::every(ninep::Tstat), fault::wrongType(ninep::Rread)}},
                    kWalkStatClunk,
                    "quarn-vorn: stat /f: packet type mismatch\n"},
        FailureCase{"SizeFieldTooLarge", "/f",
                    recordEdited([](std::string& r) { setSizeField(r, r.size() - 1); }), kWalkStatClunk,
                    "quarn-vorn: stat /f: malformed Dir\n"},
        FailureCase{"SizeFieldTooSmall", "/f",
                    recordEdited([](std::string& r) { setSizeField(r, r.size() - 3); }), kWalkStatClunk,
                    "quarn-vorn: stat /f: malformed Dir\n"},
        FailureCase{"BytesAfterMuid", "/f", recordEdited([](std::string& r) {
                      r.push_back('x');
                      setSizeField(r, r.size() - 2);
                    }),
                    kWalkStatClunk, "quarn-vorn: stat /f: malformed Dir\n"},
        // muid "adm" is last: its length field claims one byte more than the record holds.
        FailureCase{"StringPastTheEnd", "/f", recordEdited([](std::string& r) { r[r.size() - 5] = 4; }),
                    kWalkStatClunk, "quarn-vorn: stat /f: malformed Dir\n"},
        FailureCase{"RecordShorterThanItsFields", "/f", recordEdited([](std::string& r) {
                      r.resize(10);
                      setSizeField(r, 8);
                    }),
                    kWalkStatClunk, "quarn-vorn: stat /f: malformed Dir\n"},
        // Once the connection has ended, the clunk sends nothing.
        FailureCase{"ServerHangsUpAtStat",
                    "/f",
                    {{fault::every(ninep::Tstat), fault::hangUp()}},
                    {tx::walk(1, 2, {"f"}), tx::stat(2)},
                    "quarn-vorn: stat /f: EOF\n"}),
    [](const auto& info) { return info.param.name; });

// An Rstat whose inner count disagrees with the bytes that follow it is a malformed message: the
// connection is broken, so the clunk after it sends nothing.
TEST(StatMalformedReply, MalformedRstatBreaksTheConnection) {
  Answer countPastTheRecord = [](const Request& q) {
    Reply a = fault::statRecord(support::recordsOf({support::fileEntry("f")}))(q);
    a.bytes[7] = uint8_t(a.bytes[7] + 1);  // the count in front of the record
    return a;
  };
  ScriptedServer server(
      support::withFaults(reply::standard, {{fault::every(ninep::Tstat), countPastTheRecord}}));
  auto r = support::runAgainst(server, {"stat", "/f"});
  std::size_t lineEnd = r.err.find('\n');
  ASSERT_NE(lineEnd, std::string::npos) << r.err;
  EXPECT_TRUE(r.err.starts_with("bad fcall at  [")) << r.err;
  EXPECT_EQ(r.err.substr(lineEnd + 1), "quarn-vorn: stat /f: malformed Fcall\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.transcriptAfterAttach(), (Lines{tx::walk(1, 2, {"f"}), tx::stat(2)}));
}

}  // namespace
