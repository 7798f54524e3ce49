/*
 * Checks that the message decoder and encoder agree on arbitrary bytes. Input the decoder refuses
 * passes if the error position is plausible. Accepted input must encode back to the same bytes and
 * decode again to equal fields, and the first rule broken is returned as the error.
 */
#include <algorithm>
#include <vector>

#include "base/format.hpp"
#include "fuzz/checks/checks.hpp"
#include "ninep/fcall.hpp"

namespace fuzz {
namespace {

bool sameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::ranges::equal(a, b);
}

// Whether two decoded messages hold the same values in every field.
bool sameFields(const ninep::Fcall& a, const ninep::Fcall& b) {
  if (a.type != b.type || a.tag != b.tag || a.fid != b.fid || a.afid != b.afid || a.newfid != b.newfid ||
      a.msize != b.msize || a.perm != b.perm || a.iounit != b.iounit || a.count != b.count ||
      a.oldtag != b.oldtag || a.mode != b.mode || a.offset != b.offset || a.qid != b.qid ||
      a.version != b.version || a.uname != b.uname || a.aname != b.aname || a.ename != b.ename ||
      a.name != b.name || a.nwname != b.nwname || a.nwqid != b.nwqid || !sameBytes(a.data, b.data) ||
      !sameBytes(a.stat, b.stat))
    return false;
  // Only the entries in use are compared; the counts were found equal above, so a's count bounds
  // both arrays.
  return std::equal(a.wname.begin(), a.wname.begin() + a.nwname, b.wname.begin()) &&
         std::equal(a.wqid.begin(), a.wqid.begin() + a.nwqid, b.wqid.begin());
}

}  // namespace

base::Result<> checkMessage(Input input) {
  auto decoded = ninep::decode(input);
  if (!decoded) {
    // A position equal to the size is allowed, as for truncated input: with 7 bytes, 7 passes and
    // 8 fails.
    if (decoded.error().position > input.size())
      return base::failf("failure at %d, past the end of %d bytes", decoded.error().position, input.size());
    return {};
  }
  const ninep::Fcall& f = *decoded;
  if (ninep::typeName(f.type).empty()) return base::failf("decoded a message of unknown type %d", f.type);
  // Must precede sameFields, which walks the arrays by these counts.
  if (f.nwname > ninep::kMaxWalkNames || f.nwqid > ninep::kMaxWalkNames)
    return base::failf("decoded %d names and %d qids", f.nwname, f.nwqid);
  std::vector<uint8_t> encoded;
  if (auto e = ninep::encode(f, encoded); !e)
    return base::failf("a decoded %s does not encode: %v", ninep::typeName(f.type), e.error());
  // Also catches a decoder that ignores trailing bytes or accepts two spellings of one message.
  if (!sameBytes(encoded, input))
    return base::failf("a decoded %s encodes to %d other bytes", ninep::typeName(f.type), encoded.size());
  auto again = ninep::decode(encoded);
  if (!again) return base::failf("a re-encoded %s does not decode", ninep::typeName(f.type));
  // The bytes are equal by now, so a difference means decoding depends on something besides them.
  if (!sameFields(f, *again))
    return base::failf("a re-encoded %s decodes to other fields", ninep::typeName(f.type));
  return {};
}

}  // namespace fuzz
