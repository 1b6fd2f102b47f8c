// What a small sample shows of the data: how many distinct numbers it
// holds (the plan reads this), how many of them it holds once and whether
// it holds a number other than the zeros and infinities more than once, the key range of each sign of its finite
// numbers (the buckets spread over these), and the keys of its numbers in
// ascending order, which show the buckets where the data crowds or repeats
// a value.

#ifndef TOLVANE_PRIVATE_LOOK_H
#define TOLVANE_PRIVATE_LOOK_H

#include "keys.h"
#include "sample.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace tolvane {
namespace detail {

struct Look {
  std::size_t distinct, single;
  bool tied;
  bool negative, positive;
  std::uint64_t neg_lo, neg_hi, pos_lo, pos_hi;
  std::vector<std::uint64_t> keys;  // of the sampled numbers, ascending
  std::size_t places;               // places sampled, NaN included
};

inline Look look_at(Sample sample) {
  Look look = {0, 0, false, false, false, nan_key, 0, nan_key, 0,
               std::vector<std::uint64_t>(), sample.size};
  std::sort(sample.numbers.begin(), sample.numbers.end());
  look.keys.resize(sample.numbers.size());
  const std::vector<double>& v = sample.numbers;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i == 0 || v[i] != v[i - 1]) ++look.distinct;
    look.single += (i == 0 || v[i] != v[i - 1]) &&
                   (i + 1 == v.size() || v[i] != v[i + 1]);
  }
  const double infinity = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < sample.numbers.size(); ++i) {
    const double v = sample.numbers[i];
    look.keys[i] = key_of(v);
    if (v == infinity || v == -infinity || v == 0) continue;
    look.tied = look.tied || (i > 0 && v == sample.numbers[i - 1]);
    const std::uint64_t k = look.keys[i];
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
  // -0 and +0 compare equal, so the sort of the numbers leaves them in
  // either order among themselves; their keys do not
  const std::vector<std::uint64_t>::iterator zeros = std::lower_bound(
      look.keys.begin(), look.keys.end(), minus_zero_key,
      [](std::uint64_t a, std::uint64_t b) { return a < b; });
  std::vector<std::uint64_t>::iterator end = zeros;
  while (end != look.keys.end() &&
         (*end == minus_zero_key || *end == plus_zero_key)) {
    ++end;
  }
  std::sort(zeros, end);
  return look;
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_PRIVATE_LOOK_H
