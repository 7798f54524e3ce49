#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "ninep/fcall.hpp"
#include "ninep/fields.hpp"
#include "ninep/wire.hpp"

namespace ninep {
namespace {

// The fields a message body can hold, in the forms 9P2000 gives them.
enum class Field : uint8_t {
  Msize,    // msize[4]
  Version,  // version[s]
  Afid,     // afid[4]
  Uname,    // uname[s]
  Aname,    // aname[s]
  OneQid,   // qid[13]
  Fid,      // fid[4]
  Ename,    // ename[s]
  Oldtag,   // oldtag[2]
  Newfid,   // newfid[4]
  Wnames,   // nwname[2] nwname*(wname[s])
  Wqids,    // nwqid[2] nwqid*(qid[13])
  Mode,     // mode[1]
  Iounit,   // iounit[4]
  Name,     // name[s]
  Perm,     // perm[4]
  Offset,   // offset[8]
  Count,    // count[4]
  Data,     // count[4] data[count]
  Stat,     // n[2] stat[n]
};

struct Layout {
  std::string_view name;
  std::array<Field, 5> fields{};
  uint8_t nfields = 0;
  bool carriesData = false;  // has a Data field, which comes last
};

template <class... F>
constexpr Layout layout(std::string_view name, F... f) {
  return Layout{name, {f...}, uint8_t(sizeof...(f)), ((f == Field::Data) || ...)};
}

using enum Field;

// Indexed by type - Tversion. Terror has no layout: it never appears on the wire.
constexpr std::array<std::optional<Layout>, Rwstat - Tversion + 1> kLayouts = {
    layout("Tversion", Msize, Version),
    layout("Rversion", Msize, Version),
    layout("Tauth", Afid, Uname, Aname),
    layout("Rauth", OneQid),
    layout("Tattach", Fid, Afid, Uname, Aname),
    layout("Rattach", OneQid),
    std::nullopt,
    layout("Rerror", Ename),
    layout("Tflush", Oldtag),
    layout("Rflush"),
    layout("Twalk", Fid, Newfid, Wnames),
    layout("Rwalk", Wqids),
    layout("Topen", Fid, Mode),
    layout("Ropen", OneQid, Iounit),
    layout("Tcreate", Fid, Name, Perm, Mode),
    layout("Rcreate", OneQid, Iounit),
    layout("Tread", Fid, Offset, Count),
    layout("Rread", Data),
    layout("Twrite", Fid, Offset, Data),
    layout("Rwrite", Count),
    layout("Tclunk", Fid),
    layout("Rclunk"),
    layout("Tremove", Fid),
    layout("Rremove"),
    layout("Tstat", Fid),
    layout("Rstat", Stat),
    layout("Twstat", Fid, Stat),
    layout("Rwstat"),
};

// A message's data are encoded apart from the rest of it, so they must end it.
static_assert(std::ranges::all_of(kLayouts, [](const std::optional<Layout>& l) {
  return !l || !l->carriesData || l->fields[l->nfields - 1] == Data;
}));

constexpr const Layout* layoutOf(uint8_t type) {
  if (type < Tversion || type > Rwstat) return nullptr;
  const auto& l = kLayouts[type - Tversion];
  return l ? &*l : nullptr;
}

// The fixed front of every message: size[4] type[1] tag[2].
template <class Io, class Size, class Msg>
constexpr void header(Io& io, Size& size, Msg& f) {
  io.u32(size);
  io.u8(f.type);
  io.u16(f.tag);
}

// One field of a message body, in whichever direction io goes. Msg is a const Fcall for sizing and
// encoding, an Fcall for decoding.
template <class Io, class Msg>
constexpr void field(Io& io, Msg& f, Field k) {
  switch (k) {
    case Msize:
      io.u32(f.msize);
      break;
    case Version:
      io.str(f.version);
      break;
    case Afid:
      io.u32(f.afid);
      break;
    case Uname:
      io.str(f.uname);
      break;
    case Aname:
      io.str(f.aname);
      break;
    case OneQid:
      wire::qid(io, f.qid);
      break;
    case Fid:
      io.u32(f.fid);
      break;
    case Ename:
      io.str(f.ename);
      break;
    case Oldtag:
      io.u16(f.oldtag);
      break;
    case Newfid:
      io.u32(f.newfid);
      break;
    case Wnames:
      if (io.count(f.nwname, kMaxWalkNames))
        for (int i = 0; i < f.nwname; i++) io.str(f.wname[i]);
      break;
    case Wqids:
      if (io.count(f.nwqid, kMaxWalkNames))
        for (int i = 0; i < f.nwqid; i++) wire::qid(io, f.wqid[i]);
      break;
    case Mode:
      io.u8(f.mode);
      break;
    case Iounit:
      io.u32(f.iounit);
      break;
    case Name:
      io.str(f.name);
      break;
    case Perm:
      io.u32(f.perm);
      break;
    case Offset:
      io.u64(f.offset);
      break;
    case Count:
      io.u32(f.count);
      break;
    case Data:
      io.bytes32(f.data);
      break;
    case Stat:
      io.bytes16(f.stat);
      break;
  }
}

template <class Io, class Msg>
constexpr void body(Io& io, Msg& f, const Layout& l) {
  for (int i = 0; i < l.nfields; i++) field(io, f, l.fields[i]);
}

// The body of a message of one type, whose layout is known when compiling: the loop over its fields
// unfolds and each field's case is chosen then. For the messages of every data transfer.
template <uint8_t Type, class Io, class Msg>
void bodyOf(Io& io, Msg& f) {
  static constexpr Layout l = *kLayouts[Type - Tversion];
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (field(io, f, l.fields[I]), ...);
  }
  (std::make_index_sequence<l.nfields>{});
}

// The bytes of a message of a type whose strings, names, qids and data are all empty: the whole
// message for a type of numbers alone, and the front of its data for a type that carries them.
constexpr std::size_t emptySize(uint8_t type) {
  const Fcall f;
  const uint32_t size = 0;
  wire::Sizer s;
  header(s, size, f);
  body(s, f, *layoutOf(type));
  return s.size();
}

// The sizes the codec's users take as given are those of the layouts.
static_assert(kHeaderSize == emptySize(Rflush));
static_assert(kRreadFrontSize == emptySize(Rread));
static_assert(kRstatFrontSize == emptySize(Rstat));
static_assert(kTreadSize == emptySize(Tread));
static_assert(kTwriteHeadSize == emptySize(Twrite));

// Writes fields as a Writer does, but for data writes the count it was made with: the bytes that
// follow a message's front are not at hand when it is made.
class FrontWriter : public wire::Writer {
 public:
  FrontWriter(uint8_t* at, uint32_t dataCount) : Writer(at), dataCount_(dataCount) {}
  void bytes32(std::span<const uint8_t>) { u32(dataCount_); }

