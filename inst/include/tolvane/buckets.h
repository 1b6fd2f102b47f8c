// The bucket path: order statistics found by counting the keys of every
// bucket of a radix digit over a key range, then gathering the keys of only
// the buckets that hold wanted ranks and selecting those in memory.
//
// Buckets split [lo, hi] evenly by key, and two edge buckets take the keys
// below lo and above hi, so the range can come from a sample of the data:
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

// The buckets of one digit over the keys [lo, lo + span]: slot 0 holds the
// keys below lo, slot 1 + i the keys lo + i * 2^shift to lo + (i + 1) *
// 2^shift - 1, slot buckets + 1 the keys above lo + span.
struct Digit {
  std::uint64_t lo, span;
  unsigned shift;
  std::size_t buckets;

  Digit(std::uint64_t lo_key, std::uint64_t hi_key, int digit)
      : lo(lo_key), span(hi_key - lo_key) {
    const int width = bit_width(span);
    shift = static_cast<unsigned>(width > digit ? width - digit : 0);
    buckets = static_cast<std::size_t>(span >> shift) + 1;
  }
  std::size_t slots() const { return buckets + 2; }
};

// The slot of a key, without a branch. The passes copy the digit's fields
// into locals and call this, since they run at a few instructions per
// element.
inline std::size_t slot_of(std::uint64_t key, std::uint64_t lo,
                           std::uint64_t span, unsigned shift,
                           std::size_t above) {
  const std::uint64_t d = key - lo;
  const std::size_t inner = static_cast<std::size_t>(d >> shift) + 1;
  return d > span ? (key < lo ? 0 : above) : inner;
}

// Counts the keys of every slot of the digit, in 32-bit counters emptied
// into the totals every tuning::counter_flush keys. Two sets of counters,
// so that a run of one bucket makes two chains of increments, not one.
inline std::vector<std::size_t> count_slots(const double* x, std::size_t n,
                                            const Digit& digit) {
  const std::uint64_t lo = digit.lo, span = digit.span;
  const unsigned shift = digit.shift;
  const std::size_t slots = digit.slots(), above = slots - 1;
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
      ++c[slot_of(key_of(x[i]), lo, span, shift, above)];
      ++c2[slot_of(key_of(x[i + 1]), lo, span, shift, above)];
    }
    if (i < to) ++c[slot_of(key_of(x[i]), lo, span, shift, above)];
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
  const std::uint64_t lo = digit.lo, span = digit.span;
  const unsigned shift = digit.shift;
  const std::size_t above = digit.slots() - 1;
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
    const Entry e = table[slot_of(k, lo, span, shift, above)];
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
  const std::uint64_t lo = digit.lo, span = digit.span;
  const unsigned shift = digit.shift;
  const std::size_t above = digit.slots() - 1;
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
        table[slot_of(k0, lo, span, shift, above)]);
    const std::size_t s1 = static_cast<std::size_t>(
        table[slot_of(k1, lo, span, shift, above)]);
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
        table[slot_of(k0, lo, span, shift, above)]);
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

// Finds the wanted ranks, each that of a key in [lo, hi] (ranks count the
// whole arrangement), from the counts of one digit and one pass that
// gathers the keys of the buckets that hold them. `budget` bounds the keys
// gathered at once; a bucket beyond it is done again on the next digits,
// within its own least and greatest key.
inline void select_in_range(const double* x, std::size_t n, std::uint64_t lo,
                            std::uint64_t hi, const std::vector<Want>& wants,
                            int digit_width, Budget budget, double* value) {
  TOLVANE_ASSERT(lo <= hi && !wants.empty());
  if (lo == hi) {
    const double v = value_at(lo, x, n);
    for (std::size_t j = 0; j < wants.size(); ++j) value[wants[j].out] = v;
    return;
  }
  const Digit digit(lo, hi, digit_width);
  std::vector<Bucket> needed;
  {
    const std::vector<std::size_t> counts = count_slots(x, n, digit);
    needed = needed_buckets(counts, wants);
  }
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
    // the least and greatest key of a bucket narrow its range by at least
    // the digit's width, or settle it when they are equal
    TOLVANE_ASSERT(bucket.least >= lo || bucket.slot == 0);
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
