#include "tools/memfs/message_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace memfs {

using Use = Held::Use;

MessageBuffer::~MessageBuffer() {
  held_.give(capacity_, Use::inFlight);
  held_.give(inHand_, Use::read);
}

std::size_t MessageBuffer::roomWanted() const {
  const std::size_t have = end_ - begin_;
  if (front_ && whole_) return std::max<std::size_t>(*front_, have);
  const std::size_t twice = std::max(kSmallestHold, 2 * have);
  return front_ ? std::min<std::size_t>(twice, std::max<std::size_t>(*front_, have)) : twice;
}

void MessageBuffer::reserve(std::size_t capacity, bool whatever) {
  if (capacity <= capacity_) return;
  if (!whatever) {
    // A whole message takes all its room or none: several begun messages that each held part of
    // theirs could otherwise wait on one another for ever.
    if (whole_ && front_) {
      if (!held_.allows(capacity - capacity_, Use::inFlight)) return;
    } else {
      capacity = std::size_t(std::min<uint64_t>(capacity, capacity_ + held_.room(Use::inFlight)));
      if (capacity <= capacity_) return;
    }
  }
  auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  if (end_ > begin_) std::memcpy(grown.get(), bytes_ + begin_, end_ - begin_);
  held_.take(capacity - capacity_, Use::inFlight);
  end_ -= begin_;
  begin_ = 0;
  own_ = std::move(grown);
  bytes_ = own_.get();
  capacity_ = capacity;
}

void MessageBuffer::release() {
  held_.give(capacity_, Use::inFlight);
  own_.reset();
  capacity_ = 0;
  bytes_ = nullptr;
  begin_ = end_ = 0;
  front_.reset();
}

std::span<uint8_t> MessageBuffer::roomForFront() {
  scratch_ = {};
  reserve(roomWanted(), false);
  return {own_.get() + end_, capacity_ - end_};
}

void MessageBuffer::keepRest(bool roomForMore) {
  scratch_ = {};
  if (malformed_) {
    inScratch_ = false;
    release();
    return;
  }
  const std::size_t rest = end_ - begin_;
  if (inScratch_) {
    inScratch_ = false;
    // The bytes stay where they were read while the room is made, which copies them there; messages
    // waiting behind replies that do not drain take only the room they need.
    if (capacity_ >= rest) {
      std::memcpy(own_.get(), bytes_ + begin_, rest);
      bytes_ = own_.get();
      begin_ = 0;
      end_ = rest;
    } else {
      reserve(rest, true);
    }
    if (roomForMore) reserve(roomWanted(), false);
    return;
  }
  if (rest == 0) {
    release();
    return;
  }
  std::memmove(own_.get(), own_.get() + begin_, rest);
  begin_ = 0;
  end_ = rest;
}

}  // namespace memfs
