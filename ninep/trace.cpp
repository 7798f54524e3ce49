#include "ninep/trace.hpp"

#include <cstdio>

#include "base/format.hpp"
#include "ninep/dir.hpp"
#include "ninep/fields.hpp"

namespace ninep {
namespace {

void number(std::string& out, uint64_t v) {
  out += std::to_string(v);
}

void octal(std::string& out, uint64_t v) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "0%llo", static_cast<unsigned long long>(v));
  out += digits;
}

// A qid as (path version type), the type in hexadecimal.
void qid(std::string& out, const Qid& q) {
  char type[8];
  std::snprintf(type, sizeof type, "%02x", q.type);
  out += "(" + std::to_string(q.path) + " " + std::to_string(q.vers) + " " + type + ")";
}

// " name " and then the value, as each form shows it.
template <class Show, class V>
void named(std::string& out, std::string_view name, Show show, const V& v) {
  out += ' ';
  out += name;
  out += ' ';
  show(out, v);
}

void text(std::string& out, std::string_view v) {
  out += base::quote(v);
}

// A stat record's fields in braces, names first, or how long it is when it is malformed.
void stat(std::string& out, std::span<const uint8_t> record) {
  auto checked = DirRecord::check(record);
  if (!checked) {
    out += "{ malformed, " + std::to_string(record.size()) + " bytes }";
    return;
  }
  const DirView d = checked->view();
  out += '{';
  named(out, "name", text, d.name);
  named(out, "uid", text, d.uid);
  named(out, "gid", text, d.gid);
  named(out, "muid", text, d.muid);
  named(out, "qid", qid, d.qid);
  named(out, "mode", octal, d.mode);
  named(out, "atime", number, d.atime);
  named(out, "mtime", number, d.mtime);
  named(out, "length", number, d.length);
  named(out, "type", number, d.type);
  named(out, "dev", number, d.dev);
  out += " }";
}

}  // namespace

std::string traceLine(const Fcall& f, std::size_t dataSize) {
  std::string out(typeName(f.type));
  walkFields(f, dataSize, [&out](const ShownField& field) {
    out += ' ';
    out += field.name;
    out += ' ';
    switch (field.shown) {
      case Shown::Number:
        return number(out, field.number);
      case Shown::Octal:
        return octal(out, field.number);
      case Shown::Text:
        return text(out, field.text);
      case Shown::Qid:
        return qid(out, field.qid);
      case Shown::Stat:
        return stat(out, field.stat);
    }
  });
  return out;
}

std::string malformedTraceLine(std::size_t size) {
  return "malformed message of " + std::to_string(size) + " bytes";
}

}  // namespace ninep
