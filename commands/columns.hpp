#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace commands {
// Elastic tab stops: minimum cell width 0, tab width 8, padding 1, pad character space, no options.
class ColumnFormatter {
 public:
  void write(std::string_view text);  // buffers text; cells and lines are recognised as it arrives
  void flush(std::string& out);  // formats all buffered text, APPENDS it to out, and resets to the state of a
                                 // new formatter

  // Formats one line of cells as write and flush would, given the cells with a tab after each but
  // the last and a newline after that, and returns the text, valid until the next call. A line of
  // cells that hold none of the bytes the formatter acts on (tab, vertical tab, newline, form feed,
  // 0xFF), written while nothing is buffered, is one block in every column: it comes out as its
  // cells joined by the padding, without being buffered first.
  // The number of cells is known where a line is made, so that the loops over them unfold.
  template <std::size_t N>
  std::string_view formatLine(std::span<const std::string_view, N> cells);

 private:
  // Spaces added to the widest cell of a column. The tab width would only matter when padding with
  // tabs; padding here is always spaces.
  static constexpr std::ptrdiff_t kPadding = 1;
  static constexpr char kPadChar = ' ';
  // The narrowest a column may be, before padding.
  static constexpr std::ptrdiff_t kMinWidth = 0;

  // Whether every byte of a text is left as it is: none ends a cell or a line, none opens an
  // escaped run.
  static bool isPlain(std::string_view text);
  // Copies a cell to p and returns the end of the copy. Cells are mostly shorter than 16 bytes,
  // which two overlapping moves of a fixed size copy for less than a call of memcpy costs.
  static char* copyCell(char* p, std::string_view cell) {
    const char* from = cell.data();
    const std::size_t n = cell.size();
    if (n > 16) {
      std::memcpy(p, from, n);
    } else if (n >= 8) {
      moveBytes<8>(p, from);
      moveBytes<8>(p + n - 8, from + n - 8);
    } else if (n >= 4) {
      moveBytes<4>(p, from);
      moveBytes<4>(p + n - 4, from + n - 4);
    } else if (n > 0) {
      p[0] = from[0];
      p[n / 2] = from[n / 2];
      p[n - 1] = from[n - 1];
    }
    return p + n;
  }
  // Moves N bytes through a register: read whole before any is written.
  template <std::size_t N>
  static void moveBytes(char* to, const char* from) {
    char bytes[N];
    std::memcpy(bytes, from, N);
    std::memcpy(to, bytes, N);
  }
  // formatLine by write and flush.
  std::string_view formatLineBuffered(std::span<const std::string_view> cells);

  // One cell of buffered text: its length in bytes, its width in code points (less the escape
  // markers), and whether a horizontal tab ended it.
  struct Cell {
    std::size_t size = 0;
    std::ptrdiff_t width = 0;
    bool htab = false;
  };

  void append(std::string_view text);
  void updateWidth();
  void endEscape();
  std::size_t terminateCell(bool htab);
  void addLine();
  void flushInto(std::string& out);
  void format(std::string& out);
  std::size_t writeLines(std::string& out, std::size_t pos, std::size_t line0, std::size_t line1);
  void reset();

  std::string buf_;            // the text of every cell not yet formatted, back to back
  std::size_t pos_ = 0;        // bytes of buf_ already counted into cell widths
  Cell cell_;                  // the cell still being filled
  unsigned char endChar_ = 0;  // the byte that ends the current escaped run, or 0 outside one
  // The buffered lines, each a list of cells; only the first lineCount_ are in use, the rest keep
  // their capacity for later lines.
  std::vector<std::vector<Cell>> lines_ = std::vector<std::vector<Cell>>(1);
  std::size_t lineCount_ = 1;
  // A run of lines being formatted: lines before written are out, lines from next on are still to
  // be scanned, and the run ends before end.
  struct Block {
    std::size_t written = 0;
    std::size_t next = 0;
    std::size_t end = 0;
  };
  std::vector<std::ptrdiff_t> widths_;  // the widths of the enclosing column blocks while formatting
  std::vector<Block> blocks_;           // the blocks open while formatting, outermost first
  std::string pending_;                 // text formatted by a line end inside write, not yet handed out
  std::string line_;                    // the last line formatLine made
};

template <std::size_t N>
std::string_view ColumnFormatter::formatLine(std::span<const std::string_view, N> cells) {
  static_assert(N > 0 && N != std::dynamic_extent, "a line of a known number of cells");
  if (buf_.empty() && pending_.empty() && lineCount_ == 1 && lines_[0].empty()) {
    // With nothing buffered the line is one block in every column, each as wide as its one cell
    // plus the padding (never less than the minimum width), so the padding alone follows each cell
    // but the last. The line is written so, and stands when none of its bytes is acted on.
    static_assert(kMinWidth <= kPadding);
    std::size_t size = (N - 1) * std::size_t(kPadding) + 1;
    for (std::string_view c : cells) size += c.size();
    // Resized, not cleared first: lines mostly differ little in length, so this seldom fills.
    line_.resize(size);
    char* p = line_.data();
    // Unrolled, for the number of cells is known: each cell's size and place is then a constant
    // offset, not a count kept in a loop (17 instructions a line of a long listing).
#pragma GCC unroll 16
    for (std::size_t i = 0; i + 1 < N; i++) {
      p = copyCell(p, cells[i]);
      std::memset(p, kPadChar, kPadding);
      p += kPadding;
    }
    copyCell(p, cells.back())[0] = '\n';
    if (isPlain(std::string_view(line_).substr(0, size - 1))) return line_;
  }
  return formatLineBuffered(cells);
}

}  // namespace commands
