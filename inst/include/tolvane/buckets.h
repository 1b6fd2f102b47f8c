// The method "buckets": order statistics found by counting the keys of
// every bucket of a radix digit over the key ranges that hold them, then
// gathering the keys of only the buckets that hold wanted ranks and
// selecting those in memory. It takes the ranges that other methods leave
// unsettled, all of them in one count and one gather pass, and a range
// whose exact count is small in one gather pass alone.
//
// Buckets split the key range of each sign evenly, and edge buckets take
// the keys outside, so the ranges can come from a sample of the data:
// values that share one exponent then spread over all buckets. A bucket too
// large to gather is scanned for its least and greatest key and done again
// on the next digits within that range: a bucket of one repeated value
// costs nothing more, each level narrows the range by the digit's width at
// least, and no input makes the work quadratic. Such buckets are returned
// to the plan as ranges with their exact counts.

#ifndef TOLVANE_BUCKETS_H
#define TOLVANE_BUCKETS_H

#include "private/in_memory.h"
#include "private/keys.h"
#include "private/look.h"
#include "private/simd.h"
#include "tuning.h"
#include "wants.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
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

// Whether the count pass notes each slot's least and greatest key: where
// the look shows few values, most of them repeated.
inline bool tracks_values(const Look& look) {
  return look.distinct <= tuning::tracked_values &&
         look.single * tuning::tracked_single_share <= look.distinct;
}

// Whether the count pass over n elements for r ranks notes each slot's
// least and greatest key: for few values, and for many ranks of a long
// sample where the look shows a number other than the zeros and
// infinities (which have slots of their own) more than once: the buckets
// of such ranks are many and large, and most of them hold one value, which
// the look is too small to show.
inline bool notes_keys(const Look& look, std::size_t n, std::size_t r) {
  return tracks_values(look) || (look.tied && n >= tuning::tracked_ties_from &&
                                 r > tuning::many_ranks);
}

// Digit width, from 2^12 to 2^16 buckets: about n / 4 for few ranks, about
// n for many, but for many no more than about sqrt(slot_weight * ranks * n)
// (see tuning.h).
inline int digit_bits(std::size_t n, std::size_t ranks) {
  const bool many = ranks > tuning::few_ranks;
  const int spare = many ? 0 : 2;
  int b = tuning::min_digit_bits;
  while (b < static_cast<int>(tuning::max_digit_bits) &&
         (static_cast<std::size_t>(1) << (b + spare)) < n) {
    ++b;
  }
  while (many && b > static_cast<int>(tuning::min_digit_bits) &&
         (static_cast<std::uint64_t>(1) << (2 * b)) /
                 (tuning::slot_weight * static_cast<std::uint64_t>(ranks)) >
             n) {
    --b;
  }
  return b;
}

// The buckets of one digit. Keys of negative and of positive numbers (NaN
// among these) are bucketed apart, each side evenly over its own key range,
// so that numbers on both sides of zero do not spread their buckets over
// every key in between: after a first slot for -Inf, a slot holds the keys
// below the negative range, then come its buckets, a slot for the negative
// numbers nearer zero, one for -0, one for +0, one for the positive numbers
// nearer zero, the positive range's buckets, a slot for the numbers above
// it, a slot for +Inf and a last slot for NaN. A side without a range
// sends all its numbers to the slot nearer zero. The infinities, the zeros
// and NaN have slots of their own because data often holds many of them,
// and a slot of one key is settled by its count.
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

  // The slot of a key. The selects are left to the compiler, which makes
  // branches of them: spelled as masks, without a branch, the count pass
  // took 1.6 times as long on shuffled data. The passes keep a copy of the
  // digit in locals and call this, as they run at a few instructions per
  // element.
  std::size_t slot(std::uint64_t key) const {
    const unsigned side = static_cast<unsigned>(key >> 63);
    const std::uint64_t d = key - lo[side];
    const std::size_t inner =
        first[side] + static_cast<std::size_t>(d >> shift[side]);
    return d > span[side] ? outside(key, side) : inner;
  }

  // The slot of a key outside its side's range: the infinities, the zeros
  // and NaN (which a range that the plan's look gives never holds) have
  // their own, other keys the edge slots. Apart from slot(), so that keys
  // inside a range, most of them, pay no test for these.
  std::size_t outside(std::uint64_t key, unsigned side) const {
    return key == nan_key              ? count - 1
           : key == minus_infinity_key ? 0
           : key == plus_infinity_key  ? count - 2
           : key == minus_zero_key     ? above[0] + 1
           : key == plus_zero_key      ? above[0] + 2
           : key < lo[side]            ? below[side]
                                       : above[side];
  }

  // Whether every key of a slot is one key, and which: a bucket one key
  // wide, or the NaN slot. Such a slot needs no gathering.
  bool one_key(std::size_t s, std::uint64_t& key) const {
    if (s == 0 || s + 2 >= count) {
      key = s == 0 ? minus_infinity_key : s + 2 == count ? plus_infinity_key
                                                         : nan_key;
      return true;
    }
    if (s == above[0] + 1 || s == above[0] + 2) {
      key = s == above[0] + 1 ? minus_zero_key : plus_zero_key;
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

  // Widens each side's last bucket to its full width, where the keys past
  // it stay below -0's and +Inf's: the side's span then ends where a
  // bucket ends, so that a key lies past it exactly where its bucket does,
  // and the number of buckets and their shift are unchanged.
  void fill_last_buckets() {
    const std::uint64_t ends[2] = {minus_zero_key, plus_infinity_key};
    for (int side = 0; side < 2; ++side) {
      if (first[side] == above[side] || shift[side] == 0 ||
          shift[side] >= 63) {
        continue;
      }
      const std::uint64_t filled =
          span[side] | ((static_cast<std::uint64_t>(1) << shift[side]) - 1);
      if (filled < ends[side] - lo[side]) span[side] = filled;
    }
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
    // -Inf, then below the negative range and its buckets, then the
    // negative numbers nearer zero, -0, +0 and the positive ones nearer zero
    const std::size_t nearer = 2 + negative_buckets;
    below[0] = 1;
    first[0] = 2;
    above[0] = nearer;
    below[1] = nearer + 3;
    first[1] = nearer + 4;
    above[1] = first[1] + positive_buckets;
    count = above[1] + 3;
    if (!negative) {
      lo[0] = 0;
      span[0] = half - 1;
      shift[0] = 63;
      first[0] = above[0];
    }
    if (!positive) {
      lo[1] = half;
      span[1] = half - 1;
      shift[1] = 63;
      first[1] = below[1];
    }
  }
};

// The digit of a range, over the part of each sign's keys in it where the
// look's sample lies, when it lies there at all: a range left open toward
// -Inf or +Inf (a rank below the first bracket, say) then spreads its
// buckets over the data's keys, not over every key down to -Inf, and the
// keys outside fall to the edge slots.
inline Digit range_digit(const Range& r, const Look& look, int width) {
  const std::uint64_t minus_zero = key_of(-0.0), plus_zero = key_of(0.0);
  std::uint64_t neg_lo = r.lo, neg_hi = std::min(r.hi, minus_zero);
  std::uint64_t pos_lo = std::max(r.lo, plus_zero), pos_hi = r.hi;
  const bool negative = r.lo <= minus_zero, positive = r.hi >= plus_zero;
  if (negative && look.negative && std::max(neg_lo, look.neg_lo) <=
                                       std::min(neg_hi, look.neg_hi)) {
    neg_lo = std::max(neg_lo, look.neg_lo);
    neg_hi = std::min(neg_hi, look.neg_hi);
  }
  if (positive && look.positive && std::max(pos_lo, look.pos_lo) <=
                                       std::min(pos_hi, look.pos_hi)) {
    pos_lo = std::max(pos_lo, look.pos_lo);
    pos_hi = std::min(pos_hi, look.pos_hi);
  }
  return Digit(negative, neg_lo, neg_hi, positive, pos_lo, pos_hi, width);
}

// The last of the ascending starts at or below key (the first when none
// is), by a search whose steps are selects, not branches. Assumes starts
// is not empty.
inline std::size_t last_start(const std::vector<std::uint64_t>& starts,
                              std::uint64_t key) {
  const std::uint64_t* first = starts.data();
  std::size_t len = starts.size();
  while (len > 1) {
    const std::size_t half = len / 2;
    first += first[half] <= key ? half : 0;
    len -= half;
  }
  return static_cast<std::size_t>(first - starts.data());
}

// The digits of several ranges, in ascending order of keys, side by side:
// a key takes the digit of the last range that starts at or below it (a
// search without branches), and the slots of each digit follow those of
// the one before, so that slots stay in the order of their keys.
struct Digits {
  std::vector<Digit> digit;
  std::vector<std::uint64_t> start;  // the first key of each range
  std::vector<std::size_t> base;     // the first slot of each digit
  std::size_t count;

  std::size_t slots() const { return count; }

  std::size_t slot(std::uint64_t key) const {
    const std::size_t r = last_start(start, key);
    return base[r] + digit[r].slot(key);
  }
};

// How many keys may be gathered in memory: of one bucket, and in all.
struct Budget {
  std::size_t bucket, total;
};

// A digit over the sampled keys k[a, b) (ascending, no zeros), each sign
// over its own keys: a range of keys on both sides of zero does not spread
// its buckets over the keys of the numbers nearest zero.
inline Digit sampled_digit(const std::vector<std::uint64_t>& k, std::size_t a,
                           std::size_t b, int width) {
  const std::size_t m = static_cast<std::size_t>(
      std::lower_bound(k.begin() + static_cast<std::ptrdiff_t>(a),
                       k.begin() + static_cast<std::ptrdiff_t>(b),
                       plus_zero_key) -
      k.begin());
  return Digit(m > a, k[a], m > a ? k[m - 1] : k[a], m < b,
               m < b ? k[m] : k[b - 1], k[b - 1], width);
}

// The crowds among the sampled keys k[a, b) (ascending, no zeros or
// infinities) under the digit `plain`, as [from, to) of k: runs of sampled
// keys whose buckets lie near one another. A crowd is a run of at least
// tuning::crowd_keys sampled keys, not all equal (a bucket of one value is
// settled by its least and greatest key), whose buckets lie so near one
// another that the run is tuning::crowd_density times as dense as the
// average bucket, and where one bucket of the plain digit would be too
// large to gather (`too_large` sampled keys) or the run holds a large
// share of the sample (tuning::crowd_share): elsewhere the search for each
// key's range costs more than it saves.
inline void find_crowds(const std::vector<std::uint64_t>& k, std::size_t a,
                        std::size_t b, const Digit& plain, int width,
                        std::size_t too_large, std::vector<std::size_t>& from,
                        std::vector<std::size_t>& to) {
  from.clear();
  to.clear();
  std::vector<std::size_t> slot(b - a);
  for (std::size_t i = a; i < b; ++i) slot[i - a] = plain.slot(k[i]);
  // the buckets of a run lie at most `reach` apart, where a bucket holds
  // about n / 64 of the average share of a bucket or more (and within one
  // bucket where the digit has fewer buckets than that allows)
  const std::size_t reach = (static_cast<std::size_t>(1) << width) /
                            (tuning::crowd_density * (b - a));
  std::size_t i = 0;
  while (i < b - a) {
    std::size_t end = i + 1;
    while (end < b - a && slot[end] - slot[end - 1] <= reach) ++end;
    std::size_t densest = 0;
    for (std::size_t s = i, t = i; s < end; s = t) {
      while (t < end && slot[t] == slot[s]) ++t;
      densest = std::max(densest, t - s);
    }
    if (end - i >= tuning::crowd_keys && k[a + i] != k[a + end - 1] &&
        (densest >= too_large ||
         (end - i) * tuning::crowd_share >= b - a)) {
      from.push_back(a + i);
      to.push_back(a + end);
    }
    i = end;
  }
}

// Digits that follow the data's depth, for a first round over every key:
// where the look's sample crowds into a few buckets of `plain` (the digit
// spread evenly over the look's key ranges), as tight clusters do, or data
// whose key range a few outliers stretch, each crowd takes a range and a
// digit of its own, as wide as its share of the sample calls for; the
// sampled keys between crowds take a range at the plain digit's
// resolution, and keys beyond a range's sampled ones fall into its edge
// slots. Where a few sampled keys beyond the crowds at either end stretch
// the range (one huge value in a thousand, say) and the rest show no crowd
// under one digit over them, that digit is the only one, and the few fall
// into its edge slots: no key pays the search for its range. Returns
// false, leaving `digits` empty, where the sample shows no crowd: plain
// data keeps the plain digit.
inline bool depth_digits(const Look& look, const Digit& plain, int width,
                         std::size_t n, Budget budget, Digits& digits) {
  const std::vector<std::uint64_t>& keys = look.keys;
  // the sampled keys that take the buckets: not the infinities and zeros,
  // which have slots of their own in every digit
  std::vector<std::uint64_t> k;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint64_t v = keys[i];
    if (v == minus_infinity_key || v == plus_infinity_key ||
        v == minus_zero_key || v == plus_zero_key) {
      continue;
    }
    k.push_back(v);
  }
  if (k.size() < tuning::crowd_keys || budget.bucket >= n) return false;
  // sampled keys in one bucket of the plain digit that foretell a bucket
  // too large to gather
  const std::size_t too_large = std::max<std::size_t>(
      2, budget.bucket / (n / look.places + 1));
  std::vector<std::size_t> from, to;
  find_crowds(k, 0, k.size(), plain, width, too_large, from, to);
  if (from.empty() || from.size() > tuning::max_crowds) return false;
  {
    // sampled keys few enough that their edge slot foretells at most a
    // quarter of a bucket's gather budget
    const std::size_t few = budget.bucket / 4 / (n / k.size() + 1);
    const std::size_t a = from.front() <= few ? from.front() : 0;
    const std::size_t b =
        k.size() - to.back() <= few ? to.back() : k.size();
    if (a > 0 || b < k.size()) {
      const Digit trimmed = sampled_digit(k, a, b, width);
      std::vector<std::size_t> f, t;
      find_crowds(k, a, b, trimmed, width, too_large, f, t);
      if (f.empty()) {
        digits.digit.assign(1, trimmed);
        digits.start.assign(1, 0);
        digits.base.assign(1, 0);
        digits.count = trimmed.slots();
        return true;
      }
    }
  }
  digits.count = 0;
  const double share_of = 1.0 / static_cast<double>(k.size());
  std::size_t at = 0;
  for (std::size_t c = 0; c <= from.size(); ++c) {
    // the sampled keys between crowds, then the crowd
    const std::size_t gap_end = c < from.size() ? from[c] : k.size();
    for (int part = 0; part < 2; ++part) {
      std::size_t a, b;
      int w;
      if (part == 0) {
        a = at;
        b = gap_end;
        if (a == b) continue;
        // each side's sampled span at the plain digit's resolution there
        const std::size_t m = static_cast<std::size_t>(
            std::lower_bound(k.begin() + static_cast<std::ptrdiff_t>(a),
                             k.begin() + static_cast<std::ptrdiff_t>(b),
                             plus_zero_key) -
            k.begin());
        w = 1;
        if (m > a) {
          w = std::max(w, bit_width(k[m - 1] - k[a]) -
                              static_cast<int>(plain.shift[0]) + 1);
        }
        if (m < b) {
          w = std::max(w, bit_width(k[b - 1] - k[m]) -
                              static_cast<int>(plain.shift[1]) + 1);
        }
        if (m > a && m < b) ++w;
        w = std::min(w, width);
      } else {
        if (c == from.size()) break;
        a = from[c];
        b = to[c];
        // as many buckets as its share of the sample at the plain
        // digit's number, and at least a few thousand
        const double share = static_cast<double>(b - a) * share_of;
        w = width;
        while (w > static_cast<int>(tuning::min_crowd_bits) &&
               share * 2 <= 1.0 / static_cast<double>(1 << (width - w))) {
          --w;
        }
        at = b;
      }
      digits.digit.push_back(sampled_digit(k, a, b, w));
      digits.digit.back().fill_last_buckets();
      digits.start.push_back(digits.start.empty() ? 0 : k[a]);
      digits.base.push_back(digits.count);
      digits.count += digits.digit.back().slots();
    }
  }
  return true;
}

