#include "commands/create_remove.hpp"

#include "base/format.hpp"
#include "commands/commands.hpp"
#include "mount/walk.hpp"

namespace commands {

using base::Result;
using mount::FidHandle;
using ninep::Fcall;

namespace {

constexpr uint32_t kFilePerm = 0666;
constexpr uint32_t kDirectoryPerm = ninep::kDirBit | 0755;

}  // namespace

std::pair<std::string_view, std::string_view> splitPath(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"/", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

Result<FidHandle> createPath(mount::Mount& m, std::string_view path, uint8_t mode, uint32_t perm) {
  auto [parent, name] = splitPath(path);
  auto h = mount::walkPath(m.rootHandle, parent);
  if (!h) return h;
  Fcall t;
  t.type = ninep::Tcreate;
  t.fid = h->fid();
  t.name = name;
  t.perm = perm;
  t.mode = mode;
  if (auto r = m.transact(t); !r) {
    (void)mount::clunkHandle(*h);
    return std::unexpected(r.error());
  }
  return h;
}

Result<> removePath(mount::Mount& m, std::string_view path) {
  auto h = mount::walkPath(m.rootHandle, path);
  if (!h) return std::unexpected(h.error());
  Fcall t;
  t.type = ninep::Tremove;
  t.fid = h->fid();
  if (auto r = m.transact(t, &*h); !r) return std::unexpected(r.error());
  return {};
}

Result<> cmdCreate(const Dialer& dial, std::string_view path) {
  auto m = dial();
  if (!m) return std::unexpected(m.error());
  auto parent = splitPath(path).first;
  auto parentHandle = mount::openPath(**m, parent, ninep::kOread);
  if (!parentHandle) return base::failf("open %s: %v", parent, parentHandle.error());
  // The existence probe walks from the root: a walk from the opened parent is not allowed. Its
  // names are the parent's followed by the name part, which are the operand's own names.
  if (mount::walkPath((*m)->rootHandle, path)) return base::failf("%s: already exists", path);
  auto created = createPath(**m, path, ninep::kOwrite, kFilePerm);
  if (!created) return base::failf("create %s: %v", path, created.error());
  (void)mount::clunkHandle(*created);
  (void)mount::clunkHandle(*parentHandle);
  return {};
}

Result<> cmdMkdir(const Dialer& dial, std::string_view path) {
  auto m = dial();
  if (!m) return std::unexpected(m.error());
  auto created = createPath(**m, path, ninep::kOread, kDirectoryPerm);
  if (!created) return base::failf("mkdir %s: %v", path, created.error());
  (void)mount::clunkHandle(*created);
  return {};
}

Result<> cmdRemove(const Dialer& dial, std::string_view path) {
  auto m = dial();
  if (!m) return std::unexpected(m.error());
  if (auto r = removePath(**m, path); !r) return base::failf("remove %s: %v", path, r.error());
  return {};
}

}  // namespace commands
