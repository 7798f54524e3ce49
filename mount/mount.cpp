#include "mount/mount.hpp"

#include <cinttypes>
#include <cstdio>

#include "base/format.hpp"

namespace mount {

using base::Error;
using base::Result;
using ninep::Fcall;

Mount::Mount(Connection connection, ReportSink report)
    : connection_(std::move(connection)), report_(std::move(report)) {}

void Mount::close() {
  connection_.close();
  if (!connectionError_) connectionError_ = retiredHandle();
}

Error Mount::broken(Error e) {
  connectionError_ = e;
  return e;
}

Result<> Mount::receiveReply(Fcall& reply, std::span<uint8_t> place) {
  auto message = place.empty() ? connection_.receive(msize) : connection_.receive(msize, place);
  if (!message) return broken(message.error());
  if (auto failure = ninep::decodeInto(*message, reply)) {
    const uint8_t* at = message->data() + failure->position;
    std::size_t left = message->size() - failure->position;
    char line[96];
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
  if (r.type != ninep::Rversion || r.tag != ninep::kNoTag)
    return base::failf("invalid type/tag in Tversion exchange: %v %v", r.type, r.tag);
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
  auto tag = tags_.take();
  if (!tag) return tag.error();
  request.tag = *tag;
  outstandingTag_ = *tag;

  std::optional<Error> writeError = connectionError_;
  if (!writeError) {
    // The data of a Twrite go out from where they lie, behind the encoded header, in one write.
    if (auto data = ninep::encodeHead(request, sendBuffer_); !data)
      writeError = broken(data.error());
    else if (auto s = connection_.send(sendBuffer_, *data); !s)
      writeError = broken(s.error());
  }
  if (retiring) {
    retiring->retire();
    releaseFid(retiring->fid());
  }
  if (writeError) return *writeError;

  if (auto received = receiveReply(reply, replyPlace); !received) return received;
  if (reply.tag != *outstandingTag_) return broken(Error{"unexpected reply tag"});
  tags_.give(reply.tag);
  outstandingTag_.reset();

  if (reply.type == ninep::Rerror) return base::fail(reply.ename);
  if (reply.type != request.type + 1) return base::fail("packet type mismatch");
  return {};
}

}  // namespace mount
