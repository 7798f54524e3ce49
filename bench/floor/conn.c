// The connection: dial, version exchange, attach, one request and its reply, walk, open, clunk.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "bench/floor/floor.h"

// One tag serves every request except Tversion, which carries kNoTag.
enum { kTag = 1, kNoTag = 0xFFFF, kRootFid = 1, kMaxWalkNames = 16 };
#define kNoFid 0xFFFFFFFFu

// Holds the proposed size until dial replaces it with the server's answer, which is never larger.
uint32_t msize = kMaxMsize;
uint8_t* tbuf;
uint8_t* rbuf;
static int sock = -1;

void die(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n < 0) n = 0;
  // vsnprintf returns the length it wanted, not what it stored, so a long message is cut to 510
  // bytes, which leaves room for the newline.
  if ((size_t)n > sizeof line - 2) n = sizeof line - 2;
  line[n++] = '\n';
  if (write(2, "floor: ", 7) < 0 || write(2, line, (size_t)n) < 0) _exit(1);
  _exit(1);
}

void writeOut(const void* p, size_t n) {
  const uint8_t* b = p;
  while (n > 0) {
    ssize_t w = write(1, b, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      die("write stdout: %s", strerror(errno));
    }
    b += w;
    n -= (size_t)w;
  }
}

void sendRequest(const uint8_t* msg, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a closed connection an EPIPE error that die can report, where SIGPIPE
    // would by default end the process without a message.
    ssize_t w = send(sock, msg, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      die("write to server: %s", strerror(errno));
    }
    msg += w;
    n -= (size_t)w;
  }
}

uint32_t receiveReply(uint8_t* buf, size_t cap, uint8_t type) {
  size_t have = 0;
  uint32_t size = 0;
  // Reads until the size field is in, then until the whole message is. Once the size is known,
  // have < size <= cap holds before each read, so a read of 0 bytes means the end of the stream
  // and not a full buffer.
  for (;;) {
    if (have >= 4) {
      size = get32(buf);
      // The smallest message is size[4] type[1] tag[2], 7 bytes.
      if (size < 7) die("reply of %u bytes", size);
      if (size > cap) die("reply of %u bytes does not fit %zu", size, cap);
      if (have >= size) break;
    }
    ssize_t n = read(sock, buf + have, cap - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      die("read from server: %s", strerror(errno));
    }
    if (n == 0) die(have == 0 ? "EOF" : "unexpected EOF");
    have += (size_t)n;
  }
  // One request is outstanding at a time, so nothing can follow the reply.
  if (have != size) die("bytes after the reply");
  if (buf[4] == Rerror) {
    // Below 9 bytes there is no string length to read; n = 0 then fails the next check, since 9
    // differs from size.
    uint16_t n = size >= 9 ? get16(buf + 7) : 0;
    if ((size_t)n + 9 != size) die("malformed Rerror");
    die("%.*s", (int)n, (const char*)buf + 9);
  }
  if (buf[4] != type) die("reply type %u, not %u", buf[4], type);
  uint16_t tag = get16(buf + 5);
  if (tag != (type == Rversion ? kNoTag : kTag)) die("reply tag %u", tag);
  return size;
}

// n counts the whole message, its size field included, which is filled in here because callers
// know the length only once the body is built. The reply overwrites the last one in rbuf.
uint32_t transact(size_t n, uint8_t type) {
  put32(tbuf, (uint32_t)n);
  sendRequest(tbuf, n);
  return receiveReply(rbuf, kMaxMsize, type);
}

// The header of a request in tbuf; returns where its body starts.
static uint8_t* header(uint8_t type, uint16_t tag) {
  tbuf[4] = type;
  return put16(tbuf + 5, tag);
}

static uint8_t* putString(uint8_t* p, const char* s, size_t n) {
  if (n > 0xFFFF) die("string too long");
  p = put16(p, (uint16_t)n);
  memcpy(p, s, n);
  return p + n;
}

static void connectTo(const char* path) {
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  size_t n = strlen(path);
  int abstract = path[0] == '@';
  if (n > sizeof addr.sun_path - (abstract ? 0 : 1)) die("socket path too long");
  memcpy(addr.sun_path, path, n);
  socklen_t len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + n);
  if (abstract)
    addr.sun_path[0] = 0;
  else
    len++;
  sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) die("socket: %s", strerror(errno));
  while (connect(sock, (struct sockaddr*)&addr, len) != 0)
    if (errno != EINTR) die("connect %s: %s", path, strerror(errno));
}

