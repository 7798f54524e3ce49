#pragma once

#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace mount {

// The numbers of one kind that a connection hands out, fids or tags: a number given back is taken
// again first (the last one back first); otherwise the lowest number never taken, counting from 1.
// The kind's "no number" value (NOFID, NOTAG) is never taken: when it would be, take fails with the
// pool's exhaustion text ("out of fids").
template <class Number>
class NumberPool {
 public:
  constexpr NumberPool(Number none, std::string_view exhausted) : none_(none), exhausted_(exhausted) {}

  base::Result<Number> take() {
    if (!returned_.empty()) {
      Number n = returned_.back();
      returned_.pop_back();
      return n;
    }
    if (next_ == none_) return base::fail(exhausted_);
    return next_++;
  }

  void give(Number n) { returned_.push_back(n); }

 private:
  Number next_ = 1;
  Number none_;
  std::string_view exhausted_;
  std::vector<Number> returned_;
};

}  // namespace mount
