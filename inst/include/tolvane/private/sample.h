// A sample of the data at fixed pseudo-random places: one place in each of
// s equal strides, at an offset drawn from a fixed sequence, so that the
// work of a call depends on nothing but its arguments.

#ifndef TOLVANE_PRIVATE_SAMPLE_H
#define TOLVANE_PRIVATE_SAMPLE_H

#include "keys.h"
#include "debug.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane {
namespace detail {

struct Sample {
  std::vector<double> numbers;  // the sampled numbers, in no order
  std::size_t size;             // the places sampled, NaN included
};

// The place in stride t of s strides over n elements.
inline std::size_t sample_place(std::size_t n, std::size_t s, std::size_t t,
                                std::uint64_t& state) {
  // a 64-bit linear congruential sequence (Knuth's MMIX constants); its
  // high bits pick the offset within the stride
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  const std::size_t from = t * n / s, to = (t + 1) * n / s;
  const std::uint64_t stride = to - from;
  // the high 32 bits scaled to the stride (a multiply, not a division),
  // while the stride fits in 32 bits
  return from + static_cast<std::size_t>(
                    stride >> 32 ? (state >> 33) % stride
                                 : ((state >> 32) * stride) >> 32);
}

// The places of a sample of s of n elements, one in each stride, in
// ascending order. Assumes 0 < s <= n.
inline std::vector<std::size_t> sample_places(std::size_t n, std::size_t s) {
  TOLVANE_ASSERT(s > 0 && s <= n);
  std::vector<std::size_t> places(s);
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (std::size_t t = 0; t < s; ++t) places[t] = sample_place(n, s, t, state);
  return places;
}

// The elements of x[0, n) at the places of a sample of s.
inline Sample draw_sample(const double* x, std::size_t n, std::size_t s) {
  const std::vector<std::size_t> places = sample_places(n, s);
  Sample sample;
  sample.size = s;
  sample.numbers.reserve(s);
  for (std::size_t t = 0; t < s; ++t) {
    const double v = x[places[t]];
    if (!is_nan(v)) sample.numbers.push_back(v);
  }
  return sample;
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_PRIVATE_SAMPLE_H
