#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "base/byte_buffer.hpp"
#include "base/error.hpp"
#include "ninep/dir.hpp"

namespace mount {

// The entries of one directory, in the order its reads brought them. Its reader fills it one reply
// at a time: each reply is read straight into the room the directory gives at the end of its one
// store, and each stat record of its data is checked once, as it is taken in, and kept there as it
// came: showing an entry reads its fields from where they lie and decodes nothing again. So the
// listing takes no more room than it took on the wire. Move-only.
class Directory {
  // Where the data of one reply lie in the store: found by their offset, they stay valid as the
  // store grows and moves.
  struct Payload {
    std::size_t offset = 0;
    std::size_t size = 0;
  };

 public:
  // Goes over the entries in order; each is a view whose strings lie in the directory's store,
  // valid while the directory lives.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ninep::DirView;
    using difference_type = std::ptrdiff_t;
    using pointer = const ninep::DirView*;
    using reference = const ninep::DirView&;

    Iterator() = default;
    const ninep::DirView& operator*() const { return view_; }
    const ninep::DirView* operator->() const { return &view_; }
    Iterator& operator++() {
      at_ = next_;
      settle();
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++*this;
      return was;
    }
    // Each place holds an entry of its own, and the end none.
    bool operator==(const Iterator& o) const { return at_ == o.at_; }

   private:
    friend class Directory;
    Iterator(const uint8_t* store, const Payload* payload, const Payload* last)
        : store_(store), payload_(payload), last_(last) {
      if (payload_ != last_) enter();
      settle();
    }
    // Starts on the payload payload_ points to.
    void enter() {
      at_ = store_ + payload_->offset;
      end_ = at_ + payload_->size;
    }
    // Moves past the end of each payload to the start of the next, then views the entry there.
    void settle() {
      while (at_ == end_ && payload_ != last_) {
        if (++payload_ == last_) {
          at_ = end_ = nullptr;
        } else {
          enter();
        }
      }
      if (at_ != end_) load();
    }
    // The entry's record was checked when it was kept.
    void load() {
      const auto record = ninep::DirRecord::checked(at_);
      next_ = at_ + record.size();
      record.read(view_);
    }

    const uint8_t* store_ = nullptr;  // the directory's store, where the payloads lie
    const Payload* payload_ = nullptr;
    const Payload* last_ = nullptr;
    const uint8_t* at_ = nullptr;   // the entry viewed, nullptr at the end
    const uint8_t* end_ = nullptr;  // the end of its payload
    const uint8_t* next_ = nullptr;
    ninep::DirView view_;
  };

  Iterator begin() const {
    return Iterator(store_.bytes().data(), payloads_.data(), payloads_.data() + payloads_.size());
  }
  Iterator end() const {
    const Payload* last = payloads_.data() + payloads_.size();
    return Iterator(store_.bytes().data(), last, last);
  }
  std::size_t size() const { return count_; }

  // Room at the end of the store for the next reply, n bytes with its header: the store grows, at
  // least doubling, when it has less. Fails with "cannot allocate memory", the directory as it was.
  base::Result<std::span<uint8_t>> roomFor(std::size_t n);

  // Takes in the data of a reply that was read into the room roomFor gave last, where they lie in
  // it: checks their whole stat records and keeps them. Data that end inside a record fail with
  // "unexpected EOF", a malformed record with "malformed Dir"; the directory is then of no further
  // use.
  base::Result<> take(std::span<const uint8_t> data);

 private:
  base::ByteBuffer store_;         // the replies, one after another, headers and all
  std::vector<Payload> payloads_;  // the data of each, in the store
  std::size_t count_ = 0;
};

}  // namespace mount