// The ranges themselves as slots, for a gather without a count: a key in
// range r has slot r, any other key the slot after the last range.
struct Ranges {
  std::vector<std::uint64_t> lo, hi;

  std::size_t slots() const { return lo.size() + 1; }

  std::size_t slot(std::uint64_t key) const {
    const std::size_t r = last_start(lo, key);
    const bool inside = key >= lo[r] && key <= hi[r];
    return inside ? r : lo.size();
  }
};

// The keys that a pass reads: all of them, or only those of one range when
// it holds a small share of the data (a rank that its bracket missed, say),
// or only the numbers when the data hold many NaN. Those are first copied
// out, block by block and without a branch on the data, as the slots of
// the keys left out would be mispredicted often. The counts of the keys
// left out go to the first slot (those below) and the last (those above).
// A filter may also leave out one key inside its range, which the passes
// count apart (a value that takes a large share of the data: drop_heavy()).
struct KeyFilter {
  bool on;
  std::uint64_t lo, span;  // keys in [lo, lo + span]
  std::size_t below, kept;  // the keys below them, and about how many they are
  std::uint64_t drop;       // the key left out, or no_key
};

inline KeyFilter no_filter() {
  KeyFilter f = {false, 0, 0, 0, 0, no_key};
  return f;
}

// The filter of a range with a known count that holds at most
// n / tuning::filter_share of the data, or of the numbers of the whole
// sample when the look shows at least a tuning::nan_filter_share-th of NaN.
inline KeyFilter range_filter(const Range& r, std::size_t n,
                              const Look& look) {
  KeyFilter f = no_filter();
  const std::size_t nans = look.places - look.keys.size();
  if (is_whole(r) && nans * tuning::nan_filter_share >= look.places) {
    f.on = true;
    f.lo = 0;
    f.span = nan_key - 1;
    f.kept = static_cast<std::size_t>(
        static_cast<double>(n) * static_cast<double>(look.keys.size()) /
        static_cast<double>(look.places));
    return f;
  }
  if (!is_whole(r) && r.count != unknown_count &&
      r.count <= n / tuning::filter_share) {
    f.on = true;
    f.lo = r.lo;
    f.span = r.hi - r.lo;
    f.below = r.below;
    f.kept = r.count;
  }
  return f;
}

// Copies the elements of x[from, to) that the filter keeps to `kept`;
// returns how many they are, and with `drops`, adds those of the key that
// it drops to `dropped` (compared only then: the compare and its count
// made half-NaN data take 1.06 times as long).
template <bool drops>
inline std::size_t keep_within(const double* x, std::size_t from,
                               std::size_t to, const KeyFilter& f,
                               double* kept, std::size_t& dropped) {
  std::size_t count = 0, same = 0;
  for (std::size_t j = from; j < to; ++j) {
    const std::uint64_t k = key_of(x[j]);
    const bool left_out = drops && k == f.drop;
    kept[count] = x[j];
    count += (k - f.lo <= f.span) & !left_out;
    same += left_out;
  }
  dropped += same;
  return count;
}

#ifdef TOLVANE_AVX512_DISPATCH
// The keys of eight doubles, by the bit flips of key_of(), NaN as nan_key.
__attribute__((target("avx512f,avx512dq"))) inline __m512i keys_avx512(
    __m512d v) {
  const __m512i sign =
      _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL));
  const __m512i nan = _mm512_set1_epi64(static_cast<long long>(nan_key));
  const __m512i u = _mm512_castpd_si512(v);
  const __m512i flip =
      _mm512_or_si512(_mm512_maskz_srai_epi64(0xFF, u, 63), sign);
  return _mm512_mask_mov_epi64(_mm512_xor_si512(u, flip),
                               _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q), nan);
}

// keep_within() eight at a time: the kept lanes are compressed and stored
// whole (up to seven lanes past them are written too).
template <bool drops>
__attribute__((target("avx512f,avx512dq"))) inline std::size_t
keep_within_avx512(const double* x, std::size_t from, std::size_t to,
                   bool ahead, const KeyFilter& f, double* kept,
                   std::size_t& dropped) {
  const __m512i low = _mm512_set1_epi64(static_cast<long long>(f.lo));
  const __m512i width = _mm512_set1_epi64(static_cast<long long>(f.span));
  const __m512i drop = _mm512_set1_epi64(static_cast<long long>(f.drop));
  std::size_t count = 0, same = 0, j = from;
  for (; j + 8 <= to; j += 8) {
    if (ahead) prefetch_stream(x, j);
    const __m512d v = _mm512_loadu_pd(x + j);
    const __m512i k = keys_avx512(v);
    const __mmask8 left_out = drops ? _mm512_cmpeq_epu64_mask(k, drop) : 0;
    const __mmask8 in = _mm512_mask_cmple_epu64_mask(
        static_cast<__mmask8>(~left_out), _mm512_sub_epi64(k, low), width);
    _mm512_storeu_pd(kept + count, _mm512_maskz_compress_pd(in, v));
    count += static_cast<std::size_t>(__builtin_popcount(in));
    if (drops) same += static_cast<std::size_t>(__builtin_popcount(left_out));
  }
  dropped += same;
  return count + keep_within<drops>(x, j, to, f, kept + count, dropped);
}
#endif

// The keys of a block of elements and their slots, which the passes read:
// one at a time by the slots' own slot(), or, for digits on a processor
// with AVX-512 or AVX2, eight or four at a time by the same arithmetic. The
// count pass took about half as long that way with AVX-512: each key's
// slot costs a dozen instructions or more (a search among the ranges for
// several digits), and the vector build spreads them over eight keys.
template <typename Slots>
inline void slots_one_by_one(const Slots& slots_of, const double* x,
                             std::size_t n, std::uint64_t* key,
                             std::uint32_t* slot) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = key_of(x[i]);
    key[i] = k;
    slot[i] = static_cast<std::uint32_t>(slots_of.slot(k));
  }
}

template <typename Slots>
struct BlockSlots {
  const Slots& slots_of;
  bool wide;
  explicit BlockSlots(const Slots& s) : slots_of(s), wide(false) {}
  void operator()(const double* x, std::size_t n, bool, std::uint64_t* key,
                  std::uint32_t* slot) const {
    slots_one_by_one(slots_of, x, n, key, slot);
  }
};

#ifdef TOLVANE_AVX512_DISPATCH
// The slots of eight keys of one digit, as Digit::slot() gives them, from
// the fields of each key's side.
__attribute__((target("avx512f,avx512dq"))) inline __m512i inner_slots_avx512(
    __m512i key, __m512i lo, __m512i shift, __m512i first, __m512i& d) {
  d = _mm512_sub_epi64(key, lo);
  return _mm512_add_epi64(first, _mm512_maskz_srlv_epi64(0xFF, d, shift));
}

// Returns how many of the eight-key steps had a key outside its side's
// buckets: with `every`, every step works out the edge slots without a
// branch; without it, only those steps, after a branch that plain data
// predict well.
template <bool every>
__attribute__((target("avx512f,avx512dq"))) inline std::size_t
digit_slots_avx512(const Digit& digit, const double* x, std::size_t n,
                   bool ahead, std::uint64_t* key, std::uint32_t* slot) {
#define TOLVANE_SIDES(field)                                       \
  const __m512i field##0 =                                         \
      _mm512_set1_epi64(static_cast<long long>(digit.field[0]));   \
  const __m512i field##1 =                                         \
      _mm512_set1_epi64(static_cast<long long>(digit.field[1]))
  TOLVANE_SIDES(lo);
  TOLVANE_SIDES(span);
  TOLVANE_SIDES(shift);
  TOLVANE_SIDES(first);
  TOLVANE_SIDES(below);
  TOLVANE_SIDES(above);
#undef TOLVANE_SIDES
#define TOLVANE_LANES(v) _mm512_set1_epi64(static_cast<long long>(v))
  const __m512i nan = TOLVANE_LANES(nan_key),
                minus_infinity = TOLVANE_LANES(minus_infinity_key),
                plus_infinity = TOLVANE_LANES(plus_infinity_key),
                minus_zero = TOLVANE_LANES(minus_zero_key),
                plus_zero = TOLVANE_LANES(plus_zero_key);
  const __m512i nan_slot = TOLVANE_LANES(digit.count - 1),
                minus_infinity_slot = TOLVANE_LANES(0),
                plus_infinity_slot = TOLVANE_LANES(digit.count - 2),
                minus_zero_slot = TOLVANE_LANES(digit.above[0] + 1),
                plus_zero_slot = TOLVANE_LANES(digit.above[0] + 2);
#undef TOLVANE_LANES
  std::size_t i = 0, outside = 0;
  for (; i + 8 <= n; i += 8) {
    if (ahead) prefetch_stream(x, i);
    const __m512i k = keys_avx512(_mm512_loadu_pd(x + i));
    const __mmask8 side = _mm512_movepi64_mask(k);
    const __m512i lo = _mm512_mask_blend_epi64(side, lo0, lo1);
    __m512i d;
    const __m512i inner = inner_slots_avx512(
        k, lo, _mm512_mask_blend_epi64(side, shift0, shift1),
        _mm512_mask_blend_epi64(side, first0, first1), d);
    const __mmask8 out = _mm512_cmpgt_epu64_mask(
        d, _mm512_mask_blend_epi64(side, span0, span1));
    _mm512_storeu_si512(key + i, k);
    outside += out != 0;
    if (!every && !out) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(slot + i),
                          _mm512_maskz_cvtepi64_epi32(0xFF, inner));
      continue;
    }
    // outside(): the edge slots, then the keys of their own
    __m512i edge = _mm512_mask_blend_epi64(
        _mm512_cmplt_epu64_mask(k, lo),
        _mm512_mask_blend_epi64(side, above0, above1),
        _mm512_mask_blend_epi64(side, below0, below1));
    edge = _mm512_mask_mov_epi64(edge, _mm512_cmpeq_epu64_mask(k, plus_zero),
                                 plus_zero_slot);
    edge = _mm512_mask_mov_epi64(edge, _mm512_cmpeq_epu64_mask(k, minus_zero),
                                 minus_zero_slot);
    edge = _mm512_mask_mov_epi64(
        edge, _mm512_cmpeq_epu64_mask(k, plus_infinity), plus_infinity_slot);
    edge = _mm512_mask_mov_epi64(
        edge, _mm512_cmpeq_epu64_mask(k, minus_infinity), minus_infinity_slot);
    edge = _mm512_mask_mov_epi64(edge, _mm512_cmpeq_epu64_mask(k, nan),
                                 nan_slot);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(slot + i),
        _mm512_maskz_cvtepi64_epi32(0xFF, _mm512_mask_mov_epi64(inner, out, edge)));
  }
  slots_one_by_one(digit, x + i, n - i, key + i, slot + i);
  return outside;
}
#endif

#ifdef TOLVANE_AVX2_DISPATCH
// The same for AVX2, four keys at a time. AVX2 compares 64-bit lanes as
// signed numbers only, so unsigned comparisons flip the sign bits first.
#define TOLVANE_AVX2 __attribute__((target("avx2")))
#define TOLVANE_LANES4(v) _mm256_set1_epi64x(static_cast<long long>(v))

// b where the sign bit of a lane of `sign` is set, a elsewhere. On some
// processors a select by sign bits takes half the time of one by bytes,
// and a 64-bit compare twice that of either. GCC 12 puts such a compare
// (of the sign with zero) before the selects where several share a sign,
// so for GCC the select is written as the instruction itself: with it, five
// clusters' slots took 2.9 ns a key where they took 3.2, and one digit's
// 1.34 where it took 1.44.
TOLVANE_AVX2 inline __m256i by_sign_avx2(__m256i sign, __m256i a, __m256i b) {
#if defined(__GNUC__) && !defined(__clang__)
  __m256i r;
  __asm__("vblendvpd {%3, %2, %1, %0|%0, %1, %2, %3}"
          : "=x"(r)
          : "x"(a), "xm"(b), "x"(sign));
  return r;
#else
  return _mm256_castpd_si256(_mm256_blendv_pd(
      _mm256_castsi256_pd(a), _mm256_castsi256_pd(b), _mm256_castsi256_pd(sign)));
#endif
}

// The keys of four doubles, as key_of() gives them.
TOLVANE_AVX2 inline __m256i keys_avx2(__m256d v) {
  const __m256i u = _mm256_castpd_si256(v);
  const __m256i flip = by_sign_avx2(u, TOLVANE_LANES4(plus_zero_key),
                                    _mm256_set1_epi64x(-1));
  const __m256i nan = _mm256_castpd_si256(_mm256_cmp_pd(v, v, _CMP_UNORD_Q));
  return _mm256_or_si256(_mm256_xor_si256(u, flip), nan);
}

// a > b, and a >= b, as unsigned numbers: all ones where it holds.
TOLVANE_AVX2 inline __m256i above_avx2(__m256i a, __m256i b) {
  const __m256i sign = TOLVANE_LANES4(plus_zero_key);
  return _mm256_cmpgt_epi64(_mm256_xor_si256(a, sign),
                            _mm256_xor_si256(b, sign));
}