 private:
  uint32_t dataCount_;
};

// A message of type Type whose data, if it carries any, are dataCount bytes that follow it; its
// layout unfolded when compiling, and the bytes its front takes found from the layout.
template <uint8_t Type>
std::array<uint8_t, emptySize(Type)> encodeFront(const Fcall& f, uint32_t dataCount) {
  std::array<uint8_t, emptySize(Type)> front;
  FrontWriter w(front.data(), dataCount);
  const uint32_t size = uint32_t(front.size() + dataCount);
  header(w, size, f);
  bodyOf<Type>(w, f);
  return front;
}

// A message of a type and tag, its other fields still to be given.
Fcall messageOf(uint8_t type, uint16_t tag) {
  Fcall f;
  f.type = type;
  f.tag = tag;
  return f;
}

}  // namespace

std::string_view typeName(uint8_t type) {
  const Layout* l = layoutOf(type);
  return l ? l->name : std::string_view{};
}

namespace {

// The names of a walk's elements: their indexes.
constexpr std::array<std::string_view, kMaxWalkNames> kIndexNames = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
};

ShownField shown(std::string_view name, Shown form) {
  ShownField s;
  s.name = name;
  s.shown = form;
  return s;
}
ShownField number(std::string_view name, uint64_t v) {
  ShownField s = shown(name, Shown::Number);
  s.number = v;
  return s;
}
ShownField octal(std::string_view name, uint32_t v) {
  ShownField s = shown(name, Shown::Octal);
  s.number = v;
  return s;
}
ShownField text(std::string_view name, std::string_view v) {
  ShownField s = shown(name, Shown::Text);
  s.text = v;
  return s;
}
ShownField qid(std::string_view name, const Qid& q) {
  ShownField s = shown(name, Shown::Qid);
  s.qid = q;
  return s;
}
ShownField stat(std::string_view name, std::span<const uint8_t> record) {
  ShownField s = shown(name, Shown::Stat);
  s.stat = record;
  return s;
}

// One field of a message body, by name and form. A count above its limit is shown, but no more
// elements than a message may carry.
void showField(const Fcall& f, Field k, std::size_t dataSize,
               const std::function<void(const ShownField&)>& show) {
  switch (k) {
    case Msize:
      return show(number("msize", f.msize));
    case Version:
      return show(text("version", f.version));
    case Afid:
      return show(number("afid", f.afid));
    case Uname:
      return show(text("uname", f.uname));
    case Aname:
      return show(text("aname", f.aname));
    case OneQid:
      return show(qid("qid", f.qid));
    case Fid:
      return show(number("fid", f.fid));
    case Ename:
      return show(text("ename", f.ename));
    case Oldtag:
      return show(number("oldtag", f.oldtag));
    case Newfid:
      return show(number("newfid", f.newfid));
    case Wnames:
      show(number("nwname", f.nwname));
      for (std::size_t i = 0; i < std::min<std::size_t>(f.nwname, kMaxWalkNames); i++)
        show(text(kIndexNames[i], f.wname[i]));
      return;
    case Wqids:
      show(number("nwqid", f.nwqid));
      for (std::size_t i = 0; i < std::min<std::size_t>(f.nwqid, kMaxWalkNames); i++)
        show(qid(kIndexNames[i], f.wqid[i]));
      return;
    case Mode:
      return show(number("mode", f.mode));
    case Iounit:
      return show(number("iounit", f.iounit));
    case Name:
      return show(text("name", f.name));
    case Perm:
      return show(octal("perm", f.perm));
    case Offset:
      return show(number("offset", f.offset));
    case Count:
      return show(number("count", f.count));
    case Data:
      return show(number("count", dataSize));
    case Stat:
      return show(stat("stat", f.stat));
  }
}

}  // namespace

