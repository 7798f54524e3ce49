#include "tools/memfs/reply_queue.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace memfs {

bool ReplyQueue::wouldWait(int error) {
  if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return true;
  failed_ = true;
  return false;
}

bool ReplyQueue::add(int fd, std::span<const uint8_t> head, std::span<const std::span<const uint8_t>> data,
                     std::size_t dataSize) {
  if (failed_) return false;
  if (dataSize >= kSendInPlace) return sendWithQueue(fd, head, data);
  bytes_.insert(bytes_.end(), head.begin(), head.end());
  for (std::span<const uint8_t> piece : data) bytes_.insert(bytes_.end(), piece.begin(), piece.end());
  return false;
}

bool ReplyQueue::sendWithQueue(int fd, std::span<const uint8_t> head,
                               std::span<const std::span<const uint8_t>> data) {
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
  std::size_t fromQueue = std::min(left, pending());
  sent_ += fromQueue;
  left -= fromQueue;
  if (sent_ == bytes_.size()) {
    bytes_.clear();
    sent_ = 0;
  }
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
  if (!failed_) {
    bytes_.clear();
    sent_ = 0;
  }
  return sent;
}

}  // namespace memfs