// Four slots (each below 2^32) stored as 32-bit numbers. The low halves
// are picked by a shuffle within 128 bits: a permute across 256 bits takes
// four cycles on some processors.
TOLVANE_AVX2 inline void store_slots_avx2(std::uint32_t* at, __m256i s) {
  const __m128 low = _mm_castsi128_ps(_mm256_castsi256_si128(s)),
               high = _mm_castsi128_ps(_mm256_extracti128_si256(s, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                   _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))));
}

// Takes b where the mask is all ones, a elsewhere.
TOLVANE_AVX2 inline __m256i select_avx2(__m256i mask, __m256i a, __m256i b) {
  return by_sign_avx2(mask, a, b);
}

// keep_within() four at a time: the kept lanes are moved to the front by a
// permute from a table of the 16 masks, and stored whole (up to three
// lanes past them are written too).
template <bool drops>
TOLVANE_AVX2 inline std::size_t keep_within_avx2(const double* x,
                                                 std::size_t from,
                                                 std::size_t to, bool ahead,
                                                 const KeyFilter& f,
                                                 double* kept,
                                                 std::size_t& dropped) {
  const __m256i low = TOLVANE_LANES4(f.lo), width = TOLVANE_LANES4(f.span),
                drop = TOLVANE_LANES4(f.drop);
  std::size_t count = 0, same = 0, j = from;
  for (; j + 4 <= to; j += 4) {
    if (ahead) prefetch_stream(x, j);
    const __m256d v = _mm256_loadu_pd(x + j);
    const __m256i k = keys_avx2(v);
    const int left_out =
        drops ? _mm256_movemask_pd(
                    _mm256_castsi256_pd(_mm256_cmpeq_epi64(k, drop)))
              : 0;
    const __m256i out = above_avx2(_mm256_sub_epi64(k, low), width);
    const int in =
        ~(_mm256_movemask_pd(_mm256_castsi256_pd(out)) | left_out) & 15;
    if (drops) {
      same += static_cast<std::size_t>(
          __builtin_popcount(static_cast<unsigned>(left_out)));
    }
    count += store_kept_avx2(x + j, static_cast<unsigned>(in), kept + count);
  }
  dropped += same;
  return count + keep_within<drops>(x, j, to, f, kept + count, dropped);
}

template <bool every>
TOLVANE_AVX2 inline std::size_t digit_slots_avx2(const Digit& digit,
                                                 const double* x,
                                                 std::size_t n, bool ahead,
                                                 std::uint64_t* key,
                                                 std::uint32_t* slot) {
#define TOLVANE_SIDES4(field)                                  \
  const __m256i field##0 = TOLVANE_LANES4(digit.field[0]);     \
  const __m256i field##1 = TOLVANE_LANES4(digit.field[1])
  TOLVANE_SIDES4(lo);
  TOLVANE_SIDES4(shift);
  TOLVANE_SIDES4(first);
  TOLVANE_SIDES4(below);
  TOLVANE_SIDES4(above);
#undef TOLVANE_SIDES4
  // the spans with their sign bits flipped, for the unsigned comparison
  const __m256i span0 = TOLVANE_LANES4(digit.span[0] ^ plus_zero_key),
                span1 = TOLVANE_LANES4(digit.span[1] ^ plus_zero_key),
                sign = TOLVANE_LANES4(plus_zero_key);
  const __m256i nan = TOLVANE_LANES4(nan_key),
                minus_infinity = TOLVANE_LANES4(minus_infinity_key),
                plus_infinity = TOLVANE_LANES4(plus_infinity_key),
                minus_zero = TOLVANE_LANES4(minus_zero_key),
                plus_zero = TOLVANE_LANES4(plus_zero_key);
  const __m256i nan_slot = TOLVANE_LANES4(digit.count - 1),
                minus_infinity_slot = TOLVANE_LANES4(0),
                plus_infinity_slot = TOLVANE_LANES4(digit.count - 2),
                minus_zero_slot = TOLVANE_LANES4(digit.above[0] + 1),
                plus_zero_slot = TOLVANE_LANES4(digit.above[0] + 2);
  std::size_t i = 0, outside = 0;
  for (; i + 4 <= n; i += 4) {
    if (ahead) prefetch_stream(x, i);
    const __m256i k = keys_avx2(_mm256_loadu_pd(x + i));
    // the sign bit of a key is its side: set for positive numbers (and
    // NaN), side 1
    const __m256i lo = by_sign_avx2(k, lo0, lo1);
    const __m256i d = _mm256_sub_epi64(k, lo);
    const __m256i inner = _mm256_add_epi64(
        by_sign_avx2(k, first0, first1),
        _mm256_srlv_epi64(d, by_sign_avx2(k, shift0, shift1)));
    const __m256i out = _mm256_cmpgt_epi64(_mm256_xor_si256(d, sign),
                                           by_sign_avx2(k, span0, span1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(key + i), k);
    const bool any = _mm256_movemask_pd(_mm256_castsi256_pd(out)) != 0;
    outside += any;
    if (!every && !any) {
      store_slots_avx2(slot + i, inner);
      continue;
    }
    // outside(): the edge slots, then the keys of their own
    __m256i edge = select_avx2(above_avx2(lo, k), by_sign_avx2(k, above0, above1),
                               by_sign_avx2(k, below0, below1));
    edge = select_avx2(_mm256_cmpeq_epi64(k, plus_zero), edge, plus_zero_slot);
    edge = select_avx2(_mm256_cmpeq_epi64(k, minus_zero), edge, minus_zero_slot);
    edge = select_avx2(_mm256_cmpeq_epi64(k, plus_infinity), edge,
                       plus_infinity_slot);
    edge = select_avx2(_mm256_cmpeq_epi64(k, minus_infinity), edge,
                       minus_infinity_slot);
    edge = select_avx2(_mm256_cmpeq_epi64(k, nan), edge, nan_slot);
    store_slots_avx2(slot + i, select_avx2(out, inner, edge));
  }
  slots_one_by_one(digit, x + i, n - i, key + i, slot + i);
  return outside;
}
#endif

template <>
// The edge slots are worked out in every step of a block when more than
// an eighth of the last block's steps needed them (data with many zeros,
// infinities or NaN), and only in the steps that need them otherwise.
struct BlockSlots<Digit> {
  const Digit& slots_of;
  bool wide;
  mutable bool every;
  bool avx512;
  explicit BlockSlots(const Digit& s)
      : slots_of(s), wide(false), every(false), avx512(false) {
#ifdef TOLVANE_AVX512_DISPATCH
    avx512 = has_avx512();
#endif
#ifdef TOLVANE_AVX2_DISPATCH
    wide = avx512 || has_avx2();
#endif
  }
  void operator()(const double* x, std::size_t n, bool ahead,
                  std::uint64_t* key, std::uint32_t* slot) const {
#ifdef TOLVANE_AVX512_DISPATCH
    if (avx512) {
      const std::size_t outside =
          every ? digit_slots_avx512<true>(slots_of, x, n, ahead, key, slot)
                : digit_slots_avx512<false>(slots_of, x, n, ahead, key, slot);
      every = outside * 64 > n;
      return;
    }
#endif
#ifdef TOLVANE_AVX2_DISPATCH
    if (wide) {
      const std::size_t outside =
          every ? digit_slots_avx2<true>(slots_of, x, n, ahead, key, slot)
                : digit_slots_avx2<false>(slots_of, x, n, ahead, key, slot);
      every = outside * 32 > n;
      return;
    }
#endif
    (void)ahead;  // the plain loop asks for no lines ahead
    slots_one_by_one(slots_of, x, n, key, slot);
  }
};

// For several digits, each side of each digit's fields in a table that
// the vector build keeps in registers and reads by the lanes' indices: the
// range of a key is the number of later starts at or below it (for up to
// wide_starts ranges), and the keys outside their side's buckets take its
// edge slots, or, for the infinities, the zeros and NaN, the one-by-one
// slot. Where no digit has negative buckets (clusters of positive data,
// say), the tables hold the positive side alone, one entry a range, and
// every negative key takes the one slot that such digits give them.
//
// Where the later starts fall into `cells` cells of equal width, one at
// most in each, a key finds its range by its cell: the ranges before the
// cell, and one more at or past the cell's start. A compare costs a key
// more than the other steps here (on a processor with AVX-512 and masks,
// each compare took 1.2 to 2.2 cycles per eight keys wherever it stood),
// and so five clusters' slots took 0.76 to 0.84 of their time by the
// cells, which take one compare, where the search by starts took four.
// Where no digit has negative buckets and the last one's positive side
// ends at or below +Inf, a NaN always falls outside its range's buckets;
// its key is then made NaN's own only there, which took another 0.88 to
// 0.92 of the time.
//
// The AVX2 build reads no tables by index: a key's fields are those of the
// last of the intervals between the later starts and +0 (where keys turn
// to the positive side) that begins at or below it, taken by a select at
// each bound in turn. Numbers are compared with the starts as doubles,
// and the selects read sign bits: on a processor whose 256-bit permutes
// take four cycles, 64-bit compares two and selects by bytes two, reading
// the tables by permutes, as the AVX-512 build does, took 5.8 ns a key for
// five ranges (in a block in the cache), and this 3.9.
template <>
struct BlockSlots<Digits> {
  enum : std::size_t { wide_starts = 16, places = 2 * wide_starts, cells = 16 };
  const Digits& slots_of;
  bool wide, positive, avx512;
  // for the AVX-512 build, by cells: of each cell, the ranges before it,
  // then its start less one (nan_key, which no key passes, where none); a
  // key's cell is (key - cell_base) >> cell_shift, kept within the cells
  bool by_cells;
  std::uint64_t cell_base;
  unsigned cell_shift;
  std::vector<std::uint64_t> cell;
  // lo, span, shift, first, below and above of each side (of the positive
  // side alone when `positive`), `places` places each
  std::vector<std::uint64_t> field;
  // for the AVX2 build: the later starts as numbers (a finite number other
  // than zero, as each start is a sampled number), ascending, each four
  // times over as a register's lanes, with the place among them of +0's
  // bound (`bounds` when there is none: `positive`); then the six fields
  // of each interval (the span's sign bit flipped), field by field, each
  // four times over
  std::vector<double> bound;
  std::vector<std::uint64_t> interval;
  std::size_t bounds, zero_bound;
  // whether every interval has one shift (the AVX2 build then shifts by
  // one count instead of selecting a count for each lane)
  bool one_shift;
  // whether, moreover, the keys are positive, each later interval's keys
  // start at its digit's least, and every span ends where a bucket ends
  // (Digit::fill_last_buckets): a key's slot is then (key - origin) >>
  // shift, where the origin is the digit's least less its first slot's
  // worth of buckets, and it lies past its buckets where that slot is at or
  // past `above`. The AVX2 build then takes these two fields at each
  // bound (origin_above: the origins, then the aboves); keys below the
  // first interval's least take its `below`.
  bool filled;
  std::vector<std::uint64_t> origin_above;
  // the same fields of the first four intervals whole (not as steps): the
  // origins, then the aboves
  std::vector<std::uint64_t> origin_above_of;
  std::uint64_t least;
  std::size_t least_below;
  explicit BlockSlots(const Digits& s)
      : slots_of(s), wide(false), positive(true), avx512(false),
        by_cells(false), cell_base(0), cell_shift(0), bounds(0),
        zero_bound(0), one_shift(false), filled(false), least(0),
        least_below(0) {
#ifdef TOLVANE_AVX512_DISPATCH
    avx512 = has_avx512();
#endif
#ifdef TOLVANE_AVX2_DISPATCH
    wide = (avx512 || has_avx2()) && s.start.size() <= wide_starts;
#endif
    if (!wide) return;
    if (!avx512) {
      intervals();
      return;
    }
    for (std::size_t r = 0; r < s.digit.size(); ++r) {
      // a digit without negative buckets puts every negative key in one
      // slot (Digit::set), and every negative key then takes the first
      // digit
      positive = positive && s.digit[r].shift[0] == 63 &&
                 s.digit[r].first[0] == s.digit[r].above[0];
    }
    // (NaN's keys lie past +Inf's, and the loop for positive digits
    // counts on their falling outside the last range's buckets)
    const Digit& last = s.digit.back();
    positive = positive && last.lo[1] + last.span[1] <= plus_infinity_key;
    cells_of();
    TOLVANE_ASSERT(!positive ||
                   s.slot(minus_infinity_key) == s.slot(minus_zero_key));
    field.assign(6 * places, 0);
    for (std::size_t r = 0; r < s.digit.size(); ++r) {
      const Digit& d = s.digit[r];
      for (std::size_t side = positive ? 1 : 0; side < 2; ++side) {
        const std::size_t j = positive ? r : 2 * r + side;
        field[j] = d.lo[side];
        field[places + j] = d.span[side];
        field[2 * places + j] = d.shift[side];
        field[3 * places + j] = s.base[r] + d.first[side];
        field[4 * places + j] = s.base[r] + d.below[side];
        field[5 * places + j] = s.base[r] + d.above[side];
      }
    }
  }
  // Whether the later starts fall into the cells one at most in each, at
  // the least cell width that takes them all.
  void cells_of() {
    const std::vector<std::uint64_t>& start = slots_of.start;
    if (start.size() < 3) return;
    cell_base = start[1];
    const std::uint64_t span = start.back() - cell_base;
    while ((span >> cell_shift) >= cells) ++cell_shift;
    cell.assign(2 * cells, nan_key);
    std::size_t t = 1;
    for (std::size_t c = 0; c < cells; ++c) {
      cell[c] = t - 1;
      if (t < start.size() && ((start[t] - cell_base) >> cell_shift) == c) {
        cell[cells + c] = start[t] - 1;
        ++t;
      }
    }
    // a start left over shares its cell with the one before
    by_cells = t == start.size();
  }
  // how many entries each table holds
  std::size_t entries() const {
    return positive ? slots_of.start.size() : 2 * slots_of.start.size();
  }
  void operator()(const double* x, std::size_t n, bool ahead,
                  std::uint64_t* key, std::uint32_t* slot) const;

 private:
  void intervals() {
    const Digits& s = slots_of;
    // where every later start is a positive number's and the first digit
    // has no negative buckets (clusters of positive data, say), every
    // negative key has the slot of -0, and +0 bounds no interval
    const Digit& first = s.digit[0];
    positive = (s.start.size() < 2 || s.start[1] > plus_zero_key) &&
               first.shift[0] == 63 && first.first[0] == first.above[0];
    TOLVANE_ASSERT(!positive ||
                   s.slot(minus_infinity_key) == s.slot(minus_zero_key));
    // the range and side of each interval, and the bound where it begins
    std::vector<std::size_t> range(1, 0), side(1, positive ? 1 : 0);
    std::vector<std::uint64_t> from;
    for (std::size_t t = 1; t <= s.start.size(); ++t) {
      const bool last = t == s.start.size();
      if (side.back() == 0 && (last || s.start[t] >= plus_zero_key)) {
        from.push_back(plus_zero_key);
        range.push_back(range.back());
        side.push_back(1);
      }
      if (last) break;
      // starts ascend from 0, so each later one is at least 1
      TOLVANE_ASSERT(s.start[t] > s.start[t - 1]);
      from.push_back(s.start[t]);
      range.push_back(t);
      side.push_back(side.back());
    }
    bounds = from.size();
    zero_bound = bounds;
    bound.reserve(4 * bounds);
    for (std::size_t t = 0; t < bounds; ++t) {
      if (from[t] == plus_zero_key) {
        zero_bound = t;
        continue;
      }
      bound.insert(bound.end(), 4, value_of(from[t]));
    }
    interval.resize(4 * 6 * (bounds + 1));
    one_shift = true;
    for (std::size_t i = 0; i <= bounds; ++i) {
      const Digit& d = s.digit[range[i]];
      const std::size_t h = side[i], base = s.base[range[i]];
      one_shift = one_shift && d.shift[h] == s.digit[range[0]].shift[side[0]];
      const std::uint64_t f[6] = {d.lo[h],    d.span[h] ^ plus_zero_key,
                                  d.shift[h], base + d.first[h],
                                  base + d.below[h], base + d.above[h]};
      for (std::size_t j = 0; j < 6; ++j) {
        for (std::size_t l = 0; l < 4; ++l) {
          interval[4 * (j * (bounds + 1) + i) + l] = f[j];
        }
      }
    }
    const unsigned shift = s.digit[0].shift[1];
    filled = positive && one_shift && shift >= 1 && shift < 63;
    std::vector<std::uint64_t> origin(bounds + 1), above(bounds + 1);
    for (std::size_t i = 0; filled && i <= bounds; ++i) {
      const Digit& d = s.digit[range[i]];
      const std::uint64_t low_bits =
          (static_cast<std::uint64_t>(1) << shift) - 1;
      const std::uint64_t first_slot = s.base[range[i]] + d.first[1];
      const std::uint64_t before = first_slot << shift;
      filled = side[i] == 1 && (d.span[1] & low_bits) == low_bits &&
               (before >> shift) == first_slot && before <= d.lo[1] &&
               (i == 0 || from[i - 1] == d.lo[1]);
      origin[i] = d.lo[1] - before;
      above[i] = s.base[range[i]] + d.above[1];
    }
    if (!filled) return;
    least = s.digit[0].lo[1];
    least_below = s.base[0] + s.digit[0].below[1];
    origin_above_of.assign(8, 0);
    for (std::size_t i = 0; i <= bounds && i < 4; ++i) {
      origin_above_of[i] = origin[i];
      origin_above_of[4 + i] = above[i];
    }
    // the first interval's fields, then what each later one adds (modulo
    // 2^64), each four times over
    origin_above.resize(4 * 2 * (bounds + 1));
    for (std::size_t i = 0; i <= bounds; ++i) {
      for (std::size_t l = 0; l < 4; ++l) {
        origin_above[4 * i + l] = i ? origin[i] - origin[i - 1] : origin[0];
        origin_above[4 * (bounds + 1 + i) + l] =
            i ? above[i] - above[i - 1] : above[0];
      }
    }
  }
};

#ifdef TOLVANE_AVX512_DISPATCH
// A table of 8 entries a register, `regs` registers (1, 2 or 4), loaded
// once for a block and read at the lanes' indices.
template <int regs>
struct LaneTable {
  __m512i t[regs];
  __attribute__((target("avx512f,avx512dq"))) explicit LaneTable(
      const std::uint64_t* table) {
    for (int i = 0; i < regs; ++i) t[i] = _mm512_loadu_si512(table + 8 * i);
  }
  __attribute__((target("avx512f,avx512dq"))) __m512i at(__m512i j) const {
    // (the zero-masked form, as GCC 12 warns at -Wall that the plain
    // form's undefined pass-through register may be used uninitialized)
    if (regs == 1) return _mm512_maskz_permutexvar_epi64(0xFF, j, t[0]);
    const __m512i low = _mm512_permutex2var_epi64(t[0], j, t[1]);
    if (regs == 2) return low;
    const __m512i high =
        _mm512_permutex2var_epi64(t[regs / 2], j, t[regs - 1]);
    return _mm512_mask_blend_epi64(
        _mm512_test_epi64_mask(j, _mm512_set1_epi64(16)), low, high);
  }
};

// Ahead: whether the loop asks for lines ahead, a template argument: as
// a branch in the loop it made tight clusters with 101 probabilities take
// 1.13 to 1.16 times as long at 1e5, where it is never taken.
template <bool positive, int regs, bool ahead, bool by_cells>
__attribute__((target("avx512f,avx512dq"))) inline void digits_slots_loop(
    const BlockSlots<Digits>& b, const double* x, std::size_t n,
    std::uint64_t* key, std::uint32_t* slot) {
  const std::vector<std::uint64_t>& start = b.slots_of.start;
  const std::size_t starts = start.size();
  const std::uint64_t* const field = b.field.data();
  const std::size_t places = BlockSlots<Digits>::places;
  const LaneTable<regs> lo_of(field), span_of(field + places),
      shift_of(field + 2 * places), first_of(field + 3 * places),
      below_of(field + 4 * places), above_of(field + 5 * places);
  const LaneTable<2> before_of(by_cells ? b.cell.data() : field),
      cell_start_of(by_cells ? b.cell.data() + BlockSlots<Digits>::cells
                             : field);
  const __m512i one = _mm512_set1_epi64(1);
  const __m128i cell_shift = _mm_cvtsi64_si128(b.cell_shift);
  // a later start at or below a key adds this to its index
  const __m512i step = _mm512_set1_epi64(positive ? 1 : 2);
  const __m512i negative_slot = _mm512_set1_epi64(
      positive ? static_cast<long long>(b.slots_of.slot(minus_zero_key)) : 0);
#define TOLVANE_LANES(v) _mm512_set1_epi64(static_cast<long long>(v))
  const __m512i nan = TOLVANE_LANES(nan_key), sign = TOLVANE_LANES(plus_zero_key),
                cell_base = TOLVANE_LANES(b.cell_base),
                last_cell = TOLVANE_LANES(BlockSlots<Digits>::cells - 1);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (ahead) prefetch_stream(x, i);
    const __m512d v = _mm512_loadu_pd(x + i);
    // for positive digits, NaN's keys are made its own only where they
    // fall outside the buckets
    __m512i k;
    if (positive) {
      const __m512i u = _mm512_castpd_si512(v);
      k = _mm512_xor_si512(
          u, _mm512_or_si512(_mm512_maskz_srai_epi64(0xFF, u, 63), sign));
    } else {
      k = keys_avx512(v);
    }
    // the index of the key's range and side: the sign's bit is the side
    __m512i j;
    if (by_cells) {
      // (the zero-masked forms, as for LaneTable)
      const __m512i c = _mm512_maskz_min_epu64(
          0xFF,
          _mm512_maskz_srl_epi64(
              0xFF,
              _mm512_sub_epi64(_mm512_maskz_max_epu64(0xFF, k, cell_base),
                               cell_base),
              cell_shift),
          last_cell);
      j = before_of.at(c);
      j = _mm512_mask_add_epi64(
          j, _mm512_cmpgt_epu64_mask(k, cell_start_of.at(c)), j, one);
      if (!positive) {
        j = _mm512_or_si512(_mm512_maskz_slli_epi64(0xFF, j, 1),
                            _mm512_maskz_srli_epi64(0xFF, k, 63));
      }
    } else {
      j = positive ? _mm512_setzero_si512()
                   : _mm512_maskz_srli_epi64(0xFF, k, 63);
      for (std::size_t t = 1; t < starts; ++t) {
        j = _mm512_mask_add_epi64(
            j, _mm512_cmpge_epu64_mask(k, TOLVANE_LANES(start[t])), j, step);
      }
    }
    const __m512i lo = lo_of.at(j);
    __m512i d;
    const __m512i inner =
        inner_slots_avx512(k, lo, shift_of.at(j), first_of.at(j), d);
    const __mmask8 out = _mm512_cmpgt_epu64_mask(d, span_of.at(j));
    __m512i s = inner;
    unsigned special = 0;
    if (out) {
      if (positive) {
        k = _mm512_mask_mov_epi64(k, _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q),
                                  nan);
      }
      const __m512i edge = _mm512_mask_blend_epi64(
          _mm512_cmplt_epu64_mask(k, lo), above_of.at(j), below_of.at(j));
      s = _mm512_mask_mov_epi64(inner, out, edge);
      // without negative buckets, every negative key has one slot
      const __mmask8 negative =
          positive ? static_cast<__mmask8>(~_mm512_movepi64_mask(k))
                   : static_cast<__mmask8>(0);
      s = _mm512_mask_mov_epi64(s, negative, negative_slot);
      // NaN, the zeros and the infinities: classes 0x01 and 0x80 are
      // NaN, 0x02 and 0x04 the zeros, 0x08 and 0x10 the infinities
      special = out & ~negative & _mm512_fpclass_pd_mask(v, 0x9F);
    }
    _mm512_storeu_si512(key + i, k);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(slot + i),
                        _mm512_maskz_cvtepi64_epi32(0xFF, s));
    for (; special; special &= special - 1) {
      const unsigned l = static_cast<unsigned>(__builtin_ctz(special));
      slot[i + l] = static_cast<std::uint32_t>(b.slots_of.slot(key[i + l]));
    }
  }
