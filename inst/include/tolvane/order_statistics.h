// Order statistics of a sample arranged as numbers ascending, then NaN.
//
// The values of order statistics do not depend on how they are found, so
// only the ranks asked for are found, in the cheapest way:
//
// * a short sample (under 2048 elements) is copied and selected in place;
// * a long one is not copied. Each double maps to an order-preserving 64-bit
//   key; one pass counts the keys of every bucket of a radix digit (the top
//   12 to 16 bits), a second gathers the keys of only the buckets that hold
//   a wanted rank, and those are selected in memory. A bucket too large to
//   gather is only scanned for its least and greatest key, then counted
//   again on the next digits within that range: a bucket of one repeated
//   value costs nothing more, and no input makes the work quadratic;
// * with many ranks the digit is finer, so that the buckets stay small, and
//   the needed ones are gathered into at most one copy of the sample.
//
// Keys order -0 below +0 (which zero comes first is free) and every NaN
// after +Inf; a NaN rank takes the value of the first NaN of the sample.

#ifndef TOLVANE_ORDER_STATISTICS_H
#define TOLVANE_ORDER_STATISTICS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tolvane {

namespace detail {

inline std::uint64_t bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

inline double from_bits(std::uint64_t u) {
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// Tested on the bits, so that no floating-point option can fold it away.
inline bool is_nan(double v) {
  return (bits(v) & 0x7fffffffffffffffULL) > 0x7ff0000000000000ULL;
}

const std::uint64_t nan_key = ~static_cast<std::uint64_t>(0);

// An unsigned key in the order of the numbers: negative values have all
// their bits flipped, positive ones only the sign. Without the NaN test,
// for samples known to hold no NaN: a negative NaN would get a key below
// that of -Inf, a positive one above that of +Inf.
inline std::uint64_t raw_key_of(double v) {
  const std::uint64_t u = bits(v);
  const std::uint64_t flip =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(u) >> 63) |
      0x8000000000000000ULL;
  return u ^ flip;
}

// The key, with every NaN mapped to the greatest key, which no number has
// (the key of +Inf is 0xfff0...0).
inline std::uint64_t key_of(double v) {
  return is_nan(v) ? nan_key : raw_key_of(v);
}

inline double value_of(std::uint64_t key) {
  return from_bits(key ^ ((key >> 63) ? 0x8000000000000000ULL : nan_key));
}

// A wanted rank and the place of its value in the caller's output.
struct Want {
  std::size_t rank;
  std::size_t out;
};

// Digit width, from 2^12 to 2^16 buckets: about n / 4 for few ranks, so
// that clearing and scanning the counts stays cheap next to the passes over
// the sample; about n for many, so that the buckets to select in stay small.
inline int digit_bits(std::size_t n, std::size_t ranks) {
  const int spare = ranks > 16 ? 0 : 2;
  int b = 12;
  while (b < 16 && (static_cast<std::size_t>(1) << (b + spare)) < n) ++b;
  return b;
}

inline int bit_width(std::uint64_t v) {
  int w = 0;
  while (v) {
    ++w;
    v >>= 1;
  }
  return w;
}

// The value of a key; the NaN key stands for the first NaN of the sample.
inline double value_at(std::uint64_t key, const double* x, std::size_t n) {
  if (key != nan_key) return value_of(key);
  for (std::size_t i = 0; i < n; ++i) {
    if (is_nan(x[i])) return x[i];
  }
  return 0.0;  // not reached: a NaN key comes only from a NaN of x
}

// Places the elements of the wanted ranks of a[lo, hi) where a sort would
// (every want's rank lies in [lo, hi), wants sorted by rank), partitioning
// around the middle want and recursing on both sides: O(len log wants).
template <typename T>
void multiselect(T* a, std::size_t lo, std::size_t hi, const Want* want,
                 std::size_t count) {
  while (count > 0) {
    if (hi - lo <= 16 || count > (hi - lo) / 8) {
      std::sort(a + lo, a + hi);
      return;
    }
    const std::size_t mid = count / 2;
    const std::size_t r = want[mid].rank;
    std::nth_element(a + lo, a + r, a + hi);
    multiselect(a, lo, r, want, mid);
    lo = r + 1;
    want += mid + 1;
    count -= mid + 1;
  }
}

// Copies x[0, n) to copy[0, n) with every number first and every NaN last
// (in their order in x); returns how many numbers there are.
inline std::size_t arrange(const double* x, std::size_t n, double* copy) {
  std::size_t numbers = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_nan(x[i])) copy[numbers++] = x[i];
  }
  std::size_t nans = numbers;
  for (std::size_t i = 0; i < n && nans < n; ++i) {
    if (is_nan(x[i])) copy[nans++] = x[i];
  }
  return numbers;
}

