#include "tools/memfs/server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "base/format.hpp"
#include "base/system_error.hpp"

namespace memfs {

namespace {

// Bytes taken from a socket by one read.
constexpr std::size_t kReadChunk = 256 * 1024;
// Clients taken from the listen queue in one round of events, so that a flood of them, refused or
// not, does not hold up the connections being served.
constexpr int kAcceptsPerRound = 64;
constexpr int kEventsPerRound = 256;
// The data of a reply at least this long are sent from where they lie, rather than copied to the
// queue of replies first.
constexpr std::size_t kSendInPlace = 16 * 1024;
// How long accepting waits after running out of descriptors or memory: doubled each time, up to
// the most.
constexpr Milliseconds kFirstAcceptBackoff{50};
constexpr Milliseconds kMostAcceptBackoff{1000};
// What an unfinished message whose size field has not arrived yet is given room for.
constexpr std::size_t kSmallestHold = 4096;

// The epoll tags of the listener and of the stop descriptor; a connection's tag is its address.
char listenerTag, stopTag;

bool transient(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

// Bytes received from a connection and held: an unfinished message, or requests that wait for the
// replies before them to drain. Their room is allocated without being filled, charged to the held
// budget, and given back as soon as nothing is held.
class Server::Input {
 public:
  std::span<const uint8_t> bytes() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  std::span<uint8_t> room() { return {data_.get() + size_, capacity_ - size_}; }
  void claim(std::size_t n) { size_ += n; }

  // Room for capacity bytes in all; false, changing nothing, when the budget has none.
  bool reserve(std::size_t capacity, Budget& budget) {
    if (capacity <= capacity_) return true;
    if (!budget.allows(capacity - capacity_)) return false;
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (size_) std::memcpy(grown.get(), data_.get(), size_);
    (void)budget.take(capacity - capacity_);
    data_ = std::move(grown);
    capacity_ = capacity;
    return true;
  }

  // Drops the first n bytes.
  void consume(std::size_t n, Budget& budget) {
    if (n == 0) return;
    size_ -= n;
    if (size_ == 0) return release(budget);
    std::memmove(data_.get(), data_.get() + n, size_);
  }

  void release(Budget& budget) {
    budget.give(capacity_);
    data_.reset();
    size_ = capacity_ = 0;
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct Server::Connection {
  Connection(base::UniqueFd socket, Tree& tree, const Limits& limits, Budget& held, uint64_t n)
      : fd(std::move(socket)),
        session(tree, limits.msize, limits.maxFids, &held),
        number(n),
        outputLimit(limits.pendingOutputLimit) {}

  std::size_t pendingOutput() const { return out.size() - sent; }
  bool wantsInput() const { return pendingOutput() < outputLimit; }

  base::UniqueFd fd;
  Session session;
  uint64_t number;           // counted from 1 in the order of acceptance
  std::size_t outputLimit;   // the most replies waiting before requests are left unread
  Input in;                  // bytes received and not yet answered
  std::vector<uint8_t> out;  // replies, of which the first `sent` bytes have gone out
  std::size_t sent = 0;
  Clock::time_point started, lastActive, unfinishedSince;
  std::list<Connection>::iterator self;
  bool inUnversioned = false, inUnfinished = false;
  std::list<Connection*>::iterator unversionedEntry, unfinishedEntry;
  uint32_t events = 0;  // those epoll watches for
  bool closed = false;
};

Server::Server(Tree& tree, base::UniqueFd listener, const Limits& limits, bool trace)
    : tree_(tree),
      listener_(std::move(listener)),
      limits_(limits),
      trace_(trace),
      held_(limits.maxHeld),
      acceptBackoff_(kFirstAcceptBackoff),
      readBuffer_(std::make_unique_for_overwrite<uint8_t[]>(kReadChunk)) {}

Server::~Server() = default;

std::size_t Server::descriptorRoom() const {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  // Without a count of the open descriptors there is no telling how many are left.
  DIR* d = opendir("/proc/self/fd");
  if (!d) return SIZE_MAX;
  std::size_t open = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') open++;
  closedir(d);
  open--;  // the directory's own
  // One more is left free for a client that takes the place of the one quiet longest.
  return limit.rlim_cur > open + 1 ? std::size_t(limit.rlim_cur - open - 1) : 0;
}

base::Result<> Server::run(int stopFd) {
  epoll_ = base::UniqueFd(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_) return base::failf("epoll: %s", base::systemErrorText(errno));
  for (auto [fd, tag] : {std::pair{listener_.get(), &listenerTag}, std::pair{stopFd, &stopTag}}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = tag;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0)
      return base::failf("epoll: %s", base::systemErrorText(errno));
  }
  spare_ = base::UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  cap_ = std::min(limits_.maxConnections, descriptorRoom());
  if (cap_ < limits_.maxConnections)
    std::fprintf(stderr, "quarn-memfs: the descriptor limit leaves room for %zu connections\n", cap_);

  std::array<epoll_event, kEventsPerRound> events;
  for (;;) {
    int n = epoll_wait(epoll_.get(), events.data(), int(events.size()), timeoutMilliseconds());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::failf("epoll: %s", base::systemErrorText(errno));
    }
    now_ = Clock::now();
    bool stop = false, acceptable = false;
    for (int i = 0; i < n; i++) {
      void* tag = events[std::size_t(i)].data.ptr;
      if (tag == &listenerTag)
        acceptable = true;
      else if (tag == &stopTag)
        stop = true;
      else
        serve(*static_cast<Connection*>(tag), events[std::size_t(i)].events);
    }
    if (stop) return {};
    if (acceptPaused_ && now_ >= acceptResume_) {
      resumeAccepting();
      acceptable = true;
    }
    if (acceptable) acceptAll();
    expire();
    closed_.clear();
  }
}

void Server::serve(Connection& c, uint32_t events) {
  if (c.closed) return;
  // Memory that runs out outside a request's own handling costs the connection, not the server.
  try {
    if (events & EPOLLOUT) {
      flush(c);
      // Replies sent make room for requests already received, which no later event may bring back.
      if (!c.closed && c.wantsInput() && c.in.size()) answerHeld(c);
    }
    if (!c.closed && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
      if (c.wantsInput())
        receive(c);
      else if (events & (EPOLLHUP | EPOLLERR))
        close(c);
    }
    if (!c.closed) watch(c);
  } catch (const std::bad_alloc&) {
    close(c);
  }
}

void Server::pauseAccepting(int error) {
  if (!acceptTroubleSaid_)
    std::fprintf(stderr, "quarn-memfs: accept: %s\n", base::systemErrorText(error).c_str());
  acceptTroubleSaid_ = true;
  acceptPaused_ = true;
  acceptResume_ = now_ + acceptBackoff_;
  acceptBackoff_ = std::min(2 * acceptBackoff_, kMostAcceptBackoff);
  epoll_event ev{};
  ev.data.ptr = &listenerTag;
  (void)epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &ev);
}

void Server::resumeAccepting() {
  acceptPaused_ = false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &listenerTag;
  (void)epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &ev);
}

void Server::acceptAll() {
  if (acceptPaused_) return;
  for (int i = 0; i < kAcceptsPerRound; i++) {
    base::UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      int error = errno;
      if (error == ECONNABORTED) continue;
      if ((error == EMFILE || error == ENFILE) && spare_) {
        // The spare descriptor makes room to take the client and tell it at once, by the end of
        // its connection.
        spare_.reset();
        base::UniqueFd refused(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        refused.reset();
        spare_ = base::UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
        continue;
      }
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) pauseAccepting(error);
      return;
    }
    acceptTroubleSaid_ = false;
    acceptBackoff_ = kFirstAcceptBackoff;
    // At the cap, the connection quiet longest gives its place to the new one.
    if (connections_.size() >= cap_) {
      if (connections_.empty()) continue;
      close(connections_.front());
    }
    try {
      add(std::move(fd));
    } catch (const std::bad_alloc&) {
      // The descriptor went with the attempt; the client sees its connection end.
    }
  }
}