#undef TOLVANE_LANES
  slots_one_by_one(b.slots_of, x + i, n - i, key + i, slot + i);
}

template <bool positive, int regs>
__attribute__((target("avx512f,avx512dq"))) inline void digits_slots_avx512(
    const BlockSlots<Digits>& b, const double* x, std::size_t n, bool ahead,
    std::uint64_t* key, std::uint32_t* slot) {
  if (b.by_cells) {
    if (ahead) {
      digits_slots_loop<positive, regs, true, true>(b, x, n, key, slot);
    } else {
      digits_slots_loop<positive, regs, false, true>(b, x, n, key, slot);
    }
  } else if (ahead) {
    digits_slots_loop<positive, regs, true, false>(b, x, n, key, slot);
  } else {
    digits_slots_loop<positive, regs, false, false>(b, x, n, key, slot);
  }
}
#endif

#ifdef TOLVANE_AVX2_DISPATCH
// The same for AVX2, four keys at a time, by selects at the intervals'
// bounds. Where every interval has one shift (the digits of clusters of
// like widths, say), the shift field takes no selects and the shift is by
// one count: in a block in the cache, five ranges took 2.5 ns a key
// instead of 3.0, and nine 4.2 instead of 5.1.
template <bool one_shift>
TOLVANE_AVX2 inline void digits_slots_avx2(const BlockSlots<Digits>& b,
                                           const double* x, std::size_t n,
                                           bool ahead, std::uint64_t* key,
                                           std::uint32_t* slot) {
  const std::size_t bounds = b.bounds, intervals = bounds + 1,
                    zero_bound = b.zero_bound;
  const double* const bound = b.bound.data();
  const __m256i* const lo_of = reinterpret_cast<const __m256i*>(b.interval.data());
  const __m256i *const span_of = lo_of + intervals,
                *const shift_of = lo_of + 2 * intervals,
                *const first_of = lo_of + 3 * intervals,
                *const below_of = lo_of + 4 * intervals,
                *const above_of = lo_of + 5 * intervals;
#define TOLVANE_FIELD(of, t) _mm256_loadu_si256(of + (t))
  // all ones where a number is at or above a start (or is NaN), whose key
  // then is at or above the start's key; the number's key has its sign bit
  // set where it is at or above +0's key
#define TOLVANE_AT(t)                                                     \
  _mm256_castpd_si256(_mm256_cmp_pd(v, _mm256_loadu_pd(bound + 4 * (t)), \
                                    _CMP_NLT_UQ))
  // for each of the four numbers, the fields of the last interval that
  // begins at or below it: in the order of the bounds, each bound's
  // interval where the number is at or above it
#define TOLVANE_TAKE(fields)                     \
  {                                              \
    std::size_t t = 0;                           \
    for (; t < zero_bound; ++t) {                \
      fields(TOLVANE_AT(t), t + 1);              \
    }                                            \
    if (t < bounds) {                            \
      fields(k, t + 1);                          \
    }                                            \
    for (++t; t < bounds; ++t) {                 \
      fields(TOLVANE_AT(t - 1), t + 1);          \
    }                                            \
  }
#define TOLVANE_INNER(at, t)                                     \
  lo = by_sign_avx2(at, lo, TOLVANE_FIELD(lo_of, t));            \
  span = by_sign_avx2(at, span, TOLVANE_FIELD(span_of, t));      \
  if (!one_shift) {                                              \
    shift = by_sign_avx2(at, shift, TOLVANE_FIELD(shift_of, t)); \
  }                                                              \
  first = by_sign_avx2(at, first, TOLVANE_FIELD(first_of, t))
#define TOLVANE_EDGES(at, t)                                   \
  below = by_sign_avx2(at, below, TOLVANE_FIELD(below_of, t)); \
  above = by_sign_avx2(at, above, TOLVANE_FIELD(above_of, t))
  const __m256i sign = TOLVANE_LANES4(plus_zero_key),
                nan = TOLVANE_LANES4(nan_key),
                minus_infinity = TOLVANE_LANES4(minus_infinity_key),
                plus_infinity = TOLVANE_LANES4(plus_infinity_key),
                minus_zero = TOLVANE_LANES4(minus_zero_key),
                plus_zero = TOLVANE_LANES4(plus_zero_key),
                negative_slot = TOLVANE_LANES4(b.slots_of.slot(minus_zero_key));
  const __m128i count = _mm_cvtsi64_si128(
      static_cast<long long>(b.interval[4 * 2 * intervals]));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    if (ahead) prefetch_stream(x, i);
    const __m256d v = _mm256_loadu_pd(x + i);
    const __m256i k = keys_avx2(v);
    __m256i lo = TOLVANE_FIELD(lo_of, 0), span = TOLVANE_FIELD(span_of, 0),
            shift = TOLVANE_FIELD(shift_of, 0),
            first = TOLVANE_FIELD(first_of, 0);
    TOLVANE_TAKE(TOLVANE_INNER)
    const __m256i d = _mm256_sub_epi64(k, lo);
    const __m256i inner = _mm256_add_epi64(
        first, one_shift ? _mm256_srl_epi64(d, count)
                         : _mm256_srlv_epi64(d, shift));
    const __m256i out = _mm256_cmpgt_epi64(_mm256_xor_si256(d, sign), span);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(key + i), k);
    if (_mm256_movemask_pd(_mm256_castsi256_pd(out)) == 0) {
      store_slots_avx2(slot + i, inner);
      continue;
    }
    __m256i below = TOLVANE_FIELD(below_of, 0), above = TOLVANE_FIELD(above_of, 0);
    TOLVANE_TAKE(TOLVANE_EDGES)
    __m256i edge = select_avx2(above_avx2(lo, k), above, below);
    // without negative buckets, every negative key has the slot of -0
    if (b.positive) edge = by_sign_avx2(k, negative_slot, edge);
    const __m256i own = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi64(k, nan),
                        _mm256_cmpeq_epi64(k, minus_infinity)),
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi64(k, plus_infinity),
                                        _mm256_cmpeq_epi64(k, minus_zero)),
                        _mm256_cmpeq_epi64(k, plus_zero)));
    store_slots_avx2(slot + i, select_avx2(out, inner, edge));
    unsigned special = static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_and_si256(out, own))));
    if (b.positive) {
      special &= static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(k)));
    }
    for (; special; special &= special - 1) {
      const unsigned l = static_cast<unsigned>(__builtin_ctz(special));
      slot[i + l] = static_cast<std::uint32_t>(b.slots_of.slot(key[i + l]));
    }
  }
