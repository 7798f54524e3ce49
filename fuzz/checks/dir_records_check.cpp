#include <algorithm>
#include <vector>

#include "base/format.hpp"
#include "fuzz/checks/checks.hpp"
#include "fuzz/checks/dir_entries.hpp"
#include "ninep/dir.hpp"

namespace fuzz {
namespace {

constexpr std::string_view kMalformed = "malformed Dir";
constexpr std::string_view kCut = "unexpected EOF";

// One record on its own: decoded, it encodes to the same bytes; refused, with the one text.
base::Result<> checkRecord(Input record) {
  auto d = ninep::decodeDirEntry(record);
  if (!d) {
    if (d.error().text != kMalformed) return base::failf("record refused with %q", d.error().text);
    return {};
  }
  std::vector<uint8_t> encoded;
  ninep::appendDirEntry(*d, encoded);
  if (!std::ranges::equal(encoded, record))
    return base::failf("a record of %d bytes encodes to %d other bytes", record.size(), encoded.size());
  return {};
}

}  // namespace

base::Result<> checkDirRecords(Input input) {
  if (auto r = checkRecord(input); !r) return r;

  // The records taken one by one, as a listing takes them; their entries go after one already
  // there, which must stay.
  ninep::DirEntry first;
  first.name = "already there";
  std::vector<ninep::DirEntry> entries = {first};
  auto unpacked = unpackDirEntries(input, entries);
  if (entries.empty() || entries[0] != first) return base::fail("the entries already there were changed");

  // The records the entries came from are the input's first bytes, one after another.
  std::vector<uint8_t> encoded;
  for (std::size_t i = 1; i < entries.size(); i++) {
    std::size_t start = encoded.size();
    ninep::appendDirEntry(entries[i], encoded);
    Input record = std::span(encoded).subspan(start);
    if (record.size() > input.size() - start ||
        !std::ranges::equal(record, input.subspan(start, record.size())))
      return base::failf("entry %d does not encode to its record's bytes", i - 1);
  }
  Input rest = input.subspan(encoded.size());
  if (unpacked) {
    if (!rest.empty()) return base::failf("unpacked whole, with %d bytes left over", rest.size());
    return {};
  }

  // The unpacking stopped at the first record that is cut short or malformed.
  const std::string& text = unpacked.error().text;
  if (rest.empty()) return base::failf("failed with %q after the last record", text);
  std::size_t n = rest.size() < 2 ? 0 : std::size_t(rest[0] | rest[1] << 8);
  bool cut = rest.size() < 2 || rest.size() < n + 2;
  if (cut) {
    if (text != kCut) return base::failf("a cut record failed with %q", text);
    return {};
  }
  if (text != kMalformed) return base::failf("a whole record failed with %q", text);
  if (ninep::decodeDirEntry(rest.first(n + 2))) return base::fail("a record that decodes was refused");
  return {};
}

}  // namespace fuzz
