// The long-format line: mode column, date column and the line as a whole.
#include "commands/long_format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "commands/columns.hpp"
#include "commands/date_column.hpp"

namespace {

// The date column of a time, converted afresh in the zone given (the system's when none).
std::string dateIn(const char* zone, uint32_t mtime) {
  if (zone)
    setenv("TZ", zone, 1);
  else
    unsetenv("TZ");
  tzset();
  return std::string(commands::DateColumns().of(mtime));
}

TEST(DateColumn, TwelveCharactersInTheProcessZone) {
  struct Case {
    const char* zone;
    uint32_t mtime;
    std::string shown;
  } cases[] = {
      {"UTC", 0, "Jan  1 00:00"},
      {"UTC", 4294967295u, "Feb  7 06:28"},  // unsigned: a date in 2106, not before 1970
      {"UTC", 2147483648u, "Jan 19 03:14"},  // 2038, not 1901
      {"UTC", 1709647380, "Mar  5 14:03"},
      {"", 0, "Jan  1 00:00"},                  // empty TZ is UTC
      {"Nowhere/Atlantis", 0, "Jan  1 00:00"},  // a zone that cannot be loaded is UTC
      {"JST-9", 0, "Jan  1 09:00"},
      {"EST5EDT,M3.2.0,M11.1.0", 1720000000, "Jul  3 05:46"},  // summer time applies
  };
  for (const auto& c : cases) EXPECT_EQ(dateIn(c.zone, c.mtime), c.shown) << c.zone << " " << c.mtime;
  dateIn("UTC", 0);
}

// Converting only a time that differs from the last one shows what converting every time shows,
// across a change of summer time too.
TEST(DateColumns, SameAsConvertingEachTime) {
  dateIn("EST5EDT,M3.2.0,M11.1.0", 0);
  const uint32_t changeToSummer = 1710054000;  // 10 March 2024, 07:00 UTC: 02:00 becomes 03:00
  const uint32_t times[] = {
      0,  0, 59,          60,          changeToSummer - 1, changeToSummer - 1, changeToSummer,
      59, 0, 4294967295u, 4294967295u, changeToSummer};
  commands::DateColumns dates;
  for (uint32_t t : times) EXPECT_EQ(dates.of(t), commands::DateColumns().of(t)) << t;
  dateIn("UTC", 0);
}

ninep::DirEntry entry(uint32_t mode, std::string uid, uint64_t length, std::string name) {
  ninep::DirEntry d;
  d.mode = mode;
  d.length = length;
  d.name = std::move(name);
  d.uid = std::move(uid);
  d.gid = "adm";
  return d;
}

TEST(LongFormat, ModeColumnShowsTypeAndPermissionBitsOnly) {
  dateIn("UTC", 0);
  const std::pair<uint32_t, std::string> cases[] = {
      {0x800001ED, "drwxr-xr-x"}, {0x1A4, "-rw-r--r--"},          {0x400001FF, "-rwxrwxrwx"},
      {0, "----------"},          {0xFFFFFFFF, "drwxrwxrwx"},     {0x7FFFFE00, "----------"},
      {0124, "---x-w-r--"},       {ninep::kDirBit, "d---------"},
  };
  commands::LongFormat f;
  for (const auto& [mode, shown] : cases)
    EXPECT_EQ(f.format(ninep::viewOf(entry(mode, "u", 0, "n"))), shown + " u adm 0 Jan  1 00:00 n\n")
        << std::hex << mode;
}

TEST(LongFormat, FieldsSeparatedByOneSpaceEachLineOnItsOwn) {
  dateIn("UTC", 0);
  commands::LongFormat f;
  const std::pair<ninep::DirEntry, std::string> cases[] = {
      {entry(0x800001ED, "adm", 0, "logs"), "drwxr-xr-x adm adm 0 Jan  1 00:00 logs\n"},
      {entry(0x1A4, "", 5, "f"), "-rw-r--r--  adm 5 Jan  1 00:00 f\n"},
      {entry(0x1A4, "u", 18446744073709551615ull, "big"),
       "-rw-r--r-- u adm 18446744073709551615 Jan  1 00:00 big\n"},
      {entry(0x1A4, "u", 1, "a\tb"), "-rw-r--r-- u adm 1 Jan  1 00:00 a b\n"},
      {entry(0x1A4, "ab\ncd", 1, "f"), "-rw-r--r-- ab\ncd         adm 1 Jan  1 00:00 f\n"},
  };
  // One formatter used for every entry must align no entry with another.
  for (const auto& [d, line] : cases) EXPECT_EQ(f.format(ninep::viewOf(d)), line);
}

// Whatever the fields hold, the line is what a new column formatter makes of the six fields joined
// by tabs and ended by a newline, whether or not a byte in them is one the formatter acts on.
TEST(LongFormat, LineIsWhatANewFormatterMakesOfTheTabbedFields) {
  dateIn("UTC", 0);
  const std::string strings[] = {"",
                                 "a",
                                 "bench",
                                 "f0042424",
                                 "a\tb",
                                 "\tlead",
                                 "x\v",
                                 "ab\ncd",
                                 "\f",
                                 "\xFF"
                                 "esc",
                                 "\xFF"
                                 "a\tb\xFF",
                                 "é",
                                 "日本",
                                 "longer than eight bytes",
                                 "\x08\x0D\x7F\x80\xFE"};
  const uint64_t lengths[] = {0, 7, 12345, 18446744073709551615ull};
  const std::pair<uint32_t, std::string> modes[] = {{0x1A4, "-rw-r--r--"}, {0x800001ED, "drwxr-xr-x"}};
  commands::LongFormat f;
  int n = 0;
  for (const std::string& uid : strings) {
    for (const std::string& name : strings) {
      const auto& [mode, modeColumn] = modes[n % 2];
      ninep::DirEntry d = entry(mode, uid, lengths[n % 4], name);
      d.gid = strings[n % std::size(strings)];
      d.mtime = uint32_t(n) * 86399u;
      n++;
      std::string text = modeColumn + "\t" + d.uid + "\t" + d.gid + "\t" + std::to_string(d.length) + "\t";
      text += commands::DateColumns().of(d.mtime);
      text += "\t" + d.name + "\n";
      commands::ColumnFormatter fresh;
      fresh.write(text);
      std::string expected;
      fresh.flush(expected);
      EXPECT_EQ(f.format(ninep::viewOf(d)), expected) << testing::PrintToString(text);
    }
  }
}

}  // namespace
