#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/unique_fd.hpp"
#include "tools/memfs/file_data.hpp"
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
class Connection {
 public:
  // How a turn ended.
  enum class Outcome {
    open,       // it goes on
    ended,      // the client has closed its end
    failed,     // the socket failed, or hung up while its requests were left unread
    malformed,  // a size field that no message may have, or more than was agreed
    noRoom,     // the held budget has no room for a message that has begun
  };

  // What became of the connection in a turn.
  struct Turn {
    Outcome outcome = Outcome::open;
    bool active = false;    // bytes came or went
    bool answered = false;  // a request was answered
  };

  // What the turns of all connections borrow from their owner: the room one read goes into when
  // nothing is held, and the reply being made.
  struct Scratch {
    std::span<uint8_t> read;
    EncodedReply reply;
  };

  // A connection on socket, numbered number, whose session and held bytes are charged to held. With
  // a trace, each request and reply goes to it as a line about that number.
  Connection(base::UniqueFd socket, Tree& tree, const Limits& limits, Budget& held, uint64_t number,
             TraceLog* trace);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The socket.
  int fd() const { return fd_.get(); }

  // One turn, for what the socket is ready for.
  Turn serve(const Readiness::Event& ready, Scratch& scratch);

  // Whether it takes more requests now: its replies waiting leave room, and nothing has failed.
  bool wantsInput() const { return !broken() && out_.pending() < outputLimit_; }
  // Whether replies wait to be sent.
  bool wantsOutput() const { return out_.pending() > 0; }
  // Whether its version exchange has succeeded.
  bool versioned() const { return session_.versioned(); }
  // Whether a message has begun to arrive and is not whole.
  bool unfinished() const { return in_.unfinished(); }

 private:
  bool broken() const { return out_.failed() || in_.malformed(); }
  void receive(Turn& turn, Scratch& scratch);
  // Answers the whole messages at the front of what was received as far as the replies waiting
  // leave room, then keeps the rest.
  void answerReceived(Turn& turn, Scratch& scratch);

  base::UniqueFd fd_;
  Session session_;
  std::size_t outputLimit_;
  MessageBuffer in_;
  ReplyQueue out_;
};

}  // namespace memfs
