// Order statistics of a sample arranged as numbers ascending, then NaN.
//
// The values of order statistics do not depend on how they are found, so
// only the ranks asked for are found, in the cheapest of five ways, which
// choose_method() picks from the sample's length, the number of ranks and
// how the sample starts:
//
// * in order: a sample already ascending or descending is read in place;
// * full sort: when the ranks are many for the sample;
// * copy and select: a short sample is copied and selected in place;
// * sampled brackets (brackets.h): a few groups of ranks, found in one pass
//   that counts and gathers around each group's bracket;
// * buckets (buckets.h): many ranks, found by counting the buckets of a
//   radix digit over the data's key ranges and gathering the needed ones.

#ifndef TOLVANE_ORDER_STATISTICS_H
#define TOLVANE_ORDER_STATISTICS_H

#include "brackets.h"
#include "buckets.h"
#include "in_memory.h"
#include "keys.h"
#include "sample.h"
#include "tuning.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace tolvane {

namespace detail {

enum class Method { in_order, full_sort, copy_and_select, brackets, buckets };

// What a small sample shows of the data: how many distinct numbers it
// holds, and the key range of each sign of its finite numbers, which the
// bucket path spreads its buckets over.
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

// Which way finds `wants` in a sample of n elements whose ordered start is
// `run`; `look()` gives a look at a small sample, taken only when needed.
template <typename LookAt>
Method choose_method(std::size_t n, const std::vector<Want>& wants, Run run,
                     LookAt look) {
  if (run.length == n) return Method::in_order;
  if (wants.size() > n / tuning::sort_ranks_per) return Method::full_sort;
  if (n < tuning::copy_below) return Method::copy_and_select;
  if (rank_groups(wants) <= tuning::max_brackets) return Method::brackets;
  // many ranks among few distinct values: their brackets fall onto those
  // values and merge into a few
  if (look().distinct <= tuning::few_values) return Method::brackets;
  return Method::buckets;
}

// The bucket path over the key ranges of a small sample's finite numbers
// of each sign; keys outside them fall into the edge buckets.
inline void select_by_buckets(const double* x, std::size_t n,
                              const std::vector<Want>& wants,
                              const Look& look, double* value) {
  const int width = digit_bits(n, wants.size());
  const Digit digit(look.negative, look.neg_lo, look.neg_hi, look.positive,
                    look.pos_lo, look.pos_hi, width);
  select_in_digit(x, n, digit, wants, width, bucket_budget(n, wants.size()),
                  value);
}

}  // namespace detail

// value[j] = the element of zero-based rank rank[j] of x[0, n) arranged as
// every number in ascending order followed by every NaN. Assumes the ranks
// are ascending, distinct and below n.
inline void order_statistics(const double* x, std::size_t n,
                             const std::size_t* rank, std::size_t r,
                             double* value) {
  if (r == 0) return;
  std::vector<detail::Want> wants(r);
  for (std::size_t j = 0; j < r; ++j) {
    TOLVANE_ASSERT(rank[j] < n && (j == 0 || rank[j] > rank[j - 1]));
    detail::Want w = {rank[j], j};
    wants[j] = w;
  }
  const detail::Run run = detail::ordered_start(x, n);
  detail::Look look = {};
  bool looked = false;
  const auto look_at_sample = [&]() -> const detail::Look& {
    if (!looked) {
      look = detail::look_at(detail::draw_sample(x, n, tuning::range_sample));
      looked = true;
    }
    return look;
  };
  switch (detail::choose_method(n, wants, run, look_at_sample)) {
    case detail::Method::in_order:
      detail::select_in_order(x, n, run, wants, value);
      break;
    case detail::Method::full_sort:
      detail::select_by_copy(x, n, wants, true, value);
      break;
    case detail::Method::copy_and_select:
      detail::select_by_copy(x, n, wants, false, value);
      break;
    case detail::Method::brackets:
      // brackets beyond what one pass takes go to the buckets instead
      if (detail::select_by_brackets(x, n, run, wants, value)) break;
      detail::select_by_buckets(x, n, wants, look_at_sample(), value);
      break;
    case detail::Method::buckets:
      detail::select_by_buckets(x, n, wants, look_at_sample(), value);
      break;
  }
}

}  // namespace tolvane

#endif  // TOLVANE_ORDER_STATISTICS_H
