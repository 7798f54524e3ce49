/*
 * Turns each message of a connection into a line for the sink. The send time is one shared value,
 * so a reply is timed from the latest request sent. The sink is called unchecked, and an empty
 * std::function throws, so callers test the tracer first.
 */
#include "mount/tracer.hpp"

#include "ninep/trace.hpp"

namespace mount {

void Tracer::sent(std::span<const uint8_t> message) {
  // The engine's own request decodes; the line then reads as a server that decodes it shows it.
  std::string line = "-> ";
  if (auto f = ninep::decode(message))
    line += ninep::traceLine(*f, f->data.size());
  else
    line += ninep::malformedTraceLine(message, f.error().position);
  line += '\n';
  sink_(line);
  // Taken after the sink returns, so a slow sink does not lengthen the reply's time.
  sentAt_ = std::chrono::steady_clock::now();
}

void Tracer::sendFailed(const base::Error& e) {
  sink_("-> connection ended: " + e.text + "\n");
}

void Tracer::reply(std::string_view text) {
  // The cast truncates: 85.9 microseconds shows as 85us.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sentAt_);
  std::string line = "<- " + std::to_string(elapsed.count()) + "us ";
  line += text;
  line += '\n';
  sink_(line);
}

void Tracer::received(const TracedReply& r) {
  reply(ninep::traceLine(r.message, r.dataSize));
}

void Tracer::malformed(std::span<const uint8_t> message, std::size_t stoppedAt) {
  reply(ninep::malformedTraceLine(message, stoppedAt));
}

void Tracer::receiveFailed(const base::Error& e, bool streamEnded) {
  reply((streamEnded ? "connection ended: " : "reply refused: ") + e.text);
}

}  // namespace mount
