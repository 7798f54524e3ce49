#include "commands/date_column.hpp"

#include <ctime>

namespace commands {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes v in two characters at p, the first pad when v is below 10, and returns the end.
char* writeTwoDigits(char* p, int v, char pad) {
  *p++ = v >= 10 ? char('0' + v / 10) : pad;
  *p++ = char('0' + v % 10);
  return p;
}

}  // namespace

void DateColumns::convert(uint32_t mtime) {
  // The C library loads the zone once per process, on the first conversion.
  std::time_t t = static_cast<std::time_t>(mtime);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) gmtime_r(&t, &tm);
  char* p = text_;
  for (const char* m = kMonths[tm.tm_mon]; *m; m++) *p++ = *m;
  *p++ = ' ';
  p = writeTwoDigits(p, tm.tm_mday, ' ');
  *p++ = ' ';
  p = writeTwoDigits(p, tm.tm_hour, '0');
  *p++ = ':';
  writeTwoDigits(p, tm.tm_min, '0');
  mtime_ = mtime;
  converted_ = true;
}

}  // namespace commands
