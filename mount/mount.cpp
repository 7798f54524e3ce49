#include "mount/mount.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <variant>

#include "base/format.hpp"

namespace mount {

using base::Error;
using base::Result;
using ninep::Fcall;

namespace {

using Bytes = std::span<const uint8_t>;

// The kinds of exchange that go through Mount::exchange. Each says what its request is and where
// its reply goes, in these members:
//   Value                          what the exchange returns
//   requestType()                  the request's type, which a reply answers with the type after it
//   request(tag, buffer)           the request's bytes, made with its tag (buffer: the Mount's own)
//   receive(connection, msize)     what of the reply is received first: all of it, or its front
//   fast(connection, got)          the reply expected, read without a decoded message: its tag and
//                                  what finish needs; nullopt for any other reply
//   finish(connection, fast)       the value of the reply expected, once the rest of it is taken in
//   traced(got, fast)              the reply expected as a trace shows it, once finish is done
//   whole(connection, msize, got)  the whole message of any other reply
//   reply()                        where any other reply is decoded
//   value(reply)                   the value of another reply, decoded and checked

// The encoded bytes of a message, in buffer.
Result<Bytes> encoded(const Fcall& f, std::vector<uint8_t>& buffer) {
  if (auto e = ninep::encode(f, buffer); !e) return e.error();
  return Bytes(buffer);
}

// The part every kind whose reply is received whole shares: the reply expected carries the value
// itself, and any other is decoded into a message made only then.
template <class V>
struct WholeReply {
  using Value = V;
  struct Fast {
    uint16_t tag;
    V value;
  };
  Result<Bytes> receive(Connection& c, uint32_t msize) { return c.receive(msize); }
  Result<V> finish(Connection&, const Fast& f) { return f.value; }
  // Decoded again from its bytes, which are all at hand, as a server decodes what it receives. The
  // fast decode found it well formed.
  TracedReply traced(Bytes message, const Fast&) {
    TracedReply t;
    (void)ninep::decodeInto(message, t.message);
    t.dataSize = t.message.data.size();
    return t;
  }
  Result<Bytes> whole(Connection&, uint32_t, Bytes message) { return message; }
  Fcall& reply() { return decoded.emplace(); }

  std::optional<Fcall> decoded;
};

// Any request, its reply decoded whole straight into a place of the caller's: the exchanges that
// have no fast form.
struct AnyExchange : WholeReply<std::monostate> {
  AnyExchange(Fcall& request, Fcall& into) : request_(request), into_(into) {}
  uint8_t requestType() const { return request_.type; }
  Result<Bytes> request(uint16_t tag, std::vector<uint8_t>& buffer) {
    request_.tag = tag;
    return encoded(request_, buffer);
  }
  std::optional<Fast> fast(const Connection&, Bytes) { return std::nullopt; }
  Fcall& reply() { return into_; }
  Value value(const Fcall&) { return {}; }

 private:
  Fcall& request_;
  Fcall& into_;
};

// A Tread's fields, and its bytes once made with a tag.
struct TreadRequest {
  uint32_t fid;
  uint64_t offset;
  uint32_t count;
  std::array<uint8_t, ninep::kTreadSize> bytes;

  Bytes make(uint16_t tag) {
    bytes = ninep::encodeTread(tag, fid, offset, count);
    return bytes;
  }
};

// A Tread whose Rread is received whole, into place when it fits there; the value is its data.
struct TreadExchange : WholeReply<Bytes> {
  TreadExchange(TreadRequest t, std::span<uint8_t> place) : tread_(t), place_(place) {}
  uint8_t requestType() const { return ninep::Tread; }
  Result<Bytes> request(uint16_t tag, std::vector<uint8_t>&) { return tread_.make(tag); }
  Result<Bytes> receive(Connection& c, uint32_t msize) {
    return place_.empty() ? c.receive(msize) : c.receive(msize, place_);
  }
  // A message whose front is an Rread's, its count what the size field leaves, is a well-formed
  // Rread: the size field is the message's length.
  std::optional<Fast> fast(const Connection&, Bytes message) {
    auto rread = ninep::decodeRreadFront(message.first(std::min(message.size(), ninep::kRreadFrontSize)));
    if (!rread) return std::nullopt;
    return Fast{rread->tag, message.subspan(ninep::kRreadFrontSize)};
  }
  Value value(const Fcall& r) { return r.data; }

 private:
  TreadRequest tread_;
  std::span<uint8_t> place_;
};

// A Tread whose Rread's data go from the socket into a pipe: the reply's front is received first,
// and the data behind the front of a well-formed Rread, none of them read yet, are moved on.
struct PipedTreadExchange {
  using Value = PipedRead;
  using Fast = ninep::RreadFront;

