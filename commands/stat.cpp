#include "commands/stat.hpp"

#include "base/format.hpp"
#include "commands/commands.hpp"
#include "commands/long_format.hpp"
#include "mount/walk.hpp"

namespace commands {

using ninep::DirEntry;
using base::Result;

Result<DirEntry> statFid(mount::FidHandle& h) {
  if (!h.live()) return mount::retiredHandle();
  ninep::Fcall t;
  t.type = ninep::Tstat;
  t.fid = h.fid();
  auto r = h.mount()->transact(t);
  if (!r) return std::unexpected(r.error());
  return ninep::decodeDirEntry(r->stat);
}

Result<DirEntry> statPath(mount::Mount& m, std::string_view path) {
  auto h = mount::walkPath(m.rootHandle, path);
  if (!h) return std::unexpected(h.error());
  auto entry = statFid(*h);
  (void)mount::clunkHandle(*h);
  return entry;
}

Result<> cmdStat(const Dialer& dial, std::string_view path) {
  auto m = dial();
  if (!m) return std::unexpected(m.error());
  auto entry = statPath(**m, path);
  if (!entry) return base::failf("stat %s: %v", path, entry.error());
  return printDir(*entry);
}

}  // namespace commands
