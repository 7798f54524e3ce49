#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// The 9P2000 messages: one struct for every T- and R-message, encoded and decoded from one table of
// field layouts. Strings and data are borrowed views into the buffer they were decoded from (or are
// to be encoded from); nothing here does I/O.
namespace ninep {

inline constexpr std::string_view kVersion = "9P2000";
inline constexpr uint16_t kNoTag = 0xFFFF;
inline constexpr uint32_t kNoFid = 0xFFFFFFFF;
inline constexpr std::size_t kMaxWalkNames = 16;
inline constexpr std::size_t kMaxStringLength = 0xFFFF;
// Room a Tread/Rread or Twrite header takes out of a message of msize bytes.
inline constexpr uint32_t kIoHeaderSize = 24;
// Bytes in front of the body of every message: size[4] type[1] tag[2]. This and the other sizes of
// fixed fronts below are checked against the table of layouts when the codec is compiled.
inline constexpr std::size_t kHeaderSize = 7;
// Where the type byte sits in a message: right after its size field.
inline constexpr std::size_t kTypeOffset = 4;

inline constexpr uint32_t kDirBit = 0x80000000;     // DMDIR in a mode or perm
inline constexpr uint32_t kAppendBit = 0x40000000;  // DMAPPEND
inline constexpr uint32_t kExclBit = 0x20000000;    // DMEXCL
inline constexpr uint8_t kQidDir = 0x80;            // QTDIR in a qid type

// Open modes.
inline constexpr uint8_t kOread = 0;
inline constexpr uint8_t kOwrite = 1;
inline constexpr uint8_t kOrdwr = 2;
inline constexpr uint8_t kOexec = 3;
inline constexpr uint8_t kOtrunc = 0x10;
inline constexpr uint8_t kOrclose = 0x40;

enum MsgType : uint8_t {
  Tversion = 100,
  Rversion,
  Tauth,
  Rauth,
  Tattach,
  Rattach,
  Terror,  // never valid on the wire
  Rerror,
  Tflush,
  Rflush,
  Twalk,
  Rwalk,
  Topen,
  Ropen,
  Tcreate,
  Rcreate,
  Tread,
  Rread,
  Twrite,
  Rwrite,
  Tclunk,
  Rclunk,
  Tremove,
  Rremove,
  Tstat,
  Rstat,
  Twstat,
  Rwstat,
};

struct Qid {
  uint8_t type = 0;
  uint32_t vers = 0;
  uint64_t path = 0;
  bool operator==(const Qid&) const = default;
};

// One message. Only the fields of its type's layout are encoded or decoded.
struct Fcall {
  uint8_t type = 0;
  uint16_t tag = 0;
  uint32_t fid = 0;
  uint32_t afid = 0;
  uint32_t newfid = 0;
  uint32_t msize = 0;
  uint32_t perm = 0;
  uint32_t iounit = 0;
  uint32_t count = 0;  // Tread's requested count, Rwrite's acknowledged count
  uint16_t oldtag = 0;
  uint8_t mode = 0;
  uint64_t offset = 0;
  Qid qid;
  std::string_view version;
  std::string_view uname;
  std::string_view aname;
  std::string_view ename;
  std::string_view name;
  uint16_t nwname = 0;
  std::array<std::string_view, kMaxWalkNames> wname{};
  uint16_t nwqid = 0;
  std::array<Qid, kMaxWalkNames> wqid{};
  std::span<const uint8_t> data;  // Rread and Twrite; its length is the count on the wire
  std::span<const uint8_t> stat;  // Rstat and Twstat: one stat record, its own size field included
};

// The name of a message type, as "Twalk"; empty for a type that 9P2000 does not allow.
std::string_view typeName(uint8_t type);

// Encodes a message, size field first, replacing the contents of out. Fails with "string too long"
// when a string field (or the stat record) is longer than 65535 bytes, and with "too many walk
// elements" when nwname or nwqid is above 16; out is then left empty.
base::Result<> encode(const Fcall& f, std::vector<uint8_t>& out);

// Where decoding stopped in a malformed message: the offset from the message's first byte of the
// field that could not be decoded (or of the first byte left over), and the message's tag when its
// fixed front could be read at all.
struct DecodeFailure {
  std::size_t position = 0;
  uint16_t tag = kNoTag;
};

// Decodes one whole message, its size field included. A message is malformed when it is shorter than
// its type's fields need, has bytes left after them, has an unknown type, carries more than 16 walk
// names or qids, or a count that does not match the bytes that follow it.
std::expected<Fcall, DecodeFailure> decode(std::span<const uint8_t> message);

// The same into f, so that a caller that keeps the decoded message in a place of its own need not
// copy it there: returns where decoding stopped when the message is malformed. The fields outside the message
// type's layout keep what they held, and after a failure f holds what was decoded before it.
std::optional<DecodeFailure> decodeInto(std::span<const uint8_t> message, Fcall& f);

// The leading size field of a message; nullopt while fewer than its 4 bytes have arrived.
std::optional<uint32_t> sizeField(std::span<const uint8_t> bytes);

// The bytes of an Rread in front of its data: size[4] type[1] tag[2] count[4].
inline constexpr std::size_t kRreadFrontSize = 11;

// The bytes of an Rstat in front of its stat record: size[4] type[1] tag[2] n[2].
inline constexpr std::size_t kRstatFrontSize = 9;

// What the front of an Rread tells.
struct RreadFront {
  uint16_t tag = 0;
  uint32_t count = 0;  // the data that follow the front, which end the message
};

// Decodes the first kRreadFrontSize bytes of a message when they are the front of an Rread whose
// count is what its size field leaves after the front, so that the message is well formed once its
// data have followed; nullopt for the front of any other message.
std::optional<RreadFront> decodeRreadFront(std::span<const uint8_t> front);

// The front of an Rread of count bytes, as encode makes it: the message is these bytes followed by
// the data. The caller keeps count within what a message size allows.
std::array<uint8_t, kRreadFrontSize> encodeRreadFront(uint16_t tag, uint32_t count);

// The bytes of a Tread: size[4] type[1] tag[2] fid[4] offset[8] count[4].
inline constexpr std::size_t kTreadSize = 23;

// A Tread, as encode makes it.
std::array<uint8_t, kTreadSize> encodeTread(uint16_t tag, uint32_t fid, uint64_t offset, uint32_t count);

// The bytes of a Twrite in front of its data: size[4] type[1] tag[2] fid[4] offset[8] count[4].
inline constexpr std::size_t kTwriteHeadSize = 23;

// The front of a Twrite of data, as encode makes it: the message is these bytes followed by data.
// The caller keeps data within what a message size allows.
std::array<uint8_t, kTwriteHeadSize> encodeTwriteHead(uint16_t tag, uint32_t fid, uint64_t offset,
                                                      std::span<const uint8_t> data);

// What an Rwrite tells.
struct RwriteReply {
  uint16_t tag = 0;
  uint32_t count = 0;  // the bytes the server took
};

// Decodes one whole message when it is a well-formed Rwrite; nullopt for any other message, which
// decodeInto then tells about.
std::optional<RwriteReply> decodeRwrite(std::span<const uint8_t> message);

}  // namespace ninep
