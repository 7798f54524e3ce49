#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "tools/memfs/close_reason.hpp"
#include "tools/memfs/connection.hpp"
#include "tools/memfs/deadlines.hpp"
#include "tools/memfs/limits.hpp"
#include "tools/memfs/readiness.hpp"
#include "tools/memfs/shares.hpp"
#include "tools/memfs/trace_log.hpp"
#include "tools/memfs/tree.hpp"

namespace memfs {

// Serves one tree to every connection accepted on a listening socket, all on one thread: each
// connection has its own session, and reads and writes never block. Readiness comes from epoll, so
// a connection costs nothing while it is quiet. What the server itself decides is who is served and
// what each may hold:
//
// At most limits.maxConnections are served at once, fewer when the descriptor limit leaves room for
// fewer. A client that connects while that many are served takes the place of a connection that has
// not finished its version exchange, else of one that holds no fid and has nothing in flight, else
// of one that holds no fid, the one quiet longest of them; a connection that holds a fid never gives
// way, and when every one does the newcomer is closed instead. A user whose newcomer was closed so
// is taken to wait for kWaitRemembered: meanwhile no other user gets more than an equal part of
// the cap (the cap divided by the users served or waiting), and its newcomers past that are closed.
// A connection is closed when its version exchange is not done within limits.versionTimeout of its
// start, when it has sent and taken nothing for limits.idleTimeout, and when one of its messages
// has not arrived whole within limits.messageTimeout of its first byte.
//
// The fids, messages and replies of all connections share the held budget limits.maxHeld under the
// rules of Shares: a fid past a connection's share is refused, and a message or a reply that finds no
// room waits, its connection unread, until some is given back. A connection with
// limits.pendingOutputLimit bytes of replies waiting has no more of its requests answered until
// they drain.
class Server {
 public:
  // How long a user whose newcomer found no place at the cap is taken to be waiting for one.
  static constexpr Milliseconds kWaitRemembered{10'000};

  // With a trace, each request and reply goes to it as a line about its connection, by its number
  // (counted from 1 in the order they were accepted), and so do the opening of each connection, with
  // the process and user at its other end, and its closing, with why.
  Server(Tree& tree, base::UniqueFd listener, const Limits& limits, TraceLog* trace = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until stopFd becomes readable, which it notices within one round of events, and then
  // closes every connection. Fails when the wait for events cannot be set up or fails.
  base::Result<> run(int stopFd);

 private:
  struct Client;
  struct Alarm;
  // Who is at the other end of a connection.
  struct Peer {
    pid_t pid = 0;
    uid_t uid = uid_t(-1);
  };

  // The process and user at the other end of a connection, as the socket knows them.
  static Peer peerOf(int fd);
  void serve(Client& c, const Readiness::Event& ready);
  // What follows a turn of c: the reason to close c, if it is to be closed.
  std::optional<CloseReason> afterTurn(Client& c, const Connection::Turn& turn);
  void acceptAll();
  // Takes a newcomer: in the place of one that gives way at the cap, or refused.
  void admit(base::UniqueFd fd);
  // The connection that gives its place to a newcomer at the cap; null when none may.
  Client* giving();
  // Whether a user holds its part of the cap or more while others wait for a place.
  bool overPart(uid_t uid);
  void add(base::UniqueFd fd, uint64_t number, const Peer& peer);
  // Watches c for what it wants now; false when that fails.
  bool watch(Client& c);
  void close(Client& c, CloseReason reason);
  // Closes a newcomer that is not served, saying why.
  void refuse(base::UniqueFd fd, uint64_t number, CloseReason reason);
  // Whether connections wait for held room and some has been given back since they last had a turn.
  bool wakeDue() const { return !waiting_.empty() && shares_.givings() != givingsSeen_; }
  // Gives a turn to every connection waiting for held room, once some has been given back.
  void wakeWaiting();
  // Stops taking clients for a while, saying why the first time.
  void pauseAccepting(int error);
  void resumeAccepting();
  // Acts on every deadline due by now.
  void expire();
  std::size_t descriptorRoom() const;
  void traceOpen(uint64_t number, const Peer& peer) const;
  void traceClose(uint64_t number, CloseReason reason) const;

  Tree& tree_;
  base::UniqueFd listener_;
  Limits limits_;
  TraceLog* trace_;  // none when untraced
  Shares shares_;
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
  // The connections served of each user.
  std::map<uid_t, std::size_t> perUser_;
  // The users whose newcomers found no place, each with when that last happened.
  std::map<uid_t, Clock::time_point> waitingUsers_;
  // The connections waiting for held room, in the order they began to wait, and the count of
  // givings back of room when they were last given a turn.
  std::vector<Client*> waiting_;
  uint64_t givingsSeen_ = 0;
  std::unique_ptr<uint8_t[]> readBuffer_;
  Connection::Scratch scratch_;
};

}  // namespace memfs
