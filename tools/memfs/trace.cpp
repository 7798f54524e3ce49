/*
 * Turns 9P messages into lines of text for a session's trace callback. traceLine starts with the
 * type's name and the tag, then a switch on the type appends the fields that kind of message
 * carries. The helpers append to one shared string, each putting a space first, so their calls
 * chain without separators. The session traces a request before serving it, and its reply once
 * that is encoded.
 */
#include "tools/memfs/trace.hpp"

#include <cstdio>

#include "base/format.hpp"
#include "ninep/dir.hpp"

namespace memfs {

using ninep::Fcall;

namespace {

void number(std::string& out, std::string_view name, uint64_t v) {
  out += ' ';
  out += name;
  out += ' ';
  out += std::to_string(v);
}

void octal(std::string& out, std::string_view name, uint32_t v) {
  char digits[16];
  // A 32-bit value has at most 11 octal digits, so with the leading 0 and the terminator it needs
  // 13 of the 16 bytes.
  std::snprintf(digits, sizeof digits, "0%o", v);
  out += ' ';
  out += name;
  out += ' ';
  out += digits;
}

void text(std::string& out, std::string_view name, std::string_view v) {
  out += ' ';
  out += name;
  out += ' ';
  // Quoted because a name may itself contain spaces, which otherwise separate the fields.
  out += base::quote(v);
}

// A qid as (path version type), the type in hexadecimal.
std::string qidText(const ninep::Qid& q) {
  char type[8];
  std::snprintf(type, sizeof type, "%02x", q.type);
  return "(" + std::to_string(q.path) + " " + std::to_string(q.vers) + " " + type + ")";
}

void qid(std::string& out, std::string_view name, const ninep::Qid& q) {
  out += ' ';
  out += name;
  out += ' ';
  out += qidText(q);
}

// A stat record's fields in braces, or how long it is when it does not decode.
void stat(std::string& out, std::span<const uint8_t> record) {
  // A Twstat is traced before its handler checks the record, so one that does not decode must be
  // reported here, not dereferenced.
  auto d = ninep::decodeDirView(record);
  if (!d) {
    out += " stat { malformed, " + std::to_string(record.size()) + " bytes }";
    return;
  }
  out += " stat {";
  text(out, "name", d->name);
  text(out, "uid", d->uid);
  text(out, "gid", d->gid);
  text(out, "muid", d->muid);
  qid(out, "qid", d->qid);
  // The "leave unchanged" values of a Twstat are printed as they stand: a mode of 0xFFFFFFFF gives
  // 037777777777.
  octal(out, "mode", d->mode);
  number(out, "atime", d->atime);
  number(out, "mtime", d->mtime);
  number(out, "length", d->length);
  number(out, "type", d->type);
  number(out, "dev", d->dev);
  out += " }";
}

}  // namespace

std::string traceLine(const Fcall& f, std::size_t dataSize) {
  std::string out(ninep::typeName(f.type));
  number(out, "tag", f.tag);
  switch (f.type) {
    case ninep::Tversion:
    case ninep::Rversion:
      number(out, "msize", f.msize);
      text(out, "version", f.version);
      break;
    case ninep::Tauth:
      number(out, "afid", f.afid);
      text(out, "uname", f.uname);
      text(out, "aname", f.aname);
      break;
    case ninep::Tattach:
      number(out, "fid", f.fid);
      number(out, "afid", f.afid);
      text(out, "uname", f.uname);
      text(out, "aname", f.aname);
      break;
    case ninep::Rauth:
    case ninep::Rattach:
      qid(out, "qid", f.qid);
      break;
    case ninep::Rerror:
      text(out, "ename", f.ename);
      break;
    case ninep::Tflush:
      number(out, "oldtag", f.oldtag);
      break;
    case ninep::Twalk:
      number(out, "fid", f.fid);
      number(out, "newfid", f.newfid);
      number(out, "nwname", f.nwname);
      // Each name is labelled with its index, so a walk to two names ends in 0 and the first, then
      // 1 and the second.
      for (int i = 0; i < f.nwname; i++) text(out, std::to_string(i), f.wname[i]);
      break;
    case ninep::Rwalk:
      number(out, "nwqid", f.nwqid);
      // A walk that stopped partway shows fewer qids here than its Twalk had names.
      for (int i = 0; i < f.nwqid; i++) qid(out, std::to_string(i), f.wqid[i]);
      break;
    case ninep::Topen:
      number(out, "fid", f.fid);
      number(out, "mode", f.mode);
      break;
    case ninep::Tcreate:
      number(out, "fid", f.fid);
      text(out, "name", f.name);
      octal(out, "perm", f.perm);
      number(out, "mode", f.mode);
      break;
    case ninep::Ropen:
    case ninep::Rcreate:
      qid(out, "qid", f.qid);
      number(out, "iounit", f.iounit);
      break;
    case ninep::Tread:
      number(out, "fid", f.fid);
      number(out, "offset", f.offset);
      number(out, "count", f.count);
      break;
    case ninep::Twrite:
      number(out, "fid", f.fid);
      number(out, "offset", f.offset);
      number(out, "count", dataSize);
      break;
    case ninep::Rread:
      // The data of a file's Rread are kept apart from the Fcall, so f.data is empty then and only
      // dataSize has their length.
      number(out, "count", dataSize);
      break;
    case ninep::Rwrite:
      number(out, "count", f.count);
      break;
    case ninep::Tclunk:
    case ninep::Tremove:
    case ninep::Tstat:
      number(out, "fid", f.fid);
      break;
    case ninep::Rstat:
      stat(out, f.stat);
      break;
    case ninep::Twstat:
      number(out, "fid", f.fid);
      stat(out, f.stat);
      break;
    // Replies such as Rclunk and Rflush carry nothing beyond the tag already written.
    default:
      break;
  }
  return out;
}

std::string malformedTraceLine(std::size_t size) {
  return "malformed message of " + std::to_string(size) + " bytes";
}

}  // namespace memfs
