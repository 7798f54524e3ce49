// The ls command: stat first, then the second walk, Topen and Treads of a directory; the short and
// long listings; every failure with its diagnostic and the handles given back before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "mount/dial.hpp"
#include "mount/files.hpp"
#include "tests/e2e/small_directory_limit.hpp"
#include "tests/support/client.hpp"

namespace {

using namespace support;

// Entries packed into Rread payloads of whole records, each at most limit bytes.
std::vector<std::string> packed(const std::vector<ninep::DirEntry>& entries, std::size_t limit) {
  std::vector<std::string> chunks(1);
  for (const ninep::DirEntry& d : entries) {
    std::string r = recordsOf({d});
    if (chunks.back().size() + r.size() > limit) chunks.emplace_back();
    chunks.back() += r;
  }
  return chunks;
}

// A served tree: the entry of every path, the Rread payloads of every directory, one after another
// at the offsets their sizes give, and the path each fid has been walked to.
class Tree {
 public:
  // Paths are the walked names joined by "/", the root "".
  void add(const std::string& path, ninep::DirEntry d, std::vector<std::string> reads = {}) {
    entries_[path] = std::move(d);
    reads_[path] = std::move(reads);
  }

  Reply answer(const Request& q) {
    switch (q.type) {
      case ninep::Twalk: {
        std::string path = fids_[q.fid];
        ninep::Fcall f;
        f.type = ninep::Rwalk;
        for (const std::string& name : q.wname) {
          path += (path.empty() ? "" : "/") + name;
          if (!entries_.contains(path)) break;
          f.wqid[f.nwqid++] = entries_[path].qid;
        }
        if (f.nwqid == q.wname.size()) fids_[q.newfid] = path;
        return reply::message(q, f);
      }
      case ninep::Tstat:
        return reply::stat(q, entries_.at(fids_.at(q.fid)));
      case ninep::Tread: {
        uint64_t at = 0;
        for (const std::string& chunk : reads_.at(fids_.at(q.fid))) {
          if (q.offset == at) return reply::read(q, chunk);
          at += chunk.size();
        }
        if (q.offset == at) return reply::read(q, "");
        return reply::error(q, "offset out of step");
      }
      case ninep::Tclunk:
        fids_.erase(q.fid);
        return reply::empty(q, ninep::Rclunk);
      default:
        return reply::standard(q);
    }
  }
  ScriptedServer::Handler handler() {
    return [this](const Request& q) { return answer(q); };
  }

