#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>

#include "base/byte_buffer.hpp"
#include "base/error.hpp"
#include "ninep/dir.hpp"

namespace mount {

class FidHandle;

// The entries of one directory, in the order its reads brought them. Each stat record was checked
// and decoded once, as it arrived, and is kept decoded: its fixed fields and the sizes of its
// strings, then the strings, back to back in one store. That takes no more room than the records
// took on the wire, and showing an entry decodes nothing again. Move-only.
class Directory {
 public:
  // Goes over the entries in order; each is a view whose strings lie in the directory's store,
  // valid while the directory lives and is not moved.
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
      load();
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const Iterator& o) const { return at_ == o.at_; }

   private:
    friend class Directory;
    Iterator(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) { load(); }
    // Makes the view of the entry at at_, and finds where the next one begins.
    void load() {
      if (at_ == end_) return;
      KeptEntry e;
      std::memcpy(&e, at_, sizeof e);
      view_.type = e.type;
      view_.dev = e.dev;
      view_.qid = {e.qidType, e.qidVers, e.qidPath};
      view_.mode = e.mode;
      view_.atime = e.atime;
      view_.mtime = e.mtime;
      view_.length = e.length;
      next_ = at_ + sizeof e;
      view_.name = takeString(next_);
      view_.uid = takeString(next_);
      view_.gid = takeString(next_);
      view_.muid = takeString(next_);
    }

    const uint8_t* at_ = nullptr;
    const uint8_t* end_ = nullptr;
    const uint8_t* next_ = nullptr;
    ninep::DirView view_;
  };

  Iterator begin() const { return Iterator(store_.bytes().data(), storeEnd()); }
  Iterator end() const { return Iterator(storeEnd(), storeEnd()); }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  // The fixed fields of a kept entry. Its strings follow it in the store as the stat record holds
  // them: name, uid, gid and muid, each behind its 2-byte size, which was checked on arrival. It is
  // copied in and out whole, so it needs no alignment there.
  struct KeptEntry {
    uint64_t length;
    uint64_t qidPath;
    uint32_t qidVers;
    uint32_t dev;
    uint32_t mode;
    uint32_t atime;
    uint32_t mtime;
    uint16_t type;
    uint8_t qidType;
  };
  // The size field in front of each string.
  static constexpr std::size_t kStringSizeField = 2;

  // The string at p, which then moves past it.
  static std::string_view takeString(const uint8_t*& p) {
    uint16_t n;
    std::memcpy(&n, p, sizeof n);
    std::string_view s(reinterpret_cast<const char*>(p + kStringSizeField), n);
    p += kStringSizeField + n;
    return s;
  }

  // readDirectory fills it, one read's data at a time.
  friend base::Result<Directory> readDirectory(FidHandle& h, uint64_t limit);

  // Checks and decodes the whole stat records of one directory read's data, keeping their entries.
  // Data that end inside a record fail with "unexpected EOF", a malformed record with "malformed
  // Dir"; the directory is then of no further use.
  base::Result<> append(std::span<const uint8_t> data);

  const uint8_t* storeEnd() const { return store_.bytes().data() + store_.size(); }

  base::ByteBuffer store_;
  std::size_t count_ = 0;
};

}  // namespace mount
