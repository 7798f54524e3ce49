/*
 * Builds handlers for the scripted server that spoil chosen requests and leave the others to a
 * base handler. A target selects requests by type, count and an optional condition; an answer is a
 * closure that makes the reply once a request matches. Both capture their arguments by value,
 * because they run later, on the server's thread. An answer that wraps another runs it first and
 * then marks its reply.
 */
#include "tests/support/fault.hpp"

#include <map>
#include <memory>

namespace support {

ScriptedServer::Handler withFaults(ScriptedServer::Handler base, Faults faults) {
  // The counts sit behind a shared pointer because the lambda's own captures are const, and copies
  // of the handler then share one count.
  auto seen = std::make_shared<std::map<uint8_t, int>>();
  return [base = std::move(base), faults = std::move(faults), seen](const Request& q) {
    // Counting comes before matching, so a request that goes to base counts too: nth(Tread, 2)
    // picks the second Tread even if base answered the first.
    int n = ++(*seen)[q.type];
    for (const Fault& f : faults) {
      const Target& t = f.target;
      // nth counts all requests of the type, not just those that satisfy also.
      if (t.type == q.type && (t.nth == 0 || t.nth == n) && (!t.also || t.also(q))) return f.answer(q);
    }
    return base(q);
  };
}

namespace fault {

Target every(uint8_t type) {
  return Target{type, 0, {}};
}

Target nth(uint8_t type, int n) {
  return Target{type, n, {}};
}

Target when(uint8_t type, std::function<bool(const Request&)> condition) {
  return Target{type, 0, std::move(condition)};
}

Target readAt(uint64_t offset) {
  return when(ninep::Tread, [offset](const Request& q) { return q.offset == offset; });
}

Target walkOf(std::vector<std::string> names) {
  return when(ninep::Twalk, [names = std::move(names)](const Request& q) { return q.wname == names; });
}

Target walkOf(std::vector<std::string> names, uint32_t newfid) {
  return when(ninep::Twalk, [names = std::move(names), newfid](const Request& q) {
    return q.newfid == newfid && q.wname == names;
  });
}

Answer rerror(std::string text) {
  return [text = std::move(text)](const Request& q) { return reply::error(q, text); };
}

Answer wrongType(uint8_t type) {
  return [type](const Request& q) { return reply::empty(q, type); };
}

Answer hangUp() {
  return [](const Request&) { return reply::hangUp(); };
}

Answer resetAfter(Answer a) {
  return [a = std::move(a)](const Request& q) { return reply::resetAfter(a(q)); };
}

Answer refusingInput(Answer a) {
  return [a = std::move(a)](const Request& q) { return reply::refusingInput(a(q)); };
}

Answer raw(std::vector<uint8_t> bytes, bool close) {
  return [bytes = std::move(bytes), close](const Request&) { return reply::raw(bytes, close); };
}

Answer readPastCount() {
  // The count is widened before the addition, so the largest 32-bit count does not wrap to zero.
  return [](const Request& q) { return reply::read(q, std::string(std::size_t(q.count) + 1, 'x')); };
}

Answer version(uint32_t msize, std::string version) {
  return
      [msize, version = std::move(version)](const Request& q) { return reply::version(q, msize, version); };
}

Answer walkQids(std::size_t n) {
  return [n](const Request& q) { return reply::walk(q, n); };
}

Answer read(std::string data) {
  return [data = std::move(data)](const Request& q) { return reply::read(q, data); };
}

Answer write(uint32_t count) {
  return [count](const Request& q) { return reply::write(q, count); };
}

Answer writePastCount() {
  return [](const Request& q) { return reply::write(q, q.count + 1); };
}

Answer stat(ninep::DirEntry d) {
  return [d = std::move(d)](const Request& q) { return reply::stat(q, d); };
}

Answer statRecord(std::string record) {
  return [record = std::move(record)](const Request& q) {
    ninep::Fcall f;
    f.type = ninep::Rstat;
    // The bytes go in unchecked, so a malformed record can be sent. The span points into the
    // captured string, which outlives the encoding.
    f.stat = std::span(reinterpret_cast<const uint8_t*>(record.data()), record.size());
    return reply::message(q, f);
  };
}

}  // namespace fault

}  // namespace support