// Has to run before any other request: it allocates both buffers, connects, settles msize and
// attaches kRootFid, from which walkPath starts.
void dial(const char* socketPath) {
  const char* aname = getenv("QUARN_UNAME");
  if (!aname || !*aname) die("QUARN_UNAME not set");
  const char* uname = getenv("USER");
  if (!uname || !*uname) uname = "none";
  tbuf = malloc(kMaxMsize);
  rbuf = malloc(kMaxMsize);
  if (!tbuf || !rbuf) die("out of memory");
  connectTo(socketPath);

  uint8_t* p = header(Tversion, kNoTag);
  p = put32(p, kMaxMsize);
  p = putString(p, "9P2000", 6);
  uint32_t n = transact((size_t)(p - tbuf), Rversion);
  // The fixed part is the 7-byte header, msize[4] and the string's length[2], 13 bytes; with
  // "9P2000" the reply is 19.
  if (n < 13 || (size_t)get16(rbuf + 11) + 13 != n) die("malformed Rversion");
  msize = get32(rbuf + 7);
  if (msize > kMaxMsize) die("invalid msize %u in Rversion", msize);
  if (get16(rbuf + 11) != 6 || memcmp(rbuf + 13, "9P2000", 6) != 0) die("invalid version in Rversion");
  // Later code subtracts kIoHeader from msize to size its reads and writes; a result of 0 would
  // leave them no data to carry, and a smaller msize would wrap around.
  if (msize <= kIoHeader) die("msize %u leaves no room for data", msize);

  p = header(Tattach, kTag);
  p = put32(p, kRootFid);
  p = put32(p, kNoFid);
  p = putString(p, uname, strlen(uname));
  p = putString(p, aname, strlen(aname));
  if (transact((size_t)(p - tbuf), Rattach) != 20) die("malformed Rattach");
}

// Sends the names in batches of up to 16, so 20 names take two Twalks, of 16 and 4. A path without
// names, such as "/", still sends one empty Twalk, which makes kFid a second fid for the root.
void walkPath(const char* path) {
  // Names are the pieces between slashes, less the empty ones and ".".
  const char* names[kMaxWalkNames];
  size_t lengths[kMaxWalkNames];
  const char* s = path;
  int established = 0;
  do {
    int batch = 0;
    while (*s && batch < kMaxWalkNames) {
      const char* end = strchr(s, '/');
      if (!end) end = s + strlen(s);
      size_t n = (size_t)(end - s);
      if (n > 0 && !(n == 1 && s[0] == '.')) {
        names[batch] = s;
        lengths[batch++] = n;
      }
      s = *end ? end + 1 : end;
    }
    uint8_t* p = header(Twalk, kTag);
    // The first Twalk makes kFid from the root; later ones move kFid onward from where it stands.
    p = put32(p, established ? kFid : kRootFid);
    p = put32(p, kFid);
    p = put16(p, (uint16_t)batch);
    for (int i = 0; i < batch; i++) {
      // The 2 is the name's length field. As msize is at most kMaxMsize, this also keeps the names
      // inside tbuf.
      if ((size_t)(p - tbuf) + 2 + lengths[i] > msize) die("walk of %s does not fit a message", path);
      p = putString(p, names[i], lengths[i]);
    }
    uint32_t n = transact((size_t)(p - tbuf), Rwalk);
    if (n < 9 || n != 9 + 13u * get16(rbuf + 7)) die("malformed Rwalk");
    // A walk that stops partway is answered with fewer qids than names sent, not with an Rerror.
    if (get16(rbuf + 7) != batch) die("file '%s' not found", path);
    established = 1;
    // Skip separators and "." pieces so that a path ending in them needs no further batch.
    while (*s == '/' || (s[0] == '.' && (s[1] == '/' || s[1] == 0))) s++;
  } while (*s);
}

void openFid(uint8_t mode) {
  uint8_t* p = header(Topen, kTag);
  p = put32(p, kFid);
  *p++ = mode;
  // An Ropen is the 7-byte header, qid[13] and iounit[4].
  if (transact((size_t)(p - tbuf), Ropen) != 24) die("malformed Ropen");
}

// Releases kFid on the server, so that the next walkPath can make it again from the root.
void clunkFid(void) {
  uint8_t* p = header(Tclunk, kTag);
  p = put32(p, kFid);
  (void)transact((size_t)(p - tbuf), Rclunk);
}
