// printf-style formatting of diagnostics, quoting, and the system's error texts.
#include "base/format.hpp"
#include "base/system_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Compares formatted, quoted and system error text with exact strings. formatf takes its arguments
// as a braced list of mixed types and fills the verbs from left to right; quote runs over a table
// of raw byte strings; systemErrorText is given errno values directly, so no system call has to
// fail.
TEST(Format, FillsVerbsInOrder) {
  EXPECT_EQ(base::formatf("open %s: %v", {"/a b", base::Error{"file does not exist"}}),
            "open /a b: file does not exist");
  EXPECT_EQ(base::formatf("invalid msize %d in Rversion", {uint32_t(131073)}),
            "invalid msize 131073 in Rversion");
  // An eight-bit integer prints as a number: 107 must not come out as the letter k.
  EXPECT_EQ(base::formatf("%v %v", {uint8_t(107), uint16_t(65535)}), "107 65535");
  EXPECT_EQ(base::formatf("100%% %q", {"x"}), "100% \"x\"");
}

TEST(Format, ArgumentsAreNeverFormats) {
  EXPECT_EQ(base::formatf("stat %s: %v", {"%s%d", "%v"}), "stat %s%d: %v");
}

struct QuoteCase {
  std::string in, out;
};

TEST(Quote, EscapesWhatIsNotPlainText) {
  const QuoteCase cases[] = {
      {"", "\"\""},
      {"yes", "\"yes\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\x00\\x01\\x1f\\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // valid UTF-8 stays
      {"\xff\xc3", "\"\\xff\\xc3\""},                                // invalid bytes, each escaped
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},                       // an encoded surrogate is invalid
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                                // an overlong form is invalid
      {"\xc2\x85", "\"\\u0085\""},                                   // a C1 control character
      {"\xe2\x80\xae", "\"\xe2\x80\xae\""},  // a format character stays: only a trace escapes it
  };
  for (const auto& c : cases) EXPECT_EQ(base::quote(c.in), c.out) << c.in;
}

TEST(SystemErrorText, IsLowerCase) {
  EXPECT_EQ(base::systemErrorText(ECONNREFUSED), "connection refused");
  EXPECT_EQ(base::systemErrorText(ENOENT), "no such file or directory");
  EXPECT_EQ(base::systemErrorText(EPIPE), "broken pipe");
  EXPECT_EQ(base::systemErrorText(ENOSPC), "no space left on device");
  EXPECT_EQ(base::systemErrorText(EISDIR), "is a directory");
}

}  // namespace
