#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ninep/fcall.hpp"

// The three ways of going over a run of little-endian fields. A field routine is written once as a
// template over an io policy, calling io.u32(f.fid), io.str(f.uname), ... on references; with a Sizer
// it counts, with a Writer it encodes, with a Reader it decodes. Every policy has the same members:
//   u8 u16 u32 u64     an integer of that width
//   str                a string as its 2-byte length and its bytes
//   bytes16, bytes32   bytes behind a 2- or 4-byte count
//   count              a 2-byte count of the elements that follow; false (and nothing more to do)
//                      when it is above its limit or the run has already failed
namespace ninep::wire {

// The little-endian integer of type T whose bytes start at p.
template <class T>
inline T loadLittle(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native != std::endian::little) v = std::byteswap(v);
  return v;
}

// Counts the bytes a run of fields takes and checks every limit, writing nothing. Sizing comes
// first, so a message is refused before any of it is written and its buffer is reserved once. It
// also runs when compiling, to find the sizes of fixed layouts.
class Sizer {
 public:
  constexpr bool ok() const { return refusal_.empty(); }
  // Why the fields cannot be encoded: "string too long" or "too many walk elements".
  constexpr std::string_view refusal() const { return refusal_; }
  constexpr std::size_t size() const { return n_; }

  constexpr void u8(uint8_t) { n_ += 1; }
  constexpr void u16(uint16_t) { n_ += 2; }
  constexpr void u32(uint32_t) { n_ += 4; }
  constexpr void u64(uint64_t) { n_ += 8; }
  constexpr void str(std::string_view s) {
    if (s.size() > kMaxStringLength) refuse("string too long");
    n_ += 2 + s.size();
  }
  constexpr void bytes16(std::span<const uint8_t> b) {
    if (b.size() > kMaxStringLength) refuse("string too long");
    n_ += 2 + b.size();
  }
  constexpr void bytes32(std::span<const uint8_t> b) { n_ += 4 + b.size(); }
  constexpr bool count(uint16_t n, std::size_t max) {
    n_ += 2;
    if (n <= max) return true;
    refuse("too many walk elements");
    return false;
  }

 private:
  constexpr void refuse(std::string_view why) {
    if (refusal_.empty()) refusal_ = why;
  }
  std::size_t n_ = 0;
  std::string_view refusal_;
};

// Writes fields into bytes sized for them beforehand. It checks nothing: a Sizer has gone over the
// same fields first, and the room at the start is what it counted. bytes32 writes only its count:
// the bytes behind it end their message, and the encoder appends them, or a message's front leaves
// them to follow it.
class Writer {
 public:
  explicit Writer(uint8_t* at) : at_(at) {}

  void u8(uint8_t v) { *at_++ = v; }
  void u16(uint16_t v) { put(v); }
  void u32(uint32_t v) { put(v); }
  void u64(uint64_t v) { put(v); }
  void str(std::string_view s) {
    u16(uint16_t(s.size()));
    copy(s.data(), s.size());
  }
  void bytes16(std::span<const uint8_t> b) {
    u16(uint16_t(b.size()));
    copy(b.data(), b.size());
  }
  void bytes32(std::span<const uint8_t> b) { u32(uint32_t(b.size())); }
  bool count(uint16_t n, std::size_t max) {
    u16(n);
    return n <= max;
  }

 private:
  template <class T>
  void put(T v) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at_, &v, sizeof v);
    } else {
      for (std::size_t i = 0; i < sizeof v; i++) at_[i] = uint8_t(uint64_t(v) >> (8 * i));
    }
    at_ += sizeof v;
  }
  void copy(const void* p, std::size_t n) {
    if (n > 0) std::memcpy(at_, p, n);
    at_ += n;
  }
  uint8_t* at_;
};

// Reads fields from a byte span. Its failure sticks: a read past the end, or a count above its limit,
// fails the reader, and every later read leaves its field alone, so a caller checks ok() once after a
// run of reads. position() then stays where the failing field began: the offset of a string's or a
// count's own length field, or of the bytes that a count promised and the span does not hold.
// Strings and bytes are views into the span. A failure also ends the span where it stands, so that
// each later read fails on its length check alone.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : data_(b.data()), size_(b.size()) {}
  bool ok() const { return ok_; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return size_ - pos_; }
  // Fails the reader where it stands, as for bytes left over after the last field.
  void fail() {
    ok_ = false;
    size_ = pos_;
  }

  void u8(uint8_t& v) { get(v); }
  void u16(uint16_t& v) { get(v); }
  void u32(uint32_t& v) { get(v); }
  void u64(uint64_t& v) { get(v); }
  void str(std::string_view& s) {
    std::size_t start = pos_;
    uint16_t n = 0;
    u16(n);
    std::span<const uint8_t> b;
    take(n, b);
    if (!ok_) {
      pos_ = start;
      fail();
      return;
    }
    s = {reinterpret_cast<const char*>(b.data()), b.size()};
  }
  void str(std::string& s) {
    std::string_view v;
    str(v);
    s.assign(v);
  }
  void bytes16(std::span<const uint8_t>& b) {
    uint16_t n = 0;
    u16(n);
    take(n, b);
  }
  void bytes32(std::span<const uint8_t>& b) {
    uint32_t n = 0;
    u32(n);
    take(n, b);
  }
  bool count(uint16_t& n, std::size_t max) {
    uint16_t v = 0;
    u16(v);
    if (ok_ && v > max) {
      pos_ -= 2;
      fail();
    }
    if (!ok_) return false;
    n = v;
    return true;
  }

 private:
  template <class T>
  void get(T& v) {
    if (sizeof(T) > remaining()) {
      fail();
      return;
    }
    v = loadLittle<T>(data_ + pos_);
    pos_ += sizeof(T);
  }
  // A count of 0 fits even a failed reader's span, so the failure is tested as well.
  void take(std::size_t n, std::span<const uint8_t>& b) {
    if (!ok_ || n > remaining()) {
      fail();
      return;
    }
    b = {data_ + pos_, n};
    pos_ += n;
  }
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// A qid[13]: type[1] version[4] path[8].
template <class Io, class Q>
constexpr void qid(Io& io, Q& q) {
  io.u8(q.type);
  io.u32(q.vers);
  io.u64(q.path);
}

}  // namespace ninep::wire
