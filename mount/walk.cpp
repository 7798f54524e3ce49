#include "mount/walk.hpp"

#include <algorithm>

namespace mount {

using base::Result;
using ninep::Fcall;

std::vector<std::string_view> splitNames(std::string_view path) {
  std::vector<std::string_view> names;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    if (!piece.empty() && piece != ".") names.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

Result<FidHandle> walkPath(const FidHandle& start, std::string_view path) {
  if (!start.live()) return retiredHandle();
  Mount& m = *start.mount();
  auto newfid = m.allocFid();
  if (!newfid) return std::unexpected(newfid.error());
  std::vector<std::string_view> names = splitNames(path);
  FidHandle walked(*newfid, &m);
  std::size_t done = 0;
  bool established = false;
  do {
    std::size_t batch = std::min(names.size() - done, ninep::kMaxWalkNames);
    Fcall t;
    t.type = ninep::Twalk;
    t.fid = established ? walked.fid() : start.fid();
    t.newfid = walked.fid();
    t.nwname = uint16_t(batch);
    std::copy_n(names.begin() + std::ptrdiff_t(done), batch, t.wname.begin());
    auto r = m.transact(t);
    Result<> outcome;
    if (!r)
      outcome = std::unexpected(r.error());
    else if (r->nwqid != batch)
      outcome = base::fail("file '" + std::string(path) + "' not found");
    if (!outcome) {
      if (established)
        (void)clunkHandle(walked);
      else
        m.releaseFid(walked.fid());
      return std::unexpected(outcome.error());
    }
    established = true;
    done += batch;
  } while (done < names.size());
  return walked;
}

Result<FidHandle> openPath(Mount& m, std::string_view path, uint8_t mode) {
  auto h = walkPath(m.rootHandle, path);
  if (!h) return h;
  Fcall t;
  t.type = ninep::Topen;
  t.fid = h->fid();
  t.mode = mode;
  if (auto r = m.transact(t); !r) {
    (void)clunkHandle(*h);
    return std::unexpected(r.error());
  }
  return h;
}

Result<> clunkHandle(FidHandle& h) {
  if (!h.live()) return retiredHandle();
  Fcall t;
  t.type = ninep::Tclunk;
  t.fid = h.fid();
  if (auto r = h.mount()->transact(t, &h); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace mount
