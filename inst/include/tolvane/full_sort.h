// The method "full sort": a copy of the sample, its numbers first, sorted
// in full, for when the wanted ranks are many for the sample.
//
// The sort is a least-significant-digit radix sort of the numbers' keys
// (private/keys.h). std::sort costs about n log2 n comparisons, most of
// them mispredicted on data in random order; this sort costs one read of
// the numbers that counts every digit of every key at once, then one
// stable scatter pass per digit that does not hold the same value in every
// key. Data in a narrow range (timestamps, values of one binade) shares its
// high digits, integers and other numbers of few significant bits their
// low ones: each shared digit costs nothing. The read also finds numbers
// already in order, which are left as they are.
//
// Memory: the copy, and one buffer of n keys (8 n bytes) for as long as
// the sort runs, with 32-bit counters of every digit (8 KB for 8-bit
// digits, 48 KB for 11-bit ones). Short copies, and copies of 2^32 numbers
// or more (whose counts would not fit the counters), are left to
// std::sort.

#ifndef TOLVANE_FULL_SORT_H
#define TOLVANE_FULL_SORT_H

#include "private/in_memory.h"
#include "private/keys.h"
#include "tuning.h"
#include "wants.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tolvane {
namespace detail {

// Both arrays are read and written as 64-bit words: a double's bits, or a
// key. `From` and `To` say which the source holds and the destination gets.
inline std::uint64_t load_word(const void* p, std::size_t i) {
  std::uint64_t u;
  std::memcpy(&u, static_cast<const char*>(p) + 8 * i, 8);
  return u;
}
inline void store_word(void* p, std::size_t i, std::uint64_t u) {
  std::memcpy(static_cast<char*>(p) + 8 * i, &u, 8);
}

// One stable scatter of src[0, n) into dst by the digit at `shift`, where
// place[d] is the first place of digit value d.
template <int Bits, bool FromDoubles, bool ToDoubles>
void scatter(const void* src, void* dst, std::size_t n, int shift,
             std::uint32_t* place) {
  const std::uint64_t mask = (static_cast<std::uint64_t>(1) << Bits) - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t w = load_word(src, i);
    const std::uint64_t key = FromDoubles ? number_key(w) : w;
    store_word(dst, place[(key >> shift) & mask]++,
               ToDoubles ? number_bits(key) : key);
  }
}

template <int Bits>
void radix_sort_numbers(double* a, std::size_t n) {
  const std::size_t digits = (64 + Bits - 1) / Bits;
  const std::size_t radix = static_cast<std::size_t>(1) << Bits;
  const std::uint64_t mask = radix - 1;
  std::vector<std::uint32_t> count(digits * radix, 0);
  std::uint32_t* c = count.data();

  // every digit counted in one read, and whether the keys are in order
  std::uint64_t last = 0;
  bool ordered = true;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key = number_key(load_word(a, i));
    ordered &= key >= last;
    last = key;
    for (std::size_t d = 0; d < digits; ++d) {
      ++c[d * radix + ((key >> (d * Bits)) & mask)];
    }
  }
  if (ordered) return;

  // the digits that differ between keys, each with its places
  std::size_t active[digits];
  std::size_t passes = 0;
  const std::uint64_t first = number_key(load_word(a, 0));
  for (std::size_t d = 0; d < digits; ++d) {
    std::uint32_t* h = c + d * radix;
    if (h[(first >> (d * Bits)) & mask] == n) continue;
    active[passes++] = d;
    std::uint32_t sum = 0;
    for (std::size_t v = 0; v < radix; ++v) {
      const std::uint32_t here = h[v];
      h[v] = sum;
      sum += here;
    }
  }

  // every place is written before it is read
  Scratch<std::uint64_t> buffer(n);
  populate(buffer);
  void* from = a;
  void* to = buffer.data();
  for (std::size_t p = 0; p < passes; ++p) {
    const int shift = static_cast<int>(active[p]) * Bits;
    std::uint32_t* place = c + active[p] * radix;
    const bool first_pass = p == 0, last_pass = p == passes - 1;
    if (first_pass && last_pass) {
      scatter<Bits, true, true>(from, to, n, shift, place);
    } else if (first_pass) {
      scatter<Bits, true, false>(from, to, n, shift, place);
    } else if (last_pass) {
      scatter<Bits, false, true>(from, to, n, shift, place);
    } else {
      scatter<Bits, false, false>(from, to, n, shift, place);
    }
    std::swap(from, to);
  }
  if (from != a) std::memcpy(a, from, 8 * n);
}

// Sorts a[0, n), which holds no NaN, ascending (-0 before +0).
inline void sort_numbers(double* a, std::size_t n) {
  if (n < tuning::radix_sort_from ||
      n > static_cast<std::size_t>(0xffffffffU)) {
    std::sort(a, a + n);
    return;
  }
  if (n >= tuning::wide_digits_from && n < tuning::wide_digits_below) {
    radix_sort_numbers<11>(a, n);
  } else {
    radix_sort_numbers<8>(a, n);
  }
}

// The copy's numbers, then every NaN, sorted; settles every want.
inline Unsettled select_by_sort(const double* x, std::size_t n,
                                const std::vector<Want>& wants,
                                double* value) {
  Scratch<double> copy(n);
  populate(copy);
  const std::size_t numbers = arrange(x, n, copy.data());
  sort_numbers(copy.data(), numbers);
  for (std::size_t j = 0; j < wants.size(); ++j) {
    value[wants[j].out] = copy[wants[j].rank];
  }
  return Unsettled();
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_FULL_SORT_H
