#include "tools/memfs/session.hpp"

#include <algorithm>
#include <iterator>
#include <new>

#include "ninep/dir.hpp"
#include "ninep/trace.hpp"
#include "tools/memfs/errors.hpp"

namespace memfs {

using ninep::Fcall;

namespace {

// A Twstat record's field that holds this record's value is left as it is.
constexpr ninep::DirView kUnchanged = ninep::unchangedDir<ninep::DirView>();
// The open mode bits the server knows: the access mode, truncation and remove-on-clunk.
constexpr uint8_t kOpenModeBits = 3 | ninep::kOtrunc | ninep::kOrclose;

std::unexpected<base::Error> refuse(std::string_view text) {
  return base::fail(text);
}

bool writes(uint8_t mode) {
  uint8_t access = mode & 3;
  return access == ninep::kOwrite || access == ninep::kOrdwr || (mode & ninep::kOtrunc);
}

bool reads(uint8_t mode) {
  uint8_t access = mode & 3;
  return access == ninep::kOread || access == ninep::kOrdwr || access == ninep::kOexec;
}

// The access bits an open mode needs.
uint32_t neededFor(uint8_t mode) {
  static constexpr uint32_t kByAccess[] = {kNeedRead, kNeedWrite, kNeedRead | kNeedWrite, kNeedExec};
  uint32_t need = kByAccess[mode & 3];
  if (mode & ninep::kOtrunc) need |= kNeedWrite;
  return need;
}

// The version the server speaks for the one a client proposes: 9P2000 itself or a dotted variant of it.
bool speaks(std::string_view proposed) {
  return proposed == ninep::kVersion ||
         (proposed.starts_with(ninep::kVersion) && proposed[ninep::kVersion.size()] == '.');
}

}  // namespace

Session::Session(Tree& tree, uint32_t maxMsize, std::size_t maxFids, Held* held)
    : tree_(tree), maxMsize_(maxMsize), maxFids_(maxFids), held_(held) {}

Session::~Session() {
  forgetAll();
}

uint32_t Session::messageLimit() const {
  return msize_ ? msize_ : std::min(maxMsize_, kUnversionedLimit);
}

namespace {

// An Rerror with text.
Fcall errorReply(uint16_t tag, std::string_view text) {
  Fcall e;
  e.type = ninep::Rerror;
  e.tag = tag;
  e.ename = text;
  return e;
}

// Encodes an Rerror with text into reply, leaving it no data.
void encodeError(const Fcall& error, EncodedReply& reply) {
  reply.data.clear();
  reply.dataSize = 0;
  (void)ninep::encode(error, reply.head);
}

}  // namespace

void Session::answer(std::span<const uint8_t> message, EncodedReply& reply) {
  (void)answer(message, reply, SIZE_MAX, Held::Use::inFlight);
}

// Any reply but an Rread fits in kLongestSmallReply: the longest, an Rstat, is its front and a stat
// record whose four strings are names at their longest.
static_assert(kLongestSmallReply >= ninep::kRstatFrontSize + ninep::kMinDirSize + 4 * kMaxNameLength);

std::size_t Session::longestReply(const Fcall& req) const {
  if (req.type == ninep::Tread && versioned()) return ninep::kRreadFrontSize + std::min(req.count, iounit());
  return kLongestSmallReply;
}

bool Session::answer(std::span<const uint8_t> message, EncodedReply& reply, std::size_t spare,
                     Held::Use use) {
  reply.data.clear();
  reply.dataSize = 0;
  Fcall req;
  auto failure = ninep::decodeInto(message, req);
  // Any reply but an Rread fits what a reply queue has from its start: only those need to ask.
  if (held_ && (spare < kLongestSmallReply || (!failure && req.type == ninep::Tread))) {
    const std::size_t longest = failure ? kLongestSmallReply : longestReply(req);
    if (longest > spare && !held_->allows(longest - spare, use)) return false;
  }
  // An allocation that fails while a request is served fails that request alone; one that fails
  // again while its Rerror is made reaches the caller. That Rerror is not traced: its line would
  // need memory too.
  try {
    if (failure) {
      if (trace_) trace_(ninep::malformedTraceLine(message, failure->position));
      // kNoTag when the message is too short to carry one.
      sendError(errorReply(failure->tag, errors::kMalformed), reply);
      return true;
    }
    if (trace_) trace_(ninep::traceLine(req, req.data.size()));
    send(respond(req), reply);
  } catch (const std::bad_alloc&) {
    encodeError(errorReply(req.tag, errors::kNoMemory), reply);
  }
  return true;
}

void Session::answer(std::span<const uint8_t> message, std::vector<uint8_t>& reply) {
  EncodedReply whole;
  whole.head.swap(reply);
  answer(message, whole);
  for (std::span<const uint8_t> piece : whole.data)
    whole.head.insert(whole.head.end(), piece.begin(), piece.end());
  reply.swap(whole.head);
}

void Session::send(const Answer& a, EncodedReply& reply) {
  const Fcall& r = a.message;
  std::size_t dataSize = r.data.size();
  if (const FileBytes& file = a.fileBytes; file.data) {
    // The file's bytes stay where the tree holds them, and the reply's head is the Rread's front.
    dataSize = file.data->read(file.offset, file.count, reply.data);
    reply.dataSize = dataSize;
    const auto front = ninep::encodeRreadFront(r.tag, uint32_t(dataSize));
    reply.head.assign(front.begin(), front.end());
  } else if (!ninep::encode(r, reply.head)) {
    // Every string the tree holds is short enough to encode; this is for one that is not.
    return sendError(errorReply(r.tag, errors::kCannotEncode), reply);
  }
  // A reply that the connection's messages cannot hold, such as the stat record of a file with long
  // names at a small msize, is answered with an error that they can.
  if (reply.size() > messageLimit()) return sendError(errorReply(r.tag, errors::kReplyTooLarge), reply);
  if (trace_) trace_(ninep::traceLine(r, dataSize));
}

void Session::sendError(const Fcall& error, EncodedReply& reply) {
  encodeError(error, reply);
  if (trace_) trace_(ninep::traceLine(error, 0));
}

Session::Handler Session::handlerFor(uint8_t type) {
  // One entry per T-message, in the order of their type numbers: Tversion, Tversion + 2, ...
  static constexpr Handler kByRequest[] = {
      &Session::version, &Session::auth,   &Session::attach, nullptr /* Terror */, &Session::flush,
      &Session::walk,    &Session::open,   &Session::create, &Session::read,       &Session::write,
      &Session::clunk,   &Session::remove, &Session::stat,   &Session::wstat,
  };
  if (type < ninep::Tversion || (type - ninep::Tversion) % 2 != 0) return nullptr;
  std::size_t index = std::size_t(type - ninep::Tversion) / 2;
  return index < std::size(kByRequest) ? kByRequest[index] : nullptr;
}

Session::Answer Session::respond(const Fcall& req) {
  Handler handler = handlerFor(req.type);
  Reply r = refuse(errors::kUnexpected);
  if (req.type != ninep::Tversion && msize_ == 0 && req.type % 2 == 0)
    r = refuse(errors::kNotVersioned);
  else if (handler)
    r = (this->*handler)(req);
  if (!r) {
    ename_ = std::move(r.error().text);
    return Answer(errorReply(req.tag, ename_));
  }
  r->message.type = uint8_t(req.type + 1);
  r->message.tag = req.tag;
  return *r;
}

Session::Reply Session::version(const Fcall& req) {
  if (req.msize < kMinMsize) return refuse(errors::kMsizeTooSmall);
  // A version exchange starts the connection afresh: every fid is clunked.
  forgetAll();
  Fcall r;
  r.msize = std::min(req.msize, maxMsize_);
  if (speaks(req.version)) {
    msize_ = r.msize;
    r.version = ninep::kVersion;
  } else {
    msize_ = 0;
    r.version = "unknown";
  }
  return r;
}

Session::Reply Session::auth(const Fcall&) {
  return refuse(errors::kNoAuth);
}

Session::Reply Session::flush(const Fcall&) {
  // Every request is answered before the next is read, so there is never one to cancel.
  return Fcall{};
}

Session::Reply Session::attach(const Fcall& req) {
  if (req.afid != ninep::kNoFid) return refuse(errors::kNoAuth);
  if (fids_.contains(req.fid)) return refuse(errors::kFidInUse);
  if (req.uname.size() > kMaxNameLength) return refuse(errors::kNameTooLong);
  if (auto added = addFid(req.fid, Fid(tree_.root(), std::string(req.uname))); !added) return added.error();
  Fcall r;
  r.qid = tree_.root()->qid();
  return r;
}

Session::Reply Session::walk(const Fcall& req) {
  auto f = lookup(req.fid);
  if (!f) return f.error();
  if ((*f)->open) return refuse(errors::kFileOpen);
  if (req.newfid != req.fid) {
    if (fids_.contains(req.newfid)) return refuse(errors::kFidInUse);
    if (!roomForFid()) return refuse(errors::kTooManyFids);
  }
  const std::string& user = (*f)->user;
  NodePtr node = (*f)->node;
  Fcall r;
  std::string_view failure;
  for (int i = 0; i < req.nwname; i++) {
    if (!node->isDir()) {
      failure = errors::kNotDir;
      break;
    }
    if (!node->allows(user, kNeedExec)) {
      failure = errors::kPermission;
      break;
    }
    NodePtr next;
    if (req.wname[i] == "..") {
      auto up = tree_.parentOf(node);
      if (up) next = *up;
    } else {
      next = node->child(req.wname[i]);
    }
    if (!next) {
      failure = errors::kNotFound;
      break;
    }
    node = next;
    r.wqid[r.nwqid++] = node->qid();
  }
  // A walk that stops at its first name is an error; one that stops later reports how far it got
  // and leaves newfid alone.
  if (!failure.empty()) {
    if (r.nwqid == 0) return refuse(failure);
    return r;
  }
  if (req.newfid == req.fid) {
    (*f)->node = std::move(node);
  } else if (auto added = addFid(req.newfid, Fid(std::move(node), user)); !added) {
    return added.error();
  }
  return r;
}

Session::Reply Session::open(const Fcall& req) {
  auto f = lookup(req.fid);
  if (!f) return f.error();
  Fid& fid = **f;
  if (fid.open) return refuse(errors::kFileOpen);
  if (req.mode & ~kOpenModeBits) return refuse(errors::kIllegalMode);
  const NodePtr& node = fid.node;
  if (node->removed) return refuse(errors::kNotFound);
  if (node->isDir() && writes(req.mode)) return refuse(errors::kIsDir);
  if (!node->allows(fid.user, neededFor(req.mode))) return refuse(errors::kPermission);
  if (req.mode & ninep::kOrclose) {
    auto dir = tree_.parentOf(node);
    if (node == tree_.root() || !dir || !(*dir)->allows(fid.user, kNeedWrite))
      return refuse(errors::kPermission);
  }
  // An exclusive-use file is open through one fid at most, of any connection.
  const bool exclusive = (node->mode & ninep::kExclBit) != 0;
  if (exclusive && node->exclusiveOpen) return refuse(errors::kExclusive);
  if (req.mode & ninep::kOtrunc) {
    if (auto ok = tree_.setLength(*node, 0, fid.user); !ok) return ok.error();
  }
  fid.open = true;
  fid.mode = req.mode;
  if (exclusive) node->exclusiveOpen = fid.exclusive = true;
  Fcall r;
  r.qid = node->qid();
  r.iounit = iounit();
  return r;
}

Session::Reply Session::create(const Fcall& req) {
  auto f = lookup(req.fid);
  if (!f) return f.error();
  Fid& fid = **f;
  if (fid.open) return refuse(errors::kFileOpen);
  const NodePtr dir = fid.node;
  if (!dir->isDir()) return refuse(errors::kNotDir);
  if (dir->removed) return refuse(errors::kNotFound);
  if (auto ok = checkName(req.name); !ok) return ok.error();
  if (dir->child(req.name)) return refuse(errors::kExists);
  if (!dir->allows(fid.user, kNeedWrite)) return refuse(errors::kPermission);
  if (req.mode & ~kOpenModeBits) return refuse(errors::kIllegalMode);
  bool isDir = (req.perm & ninep::kDirBit) != 0;
  if (isDir && writes(req.mode)) return refuse(errors::kIllegalMode);
  // The new file gets the permissions asked for, less those its directory withholds.
  uint32_t inherited = isDir ? (dir->mode & 0777) : (dir->mode & 0666);
  uint32_t perm = req.perm & (~uint32_t(isDir ? 0777 : 0666) | inherited);
  auto node = tree_.create(dir, req.name, perm, fid.user);
  if (!node) return node.error();
  fid.node = *node;
  fid.open = true;
  fid.mode = req.mode;
  if ((*node)->mode & ninep::kExclBit) (*node)->exclusiveOpen = fid.exclusive = true;
  Fcall r;
  r.qid = (*node)->qid();
  r.iounit = iounit();
  return r;
}

Session::Reply Session::read(const Fcall& req) {
  auto f = lookup(req.fid);
  if (!f) return f.error();
  Fid& fid = **f;
  if (!fid.open) return refuse(errors::kNotOpen);
  if (!reads(fid.mode)) return refuse(errors::kNotOpenForRead);
  // The reply must fit the connection's messages, whatever count was asked for.
  uint32_t count = std::min(req.count, iounit());
  if (fid.node->isDir()) return readDirectory(fid, req, count);
  Node& file = *fid.node;
  file.atime = now();
  return Answer(Fcall{}, FileBytes{&file.data, req.offset, count});
}

Session::Reply Session::readDirectory(Fid& fid, const Fcall& req, uint32_t count) {
  // The records are made as they are read, so no fid holds a copy of its directory: a read at offset 0
  // starts with the first name, and each later one goes on with the first name after the last one
  // returned. An entry that is there from the first read to the last is returned once; one made,
  // removed or renamed in between may or may not be.
  if (req.offset == 0) {
    fid.dirOffset = 0;
    fid.dirLast.clear();
  } else if (req.offset != fid.dirOffset) {
    return refuse(errors::kBadDirOffset);
  }
  const Entries& entries = fid.node->children;
  // No name is empty, so the first entry is the first after "".
  auto it = entries.upper_bound(std::string_view(fid.dirLast));
  scratch_.clear();
  const Node* last = nullptr;
  for (; it != entries.end(); ++it) {
    std::size_t before = scratch_.size();
    ninep::appendDirEntry((*it)->dirEntry(), scratch_);
    if (scratch_.size() - before > ninep::kMaxStringLength + 2) return refuse(errors::kCannotEncode);
    if (scratch_.size() > count) {
      scratch_.resize(before);
      break;
    }
    last = it->get();
  }
  if (!last && it != entries.end()) return refuse(errors::kCountTooSmall);
  if (last) fid.dirLast = last->name;
  fid.dirOffset += scratch_.size();
  fid.node->atime = now();
  Fcall r;
  r.data = scratch_;
  return r;
}

Session::Reply Session::write(const Fcall& req) {
  auto f = lookup(req.fid);
  if (!f) return f.error();
  Fid& fid = **f;
  if (!fid.open) return refuse(errors::kNotOpen);
  if (!writes(fid.mode & 3)) return refuse(errors::kNotOpenForWrite);
  auto n = tree_.write(*fid.node, req.offset, req.data, fid.user);
  if (!n) return n.error();
  Fcall r;
  r.count = *n;
  return r;
}

Session::Reply Session::clunk(const Fcall& req) {
  if (!fids_.contains(req.fid)) return refuse(errors::kUnknownFid);
  forget(req.fid);
  return Fcall{};
}

Session::Reply Session::remove(const Fcall& req) {
  auto it = fids_.find(req.fid);
  if (it == fids_.end()) return refuse(errors::kUnknownFid);
  // The fid is clunked whether or not the removal succeeds.
  NodePtr node = it->second.node;
  std::string user = std::move(it->second.user);
  release(it->second);
  fids_.erase(it);
  if (node == tree_.root()) return refuse(errors::kPermission);
  auto dir = tree_.parentOf(node);
  if (!dir) return dir.error();
  if (!(*dir)->allows(user, kNeedWrite)) return refuse(errors::kPermission);
  if (auto ok = tree_.remove(node, user); !ok) return ok.error();
  return Fcall{};
}

Session::Reply Session::stat(const Fcall& req) {
  auto f = lookup(req.fid);
  if (!f) return f.error();
  scratch_.clear();
  ninep::appendDirEntry((*f)->node->dirEntry(), scratch_);
  Fcall r;
  r.stat = scratch_;
  return r;
}

Session::Reply Session::wstat(const Fcall& req) {
  auto f = lookup(req.fid);
  if (!f) return f.error();
  auto d = ninep::decodeDirEntry(req.stat);
  if (!d) return refuse(errors::kBadStat);
  NodePtr node = (*f)->node;
  const std::string& user = (*f)->user;
  if (node->removed) return refuse(errors::kNotFound);
  bool owner = user == node->uid;

  // Every change is checked before any is made, so a refused Twstat changes nothing.
  if ((d->type != kUnchanged.type && d->type != 0) || (d->dev != kUnchanged.dev && d->dev != 0) ||
      (d->qid != kUnchanged.qid && d->qid != node->qid()) ||
      (d->atime != kUnchanged.atime && d->atime != node->atime) ||
      (!d->muid.empty() && d->muid != node->muid))
    return refuse(errors::kCannotChange);
  if (!d->uid.empty() && d->uid != node->uid) return refuse(errors::kPermission);
  bool rename = !d->name.empty() && d->name != node->name;
  if (rename) {
    if (node == tree_.root()) return refuse(errors::kPermission);
    if (auto ok = checkName(d->name); !ok) return ok.error();
    NodePtr dir = *tree_.parentOf(node);
    if (dir->child(d->name)) return refuse(errors::kExists);
    if (!dir->allows(user, kNeedWrite)) return refuse(errors::kPermission);
  }
  bool resize = d->length != kUnchanged.length;
  if (resize) {
    if (node->isDir()) {
      if (d->length != 0) return refuse(errors::kIsDir);
      resize = false;
    } else if (!node->allows(user, kNeedWrite)) {
      return refuse(errors::kPermission);
    } else if (d->length > kMaxFileLength) {
      return refuse(errors::kFileTooLarge);
    }
  }
  bool remode = d->mode != kUnchanged.mode;
  if (remode) {
    if (!owner) return refuse(errors::kPermission);
    if ((d->mode & ~kModeBits) || (d->mode & ninep::kDirBit) != (node->mode & ninep::kDirBit))
      return refuse(errors::kIllegalMode);
  }
  bool retime = d->mtime != kUnchanged.mtime;
  bool regroup = !d->gid.empty() && d->gid != node->gid;
  if ((retime || regroup) && !owner) return refuse(errors::kPermission);
  if (regroup && d->gid.size() > kMaxNameLength) return refuse(errors::kNameTooLong);

  // The rename may fail to allocate, so it comes first; nothing after it can.
  if (rename) (void)tree_.rename(node, d->name, user);
  if (resize) (void)tree_.setLength(*node, d->length, user);
  if (remode) node->mode = d->mode;
  if (retime) node->mtime = d->mtime;
  if (regroup) node->gid = std::move(d->gid);
  return Fcall{};
}

base::Result<Session::Fid*> Session::lookup(uint32_t fid) {
  auto it = fids_.find(fid);
  if (it == fids_.end()) return refuse(errors::kUnknownFid);
  return &it->second;
}

bool Session::roomForFid() const {
  return fids_.size() < maxFids_ && (!held_ || held_->allows(kFidCost, Held::Use::fid));
}

base::Result<> Session::addFid(uint32_t fid, Fid f) {
  if (!roomForFid()) return refuse(errors::kTooManyFids);
  fids_.insert_or_assign(fid, std::move(f));
  if (held_) held_->take(kFidCost, Held::Use::fid);
  return {};
}

void Session::release(Fid& f) {
  if (f.exclusive) f.node->exclusiveOpen = false;
  f.exclusive = false;
  if (held_) held_->give(kFidCost, Held::Use::fid);
}

void Session::forget(uint32_t fid) {
  auto it = fids_.find(fid);
  if (it == fids_.end()) return;
  Fid f = std::move(it->second);
  release(f);
  fids_.erase(it);
  if (f.open && (f.mode & ninep::kOrclose)) (void)tree_.remove(f.node, f.user);
}

void Session::forgetAll() {
  while (!fids_.empty()) forget(fids_.begin()->first);
}

}  // namespace memfs
