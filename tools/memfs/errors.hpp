/*
 * Gives failures a fixed wording that several sources can share; FileData, for one, passes
 * kNoSpace to base::fail. The views point at string literals, so they stay valid for the whole
 * run.
 */
#pragma once

#include <string_view>

// The texts of the server's Rerror replies: short, lower case, as a file server usually words them.
namespace memfs::errors {

inline constexpr std::string_view kNotFound = "file does not exist";
inline constexpr std::string_view kExists = "file exists";
inline constexpr std::string_view kPermission = "permission denied";
inline constexpr std::string_view kNotEmpty = "directory not empty";
inline constexpr std::string_view kUnknownFid = "unknown fid";
inline constexpr std::string_view kFidInUse = "fid in use";
inline constexpr std::string_view kTooManyFids = "too many fids";
inline constexpr std::string_view kFileOpen = "file is open";
inline constexpr std::string_view kNotOpen = "file not open";
inline constexpr std::string_view kNotOpenForRead = "file not open for reading";
inline constexpr std::string_view kNotOpenForWrite = "file not open for writing";
inline constexpr std::string_view kNotDir = "not a directory";
inline constexpr std::string_view kIsDir = "is a directory";
inline constexpr std::string_view kBadDirOffset = "bad offset in directory read";
// A directory read returns whole entries, and a reply of zero bytes would look like the end of the
// directory, so a count below one entry has to be an error.
inline constexpr std::string_view kCountTooSmall = "count too small for directory entry";
inline constexpr std::string_view kIllegalMode = "illegal mode";
inline constexpr std::string_view kIllegalName = "illegal name";
inline constexpr std::string_view kNameTooLong = "name too long";
inline constexpr std::string_view kFileTooLarge = "file too large";
// FileData::write and resize fail with this before changing anything: with a limit of 100 and 90
// used, growing a file by 11 is refused because only 10 are left.
inline constexpr std::string_view kNoSpace = "file system full";
inline constexpr std::string_view kBadStat = "malformed stat";
inline constexpr std::string_view kCannotChange = "cannot change that field";
// In 9P an error in reply to Tauth tells the client to go on without authentication.
inline constexpr std::string_view kNoAuth = "authentication not required";
inline constexpr std::string_view kNotVersioned = "version not negotiated";
inline constexpr std::string_view kMsizeTooSmall = "msize too small";
inline constexpr std::string_view kReplyTooLarge = "reply too large for msize";
inline constexpr std::string_view kMalformed = "malformed message";
inline constexpr std::string_view kUnexpected = "unexpected message type";
inline constexpr std::string_view kExclusive = "exclusive use file already open";
inline constexpr std::string_view kNoMemory = "out of memory";
inline constexpr std::string_view kCannotEncode = "reply cannot be encoded";

}  // namespace memfs::errors
