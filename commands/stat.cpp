#include "commands/stat.hpp"

#include "cli/fatal.hpp"
#include "commands/commands.hpp"
#include "commands/long_format.hpp"
#include "mount/dial.hpp"
#include "mount/walk.hpp"

namespace commands {

using ninep::DirEntry;
using ninep::Result;

Result<DirEntry> statFid(mount::FidHandle& h) {
  if (!h.live()) return mount::retiredHandle();
  ninep::Fcall t;
  t.type = ninep::Tstat;
  t.fid = h.fid;
  auto r = h.mount->transact(t);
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

void cmdStat(std::string_view path) {
  auto m = mount::dial();
  auto entry = statPath(*m, path);
  if (!entry) cli::fatalf("stat %s: %v", path, entry.error());
  if (auto w = printDir(*entry); !w) cli::fatalf("%v", w.error());
}

}  // namespace commands
