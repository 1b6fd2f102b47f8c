// Order statistics of a sample arranged as numbers ascending, then NaN.

#ifndef TOLVANE_ORDER_STATISTICS_H
#define TOLVANE_ORDER_STATISTICS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tolvane {

namespace detail {

inline std::uint64_t bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

inline double from_bits(std::uint64_t u) {
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// Tested on the bits, so that no floating-point option can fold it away.
inline bool is_nan(double v) {
  return (bits(v) & 0x7fffffffffffffffULL) > 0x7ff0000000000000ULL;
}

}  // namespace detail

// value[j] = the element of zero-based rank rank[j] of x[0, n) arranged as
// every number in ascending order followed by every NaN. The ranks are
// ascending, distinct and below n.
inline void order_statistics(const double* x, std::size_t n,
                             const std::size_t* rank, std::size_t r,
                             double* value) {
  std::vector<double> copy(x, x + n);
  const std::vector<double>::iterator numbers_end =
      std::stable_partition(copy.begin(), copy.end(),
                            [](double v) { return !detail::is_nan(v); });
  std::sort(copy.begin(), numbers_end);
  for (std::size_t j = 0; j < r; ++j) value[j] = copy[rank[j]];
}

}  // namespace tolvane

#endif  // TOLVANE_ORDER_STATISTICS_H
