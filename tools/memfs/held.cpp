/*
 * Keeps the connection's own counts and the pool they are charged to, a Shares or a plain Budget,
 * in step: take and give change both by the same n, so the destructor can hand back what remains.
 */
#include "tools/memfs/held.hpp"

#include "tools/memfs/shares.hpp"

namespace memfs {

Held::~Held() {
  give(held_, Use::inFlight);
  give(inHand_, Use::read);
}

uint64_t Held::room(Use use) const {
  return shares_ ? shares_->room(held_, use) : budget_->room();
}

uint64_t Held::most() const {
  return shares_ ? shares_->most() : budget_->limit();
}

void Held::take(uint64_t n, Use use) {
  (use == Use::read ? inHand_ : held_) += n;
  if (use == Use::fid) fids_ += n;
  if (shares_)
    shares_->take(n);
  else
    budget_->add(n);
}

void Held::give(uint64_t n, Use use) {
  (use == Use::read ? inHand_ : held_) -= n;
  if (use == Use::fid) fids_ -= n;
  if (shares_)
    shares_->give(n, use);
  else
    budget_->give(n);
}

}  // namespace memfs
