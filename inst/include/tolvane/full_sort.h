// The method "full sort": a copy of the sample, its numbers first, sorted
// in full, for when the wanted ranks are many for the sample.

#ifndef TOLVANE_FULL_SORT_H
#define TOLVANE_FULL_SORT_H

#include "private/in_memory.h"
#include "wants.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tolvane {
namespace detail {

// Settles every want.
inline Unsettled select_by_sort(const double* x, std::size_t n,
                                const std::vector<Want>& wants,
                                double* value) {
  std::vector<double> copy(n);
  const std::size_t numbers = arrange(x, n, copy.data());
  std::sort(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(numbers));
  for (std::size_t j = 0; j < wants.size(); ++j) {
    value[wants[j].out] = copy[wants[j].rank];
  }
  return Unsettled();
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_FULL_SORT_H
