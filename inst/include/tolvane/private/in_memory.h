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
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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

// Maps the pages of a buffer that a pass is about to fill whole, in one
// request (tuning::populate_from). Where the system does not take the
// request (other systems, Linux before 5.14), the pass's writes map them
// as before; the buffer's contents are left as they are either way.
template <typename T>
void populate(Scratch<T>& buffer) {
#if defined(__linux__)
  const std::size_t bytes = buffer.size() * sizeof(T);
  if (bytes < tuning::populate_from) return;
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(page_size);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t from = (start + page - 1) / page * page,
                       to = (start + bytes) / page * page;
#ifdef MADV_POPULATE_WRITE
  const int advice = MADV_POPULATE_WRITE;
#else
  const int advice = 23;  // MADV_POPULATE_WRITE, for headers older than it
#endif
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, advice);
#else
  (void)buffer;
#endif
}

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

// Moves the elements of a[lo, hi) equal to `pivot`, the least of them, to
// its front, with no branch on the data; returns where the others start.
template <typename T>
std::size_t partition_equal(T* a, std::size_t lo, std::size_t hi, T pivot) {
  std::size_t store = lo;
  for (std::size_t i = lo; i < hi; ++i) {
    const T v = a[i];
    const std::size_t equal = !(pivot < v);
    a[i] = a[store];
    a[store] = v;
    store += equal;
  }
  return store;
}

// The median of a, b and c, without branches.
template <typename T>
T median_of_three(T a, T b, T c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Places the element of rank r of a[lo, hi) where a sort would, as
// std::nth_element does, but partitions without branches around the median
// of the first, middle and last elements: std::nth_element's partitions
// branch on every element, and on shuffled data half of those branches
// mispredict. Ties are split off as in multiselect(). Short ranges, and the
// rest past a budget of rounds proportional to the length's logarithm, go to
// std::nth_element, so no input makes the work quadratic. In the C++ core,
// calls of 300 to 1000 elements with five probabilities took about half
// their time, 64 samples in turn.
template <typename T>
void select_nth(T* a, std::size_t lo, std::size_t hi, std::size_t r) {
  int rounds = 4;
  for (std::size_t len = hi - lo; len > 1; len /= 2) rounds += 2;
  while (hi - lo > tuning::multiselect_sort_below && rounds-- > 0) {
    const T pivot = median_of_three(a[lo], a[lo + (hi - lo) / 2], a[hi - 1]);
    const std::size_t below = partition_below(a, lo, hi, pivot);
    if (below > lo) {
      (r < below ? hi : lo) = below;
      continue;
    }
    // the pivot is the least: a rank among its ties is settled
    const std::size_t above = partition_equal(a, lo, hi, pivot);
    if (r < above) return;
    lo = above;
  }
  std::nth_element(a + lo, a + r, a + hi);
}

// Moves the least element of a[lo, hi) to a[lo], for lo < hi.
template <typename T>
void least_first(T* a, std::size_t lo, std::size_t hi) {
  std::size_t at = lo;
  T least = a[lo];
  for (std::size_t i = lo + 1; i < hi; ++i) {
    if (a[i] < least) {
      least = a[i];
      at = i;
    }
  }
  a[at] = a[lo];
  a[lo] = least;
}

// Moves the greatest element of a[lo, hi) to a[hi - 1], for lo < hi.
template <typename T>
void greatest_last(T* a, std::size_t lo, std::size_t hi) {
  std::size_t at = hi - 1;
  T greatest = a[at];
  for (std::size_t i = lo; i + 1 < hi; ++i) {
    if (greatest < a[i]) {
      greatest = a[i];
      at = i;
    }
  }
  a[at] = a[hi - 1];
  a[hi - 1] = greatest;
}

// Places the elements of the wanted ranks of a[lo, hi) where a sort would,
// by select_nth() at the middle want and recursion on both sides. A want
// next to the one placed (a probability's position between two ranks gives
// two) is the greatest element below it or the least above it, found by a
// scan.
template <typename T>
void multiselect_by_nth(T* a, std::size_t lo, std::size_t hi,
                        const Want* want, std::size_t count) {
  while (count > 0) {
    if (hi - lo <= tuning::multiselect_sort_below ||
        count > (hi - lo) / tuning::multiselect_sort_per) {
      std::sort(a + lo, a + hi);
      return;
    }
    std::size_t below = count / 2, above = below + 1;
    const std::size_t r = want[below].rank;
    select_nth(a, lo, hi, r);
    std::size_t end = r, start = r + 1;
    if (below > 0 && want[below - 1].rank + 1 == r) {
      greatest_last(a, lo, r);
      --below;
      --end;
    }
    if (above < count && want[above].rank == r + 1) {
      least_first(a, r + 1, hi);
      ++above;
      ++start;
    }
    multiselect_by_nth(a, lo, end, want, below);
    lo = start;
    want += above;
    count -= above;
  }
}

// Places the elements of the wanted ranks of a[lo, hi) where a sort would.
// Assumes every want's rank lies in [lo, hi) and the wants are sorted by
// rank. Partitions without branches around a pivot drawn near the middle
// want and goes on into both sides; a pivot that is the least of them also
// splits off the elements equal to it, whose ranks are then settled. Short
// ranges, and the rest past a budget of rounds proportional to the length's
// logarithm, go to multiselect_by_nth(), so no input makes the work
// quadratic.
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
      above = partition_equal(a, below, hi, pivot);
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
  // each element is written at the numbers' end, which moves on past a
  // number: no branch on the data
  std::size_t numbers = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = x[i];
    copy[numbers] = v;
    numbers += !is_nan(v);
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
