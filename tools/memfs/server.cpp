#include "tools/memfs/server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "base/system_error.hpp"

namespace memfs {

namespace {

// Bytes taken from a socket by one read.
constexpr std::size_t kReadChunk = 256 * 1024;
// Clients taken from the listen queue in one round of events, so that a flood of them, refused or
// not, does not hold up the connections being served.
constexpr int kAcceptsPerRound = 64;
// How long accepting waits after running out of descriptors or memory: doubled each time, up to
// the most.
constexpr Milliseconds kFirstAcceptBackoff{50};
constexpr Milliseconds kMostAcceptBackoff{1000};

// The readiness tags of the listener and of the stop descriptor; a connection's tag is its address.
char listenerTag, stopTag;

}  // namespace

// A deadline of a connection's, with what it is for.
struct Server::Alarm : Deadline {
  enum class Due { version, message, idle };
  Alarm(Client& c, Due d) : client(c), due(d) {}
  Client& client;
  Due due;
};

// A connection served, with what the server keeps of it: its part of the held budget, its place in
// the order of activity, when it was last active, who is at its other end, its deadlines and what its
// socket is watched for.
struct Server::Client {
  Client(base::UniqueFd socket, Tree& tree, const Limits& limits, Shares& shares, uint64_t n, const Peer& p,
         TraceLog* trace)
      : share(shares), connection(std::move(socket), tree, limits, share, n, trace), number(n), peer(p) {}

  Held share;
  Connection connection;
  uint64_t number;
  Peer peer;
  std::list<Client>::iterator self;
  Clock::time_point lastActive;
  // Activity moves no deadline: the idle one is moved on when it falls due, to the last activity's.
  Alarm version{*this, Alarm::Due::version};
  Alarm message{*this, Alarm::Due::message};
  Alarm idle{*this, Alarm::Due::idle};
  uint32_t watched = 0;
  bool waiting = false;  // among the connections waiting for held room
};

Server::Server(Tree& tree, base::UniqueFd listener, const Limits& limits, TraceLog* trace)
    : tree_(tree),
      listener_(std::move(listener)),
      limits_(limits),
      trace_(trace),
      shares_(limits.maxHeld),
      acceptBackoff_(kFirstAcceptBackoff),
      readBuffer_(std::make_unique_for_overwrite<uint8_t[]>(kReadChunk)) {
  scratch_.read = std::span(readBuffer_.get(), kReadChunk);
}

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
  // One more is left free for a client that takes the place of one that gives way at the cap.
  return limit.rlim_cur > open + 1 ? std::size_t(limit.rlim_cur - open - 1) : 0;
}

base::Result<> Server::run(int stopFd) {
  auto opened = Readiness::open();
  if (!opened) return opened.error();
  readiness_ = std::move(*opened);
  if (auto r = readiness_.watch(listener_.get(), Readiness::kRead, &listenerTag); !r) return r;
  if (auto r = readiness_.watch(stopFd, Readiness::kRead, &stopTag); !r) return r;
  spare_ = base::UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  cap_ = std::min(limits_.maxConnections, descriptorRoom());
  if (cap_ < limits_.maxConnections)
    std::fprintf(stderr, "quarn-memfs: the descriptor limit leaves room for %zu connections\n", cap_);

  for (;;) {
    // Connections waiting for room that has since been given back are given their turn at once.
    auto ready = readiness_.wait(wakeDue() ? 0 : deadlines_.waitMilliseconds(Clock::now()));
    if (!ready) return ready.error();
    now_ = Clock::now();
    bool stop = false, acceptable = false;
    for (const Readiness::Event& e : *ready) {
      if (e.tag == &listenerTag)
        acceptable = true;
      else if (e.tag == &stopTag)
        stop = true;
      else
        serve(*static_cast<Client*>(e.tag), e);
    }
    if (stop) {
      while (!clients_.empty()) close(clients_.front(), CloseReason::shutdown);
      return {};
    }
    if (acceptResume_.armed() && acceptResume_.at() <= now_) {
      resumeAccepting();
      acceptable = true;
    }
    if (acceptable) acceptAll();
    expire();
    wakeWaiting();
  }
}

