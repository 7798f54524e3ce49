#include "commands/columns.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/utf8.hpp"

namespace commands {
namespace {

// The narrowest a column may be, before padding.
constexpr std::ptrdiff_t kMinWidth = 0;
// Spaces added to the widest cell of a column. The tab width would only matter when padding with
// tabs; padding here is always spaces.
constexpr std::ptrdiff_t kPadding = 1;
constexpr char kPadChar = ' ';
// The byte that opens and closes an escaped run.
constexpr unsigned char kEscape = 0xFF;
// The two escape bytes of a run are written but take no width.
constexpr std::ptrdiff_t kEscapeMarkers = 2;

// Returns whether the line has a cell in the column: the last cell of a line is in no column.
bool hasCellInColumn(const auto& line, std::size_t column) {
  return column + 1 < line.size();
}

void appendPadding(std::string& out, std::ptrdiff_t count) {
  if (count > 0) out.append(static_cast<std::size_t>(count), kPadChar);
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
      if (j < widths_.size()) appendPadding(out, widths_[j] - c.width);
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

// Whether the formatter leaves every byte of a text as it is. Every long-format line is tested so:
// the test goes over every byte without stopping early, which the compiler turns into wide compares,
// and a listing costs what it costs without the test (find_first_of cost a long listing a quarter
// more).
bool isPlain(std::string_view text) {
  uint8_t actedOn = 0;
  for (char c : text) actedOn |= uint8_t(isActedOn(static_cast<unsigned char>(c)));
  return actedOn == 0;
}

}  // namespace

std::string_view ColumnFormatter::formatLine(std::span<const std::string_view> cells) {
  if (cells.empty()) return {};
  if (buf_.empty() && pending_.empty() && lineCount_ == 1 && lines_[0].empty()) {
    // With nothing buffered the line is one block in every column, each as wide as its one cell
    // plus the padding (never less than the minimum width), so the padding alone follows each cell
    // but the last. The line is written so, and stands when none of its bytes is acted on.
    static_assert(kMinWidth <= kPadding);
    std::size_t size = (cells.size() - 1) * std::size_t(kPadding) + 1;
    for (std::string_view c : cells) size += c.size();
    // Resized, not cleared first: lines mostly differ little in length, so this seldom fills.
    line_.resize(size);
    char* p = line_.data();
    for (std::size_t i = 0; i + 1 < cells.size(); i++) {
      std::memcpy(p, cells[i].data(), cells[i].size());
      p += cells[i].size();
      std::memset(p, kPadChar, kPadding);
      p += kPadding;
    }
    std::memcpy(p, cells.back().data(), cells.back().size());
    p[cells.back().size()] = '\n';
    if (isPlain(std::string_view(line_).substr(0, size - 1))) return line_;
  }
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
