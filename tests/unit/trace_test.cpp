// The lines of a trace of the messages on a connection: every field of every message, the escaping
// of the strings in them, and the line of a message that does not decode.
#include "ninep/trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ninep/dir.hpp"
#include "ninep/fcall.hpp"
#include "ninep/fields.hpp"

namespace {

using ninep::Fcall;

// One line for every type the codec knows, each field by name in its layout's order and in the form
// it is shown in: decimal, octal for a perm, quoted strings, qids as (path version type), a stat
// record in braces with its names first, a walk's elements by index, data by their count.
TEST(Trace, ShowsEveryFieldOfEveryMessage) {
  ninep::DirEntry d;
  d.qid = {ninep::kQidDir, 3, 9};
  d.mode = ninep::kDirBit | 0755;
  d.atime = 1;
  d.mtime = 2;
  d.length = 1ull << 40;
  d.type = 7;
  d.dev = 8;
  d.name = "a\nb";
  d.uid = d.gid = "alice";
  d.muid = "bob";
  std::vector<uint8_t> record;
  ninep::appendDirEntry(d, record);
  const uint8_t cut[] = {3, 0, 1};
  const uint8_t five[] = {1, 2, 3, 4, 5};
  struct Case {
    Fcall f;
    std::size_t dataSize;
    std::string line;
  };
  auto message = [](uint8_t type, uint16_t tag, auto fill) {
    Fcall f;
    f.type = type;
    f.tag = tag;
    fill(f);
    return f;
  };
  const Case cases[] = {
      {message(ninep::Tversion, ninep::kNoTag, [](Fcall& f) { f.msize = 131072, f.version = "9P2000"; }), 0,
       R"(Tversion tag 65535 msize 131072 version "9P2000")"},
      {message(ninep::Rversion, ninep::kNoTag, [](Fcall& f) { f.msize = 8192, f.version = "unknown"; }), 0,
       R"(Rversion tag 65535 msize 8192 version "unknown")"},
      {message(ninep::Tauth, 1, [](Fcall& f) { f.afid = 5, f.uname = "u", f.aname = ""; }), 0,
       R"(Tauth tag 1 afid 5 uname "u" aname "")"},
      {message(ninep::Rauth, 1,
               [](Fcall& f) {
                 f.qid = {0x20, 1, 2};
               }),
       0, "Rauth tag 1 qid (2 1 20)"},
      {message(ninep::Tattach, 1,
               [](Fcall& f) { f.fid = 1, f.afid = ninep::kNoFid, f.uname = "tester", f.aname = "quarn"; }),
       0, R"(Tattach tag 1 fid 1 afid 4294967295 uname "tester" aname "quarn")"},
      {message(ninep::Rattach, 1,
               [](Fcall& f) {
                 f.qid = {0x80, 4, 0};
               }),
       0, "Rattach tag 1 qid (0 4 80)"},
      {message(ninep::Rerror, 0, [](Fcall& f) { f.ename = "file exists"; }), 0,
       R"(Rerror tag 0 ename "file exists")"},
      {message(ninep::Tflush, 1, [](Fcall& f) { f.oldtag = 5; }), 0, "Tflush tag 1 oldtag 5"},
      {message(ninep::Rflush, 1, [](Fcall&) {}), 0, "Rflush tag 1"},
      {message(ninep::Twalk, 1,
               [](Fcall& f) {
                 f.fid = 1, f.newfid = 2, f.nwname = 2, f.wname = {"docs", "a"};
               }),
       0, R"(Twalk tag 1 fid 1 newfid 2 nwname 2 0 "docs" 1 "a")"},
      {message(ninep::Twalk, 1, [](Fcall& f) { f.fid = 1, f.newfid = 1; }), 0,
       "Twalk tag 1 fid 1 newfid 1 nwname 0"},
      {message(ninep::Rwalk, 1,
               [](Fcall& f) {
                 f.nwqid = 2, f.wqid = {ninep::Qid{0x80, 2, 1}, {0, 0, 2}};
               }),
       0, "Rwalk tag 1 nwqid 2 0 (1 2 80) 1 (2 0 00)"},
      {message(ninep::Topen, 1, [](Fcall& f) { f.fid = 2, f.mode = ninep::kOread; }), 0,
       "Topen tag 1 fid 2 mode 0"},
      {message(ninep::Ropen, 1,
               [](Fcall& f) {
                 f.qid = {0, 0, 2}, f.iounit = 131048;
               }),
       0, "Ropen tag 1 qid (2 0 00) iounit 131048"},
      {message(ninep::Tcreate, 1,
               [](Fcall& f) {
                 f.fid = 2, f.name = "new", f.perm = 0644, f.mode = ninep::kOwrite | ninep::kOtrunc;
               }),
       0, R"(Tcreate tag 1 fid 2 name "new" perm 0644 mode 17)"},
      {message(ninep::Tcreate, 1, [](Fcall& f) { f.fid = 2, f.name = "d", f.perm = ninep::kDirBit; }), 0,
       R"(Tcreate tag 1 fid 2 name "d" perm 020000000000 mode 0)"},
      {message(ninep::Rcreate, 1,
               [](Fcall& f) {
                 f.qid = {0, 1, 3}, f.iounit = 0;
               }),
       0, "Rcreate tag 1 qid (3 1 00) iounit 0"},
      {message(ninep::Tread, 1, [](Fcall& f) { f.fid = 2, f.offset = 1ull << 33, f.count = 32768; }), 0,
       "Tread tag 1 fid 2 offset 8589934592 count 32768"},
      {message(ninep::Rread, 1, [&](Fcall& f) { f.data = five; }), sizeof five, "Rread tag 1 count 5"},
      // An Rread whose data go apart from the rest of it.
      {message(ninep::Rread, 1, [](Fcall&) {}), 131048, "Rread tag 1 count 131048"},
      {message(ninep::Twrite, 1, [&](Fcall& f) { f.fid = 2, f.offset = 10, f.data = five; }), sizeof five,
       "Twrite tag 1 fid 2 offset 10 count 5"},
      {message(ninep::Rwrite, 1, [](Fcall& f) { f.count = 10; }), 0, "Rwrite tag 1 count 10"},
      {message(ninep::Tclunk, 1, [](Fcall& f) { f.fid = 2; }), 0, "Tclunk tag 1 fid 2"},
      {message(ninep::Rclunk, 1, [](Fcall&) {}), 0, "Rclunk tag 1"},
      {message(ninep::Tremove, 3, [](Fcall& f) { f.fid = 4; }), 0, "Tremove tag 3 fid 4"},
      {message(ninep::Rremove, 3, [](Fcall&) {}), 0, "Rremove tag 3"},
      {message(ninep::Tstat, 1, [](Fcall& f) { f.fid = 2; }), 0, "Tstat tag 1 fid 2"},
      {message(ninep::Rstat, 0, [&](Fcall& f) { f.stat = record; }), 0,
       R"(Rstat tag 0 stat { name "a\nb" uid "alice" gid "alice" muid "bob" qid (9 3 80) )"
       "mode 020000000755 atime 1 mtime 2 length 1099511627776 type 7 dev 8 }"},
      {message(ninep::Twstat, 1, [&](Fcall& f) { f.fid = 3, f.stat = record; }), 0,
       R"(Twstat tag 1 fid 3 stat { name "a\nb" uid "alice" gid "alice" muid "bob" qid (9 3 80) )"
       "mode 020000000755 atime 1 mtime 2 length 1099511627776 type 7 dev 8 }"},
      {message(ninep::Twstat, 1, [&](Fcall& f) { f.fid = 3, f.stat = cut; }), 0,
       "Twstat tag 1 fid 3 stat { malformed, 3 bytes }"},
      {message(ninep::Rwstat, 1, [](Fcall&) {}), 0, "Rwstat tag 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ninep::traceLine(c.f, c.dataSize), c.line);
  // The table shows every type the codec knows.
  for (int type = 0; type <= 255; type++) {
    const bool known = !ninep::typeName(uint8_t(type)).empty();
    EXPECT_EQ(std::ranges::any_of(cases, [&](const Case& c) { return c.f.type == type; }), known) << type;
  }
  EXPECT_EQ(ninep::malformedTraceLine(9), "malformed message of 9 bytes");
}

// The walk goes over the fields of the type's layout, whatever else the message holds; a type
// outside the table has its tag alone. A walk's count above what a message may carry shows no more
// elements than one may.
TEST(Trace, WalksTheFieldsOfTheTypesLayout) {
  auto names = [](const Fcall& f) {
    std::vector<std::string> seen;
    ninep::walkFields(f, 0, [&](const ninep::ShownField& s) { seen.emplace_back(s.name); });
    return seen;
  };
  Fcall f;
  f.tag = 9;
  f.fid = 2;
  f.ename = "not shown";
  for (uint8_t type :
       {uint8_t(0), uint8_t(ninep::Tversion - 1), uint8_t(ninep::Terror), uint8_t(ninep::Rwstat + 1)}) {
    f.type = type;
    EXPECT_EQ(names(f), std::vector<std::string>{"tag"}) << int(type);
    EXPECT_EQ(ninep::traceLine(f, 0), " tag 9") << int(type);
  }
  f.type = ninep::Tclunk;
  EXPECT_EQ(names(f), (std::vector<std::string>{"tag", "fid"}));
  f.type = ninep::Rwalk;
  f.nwqid = 17;
  std::vector<std::string> want = {"tag", "nwqid"};
  for (int i = 0; i < 16; i++) want.push_back(std::to_string(i));
  EXPECT_EQ(names(f), want);
}

// An Rerror whose text is ename, as a trace shows it.
std::string errorLine(std::string_view ename) {
  Fcall f;
  f.type = ninep::Rerror;
  f.tag = 1;
  f.ename = ename;
  return ninep::traceLine(f, 0);
}

// A string is shown so that the line displays exactly what it records: control characters and
// bytes that are not UTF-8 as a diagnostic quotes them, and also every character that changes how
// the rest is shown without showing itself (Unicode's format characters and its line and paragraph
// separators), while the characters either side of those ranges stay as they are.
TEST(Trace, EscapesEveryCharacterThatWouldShowOtherThanItIs) {
  struct Case {
    std::string_view name;
    std::string shown;
  };
  const Case cases[] = {
      {"notes", R"("notes")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      // What a diagnostic escapes too.
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\x1b[31mred\n\r\t", R"("\x1b[31mred\n\r\t")"},
      {std::string_view("\0\x7f", 2), R"("\x00\x7f")"},
      {"\xc2\x85", R"("\u0085")"},            // a C1 control character
      {"\xff\xe2\x80", R"("\xff\xe2\x80")"},  // bytes that are not UTF-8, a cut sequence among them
      // Right-to-left override: "exe.txt" would read as "txt.exe".
      {"report\xe2\x80\xaetxt.exe", R"("report\u202etxt.exe")"},
      // The other bidirectional controls: embeddings, the isolates and their end, the marks.
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", R"("\u202a\u202b\u202c\u202d")"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", R"("\u2066\u2067\u2068\u2069")"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", R"("\u200e\u200f\u061c")"},
      // Zero-width characters, the byte order mark, a soft hyphen.
      {"a\xe2\x80\x8b"
       "b\xe2\x80\x8d"
       "c",
       R"("a\u200bb\u200dc")"},
      {"\xef\xbb\xbfname", R"("\ufeffname")"},
      {"soft\xc2\xadhyphen", R"("soft\u00adhyphen")"},
      // Line and paragraph separators, which break a line as a newline does.
      {"one\xe2\x80\xa8two\xe2\x80\xa9three", R"("one\u2028two\u2029three")"},
      // Format characters above U+FFFF: a tag character and the last of a range added late.
      {"\xf3\xa0\x81\x81", R"("\U000e0041")"},
      {"\xf0\x93\x90\xbf", R"("\U0001343f")"},
      // Just outside the ranges: a hyphenation point, a narrow no-break space, a per mille sign,
      // the object replacement character, a variation selector.
      {"\xe2\x80\xa7\xe2\x80\xaf\xe2\x80\xb0", "\"\xe2\x80\xa7\xe2\x80\xaf\xe2\x80\xb0\""},
      {"\xef\xbf\xbc\xf3\xa0\x84\x80", "\"\xef\xbf\xbc\xf3\xa0\x84\x80\""},
      // A format character right after a byte that is not UTF-8, and between quotes.
      {"\xff\xe2\x80\xae\"", R"("\xff\u202e\"")"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorLine(c.name), "Rerror tag 1 ename " + c.shown) << c.shown;
}

// Every string of a message is shown with the trace's escaping: those of a stat record and of a
// walk's names as well.
TEST(Trace, EscapesTheStringsOfStatRecordsAndWalks) {
  ninep::DirEntry d;
  d.name =
      "a\xe2\x80\xae"
      "b";
  d.uid = "\xe2\x81\xa6u";
  d.gid = "g\xe2\x80\xa8";
  d.muid = "\xef\xbb\xbf";
  std::vector<uint8_t> record;
  ninep::appendDirEntry(d, record);
  Fcall stat;
  stat.type = ninep::Rstat;
  stat.tag = 1;
  stat.stat = record;
  EXPECT_EQ(ninep::traceLine(stat, 0),
            R"(Rstat tag 1 stat { name "a\u202eb" uid "\u2066u" gid "g\u2028" muid "\ufeff" qid (0 0 00) )"
            "mode 00 atime 0 mtime 0 length 0 type 0 dev 0 }");
  Fcall walk;
  walk.type = ninep::Twalk;
  walk.tag = 1;
  walk.fid = 1;
  walk.newfid = 2;
  walk.nwname = 2;
  walk.wname[0] = "\xe2\x80\x8f";
  walk.wname[1] = "x\n";
  EXPECT_EQ(ninep::traceLine(walk, 0), R"(Twalk tag 1 fid 1 newfid 2 nwname 2 0 "\u200f" 1 "x\n")");
}

// A message that does not decode is shown by its size, its type (by name when it has one), where
// decoding stopped and its first bytes.
TEST(Trace, ShowsAMalformedMessageByItsBytes) {
  struct Case {
    std::vector<uint8_t> message;
    std::size_t stoppedAt;
    std::string line;
  };
  // Messages of an unknown type, of n bytes: the front and then 0xab.
  auto filled = [](uint8_t n) {
    std::vector<uint8_t> m(n, 0xab);
    m[0] = n, m[1] = m[2] = m[3] = 0, m[4] = 200;
    return m;
  };
  auto shownFill = [](int n) {
    std::string hex;
    for (int i = 0; i < n; i++) hex += " ab";
    return hex;
  };
  const Case cases[] = {
      // An Rread whose count says one byte more than follows.
      {{12, 0, 0, 0, ninep::Rread, 1, 0, 2, 0, 0, 0, 'a'},
       7,
       "malformed message of 12 bytes type 117 (Rread) stopped at 7: 0c 00 00 00 75 01 00 02 00 00 00 61"},
      // A type 9P2000 does not have.
      {{7, 0, 0, 0, 200, 1, 0},
       4,
       "malformed message of 7 bytes type 200 stopped at 4: 07 00 00 00 c8 01 00"},
      // A message too short to have a type.
      {{4, 0, 0, 0}, 4, "malformed message of 4 bytes stopped at 4: 04 00 00 00"},
      // A long message shows its first bytes only.
      {filled(32), 4, "malformed message of 32 bytes type 200 stopped at 4: 20 00 00 00 c8" + shownFill(27)},
      {filled(33), 4,
       "malformed message of 33 bytes type 200 stopped at 4: 21 00 00 00 c8" + shownFill(27) + " ..."},
  };
  for (const Case& c : cases) EXPECT_EQ(ninep::malformedTraceLine(c.message, c.stoppedAt), c.line);
}

}  // namespace