  PipedTreadExchange(TreadRequest t, int pipeIn) : tread_(t), pipeIn_(pipeIn) {}
  uint8_t requestType() const { return ninep::Tread; }
  Result<Bytes> request(uint16_t tag, std::vector<uint8_t>&) { return tread_.make(tag); }
  Result<Bytes> receive(Connection& c, uint32_t msize) {
    return c.receiveFront(msize, ninep::kRreadFrontSize);
  }
  std::optional<Fast> fast(const Connection& c, Bytes front) {
    auto rread = ninep::decodeRreadFront(front);
    if (!rread || !c.restUnread()) return std::nullopt;
    return rread;
  }
  Result<PipedRead> finish(Connection& c, const Fast&) { return c.spliceRest(pipeIn_); }
  // Its data never come into memory: the line is made from its front.
  TracedReply traced(Bytes, const Fast& front) {
    TracedReply t;
    t.message.type = ninep::Rread;
    t.message.tag = front.tag;
    t.dataSize = front.count;
    return t;
  }
  // Anything else is received whole: an Rerror, a reply that is short, malformed or of another
  // type, an Rread of which more than the front had been read before.
  Result<Bytes> whole(Connection& c, uint32_t msize, Bytes) { return c.receive(msize); }
  Fcall& reply() { return decoded_.emplace(); }
  Value value(const Fcall& r) { return PipedRead{.piped = 0, .held = r.data, .refused = false}; }

 private:
  TreadRequest tread_;
  int pipeIn_;
  std::optional<Fcall> decoded_;
};

// A Twrite that leaves from the room its data lie in, right behind its front; the value is the
// count of its Rwrite.
struct TwriteExchange : WholeReply<uint32_t> {
  TwriteExchange(uint32_t fid, uint64_t offset, std::span<uint8_t> message)
      : fid_(fid), offset_(offset), message_(message) {}
  uint8_t requestType() const { return ninep::Twrite; }
  // The front goes into the bytes before the data, so the Twrite goes out in one write, its data
  // never copied.
  Result<Bytes> request(uint16_t tag, std::vector<uint8_t>&) {
    const auto head = ninep::encodeTwriteHead(tag, fid_, offset_, message_.subspan(ninep::kTwriteHeadSize));
    std::memcpy(message_.data(), head.data(), head.size());
    return Bytes(message_);
  }
  std::optional<Fast> fast(const Connection&, Bytes message) {
    auto rwrite = ninep::decodeRwrite(message);
    if (!rwrite) return std::nullopt;
    return Fast{rwrite->tag, rwrite->count};
  }
  Value value(const Fcall& r) { return r.count; }

