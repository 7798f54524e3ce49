#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Every limit and deadline of the server, with its default: what the command line can change.
namespace memfs {

// The msize the server offers unless told otherwise.
inline constexpr uint32_t kDefaultMsize = 131072;
// The smallest msize the server agrees to: room for any header, a stat record and some data.
inline constexpr uint32_t kMinMsize = 256;
// The largest msize it can be told to offer.
inline constexpr uint32_t kMaxMsize = 1u << 24;
// How much file data the tree may hold unless told otherwise: room for a few large transfers.
inline constexpr uint64_t kDefaultMaxData = uint64_t(1) << 30;
// The files and directories the tree may hold, the root included. Every name in a node is at most
// 255 bytes long, so that a node takes at most some 1.5 KiB.
inline constexpr uint64_t kDefaultMaxNodes = 1 << 20;
// The memory that all connections together may hold: for their fids, the bytes of a read in hand
// until the requests they bring are answered, the messages being received, the reply going out and
// the replies waiting behind it to be sent.
inline constexpr uint64_t kDefaultMaxHeld = uint64_t(256) << 20;
// What one fid is counted as against that: its record, its user and the last name it listed.
inline constexpr std::size_t kFidCost = 1024;
// The most connections served at once.
inline constexpr std::size_t kDefaultMaxConnections = 1024;
// The most fids one connection may hold at once.
inline constexpr std::size_t kDefaultMaxFids = 65536;
// The longest reply to any request but a Tread, whose reply is at most its count and a front: an
// Rstat whose record has every name at its longest, with room to spare.
inline constexpr std::size_t kLongestSmallReply = 2048;
// Replies waiting to be sent beyond which a connection's requests are left unread until its client
// catches up, so that a client that sends without reading cannot make the server hold unbounded data.
inline constexpr std::size_t kPendingOutputLimit = 1 << 20;

using Milliseconds = std::chrono::milliseconds;
// How long a new connection has to finish its version exchange; how long a connection may send
// nothing and take nothing; how long one message may take to arrive whole. Zero is no deadline.
inline constexpr Milliseconds kDefaultVersionTimeout{10'000};
inline constexpr Milliseconds kDefaultIdleTimeout{600'000};
inline constexpr Milliseconds kDefaultMessageTimeout{30'000};

struct Limits {
  uint32_t msize = kDefaultMsize;
  uint64_t maxData = kDefaultMaxData;
  uint64_t maxNodes = kDefaultMaxNodes;
  uint64_t maxHeld = kDefaultMaxHeld;
  std::size_t maxConnections = kDefaultMaxConnections;
  std::size_t maxFids = kDefaultMaxFids;
  std::size_t pendingOutputLimit = kPendingOutputLimit;
  Milliseconds versionTimeout = kDefaultVersionTimeout;
  Milliseconds idleTimeout = kDefaultIdleTimeout;
  Milliseconds messageTimeout = kDefaultMessageTimeout;
  bool operator==(const Limits&) const = default;
};

}  // namespace memfs