 private:
  std::map<std::string, ninep::DirEntry> entries_;
  std::map<std::string, std::vector<std::string>> reads_;
  std::map<uint32_t, std::string> fids_{{1, ""}};
};

ninep::DirEntry fileWithQid(std::string name, uint8_t qidType) {
  ninep::DirEntry d = support::fileEntry(std::move(name));
  d.qid.type = qidType;
  return d;
}

ninep::DirEntry dirWithQid(std::string name, uint8_t qidType) {
  ninep::DirEntry d = support::dirEntry(std::move(name));
  d.qid.type = qidType;
  return d;
}

ninep::DirEntry owned(std::string name, std::string uid, uint64_t length) {
  ninep::DirEntry d = support::fileEntry(std::move(name), length);
  d.uid = std::move(uid);
  return d;
}

const std::vector<std::string> kRootReads = {recordsOf({support::fileEntry("a", 3), support::dirEntry("d")})};
const std::vector<std::string> kDirReads = {recordsOf({support::fileEntry("x"), support::fileEntry("y", 5)})};
const std::vector<std::string> kSpreadReads = {
    recordsOf({support::fileEntry("e1"), support::fileEntry("e2")}), recordsOf({support::fileEntry("e3")}),
    recordsOf({support::fileEntry("e4"), support::fileEntry("e5"), support::fileEntry("e6")})};
const std::vector<std::string> kRaggedReads = {
    recordsOf({owned("p", "a", 1), owned("q", "longowner", 12345)})};
const std::vector<std::string> kOddNameReads = {
    recordsOf({support::fileEntry("a\tb"), support::fileEntry("c\nd"), support::fileEntry("e\xff\x01")})};

// The tree most cases run against.
Tree sampleTree() {
  Tree t;
  t.add("", support::dirEntry("/"), kRootReads);
  t.add("a", support::fileEntry("a", 3));
  t.add("d", support::dirEntry("d"), kDirReads);
  t.add("empty", support::dirEntry("empty"));
  t.add("spread", support::dirEntry("spread"), kSpreadReads);
  t.add("ragged", support::dirEntry("ragged"), kRaggedReads);
  t.add("odd", support::dirEntry("odd"), kOddNameReads);
  t.add("sub", support::dirEntry("sub"));
  t.add("sub/f", support::fileEntry("f"));
  t.add("-l", support::fileEntry("-l"));
  t.add("-", support::fileEntry("-"));
  // Only the mode decides whether an operand is a directory; the walk's qid type does not.
  t.add("qiddir", fileWithQid("qiddir", ninep::kQidDir));
  t.add("qidfile", dirWithQid("qidfile", 0), kDirReads);
  return t;
}

using Names = std::vector<std::string>;

// The walk of an operand from the root to fid 2.
std::string twalk(Names names) {
  return tx::walk(1, 2, std::move(names));
}

// The requests of statPath on a path walked with the given names.
Lines statOf(Names names) {
  return tx::walkStatClunk(std::move(names));
}

// The requests of listing a directory after its stat: walk, Topen, one Tread per payload and the
// empty one, each at the bytes received so far, then Tclunk.
Lines listOf(const Names& names, const std::vector<std::string>& reads, uint32_t count = 65535) {
  Lines l = statOf(names);
  l.push_back(twalk(names));
  l.push_back(tx::open(2, 0));
  uint64_t offset = 0;
  for (std::size_t i = 0; i <= reads.size(); i++) {
    l.push_back(tx::read(2, offset, count));
    if (i < reads.size()) offset += reads[i].size();
  }
  l.push_back(tx::clunk(2));
  return l;
}

// A server that negotiates the given message size.
Faults atMsize(uint32_t msize) {
  return {{fault::every(ninep::Tversion), fault::version(msize)}};
}

std::string longLine(const std::string& mode, uint64_t length, const std::string& name) {
  return mode + " adm adm " + std::to_string(length) + " Jan  1 00:00 " + name + "\n";
}

struct SequenceCase {
  std::string name;
  std::vector<std::string> words;  // after ls
  Lines requests;
  std::string out;
};

class LsSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(LsSequence, SendsAndShows) {
  const SequenceCase& c = GetParam();
  Tree tree = sampleTree();
  ScriptedServer server(tree.handler());
  std::vector<std::string> words = {"ls"};
  words.insert(words.end(), c.words.begin(), c.words.end());
  auto r = support::runAgainst(server, words);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(server.transcriptAfterAttach(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Ls, LsSequence,
    testing::Values(
        SequenceCase{"NoOperandListsTheRoot", {}, listOf({}, kRootReads), "a\nd\n"},
        SequenceCase{"RootItselfUnderItsServerName", {"-d"}, statOf({}), "/\n"},
        SequenceCase{"PlainFileShowsItsNameNotTheOperand", {"/sub/f"}, statOf({"sub", "f"}), "f\n"},
        SequenceCase{"PlainFileLong", {"-l", "/a"}, statOf({"a"}), longLine("-rw-r--r--", 3, "a")},
        SequenceCase{"DirectoryShort", {"/d"}, listOf({"d"}, kDirReads), "x\ny\n"},
        SequenceCase{"DirectoryLong",
                     {"-l", "/d"},
                     listOf({"d"}, kDirReads),
                     longLine("-rw-r--r--", 0, "x") + longLine("-rw-r--r--", 5, "y")},
        SequenceCase{
            "DirectoryItselfLong", {"-d", "-l", "/d"}, statOf({"d"}), longLine("drwxr-xr-x", 0, "d")},
        SequenceCase{"EmptyDirectoryShowsNothing", {"/empty"}, listOf({"empty"}, {}), ""},
        SequenceCase{"SpreadOverSeveralReads",
                     {"/spread"},
                     listOf({"spread"}, kSpreadReads),
                     "e1\ne2\ne3\ne4\ne5\ne6\n"},
        // Every operand is walked to fid 2 and given back before the next is walked.
        SequenceCase{"SeveralOperandsReuseTheFid",
                     {"/a", "/d", "/sub/f", "/a"},
                     joined({statOf({"a"}), listOf({"d"}, kDirReads), statOf({"sub", "f"}), statOf({"a"})}),
                     "a\nx\ny\nf\na\n"},
        SequenceCase{"OptionsEndAtTheFirstOperand",
                     {"/d", "-l"},
                     joined({listOf({"d"}, kDirReads), statOf({"-l"})}),
                     "x\ny\n-l\n"},
        SequenceCase{"DoubleDashEndsOptions", {"--", "-l"}, statOf({"-l"}), "-l\n"},
        SequenceCase{"LoneDashIsAnOperand", {"-"}, statOf({"-"}), "-\n"},
        SequenceCase{"LongSwitchedOff", {"-l=false", "/d"}, listOf({"d"}, kDirReads), "x\ny\n"},
        SequenceCase{"DirectoryQidWithFileMode", {"qiddir"}, statOf({"qiddir"}), "qiddir\n"},
        SequenceCase{"FileQidWithDirectoryMode", {"qidfile"}, listOf({"qidfile"}, kDirReads), "x\ny\n"},
        // Each long line has a formatter of its own: no entry is aligned with another.
        SequenceCase{"LongLinesAreNotAligned",
                     {"-l", "/ragged"},
                     listOf({"ragged"}, kRaggedReads),
                     "-rw-r--r-- a adm 1 Jan  1 00:00 p\n-rw-r--r-- longowner adm 12345 Jan  1 00:00 q\n"},
        SequenceCase{"ShortListingWritesNamesRaw",
                     {"/odd"},
                     listOf({"odd"}, kOddNameReads),
                     "a\tb\nc\nd\ne\xff\x01\n"},
        SequenceCase{"LongListingShowsTabAsOneSpace",
                     {"-l", "/odd"},
                     listOf({"odd"}, kOddNameReads),
                     longLine("-rw-r--r--", 0, "a b") + longLine("-rw-r--r--", 0, "c\nd") +
                         longLine("-rw-r--r--", 0, "e\xff\x01")}),
    [](const auto& info) { return info.param.name; });

TEST(LsClunk, FailedClunkAfterListingIsIgnored) {
  Tree tree = sampleTree();
  ScriptedServer server(
      support::withFaults(tree.handler(), {{fault::every(ninep::Tclunk), fault::rerror("clunk refused")}}));
  auto r = support::runAgainst(server, {"ls", "/d", "/a"});
  EXPECT_EQ(r.out, "x\ny\na\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
}

TEST(LsMsize, SmallerMsizeGivesSmallerCount) {
  Tree tree = sampleTree();
  ScriptedServer server(support::withFaults(tree.handler(), atMsize(8216)));
  auto r = support::runAgainst(server, {"ls", "/d"});
  EXPECT_EQ(r.out, "x\ny\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(server.transcriptAfterAttach(), listOf({"d"}, kDirReads, 8192));
}

// Whole records filling exactly the given number of bytes (64 or more).
std::string recordsTotalling(std::size_t bytes) {
  constexpr std::size_t kRecordSize = 64;  // a plain entry with a six-byte name
  std::vector<ninep::DirEntry> entries;
  std::size_t n = bytes / kRecordSize;
  for (std::size_t i = 0; i < n; i++) {
    std::string name = "n" + std::to_string(100000 + i).substr(1);
    if (i == n - 1) name += std::string(bytes % kRecordSize, 'z');
    entries.push_back(support::fileEntry(name));
  }
  return recordsOf(entries);
}

struct FailureCase {
  std::string name;
  std::vector<std::string> words;  // after ls
  Faults faults;                   // over the sample tree
  Lines requests;
  std::string out;
  std::string err;
};

class LsFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(LsFailure, ReportsAfterGivingBackTheHandles) {
  const FailureCase& c = GetParam();
  Tree tree = sampleTree();
  ScriptedServer server(support::withFaults(tree.handler(), c.faults));
  std::vector<std::string> words = {"ls"};
  words.insert(words.end(), c.words.begin(), c.words.end());
  auto r = support::runAgainst(server, words);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.transcriptAfterAttach(), c.requests);
}

// Answers the Treads of a directory with the given payloads in turn, then as after says.
Faults reads(std::vector<std::string> payloads, Answer after = fault::read("")) {
  Faults f;
  for (std::size_t i = 0; i < payloads.size(); i++)
    f.push_back({fault::nth(ninep::Tread, int(i) + 1), fault::read(payloads[i])});
  f.push_back({fault::every(ninep::Tread), std::move(after)});
  return f;
}

const std::string kX = recordsOf({support::fileEntry("x")});
const std::string kY = recordsOf({support::fileEntry("y")});

std::string editedY(const std::function<void(std::string&)>& edit) {
  std::string y = kY;
  edit(y);
  return y;
}

// The requests of listing /d up to the Treads at the given offsets, then the Tclunk.
Lines failedListOfD(std::vector<uint64_t> offsets, uint32_t count = 65535) {
  Lines l = joined({statOf({"d"}), {twalk({"d"}), tx::open(2, 0)}});
  for (uint64_t o : offsets) l.push_back(tx::read(2, o, count));
  l.push_back(tx::clunk(2));
  return l;
}

Lines withoutLast(Lines l) {
  l.pop_back();
  return l;
}

const std::string kDLong = longLine("-rw-r--r--", 0, "x") + longLine("-rw-r--r--", 5, "y");

const std::vector<FailureCase> kFailures = {
    // The entries of the operands before the failing one are already out.
    {"SecondOperandMissing",
     {"-l", "/d", "/b"},
     {},
     joined({listOf({"d"}, kDirReads), {twalk({"b"})}}),
     kDLong,
     "quarn-vorn: stat /b: file '/b' not found\n"},
    {"StatRefused",
     {"/a", "/d"},
     {{fault::nth(ninep::Tstat, 2), fault::rerror("permission denied")}},
     joined({statOf({"a"}), statOf({"d"})}),
     "a\n",
     "quarn-vorn: stat /d: permission denied\n"},
    {"SecondWalkRefused",
     {"/d"},
     {{fault::nth(ninep::Twalk, 2), fault::rerror("gone away")}},
     joined({statOf({"d"}), {twalk({"d"})}}),
     "",
     "quarn-vorn: open /d: gone away\n"},
    {"SecondWalkStopsShort",
     {"/d"},
     {{fault::nth(ninep::Twalk, 2), fault::walkQids(0)}},
     joined({statOf({"d"}), {twalk({"d"})}}),
     "",
     "quarn-vorn: open /d: file '/d' not found\n"},
    {"OpenRefused",
     {"/d"},
     {{fault::nth(ninep::Topen, 1), fault::rerror("permission denied")}},
     joined({statOf({"d"}), {twalk({"d"}), tx::open(2, 0), tx::clunk(2)}}),
     "",
     "quarn-vorn: open /d: permission denied\n"},
    {"ReadRefused",
     {"/d"},
     {{fault::nth(ninep::Tread, 1), fault::rerror("i/o error")}},
     failedListOfD({0}),
     "",
     "quarn-vorn: dirread /d: i/o error\n"},
    // Entries already received are not shown when a later read fails.
    {"LaterReadRefused",
     {"/a", "/d"},
     reads({kX + kY}, fault::rerror("i/o error")),
     joined({statOf({"a"}), failedListOfD({0, kX.size() + kY.size()})}),
     "a\n",
     "quarn-vorn: dirread /d: i/o error\n"},
    {"ReadAnsweredWithWrongType",
     {"/d"},
     {{fault::nth(ninep::Tread, 1), fault::stat(support::fileEntry("x"))}},
     failedListOfD({0}),
     "",
     "quarn-vorn: dirread /d: packet type mismatch\n"},
    // A record is never carried over into the next Rread, even when that would complete it.
    {"RecordSplitAcrossReads",
     {"/d"},
     reads({kX + kY.substr(0, 10), kY.substr(10)}),
     failedListOfD({0}),
     "",
     "quarn-vorn: dirread /d: unexpected EOF\n"},
    {"OneByteAfterTheRecords",
     {"/d"},
     reads({kX + kY.substr(0, 1)}),
     failedListOfD({0}),
     "",
     "quarn-vorn: dirread /d: unexpected EOF\n"},
    {"SplitInALaterRead",
     {"/d"},
     reads({kX, kY.substr(0, kY.size() - 1)}),
     failedListOfD({0, kX.size()}),
     "",
     "quarn-vorn: dirread /d: unexpected EOF\n"},
    {"SizeFieldTooSmall",
     {"/d"},
     reads({kX + editedY([](std::string& y) { support::setSizeField(y, y.size() - 3); })}),
     failedListOfD({0}),
     "",
     "quarn-vorn: dirread /d: malformed Dir\n"},
    {"BytesAfterMuid",
     {"/d"},
     reads({kX + editedY([](std::string& y) {
              y.push_back('z');
              support::setSizeField(y, y.size() - 2);
            })}),
     failedListOfD({0}),
     "",
     "quarn-vorn: dirread /d: malformed Dir\n"},
    // The record of y ends with its muid "adm", whose length field here claims one byte more.
    {"StringPastTheEndInALaterRead",
     {"/d"},
     reads({kX, editedY([](std::string& y) { y[y.size() - 5] = 4; })}),
     failedListOfD({0, kX.size()}),
     "",
     "quarn-vorn: dirread /d: malformed Dir\n"},
    // More bytes than asked for: refused, and the connection still carries the Tclunk.
    {"ReadLongerThanAsked",
     {"/d"},
     reads({recordsTotalling(65536)}),
     failedListOfD({0}),
     "",
     "quarn-vorn: dirread /d: invalid read result\n"},
    // Too long even for the room a reply is read into: it comes through the connection's own buffer.
    {"ReadFarLongerThanAsked",
     {"/d"},
     reads({recordsTotalling(100000)}),
     failedListOfD({0}),
     "",
     "quarn-vorn: dirread /d: invalid read result\n"},
    {"ReadLongerThanAskedAtSmallMsize",
     {"/d"},
     joined({atMsize(8216), reads({recordsTotalling(8193)})}),
     failedListOfD({0}, 8192),
     "",
     "quarn-vorn: dirread /d: invalid read result\n"},
    // The end of the connection during a directory read is a failure, not the end of the
    // directory; the clunk after it sends nothing.
    {"ServerHangsUpDuringRead",
     {"/d"},
     reads({kX}, fault::hangUp()),
     withoutLast(failedListOfD({0, kX.size()})),
     "",
     "quarn-vorn: dirread /d: EOF\n"},
};

INSTANTIATE_TEST_SUITE_P(Ls, LsFailure, testing::ValuesIn(kFailures),
                         [](const auto& info) { return info.param.name; });

// A malformed Rread is reported where its decoding stopped, the room counted from the start of the
// message as for every reply: here the count field promises two bytes and one follows it.
TEST(LsMalformedRead, ReportsWhereDecodingStopped) {
  Tree tree = sampleTree();
  ScriptedServer server(
      support::withFaults(tree.handler(), {{fault::nth(ninep::Tread, 1), [](const Request& q) {
                                              return reply::raw({12, 0, 0, 0, ninep::Rread, uint8_t(q.tag),
                                                                 uint8_t(q.tag >> 8), 2, 0, 0, 0, 'x'});
                                            }}}));
  auto r = support::runAgainst(server, {"ls", "/d"});
  EXPECT_TRUE(r.err.starts_with("bad fcall at  [1/131061] 0x")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nquarn-vorn: dirread /d: malformed Fcall\n")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exitCode, 1);
}

// At a message size of 24 no directory Tread is ever sent: no Rstat fits in 24 bytes, so the reply to
// the Tstat is refused at its size field and breaks the connection before the directory is opened.
TEST(LsMsize, AtMsize24NoDirectoryReadIsSent) {
  Tree tree = sampleTree();
  ScriptedServer server(support::withFaults(tree.handler(), atMsize(24)));
  auto r = support::runAgainst(server, {"ls", "/d"});
  EXPECT_EQ(r.err, "quarn-vorn: stat /d: message too large\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.transcriptAfterAttach(), (Lines{twalk({"d"}), tx::stat(2)}));
}

// The same limit met by the directory read itself, driven in this process on an opened handle: it
// refuses before sending, and the connection stays usable.
TEST(LsMsize, DirectoryReadRefusesWithoutRoomForData) {
  ScriptedServer server(support::withFaults(reply::standard, atMsize(24)));
  auto m = mount::mountWithAname(server.socketPath(), "tester", "quarn", nullptr);
  ASSERT_TRUE(m.has_value()) << m.error().text;
  auto dir = mount::openPath(**m, "/d", ninep::kOread);
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  auto records = mount::readDirectory(*dir, mount::kMaxDirectoryBytes);
  ASSERT_FALSE(records.has_value());
  EXPECT_EQ(records.error().text, "msize too small");
  EXPECT_TRUE(mount::clunkHandle(*dir).has_value());
  m->reset();
  EXPECT_EQ(server.transcriptAfterAttach(), (Lines{twalk({"d"}), tx::open(2, 0), tx::clunk(2)}));
}

// The records a directory read may gather, driven in this process with a limit of a few payloads:
// up to the limit the read goes on; the reply that takes it past fails the read, and no Tread
// follows it.
struct LimitCase {
  std::string name;
  std::size_t payloads;  // Rreads with records before the empty one
  uint64_t limit;        // in payloads' worth of bytes, plus extra
  int64_t extra;
  std::size_t treads;  // Treads sent
  bool fits;
};

class LsLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(LsLimit, GathersUpToTheLimitAndNoMore) {
  const LimitCase& c = GetParam();
  const std::string payload = kX + kY;
  ScriptedServer server([&](const Request& q) {
    if (q.type == ninep::Tread) return reply::read(q, q.offset < c.payloads * payload.size() ? payload : "");
    return reply::standard(q);
  });
  auto m = mount::mountWithAname(server.socketPath(), "tester", "quarn", nullptr);
  ASSERT_TRUE(m.has_value()) << m.error().text;
  auto dir = mount::openPath(**m, "/d", ninep::kOread);
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  auto records = mount::readDirectory(*dir, c.limit * payload.size() + uint64_t(c.extra));
  if (c.fits) {
    ASSERT_TRUE(records.has_value()) << records.error().text;
    std::vector<std::string> names, expected;
    for (const mount::DirView& d : *records) names.emplace_back(d.name);
    for (std::size_t i = 0; i < c.payloads; i++) expected.insert(expected.end(), {"x", "y"});
    EXPECT_EQ(names, expected);
    EXPECT_EQ(records->size(), expected.size());
  } else {
    ASSERT_FALSE(records.has_value());
    EXPECT_EQ(records.error().text, "directory too large");
  }
  EXPECT_TRUE(dir->live());
  m->reset();
  Lines expected = {twalk({"d"}), tx::open(2, 0)};
  for (std::size_t i = 0; i < c.treads; i++) expected.push_back(tx::read(2, i * payload.size(), 65535));
  EXPECT_EQ(server.transcriptAfterAttach(), expected);
}

INSTANTIATE_TEST_SUITE_P(Ls, LsLimit,
                         testing::Values(LimitCase{"ExactlyAtTheLimit", 3, 3, 0, 4, true},
                                         LimitCase{"BelowTheLimit", 2, 3, 0, 3, true},
                                         LimitCase{"OneByteShort", 3, 3, -1, 3, false},
                                         LimitCase{"EndlessDirectory", 1000, 3, 0, 4, false},
                                         LimitCase{"FirstPayloadTooLarge", 1, 0, 1, 1, false},
                                         LimitCase{"EmptyDirectoryAtLimitZero", 0, 0, 0, 1, true}),
                         [](const auto& info) { return info.param.name; });

// A server that never ends a directory, every Tread answered with a record of 65,000 bytes: once
// the limit has been passed, the listing fails, nothing of it is shown and the handle is clunked.
// The program under test is the build whose limit is 1 MiB (small_directory_limit.cpp).
TEST(LsEndlessDirectory, EndsWithDirectoryTooLarge) {
  const std::string payload = recordsOf({support::fileEntry(std::string(64942, 'n'))});
  ASSERT_EQ(payload.size(), 65000u);
  ScriptedServer server([&](const Request& q) {
    if (q.type == ninep::Tstat) return reply::stat(q, support::dirEntry("d"));
    if (q.type == ninep::Tread) return reply::read(q, payload);
    return reply::standard(q);
  });
  auto r = support::runAgainst(server, {"ls", "-l", "/d"}, "", QUARN_VORN_SMALL_DIRECTORIES_BIN);
  EXPECT_EQ(r.err, "quarn-vorn: dirread /d: directory too large\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exitCode, 1);
  Lines expected = joined({tx::walkStatClunk({"d"}), {twalk({"d"}), tx::open(2, 0)}});
  const uint64_t fitting = kSmallDirectoryLimit / payload.size();
  for (uint64_t i = 0; i <= fitting; i++) expected.push_back(tx::read(2, i * payload.size(), 65535));
  expected.push_back(tx::clunk(2));
  EXPECT_EQ(server.transcriptAfterAttach(), expected);
}

// A large directory over many Rreads: every entry arrives once, in the server's order.
TEST(LsLargeDirectory, EveryEntryOnceInOrder) {
  constexpr int kEntries = 20000;
  std::vector<ninep::DirEntry> entries;
  std::string expected;
  for (int i = 0; i < kEntries; i++) {
    std::string name = "entry" + std::to_string(i);
    entries.push_back(support::fileEntry(name, uint64_t(i)));
    expected += longLine("-rw-r--r--", uint64_t(i), name);
  }
  std::vector<std::string> payloads = packed(entries, 65535);
  ASSERT_GT(payloads.size(), 10u);
  Tree tree;
  tree.add("big", support::dirEntry("big"), payloads);
  ScriptedServer server(tree.handler());
  auto r = support::runAgainst(server, {"ls", "-l", "/big"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto differ = std::mismatch(r.out.begin(), r.out.end(), expected.begin(), expected.end());
  EXPECT_TRUE(r.out == expected) << "output differs from byte " << (differ.first - r.out.begin()) << " of "
                                 << r.out.size() << " (" << expected.size() << " expected)";
  EXPECT_EQ(server.transcriptAfterAttach(), listOf({"big"}, payloads));
}

}  // namespace
