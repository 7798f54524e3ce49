// A connection's queue of replies: whatever a socket takes at a time, the replies reach the client
// whole and in order, those sent from where their data lie included; a socket that fails stops it;
// the room it takes is charged while replies wait and given back once they have gone.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/unique_fd.hpp"
#include "fuzz/checks/memfs_accounts.hpp"
#include "tools/memfs/held.hpp"
#include "tools/memfs/reply_queue.hpp"

namespace {

using memfs::ReplyQueue;
using Bytes = std::vector<uint8_t>;

struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    server = base::UniqueFd(fds[0]);
    client = base::UniqueFd(fds[1]);
    // A small buffer, so that a send goes out in part.
    int size = 4096;
    EXPECT_EQ(setsockopt(server.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
  }
  // Whatever has come to the client's end by now.
  Bytes drain() {
    Bytes got;
    uint8_t buf[65536];
    for (ssize_t n; (n = recv(client.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0;)
      got.insert(got.end(), buf, buf + n);
    return got;
  }
  base::UniqueFd server, client;
};

Bytes counting(std::size_t n, uint8_t first) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; i++) b[i] = uint8_t(first + i * 7);
  return b;
}

TEST(ReplyQueue, RepliesArriveWholeAndInOrderWhateverTheSocketTakes) {
  SocketPair sockets;
  ReplyQueue queue(1 << 20);
  Bytes expected;
  auto add = [&](const Bytes& head, std::vector<Bytes> pieces) {
    std::vector<std::span<const uint8_t>> data;
    std::size_t size = 0;
    expected.insert(expected.end(), head.begin(), head.end());
    for (const Bytes& p : pieces) {
      data.emplace_back(p);
      size += p.size();
      expected.insert(expected.end(), p.begin(), p.end());
    }
    (void)queue.add(sockets.server.get(), head, data, size);
  };
  // Small replies wait in the queue; one with data of ReplyQueue::kSendInPlace or more goes out at
  // once behind them, in part, and its pieces are freed by the caller as soon as add returns.
  add(counting(11, 1), {});
  add(counting(20, 2), {counting(300, 3)});
  EXPECT_EQ(queue.pending(), 331u);
  add(counting(11, 4), {counting(ReplyQueue::kSendInPlace, 5), counting(70000, 6), counting(1, 7)});
  add(counting(9, 8), {});
  add(counting(11, 9), {counting(40000, 10)});
  EXPECT_GT(queue.pending(), 0u);
  Bytes got;
  for (int round = 0; round < 10000 && (queue.pending() || got.size() < expected.size()); round++) {
    Bytes more = sockets.drain();
    got.insert(got.end(), more.begin(), more.end());
    (void)queue.flush(sockets.server.get());
  }
  EXPECT_FALSE(queue.failed());
  EXPECT_EQ(queue.pending(), 0u);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the bytes arrived out of order";
}

TEST(ReplyQueue, TheRoomOfRepliesWaitingIsChargedAndGivenBackOnceTheyHaveGone) {
  SocketPair sockets;
  memfs::Budget budget(1 << 20);
  memfs::Held held(budget);
  Bytes expected;
  {
    ReplyQueue queue(1 << 20, &held);
    // Replies large and small that the socket cannot take at once: the queue grows for them, and
    // what it takes is charged.
    const Bytes head = counting(11, 1), small = counting(300, 2), large = counting(100000, 3);
    for (int i = 0; i < 4; i++) {
      const std::span<const uint8_t> pieces[] = {i % 2 ? small : large};
      (void)queue.add(sockets.server.get(), head, pieces, pieces[0].size());
      expected.insert(expected.end(), head.begin(), head.end());
      expected.insert(expected.end(), pieces[0].begin(), pieces[0].end());
    }
    ASSERT_GT(queue.pending(), ReplyQueue::kKeptRoom);
    EXPECT_EQ(memfs::Accounts::used(budget), queue.capacity());
    EXPECT_EQ(queue.use(), memfs::Held::Use::more);  // a reply now would wait behind others
    Bytes got;
    for (int round = 0; round < 10000 && got.size() < expected.size(); round++) {
      Bytes more = sockets.drain();
      got.insert(got.end(), more.begin(), more.end());
      (void)queue.flush(sockets.server.get());
      EXPECT_EQ(memfs::Accounts::used(budget), queue.capacity());
    }
    EXPECT_TRUE(got == expected);
    // Drained: the room past what a few small replies need is given back.
    EXPECT_EQ(queue.pending(), 0u);
    EXPECT_LE(queue.capacity(), ReplyQueue::kKeptRoom);
    EXPECT_EQ(memfs::Accounts::used(budget), queue.capacity());
  }
  EXPECT_EQ(memfs::Accounts::used(budget), 0u);
}

TEST(ReplyQueue, ASocketThatFailsStopsAllSending) {
  SocketPair sockets;
  ReplyQueue queue(1 << 20);
  const Bytes head = counting(11, 1), data = counting(ReplyQueue::kSendInPlace, 2);
  const std::span<const uint8_t> pieces[] = {data};
  sockets.client.reset();
  EXPECT_FALSE(queue.add(sockets.server.get(), head, pieces, data.size()));
  EXPECT_TRUE(queue.failed());
  const Bytes small = counting(7, 3);
  EXPECT_FALSE(queue.add(sockets.server.get(), small, {}, 0));
  EXPECT_FALSE(queue.flush(sockets.server.get()));
  EXPECT_TRUE(queue.failed());
}

}  // namespace
