#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/unique_fd.hpp"
#include "tools/memfs/close_reason.hpp"
#include "tools/memfs/held.hpp"
#include "tools/memfs/limits.hpp"
#include "tools/memfs/message_buffer.hpp"
#include "tools/memfs/readiness.hpp"
#include "tools/memfs/reply_queue.hpp"
#include "tools/memfs/session.hpp"
#include "tools/memfs/trace_log.hpp"
#include "tools/memfs/tree.hpp"

namespace memfs {

// One client's connection: its socket, its session, the messages it has sent and not had answered,
// and the replies waiting for it. In a turn it reads, answers and sends as far as it can without
// waiting, and reports how the turn ended; it never closes itself, which is its owner's to do.
// Requests are answered straight from where they were read when nothing is held, and once
// limits.pendingOutputLimit bytes of replies wait, no more are answered or read until they drain.
// Its fids, messages and replies are charged to held memory; a message or a reply that finds no room
// there is left where it is, unread or unanswered, until a later turn finds room. Once the client
// has ended its stream, every request that arrived whole is still answered and its reply sent.
class Connection {
 public:
  // What became of the connection in a turn.
  struct Turn {
    std::optional<CloseReason> close;  // set when the connection is to be closed, and why
    bool active = false;               // bytes came or went
    bool answered = false;             // a request was answered
  };

  // What the turns of all connections borrow from their owner: the room one read goes into when
  // nothing is held, and the reply being made.
  struct Scratch {
    std::span<uint8_t> read;
    EncodedReply reply;
  };

  // A connection on socket, numbered number, whose fids, messages and replies are charged to held.
  // With a trace, each request and reply goes to it as a line about that number.
  Connection(base::UniqueFd socket, Tree& tree, const Limits& limits, Held& held, uint64_t number,
             TraceLog* trace);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The socket.
  int fd() const { return fd_.get(); }

  // One turn, for what the socket is ready for. Every turn tries again what waited for room.
  Turn serve(const Readiness::Event& ready, Scratch& scratch);

  // Whether it takes more requests now: its stream goes on, its replies waiting leave room, it waits
  // for no room, and nothing has failed.
  bool wantsInput() const { return !ended_ && !waiting_ && canAnswer(); }
  // Whether replies wait to be sent.
  bool wantsOutput() const { return out_.pending() > 0; }
  // Whether it waits for held memory to give room: for more of a message, or for a reply.
  bool waitingForRoom() const { return waiting_; }
  // Whether its version exchange has succeeded.
  bool versioned() const { return session_.versioned(); }
  // Whether a message has begun to arrive and is not whole.
  bool unfinished() const { return in_.unfinished(); }
  // Whether nothing is in flight: no message begun or waiting, no reply waiting.
  bool quiet() const { return in_.empty() && !wantsOutput(); }

 private:
  bool broken() const { return out_.failed() || in_.malformed(); }
  bool canAnswer() const { return !broken() && out_.pending() < outputLimit_; }
  void receive(Turn& turn, Scratch& scratch);
  // Answers the whole messages at the front of what was received as far as the replies waiting and
  // held memory leave room, then keeps the rest.
  void answerReceived(Turn& turn, Scratch& scratch);
  // Says in turn whether the connection is to be closed, and why.
  void settle(Turn& turn) const {
    if (turn.close) return;
    if (out_.failed())
      turn.close = CloseReason::reset;
    else if (in_.malformed())
      turn.close = in_.tooLarge() ? CloseReason::tooLarge : CloseReason::malformed;
    else if (in_.unfinished() && in_.frontSize() && *in_.frontSize() > held_.most())
      turn.close = CloseReason::noRoom;
    else if (ended_ && !in_.holdsWhole() && !wantsOutput())
      turn.close = CloseReason::endOfStream;
  }

  base::UniqueFd fd_;
  Held& held_;
  Session session_;
  std::size_t outputLimit_;
  MessageBuffer in_;
  ReplyQueue out_;
  bool ended_ = false;    // the client has ended its stream
  bool waiting_ = false;  // a message or a reply found no room in held memory
};

}  // namespace memfs
