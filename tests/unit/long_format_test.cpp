// The long-format line: mode column, date column and the line as a whole.
#include "commands/long_format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "commands/date_column.hpp"

namespace {

TEST(ModeString, ShowsTypeAndPermissionBitsOnly) {
  const std::pair<uint32_t, std::string> cases[] = {
      {0x800001ED, "drwxr-xr-x"}, {0x1A4, "-rw-r--r--"},          {0x400001FF, "-rwxrwxrwx"},
      {0, "----------"},          {0xFFFFFFFF, "drwxrwxrwx"},     {0x7FFFFE00, "----------"},
      {0124, "---x-w-r--"},       {ninep::kDirBit, "d---------"},
  };
  for (const auto& [mode, shown] : cases) EXPECT_EQ(commands::modeString(mode), shown) << std::hex << mode;
}

std::string dateIn(const char* zone, uint32_t mtime) {
  if (zone)
    setenv("TZ", zone, 1);
  else
    unsetenv("TZ");
  tzset();
  std::string out;
  commands::appendDateColumn(mtime, out);
  return out;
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

ninep::DirEntry entry(uint32_t mode, std::string uid, uint64_t length, std::string name) {
  ninep::DirEntry d;
  d.mode = mode;
  d.length = length;
  d.name = std::move(name);
  d.uid = std::move(uid);
  d.gid = "adm";
  return d;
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
  for (const auto& [d, line] : cases) EXPECT_EQ(f.format(d), line);
}

}  // namespace
