/*
 * Creates a file under its walked parent, or walks to a file and removes it, each with one request
 * after the walk.
 */
#include "mount/files.hpp"
#include "mount/path.hpp"
#include "mount/walk.hpp"

namespace mount {

using base::Result;
using ninep::Fcall;

Result<FidHandle> createPath(Mount& m, std::string_view path, uint8_t mode, uint32_t perm) {
  auto [parent, name] = splitPath(path);
  Fcall t;
  t.type = ninep::Tcreate;
  t.name = name;
  t.perm = perm;
  t.mode = mode;
  return walkAndSend(m, parent, t);
}

Result<> removePath(Mount& m, std::string_view path) {
  auto h = walkPath(m.rootHandle, path);
  if (!h) return h.error();
  Fcall t;
  t.type = ninep::Tremove;
  t.fid = h->fid();
  // Passing the handle retires it here, so a failed Tremove needs no clunk.
  if (auto r = m.transact(t, &*h); !r) return r.error();
  return {};
}

}  // namespace mount
