/*
 * Runs 9P exchanges over a Connection, one at a time: a tag is taken, the request written, the
 * reply read, and its tag and type checked. negotiateVersion has to come first, as it settles the
 * msize that bounds later replies. transact carries general requests, while transactWrite and
 * transactRead decode the reply they expect directly and fall back on the general checks for
 * anything else. Transport errors, malformed replies and wrong tags are kept in connectionError_,
 * and later tagged requests then fail with it unsent.
 */
#include "mount/mount.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/format.hpp"

namespace mount {

using base::Error;
using base::Result;
using ninep::Fcall;

Mount::Mount(Connection connection, ReportSink report)
    : connection_(std::move(connection)), report_(std::move(report)) {}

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

Result<> Mount::receiveReply(Fcall& reply, std::span<uint8_t> place) {
  auto message = place.empty() ? connection_.receive(msize) : connection_.receive(msize, place);
  if (!message) return broken(message.error());
  return decodeReply(*message, reply);
}

Result<> Mount::decodeReply(std::span<const uint8_t> message, Fcall& reply) {
  if (auto failure = ninep::decodeInto(message, reply)) {
    const uint8_t* at = message.data() + failure->position;
    std::size_t left = message.size() - failure->position;
    char line[96];
    // With 100 bytes received and the failure at position 60, the brackets hold 40/131012: the
    // bytes left in the message, then the room left in the buffer of 131072. The message must be
    // the last one received, as roomFrom measures from its start.
    std::snprintf(line, sizeof line, "bad fcall at  [%zu/%zu] %p\n", left, connection_.roomFrom(at),
                  static_cast<const void*>(at));
    if (report_) report_(line);
    return broken(Error{"malformed Fcall"});
  }
  return {};
}

Result<> Mount::negotiateVersion() {
  Fcall t;
  t.type = ninep::Tversion;
  t.tag = ninep::kNoTag;
  t.msize = kMaxMessageSize;
  t.version = ninep::kVersion;
  if (auto e = ninep::encode(t, sendBuffer_); !e) return broken(e.error());
  if (auto e = connection_.send(sendBuffer_); !e) return broken(e.error());
  Fcall r;
  if (auto received = receiveReply(r); !received) return received;
  // This exchange takes no tag from tags_, so its reply is checked here and not by checkReply; an
  // Rerror fails as a wrong type.
  if (r.type != ninep::Rversion || r.tag != ninep::kNoTag)
    return base::failf("invalid type/tag in Tversion exchange: %v %v", r.type, r.tag);
  // The server may lower the proposed size but not raise it: 131072 passes, 131073 fails.
  if (r.msize > kMaxMessageSize) return base::failf("invalid msize %d in Rversion", r.msize);
  msize = r.msize;
  if (r.version != ninep::kVersion) return base::failf("invalid version %s in Rversion", r.version);
  return {};
}

Result<Fcall> Mount::transact(Fcall& request, FidHandle* retiring, std::span<uint8_t> replyPlace) {
  // The reply is decoded straight into the result returned, which is never copied.
  Result<Fcall> reply;
  if (auto e = exchange(request, retiring, replyPlace, *reply); !e) reply = e.error();
  return reply;
}

Result<> Mount::exchange(Fcall& request, FidHandle* retiring, std::span<uint8_t> replyPlace, Fcall& reply) {
  if (auto sent = sendRequest(request, retiring); !sent) return sent;
  if (auto received = receiveReply(reply, replyPlace); !received) return received;
  return checkReply(request.type, reply);
}

// replyArrived needs the tag noted here; a single slot is enough because one request waits at a
// time.
Result<uint16_t> Mount::takeTag() {
  auto tag = tags_.take();
  if (!tag) return tag.error();
  outstandingTag_ = *tag;
  return *tag;
}

Result<> Mount::sendRequest(Fcall& request, FidHandle* retiring) {
  auto tag = takeTag();
  if (!tag) return tag.error();
  request.tag = *tag;

  // After an earlier connection error nothing is encoded or sent, yet control still reaches the
  // retiring step below.
  std::optional<Error> writeError = connectionError_;
  if (!writeError) {
    if (auto encoded = ninep::encode(request, sendBuffer_); !encoded)
      writeError = broken(encoded.error());
    else if (auto s = connection_.send(sendBuffer_); !s)
      writeError = broken(s.error());
  }
  // This comes before the write error is returned, so a failed write retires the handle too.
  // retire clears only the Mount pointer, and fid() still gives the number to release.
  if (retiring) {
    retiring->retire();
    releaseFid(retiring->fid());
  }
  if (writeError) return *writeError;
  return {};
}

// Call it only while a taken tag is outstanding: it reads outstandingTag_, which a match empties.
// A mismatch leaves the tag taken.
bool Mount::replyArrived(uint16_t tag) {
  if (tag != *outstandingTag_) return false;
  tags_.give(tag);
  outstandingTag_.reset();
  return true;
}

// The tag comes first, since a wrong one means replies no longer match requests, and that breaks
// the connection. An Rerror or a wrong type fails this request alone, its tag already given back.
// A reply's type is its request's plus one, as with Tread 116 and Rread 117.
Result<> Mount::checkReply(uint8_t requestType, const Fcall& reply) {
  if (!replyArrived(reply.tag)) return broken(Error{"unexpected reply tag"});
  if (reply.type == ninep::Rerror) return base::fail(reply.ename);
  if (reply.type != requestType + 1) return base::fail("packet type mismatch");
  return {};
}

// The caller leaves kTwriteHeadSize bytes ahead of the data in message, and the head is written
// over them.
Result<uint32_t> Mount::transactWrite(uint32_t fid, uint64_t offset, std::span<uint8_t> message) {
  auto tag = takeTag();
  if (!tag) return tag.error();
  // The data go out from where they lie, right behind their front, in one write.
  const auto head = ninep::encodeTwriteHead(*tag, fid, offset, message.subspan(ninep::kTwriteHeadSize));
  std::memcpy(message.data(), head.data(), head.size());
  if (auto sent = sendMessage(message); !sent) return sent.error();
  auto received = connection_.receive(msize);
  if (!received) return broken(received.error());
  if (auto rwrite = ninep::decodeRwrite(*received)) {
    if (!replyArrived(rwrite->tag)) return broken(Error{"unexpected reply tag"});
    return rwrite->count;
  }
  // Anything else is decoded and checked as any reply is: an Rerror, a malformed reply, one of
  // another type.
  Fcall reply;
  if (auto decoded = decodeReply(*received, reply); !decoded) return decoded.error();
  if (auto checked = checkReply(ninep::Twrite, reply); !checked) return checked.error();
  return reply.count;
}

Result<> Mount::sendTread(uint32_t fid, uint64_t offset, uint32_t count) {
  auto tag = takeTag();
  if (!tag) return tag.error();
  return sendMessage(ninep::encodeTread(*tag, fid, offset, count));
}

Result<> Mount::sendMessage(std::span<const uint8_t> message) {
  if (connectionError_) return *connectionError_;
  if (auto s = connection_.send(message); !s) return broken(s.error());
  return {};
}

Result<std::span<const uint8_t>> Mount::transactRead(uint32_t fid, uint64_t offset, uint32_t count) {
  if (auto sent = sendTread(fid, offset, count); !sent) return sent.error();
  auto message = connection_.receive(msize);
  if (!message) return broken(message.error());
  // A message whose front is an Rread's, its count what the size field leaves, is a well-formed
  // Rread: the size field is the message's length.
  if (auto rread =
          ninep::decodeRreadFront(message->first(std::min(message->size(), ninep::kRreadFrontSize)))) {
    if (!replyArrived(rread->tag)) return broken(Error{"unexpected reply tag"});
    return message->subspan(ninep::kRreadFrontSize);
  }
  // Anything else is decoded and checked as any reply is.
  Fcall reply;
  if (auto decoded = decodeReply(*message, reply); !decoded) return decoded.error();
  if (auto checked = checkReply(ninep::Tread, reply); !checked) return checked.error();
  return reply.data;
}

Result<PipedRead> Mount::transactRead(uint32_t fid, uint64_t offset, uint32_t count, int pipeIn) {
  if (auto sent = sendTread(fid, offset, count); !sent) return sent.error();
  auto front = connection_.receiveFront(msize, ninep::kRreadFrontSize);
  if (!front) return broken(front.error());
  auto rread = ninep::decodeRreadFront(*front);
  if (rread && connection_.restUnread()) {
    auto moved = connection_.spliceRest(pipeIn);
    if (!moved) return broken(moved.error());
    // Checked after the move, so the message is consumed whole even when its tag is wrong; the
    // pipe may then already hold its data.
    if (!replyArrived(rread->tag)) return broken(Error{"unexpected reply tag"});
    return *moved;
  }
  // Anything else is received whole and checked as any reply is: an Rerror, a reply that is short,
  // malformed or of another type, an Rread of which more than the front had been read before.
  Fcall reply;
  // receiveFront left the message unconsumed, so this returns it from its first byte.
  if (auto received = receiveReply(reply); !received) return received.error();
  if (auto checked = checkReply(ninep::Tread, reply); !checked) return checked.error();
  return PipedRead{.piped = 0, .held = reply.data, .refused = false};
}

}  // namespace mount
