// The 9P2000 message and stat record codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ninep/dir.hpp"
#include "ninep/fcall.hpp"

namespace {

using ninep::Fcall;

std::vector<uint8_t> bytes(std::initializer_list<int> b) {
  return std::vector<uint8_t>(b.begin(), b.end());
}

std::vector<uint8_t> encoded(const Fcall& f) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(ninep::encode(f, out).has_value());
  return out;
}

TEST(Codec, TversionIsTheStandardNineteenBytes) {
  Fcall f;
  f.type = ninep::Tversion;
  f.tag = ninep::kNoTag;
  f.msize = 131072;
  f.version = "9P2000";
  EXPECT_EQ(encoded(f),
            bytes({0x13, 0, 0, 0, 0x64, 0xff, 0xff, 0, 0, 2, 0, 6, 0, '9', 'P', '2', '0', '0', '0'}));
}

// Encoding then decoding gives back every field of the type's layout.
TEST(Codec, EveryMessageRoundTrips) {
  const uint8_t payload[] = {1, 2, 3, 0, 255};
  std::vector<uint8_t> record;
  ninep::DirEntry small;
  small.name = "n";
  small.uid = "u";
  ninep::appendDirEntry(small, record);
  std::vector<Fcall> messages;
  auto add = [&](uint8_t type, auto fill) {
    Fcall f;
    f.type = type;
    f.tag = 7;
    fill(f);
    messages.push_back(f);
  };
  add(ninep::Tversion, [](Fcall& f) { f.msize = 8192, f.version = "9P2000"; });
  add(ninep::Rversion, [](Fcall& f) { f.msize = 8192, f.version = "9P2000.L"; });
  add(ninep::Tauth, [](Fcall& f) { f.afid = 3, f.uname = "u", f.aname = "a"; });
  add(ninep::Rauth, [](Fcall& f) { f.qid = {1, 2, 3}; });
  add(ninep::Tattach, [](Fcall& f) { f.fid = 1, f.afid = ninep::kNoFid, f.uname = "u", f.aname = "a b/c"; });
  add(ninep::Rattach, [](Fcall& f) { f.qid = {0x80, 9, 1ull << 40}; });
  add(ninep::Rerror, [](Fcall& f) { f.ename = "file does not exist"; });
  add(ninep::Tflush, [](Fcall& f) { f.oldtag = 5; });
  add(ninep::Rflush, [](Fcall&) {});
  add(ninep::Twalk, [](Fcall& f) {
    f.fid = 1, f.newfid = 2, f.nwname = 16;
    for (int i = 0; i < 16; i++) f.wname[i] = "name";
  });
  add(ninep::Rwalk, [](Fcall& f) { f.nwqid = 2, f.wqid[0] = {1, 2, 3}, f.wqid[1] = {4, 5, 6}; });
  add(ninep::Topen, [](Fcall& f) { f.fid = 2, f.mode = ninep::kOrdwr; });
  add(ninep::Ropen, [](Fcall& f) { f.qid = {1, 1, 1}, f.iounit = 8192; });
  add(ninep::Tcreate, [](Fcall& f) { f.fid = 2, f.name = "x", f.perm = 0x800001ED, f.mode = 1; });
  add(ninep::Rcreate, [](Fcall& f) { f.qid = {0, 0, 9}, f.iounit = 0; });
  add(ninep::Tread, [](Fcall& f) { f.fid = 2, f.offset = 1ull << 33, f.count = 32768; });
  add(ninep::Rread, [&](Fcall& f) { f.data = payload; });
  add(ninep::Twrite, [&](Fcall& f) { f.fid = 2, f.offset = 5, f.data = payload; });
  add(ninep::Rwrite, [](Fcall& f) { f.count = 5; });
  add(ninep::Tclunk, [](Fcall& f) { f.fid = 2; });
  add(ninep::Rclunk, [](Fcall&) {});
  add(ninep::Tremove, [](Fcall& f) { f.fid = 2; });
  add(ninep::Rremove, [](Fcall&) {});
  add(ninep::Tstat, [](Fcall& f) { f.fid = 2; });
  add(ninep::Rstat, [&](Fcall& f) { f.stat = record; });
  add(ninep::Twstat, [&](Fcall& f) { f.fid = 2, f.stat = record; });
  add(ninep::Rwstat, [](Fcall&) {});
  // The table holds every type that 9P2000 allows, once.
  for (int type = ninep::Tversion; type <= ninep::Rwstat; type++) {
    auto n = std::ranges::count(messages, uint8_t(type), &Fcall::type);
    EXPECT_EQ(n, ninep::typeName(uint8_t(type)).empty() ? 0 : 1) << type;
  }
  for (const Fcall& f : messages) {
    std::vector<uint8_t> wire = encoded(f);
    // The size sized beforehand is the size written.
    EXPECT_EQ(ninep::sizeField(wire), wire.size()) << ninep::typeName(f.type);
    auto back = ninep::decode(wire);
    ASSERT_TRUE(back.has_value()) << ninep::typeName(f.type);
    // Encoding the decoded message must give the same bytes: every field survived.
    EXPECT_EQ(encoded(*back), wire) << ninep::typeName(f.type);
    EXPECT_EQ(back->tag, 7);
    Fcall into;
    EXPECT_FALSE(ninep::decodeInto(wire, into).has_value()) << ninep::typeName(f.type);
    EXPECT_EQ(encoded(into), wire) << ninep::typeName(f.type);
  }
}

