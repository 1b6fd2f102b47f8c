// What a small sample shows of the data: how many distinct numbers it
// holds (the plan reads this), and the key range of each sign of its
// finite numbers (the buckets spread over these).

#ifndef TOLVANE_PRIVATE_LOOK_H
#define TOLVANE_PRIVATE_LOOK_H

#include "keys.h"
#include "sample.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tolvane {
namespace detail {

struct Look {
  std::size_t distinct;
  bool negative, positive;
  std::uint64_t neg_lo, neg_hi, pos_lo, pos_hi;
};

inline Look look_at(Sample sample) {
  Look look = {0, false, false, nan_key, 0, nan_key, 0};
  std::sort(sample.numbers.begin(), sample.numbers.end());
  for (std::size_t i = 0; i < sample.numbers.size(); ++i) {
    if (i == 0 || sample.numbers[i] != sample.numbers[i - 1]) ++look.distinct;
  }
  const double infinity = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < sample.numbers.size(); ++i) {
    const double v = sample.numbers[i];
    if (v == infinity || v == -infinity || v == 0) continue;
    const std::uint64_t k = key_of(v);
    if (v < 0) {
      look.negative = true;
      look.neg_lo = std::min(look.neg_lo, k);
      look.neg_hi = std::max(look.neg_hi, k);
    } else {
      look.positive = true;
      look.pos_lo = std::min(look.pos_lo, k);
      look.pos_hi = std::max(look.pos_hi, k);
    }
  }
  return look;
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_PRIVATE_LOOK_H
