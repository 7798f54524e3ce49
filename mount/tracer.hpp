#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "ninep/fcall.hpp"

namespace mount {

// Receives the trace of a run's messages, one line at a time as each message goes out or comes in:
// "-> " and the message for one sent, "<- ", the microseconds since its request went out and the
// message for one received, as in "<- 85us Rread tag 1 count 8192"; a line too when the connection
// ends. The line ends with a newline. An empty sink traces nothing, at no cost to an exchange.
using TraceSink = std::function<void(std::string_view line)>;

// A reply as a trace shows it: the message, and the size of its data wherever they lie.
struct TracedReply {
  ninep::Fcall message;
  std::size_t dataSize = 0;
};

// Inside the engine: the lines of the trace of one connection, handed to its sink. Only a traced
// exchange calls it.
class Tracer {
 public:
  explicit Tracer(TraceSink sink) : sink_(std::move(sink)) {}

  // Whether the run is traced.
  explicit operator bool() const { return bool(sink_); }

  // A request about to be written, whole: "-> " and its line. Its reply's time counts from here.
  void sent(std::span<const uint8_t> message);
  // A request whose write failed: "-> connection ended: " and why.
  void sendFailed(const base::Error& e);
  // A reply taken in whole.
  void received(const TracedReply& reply);
  // A reply that does not decode, with the offset where decoding stopped.
  void malformed(std::span<const uint8_t> message, std::size_t stoppedAt);
  // A reply that could not be received: "connection ended: " and why when the stream ended or
  // failed (streamEnded), "reply refused: " and why when what arrived was refused.
  void receiveFailed(const base::Error& e, bool streamEnded);

 private:
  // Hands a line to the sink, after the prefix of a reply and its time when the line is of one.
  void reply(std::string_view text);

  TraceSink sink_;
  std::chrono::steady_clock::time_point sentAt_;
};

}  // namespace mount
