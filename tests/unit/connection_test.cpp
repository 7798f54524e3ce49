// The connection's receiving of whole messages and its sending of messages in two pieces, over one
// end of a socket pair whose other end the test reads and writes.
#include "mount/connection.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A connection over a socket pair; peer is the other end.
struct Pair {
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    connection.emplace(base::UniqueFd(fds[0]), "peer");
    peer = base::UniqueFd(fds[1]);
  }
  void send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  std::optional<mount::Connection> connection;
  base::UniqueFd peer;
};

// A message of size bytes, its size field first and then the bytes 4, 5, 6, ...
std::vector<uint8_t> message(uint32_t size) {
  std::vector<uint8_t> m = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
  for (uint32_t i = 4; i < size; i++) m.push_back(uint8_t(i));
  return m;
}

// Bytes read past a message are the start of the next one; a message that arrives in pieces is
// read on until it is whole.
TEST(ConnectionReceive, BytesPastTheMessageAreKeptForTheNext) {
  Pair p;
  std::vector<uint8_t> both = message(20);
  for (uint8_t b : message(30)) both.push_back(b);
  p.send(both);
  auto first = p.connection->receive(1000);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(std::vector<uint8_t>(first->begin(), first->end()), message(20));
  EXPECT_EQ(p.connection->roomFrom(first->data() + 10), mount::kMaxMessageSize - 10);
  auto second = p.connection->receive(1000);
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_EQ(std::vector<uint8_t>(second->begin(), second->end()), message(30));
  const std::vector<uint8_t> large = message(100000);
  std::thread writer([&] {
    for (std::size_t at = 0; at < large.size(); at += 7000)
      p.send(std::vector<uint8_t>(large.begin() + at, large.begin() + std::min(at + 7000, large.size())));
  });
  auto third = p.connection->receive(mount::kMaxMessageSize);
  writer.join();
  ASSERT_TRUE(third.has_value()) << third.error().text;
  EXPECT_TRUE(std::vector<uint8_t>(third->begin(), third->end()) == large);
}

// A message in two pieces arrives as one run of bytes, however much the socket takes at a time.
TEST(ConnectionSend, HeadAndTailArriveTogether) {
  Pair p;
  int small = 4096;
  ASSERT_EQ(setsockopt(p.peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  const std::vector<uint8_t> head = {1, 2, 3, 4, 5, 6, 7};
  std::vector<uint8_t> tail(3 << 20);
  for (std::size_t i = 0; i < tail.size(); i++) tail[i] = uint8_t(i * 7 + i / 256);
  std::vector<uint8_t> got;
  std::thread reader([&] {
    uint8_t chunk[65536];
    while (got.size() < head.size() + tail.size()) {
      ssize_t n = ::read(p.peer.get(), chunk, sizeof chunk);
      if (n <= 0) return;
      got.insert(got.end(), chunk, chunk + n);
    }
  });
  auto sent = p.connection->send(head, tail);
  // A send that failed part way closes the connection, so the reader sees the end and stops.
  if (!sent) p.connection.reset();
  reader.join();
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  std::vector<uint8_t> expected = head;
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_TRUE(got == expected);
}

// Broken streams and size fields that cannot be right.
TEST(ConnectionReceive, BrokenStreamsFail) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // sent, then the peer hangs up
    uint32_t maxSize;
    std::string error;
  };
  std::vector<uint8_t> cut = message(50);
  cut.resize(30);
  const Case cases[] = {
      {"Nothing", {}, 1000, "EOF"},
      {"InsideSize", {20, 0}, 1000, "unexpected EOF"},
      {"SizeOnly", {50, 0, 0, 0}, 1000, "EOF"},
      {"InsideBody", cut, 1000, "unexpected EOF"},
      {"SizeBelowFour", {3, 0, 0, 0}, 1000, "invalid length"},
      {"SizeAboveTheLimitGiven", {0xE9, 3, 0, 0}, 1000, "message too large"},  // 1001
      {"SizeAboveAnyMessage", {1, 0, 2, 0}, UINT32_MAX, "message too large"},  // 131073
  };
  for (const Case& c : cases) {
    Pair p;
    p.send(c.bytes);
    p.peer.reset();
    auto m = p.connection->receive(c.maxSize);
    ASSERT_FALSE(m.has_value()) << c.name;
    EXPECT_EQ(m.error().text, c.error) << c.name;
  }
}

}  // namespace
