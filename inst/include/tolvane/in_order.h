// The method "in order": a sample already ascending or descending is its
// own arrangement, read where it lies.

#ifndef TOLVANE_IN_ORDER_H
#define TOLVANE_IN_ORDER_H

#include "wants.h"

#include <cstddef>
#include <vector>

namespace tolvane {
namespace detail {

// Reads the wanted ranks of a sample whose ordered start `run` is all of
// it. Of a sample that is not in order it settles nothing and returns
// every want.
inline Unsettled select_in_order(const double* x, std::size_t n, Run run,
                                 const std::vector<Want>& wants,
                                 double* value) {
  if (run.length < n) return Unsettled(1, whole_range(n, wants));
  for (std::size_t j = 0; j < wants.size(); ++j) {
    const std::size_t r = wants[j].rank;
    value[wants[j].out] = x[run.descending ? n - 1 - r : r];
  }
  return Unsettled();
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_IN_ORDER_H
