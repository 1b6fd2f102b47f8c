// tolvane: exact type-7 sample quantiles, free of R.
//
// The values are bit for bit those of R's quantile(x, probs, type = 7): for
// each probability p the position h = (n - 1) * p + 1 is bracketed by the
// order statistics x[lo] and x[hi] (lo = floor(h), hi = ceiling(h)) and
//
//     q = (1 - d) * x[lo] + d * x[hi],  d = h - lo,
//
// each operation rounded on its own, unless h is integral or the two order
// statistics are equal, when q = x[lo]. The sample is arranged as all numbers
// in ascending order followed by every NaN (R's NA included), which is R's
// na.last order; which of two zeros or two NaNs comes first is not fixed.
//
// Use from C++ (another package lists tolvane in LinkingTo):
//
//     #include <tolvane.h>
//     std::size_t bad = tolvane::quantile(x, n, probs, k, out);
//     if (bad < k) { /* probs[bad] is outside [0, 1] or NaN */ }
//
// The header needs only the C++ standard library (C++11 or later).

#ifndef TOLVANE_H
#define TOLVANE_H

#include "tolvane/order_statistics.h"
#include "tolvane/version.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane {

namespace detail {

// R's NA_real_: a NaN whose low 32 bits hold 1954.
inline double na_real() { return from_bits(0x7ff00000000007a2ULL); }

// The probability test is made on the bits as well as by comparison, so that
// no floating-point option can let a NaN through.
inline bool is_probability(double p) {
  return !is_nan(p) && p >= 0.0 && p <= 1.0;
}

// Returns v as it stands, after which the compiler knows nothing about
// how it was computed: a product passed through it is rounded to double and
// cannot be fused with a later sum into one multiply-add, whatever the
// floating-point flags. An empty asm on GCC and clang (a register operand,
// no instruction); a volatile elsewhere.
inline double rounded(double v) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__SSE2_MATH__))
  __asm__("" : "+x"(v));
  return v;
#elif defined(__GNUC__) && defined(__aarch64__)
  __asm__("" : "+w"(v));
  return v;
#else
  volatile double kept = v;
  return kept;
#endif
}

// h = (n - 1) * p + 1, the product rounded before the sum.
inline double position(double p, double m) {
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
  return rounded(p * m) + 1.0;
}

// floor(h) for 1 <= h < 2^53, where truncation is exact.
inline double floor_position(double h) {
  return static_cast<double>(static_cast<std::int64_t>(h));
}

// (1 - d) * lo + d * hi with both products rounded on their own; the lower
// term is the first operand of the sum.
inline double interpolate(double lo_value, double hi_value, double d) {
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
  return rounded((1.0 - d) * lo_value) + rounded(d * hi_value);
}

// The values differ or one of them is NaN (equal values are never
// interpolated, so a quantile between two ties is exactly that value).
inline bool differ(double a, double b) {
  return is_nan(a) || is_nan(b) || a != b;
}

// The quantile at position h, from the order statistics at lo = floor(h)
// and at lo + 1 (hi_value is not looked at when h is whole).
inline double at_position(double h, double lo, double lo_value,
                          double hi_value) {
  return h > lo && differ(lo_value, hi_value)
             ? interpolate(lo_value, hi_value, h - lo)
             : lo_value;
}

}  // namespace detail

