// stat and ls: walk, Tstat, clunk for each operand; for a directory a second walk, Topen, Treads of
// min(65535, msize-24) bytes until an empty Rread, clunk, and only then one write per entry.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "bench/floor/floor.h"

// The fields of a stat record that a listing shows; the strings point into the record.
typedef struct {
  uint32_t mode, mtime;
  uint64_t length;
  const uint8_t *name, *uid, *gid;
  size_t nameLen, uidLen, gidLen;
} Entry;

enum { kFixed = 41 };  // size[2] type[2] dev[4] qid[13] mode[4] atime[4] mtime[4] length[8]

// Decodes one stat record, its size field included; 0 when it is malformed.
static int decodeEntry(const uint8_t* rec, size_t n, Entry* e) {
  if (n < kFixed || (size_t)get16(rec) + 2 != n) return 0;
  e->mode = get32(rec + 21);
  e->mtime = get32(rec + 29);
  e->length = get64(rec + 33);
  const uint8_t* strings[4];
  size_t lengths[4];
  size_t at = kFixed;
  for (int i = 0; i < 4; i++) {
    if (n - at < 2) return 0;
    lengths[i] = get16(rec + at);
    if (n - at - 2 < lengths[i]) return 0;
    strings[i] = rec + at + 2;
    at += 2 + lengths[i];
  }
  if (at != n) return 0;
  e->name = strings[0], e->nameLen = lengths[0];
  e->uid = strings[1], e->uidLen = lengths[1];
  e->gid = strings[2], e->gidLen = lengths[2];
  return 1;
}

// One output line: three strings of at most 65535 bytes and the fixed columns.
static char line[3 * 65535 + 64];

static char* append(char* p, const uint8_t* s, size_t n) {
  memcpy(p, s, n);
  return p + n;
}

// The date column of the last mtime converted; entries of one directory mostly share it.
static uint32_t lastMtime;
static char lastDate[12];
static int haveDate;

static void dateColumn(uint32_t mtime, char* out) {
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (!haveDate || mtime != lastMtime) {
    time_t t = (time_t)mtime;
    struct tm tm;
    if (!localtime_r(&t, &tm)) gmtime_r(&t, &tm);
    memcpy(lastDate, months + 3 * tm.tm_mon, 3);
    lastDate[3] = ' ';
    lastDate[4] = tm.tm_mday >= 10 ? (char)('0' + tm.tm_mday / 10) : ' ';
    lastDate[5] = (char)('0' + tm.tm_mday % 10);
    lastDate[6] = ' ';
    lastDate[7] = (char)('0' + tm.tm_hour / 10);
    lastDate[8] = (char)('0' + tm.tm_hour % 10);
    lastDate[9] = ':';
    lastDate[10] = (char)('0' + tm.tm_min / 10);
    lastDate[11] = (char)('0' + tm.tm_min % 10);
    lastMtime = mtime;
    haveDate = 1;
  }
  memcpy(out, lastDate, 12);
}

// Writes an entry at once: its name and a newline, or its long-format line. Fields are joined by
// single spaces, which is what the client's column formatter makes of one line whose fields hold no
// tab, vertical tab, newline, form feed or 0xFF byte.
static void show(const Entry* e, int longFormat) {
  char* p = line;
  if (longFormat) {
    *p++ = e->mode & kDirBit ? 'd' : '-';
    for (int bit = 8; bit >= 0; bit--) *p++ = e->mode >> bit & 1 ? "rwxrwxrwx"[8 - bit] : '-';
    *p++ = ' ';
    p = append(p, e->uid, e->uidLen);
    *p++ = ' ';
    p = append(p, e->gid, e->gidLen);
    *p++ = ' ';
    char digits[20];
    int nd = 0;
    uint64_t v = e->length;
    do digits[nd++] = (char)('0' + v % 10);
    while ((v /= 10) != 0);
    while (nd > 0) *p++ = digits[--nd];
    *p++ = ' ';
    dateColumn(e->mtime, p);
    p += 12;
    *p++ = ' ';
  }
  p = append(p, e->name, e->nameLen);
  *p++ = '\n';
  writeOut(line, (size_t)(p - line));
}

