#include "tools/memfs/tree.hpp"

#include <ctime>
#include <new>
#include <utility>

#include "tools/memfs/errors.hpp"

namespace memfs {

using base::fail;
using base::Result;

namespace {

// Moves a directory's entries to the end of out, leaving it empty.
void moveEntries(Entries& from, std::vector<NodePtr>& out) {
  while (!from.empty()) out.push_back(std::move(from.extract(from.begin()).value()));
}

}  // namespace

bool ByName::operator()(const NodePtr& a, const NodePtr& b) const {
  return a->name < b->name;
}

bool ByName::operator()(const NodePtr& a, std::string_view b) const {
  return a->name < b;
}

bool ByName::operator()(std::string_view a, const NodePtr& b) const {
  return a < b->name;
}

Node::~Node() {
  if (charge) charge->give(1);
  // Entries that nothing else holds have their own entries moved here before they go, so every node
  // below is destroyed from this loop with no entries of its own left to destroy.
  std::vector<NodePtr> pending;
  try {
    moveEntries(children, pending);
    while (!pending.empty()) {
      NodePtr n = std::move(pending.back());
      pending.pop_back();
      if (n.use_count() == 1) moveEntries(n->children, pending);
    }
  } catch (const std::bad_alloc&) {
    // With no memory left for the list, what remains goes entry by entry, each node's entries
    // before it: only a deep tree then takes a deep stack.
  }
}

ninep::Qid Node::qid() const {
  return ninep::Qid{uint8_t(mode >> 24), version, path};
}

ninep::DirEntry Node::dirEntry() const {
  ninep::DirEntry d;
  d.qid = qid();
  d.mode = mode;
  d.atime = atime;
  d.mtime = mtime;
  d.length = isDir() ? 0 : data.size();
  d.name = name;
  d.uid = uid;
  d.gid = gid;
  d.muid = muid;
  return d;
}

bool Node::allows(std::string_view user, uint32_t need) const {
  uint32_t bits = mode & 7;
  if (user == uid)
    bits = (mode >> 6) & 7;
  else if (user == gid)
    bits = (mode >> 3) & 7;
  return (bits & need) == need;
}

NodePtr Node::child(std::string_view wanted) const {
  auto it = children.find(wanted);
  return it == children.end() ? nullptr : *it;
}

Result<> checkName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != name.npos)
    return fail(errors::kIllegalName);
  if (name.size() > kMaxNameLength) return fail(errors::kNameTooLong);
  return {};
}

uint32_t now() {
  return uint32_t(std::time(nullptr));
}

namespace {

// Records a change of a node's contents by user.
void touch(Node& n, std::string_view user) {
  n.mtime = now();
  n.muid = user;
  n.version++;
}

}  // namespace

Tree::Tree(std::string owner, uint64_t maxData, uint64_t maxNodes)
    : budget_(std::make_shared<Budget>(maxData)),
      nodes_(std::make_shared<Budget>(maxNodes)),
      root_(std::make_shared<Node>()) {
  // The root is counted like any node, so a tree may be told to hold none but it.
  if (nodes_->take(1)) root_->charge = nodes_;
  // Built from a character rather than assigned from "/": g++ 12 at -O3 warns wrongly about the
  // assignment of a short literal to a string (-Wrestrict).
  root_->name = std::string(1, '/');
  root_->mode = ninep::kDirBit | 0775;
  root_->atime = root_->mtime = now();
  root_->uid = root_->gid = root_->muid = std::move(owner);
  root_->path = nextPath_++;
}

Result<NodePtr> Tree::parentOf(const NodePtr& node) const {
  if (node == root_) return root_;
  if (node->removed) return fail(errors::kNotFound);
  return node->parent.lock();
}

Result<NodePtr> Tree::create(const NodePtr& dir, std::string_view name, uint32_t mode,
                             std::string_view user) {
  if (!dir->isDir()) return fail(errors::kNotDir);
  if (dir->removed) return fail(errors::kNotFound);
  if (auto ok = checkName(name); !ok) return ok.error();
  auto place = dir->children.lower_bound(name);
  if (place != dir->children.end() && (*place)->name == name) return fail(errors::kExists);
  if (!nodes_->allows(1)) return fail(errors::kNoSpace);
  // Everything that may fail to allocate comes before the node is counted and entered, so that a
  // failure leaves the tree as it was.
  auto n = std::make_shared<Node>();
  n->name = name;
  n->mode = mode & kModeBits;
  n->atime = n->mtime = now();
  n->uid = n->muid = user;
  n->gid = dir->gid;
  n->parent = dir;
  n->path = nextPath_++;
  n->data = FileData(budget_);
  std::string changer(user);
  (void)nodes_->take(1);
  n->charge = nodes_;
  dir->children.insert(place, n);
  dir->mtime = now();
  dir->muid = std::move(changer);
  dir->version++;
  return n;
}

Result<> Tree::remove(const NodePtr& node, std::string_view user) {
  if (node == root_) return fail(errors::kPermission);
  if (node->removed) return fail(errors::kNotFound);
  if (!node->children.empty()) return fail(errors::kNotEmpty);
  NodePtr dir = node->parent.lock();
  dir->children.erase(node);
  touch(*dir, user);
  node->parent.reset();
  node->removed = true;
  return {};
}

Result<> Tree::rename(const NodePtr& node, std::string_view name, std::string_view user) {
  if (node == root_) return fail(errors::kPermission);
  if (node->removed) return fail(errors::kNotFound);
  if (name == node->name) return {};
  if (auto ok = checkName(name); !ok) return ok.error();
  NodePtr dir = node->parent.lock();
  if (dir->child(name)) return fail(errors::kExists);
  // The entry leaves the index while its key, the name, changes; the new name is made first, so that
  // nothing can fail while the entry is out.
  std::string newName(name);
  auto entry = dir->children.extract(node);
  node->name = std::move(newName);
  dir->children.insert(std::move(entry));
  touch(*dir, user);
  return {};
}

Result<uint32_t> Tree::write(Node& file, uint64_t offset, std::span<const uint8_t> data,
                             std::string_view user) {
  if (file.isDir()) return fail(errors::kIsDir);
  if (data.empty()) return 0;
  if (file.mode & ninep::kAppendBit) offset = file.data.size();
  if (offset > kMaxFileLength || data.size() > kMaxFileLength - offset) return fail(errors::kFileTooLarge);
  if (auto ok = file.data.write(offset, data); !ok) return ok.error();
  touch(file, user);
  return uint32_t(data.size());
}

Result<> Tree::setLength(Node& file, uint64_t length, std::string_view user) {
  if (file.isDir()) return fail(errors::kIsDir);
  if (length > kMaxFileLength) return fail(errors::kFileTooLarge);
  if (length == file.data.size()) return {};
  file.data.resize(length);
  touch(file, user);
  return {};
}

}  // namespace memfs
