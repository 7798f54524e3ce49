#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace mount {

class Mount;

// One fid on a Mount. Live from the walk that established it until its Tclunk or Tremove retires it
// (at the write attempt, whatever the reply). Move-only: there is exactly one owner of a fid, so no
// stale copy can look live after its number has been handed out again. Nothing is sent when a handle
// goes away; a live handle is given back only by an explicit clunk or remove.
class FidHandle {
  uint32_t fid_ = 0;
  Mount* mount_ = nullptr;

 public:
  FidHandle() = default;
  FidHandle(uint32_t fid, Mount* mount) : fid_(fid), mount_(mount) {}
  FidHandle(FidHandle&& o) noexcept
      : fid_(o.fid_), mount_(std::exchange(o.mount_, nullptr)), offset(o.offset) {}
  // Only a retired handle may take another's place: the fid of a live one would be lost without its
  // clunk, and its number never handed out again. Doing so is a programming error, and aborts.
  FidHandle& operator=(FidHandle&& o) noexcept {
    if (live()) std::abort();
    fid_ = o.fid_;
    mount_ = std::exchange(o.mount_, nullptr);
    offset = o.offset;
    return *this;
  }
  FidHandle(const FidHandle&) = delete;
  FidHandle& operator=(const FidHandle&) = delete;

  uint32_t fid() const { return fid_; }
  // The Mount the fid lives on; null once the handle is retired.
  Mount* mount() const { return mount_; }
  bool live() const { return mount_ != nullptr; }

  // The running file position of sequential reads and writes, from 0.
  int64_t offset = 0;

 private:
  friend class Mount;
  void retire() { mount_ = nullptr; }
};

}  // namespace mount
