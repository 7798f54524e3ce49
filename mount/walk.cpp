/*
 * Turns paths into live fids by sending Twalk requests through Mount::transact, with one further
 * request on the new fid where asked. walkAndSend and openPath build on walkPath, and clunkHandle
 * gives the fid up when a later step fails. On success the caller receives the handle still live.
 */
#include "mount/walk.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "mount/files.hpp"
#include "mount/path.hpp"

namespace mount {

using base::Result;
using ninep::Fcall;

Result<FidHandle> walkPath(const FidHandle& start, std::string_view path) {
  if (!start.live()) return retiredHandle();
  Mount& m = *start.mount();
  auto newfid = m.allocFid();
  if (!newfid) return newfid.error();
  std::vector<std::string_view> names = splitNames(path);
  FidHandle walked(*newfid, &m);
  std::size_t done = 0;
  bool established = false;
  // The body runs at least once, so an empty path still sends a Twalk of zero names, which makes
  // the new fid a copy of start.
  do {
    std::size_t batch = std::min(names.size() - done, ninep::kMaxWalkNames);
    Fcall t;
    t.type = ninep::Twalk;
    // Later batches walk the new fid onto itself, so start keeps its place on the server.
    t.fid = established ? walked.fid() : start.fid();
    t.newfid = walked.fid();
    t.nwname = uint16_t(batch);
    std::copy_n(names.begin() + std::ptrdiff_t(done), batch, t.wname.begin());
    auto r = m.transact(t);
    Result<> outcome;
    if (!r)
      outcome = r.error();
    else if (r->nwqid != batch)
      outcome = base::failf("file '%s' not found", path);
    if (!outcome) {
      // A first batch that failed established nothing on the server; a later one leaves a fid there.
      if (established)
        (void)clunkHandle(walked);
      else
        m.releaseFid(walked.fid());
      return outcome.error();
    }
    established = true;
    done += batch;
  } while (done < names.size());
  return walked;
}

Result<FidHandle> walkAndSend(Mount& m, std::string_view path, Fcall& request) {
  auto h = walkPath(m.rootHandle, path);
  if (!h) return h;
  request.fid = h->fid();
  if (auto r = m.transact(request); !r) {
    (void)clunkHandle(*h);
    return r.error();
  }
  return h;
}

Result<FidHandle> openPath(Mount& m, std::string_view path, uint8_t mode) {
  Fcall t;
  t.type = ninep::Topen;
  t.mode = mode;
  return walkAndSend(m, path, t);
}

Result<> clunkHandle(FidHandle& h) {
  if (!h.live()) return retiredHandle();
  Fcall t;
  t.type = ninep::Tclunk;
  t.fid = h.fid();
  if (auto r = h.mount()->transact(t, &h); !r) return r.error();
  return {};
}

}  // namespace mount
