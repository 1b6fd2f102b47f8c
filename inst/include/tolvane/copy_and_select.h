// The method "copy and select": a copy of the sample, its numbers first,
// in which the wanted ranks are selected in place.

#ifndef TOLVANE_COPY_AND_SELECT_H
#define TOLVANE_COPY_AND_SELECT_H

#include "private/in_memory.h"
#include "wants.h"

#include <cstddef>
#include <vector>

namespace tolvane {
namespace detail {

// Settles every want.
inline Unsettled select_by_copy(const double* x, std::size_t n,
                                const std::vector<Want>& wants,
                                double* value) {
  Scratch<double> copy(n);
  populate(copy);
  const std::size_t numbers = arrange(x, n, copy.data());
  std::size_t w = 0;
  while (w < wants.size() && wants[w].rank < numbers) ++w;
  multiselect(copy.data(), 0, numbers, wants.data(), w);
  for (std::size_t j = 0; j < wants.size(); ++j) {
    value[wants[j].out] = copy[wants[j].rank];
  }
  return Unsettled();
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_COPY_AND_SELECT_H