void Server::add(base::UniqueFd fd) {
  Connection& c = connections_.emplace_back(std::move(fd), tree_, limits_, held_, ++accepted_);
  c.self = std::prev(connections_.end());
  c.started = c.lastActive = now_;
  if (limits_.versionTimeout.count() > 0) {
    c.unversionedEntry = unversioned_.insert(unversioned_.end(), &c);
    c.inUnversioned = true;
  }
  if (trace_) {
    c.session.traceTo([number = c.number](std::string_view line) {
      std::fprintf(stderr, "%llu: %.*s\n", static_cast<unsigned long long>(number), int(line.size()),
                   line.data());
    });
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &c;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, c.fd.get(), &ev) != 0) return close(c);
  c.events = EPOLLIN;
}

namespace {

// Whether bytes begin with a whole message.
bool wholeMessageIn(std::span<const uint8_t> bytes) {
  auto size = ninep::sizeField(bytes);
  return size && bytes.size() >= *size;
}

}  // namespace

void Server::receive(Connection& c) {
  // Requests held behind replies that have since drained are answered before any more are read.
  if (wholeMessageIn(c.in.bytes())) {
    answerHeld(c);
    if (c.closed || wholeMessageIn(c.in.bytes())) return;
  }
  ssize_t n;
  if (c.in.size() == 0) {
    // Nothing held: the requests are answered where they were read, and only what is left of an
    // unfinished message is kept.
    n = recv(c.fd.get(), readBuffer_.get(), kReadChunk, 0);
    if (n > 0) {
      active(c);
      std::span<const uint8_t> bytes(readBuffer_.get(), std::size_t(n));
      std::size_t used = answerAll(c, bytes);
      if (!c.closed && used < bytes.size() && !hold(c, bytes.subspan(used))) return close(c);
      if (!c.closed) noteUnfinished(c, used > 0);
    }
  } else {
    // The rest of an unfinished message goes where its start is held, with room for all of it.
    auto size = ninep::sizeField(c.in.bytes());
    std::size_t want = size ? std::max<std::size_t>(*size, c.in.size()) : kSmallestHold;
    if (!c.in.reserve(want, held_)) return close(c);
    n = recv(c.fd.get(), c.in.room().data(), c.in.room().size(), 0);
    if (n > 0) {
      active(c);
      c.in.claim(std::size_t(n));
      answerHeld(c);
    }
  }
  if (n == 0 || (n < 0 && !transient(errno))) return close(c);
  if (!c.closed && c.pendingOutput()) flush(c);
  if (!c.closed && c.wantsInput() && wholeMessageIn(c.in.bytes())) answerHeld(c);
}

