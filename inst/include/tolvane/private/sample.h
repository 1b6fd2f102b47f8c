// A sample of the data at fixed pseudo-random places: one place in each of
// s equal strides, at an offset drawn from a fixed sequence, so that the
// work of a call depends on nothing but its arguments. A second sequence
// gives a second sample at other places, for when the first has shown
// itself unlike the data.

#ifndef TOLVANE_PRIVATE_SAMPLE_H
#define TOLVANE_PRIVATE_SAMPLE_H

#include "keys.h"
#include "debug.h"
#include "../tuning.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane {
namespace detail {

struct Sample {
  std::vector<double> numbers;  // the sampled numbers, in no order
  std::size_t size;             // the places sampled, NaN included
};

// The places of a sample of s of n elements in ascending order, one in
// each of s strides, walked without a division: stride t starts at
// floor(t n / s), and its offset comes from the high bits of a 64-bit
// linear congruential sequence (Knuth's MMIX constants) from one of two
// starts, scaled to the stride by a multiply while the stride fits in 32
// bits.
enum Walk : std::uint64_t {
  first_walk = 0x9e3779b97f4a7c15ULL,
  second_walk = 0xd1b54a32d192ed03ULL
};

class SamplePlaces {
 public:
  SamplePlaces(std::size_t n, std::size_t s, Walk walk = first_walk)
      : s_(s), step_(n / s), carry_(n % s), from_(0), sum_(0),
        state_(walk) {
    TOLVANE_ASSERT(s > 0 && s <= n);
  }
  std::size_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    sum_ += carry_;
    const std::size_t over = sum_ >= s_;
    sum_ -= over * s_;
    const std::uint64_t stride = step_ + over;
    const std::size_t at =
        from_ + static_cast<std::size_t>(
                    stride >> 32 ? (state_ >> 33) % stride
                                 : ((state_ >> 32) * stride) >> 32);
    from_ += stride;
    return at;
  }

 private:
  std::size_t s_, step_, carry_, from_, sum_;
  std::uint64_t state_;
};

// The places of a sample of s of n elements, one in each stride, in
// ascending order. Assumes 0 < s <= n.
inline std::vector<std::size_t> sample_places(std::size_t n, std::size_t s,
                                              Walk start = first_walk) {
  std::vector<std::size_t> places(s);
  SamplePlaces walk(n, s, start);
  for (std::size_t t = 0; t < s; ++t) places[t] = walk.next();
  return places;
}

inline void prefetch(const double* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// The elements of x[0, n) at the places of a sample of s, without its NaN.
// A second walk runs tuning::sample_prefetch_ahead places ahead and asks
// for its element early, so that many reads from memory are under way at
// once instead of one or two.
inline Sample draw_sample(const double* x, std::size_t n, std::size_t s,
                          Walk start = first_walk) {
  Sample sample;
  sample.size = s;
  sample.numbers.resize(s);
  double* const out = sample.numbers.data();
  SamplePlaces walk(n, s, start), ahead(n, s, start);
  const std::size_t early =
      s < tuning::sample_prefetch_ahead ? s : tuning::sample_prefetch_ahead;
  for (std::size_t t = 0; t < early; ++t) prefetch(x + ahead.next());
  std::size_t kept = 0;
  for (std::size_t t = 0; t < s; ++t) {
    if (t + early < s) prefetch(x + ahead.next());
    const double v = x[walk.next()];
    out[kept] = v;
    kept += !is_nan(v);
  }
  sample.numbers.resize(kept);
  return sample;
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_PRIVATE_SAMPLE_H
