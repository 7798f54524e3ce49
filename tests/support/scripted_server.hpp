#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "ninep/dir.hpp"
#include "ninep/fcall.hpp"
#include "tests/support/records.hpp"

namespace support {

// A request as the scripted server received it, decoded and owned.
struct Request {
  uint8_t type = 0;
  uint16_t tag = 0;
  uint32_t fid = 0, newfid = 0, afid = 0, msize = 0, count = 0, perm = 0;
  uint8_t mode = 0;
  uint64_t offset = 0;
  std::string version, uname, aname, name;
  std::vector<std::string> wname;
  std::string data;  // the bytes a Twrite carried
};

// One request in a compact, readable form, e.g. "Twalk tag=1 fid=1 newfid=2 names=[a b]".
std::string describe(const Request& r);

// What the server does in answer to one request: send bytes (a reply or anything else), optionally
// closing the connection afterwards, or close it without sending.
struct Reply {
  std::vector<uint8_t> bytes;
  bool close = false;
  // Close only once the client's next request has arrived, leaving it unread, so that the client's
  // read fails with "connection reset by peer".
  bool reset = false;
  // Stop taking input before sending, so that the client's next write fails with "broken pipe".
  bool refuseInput = false;
  // Send the bytes in writes of at most this many, when set: a reply that arrives in pieces.
  std::size_t pieceSize = 0;
  // When set, called once the first pauseAt bytes have gone out, before the rest: a reply that
  // stops in its middle until something has happened.
  std::size_t pauseAt = 0;
  std::function<void()> pause;
};

// Replies built from a request, carrying its tag unless another is given.
namespace reply {
Reply message(const Request& req, ninep::Fcall f);  // f.tag is replaced by req.tag
Reply version(const Request& req, uint32_t msize = 131072, std::string_view version = "9P2000");
Reply error(const Request& req, std::string_view ename);
Reply walk(const Request& req, std::size_t nqids);  // a full walk when nqids equals the names sent
Reply read(const Request& req, std::string_view data);
Reply write(const Request& req, uint32_t count);
Reply stat(const Request& req, const ninep::DirEntry& d);
Reply empty(const Request& req, uint8_t type);  // Rattach, Ropen, Rcreate, Rclunk, Rremove...
Reply raw(std::vector<uint8_t> bytes, bool close = false);
Reply hangUp();                                  // close the connection without a word
Reply resetAfter(Reply r);                       // send r, then reset the connection at the next request
Reply refusingInput(Reply r);                    // send r, after which the client's writes fail
Reply inPieces(Reply r, std::size_t pieceSize);  // send r in writes of at most pieceSize bytes
Reply pausing(Reply r, std::size_t at, std::function<void()> pause);  // call pause after at bytes of r
// The answer of a server that says yes to everything: full walks, empty reads, full writes, a plain file.
Reply standard(const Request& req);
}  // namespace reply

// A 9P2000 server on a Unix socket in a temporary directory that records every request and answers
// from a per-test script. Connections are served one after another on a thread of their own.
class ScriptedServer {
 public:
  using Handler = std::function<Reply(const Request&)>;
  explicit ScriptedServer(Handler handler = reply::standard, bool abstractName = false);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // The socket's path, or "@name" for a socket in the abstract namespace.
  const std::string& socketPath() const { return socketPath_; }
  const std::string& directory() const { return dir_; }

  // Every request received so far, after waiting (briefly) for the client to hang up.
  std::vector<Request> requests();
  // The requests in describe() form.
  std::vector<std::string> transcript();
  // The same without the version exchange and the attach.
  std::vector<std::string> transcriptAfterAttach();
  // The raw bytes received on all connections, in order.
  std::vector<uint8_t> received();
  // The number of connections accepted.
  int connections();

 private:
  void serve();
  void serveConnection(int fd);

  Handler handler_;
  std::string dir_;
  std::string socketPath_;
  base::UniqueFd listenFd_;
  base::UniqueFd wakeRead_, wakeWrite_;  // a byte here ends the serving thread
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable idle_;
  bool connected_ = false;
  int connections_ = 0;
  std::vector<Request> requests_;
  std::vector<uint8_t> received_;
};

}  // namespace support
