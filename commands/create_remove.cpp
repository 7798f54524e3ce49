#include "base/format.hpp"
#include "commands/commands.hpp"
#include "mount/path.hpp"

// Changing the shape of the served tree: creating files and directories, removing them.
namespace commands {

using base::Result;

namespace {

constexpr uint32_t kFilePerm = 0666;
constexpr uint32_t kDirectoryPerm = mount::kDirBit | 0755;

}  // namespace

Result<> cmdCreate(mount::Mount& m, std::string_view path) {
  auto parent = mount::splitPath(path).first;
  auto parentHandle = mount::openPath(m, parent, mount::kOread);
  if (!parentHandle) return base::failf("open %s: %v", parent, parentHandle.error());
  // The existence probe walks from the root: a walk from the opened parent is not allowed. Its
  // names are the parent's followed by the name part, which are the operand's own names.
  if (mount::walkPath(m.rootHandle, path)) return base::failf("%s: already exists", path);
  auto created = mount::createPath(m, path, mount::kOwrite, kFilePerm);
  if (!created) return base::failf("create %s: %v", path, created.error());
  (void)mount::clunkHandle(*created);
  (void)mount::clunkHandle(*parentHandle);
  return {};
}

Result<> cmdMkdir(mount::Mount& m, std::string_view path) {
  auto created = mount::createPath(m, path, mount::kOread, kDirectoryPerm);
  if (!created) return base::failf("mkdir %s: %v", path, created.error());
  (void)mount::clunkHandle(*created);
  return {};
}

Result<> cmdRemove(mount::Mount& m, std::string_view path) {
  if (auto r = mount::removePath(m, path); !r) return base::failf("remove %s: %v", path, r.error());
  return {};
}

}  // namespace commands
