// read, write and rdwr: file Treads of min(32768, msize-24) bytes until an empty Rread; one Twrite
// sequence per read of standard input, each Twrite at most msize-24 bytes.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bench/floor/floor.h"

enum { kOread = 0, kOwrite = 1, kOrdwr = 2 };

static uint32_t dataRoom(void) {
  return msize - kIoHeader;
}

// Copies the open file from its start to standard output, one write per Rread.
static void copyOut(void) {
  uint32_t count = dataRoom() < kCopyChunk ? dataRoom() : kCopyChunk;
  uint64_t offset = 0;
  for (;;) {
    uint8_t* p = tbuf + 4;
    *p++ = Tread;
    p = put16(p, 1);
    p = put32(p, kFid);
    p = put64(p, offset);
    p = put32(p, count);
    uint32_t size = transact((size_t)(p - tbuf), Rread);
    if (size < kRreadHeader) die("malformed Rread");
    uint32_t n = get32(rbuf + 7);
    if ((uint64_t)n + kRreadHeader != size || n > count) die("malformed Rread");
    if (n == 0) return;
    writeOut(rbuf + kRreadHeader, n);
    offset += n;
  }
}

// Writes n bytes at *offset in Twrites of at most msize-24 bytes. The bytes must have
// kTwriteHeader writable bytes in front of them: each Twrite's header goes right before its data
// (over bytes already acknowledged), so every request leaves in one write without a copy.
static void writeData(uint8_t* data, size_t n, uint64_t* offset) {
  size_t total = 0;
  do {
    size_t k = n - total < dataRoom() ? n - total : dataRoom();
    uint8_t* msg = data + total - kTwriteHeader;
    uint8_t* p = put32(msg, (uint32_t)(kTwriteHeader + k));
    *p++ = Twrite;
    p = put16(p, 1);
    p = put32(p, kFid);
    p = put64(p, *offset);
    put32(p, (uint32_t)k);
    sendRequest(msg, kTwriteHeader + k);
    if (receiveReply(rbuf, kMaxMsize, Rwrite) != 11) die("malformed Rwrite");
    uint32_t acked = get32(rbuf + 7);
    if (acked > k) die("invalid write result");
    if (acked == 0 && k > 0) die("write made no progress");
    *offset += acked;
    total += acked;
  } while (total < n);
}

static size_t readStdin(uint8_t* buf, size_t n) {
  for (;;) {
    ssize_t r = read(0, buf, n);
    if (r >= 0) return (size_t)r;
    if (errno != EINTR) die("read stdin: %s", strerror(errno));
  }
}

void cmdRead(const char* path) {
  walkPath(path);
  openFid(kOread);
  copyOut();
  clunkFid();
}

void cmdWrite(const char* path) {
  walkPath(path);
  openFid(kOwrite);
  // Standard input is read straight into the request buffer, behind the room for the header.
  uint8_t* data = tbuf + kTwriteHeader;
  uint64_t offset = 0;
  for (;;) {
    size_t n = readStdin(data, kCopyChunk);
    if (n == 0) break;
    writeData(data, n, &offset);
  }
  clunkFid();
}

void cmdRdwr(const char* path) {
  walkPath(path);
  openFid(kOrdwr);
  // All of standard input, held with room for one Twrite header in front. The buffer grows the way
  // the client's does (doubling, at least one copy block free for each read), so the reads of
  // standard input are the same.
  size_t cap = 0, used = 0;
  uint8_t* input = NULL;
  for (;;) {
    if (cap - used < kCopyChunk) {
      size_t grown = 2 * cap > used + kCopyChunk ? 2 * cap : used + kCopyChunk;
      input = realloc(input, kTwriteHeader + grown);
      if (!input) die("out of memory");
      cap = grown;
    }
    size_t n = readStdin(input + kTwriteHeader + used, cap - used);
    if (n == 0) break;
    used += n;
  }
  uint64_t offset = 0;
  writeData(input + kTwriteHeader, used, &offset);
  copyOut();
  clunkFid();
}
