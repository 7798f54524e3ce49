/*
 * Converts stat records between wire bytes and DirEntry or DirView, leaving the field order to
 * dir_record. Writing runs the same field list twice, first to measure and then to store. Reading
 * a directory takes records off the front of the data one by one, borrowing strings first and
 * copying them afterwards.
 */
#include "ninep/dir.hpp"

#include "ninep/dir_record.hpp"
#include "ninep/wire.hpp"

namespace ninep {
namespace {

template <class D>
base::Result<D> decodeDir(std::span<const uint8_t> record) {
  D d;
  if (!dir_record::read(record, d)) return base::fail("malformed Dir");
  return d;
}

}  // namespace

base::Result<DirEntry> decodeDirEntry(std::span<const uint8_t> record) {
  return decodeDir<DirEntry>(record);
}

base::Result<DirView> decodeDirView(std::span<const uint8_t> record) {
  return decodeDir<DirView>(record);
}

void appendDirEntry(const DirEntry& d, std::vector<uint8_t>& out) {
  wire::Sizer s;
  const uint16_t notYetKnown = 0;
  dir_record::fields(s, notYetKnown, d);
  // The size field leaves out its own 2 bytes: a record of 60 bytes carries 58.
  const uint16_t size = uint16_t(s.size() - 2);
  const std::size_t at = out.size();
  out.resize(at + s.size());
  // The pointer is taken after the resize, which may move the buffer.
  wire::Writer w(out.data() + at);
  dir_record::fields(w, size, d);
}

std::optional<std::size_t> dirRecordLength(std::span<const uint8_t> data) {
  const std::size_t n = dir_record::frontLength(data);
  if (n == 0) return std::nullopt;
  return n;
}

DirView viewOf(const DirEntry& d) {
  return DirView{d.type, d.dev, d.qid, d.mode, d.atime, d.mtime, d.length, d.name, d.uid, d.gid, d.muid};
}

DirEntry ownedCopy(const DirView& d) {
  return DirEntry{d.type,
                  d.dev,
                  d.qid,
                  d.mode,
                  d.atime,
                  d.mtime,
                  d.length,
                  std::string(d.name),
                  std::string(d.uid),
                  std::string(d.gid),
                  std::string(d.muid)};
}

base::Result<> unpackDirEntries(std::span<const uint8_t> data, std::vector<DirEntry>& entries) {
  // One view serves every pass, so ownedCopy must run before the next record overwrites it.
  DirView d;
  while (!data.empty()) {
    if (auto taken = takeDirView(data, d); !taken) return taken;
    entries.push_back(ownedCopy(d));
  }
  return {};
}

}  // namespace ninep