 private:
  uint32_t fid_;
  uint64_t offset_;
  std::span<uint8_t> message_;
};

}  // namespace

Mount::Mount(Connection connection, ReportSink report, TraceSink trace)
    : connection_(std::move(connection)), report_(std::move(report)), tracer_(std::move(trace)) {}

// An error already recorded stays, so later requests report that cause rather than the close.
void Mount::close() {
  connection_.close();
  if (!connectionError_) connectionError_ = retiredHandle();
}

// Records the error and hands it back, so a caller can mark the connection unusable and return in
// one statement. The socket itself stays open.
Error Mount::broken(Error e) {
  connectionError_ = e;
  return e;
}

// replyArrived needs the tag noted here; a single slot is enough because one request waits at a
// time.
Result<uint16_t> Mount::takeTag() {
  auto tag = tags_.take();
  if (!tag) return tag.error();
  outstandingTag_ = *tag;
  return *tag;
}

template <bool Traced, class Make>
Result<> Mount::send(Make make) {
  if (connectionError_) return *connectionError_;
  Result<Bytes> request = make();
  if (!request) return broken(request.error());
  if constexpr (Traced) tracer_.sent(*request);
  if (auto s = connection_.send(*request); !s) {
    if constexpr (Traced) tracer_.sendFailed(s.error());
    return broken(s.error());
  }
  return {};
}

template <bool Traced>
Error Mount::receiveFailed(Error e) {
  if constexpr (Traced) tracer_.receiveFailed(e, connection_.ended());
  return broken(std::move(e));
}

bool Mount::tagArrived(uint16_t tag) {
  if (tag != *outstandingTag_) return false;
  tags_.give(tag);
  outstandingTag_.reset();
  return true;
}

Error Mount::unexpectedTag() {
  return broken(Error{"unexpected reply tag"});
}

template <bool Traced>
Result<> Mount::decodeReply(std::span<const uint8_t> message, Fcall& reply) {
  if (auto failure = ninep::decodeInto(message, reply)) {
    if constexpr (Traced) tracer_.malformed(message, failure->position);
    const uint8_t* at = message.data() + failure->position;
    std::size_t left = message.size() - failure->position;
    char line[96];
    std::snprintf(line, sizeof line, "bad fcall at  [%zu/%zu] %p\n", left, connection_.roomFrom(at),
                  static_cast<const void*>(at));
    if (report_) report_(line);
    return broken(Error{"malformed Fcall"});
  }
  if constexpr (Traced) tracer_.received({reply, reply.data.size()});
  return {};
}

Result<> Mount::checkReply(uint8_t requestType, const Fcall& reply) {
  if (!tagArrived(reply.tag)) return unexpectedTag();
  if (reply.type == ninep::Rerror) return base::fail(reply.ename);
  if (reply.type != requestType + 1) return base::fail("packet type mismatch");
  return {};
}

template <class Kind>
Result<typename Kind::Value> Mount::exchange(Kind& kind, FidHandle* retiring) {
  return tracer_ ? runExchange<true>(kind, retiring) : runExchange<false>(kind, retiring);
}

template <bool Traced, class Kind>
Result<typename Kind::Value> Mount::runExchange(Kind& kind, FidHandle* retiring) {
  auto tag = takeTag();
  if (!tag) return tag.error();
  auto sent = send<Traced>([&] { return kind.request(*tag, sendBuffer_); });
  if (retiring) {
    retiring->retire();
    releaseFid(retiring->fid());
  }
  if (!sent) return sent.error();
  auto got = kind.receive(connection_, msize);
  if (!got) return receiveFailed<Traced>(got.error());
  // The reply expected is taken in whole before its tag is checked, as any other reply is.
  if (auto fast = kind.fast(connection_, *got)) {
    auto value = kind.finish(connection_, *fast);
    if (!value) return receiveFailed<Traced>(value.error());
    if constexpr (Traced) tracer_.received(kind.traced(*got, *fast));
    if (!tagArrived(fast->tag)) return unexpectedTag();
    return value;
  }
  // Anything else is decoded and checked as any reply is: an Rerror, a malformed reply, one of
  // another type.
  auto message = kind.whole(connection_, msize, *got);
  if (!message) return receiveFailed<Traced>(message.error());
  Fcall& reply = kind.reply();
  if (auto decoded = decodeReply<Traced>(*message, reply); !decoded) return decoded.error();
  if (auto checked = checkReply(kind.requestType(), reply); !checked) return checked.error();
  return kind.value(reply);
}

Result<> Mount::negotiateVersion() {
  return tracer_ ? versionExchange<true>() : versionExchange<false>();
}

template <bool Traced>
Result<> Mount::versionExchange() {
  Fcall t;
  t.type = ninep::Tversion;
  t.tag = ninep::kNoTag;
  t.msize = kMaxMessageSize;
  t.version = ninep::kVersion;
  if (auto sent = send<Traced>([&] { return encoded(t, sendBuffer_); }); !sent) return sent;
  auto message = connection_.receive(msize);
  if (!message) return receiveFailed<Traced>(message.error());
  Fcall r;
  if (auto decoded = decodeReply<Traced>(*message, r); !decoded) return decoded;
  if (r.type != ninep::Rversion || r.tag != ninep::kNoTag)
    return base::failf("invalid type/tag in Tversion exchange: %v %v", r.type, r.tag);
  if (r.msize > kMaxMessageSize) return base::failf("invalid msize %d in Rversion", r.msize);
  msize = r.msize;
  if (r.version != ninep::kVersion) return base::failf("invalid version %s in Rversion", r.version);
  return {};
}

Result<Fcall> Mount::transact(Fcall& request, FidHandle* retiring) {
  // The reply is decoded straight into the result returned, which is never copied.
  Result<Fcall> reply;
  AnyExchange kind(request, *reply);
  if (auto done = exchange(kind, retiring); !done) reply = done.error();
  return reply;
}

Result<std::span<const uint8_t>> Mount::transactRead(uint32_t fid, uint64_t offset, uint32_t count) {
  TreadExchange kind({fid, offset, count, {}}, {});
  return exchange(kind, nullptr);
}

Result<std::span<const uint8_t>> Mount::transactRead(uint32_t fid, uint64_t offset, uint32_t count,
                                                     std::span<uint8_t> place) {
  TreadExchange kind({fid, offset, count, {}}, place);
  return exchange(kind, nullptr);
}

Result<PipedRead> Mount::transactRead(uint32_t fid, uint64_t offset, uint32_t count, int pipeIn) {
  PipedTreadExchange kind({fid, offset, count, {}}, pipeIn);
  return exchange(kind, nullptr);
}

Result<uint32_t> Mount::transactWrite(uint32_t fid, uint64_t offset, std::span<uint8_t> message) {
  TwriteExchange kind(fid, offset, message);
  return exchange(kind, nullptr);
}

}  // namespace mount