void Server::serve(Client& c, const Readiness::Event& ready) {
  // Memory that runs out outside a request's own handling costs the connection, not the server.
  std::optional<CloseReason> close;
  try {
    close = afterTurn(c, c.connection.serve(ready, scratch_));
  } catch (const std::bad_alloc&) {
    close = CloseReason::outOfMemory;
  }
  if (close) this->close(c, *close);
}

std::optional<CloseReason> Server::afterTurn(Client& c, const Connection::Turn& turn) {
  if (turn.active) {
    c.lastActive = now_;
    clients_.splice(clients_.end(), clients_, c.self);
  }
  // However else a turn ends, the connection goes.
  if (turn.close) return turn.close;
  if (c.version.armed() && c.connection.versioned()) deadlines_.disarm(c.version);
  // A message that has just begun has its deadline from now; one still arriving keeps its own.
  if (!c.connection.unfinished())
    deadlines_.disarm(c.message);
  else if (limits_.messageTimeout.count() > 0 && (!c.message.armed() || turn.answered))
    deadlines_.arm(c.message, now_ + limits_.messageTimeout);
  if (c.connection.waitingForRoom() && !c.waiting) {
    waiting_.push_back(&c);
    c.waiting = true;
  }
  if (!watch(c)) return CloseReason::notWatched;
  return std::nullopt;
}

void Server::wakeWaiting() {
  if (!wakeDue()) return;
  givingsSeen_ = shares_.givings();
  // Each connection is given a turn as if its socket were readable, in the order they began to
  // wait; one that finds no room again waits again, behind the others.
  std::vector<Client*> woken;
  woken.swap(waiting_);
  for (Client* c : woken)
    if (c) c->waiting = false;
  // A connection closed while it waited has left only its place in the list, emptied.
  for (Client* c : woken)
    if (c) serve(*c, Readiness::Event{c, true, false, false});
}

bool Server::watch(Client& c) {
  const uint32_t want = (c.connection.wantsInput() ? Readiness::kRead : 0) |
                        (c.connection.wantsOutput() ? Readiness::kWrite : 0);
  if (want == c.watched) return true;
  if (!readiness_.change(c.connection.fd(), want, &c)) return false;
  c.watched = want;
  return true;
}

void Server::pauseAccepting(int error) {
  if (!acceptTroubleSaid_)
    std::fprintf(stderr, "quarn-memfs: accept: %s\n", base::systemErrorText(error).c_str());
  acceptTroubleSaid_ = true;
  deadlines_.arm(acceptResume_, now_ + acceptBackoff_);
  acceptBackoff_ = std::min(2 * acceptBackoff_, kMostAcceptBackoff);
  (void)readiness_.change(listener_.get(), 0, &listenerTag);
}

void Server::resumeAccepting() {
  deadlines_.disarm(acceptResume_);
  (void)readiness_.change(listener_.get(), Readiness::kRead, &listenerTag);
}

void Server::acceptAll() {
  if (acceptResume_.armed()) return;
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
        if (refused) this->refuse(std::move(refused), ++accepted_, CloseReason::noDescriptor);
        spare_ = base::UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
        continue;
      }
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) pauseAccepting(error);
      return;
    }
    acceptTroubleSaid_ = false;
    acceptBackoff_ = kFirstAcceptBackoff;
    admit(std::move(fd));
  }
}

Server::Peer Server::peerOf(int fd) {
  Peer peer;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
  }
  return peer;
}

void Server::admit(base::UniqueFd fd) {
  const uint64_t number = ++accepted_;
  const Peer peer = peerOf(fd.get());
  traceOpen(number, peer);
  try {
    if (overPart(peer.uid)) return refuse(std::move(fd), number, CloseReason::overPart);
    if (clients_.size() >= cap_) {
      Client* gives = giving();
      if (!gives) {
        waitingUsers_[peer.uid] = now_;
        return refuse(std::move(fd), number, CloseReason::noPlace);
      }
      close(*gives, CloseReason::evicted);
    }
    add(std::move(fd), number, peer);
  } catch (const std::bad_alloc&) {
    // The descriptor goes with the attempt; the client sees its connection end.
    traceClose(number, CloseReason::outOfMemory);
  }
}

