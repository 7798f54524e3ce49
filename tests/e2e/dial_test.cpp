// Finding the server, the version exchange and the attach, as a run shows them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/unique_fd.hpp"
#include "base/unix_address.hpp"
#include "tests/support/client.hpp"

namespace {

using namespace support;

// The tests rely on env being the program's whole environment: a case that leaves USER out expects
// the program to find it unset.
support::ProgramResult runWithEnv(std::vector<std::string> args, std::vector<std::string> env) {
  support::ProgramRun run;
  run.args = std::move(args);
  run.env = std::move(env);
  return support::runProgram(support::kQuarnVorn, run);
}

TEST(Dial, FirstBytesAreTheVersionRequestThenTheAttach) {
  ScriptedServer server;
  auto r = support::runAgainst(server, {"remove", "/f"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<uint8_t> received = server.received();
  // This must stop the test on a short capture, because the copy below takes 19 bytes from the
  // start without checking.
  ASSERT_GE(received.size(), 19u);
  std::vector<uint8_t> first19(received.begin(), received.begin() + 19);
  // Integers are little-endian: size 0x13 = 19, type 0x64 = 100 (Tversion), tag 0xffff, msize
  // 0x00020000 = 131072, then the string length 6 and "9P2000". That makes 4 + 1 + 2 + 4 + 2 + 6 =
  // 19 bytes.
  EXPECT_EQ(first19, (std::vector<uint8_t>{0x13, 0, 0, 0, 0x64, 0xff, 0xff, 0, 0, 2, 0, 6, 0, '9', 'P', '2',
                                           '0', '0', '0'}));
  auto t = server.transcript();
  ASSERT_GE(t.size(), 2u);
  // Entry 0 is the version request. The attach binds fid 1 to the root, and 4294967295 is the 9P
  // value for "no authentication fid".
  EXPECT_EQ(t[1], tx::attach(1, 4294967295u, "tester", "quarn"));
}

TEST(Dial, AttachCarriesUserAndAttachNameUnchanged) {
  ScriptedServer server;
  // The spaces at both ends and the slash inside would expose any trimming or splitting of the
  // name.
  auto r = runWithEnv({"-a", server.socketPath(), "remove", "/f"}, {"QUARN_UNAME= a/b c "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto reqs = server.requests();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].uname, "none");  // USER unset
  EXPECT_EQ(reqs[1].aname, " a/b c ");

  auto empty = runWithEnv({"-a", server.socketPath(), "remove", "/f"}, {"USER=", "QUARN_UNAME=q"});
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  // The server keeps the requests of both runs, so the second run is read from the end: Tremove
  // last, the walk before it, the attach third from last. This check anchors that count.
  EXPECT_EQ(server.requests().back().type, ninep::Tremove);
  EXPECT_EQ(server.requests()[server.requests().size() - 3].uname, "none");  // USER empty
}

TEST(Dial, AttachNameIsRequiredBeforeAnyConnection) {
  ScriptedServer server;
  // An unset QUARN_UNAME and an empty one must give the same diagnostic.
  for (auto env : {std::vector<std::string>{"USER=u"}, std::vector<std::string>{"USER=u", "QUARN_UNAME="}}) {
    for (auto args : {std::vector<std::string>{"-a", server.socketPath(), "read", "/f"},
                      std::vector<std::string>{"read", "/f"}}) {
      // With NAMESPACE naming the live server's directory, the runs without -a could reach it too,
      // so the zero connections below prove that the name is checked before dialling.
      env.push_back("NAMESPACE=" + server.directory());
      auto r = runWithEnv(args, env);
      EXPECT_EQ(r.err, "quarn-vorn: QUARN_UNAME not set\n");
      EXPECT_EQ(r.exitCode, 1);
    }
  }
  EXPECT_EQ(server.connections(), 0);
}

// The socket path comes from -a, else NAMESPACE, else the namespace directory from USER and DISPLAY.
TEST(Dial, SocketPathInDiagnostics) {
  // Without DISPLAY the suffix is ":0". A trailing ".0" is dropped, so "localhost:10.0" gives
  // "localhost:10", while ":0.1" stays whole, and slashes become underscores. NAMESPACE is joined
  // with "/quarn" as it stands, hence the double slash. An empty -a counts as absent, and a
  // "unix!" prefix is kept as part of the path.
  struct Case {
    std::vector<std::string> args, env;
    std::string path;
  } cases[] = {
      {{}, {"USER=nobody-q1"}, "/tmp/ns.nobody-q1.:0/quarn"},
      {{}, {"USER=nobody-q1", "DISPLAY=localhost:10.0"}, "/tmp/ns.nobody-q1.localhost:10/quarn"},
      {{}, {"USER=nobody-q1", "DISPLAY=:0.1"}, "/tmp/ns.nobody-q1.:0.1/quarn"},
      {{},
       {"USER=nobody-q1", "DISPLAY=/tmp/launch-a/disp:0"},
       "/tmp/ns.nobody-q1._tmp_launch-a_disp:0/quarn"},
      {{}, {"NAMESPACE=/nonexistent-q1/"}, "/nonexistent-q1//quarn"},
      {{"-a", ""}, {"NAMESPACE=/nonexistent-q1"}, "/nonexistent-q1/quarn"},
      {{"-a", "unix!/nonexistent-q1"}, {"NAMESPACE=/elsewhere"}, "unix!/nonexistent-q1"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.end(), {"read", "/f"});
    auto env = c.env;
    env.push_back("QUARN_UNAME=q");
    auto r = runWithEnv(args, env);
    EXPECT_EQ(r.err, "quarn-vorn: dial " + c.path + ": dial unix " + c.path +
                         ": connect: no such file or directory\n");
    EXPECT_EQ(r.exitCode, 1);
  }
}

// Here a missing USER leaves an empty part between the two dots, unlike the attach, which falls
// back to "none".
TEST(Dial, NoUserGivesEmptyNamespaceUser) {
  ScriptedServer probe;  // only for a directory that is sure not to hold /tmp/ns..:0
  auto r = runWithEnv({"read", "/f"}, {"QUARN_UNAME=q", "DISPLAY=:99.0"});
  EXPECT_EQ(r.err,
            "quarn-vorn: dial /tmp/ns..:99/quarn: dial unix /tmp/ns..:99/quarn: connect: "
            "no such file or directory\n");
}

TEST(Dial, ConnectFailuresUseTheSystemsWords) {
  char dir[] = "/tmp/dialtest.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string refused = std::string(dir) + "/quarn";
  auto addr = base::unixAddress(refused);
  ASSERT_TRUE(addr.has_value()) << refused;
  base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM, 0));
  // Binding creates the socket file. Without a listen call, a later connect finds the file but is
  // refused.
  ASSERT_EQ(bind(fd.get(), addr->get(), addr->length), 0);
  fd.reset();  // the socket file stays, with nobody listening
  // A leading character and a run of x's: a path one byte too long for a socket address, and the longest
  // that fits, for a file-system path and for an abstract name.
  auto name = [](char first, std::size_t xs) { return std::string(1, first).append(xs, 'x'); };
  // A Linux socket address has 108 bytes for the path. A file-system path needs one for its
  // terminating NUL, so 1 + 106 = 107 fits and 1 + 107 does not. An abstract name needs no
  // terminator, so 1 + 107 = 108 fits.
  std::string tooLong = name('/', 107);
  std::string longest = name('/', 106);
  std::string abstractTooLong = name('@', 108);
  std::string abstractLongest = name('@', 107);
  struct Case {
    std::string addr, description;
  } cases[] = {
      {refused, "connection refused"},
      {tooLong, "invalid argument"},
      {longest, "no such file or directory"},  // 107 bytes still fit
      {abstractTooLong, "invalid argument"},
      {abstractLongest, "connection refused"},  // 108 bytes with the "@" still fit
  };
  for (const auto& c : cases) {
    auto r = runWithEnv({"-a", c.addr, "stat", "/"}, {"QUARN_UNAME=q"});
    EXPECT_EQ(r.err,
              "quarn-vorn: dial " + c.addr + ": dial unix " + c.addr + ": connect: " + c.description + "\n");
    EXPECT_EQ(r.exitCode, 1);
  }
  // The socket file has to go first, since rmdir removes only an empty directory.
  unlink(refused.c_str());
  rmdir(dir);
}

TEST(Dial, NamespaceVariableNamesTheDirectory) {
  ScriptedServer server;
  // The extra slash gives a doubled one in the socket path, which the system treats as a single
  // separator.
  auto r = runWithEnv({"remove", "/f"}, {"QUARN_UNAME=q", "NAMESPACE=" + server.directory() + "/"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(server.connections(), 1);
}

TEST(Dial, AbstractSocketName) {
  ScriptedServer server(reply::standard, true);
  auto r = support::runAgainst(server, {"remove", "/f"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(server.transcriptAfterAttach().back(), tx::remove(2));
}

struct VersionCase {
  std::string name;
  support::Answer answer;  // to the Tversion
  std::string error;
};

class VersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionTest, FailsTheDial) {
  const VersionCase& c = GetParam();
  // Only the Tversion answer is replaced; an attach would still get the standard reply, so the
  // single request counted below shows that the client itself stopped.
  ScriptedServer server(support::withFaults(reply::standard, {{fault::every(ninep::Tversion), c.answer}}));
  auto r = support::runAgainst(server, {"read", "/f"});
  EXPECT_EQ(r.err, "quarn-vorn: dial " + server.socketPath() + ": " + c.error + "\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.requests().size(), 1u);  // no attach follows
}

// The reply takes its tag from the request, so a copy with another tag yields an Rversion wrong in
// that field alone.
Reply versionWithTag(const Request& q, uint16_t tag) {
  Request other = q;
  other.tag = tag;
  return reply::version(other);
}

// In the messages 107 is Rerror, 101 is Rversion and 65535 is the tag the request carried. 131073
// is one more than the 131072 offered, while 8192 is within the offer, leaving the version string
// as the only fault in that case.
INSTANTIATE_TEST_SUITE_P(
    Exchange, VersionTest,
    testing::Values(
        VersionCase{"Rerror", fault::rerror("no"), "invalid type/tag in Tversion exchange: 107 65535"},
        VersionCase{"WrongTag", [](const Request& q) { return versionWithTag(q, 1); },
                    "invalid type/tag in Tversion exchange: 101 1"},
        VersionCase{"MsizeTooLarge", fault::version(131073), "invalid msize 131073 in Rversion"},
        VersionCase{"OtherVersion", fault::version(8192, "9P2000.L"), "invalid version 9P2000.L in Rversion"},
        VersionCase{"HangUp", fault::hangUp(), "EOF"}),
    [](const auto& info) { return info.param.name; });

TEST(Dial, ResetNamesThePeer) {
  for (bool abstract : {false, true}) {
    ScriptedServer server(support::withFaults(reply::standard, {{fault::every(ninep::Tversion),
                                                                 fault::resetAfter(fault::version())}}),
                          abstract);
    auto r = support::runAgainst(server, {"read", "/f"});
    const std::string& s = server.socketPath();
    // The program's own end of the socket has no name and shows as "@" before the arrow. A plain
    // hang-up reports just "EOF", without the peer.
    EXPECT_EQ(r.err, "quarn-vorn: dial " + s + ": read unix @->" + s + ": read: connection reset by peer\n");
    EXPECT_EQ(r.exitCode, 1);
  }
}

TEST(Dial, SmallerMsizeIsTaken) {
  for (uint32_t msize : {8192u, 131072u}) {
    ScriptedServer server(
        support::withFaults(reply::standard, {{fault::every(ninep::Tversion), fault::version(msize)}}));
    auto r = support::runAgainst(server, {"read", "/f"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto t = server.transcriptAfterAttach();
    // A read asks for at most 32768 bytes and leaves 24 of the message size for the header: msize
    // 8192 gives 8168, while 131072, equal to the offer and still accepted, gives 32768.
    EXPECT_EQ(t[2], tx::read(2, 0, std::min(32768u, msize - 24)));
  }
}

TEST(Dial, AttachRefusedEndsTheRun) {
  ScriptedServer server(support::withFaults(
      reply::standard, {{fault::every(ninep::Tattach), fault::rerror("no such tree: quarn")}}));
  auto r = support::runAgainst(server, {"read", "/f"});
  EXPECT_EQ(r.err, "quarn-vorn: dial " + server.socketPath() + ": no such tree: quarn\n");
  EXPECT_EQ(r.exitCode, 1);
  // The two requests are the version and the attach; no walk for /f follows the refusal, whose
  // text is reported unchanged.
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
