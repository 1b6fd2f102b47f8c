// The bucket path: order statistics found by counting the keys of every
// bucket of a radix digit over a key range, then gathering the keys of only
// the buckets that hold wanted ranks and selecting those in memory.
//
// Buckets split the key range of each sign evenly, and edge buckets take
// the keys outside, so the ranges can come from a sample of the data:
// values that share one exponent then spread over all buckets. A bucket too
// large to gather is scanned for its least and greatest key and done again
// on the next digits within that range: a bucket of one repeated value
// costs nothing more, each level narrows the range by the digit's width at
// least, and no input makes the work quadratic.

#ifndef TOLVANE_BUCKETS_H
#define TOLVANE_BUCKETS_H

#include "in_memory.h"
#include "keys.h"
#include "tuning.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane {
namespace detail {

inline int bit_width(std::uint64_t v) {
  int w = 0;
  while (v) {
    ++w;
    v >>= 1;
  }
  return w;
}

// Digit width, from 2^12 to 2^16 buckets: about n / 4 for few ranks, about
// n for many (see tuning.h).
inline int digit_bits(std::size_t n, std::size_t ranks) {
  const int spare = ranks > tuning::few_ranks ? 0 : 2;
  int b = tuning::min_digit_bits;
  while (b < static_cast<int>(tuning::max_digit_bits) &&
         (static_cast<std::size_t>(1) << (b + spare)) < n) {
    ++b;
  }
  return b;
}

// The buckets of one digit. Keys of negative and of positive numbers (NaN
// among these) are bucketed apart, each side evenly over its own key range,
// so that numbers on both sides of zero do not spread their buckets over
// every key in between: slot 0 holds the keys below the negative range,
// then come its buckets, one middle slot for the keys between the two
// ranges (zeros and numbers nearer zero), the positive range's buckets, a
// slot for the numbers above it, and a last slot for NaN. A side without a
// range sends all its keys to the middle slot.
struct Digit {
  std::uint64_t lo[2], span[2];  // [0]: negative numbers, [1]: positive
  unsigned shift[2];
  std::size_t first[2], below[2], above[2];
  std::size_t count;

  // Over [lo_key, hi_key], split at zero.
  Digit(std::uint64_t lo_key, std::uint64_t hi_key, int width) {
    const std::uint64_t minus_zero = key_of(-0.0), plus_zero = key_of(0.0);
    const bool negative = lo_key <= minus_zero, positive = hi_key >= plus_zero;
    set(negative, lo_key, std::min(hi_key, minus_zero), positive,
        std::max(lo_key, plus_zero), hi_key, width);
  }

  // Over [neg_lo, neg_hi] for negative numbers when `negative`, and
  // [pos_lo, pos_hi] for positive ones when `positive`.
  Digit(bool negative, std::uint64_t neg_lo, std::uint64_t neg_hi,
        bool positive, std::uint64_t pos_lo, std::uint64_t pos_hi,
        int width) {
    set(negative, neg_lo, neg_hi, positive, pos_lo, pos_hi, width);
  }

  std::size_t slots() const { return count; }

  // The slot of a key, without a branch. The passes keep a copy of the
  // digit in locals and call this, since they run at a few instructions per
  // element.
  std::size_t slot(std::uint64_t key) const {
    const unsigned side = static_cast<unsigned>(key >> 63);
    const std::uint64_t d = key - lo[side];
    const std::size_t inner =
        first[side] + static_cast<std::size_t>(d >> shift[side]);
    const std::size_t s = d > span[side]
                              ? (key < lo[side] ? below[side] : above[side])
                              : inner;
    return key == nan_key ? count - 1 : s;
  }

  // Whether every key of a slot is one key, and which: a bucket one key
  // wide, or the NaN slot. Such a slot needs no gathering.
  bool one_key(std::size_t s, std::uint64_t& key) const {
    if (s == count - 1) {
      key = nan_key;
      return true;
    }
    for (int side = 0; side < 2; ++side) {
      if (s >= first[side] && s < above[side] && s != below[side] &&
          shift[side] == 0 && span[side] < (static_cast<std::uint64_t>(1) << 63)) {
        key = lo[side] + (s - first[side]);
        return true;
      }
    }
    return false;
  }

 private:
  static std::size_t buckets_of(std::uint64_t range, int width,
                                unsigned& shift) {
    const int w = bit_width(range);
    shift = static_cast<unsigned>(w > width ? w - width : 0);
    return static_cast<std::size_t>(range >> shift) + 1;
  }

