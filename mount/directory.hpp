#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>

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
    void load();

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
