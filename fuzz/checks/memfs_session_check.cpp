#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "fuzz/checks/checks.hpp"
#include "fuzz/checks/input.hpp"
#include "fuzz/checks/memfs_accounts.hpp"
#include "ninep/dir.hpp"
#include "ninep/fcall.hpp"
#include "tools/memfs/session.hpp"
#include "tools/memfs/tree.hpp"

namespace fuzz {
namespace {

constexpr std::size_t kConnections = 3;
// The owner of the tree; the seeds attach as this user.
constexpr std::string_view kOwner = "owner";
// The file data the tree may hold: small, so that inputs reach the limit.
constexpr uint64_t kDataBudget = 16 << 20;
constexpr std::size_t kMaxWalk = ninep::kMaxWalkNames;

// One client connection as the server sees it: a session, and the bytes received and not yet
// answered. A size field the server cannot accept ends the connection, and a new one takes its place.
struct Connection {
  std::unique_ptr<memfs::Session> session;
  std::vector<uint8_t> in;
};

// The one reply to a request: well formed, an answer to it, within the message size in force.
base::Result<> checkReply(std::span<const uint8_t> request, const std::vector<uint8_t>& reply,
                          const memfs::Session& session, uint32_t maxMsize) {
  auto r = ninep::decode(reply);
  if (!r) return base::failf("a reply of %d bytes does not decode", reply.size());
  if (reply.size() > session.messageLimit())
    return base::failf("a %s of %d bytes on a connection of %d", ninep::typeName(r->type), reply.size(),
                       session.messageLimit());
  auto q = ninep::decode(request);
  if (!q) {
    uint16_t tag =
        request.size() >= ninep::kHeaderSize ? uint16_t(request[5] | request[6] << 8) : ninep::kNoTag;
    if (r->type != ninep::Rerror || r->tag != tag)
      return base::fail("a malformed request not refused with its tag");
    return {};
  }
  if (r->tag != q->tag) return base::failf("a reply with tag %d to a request with tag %d", r->tag, q->tag);
  if (r->type != ninep::Rerror && r->type != q->type + 1)
    return base::failf("a %s answers a %s", ninep::typeName(r->type), ninep::typeName(q->type));
  switch (r->type) {
    case ninep::Rversion:
      if (r->msize > q->msize || r->msize > maxMsize)
        return base::failf("Rversion offers msize %d", r->msize);
      if (r->version != ninep::kVersion && r->version != "unknown")
        return base::failf("Rversion offers version %q", r->version);
      break;
    case ninep::Rread:
      if (r->data.size() > q->count) return base::failf("Rread of %d bytes for %d", r->data.size(), q->count);
      break;
    case ninep::Rwrite:
      if (r->count > q->data.size())
        return base::failf("Rwrite of %d bytes for %d", r->count, q->data.size());
      break;
    case ninep::Rwalk:
      if (r->nwqid > q->nwname) return base::failf("Rwalk of %d qids for %d names", r->nwqid, q->nwname);
      break;
    case ninep::Rstat:
      if (!ninep::decodeDirEntry(r->stat)) return base::fail("Rstat with a malformed record");
      break;
    default:
      break;
  }
  return {};
}

// Every node below the root: a live node with an allowed name, unique in its directory, whose parent
// is that directory, whose user and group names are no longer than names, and a file no longer than
// the server allows. The blocks of the files take no more memory than the budget has charged, which
// stays within its limit; once no fid holds a removed file (settled), exactly as much. No recursion:
// a tree may be deep.
base::Result<> checkTree(const memfs::Tree& tree, bool settled) {
  if (tree.root()->gid.size() > memfs::kMaxNameLength)
    return base::failf("the root's group name has %d bytes", tree.root()->gid.size());
  std::vector<memfs::NodePtr> dirs = {tree.root()};
  uint64_t allocated = 0;
  while (!dirs.empty()) {
    memfs::NodePtr dir = dirs.back();
    dirs.pop_back();
    std::set<std::string> names;
    for (const memfs::NodePtr& child : dir->children) {
      if (child->removed || child->parent.lock() != dir)
        return base::failf("%q is not in its directory", child->name);
      if (!memfs::checkName(child->name) || !names.insert(child->name).second)
        return base::failf("a name %q that is not allowed or not unique", child->name);
      for (const std::string* held : {&child->uid, &child->gid, &child->muid})
        if (held->size() > memfs::kMaxNameLength)
          return base::failf("%q holds a user or group name of %d bytes", child->name, held->size());
      if (child->data.size() > memfs::kMaxFileLength)
        return base::failf("%q holds %d bytes", child->name, child->data.size());
      allocated += memfs::Accounts::allocated(child->data);
      if (child->isDir()) dirs.push_back(child);
    }
  }
  const memfs::Budget& budget = memfs::Accounts::data(tree);
  const uint64_t used = memfs::Accounts::used(budget), limit = memfs::Accounts::limit(budget);
  if (used > limit) return base::failf("%d bytes charged to a budget of %d", used, limit);
  if (allocated > used || (settled && allocated != used))
    return base::failf("file data takes %d bytes, %d charged", allocated, used);
  return {};
}

// A string all of whose bytes are the byte after the next two, which say how much shorter than the
// longest a string may be it is: a few bytes of input make a string of any length the wire allows,
// and the small numbers that a fuzzer tries first make the longest strings.
std::string longString(InputReader& in) {
  uint16_t shorter = in.u16();
  return std::string(ninep::kMaxStringLength - shorter, char(in.byte()));
}

// The request that the fields read off in describe: a Tversion, a Tattach, a Twalk, a Tcreate or a
// Twstat, the messages whose strings the server keeps or compares; fids are one byte. Empty when
// the strings are too long to encode.
std::vector<uint8_t> madeRequest(InputReader& in) {
  static constexpr uint8_t kTypes[] = {ninep::Tversion, ninep::Tattach, ninep::Twalk, ninep::Tcreate,
                                       ninep::Twstat};
  ninep::Fcall f;
  f.type = kTypes[in.byte() % std::size(kTypes)];
  f.tag = in.u16();
  std::vector<std::string> strings;
  strings.reserve(kMaxWalk + 4);
  auto string = [&]() -> std::string_view { return strings.emplace_back(longString(in)); };
  std::vector<uint8_t> record;
  switch (f.type) {
    case ninep::Tversion:
      f.msize = in.u32();
      f.version = string();
      break;
    case ninep::Tattach:
      f.fid = in.byte();
      f.afid = ninep::kNoFid;
      f.uname = string();
      f.aname = string();
      break;
    case ninep::Twalk:
      f.fid = in.byte();
      f.newfid = in.byte();
      f.nwname = uint16_t(in.byte() % (kMaxWalk + 1));
      for (int i = 0; i < f.nwname; i++) f.wname[i] = string();
      break;
    case ninep::Tcreate:
      f.fid = in.byte();
      f.name = string();
      f.perm = in.u32();
      f.mode = in.byte();
      break;
    default: {
      // Every field is left as it is but those the flags choose, and the strings.
      f.fid = in.byte();
      uint8_t change = in.byte();
      ninep::DirEntry d = ninep::unchangedDir();
      if (change & 1) d.mode = in.u32();
      if (change & 2) d.mtime = in.u32();
      if (change & 4) {
        uint64_t low = in.u32();
        d.length = low | uint64_t(in.u32()) << 32;
      }
      d.name = longString(in);
      d.uid = longString(in);
      d.gid = longString(in);
      d.muid = longString(in);
      // A record longer than its size field can say cannot be sent: it holds 49 bytes beside its
      // strings, its size field included.
      if (49 + d.name.size() + d.uid.size() + d.gid.size() + d.muid.size() > ninep::kMaxStringLength)
        return {};
      ninep::appendDirEntry(d, record);
      f.stat = record;
    }
  }
  std::vector<uint8_t> out;
  if (!ninep::encode(f, out)) return {};
  return out;
}

}  // namespace

// The input: 2 bytes giving the server's largest msize less 256, then requests, each a byte whose
// low two bits choose the connection it arrives on, a 2-byte little-endian length and the bytes.
// With the byte's high bit set, the harness puts a size field in front of the bytes. With its next
// bit set, the bytes describe a request for the harness to make (madeRequest), which may carry long
// strings.
base::Result<> checkMemfsSession(Input input) {
  InputReader in(input);
  const uint32_t maxMsize = memfs::kMinMsize + in.u16();
  memfs::Tree tree{std::string(kOwner), kDataBudget};
  std::array<Connection, kConnections> connections;
  for (Connection& c : connections) c.session = std::make_unique<memfs::Session>(tree, maxMsize);
  std::vector<uint8_t> reply;
  while (!in.empty()) {
    uint8_t head = in.byte();
    Connection& c = connections[(head & 3) % kConnections];
    auto bytes = in.bytes(in.u16());
    std::vector<uint8_t> made;
    if (head & 0x40) {
      InputReader fields(bytes);
      made = madeRequest(fields);
      bytes = made;
    } else if (head & 0x80) {
      uint32_t size = uint32_t(bytes.size() + 4);
      for (int i = 0; i < 4; i++) c.in.push_back(uint8_t(size >> (8 * i)));
    }
    c.in.insert(c.in.end(), bytes.begin(), bytes.end());
    std::size_t pos = 0;
    while (auto field = ninep::sizeField(std::span(c.in).subspan(pos))) {
      uint32_t size = *field;
      if (size < ninep::kHeaderSize || size > c.session->messageLimit()) {
        c.session = std::make_unique<memfs::Session>(tree, maxMsize);
        c.in.clear();
        pos = 0;
        break;
      }
      if (c.in.size() - pos < size) break;
      auto request = std::span<const uint8_t>(c.in).subspan(pos, size);
      c.session->answer(request, reply);
      if (auto r = checkReply(request, reply, *c.session, maxMsize); !r) return r;
      pos += size;
    }
    c.in.erase(c.in.begin(), c.in.begin() + std::ptrdiff_t(pos));
  }
  if (auto r = checkTree(tree, false); !r) return r;
  for (Connection& c : connections) c.session.reset();
  return checkTree(tree, true);
}

}  // namespace fuzz
