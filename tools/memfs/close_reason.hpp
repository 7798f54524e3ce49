#pragma once

#include <string_view>

namespace memfs {

// Why the server closes a connection.
enum class CloseReason {
  endOfStream,      // the client ended its stream, and every request it sent whole was answered
  reset,            // the socket failed, or the client went while replies were owed to it
  versionDeadline,  // its version exchange was not done in time
  messageDeadline,  // a message did not arrive whole in time
  idleDeadline,     // it sent nothing and took nothing for too long
  evicted,          // it gave its place to a newcomer at the cap on connections
  noPlace,          // a newcomer at the cap, with no connection that could give way
  overPart,         // a newcomer whose user holds more than its part of the cap while others wait
  outOfMemory,      // memory ran out outside the handling of a request
  tooLarge,         // a size field above what was agreed, or above what is taken before a version
  malformed,        // a size field below a message's header
  noRoom,           // a message larger than held memory could ever give room to
  noDescriptor,     // no descriptor was left for it, and it was taken only to be told so
  notWatched,       // its socket could not be watched for readiness
  shutdown,         // the server is stopping
};

// What the trace says of the reason: a few words, such as "idle deadline".
std::string_view closeReasonText(CloseReason reason);

}  // namespace memfs
