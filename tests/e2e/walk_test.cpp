// Turning paths into fids: names, batches of 16, fid numbers handed back, and handles retired once.
#include <gtest/gtest.h>

#include "mount/dial.hpp"
#include "mount/files.hpp"
#include "tests/support/client.hpp"

namespace {

using namespace support;
using Names = std::vector<std::string>;

// Each path gets a full run of remove against a fresh server, and the whole transcript is
// compared, so a second walk or a stray clunk would fail the case. Empty parts and "." drop out,
// while ".." goes to the server as a name. "a/./b//c/" is sent as a, b, c, and "/" as a walk of no
// names from fid 1 to fid 2. No clunk is expected, because in 9P a remove also gives up the fid.
TEST(Walk, PathsBecomeNames) {
  const std::pair<std::string, Names> cases[] = {
      {"/", {}},
      {"", {}},
      {".", {}},
      {"//", {}},
      {"./", {}},
      {"a/./b//c/", {"a", "b", "c"}},
      {"/a/../b", {"a", "..", "b"}},
      {"a b/.c/..d", {"a b", ".c", "..d"}},
  };
  for (const auto& [path, names] : cases) {
    ScriptedServer server;
    auto r = support::runAgainst(server, {"remove", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(server.transcriptAfterAttach(),
              (std::vector<std::string>{tx::walk(1, 2, names), tx::remove(2)}))
        << path;
  }
}

// The parts are single digits that repeat after ten, so pathOf(12) ends in /8/9/0/1.
std::string pathOf(int n) {
  std::string p;
  for (int i = 0; i < n; i++) p += "/" + std::to_string(i % 10);
  return p;
}

// The names of pathOf(to) from the one at from.
Names namesOf(int from, int to) {
  Names names;
  // The same i % 10 as in pathOf, so namesOf(16, 17) is the single name "6".
  for (int i = from; i < to; i++) names.push_back(std::to_string(i % 10));
  return names;
}

// A Twalk carries at most 16 names. The first batch goes from fid 1 to fid 2, and later batches
// walk fid 2 onto itself, so a long path still uses one number. 33 parts split into 16, 16 and 1,
// and exactly 16 must not be followed by an empty walk.
TEST(Walk, LongPathsGoInBatchesOfSixteen) {
  const std::pair<int, std::vector<std::string>> cases[] = {
      {16, {tx::walk(1, 2, namesOf(0, 16))}},
      {17, {tx::walk(1, 2, namesOf(0, 16)), tx::walk(2, 2, namesOf(16, 17))}},
      {33,
       {tx::walk(1, 2, namesOf(0, 16)), tx::walk(2, 2, namesOf(16, 32)), tx::walk(2, 2, namesOf(32, 33))}},
  };
  for (const auto& [n, walks] : cases) {
    ScriptedServer server;
    auto r = support::runAgainst(server, {"stat", pathOf(n)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // walks is a reference to const, so the closing messages are added to a copy.
    auto expected = walks;
    expected.push_back(tx::stat(2));
    expected.push_back(tx::clunk(2));
    EXPECT_EQ(server.transcriptAfterAttach(), expected) << n;
  }
}

// Three names answered by one qid mean that the walk failed and fid 2 never came to exist. The
// request carries the cleaned names, but the message quotes the path as it was typed, with its
// double slash and dot.
TEST(Walk, ShortWalkNamesThePathAsGiven) {
  ScriptedServer server(
      support::withFaults(reply::standard, {{fault::every(ninep::Twalk), fault::walkQids(1)}}));
  auto r = support::runAgainst(server, {"read", "/a//b/./c"});
  EXPECT_EQ(r.err, "quarn-vorn: open /a//b/./c: file '/a//b/./c' not found\n");
  EXPECT_EQ(r.exitCode, 1);
  // Nothing was established on the server, so nothing is clunked.
  EXPECT_EQ(server.transcriptAfterAttach(), (std::vector<std::string>{tx::walk(1, 2, {"a", "b", "c"})}));
}

// One name is answered with two qids. A count that differs in either direction is reported as a
// file not found.
TEST(Walk, TooManyQidsIsAShortWalkToo) {
  ScriptedServer server(support::withFaults(
      reply::standard,
      {{fault::every(ninep::Twalk), [](const Request& q) { return reply::walk(q, q.wname.size() + 1); }}}));
  auto r = support::runAgainst(server, {"read", "/a"});
  EXPECT_EQ(r.err, "quarn-vorn: open /a: file '/a' not found\n");
}

// The first batch of 16 has already made fid 2 when the second batch of 4 fails, so the client has
// to clunk it. This holds both for an Rerror and for a reply with no qids.
TEST(Walk, LaterBatchFailingClunksTheHalfWalkedFid) {
  for (bool rerror : {true, false}) {
    // Only the second batch starts from fid 2; the first starts from fid 1 and gets the standard
    // answer.
    ScriptedServer server(support::withFaults(
        reply::standard, {{fault::when(ninep::Twalk, [](const Request& q) { return q.fid == 2; }),
                           rerror ? fault::rerror("file does not exist") : fault::walkQids(0)}}));
    auto path = pathOf(20);
    auto r = support::runAgainst(server, {"read", path});
    // The server's own text is passed on after an Rerror, while a short walk gets the client's
    // wording.
    EXPECT_EQ(r.err, "quarn-vorn: open " + path + ": " +
                         (rerror ? std::string("file does not exist") : "file '" + path + "' not found") +
                         "\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(server.transcriptAfterAttach(),
              (std::vector<std::string>{tx::walk(1, 2, namesOf(0, 16)), tx::walk(2, 2, namesOf(16, 20)),
                                        tx::clunk(2)}));
  }
}

// create walks three times: the parent (kept open as fid 2), the probe (refused, so fid 3 goes back to the
// pool without a clunk) and the creation walk, which takes fid 3 again.
TEST(Walk, FirstBatchFailingHandsTheNumberBack) {
  // Of the three walks only the probe for d/x has two names, so the condition leaves the other two
  // alone.
  ScriptedServer server(support::withFaults(
      reply::standard, {{fault::when(ninep::Twalk, [](const Request& q) { return q.wname.size() == 2; }),
                         fault::rerror("file does not exist")}}));
  auto r = support::runAgainst(server, {"create", "/d/x"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Fid 3 appears in two walks with no clunk between them, which shows that the number was reused.
  EXPECT_EQ(server.transcriptAfterAttach(),
            (std::vector<std::string>{tx::walk(1, 2, {"d"}), tx::open(2, 0), tx::walk(1, 3, {"d", "x"}),
                                      tx::walk(1, 3, {"d"}), tx::create(3, "x", 0666, 1), tx::clunk(3),
                                      tx::clunk(2)}));
}

// A 9P string has a two-byte length, so 65535 bytes is the limit and this name is one over. The
// name is refused before its batch is sent, so not even the walk to "a" shows up.
TEST(Walk, NameLongerThanAStringFieldSendsNothing) {
  ScriptedServer server;
  std::string path = "/a/" + std::string(65536, 'n');
  auto r = support::runAgainst(server, {"read", path});
  EXPECT_EQ(r.err, "quarn-vorn: open " + path + ": string too long\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.transcriptAfterAttach(), std::vector<std::string>{});
}

// Handles, driven in this process through a Mount on the scripted server.
TEST(Handles, ClunkRetiresOnceAndRetiredHandlesSendNothing) {
  ScriptedServer server;
  auto m = mount::mountWithAname(server.socketPath(), "tester", "quarn", nullptr);
  ASSERT_TRUE(m.has_value()) << m.error().text;
  // The root handle holds fid 1, so this walk takes fid 2.
  auto h = mount::walkPath((*m)->rootHandle, "/a");
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(mount::clunkHandle(*h).has_value());
  EXPECT_FALSE(h->live());
  // The handle object is still there after its clunk, but using it fails locally: the transcript
  // below has one clunk and no walk to "b".
  auto again = mount::clunkHandle(*h);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text, "connection has been closed");
  auto fromRetired = mount::walkPath(*h, "/b");
  ASSERT_FALSE(fromRetired.has_value());
  EXPECT_EQ(fromRetired.error().text, "connection has been closed");
  // The clunked number is the next one handed out.
  auto next = mount::walkPath((*m)->rootHandle, "/c");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->fid(), 2u);
  // transcriptAfterAttach waits up to five seconds for the connection to end, so the mount is
  // dropped first.
  m->reset();
  EXPECT_EQ(server.transcriptAfterAttach(),
            (std::vector<std::string>{tx::walk(1, 2, {"a"}), tx::clunk(2), tx::walk(1, 2, {"c"})}));
}

// A clunk whose write fails still retires its handle and hands its number back.
TEST(Handles, ClunkOnBrokenConnectionStillRetires) {
  // The walk itself is answered properly, and the client's next write, which is the clunk, is the
  // one that fails.
  ScriptedServer server(support::withFaults(
      reply::standard, {{fault::every(ninep::Twalk), fault::refusingInput(reply::standard)}}));
  auto m = mount::mountWithAname(server.socketPath(), "tester", "quarn", nullptr);
  ASSERT_TRUE(m.has_value()) << m.error().text;
  auto h = mount::walkPath((*m)->rootHandle, "/a");
  ASSERT_TRUE(h.has_value());
  auto clunk = mount::clunkHandle(*h);
  ASSERT_FALSE(clunk.has_value());
  EXPECT_TRUE(clunk.error().text.ends_with("write: broken pipe")) << clunk.error().text;
  EXPECT_FALSE(h->live());
  // Getting 2 again shows that the number came back although the clunk never reached the server.
  auto fid = (*m)->allocFid();
  ASSERT_TRUE(fid.has_value());
  EXPECT_EQ(*fid, 2u);
  // The failure sticks: later exchanges fail with the same text.
  auto walk = mount::walkPath((*m)->rootHandle, "/b");
  ASSERT_FALSE(walk.has_value());
  EXPECT_EQ(walk.error().text, clunk.error().text);
}

}  // namespace
