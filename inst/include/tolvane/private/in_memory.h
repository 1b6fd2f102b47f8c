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
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tolvane {
namespace detail {

// The allocator of a Scratch: its elements are default-initialized, which
// leaves numbers as they are, where std::vector's own zeroes every place
// first (a pass over the buffer before the one that fills it).
template <typename T>
struct DefaultInit : std::allocator<T> {
  template <typename U>
  struct rebind {
    typedef DefaultInit<U> other;
  };
  DefaultInit() {}
  template <typename U>
  DefaultInit(const DefaultInit<U>&) {}
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A buffer that a pass fills in order, each place written before it is
// read: the copies of the sample, the radix sort's second buffer, and the
// elements that the brackets and the buckets' stream gather. In the C++
// core, calls took 0.91 to 0.95 of their time at 1e3 (a copy of the
// sample), and about 0.95 at 1e7 with up to five probabilities (the
// brackets' buffer).
template <typename T>
using Scratch = std::vector<T, DefaultInit<T> >;

// Moves the elements of a[lo, hi) below `pivot` to its front, with no
// branch on the data; returns where the others start.
template <typename T>
std::size_t partition_below(T* a, std::size_t lo, std::size_t hi, T pivot) {
  std::size_t store = lo;
  for (std::size_t i = lo; i < hi; ++i) {
    const T v = a[i];
    const std::size_t below = v < pivot;
    a[i] = a[store];
    a[store] = v;
    store += below;
  }
  return store;
}

// A pivot for finding rank r of a[lo, hi): among tuning::pivot_sample
// elements at evenly spread places, the one at r's share of them.
template <typename T>
T pivot_for(const T* a, std::size_t lo, std::size_t hi, std::size_t r) {
  T spread[tuning::pivot_sample];
  const std::size_t len = hi - lo;
  for (std::size_t j = 0; j < tuning::pivot_sample; ++j) {
    spread[j] = a[lo + (2 * j + 1) * len / (2 * tuning::pivot_sample)];
  }
  const std::size_t at = (r - lo) * tuning::pivot_sample / len;
  std::nth_element(spread, spread + at, spread + tuning::pivot_sample);
  return spread[at];
}

// Places the elements of the wanted ranks of a[lo, hi) where a sort would,
// by std::nth_element at the middle want and recursion on both sides.
template <typename T>
void multiselect_by_nth(T* a, std::size_t lo, std::size_t hi,
                        const Want* want, std::size_t count) {
  while (count > 0) {
    if (hi - lo <= tuning::multiselect_sort_below ||
        count > (hi - lo) / tuning::multiselect_sort_per) {
      std::sort(a + lo, a + hi);
      return;
    }
    const std::size_t mid = count / 2;
    const std::size_t r = want[mid].rank;
    std::nth_element(a + lo, a + r, a + hi);
    multiselect_by_nth(a, lo, r, want, mid);
    lo = r + 1;
    want += mid + 1;
    count -= mid + 1;
  }
}

// Places the elements of the wanted ranks of a[lo, hi) where a sort would.
// Assumes every want's rank lies in [lo, hi) and the wants are sorted by
// rank. Partitions without branches around a pivot drawn near the middle
// want and goes on into both sides; a pivot that is the least of them also
// splits off the elements equal to it, whose ranks are then settled. Past a budget of rounds proportional to the length's logarithm
// the rest goes to std::nth_element, so no input makes the work quadratic.
template <typename T>
void multiselect(T* a, std::size_t lo, std::size_t hi, const Want* want,
                 std::size_t count, int rounds = -1) {
  if (rounds < 0) {
    rounds = 16;
    for (std::size_t len = hi - lo; len > 1; len /= 2) rounds += 2;
  }
  while (count > 0) {
    TOLVANE_ASSERT(want[0].rank >= lo && want[count - 1].rank < hi);
    if (hi - lo <= tuning::multiselect_sort_below ||
        count > (hi - lo) / tuning::multiselect_sort_per) {
      std::sort(a + lo, a + hi);
      return;
    }
    if (hi - lo < tuning::partition_from || rounds-- == 0) {
      multiselect_by_nth(a, lo, hi, want, count);
      return;
    }
    const T pivot = pivot_for(a, lo, hi, want[count / 2].rank);
    const std::size_t below = partition_below(a, lo, hi, pivot);
    std::size_t above = below;
    if (below == lo) {
      // the pivot is the least: the elements equal to it first
      std::size_t store = below;
      for (std::size_t i = below; i < hi; ++i) {
        const T v = a[i];
        const std::size_t equal = !(pivot < v);
        a[i] = a[store];
        a[store] = v;
        store += equal;
      }
      above = store;
    }
    std::size_t left = 0;
    while (left < count && want[left].rank < below) ++left;
    std::size_t right = left;
    while (right < count && want[right].rank < above) ++right;
    multiselect(a, lo, below, want, left, rounds);
    lo = above;
    want += right;
    count -= right;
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