  void set(bool negative, std::uint64_t neg_lo, std::uint64_t neg_hi,
           bool positive, std::uint64_t pos_lo, std::uint64_t pos_hi,
           int width) {
    const int side_width = negative && positive ? width - 1 : width;
    const std::uint64_t half = static_cast<std::uint64_t>(1) << 63;
    std::size_t negative_buckets = 0, positive_buckets = 0;
    if (negative) {
      lo[0] = neg_lo;
      span[0] = neg_hi - neg_lo;
      negative_buckets = buckets_of(span[0], side_width, shift[0]);
    }
    if (positive) {
      lo[1] = pos_lo;
      span[1] = pos_hi - pos_lo;
      positive_buckets = buckets_of(span[1], side_width, shift[1]);
    }
    const std::size_t middle = 1 + negative_buckets;
    below[0] = 0;
    first[0] = 1;
    above[0] = below[1] = middle;
    first[1] = middle + 1;
    above[1] = middle + 1 + positive_buckets;
    count = above[1] + 2;
    if (!negative) {
      lo[0] = 0;
      span[0] = half - 1;
      shift[0] = 63;
      first[0] = middle;
    }
    if (!positive) {
      lo[1] = half;
      span[1] = half - 1;
      shift[1] = 63;
      first[1] = middle;
    }
  }
};

// Counts the keys of every slot of the digit, in 32-bit counters emptied
// into the totals every tuning::counter_flush keys. Two sets of counters,
// so that a run of one bucket makes two chains of increments, not one.
inline std::vector<std::size_t> count_slots(const double* x, std::size_t n,
                                            const Digit& digit) {
  const Digit d = digit;
  const std::size_t slots = d.slots();
  std::vector<std::size_t> counts(slots, 0);
  std::vector<std::uint32_t> part(2 * slots);
  std::uint32_t* const c = part.data();
  std::uint32_t* const c2 = c + slots;
  for (std::size_t from = 0; from < n; from += tuning::counter_flush) {
    const std::size_t to =
        n - from > tuning::counter_flush ? from + tuning::counter_flush : n;
    std::fill(part.begin(), part.end(), 0);
    std::size_t i = from;
    for (; i + 1 < to; i += 2) {
      ++c[d.slot(key_of(x[i]))];
      ++c2[d.slot(key_of(x[i + 1]))];
    }
    if (i < to) ++c[d.slot(key_of(x[i]))];
    for (std::size_t b = 0; b < slots; ++b) counts[b] += c[b] + c2[b];
  }
  return counts;
}

// A slot that holds at least one wanted rank.
struct Bucket {
  std::size_t slot;
  std::size_t below;        // keys of the sample below the slot
  std::size_t count;        // keys in the slot
  std::size_t first_want;   // its wants: wants[first_want, end_want) of
  std::size_t end_want;     // the caller
  bool gather;
  std::size_t offset;       // where its keys go in the gather buffer
  std::uint64_t least, greatest;
};

// How many keys may be gathered in memory: of one bucket, and in all.
struct Budget {
  std::size_t bucket, total;
};

// The gather pass with a branch on each element, for when few elements are
// kept: the keys of the gathered buckets go to their places in `keys`, and
// the least and greatest key of every needed bucket are noted. `table` maps
// a slot to its entry in `needed`, or to -1; its type is the narrowest that
// holds the entries, since the pass runs at the speed of its lookups.
template <typename Entry>
void sparse_gather(const double* x, std::size_t n, const Digit& digit,
                   const Entry* table, std::vector<Bucket>& needed,
                   std::uint64_t* keys) {
  const Digit d = digit;
  const std::size_t m = needed.size();
  std::vector<std::size_t> fill(m);
  std::vector<char> gather(m);
  std::vector<std::uint64_t> least(m, nan_key), greatest(m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    fill[i] = needed[i].offset;
    gather[i] = needed[i].gather;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = key_of(x[i]);
    const Entry e = table[d.slot(k)];
    if (e < 0) continue;
    const std::size_t s = static_cast<std::size_t>(e);
    if (gather[s]) keys[fill[s]++] = k;
    // stored only when it changes: no chain through memory from one
    // element to the next when a bucket holds one value many times
    if (k < least[s]) least[s] = k;
    if (k > greatest[s]) greatest[s] = k;
  }
  for (std::size_t i = 0; i < m; ++i) {
    needed[i].least = least[i];
    needed[i].greatest = greatest[i];
  }
}

// The same pass without a branch on the element, for when the needed
// buckets hold a large share of the sample. Every element is written
// somewhere: to its bucket's next place when it is gathered, else to a
// scratch place that the next element overwrites (entry m stands for "not
// needed"). Even and odd elements keep separate state (the even ones fill a
// bucket's place from its start, the odd ones from its end), so that two
// elements of one bucket in a row do not wait on each other through memory.
template <typename Entry>
void dense_gather(const double* x, std::size_t n, const Digit& digit,
                  const Entry* table, std::vector<Bucket>& needed,
                  std::uint64_t* keys) {
  const Digit d = digit;
  const std::size_t m = needed.size();
  std::uint64_t scratch[2];
  std::vector<std::uint64_t*> up(m + 1), down(m + 1);
  std::vector<std::ptrdiff_t> step(m + 1, 0);
  std::vector<std::uint64_t> least(2 * (m + 1), nan_key),
      greatest(2 * (m + 1), 0);
  for (std::size_t i = 0; i < m; ++i) {
    up[i] = keys + needed[i].offset;
    down[i] = keys + needed[i].offset + needed[i].count - 1;
    step[i] = needed[i].gather ? 1 : 0;
    if (!needed[i].gather) up[i] = down[i] = scratch + 1;
  }
  up[m] = scratch;
  down[m] = scratch + 1;
  std::uint64_t** const u = up.data();
  std::uint64_t** const w = down.data();
  const std::ptrdiff_t* const st = step.data();
  std::uint64_t* const least_even = least.data();
  std::uint64_t* const least_odd = least.data() + m + 1;
  std::uint64_t* const greatest_even = greatest.data();
  std::uint64_t* const greatest_odd = greatest.data() + m + 1;

  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    const std::uint64_t k0 = key_of(x[i]);
    const std::uint64_t k1 = key_of(x[i + 1]);
    const std::size_t s0 = static_cast<std::size_t>(
        table[d.slot(k0)]);
    const std::size_t s1 = static_cast<std::size_t>(
        table[d.slot(k1)]);
    *u[s0] = k0;
    u[s0] += st[s0];
    *w[s1] = k1;
    w[s1] -= st[s1];
    if (k0 < least_even[s0]) least_even[s0] = k0;
    if (k0 > greatest_even[s0]) greatest_even[s0] = k0;
    if (k1 < least_odd[s1]) least_odd[s1] = k1;
    if (k1 > greatest_odd[s1]) greatest_odd[s1] = k1;
  }
  if (i < n) {
    const std::uint64_t k0 = key_of(x[i]);
    const std::size_t s0 = static_cast<std::size_t>(
        table[d.slot(k0)]);
    *u[s0] = k0;
    least_even[s0] = std::min(least_even[s0], k0);
    greatest_even[s0] = std::max(greatest_even[s0], k0);
  }
  for (std::size_t j = 0; j < m; ++j) {
    needed[j].least = std::min(least_even[j], least_odd[j]);
    needed[j].greatest = std::max(greatest_even[j], greatest_odd[j]);
  }
}

