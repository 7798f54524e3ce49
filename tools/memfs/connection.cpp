#include "tools/memfs/connection.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace memfs {

Connection::Connection(base::UniqueFd socket, Tree& tree, const Limits& limits, Budget& held, uint64_t number,
                       TraceLog* trace)
    : fd_(std::move(socket)),
      session_(tree, limits.msize, limits.maxFids, &held),
      outputLimit_(limits.pendingOutputLimit),
      in_(held),
      out_(limits.pendingOutputLimit) {
  if (trace) session_.traceTo([trace, number](std::string_view line) { trace->line(number, line); });
}

Connection::Turn Connection::serve(const Readiness::Event& ready, Scratch& scratch) {
  Turn turn;
  if (ready.writable) {
    turn.active |= out_.flush(fd());
    // Replies sent make room for requests already received, which no later event may bring back.
    if (wantsInput() && !in_.empty()) answerReceived(turn, scratch);
  }
  if (turn.outcome == Outcome::open && (ready.readable || ready.hungUp)) {
    if (wantsInput())
      receive(turn, scratch);
    else if (ready.hungUp)
      turn.outcome = Outcome::failed;
  }
  if (turn.outcome == Outcome::open && broken())
    turn.outcome = out_.failed() ? Outcome::failed : Outcome::malformed;
  return turn;
}

void Connection::receive(Turn& turn, Scratch& scratch) {
  // Requests held behind replies that have since drained are answered before any more are read.
  if (in_.holdsWhole()) {
    answerReceived(turn, scratch);
    if (broken() || in_.holdsWhole()) return;
  }
  // Nothing held: the requests are answered where they are read, and only what is left of them is
  // kept. Else the rest of an unfinished message goes where its start is held, with room for all of it.
  std::span<uint8_t> room = in_.room(scratch.read);
  if (room.empty()) {
    turn.outcome = Outcome::noRoom;
    return;
  }
  ssize_t n = recv(fd(), room.data(), room.size(), 0);
  if (n > 0) {
    turn.active = true;
    in_.received(std::size_t(n));
    answerReceived(turn, scratch);
  } else if (n == 0) {
    turn.outcome = Outcome::ended;
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    turn.outcome = Outcome::failed;
  }
  if (turn.outcome != Outcome::open || broken()) return;
  if (out_.pending()) turn.active |= out_.flush(fd());
  if (wantsInput() && in_.holdsWhole()) answerReceived(turn, scratch);
}

void Connection::answerReceived(Turn& turn, Scratch& scratch) {
  for (;;) {
    if (!wantsInput()) {
      // Replies sent now make room for requests already received, which no later event may bring
      // back: the socket may hold nothing more to read.
      turn.active |= out_.flush(fd());
      if (!wantsInput()) break;
    }
    std::span<const uint8_t> message = in_.next(session_.messageLimit());
    if (message.empty()) break;
    EncodedReply& reply = scratch.reply;
    session_.answer(message, reply);
    turn.answered = true;
    turn.active |= out_.add(fd(), reply.head, reply.data, reply.dataSize);
  }
  if (!in_.keep(wantsInput())) turn.outcome = Outcome::noRoom;
}

}  // namespace memfs
