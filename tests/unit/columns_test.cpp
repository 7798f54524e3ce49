#include "commands/columns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commands/long_format.hpp"
#include "tests/unit/small_stack.hpp"

namespace {

struct ColumnsCase {
  const char* name;
  std::string_view input;
  std::string_view expected;
};

// 0xFF opens and closes an escaped run; literals are split after it so that the next character is
// not read as part of the hex escape.
const ColumnsCase kCases[] = {
    {"PlainLongFormatLine", "drwxr-xr-x\tadm\tadm\t0\tMar  5 14:03\tlogs\n",
     "drwxr-xr-x adm adm 0 Mar  5 14:03 logs\n"},
    {"EmptyOwnerShowsAsTwoSpaces", "-rw-r--r--\t\tadm\t0\tJan  1 00:00\tf\n",
     "-rw-r--r--  adm 0 Jan  1 00:00 f\n"},
    {"TabInNameShowsAsOneSpace", "-rw-r--r--\tadm\tadm\t0\tJan  1 00:00\ta\tb\n",
     "-rw-r--r-- adm adm 0 Jan  1 00:00 a b\n"},
    {"NewlineInOwnerPadsSecondLineToModeColumn", "-rw-r--r--\tab\ncd\tadm\t0\tJan  1 00:00\tf\n",
     "-rw-r--r-- ab\ncd         adm 0 Jan  1 00:00 f\n"},
    {"ColumnAlignsConsecutiveLines", "a\tbbb\tc\naaa\tb\tc\n", "a   bbb c\naaa b   c\n"},
    {"LineWithoutColumnEndsItsBlock", "a\tbbbb\tc\nd\te\nfff\tg\th\n", "a   bbbb c\nd   e\nfff g h\n"},
    {"LineWithoutTabEndsAllBlocks", "aaaa\tb\nc\nd\te\n", "aaaa b\nc\nd e\n"},
    {"FormFeedEndsAllBlocksAndPrintsNewline", "aaaa\tb\fc\td\n", "aaaa b\nc d\n"},
    {"VerticalTabEndsCell", "a\vb\naaa\vb\n", "a   b\naaa b\n"},
    {"EmptyCellGivesPaddingAlone", "\tx\nab\ty\n", "   x\nab y\n"},
    {"TwoByteCharacterCountsOne", "é\tx\nab\ty\n", "é  x\nab y\n"},
    {"FourByteCharacterCountsOne", "\xF0\x9F\x98\x80\tx\nab\ty\n", "\xF0\x9F\x98\x80  x\nab y\n"},
    {"TruncatedSequenceAndStrayByteCountOneEach", "\xE2\x82\xFE\tx\nabcd\ty\n", "\xE2\x82\xFE  x\nabcd y\n"},
    {"EncodedSurrogateCountsOnePerByte", "\xED\xA0\x80\tx\nabcd\ty\n", "\xED\xA0\x80  x\nabcd y\n"},
    {"EscapedTabIsTextAndMarkersTakeNoWidth",
     "\xFF"
     "a\tb\xFF\tx\nabcde\ty\n",
     "\xFF"
     "a\tb\xFF   x\nabcde y\n"},
    {"EscapedNewlineIsText",
     "\xFF"
     "a\nb\xFF\tx\nabcd\ty\n",
     "\xFF"
     "a\nb\xFF  x\nabcd y\n"},
    {"UnterminatedEscapeRunsToEnd",
     "a\tb\xFF"
     "c\td\ne",
     "a b\xFF"
     "c\td\ne"},
    {"TextAfterLastLineEndHasNoNewline", "a\tb", "a b"},
    {"TrailingTabWithoutLineEndAddsNoPadding", "a\t", "a"},
    {"EmptyLinesStayEmpty", "\n\n", "\n\n"},
    {"EmptyInputGivesNothing", "", ""},
};

class ColumnFormatterTest : public testing::TestWithParam<ColumnsCase> {};

TEST_P(ColumnFormatterTest, WholeTextAppendsFormattedOutput) {
  commands::ColumnFormatter formatter;
  formatter.write(GetParam().input);
  std::string out = "kept:";
  formatter.flush(out);
  EXPECT_EQ(out, "kept:" + std::string(GetParam().expected));
  formatter.flush(out);
  EXPECT_EQ(out, "kept:" + std::string(GetParam().expected)) << "a second flush must add nothing";
}

TEST_P(ColumnFormatterTest, ByteAtATimeMatchesWholeText) {
  commands::ColumnFormatter formatter;
  for (char ch : GetParam().input) formatter.write(std::string_view(&ch, 1));
  std::string out;
  formatter.flush(out);
  EXPECT_EQ(out, GetParam().expected);
}

TEST_P(ColumnFormatterTest, ReuseAfterFlushActsAsNew) {
  commands::ColumnFormatter formatter;
  // Leaves two lines of cells, an open escape and a line flushed by a line end behind.
  formatter.write(
      "lone\nwide first cell\tq\nnext\t\xFF"
      "open escape\t\n");
  std::string discarded;
  formatter.flush(discarded);
  ASSERT_FALSE(discarded.empty());
  formatter.write(GetParam().input);
  std::string out;
  formatter.flush(out);
  EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ColumnFormatterTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ColumnsCase>& info) { return info.param.name; });

