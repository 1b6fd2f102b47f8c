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

#include <cstddef>
#include <cstdint>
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
