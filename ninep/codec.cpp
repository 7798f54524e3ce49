#include <array>
#include <optional>

#include "ninep/fcall.hpp"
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
};

template <class... F>
constexpr Layout layout(std::string_view name, F... f) {
  return Layout{name, {f...}, uint8_t(sizeof...(f))};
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

const Layout* layoutOf(uint8_t type) {
  if (type < Tversion || type > Rwstat) return nullptr;
  const auto& l = kLayouts[type - Tversion];
  return l ? &*l : nullptr;
}

void putQid(wire::Writer& w, const Qid& q) {
  w.u8(q.type);
  w.u32(q.vers);
  w.u64(q.path);
}

Qid getQid(wire::Reader& r) {
  Qid q;
  q.type = r.u8();
  q.vers = r.u32();
  q.path = r.u64();
  return q;
}

bool stringFits(std::string_view s) {
  return s.size() <= kMaxStringLength;
}

bool stringsFit(const Fcall& f, const Layout& l) {
  for (int i = 0; i < l.nfields; i++) {
    switch (l.fields[i]) {
      case Version:
        if (!stringFits(f.version)) return false;
        break;
      case Uname:
        if (!stringFits(f.uname)) return false;
        break;
      case Aname:
        if (!stringFits(f.aname)) return false;
        break;
      case Ename:
        if (!stringFits(f.ename)) return false;
        break;
      case Name:
        if (!stringFits(f.name)) return false;
        break;
      case Stat:
        if (f.stat.size() > kMaxStringLength) return false;
        break;
      case Wnames:
        for (int k = 0; k < f.nwname; k++)
          if (!stringFits(f.wname[k])) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

void putField(wire::Writer& w, const Fcall& f, Field field) {
  switch (field) {
    case Msize:
      w.u32(f.msize);
      break;
    case Version:
      w.str(f.version);
      break;
    case Afid:
      w.u32(f.afid);
      break;
    case Uname:
      w.str(f.uname);
      break;
    case Aname:
      w.str(f.aname);
      break;
    case OneQid:
      putQid(w, f.qid);
      break;
    case Fid:
      w.u32(f.fid);
      break;
    case Ename:
      w.str(f.ename);
      break;
    case Oldtag:
      w.u16(f.oldtag);
      break;
    case Newfid:
      w.u32(f.newfid);
      break;
    case Wnames:
      w.u16(f.nwname);
      for (int i = 0; i < f.nwname; i++) w.str(f.wname[i]);
      break;
    case Wqids:
      w.u16(f.nwqid);
      for (int i = 0; i < f.nwqid; i++) putQid(w, f.wqid[i]);
      break;
    case Mode:
      w.u8(f.mode);
      break;
    case Iounit:
      w.u32(f.iounit);
      break;
    case Name:
      w.str(f.name);
      break;
    case Perm:
      w.u32(f.perm);
      break;
    case Offset:
      w.u64(f.offset);
      break;
    case Count:
      w.u32(f.count);
      break;
    case Data:
      w.u32(uint32_t(f.data.size()));
      w.bytes(f.data);
      break;
    case Stat:
      w.u16(uint16_t(f.stat.size()));
      w.bytes(f.stat);
      break;
  }
}

// Reads one field; false when the message breaks a rule beyond running short (too many names or qids).
bool getField(wire::Reader& r, Fcall& f, Field field) {
  switch (field) {
    case Msize:
      f.msize = r.u32();
      break;
    case Version:
      f.version = r.str();
      break;
    case Afid:
      f.afid = r.u32();
      break;
    case Uname:
      f.uname = r.str();
      break;
    case Aname:
      f.aname = r.str();
      break;
    case OneQid:
      f.qid = getQid(r);
      break;
    case Fid:
      f.fid = r.u32();
      break;
    case Ename:
      f.ename = r.str();
      break;
    case Oldtag:
      f.oldtag = r.u16();
      break;
    case Newfid:
      f.newfid = r.u32();
      break;
    case Wnames: {
      uint16_t n = r.u16();
      if (n > kMaxWalkNames) return false;
      f.nwname = n;
      for (int i = 0; i < n; i++) f.wname[i] = r.str();
      break;
    }
    case Wqids: {
      uint16_t n = r.u16();
      if (n > kMaxWalkNames) return false;
      f.nwqid = n;
      for (int i = 0; i < n; i++) f.wqid[i] = getQid(r);
      break;
    }
    case Mode:
      f.mode = r.u8();
      break;
    case Iounit:
      f.iounit = r.u32();
      break;
    case Name:
      f.name = r.str();
      break;
    case Perm:
      f.perm = r.u32();
      break;
    case Offset:
      f.offset = r.u64();
      break;
    case Count:
      f.count = r.u32();
      break;
    case Data: {
      uint32_t n = r.u32();
      f.data = r.bytes(n);
      break;
    }
    case Stat: {
      uint16_t n = r.u16();
      f.stat = r.bytes(n);
      break;
    }
  }
  return true;
}

}  // namespace

std::string_view typeName(uint8_t type) {
  const Layout* l = layoutOf(type);
  return l ? l->name : std::string_view{};
}

base::Result<> encode(const Fcall& f, std::vector<uint8_t>& out) {
  out.clear();
  const Layout* l = layoutOf(f.type);
  if (!l) return base::fail("unknown message type");
  if (!stringsFit(f, *l)) return base::fail("string too long");
  wire::Writer w(out);
  w.u32(0);
  w.u8(f.type);
  w.u16(f.tag);
  for (int i = 0; i < l->nfields; i++) putField(w, f, l->fields[i]);
  w.patch32(0, uint32_t(out.size()));
  return {};
}

std::expected<Fcall, DecodeFailure> decode(std::span<const uint8_t> message) {
  wire::Reader r(message);
  Fcall f;
  uint32_t size = r.u32();
  f.type = r.u8();
  f.tag = r.u16();
  if (!r.ok() || size != message.size()) return std::unexpected(DecodeFailure{r.position()});
  const Layout* l = layoutOf(f.type);
  if (!l) return std::unexpected(DecodeFailure{4});
  for (int i = 0; i < l->nfields; i++) {
    std::size_t start = r.position();
    if (!getField(r, f, l->fields[i])) return std::unexpected(DecodeFailure{start});
    if (!r.ok()) return std::unexpected(DecodeFailure{r.position()});
  }
  if (r.remaining() != 0) return std::unexpected(DecodeFailure{r.position()});
  return f;
}

}  // namespace ninep