TEST(Codec, RefusesStringsOverSixtyFourKiB) {
  std::string longName(65536, 'x');
  Fcall f;
  f.type = ninep::Twalk;
  f.nwname = 1;
  f.wname[0] = longName;
  std::vector<uint8_t> out;
  auto r = ninep::encode(f, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "string too long");
  EXPECT_TRUE(out.empty());
  f.wname[0] = std::string_view(longName).substr(1);
  EXPECT_TRUE(ninep::encode(f, out).has_value());
}

// Every refusal is found before anything is written, whichever field it is in.
TEST(Codec, RefusesWhatCannotBeEncodedAndWritesNothing) {
  static const std::string kLong(65536, 'x');
  static const std::vector<uint8_t> kLongStat(65536);
  struct Case {
    const char* name;
    uint8_t type;
    void (*fill)(Fcall&);
    const char* error;
  };
  const Case cases[] = {
      {"LongUname", ninep::Tattach, [](Fcall& f) { f.uname = kLong; }, "string too long"},
      {"LongEname", ninep::Rerror, [](Fcall& f) { f.ename = kLong; }, "string too long"},
      {"LongLastName", ninep::Twalk, [](Fcall& f) { f.nwname = 16, f.wname[15] = kLong; }, "string too long"},
      {"LongStat", ninep::Twstat, [](Fcall& f) { f.stat = kLongStat; }, "string too long"},
      {"SeventeenNames", ninep::Twalk, [](Fcall& f) { f.nwname = 17; }, "too many walk elements"},
      {"SeventeenQids", ninep::Rwalk, [](Fcall& f) { f.nwqid = 17; }, "too many walk elements"},
      {"UnknownType", ninep::Terror, [](Fcall&) {}, "unknown message type"},
  };
  for (const Case& c : cases) {
    Fcall f;
    f.type = c.type;
    c.fill(f);
    std::vector<uint8_t> out = {1, 2, 3};
    auto r = ninep::encode(f, out);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

struct MalformedCase {
  std::string name;
  std::vector<uint8_t> message;
  // Where decoding stopped: the offset of the field that could not be decoded, or of the first
  // byte left over.
  std::size_t position;
  uint16_t tag = 1;
};

class MalformedTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTest, IsRejected) {
  auto r = ninep::decode(GetParam().message);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().position, GetParam().position);
  EXPECT_EQ(r.error().tag, GetParam().tag);
}

