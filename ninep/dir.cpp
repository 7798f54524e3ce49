/*
 * Turns stat records into entries and back, with one shared field layout that decodes, sizes and
 * encodes.
 */
#include "ninep/dir.hpp"

#include "ninep/dir_record.hpp"
#include "ninep/wire.hpp"

namespace ninep {

base::Result<DirEntry> decodeDirEntry(std::span<const uint8_t> record) {
  DirEntry d;
  if (!dir_record::read(record, d)) return base::fail("malformed Dir");
  return d;
}

void appendDirEntry(const DirEntry& d, std::vector<uint8_t>& out) {
  wire::Sizer s;
  const uint16_t notYetKnown = 0;
  dir_record::fields(s, notYetKnown, d);
  // The field leaves out its own 2 bytes: with four empty strings the sizer counts 49 and 47 is
  // written.
  const uint16_t size = uint16_t(s.size() - 2);
  const std::size_t at = out.size();
  out.resize(at + s.size());
  // Points into out only after the resize, which may move its bytes.
  wire::Writer w(out.data() + at);
  dir_record::fields(w, size, d);
}

DirView viewOf(const DirEntry& d) {
  return DirView{d.type, d.dev, d.qid, d.mode, d.atime, d.mtime, d.length, d.name, d.uid, d.gid, d.muid};
}

}  // namespace ninep