// One gather pass over the needed buckets, sparse or dense by the share of
// the sample that they hold.
template <typename Entry>
void gather_with(const double* x, std::size_t n, const Digit& digit,
                 std::vector<Bucket>& needed, std::uint64_t* keys) {
  const std::size_t m = needed.size();
  std::size_t share = 0;
  for (std::size_t i = 0; i < m; ++i) share += needed[i].count;
  const bool dense = share > n / tuning::dense_gather_share;
  std::vector<Entry> table(digit.slots(), static_cast<Entry>(dense ? m : -1));
  for (std::size_t i = 0; i < m; ++i) {
    table[needed[i].slot] = static_cast<Entry>(i);
  }
  if (dense) {
    dense_gather(x, n, digit, table.data(), needed, keys);
  } else {
    sparse_gather(x, n, digit, table.data(), needed, keys);
  }
}

// The buckets that hold the wanted ranks, from the counts of every slot.
inline std::vector<Bucket> needed_buckets(
    const std::vector<std::size_t>& counts, const std::vector<Want>& wants) {
  std::vector<Bucket> needed;
  std::size_t below = 0, b = 0;
  for (std::size_t j = 0; j < wants.size(); ++j) {
    while (below + counts[b] <= wants[j].rank) below += counts[b++];
    if (needed.empty() || needed.back().slot != b) {
      Bucket bucket = {b, below, counts[b], j, j, false, 0, nan_key, 0};
      needed.push_back(bucket);
    }
    needed.back().end_want = j + 1;
  }
  return needed;
}

// Marks the smallest buckets for gathering, within the budget, and gives
// each its place in the gather buffer; returns the buffer's length.
inline std::size_t plan_gather(std::vector<Bucket>& needed, Budget budget) {
  std::vector<std::size_t> by_size(needed.size());
  for (std::size_t i = 0; i < needed.size(); ++i) by_size[i] = i;
  std::sort(by_size.begin(), by_size.end(),
            [&needed](std::size_t a, std::size_t c) {
              return needed[a].count < needed[c].count;
            });
  std::size_t gathered = 0;
  for (std::size_t i = 0; i < needed.size(); ++i) {
    Bucket& bucket = needed[by_size[i]];
    if (bucket.count > budget.bucket ||
        gathered + bucket.count > budget.total) {
      break;
    }
    bucket.gather = true;
    gathered += bucket.count;
  }
  std::size_t offset = 0;
  for (std::size_t i = 0; i < needed.size(); ++i) {
    needed[i].offset = offset;
    if (needed[i].gather) offset += needed[i].count;
  }
  return gathered;
}