namespace detail {

// The quantiles as quantile() computes them, with the order statistics
// found by `method` (Method::plan: the plan's choice), so that tests can run
// every method on any sample.
inline std::size_t quantile_by(Method method, const double* x, std::size_t n,
                               const double* probs, std::size_t k,
                               double* out) {
  if (n == 0) {
    std::fill(out, out + k, na_real());
    return k;
  }
  for (std::size_t i = 0; i < k; ++i) {
    if (!is_probability(probs[i])) return i;
  }

  // Each probability's position, once, and the wanted ranks: the lower
  // and upper bracket of every position, each rank once. Ascending
  // probabilities, the usual case, give them in order, and the list needs
  // no sort.
  const double m = static_cast<double>(n - 1);
  std::vector<double> h(k);
  std::vector<Want> wants;
  wants.reserve(2 * k);
  bool ascending = true;
  std::size_t previous = 0;
  for (std::size_t i = 0; i < k; ++i) {
    h[i] = position(probs[i], m);
    const std::size_t below = static_cast<std::size_t>(floor_position(h[i])) - 1;
    const std::size_t above = below + (h[i] > floor_position(h[i]) ? 1 : 0);
    // while the lower ranks do not decrease, a rank not above the list's
    // last is in the list already
    ascending = ascending && below >= previous;
    previous = below;
    if (!ascending || wants.empty() || below > wants.back().rank) {
      Want w = {below, 0};
      wants.push_back(w);
    }
    if (!ascending || above > wants.back().rank) {
      Want w = {above, 0};
      wants.push_back(w);
    }
  }
  if (!ascending) {
    std::sort(wants.begin(), wants.end(),
              [](const Want& a, const Want& b) { return a.rank < b.rank; });
    wants.erase(std::unique(wants.begin(), wants.end(),
                            [](const Want& a, const Want& b) {
                              return a.rank == b.rank;
                            }),
                wants.end());
  }
  for (std::size_t j = 0; j < wants.size(); ++j) wants[j].out = j;

  std::vector<double> values(wants.size());
  order_statistics_by(method, x, n, wants, values.data());

  std::size_t at = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const double lo = floor_position(h[i]);
    const std::size_t rank = static_cast<std::size_t>(lo) - 1;
    if (ascending) {
      while (wants[at].rank < rank) ++at;
    } else {
      at = static_cast<std::size_t>(
          std::lower_bound(wants.begin(), wants.end(), rank,
                           [](const Want& w, std::size_t r) {
                             return w.rank < r;
                           }) -
          wants.begin());
    }
    // when h is not whole, its upper rank is the next one in the list
    out[i] = at_position(h[i], lo, values[at],
                         h[i] > lo ? values[at + 1] : 0.0);
  }
  return k;
}

}  // namespace detail

// The type-7 quantiles of x[0, n) at probs[0, k), written to out[0, k).
//
// Returns k when every probability lies in [0, 1] (-0 included). Otherwise
// returns the position of the first one that does not (below 0, above 1, NaN
// or NA), and the contents of out are unspecified. An empty sample gives NA
// for every probability without looking at them.
//
// NaN (R's NA included) sorts after every number, as R's na.last = TRUE
// sorts it, so a probability that reaches the NaN gives NaN. There is no
// variant that drops NaN: a caller that wants them dropped passes a copy
// without them (R's Quantile(na.rm = TRUE) does).
//
// Throws std::bad_alloc when its working memory cannot be allocated, and
// nothing else; x and probs are then unchanged and out unspecified. A caller
// outside Rcpp (whose generated wrappers turn it into an R error) must catch
// it. The working memory is at most 10 n + 512 k bytes plus 4 MiB, all freed
// on return: one copy of the sample (8 n bytes) when it selects in a copy,
// two when it sorts one in full (only for more than n / 16 probabilities),
// for the gathered elements of many ranks a tenth of a copy (half for more
// than 128 probabilities of fewer than 2^20 elements), twice that while a
// gather pass's stream holds them too, about 64 bytes per
// probability, a sample of at most 32 768 elements and counts
// of at most 2^17 buckets; tests/cpp/working_memory.cpp measures it on
// several shapes (make memory).
//
// Safe to call from several threads at once, on shared samples: it keeps
// no state, reads x and probs and writes only out. It needs C++11 and the
// standard library only (on Linux also madvise(), of <sys/mman.h>, which
// maps a large buffer's pages ahead); the version is TOLVANE_VERSION_MAJOR,
// _MINOR and _PATCH (tolvane/version.h).
inline std::size_t quantile(const double* x, std::size_t n,
                            const double* probs, std::size_t k, double* out) {
  return detail::quantile_by(detail::Method::plan, x, n, probs, k, out);
}

}  // namespace tolvane

#endif  // TOLVANE_H
