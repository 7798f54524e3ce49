#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace commands {

// The length of every date column.
inline constexpr std::size_t kDateColumnSize = 12;

// The 12-character date columns of one modification time after another, "Jan  2 15:04", in the
// process's time zone: the zone TZ names (UTC when TZ is empty or the zone cannot be loaded), the
// system's zone when TZ is unset. A time is an unsigned 32-bit count of seconds since 1970, so it
// never falls before 1970. A time equal to the last one converted is not converted again: the
// entries of one directory mostly share their modification times, and the process's zone stays
// what it was at its first conversion, so the same time always shows the same date.
class DateColumns {
 public:
  // The date column of mtime, kDateColumnSize characters, valid until the next call.
  std::string_view of(uint32_t mtime) {
    if (!converted_ || mtime != mtime_) convert(mtime);
    return std::string_view(text_, kDateColumnSize);
  }

 private:
  void convert(uint32_t mtime);

  bool converted_ = false;
  uint32_t mtime_ = 0;
  char text_[kDateColumnSize] = {};
};

}  // namespace commands
