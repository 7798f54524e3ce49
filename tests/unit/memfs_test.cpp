// The bundled file server: its tree and file contents, its per-connection session (each request gets
// exactly one reply with the semantics a client relies on, hostile requests the usual error texts), its
// loop of connections, its listener and its options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "base/unix_address.hpp"
#include "fuzz/checks/memfs_accounts.hpp"
#include "ninep/dir.hpp"
#include "ninep/fcall.hpp"
#include "tests/unit/small_stack.hpp"
#include "tools/memfs/file_data.hpp"
#include "tools/memfs/listener.hpp"
#include "tools/memfs/options.hpp"
#include "tools/memfs/server.hpp"
#include "tools/memfs/session.hpp"
#include "tools/memfs/tree.hpp"

namespace {

using ninep::Fcall;

// Given to the sessions as their own limit and proposed in nearly all version exchanges here, so
// both sides usually agree on 8192. The read tests compute expected sizes from it.
constexpr uint32_t kMsize = 8192;
// The fid that versionAndAttachOn binds to the root of the tree. The tests number their further
// fids from 2, because walking to a fid already bound is refused with "fid in use".
constexpr uint32_t kRootFid = 1;

// A reply, decoded and owned.
struct Answer {
  uint8_t type = 0;
  uint16_t tag = 0;
  std::string ename;
  uint32_t msize = 0;
  std::string version;
  uint16_t nwqid = 0;
  ninep::Qid qid;
  uint32_t count = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> stat;
  // Length of the whole encoded reply, size field included. This is what the msize limits, so
  // tests compare it with the msize and not with data.size().
  std::size_t wireSize = 0;
};

// Sets tag 1, which the tests of error replies expect to see echoed. The fid is filled in for
// every type, also for those that carry none: the trace of a Tflush made here shows a tag and an
// oldtag but no fid.
Fcall request(uint8_t type, uint32_t fid = kRootFid) {
  Fcall f;
  f.type = type;
  f.tag = 1;
  f.fid = fid;
  return f;
}

// The names are kept as views, so the characters behind them must live until the request is
// encoded; the callers pass literals. An empty list makes a walk of no names, which gives newfid
// the same file as fid.
Fcall walkRequest(uint32_t fid, uint32_t newfid, std::vector<std::string_view> names) {
  Fcall f = request(ninep::Twalk, fid);
  f.newfid = newfid;
  f.nwname = uint16_t(names.size());
  for (std::size_t i = 0; i < names.size(); i++) f.wname[i] = names[i];
  return f;
}

Fcall openRequest(uint32_t fid, uint8_t mode) {
  Fcall f = request(ninep::Topen, fid);
  f.mode = mode;
  return f;
}

// Several refused cases pass a bare 1 as the mode, which is kOwrite.
Fcall createRequest(uint32_t fid, std::string_view name, uint32_t perm, uint8_t mode) {
  Fcall f = request(ninep::Tcreate, fid);
  f.name = name;
  f.perm = perm;
  f.mode = mode;
  return f;
}

// afid is kNoFid because the server does no authentication: a Tauth is answered with
// "authentication not required", so there can be no auth fid to name.
Fcall attachRequest(uint32_t fid, std::string_view uname) {
  Fcall a = request(ninep::Tattach, fid);
  a.afid = ninep::kNoFid;
  a.uname = uname;
  a.aname = "quarn";
  return a;
}

Fcall readRequest(uint32_t fid, uint64_t offset, uint32_t count) {
  Fcall f = request(ninep::Tread, fid);
  f.offset = offset;
  f.count = count;
  return f;
}

// The span is not copied, so its bytes must live until the message is encoded. A temporary vector
// is fine within one send(writeRequest(...)) expression, since it lives to the end of that
// expression.
Fcall writeRequest(uint32_t fid, uint64_t offset, std::span<const uint8_t> data) {
  Fcall f = request(ninep::Twrite, fid);
  f.offset = offset;
  f.data = data;
  return f;
}

// Takes a view so that zero bytes can be part of the expected data: a caller who needs them passes
// a string_view with an explicit length, as a plain literal would end at its first zero.
std::vector<uint8_t> bytesOf(std::string_view s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The names of the stat records that make up the data of a directory read, which must be whole records.
std::vector<std::string> recordNames(std::span<const uint8_t> data) {
  std::vector<std::string> names;
  while (!data.empty()) {
    auto record = ninep::DirRecord::take(data);
    if (!record) {
      ADD_FAILURE() << record.error().text;
      break;
    }
    names.emplace_back(record->view().name);
  }
  return names;
}

// One session on a small tree owned by alice: /docs (0755) holding notes (0644, "0123456789"),
// /private (0600, alice's) and the empty directory /empty.
class SessionTest : public testing::Test {
 public:
  // The limits must leave room for what the body makes: five nodes with the root, and 10 bytes of
  // data. With less, a creation would fail and the dereferences of docs and notes would have no
  // value to use.
  explicit SessionTest(uint64_t maxData = memfs::kDefaultMaxData, uint64_t maxNodes = memfs::kDefaultMaxNodes)
      : tree("alice", maxData, maxNodes), session(tree, kMsize) {
    auto docs = tree.create(tree.root(), "docs", ninep::kDirBit | 0755, "alice");
    auto notes = tree.create(*docs, "notes", 0644, "alice");
    // EXPECT and not ASSERT, since a fatal assertion returns from its function and cannot be used
    // in a constructor. Many tests count on exactly these ten bytes, for instance a length of 10
    // or "01abc56789" after a write at offset 2.
    EXPECT_TRUE(tree.write(**notes, 0, bytesOf("0123456789"), "alice").has_value());
    (void)tree.create(tree.root(), "private", 0600, "alice");
    (void)tree.create(tree.root(), "empty", ninep::kDirBit | 0755, "alice");
  }

  Answer send(const Fcall& f) { return sendOn(session, f); }

  // Takes the request through the real encoding, Session::answer and the real decoding, with no
  // socket between. The session is a parameter so that tests can set two connections against each
  // other on one tree.
  Answer sendOn(memfs::Session& s, const Fcall& f) {
    std::vector<uint8_t> wire;
    EXPECT_TRUE(ninep::encode(f, wire).has_value());
    return sendBytes(wire, s);
  }

  Answer sendBytes(std::span<const uint8_t> wire) { return sendBytes(wire, session); }

  // Works on raw bytes so that a test can send a message encode would not produce. A reply that
  // does not decode is recorded as a failure and comes back as a default Answer, whose type 0
  // matches no expected reply type.
  Answer sendBytes(std::span<const uint8_t> wire, memfs::Session& s) {
    std::vector<uint8_t> reply;
    s.answer(wire, reply);
    auto r = ninep::decode(reply);
    EXPECT_TRUE(r.has_value()) << "the reply does not decode";
    Answer a;
    if (!r) return a;
    a.type = r->type;
    a.tag = r->tag;
    a.ename = r->ename;
    a.msize = r->msize;
    a.version = r->version;
    a.nwqid = r->nwqid;
    a.qid = r->qid;
    a.count = r->count;
    // The decoded message holds its data as a view into the local reply buffer, which goes when
    // this function returns, so the bytes are copied out here.
    a.data.assign(r->data.begin(), r->data.end());
    a.stat.assign(r->stat.begin(), r->stat.end());
    a.wireSize = reply.size();
    return a;
  }

  // The error text of a reply, or "ok" for any reply that is not an Rerror.
  std::string outcome(const Fcall& f) { return outcomeOn(session, f); }

  // A walk that stops partway counts as "ok", because it is answered with an Rwalk: walking to
  // docs/missing gives nwqid 1 and no error. Tests that care how far a walk got look at nwqid.
  std::string outcomeOn(memfs::Session& s, const Fcall& f) {
    Answer a = sendOn(s, f);
    return a.type == ninep::Rerror ? a.ename : "ok";
  }

  void versionAndAttach(std::string_view uname = "alice", uint32_t msize = kMsize) {
    versionAndAttachOn(session, uname, msize);
  }

  // Can be called again on a session already in use: the version exchange drops every fid, so
  // kRootFid is free for the attach. The fatal assertions leave only this helper, and the calling
  // test goes on after a failure.
  void versionAndAttachOn(memfs::Session& s, std::string_view uname = "alice", uint32_t msize = kMsize) {
    Fcall v = request(ninep::Tversion);
    v.tag = ninep::kNoTag;
    v.msize = msize;
    v.version = "9P2000";
    ASSERT_EQ(sendOn(s, v).type, ninep::Rversion);
    ASSERT_EQ(outcomeOn(s, attachRequest(kRootFid, uname)), "ok");
  }

  // Sends a real Tstat, so the fid must be bound. If the record does not decode, the failure is
  // recorded and a default entry is returned, which keeps the caller's field comparisons valid to
  // run.
  ninep::DirEntry statOf(uint32_t fid) {
    Answer a = send(request(ninep::Tstat, fid));
    EXPECT_EQ(a.type, ninep::Rstat) << a.ename;
    auto d = ninep::decodeDirEntry(a.stat);
    EXPECT_TRUE(d.has_value());
    return d.value_or(ninep::DirEntry{});
  }

  // The outcome of a Twstat of fid whose record leaves every field alone but those change sets.
  std::string wstat(uint32_t fid, const std::function<void(ninep::DirEntry&)>& change) {
    ninep::DirEntry d = ninep::unchangedDir();
    change(d);
    std::vector<uint8_t> record;
    ninep::appendDirEntry(d, record);
    Fcall f = request(ninep::Twstat, fid);
    f.stat = record;
    return outcome(f);
  }

  // The order of these two members matters. The session is built on the tree, so the tree must
  // exist first, and members are destroyed in reverse order, so the session gives up its fids,
  // removing files marked for it, while the tree is still there.
  memfs::Tree tree;
  memfs::Session session;
};

struct HostileCase {
  std::string name;
  std::string uname;                           // the user who attaches
  // The last request is returned and not sent, so that the test body alone sends it and checks its
  // outcome. Everything sent before it is expected to succeed.
  std::function<Fcall(SessionTest&)> prepare;  // sends what comes before and returns the request
  std::string expected;                        // the Rerror text
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

// The prepare functions are lambdas outside the class and call send on the fixture, which is why
// the members of SessionTest are public.
class SessionHostileTest : public SessionTest, public testing::WithParamInterface<HostileCase> {};

// The attach comes first and as the user of the case, so prepare can rely on kRootFid being bound
// and on that user's rights. The error text is compared word for word.
TEST_P(SessionHostileTest, IsRefusedWithTheUsualText) {
  versionAndAttach(GetParam().uname);
  Fcall f = GetParam().prepare(*this);
  EXPECT_EQ(outcome(f), GetParam().expected);
}

// Walks fid 2 to a path and optionally opens it.
Fcall walked(SessionTest& t, std::vector<std::string_view> names, Fcall next) {
  // Only the reply type is checked, and an Rwalk also answers a walk that stops after its first
  // name, so the path must exist for fid 2 to be bound. The request next was built before the walk
  // is sent, which does no harm as building sends nothing.
  EXPECT_EQ(t.send(walkRequest(kRootFid, 2, std::move(names))).type, ninep::Rwalk);
  return next;
}

// Binds fid 2 through walked, whose returned message is of no use here, and then opens it. Fid 2
// must be free on entry, so a test that calls this twice clunks it in between.
Fcall opened(SessionTest& t, std::vector<std::string_view> names, uint8_t mode, Fcall next) {
  walked(t, std::move(names), {});
  EXPECT_EQ(t.send(openRequest(2, mode)).type, ninep::Ropen);
  return next;
}

// Has static lifetime because a prepare function returns a request that refers to these bytes, and
// they are read only after it has returned.
const uint8_t kTen[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};

// The lambda at the end turns the case names into test names, so they must be unique and made of
// letters, digits and underscores. A text changed in the session must be changed here too.
INSTANTIATE_TEST_SUITE_P(
    Requests, SessionHostileTest,
    testing::Values(
        HostileCase{"WalkFromUnknownFid", "alice", [](SessionTest&) { return walkRequest(9, 10, {"docs"}); },
                    "unknown fid"},
        HostileCase{"ReadOfUnknownFid", "alice", [](SessionTest&) { return readRequest(9, 0, 10); },
                    "unknown fid"},
        HostileCase{"ClunkOfUnknownFid", "alice", [](SessionTest&) { return request(ninep::Tclunk, 9); },
                    "unknown fid"},
        HostileCase{"StatOfUnknownFid", "alice", [](SessionTest&) { return request(ninep::Tstat, 9); },
                    "unknown fid"},
        HostileCase{
            "WalkFromOpenFid", "alice",
            [](SessionTest& t) { return opened(t, {"docs"}, ninep::kOread, walkRequest(2, 3, {"notes"})); },
            "file is open"},
        HostileCase{"OpenTwice", "alice",
                    [](SessionTest& t) {
                      // The second open asks for the same mode as the first, so what is refused is
                      // opening an open fid, not a conflict of modes.
                      return opened(t, {"docs", "notes"}, ninep::kOread, openRequest(2, ninep::kOread));
                    },
                    "file is open"},
        HostileCase{"WalkToFidInUse", "alice",
                    [](SessionTest& t) { return walked(t, {"docs"}, walkRequest(kRootFid, 2, {"empty"})); },
                    "fid in use"},
        HostileCase{"AttachWithFidInUse", "alice",
                    [](SessionTest&) {
                      // versionAndAttach has bound kRootFid before prepare runs, so this second
                      // attach to the same number collides.
                      Fcall a = request(ninep::Tattach, kRootFid);
                      a.afid = ninep::kNoFid;
                      return a;
                    },
                    "fid in use"},
        HostileCase{"WalkToMissingName", "alice",
                    [](SessionTest&) { return walkRequest(kRootFid, 2, {"nothing"}); },
                    "file does not exist"},
        HostileCase{"WalkFromFile", "alice",
                    [](SessionTest& t) { return walked(t, {"private"}, walkRequest(2, 3, {"x"})); },
                    "not a directory"},
        HostileCase{"ReadOfUnopenedFid", "alice",
                    [](SessionTest& t) {
                      // Fid 2 stands for notes but has not been opened. A walk alone does not make
                      // a fid readable, even for the owner.
                      return walked(t, {"docs", "notes"}, readRequest(2, 0, 10));
                    },
                    "file not open"},
        HostileCase{"WriteToFidOpenedForReading", "alice",
                    [](SessionTest& t) {
                      // alice owns notes and its mode 0644 lets her write, so the refusal comes
                      // from the mode the fid was opened with and not from the file's permissions.
                      return opened(t, {"docs", "notes"}, ninep::kOread, writeRequest(2, 0, kTen));
                    },
                    "file not open for writing"},
        HostileCase{"ReadFromFidOpenedForWriting", "alice",
                    [](SessionTest& t) {
                      // The mirror of the case before: 0644 would let alice read, but this fid was
                      // opened with kOwrite alone.
                      return opened(t, {"docs", "notes"}, ninep::kOwrite, readRequest(2, 0, 10));
                    },
                    "file not open for reading"},
        HostileCase{"OpenDirectoryForWriting", "alice",
                    [](SessionTest& t) { return walked(t, {"docs"}, openRequest(2, ninep::kOwrite)); },
                    "is a directory"},
        HostileCase{"OpenWithUnknownModeBits", "alice",
                    [](SessionTest& t) {
                      // alice may read and write notes, so the bit 0x80 is the one thing that can
                      // be refused here.
                      return walked(t, {"docs", "notes"}, openRequest(2, 0x80));
                    },
                    "illegal mode"},
        HostileCase{"OpenOthersPrivateFile", "bob",
                    [](SessionTest& t) { return walked(t, {"private"}, openRequest(2, ninep::kOread)); },
                    "permission denied"},
        HostileCase{"WriteOthersReadableFile", "bob",
                    [](SessionTest& t) {
                      // notes is 0644 and belongs to alice, so bob gets the last digit, 4: he may
                      // read it but not write it.
                      return walked(t, {"docs", "notes"}, openRequest(2, ninep::kOwrite));
                    },
                    "permission denied"},
        HostileCase{"CreateInOthersDirectory", "bob",
                    [](SessionTest& t) { return walked(t, {"docs"}, createRequest(2, "mine", 0666, 1)); },
                    "permission denied"},
        HostileCase{"CreateExistingName", "alice",
                    [](SessionTest& t) { return walked(t, {"docs"}, createRequest(2, "notes", 0666, 1)); },
                    "file exists"},
        HostileCase{"CreateInFile", "alice",
                    [](SessionTest& t) { return walked(t, {"private"}, createRequest(2, "x", 0666, 1)); },
                    "not a directory"},
        HostileCase{"CreateDotDot", "alice",
                    [](SessionTest& t) { return walked(t, {"docs"}, createRequest(2, "..", 0666, 1)); },
                    "illegal name"},
        HostileCase{"CreateNameWithSlash", "alice",
                    [](SessionTest& t) { return walked(t, {"docs"}, createRequest(2, "a/b", 0666, 1)); },
                    "illegal name"},
        HostileCase{"CreateOverlongName", "alice",
                    [](SessionTest& t) {
                      // Static because the request keeps a view of the name, which is read after
                      // this lambda has returned. It is one byte longer than the limit, the
                      // shortest name that must be refused.
                      static const std::string longName(memfs::kMaxNameLength + 1, 'n');
                      return walked(t, {"docs"}, createRequest(2, longName, 0666, 1));
                    },
                    "name too long"},
        HostileCase{"CreateDirectoryForWriting", "alice",
                    [](SessionTest& t) {
                      // alice may create in docs, and the same request with kOread succeeds in a
                      // later test, so it is opening a directory for writing that is illegal.
                      return walked(t, {"docs"},
                                    createRequest(2, "d", ninep::kDirBit | 0755, ninep::kOwrite));
                    },
                    "illegal mode"},
        HostileCase{"RemoveNonEmptyDirectory", "alice",
                    [](SessionTest& t) { return walked(t, {"docs"}, request(ninep::Tremove, 2)); },
                    "directory not empty"},
        HostileCase{"RemoveRoot", "alice", [](SessionTest&) { return request(ninep::Tremove, kRootFid); },
                    "permission denied"},
        HostileCase{"RemoveFromOthersDirectory", "bob",
                    [](SessionTest& t) {
                      // Removing a file needs the right to write in its directory. docs is 0755
                      // and belongs to alice, so bob has read and search there and no write.
                      return walked(t, {"docs", "notes"}, request(ninep::Tremove, 2));
                    },
                    "permission denied"},
        HostileCase{
            "DirectoryReadAtUnseenOffset", "alice",
            [](SessionTest& t) { return opened(t, {"docs"}, ninep::kOread, readRequest(2, 5, 1000)); },
            "bad offset in directory read"},
        HostileCase{"Authentication", "alice", [](SessionTest&) { return request(ninep::Tauth); },
                    "authentication not required"},
        HostileCase{"ReplyFromTheClient", "alice", [](SessionTest&) { return request(ninep::Rclunk); },
                    "unexpected message type"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SessionTest, RequestsBeforeTheVersionExchangeAreRefused) {
  // No version exchange comes first. Until there is one, the session keeps its own msize as the
  // limit on messages, so that the Tversion itself can be received.
  Fcall a = request(ninep::Tattach);
  a.afid = ninep::kNoFid;
  EXPECT_EQ(outcome(a), "version not negotiated");
  EXPECT_EQ(session.messageLimit(), kMsize);
}

TEST_F(SessionTest, MalformedMessageGetsAnErrorWithItsTag) {
  // A Tclunk whose body is one byte short of its fid.
  const uint8_t wire[] = {10, 0, 0, 0, ninep::Tclunk, 0x34, 0x12, 1, 0, 0};
  // The size field says 10 and ten bytes are there, so only the body is wrong: size, type and tag
  // take 7 bytes and leave 3 for a fid of 4. The tag bytes 0x34 0x12 are read low byte first,
  // giving 0x1234. No version exchange came before, so a malformed message is reported as such
  // even then.
  Answer a = sendBytes(wire);
  EXPECT_EQ(a.type, ninep::Rerror);
  EXPECT_EQ(a.tag, 0x1234);
  EXPECT_EQ(a.ename, "malformed message");
}

TEST_F(SessionTest, VersionTakesTheSmallerMsizeAndClunksEveryFid) {
  struct Case {
    uint32_t proposed;
    std::string version;
    uint32_t msize;
    std::string answered;
  };
  // The msize answered is the smaller of the proposal and the session's own: 1048576 gives 8192,
  // 4096 gives 4096. The case after 4096 gets 8192 again, so an agreed msize does not lower the
  // limit for later exchanges. A suffix such as ".u" is dropped, and a version with another base
  // is answered "unknown".
  for (const Case& c :
       {Case{1 << 20, "9P2000", kMsize, "9P2000"}, Case{4096, "9P2000", 4096, "9P2000"},
        Case{kMsize, "9P2000.u", kMsize, "9P2000"}, Case{kMsize, "9P1999", kMsize, "unknown"}}) {
    // Binds kRootFid anew in each round, so that the Tversion below has a fid to drop. It also
    // restores a negotiated state after a round that ended in "unknown".
    versionAndAttach();
    Fcall v = request(ninep::Tversion);
    v.msize = c.proposed;
    v.version = c.version;
    Answer a = send(v);
    EXPECT_EQ(a.type, ninep::Rversion) << c.version;
    EXPECT_EQ(a.msize, c.msize) << c.proposed;
    EXPECT_EQ(a.version, c.answered);
    // The one stat tells two states apart. After an agreed version the session serves requests but
    // has lost the fid; after "unknown" it serves none until a new exchange.
    EXPECT_EQ(outcome(request(ninep::Tstat, kRootFid)),
              c.answered == "unknown" ? "version not negotiated" : "unknown fid");
  }
  // An msize below the server's minimum is an error and not an Rversion with a larger value, since
  // the server may lower the proposal but not raise it.
  Fcall tiny = request(ninep::Tversion);
  tiny.msize = 100;
  tiny.version = "9P2000";
  EXPECT_EQ(outcome(tiny), "msize too small");
}

TEST_F(SessionTest, PartialWalkReportsHowFarItGotAndLeavesNewfidUnused) {
  versionAndAttach();
  // docs is found and missing is not, so one qid comes back and the rest of the path is not tried.
  // Had the first name been missing, the reply would be an Rerror, as in the case
  // WalkToMissingName.
  Answer a = send(walkRequest(kRootFid, 2, {"docs", "missing", "deeper"}));
  EXPECT_EQ(a.type, ninep::Rwalk);
  EXPECT_EQ(a.nwqid, 1);
  EXPECT_EQ(outcome(request(ninep::Tstat, 2)), "unknown fid");
  // A full walk, "..", and a walk of no names that clones the fid.
  a = send(walkRequest(kRootFid, 2, {"docs", "..", "docs", "notes"}));
  // Each name gives one qid, ".." included: docs, back to the root, docs again, notes.
  EXPECT_EQ(a.nwqid, 4);
  EXPECT_EQ(statOf(2).name, "notes");
  // Fid 2 has not been opened, which matters, since a walk from an open fid is refused. The clone
  // stands for the same file, hence the length 10.
  ASSERT_EQ(send(walkRequest(2, 3, {})).type, ninep::Rwalk);
  EXPECT_EQ(statOf(3).length, 10u);
}

TEST_F(SessionTest, ReadNeverCarriesMoreThanTheCountOrTheMsizeAllows) {
  versionAndAttach();
  auto big = tree.create(tree.root(), "big", 0644, "alice");
  // Written straight into the tree because a single Twrite of 24576 bytes would not fit in an
  // msize of 8192.
  ASSERT_TRUE(tree.write(**big, 0, std::vector<uint8_t>(3 * kMsize, 'x'), "alice").has_value());
  opened(*this, {"big"}, ninep::kOread, {});
  struct Case {
    uint64_t offset;
    uint32_t count;
    std::size_t expected;
  };
  // The expected size is the least of the count, the msize less the header of a read reply, and
  // the bytes left in the file. The file has 24576 bytes, so offset 24573 leaves 3 and offset
  // 24576 leaves 0. An offset far past the end is an empty read too, not an error.
  for (const Case& c : {Case{0, 5, 5}, Case{0, 0xFFFFFFFF, kMsize - ninep::kIoHeaderSize},
                        Case{3 * kMsize - 3, 100, 3}, Case{3 * kMsize, 100, 0}, Case{1ull << 62, 100, 0}}) {
    Answer a = send(readRequest(2, c.offset, c.count));
    EXPECT_EQ(a.type, ninep::Rread) << a.ename;
    EXPECT_EQ(a.data.size(), c.expected) << "offset " << c.offset << " count " << c.count;
    EXPECT_LE(a.wireSize, kMsize);
  }
}

TEST_F(SessionTest, WriteAtAnOffsetKeepsTheBytesBeyondItAndTruncationEmpties) {
  versionAndAttach();
  opened(*this, {"docs", "notes"}, ninep::kOrdwr, {});
  const uint8_t three[] = {'a', 'b', 'c'};
  // Three bytes at offset 2 replace "234" and leave the rest: "0123456789" becomes "01abc56789".
  Answer w = send(writeRequest(2, 2, three));
  EXPECT_EQ(w.type, ninep::Rwrite);
  EXPECT_EQ(w.count, 3u);
  EXPECT_EQ(send(readRequest(2, 0, 100)).data, bytesOf("01abc56789"));
  // Writing past the end grows the file with zero bytes in the gap.
  EXPECT_EQ(send(writeRequest(2, 12, three)).count, 3u);
  // The write at 12 ends at 15, and offsets 10 and 11 were not written, so they read as zero. The
  // length is given to the view because the literal holds zero bytes.
  EXPECT_EQ(send(readRequest(2, 0, 100)).data, bytesOf(std::string_view("01abc56789\0\0abc", 15)));
  // The offset itself is at the limit, so any byte written there would end past it.
  EXPECT_EQ(outcome(writeRequest(2, memfs::kMaxFileLength, three)), "file too large");
  // opened binds fid 2 again, so it has to be free first. The truncation happens at the open and
  // needs no write after it.
  ASSERT_EQ(send(request(ninep::Tclunk, 2)).type, ninep::Rclunk);
  opened(*this, {"docs", "notes"}, ninep::kOwrite | ninep::kOtrunc, {});
  EXPECT_EQ(statOf(2).length, 0u);
}

TEST_F(SessionTest, DirectoryReadsGiveWholeRecordsInNameOrderAndFollowTheOffsetRules) {
  versionAndAttach();
  // Made in an order that is not the byte order of the names: entry10 comes before entry2, upper case
  // before lower case, and UTF-8 after ASCII.
  std::set<std::string> made = {"docs", "private", "empty"};
  std::vector<std::string> names;
  for (int i = 0; i < 60; i++) names.push_back("entry" + std::to_string(i));
  // These cover the places where a byte order differs from other orders: digits before upper case,
  // upper case before "_", and "~" (0x7E) before the UTF-8 name that starts with 0xC3.
  for (std::string name : {"\xc3\xa9t\xc3\xa9", "Zed", "_under", "10", "~"}) names.push_back(name);
  for (const std::string& name : names) {
    ASSERT_TRUE(tree.create(tree.root(), name, 0644, "alice").has_value());
    made.insert(name);
  }
  // A walk of no names gives fid 2 the root and leaves kRootFid unopened.
  opened(*this, {}, ninep::kOread, {});
  // Too small a count must be an error. An empty read marks the end of a directory, so a client
  // given one here would take the directory to be empty.
  EXPECT_EQ(outcome(readRequest(2, 0, 10)), "count too small for directory entry");

  std::vector<std::string> seen;
  uint64_t offset = 0;
  std::vector<uint8_t> first;
  int reads = 0;
  // The next offset is the last one plus the bytes really returned, often fewer than the 300 asked
  // for, since a reply holds whole records. The loop ends at the first empty read.
  for (;;) {
    Answer a = send(readRequest(2, offset, 300));
    ASSERT_EQ(a.type, ninep::Rread) << a.ename;
    ASSERT_LE(a.data.size(), 300u);
    if (a.data.empty()) break;
    if (reads++ == 0) first = a.data;
    for (std::string& name : recordNames(a.data)) seen.push_back(std::move(name));
    // At this point offset is still the start of the second read, so offset + 1 is neither 0 nor
    // the place where the listing goes on. The refused read must not lose that place, as the loop
    // then carries on from it.
    if (reads == 2) {
      EXPECT_EQ(outcome(readRequest(2, offset + 1, 300)), "bad offset in directory read");
    }
    offset += a.data.size();
  }
  // Makes sure the listing really took several reads: there are 68 records, each with a fixed part
  // of 49 bytes, so five reads of 300 bytes cannot hold them.
  EXPECT_GT(reads, 5);
  // A std::set of strings iterates in the byte order of its strings.
  EXPECT_EQ(seen, std::vector<std::string>(made.begin(), made.end()));
  // Offset 0 starts over.
  EXPECT_EQ(send(readRequest(2, 0, 300)).data, first);
}

TEST_F(SessionTest, DirectoryReadGoesOnAfterTheLastNameItReturned) {
  versionAndAttach();
  // Holds the directory node so that entries can be changed behind the session's back while fid 2
  // lists it.
  memfs::NodePtr docs = tree.root()->child("docs");
  for (std::string_view name : {"b", "d", "f"})
    ASSERT_TRUE(tree.create(docs, name, 0644, "alice").has_value());
  opened(*this, {"docs"}, ninep::kOread, {});
  // Room for one record of these names, not two.
  constexpr uint32_t kOneRecord = 100;
  // A record has a fixed part of 49 bytes plus its names. Two of them need at least 2 * (49 + 1 +
  // 5) = 110 bytes with a name of one letter and the owner alice, so 100 forces one record per
  // read.
  uint64_t offset = 0;
  // Reads at the running offset and moves it on by what came back, as a client would. At the end
  // nothing comes back and the offset stays, so calling it again repeats the same read.
  auto next = [&] {
    Answer a = send(readRequest(2, offset, kOneRecord));
    EXPECT_EQ(a.type, ninep::Rread) << a.ename;
    offset += a.data.size();
    return recordNames(a.data);
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(next(), Names{"b"});
  // Made and removed while the listing runs: a name before the last one returned is not listed, one
  // after it is; a removed entry is not.
  ASSERT_TRUE(tree.remove(docs->child("d"), "alice").has_value());
  ASSERT_TRUE(tree.create(docs, "a", 0644, "alice").has_value());
  ASSERT_TRUE(tree.create(docs, "c", 0644, "alice").has_value());
  // The listing remembers the last name and not a position. The directory now holds a, b, c, f and
  // notes, so going on from position 1 would return b a second time.
  EXPECT_EQ(next(), Names{"c"});
  EXPECT_EQ(next(), Names{"f"});
  EXPECT_EQ(next(), Names{"notes"});
  EXPECT_EQ(next(), Names{});
  // The end is stable: reading there again gives another empty reply and no error.
  EXPECT_EQ(next(), Names{});
  // Offset 0 starts over with the directory as it is now.
  offset = 0;
  EXPECT_EQ(next(), Names{"a"});
  Answer all = send(readRequest(2, 0, kMsize));
  EXPECT_EQ(recordNames(all.data), (Names{"a", "b", "c", "f", "notes"}));
}

// Each request is traced as it came and each reply as it was encoded: a file's Rread, whose data
// go apart from it, by their count, and an Rerror where it took the place of the reply.
TEST_F(SessionTest, TracesEachRequestAndTheReplyItSent) {
  versionAndAttach("alice", memfs::kMinMsize);
  opened(*this, {"docs", "notes"}, ninep::kOread, {});
  ASSERT_EQ(send(walkRequest(kRootFid, 3, {"docs"})).type, ninep::Rwalk);
  ASSERT_EQ(send(openRequest(3, ninep::kOread)).type, ninep::Ropen);
  ASSERT_EQ(send(walkRequest(kRootFid, 4, {"empty"})).type, ninep::Rwalk);
  ASSERT_EQ(send(openRequest(4, ninep::kOread)).type, ninep::Ropen);
  std::vector<uint8_t> notesRecord;
  ninep::appendDirEntry(tree.root()->child("docs")->child("notes")->dirEntry(), notesRecord);
  std::vector<std::string> lines;
  session.traceTo([&](std::string_view line) { lines.emplace_back(line); });

  EXPECT_EQ(send(readRequest(2, 0, 100)).data.size(), 10u);
  EXPECT_EQ(send(readRequest(2, 4, 3)).data.size(), 3u);
  EXPECT_EQ(send(readRequest(3, 0, 200)).data, notesRecord);
  EXPECT_EQ(send(readRequest(4, 0, 200)).data.size(), 0u);
  EXPECT_EQ(outcome(request(ninep::Tclunk, 9)), "unknown fid");
  const uint8_t cut[] = {3, 0, 0};
  EXPECT_EQ(sendBytes(cut).ename, "malformed message");
  ASSERT_TRUE(tree.rename(tree.root()->child("docs")->child("notes"), std::string(memfs::kMaxNameLength, 'n'),
                          "alice")
                  .has_value());
  EXPECT_EQ(outcome(request(ninep::Tstat, 2)), "reply too large for msize");

  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Tread tag 1 fid 2 offset 0 count 100",
                       "Rread tag 1 count 10",
                       "Tread tag 1 fid 2 offset 4 count 3",
                       "Rread tag 1 count 3",
                       "Tread tag 1 fid 3 offset 0 count 200",
                       "Rread tag 1 count " + std::to_string(notesRecord.size()),
                       "Tread tag 1 fid 4 offset 0 count 200",
                       "Rread tag 1 count 0",
                       "Tclunk tag 1 fid 9",
                       R"(Rerror tag 1 ename "unknown fid")",
                       "malformed message of 3 bytes stopped at 0: 03 00 00",
                       R"(Rerror tag 65535 ename "malformed message")",
                       "Tstat tag 1 fid 2",
                       R"(Rerror tag 1 ename "reply too large for msize")",
                   }));
}

TEST_F(SessionTest, NoReplyIsLongerThanTheMsizeOfItsConnection) {
  // This session agrees the smallest msize and walks to notes; another one gives notes the longest name.
  versionAndAttach("alice", memfs::kMinMsize);
  walked(*this, {"docs", "notes"}, {});
  memfs::Session other(tree, kMsize);
  std::vector<uint8_t> wire, reply;
  ninep::DirEntry d = ninep::unchangedDir();
  d.name = std::string(memfs::kMaxNameLength, 'n');
  std::vector<uint8_t> record;
  ninep::appendDirEntry(d, record);
  Fcall v = request(ninep::Tversion);
  v.msize = kMsize;
  v.version = "9P2000";
  Fcall wstat = request(ninep::Twstat, 2);
  wstat.stat = record;
  for (Fcall f : {v, request(ninep::Tattach), walkRequest(kRootFid, 2, {"docs", "notes"}), wstat,
                  request(ninep::Tstat, 2)}) {
    f.afid = ninep::kNoFid;
    f.uname = "alice";
    ASSERT_TRUE(ninep::encode(f, wire).has_value());
    other.answer(wire, reply);
    ASSERT_EQ(reply[4], f.type + 1);
  }
  ASSERT_GT(reply.size(), memfs::kMinMsize);  // the Rstat that fits the other connection

  Answer a = send(request(ninep::Tstat, 2));
  EXPECT_EQ(a.type, ninep::Rerror);
  EXPECT_EQ(a.ename, "reply too large for msize");
  EXPECT_EQ(a.tag, 1);
  EXPECT_LE(a.wireSize, memfs::kMinMsize);
  // The directory that holds it cannot be listed at this msize either.
  ASSERT_EQ(send(walkRequest(kRootFid, 3, {"docs"})).type, ninep::Rwalk);
  ASSERT_EQ(send(openRequest(3, ninep::kOread)).type, ninep::Ropen);
  EXPECT_EQ(outcome(readRequest(3, 0, memfs::kMinMsize)), "count too small for directory entry");
}

TEST_F(SessionTest, CreateOpensTheNewFileWithTheDirectorysPermissionsApplied) {
  versionAndAttach();
  walked(*this, {"docs"}, {});
  // A create moves the fid from the directory to the new file and opens it. That is why statOf(2)
  // then describes "new" and the write below needs no open.
  Answer c = send(createRequest(2, "new", 0666, ninep::kOwrite));
  ASSERT_EQ(c.type, ninep::Rcreate) << c.ename;
  EXPECT_EQ(c.qid.type, 0);
  ninep::DirEntry d = statOf(2);
  EXPECT_EQ(d.name, "new");
  EXPECT_EQ(d.mode, 0644u);  // 0666 less the write bits that docs (0755) withholds
  EXPECT_EQ(d.length, 0u);
  EXPECT_EQ(d.uid, "alice");
  EXPECT_EQ(send(writeRequest(2, 0, kTen)).count, 10u);

  // Fid 2 no longer stands for docs after the create, so a new fid is walked there.
  ASSERT_EQ(send(walkRequest(kRootFid, 3, {"docs"})).type, ninep::Rwalk);
  c = send(createRequest(3, "sub", ninep::kDirBit | 0777, ninep::kOread));
  ASSERT_EQ(c.type, ninep::Rcreate) << c.ename;
  EXPECT_EQ(c.qid.type, ninep::kQidDir);
  // For a directory the execute bits are limited as well: 0777 under a parent of 0755 gives 0755.
  EXPECT_EQ(statOf(3).mode, ninep::kDirBit | 0755);
}

TEST_F(SessionTest, RemoveClunksTheFidWhetherOrNotItSucceeds) {
  versionAndAttach();
  walked(*this, {"docs"}, {});
  EXPECT_EQ(outcome(request(ninep::Tremove, 2)), "directory not empty");
  // The remove failed, and yet the fid is gone. A client must not clunk a fid after a Tremove,
  // whatever the answer.
  EXPECT_EQ(outcome(request(ninep::Tclunk, 2)), "unknown fid");
  walked(*this, {"empty"}, {});
  EXPECT_EQ(outcome(request(ninep::Tremove, 2)), "ok");
  EXPECT_EQ(outcome(walkRequest(kRootFid, 2, {"empty"})), "file does not exist");
}

TEST_F(SessionTest, RemoveOnClunkAndEndOfSessionRemoveTheFile) {
  versionAndAttach();
  // The file goes when the fid is clunked, not at the open. The read mode has no part in it;
  // kOrclose alone asks for the removal.
  opened(*this, {"private"}, ninep::kOread | ninep::kOrclose, {});
  EXPECT_EQ(outcome(request(ninep::Tclunk, 2)), "ok");
  EXPECT_EQ(tree.root()->child("private"), nullptr);
  {
    // This session sends no Tclunk. Its destructor, at the end of the block, has to let go of the
    // fid and thereby remove notes, as when a client disconnects.
    memfs::Session other(tree, kMsize);
    std::vector<uint8_t> wire, reply;
    Fcall v = request(ninep::Tversion);
    v.msize = kMsize;
    v.version = "9P2000";
    for (Fcall f : {v, request(ninep::Tattach), walkRequest(kRootFid, 2, {"docs", "notes"}),
                    openRequest(2, ninep::kOread | ninep::kOrclose)}) {
      f.afid = ninep::kNoFid;
      f.uname = "alice";
      ASSERT_TRUE(ninep::encode(f, wire).has_value());
      other.answer(wire, reply);
      ASSERT_EQ(reply[4], f.type + 1);
    }
  }
  EXPECT_EQ(tree.root()->child("docs")->child("notes"), nullptr);
}

TEST_F(SessionTest, WstatRenamesAndResizesOrChangesNothing) {
  versionAndAttach();
  walked(*this, {"docs", "notes"}, {});
  // Shortens the calls below by fixing the fid at 2. The explicit this-> is needed because the
  // local name hides the member function.
  auto wstat = [this](const std::function<void(ninep::DirEntry&)>& change) { return this->wstat(2, change); };
  EXPECT_EQ(wstat([](auto& d) { d.name = "renamed", d.length = 4; }), "ok");
  EXPECT_EQ(statOf(2).name, "renamed");
  // The directory finds the file by its new name only.
  EXPECT_EQ(send(walkRequest(kRootFid, 3, {"docs", "notes"})).nwqid, 1);  // it stops after docs
  // Fid 3 is still free here: the walk before found docs only, and a partial walk does not bind
  // its newfid.
  ASSERT_EQ(send(walkRequest(kRootFid, 3, {"docs", "renamed"})).nwqid, 2);
  EXPECT_EQ(outcome(request(ninep::Tclunk, 3)), "ok");
  EXPECT_EQ(statOf(2).length, 4u);
  ASSERT_TRUE(tree.create(tree.root()->child("docs"), "taken", 0644, "alice").has_value());
  // The new length would be acceptable by itself, but the name is taken. The length must still be
  // 4 below, which shows that a Twstat is checked as a whole before any part of it is applied.
  EXPECT_EQ(wstat([](auto& d) { d.name = "taken", d.length = 0; }), "file exists");
  // The permission bits may change, but not whether the file is a directory.
  EXPECT_EQ(wstat([](auto& d) { d.mode = ninep::kDirBit | 0644; }), "illegal mode");
  EXPECT_EQ(wstat([](auto& d) { d.uid = "mallory"; }), "permission denied");
  EXPECT_EQ(statOf(2).name, "renamed");
  EXPECT_EQ(statOf(2).length, 4u);
  EXPECT_EQ(wstat([](auto& d) { d.mode = 0600, d.mtime = 1000; }), "ok");
  EXPECT_EQ(statOf(2).mode, 0600u);
  EXPECT_EQ(statOf(2).mtime, 1000u);
}

TEST_F(SessionTest, WriteAtTheLastOffsetAndALengthChangeTakeNoMemoryForTheHole) {
  versionAndAttach();
  opened(*this, {"docs", "notes"}, ninep::kOrdwr, {});
  const uint8_t one[] = {'z'};
  Answer w = send(writeRequest(2, memfs::kMaxFileLength - 1, one));
  ASSERT_EQ(w.type, ninep::Rwrite) << w.ename;
  const memfs::Node& notes = *tree.root()->child("docs")->child("notes");
  EXPECT_EQ(statOf(2).length, memfs::kMaxFileLength);
  EXPECT_LE(memfs::Accounts::allocated(notes.data), 2 * memfs::FileData::kBlockSize);
  // The data budget is charged the 10 bytes and the last block, whole, and nothing for the hole.
  EXPECT_EQ(memfs::Accounts::used(memfs::Accounts::data(tree)), 10 + memfs::FileData::kBlockSize);
  EXPECT_EQ(send(readRequest(2, memfs::kMaxFileLength - 3, 100)).data, bytesOf(std::string_view("\0\0z", 3)));
  EXPECT_EQ(send(readRequest(2, 0, 12)).data, bytesOf(std::string_view("0123456789\0\0", 12)));

  EXPECT_EQ(wstat(2, [](auto& d) { d.length = 3; }), "ok");
  EXPECT_EQ(send(readRequest(2, 0, 100)).data, bytesOf("012"));
  EXPECT_EQ(wstat(2, [](auto& d) { d.length = memfs::kMaxFileLength; }), "ok");
  EXPECT_EQ(statOf(2).length, memfs::kMaxFileLength);
  EXPECT_LE(memfs::Accounts::allocated(notes.data), memfs::FileData::kBlockSize);
  EXPECT_EQ(wstat(2, [](auto& d) { d.length = memfs::kMaxFileLength + 1; }), "file too large");
}

// The tree of SessionTest with room for 1000 bytes of file data, of which notes takes 10.
class SmallBudgetTest : public SessionTest {
 public:
  SmallBudgetTest() : SessionTest(1000) {}
};

TEST_F(SmallBudgetTest, WritesPastTheBudgetAreRefusedAndChangeNothingAndHolesCostNothing) {
  constexpr uint64_t kBlock = memfs::FileData::kBlockSize;
  const memfs::Budget& data = memfs::Accounts::data(tree);
  versionAndAttach();
  opened(*this, {"docs", "notes"}, ninep::kOrdwr, {});
  EXPECT_EQ(send(writeRequest(2, 10, std::vector<uint8_t>(990, 'n'))).count, 990u);
  const uint8_t one[] = {'x'};
  EXPECT_EQ(outcome(writeRequest(2, 1000, one)), "file system full");
  EXPECT_EQ(statOf(2).length, 1000u);
  EXPECT_EQ(outcome(writeRequest(2, 0, kTen)), "ok");  // rewriting takes no more room
  // A length past the end is a hole, which takes no room; cutting gives back the room cut off.
  EXPECT_EQ(wstat(2, [](auto& d) { d.length = memfs::kMaxFileLength; }), "ok");
  EXPECT_EQ(memfs::Accounts::used(data), 1000u);
  EXPECT_EQ(wstat(2, [](auto& d) { d.length = memfs::kMaxFileLength + 1, d.mode = 0600; }), "file too large");
  EXPECT_EQ(statOf(2).length, memfs::kMaxFileLength);
  EXPECT_EQ(statOf(2).mode, 0644u);
  EXPECT_EQ(wstat(2, [](auto& d) { d.length = 500; }), "ok");
  EXPECT_EQ(memfs::Accounts::used(data), 500u);

  // A byte costs the room of its block from the block's start up to it: one at a block's start
  // costs a byte, one at its end the whole block, and the holes between cost nothing.
  ASSERT_EQ(send(walkRequest(kRootFid, 3, {"docs"})).type, ninep::Rwalk);
  ASSERT_EQ(send(createRequest(3, "other", 0644, ninep::kOrdwr)).type, ninep::Rcreate);
  EXPECT_EQ(outcome(writeRequest(3, memfs::kMaxFileLength - 1, one)), "file system full");
  EXPECT_EQ(statOf(3).length, 0u);
  EXPECT_EQ(outcome(writeRequest(3, memfs::kMaxFileLength - kBlock, one)), "ok");
  EXPECT_EQ(outcome(writeRequest(3, 3 * kBlock, one)), "ok");
  EXPECT_EQ(statOf(3).length, memfs::kMaxFileLength - kBlock + 1);
  EXPECT_EQ(memfs::Accounts::used(data), 502u);
  EXPECT_EQ(outcome(writeRequest(3, 498, one)), "file system full");

  // A removed file keeps its room while a fid holds it open, and gives it back when clunked.
  ASSERT_EQ(send(walkRequest(kRootFid, 4, {"docs", "notes"})).type, ninep::Rwalk);
  ASSERT_EQ(outcome(request(ninep::Tremove, 4)), "ok");
  EXPECT_EQ(outcome(writeRequest(3, 498, one)), "file system full");
  ASSERT_EQ(outcome(request(ninep::Tclunk, 2)), "ok");
  EXPECT_EQ(memfs::Accounts::used(data), 2u);
  EXPECT_EQ(outcome(writeRequest(3, 498, one)), "ok");
  EXPECT_EQ(memfs::Accounts::used(data), 501u);
}

// The fixture's tree (root, docs, notes, private, empty) with room for two more nodes.
class FewNodesTest : public SessionTest {
 public:
  FewNodesTest() : SessionTest(memfs::kDefaultMaxData, 7) {}
};

TEST_F(FewNodesTest, NodesPastTheBudgetAreRefusedUntilOnesGo) {
  versionAndAttach();
  EXPECT_EQ(memfs::Accounts::used(memfs::Accounts::nodes(tree)), 5u);
  walked(*this, {"empty"}, {});
  EXPECT_EQ(outcome(createRequest(2, "one", ninep::kDirBit | 0755, ninep::kOread)), "ok");
  ASSERT_EQ(send(walkRequest(kRootFid, 3, {"empty"})).type, ninep::Rwalk);
  EXPECT_EQ(outcome(createRequest(3, "two", 0644, ninep::kOwrite)), "ok");
  ASSERT_EQ(send(walkRequest(kRootFid, 4, {"empty"})).type, ninep::Rwalk);
  EXPECT_EQ(outcome(createRequest(4, "three", 0644, ninep::kOwrite)), "file system full");
  // A removed node counts while a fid holds it, and stops counting when the last one goes.
  ASSERT_EQ(send(walkRequest(kRootFid, 5, {"empty", "one"})).type, ninep::Rwalk);
  EXPECT_EQ(outcome(request(ninep::Tremove, 5)), "ok");
  EXPECT_EQ(outcome(createRequest(4, "three", 0644, ninep::kOwrite)), "file system full");
  EXPECT_EQ(outcome(request(ninep::Tclunk, 2)), "ok");
  EXPECT_EQ(outcome(createRequest(4, "three", 0644, ninep::kOwrite)), "ok");
  EXPECT_EQ(memfs::Accounts::used(memfs::Accounts::nodes(tree)), 7u);
}

// Names in a stat record are at most 255 bytes long, groups too, so that every reply can be
// encoded; one that cannot is answered with an Rerror, never with nothing.
TEST_F(SessionTest, GroupNamesAreLimitedAndAReplyThatCannotBeEncodedIsAnError) {
  versionAndAttach();
  walked(*this, {"empty"}, {});
  const std::string longest(memfs::kMaxNameLength, 'g'), tooLong(memfs::kMaxNameLength + 1, 'g');
  EXPECT_EQ(wstat(2, [&](auto& d) { d.gid = tooLong; }), "name too long");
  EXPECT_EQ(wstat(2, [&](auto& d) { d.gid = longest; }), "ok");
  // The new file takes its group from the directory it is made in, here the longest one allowed,
  // and fid 2 now stands for that file.
  ASSERT_EQ(send(createRequest(2, "inherits", 0644, ninep::kOwrite)).type, ninep::Rcreate);
  EXPECT_EQ(statOf(2).gid, longest);

  // A group of 70,000 bytes, which no request can set, makes records that cannot be encoded.
  tree.root()->child("empty")->child("inherits")->gid = std::string(70000, 'g');
  // Strings in a 9P message have a length of two bytes, at most 65535, so 70,000 bytes cannot be
  // written at all. The error must come back with the tag of the request, or the client would wait
  // for a reply for good.
  Answer a = send(request(ninep::Tstat, 2));
  EXPECT_EQ(a.type, ninep::Rerror);
  EXPECT_EQ(a.tag, 1);
  EXPECT_EQ(a.ename, "reply cannot be encoded");
  // The listing of the parent holds the same record, so it runs into the same limit by another
  // path.
  ASSERT_EQ(send(walkRequest(kRootFid, 3, {"empty"})).type, ninep::Rwalk);
  ASSERT_EQ(send(openRequest(3, ninep::kOread)).type, ninep::Ropen);
  EXPECT_EQ(outcome(readRequest(3, 0, kMsize)), "reply cannot be encoded");
}

// Each fid acts as the user of the attach it comes from, whoever attached since on the connection.
TEST_F(SessionTest, EveryFidKeepsTheUserOfItsAttach) {
  // kRootFid belongs to bob from here on, and kAliceFid to alice, on the same session. Each walk
  // below starts from one or the other to pick the user.
  versionAndAttach("bob");
  constexpr uint32_t kAliceFid = 9;
  ASSERT_EQ(outcome(attachRequest(kAliceFid, "alice")), "ok");
  ASSERT_TRUE(tree.create(tree.root(), "shared", ninep::kDirBit | 0777, "alice").has_value());

  // bob can walk to a file he may not read: private is 0600 and alice's, and its mode is checked
  // at the open, not at the walk.
  walked(*this, {"private"}, {});
  EXPECT_EQ(outcome(openRequest(2, ninep::kOread)), "permission denied");
  ASSERT_EQ(send(walkRequest(kAliceFid, 3, {"private"})).type, ninep::Rwalk);
  EXPECT_EQ(outcome(openRequest(3, ninep::kOread)), "ok");

  // What bob's fid makes is bob's, and a walk passes the user on.
  ASSERT_EQ(send(walkRequest(kRootFid, 4, {"shared"})).type, ninep::Rwalk);
  ASSERT_EQ(send(walkRequest(4, 5, {})).type, ninep::Rwalk);
  // Fid 5 is a clone of fid 4, itself walked from bob's root. The file is made as bob's, though
  // alice attached last.
  ASSERT_EQ(send(createRequest(5, "mine", 0600, ninep::kOwrite)).type, ninep::Rcreate);
  EXPECT_EQ(statOf(5).uid, "bob");
  EXPECT_EQ(statOf(5).muid, "bob");
  // The tree was made for alice, but that gives her no special rights: mine is 0600 and bob's, so
  // she can neither open it nor change its mode.
  ASSERT_EQ(send(walkRequest(kAliceFid, 6, {"shared", "mine"})).type, ninep::Rwalk);
  EXPECT_EQ(outcome(openRequest(6, ninep::kOread)), "permission denied");
  EXPECT_EQ(wstat(6, [](auto& d) { d.mode = 0644; }), "permission denied");
  EXPECT_EQ(wstat(5, [](auto& d) { d.mode = 0644; }), "ok");
}

// An exclusive-use file is open through one fid at most, of this connection or another; clunking
// that fid or a new version exchange lets the next open in.
TEST_F(SessionTest, AnExclusiveUseFileIsOpenThroughOneFidAtATime) {
  versionAndAttach();
  // A second connection to the same tree. It has its own fids, so the same numbers can be used on
  // both sessions without a clash.
  memfs::Session other(tree, kMsize);
  versionAndAttachOn(other, "alice");
  ASSERT_TRUE(tree.create(tree.root(), "lock", ninep::kExclBit | 0666, "alice").has_value());
  // When the open is refused, the fid stays walked and unopened. The steps below therefore try the
  // open again on the same fid without walking.
  auto openLock = [&](memfs::Session& s, uint32_t fid) {
    EXPECT_EQ(outcomeOn(s, walkRequest(kRootFid, fid, {"lock"})), "ok");
    return outcomeOn(s, openRequest(fid, ninep::kOread));
  };
  constexpr std::string_view kHeld = "exclusive use file already open";
  EXPECT_EQ(openLock(session, 2), "ok");
  EXPECT_EQ(openLock(session, 3), kHeld);
  EXPECT_EQ(openLock(other, 2), kHeld);
  EXPECT_EQ(outcome(request(ninep::Tclunk, 2)), "ok");
  EXPECT_EQ(outcomeOn(other, openRequest(2, ninep::kOread)), "ok");
  EXPECT_EQ(outcome(openRequest(3, ninep::kOread)), kHeld);
  Fcall v = request(ninep::Tversion);
  v.msize = kMsize;
  v.version = "9P2000";
  // The new version exchange drops the other session's fids without a clunk, and with them its
  // hold on the file.
  EXPECT_EQ(outcomeOn(other, v), "ok");
  EXPECT_EQ(outcome(openRequest(3, ninep::kOread)), "ok");

  // A file made exclusive is held by the fid that made it.
  ASSERT_EQ(send(walkRequest(kRootFid, 4, {})).type, ninep::Rwalk);
  ASSERT_EQ(outcome(createRequest(4, "made", ninep::kExclBit | 0666, ninep::kOwrite)), "ok");
  // The exchange above left the other session without a root fid, so it attaches anew.
  versionAndAttachOn(other, "alice");
  EXPECT_EQ(outcomeOn(other, walkRequest(kRootFid, 2, {"made"})), "ok");
  EXPECT_EQ(outcomeOn(other, openRequest(2, ninep::kOread)), kHeld);
  EXPECT_EQ(outcome(request(ninep::Tclunk, 4)), "ok");
  EXPECT_EQ(outcomeOn(other, openRequest(2, ninep::kOread)), "ok");
}

// Sessions that share a budget of held memory share its room for fids.
TEST_F(SessionTest, FidsOfAllSessionsShareTheHeldBudget) {
  memfs::Budget budget(3 * memfs::kFidCost);
  memfs::Held held(budget);
  memfs::Session first(tree, kMsize, memfs::kDefaultMaxFids, &held);
  memfs::Session second(tree, kMsize, memfs::kDefaultMaxFids, &held);
  versionAndAttachOn(first);
  versionAndAttachOn(second);
  EXPECT_EQ(outcomeOn(first, walkRequest(kRootFid, 2, {"docs"})), "ok");
  EXPECT_EQ(outcomeOn(first, walkRequest(kRootFid, 3, {"docs"})), "too many fids");
  EXPECT_EQ(outcomeOn(second, attachRequest(2, "alice")), "too many fids");
  EXPECT_EQ(outcomeOn(first, walkRequest(2, 2, {"notes"})), "ok");  // a fid walked in place takes no more
  EXPECT_EQ(outcomeOn(first, request(ninep::Tclunk, 2)), "ok");
  EXPECT_EQ(outcomeOn(second, walkRequest(kRootFid, 2, {"docs"})), "ok");
  EXPECT_EQ(memfs::Accounts::used(budget), 3 * memfs::kFidCost);

  // The cap of one session is its own.
  memfs::Session few(tree, kMsize, 2);
  versionAndAttachOn(few);
  EXPECT_EQ(outcomeOn(few, walkRequest(kRootFid, 2, {})), "ok");
  EXPECT_EQ(outcomeOn(few, walkRequest(kRootFid, 3, {})), "too many fids");
}

// Contents that a run of writes and length changes gives, compared with a plain byte vector: every
// read, within one block or across blocks and holes, gives the same bytes, and the budget is charged
// exactly the room the blocks take.
TEST(FileData, ReadsWhatWasWrittenAndZeroBytesElsewhere) {
  constexpr uint64_t kBlock = memfs::FileData::kBlockSize;
  struct Step {
    uint64_t offset;
    std::size_t count;  // bytes written; 0 for a change of the length to offset
  };
  const Step steps[] = {
      {5, 10},
      {kBlock - 3, 6},
      {3 * kBlock + 7, 2 * kBlock},
      {kBlock / 2, 0},
      {4 * kBlock, 0},
      {2 * kBlock - 1, 1},
      {7 * kBlock, 1},
      {6 * kBlock + 5, 0},
      {0, 3 * kBlock},
      {2 * kBlock + 9, 0},
      {0, 0},
      {kBlock + 1, 1},
      {5 * kBlock, 1},
      // Across blocks new and old, with one past the write's end.
      {kBlock - 1, 3 * kBlock + 2},
  };
  auto budget = std::make_shared<memfs::Budget>(memfs::kDefaultMaxData);
  memfs::FileData data(budget);
  std::vector<uint8_t> model;
  std::vector<std::span<const uint8_t>> pieces;
  uint8_t next = 1;
  for (const Step& s : steps) {
    if (s.count == 0) {
      data.resize(s.offset);
      model.resize(s.offset);
    } else {
      std::vector<uint8_t> bytes(s.count);
      for (auto& b : bytes) b = next++;
      ASSERT_TRUE(data.write(s.offset, bytes).has_value());
      if (model.size() < s.offset + s.count) model.resize(s.offset + s.count);
      std::copy(bytes.begin(), bytes.end(), model.begin() + std::ptrdiff_t(s.offset));
    }
    ASSERT_EQ(data.size(), model.size());
    for (uint64_t at : {uint64_t(0), uint64_t(1), kBlock - 4, kBlock, 2 * kBlock - 2, 3 * kBlock + 6}) {
      for (std::size_t count :
           {std::size_t(1), std::size_t(9), std::size_t(kBlock), std::size_t(3 * kBlock)}) {
        pieces.clear();
        std::size_t read = data.read(at, count, pieces);
        std::vector<uint8_t> got;
        for (auto piece : pieces) got.insert(got.end(), piece.begin(), piece.end());
        ASSERT_EQ(read, got.size());
        std::size_t n = at < model.size() ? std::min<std::size_t>(count, model.size() - at) : 0;
        ASSERT_EQ(got, std::vector<uint8_t>(
                           model.begin() + std::ptrdiff_t(std::min<uint64_t>(at, model.size())),
                           model.begin() + std::ptrdiff_t(std::min<uint64_t>(at, model.size()) + n)))
            << "read of " << count << " at " << at << " after the step at " << s.offset;
      }
    }
    EXPECT_LE(memfs::Accounts::allocated(data), model.size() + kBlock);
    EXPECT_EQ(memfs::Accounts::used(*budget), memfs::Accounts::allocated(data))
        << "after the step at " << s.offset;
  }
  data = memfs::FileData();
  EXPECT_EQ(memfs::Accounts::used(*budget), 0u);
}

// The blocks never hold room past the file's end, which no byte of it could use: not after a write
// that ends just past half a block, nor along a run of small appends.
TEST(FileData, HoldsNoMoreRoomThanItsLength) {
  constexpr uint64_t kBlock = memfs::FileData::kBlockSize;
  memfs::FileData data;
  const uint8_t one[] = {7};
  for (uint64_t offset : {kBlock / 2 - 1, kBlock / 2, kBlock + 3}) {
    ASSERT_TRUE(data.write(offset, one).has_value());
    EXPECT_LE(memfs::Accounts::allocated(data), data.size()) << "after a byte at " << offset;
  }
  const std::vector<uint8_t> piece(100, 9);
  while (data.size() < 3 * kBlock) {
    ASSERT_TRUE(data.write(data.size(), piece).has_value());
    ASSERT_LE(memfs::Accounts::allocated(data), data.size()) << "after an append ending at " << data.size();
  }
}

TEST(Options, MaxDataTakesBytesWithOrWithoutAUnit) {
  struct Case {
    std::vector<std::string_view> args;
    uint64_t maxData;   // when parsing succeeds
    std::string error;  // when it fails
  };
  // The limit is what fits in 64 bits. 17179869183 is 2^34 - 1, and with G, a shift by 30, it is
  // still below 2^64; one more gives exactly 2^64 and is refused, as is that number written out.
  // The units are upper case, a bare unit has no number, and 0 is allowed.
  const Case cases[] = {
      {{"--socket", "s"}, memfs::kDefaultMaxData, ""},
      {{"--socket", "s", "--max-data", "1000"}, 1000, ""},
      {{"--socket", "s", "--max-data=0"}, 0, ""},
      {{"--socket", "s", "--max-data", "64K"}, 64 << 10, ""},
      {{"--max-data", "3M", "--socket", "s"}, 3 << 20, ""},
      {{"--socket", "s", "--max-data", "2G"}, uint64_t(2) << 30, ""},
      {{"--socket", "s", "--max-data", "17179869183G"}, uint64_t(17179869183) << 30, ""},
      {{"--socket", "s", "--max-data", "17179869184G"},
       0,
       "bad --max-data 17179869184G: want a number of bytes, with K, M or G after it or not"},
      {{"--socket", "s", "--max-data", "18446744073709551616"},
       0,
       "bad --max-data 18446744073709551616: want a number of bytes, with K, M or G after it or not"},
      {{"--socket", "s", "--max-data", "K"},
       0,
       "bad --max-data K: want a number of bytes, with K, M or G after it or not"},
      {{"--socket", "s", "--max-data", "-1"},
       0,
       "bad --max-data -1: want a number of bytes, with K, M or G after it or not"},
      {{"--socket", "s", "--max-data", "1k"},
       0,
       "bad --max-data 1k: want a number of bytes, with K, M or G after it or not"},
      {{"--socket", "s", "--max-data="},
       0,
       "bad --max-data : want a number of bytes, with K, M or G after it or not"},
      {{"--socket", "s", "--max-data"}, 0, "option --max-data needs a value"},
  };
  for (const Case& c : cases) {
    auto o = memfs::parseOptions(c.args, "alice");
    std::string shown;
    for (auto a : c.args) shown.append(" ").append(a);
    if (c.error.empty()) {
      ASSERT_TRUE(o.has_value()) << shown << ": " << o.error().text;
      EXPECT_EQ(o->limits.maxData, c.maxData) << shown;
    } else {
      ASSERT_FALSE(o.has_value()) << shown;
      EXPECT_EQ(o.error().text, c.error) << shown;
    }
  }
}

TEST(Options, LimitsAndDeadlinesTakeCountsBytesAndTimes) {
  struct Case {
    std::vector<std::string_view> args;
    std::function<bool(const memfs::Options&)> holds;  // when parsing succeeds
    std::string error;                                 // when it fails
  };
  using memfs::Milliseconds;
  const Case cases[] = {
      {{}, [](const memfs::Options& o) { return o.limits == memfs::Limits{} && !o.trace; }, ""},
      {{"--max-nodes", "10", "--max-fids=3", "--max-connections", "0002"},
       [](const memfs::Options& o) {
         return o.limits.maxNodes == 10 && o.limits.maxFids == 3 && o.limits.maxConnections == 2;
       },
       ""},
      {{"--max-held", "2M", "--trace"},
       [](const memfs::Options& o) { return o.limits.maxHeld == 2 << 20 && o.trace; },
       ""},
      {{"--version-timeout", "300ms", "--idle-timeout=5m", "--message-timeout", "7"},
       [](const memfs::Options& o) {
         return o.limits.versionTimeout == Milliseconds(300) &&
                o.limits.idleTimeout == Milliseconds(300'000) &&
                o.limits.messageTimeout == Milliseconds(7000);
       },
       ""},
      {{"--idle-timeout", "0s"},
       [](const memfs::Options& o) { return o.limits.idleTimeout.count() == 0; },
       ""},
      {{"--max-nodes", "0"}, nullptr, "bad --max-nodes 0: want a number from 1 to 18446744073709551615"},
      {{"--max-connections", "1048577"},
       nullptr,
       "bad --max-connections 1048577: want a number from 1 to 1048576"},
      {{"--max-fids=-1"}, nullptr, "bad --max-fids -1: want a number from 1 to 4294967296"},
      {{"--max-held", "1T"},
       nullptr,
       "bad --max-held 1T: want a number of bytes, with K, M or G after it or not"},
      {{"--idle-timeout", "5h"},
       nullptr,
       "bad --idle-timeout 5h: want a time such as 500ms, 30s or 10m, or 0 for none"},
      {{"--version-timeout", "ms"},
       nullptr,
       "bad --version-timeout ms: want a time such as 500ms, 30s or 10m, or 0 for none"},
      {{"--message-timeout", "35792m"},
       nullptr,
       "bad --message-timeout 35792m: want a time such as 500ms, 30s or 10m, or 0 for none"},
      {{"--trace=yes"}, nullptr, "unknown option --trace=yes"},
      {{"extra"}, nullptr, "unexpected argument \"extra\""},
      {{"--trace", "", "--max-fids", "3"}, nullptr, "unexpected argument \"\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> args = {"--socket", "s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto o = memfs::parseOptions(args, "alice");
    std::string shown;
    for (auto a : c.args) shown.append(" ").append(a);
    if (c.error.empty()) {
      ASSERT_TRUE(o.has_value()) << shown << ": " << o.error().text;
      EXPECT_TRUE(c.holds(*o)) << shown;
    } else {
      ASSERT_FALSE(o.has_value()) << shown;
      EXPECT_EQ(o.error().text, c.error) << shown;
    }
  }
}

// --help and --version ask for a text, not a server: nothing else need be given, but what is given
// must be sound.
TEST(Options, HelpAndVersionNeedNoSocketButEveryWordIsChecked) {
  struct Case {
    std::vector<std::string_view> args;
    bool help, version;  // when parsing succeeds
    std::string error;   // when it fails
  };
  const Case cases[] = {
      {{"--version"}, false, true, ""},
      {{"-h"}, true, false, ""},
      {{"--version", "--help", "--max-fids=3"}, true, true, ""},
      {{"--version", "extra"}, false, false, "unexpected argument \"extra\""},
      {{"extra", "--version"}, false, false, "unexpected argument \"extra\""},
      {{"--help", "--bogus"}, false, false, "unknown option --bogus"},
      {{"--version=1"}, false, false, "unknown option --version=1"},
      {{"--help", "--msize", "12"}, false, false, "bad --msize 12: want a number from 256 to 16777216"},
  };
  for (const Case& c : cases) {
    auto o = memfs::parseOptions(c.args, "");
    std::string shown;
    for (auto a : c.args) shown.append(" ").append(a);
    if (c.error.empty()) {
      ASSERT_TRUE(o.has_value()) << shown << ": " << o.error().text;
      EXPECT_EQ(o->help, c.help) << shown;
      EXPECT_EQ(o->version, c.version) << shown;
    } else {
      ASSERT_FALSE(o.has_value()) << shown;
      EXPECT_EQ(o.error().text, c.error) << shown;
    }
  }
}

TEST(Listener, TakesPathsUpTo107BytesAndAbstractNamesUpTo108) {
  char tmpl[] = "/tmp/memfs-unit.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  auto padded = [](std::string prefix, std::size_t length) {
    return prefix.append(length - prefix.size(), 'x');
  };
  std::string abstractPrefix = "@memfs-unit-" + std::to_string(getpid()) + "-";
  struct Case {
    std::string address;
    std::string error;  // empty when listening succeeds
  };
  const Case cases[] = {
      {padded(dir + "/", 107), ""},
      {padded(dir + "/", 108), padded(dir + "/", 108) + ": socket path too long"},
      {padded(abstractPrefix, 108), ""},
      {padded(abstractPrefix, 109), padded(abstractPrefix, 109) + ": socket path too long"},
      {"", "empty socket address"},
      {"@", "empty socket address"},
  };
  for (const Case& c : cases) {
    auto fd = memfs::listenOn(c.address);
    EXPECT_EQ(fd.has_value(), c.error.empty()) << c.address.size() << " bytes";
    if (!fd) {
      EXPECT_EQ(fd.error().text, c.error);
    }
    // Whether or not a socket file was made, removing it succeeds: one never made is already gone.
    auto removed = memfs::removeSocketFile(c.address);
    EXPECT_TRUE(removed.has_value()) << removed.error().text;
  }
  EXPECT_EQ(rmdir(dir.c_str()), 0);
}

TEST(TreeTeardown, ADeepChainOfDirectoriesGoesWithoutRecursion) {
  // One destructor frame per level would need some megabytes here; the thread has 256 KiB.
  constexpr int kDepth = 100000;
  // Runs in a child process, as overflowing the stack kills the process: that shows as death by a
  // signal and not as exit code 0. The local dir is dropped before the tree so that the last node,
  // too, is released on the small stack.
  EXPECT_EXIT(
      {
        auto tree = std::make_unique<memfs::Tree>("alice");
        memfs::NodePtr dir = tree->root();
        for (int i = 0; i < kDepth; i++) dir = tree->create(dir, "d", ninep::kDirBit | 0755, "alice").value();
        dir.reset();
        support::runOnSmallStack(256 << 10, [&] { tree.reset(); });
        std::exit(tree ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// A client connection to a server in this process, for the tests of the server's own loop.
class Client {
 public:
  // A connect succeeds as soon as the connection waits in the listener's queue, so connected()
  // does not mean that the server has accepted. A reply, as versioned() waits for, does.
  explicit Client(const std::string& address) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    auto a = base::unixAddress(address);
    connected_ = a && connect(fd_.get(), a->get(), a->length) == 0;
  }
  bool connected() const { return connected_; }

  // Whether Tversions of msize sent in one write, as many as times, each get their Rversion.
  bool versioned(int times = 1, uint32_t msize = kMsize) {
    Fcall v = request(ninep::Tversion);
    v.msize = msize;
    v.version = "9P2000";
    std::vector<uint8_t> one, wire;
    if (!ninep::encode(v, one)) return false;
    for (int i = 0; i < times; i++) wire.insert(wire.end(), one.begin(), one.end());
    if (send(fd_.get(), wire.data(), wire.size(), MSG_NOSIGNAL) != ssize_t(wire.size())) return false;
    std::vector<uint8_t> replies;
    for (int i = 0; i < times; i++) {
      for (;;) {
        auto size = ninep::sizeField(replies);
        if (size && replies.size() >= *size && *size > 4) break;
        uint8_t chunk[64];
        ssize_t n = receive(chunk, sizeof chunk);
        if (n <= 0) return false;
        replies.insert(replies.end(), chunk, chunk + n);
      }
      if (replies[4] != ninep::Rversion) return false;
      replies.erase(replies.begin(), replies.begin() + *ninep::sizeField(replies));
    }
    return true;
  }

  // Also true for an empty vector, which the deadline cases use for a client that sends nothing
  // more.
  bool sendBytes(const std::vector<uint8_t>& bytes) {
    return send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }

  // Sends messages, each encoded.
  bool sendAll(const std::vector<Fcall>& messages) {
    std::vector<uint8_t> wire, one;
    for (const Fcall& f : messages) {
      if (!ninep::encode(f, one)) return false;
      wire.insert(wire.end(), one.begin(), one.end());
    }
    return sendBytes(wire);
  }

  // The types of the next n replies; fewer when the connection ends or stays silent for some seconds.
  std::vector<uint8_t> replyTypes(std::size_t n) {
    std::vector<uint8_t> types;
    while (types.size() < n) {
      if (auto size = ninep::sizeField(in_); size && in_.size() >= 5 && in_.size() >= *size) {
        types.push_back(in_[4]);
        in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(*size));
        continue;
      }
      uint8_t chunk[4096];
      ssize_t n = receive(chunk, sizeof chunk);
      if (n <= 0) break;
      in_.insert(in_.end(), chunk, chunk + n);
    }
    return types;
  }

  // Whether the server ends the connection, sending nothing first, within some seconds: by the end
  // of its stream, or by a reset when it closes with bytes of the client's unread.
  bool closedByServer() {
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, kWaitMilliseconds) <= 0) return false;
    uint8_t byte;
    ssize_t n = recv(fd_.get(), &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  // Long enough for a loaded machine running a sanitizer build; only a failing case waits it out.
  static constexpr int kWaitMilliseconds = 20000;
  ssize_t receive(uint8_t* into, std::size_t n) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, kWaitMilliseconds) <= 0) return -1;
    return recv(fd_.get(), into, n, 0);
  }
  base::UniqueFd fd_;
  bool connected_ = false;
  std::vector<uint8_t> in_;  // bytes received and not yet taken as a reply
};

// Runs a server's loop on a thread of its own for as long as it lives, and stops it through the
// descriptor the loop watches for that.
class ServingThread {
 public:
  // The server is held by reference on the other thread, so it must be declared before this
  // object. The body runs after all members are built, so the thread finds stop_ and served_
  // ready.
  explicit ServingThread(memfs::Server& server) : stop_(eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([&server, this] { served_ = server.run(stop_.get()); });
  }
  ~ServingThread() {
    // An eventfd takes a write of exactly eight bytes, hence the type. The write makes the
    // descriptor readable, which is what ends the loop.
    uint64_t one = 1;
    EXPECT_EQ(write(stop_.get(), &one, sizeof one), ssize_t(sizeof one));
    // The result is written by the other thread, so it may be read only after the join.
    thread_.join();
    EXPECT_TRUE(served_.has_value()) << served_.error().text;
  }

 private:
  base::UniqueFd stop_;
  base::Result<> served_;
  std::thread thread_;
};

// Limits for a server of these tests: the msize of the sessions, and the cap on connections.
memfs::Limits limitsWith(std::size_t maxConnections = memfs::kDefaultMaxConnections,
                         std::size_t pendingOutputLimit = memfs::kPendingOutputLimit) {
  // The msize has to match the one the clients propose. The other limits keep their defaults, so a
  // test changes just the one it is about.
  memfs::Limits limits;
  limits.msize = kMsize;
  limits.maxConnections = maxConnections;
  limits.pendingOutputLimit = pendingOutputLimit;
  return limits;
}

TEST(Server, AClientPastTheCapTakesThePlaceOfTheConnectionQuietLongest) {
  std::string address = "@memfs-unit-cap-" + std::to_string(getpid());
  auto listener = memfs::listenOn(address);
  ASSERT_TRUE(listener.has_value()) << listener.error().text;
  memfs::Tree tree("alice");
  memfs::Server server(tree, std::move(*listener), limitsWith(2));
  ServingThread serving(server);

  Client first(address), second(address);
  // versioned() returns only after the reply is in, so the server has seen the exchanges in this
  // order. That fixes which connection has been quiet longest.
  EXPECT_TRUE(first.connected() && first.versioned());
  EXPECT_TRUE(second.connected() && second.versioned());
  EXPECT_TRUE(first.versioned());  // second is now the one quiet longest
  // With two places taken, the third client is served by closing second, which spoke before first
  // did its second exchange. Closing the oldest connection instead would have ended first.
  Client third(address);
  EXPECT_TRUE(third.connected() && third.versioned());
  EXPECT_TRUE(second.closedByServer());
  EXPECT_TRUE(first.versioned());
  EXPECT_TRUE(third.versioned());
}

// With room for one waiting reply, every request of a burst still gets its answer: the replies that
// go out at once make room for the requests already received, and no later event comes for them.
TEST(Server, AnswersABurstOfRequestsWhenEachReplyFillsTheQueue) {
  std::string address = "@memfs-unit-burst-" + std::to_string(getpid());
  auto listener = memfs::listenOn(address);
  ASSERT_TRUE(listener.has_value()) << listener.error().text;
  memfs::Tree tree("alice");
  // A limit of one byte means that any waiting reply fills the queue. The five requests arrive in
  // one write, so the server must go on by itself after each reply has left.
  memfs::Server server(tree, std::move(*listener), limitsWith(memfs::kDefaultMaxConnections, 1));
  ServingThread serving(server);

  Client client(address);
  ASSERT_TRUE(client.connected());
  EXPECT_TRUE(client.versioned(5));
  EXPECT_TRUE(client.versioned());
}

// Three connections each send a Twrite of some 64 KiB, of which two leave the last 5000 bytes unsent
// for a while: with 160 KiB to hold messages in, the third's finds too little room, and waits for
// it rather than being closed; a newcomer still makes its version exchange and attach meanwhile, and
// once the first message is whole and answered the third's goes on.
TEST(Server, AMessageThatFindsNoRoomWaitsForItAndANewcomerIsStillServed) {
  std::string address = "@memfs-unit-room-" + std::to_string(getpid());
  auto listener = memfs::listenOn(address);
  ASSERT_TRUE(listener.has_value()) << listener.error().text;
  memfs::Tree tree("alice");
  memfs::Limits limits = limitsWith();
  limits.msize = 65536;
  limits.maxHeld = 160 * 1024;
  memfs::Server server(tree, std::move(*listener), limits);
  ServingThread serving(server);

  const std::vector<uint8_t> data(65000 - ninep::kTwriteHeadSize, 'd');
  std::vector<uint8_t> twrite;
  ASSERT_TRUE(ninep::encode(writeRequest(2, 0, data), twrite).has_value());
  const auto unsent = twrite.end() - 5000;
  std::vector<std::unique_ptr<Client>> writers;
  for (std::string_view name : {"a", "b", "c"}) {
    Client& w = *writers.emplace_back(std::make_unique<Client>(address));
    ASSERT_TRUE(w.versioned(1, limits.msize));
    ASSERT_TRUE(w.sendAll({attachRequest(kRootFid, "alice"), walkRequest(kRootFid, 2, {}),
                           createRequest(2, name, 0644, ninep::kOwrite)}));
    ASSERT_EQ(w.replyTypes(3), (std::vector<uint8_t>{ninep::Rattach, ninep::Rwalk, ninep::Rcreate}));
    ASSERT_TRUE(w.sendBytes(name == "c" ? twrite : std::vector<uint8_t>(twrite.begin(), unsent)));
  }
  Client newcomer(address);
  EXPECT_TRUE(newcomer.versioned());
  ASSERT_TRUE(newcomer.sendAll({attachRequest(kRootFid, "alice")}));
  EXPECT_EQ(newcomer.replyTypes(1), std::vector<uint8_t>{ninep::Rattach});
  ASSERT_TRUE(writers[0]->sendBytes(std::vector<uint8_t>(unsent, twrite.end())));
  EXPECT_EQ(writers[0]->replyTypes(1), std::vector<uint8_t>{ninep::Rwrite});
  EXPECT_EQ(writers[2]->replyTypes(1), std::vector<uint8_t>{ninep::Rwrite});
  ASSERT_TRUE(writers[1]->sendBytes(std::vector<uint8_t>(unsent, twrite.end())));
  EXPECT_EQ(writers[1]->replyTypes(1), std::vector<uint8_t>{ninep::Rwrite});
}

// The first bytes of a message of size bytes, type and tag 1, the rest of it zero bytes.
std::vector<uint8_t> messageStart(uint32_t size, uint8_t type, std::size_t sent) {
  std::vector<uint8_t> m(sent, 0);
  // The size goes out low byte first: 8000 is 0x1F40 and gives 0x40, 0x1F, 0, 0. The message is
  // unfinished whenever sent is less than size.
  for (std::size_t i = 0; i < 4 && i < sent; i++) m[i] = uint8_t(size >> (8 * i));
  if (sent > 4) m[4] = type;
  if (sent > 5) m[5] = 1;
  return m;
}

struct DeadlineCase {
  std::string name;
  std::function<void(memfs::Limits&)> limit;  // the one limit the case is about
  bool versionFirst;                          // the client makes its version exchange first
  std::vector<uint8_t> then;                  // and sends these bytes
  bool closed;                                // the server ends the connection
};

void PrintTo(const DeadlineCase& c, std::ostream* os) {
  *os << c.name;
}

class ServerDeadlineTest : public testing::TestWithParam<DeadlineCase> {};

// The deadlines are 200 ms; a client that is to be closed is given many seconds for it, and one that
// is to stay open is tried again after three times the deadline.
TEST_P(ServerDeadlineTest, ClosesConnectionsThatHoldAPlaceOrMemoryForNothing) {
  const DeadlineCase& c = GetParam();
  // The case name is part of the address, so the cases do not meet on one socket.
  std::string address = "@memfs-unit-deadline-" + std::to_string(getpid()) + "-" + c.name;
  auto listener = memfs::listenOn(address);
  ASSERT_TRUE(listener.has_value()) << listener.error().text;
  memfs::Tree tree("alice");
  memfs::Limits limits = limitsWith();
  c.limit(limits);
  memfs::Server server(tree, std::move(*listener), limits);
  ServingThread serving(server);

  Client client(address);
  ASSERT_TRUE(client.connected());
  if (c.versionFirst) {
    ASSERT_TRUE(client.versioned());
  }
  ASSERT_TRUE(client.sendBytes(c.then));
  if (c.closed) {
    EXPECT_TRUE(client.closedByServer());
  } else {
    // Well past the deadline of 200 ms, so a timer that was not called off would have fired. The
    // exchange after it shows that the connection still works.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(client.versioned());
  }
  // Closing one client, or keeping it, must leave the server able to take the next.
  Client later(address);
  EXPECT_TRUE(later.connected() && later.versioned());
}

constexpr std::chrono::milliseconds kShortDeadline{200};

// 19 bytes is a whole Tversion for "9P2000" (4 + 1 + 2 + 4 + 2 + 6), of which 9 are sent, and 11 a
// whole Tclunk, of which 8 are sent. The last case declares 8000 bytes, within the msize of 8192,
// so it is the 6000 bytes received against a budget of 4096 that end it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerDeadlineTest,
    testing::Values(DeadlineCase{"HalfAVersionPastTheVersionDeadline",
                                 [](memfs::Limits& l) { l.versionTimeout = kShortDeadline; }, false,
                                 messageStart(19, ninep::Tversion, 9), true},
                    DeadlineCase{"VersionedWithinTheVersionDeadline",
                                 [](memfs::Limits& l) { l.versionTimeout = kShortDeadline; },
                                 true,
                                 {},
                                 false},
                    DeadlineCase{"QuietPastTheIdleDeadline",
                                 [](memfs::Limits& l) { l.idleTimeout = kShortDeadline; },
                                 true,
                                 {},
                                 true},
                    DeadlineCase{"HalfAMessagePastTheMessageDeadline",
                                 [](memfs::Limits& l) { l.messageTimeout = kShortDeadline; }, true,
                                 messageStart(11, ninep::Tclunk, 8), true},
                    DeadlineCase{"UnfinishedMessagePastTheHeldBudget",
                                 [](memfs::Limits& l) { l.maxHeld = 4096; }, true,
                                 messageStart(8000, ninep::Twrite, 6000), true}),
    [](const auto& info) { return info.param.name; });

// The highest descriptor open in this process.
int highestDescriptor() {
  int highest = -1;
  // F_GETFD fails on a number that is not open, which makes it a test without side effects.
  // Numbers from 4096 up are not looked at.
  for (int fd = 0; fd < 4096; fd++)
    if (fcntl(fd, F_GETFD) >= 0) highest = fd;
  return highest;
}

// CPU time this process has used, in seconds.
double cpuSeconds() {
  // Counts user and system time of all threads. The calling thread sleeps while it measures, so
  // what is counted is in effect the server's loop.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// With every descriptor taken and none spare, a client waiting to be accepted makes the server say
// so once and wait before it tries again, not spin; once descriptors are free again it is served.
// Run in a child process, whose descriptor limit and standard error are its own: returns 0, or the
// number of the check that failed.
int backOffWithoutDescriptors() {
  char errPath[] = "/tmp/memfs-unit-err.XXXXXX";
  int err = mkstemp(errPath);
  // Standard error now goes to the file, whose contents are checked at the end. This is one reason
  // to run in a child process.
  dup2(err, 2);
  std::string address = "@memfs-unit-backoff-" + std::to_string(getpid());
  auto listener = memfs::listenOn(address);
  if (!listener) return 2;
  memfs::Tree tree("alice");
  memfs::Server server(tree, std::move(*listener), limitsWith());
  base::UniqueFd stop(eventfd(0, EFD_CLOEXEC));
  // Connects before the loop runs. The connection waits in the listener's queue, so the server
  // finds it at once when it starts.
  Client client(address);
  // The thread starts before descriptors run out, since the sanitizers' checks of it need some.
  base::Result<> served;
  // Holds the thread back until the descriptors are used up, so that the loop does not accept the
  // client too early.
  std::atomic<bool> go{false};
  std::thread serving([&] {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    served = server.run(stop.get());
  });
  // Room for the server's epoll descriptor and nothing more: no spare.
  rlimit before{};
  getrlimit(RLIMIT_NOFILE, &before);
  rlimit tight = before;
  // The limit is one more than the highest number allowed. If 9 is the highest open, the limit is
  // 11 and number 10 can still be used. The loop below fills 10 and any gaps, and the close then
  // frees exactly one descriptor.
  tight.rlim_cur = rlim_t(highestDescriptor() + 2);
  setrlimit(RLIMIT_NOFILE, &tight);
  while (open("/dev/null", O_RDONLY) >= 0) {
  }
  close(int(tight.rlim_cur) - 1);
  go = true;
  double cpu = cpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // A loop that tried to accept without a pause would use close to the whole second. The check
  // below allows half of one, which leaves room for a slow build.
  cpu = cpuSeconds() - cpu;
  // With the old limit back there are descriptors again, and the client that has been waiting all
  // along must now get its reply.
  setrlimit(RLIMIT_NOFILE, &before);
  bool versioned = client.versioned();
  uint64_t one = 1;
  if (write(stop.get(), &one, sizeof one) != sizeof one) return 3;
  serving.join();
  std::string said(4096, '\0');
  // pread from offset 0, because the descriptor shares its position with standard error, which the
  // server's message has moved to the end.
  ssize_t n = pread(err, said.data(), said.size(), 0);
  said.resize(n > 0 ? std::size_t(n) : 0);
  unlink(errPath);
  // An exact comparison, so a message repeated at each attempt fails as surely as none at all.
  if (said != "quarn-memfs: accept: too many open files\n") return 4;
  if (cpu > 0.5) return 5;
  if (!versioned) return 6;
  return served ? 0 : 7;
}

TEST(Server, BacksOffAndSaysItOnceWhenAcceptingFindsNoDescriptor) {
  // The exit code of the child is the number of the failed check, which shows in the test's
  // output.
  EXPECT_EXIT(std::exit(backOffWithoutDescriptors()), testing::ExitedWithCode(0), "");
}

TEST(TreeNode, AccessUsesOwnerGroupOrOtherBits) {
  memfs::Node n;
  n.uid = "alice";
  n.gid = "staff";
  n.mode = 0640;
  EXPECT_TRUE(n.allows("alice", memfs::kNeedRead | memfs::kNeedWrite));
  // "staff" is passed as the user: the group bits apply to a user whose name is the file's group.
  // With 0640 the owner may read and write, the group may read, and bob, who is neither, may do
  // nothing.
  EXPECT_TRUE(n.allows("staff", memfs::kNeedRead));
  EXPECT_FALSE(n.allows("staff", memfs::kNeedWrite));
  EXPECT_FALSE(n.allows("bob", memfs::kNeedRead));
}

}  // namespace