// Builds a message from a type and body, with a correct size field.
std::vector<uint8_t> framed(uint8_t type, std::vector<uint8_t> body) {
  std::vector<uint8_t> m = {0, 0, 0, 0, type, 1, 0};
  for (uint8_t b : body) m.push_back(b);
  m[0] = uint8_t(m.size());
  m[1] = uint8_t(m.size() >> 8);
  return m;
}

std::vector<uint8_t> rwalkWith(int n) {
  std::vector<uint8_t> body = {uint8_t(n), 0};
  for (int i = 0; i < n * 13; i++) body.push_back(0);
  return framed(ninep::Rwalk, body);
}

std::vector<uint8_t> twalkWith(std::vector<uint8_t> names) {
  std::vector<uint8_t> body = {1, 0, 0, 0, 2, 0, 0, 0};
  body.insert(body.end(), names.begin(), names.end());
  return framed(ninep::Twalk, body);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MalformedTest,
    testing::Values(MalformedCase{"Empty", {}, 0, ninep::kNoTag},
                    MalformedCase{"OnlySize", bytes({4, 0, 0, 0}), 4, ninep::kNoTag},
                    MalformedCase{"SizeDisagrees", bytes({9, 0, 0, 0, 121, 1, 0}), 7},
                    MalformedCase{"TypeBelowRange", framed(99, {}), 4},
                    MalformedCase{"TypeAboveRange", framed(128, {}), 4},
                    MalformedCase{"Terror", framed(106, {}), 4},
                    MalformedCase{"ShortBody", framed(ninep::Rwrite, {1, 0}), 7},
                    MalformedCase{"BytesLeftOver", framed(ninep::Rclunk, {0}), 7},
                    MalformedCase{"StringPastEnd", framed(ninep::Rerror, {5, 0, 'a'}), 7},
                    MalformedCase{"SeventeenQids", rwalkWith(17), 7},
                    MalformedCase{"SeventeenNames", twalkWith({17, 0}), 15},
                    MalformedCase{"SecondNamePastEnd", twalkWith({2, 0, 1, 0, 'a', 2, 0, 'b'}), 20},
                    MalformedCase{"ReadCountTooBig", framed(ninep::Rread, {3, 0, 0, 0, 'a', 'b'}), 11},
                    MalformedCase{"ReadCountTooSmall", framed(ninep::Rread, {1, 0, 0, 0, 'a', 'b'}), 12},
                    MalformedCase{"StatCountTooSmall", framed(ninep::Rstat, {1, 0, 'a', 'b'}), 10}),
    [](const auto& info) { return info.param.name; });

// The front of a message tells an Rread's tag and count exactly when the whole message decodes as
// an Rread, so that its data can be taken on without being decoded.
TEST(Codec, RreadFrontAgreesWithTheWholeMessage) {
  const std::vector<uint8_t> messages[] = {
      framed(ninep::Rread, {3, 0, 0, 0, 'a', 'b', 'c'}),
      framed(ninep::Rread, {0, 0, 0, 0}),
      framed(ninep::Rread, {3, 0, 0, 0, 'a', 'b'}),       // the count above the data
      framed(ninep::Rread, {1, 0, 0, 0, 'a', 'b'}),       // below it
      framed(ninep::Rread, {3, 0}),                       // shorter than a front
      framed(ninep::Rwrite, {3, 0, 0, 0}),                // a front's length, of another type
      framed(ninep::Rerror, {4, 0, 'a', 'b', 'c', 'd'}),  // longer, of another type
  };
  for (const auto& m : messages) {
    auto front = ninep::decodeRreadFront(std::span(m).first(std::min(m.size(), ninep::kRreadFrontSize)));
    auto whole = ninep::decode(m);
    const bool rread = whole && whole->type == ninep::Rread;
    EXPECT_EQ(front.has_value(), rread) << testing::PrintToString(m);
    if (front && rread) {
      EXPECT_EQ(front->tag, whole->tag);
      EXPECT_EQ(front->count, whole->data.size());
    }
  }
}

