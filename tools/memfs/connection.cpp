#include "tools/memfs/connection.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace memfs {

Connection::Connection(base::UniqueFd socket, Tree& tree, const Limits& limits, Held& held, uint64_t number,
                       TraceLog* trace)
    : fd_(std::move(socket)),
      held_(held),
      session_(tree, limits.msize, limits.maxFids, &held),
      outputLimit_(limits.pendingOutputLimit),
      in_(held),
      out_(limits.pendingOutputLimit, &held) {
  if (trace) session_.traceTo([trace, number](std::string_view line) { trace->line(number, line); });
}

Connection::Turn Connection::serve(const Readiness::Event& ready, Scratch& scratch) {
  Turn turn;
  waiting_ = false;
  if (ready.writable) turn.active |= out_.flush(fd());
  // Requests held, behind replies that have since drained or for room since given back, are answered
  // before any more are read: no later event may bring them back.
  if (in_.holdsWhole()) answerReceived(turn, scratch);
  if (!turn.close && (ready.readable || ready.hungUp)) {
    if (wantsInput())
      receive(turn, scratch);
    else if (ready.hungUp)
      turn.close = CloseReason::reset;
  }
  settle(turn);
  return turn;
}

void Connection::receive(Turn& turn, Scratch& scratch) {
  // Nothing held: the requests are answered where they are read, and only what is left of them is
  // kept. Else the rest of an unfinished message goes where its start is held. Before the version
  // exchange a message is given room only as its bytes come; after it, room for all of it.
  in_.holdWhole(session_.versioned());
  std::span<uint8_t> room = in_.room(scratch.read);
  if (room.empty()) {
    waiting_ = true;
    return;
  }
  ssize_t n = recv(fd(), room.data(), room.size(), 0);
  if (n > 0) {
    turn.active = true;
  } else if (n == 0) {
    ended_ = true;
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    turn.close = CloseReason::reset;
  }
  in_.received(n > 0 ? std::size_t(n) : 0);
  answerReceived(turn, scratch);
  if (turn.close || broken()) return;
  if (out_.pending()) turn.active |= out_.flush(fd());
  if (canAnswer() && in_.holdsWhole()) answerReceived(turn, scratch);
}

void Connection::answerReceived(Turn& turn, Scratch& scratch) {
  while (!waiting_) {
    if (!canAnswer()) {
      // Replies sent now make room for requests already received, which no later event may bring
      // back: the socket may hold nothing more to read.
      turn.active |= out_.flush(fd());
      if (!canAnswer()) break;
    }
    std::span<const uint8_t> message = in_.next(session_.messageLimit());
    if (message.empty()) break;
    EncodedReply& reply = scratch.reply;
    if (!session_.answer(message, reply, out_.spare(), out_.use())) {
      in_.putBack(message);
      // With the replies waiting sent, the reply is the one in flight, which may have room where
      // one more behind them has none; else their sending, or room given back, brings a later turn.
      if (out_.pending()) {
        turn.active |= out_.flush(fd());
        if (!out_.pending()) continue;
      }
      waiting_ = true;
      break;
    }
    turn.answered = true;
    turn.active |= out_.add(fd(), reply.head, reply.data, reply.dataSize);
  }
  in_.keep(wantsInput());
}

}  // namespace memfs
