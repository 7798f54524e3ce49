#include "tools/memfs/message_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace memfs {

MessageBuffer::~MessageBuffer() {
  budget_.give(capacity_);
}

bool MessageBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  if (!budget_.allows(capacity - capacity_)) return false;
  auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  if (end_ > begin_) std::memcpy(grown.get(), own_.get() + begin_, end_ - begin_);
  (void)budget_.take(capacity - capacity_);
  end_ -= begin_;
  begin_ = 0;
  own_ = std::move(grown);
  bytes_ = own_.get();
  capacity_ = capacity;
  return true;
}

void MessageBuffer::release() {
  budget_.give(capacity_);
  own_.reset();
  capacity_ = 0;
  bytes_ = nullptr;
  begin_ = end_ = 0;
  front_.reset();
}

std::span<uint8_t> MessageBuffer::roomForFront() {
  scratch_ = {};
  const std::size_t want = front_ ? std::max<std::size_t>(*front_, end_ - begin_) : kSmallestHold;
  if (!reserve(want)) return {};
  return {own_.get() + end_, capacity_ - end_};
}

bool MessageBuffer::keepRest(bool roomForMore) {
  if (malformed_) {
    inScratch_ = false;
    release();
    return true;
  }
  const std::size_t rest = end_ - begin_;
  if (inScratch_) {
    inScratch_ = false;
    const uint8_t* from = bytes_ + begin_;
    bytes_ = own_.get();
    begin_ = end_ = 0;
    if (rest == 0) return true;
    // Messages waiting behind replies that do not drain take only the room they need.
    const std::size_t want =
        roomForMore ? std::max(rest, front_ ? std::size_t(*front_) : kSmallestHold) : rest;
    if (!reserve(want)) {
      front_.reset();
      return false;
    }
    std::memcpy(own_.get(), from, rest);
    end_ = rest;
    return true;
  }
  if (begin_ == 0) return true;
  if (rest == 0) {
    release();
    return true;
  }
  std::memmove(own_.get(), own_.get() + begin_, rest);
  begin_ = 0;
  end_ = rest;
  return true;
}

}  // namespace memfs