// Short samples: a copy, numbers first, selected in place.
inline void select_by_copy(const double* x, std::size_t n,
                           const std::vector<Want>& wants, double* value) {
  std::vector<double> copy(n);
  const std::size_t numbers = arrange(x, n, copy.data());
  std::size_t w = 0;
  while (w < wants.size() && wants[w].rank < numbers) ++w;
  multiselect(copy.data(), 0, numbers, wants.data(), w);
  for (std::size_t j = 0; j < wants.size(); ++j) {
    value[wants[j].out] = copy[wants[j].rank];
  }
}

// The buckets of one digit: keys lo + i * 2^shift to lo + (i + 1) * 2^shift
// - 1 make bucket i, for the keys in [lo, lo + span]. Over the whole key
// range (Whole) every key is in a bucket and lo is 0; otherwise the keys
// outside are passed over. With MapNaN every NaN takes the NaN key; without
// it the sample must hold no NaN. The loops over the sample copy these
// fields into locals, and test nothing else per key, since they run at the
// rate of a few instructions per element.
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
};

// A bucket that holds at least one wanted rank.
struct Bucket {
  std::size_t index;        // bucket number of the digit
  std::size_t below;        // keys of the sample below the bucket
  std::size_t count;        // keys in the bucket
  std::size_t first_want;   // its wants: wants[first_want, end_want) of
  std::size_t end_want;     // the caller, ranks within the arrangement
  bool gather;
  std::size_t offset;       // where its keys go in the gather buffer
  std::uint64_t least, greatest;
};

template <bool MapNaN>
inline std::uint64_t key_for(double v) {
  return MapNaN ? key_of(v) : raw_key_of(v);
}

// Over the whole key range without NaN, a key's bucket is a function of the
// top bits of the double itself, so the passes index their tables by those
// bits, one shift per element. The positive doubles' tables (top bit clear)
// are the upper half of the buckets, in order; the negative ones' the lower
// half, reversed, since their keys have every bit flipped.
template <typename T, typename U>
void top_bits_to_buckets(const T* by_top_bits, U* by_bucket,
                         std::size_t buckets) {
  const std::size_t half = buckets / 2;
  for (std::size_t t = 0; t < half; ++t) {
    by_bucket[half + t] += by_top_bits[t];
    by_bucket[half - 1 - t] += by_top_bits[half + t];
  }
}

// Counts the keys of every bucket of the digit, in 32-bit counters emptied
// into the totals every 2^31 keys.
template <bool Whole, bool MapNaN>
std::vector<std::size_t> count_buckets(const double* x, std::size_t n,
                                       const Digit& digit) {
  const std::uint64_t lo = digit.lo, span = digit.span;
  const unsigned shift = digit.shift;
  const std::size_t buckets = digit.buckets;
  std::vector<std::size_t> counts(buckets, 0);
  std::vector<std::uint32_t> part(2 * (buckets + 1));
  std::uint32_t* const c = part.data();
  const std::size_t chunk = static_cast<std::size_t>(1) << 31;
  for (std::size_t from = 0; from < n; from += chunk) {
    const std::size_t to = n - from > chunk ? from + chunk : n;
    std::fill(part.begin(), part.end(), 0);
    if (Whole && !MapNaN) {
      // two sets of counters, so that a run of one bucket makes two
      // chains of increments, not one
      std::uint32_t* const c2 = c + buckets;
      std::size_t i = from;
      for (; i + 1 < to; i += 2) {
        ++c[bits(x[i]) >> shift];
        ++c2[bits(x[i + 1]) >> shift];
      }
      if (i < to) ++c[bits(x[i]) >> shift];
      top_bits_to_buckets(c, counts.data(), buckets);
      top_bits_to_buckets(c2, counts.data(), buckets);
      continue;
    }
    // keys outside the range go to an extra counter, without a branch
    std::uint32_t* const c2 = c + buckets + 1;
    std::size_t i = from;
    for (; i + 1 < to; i += 2) {
      const std::uint64_t d0 = key_for<MapNaN>(x[i]) - lo;
      const std::uint64_t d1 = key_for<MapNaN>(x[i + 1]) - lo;
      ++c[!Whole && d0 > span ? buckets : d0 >> shift];
      ++c2[!Whole && d1 > span ? buckets : d1 >> shift];
    }
    if (i < to) {
      const std::uint64_t d0 = key_for<MapNaN>(x[i]) - lo;
      ++c[!Whole && d0 > span ? buckets : d0 >> shift];
    }
    for (std::size_t b = 0; b < buckets; ++b) counts[b] += c[b] + c2[b];
  }
  return counts;
}

