/*
 * Wraps one epoll instance: watch() and change() register a descriptor and its tag through
 * control(), and wait() translates what the kernel reports into Events stored in the object
 * itself.
 */
#include "tools/memfs/readiness.hpp"

#include <cerrno>

#include "base/format.hpp"
#include "base/system_error.hpp"

namespace memfs {

namespace {

// Reads errno, so call it before anything else can overwrite that.
base::Result<> epollFailure() {
  return base::failf("epoll: %s", base::systemErrorText(errno));
}

}  // namespace

base::Result<Readiness> Readiness::open() {
  Readiness r;
  r.epoll_ = base::UniqueFd(epoll_create1(EPOLL_CLOEXEC));
  if (!r.epoll_) return epollFailure().error();
  return r;
}

base::Result<> Readiness::control(int op, int fd, uint32_t interest, void* tag) {
  epoll_event ev{};
  // Without EPOLLET the watch is level-triggered: a descriptor not yet drained is reported again
  // by the next wait.
  ev.events = ((interest & kRead) ? uint32_t(EPOLLIN) : 0u) | ((interest & kWrite) ? uint32_t(EPOLLOUT) : 0u);
  ev.data.ptr = tag;
  if (epoll_ctl(epoll_.get(), op, fd, &ev) != 0) return epollFailure();
  return {};
}

base::Result<> Readiness::watch(int fd, uint32_t interest, void* tag) {
  return control(EPOLL_CTL_ADD, fd, interest, tag);
}

// EPOLL_CTL_MOD replaces the tag too, so pass it again even when only the interest changes.
base::Result<> Readiness::change(int fd, uint32_t interest, void* tag) {
  return control(EPOLL_CTL_MOD, fd, interest, tag);
}

base::Result<std::span<const Readiness::Event>> Readiness::wait(int timeoutMilliseconds) {
  int n = epoll_wait(epoll_.get(), raw_.data(), int(raw_.size()), timeoutMilliseconds);
  if (n < 0) {
    if (errno == EINTR) return std::span<const Event>();
    return epollFailure().error();
  }
  for (std::size_t i = 0; i < std::size_t(n); i++) {
    const uint32_t e = raw_[i].events;
    // The flags are independent: EPOLLIN with EPOLLHUP gives both readable and hungUp, with bytes
    // perhaps still to read.
    events_[i] = {raw_[i].data.ptr, (e & EPOLLIN) != 0, (e & EPOLLOUT) != 0,
                  (e & (EPOLLHUP | EPOLLERR)) != 0};
  }
  return std::span<const Event>(events_.data(), std::size_t(n));
}

}  // namespace memfs
