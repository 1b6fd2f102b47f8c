// A sample of the data at fixed pseudo-random places: one place in each of
// s equal strides, at an offset drawn from a fixed sequence, so that the
// work of a call depends on nothing but its arguments. A second sequence
// gives a second sample at other places, for when the first has shown
// itself unlike the data.

#ifndef TOLVANE_PRIVATE_SAMPLE_H
#define TOLVANE_PRIVATE_SAMPLE_H

#include "keys.h"
#include "debug.h"
#include "simd.h"
#include "../tuning.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tolvane {
namespace detail {

struct Sample {
  std::vector<double> numbers;  // the sampled numbers, in no order
  std::size_t size;             // the places sampled, NaN included
};

// The places of a sample of s of n elements in ascending order, one in
// each of s strides, walked without a division: stride j starts at
// floor(j n / s), and its offset comes from the high bits of a 64-bit
// linear congruential sequence (Knuth's MMIX constants) from one of two
// starts, scaled to the stride by a multiply while the stride fits in 32
// bits.
//
// Or fewer of them: of each group of `every` consecutive places (every + 1
// where s is no multiple of it), the one that a second sequence picks, so
// that a sample of s / every holds only places of the whole sample, and
// data built against the whole sample's places is built against it too.
// The walk jumps from place to place by tables: d places on move the
// stride's start by floor(d n / s) (and one more on a carry) and the
// sequence by d steps, which is another linear map.
enum Walk : std::uint64_t {
  first_walk = 0x9e3779b97f4a7c15ULL,
  second_walk = 0xd1b54a32d192ed03ULL
};

class SamplePlaces {
 public:
  SamplePlaces(std::size_t n, std::size_t s, Walk walk = first_walk,
               std::size_t every = 1)
      : s_(s), step_(n / s), carry_(n % s), groups_(s / every),
        group_step_(s / groups_), group_carry_(s % groups_), group_sum_(0),
        group_from_(0), place_(0), from_(0), sum_(0),
        state_(every == 1 ? static_cast<std::uint64_t>(walk)
                          : static_cast<std::uint64_t>(walk) * multiplier +
                                increment),
        pick_(~static_cast<std::uint64_t>(walk)) {
    TOLVANE_ASSERT(s > 0 && s <= n && every > 0 && every <= s);
    if (groups_ == s_) return;
    // the next place lies less than two groups on
    const std::size_t jumps = 2 * (group_step_ + 1);
    jump_.resize(jumps);
    Jump j = {1, 0, 0, 0};
    for (std::size_t d = 0; d < jumps; ++d) {
      jump_[d] = j;
      j.times *= multiplier;
      j.plus = j.plus * multiplier + increment;
      j.from += step_;
      j.sum += carry_;
      if (j.sum >= s_) {
        j.sum -= s_;
        ++j.from;
      }
    }
  }
  // the number of places
  std::size_t size() const { return groups_; }
  std::size_t next() {
    if (groups_ == s_) {  // every place: on by one
      state_ = state_ * multiplier + increment;
      sum_ += carry_;
      const std::size_t over = sum_ >= s_;
      sum_ -= over * s_;
      const std::uint64_t stride = step_ + over;
      const std::size_t at = from_ + offset(stride);
      from_ += stride;
      return at;
    }
    group_sum_ += group_carry_;
    const std::size_t longer = group_sum_ >= groups_;
    group_sum_ -= longer * groups_;
    const std::uint64_t group = group_step_ + longer;
    std::size_t place = group_from_;
    if (group > 1) {
      pick_ = pick_ * multiplier + increment;
      place += static_cast<std::size_t>(((pick_ >> 32) * group) >> 32);
    }
    group_from_ += group;
    const Jump& j = jump_[place - place_];
    place_ = place;
    state_ = state_ * j.times + j.plus;
    from_ += j.from;
    sum_ += j.sum;
    const std::size_t over = sum_ >= s_;
    sum_ -= over * s_;
    from_ += over;
    return from_ + offset(step_ + (sum_ + carry_ >= s_));
  }

 private:
  enum : std::uint64_t {
    multiplier = 6364136223846793005ULL,
    increment = 1442695040888963407ULL
  };
  std::size_t offset(std::uint64_t stride) const {
    return static_cast<std::size_t>(stride >> 32
                                        ? (state_ >> 33) % stride
                                        : ((state_ >> 32) * stride) >> 32);
  }
  struct Jump {
    std::uint64_t times, plus;  // the sequence d steps on
    std::size_t from, sum;      // d n / s, and d n % s
  };
  std::size_t s_, step_, carry_;
  std::size_t groups_, group_step_, group_carry_, group_sum_, group_from_;
  std::size_t place_, from_, sum_;  // place_'s stride starts at from_
  std::uint64_t state_, pick_;
  std::vector<Jump> jump_;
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


// The elements of x[0, n) at the places of a sample of s (one of every
// `every` of them), without its NaN. The places are worked out first, into
// the sample's own memory, and then read, each asked for
// tuning::sample_prefetch_ahead places before it is read, so that many
// reads from memory are under way at once instead of one or two.
inline Sample draw_sample(const double* x, std::size_t n, std::size_t s,
                          Walk start = first_walk, std::size_t every = 1) {
  enum : std::size_t { ahead = tuning::sample_prefetch_ahead };
  static_assert(sizeof(std::size_t) <= sizeof(double),
                "a place fits where its number goes");
  SamplePlaces walk(n, s, start, every);
  s = walk.size();
  Sample sample;
  sample.size = s;
  sample.numbers.resize(s);
  double* const out = sample.numbers.data();
  for (std::size_t t = 0; t < s; ++t) {
    const std::size_t at = walk.next();
    std::memcpy(out + t, &at, sizeof at);
  }
  for (std::size_t t = 0; t < ahead && t < s; ++t) {
    std::size_t at;
    std::memcpy(&at, out + t, sizeof at);
    prefetch(x + at);
  }
  // each number is written at or before its own index, whose place has
  // been read by then
  std::size_t kept = 0;
  for (std::size_t t = 0; t < s; ++t) {
    if (t + ahead < s) {
      std::size_t soon;
      std::memcpy(&soon, out + t + ahead, sizeof soon);
      prefetch(x + soon);
    }
    std::size_t at;
    std::memcpy(&at, out + t, sizeof at);
    const double v = x[at];
    out[kept] = v;
    kept += !is_nan(v);
  }
  sample.numbers.resize(kept);
  return sample;
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_PRIVATE_SAMPLE_H