// Whether the counts of the whole key range, taken without the NaN test,
// hold any key of an infinity or a NaN: those lie in the buckets whose top
// 12 bits are all zeros (-Inf, negative NaN) or all ones (+Inf, positive
// NaN), which no finite number shares when the digit has 12 bits or more.
inline bool holds_non_finite(const std::vector<std::size_t>& counts,
                             int digit) {
  const std::size_t edge = static_cast<std::size_t>(1) << (digit - 12);
  for (std::size_t b = 0; b < edge; ++b) {
    if (counts[b] || counts[counts.size() - 1 - b]) return true;
  }
  return false;
}

// How many keys may be gathered in memory: of one bucket, and in all.
struct Budget {
  std::size_t bucket, total;
};

template <bool Whole, bool MapNaN>
void select_in_range(const double* x, std::size_t n, std::uint64_t lo,
                     std::uint64_t hi, std::size_t base,
                     const std::vector<Want>& wants, int digit_width,
                     Budget budget, double* value);

// The pass of gather_buckets: the keys of the gathered buckets go to their
// places in `keys`, and the least and greatest key of every needed bucket
// are noted. `slot` maps a bucket (or, over the whole key range without
// NaN, the top bits of a double) to its entry in `needed`, or to -1; its
// type is the narrowest that holds the entries, since the pass runs at the
// speed of its lookups.
template <bool Whole, bool MapNaN, typename Slot>
void gather_pass(const double* x, std::size_t n, const Digit& digit,
                 const Slot* slot, std::vector<Bucket>& needed,
                 std::uint64_t* keys) {
  const std::uint64_t lo = digit.lo, span = digit.span;
  const unsigned shift = digit.shift;
  const std::size_t m = needed.size();
  std::vector<std::size_t> fill(m);
  std::vector<char> gather(m);
  std::vector<std::uint64_t> least(m, nan_key), greatest(m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    fill[i] = needed[i].offset;
    gather[i] = needed[i].gather;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t t;
    if (Whole && !MapNaN) {
      t = static_cast<std::size_t>(bits(x[i]) >> shift);
    } else {
      const std::uint64_t d = key_for<MapNaN>(x[i]) - lo;
      if (!Whole && d > span) continue;
      t = static_cast<std::size_t>(d >> shift);
    }
    if (slot[t] < 0) continue;
    const std::size_t s = static_cast<std::size_t>(slot[t]);
    const std::uint64_t k = key_for<MapNaN>(x[i]);
    if (gather[s]) keys[fill[s]++] = k;
    // stored only when it changes: no chain through memory from one
    // element to the next when a bucket holds one value many times
    if (k < least[s]) least[s] = k;
    if (k > greatest[s]) greatest[s] = k;
  }
  for (std::size_t i = 0; i < needed.size(); ++i) {
    needed[i].least = least[i];
    needed[i].greatest = greatest[i];
  }
}

