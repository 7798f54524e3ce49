#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
// store, and each stat record of its data is checked and decoded once, as it is taken in: its fixed
// fields are kept at the record's front in the host's byte order (which on a little-endian host they
// have already), and its strings stay where the record holds them. So the listing takes no more room
// than it took on the wire, and showing an entry decodes nothing again. Move-only.
class Directory {
  // The fixed fields of an entry, at the front of its record in the store and laid out as the
  // record has them: size[2] type[2] dev[4] qid[13] mode[4] atime[4] mtime[4] length[8], but each in
  // the host's byte order. Every record is little-endian, so on a little-endian host a checked
  // record already is its kept entry; elsewhere each field is written back in the host's order. The
  // strings follow, name, uid, gid and muid, each behind its 2-byte size, all checked on arrival.
  // Packed, and read in place by field: it needs no alignment there.
  struct [[gnu::packed]] KeptEntry {
    uint16_t size;  // the record's length less these 2 bytes
    uint16_t type;
    uint32_t dev;
    uint8_t qidType;
    uint32_t qidVers;
    uint64_t qidPath;
    uint32_t mode;
    uint32_t atime;
    uint32_t mtime;
    uint64_t length;
  };
  // Where a stat record's strings start: right after the fields of its kept entry.
  static constexpr std::size_t kStringsAt = sizeof(KeptEntry);
  static_assert(offsetof(KeptEntry, type) == 2 && offsetof(KeptEntry, dev) == 4 &&
                    offsetof(KeptEntry, qidType) == 8 && offsetof(KeptEntry, qidVers) == 9 &&
                    offsetof(KeptEntry, qidPath) == 13 && offsetof(KeptEntry, mode) == 21 &&
                    offsetof(KeptEntry, atime) == 25 && offsetof(KeptEntry, mtime) == 29 &&
                    offsetof(KeptEntry, length) == 33 && kStringsAt == 41,
                "a kept entry has the fixed fields of a stat record, each where the record has it");
  static constexpr std::size_t kStringSizeField = 2;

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
    using Payload = std::span<const uint8_t>;
    Iterator(const Payload* payload, const Payload* last) : payload_(payload), last_(last) {
      if (payload_ != last_) enter();
      settle();
    }
    // Starts on the payload payload_ points to.
    void enter() {
      at_ = payload_->data();
      end_ = at_ + payload_->size();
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
    // Each field is read from its place in the kept entry, straight into the view.
    template <class T>
    T kept(std::size_t offset) const {
      T v;
      std::memcpy(&v, at_ + offset, sizeof v);
      return v;
    }
    void load() {
      view_.type = kept<uint16_t>(offsetof(KeptEntry, type));
      view_.dev = kept<uint32_t>(offsetof(KeptEntry, dev));
      view_.qid.type = kept<uint8_t>(offsetof(KeptEntry, qidType));
      view_.qid.vers = kept<uint32_t>(offsetof(KeptEntry, qidVers));
      view_.qid.path = kept<uint64_t>(offsetof(KeptEntry, qidPath));
      view_.mode = kept<uint32_t>(offsetof(KeptEntry, mode));
      view_.atime = kept<uint32_t>(offsetof(KeptEntry, atime));
      view_.mtime = kept<uint32_t>(offsetof(KeptEntry, mtime));
      view_.length = kept<uint64_t>(offsetof(KeptEntry, length));
      next_ = at_ + sizeof(uint16_t) + kept<uint16_t>(offsetof(KeptEntry, size));
      const uint8_t* p = at_ + kStringsAt;
      view_.name = takeString(p);
      view_.uid = takeString(p);
      view_.gid = takeString(p);
      view_.muid = takeString(p);
    }

    const Payload* payload_ = nullptr;
    const Payload* last_ = nullptr;
    const uint8_t* at_ = nullptr;   // the entry viewed, nullptr at the end
    const uint8_t* end_ = nullptr;  // the end of its payload
    const uint8_t* next_ = nullptr;
    ninep::DirView view_;
  };

  Iterator begin() const { return Iterator(payloads_.data(), payloads_.data() + payloads_.size()); }
  Iterator end() const {
    const std::span<const uint8_t>* last = payloads_.data() + payloads_.size();
    return Iterator(last, last);
  }
  std::size_t size() const { return count_; }

  // Room at the end of the store for the next reply, n bytes with its header: the store grows, at
  // least doubling, when it has less. Fails with "cannot allocate memory", the directory as it was.
  base::Result<std::span<uint8_t>> roomFor(std::size_t n);

  // Takes in the data of a reply that was read into the room roomFor gave last, where they lie in
  // it: checks and decodes their whole stat records and keeps their entries. Data that end inside a
  // record fail with "unexpected EOF", a malformed record with "malformed Dir"; the directory is
  // then of no further use.
  base::Result<> take(std::span<const uint8_t> data);

 private:
  // The string at p, which then moves past it.
  static std::string_view takeString(const uint8_t*& p) {
    uint16_t n;
    std::memcpy(&n, p, sizeof n);
    std::string_view s(reinterpret_cast<const char*>(p + kStringSizeField), n);
    p += kStringSizeField + n;
    return s;
  }

  // Checks and decodes the whole stat records of one reply's data, which lie in the store at
  // offset, and keeps their entries there. Data that end inside a record fail with "unexpected
  // EOF", a malformed record with "malformed Dir"; the directory is then of no further use.
  base::Result<> keep(std::size_t offset, std::size_t size);

  base::ByteBuffer store_;                          // the replies, one after another, headers and all
  std::vector<std::span<const uint8_t>> payloads_;  // the data of each, in the store
  std::size_t count_ = 0;
};

}  // namespace mount