// A Twrite's front and an Rread's, each followed by its data, and a Tread are the messages the
// general encoder makes; and an Rwrite is read off a message exactly when the whole message decodes
// as one.
TEST(Codec, TransferMessagesAgreeWithTheGeneralCodec) {
  const std::vector<uint8_t> data = {'d', 'a', 't', 'a'};
  for (std::size_t n : {std::size_t(0), data.size()}) {
    Fcall t;
    t.type = ninep::Twrite;
    t.tag = 0x1234;
    t.fid = 0x89abcdef;
    t.offset = 0x0102030405060708;
    t.data = std::span(data).first(n);
    const auto head = ninep::encodeTwriteHead(t.tag, t.fid, t.offset, t.data);
    std::vector<uint8_t> message(head.begin(), head.end());
    message.insert(message.end(), t.data.begin(), t.data.end());
    EXPECT_EQ(message, encoded(t)) << n << " bytes of data";

    Fcall r;
    r.type = ninep::Rread;
    r.tag = 0xabcd;
    r.data = t.data;
    const auto front = ninep::encodeRreadFront(r.tag, uint32_t(n));
    message.assign(front.begin(), front.end());
    message.insert(message.end(), r.data.begin(), r.data.end());
    EXPECT_EQ(message, encoded(r)) << n << " bytes of data";
    auto decoded = ninep::decodeRreadFront(front);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->tag, r.tag);
    EXPECT_EQ(decoded->count, n);
  }
  // The size field counts data of any length, up to the most a message may carry.
  const auto front = ninep::encodeRreadFront(1, 0xFFFFFFF0);
  EXPECT_EQ(std::vector<uint8_t>(front.begin(), front.end()),
            bytes({0xFB, 0xFF, 0xFF, 0xFF, ninep::Rread, 1, 0, 0xF0, 0xFF, 0xFF, 0xFF}));
  Fcall r;
  r.type = ninep::Tread;
  r.tag = 0x1234;
  r.fid = 0x89abcdef;
  r.offset = 0x0102030405060708;
  r.count = 0x11223344;
  const auto tread = ninep::encodeTread(r.tag, r.fid, r.offset, r.count);
  EXPECT_EQ(std::vector<uint8_t>(tread.begin(), tread.end()), encoded(r));
  const std::vector<uint8_t> messages[] = {
      framed(ninep::Rwrite, {3, 0, 0, 0}),
      framed(ninep::Rwrite, {0xff, 0xff, 0xff, 0xff}),
      framed(ninep::Rwrite, {3, 0, 0}),                       // short
      framed(ninep::Rwrite, {3, 0, 0, 0, 0}),                 // a byte left over
      framed(ninep::Rread, {0, 0, 0, 0}),                     // its length, of another type
      framed(ninep::Rerror, {2, 0, 'n', 'o'}),                // of another type
      bytes({12, 0, 0, 0, ninep::Rwrite, 1, 0, 3, 0, 0, 0}),  // the size field past the message
  };
  for (const auto& m : messages) {
    auto rwrite = ninep::decodeRwrite(m);
    auto whole = ninep::decode(m);
    const bool isRwrite = whole && whole->type == ninep::Rwrite;
    EXPECT_EQ(rwrite.has_value(), isRwrite) << testing::PrintToString(m);
    if (rwrite && isRwrite) {
      EXPECT_EQ(rwrite->tag, whole->tag);
      EXPECT_EQ(rwrite->count, whole->count);
    }
  }
}

TEST(Codec, SixteenQidsAreAllowed) {
  EXPECT_TRUE(ninep::decode(rwalkWith(16)).has_value());
}

