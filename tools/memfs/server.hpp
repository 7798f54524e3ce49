#pragma once

#include <signal.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/unique_fd.hpp"
#include "tools/memfs/session.hpp"
#include "tools/memfs/tree.hpp"

namespace memfs {

// The most connections served at once unless told otherwise.
inline constexpr std::size_t kMaxConnections = 1024;
// Replies waiting to be sent beyond which a connection's requests are left unread until its client
// catches up, so that a client that sends without reading cannot make the server hold unbounded data.
inline constexpr std::size_t kPendingOutputLimit = 1 << 20;

// Serves one tree to every connection accepted on a listening socket, all on one thread: each
// connection has its own session, and reads and writes never block. A client that connects while
// maxConnections are being served is closed at once; one with pendingOutputLimit bytes of replies
// waiting has no more of its requests answered until they drain.
class Server {
 public:
  Server(Tree& tree, base::UniqueFd listener, uint32_t maxMsize, std::size_t maxConnections = kMaxConnections,
         std::size_t pendingOutputLimit = kPendingOutputLimit);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until stop becomes nonzero. The wait for events runs with waitMask as the signal mask,
  // so a signal blocked at other times arrives only there and ends the wait at once.
  void run(const volatile std::sig_atomic_t& stop, const sigset_t& waitMask);

 private:
  struct Connection;

  void acceptAll();
  void receive(Connection& c);
  void answerPending(Connection& c);
  void flush(Connection& c);

  Tree& tree_;
  base::UniqueFd listener_;
  uint32_t maxMsize_;
  std::size_t maxConnections_;
  std::size_t pendingOutputLimit_;
  bool acceptPaused_ = false;  // out of descriptors: wait for a connection to end
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<uint8_t> reply_;  // one encoded reply, reused
};

}  // namespace memfs