// The same pass without a branch on the element, for when the needed
// buckets hold a large share of the sample and a branch on each element
// would be mispredicted often. Every element is written somewhere: to its
// bucket's next place when it is gathered, else to a scratch place that the
// next element overwrites; least and greatest are kept for every entry.
// Even and odd elements keep separate state (the even ones fill a bucket's
// place from its start, the odd ones from its end), so that two elements of
// one bucket in a row do not wait on each other through memory.
template <bool Whole, bool MapNaN, typename Slot>
void dense_gather_pass(const double* x, std::size_t n, const Digit& digit,
                       const Slot* slot, std::vector<Bucket>& needed,
                       std::uint64_t* keys) {
  const std::uint64_t lo = digit.lo, span = digit.span;
  const unsigned shift = digit.shift;
  const std::size_t m = needed.size();  // entry m: not needed
  std::vector<std::uint64_t> scratch(2);
  std::vector<std::uint64_t*> up(m + 1), down(m + 1);
  std::vector<std::ptrdiff_t> step(m + 1, 0);
  std::vector<std::uint64_t> least(2 * (m + 1), nan_key),
      greatest(2 * (m + 1), 0);
  for (std::size_t i = 0; i < m; ++i) {
    up[i] = keys + needed[i].offset;
    down[i] = keys + needed[i].offset + needed[i].count - 1;
    step[i] = needed[i].gather ? 1 : 0;
    if (!needed[i].gather) up[i] = down[i] = scratch.data() + 1;
  }
  up[m] = scratch.data();
  down[m] = scratch.data() + 1;
  std::uint64_t** const u = up.data();
  std::uint64_t** const w = down.data();
  const std::ptrdiff_t* const st = step.data();
  std::uint64_t* const least_even = least.data();
  std::uint64_t* const least_odd = least.data() + m + 1;
  std::uint64_t* const greatest_even = greatest.data();
  std::uint64_t* const greatest_odd = greatest.data() + m + 1;

  struct Entry {
    static std::size_t of(double v, std::uint64_t lo, std::uint64_t span,
                          unsigned shift, const Slot* slot, std::size_t m) {
      if (Whole && !MapNaN) {
        return static_cast<std::size_t>(slot[bits(v) >> shift]);
      }
      const std::uint64_t d = key_for<MapNaN>(v) - lo;
      const bool inside = Whole || d <= span;
      const std::size_t s =
          static_cast<std::size_t>(slot[inside ? d >> shift : 0]);
      return inside ? s : m;
    }
  };

  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    const std::uint64_t k0 = key_for<MapNaN>(x[i]);
    const std::uint64_t k1 = key_for<MapNaN>(x[i + 1]);
    const std::size_t s0 = Entry::of(x[i], lo, span, shift, slot, m);
    const std::size_t s1 = Entry::of(x[i + 1], lo, span, shift, slot, m);
    *u[s0] = k0;
    u[s0] += st[s0];
    *w[s1] = k1;
    w[s1] -= st[s1];
    // stored only when it changes: predictable, and no chain through
    // memory when one value repeats
    if (k0 < least_even[s0]) least_even[s0] = k0;
    if (k0 > greatest_even[s0]) greatest_even[s0] = k0;
    if (k1 < least_odd[s1]) least_odd[s1] = k1;
    if (k1 > greatest_odd[s1]) greatest_odd[s1] = k1;
  }
  if (i < n) {
    const std::uint64_t k0 = key_for<MapNaN>(x[i]);
    const std::size_t s0 = Entry::of(x[i], lo, span, shift, slot, m);
    *u[s0] = k0;
    least_even[s0] = std::min(least_even[s0], k0);
    greatest_even[s0] = std::max(greatest_even[s0], k0);
  }
  for (std::size_t j = 0; j < m; ++j) {
    needed[j].least = std::min(least_even[j], least_odd[j]);
    needed[j].greatest = std::max(greatest_even[j], greatest_odd[j]);
  }
}

template <bool Whole, bool MapNaN, typename Slot>
void gather_with(const double* x, std::size_t n, const Digit& digit,
                 std::vector<Bucket>& needed, std::uint64_t* keys) {
  const std::size_t m = needed.size();
  std::size_t share = 0;
  for (std::size_t i = 0; i < m; ++i) share += needed[i].count;
  const bool dense = share > n / 16;
  std::vector<Slot> slot(digit.buckets, static_cast<Slot>(dense ? m : -1));
  const std::size_t half = digit.buckets / 2;
  for (std::size_t i = 0; i < m; ++i) {
    std::size_t t = needed[i].index;
    if (Whole && !MapNaN) t = t < half ? digit.buckets - 1 - t : t - half;
    slot[t] = static_cast<Slot>(i);
  }
  if (dense) {
    dense_gather_pass<Whole, MapNaN>(x, n, digit, slot.data(), needed, keys);
  } else {
    gather_pass<Whole, MapNaN>(x, n, digit, slot.data(), needed, keys);
  }
}

// Gathers the keys of the buckets marked for it and finds their ranks in
// memory (at once when a bucket holds one value); finds the least and
// greatest key of the other needed buckets.
template <bool Whole, bool MapNaN>
void gather_buckets(const double* x, std::size_t n, const Digit& digit,
                    std::vector<Bucket>& needed,
                    const std::vector<Want>& wants, std::size_t gathered,
                    double* value) {
  std::vector<std::uint64_t> keys(gathered);
  if (needed.size() < 127) {
    gather_with<Whole, MapNaN, std::int8_t>(x, n, digit, needed, keys.data());
  } else {
    gather_with<Whole, MapNaN, std::int32_t>(x, n, digit, needed,
                                             keys.data());
  }
  std::vector<Want> w;
  for (std::size_t i = 0; i < needed.size(); ++i) {
    Bucket& bucket = needed[i];
    if (!bucket.gather) continue;
    w.assign(wants.begin() + static_cast<std::ptrdiff_t>(bucket.first_want),
             wants.begin() + static_cast<std::ptrdiff_t>(bucket.end_want));
    if (bucket.least == bucket.greatest) {
      // one value, many times
      const double v = value_at(bucket.least, x, n);
      for (std::size_t j = 0; j < w.size(); ++j) value[w[j].out] = v;
      continue;
    }
    for (std::size_t j = 0; j < w.size(); ++j) w[j].rank -= bucket.below;
    std::uint64_t* a = keys.data() + bucket.offset;
    multiselect(a, 0, bucket.count, w.data(), w.size());
    for (std::size_t j = 0; j < w.size(); ++j) {
      value[w[j].out] = value_at(a[w[j].rank], x, n);
    }
  }
}