TEST(Codec, SizeFieldNeedsItsFourBytes) {
  EXPECT_EQ(ninep::sizeField(bytes({0x13, 0, 0, 1, 0x64})), 0x01000013u);
  EXPECT_EQ(ninep::sizeField(bytes({0x13, 0, 0})), std::nullopt);
  EXPECT_EQ(ninep::sizeField(bytes({0xff, 0xff, 0xff, 0xff})), 0xffffffffu);
}

TEST(DirEntryCodec, RoundTripsEveryField) {
  ninep::DirEntry d;
  d.type = 1;
  d.dev = 2;
  d.qid = {0x80, 3, 4};
  d.mode = 0x800001ED;
  d.atime = 5;
  d.mtime = 4294967295u;
  d.length = 18446744073709551615ull;
  d.name = "a\tb";
  d.gid = "g";
  d.muid = "m\n";
  std::vector<uint8_t> rec;
  ninep::appendDirEntry(d, rec);
  EXPECT_EQ(rec.size(), 2u + 2 + 4 + 13 + 4 + 4 + 4 + 8 + (2 + 3) + 2 + (2 + 1) + (2 + 2));
  auto back = ninep::decodeDirEntry(rec);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, d);

  // The checked record reads the same fields, its strings borrowed from the record.
  auto checked = ninep::DirRecord::check(rec);
  ASSERT_TRUE(checked.has_value());
  const ninep::DirView view = checked->view();
  EXPECT_EQ(view, ninep::viewOf(d));
  const uint8_t* muid = reinterpret_cast<const uint8_t*>(view.muid.data());
  EXPECT_EQ(muid, rec.data() + rec.size() - 2);
}

// A record laid out by hand, every number with distinct bytes: each field is read from its own
// place, little-endian, and the strings where they lie, in the record or in a copy of its bytes.
TEST(DirRecord, ReadsEachFieldWhereItLies) {
  const std::vector<uint8_t> record = bytes({
      53,   0,                                         // size: the 53 bytes after it
      0x02, 0x01,                                      // type
      0x06, 0x05, 0x04, 0x03,                          // dev
      0x80, 0x0a, 0x09, 0x08, 0x07,                    // qid type, version
      0x12, 0x11, 0x10, 0x0f, 0x0e, 0x0d, 0x0c, 0x0b,  // qid path
      0xed, 0x01, 0x00, 0x80,                          // mode
      0x16, 0x15, 0x14, 0x13,                          // atime
      0x1a, 0x19, 0x18, 0x17,                          // mtime
      0x22, 0x21, 0x20, 0x1f, 0x1e, 0x1d, 0x1c, 0x1b,  // length
      3,    0,    'a',  '\t', 'b',                     // name
      0,    0,                                         // uid
      1,    0,    'g',                                 // gid
      2,    0,    'm',  '\n',                          // muid
  });
  ninep::DirEntry want;
  want.type = 0x0102;
  want.dev = 0x03040506;
  want.qid = {0x80, 0x0708090a, 0x0b0c0d0e0f101112};
  want.mode = 0x800001ED;
  want.atime = 0x13141516;
  want.mtime = 0x1718191a;
  want.length = 0x1b1c1d1e1f202122;
  want.name = "a\tb";
  want.gid = "g";
  want.muid = "m\n";
  ASSERT_EQ(ninep::decodeDirEntry(record), want);

  auto checked = ninep::DirRecord::check(record);
  ASSERT_TRUE(checked.has_value()) << checked.error().text;
  EXPECT_EQ(checked->size(), record.size());
  const ninep::DirView v = checked->view();
  EXPECT_EQ(v, ninep::viewOf(want));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(v.name.data()), record.data() + 43);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(v.muid.data()), record.data() + record.size() - 2);

  const std::vector<uint8_t> moved = record;
  const ninep::DirRecord again = ninep::DirRecord::checked(moved.data());
  EXPECT_EQ(again.size(), record.size());
  EXPECT_EQ(again.view(), ninep::viewOf(want));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(again.view().gid.data()), moved.data() + 50);
}

