#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mount/connection.hpp"
#include "mount/fid_handle.hpp"
#include "mount/number_pool.hpp"
#include "mount/tracer.hpp"
#include "ninep/fcall.hpp"

namespace mount {

// Receives the one-line reports the engine makes on its way to a failure, at the moment they arise:
// the "bad fcall at  " line of a malformed reply. The line ends with a newline. The engine itself
// never prints.
using ReportSink = std::function<void(std::string_view line)>;

// The failure of any operation on a retired handle.
inline base::Error retiredHandle() {
  return base::Error{"connection has been closed"};
}

// The attached 9P2000 connection of a run: the message engine through which every request after
// Tversion travels, and the pools of fid and tag numbers. It never prints and never ends the process:
// every failure is returned.
class Mount {
 public:
  // Takes over a connection on which nothing has been exchanged yet; reports go to report, and the
  // trace of every message sent and received to trace when it is not empty.
  Mount(Connection connection, ReportSink report, TraceSink trace);
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  // The negotiated maximum message size: kMaxMessageSize until the version exchange.
  uint32_t msize = kMaxMessageSize;
  // Room for data in one Tread or Twrite: msize less the header allowance, 0 when msize leaves none.
  uint32_t dataRoom() const { return msize > ninep::kIoHeaderSize ? msize - ninep::kIoHeaderSize : 0; }
  // Fid 1, the root of the attached tree; never clunked.
  FidHandle rootHandle;

  // Runs the version exchange: Tversion with NOTAG, then checks the Rversion and takes its msize.
  base::Result<> negotiateVersion();

  // One request/reply exchange. The request gets a tag; an Rerror becomes its ename, a reply of any
  // other wrong type "packet type mismatch". When retiring is given (the handle of a Tclunk or
  // Tremove), it is retired right after the write attempt, whatever that attempt's outcome. Once the
  // connection has failed, every exchange fails at once with that failure. The reply's strings and
  // data borrow the receive buffer and stay valid until the next exchange.
  base::Result<ninep::Fcall> transact(ninep::Fcall& request, FidHandle* retiring = nullptr);

  // One Tread exchange of count bytes at offset on fid, as transact would make it, returning the
  // data of the Rread, which borrow the receive buffer until the next exchange. A well-formed Rread
  // of its tag is read off the wire without a decoded message; any other reply is decoded and
  // checked as transact checks it.
  base::Result<std::span<const uint8_t>> transactRead(uint32_t fid, uint64_t offset, uint32_t count);

  // The same exchange, but a reply that fits in place is read straight into it, whole, and its data
  // then lie there.
  base::Result<std::span<const uint8_t>> transactRead(uint32_t fid, uint64_t offset, uint32_t count,
                                                      std::span<uint8_t> place);

  // The same exchange, but the data of its Rread go from the socket into the pipe that pipeIn
  // writes to without passing through memory (see Connection::spliceRest). The reply's front is
  // received first: an Rread whose front shows it well formed, none of its data read yet, has its
  // data moved so, and then its tag checked. Any other reply is received whole and checked as
  // transact checks it, and its data, if any, come back held.
  base::Result<PipedRead> transactRead(uint32_t fid, uint64_t offset, uint32_t count, int pipeIn);

  // One Twrite exchange at offset on fid, as transact would make it, returning the count the server
  // took. message is the Twrite's room: its front's bytes, which this fills, and then its data, so
  // that it goes out in one piece. A well-formed Rwrite is read off the wire without a decoded
  // message; any other reply is decoded and checked as transact checks it.
  base::Result<uint32_t> transactWrite(uint32_t fid, uint64_t offset, std::span<uint8_t> message);

  // Hands out a fid number: a returned one if any, else the next fresh one.
  base::Result<uint32_t> allocFid() { return fids_.take(); }
  // Takes a fid number back for reuse.
  void releaseFid(uint32_t fid) { fids_.give(fid); }

  // Closes the socket; every later exchange fails.
  void close();

 private:
  // The one door of every exchange after the version's, for each kind of exchange (mount.cpp): it
  // takes a tag, sends the request the kind makes with it, retiring the handle after the attempt,
  // and receives the reply where the kind has it go. The reply the kind expects is decoded fast and
  // its tag checked; any other is decoded whole and checked as any reply is. Returns the kind's
  // value of the reply. Whether the run is traced is tested once, here.
  template <class Kind>
  base::Result<typename Kind::Value> exchange(Kind& kind, FidHandle* retiring);
  // The steps of exchange, each message traced when Traced is.
  template <bool Traced, class Kind>
  base::Result<typename Kind::Value> runExchange(Kind& kind, FidHandle* retiring);
  // The version exchange, traced when Traced is.
  template <bool Traced>
  base::Result<> versionExchange();
  // Writes the request that make returns, whole, unless the connection has failed already: then it
  // fails at once with that failure. A request that cannot be made or written breaks the connection.
  template <bool Traced, class Make>
  base::Result<> send(Make make);
  // A reply that could not be received, which breaks the connection.
  template <bool Traced>
  base::Error receiveFailed(base::Error e);
  // Takes back the tag of the reply that has arrived when it is the outstanding one; false when not.
  bool tagArrived(uint16_t tag);
  // The failure of a reply whose tag is not the outstanding one, which breaks the connection.
  base::Error unexpectedTag();
  // Decodes a reply received whole into reply; a malformed one is reported and breaks the connection.
  template <bool Traced>
  base::Result<> decodeReply(std::span<const uint8_t> message, ninep::Fcall& reply);
  // The rest of an exchange once its reply is decoded: the tag, an Rerror, the reply's type against
  // the request's.
  base::Result<> checkReply(uint8_t requestType, const ninep::Fcall& reply);
  // Takes a tag and makes it the outstanding one: the first step of every exchange.
  base::Result<uint16_t> takeTag();
  // Records a failure of the connection itself; it answers every later exchange.
  base::Error broken(base::Error e);

  Connection connection_;
  ReportSink report_;
  Tracer tracer_;
  std::vector<uint8_t> sendBuffer_;
  NumberPool<uint32_t> fids_{ninep::kNoFid, "out of fids"};
  NumberPool<uint16_t> tags_{ninep::kNoTag, "out of tags"};
  std::optional<uint16_t> outstandingTag_;
  std::optional<base::Error> connectionError_;
};

}  // namespace mount