// Finds the wanted ranks, each of a key in [lo, hi], with `base` keys of the
// sample below lo (ranks count the whole arrangement), from the counts of
// one digit over [lo, hi] and one pass that gathers the keys of the buckets
// that hold them. `budget` bounds the keys gathered at once; a bucket beyond
// it is not gathered but done again on the next digits, within its own
// least and greatest key: that narrows the range by the digit's width at
// least, or settles it when they are equal.
template <bool Whole, bool MapNaN>
void select_in_range(const double* x, std::size_t n, std::uint64_t lo,
                     std::uint64_t hi, std::size_t base,
                     const std::vector<Want>& wants, int digit_width,
                     Budget budget, double* value) {
  if (lo == hi) {
    const double v = value_at(lo, x, n);
    for (std::size_t j = 0; j < wants.size(); ++j) value[wants[j].out] = v;
    return;
  }
  const Digit digit(lo, hi, digit_width);
  std::vector<std::size_t> counts = count_buckets<Whole, MapNaN>(x, n, digit);
  if (Whole && !MapNaN && holds_non_finite(counts, digit_width)) {
    // infinities or NaN: start again with the NaN test
    std::vector<std::size_t>().swap(counts);
    select_in_range<true, true>(x, n, lo, hi, 0, wants, digit_width, budget,
                                value);
    return;
  }

  // the buckets that hold wanted ranks
  std::vector<Bucket> needed;
  std::size_t below = base, b = 0;
  for (std::size_t j = 0; j < wants.size(); ++j) {
    while (below + counts[b] <= wants[j].rank) below += counts[b++];
    if (needed.empty() || needed.back().index != b) {
      Bucket bucket;
      bucket.index = b;
      bucket.below = below;
      bucket.count = counts[b];
      bucket.gather = false;
      bucket.offset = 0;
      bucket.least = nan_key;
      bucket.greatest = 0;
      bucket.first_want = j;
      needed.push_back(bucket);
    }
    needed.back().end_want = j + 1;
  }
  std::vector<std::size_t>().swap(counts);

  // gather the smallest buckets first, within the budget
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
  gather_buckets<Whole, MapNaN>(x, n, digit, needed, wants, gathered, value);

  // the rest on the next digits; keys of a sample without NaN are the same
  // with the NaN test
  for (std::size_t i = 0; i < needed.size(); ++i) {
    const Bucket& bucket = needed[i];
    if (bucket.gather) continue;
    const std::vector<Want> own(
        wants.begin() + static_cast<std::ptrdiff_t>(bucket.first_want),
        wants.begin() + static_cast<std::ptrdiff_t>(bucket.end_want));
    select_in_range<false, true>(x, n, bucket.least, bucket.greatest,
                                 bucket.below, own, digit_width, budget,
                                 value);
  }
}

}  // namespace detail

// value[j] = the element of zero-based rank rank[j] of x[0, n) arranged as
// every number in ascending order followed by every NaN. The ranks are
// ascending, distinct and below n.
inline void order_statistics(const double* x, std::size_t n,
                             const std::size_t* rank, std::size_t r,
                             double* value) {
  std::vector<detail::Want> wants(r);
  for (std::size_t j = 0; j < r; ++j) {
    detail::Want w = {rank[j], j};
    wants[j] = w;
  }
  if (n < 2048) {
    detail::select_by_copy(x, n, wants, value);
    return;
  }
  // Held in memory at once: with few ranks at most a quarter of the sample,
  // with many at most one copy of it; a bucket of more than a quarter of the
  // sample is narrowed by another pass, as that costs less than selecting
  // in it. Below 2^16 elements (half a megabyte) the needed buckets are
  // always gathered, as a pass costs more than their copy.
  detail::Budget budget = {n / 4, r <= 16 ? n / 4 : n};
  if (n < (static_cast<std::size_t>(1) << 16)) budget.bucket = budget.total = n;
  detail::select_in_range<true, false>(x, n, 0, detail::nan_key, 0, wants,
                                       detail::digit_bits(n, r), budget, value);
}

}  // namespace tolvane

#endif  // TOLVANE_ORDER_STATISTICS_H
