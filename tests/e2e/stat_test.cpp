// The stat command: walk, Tstat, clunk; the long-format line through the real program; every failure
// with its diagnostic and the handles given back before it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tests/support/client.hpp"

namespace {

using support::Reply;
using support::Request;
using support::ScriptedServer;
namespace reply = support::reply;
using Lines = std::vector<std::string>;

// A server that says yes to everything and holds one entry, whatever the path.
ScriptedServer::Handler holding(ninep::DirEntry d) {
  return [d](const Request& q) { return q.type == ninep::Tstat ? reply::stat(q, d) : reply::standard(q); };
}

std::vector<uint8_t> recordOf(const ninep::DirEntry& d) {
  std::vector<uint8_t> r;
  ninep::appendDirEntry(d, r);
  return r;
}

void setSizeField(std::vector<uint8_t>& record, std::size_t size) {
  record[0] = uint8_t(size);
  record[1] = uint8_t(size >> 8);
}

// An Rstat carrying the given bytes as its record, its own count right.
Reply rstatOf(const Request& q, const std::vector<uint8_t>& record) {
  ninep::Fcall f;
  f.type = ninep::Rstat;
  f.stat = record;
  return reply::message(q, f);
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
    testing::Values(
        SequenceCase{"PlainFile",
                     "/a/b",
                     support::fileEntry("b", 12),
                     {"Twalk tag=1 fid=1 newfid=2 names=[a b]", "Tstat tag=1 fid=2", "Tclunk tag=1 fid=2"},
                     "-rw-r--r-- adm adm 12 Jan  1 00:00 b\n"},
        // A directory shows its own entry and is never opened or read.
        SequenceCase{"DirectoryItself",
                     "/d",
                     support::dirEntry("d"),
                     {"Twalk tag=1 fid=1 newfid=2 names=[d]", "Tstat tag=1 fid=2", "Tclunk tag=1 fid=2"},
                     "drwxr-xr-x adm adm 0 Jan  1 00:00 d\n"},
        // The empty word walks no names and so names the root.
        SequenceCase{"EmptyPathIsTheRoot",
                     "",
                     support::dirEntry("/"),
                     {"Twalk tag=1 fid=1 newfid=2 names=[]", "Tstat tag=1 fid=2", "Tclunk tag=1 fid=2"},
                     "drwxr-xr-x adm adm 0 Jan  1 00:00 /\n"}),
    [](const auto& info) { return info.param.name; });

TEST(StatClunk, FailedClunkIsIgnored) {
  ScriptedServer server([](const Request& q) {
    if (q.type == ninep::Tclunk) return reply::error(q, "clunk refused");
    return reply::standard(q);
  });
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
  support::ProgramRun run;
  run.args = {"-a", server.socketPath(), "stat", "/f"};
  for (std::string& v : support::clientEnv())
    if (!v.starts_with("TZ=")) run.env.push_back(v);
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

struct FailureCase {
  std::string name;
  std::string path;
  std::function<std::optional<Reply>(const Request&)> answer;  // nothing: as a yes-saying server
  Lines requests;
  std::string err;
};

class StatFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(StatFailure, ReportsAfterGivingBackTheHandle) {
  const FailureCase& c = GetParam();
  ScriptedServer server([&](const Request& q) {
    if (auto a = c.answer(q)) return *a;
    return reply::standard(q);
  });
  auto r = support::runAgainst(server, {"stat", c.path});
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.transcriptAfterAttach(), c.requests);
}

// Answers one request type with a reply made from the request, the rest as a yes-saying server.
template <class F>
std::function<std::optional<Reply>(const Request&)> on(uint8_t type, F make) {
  return [type, make](const Request& q) -> std::optional<Reply> {
    if (q.type == type) return make(q);
    return std::nullopt;
  };
}

// The standard file's record, changed by edit.
template <class F>
std::function<std::optional<Reply>(const Request&)> recordEdited(F edit) {
  return on(ninep::Tstat, [edit](const Request& q) {
    std::vector<uint8_t> record = recordOf(support::fileEntry("f"));
    edit(record);
    return rstatOf(q, record);
  });
}

const Lines kWalkStatClunk = {"Twalk tag=1 fid=1 newfid=2 names=[f]", "Tstat tag=1 fid=2",
                              "Tclunk tag=1 fid=2"};

INSTANTIATE_TEST_SUITE_P(
    Stat, StatFailure,
    testing::Values(
        // A failed walk leaves nothing on the server to clunk.
        FailureCase{"WalkRefused",
                    "/a/b",
                    on(ninep::Twalk, [](const Request& q) { return reply::error(q, "no such tree"); }),
                    {"Twalk tag=1 fid=1 newfid=2 names=[a b]"},
                    "quarn-vorn: stat /a/b: no such tree\n"},
        FailureCase{"WalkStopsShort",
                    "/a//b",
                    on(ninep::Twalk, [](const Request& q) { return reply::walk(q, 1); }),
                    {"Twalk tag=1 fid=1 newfid=2 names=[a b]"},
                    "quarn-vorn: stat /a//b: file '/a//b' not found\n"},
        FailureCase{"StatRefused", "/f",
                    on(ninep::Tstat, [](const Request& q) { return reply::error(q, "permission denied"); }),
                    kWalkStatClunk, "quarn-vorn: stat /f: permission denied\n"},
        FailureCase{"StatAnsweredWithWrongType", "/f",
                    on(ninep::Tstat, [](const Request& q) { return reply::read(q, ""); }), kWalkStatClunk,
                    "quarn-vorn: stat /f: packet type mismatch\n"},
        FailureCase{"SizeFieldTooLarge", "/f",
                    recordEdited([](std::vector<uint8_t>& r) { setSizeField(r, r.size() - 1); }),
                    kWalkStatClunk, "quarn-vorn: stat /f: malformed Dir\n"},
        FailureCase{"SizeFieldTooSmall", "/f",
                    recordEdited([](std::vector<uint8_t>& r) { setSizeField(r, r.size() - 3); }),
                    kWalkStatClunk, "quarn-vorn: stat /f: malformed Dir\n"},
        FailureCase{"BytesAfterMuid", "/f", recordEdited([](std::vector<uint8_t>& r) {
                      r.push_back('x');
                      setSizeField(r, r.size() - 2);
                    }),
                    kWalkStatClunk, "quarn-vorn: stat /f: malformed Dir\n"},
        // muid "adm" is last: its length field claims one byte more than the record holds.
        FailureCase{"StringPastTheEnd", "/f",
                    recordEdited([](std::vector<uint8_t>& r) { r[r.size() - 5] = 4; }), kWalkStatClunk,
                    "quarn-vorn: stat /f: malformed Dir\n"},
        FailureCase{"RecordShorterThanItsFields", "/f", recordEdited([](std::vector<uint8_t>& r) {
                      r.resize(10);
                      setSizeField(r, 8);
                    }),
                    kWalkStatClunk, "quarn-vorn: stat /f: malformed Dir\n"},
        // Once the connection has ended, the clunk sends nothing.
        FailureCase{"ServerHangsUpAtStat",
                    "/f",
                    on(ninep::Tstat, [](const Request&) { return reply::hangUp(); }),
                    {"Twalk tag=1 fid=1 newfid=2 names=[f]", "Tstat tag=1 fid=2"},
                    "quarn-vorn: stat /f: EOF\n"}),
    [](const auto& info) { return info.param.name; });

// An Rstat whose inner count disagrees with the bytes that follow it is a malformed message: the
// connection is broken, so the clunk after it sends nothing.
TEST(StatMalformedReply, MalformedRstatBreaksTheConnection) {
  ScriptedServer server([](const Request& q) {
    if (q.type != ninep::Tstat) return reply::standard(q);
    Reply a = rstatOf(q, recordOf(support::fileEntry("f")));
    a.bytes[7] = uint8_t(a.bytes[7] + 1);  // the count in front of the record
    return a;
  });
  auto r = support::runAgainst(server, {"stat", "/f"});
  std::size_t lineEnd = r.err.find('\n');
  ASSERT_NE(lineEnd, std::string::npos) << r.err;
  EXPECT_TRUE(r.err.starts_with("bad fcall at  [")) << r.err;
  EXPECT_EQ(r.err.substr(lineEnd + 1), "quarn-vorn: stat /f: malformed Fcall\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.transcriptAfterAttach(),
            (Lines{"Twalk tag=1 fid=1 newfid=2 names=[f]", "Tstat tag=1 fid=2"}));
}

}  // namespace
