// Selection in memory: a short sample copied and selected in place, a full
// sort, and an already ordered sample read where it lies.

#ifndef TOLVANE_IN_MEMORY_H
#define TOLVANE_IN_MEMORY_H

#include "keys.h"
#include "radix_sort.h"
#include "tuning.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tolvane {
namespace detail {

// Places the elements of the wanted ranks of a[lo, hi) where a sort would.
// Assumes every want's rank lies in [lo, hi) and the wants are sorted by
// rank. Partitions around the middle want and recurses on both sides:
// O(len log wants).
template <typename T>
void multiselect(T* a, std::size_t lo, std::size_t hi, const Want* want,
                 std::size_t count) {
  while (count > 0) {
    TOLVANE_ASSERT(want[0].rank >= lo && want[count - 1].rank < hi);
    if (hi - lo <= tuning::multiselect_sort_below ||
        count > (hi - lo) / tuning::multiselect_sort_per) {
      std::sort(a + lo, a + hi);
      return;
    }
    const std::size_t mid = count / 2;
    const std::size_t r = want[mid].rank;
    std::nth_element(a + lo, a + r, a + hi);
    multiselect(a, lo, r, want, mid);
    lo = r + 1;
    want += mid + 1;
    count -= mid + 1;
  }
}

// Copies x[0, n) to copy[0, n) with every number first and every NaN last
// (in their order in x); returns how many numbers there are.
inline std::size_t arrange(const double* x, std::size_t n, double* copy) {
  std::size_t numbers = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_nan(x[i])) copy[numbers++] = x[i];
  }
  std::size_t nans = numbers;
  for (std::size_t i = 0; i < n && nans < n; ++i) {
    if (is_nan(x[i])) copy[nans++] = x[i];
  }
  return numbers;
}

// A copy, numbers first, selected in place (sorted in full when `sort`).
inline void select_by_copy(const double* x, std::size_t n,
                           const std::vector<Want>& wants, bool sort,
                           double* value) {
  std::vector<double> copy(n);
  const std::size_t numbers = arrange(x, n, copy.data());
  std::size_t w = 0;
  while (w < wants.size() && wants[w].rank < numbers) ++w;
  if (sort) {
    sort_numbers(copy.data(), numbers);
  } else {
    multiselect(copy.data(), 0, numbers, wants.data(), w);
  }
  for (std::size_t j = 0; j < wants.size(); ++j) {
    value[wants[j].out] = copy[wants[j].rank];
  }
}

// The longest start of x that is in order, ascending or descending (ties
// allowed both ways), without NaN: a comparison with NaN is false, so a
// NaN ends it.
struct Run {
  std::size_t length;
  bool descending;
};

inline Run ordered_start(const double* x, std::size_t n) {
  Run run = {0, false};
  if (n == 0 || is_nan(x[0])) return run;
  std::size_t i = 1;
  while (i < n && x[i] == x[i - 1]) ++i;
  run.descending = i < n && x[i] < x[i - 1];
  if (run.descending) {
    while (i < n && x[i] <= x[i - 1]) ++i;
  } else {
    while (i < n && x[i] >= x[i - 1]) ++i;
  }
  run.length = i;
  return run;
}

// A sample in order is its own arrangement. Assumes run.length == n.
inline void select_in_order(const double* x, std::size_t n, Run run,
                            const std::vector<Want>& wants, double* value) {
  TOLVANE_ASSERT(run.length == n);
  for (std::size_t j = 0; j < wants.size(); ++j) {
    const std::size_t r = wants[j].rank;
    value[wants[j].out] = x[run.descending ? n - 1 - r : r];
  }
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_IN_MEMORY_H
