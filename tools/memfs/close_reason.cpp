/*
 * Maps each reason for closing a connection to a short fixed phrase; the views returned point at
 * string literals, so they stay valid for the whole run.
 */
#include "tools/memfs/close_reason.hpp"

namespace memfs {

std::string_view closeReasonText(CloseReason reason) {
  switch (reason) {
    case CloseReason::endOfStream:
      return "end of stream";
    case CloseReason::reset:
      return "reset";
    case CloseReason::versionDeadline:
      return "version deadline";
    case CloseReason::messageDeadline:
      return "message deadline";
    case CloseReason::idleDeadline:
      return "idle deadline";
    case CloseReason::evicted:
      return "evicted at the cap";
    case CloseReason::noPlace:
      return "no place at the cap";
    case CloseReason::overPart:
      return "user over its part of the cap";
    case CloseReason::outOfMemory:
      return "out of memory";
    case CloseReason::tooLarge:
      return "message too large";
    case CloseReason::malformed:
      return "size below a header";
    case CloseReason::noRoom:
      return "no room for the message";
    case CloseReason::noDescriptor:
      return "descriptor shortage";
    case CloseReason::notWatched:
      return "socket not watched";
    case CloseReason::shutdown:
      return "shutdown";
  }
  // Every enumerator returns above, so only a value outside the enumeration gets here. With no
  // default in the switch, a compiler that warns of unhandled enumerators can still point out a
  // new one.
  return "unknown";
}

}  // namespace memfs
