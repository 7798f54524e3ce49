#include "commands/columns.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/utf8.hpp"

namespace commands {
namespace {

// The byte that opens and closes an escaped run.
constexpr unsigned char kEscape = 0xFF;
// The two escape bytes of a run are written but take no width.
constexpr std::ptrdiff_t kEscapeMarkers = 2;

// Returns whether the line has a cell in the column: the last cell of a line is in no column.
bool hasCellInColumn(const auto& line, std::size_t column) {
  return column + 1 < line.size();
}

}  // namespace

void ColumnFormatter::write(std::string_view text) {
  std::size_t n = 0;  // start of the text not yet appended to the buffer
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (endChar_ == 0) {
      if (ch == '\t' || ch == '\v' || ch == '\n' || ch == '\f') {
        append(text.substr(n, i - n));
        updateWidth();
        n = i + 1;
        const std::size_t ncells = terminateCell(ch == '\t');
        if (ch == '\n' || ch == '\f') {
          addLine();
          // A form feed ends every block. A line of one cell has nothing in any column, so it ends
          // every block too and the text so far can be formatted at once.
          if (ch == '\f' || ncells == 1) flushInto(pending_);
        }
      } else if (ch == kEscape) {
        append(text.substr(n, i - n));
        updateWidth();
        n = i;  // the escape byte stays in the text
        endChar_ = kEscape;
      }
    } else if (ch == endChar_) {
      append(text.substr(n, i + 1 - n));
      n = i + 1;
      endEscape();
    }
  }
  append(text.substr(n));
}

void ColumnFormatter::flush(std::string& out) {
  out.append(pending_);
  pending_.clear();
  flushInto(out);
}

void ColumnFormatter::append(std::string_view text) {
  buf_.append(text);
  cell_.size += text.size();
}

void ColumnFormatter::updateWidth() {
  cell_.width += std::ptrdiff_t(base::countCodePoints(std::string_view(buf_).substr(pos_)));
  pos_ = buf_.size();
}

// Ends an escaped run, closed or not; either way two markers are taken off the width.
void ColumnFormatter::endEscape() {
  updateWidth();
  cell_.width -= kEscapeMarkers;
  endChar_ = 0;
}

// Adds the current cell to the last line and returns the number of cells in that line.
std::size_t ColumnFormatter::terminateCell(bool htab) {
  cell_.htab = htab;
  auto& line = lines_[lineCount_ - 1];
  line.push_back(cell_);
  cell_ = {};
  return line.size();
}

void ColumnFormatter::addLine() {
  if (lineCount_ < lines_.size()) {
    lines_[lineCount_].clear();
  } else {
    lines_.emplace_back();
  }
  ++lineCount_;
}

// Formats everything buffered, a partly filled last cell included, onto out and starts afresh.
void ColumnFormatter::flushInto(std::string& out) {
  if (cell_.size > 0) {
    if (endChar_ != 0) endEscape();
    terminateCell(false);
  }
  format(out);
  reset();
}

// Writes every buffered line. The lines that all have a cell in column k and lie in one block of
// column k - 1 form a block of column k: its width is fixed when the block is met, and its lines are
// then formatted one column further in before the lines after it. The blocks still open, one per
// column, are kept on a stack of their own, so a line of any number of cells takes no more of the
// call stack than a line of one.
void ColumnFormatter::format(std::string& out) {
  std::size_t pos = 0;  // the buffer position after the text written
  blocks_.clear();
  blocks_.push_back({0, 0, lineCount_});
  while (!blocks_.empty()) {
    // The block on top lies in column widths_.size() - 1 (the outermost in no column at all); its
    // lines are scanned for blocks of the next column.
    const std::size_t column = widths_.size();
    Block& block = blocks_.back();
    while (block.next < block.end && !hasCellInColumn(lines_[block.next], column)) ++block.next;
    if (block.next == block.end) {
      pos = writeLines(out, pos, block.written, block.end);
      blocks_.pop_back();
      if (!blocks_.empty()) widths_.pop_back();
      continue;
    }
    pos = writeLines(out, pos, block.written, block.next);
    const std::size_t first = block.next;
    std::ptrdiff_t width = kMinWidth;
    for (; block.next < block.end && hasCellInColumn(lines_[block.next], column); ++block.next) {
      width = std::max(width, lines_[block.next][column].width + kPadding);
    }
    block.written = block.next;
    widths_.push_back(width);
    blocks_.push_back({first, first, block.next});  // block is not used past this point
  }
}