#undef TOLVANE_EDGES
#undef TOLVANE_INNER
#undef TOLVANE_TAKE
#undef TOLVANE_AT
#undef TOLVANE_FIELD
  slots_one_by_one(b.slots_of, x + i, n - i, key + i, slot + i);
}

// The same where the digits' buckets end their spans (`filled`): two
// fields at each bound instead of three, and the edge slots from the same
// two. On a Zen 3 without AVX-512, side by side with the three selects,
// calls with 101 probabilities on five tight clusters took 0.80 of their
// time at 1e7 and 0.87 at 1e6, and with 1001 0.90 at 1e7. Each field was
// then added up from steps by masks, not selected: 0.92 of the time at
// 1e6 and 0.94 with 1001 at 1e7 (0.99 with 101), as the processor runs
// four additions or ands a cycle and fewer selects; and with the loop
// over the bounds unrolled (`fixed` bounds, up to eight; 0 for more),
// 0.90 at 1e7 with 101 probabilities and 0.92 with 1001 (0.93 and 0.97
// at 1e6).
//
// From three bounds on, the fields of the first four intervals are now
// read whole from a table: a key's interval among those is the number of
// the first three bounds at or below it, counted in 32-bit halves from
// the compares' masks, and a permute of 32-bit lanes takes each field's
// two halves from one register; each later bound adds its step as
// before. On the Zen 3, side by side, calls with 101 and 1001
// probabilities on tight clusters of five to twelve values took 0.86 to
// 0.98 of their time at 1e6 and 1e7 (rnorm, 0.99 to 1.01). A second
// register for the next four intervals, with a permute and a select of
// its own, gained nothing with five and six bounds.
template <std::size_t fixed>
TOLVANE_AVX2 inline void filled_slots_avx2(const BlockSlots<Digits>& b,
                                           const double* x, std::size_t n,
                                           bool ahead, std::uint64_t* key,
                                           std::uint32_t* slot) {
  const std::size_t bounds = fixed ? fixed : b.bounds, intervals = bounds + 1;
  TOLVANE_ASSERT(bounds == b.bounds);
  // the bounds that the table takes (none below three)
  const std::size_t tabled = bounds >= 3 ? 3 : 0;
  const double* const bound = b.bound.data();
  const __m256i* const origin_of =
      reinterpret_cast<const __m256i*>(b.origin_above.data());
  const __m256i* const above_of = origin_of + intervals;
  const __m256i origins = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(b.origin_above_of.data())),
                aboves = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                    b.origin_above_of.data() + 4));
  // each 64-bit lane's two 32-bit halves, for the permutes
  const __m256i halves = _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1);
  const __m256i sign = TOLVANE_LANES4(plus_zero_key),
                nan = TOLVANE_LANES4(nan_key),
                plus_infinity = TOLVANE_LANES4(plus_infinity_key),
                plus_zero = TOLVANE_LANES4(plus_zero_key),
                least = TOLVANE_LANES4(b.least ^ plus_zero_key),
                least_below = TOLVANE_LANES4(b.least_below),
                negative_slot = TOLVANE_LANES4(b.slots_of.slot(minus_zero_key));
  const __m128i count = _mm_cvtsi64_si128(
      static_cast<long long>(b.slots_of.digit[0].shift[1]));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    if (ahead) prefetch_stream(x, i);
    const __m256d v = _mm256_loadu_pd(x + i);
    const __m256i k = keys_avx2(v);
    // all ones where a number is at or above a bound (or is NaN)
#define TOLVANE_AT(t)                                                     \
  _mm256_castpd_si256(_mm256_cmp_pd(v, _mm256_loadu_pd(bound + 4 * (t)), \
                                    _CMP_NLT_UQ))
    __m256i origin, above;
    if (tabled) {
      // the count of the first three bounds at or below a number, in each
      // 32-bit half; then twice it, and one more in the upper half: the
      // halves' places in the table's register
      const __m256i in = _mm256_sub_epi32(
          _mm256_sub_epi32(_mm256_setzero_si256(), TOLVANE_AT(0)),
          _mm256_add_epi32(TOLVANE_AT(1), TOLVANE_AT(2)));
      const __m256i place = _mm256_add_epi32(_mm256_add_epi32(in, in), halves);
      origin = _mm256_permutevar8x32_epi32(origins, place);
      above = _mm256_permutevar8x32_epi32(aboves, place);
    } else {
      origin = _mm256_loadu_si256(origin_of);
      above = _mm256_loadu_si256(above_of);
    }
    // a number at or above a bound is at or above every bound before it,
    // so the steps that its masks let through add up to its interval's
    // fields
#pragma GCC unroll 8
    for (std::size_t t = tabled; t < bounds; ++t) {
      const __m256i at = TOLVANE_AT(t);
      origin = _mm256_add_epi64(
          origin, _mm256_and_si256(at, _mm256_loadu_si256(origin_of + t + 1)));
      above = _mm256_add_epi64(
          above, _mm256_and_si256(at, _mm256_loadu_si256(above_of + t + 1)));
    }
#undef TOLVANE_AT
    // every slot here is below 2^63, as the shift is at least one
    const __m256i inner = _mm256_srl_epi64(_mm256_sub_epi64(k, origin), count);
    const __m256i low = _mm256_cmpgt_epi64(least, _mm256_xor_si256(k, sign));
    const __m256i out =
        _mm256_or_si256(low, _mm256_xor_si256(_mm256_cmpgt_epi64(above, inner),
                                              _mm256_set1_epi64x(-1)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(key + i), k);
    if (_mm256_movemask_pd(_mm256_castsi256_pd(out)) == 0) {
      store_slots_avx2(slot + i, inner);
      continue;
    }
    // every negative key has the slot of -0; the infinities, the zeros
    // and NaN that a positive key can be take theirs one by one
    const __m256i edge =
        by_sign_avx2(k, negative_slot, select_avx2(low, above, least_below));
    store_slots_avx2(slot + i, select_avx2(out, inner, edge));
    const __m256i own = _mm256_or_si256(
        _mm256_cmpeq_epi64(k, nan),
        _mm256_or_si256(_mm256_cmpeq_epi64(k, plus_infinity),
                        _mm256_cmpeq_epi64(k, plus_zero)));
    unsigned special = static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_and_si256(out, own))));
    for (; special; special &= special - 1) {
      const unsigned l = static_cast<unsigned>(__builtin_ctz(special));
      slot[i + l] = static_cast<std::uint32_t>(b.slots_of.slot(key[i + l]));
    }
  }
  slots_one_by_one(b.slots_of, x + i, n - i, key + i, slot + i);
}

TOLVANE_AVX2 inline void filled_slots_avx2_of(const BlockSlots<Digits>& b,
                                              const double* x, std::size_t n,
                                              bool ahead, std::uint64_t* key,
                                              std::uint32_t* slot) {
  switch (b.bounds) {
    case 1: return filled_slots_avx2<1>(b, x, n, ahead, key, slot);
    case 2: return filled_slots_avx2<2>(b, x, n, ahead, key, slot);
    case 3: return filled_slots_avx2<3>(b, x, n, ahead, key, slot);
    case 4: return filled_slots_avx2<4>(b, x, n, ahead, key, slot);
    case 5: return filled_slots_avx2<5>(b, x, n, ahead, key, slot);
    case 6: return filled_slots_avx2<6>(b, x, n, ahead, key, slot);
    case 7: return filled_slots_avx2<7>(b, x, n, ahead, key, slot);
    case 8: return filled_slots_avx2<8>(b, x, n, ahead, key, slot);
    default: return filled_slots_avx2<0>(b, x, n, ahead, key, slot);
  }
}
#undef TOLVANE_LANES4
#undef TOLVANE_AVX2
#endif

inline void BlockSlots<Digits>::operator()(const double* x, std::size_t n,
                                           bool ahead, std::uint64_t* key,
                                           std::uint32_t* slot) const {
#ifdef TOLVANE_AVX512_DISPATCH
  if (wide && avx512) {
    const std::size_t e = entries();
    if (positive && e <= 8) {
      digits_slots_avx512<true, 1>(*this, x, n, ahead, key, slot);
    } else if (positive) {
      digits_slots_avx512<true, 2>(*this, x, n, ahead, key, slot);
    } else if (e <= 8) {
      digits_slots_avx512<false, 1>(*this, x, n, ahead, key, slot);
    } else if (e <= 16) {
      digits_slots_avx512<false, 2>(*this, x, n, ahead, key, slot);
    } else {
      digits_slots_avx512<false, 4>(*this, x, n, ahead, key, slot);
    }
    return;
  }
#endif
#ifdef TOLVANE_AVX2_DISPATCH
  if (wide) {
    if (filled) {
      filled_slots_avx2_of(*this, x, n, ahead, key, slot);
    } else if (one_shift) {
      digits_slots_avx2<true>(*this, x, n, ahead, key, slot);
    } else {
      digits_slots_avx2<false>(*this, x, n, ahead, key, slot);
    }
    return;
  }
#endif
  (void)ahead;  // the plain loop asks for no lines ahead
  slots_one_by_one(slots_of, x, n, key, slot);
}

// The keys and slots that a pass reads: from the arrays of the block, or
// worked out one by one as the pass goes, from a copy of the slots in
// locals (with neither vector build, filling the arrays first made calls
// at 1e5 with 101 probabilities about a quarter slower).
struct FromArrays {
  const std::uint64_t* keys;
  const std::uint32_t* slots;
  const double* x;
  double value(std::size_t i) const { return x[i]; }
  std::uint64_t key(std::size_t i) const { return keys[i]; }
  std::size_t slot(std::size_t i, std::uint64_t) const { return slots[i]; }
};

template <typename Slots>
struct OneByOne {
  Slots slots_of;
  const double* x;
  double value(std::size_t i) const { return x[i]; }
  std::uint64_t key(std::size_t i) const { return key_of(x[i]); }
  std::size_t slot(std::size_t, std::uint64_t k) const {
    return slots_of.slot(k);
  }
};

// keep_within() by the widest vectors that the processor has. A call,
// not inlined: inlined into for_blocks(), its two versions moved the
// passes' loops there, and in R counts (which take no filter) took 1.03
// to 1.09 times the time of the library before at 1e6; with the call,
// 0.94 to 1.00.
template <bool drops>
#ifdef __GNUC__
__attribute__((noinline))
#endif
std::size_t keep_block(const double* x, std::size_t from, std::size_t to,
                       bool ahead, const KeyFilter& f, double* kept,
                       std::size_t& dropped) {
#ifdef TOLVANE_AVX512_DISPATCH
  if (has_avx512()) {
    return keep_within_avx512<drops>(x, from, to, ahead, f, kept, dropped);
  }
#endif
#ifdef TOLVANE_AVX2_DISPATCH
  if (has_avx2()) {
    return keep_within_avx2<drops>(x, from, to, ahead, f, kept, dropped);
  }
#endif
  (void)ahead;  // the plain loop asks for no lines ahead
  return keep_within<drops>(x, from, to, f, kept, dropped);
}

// Calls pass(keys, count) on the keys of x[from, to), or of the elements
// that the filter lets through, a block at a time. Returns how many it
// dropped for their key (KeyFilter::drop).
template <typename Slots, typename Pass>
std::size_t for_blocks(const double* x, std::size_t from, std::size_t to,
                       const KeyFilter& filter,
                       const BlockSlots<Slots>& slots_of, Pass& pass) {
  // eight places more, which the vector build writes past the kept ones
  double block[tuning::filter_block + 8];
  std::uint64_t key[tuning::filter_block];
  std::uint32_t slot[tuning::filter_block];
  OneByOne<Slots> one_by_one = {slots_of.slots_of, x};
  std::size_t dropped = 0;
  const bool ahead = streams_ahead(to - from);
  for (std::size_t i = from; i < to; i += tuning::filter_block) {
    const std::size_t end =
        to - i > tuning::filter_block ? i + tuning::filter_block : to;
    const double* elements = x + i;
    std::size_t count = end - i;
    if (filter.on) {
      elements = block;
      count = filter.drop == no_key
                  ? keep_block<false>(x, i, end, ahead, filter, block, dropped)
                  : keep_block<true>(x, i, end, ahead, filter, block, dropped);
    }
    if (slots_of.wide) {
      // a filtered block is read from its copy, in the cache
      slots_of(elements, count, ahead && !filter.on, key, slot);
#ifdef TOLVANE_DEBUG
      for (std::size_t j = 0; j < count; ++j) {
        TOLVANE_ASSERT(key[j] == key_of(elements[j]) &&
                       slot[j] == slots_of.slots_of.slot(key[j]));
      }
#endif
      const FromArrays arrays = {key, slot, elements};
      pass(arrays, count);
    } else {
      one_by_one.x = elements;
      pass(one_by_one, count);
    }
  }
  return dropped;
}

// Counts into two sets of counters, so that a run of one bucket makes two
// chains of increments, not one.
struct CountPass {
  std::uint32_t *c, *c2;
  template <typename Keys>
  void operator()(const Keys& in, std::size_t n) {
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
      ++c[in.slot(i, in.key(i))];
      ++c2[in.slot(i + 1, in.key(i + 1))];
    }
    if (i < n) ++c[in.slot(i, in.key(i))];
  }
};

