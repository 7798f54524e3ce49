// The floor client: the least a client can do for each benchmark workload. It sends the same
// requests as quarn-vorn, in the same order and with the same counts, from a request buffer and a
// reply buffer allocated once, one write per request. It trusts the server to be well behaved, but
// it checks every length it is sent, so a short or malformed reply ends the run with a message
// instead of a crash.
#ifndef FLOOR_H
#define FLOOR_H

#include <stddef.h>
#include <stdint.h>

enum {
  kMaxMsize = 131072,  // proposed in Tversion; the most any reply may hold
  kIoHeader = 24,      // room a Tread or Twrite header takes out of a message
  kTwriteHeader = 23,  // size[4] type[1] tag[2] fid[4] offset[8] count[4]
  kRreadHeader = 11,   // size[4] type[1] tag[2] count[4]
  kCopyChunk = 32768,  // the most one file Tread asks for, and one read of standard input
  kDirChunk = 65535,   // the most one directory Tread asks for
  kFid = 2,            // every command walks one path at a time, so every walk makes fid 2
};

enum {
  Tversion = 100,
  Rversion,
  Tattach = 104,
  Rattach,
  Rerror = 107,
  Twalk = 110,
  Rwalk,
  Topen,
  Ropen,
  Tread = 116,
  Rread,
  Twrite,
  Rwrite,
  Tclunk,
  Rclunk,
  Tstat = 124,
  Rstat,
};

#define kDirBit 0x80000000u

// Little-endian fields.
static inline uint8_t* put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  return p + 2;
}
static inline uint8_t* put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
  return p + 4;
}
static inline uint8_t* put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
  return p + 8;
}
static inline uint16_t get16(const uint8_t* p) {
  return (uint16_t)(p[0] | p[1] << 8);
}
static inline uint32_t get32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline uint64_t get64(const uint8_t* p) {
  return (uint64_t)get32(p) | (uint64_t)get32(p + 4) << 32;
}

// Ends the run: "floor: " and the formatted message on standard error, exit status 1.
_Noreturn void die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The connection (conn.c). The request buffer and the reply buffer hold kMaxMsize bytes each.
extern uint32_t msize;  // negotiated in the version exchange
extern uint8_t* tbuf;   // requests are built here
extern uint8_t* rbuf;   // replies land here
void dial(const char* socketPath);
void sendRequest(const uint8_t* msg, size_t n);
// Reads one whole reply into buf (at most cap bytes) and checks that it has the expected type; an
// Rerror ends the run with its text. Returns the reply's size.
uint32_t receiveReply(uint8_t* buf, size_t cap, uint8_t type);
// Sends the request of n bytes in tbuf and receives the reply into rbuf.
uint32_t transact(size_t n, uint8_t type);
void walkPath(const char* path);  // from the root fid to kFid
void openFid(uint8_t mode);
void clunkFid(void);
void writeOut(const void* p, size_t n);  // all of it to standard output; a failure ends the run

// The commands (transfer.c, listing.c).
void cmdRead(const char* path);
void cmdWrite(const char* path);
void cmdRdwr(const char* path);
void cmdStat(const char* path);
void cmdLs(int longFormat, int dirItself, char** paths, int npaths);

#endif