bool Server::hold(Connection& c, std::span<const uint8_t> bytes) {
  auto size = ninep::sizeField(bytes);
  std::size_t want = std::max(bytes.size(), size ? std::size_t(*size) : kSmallestHold);
  // Requests waiting behind replies that do not drain take only the room they need.
  if (!c.wantsInput()) want = bytes.size();
  if (!c.in.reserve(want, held_)) return false;
  std::memcpy(c.in.room().data(), bytes.data(), bytes.size());
  c.in.claim(bytes.size());
  return true;
}

void Server::answerHeld(Connection& c) {
  std::size_t used = answerAll(c, c.in.bytes());
  if (c.closed) return;
  c.in.consume(used, held_);
  noteUnfinished(c, used > 0);
}

std::size_t Server::answerAll(Connection& c, std::span<const uint8_t> bytes) {
  std::size_t pos = 0;
  while (!c.closed) {
    if (!c.wantsInput()) {
      // Replies sent now make room for requests already received, which no later event may bring
      // back: the socket may hold nothing more to read.
      flush(c);
      if (c.closed || !c.wantsInput()) break;
    }
    auto sized = ninep::sizeField(bytes.subspan(pos));
    if (!sized) break;
    uint32_t size = *sized;
    // A size that no message can have, or more than was agreed, means the stream cannot be trusted.
    if (size < ninep::kHeaderSize || size > c.session.messageLimit()) {
      close(c);
      break;
    }
    if (bytes.size() - pos < size) break;
    c.session.answer(bytes.subspan(pos, size), reply_);
    queue(c, reply_);
    pos += size;
  }
  if (c.inUnversioned && c.session.versioned()) {
    unversioned_.erase(c.unversionedEntry);
    c.inUnversioned = false;
  }
  return pos;
}

void Server::noteUnfinished(Connection& c, bool answeredAny) {
  auto size = ninep::sizeField(c.in.bytes());
  bool unfinished = c.in.size() > 0 && (!size || c.in.size() < *size);
  // A message that has just begun has its deadline from now; one still arriving keeps its own.
  if (c.inUnfinished && (!unfinished || answeredAny)) {
    unfinished_.erase(c.unfinishedEntry);
    c.inUnfinished = false;
  }
  if (unfinished && !c.inUnfinished && limits_.messageTimeout.count() > 0) {
    c.unfinishedSince = now_;
    c.unfinishedEntry = unfinished_.insert(unfinished_.end(), &c);
    c.inUnfinished = true;
  }
}

