// Selection in memory, shared by the methods: the wanted ranks of an array
// placed where a sort would put them, and a copy of the sample with its
// numbers first.

#ifndef TOLVANE_PRIVATE_IN_MEMORY_H
#define TOLVANE_PRIVATE_IN_MEMORY_H

#include "../tuning.h"
#include "../wants.h"
#include "debug.h"
#include "keys.h"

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

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_PRIVATE_IN_MEMORY_H