// Counts as CountPass does, and notes the least and greatest key of each
// slot (stored only when they change: a slot of one value stores once).
// For data of few values (FewValues), whose slots mostly hold one value, a
// key is first tested against its slot's greatest, which it most often
// equals (changing neither); no key equals the no_key it starts at. In R
// at 1e6 and 1e7 with 101 and 1001 probabilities, rounded measurements
// and small integers took 0.78 to 0.84 of their time that way, and counts
// 0.79 to 1.06; prices, whose slots hold a few values each, took 1.05 to
// 1.08 with it, and keep the two tests alone.
template <bool FewValues>
struct TrackPass {
  enum : std::size_t { step = FewValues ? 1 : 2 };  // see SlotBounds
  std::uint32_t *c, *c2;
  std::uint64_t *least, *greatest;  // of slot s at [s * step]
  void note(std::uint64_t k, std::size_t s) const {
    const std::size_t at = s * step;
    if (FewValues && k == greatest[at]) return;
    if (k < least[at]) least[at] = k;
    if (k > greatest[at]) greatest[at] = k;
  }
  template <typename Keys>
  void operator()(const Keys& in, std::size_t n) {
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
      const std::uint64_t k0 = in.key(i), k1 = in.key(i + 1);
      const std::size_t s0 = in.slot(i, k0), s1 = in.slot(i + 1, k1);
      ++c[s0];
      ++c2[s1];
      note(k0, s0);
      note(k1, s1);
    }
    if (i < n) {
      const std::uint64_t k0 = in.key(i);
      const std::size_t s0 = in.slot(i, k0);
      ++c[s0];
      note(k0, s0);
    }
  }
};

// The count of every slot. Below tuning::counter_flush elements the
// counts stay in the pass's 32-bit counters, so that a call touches no
// more fresh memory than it needs: at n = 1e5 the pages of a second array
// of counts cost a tenth of the call.
struct SlotCounts {
  std::vector<std::uint32_t> part;  // the counters of the pass: two sets
  std::vector<std::size_t> total;   // for a longer sample, the totals
  std::size_t operator[](std::size_t b) const {
    return total.empty() ? part[b] : total[b];
  }
};

// Counts the keys of every slot with `pass`, whose 32-bit counters (two
// sets) are emptied into 64-bit totals every tuning::counter_flush keys
// when the sample is that long.
template <typename Slots, typename Pass>
void count_with(const double* x, std::size_t n, const Slots& slots_of,
                const KeyFilter& filter, Pass& pass, SlotCounts& counts) {
  const std::size_t slots = slots_of.slots();
  const BlockSlots<Slots> blocks(slots_of);
  std::vector<std::uint32_t>& part = counts.part;
  if (n > tuning::counter_flush) counts.total.assign(slots, 0);
  std::size_t dropped = 0;
  for (std::size_t from = 0; from < n; from += tuning::counter_flush) {
    const std::size_t to =
        n - from > tuning::counter_flush ? from + tuning::counter_flush : n;
    if (from > 0) std::fill(part.begin(), part.end(), 0);
    dropped += for_blocks(x, from, to, filter, blocks, pass);
    for (std::size_t b = 0; b < slots; ++b) part[b] += part[slots + b];
    for (std::size_t b = 0; b < counts.total.size(); ++b) {
      counts.total[b] += part[b];
    }
  }
  if (filter.on) {
    // the keys that the filter left out: below the range first, the
    // others last, and the dropped key's in its slot
    std::size_t kept = 0;
    for (std::size_t b = 0; b < slots; ++b) kept += counts[b];
    const std::size_t above = n - filter.below - kept - dropped;
    const std::size_t own = slots_of.slot(filter.drop);
    if (counts.total.empty()) {
      part[0] += static_cast<std::uint32_t>(filter.below);
      part[slots - 1] += static_cast<std::uint32_t>(above);
      part[own] += static_cast<std::uint32_t>(dropped);
    } else {
      counts.total[0] += filter.below;
      counts.total[slots - 1] += above;
      counts.total[own] += dropped;
    }
  }
}

// The least and greatest key that the count pass notes for each slot.
// Side by side, noting both touches one line of memory, not two: with the
// counters, the notes of a 16-bit digit outgrow the second-level cache,
// and at 1e7 with 1001 probabilities prices then took 0.80 to 0.92 of
// their time. For data of few values (TrackPass<true>), a key is most
// often tested against its slot's greatest alone, so the greatest keys lie
// apart, in half as many lines, and a line past the least keys: side by
// side, rounded measurements took 1.15 times as long.
struct SlotBounds {
  std::vector<std::uint64_t> key;
  std::size_t step, apart;  // slot s: least key[s * step], greatest + apart
  SlotBounds(std::size_t slots, bool few_values)
      : step(few_values ? 1 : 2), apart(few_values ? slots + 8 : 1) {
    key.assign(slots == 0 ? 0 : 2 * slots + 8, nan_key);
    for (std::size_t s = 0; s < slots; ++s) key[s * step + apart] = no_key;
  }
  bool empty() const { return key.empty(); }
  std::uint64_t least(std::size_t s) const { return key[s * step]; }
  std::uint64_t greatest(std::size_t s) const {
    return key[s * step + apart];
  }
};

// Counts the keys of every slot; with `bounds` not empty, also notes each
// slot's least and greatest key there (for data of few values, as
// TrackPass<true> does).
template <typename Slots>
void count_slots(const double* x, std::size_t n, const Slots& slots_of,
                 const KeyFilter& filter, SlotBounds& bounds,
                 SlotCounts& counts) {
  const std::size_t slots = slots_of.slots();
  counts.part.assign(2 * slots, 0);
  std::uint32_t* const part = counts.part.data();
  if (bounds.empty()) {
    CountPass pass = {part, part + slots};
    count_with(x, n, slots_of, filter, pass, counts);
    return;
  }
  std::uint64_t* const least = bounds.key.data();
  if (bounds.step == TrackPass<true>::step) {
    TrackPass<true> pass = {part, part + slots, least, least + bounds.apart};
    count_with(x, n, slots_of, filter, pass, counts);
    return;
  }
  TrackPass<false> pass = {part, part + slots, least, least + bounds.apart};
  count_with(x, n, slots_of, filter, pass, counts);
}

// A slot that holds at least one wanted rank.
struct Bucket {
  std::size_t slot;
  std::size_t below;        // keys of the sample below the slot
  std::size_t count;        // keys in the slot
  std::size_t first_want;   // its wants: wants[first_want, end_want) of
  std::size_t end_want;     // the caller
  bool gather;
  bool one_value;           // the sample shows one value in it, many times
  std::size_t offset;       // where its keys go in the gather buffer
  std::uint64_t least, greatest;
};

// The gather pass with a branch on each element, for when few elements are
// kept: the keys of the gathered buckets go to their places in `keys`, and
// the least and greatest key of every needed bucket are noted. `table` maps a slot to its entry in `needed`, or to -1;
// its type is the narrowest that holds the entries, since the pass runs at
// the speed of its lookups.
template <typename Entry>
struct SparsePass {
  const Entry* table;
  const char* gather;
  std::size_t* fill;
  std::uint64_t *least, *greatest, *keys;
  template <typename Keys>
  void operator()(const Keys& in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t k = in.key(i);
      const Entry e = table[in.slot(i, k)];
      if (e < 0) continue;
      const std::size_t s = static_cast<std::size_t>(e);
      if (gather[s]) keys[fill[s]++] = k;
      // stored only when it changes: no chain through memory from one
      // element to the next when a bucket holds one value many times
      if (k < least[s]) least[s] = k;
      if (k > greatest[s]) greatest[s] = k;
    }
  }
};

// SparsePass over what `feed` gives it (feed(pass)), then each needed
// bucket's least and greatest key.
template <typename Entry, typename Feed>
void sparse_with(const Entry* table, std::vector<Bucket>& needed,
                 std::uint64_t* keys, Feed feed) {
  const std::size_t m = needed.size();
  std::vector<std::size_t> fill(m);
  std::vector<char> gather(m);
  std::vector<std::uint64_t> least(m, nan_key), greatest(m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    fill[i] = needed[i].offset;
    gather[i] = needed[i].gather;
  }
  SparsePass<Entry> pass = {table,       gather.data(), fill.data(),
                            least.data(), greatest.data(), keys};
  feed(pass);
  for (std::size_t i = 0; i < m; ++i) {
    TOLVANE_ASSERT(!gather[i] ||
                   fill[i] == needed[i].offset + needed[i].count);
    needed[i].least = least[i];
    needed[i].greatest = greatest[i];
  }
}

template <typename Entry, typename Slots>
void sparse_gather(const double* x, std::size_t n, const Slots& slots_of,
                   const KeyFilter& filter, const Entry* table,
                   std::vector<Bucket>& needed, std::uint64_t* keys) {
  sparse_with(table, needed, keys, [&](SparsePass<Entry>& pass) {
    for_blocks(x, 0, n, filter, BlockSlots<Slots>(slots_of), pass);
  });
}

// The gather pass for when every needed bucket is gathered and the slot
// table is large: each element is written to the next place of one stream,
// which moves on only for an element of a needed slot, as a bit table
// small enough for the first-level cache says (the slot table of
// SparsePass, one entry a slot, is not: at 1e7 with 101 probabilities this
// pass took 0.55 of that one's time). No branch on the element; the stream
// takes one place more than the elements kept, for the last one's write.
//
// With AVX-512 or AVX2 a first test takes sixteen or eight slots at a
// time: a bit for each of at most 4096 or 1024 cells of slots
// (StreamCells), kept in eight or four registers and read by permutes, says
// whether a cell holds a needed slot, and only the elements of such cells
// take the bit table's test, one at a time. Where the slots outnumber the
// cells, a cell's slots lie far apart, by a multiplicative hash: the needed
// slots of many ranks crowd where the data are dense, and cells of
// neighbouring slots would take in their dense neighbours too.
struct StreamCells {
  enum : std::size_t { cells = 4096, words = cells / 32 };
  std::uint32_t bits[words];  // cell c is bit c % 32 of bits[c / 32]
  std::uint32_t times;        // a slot's cell is (slot * times) >> shift,
  int shift;                  // in 32 bits
  bool wide;                  // the AVX-512 form
  std::uint32_t cell(std::size_t slot) const {
    return (static_cast<std::uint32_t>(slot) * times) >> shift;
  }
};

// How many cells the first test keeps in registers on this processor.
inline std::size_t stream_cells_limit() {
#ifdef TOLVANE_AVX512_DISPATCH
  if (has_avx512()) return StreamCells::cells;
#endif
#ifdef TOLVANE_AVX2_DISPATCH
  if (has_avx2()) return StreamCells::cells / 4;
#endif
  return 0;
}

// The cells of `slots` slots for a first test of at most `limit` cells (a
// power of two), without the bits: one a slot when they are as many, else
// by Fibonacci hashing into all of them.
inline StreamCells stream_cells(std::size_t slots, std::size_t limit) {
  int bits = 1;
  while ((static_cast<std::size_t>(1) << bits) < limit) ++bits;
  StreamCells c = {{0}, static_cast<std::uint32_t>(1) << (32 - bits),
                   32 - bits, limit == StreamCells::cells};
  if (slots > limit) c.times = 0x9E3779B1u;
  return c;
}

// How many of the counted keys lie in the cells of the needed slots (in
// ascending order of slots): the elements that the first test would leave
// to the bit table's test.
inline std::size_t elements_in_needed_cells(const SlotCounts& counts,
                                            const std::vector<Bucket>& needed,
                                            std::size_t slots) {
  const std::size_t limit = stream_cells_limit();
  if (limit == 0) return std::numeric_limits<std::size_t>::max();  // no test
  const StreamCells c = stream_cells(slots, limit);
  std::vector<char> in(limit, 0);
  for (std::size_t i = 0; i < needed.size(); ++i) {
    in[c.cell(needed[i].slot)] = 1;
  }
  std::size_t near = 0;
  for (std::size_t s = 0; s < slots; ++s) {
    if (in[c.cell(s)]) near += counts[s];
  }
  return near;
}

#ifdef TOLVANE_AVX2_DISPATCH
// The vector forms' last places, from slot[i, n), one at a time after the
// `count` already in `at`; returns the count.
inline std::size_t in_needed_cells_from(const StreamCells& c,
                                        const std::uint32_t* slot,
                                        std::size_t i, std::size_t n,
                                        std::uint32_t* at, std::size_t count) {
  for (; i < n; ++i) {
    const std::uint32_t cell = c.cell(slot[i]);
    at[count] = static_cast<std::uint32_t>(i);
    count += (c.bits[cell >> 5] >> (cell & 31)) & 1;
  }
  return count;
}
#endif

#ifdef TOLVANE_AVX512_DISPATCH
// The places among slot[0, n) whose cells hold a needed slot, to `at`
// (sixteen places more, which the stores write past the kept ones).
__attribute__((target("avx512f,avx512dq"))) inline std::size_t
in_needed_cells_avx512(const StreamCells& c, const std::uint32_t* slot,
                       std::size_t n, std::uint32_t* at) {
  __m512i t[8];
  for (int r = 0; r < 8; ++r) t[r] = _mm512_loadu_si512(c.bits + 16 * r);
  const __m128i shift = _mm_cvtsi32_si128(c.shift);
  const __m512i times = _mm512_set1_epi32(static_cast<int>(c.times));
  const __m512i low = _mm512_set1_epi32(31), one = _mm512_set1_epi32(1),
                pair = _mm512_set1_epi32(32), half = _mm512_set1_epi32(64);
  __m512i place = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                    12, 13, 14, 15);
  const __m512i step = _mm512_set1_epi32(16);
  std::size_t count = 0, i = 0;
  for (; i + 16 <= n; i += 16) {
    // the masked forms, as GCC 12 warns of the others' undefined lanes
    const __m512i cell = _mm512_maskz_srl_epi32(
        0xFFFF,
        _mm512_mullo_epi32(
            _mm512_loadu_si512(reinterpret_cast<const void*>(slot + i)),
            times),
        shift);
    // the cell's word among 128: a permute of two registers takes its
    // five low bits, and the next two pick one of the four permutes
    const __m512i word = _mm512_maskz_srli_epi32(0xFFFF, cell, 5);
    const __mmask16 odd = _mm512_test_epi32_mask(word, pair),
                    upper = _mm512_test_epi32_mask(word, half);
    const __m512i lower_words = _mm512_mask_blend_epi32(
        odd, _mm512_permutex2var_epi32(t[0], word, t[1]),
        _mm512_permutex2var_epi32(t[2], word, t[3]));
    const __m512i upper_words = _mm512_mask_blend_epi32(
        odd, _mm512_permutex2var_epi32(t[4], word, t[5]),
        _mm512_permutex2var_epi32(t[6], word, t[7]));
    const __m512i bits =
        _mm512_mask_blend_epi32(upper, lower_words, upper_words);
    const __mmask16 in = _mm512_test_epi32_mask(
        _mm512_maskz_srlv_epi32(0xFFFF, bits, _mm512_and_si512(cell, low)),
        one);
    _mm512_storeu_si512(reinterpret_cast<void*>(at + count),
                        _mm512_maskz_compress_epi32(in, place));
    count += static_cast<std::size_t>(__builtin_popcount(in));
    place = _mm512_add_epi32(place, step);
  }
  return in_needed_cells_from(c, slot, i, n, at, count);
}
#endif

