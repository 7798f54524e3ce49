#include "tests/support/transcript.hpp"

#include "ninep/fcall.hpp"
#include "tests/support/scripted_server.hpp"

namespace support::tx {
namespace {

// Every request after the version exchange carries the one tag the client uses.
constexpr uint16_t kTag = 1;

Request request(uint8_t type, uint32_t fid) {
  Request r;
  r.type = type;
  r.tag = kTag;
  r.fid = fid;
  return r;
}

}  // namespace

std::string attach(uint32_t fid, uint32_t afid, std::string uname, std::string aname) {
  Request r = request(ninep::Tattach, fid);
  r.afid = afid;
  r.uname = std::move(uname);
  r.aname = std::move(aname);
  return describe(r);
}

std::string walk(uint32_t fid, uint32_t newfid, std::vector<std::string> names) {
  Request r = request(ninep::Twalk, fid);
  r.newfid = newfid;
  r.wname = std::move(names);
  return describe(r);
}

std::string open(uint32_t fid, uint8_t mode) {
  Request r = request(ninep::Topen, fid);
  r.mode = mode;
  return describe(r);
}

std::string create(uint32_t fid, std::string name, uint32_t perm, uint8_t mode) {
  Request r = request(ninep::Tcreate, fid);
  r.name = std::move(name);
  r.perm = perm;
  r.mode = mode;
  return describe(r);
}

std::string read(uint32_t fid, uint64_t offset, uint32_t count) {
  Request r = request(ninep::Tread, fid);
  r.offset = offset;
  r.count = count;
  return describe(r);
}

std::string write(uint32_t fid, uint64_t offset, uint32_t count) {
  Request r = request(ninep::Twrite, fid);
  r.offset = offset;
  r.count = count;
  return describe(r);
}

std::string stat(uint32_t fid) {
  return describe(request(ninep::Tstat, fid));
}

std::string clunk(uint32_t fid) {
  return describe(request(ninep::Tclunk, fid));
}

std::string remove(uint32_t fid) {
  return describe(request(ninep::Tremove, fid));
}

Lines walkStatClunk(std::vector<std::string> names) {
  return {walk(1, 2, std::move(names)), stat(2), clunk(2)};
}

}  // namespace support::tx
