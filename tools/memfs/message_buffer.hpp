#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "ninep/fcall.hpp"
#include "tools/memfs/file_data.hpp"

namespace memfs {

// The bytes a connection has sent and that have not been taken yet, cut into messages at their size
// fields; each size field is read once. While nothing is held, bytes are received into the caller's
// scratch room and their whole messages taken from there; only what is left when the caller stops,
// an unfinished message or messages that must wait, is copied into room of the buffer's own. That
// room is allocated without being filled, charged to a budget, and given back as soon as the buffer
// holds nothing.
class MessageBuffer {
 public:
  // What an unfinished message whose size field has not arrived yet is given room for.
  static constexpr std::size_t kSmallestHold = 4096;

  // An empty buffer whose own room is charged to budget.
  explicit MessageBuffer(Budget& budget) : budget_(budget) {}
  // Gives back its room.
  ~MessageBuffer();
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  // Where the next bytes received go: scratch when the buffer holds nothing, else its own room,
  // grown to hold the whole of the unfinished message at its front (or kSmallestHold bytes while
  // that message's size is not known). Empty when the budget has no room for that.
  std::span<uint8_t> room(std::span<uint8_t> scratch) {
    if (!empty()) return roomForFront();
    scratch_ = scratch;
    return scratch;
  }
  // Takes the first n bytes of the room last given as received.
  void received(std::size_t n) {
    if (scratch_.empty()) {
      end_ += n;
    } else {
      bytes_ = scratch_.data();
      inScratch_ = true;
      begin_ = 0;
      end_ = n;
    }
    readFront();
  }

  // The whole message at the front, its size field included, which the buffer no longer holds; its
  // bytes stay where they lie until keep(). Empty when the front is not a whole message, and for
  // good from the first size field below a header or above limit, which malformed() then says.
  std::span<const uint8_t> next(uint32_t limit) {
    if (malformed_ || !front_) return {};
    const uint32_t size = *front_;
    // A size that no message can have, or more than was agreed, means the stream cannot be trusted.
    if (size < ninep::kHeaderSize || size > limit) {
      malformed_ = true;
      return {};
    }
    if (end_ - begin_ < size) return {};
    std::span<const uint8_t> message(bytes_ + begin_, size);
    begin_ += size;
    front_.reset();
    readFront();
    return message;
  }
  // Whether a size field below a header or above the limit has been met.
  bool malformed() const { return malformed_; }

  // Ends a run of next(): the bytes not taken are kept in the buffer's own room, those received into
  // scratch copied there. Copied bytes are given room for the whole of an unfinished message at
  // their front when roomForMore (kSmallestHold bytes while its size is not known), and room for
  // themselves alone when not. False, holding nothing, when the budget has no room for them. A
  // malformed stream keeps nothing.
  bool keep(bool roomForMore) {
    if (inScratch_ && empty() && !malformed_) {
      inScratch_ = false;
      begin_ = end_ = 0;
      return true;
    }
    if (!inScratch_ && begin_ == 0 && !malformed_) return true;
    return keepRest(roomForMore);
  }

  // Whether it holds no bytes.
  bool empty() const { return begin_ == end_; }
  // Whether it holds a whole message at its front, by its size field alone.
  bool holdsWhole() const { return front_ && end_ - begin_ >= *front_; }
  // Whether it holds the start of a message that has not arrived whole.
  bool unfinished() const { return !empty() && !holdsWhole(); }

 private:
  // Reads the size field at the front when it has arrived and has not been read.
  void readFront() {
    if (!front_ && end_ > begin_) front_ = ninep::sizeField({bytes_ + begin_, end_ - begin_});
  }
  std::span<uint8_t> roomForFront();
  bool keepRest(bool roomForMore);
  // Room for capacity bytes in all; false, changing nothing, when the budget has none.
  bool reserve(std::size_t capacity);
  void release();

  Budget& budget_;
  std::unique_ptr<uint8_t[]> own_;  // room allocated and charged, capacity_ bytes
  std::size_t capacity_ = 0;
  const uint8_t* bytes_ = nullptr;   // own_, or the scratch room of the last receive
  std::span<uint8_t> scratch_;       // the scratch room last given by room()
  bool inScratch_ = false;           // the bytes lie in scratch, not in own_
  std::size_t begin_ = 0, end_ = 0;  // the bytes not yet taken, in bytes_
  std::optional<uint32_t> front_;    // the size field of the message at begin_, once read
  bool malformed_ = false;
};

}  // namespace memfs
