#include "tools/memfs/server.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "base/system_error.hpp"

namespace memfs {

namespace {

// Bytes taken from a socket by one read.
constexpr std::size_t kReadChunk = 65536;
// Clients taken from the listen queue in one round of events, so that a flood of them, refused or
// not, does not hold up the connections being served.
constexpr int kAcceptsPerRound = 64;

}  // namespace

struct Server::Connection {
  Connection(base::UniqueFd socket, Tree& tree, uint32_t maxMsize, std::size_t outputLimit)
      : fd(std::move(socket)), session(tree, maxMsize), outputLimit(outputLimit) {}

  std::size_t pendingOutput() const { return out.size() - sent; }
  bool wantsInput() const { return pendingOutput() < outputLimit; }

  base::UniqueFd fd;
  Session session;
  std::size_t outputLimit;   // the most replies waiting before requests are left unread
  std::vector<uint8_t> in;   // bytes received and not yet answered
  std::vector<uint8_t> out;  // replies, of which the first `sent` bytes have gone out
  std::size_t sent = 0;
  bool closed = false;
};

Server::Server(Tree& tree, base::UniqueFd listener, uint32_t maxMsize, std::size_t maxConnections,
               std::size_t pendingOutputLimit)
    : tree_(tree),
      listener_(std::move(listener)),
      maxMsize_(maxMsize),
      maxConnections_(maxConnections),
      pendingOutputLimit_(pendingOutputLimit) {}

Server::~Server() = default;

void Server::run(const volatile std::sig_atomic_t& stop, const sigset_t& waitMask) {
  std::vector<pollfd> fds;
  while (!stop) {
    fds.clear();
    fds.push_back({listener_.get(), short(acceptPaused_ ? 0 : POLLIN), 0});
    for (const auto& c : connections_) {
      short events = (c->wantsInput() ? POLLIN : 0) | (c->pendingOutput() ? POLLOUT : 0);
      fds.push_back({c->fd.get(), events, 0});
    }
    if (ppoll(fds.data(), fds.size(), nullptr, &waitMask) < 0) {
      if (errno == EINTR) continue;
      std::perror("quarn-memfs: poll");
      return;
    }
    // The connections keep their positions in fds until every event has been handled.
    for (std::size_t i = 0; i + 1 < fds.size(); i++) {
      Connection& c = *connections_[i];
      short revents = fds[i + 1].revents;
      if (revents & POLLOUT) flush(c);
      if (!c.closed && (revents & (POLLIN | POLLHUP | POLLERR))) receive(c);
      if (!c.closed) answerPending(c);
    }
    // Connections that ended leave before any are accepted, so their places are free for the next.
    std::size_t before = connections_.size();
    std::erase_if(connections_, [](const auto& c) { return c->closed; });
    if (connections_.size() < before) acceptPaused_ = false;
    if (fds[0].revents & POLLIN) acceptAll();
  }
}

void Server::acceptAll() {
  for (int i = 0; i < kAcceptsPerRound; i++) {
    base::UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::fprintf(stderr, "quarn-memfs: accept: %s\n", base::systemErrorText(errno).c_str());
        acceptPaused_ = !connections_.empty();
      }
      return;
    }
    // Past the cap a client is told at once, by the end of its connection, rather than left waiting.
    if (connections_.size() >= maxConnections_) continue;
    connections_.push_back(
        std::make_unique<Connection>(std::move(fd), tree_, maxMsize_, pendingOutputLimit_));
  }
}

void Server::receive(Connection& c) {
  std::size_t have = c.in.size();
  c.in.resize(have + kReadChunk);
  ssize_t n = recv(c.fd.get(), c.in.data() + have, kReadChunk, 0);
  c.in.resize(have + std::size_t(n > 0 ? n : 0));
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c.closed = true;
}

void Server::answerPending(Connection& c) {
  std::size_t pos = 0;
  for (;;) {
    if (!c.wantsInput()) {
      // Replies sent now make room for requests already received, which no later event may bring
      // back: the socket may hold nothing more to read.
      flush(c);
      if (c.closed || !c.wantsInput()) break;
    }
    auto sized = ninep::sizeField(std::span<const uint8_t>(c.in).subspan(pos));
    if (!sized) break;
    uint32_t size = *sized;
    // A size that no message can have, or more than was agreed, means the stream cannot be trusted.
    if (size < ninep::kHeaderSize || size > c.session.messageLimit()) {
      c.closed = true;
      return;
    }
    if (c.in.size() - pos < size) break;
    c.session.answer(std::span<const uint8_t>(c.in).subspan(pos, size), reply_);
    c.out.insert(c.out.end(), reply_.begin(), reply_.end());
    pos += size;
  }
  c.in.erase(c.in.begin(), c.in.begin() + std::ptrdiff_t(pos));
  // A queue that is still full was just sent as far as the socket takes.
  if (!c.closed && c.wantsInput() && c.pendingOutput()) flush(c);
}

void Server::flush(Connection& c) {
  while (c.pendingOutput()) {
    ssize_t n = send(c.fd.get(), c.out.data() + c.sent, c.pendingOutput(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.closed = true;
      // Bytes already sent are dropped once they are many, so a client that never quite catches up
      // does not keep them alive.
      if (c.sent >= c.outputLimit) {
        c.out.erase(c.out.begin(), c.out.begin() + std::ptrdiff_t(c.sent));
        c.sent = 0;
      }
      return;
    }
    c.sent += std::size_t(n);
  }
  c.out.clear();
  c.sent = 0;
}

}  // namespace memfs
