// The load of the server benchmark (bench/server): many clients at once, each on its own thread and
// connection, reading one file whole again and again or stating one path again and again.
//
//   load SOCKET read PATH CLIENTS ROUNDS [COUNT]   each client reads PATH whole ROUNDS times, each
//                                                  Tread asking for COUNT bytes (the iounit, msize
//                                                  less 24, unless given)
//   load SOCKET stat PATH CLIENTS ROUNDS           each client walks to PATH, stats and clunks ROUNDS
//                                                  times
//
// Prints one line: "bytes N ops N seconds S", the bytes read or the stats made by all clients
// together and the wall time from the first request to the last reply. Any failure ends the run
// with a message on standard error and exit status 1.
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

enum {
  kMsize = 131072,
  kTversion = 100,
  kTattach = 104,
  kRerror = 107,
  kTwalk = 110,
  kTopen = 112,
  kTread = 116,
  kTclunk = 120,
  kTstat = 124,
  kRootFid = 1,
  kFid = 2,
};

static const char* socketPath;
static const char* path;
static int reading;
static long rounds;
static uint32_t readCount;  // what each Tread asks for; 0 for the iounit
static pthread_barrier_t ready;

static void die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("load: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(1);
}

struct client {
  int fd;
  uint8_t* buf;
  uint32_t iounit;
  uint64_t bytes;
  uint64_t ops;
};

static uint8_t* put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  return p + 2;
}
static uint8_t* put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
  return p + 4;
}
static uint8_t* put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
  return p + 8;
}
static uint8_t* putstr(uint8_t* p, const char* s, size_t n) {
  p = put16(p, (uint16_t)n);
  memcpy(p, s, n);
  return p + n;
}
static uint32_t get32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Sends the request built in c->buf up to end and reads its reply into c->buf; returns its size.
static uint32_t transact(struct client* c, uint8_t* end, uint8_t type) {
  uint32_t n = (uint32_t)(end - c->buf);
  put32(c->buf, n);
  c->buf[4] = type;
  put16(c->buf + 5, 1);
  for (uint32_t sent = 0; sent < n;) {
    ssize_t k = send(c->fd, c->buf + sent, n - sent, MSG_NOSIGNAL);
    if (k <= 0) die("send failed");
    sent += (uint32_t)k;
  }
  uint32_t have = 0, size = 7;
  while (have < size) {
    ssize_t k = recv(c->fd, c->buf + have, kMsize - have, 0);
    if (k <= 0) die("the server ended the connection");
    have += (uint32_t)k;
    if (have >= 4) size = get32(c->buf);
    if (size < 7 || size > kMsize) die("a reply of %u bytes", size);
  }
  if (c->buf[4] == kRerror) die("%s: %.*s", path, (int)(c->buf[7] | c->buf[8] << 8), (const char*)c->buf + 9);
  if (c->buf[4] != type + 1) die("a reply of type %d to %d", c->buf[4], type);
  return size;
}

static void walkToPath(struct client* c) {
  uint8_t* p = put32(put32(c->buf + 7, kRootFid), kFid);
  uint8_t* count = p;
  p += 2;
  uint16_t names = 0;
  for (const char* s = path; *s;) {
    while (*s == '/') s++;
    const char* e = s;
    while (*e && *e != '/') e++;
    if (e > s) {
      p = putstr(p, s, (size_t)(e - s));
      names++;
    }
    s = e;
  }
  put16(count, names);
  transact(c, p, kTwalk);
}

static void clunk(struct client* c) {
  transact(c, put32(c->buf + 7, kFid), kTclunk);
}

static void* run(void* arg) {
  struct client* c = arg;
  pthread_barrier_wait(&ready);
  for (long r = 0; r < rounds; r++) {
    walkToPath(c);
    if (reading) {
      uint8_t* p = put32(c->buf + 7, kFid);
      *p++ = 0;
      transact(c, p, kTopen);
      for (uint64_t offset = 0;;) {
        p = put32(put64(put32(c->buf + 7, kFid), offset), readCount ? readCount : c->iounit);
        transact(c, p, kTread);
        uint32_t n = get32(c->buf + 7);
        if (n == 0) break;
        offset += n;
        c->bytes += n;
      }
    } else {
      transact(c, put32(c->buf + 7, kFid), kTstat);
    }
    clunk(c);
    c->ops++;
  }
  return NULL;
}

static void connectClient(struct client* c) {
  c->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a = {.sun_family = AF_UNIX};
  if (strlen(socketPath) >= sizeof a.sun_path) die("socket path too long");
  strcpy(a.sun_path, socketPath);
  if (c->fd < 0 || connect(c->fd, (struct sockaddr*)&a, sizeof a) != 0)
    die("cannot connect to %s", socketPath);
  c->buf = malloc(kMsize);
  if (!c->buf) die("out of memory");
  uint8_t* p = putstr(put32(c->buf + 7, kMsize), "9P2000", 6);
  transact(c, p, kTversion);
  c->iounit = get32(c->buf + 7) - 24;
  if (readCount > c->iounit) die("a count of %u past the iounit %u", readCount, c->iounit);
  p = putstr(putstr(put32(put32(c->buf + 7, kRootFid), ~0u), "bench", 5), "", 0);
  transact(c, p, kTattach);
}

static double seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  reading = argc >= 3 && strcmp(argv[2], "read") == 0;
  if (!(argc == 6 || (reading && argc == 7)) || (!reading && strcmp(argv[2], "stat") != 0))
    die("usage: load SOCKET read PATH CLIENTS ROUNDS [COUNT] | load SOCKET stat PATH CLIENTS ROUNDS");
  socketPath = argv[1];
  path = argv[3];
  int clients = atoi(argv[4]);
  rounds = atol(argv[5]);
  if (clients < 1 || rounds < 1) die("want at least one client and one round");
  if (argc == 7) {
    long n = atol(argv[6]);
    if (n < 1) die("want a count of at least one byte");
    readCount = (uint32_t)(n < kMsize ? n : kMsize);
  }
  struct client* cs = calloc((size_t)clients, sizeof *cs);
  pthread_t* threads = calloc((size_t)clients, sizeof *threads);
  if (!cs || !threads) die("out of memory");
  for (int i = 0; i < clients; i++) connectClient(&cs[i]);
  pthread_barrier_init(&ready, NULL, (unsigned)clients + 1);
  for (int i = 0; i < clients; i++)
    if (pthread_create(&threads[i], NULL, run, &cs[i]) != 0) die("cannot start a client thread");
  pthread_barrier_wait(&ready);
  double start = seconds();
  uint64_t bytes = 0, ops = 0;
  for (int i = 0; i < clients; i++) {
    pthread_join(threads[i], NULL);
    bytes += cs[i].bytes;
    ops += cs[i].ops;
  }
  printf("bytes %llu ops %llu seconds %.6f\n", (unsigned long long)bytes, (unsigned long long)ops,
         seconds() - start);
  return 0;
}