// Finds the ranks of one gathered bucket among its keys.
inline void select_gathered(const Bucket& bucket, std::uint64_t* keys,
                            const std::vector<Want>& wants, const double* x,
                            std::size_t n, double* value) {
  std::vector<Want> w(
      wants.begin() + static_cast<std::ptrdiff_t>(bucket.first_want),
      wants.begin() + static_cast<std::ptrdiff_t>(bucket.end_want));
  if (bucket.least == bucket.greatest) {
    // one value, many times
    const double v = value_at(bucket.least, x, n);
    for (std::size_t j = 0; j < w.size(); ++j) value[w[j].out] = v;
    return;
  }
  for (std::size_t j = 0; j < w.size(); ++j) {
    TOLVANE_ASSERT(w[j].rank >= bucket.below &&
                   w[j].rank < bucket.below + bucket.count);
    w[j].rank -= bucket.below;
  }
  multiselect(keys, 0, bucket.count, w.data(), w.size());
  for (std::size_t j = 0; j < w.size(); ++j) {
    value[w[j].out] = value_at(keys[w[j].rank], x, n);
  }
}

// Finds the wanted ranks (ranks of the whole arrangement) from the counts
// of the digit's slots and one pass that gathers the keys of the buckets
// that hold them. `budget` bounds the keys gathered at once; a bucket beyond
// it is done again on the next digits, within its own least and greatest
// key.
inline void select_in_digit(const double* x, std::size_t n,
                            const Digit& digit, const std::vector<Want>& wants,
                            int digit_width, Budget budget, double* value);

// The same within the keys [lo, hi], which hold every wanted rank.
inline void select_in_range(const double* x, std::size_t n, std::uint64_t lo,
                            std::uint64_t hi, const std::vector<Want>& wants,
                            int digit_width, Budget budget, double* value) {
  TOLVANE_ASSERT(lo <= hi && !wants.empty());
  // one key, or zeros of both signs (which of them comes first is free)
  if (lo == hi || (hi != nan_key && value_of(lo) == 0 && value_of(hi) == 0)) {
    const double v = value_at(lo, x, n);
    for (std::size_t j = 0; j < wants.size(); ++j) value[wants[j].out] = v;
    return;
  }
  select_in_digit(x, n, Digit(lo, hi, digit_width), wants, digit_width,
                  budget, value);
}

inline void select_in_digit(const double* x, std::size_t n,
                            const Digit& digit, const std::vector<Want>& wants,
                            int digit_width, Budget budget, double* value) {
  std::vector<Bucket> needed;
  {
    const std::vector<std::size_t> counts = count_slots(x, n, digit);
    std::vector<Bucket> all = needed_buckets(counts, wants);
    // a slot of one key is settled by its counts
    for (std::size_t i = 0; i < all.size(); ++i) {
      std::uint64_t key;
      if (!digit.one_key(all[i].slot, key)) {
        needed.push_back(all[i]);
        continue;
      }
      const double v = value_at(key, x, n);
      for (std::size_t j = all[i].first_want; j < all[i].end_want; ++j) {
        value[wants[j].out] = v;
      }
    }
  }
  if (needed.empty()) return;
  const std::size_t gathered = plan_gather(needed, budget);
  {
    std::vector<std::uint64_t> keys(gathered);
    if (needed.size() < tuning::small_slot_limit) {
      gather_with<std::int8_t>(x, n, digit, needed, keys.data());
    } else {
      gather_with<std::int32_t>(x, n, digit, needed, keys.data());
    }
    for (std::size_t i = 0; i < needed.size(); ++i) {
      if (needed[i].gather) {
        select_gathered(needed[i], keys.data() + needed[i].offset, wants, x,
                        n, value);
      }
    }
  }
  for (std::size_t i = 0; i < needed.size(); ++i) {
    const Bucket& bucket = needed[i];
    if (bucket.gather) continue;
    const std::vector<Want> own(
        wants.begin() + static_cast<std::ptrdiff_t>(bucket.first_want),
        wants.begin() + static_cast<std::ptrdiff_t>(bucket.end_want));
    // a bucket's least and greatest key narrow its range by at least the
    // digit's width, or settle it when they are equal
    select_in_range(x, n, bucket.least, bucket.greatest, own, digit_width,
                    budget, value);
  }
}

// The gather budget of the bucket path for r ranks of n elements.
inline Budget bucket_budget(std::size_t n, std::size_t r) {
  Budget budget = {n / tuning::gather_share,
                   r <= tuning::few_ranks ? n / tuning::gather_share : n};
  if (n < tuning::always_gather_below) budget.bucket = budget.total = n;
  return budget;
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_BUCKETS_H
