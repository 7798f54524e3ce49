#pragma once

#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "tools/memfs/file_data.hpp"
#include "tools/memfs/limits.hpp"
#include "tools/memfs/session.hpp"
#include "tools/memfs/tree.hpp"

namespace memfs {

// Serves one tree to every connection accepted on a listening socket, all on one thread: each
// connection has its own session, and reads and writes never block. Readiness comes from epoll, so
// a connection costs nothing while it is quiet.
//
// At most limits.maxConnections are served at once, fewer when the descriptor limit leaves room for
// fewer; a client that connects while that many are served takes the place of the one that has been
// quiet longest. A connection is closed when its version exchange is not done within
// limits.versionTimeout of its start, when it has sent and taken nothing for limits.idleTimeout, and
// when one of its messages has not arrived whole within limits.messageTimeout of its first byte. The
// fids of all connections and the messages they have begun and not finished share the budget
// limits.maxHeld: a fid past it is refused, and a connection whose message finds no room is closed.
// A connection with limits.pendingOutputLimit bytes of replies waiting has no more of its requests
// answered until they drain.
class Server {
 public:
  // With trace, each request and reply goes to standard error as a line, after the number of its
  // connection (counted from 1 in the order they were accepted).
  Server(Tree& tree, base::UniqueFd listener, const Limits& limits, bool trace = false);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until stopFd becomes readable, which it notices within one round of events. Fails when
  // the wait for events cannot be set up or fails.
  base::Result<> run(int stopFd);

 private:
  struct Connection;
  class Input;
  using Clock = std::chrono::steady_clock;

  void serve(Connection& c, uint32_t events);
  void acceptAll();
  void add(base::UniqueFd fd);
  void receive(Connection& c);
  // Answers the whole messages at the front of bytes as far as the replies waiting leave room, and
  // returns how many bytes they took. Closes c on a size that no message may have.
  std::size_t answerAll(Connection& c, std::span<const uint8_t> bytes);
  void answerHeld(Connection& c);
  // Keeps bytes received and not answered; false, when the budget has no room for them.
  bool hold(Connection& c, std::span<const uint8_t> bytes);
  void noteUnfinished(Connection& c, bool answeredAny);
  void queue(Connection& c, const EncodedReply& reply);
  void sendWithQueue(Connection& c, const EncodedReply& reply);
  void flush(Connection& c);
  void active(Connection& c);
  void watch(Connection& c);
  void close(Connection& c);
  // Stops taking clients for a while, saying why the first time.
  void pauseAccepting(int error);
  void resumeAccepting();
  void expire();
  int timeoutMilliseconds() const;
  std::size_t descriptorRoom() const;

  Tree& tree_;
  base::UniqueFd listener_;
  Limits limits_;
  bool trace_;
  Budget held_;
  base::UniqueFd epoll_;
  base::UniqueFd spare_;  // kept free so that a client can be accepted and closed when none are left
  std::size_t cap_ = 0;   // the most connections served at once
  uint64_t accepted_ = 0;
  Clock::time_point now_;
  bool acceptPaused_ = false;
  bool acceptTroubleSaid_ = false;
  Clock::time_point acceptResume_;
  Milliseconds acceptBackoff_;
  // Every connection served, the one active least recently first; those that started and have not
  // finished their version exchange, and those with an unfinished message, each the oldest first.
  std::list<Connection> connections_;
  std::list<Connection*> unversioned_;
  std::list<Connection*> unfinished_;
  std::list<Connection> closed_;  // closed in this round, destroyed at its end
  std::unique_ptr<uint8_t[]> readBuffer_;
  EncodedReply reply_;
  std::vector<iovec> iov_;
};

}  // namespace memfs