// The record of a Twstat that changes nothing: every byte of its numbers set, every string empty.
TEST(DirEntryCodec, TheUnchangedRecordHasEveryNumberAllOnes) {
  std::vector<uint8_t> want = {47, 0};
  want.insert(want.end(), 39, 0xFF);
  want.insert(want.end(), 8, 0);
  std::vector<uint8_t> record;
  ninep::appendDirEntry(ninep::unchangedDir(), record);
  EXPECT_EQ(record, want);
  constexpr ninep::DirView kUnchanged = ninep::unchangedDir<ninep::DirView>();
  EXPECT_EQ(kUnchanged, ninep::viewOf(ninep::unchangedDir()));
}

// A malformed record is refused by the decoder and by the check alike; taken off a directory read's
// data, one that the data cut short is "unexpected EOF" and any other "malformed Dir", and the data
// stay as they were.
TEST(DirEntryCodec, RejectsBrokenRecords) {
  std::vector<uint8_t> good;
  ninep::DirEntry d;
  d.name = "f";
  d.uid = "u";
  d.gid = "g";
  d.muid = "m";
  ninep::appendDirEntry(d, good);
  ASSERT_EQ(good.size(), 53u);

  auto sizeAbove = good;
  sizeAbove[0]++;
  auto sizeBelow = good;
  sizeBelow[0]--;
  auto extra = good;
  extra.push_back(0);
  extra[0]++;  // size field still matches: the byte after muid is what is wrong
  auto cut = good;
  cut.pop_back();
  cut[0]--;  // muid's length now reaches past the end
  auto longName = good;
  longName[41] = 200;  // the name's length reaches past the end
  auto noMuid = std::vector<uint8_t>(good.begin(), good.end() - 3);
  noMuid[0] -= 3;                         // the record ends after gid
  std::vector<uint8_t> noStrings(41, 0);  // the fixed fields alone, with a size field that fits them
  noStrings[0] = 39;
  std::vector<uint8_t> threeEmpty(47,
                                  0);  // three empty strings: shorter than the fewest bytes a record holds
  threeEmpty[0] = 45;
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    std::string taken;  // the failure of taking the record off data that hold it alone
  };
  const Case cases[] = {
      {"Empty", {}, "unexpected EOF"},
      {"OneByte", {0}, "unexpected EOF"},
      {"SizeFieldAboveTheRecord", sizeAbove, "unexpected EOF"},
      {"SizeFieldBelowTheRecord", sizeBelow, "malformed Dir"},
      {"ByteAfterMuid", extra, "malformed Dir"},
      {"MuidPastTheEnd", cut, "malformed Dir"},
      {"NamePastTheEnd", longName, "malformed Dir"},
      {"NoMuid", noMuid, "malformed Dir"},
      {"NoStrings", noStrings, "malformed Dir"},
      {"ThreeEmptyStrings", threeEmpty, "malformed Dir"},
  };
  for (const Case& c : cases) {
    auto r = ninep::decodeDirEntry(c.record);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, "malformed Dir") << c.name;
    auto checked = ninep::DirRecord::check(c.record);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().text, "malformed Dir") << c.name;
    std::span<const uint8_t> rest = c.record;
    auto taken = ninep::DirRecord::take(rest);
    ASSERT_FALSE(taken.has_value()) << c.name;
    EXPECT_EQ(taken.error().text, c.taken) << c.name;
    EXPECT_EQ(rest.data(), c.record.data()) << c.name;
    EXPECT_EQ(rest.size(), c.record.size()) << c.name;
  }
  EXPECT_TRUE(ninep::DirRecord::check(good).has_value());
}

