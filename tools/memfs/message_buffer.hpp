#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "ninep/fcall.hpp"
#include "tools/memfs/held.hpp"

namespace memfs {

// The bytes a connection has sent and that have not been taken yet, cut into messages at their size
// fields; each size field is read once. While nothing is held, bytes are received into the caller's
// scratch room and their whole messages taken from there; only what is left when the caller stops,
// an unfinished message or messages that must wait, is copied into room of the buffer's own.
//
// Everything is charged to held memory: the bytes of a read while they are in hand, and the buffer's
// own room, which is allocated without being filled and given back as soon as the buffer holds
// nothing. An unfinished message is given room as its bytes arrive, twice what has arrived of it at
// most (and kSmallestHold at least), never the whole of what its size field says before its bytes
// have come; or, when told to hold whole messages, room for all of it at once as soon as its size is
// known, so that a message once begun can always be finished, and none at all until that room is
// there. Bytes that find no room are left unread.
class MessageBuffer {
 public:
  // The least room an unfinished message is given.
  static constexpr std::size_t kSmallestHold = 512;

  // An empty buffer whose reads and room are charged to held.
  explicit MessageBuffer(Held& held) : held_(held) {}
  // Gives back its room.
  ~MessageBuffer();
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  // Where the next bytes received go. When the buffer holds nothing: as much of scratch as half the
  // room held memory has in flight, charged as in hand until keep(). Else its own room, grown for
  // more of the unfinished message at its front as far as there is room. Empty when there is no room
  // for a byte.
  std::span<uint8_t> room(std::span<uint8_t> scratch) {
    if (!empty()) return roomForFront();
    return roomInScratch(scratch);
  }
  // Whether an unfinished message is given room for all of it at once, from now on.
  void holdWhole(bool whole) { whole_ = whole; }

  // Takes the first n bytes of the room last given as received; n may be 0.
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
      tooLarge_ = size > limit;
      return {};
    }
    if (end_ - begin_ < size) return {};
    std::span<const uint8_t> message(bytes_ + begin_, size);
    begin_ += size;
    front_.reset();
    readFront();
    return message;
  }
  // Puts back the message next() gave last, which the caller could not take after all, so that the
  // next call gives it again.
  void putBack(std::span<const uint8_t> message) {
    begin_ -= message.size();
    front_ = uint32_t(message.size());
  }
  // Whether a size field below a header or above the limit has been met.
  bool malformed() const { return malformed_; }
  // Whether that size field was above the limit.
  bool tooLarge() const { return tooLarge_; }
  // The size field of the message at the front, once it has arrived.
  std::optional<uint32_t> frontSize() const { return front_; }

  // Ends a run of next(): the bytes of a read are no longer in hand, and those not taken are kept in
  // the buffer's own room, those received into scratch copied there. Bytes that were read are always
  // kept, whatever the room: they were charged while in hand. Copied bytes are given room for more
  // of an unfinished message at their front when roomForMore, as far as there is room; for themselves
  // alone when not. A malformed stream keeps nothing.
  void keep(bool roomForMore) {
    held_.give(inHand_, Held::Use::read);
    inHand_ = 0;
    if (inScratch_ && empty() && !malformed_) {
      inScratch_ = false;
      bytes_ = own_.get();
      begin_ = end_ = 0;
      return;
    }
    if (!inScratch_ && begin_ == 0 && !malformed_) return;
    keepRest(roomForMore);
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
  std::span<uint8_t> roomInScratch(std::span<uint8_t> scratch) {
    if (inHand_) held_.give(inHand_, Held::Use::read);  // room asked again before keep()
    // Half the room there is, so that the replies to the requests the read brings have the rest.
    inHand_ = held_.allows(2 * scratch.size(), Held::Use::read)
                  ? scratch.size()
                  : std::size_t(std::min<uint64_t>(scratch.size(), (held_.room(Held::Use::read) + 1) / 2));
    held_.take(inHand_, Held::Use::read);
    scratch_ = scratch.first(inHand_);
    return scratch_;
  }
  std::span<uint8_t> roomForFront();
  // The rest of keep(), past its fast paths: a malformed stream, bytes left in scratch, or bytes of
  // its own room of which some have been taken.
  void keepRest(bool roomForMore);
  // The room the unfinished message at the front is to have: all of it, or, unless whole messages
  // are held, twice what has arrived when that is less, and kSmallestHold at least.
  std::size_t roomWanted() const;
  // Room for capacity bytes in all, the held bytes moved to its start: taken whatever the room for
  // bytes already in hand; else, for whole messages, only when held memory has room for all of it,
  // and as far as it has room when not.
  void reserve(std::size_t capacity, bool whatever);
  void release();

  Held& held_;
  std::unique_ptr<uint8_t[]> own_;  // room allocated and charged, capacity_ bytes
  std::size_t capacity_ = 0;
  std::size_t inHand_ = 0;           // the bytes of the scratch room charged while a read is in hand
  const uint8_t* bytes_ = nullptr;   // own_, or the scratch room of the last receive
  std::span<uint8_t> scratch_;       // the scratch room last given by room()
  bool inScratch_ = false;           // the bytes lie in scratch, not in own_
  std::size_t begin_ = 0, end_ = 0;  // the bytes not yet taken, in bytes_
  std::optional<uint32_t> front_;    // the size field of the message at begin_, once read
  bool malformed_ = false;
  bool tooLarge_ = false;
  bool whole_ = false;
};

}  // namespace memfs
