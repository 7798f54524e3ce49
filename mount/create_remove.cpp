#include "mount/files.hpp"
#include "mount/path.hpp"

namespace mount {

using base::Result;
using ninep::Fcall;

Result<FidHandle> createPath(Mount& m, std::string_view path, uint8_t mode, uint32_t perm) {
  auto [parent, name] = splitPath(path);
  auto h = walkPath(m.rootHandle, parent);
  if (!h) return h;
  Fcall t;
  t.type = ninep::Tcreate;
  t.fid = h->fid();
  t.name = name;
  t.perm = perm;
  t.mode = mode;
  if (auto r = m.transact(t); !r) {
    (void)clunkHandle(*h);
    return r.error();
  }
  return h;
}

Result<> removePath(Mount& m, std::string_view path) {
  auto h = walkPath(m.rootHandle, path);
  if (!h) return h.error();
  Fcall t;
  t.type = ninep::Tremove;
  t.fid = h->fid();
  if (auto r = m.transact(t, &*h); !r) return r.error();
  return {};
}

}  // namespace mount
