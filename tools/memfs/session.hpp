#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ninep/fcall.hpp"
#include "tools/memfs/tree.hpp"

namespace memfs {

// The msize the server offers unless told otherwise.
inline constexpr uint32_t kDefaultMsize = 131072;
// The smallest msize the server agrees to: room for any header, a stat record and some data.
inline constexpr uint32_t kMinMsize = 256;
// The most fids one connection may hold at once.
inline constexpr std::size_t kMaxFids = 65536;

// One client connection's view of the tree: its negotiated msize, its user and its fids. It turns
// each request into exactly one reply and does no I/O of its own.
class Session {
 public:
  // A session on tree that offers at most maxMsize bytes per message.
  Session(Tree& tree, uint32_t maxMsize);
  // Clunks every fid still held, removing the files opened with ORCLOSE.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The largest message the connection may send now: the negotiated msize, or the server's own
  // before the version exchange.
  uint32_t messageLimit() const;

  // Answers one whole message, its size field included, by replacing reply with the encoded answer:
  // the matching R-message, or an Rerror for a failed or malformed request or for a reply longer than
  // messageLimit().
  void answer(std::span<const uint8_t> message, std::vector<uint8_t>& reply);

  // The answer to one decoded request, tag included. Its strings and data may borrow from the
  // session and the tree until the next call.
  ninep::Fcall respond(const ninep::Fcall& req);

 private:
  struct Fid {
    explicit Fid(NodePtr n, bool isOpen = false, uint8_t openMode = 0)
        : node(std::move(n)), open(isOpen), mode(openMode) {}
    NodePtr node;
    bool open = false;
    uint8_t mode = 0;        // the open mode, once open
    uint64_t dirOffset = 0;  // bytes of a directory's records returned since its read at offset 0
    std::string dirLast;     // the name of the last entry returned; empty before the first
  };
  using Reply = base::Result<ninep::Fcall>;
  using Handler = Reply (Session::*)(const ninep::Fcall& req);
  // The handler of a request type; null for a type no client may send.
  static Handler handlerFor(uint8_t type);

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

  base::Result<Fid*> lookup(uint32_t fid);
  // Forgets a fid, removing its file when it was opened with ORCLOSE.
  void forget(uint32_t fid);
  void forgetAll();
  uint32_t iounit() const { return msize_ - ninep::kIoHeaderSize; }

  Tree& tree_;
  uint32_t maxMsize_;
  uint32_t msize_ = 0;  // 0 until a version exchange succeeds
  std::string uname_;
  std::unordered_map<uint32_t, Fid> fids_;
  std::string ename_;             // the text of the last Rerror
  std::vector<uint8_t> scratch_;  // the bytes of the last reply that are not borrowed from the tree
};

}  // namespace memfs
