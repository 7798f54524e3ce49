/*
 * Keeps armed deadlines in a binary min-heap of borrowed pointers, the earliest at the front. Each
 * deadline records its set and its index, so it is moved or removed without a search, and
 * whichever of the two is destroyed first unlinks the other.
 */
#include "tools/memfs/deadlines.hpp"

#include <algorithm>

namespace memfs {

Deadline::~Deadline() {
  if (set_) set_->disarm(*this);
}

Deadlines::~Deadlines() {
  for (Deadline* d : heap_) d->set_ = nullptr;
}

void Deadlines::put(Deadline* d, std::size_t i) {
  heap_[i] = d;
  d->index_ = i;
}

// Moves the entry at i up or down to its place; d is written only once, at the end.
void Deadlines::restore(std::size_t i) {
  Deadline* d = heap_[i];
  while (i > 0) {
    std::size_t parent = (i - 1) / 2;
    if (heap_[parent]->at_ <= d->at_) break;
    put(heap_[parent], i);
    i = parent;
  }
  for (;;) {
    std::size_t child = 2 * i + 1;
    if (child >= heap_.size()) break;
    if (child + 1 < heap_.size() && heap_[child + 1]->at_ < heap_[child]->at_) child++;
    if (d->at_ <= heap_[child]->at_) break;
    put(heap_[child], i);
    i = child;
  }
  put(d, i);
}

void Deadlines::arm(Deadline& d, Clock::time_point at) {
  if (d.set_ && d.set_ != this) d.set_->disarm(d);
  if (!d.set_) {
    heap_.push_back(&d);
    d.set_ = this;
    d.index_ = heap_.size() - 1;
  }
  d.at_ = at;
  restore(d.index_);
}

void Deadlines::disarm(Deadline& d) {
  if (d.set_ != this) return;
  std::size_t i = d.index_;
  Deadline* last = heap_.back();
  heap_.pop_back();
  d.set_ = nullptr;
  if (last == &d) return;
  // The last entry fills the gap and may be earlier than its new parent, so restore looks both
  // ways.
  put(last, i);
  restore(i);
}

Deadline* Deadlines::takeDue(Clock::time_point now) {
  if (heap_.empty() || heap_.front()->at_ > now) return nullptr;
  Deadline* d = heap_.front();
  disarm(*d);
  return d;
}

int Deadlines::waitMilliseconds(Clock::time_point now) const {
  if (heap_.empty()) return -1;
  // Rounded up: 0.2 ms left gives 1, where 0 would end the wait before the deadline is due.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(heap_.front()->at_ - now).count();
  return int(std::clamp<decltype(wait)>(wait, 0, 1 << 30));
}

}  // namespace memfs
