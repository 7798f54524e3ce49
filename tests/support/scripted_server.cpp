/*
 * Plays a 9P server on a Unix socket and records what the client sends. One thread takes
 * connections in turn, cuts the incoming bytes into messages, decodes and records each, and passes
 * it to the handler. The Reply it gets back holds both the bytes to send and what then happens to
 * the connection. The test's thread reads the records under mu_, after waiting for the connection
 * to end. A byte in the wake pipe stops the server's thread.
 */
#include "tests/support/scripted_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/system_error.hpp"
#include "base/unix_address.hpp"

namespace support {

using ninep::Fcall;

namespace {

std::string octal(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0%o", v);
  return b;
}

// f.data only points at bytes held elsewhere, while a Request is kept after its message is gone,
// so the data is copied.
Request toRequest(const Fcall& f) {
  Request r;
  r.type = f.type;
  r.tag = f.tag;
  r.fid = f.fid;
  r.newfid = f.newfid;
  r.afid = f.afid;
  r.msize = f.msize;
  // For a Twrite the count is taken from the data, so describe and the write replies can use
  // r.count for reads and writes alike.
  r.count = f.type == ninep::Twrite ? uint32_t(f.data.size()) : f.count;
  r.perm = f.perm;
  r.mode = f.mode;
  r.offset = f.offset;
  r.version = f.version;
  r.uname = f.uname;
  r.aname = f.aname;
  r.name = f.name;
  for (int i = 0; i < f.nwname; i++) r.wname.emplace_back(f.wname[i]);
  r.data.assign(reinterpret_cast<const char*>(f.data.data()), f.data.size());
  return r;
}

// Sends bytes from..to of a reply, in its pieces.
bool sendAll(int fd, const Reply& r, std::size_t from, std::size_t to) {
  // A send may take less than it was offered, so the loop goes on from what was sent. With
  // pieceSize 4, ten bytes go out as 4, 4 and 2.
  while (from < to) {
    std::size_t n = to - from;
    if (r.pieceSize > 0) n = std::min(n, r.pieceSize);
    // MSG_NOSIGNAL turns a client that has gone into a failed send rather than a SIGPIPE in the
    // test process.
    ssize_t sent = ::send(fd, r.bytes.data() + from, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    from += std::size_t(sent);
  }
  return true;
}

bool sendReply(int fd, const Reply& r) {
  if (!r.pause) return sendAll(fd, r, 0, r.bytes.size());
  // A pauseAt beyond the end is cut to the length, so the pause then comes after the last byte.
  const std::size_t at = std::min(r.pauseAt, r.bytes.size());
  if (!sendAll(fd, r, 0, at)) return false;
  r.pause();
  return sendAll(fd, r, at, r.bytes.size());
}

}  // namespace

// Tests compare these lines whole, so the order and spacing of the fields matter. Each type shows
// the fields that it uses; the default suits requests such as Tclunk, Tremove and Tstat, which
// carry just a fid.
std::string describe(const Request& r) {
  std::string s(ninep::typeName(r.type));
  s += " tag=" + std::to_string(r.tag);
  switch (r.type) {
    case ninep::Tversion:
      s += " msize=" + std::to_string(r.msize) + " version=" + r.version;
      break;
    case ninep::Tattach:
      s += " fid=" + std::to_string(r.fid) + " afid=" + std::to_string(r.afid) + " uname=" + r.uname +
           " aname=" + r.aname;
      break;
    case ninep::Twalk: {
      s += " fid=" + std::to_string(r.fid) + " newfid=" + std::to_string(r.newfid) + " names=[";
      for (std::size_t i = 0; i < r.wname.size(); i++) s += (i ? " " : "") + r.wname[i];
      s += "]";
      break;
    }
    case ninep::Topen:
      s += " fid=" + std::to_string(r.fid) + " mode=" + std::to_string(r.mode);
      break;
    case ninep::Tcreate:
      s += " fid=" + std::to_string(r.fid) + " name=" + r.name + " perm=" + octal(r.perm) +
           " mode=" + std::to_string(r.mode);
      break;
    case ninep::Tread:
    case ninep::Twrite:
      s += " fid=" + std::to_string(r.fid) + " offset=" + std::to_string(r.offset) +
           " count=" + std::to_string(r.count);
      break;
    default:
      s += " fid=" + std::to_string(r.fid);
      break;
  }
  return s;
}

namespace reply {

Reply message(const Request& req, Fcall f) {
  // A client matches replies to requests by tag, so every reply built here takes the tag of its
  // request.
  f.tag = req.tag;
  Reply r;
  if (!ninep::encode(f, r.bytes)) throw std::runtime_error("reply does not encode");
  return r;
}

Reply version(const Request& req, uint32_t msize, std::string_view v) {
  Fcall f;
  f.type = ninep::Rversion;
  f.msize = msize;
  f.version = v;
  return message(req, f);
}

Reply error(const Request& req, std::string_view ename) {
  Fcall f;
  f.type = ninep::Rerror;
  f.ename = ename;
  return message(req, f);
}

Reply walk(const Request& req, std::size_t nqids) {
  Fcall f;
  f.type = ninep::Rwalk;
  // The count comes from the caller and not from the request's names, which lets a fault send too
  // few or too many qids.
  f.nwqid = uint16_t(nqids);
  for (std::size_t i = 0; i < nqids; i++) f.wqid[i] = ninep::Qid{0, 0, i + 100};
  return message(req, f);
}

Reply read(const Request& req, std::string_view data) {
  Fcall f;
  f.type = ninep::Rread;
  f.data = std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return message(req, f);
}

Reply write(const Request& req, uint32_t count) {
  Fcall f;
  f.type = ninep::Rwrite;
  f.count = count;
  return message(req, f);
}

Reply stat(const Request& req, const ninep::DirEntry& d) {
  // f.stat only refers to this buffer, which has to live until message has encoded it.
  std::vector<uint8_t> record;
  ninep::appendDirEntry(d, record);
  Fcall f;
  f.type = ninep::Rstat;
  f.stat = record;
  return message(req, f);
}

Reply empty(const Request& req, uint8_t type) {
  Fcall f;
  f.type = type;
  return message(req, f);
}

// These bytes skip encoding and get no tag from a request, so they can be anything.
Reply raw(std::vector<uint8_t> bytes, bool close) {
  Reply r;
  r.bytes = std::move(bytes);
  r.close = close;
  return r;
}

Reply hangUp() {
  Reply r;
  r.close = true;
  return r;
}

// Like the helpers after it, this only marks the reply; serveConnection and sendReply act on the
// marks.
Reply resetAfter(Reply r) {
  r.reset = true;
  return r;
}

Reply refusingInput(Reply r) {
  r.refuseInput = true;
  return r;
}

Reply inPieces(Reply r, std::size_t pieceSize) {
  r.pieceSize = pieceSize;
  return r;
}

Reply pausing(Reply r, std::size_t at, std::function<void()> pause) {
  r.pauseAt = at;
  r.pause = std::move(pause);
  return r;
}

// Every request succeeds: walks find all their names, reads are at end of file and writes are
// taken whole. In 9P a reply's type is one above its request's, so the default turns a Topen (112)
// into an Ropen (113) with zero fields.
Reply standard(const Request& req) {
  switch (req.type) {
    case ninep::Tversion:
      return version(req);
    case ninep::Twalk:
      return walk(req, req.wname.size());
    case ninep::Tread:
      return read(req, "");
    case ninep::Twrite:
      return write(req, req.count);
    case ninep::Tstat:
      return stat(req, fileEntry("file"));
    default:
      return empty(req, uint8_t(req.type + 1));
  }
}

}  // namespace reply

ScriptedServer::ScriptedServer(Handler handler, bool abstractName) : handler_(std::move(handler)) {
  // mkdtemp writes the unique name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/scripted9p.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp: " + base::systemErrorText(errno));
  dir_ = tmpl;
  // An abstract name has no file, but the directory is made all the same and keeps the name
  // unique.
  socketPath_ = abstractName ? "@" + dir_ : dir_ + "/quarn";
  auto addr = base::unixAddress(socketPath_);
  if (!addr) throw std::runtime_error("socket name too long: " + socketPath_);
  listenFd_ = base::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::bind(listenFd_.get(), addr->get(), addr->length) != 0 || ::listen(listenFd_.get(), 8) != 0)
    throw std::runtime_error("cannot listen on " + socketPath_ + ": " + base::systemErrorText(errno));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + base::systemErrorText(errno));
  wakeRead_ = base::UniqueFd(wake[0]);
  wakeWrite_ = base::UniqueFd(wake[1]);
  // The thread starts last because serve uses the descriptors set up above. The socket is already
  // listening, so a client may connect as soon as the constructor returns.
  thread_ = std::thread([this] { serve(); });
}

