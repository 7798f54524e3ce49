// The connection's receiving of whole messages, of a message's front and of the rest of it into a
// pipe, and its sending of messages in two pieces, over one end of a socket pair whose other end the
// test reads and writes.
#include "mount/connection.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
    own = fds[0];
    peer = base::UniqueFd(fds[1]);
  }
  void send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // The bytes sent that the connection has not taken from its socket.
  int unread() const {
    int n = -1;
    ::ioctl(own, FIONREAD, &n);
    return n;
  }
  std::optional<mount::Connection> connection;
  int own = -1;  // the connection's end
  base::UniqueFd peer;
};

// A message of size bytes, its size field first and then the bytes 4, 5, 6, ...
std::vector<uint8_t> message(uint32_t size) {
  std::vector<uint8_t> m = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
  for (uint32_t i = 4; i < size; i++) m.push_back(uint8_t(i));
  return m;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  for (uint8_t x : b) a.push_back(x);
  return a;
}

std::vector<uint8_t> bytesOf(std::span<const uint8_t> s) {
  return {s.begin(), s.end()};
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

// A large message arrives as one run of bytes, however much the socket takes at a time.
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
  std::vector<uint8_t> expected = head;
  expected.insert(expected.end(), tail.begin(), tail.end());
  auto sent = p.connection->send(expected);
  // A send that failed part way closes the connection, so the reader sees the end and stops.
  if (!sent) p.connection.reset();
  reader.join();
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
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
  // The front of a message fails alike while it is not whole.
  for (const Case& c : cases) {
    if (c.bytes.size() >= 11) continue;
    Pair p;
    p.send(c.bytes);
    p.peer.reset();
    auto front = p.connection->receiveFront(c.maxSize, 11);
    ASSERT_FALSE(front.has_value()) << c.name;
    EXPECT_EQ(front.error().text, c.error) << c.name;
  }
}

// A message's front is read exactly, leaving what follows it in the socket; its rest then goes into
// a pipe, and nothing of the next message does.
TEST(ConnectionFront, TakesNothingPastTheFront) {
  Pair p;
  const std::vector<uint8_t> first = message(11 + 100), next = message(20);
  p.send(first + next);
  auto front = p.connection->receiveFront(1000, 11);
  ASSERT_TRUE(front.has_value()) << front.error().text;
  EXPECT_EQ(bytesOf(*front), std::vector<uint8_t>(first.begin(), first.begin() + 11));
  ASSERT_TRUE(p.connection->restUnread());
  ASSERT_EQ(p.unread(), 100 + 20);

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  base::UniqueFd out(ends[0]), in(ends[1]);
  auto moved = p.connection->spliceRest(in.get());
  ASSERT_TRUE(moved.has_value()) << moved.error().text;
  EXPECT_EQ(moved->piped, 100u);
  EXPECT_TRUE(moved->held.empty());
  EXPECT_FALSE(moved->refused);
  std::vector<uint8_t> piped(200);
  piped.resize(std::size_t(std::max<ssize_t>(0, ::read(out.get(), piped.data(), piped.size()))));
  EXPECT_EQ(piped, std::vector<uint8_t>(first.begin() + 11, first.end()));
  EXPECT_EQ(p.unread(), 20);
  auto second = p.connection->receive(1000);
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_EQ(bytesOf(*second), next);
}

// A message shorter than the front is whole once it has come, and bytes read before, past an earlier
// message, are taken first: the rest of a message already read in part is received whole.
TEST(ConnectionFront, ShortMessagesAndBytesReadBefore) {
  Pair p;
  const std::vector<uint8_t> a = message(20), shortOne = message(9), b = message(11 + 30);
  p.send(a + shortOne + b);
  auto first = p.connection->receive(1000);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(bytesOf(*first), a);
  ASSERT_EQ(p.unread(), 0);  // all of it read at once

  auto front = p.connection->receiveFront(1000, 11);
  ASSERT_TRUE(front.has_value()) << front.error().text;
  EXPECT_EQ(bytesOf(*front), shortOne);
  auto whole = p.connection->receive(1000);
  ASSERT_TRUE(whole.has_value()) << whole.error().text;
  EXPECT_EQ(bytesOf(*whole), shortOne);

  front = p.connection->receiveFront(1000, 11);
  ASSERT_TRUE(front.has_value()) << front.error().text;
  EXPECT_EQ(bytesOf(*front), std::vector<uint8_t>(b.begin(), b.begin() + 11));
  EXPECT_FALSE(p.connection->restUnread());
  whole = p.connection->receive(1000);
  ASSERT_TRUE(whole.has_value()) << whole.error().text;
  EXPECT_EQ(bytesOf(*whole), b);
}

