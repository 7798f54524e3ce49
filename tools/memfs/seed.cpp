/*
 * Copies a local directory into a tree, stopping at the first failure and leaving in place the
 * nodes made by then. seedTree checks the top directory and hands it to copyInto, which makes a
 * node for an entry, then calls itself for a directory or loadContents for a file. One list of
 * skipped paths is passed down the whole walk and becomes the result.
 */
#include "tools/memfs/seed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/format.hpp"
#include "base/system_error.hpp"
#include "base/unique_fd.hpp"

namespace memfs {

namespace fs = std::filesystem;
using base::fail;
using base::failf;
using base::Result;

namespace {

// Copies the size bytes of the local file at path into a file's contents, a block at a time.
Result<> loadContents(FileData& data, const std::string& path, off_t size) {
  if (uint64_t(size) > kMaxFileLength) return failf("%s: file too large", path);
  base::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failf("%s: %s", path, base::systemErrorText(errno));
  // An empty file gets an empty buffer and never enters the loop, though it must still open.
  std::vector<uint8_t> buffer(std::min<std::size_t>(std::size_t(size), FileData::kBlockSize));
  for (uint64_t offset = 0; offset < uint64_t(size);) {
    // Reading stops at the size given, so bytes added to the file meanwhile are not copied.
    std::size_t want = std::size_t(std::min<uint64_t>(buffer.size(), uint64_t(size) - offset));
    ssize_t n = ::read(fd.get(), buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failf("%s: %s", path, base::systemErrorText(errno));
    // The file has shrunk since its size was taken. Without this the offset would stand still and
    // the loop never end.
    if (n == 0) return failf("%s: short read", path);
    // Writes the n bytes that arrived, which may be fewer than want.
    if (auto ok = data.write(offset, std::span(buffer).first(std::size_t(n))); !ok)
      return failf("%s: %v", path, ok.error());
    offset += uint64_t(n);
  }
  return {};
}

// The names in a local directory, sorted so that the tree's order does not depend on the file system.
Result<std::vector<std::string>> namesIn(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  // The error_code forms report through ec instead of throwing. A failure to open or advance ends
  // the loop, and the check after it tells that from a normal end.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return failf("%s: %s", dir, ec.message());
  std::sort(names.begin(), names.end());
  return names;
}

// Copies the entries of the local directory dir into node, depth first.
Result<> copyInto(Tree& tree, const NodePtr& node, const std::string& dir, std::string_view owner,
                  std::vector<std::string>& skipped) {
  auto names = namesIn(dir);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    std::string path = dir + "/" + name;
    struct stat st;
    // lstat does not follow links, so a symbolic link is skipped below and one to a parent
    // directory cannot make the walk circle.
    if (lstat(path.c_str(), &st) != 0) return failf("%s: %s", path, base::systemErrorText(errno));
    bool isDir = S_ISDIR(st.st_mode);
    if (!isDir && !S_ISREG(st.st_mode)) {
      skipped.push_back(path);
      continue;
    }
    // The mask drops the set-id and sticky bits: 04755 becomes 0755.
    uint32_t mode = uint32_t(st.st_mode & 0777) | (isDir ? ninep::kDirBit : 0);
    auto child = tree.create(node, name, mode, owner);
    if (!child) return failf("%s: %v", path, child.error());
    // Times are copied after this step, so they end as the local ones whatever filling the node
    // does to them.
    if (isDir) {
      if (auto ok = copyInto(tree, *child, path, owner, skipped); !ok) return ok;
    } else {
      if (auto ok = loadContents((*child)->data, path, st.st_size); !ok) return ok;
    }
    (*child)->mtime = uint32_t(st.st_mtime);
    (*child)->atime = uint32_t(st.st_atime);
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> seedTree(Tree& tree, const std::string& dir, std::string_view owner) {
  struct stat st;
  // stat, unlike the lstat in copyInto, follows links, so dir itself may be one.
  if (stat(dir.c_str(), &st) != 0) return failf("%s: %s", dir, base::systemErrorText(errno));
  if (!S_ISDIR(st.st_mode)) return failf("%s: not a directory", dir);
  std::vector<std::string> skipped;
  const NodePtr& root = tree.root();
  if (auto ok = copyInto(tree, root, dir, owner, skipped); !ok) return ok.error();
  // The root already exists, so its mode is set directly rather than through create; its owner is
  // not touched here.
  root->mode = ninep::kDirBit | uint32_t(st.st_mode & 0777);
  root->mtime = uint32_t(st.st_mtime);
  root->atime = uint32_t(st.st_atime);
  return skipped;
}

}  // namespace memfs
