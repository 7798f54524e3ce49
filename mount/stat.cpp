#include "mount/files.hpp"

namespace mount {

using base::Result;

namespace {

// One Tstat on a live handle, its record decoded.
Result<DirEntry> statHandle(FidHandle& h) {
  ninep::Fcall t;
  t.type = ninep::Tstat;
  t.fid = h.fid();
  auto r = h.mount()->transact(t);
  if (!r) return r.error();
  return ninep::decodeDirEntry(r->stat);
}

}  // namespace

Result<DirEntry> statPath(Mount& m, std::string_view path) {
  auto h = walkPath(m.rootHandle, path);
  if (!h) return h.error();
  auto entry = statHandle(*h);
  (void)clunkHandle(*h);
  return entry;
}

}  // namespace mount
