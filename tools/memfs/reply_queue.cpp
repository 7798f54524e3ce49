#include "tools/memfs/reply_queue.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace memfs {

ReplyQueue::~ReplyQueue() {
  if (held_) held_->give(charged_, Held::Use::inFlight);
}

void ReplyQueue::charge() {
  if (!held_) return;
  const std::size_t now = bytes_.capacity();
  if (now > charged_) held_->take(now - charged_, Held::Use::inFlight);
  if (now < charged_) held_->give(charged_ - now, Held::Use::inFlight);
  charged_ = now;
}

void ReplyQueue::growFor(std::size_t n, Held::Use use) {
  const std::size_t need = bytes_.size() + n, has = bytes_.capacity();
  // Doubling keeps a run of small replies from copying the queue over and over, and kLeastRoom lets
  // any small reply fit in what a queue has: where held memory has no room for that, the queue grows
  // by what it must take and no more.
  std::size_t room = std::max({need, 2 * has, kLeastRoom});
  if (held_ && room - has > held_->room(use)) room = need;
  bytes_.reserve(room);
  charge();
}

void ReplyQueue::release() {
  std::vector<uint8_t>().swap(bytes_);
  charge();
}

bool ReplyQueue::wouldWait(int error) {
  if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return true;
  failed_ = true;
  return false;
}

bool ReplyQueue::add(int fd, std::span<const uint8_t> head, std::span<const std::span<const uint8_t>> data,
                     std::size_t dataSize) {
  if (failed_) return false;
  if (dataSize >= kSendInPlace) return sendWithQueue(fd, head, data, dataSize);
  grow(head.size() + dataSize);
  bytes_.insert(bytes_.end(), head.begin(), head.end());
  for (std::span<const uint8_t> piece : data) bytes_.insert(bytes_.end(), piece.begin(), piece.end());
  return false;
}

bool ReplyQueue::sendWithQueue(int fd, std::span<const uint8_t> head,
                               std::span<const std::span<const uint8_t>> data, std::size_t dataSize) {
  // The replies waiting, the head and the data go out in one call, in that order; whatever the
  // socket does not take joins the queue, so nothing is lost or reordered, and the data, borrowed
  // from where they lie, are copied only when they cannot go at once.
  iov_.clear();
  if (pending()) iov_.push_back({bytes_.data() + sent_, pending()});
  iov_.push_back({const_cast<uint8_t*>(head.data()), head.size()});
  for (std::span<const uint8_t> piece : data)
    iov_.push_back({const_cast<uint8_t*>(piece.data()), piece.size()});
  msghdr msg{};
  msg.msg_iov = iov_.data();
  msg.msg_iovlen = iov_.size();
  ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    if (!wouldWait(errno)) return false;
    n = 0;
  }
  std::size_t left = std::size_t(n);
  const Held::Use use = this->use();
  std::size_t fromQueue = std::min(left, pending());
  sent_ += fromQueue;
  left -= fromQueue;
  const std::size_t rest = head.size() + dataSize - left;
  if (sent_ == bytes_.size() && rest == 0) {
    drained();
    return n > 0;
  }
  if (sent_ == bytes_.size()) {
    bytes_.clear();
    sent_ = 0;
  }
  grow(rest, use);
  auto append = [&](std::span<const uint8_t> piece) {
    std::size_t skip = std::min(left, piece.size());
    left -= skip;
    bytes_.insert(bytes_.end(), piece.begin() + std::ptrdiff_t(skip), piece.end());
  };
  append(head);
  for (std::span<const uint8_t> piece : data) append(piece);
  return n > 0;
}

bool ReplyQueue::flush(int fd) {
  bool sent = false;
  while (!failed_ && pending()) {
    ssize_t n = send(fd, bytes_.data() + sent_, pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (wouldWait(errno) && sent_ >= dropAt_) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(sent_));
        sent_ = 0;
      }
      return sent;
    }
    sent = true;
    sent_ += std::size_t(n);
  }
  if (!failed_) drained();
  return sent;
}

}  // namespace memfs
