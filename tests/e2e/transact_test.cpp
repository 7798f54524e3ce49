// The request engine: reading replies, the errors of a broken stream, and the connection error that
// sticks once it is set. Each case breaks the reply to the Topen of "quarn-vorn read /f".
#include <gtest/gtest.h>

#include "tests/support/client.hpp"

namespace {

using namespace support;

std::vector<uint8_t> sized(uint32_t size, std::vector<uint8_t> rest = {}) {
  std::vector<uint8_t> b = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
  for (uint8_t x : rest) b.push_back(x);
  return b;
}

// A whole message of a type and a body, with the request's tag.
std::vector<uint8_t> message(const Request& q, uint8_t type, std::vector<uint8_t> body) {
  auto b = sized(uint32_t(7 + body.size()), {type, uint8_t(q.tag), uint8_t(q.tag >> 8)});
  for (uint8_t x : body) b.push_back(x);
  return b;
}

struct BrokenReplyCase {
  std::string name;
  Answer answer;  // to the Topen
  std::string error;
  bool badFcallLine = false;
};

class BrokenReplyTest : public testing::TestWithParam<BrokenReplyCase> {};

TEST_P(BrokenReplyTest, FailsTheExchangeAndSticks) {
  const BrokenReplyCase& c = GetParam();
  ScriptedServer server(support::withFaults(reply::standard, {{fault::every(ninep::Topen), c.answer}}));
  auto r = support::runAgainst(server, {"read", "/f"});
  std::string diagnostic = "quarn-vorn: open /f: " + c.error + "\n";
  if (c.badFcallLine) {
    EXPECT_TRUE(r.err.starts_with("bad fcall at  [")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n" + diagnostic)) << r.err;
    EXPECT_NE(r.err.find("] 0x"), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.err, diagnostic);
  }
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The clunk that follows a failed Topen finds the connection broken and sends nothing.
  EXPECT_EQ(server.transcriptAfterAttach(),
            (std::vector<std::string>{tx::walk(1, 2, {"f"}), tx::open(2, 0)}));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BrokenReplyTest,
    testing::Values(
        BrokenReplyCase{"HangUpBeforeReply", fault::hangUp(), "EOF"},
        BrokenReplyCase{"HangUpInsideSize", fault::raw({20, 0}, true), "unexpected EOF"},
        BrokenReplyCase{"HangUpAfterSize", fault::raw(sized(24), true), "EOF"},
        BrokenReplyCase{"HangUpInsideBody",
                        [](const Request& q) {
                          return reply::raw(sized(24, {ninep::Ropen, uint8_t(q.tag), 0}), true);
                        },
                        "unexpected EOF"},
        BrokenReplyCase{"SizeBelowFour", fault::raw(sized(3)), "invalid length"},
        // Refused at the size field: the server never sends the body, and the client must not wait for it.
        BrokenReplyCase{"SizeAboveMsize", fault::raw(sized(131073)), "message too large"},
        BrokenReplyCase{"SizeOfAGigabyte", fault::raw(sized(1u << 30)), "message too large"},
        BrokenReplyCase{"WrongTag",
                        [](const Request& q) {
                          Request other = q;
                          other.tag = uint16_t(q.tag + 1);
                          return reply::empty(other, ninep::Ropen);
                        },
                        "unexpected reply tag"},
        BrokenReplyCase{"BytesLeftOver",
                        [](const Request& q) { return reply::raw(message(q, ninep::Rclunk, {0})); },
                        "malformed Fcall", true},
        BrokenReplyCase{"ShortBody",
                        [](const Request& q) {
                          return reply::raw(message(q, ninep::Ropen, {0, 0}));
                        },
                        "malformed Fcall", true},
        BrokenReplyCase{"TypeNeverAllowed", [](const Request& q) { return reply::raw(message(q, 106, {})); },
                        "malformed Fcall", true},
        BrokenReplyCase{"TypeOutOfRange", [](const Request& q) { return reply::raw(message(q, 128, {})); },
                        "malformed Fcall", true},
        BrokenReplyCase{"SizeFieldOnly", fault::raw(sized(4)), "malformed Fcall", true}),
    [](const auto& info) { return info.param.name; });

// Replies that are well formed but not what was asked for: the connection stays usable, so the clunk
// after the failed Topen still goes out.
TEST(Transact, RerrorAndWrongTypeLeaveTheConnectionUsable) {
  const std::pair<Answer, std::string> cases[] = {
      {fault::rerror("permission denied: \x01 %s \xff"), "permission denied: \x01 %s \xff"},
      {fault::wrongType(ninep::Rclunk), "packet type mismatch"},
      {fault::version(), "packet type mismatch"},
  };
  for (const auto& [answer, error] : cases) {
    ScriptedServer server(support::withFaults(reply::standard, {{fault::every(ninep::Topen), answer}}));
    auto r = support::runAgainst(server, {"read", "/f"});
    EXPECT_EQ(r.err, "quarn-vorn: open /f: " + error + "\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(server.transcriptAfterAttach(),
              (std::vector<std::string>{tx::walk(1, 2, {"f"}), tx::open(2, 0), tx::clunk(2)}));
  }
}

// A write to a connection the server no longer reads from is an error with the system's words, not
// a signal, and it sticks: the clunk that would follow sends nothing.
TEST(Transact, WriteToClosedConnectionIsAnError) {
  for (bool abstract : {false, true}) {
    ScriptedServer server(support::withFaults(reply::standard, {{fault::every(ninep::Topen),
                                                                 fault::refusingInput(reply::standard)}}),
                          abstract);
    auto r = support::runAgainst(server, {"read", "/f"});
    const std::string& s = server.socketPath();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "quarn-vorn: read /f: write unix @->" + s + ": write: broken pipe\n");
  }
}

TEST(Transact, EveryRequestAfterVersionCarriesTagOne) {
  ScriptedServer server(support::withFaults(reply::standard, {{fault::readAt(0), fault::read("abc")}}));
  auto r = support::runAgainst(server, {"read", "/a/b"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "abc");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 7u);
  EXPECT_EQ(reqs[0].tag, ninep::kNoTag);
  for (std::size_t i = 1; i < reqs.size(); i++) EXPECT_EQ(reqs[i].tag, 1) << support::describe(reqs[i]);
}

}  // namespace