// Writes lines [line0, line1), padding each cell that lies in a column of widths_ to its width.
// Every line end is written as a newline; the last buffered line has none yet. Returns the buffer
// position after the text written.
std::size_t ColumnFormatter::writeLines(std::string& out, std::size_t pos, std::size_t line0,
                                        std::size_t line1) {
  for (std::size_t i = line0; i < line1; ++i) {
    const auto& line = lines_[i];
    for (std::size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      out.append(buf_, pos, c.size);
      pos += c.size;
      if (j < widths_.size()) {
        const std::ptrdiff_t padding = widths_[j] - c.width;
        if (padding > 0) out.append(static_cast<std::size_t>(padding), kPadChar);
      }
    }
    if (i + 1 == lineCount_) {
      out.append(buf_, pos, cell_.size);
      pos += cell_.size;
    } else {
      out.push_back('\n');
    }
  }
  return pos;
}

namespace {

// Whether a byte ends a cell or a line (tab, newline, vertical tab, form feed) or opens an escaped run.
bool isActedOn(unsigned char c) {
  return (c >= '\t' && c <= '\f') || c == kEscape;
}

}  // namespace

// Every long-format line is tested so. With find_first_of that cost a long listing a quarter more
// CPU than without the test, and a byte at a time some 3 ms of its user time in 100 ms; eight bytes
// at a time took 99 instructions for a line of 47 bytes, sixteen at a time 50. So a text of 16 bytes
// or more is tested 16 bytes at a time, in the vector registers the compiler has (on x86-64, SSE2).
// A byte b is acted on when b - 9, wrapped to a byte, is below 4 (tab to form feed) or b is 0xFF.
// The last block may overlap the one before it: a byte tested twice does no harm.
bool ColumnFormatter::isPlain(std::string_view text) {
  static_assert('\t' == 9 && '\n' == 10 && '\v' == 11 && '\f' == 12 && kEscape == 0xFF);
  using Bytes = unsigned char __attribute__((vector_size(16)));
  constexpr std::size_t kBlock = sizeof(Bytes);
  // A block whose bytes acted on are all ones, the others zero.
  auto actedOnIn = [&text](std::size_t at) {
    Bytes x;
    std::memcpy(&x, text.data() + at, sizeof x);
    return Bytes((Bytes)(x - 9) < 4) | Bytes(x == 0xFF);
  };
  const std::size_t n = text.size();
  if (n < kBlock) return std::none_of(text.begin(), text.end(), [](char c) { return isActedOn(c); });
  Bytes actedOn = actedOnIn(n - kBlock);
  for (std::size_t at = 0; at + kBlock < n; at += kBlock) actedOn |= actedOnIn(at);
  uint64_t halves[2];
  std::memcpy(halves, &actedOn, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

std::string_view ColumnFormatter::formatLineBuffered(std::span<const std::string_view> cells) {
  for (std::size_t i = 0; i < cells.size(); i++) {
    write(cells[i]);
    write(i + 1 < cells.size() ? "\t" : "\n");
  }
  line_.clear();
  flush(line_);
  return line_;
}

// Returns to the state of a new formatter, keeping the storage already allocated.
void ColumnFormatter::reset() {
  buf_.clear();
  pos_ = 0;
  cell_ = {};
  endChar_ = 0;
  lines_[0].clear();
  lineCount_ = 1;
  widths_.clear();
}

}  // namespace commands
