/*
 * Builds the date text piece by piece at a fixed width, and refills the one-entry cache behind
 * DateColumns::of.
 */
#include "commands/date_column.hpp"

#include <ctime>

namespace commands {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Expects v from 0 to 99: 5 gives "05" with pad '0' and " 5" with a space.
void appendTwoDigits(std::string& out, int v, char pad) {
  out += v >= 10 ? char('0' + v / 10) : pad;
  out += char('0' + v % 10);
}

}  // namespace

void appendDateColumn(uint32_t mtime, std::string& out) {
  // The C library loads the zone once per process, on the first conversion.
  std::time_t t = static_cast<std::time_t>(mtime);
  std::tm tm{};
  // The UTC fallback fills tm when the local conversion fails.
  if (!localtime_r(&t, &tm)) gmtime_r(&t, &tm);
  out += kMonths[tm.tm_mon];
  out += ' ';
  appendTwoDigits(out, tm.tm_mday, ' ');
  out += ' ';
  appendTwoDigits(out, tm.tm_hour, '0');
  out += ':';
  appendTwoDigits(out, tm.tm_min, '0');
}

void DateColumns::convert(uint32_t mtime) {
  std::string text;
  appendDateColumn(mtime, text);
  // Copies 3+1+2+1+2+1+2 = 12 characters, which fill text_ with no terminator.
  text.copy(text_, kDateColumnSize);
  mtime_ = mtime;
  converted_ = true;
}

}  // namespace commands
