// The bundled server's sessions when memory runs out: an allocation that fails while a request is
// served fails that request alone, with an Rerror, and leaves the tree whole. A program of its own,
// since it replaces the allocator to make any one allocation fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fuzz/checks/memfs_accounts.hpp"
#include "ninep/dir.hpp"
#include "ninep/fcall.hpp"
#include "tools/memfs/session.hpp"
#include "tools/memfs/tree.hpp"

namespace {

// The allocations still to succeed before one fails; negative for none to fail.
long allocationsBeforeFailure = -1;

}  // namespace

void* operator new(std::size_t n) {
  if (allocationsBeforeFailure == 0) {
    allocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (allocationsBeforeFailure > 0) allocationsBeforeFailure--;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using ninep::Fcall;

constexpr uint32_t kMsize = 8192;

Fcall message(uint8_t type, uint32_t fid = 1) {
  Fcall f;
  f.type = type;
  f.tag = 7;
  f.fid = fid;
  return f;
}

Fcall walk(uint32_t fid, uint32_t newfid, std::vector<std::string_view> names) {
  Fcall f = message(ninep::Twalk, fid);
  f.newfid = newfid;
  f.nwname = uint16_t(names.size());
  for (std::size_t i = 0; i < names.size(); i++) f.wname[i] = names[i];
  return f;
}

Fcall opening(uint8_t type, uint32_t fid, uint8_t mode) {
  Fcall f = message(type, fid);
  f.mode = mode;
  return f;
}

// The nodes below dir, each in the directory it names as its parent, and dir itself.
uint64_t countNodes(const memfs::NodePtr& dir) {
  uint64_t n = 1;
  for (const memfs::NodePtr& child : dir->children) {
    EXPECT_EQ(child->parent.lock(), dir) << child->name;
    n += countNodes(child);
  }
  return n;
}

struct Step {
  std::string name;
  std::vector<Fcall> before;  // sent with memory to spare
  std::function<Fcall()> request;
  uint8_t success;  // the reply when nothing fails
};

void PrintTo(const Step& s, std::ostream* os) {
  *os << s.name;
}

class OutOfMemory : public testing::TestWithParam<Step> {};

// The request is sent again and again, each time on a new session and tree and with the next of its
// allocations failing, until one goes through with none failing.
TEST_P(OutOfMemory, FailsTheRequestAloneWithAnError) {
  const Step& step = GetParam();
  static const uint8_t kData[100] = {};
  for (long fail = 0;; fail++) {
    ASSERT_LT(fail, 1000) << "the request never went through";
    memfs::Tree tree("alice");
    auto docs = tree.create(tree.root(), "docs", ninep::kDirBit | 0777, "alice");
    ASSERT_TRUE(tree.create(*docs, "notes", 0666, "alice").has_value());
    memfs::Session session(tree, kMsize);
    std::vector<uint8_t> wire, reply;
    Fcall v = message(ninep::Tversion);
    v.msize = kMsize;
    v.version = "9P2000";
    Fcall a = message(ninep::Tattach);
    a.afid = ninep::kNoFid;
    a.uname = "alice";
    std::vector<Fcall> before = {v, a};
    before.insert(before.end(), step.before.begin(), step.before.end());
    for (const Fcall& f : before) {
      ASSERT_TRUE(ninep::encode(f, wire).has_value());
      session.answer(wire, reply);
      ASSERT_EQ(reply[4], f.type + 1) << ninep::typeName(f.type);
    }
    Fcall f = step.request();
    if (f.type == ninep::Twrite) f.data = kData;
    ASSERT_TRUE(ninep::encode(f, wire).has_value());
    reply.reserve(kMsize);  // the server's reply buffer holds an msize from the start
    allocationsBeforeFailure = fail;
    session.answer(wire, reply);
    const bool failed = allocationsBeforeFailure < 0;
    allocationsBeforeFailure = -1;
    auto r = ninep::decode(reply);
    ASSERT_TRUE(r.has_value()) << "after " << fail << " allocations";
    EXPECT_EQ(r->tag, 7);
    EXPECT_EQ(countNodes(tree.root()), memfs::Accounts::used(memfs::Accounts::nodes(tree)))
        << "after " << fail << " allocations";
    if (!failed) {
      EXPECT_EQ(r->type, step.success) << r->ename;
      EXPECT_GT(fail, 0) << "no allocation to fail";
      break;
    }
    if (r->type == ninep::Rerror) {
      EXPECT_EQ(r->ename, "out of memory") << "after " << fail << " allocations";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, OutOfMemory,
    testing::Values(Step{"Attach",
                         {},
                         [] {
                           Fcall a = message(ninep::Tattach, 2);
                           a.afid = ninep::kNoFid;
                           a.uname = std::string_view("a user with a name too long to be held in place");
                           return a;
                         },
                         ninep::Rattach},
                    Step{"Walk",
                         {},
                         [] {
                           return walk(1, 2, {"docs", "notes"});
                         },
                         ninep::Rwalk},
                    Step{"Create",
                         {walk(1, 2, {"docs"})},
                         [] {
                           Fcall c = opening(ninep::Tcreate, 2, ninep::kOwrite);
                           c.name = "a new file with a name too long to be held in place";
                           c.perm = 0644;
                           return c;
                         },
                         ninep::Rcreate},
                    Step{"Write",
                         {walk(1, 2, {"docs", "notes"}), opening(ninep::Topen, 2, ninep::kOwrite)},
                         [] {
                           Fcall w = message(ninep::Twrite, 2);
                           w.offset = 1 << 20;
                           return w;
                         },
                         ninep::Rwrite},
                    Step{"DirectoryRead",
                         {walk(1, 2, {"docs"}), opening(ninep::Topen, 2, ninep::kOread)},
                         [] {
                           Fcall r = message(ninep::Tread, 2);
                           r.count = 4096;
                           return r;
                         },
                         ninep::Rread},
                    Step{"Rename",
                         {walk(1, 2, {"docs", "notes"})},
                         [] {
                           static std::vector<uint8_t> record;
                           ninep::DirEntry d = ninep::unchangedDir();
                           d.name = "a new name too long to be held in place";
                           record.clear();
                           ninep::appendDirEntry(d, record);
                           Fcall w = message(ninep::Twstat, 2);
                           w.stat = record;
                           return w;
                         },
                         ninep::Rwstat}),
    [](const auto& info) { return info.param.name; });

}  // namespace
