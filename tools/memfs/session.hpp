#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ninep/fcall.hpp"
#include "tools/memfs/held.hpp"
#include "tools/memfs/limits.hpp"
#include "tools/memfs/tree.hpp"

namespace memfs {

// One encoded reply: head, followed on the wire by the bytes of data. Only the Rread of a file has
// data apart from its head: the file's bytes, borrowed from its blocks (and from a block of zero
// bytes for its holes) until the next change of the tree.
struct EncodedReply {
  std::vector<uint8_t> head;
  std::vector<std::span<const uint8_t>> data;
  std::size_t dataSize = 0;
  std::size_t size() const { return head.size() + dataSize; }
};

// One client connection's view of the tree: its negotiated msize and its fids, each with the user
// of the attach it comes from. It turns each request into exactly one reply and does no I/O of its
// own.
class Session {
 public:
  // The largest message taken before the version exchange: a Tversion is tiny, and nothing larger
  // is held for a client that has not yet said who it is.
  static constexpr uint32_t kUnversionedLimit = 8192;

  // A session on tree that offers at most maxMsize bytes per message and holds at most maxFids
  // fids, each counted as kFidCost bytes against held when one is given.
  Session(Tree& tree, uint32_t maxMsize, std::size_t maxFids = kDefaultMaxFids, Held* held = nullptr);
  // Clunks every fid still held, removing the files opened with ORCLOSE.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The largest message the connection may send now: the negotiated msize, or before the version
  // exchange the smaller of the server's own and kUnversionedLimit.
  uint32_t messageLimit() const;
  // Whether a version exchange has succeeded.
  bool versioned() const { return msize_ != 0; }

  // Answers one whole message, its size field included, by replacing reply with the encoded answer:
  // the matching R-message, or an Rerror for a failed or malformed request, for a reply longer than
  // messageLimit() or one that cannot be encoded, and for a request that ran out of memory.
  void answer(std::span<const uint8_t> message, EncodedReply& reply);
  // The same when the reply has room for spare bytes already and must find what it needs past them
  // in held memory, taken for use: a request whose reply could be longer than that room is left
  // unanswered, and false returned, with nothing changed or traced.
  bool answer(std::span<const uint8_t> message, EncodedReply& reply, std::size_t spare, Held::Use use);
  // The same, with the reply's bytes in one run.
  void answer(std::span<const uint8_t> message, std::vector<uint8_t>& reply);

  // Hands a line describing each request and each reply to trace, from now on.
  void traceTo(std::function<void(std::string_view line)> trace) { trace_ = std::move(trace); }

 private:
  // The bytes of a file that an Rread carries apart from the rest of it, gathered from the file's
  // blocks when the reply is encoded.
  struct FileBytes {
    const FileData* data = nullptr;  // none but for the Rread of a file
    uint64_t offset = 0;
    std::size_t count = 0;
  };
  // What a request is answered with: the R-message, and for the Rread of a file that file's bytes,
  // which go apart from the message. Its strings and data may borrow from the session and the tree
  // until the next request.
  struct Answer {
    Answer(const ninep::Fcall& m) : message(m) {}
    Answer(const ninep::Fcall& m, FileBytes b) : message(m), fileBytes(b) {}
    ninep::Fcall message;
    FileBytes fileBytes;
  };
  // A request handler's answer, whose type and tag respond sets.
  using Reply = base::Result<Answer>;
  using Handler = Reply (Session::*)(const ninep::Fcall& req);

  struct Fid {
    Fid(NodePtr n, std::string u) : node(std::move(n)), user(std::move(u)) {}
    NodePtr node;
    std::string user;  // the user of the attach the fid comes from, by walks
    bool open = false;
    bool exclusive = false;  // holds its exclusive-use file open
    uint8_t mode = 0;        // the open mode, once open
    uint64_t dirOffset = 0;  // bytes of a directory's records returned since its read at offset 0
    std::string dirLast;     // the name of the last entry returned; empty before the first
  };
  // The handler of a request type; null for a type no client may send.
  static Handler handlerFor(uint8_t type);

  // The answer to one decoded request, tag included: its handler's, or an Rerror.
  Answer respond(const ninep::Fcall& req);
  // The longest reply that req may get.
  std::size_t longestReply(const ninep::Fcall& req) const;

  Reply version(const ninep::Fcall& req);
  Reply auth(const ninep::Fcall& req);
  Reply attach(const ninep::Fcall& req);
  Reply flush(const ninep::Fcall& req);
  Reply walk(const ninep::Fcall& req);
  Reply open(const ninep::Fcall& req);
  Reply create(const ninep::Fcall& req);
  Reply read(const ninep::Fcall& req);
  Reply readDirectory(Fid& f, const ninep::Fcall& req, uint32_t count);
  Reply write(const ninep::Fcall& req);
  Reply clunk(const ninep::Fcall& req);
  Reply remove(const ninep::Fcall& req);
  Reply stat(const ninep::Fcall& req);
  Reply wstat(const ninep::Fcall& req);

  // Encodes an answer into reply, or in its place an Rerror when it cannot be encoded or is longer
  // than the connection's messages, and traces what it encoded.
  void send(const Answer& a, EncodedReply& reply);
  // Encodes an Rerror into reply, leaving it no data, and traces it.
  void sendError(const ninep::Fcall& error, EncodedReply& reply);

  base::Result<Fid*> lookup(uint32_t fid);
  // Whether one more fid fits: not past maxFids, nor past the held budget.
  bool roomForFid() const;
  // Enters a new fid where one fits, counting it against the held budget.
  base::Result<> addFid(uint32_t fid, Fid f);
  // Forgets a fid, removing its file when it was opened with ORCLOSE.
  void forget(uint32_t fid);
  void forgetAll();
  // What forgetting a fid gives back, apart from its removal on close.
  void release(Fid& f);
  uint32_t iounit() const { return msize_ - ninep::kIoHeaderSize; }

  Tree& tree_;
  uint32_t maxMsize_;
  std::size_t maxFids_;
  Held* held_;
  uint32_t msize_ = 0;  // 0 until a version exchange succeeds
  std::unordered_map<uint32_t, Fid> fids_;
  std::string ename_;             // the text of the last Rerror
  std::vector<uint8_t> scratch_;  // the stat records of the last reply
  std::function<void(std::string_view)> trace_;
};

}  // namespace memfs