void Server::queue(Connection& c, const EncodedReply& reply) {
  if (reply.dataSize >= kSendInPlace) return sendWithQueue(c, reply);
  c.out.insert(c.out.end(), reply.head.begin(), reply.head.end());
  for (std::span<const uint8_t> piece : reply.data) c.out.insert(c.out.end(), piece.begin(), piece.end());
}

void Server::sendWithQueue(Connection& c, const EncodedReply& reply) {
  // The replies waiting, the head and the data go out in one call, in that order; whatever the
  // socket does not take joins the queue, so nothing is lost or reordered, and the data, borrowed
  // from the tree, are copied only when they cannot go at once.
  iov_.clear();
  if (c.pendingOutput()) iov_.push_back({c.out.data() + c.sent, c.pendingOutput()});
  iov_.push_back({const_cast<uint8_t*>(reply.head.data()), reply.head.size()});
  for (std::span<const uint8_t> piece : reply.data)
    iov_.push_back({const_cast<uint8_t*>(piece.data()), piece.size()});
  msghdr msg{};
  msg.msg_iov = iov_.data();
  msg.msg_iovlen = iov_.size();
  ssize_t n = sendmsg(c.fd.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    if (!transient(errno)) return close(c);
    n = 0;
  }
  if (n > 0) active(c);
  std::size_t left = std::size_t(n);
  std::size_t fromQueue = std::min(left, c.pendingOutput());
  c.sent += fromQueue;
  left -= fromQueue;
  if (c.sent == c.out.size()) {
    c.out.clear();
    c.sent = 0;
  }
  auto append = [&](std::span<const uint8_t> piece) {
    std::size_t skip = std::min(left, piece.size());
    left -= skip;
    c.out.insert(c.out.end(), piece.begin() + std::ptrdiff_t(skip), piece.end());
  };
  append(reply.head);
  for (std::span<const uint8_t> piece : reply.data) append(piece);
}

void Server::flush(Connection& c) {
  while (c.pendingOutput()) {
    ssize_t n = send(c.fd.get(), c.out.data() + c.sent, c.pendingOutput(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (!transient(errno)) return close(c);
      // Bytes already sent are dropped once they are many, so a client that never quite catches up
      // does not keep them alive.
      if (c.sent >= c.outputLimit) {
        c.out.erase(c.out.begin(), c.out.begin() + std::ptrdiff_t(c.sent));
        c.sent = 0;
      }
      return;
    }
    active(c);
    c.sent += std::size_t(n);
  }
  c.out.clear();
  c.sent = 0;
}

void Server::active(Connection& c) {
  c.lastActive = now_;
  connections_.splice(connections_.end(), connections_, c.self);
}

void Server::watch(Connection& c) {
  uint32_t want = (c.wantsInput() ? uint32_t(EPOLLIN) : 0u) | (c.pendingOutput() ? uint32_t(EPOLLOUT) : 0u);
  if (want == c.events) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.ptr = &c;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, c.fd.get(), &ev) != 0) return close(c);
  c.events = want;
}

void Server::close(Connection& c) {
  if (c.closed) return;
  c.closed = true;
  c.fd.reset();
  c.in.release(held_);
  if (c.inUnversioned) unversioned_.erase(c.unversionedEntry);
  if (c.inUnfinished) unfinished_.erase(c.unfinishedEntry);
  c.inUnversioned = c.inUnfinished = false;
  closed_.splice(closed_.end(), connections_, c.self);
}

void Server::expire() {
  while (!unversioned_.empty() && unversioned_.front()->started + limits_.versionTimeout <= now_)
    close(*unversioned_.front());
  while (!unfinished_.empty() && unfinished_.front()->unfinishedSince + limits_.messageTimeout <= now_)
    close(*unfinished_.front());
  if (limits_.idleTimeout.count() > 0)
    while (!connections_.empty() && connections_.front().lastActive + limits_.idleTimeout <= now_)
      close(connections_.front());
}

int Server::timeoutMilliseconds() const {
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (!unversioned_.empty()) consider(unversioned_.front()->started + limits_.versionTimeout);
  if (!unfinished_.empty()) consider(unfinished_.front()->unfinishedSince + limits_.messageTimeout);
  if (limits_.idleTimeout.count() > 0 && !connections_.empty())
    consider(connections_.front().lastActive + limits_.idleTimeout);
  if (acceptPaused_) consider(acceptResume_);
  if (!next) return -1;
  auto wait = std::chrono::ceil<Milliseconds>(*next - Clock::now()).count();
  return int(std::clamp<decltype(wait)>(wait, 0, 1 << 30));
}

}  // namespace memfs