void walkFields(const Fcall& f, std::size_t dataSize, const std::function<void(const ShownField&)>& show) {
  show(number("tag", f.tag));
  if (const Layout* l = layoutOf(f.type))
    for (int i = 0; i < l->nfields; i++) showField(f, l->fields[i], dataSize, show);
}

base::Result<> encode(const Fcall& f, std::vector<uint8_t>& out) {
  out.clear();
  const Layout* l = layoutOf(f.type);
  if (!l) return base::fail("unknown message type");
  wire::Sizer s;
  const uint32_t notYetKnown = 0;
  header(s, notYetKnown, f);
  body(s, f, *l);
  if (!s.ok()) return base::fail(s.refusal());
  const uint32_t size = uint32_t(s.size());
  // Everything but the data is written in place; the data, last in their message, are appended.
  const std::span<const uint8_t> data = l->carriesData ? f.data : std::span<const uint8_t>();
  out.reserve(size);
  out.resize(size - data.size());
  wire::Writer w(out.data());
  header(w, size, f);
  body(w, f, *l);
  out.insert(out.end(), data.begin(), data.end());
  return {};
}

std::optional<DecodeFailure> decodeInto(std::span<const uint8_t> message, Fcall& f) {
  wire::Reader r(message);
  uint32_t size = 0;
  header(r, size, f);
  if (!r.ok()) return DecodeFailure{r.position()};
  if (size != message.size()) return DecodeFailure{r.position(), f.tag};
  const Layout* l = layoutOf(f.type);
  if (!l) return DecodeFailure{kTypeOffset, f.tag};
  body(r, f, *l);
  if (r.ok() && r.remaining() != 0) r.fail();
  if (!r.ok()) return DecodeFailure{r.position(), f.tag};
  return std::nullopt;
}

std::expected<Fcall, DecodeFailure> decode(std::span<const uint8_t> message) {
  Fcall f;
  if (auto failure = decodeInto(message, f)) return std::unexpected(*failure);
  return f;
}

std::optional<uint32_t> sizeField(std::span<const uint8_t> bytes) {
  wire::Reader r(bytes);
  uint32_t size = 0;
  r.u32(size);
  if (!r.ok()) return std::nullopt;
  return size;
}

std::optional<RreadFront> decodeRreadFront(std::span<const uint8_t> front) {
  wire::Reader r(front);
  uint32_t size = 0;
  Fcall f;
  header(r, size, f);
  uint32_t count = 0;
  r.u32(count);
  if (!r.ok() || r.remaining() != 0 || f.type != Rread || size < kRreadFrontSize ||
      size - kRreadFrontSize != count)
    return std::nullopt;
  return RreadFront{f.tag, count};
}

std::array<uint8_t, kRreadFrontSize> encodeRreadFront(uint16_t tag, uint32_t count) {
  return encodeFront<Rread>(messageOf(Rread, tag), count);
}

std::array<uint8_t, kTreadSize> encodeTread(uint16_t tag, uint32_t fid, uint64_t offset, uint32_t count) {
  Fcall f = messageOf(Tread, tag);
  f.fid = fid;
  f.offset = offset;
  f.count = count;
  return encodeFront<Tread>(f, 0);
}

std::array<uint8_t, kTwriteHeadSize> encodeTwriteHead(uint16_t tag, uint32_t fid, uint64_t offset,
                                                      std::span<const uint8_t> data) {
  Fcall f = messageOf(Twrite, tag);
  f.fid = fid;
  f.offset = offset;
  return encodeFront<Twrite>(f, uint32_t(data.size()));
}

std::optional<RwriteReply> decodeRwrite(std::span<const uint8_t> message) {
  wire::Reader r(message);
  uint32_t size = 0;
  Fcall f;
  header(r, size, f);
  if (!r.ok() || f.type != Rwrite || size != message.size()) return std::nullopt;
  bodyOf<Rwrite>(r, f);
  if (!r.ok() || r.remaining() != 0) return std::nullopt;
  return RwriteReply{f.tag, f.count};
}

}  // namespace ninep
