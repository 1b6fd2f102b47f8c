// The plan's own types: the ranks wanted, the ranks that a method leaves
// unsettled, how the sample starts, and the names of the methods.
//
// A method settles the wants it can and returns the others as ranges of
// keys, each with the exact count of keys below it that the method learned;
// the plan (order_statistics.h) decides where they go next. No method calls
// another.

#ifndef TOLVANE_WANTS_H
#define TOLVANE_WANTS_H

#include "private/debug.h"
#include "private/keys.h"
#include "private/simd.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tolvane {
namespace detail {

// A wanted rank of the arrangement and the place of its value in the
// caller's output.
struct Want {
  std::size_t rank;
  std::size_t out;
};

// Wants that a method could not settle: every one lies among the keys
// [lo, hi], exactly `below` keys of the sample are below lo, and `count`
// keys lie in [lo, hi] (unknown_count when the method did not learn it).
// Ranks are those of the whole arrangement.
struct Range {
  std::uint64_t lo, hi;
  std::size_t below, count;
  std::vector<Want> wants;
};

const std::size_t unknown_count = ~static_cast<std::size_t>(0);

typedef std::vector<Range> Unsettled;

// Every key, with nothing learned: what a method returns for the wants it
// does not take at all.
inline Range whole_range(std::size_t n, const std::vector<Want>& wants) {
  Range range = {0, nan_key, 0, n, wants};
  return range;
}

inline bool is_whole(const Range& range) {
  return range.lo == 0 && range.hi == nan_key;
}

// The longest start of x that is in order, ascending or descending (ties
// allowed both ways), without NaN: a comparison with NaN is false, so a
// NaN ends it.
struct Run {
  std::size_t length;
  bool descending;
};

// The three ways a start goes on: tied with the element before, not below
// it, or not above it.
enum class Order { tied, ascending, descending };

// Whether x[i] goes on the start as `order` says, for 0 < i.
template <Order order>
inline bool goes_on(const double* x, std::size_t i) {
  return order == Order::tied ? x[i] == x[i - 1]
         : order == Order::ascending ? x[i] >= x[i - 1]
                                     : x[i] <= x[i - 1];
}

// The first place at or after i (0 < i) where the start ends, or n. The
// vector loop takes sixteen elements with one branch, so that a start of
// all n (sorted data, one value) costs about one read of them, and a
// block where the start ends is searched one by one. Avx2: whether the body
// is the AVX2 build's.
template <Order order, bool Avx2>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline std::size_t start_end_body(const double* x, std::size_t i,
                                  std::size_t n) {
#ifdef TOLVANE_VECTORS
  for (; i + 4 * lanes <= n; i += 4 * lanes) {
    Lanes ends = {0, 0, 0, 0};
    for (int j = 0; j < 4 * lanes; j += lanes) {
      Doubles v, before;
      std::memcpy(&v, x + i + j, sizeof v);
      std::memcpy(&before, x + i + j - 1, sizeof before);
      Lanes end;
      if (order == Order::tied) {
        lanes_ne<Avx2>(v, before, end);
      } else if (order == Order::ascending) {
        lanes_ge<Avx2>(v, before, end);
        end = ~end;
      } else {
        lanes_le<Avx2>(v, before, end);
        end = ~end;
      }
      ends |= end;
    }
    if (any_set<Avx2>(ends)) break;
  }
#endif
  while (i < n && goes_on<order>(x, i)) ++i;
  return i;
}

template <Order order>
inline std::size_t start_end_plain(const double* x, std::size_t i,
                                   std::size_t n) {
  return start_end_body<order, false>(x, i, n);
}

#ifdef TOLVANE_AVX2_DISPATCH
template <Order order>
__attribute__((target("avx2"))) std::size_t start_end_avx2(const double* x,
                                                          std::size_t i,
                                                          std::size_t n) {
  return start_end_body<order, true>(x, i, n);
}
#endif

template <Order order>
inline std::size_t start_end(const double* x, std::size_t i, std::size_t n) {
#ifdef TOLVANE_AVX2_DISPATCH
  if (has_avx2()) return start_end_avx2<order>(x, i, n);
#endif
  return start_end_plain<order>(x, i, n);
}

inline Run ordered_start(const double* x, std::size_t n) {
  Run run = {0, false};
  if (n == 0 || is_nan(x[0])) return run;
  std::size_t i = start_end<Order::tied>(x, 1, n);
  run.descending = i < n && x[i] < x[i - 1];
  i = run.descending ? start_end<Order::descending>(x, i, n)
                     : start_end<Order::ascending>(x, i, n);
  run.length = i;
  return run;
}

// The ways to find order statistics; `plan` stands for the plan's choice.
enum class Method {
  plan,
  in_order,
  full_sort,
  copy_and_select,
  brackets,
  buckets
};

// Groups of wanted ranks that are not neighbours: an upper bound on the
// number of brackets.
inline std::size_t rank_groups(const std::vector<Want>& wants) {
  std::size_t groups = 0;
  for (std::size_t j = 0; j < wants.size(); ++j) {
    if (j == 0 || wants[j].rank > wants[j - 1].rank + 1) ++groups;
  }
  return groups;
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_WANTS_H