// A line formatted at once comes out as writing its cells with their tabs and newline and flushing
// would make it: every byte value at every place of each cell, so that both the plain lines and the
// others are covered; and while text is still buffered, the line joins it.
TEST(ColumnFormatterLine, FormatsAsWriteAndFlush) {
  auto written = [](const std::string& before, const std::vector<std::string>& cells) {
    commands::ColumnFormatter f;
    f.write(before);
    for (std::size_t i = 0; i < cells.size(); i++) f.write(cells[i] + (i + 1 < cells.size() ? "\t" : "\n"));
    std::string out;
    f.flush(out);
    return out;
  };
  auto formatted = [](const std::string& before, const std::vector<std::string>& cells) {
    commands::ColumnFormatter f;
    f.write(before);
    std::vector<std::string_view> views(cells.begin(), cells.end());
    switch (views.size()) {
      case 2:
        return std::string(f.formatLine(std::span<const std::string_view, 2>(views.data(), 2)));
      case 5:
        return std::string(f.formatLine(std::span<const std::string_view, 5>(views.data(), 5)));
    }
    ADD_FAILURE() << "no line of " << views.size() << " cells";
    return std::string();
  };
  // A line of several words; one shorter than a word; and one of cells from 1 to 17 bytes that
  // spans more than two blocks of the bytes tested at once.
  const std::vector<std::string> lines[] = {{"mode", "owner", "", "12", "\xc3\xa9t\xc3\xa9"},
                                            {"a", "bc"},
                                            {"a", "abcdefg", "0123456789abcde", "0123456789abcdefg", "xyz"}};
  for (const std::vector<std::string>& line : lines) {
    for (const std::string& before : {std::string(), std::string("x\tlonger cell\t")}) {
      EXPECT_EQ(formatted(before, line), written(before, line));
      for (std::size_t cell = 0; cell < line.size(); cell++) {
        for (std::size_t at = 0; at <= line[cell].size(); at++) {
          for (int b = 0; b < 256; b++) {
            std::vector<std::string> cells = line;
            cells[cell].insert(at, 1, char(b));
            EXPECT_EQ(formatted(before, cells), written(before, cells))
                << "byte " << b << " in cell " << cell << " at " << at << " after " << before.size();
          }
        }
      }
    }
  }
  EXPECT_EQ(formatted("", {"a", "b"}), "a b\n");
}

constexpr std::size_t kSmallStack = 256 * 1024;
constexpr std::size_t kManyTabs = 100000;

// A line of 100,000 cells, each in a column of its own, formats in the stack of a small thread.
TEST(ColumnFormatterDepth, HundredThousandCellsNeedNoDeepStack) {
  const std::string input = std::string(kManyTabs, '\t') + "end\n" + std::string(kManyTabs, 'x') + "\tend\n";
  std::string out;
  support::runOnSmallStack(kSmallStack, [&] {
    commands::ColumnFormatter formatter;
    formatter.write(input);
    formatter.flush(out);
  });
  // The empty cells of the first line are one space wide, except the first: the second line's
  // first cell shares its column and is as wide.
  EXPECT_EQ(out, std::string(kManyTabs + 1, ' ') + std::string(kManyTabs - 1, ' ') + "end\n" +
                     std::string(kManyTabs, 'x') + " end\n");
}

// The same through the long-format line of an entry whose name is 100,000 tabs: each shows as one
// space.
TEST(ColumnFormatterDepth, NameOfHundredThousandTabsShowsAsSpaces) {
  ninep::DirEntry d;
  d.mode = 0644;
  d.uid = d.gid = "adm";
  d.name = std::string(kManyTabs, '\t');
  std::string line;
  setenv("TZ", "UTC", 1);
  tzset();
  support::runOnSmallStack(kSmallStack, [&] {
    commands::LongFormat f;
    line = f.format(ninep::viewOf(d));
  });
  EXPECT_EQ(line, "-rw-r--r-- adm adm 0 Jan  1 00:00 " + std::string(kManyTabs, ' ') + "\n");
}

}  // namespace