#ifdef TOLVANE_AVX2_DISPATCH
// For each mask of eight lanes, the places of its set lanes in ascending
// order, four bits each from the lowest: AVX2 has no compress.
struct LanePlaces {
  std::uint32_t of[256];
  LanePlaces() {
    for (unsigned m = 0; m < 256; ++m) {
      std::uint32_t v = 0;
      unsigned k = 0;
      for (unsigned l = 0; l < 8; ++l) {
        if ((m >> l) & 1) v |= l << (4 * k++);
      }
      of[m] = v;
    }
  }
};

inline const LanePlaces& lane_places() {
  static const LanePlaces places;
  return places;
}

// in_needed_cells_avx512() with AVX2, eight places at a time, for at most
// 1024 cells (four registers; a permute takes the word within one).
__attribute__((target("avx2"))) inline std::size_t
in_needed_cells_avx2(const StreamCells& c, const std::uint32_t* slot,
                     std::size_t n, std::uint32_t* at) {
  __m256i t[4];
  for (int r = 0; r < 4; ++r) {
    t[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.bits + 8 * r));
  }
  const std::uint32_t* const places = lane_places().of;
  const __m128i shift = _mm_cvtsi32_si128(c.shift);
  const __m256i times = _mm256_set1_epi32(static_cast<int>(c.times));
  const __m256i low = _mm256_set1_epi32(31), one = _mm256_set1_epi32(1),
                nibble = _mm256_set1_epi32(15),
                lane = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
  std::size_t count = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i cell = _mm256_srl_epi32(
        _mm256_mullo_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slot + i)),
            times),
        shift);
    // the word's bits 3 and 4, moved to the sign, pick one of the four
    // registers' words by sign selects
    const __m256i word = _mm256_srli_epi32(cell, 5);
    const __m256 odd = _mm256_castsi256_ps(_mm256_slli_epi32(word, 28)),
                 upper = _mm256_castsi256_ps(_mm256_slli_epi32(word, 27));
    const __m256 lower_words = _mm256_blendv_ps(
        _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t[0], word)),
        _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t[1], word)), odd);
    const __m256 upper_words = _mm256_blendv_ps(
        _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t[2], word)),
        _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t[3], word)), odd);
    const __m256i bits = _mm256_castps_si256(
        _mm256_blendv_ps(lower_words, upper_words, upper));
    const __m256i in = _mm256_slli_epi32(
        _mm256_and_si256(
            _mm256_srlv_epi32(bits, _mm256_and_si256(cell, low)), one),
        31);
    const unsigned mask = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(in)));
    const __m256i kept = _mm256_and_si256(
        _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(places[mask])),
                          lane),
        nibble);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(at + count),
        _mm256_add_epi32(kept, _mm256_set1_epi32(static_cast<int>(i))));
    count += static_cast<std::size_t>(__builtin_popcount(mask));
  }
  return in_needed_cells_from(c, slot, i, n, at, count);
}

// The same by the form of the cells.
inline std::size_t in_needed_cells(const StreamCells& c,
                                   const std::uint32_t* slot, std::size_t n,
                                   std::uint32_t* at) {
#ifdef TOLVANE_AVX512_DISPATCH
  if (c.wide) return in_needed_cells_avx512(c, slot, n, at);
#endif
  return in_needed_cells_avx2(c, slot, n, at);
}
#endif

struct StreamPass {
  const std::uint64_t* bits;
  const StreamCells* cells;  // with AVX-512 or AVX2, else null
  std::uint64_t* key;        // the stream: each kept element's key
  std::uint32_t* slot;       // and its slot
  std::size_t fill;
  template <typename Keys>
  void operator()(const Keys& in, std::size_t n) {
    std::size_t f = fill;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t k = in.key(i);
      const std::size_t s = in.slot(i, k);
      key[f] = k;
      slot[f] = static_cast<std::uint32_t>(s);
      f += static_cast<std::size_t>(bits[s >> 6] >> (s & 63)) & 1;
    }
    fill = f;
  }
  void operator()(const FromArrays& in, std::size_t n) {
#ifdef TOLVANE_AVX2_DISPATCH
    if (cells) {
      std::uint32_t at[tuning::filter_block + 16];
      TOLVANE_ASSERT(n <= tuning::filter_block);
      const std::size_t m = in_needed_cells(*cells, in.slots, n, at);
      std::size_t f = fill;
      for (std::size_t j = 0; j < m; ++j) {
        const std::size_t i = at[j];
        const std::uint32_t s = in.slots[i];
        key[f] = in.keys[i];
        slot[f] = s;
        f += static_cast<std::size_t>(bits[s >> 6] >> (s & 63)) & 1;
      }
      fill = f;
      return;
    }
#endif
    operator()<FromArrays>(in, n);
  }
};

// The keys of the needed buckets, every one gathered: their keys and slots
// in one stream, then the sparse pass over the stream, which puts each key
// in the next place of its bucket and notes each bucket's least and
// greatest key. The stream takes
// buffers of its own: put in bucket order in place instead (each key
// swapped to its bucket's next free place) it cost 25 ns a key at 1e7 with
// 1001 probabilities, as those swaps land all over half a million keys,
// against the pass's 1 ns an element. With a stream of the elements
// alone, whose slots a sparse pass then worked out again, that second step
// took 16 to 30 cycles a kept element at 1e7 with 101 and 1001
// probabilities (rnorm, `runif`, prices, clusters); with the slots kept,
// 11 to 22, for 4 bytes more a kept element. Put first in lines of eight
// keys a bucket, copied out when full (write-combining), the keys took
// 18 to 31.
template <typename Entry, typename Slots>
void stream_gather(const double* x, std::size_t n, const Slots& slots_of,
                   const KeyFilter& filter, const Entry* table,
                   std::vector<Bucket>& needed, std::size_t near,
                   std::uint64_t* keys) {
  const std::size_t m = needed.size();
  std::vector<std::uint64_t> bits(slots_of.slots() / 64 + 1, 0);
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t s = needed[i].slot;
    bits[s >> 6] |= static_cast<std::uint64_t>(1) << (s & 63);
  }
  const std::size_t kept =
      m == 0 ? 0 : needed[m - 1].offset + needed[m - 1].count;
  Scratch<std::uint64_t> stream_key(kept + 1);
  Scratch<std::uint32_t> stream_slot(kept + 1);
  populate(stream_key);
  populate(stream_slot);
  StreamPass pass = {bits.data(), nullptr, stream_key.data(),
                     stream_slot.data(), 0};
#ifdef TOLVANE_AVX2_DISPATCH
  const std::size_t limit = stream_cells_limit();
  StreamCells cells = stream_cells(slots_of.slots(), limit);
  const std::size_t reads = filter.on ? filter.kept : n;
  const std::size_t share = cells.wide ? tuning::stream_cells_share
                                       : tuning::stream_cells_share_avx2;
  if (limit > 0 && near <= reads / share) {
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t c = cells.cell(needed[i].slot);
      cells.bits[c >> 5] |= static_cast<std::uint32_t>(1) << (c & 31);
    }
    pass.cells = &cells;
  }
#else
  (void)near;
#endif
  for_blocks(x, 0, n, filter, BlockSlots<Slots>(slots_of), pass);
  TOLVANE_ASSERT(pass.fill == kept);
  // pass.fill, not kept: were they to differ, no bucket would overflow
  const FromArrays kept_keys = {stream_key.data(), stream_slot.data(),
                                nullptr};
  const std::size_t stream_length = pass.fill;
  sparse_with(table, needed, keys, [&](SparsePass<Entry>& sparse) {
    sparse(kept_keys, stream_length);
  });
}

// The same pass without a branch on the element, for when the needed
// buckets hold a large share of the sample. Every element is written
// somewhere: to its bucket's next place when it is gathered, else to a
// scratch place that the next element overwrites (entry m stands for "not
// needed"). Even and odd elements keep separate state (the even ones fill a
// bucket's place from its start, the odd ones from its end), so that two
// elements of one bucket in a row do not wait on each other through memory.
template <typename Entry>
struct DensePass {
  const Entry* table;
  std::uint64_t **u, **w;
  const std::ptrdiff_t* st;
  std::uint64_t *least_even, *least_odd, *greatest_even, *greatest_odd;
  template <typename Keys>
  void operator()(const Keys& in, std::size_t n) {
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
      const std::uint64_t k0 = in.key(i), k1 = in.key(i + 1);
      const std::size_t s0 = static_cast<std::size_t>(table[in.slot(i, k0)]);
      const std::size_t s1 =
          static_cast<std::size_t>(table[in.slot(i + 1, k1)]);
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
      const std::uint64_t k0 = in.key(i);
      const std::size_t s0 = static_cast<std::size_t>(table[in.slot(i, k0)]);
      *u[s0] = k0;
      u[s0] += st[s0];
      least_even[s0] = std::min(least_even[s0], k0);
      greatest_even[s0] = std::max(greatest_even[s0], k0);
    }
  }
};

template <typename Entry, typename Slots>
void dense_gather(const double* x, std::size_t n, const Slots& slots_of,
                  const KeyFilter& filter, const Entry* table,
                  std::vector<Bucket>& needed, std::uint64_t* keys) {
  const std::size_t m = needed.size();
  std::uint64_t scratch[2];
  std::vector<std::uint64_t*> up(m + 1), down(m + 1);
  std::vector<std::ptrdiff_t> step(m + 1, 0);
  std::vector<std::uint64_t> least(2 * (m + 1), nan_key),
      greatest(2 * (m + 1), 0);
  for (std::size_t i = 0; i < m; ++i) {
    // a bucket not gathered has no place in the buffer, which may be empty
    step[i] = needed[i].gather ? 1 : 0;
    up[i] = down[i] = scratch + 1;
    if (needed[i].gather) {
      up[i] = keys + needed[i].offset;
      down[i] = keys + needed[i].offset + needed[i].count - 1;
    }
  }
  up[m] = scratch;
  down[m] = scratch + 1;
  DensePass<Entry> pass = {table,          up.data(),
                           down.data(),    step.data(),
                           least.data(),   least.data() + m + 1,
                           greatest.data(), greatest.data() + m + 1};
  for_blocks(x, 0, n, filter, BlockSlots<Slots>(slots_of), pass);
  const std::uint64_t* const least_even = pass.least_even;
  const std::uint64_t* const least_odd = pass.least_odd;
  const std::uint64_t* const greatest_even = pass.greatest_even;
  const std::uint64_t* const greatest_odd = pass.greatest_odd;
  for (std::size_t j = 0; j < m; ++j) {
    needed[j].least = std::min(least_even[j], least_odd[j]);
    needed[j].greatest = std::max(greatest_even[j], greatest_odd[j]);
  }
}

// One gather pass over the needed buckets: a stream when all of them are
// gathered and the slot table would not stay in the first-level cache,
// else sparse or dense by the share of the sample that they hold (a
// choice of this method alone: all three give the same keys).
template <typename Entry, typename Slots>
void gather_with(const double* x, std::size_t n, const Slots& slots_of,
                 const KeyFilter& filter, std::vector<Bucket>& needed,
                 std::size_t near, std::uint64_t* keys) {
  const std::size_t m = needed.size();
  // The dense pass where the needed buckets hold more than a
  // tuning::dense_gather_share-th of the elements read (each of those takes
  // the sparse pass's branch, gathered or not), unless nearly every element
  // falls into a needed bucket and few are gathered: the sparse pass's
  // branches then predict well, while the dense pass's writes for a bucket
  // not gathered, all to its one scratch place, wait on one another.
  std::size_t share = 0, kept = 0;
  for (std::size_t i = 0; i < m; ++i) {
    share += needed[i].count;
    if (needed[i].gather) kept += needed[i].count;
  }
  const std::size_t reads = filter.on ? filter.kept : n,
                    few = reads / tuning::dense_gather_share;
  const bool dense = share > few && (kept > few || share + few < reads);
  std::vector<Entry> table(slots_of.slots(), dense ? static_cast<Entry>(m)
                                                  : static_cast<Entry>(-1));
  for (std::size_t i = 0; i < m; ++i) {
    table[needed[i].slot] = static_cast<Entry>(i);
  }
  bool all = true;
  for (std::size_t i = 0; i < m; ++i) all = all && needed[i].gather;
  if (all && slots_of.slots() * sizeof(Entry) > tuning::stream_table_bytes) {
    stream_gather(x, n, slots_of, filter, table.data(), needed, near, keys);
  } else if (dense) {
    dense_gather(x, n, slots_of, filter, table.data(), needed, keys);
  } else {
    sparse_gather(x, n, slots_of, filter, table.data(), needed, keys);
  }
}

template <typename Slots>
void gather(const double* x, std::size_t n, const Slots& slots_of,
            const KeyFilter& filter, std::vector<Bucket>& needed,
            std::size_t near, std::uint64_t* keys) {
  if (needed.size() < tuning::small_slot_limit) {
    gather_with<std::int8_t>(x, n, slots_of, filter, needed, near, keys);
  } else {
    gather_with<std::int32_t>(x, n, slots_of, filter, needed, near, keys);
  }
}

// The buckets that hold the wanted ranks, from the counts of every slot.
// Assumes the slots are in the order of their keys.
inline std::vector<Bucket> needed_buckets(const SlotCounts& counts,
                                          const std::vector<Want>& wants) {
  std::vector<Bucket> needed;
  std::size_t below = 0, b = 0;
  for (std::size_t j = 0; j < wants.size(); ++j) {
    while (below + counts[b] <= wants[j].rank) below += counts[b++];
    if (needed.empty() || needed.back().slot != b) {
      Bucket bucket = {b, below, counts[b], j, j, false, false, 0, nan_key, 0};
      needed.push_back(bucket);
    }
    needed.back().end_want = j + 1;
  }
  return needed;
}