// A directory read's data: whole records are taken in order, each read where it lies; data that
// end inside a record stop the taking there, with the records before it taken.
TEST(DirEntryCodec, TakesTheWholeRecordsOfADirectoryRead) {
  ninep::DirEntry a, b;
  a.name = "a";
  b.name = "bb";
  b.length = 9;
  std::vector<uint8_t> data;
  ninep::appendDirEntry(a, data);
  const std::size_t first = data.size();
  ninep::appendDirEntry(b, data);

  auto extra = data;  // the second record's size field counts a byte after its muid
  extra.push_back(0);
  extra[first]++;
  struct Case {
    const char* name;
    std::span<const uint8_t> data;
    std::string error;  // empty: every record is taken
    std::size_t records;
  };
  const std::vector<ninep::DirView> both = {ninep::viewOf(a), ninep::viewOf(b)};
  const Case cases[] = {
      {"Nothing", {}, "", 0},
      {"Both", data, "", 2},
      {"OneByteOfTheSecondSize", std::span(data).first(first + 1), "unexpected EOF", 1},
      {"OnlyTheSecondSize", std::span(data).first(first + 2), "unexpected EOF", 1},
      {"CutInsideTheSecond", std::span(data).first(data.size() - 1), "unexpected EOF", 1},
      {"SecondMalformed", extra, "malformed Dir", 1},
  };
  for (const Case& c : cases) {
    std::vector<ninep::DirView> taken;
    std::span<const uint8_t> rest = c.data;
    std::string error;
    while (!rest.empty()) {
      const uint8_t* at = rest.data();
      auto record = ninep::DirRecord::take(rest);
      if (!record) {
        error = record.error().text;
        break;
      }
      EXPECT_EQ(record->size(), std::size_t(rest.data() - at)) << c.name;
      taken.push_back(record->view());
      const ninep::DirView& v = taken.back();
      EXPECT_GE(reinterpret_cast<const uint8_t*>(v.name.data()), at) << c.name;
      EXPECT_LE(reinterpret_cast<const uint8_t*>(v.muid.data() + v.muid.size()), rest.data()) << c.name;
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(taken, std::vector(both.begin(), both.begin() + std::ptrdiff_t(c.records))) << c.name;
  }
}

// Each take takes one record off the front; a failing one leaves the data as they were.
TEST(DirEntryCodec, TakesOneRecordAtATime) {
  ninep::DirEntry a, b;
  a.name = "a";
  b.name = "bb";
  std::vector<uint8_t> data;
  ninep::appendDirEntry(a, data);
  const std::size_t first = data.size();
  ninep::appendDirEntry(b, data);
  data.push_back(7);  // one byte of a size field

  std::span<const uint8_t> rest = data;
  auto taken = ninep::DirRecord::take(rest);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->view(), ninep::viewOf(a));
  EXPECT_EQ(rest.data(), data.data() + first);
  taken = ninep::DirRecord::take(rest);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->view(), ninep::viewOf(b));
  EXPECT_EQ(rest.size(), 1u);
  taken = ninep::DirRecord::take(rest);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().text, "unexpected EOF");
  EXPECT_EQ(rest.size(), 1u);

  std::vector<uint8_t> bad(data.begin(), data.begin() + std::ptrdiff_t(first));
  bad[0]--;  // muid's length now reaches past the end of the record
  rest = bad;
  taken = ninep::DirRecord::take(rest);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().text, "malformed Dir");
  EXPECT_EQ(rest.size(), bad.size());
}

TEST(DirEntryCodec, ViewOfAnEntryBorrowsItsStrings) {
  ninep::DirEntry d;
  d.type = 1;
  d.dev = 2;
  d.qid = {0x80, 3, 4};
  d.mode = 5;
  d.atime = 6;
  d.mtime = 7;
  d.length = 8;
  d.name = "n";
  d.uid = "u";
  d.gid = "g";
  d.muid = "m";
  const ninep::DirView v = ninep::viewOf(d);
  EXPECT_EQ(v.name.data(), d.name.data());
  EXPECT_EQ(v.muid.data(), d.muid.data());
  EXPECT_EQ(v, (ninep::DirView{1, 2, {0x80, 3, 4}, 5, 6, 7, 8, "n", "u", "g", "m"}));
}

}  // namespace
