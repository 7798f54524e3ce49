#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ninep/dir.hpp"
#include "tools/memfs/file_data.hpp"

// The served file tree, held in memory. Nodes are shared: a fid keeps its node alive after a
// Tremove has taken it out of the tree.
namespace memfs {

// Access bits a request needs, in the positions of a mode's rwx bits.
inline constexpr uint32_t kNeedRead = 4;
inline constexpr uint32_t kNeedWrite = 2;
inline constexpr uint32_t kNeedExec = 1;

// The longest file the server holds.
inline constexpr uint64_t kMaxFileLength = uint64_t(1) << 30;
// The longest file, user or group name, so that every stat record stays small.
inline constexpr std::size_t kMaxNameLength = 255;
// The mode bits a node can carry: permissions, directory, append-only and exclusive-use.
inline constexpr uint32_t kModeBits = ninep::kDirBit | ninep::kAppendBit | ninep::kExclBit | 0777;

struct Node;
using NodePtr = std::shared_ptr<Node>;

// Orders a directory's entries by the bytes of their names, and finds an entry by its name alone.
struct ByName {
  using is_transparent = void;
  bool operator()(const NodePtr& a, const NodePtr& b) const;
  bool operator()(const NodePtr& a, std::string_view b) const;
  bool operator()(std::string_view a, const NodePtr& b) const;
};

// A directory's entries, in the byte order of their names, each found in time logarithmic in their number.
using Entries = std::set<NodePtr, ByName>;

// One file or directory.
struct Node {
  Node() = default;
  // Takes the entries below apart one at a time, so that a deep tree goes without a deep recursion.
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  std::string name;
  uint32_t mode = 0;  // permission bits plus kDirBit, kAppendBit, kExclBit
  uint32_t atime = 0;
  uint32_t mtime = 0;
  std::string uid;
  std::string gid;
  std::string muid;
  FileData data;               // a file's contents
  Entries children;            // a directory's entries
  std::weak_ptr<Node> parent;  // empty for the root and for a removed node
  uint64_t path = 0;           // qid path, unique in the tree
  uint32_t version = 0;        // qid version, counted up on every change of contents
  bool removed = false;
  bool exclusiveOpen = false;      // an exclusive-use file that a fid holds open
  std::shared_ptr<Budget> charge;  // the budget of nodes this one is counted in, given back when it goes

  bool isDir() const { return (mode & ninep::kDirBit) != 0; }
  // The qid: its type is the top byte of the mode.
  ninep::Qid qid() const;
  // The stat record's fields; a directory's length is 0.
  ninep::DirEntry dirEntry() const;
  // Whether user may access the node with the needed bits: the owner bits when user is the owner,
  // else the group bits when user names the group, else the bits for others.
  bool allows(std::string_view user, uint32_t need) const;
  // The entry of a directory with that name, or null.
  NodePtr child(std::string_view name) const;
};

// Whether a name may be given to a node: not empty, not "." or "..", no slash or NUL byte.
base::Result<> checkName(std::string_view name);

// The current time as the 32-bit Unix time of a stat record.
uint32_t now();

// The tree: its root and the operations that change its shape or contents. Permission checks are
// the caller's; these operations keep the tree consistent.
class Tree {
 public:
  // A tree whose root directory (0775) belongs to owner, whose files' blocks may take maxData bytes
  // together, and which may hold maxNodes files and directories, the root included.
  explicit Tree(std::string owner, uint64_t maxData = kDefaultMaxData, uint64_t maxNodes = kDefaultMaxNodes);

  const NodePtr& root() const { return root_; }

  // The directory above a node; the root is its own parent. Fails for a removed node.
  base::Result<NodePtr> parentOf(const NodePtr& node) const;

  // Makes an empty file or directory (mode has kDirBit) named name in dir, owned by user, with the
  // group of dir. Fails when dir is not a live directory, the name is not allowed or exists, or the
  // tree holds as many nodes as it may ("file system full").
  base::Result<NodePtr> create(const NodePtr& dir, std::string_view name, uint32_t mode,
                               std::string_view user);

  // Takes a node out of the tree. Fails for the root, a removed node and a non-empty directory.
  base::Result<> remove(const NodePtr& node, std::string_view user);

  // Gives a node a new name in its directory. Fails when the name is not allowed or taken.
  base::Result<> rename(const NodePtr& node, std::string_view name, std::string_view user);

  // Writes data into a file at offset, growing it as needed; returns the count written. Fails, changing
  // nothing, past kMaxFileLength or past the budget.
  base::Result<uint32_t> write(Node& file, uint64_t offset, std::span<const uint8_t> data,
                               std::string_view user);

  // Cuts or extends a file to length bytes, the new bytes zero and taking no memory. Fails, changing
  // nothing, past kMaxFileLength.
  base::Result<> setLength(Node& file, uint64_t length, std::string_view user);

 private:
  friend struct Accounts;  // reads what is charged, for checks
  uint64_t nextPath_ = 0;
  std::shared_ptr<Budget> budget_;  // the room the blocks of all files take together
  std::shared_ptr<Budget> nodes_;   // the nodes that exist, removed ones that a fid still holds included
  NodePtr root_;
};

}  // namespace memfs