// Marks the smallest buckets for gathering, within the budget, and gives
// each its place in the gather buffer; returns the buffer's length. A
// bucket where the sample shows one value many times is gathered only with
// the room that the others leave: the pass still learns its least and
// greatest key, which most often settle it as one value, at no cost in the
// buffer.
inline std::size_t plan_gather(std::vector<Bucket>& needed, Budget budget) {
  std::vector<std::size_t> by_size(needed.size());
  for (std::size_t i = 0; i < needed.size(); ++i) by_size[i] = i;
  std::sort(by_size.begin(), by_size.end(),
            [&needed](std::size_t a, std::size_t c) {
              return needed[a].count < needed[c].count;
            });
  std::size_t gathered = 0;
  // the others first, then those of one value that still fit: a bucket
  // that the sample shows as one value but that holds others would cost
  // a pass of its own, and their keys cost little to select within an
  // eighth of the budget
  for (int one_value = 0; one_value < 2; ++one_value) {
    const std::size_t total =
        one_value ? std::min(budget.total,
                             gathered + budget.total /
                                            tuning::one_value_gather_share)
                  : budget.total;
    for (std::size_t i = 0; i < needed.size(); ++i) {
      Bucket& bucket = needed[by_size[i]];
      if (bucket.one_value != (one_value == 1)) continue;
      if (bucket.count > budget.bucket || gathered + bucket.count > total) {
        break;
      }
      bucket.gather = true;
      gathered += bucket.count;
    }
  }
  std::size_t offset = 0;
  for (std::size_t i = 0; i < needed.size(); ++i) {
    needed[i].offset = offset;
    if (needed[i].gather) offset += needed[i].count;
  }
  return gathered;
}

// Every want of a bucket takes the value of one key.
inline void settle_all(const std::vector<Want>& wants, std::size_t from,
                       std::size_t to, std::uint64_t key, const double* x,
                       std::size_t n, double* value) {
  const double v = value_at(key, x, n);
  for (std::size_t j = from; j < to; ++j) value[wants[j].out] = v;
}

// Finds the ranks of one gathered bucket among its keys.
inline void select_gathered(const Bucket& bucket, std::uint64_t* keys,
                            const std::vector<Want>& wants, const double* x,
                            std::size_t n, double* value) {
  if (bucket.least == bucket.greatest) {
    // one value, many times
    settle_all(wants, bucket.first_want, bucket.end_want, bucket.least, x, n,
               value);
    return;
  }
  std::vector<Want> w(
      wants.begin() + static_cast<std::ptrdiff_t>(bucket.first_want),
      wants.begin() + static_cast<std::ptrdiff_t>(bucket.end_want));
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

// Gathers the needed buckets that the budget allows and selects in them;
// returns the others, each as the range of its least and greatest key with
// its exact count.
template <typename Slots>
Unsettled gather_and_select(const double* x, std::size_t n,
                            const Slots& slots_of, const KeyFilter& filter,
                            std::vector<Bucket>& needed, std::size_t near,
                            const std::vector<Want>& wants, Budget budget,
                            double* value) {
  Unsettled left;
  if (needed.empty()) return left;
  const std::size_t gathered = plan_gather(needed, budget);
  {
    // the gather's writes land all over it (one place a bucket at a
    // time); not zeroed, as each place is written before it is read
    Scratch<std::uint64_t> keys(gathered);
    populate(keys);
    gather(x, n, slots_of, filter, needed, near, keys.data());
    for (std::size_t i = 0; i < needed.size(); ++i) {
      if (needed[i].gather) {
        select_gathered(needed[i], keys.data() + needed[i].offset, wants, x,
                        n, value);
      }
    }
  }
  for (std::size_t i = 0; i < needed.size(); ++i) {
    const Bucket& b = needed[i];
    if (b.gather) continue;
    // a bucket's least and greatest key narrow its range by at least the
    // digit's width, or settle it when they are equal
    Range range = {b.least, b.greatest, b.below, b.count,
                   std::vector<Want>(
                       wants.begin() + static_cast<std::ptrdiff_t>(b.first_want),
                       wants.begin() + static_cast<std::ptrdiff_t>(b.end_want))};
    left.push_back(range);
  }
  return left;
}

// Marks the needed buckets where the look's sample holds one key at least
// twice and no other key: most likely a bucket of one value, repeated.
template <typename Slots>
void mark_one_value(const Slots& slots_of, const Look& look,
                    std::vector<Bucket>& needed) {
  const std::vector<std::uint64_t>& keys = look.keys;
  if (needed.empty() || keys.size() < 2) return;
  std::vector<std::size_t> slot(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) slot[i] = slots_of.slot(keys[i]);
  for (std::size_t i = 0; i < needed.size(); ++i) {
    const std::size_t s = needed[i].slot;
    const std::size_t from = static_cast<std::size_t>(
        std::lower_bound(slot.begin(), slot.end(), s) - slot.begin());
    const std::size_t to = static_cast<std::size_t>(
        std::upper_bound(slot.begin() + static_cast<std::ptrdiff_t>(from),
                         slot.end(), s) -
        slot.begin());
    needed[i].one_value = to - from >= 2 && keys[from] == keys[to - 1];
  }
}

// `filter`, made to leave out the look's most frequent key as well when
// the sample shows it twice and at least a tuning::drop_share-th of the
// time, and its slot holds no other key (the zeros of data mostly zero,
// say): the passes count it by a compare as they copy out a block, not in
// its slot's counter, whose increments wait on one another, and the slot
// is settled by its count.
template <typename Slots>
KeyFilter drop_heavy(const KeyFilter& filter, const Slots& slots_of,
                     const Look& look, std::size_t n) {
  const std::vector<std::uint64_t>& k = look.keys;
  std::size_t most = 0;
  std::uint64_t heavy = no_key;
  for (std::size_t i = 0, j = 0; i < k.size(); i = j) {
    while (j < k.size() && k[j] == k[i]) ++j;
    if (j - i > most) {
      most = j - i;
      heavy = k[i];
    }
  }
  std::uint64_t key;
  if (most < 2 || most * tuning::drop_share < look.places ||
      (filter.on && heavy - filter.lo > filter.span) ||
      !one_key(slots_of, slots_of.slot(heavy), key) || key != heavy) {
    return filter;
  }
  KeyFilter f = filter;
  if (!f.on) {
    f.on = true;
    f.lo = 0;
    f.span = nan_key;
    f.kept = n;
  }
  f.drop = heavy;
  f.kept -= std::min(f.kept, n / look.places * most);
  return f;
}

// Whether the count pass saw every key that it counted in slot s: a
// filter's keys below and above its range are counted in the first and
// the last slot, and the key that it drops in that key's slot, unseen.
template <typename Slots>
bool saw_all(const KeyFilter& filter, const Slots& slots_of, std::size_t s) {
  return !filter.on ||
         (s != 0 && s + 1 != slots_of.slots() &&
          (filter.drop == no_key || s != slots_of.slot(filter.drop)));
}

// Counts every slot, settles the needed slots of one key by their counts,
// and, where the count pass noted their least and greatest keys, the
// wants at a slot's first or last rank, then gathers the others; the
// passes read through `filter`, which drop_heavy() may make drop a
// frequent key.
template <typename Slots>
Unsettled count_and_gather(const double* x, std::size_t n,
                           const Slots& slots_of, const KeyFilter& filter,
                           const std::vector<Want>& wants, const Look& look,
                           Budget budget, double* value) {
  const KeyFilter passes = drop_heavy(filter, slots_of, look, n);
  std::vector<Bucket> needed;
  std::size_t near = 0;
  {
    // data of few values: a bucket whose keys the count pass finds all
    // equal is settled without a gather pass
    const bool track = notes_keys(look, n, wants.size());
    SlotBounds bounds(track ? slots_of.slots() : 0, tracks_values(look));
    SlotCounts counts;
    count_slots(x, n, slots_of, passes, bounds, counts);
    std::vector<Bucket> all = needed_buckets(counts, wants);
    for (std::size_t i = 0; i < all.size(); ++i) {
      std::uint64_t key;
      Bucket& b = all[i];
      const std::size_t s = b.slot;
      if (track && bounds.least(s) == bounds.greatest(s)) {
        settle_all(wants, b.first_want, b.end_want, bounds.least(s), x, n,
                   value);
        continue;
      }
      if (one_key(slots_of, s, key)) {
        settle_all(wants, b.first_want, b.end_want, key, x, n, value);
        continue;
      }
      if (track && saw_all(passes, slots_of, s)) {
        // the bucket's first rank is its least key, and its last rank
        // its greatest (the greatest number's bucket, for the maximum)
        std::size_t from = b.first_want, to = b.end_want;
        while (from < to && wants[from].rank == b.below) ++from;
        settle_all(wants, b.first_want, from, bounds.least(s), x, n, value);
        while (to > from && wants[to - 1].rank == b.below + b.count - 1) --to;
        settle_all(wants, to, b.end_want, bounds.greatest(s), x, n, value);
        b.first_want = from;
        b.end_want = to;
        if (from == to) continue;
      }
      needed.push_back(b);
    }
    near = elements_in_needed_cells(counts, needed, slots_of.slots());
  }
  // where the count pass noted least and greatest keys, the buckets left
  // hold more than one value, whatever the look shows
  if (!notes_keys(look, n, wants.size())) {
    mark_one_value(slots_of, look, needed);
  }
  return gather_and_select(x, n, slots_of, passes, needed, near, wants,
                           budget, value);
}

// Whether every key of a slot is one key, and which.
inline bool one_key(const Digit& digit, std::size_t s, std::uint64_t& key) {
  return digit.one_key(s, key);
}

inline bool one_key(const Digits& digits, std::size_t s, std::uint64_t& key) {
  std::size_t r = 0;
  while (r + 1 < digits.base.size() && digits.base[r + 1] <= s) ++r;
  return digits.digit[r].one_key(s - digits.base[r], key);
}

// The gather budget for r ranks of n elements.
inline Budget bucket_budget(std::size_t n, std::size_t r) {
  std::size_t share = tuning::many_gather_share;
  if (r <= tuning::few_ranks) share = tuning::gather_share;
  if (r > tuning::many_ranks && n < tuning::gather_in_cache_below) share = 2;
  Budget budget = {n / tuning::bucket_share, n / share};
  if (n < tuning::always_gather_below) budget.bucket = budget.total = n;
  return budget;
}

// A range settled without a pass: one key, or zeros of both signs (which
// of them comes first is free).
inline bool settle_range(const Range& range, const double* x, std::size_t n,
                         double* value) {
  const bool zeros = range.hi != nan_key && value_of(range.lo) == 0 &&
                     value_of(range.hi) == 0;
  if (range.lo != range.hi && !zeros) return false;
  settle_all(range.wants, 0, range.wants.size(), range.lo, x, n, value);
  return true;
}

// The ranges with exact counts that the budget lets gather whole, in one
// pass without counting.
inline Unsettled gather_ranges(const double* x, std::size_t n,
                               const Unsettled& ranges, double* value) {
  Ranges slots_of;
  std::vector<Want> wants;
  std::vector<Bucket> needed;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const Range& r = ranges[i];
    slots_of.lo.push_back(r.lo);
    slots_of.hi.push_back(r.hi);
    Bucket b = {i, r.below, r.count, wants.size(),
                wants.size() + r.wants.size(), false, false, 0, nan_key, 0};
    needed.push_back(b);
    wants.insert(wants.end(), r.wants.begin(), r.wants.end());
  }
  const Budget all = {n, n};
  return gather_and_select(x, n, slots_of, no_filter(), needed, n, wants, all,
                           value);
}

// The wants of `ranges` (disjoint, in ascending order of keys). A whole
// range spreads its digit over the key ranges of `look`. Returns the
// buckets that were too large to gather, as ranges with exact counts.
inline Unsettled select_by_buckets(const double* x, std::size_t n,
                                   const Unsettled& ranges, const Look& look,
                                   double* value) {
  Unsettled open;
  std::size_t ranks = 0, known = 0;
  bool all_known = true;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (settle_range(ranges[i], x, n, value)) continue;
    open.push_back(ranges[i]);
    ranks += ranges[i].wants.size();
    // the whole sample is counted: its buckets are cheaper to select in
    // than all of it
    all_known = all_known && !is_whole(ranges[i]) &&
                ranges[i].count != unknown_count;
    if (all_known) known += ranges[i].count;
  }
  if (open.empty()) return open;
  const Budget budget = bucket_budget(n, ranks);
  if (all_known && known <= budget.total) {
    std::size_t largest = 0;
    for (std::size_t i = 0; i < open.size(); ++i) {
      largest = std::max(largest, open[i].count);
    }
    if (largest <= budget.bucket) return gather_ranges(x, n, open, value);
  }

  const int width = tracks_values(look)
                        ? static_cast<int>(tuning::min_digit_bits)
                        : digit_bits(n, ranks);
  std::vector<Want> wants;
  for (std::size_t i = 0; i < open.size(); ++i) {
    wants.insert(wants.end(), open[i].wants.begin(), open[i].wants.end());
  }
  if (open.size() == 1) {
    const Range& r = open[0];
    const Digit digit = is_whole(r)
                            ? Digit(look.negative, look.neg_lo, look.neg_hi,
                                    look.positive, look.pos_lo, look.pos_hi,
                                    width)
                            : range_digit(r, look, width);
    Digits depth;
    if (is_whole(r) && depth_digits(look, digit, width, n, budget, depth)) {
      if (depth.digit.size() == 1) {
        return count_and_gather(x, n, depth.digit[0], range_filter(r, n, look),
                                wants, look, budget, value);
      }
      return count_and_gather(x, n, depth, no_filter(), wants, look, budget,
                              value);
    }
    return count_and_gather(x, n, digit, range_filter(r, n, look), wants,
                            look, budget, value);
  }
  // the ranges share the digit's buckets, so that their counts take no
  // more memory than one range's
  int range_width = width;
  for (std::size_t r = 1; r < open.size() && range_width > 2; r *= 2) {
    --range_width;
  }
  Digits digits;
  digits.count = 0;
  for (std::size_t i = 0; i < open.size(); ++i) {
    TOLVANE_ASSERT(!is_whole(open[i]));
    TOLVANE_ASSERT(i == 0 || open[i].lo > open[i - 1].hi);
    digits.digit.push_back(range_digit(open[i], look, range_width));
    digits.start.push_back(open[i].lo);
    digits.base.push_back(digits.count);
    digits.count += digits.digit.back().slots();
  }
  return count_and_gather(x, n, digits, no_filter(), wants, look, budget,
                          value);
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_BUCKETS_H