Server::Client* Server::giving() {
  // Quiet longest first within each kind: those not yet versioned, then those holding nothing, then
  // those holding no fid.
  for (Client& c : clients_)
    if (!c.connection.versioned()) return &c;
  for (Client& c : clients_)
    if (!c.share.holdsFids() && c.connection.quiet()) return &c;
  for (Client& c : clients_)
    if (!c.share.holdsFids()) return &c;
  return nullptr;
}

bool Server::overPart(uid_t uid) {
  std::erase_if(waitingUsers_, [&](const auto& w) { return w.second + kWaitRemembered <= now_; });
  const bool othersWait = std::ranges::any_of(waitingUsers_, [&](const auto& w) { return w.first != uid; });
  if (!othersWait) return false;
  std::size_t users = perUser_.size();
  for (const auto& w : waitingUsers_) users += !perUser_.contains(w.first);
  if (!perUser_.contains(uid) && !waitingUsers_.contains(uid)) users++;
  const auto served = perUser_.find(uid);
  return served != perUser_.end() && served->second >= std::max<std::size_t>(1, cap_ / users);
}

void Server::add(base::UniqueFd fd, uint64_t number, const Peer& peer) {
  // The user is counted first, so that a client that cannot be made leaves no count behind it.
  std::size_t& served = perUser_[peer.uid];
  served++;
  Client* made;
  try {
    made = &clients_.emplace_back(std::move(fd), tree_, limits_, shares_, number, peer, trace_);
  } catch (const std::bad_alloc&) {
    if (--served == 0) perUser_.erase(peer.uid);
    throw;
  }
  Client& c = *made;
  c.self = std::prev(clients_.end());
  c.lastActive = now_;
  try {
    if (limits_.versionTimeout.count() > 0) deadlines_.arm(c.version, now_ + limits_.versionTimeout);
    if (limits_.idleTimeout.count() > 0) deadlines_.arm(c.idle, now_ + limits_.idleTimeout);
  } catch (const std::bad_alloc&) {
    return close(c, CloseReason::outOfMemory);
  }
  bool watched;
  try {
    watched = readiness_.watch(c.connection.fd(), Readiness::kRead, &c).has_value();
  } catch (const std::bad_alloc&) {
    watched = false;  // the failure's own text could not be made
  }
  if (!watched) return close(c, CloseReason::notWatched);
  c.watched = Readiness::kRead;
}

void Server::close(Client& c, CloseReason reason) {
  traceClose(c.number, reason);
  if (c.waiting) std::ranges::replace(waiting_, &c, nullptr);
  if (auto it = perUser_.find(c.peer.uid); it != perUser_.end() && --it->second == 0) perUser_.erase(it);
  clients_.erase(c.self);
}

void Server::refuse(base::UniqueFd fd, uint64_t number, CloseReason reason) {
  fd.reset();
  traceClose(number, reason);
}

void Server::traceOpen(uint64_t number, const Peer& peer) const {
  if (trace_)
    trace_->line(number, "open pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid));
}

void Server::traceClose(uint64_t number, CloseReason reason) const {
  if (trace_) trace_->line(number, "close " + std::string(closeReasonText(reason)));
}

void Server::expire() {
  // Every deadline due here is a connection's: run() resumes accepting before, and a pause begun
  // since falls due later.
  while (Deadline* d = deadlines_.takeDue(now_)) {
    Alarm& alarm = *static_cast<Alarm*>(d);
    Client& c = alarm.client;
    switch (alarm.due) {
      case Alarm::Due::version:
        close(c, CloseReason::versionDeadline);
        break;
      case Alarm::Due::message:
        close(c, CloseReason::messageDeadline);
        break;
      case Alarm::Due::idle:
        if (c.lastActive + limits_.idleTimeout > now_)
          deadlines_.arm(c.idle, c.lastActive + limits_.idleTimeout);
        else
          close(c, CloseReason::idleDeadline);
        break;
    }
  }
}

}  // namespace memfs
