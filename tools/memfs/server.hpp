#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "tools/memfs/connection.hpp"
#include "tools/memfs/deadlines.hpp"
#include "tools/memfs/file_data.hpp"
#include "tools/memfs/limits.hpp"
#include "tools/memfs/readiness.hpp"
#include "tools/memfs/trace_log.hpp"
#include "tools/memfs/tree.hpp"

namespace memfs {

// Serves one tree to every connection accepted on a listening socket, all on one thread: each
// connection has its own session, and reads and writes never block. Readiness comes from epoll, so
// a connection costs nothing while it is quiet. What the server itself decides is who is served:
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
  // With a trace, each request and reply goes to it as a line about its connection, by its number
  // (counted from 1 in the order they were accepted).
  Server(Tree& tree, base::UniqueFd listener, const Limits& limits, TraceLog* trace = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until stopFd becomes readable, which it notices within one round of events. Fails when
  // the wait for events cannot be set up or fails.
  base::Result<> run(int stopFd);

 private:
  struct Client;
  struct Alarm;

  void serve(Client& c, const Readiness::Event& ready);
  // What follows a turn of c: false when c is to be closed.
  bool afterTurn(Client& c, const Connection::Turn& turn);
  void acceptAll();
  void add(base::UniqueFd fd);
  // Watches c for what it wants now; false when that fails.
  bool watch(Client& c);
  void close(Client& c);
  // Stops taking clients for a while, saying why the first time.
  void pauseAccepting(int error);
  void resumeAccepting();
  // Acts on every deadline due by now.
  void expire();
  std::size_t descriptorRoom() const;

  Tree& tree_;
  base::UniqueFd listener_;
  Limits limits_;
  TraceLog* trace_;  // none when untraced
  Budget held_;
  Readiness readiness_;
  Deadlines deadlines_;
  base::UniqueFd spare_;  // kept free so that a client can be accepted and closed when none are left
  std::size_t cap_ = 0;   // the most connections served at once
  uint64_t accepted_ = 0;
  Clock::time_point now_;
  bool acceptTroubleSaid_ = false;
  Deadline acceptResume_;  // armed while accepting is paused
  Milliseconds acceptBackoff_;
  // Every connection served, the one active least recently first.
  std::list<Client> clients_;
  std::unique_ptr<uint8_t[]> readBuffer_;
  Connection::Scratch scratch_;
};

}  // namespace memfs