// The byte is never read, so the wake pipe stays readable and ends the poll in serveConnection as
// well as the one in serve. The join comes before the members that the thread uses are destroyed.
ScriptedServer::~ScriptedServer() {
  char b = 1;
  (void)!::write(wakeWrite_.get(), &b, 1);
  thread_.join();
  if (!socketPath_.starts_with('@')) ::unlink(socketPath_.c_str());
  ::rmdir(dir_.c_str());
}

void ScriptedServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    base::UniqueFd fd(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) continue;
    {
      std::lock_guard lock(mu_);
      connected_ = true;
      connections_++;
    }
    serveConnection(fd.get());
    // The socket is closed before connected_ is cleared, so a waiter that wakes finds the
    // connection really over.
    fd.reset();
    {
      std::lock_guard lock(mu_);
      connected_ = false;
    }
    idle_.notify_all();
  }
}

// Returning ends the connection, since the caller then closes the descriptor. Bytes of an
// unfinished message stay in buf until the rest arrives.
void ScriptedServer::serveConnection(int fd) {
  std::vector<uint8_t> buf;
  for (;;) {
    // Take whole messages off the front of what has arrived.
    while (auto size = ninep::sizeField(buf)) {
      // The size counts its own four bytes, and with a type byte and a two-byte tag no message is
      // shorter than 7. The upper bound is 16 MiB.
      if (*size < 7 || *size > (1u << 24)) return;
      if (buf.size() < *size) break;
      std::vector<uint8_t> msg(buf.begin(), buf.begin() + *size);
      buf.erase(buf.begin(), buf.begin() + *size);
      auto f = ninep::decode(msg);
      if (!f) return;
      Request req = toRequest(*f);
      {
        // Recorded before the handler runs, so a request answered by a hang-up is in the
        // transcript too.
        std::lock_guard lock(mu_);
        requests_.push_back(req);
      }
      Reply r = handler_(req);
      // Done before the reply goes out, so the client's next write already fails once it has read
      // the reply.
      if (r.refuseInput) ::shutdown(fd, SHUT_RD);
      if (!r.bytes.empty() && !sendReply(fd, r)) return;
      // Waits up to five seconds for the next request and leaves it unread: closing a Unix socket
      // with unread data gives the peer a reset instead of a plain end of file.
      if (r.reset) {
        pollfd p = {fd, POLLIN, 0};
        ::poll(&p, 1, 5000);
        return;
      }
      if (r.close) return;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    uint8_t chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buf.insert(buf.end(), chunk, chunk + n);
    // Keeps the raw bytes as they came, including those that never form a valid message.
    std::lock_guard lock(mu_);
    received_.insert(received_.end(), chunk, chunk + n);
  }
}

// Waits at most five seconds for an open connection to end, then returns a copy of what there is.
// Before the first connection there is nothing to wait for, so call it once the client has
// finished.
std::vector<Request> ScriptedServer::requests() {
  std::unique_lock lock(mu_);
  idle_.wait_for(lock, std::chrono::seconds(5), [this] { return !connected_; });
  return requests_;
}

std::vector<std::string> ScriptedServer::transcript() {
  std::vector<std::string> out;
  for (const Request& r : requests()) out.push_back(describe(r));
  return out;
}

std::vector<std::string> ScriptedServer::transcriptAfterAttach() {
  std::vector<std::string> all = transcript();
  // Drops at most two lines, and only from the front, so a handshake message sent later stays
  // visible.
  std::size_t skip = 0;
  while (skip < all.size() && skip < 2 &&
         (all[skip].starts_with("Tversion") || all[skip].starts_with("Tattach")))
    skip++;
  return std::vector<std::string>(all.begin() + std::ptrdiff_t(skip), all.end());
}

std::vector<uint8_t> ScriptedServer::received() {
  // Called for its wait alone. It releases mu_ on return, so the lock below can take it.
  requests();
  std::lock_guard lock(mu_);
  return received_;
}

int ScriptedServer::connections() {
  requests();
  std::lock_guard lock(mu_);
  return connections_;
}

}  // namespace support