// The rest of a message into a pipe, over a socket pair: the front of a message of 3000 data bytes
// has been received, and each case sends the data in its own way.
class ConnectionSplice : public testing::Test {
 protected:
  // A splice that waits on a full pipe hangs: the alarm ends the test program instead.
  void SetUp() override {
    ::alarm(20);
    p.send(head);
    auto front = p.connection->receiveFront(1000000, 11);
    ASSERT_TRUE(front.has_value()) << front.error().text;
  }
  void TearDown() override { ::alarm(0); }

  // A pipe with room for capacity bytes; returns its write end.
  int makePipe(int capacity = 65536) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
    out = base::UniqueFd(ends[0]);
    in = base::UniqueFd(ends[1]);
    if (::fcntl(in.get(), F_SETPIPE_SZ, capacity) < 0) std::abort();
    return in.get();
  }
  // What the pipe holds, up to n bytes.
  std::vector<uint8_t> piped(std::size_t n) {
    std::vector<uint8_t> b(n);
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(out.get(), b.data() + got, n - got);
      if (r <= 0) break;
      got += std::size_t(r);
    }
    b.resize(got);
    return b;
  }
  // The data sent in writes of the sizes given.
  void sendData(std::initializer_list<std::size_t> pieces) {
    std::size_t at = 0;
    for (std::size_t n : pieces) {
      p.send(std::vector<uint8_t>(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n)));
      at += n;
    }
  }

  Pair p;
  const std::vector<uint8_t> whole = message(11 + 3000);
  const std::vector<uint8_t> head{whole.begin(), whole.begin() + 11};
  const std::vector<uint8_t> data{whole.begin() + 11, whole.end()};
  base::UniqueFd out, in;
};

// Each piece takes a slot of the pipe: once a pipe of one slot is full, the rest comes held.
TEST_F(ConnectionSplice, PiecesThatFillThePipeComeHeld) {
  sendData({1000, 1000, 1000});
  auto moved = p.connection->spliceRest(makePipe(4096));
  ASSERT_TRUE(moved.has_value()) << moved.error().text;
  EXPECT_GT(moved->piped, 0u);
  EXPECT_LT(moved->piped, data.size());
  EXPECT_FALSE(moved->refused);
  EXPECT_EQ(piped(moved->piped) + bytesOf(moved->held), data);
  EXPECT_EQ(p.unread(), 0);
}

// Data that have not come yet are waited for, and then go into the pipe.
TEST_F(ConnectionSplice, DataThatComeLaterAreWaitedFor) {
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sendData({1500, 1500});
  });
  auto moved = p.connection->spliceRest(makePipe());
  late.join();
  ASSERT_TRUE(moved.has_value()) << moved.error().text;
  ASSERT_EQ(moved->piped, data.size());
  EXPECT_TRUE(moved->held.empty());
  EXPECT_EQ(piped(data.size()), data);
}

// A descriptor that is no pipe refuses the move: all of the data come held.
TEST_F(ConnectionSplice, RefusedMoveHoldsEverything) {
  sendData({3000});
  char name[] = "/tmp/connection_test.XXXXXX";
  base::UniqueFd file(::mkstemp(name));
  ASSERT_TRUE(file);
  ::unlink(name);
  auto moved = p.connection->spliceRest(file.get());
  ASSERT_TRUE(moved.has_value()) << moved.error().text;
  EXPECT_TRUE(moved->refused);
  EXPECT_EQ(moved->piped, 0u);
  EXPECT_EQ(bytesOf(moved->held), data);
}

// A stream that ends inside the data, or is reset there, fails as a read of the message would.
TEST_F(ConnectionSplice, StreamThatEndsOrIsResetInsideTheData) {
  sendData({10});
  p.peer.reset();
  auto ended = p.connection->spliceRest(makePipe());
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().text, "unexpected EOF");

  Pair q;
  q.send(head + std::vector<uint8_t>(data.begin(), data.begin() + 10));
  ASSERT_TRUE(q.connection->receiveFront(100000, 11).has_value());
  // The peer goes away with a request it has not read: the connection is reset.
  ASSERT_TRUE(q.connection->send(std::vector<uint8_t>{1, 2, 3}).has_value());
  q.peer.reset();
  auto reset = q.connection->spliceRest(makePipe());
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error().text, "read unix @->peer: read: connection reset by peer");
}

}  // namespace
