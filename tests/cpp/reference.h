// The type-7 quantiles written out plainly, for the C++ checks: a copy,
// its numbers sorted and every NaN after them, then the formula with each
// product rounded on its own (through volatiles). Shared by the method
// table, the fuzzer and the long-vector check.

#ifndef TOLVANE_TEST_REFERENCE_H
#define TOLVANE_TEST_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace reference {

inline bool is_nan(double v) { return v != v; }

inline std::uint64_t bits_of(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// Equal bits, except that which of two zeros and which NaN is free.
inline bool same(double a, double b) {
  if (is_nan(a) || is_nan(b)) return is_nan(a) && is_nan(b);
  if (a == 0 && b == 0) return true;
  return bits_of(a) == bits_of(b);
}

// The quantile at probability p of a sample arranged as numbers ascending,
// then NaN: `sorted[i]`, i < n, is its element of rank i.
template <typename Sorted>
double type7(const Sorted& sorted, std::size_t n, double p) {
  const volatile double m = static_cast<double>(n - 1);
  const volatile double pm = p * m;
  const double h = pm + 1.0;
  const double lo = std::floor(h);
  const double x_lo = sorted[static_cast<std::size_t>(lo) - 1];
  const double x_hi = sorted[static_cast<std::size_t>(std::ceil(h)) - 1];
  if (h > lo && (is_nan(x_lo) || is_nan(x_hi) || x_lo != x_hi)) {
    const double d = h - lo;
    const volatile double a = (1.0 - d) * x_lo;
    const volatile double b = d * x_hi;
    return a + b;
  }
  return x_lo;
}

// The sample arranged: numbers ascending, then every NaN.
inline std::vector<double> arranged(std::vector<double> x) {
  std::vector<double>::iterator numbers = std::stable_partition(
      x.begin(), x.end(), [](double v) { return !is_nan(v); });
  std::sort(x.begin(), numbers);
  return x;
}

inline std::vector<double> quantiles(const std::vector<double>& x,
                                     const std::vector<double>& p) {
  const std::vector<double> s = arranged(x);
  std::vector<double> q(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) q[i] = type7(s.data(), s.size(), p[i]);
  return q;
}

// The longest start in order without NaN: the longer of the longest
// ascending one and the longest descending one (ties allowed in both), and
// whether it is the descending one.
struct Run {
  std::size_t length;
  bool descending;
};

inline Run ordered_start(const std::vector<double>& x) {
  std::size_t up = 0, down = 0;
  while (up < x.size() && !is_nan(x[up]) && (up == 0 || x[up] >= x[up - 1])) ++up;
  while (down < x.size() && !is_nan(x[down]) &&
         (down == 0 || x[down] <= x[down - 1])) {
    ++down;
  }
  const Run run = {up < down ? down : up, up < down};
  return run;
}

}  // namespace reference

#endif  // TOLVANE_TEST_REFERENCE_H
