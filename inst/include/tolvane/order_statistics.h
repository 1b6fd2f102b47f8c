// Order statistics of a sample arranged as numbers ascending, then NaN:
// the plan.
//
// The values of order statistics do not depend on how they are found, so
// only the ranks asked for are found, by one of five methods, each in its
// own header; choose_method() picks one from the sample's length, the
// number of ranks and how the sample starts:
//
// * in_order (in_order.h): a sample already ascending or descending is
//   read in place;
// * full_sort (full_sort.h): when the ranks are many for the sample;
// * copy_and_select (copy_and_select.h): a short sample is copied and
//   selected in place;
// * brackets (brackets.h): a few groups of ranks, found in one pass that
//   counts and gathers around each group's bracket;
// * buckets (buckets.h): many ranks, found by counting the buckets of a
//   radix digit over the data's key ranges and gathering the needed ones.
//
// A method returns the ranks it could not settle, with the exact key
// ranges and counts that it learned; the plan sends them all to the
// buckets, which take every range in one count and one gather pass (one
// gather pass alone for ranges small enough), until none is left.

#ifndef TOLVANE_ORDER_STATISTICS_H
#define TOLVANE_ORDER_STATISTICS_H

#include "brackets.h"
#include "buckets.h"
#include "copy_and_select.h"
#include "full_sort.h"
#include "in_order.h"
#include "private/look.h"
#include "private/sample.h"
#include "tuning.h"
#include "wants.h"

#include <cstddef>
#include <vector>

namespace tolvane {

namespace detail {

// Which method finds `wants` in a sample of n elements whose ordered start
// is `run`; `look()` gives a look at a small sample, taken only when needed.
template <typename LookAt>
Method choose_method(std::size_t n, const std::vector<Want>& wants, Run run,
                     LookAt& look) {
  if (run.length == n) return Method::in_order;
  if (wants.size() > n / tuning::sort_ranks_per) return Method::full_sort;
  if (n < tuning::copy_below) return Method::copy_and_select;
  if (rank_groups(wants) <= tuning::max_brackets) return Method::brackets;
  // many ranks among few distinct values: their brackets fall onto those
  // values and merge into a few
  if (look().distinct <= tuning::few_values) return Method::brackets;
  return Method::buckets;
}

// A look at a small sample, drawn when first asked for. The sample is
// drawn only from a sample long enough for it.
class LazyLook {
 public:
  LazyLook(const double* x, std::size_t n) : x_(x), n_(n), looked_(false) {}
  const Look& operator()() {
    if (!looked_) {
      look_ = look_at(draw_sample(
          x_, n_, n_ < tuning::range_sample ? n_ : tuning::range_sample));
      looked_ = true;
    }
    return look_;
  }

 private:
  const double* x_;
  std::size_t n_;
  bool looked_;
  Look look_;
};

// The values of `wants` by `method` (Method::plan: the plan's choice);
// whatever it leaves unsettled goes to the buckets.
inline void order_statistics_by(Method method, const double* x,
                                std::size_t n, const std::vector<Want>& wants,
                                double* value) {
  const Run run = ordered_start(x, n);
  LazyLook look(x, n);
  if (method == Method::plan) method = choose_method(n, wants, run, look);
  Unsettled left;
  switch (method) {
    case Method::in_order:
      left = select_in_order(x, n, run, wants, value);
      break;
    case Method::full_sort:
      left = select_by_sort(x, n, wants, value);
      break;
    case Method::copy_and_select:
      left = select_by_copy(x, n, wants, value);
      break;
    case Method::brackets:
      left = select_by_brackets(x, n, run, wants, value);
      break;
    case Method::plan:
    case Method::buckets:
      left = Unsettled(1, whole_range(n, wants));
      break;
  }
  while (!left.empty()) left = select_by_buckets(x, n, left, look(), value);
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
  detail::order_statistics_by(detail::Method::plan, x, n, wants, value);
}

}  // namespace tolvane

#endif  // TOLVANE_ORDER_STATISTICS_H