// Walk, Tstat, clunk. The record is copied out of the reply buffer, which the Rclunk reuses.
static uint8_t* statPath(const char* path, size_t* n) {
  walkPath(path);
  uint8_t* p = tbuf + 4;
  *p++ = Tstat;
  p = put16(p, 1);
  p = put32(p, kFid);
  uint32_t size = transact((size_t)(p - tbuf), Rstat);
  if (size < 9 || (size_t)get16(rbuf + 7) + 9 != size) die("malformed Rstat");
  *n = size - 9;
  uint8_t* rec = malloc(*n ? *n : 1);
  if (!rec) die("out of memory");
  memcpy(rec, rbuf + 9, *n);
  clunkFid();
  return rec;
}

void cmdStat(const char* path) {
  size_t n;
  uint8_t* rec = statPath(path, &n);
  Entry e;
  if (!decodeEntry(rec, n, &e)) die("stat %s: malformed Dir", path);
  show(&e, 1);
  free(rec);
}

// Reads the whole open directory. The Rreads are received straight into one growing buffer and
// kept there whole, headers included; every record is checked as it arrives, so that a malformed
// directory shows nothing.
static uint8_t* readDirectory(const char* path, size_t* len) {
  uint32_t room = msize - kIoHeader;
  uint32_t count = room < kDirChunk ? room : kDirChunk;
  size_t cap = 0, used = 0;
  uint8_t* buf = NULL;
  uint64_t offset = 0;
  for (;;) {
    if (cap - used < kRreadHeader + count) {
      cap = cap ? 2 * cap : 4 * (kRreadHeader + count);
      buf = realloc(buf, cap);
      if (!buf) die("out of memory");
    }
    uint8_t* p = tbuf + 4;
    *p++ = Tread;
    p = put16(p, 1);
    p = put32(p, kFid);
    p = put64(p, offset);
    p = put32(p, count);
    put32(tbuf, (uint32_t)(p - tbuf));
    sendRequest(tbuf, (size_t)(p - tbuf));
    uint8_t* msg = buf + used;
    uint32_t size = receiveReply(msg, cap - used, Rread);
    if (size < kRreadHeader) die("malformed Rread");
    uint32_t n = get32(msg + 7);
    if ((uint64_t)n + kRreadHeader != size || n > count) die("malformed Rread");
    if (n == 0) break;
    Entry e;
    for (size_t at = kRreadHeader; at < size;) {
      if (size - at < 2) die("dirread %s: unexpected EOF", path);
      size_t r = 2 + (size_t)get16(msg + at);
      if (size - at < r) die("dirread %s: unexpected EOF", path);
      if (!decodeEntry(msg + at, r, &e)) die("dirread %s: malformed Dir", path);
      at += r;
    }
    offset += n;
    used += size;
  }
  *len = used;
  return buf;
}

void cmdLs(int longFormat, int dirItself, char** paths, int npaths) {
  for (int i = 0; i < npaths; i++) {
    size_t n;
    uint8_t* rec = statPath(paths[i], &n);
    Entry e;
    if (!decodeEntry(rec, n, &e)) die("stat %s: malformed Dir", paths[i]);
    if (dirItself || !(e.mode & kDirBit)) {
      show(&e, longFormat);
      free(rec);
      continue;
    }
    free(rec);
    walkPath(paths[i]);
    openFid(0);
    size_t len;
    uint8_t* dir = readDirectory(paths[i], &len);
    clunkFid();
    for (size_t at = 0; at < len;) {
      uint32_t size = get32(dir + at);
      for (size_t r = at + kRreadHeader; r < at + size;) {
        size_t rn = 2 + (size_t)get16(dir + r);
        decodeEntry(dir + r, rn, &e);
        show(&e, longFormat);
        r += rn;
      }
      at += size;
    }
    free(dir);
  }
}
