// The pass of the method "brackets": one read of the data that counts the
// elements at or above each of up to tuning::max_thresholds thresholds and
// gathers those of the marked slots. It is built three times: for AVX-512
// (eight doubles at a time, with mask registers and compress), for AVX2
// and, through the vector extensions of GCC and clang, for SSE2 or NEON
// (four at a time); the processor picks one at run time (see simd.h).

#ifndef TOLVANE_PRIVATE_THRESHOLD_PASS_H
#define TOLVANE_PRIVATE_THRESHOLD_PASS_H

#include "../tuning.h"
#include "debug.h"
#include "keys.h"
#include "simd.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>


namespace tolvane {
namespace detail {

// The shared buffer of the gathered elements: writes past its room go to
// tuning::gather_spare places after it, and `fill` counts them all. A pass
// stops where its next step could take `fill` past `limit`, and says where
// in `stopped`, so that it can go on from there into a larger buffer; with
// `limit` at its greatest it runs to the end.
struct Gather {
  double* place;
  std::size_t room, fill, limit, stopped;
};

// What one pass finds besides the thresholds' counts: the NaN, and the
// least and greatest number (which are ranks 0 and n - 1 when asked for).
struct PassTotals {
  std::size_t nans;
  double least, greatest;
};

#ifdef TOLVANE_VECTORS
// Vectors pass by reference, not by value: the AVX2 and plain builds of
// one function would otherwise disagree on how to pass them.
inline void broadcast(double v, Doubles& d) {
  const Doubles all = {v, v, v, v};
  d = all;
}

// b = a in the lanes where `take` is set
inline void take_where(const Lanes& take, const Doubles& a, Doubles& b) {
  b = reinterpret_cast<Doubles>((reinterpret_cast<const Lanes&>(a) & take) |
                                (reinterpret_cast<Lanes&>(b) & ~take));
}

// least = v where v < least, greatest = v where v > greatest
template <bool Avx2>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void take_extremes(const Doubles& v, Doubles& least,
                          Doubles& greatest) {
  Lanes below, above;
  lanes_lt<Avx2>(v, least, below);
  lanes_gt<Avx2>(v, greatest, above);
  take_where(below, v, least);
  take_where(above, v, greatest);
}
#endif

// The plain loop over x[i, to), which also takes the vector loops' tail.
template <int T>
inline void threshold_pass_tail(const double* x, std::size_t i,
                                std::size_t to, const double* t,
                                std::uint64_t gathering, Gather& gather,
                                std::size_t* at_least, PassTotals& totals) {
  for (; i < to && gather.fill < gather.limit; ++i) {
    const double v = x[i];
    if (is_nan(v)) {
      ++totals.nans;
      continue;
    }
    if (v < totals.least) totals.least = v;
    if (v > totals.greatest) totals.greatest = v;
    unsigned slot = 0;
    for (int j = 0; j < T; ++j) {
      const bool above = v >= t[j];
      at_least[j] += above;
      slot += above;
    }
    if ((gathering >> slot) & 1) {
      gather.place[gather.fill < gather.room ? gather.fill : gather.room] = v;
      ++gather.fill;
    }
  }
  gather.stopped = i;
}


#if defined(TOLVANE_VECTORS) && defined(TOLVANE_AVX2_DISPATCH)
// For the AVX2 build, (gathering >> slot) & 1 in each lane, read by a byte
// shuffle from `bits` (byte j of each 128-bit half is bit j of gathering,
// for slots below 16): on some processors a variable shift takes four
// cycles and a shuffle one. The other bytes of a lane's slot are 0, and
// read bit 0, which is 0: slot 0, below every threshold, is never
// gathered (NaN is there).
__attribute__((target("avx2"))) inline void gathered_by_shuffle(
    const Lanes& bits, const Lanes& slot, Lanes& in) {
  in = reinterpret_cast<Lanes>(_mm256_shuffle_epi8(
      reinterpret_cast<__m256i>(bits), reinterpret_cast<__m256i>(slot)));
}

// The lanes of `in` (each 0 or 1) that are 1, as a 4-bit mask.
__attribute__((target("avx2"))) inline unsigned ones_avx2(const Lanes& in) {
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(
      _mm256_slli_epi64(reinterpret_cast<__m256i>(in), 63))));
}

// The same as take_where(v < least, v, least) and take_where(v > greatest,
// v, greatest) for v0 and v1, by minimum and maximum: each gives its second
// operand where the first is NaN or the two are equal, as those do.
__attribute__((target("avx2"))) inline void take_least_greatest(
    const Doubles& v0, const Doubles& v1, Doubles& least, Doubles& greatest) {
  const __m256d a = reinterpret_cast<__m256d>(v0),
                b = reinterpret_cast<__m256d>(v1);
  least = reinterpret_cast<Doubles>(_mm256_min_pd(
      b, _mm256_min_pd(a, reinterpret_cast<__m256d>(least))));
  greatest = reinterpret_cast<Doubles>(_mm256_max_pd(
      b, _mm256_max_pd(a, reinterpret_cast<__m256d>(greatest))));
}

// The AVX2 pass's counts of the slots, from tuning::avx2_tally_from
// thresholds on: a lane whose element takes slot s adds 1 << 4 s to its
// tally, four bits for each of the slots 0 to 15 (for slot 16 the bit
// passes the lane's width: its count is what the others leave of the
// elements), two tallies for the two vectors of a step. Fifteen steps at
// most fill four bits; then the even and the odd slots' counts are added
// into bytes, which eight such drains fill at most, and then into
// `total`. A count for each threshold kept a vector a threshold, more than
// the registers hold from six on, and GCC 12 then kept the loop over the
// thresholds, with loads and stores of those counts: side by side in one
// binary on a Zen 3, the tallies (with the loop unrolled) took calls with
// three to five probabilities to 0.67 to 0.92 of their time at 1e7 and
// 0.77 to 0.98 at 1e6 (half-NaN data, 1.00).
struct LaneTally {
  __m256i fours[2], even, odd;
  int steps, drains;
  std::size_t total[16];
};

__attribute__((target("avx2"))) inline void tally_total(LaneTally& t) {
  unsigned char even[32], odd[32];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(even), t.even);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd), t.odd);
  for (int l = 0; l < 32; ++l) {
    t.total[2 * (l % 8)] += even[l];
    t.total[2 * (l % 8) + 1] += odd[l];
  }
  t.even = t.odd = _mm256_setzero_si256();
  t.drains = 0;
}

__attribute__((target("avx2"))) inline void tally_drain(LaneTally& t) {
  const __m256i four_bits = _mm256_set1_epi8(0x0F);
  for (int h = 0; h < 2; ++h) {
    t.even = _mm256_add_epi8(t.even, _mm256_and_si256(t.fours[h], four_bits));
    t.odd = _mm256_add_epi8(
        t.odd, _mm256_and_si256(_mm256_srli_epi64(t.fours[h], 4), four_bits));
    t.fours[h] = _mm256_setzero_si256();
  }
  t.steps = 0;
  if (++t.drains == 8) tally_total(t);
}

__attribute__((target("avx2"))) inline void tally_start(LaneTally& t) {
  t.fours[0] = t.fours[1] = t.even = t.odd = _mm256_setzero_si256();
  t.steps = t.drains = 0;
  for (int s = 0; s < 16; ++s) t.total[s] = 0;
}

__attribute__((target("avx2"))) inline void tally_add(LaneTally& t,
                                                      const Lanes& s0,
                                                      const Lanes& s1) {
  const __m256i one = _mm256_set1_epi64x(1);
  t.fours[0] = _mm256_add_epi64(
      t.fours[0],
      _mm256_sllv_epi64(one, _mm256_slli_epi64(reinterpret_cast<const __m256i&>(s0), 2)));
  t.fours[1] = _mm256_add_epi64(
      t.fours[1],
      _mm256_sllv_epi64(one, _mm256_slli_epi64(reinterpret_cast<const __m256i&>(s1), 2)));
  if (++t.steps == 15) tally_drain(t);
}

// Adds the tallied counts to at_least: the elements >= threshold j are
// those of the slots above j, and of `elements`, those of slot 16 are what
// the other slots leave.
template <int T>
__attribute__((target("avx2"))) inline void tally_counts(
    LaneTally& t, std::size_t elements, std::size_t* at_least) {
  tally_drain(t);
  tally_total(t);
  std::size_t above = elements;
  for (int s = 0; s < 16; ++s) above -= t.total[s];
  for (int j = T - 1; j >= 0; --j) {
    if (j + 1 < 16) above += t.total[j + 1];
    at_least[j] += above;
  }
}

#endif

// The pass over x[from, to) with T thresholds: counts the elements >= each
// threshold t[j], gathers those whose slot is set in `gathering`, and adds
// up the totals. A NaN is >= no threshold, which puts it in slot 0, and is
// counted apart: its place in the arrangement is above every number.
// Avx2: whether the body is the AVX2 build's.
template <int T, bool Ends, bool Avx2>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void threshold_pass_body(const double* x, std::size_t from,
                                std::size_t to, const double* t,
                                std::uint64_t gathering, Gather& gather,
                                std::size_t* at_least, PassTotals& totals) {
  std::size_t i = from;
#ifdef TOLVANE_VECTORS
  {
#ifdef TOLVANE_AVX2_DISPATCH
    // slots below 16 read their bit by a shuffle in the AVX2 build
    const bool shuffle = Avx2 && T < 16;
    Lanes bits = {0, 0, 0, 0};
    for (int j = 0; j < 16; ++j) {
      bits[j / 8] |= static_cast<long long>((gathering >> j) & 1) << (8 * (j % 8));
    }
    bits[2] = bits[0];
    bits[3] = bits[1];
#endif
#ifdef TOLVANE_AVX2_DISPATCH
    // from tuning::avx2_tally_from thresholds the AVX2 build counts each
    // element's slot, not each threshold's elements
    const bool tallies =
        Avx2 && T >= static_cast<int>(tuning::avx2_tally_from);
    LaneTally tally;
    if (tallies) tally_start(tally);
#else
    const bool tallies = false;
#endif
    // a comparison's lane is -1 where it holds, so subtracting it counts
    Doubles vt[T > 0 ? T : 1];
    Lanes count[T > 0 ? T : 1];
    for (int j = 0; j < T; ++j) {
      broadcast(t[j], vt[j]);
      const Lanes zero = {0, 0, 0, 0};
      count[j] = zero;
    }
    const long long g = static_cast<long long>(gathering);
    const Lanes gathered_slots = {g, g, g, g};
    Lanes nans = {0, 0, 0, 0};
    Doubles least, greatest;
    broadcast(totals.least, least);
    broadcast(totals.greatest, greatest);
    const bool ahead = streams_ahead(to - from);
#ifdef TOLVANE_AVX2_DISPATCH
    // where the elements to gather are few, a branch on each eight skips
    // the stores, and data that gather little or in runs predict it
    const bool permuted =
        gather.room * tuning::permuted_gather_share > to - from;
#endif
    // the count of the gathered is kept here, not in `gather`: stored
    // there on each step that gathers, it was loaded again on the next,
    // and with the mask after the shuffle left out (above), calls with
    // one to five probabilities took 0.88 to 0.95 of their time at 1e6
    // and 1e7 on a Zen 3, side by side
    double* const place = gather.place;
    const std::size_t room = gather.room, limit = gather.limit;
    std::size_t fill = gather.fill;
    for (; i + 2 * lanes <= to && fill + 2 * lanes <= limit; i += 2 * lanes) {
      if (ahead) prefetch_stream(x, i);
      Doubles v0, v1;
      std::memcpy(&v0, x + i, sizeof v0);
      std::memcpy(&v1, x + i + lanes, sizeof v1);
      Lanes s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
      if (tallies) {
        // unrolled: GCC 12 keeps the loop otherwise, with a branch for
        // each threshold
#pragma GCC unroll 16
        for (int j = 0; j < T; ++j) {
          Lanes g0, g1;
          lanes_ge<Avx2>(v0, vt[j], g0);
          lanes_ge<Avx2>(v1, vt[j], g1);
          s0 -= g0;
          s1 -= g1;
        }
#ifdef TOLVANE_AVX2_DISPATCH
        tally_add(tally, s0, s1);
#endif
      } else {
        for (int j = 0; j < T; ++j) {
          Lanes g0, g1;
          lanes_ge<Avx2>(v0, vt[j], g0);
          lanes_ge<Avx2>(v1, vt[j], g1);
          count[j] -= g0 + g1;
          s0 -= g0;
          s1 -= g1;
        }
      }
      Lanes nan0, nan1;
      lanes_ne<Avx2>(v0, v0, nan0);
      lanes_ne<Avx2>(v1, v1, nan1);
      nans -= nan0 + nan1;
      if (Ends) {
#ifdef TOLVANE_AVX2_DISPATCH
        if (Avx2) {
          take_least_greatest(v0, v1, least, greatest);
        } else
#endif
        {
          take_extremes<Avx2>(v0, least, greatest);
          take_extremes<Avx2>(v1, least, greatest);
        }
      }
      Lanes in0, in1;
#ifdef TOLVANE_AVX2_DISPATCH
      if (shuffle) {
        gathered_by_shuffle(bits, s0, in0);
        gathered_by_shuffle(bits, s1, in1);
      } else
#endif
      {
        in0 = (gathered_slots >> s0) & 1;
        in1 = (gathered_slots >> s1) & 1;
      }
#ifdef TOLVANE_AVX2_DISPATCH
      if (Avx2 && permuted) {
        // the kept lanes moved to the front, four lanes stored at a time
        fill += store_kept_avx2(x + i, ones_avx2(in0),
                                place + (fill < room ? fill : room));
        fill += store_kept_avx2(x + i + lanes, ones_avx2(in1),
                                place + (fill < room ? fill : room));
      } else
#endif
      if (any_set<Avx2>(in0 | in1)) {
        // every lane is written, and the place moves on past the kept ones
        const double* const v0 = x + i;
        const double* const v1 = v0 + lanes;
        for (int l = 0; l < lanes; ++l) {
          place[fill < room ? fill : room] = v0[l];
          fill += static_cast<std::size_t>(in0[l]);
        }
        for (int l = 0; l < lanes; ++l) {
          place[fill < room ? fill : room] = v1[l];
          fill += static_cast<std::size_t>(in1[l]);
        }
      }
    }
    gather.fill = fill;
#ifdef TOLVANE_AVX2_DISPATCH
    if (tallies) tally_counts<T>(tally, i - from, at_least);
#endif
    for (int j = 0; j < T && !tallies; ++j) {
      at_least[j] += static_cast<std::size_t>(count[j][0] + count[j][1] +
                                              count[j][2] + count[j][3]);
    }
    totals.nans +=
        static_cast<std::size_t>(nans[0] + nans[1] + nans[2] + nans[3]);
    for (int l = 0; l < lanes; ++l) {
      if (least[l] < totals.least) totals.least = least[l];
      if (greatest[l] > totals.greatest) totals.greatest = greatest[l];
    }
  }
#endif
  threshold_pass_tail<T>(x, i, to, t, gathering, gather, at_least, totals);
}

template <int T, bool Ends>
void threshold_pass_plain(const double* x, std::size_t from, std::size_t to,
                          const double* t, std::uint64_t gathering,
                          Gather& gather, std::size_t* at_least,
                          PassTotals& totals) {
  threshold_pass_body<T, Ends, false>(x, from, to, t, gathering, gather,
                                      at_least, totals);
}

#ifdef TOLVANE_AVX2_DISPATCH
// The same body compiled for AVX2: twice the lanes per instruction.
template <int T, bool Ends>
__attribute__((target("avx2"))) void threshold_pass_avx2(
    const double* x, std::size_t from, std::size_t to, const double* t,
    std::uint64_t gathering, Gather& gather, std::size_t* at_least,
    PassTotals& totals) {
  threshold_pass_body<T, Ends, true>(x, from, to, t, gathering, gather,
                                     at_least, totals);
}
#endif

#ifdef TOLVANE_AVX512_DISPATCH
// The counts of the slots of the AVX-512 pass, in vector lanes: a lane
// whose element takes slot s adds its slot's bit, 1 << 4 s, to its counts,
// four bits for each of the slots 0 to 15 (for slot 16 the bit passes the
// lane's width: its count is what the others leave of the elements).
// Fifteen steps at most fill four bits; then the even and the odd counts
// are added into bytes, which eight such drains fill at most, and then
// into `total`. Here and below, as in the pass, the masked forms of
// intrinsics (all lanes set) spare GCC 12 a false warning of an
// uninitialized operand.
struct SlotTally {
  __m512i fours[2], even, odd;
  int steps, drains;
  std::size_t total[17];
};

__attribute__((target("avx512f,avx512dq"))) inline void start_tally(
    SlotTally& t) {
  t.fours[0] = t.fours[1] = t.even = t.odd = _mm512_setzero_si512();
  t.steps = t.drains = 0;
  for (int s = 0; s < 17; ++s) t.total[s] = 0;
}

__attribute__((target("avx512f,avx512dq"))) inline void drain_bytes(
    SlotTally& t) {
  unsigned char even[64], odd[64];
  _mm512_storeu_si512(even, t.even);
  _mm512_storeu_si512(odd, t.odd);
  for (int l = 0; l < 8; ++l) {
    for (int b = 0; b < 8; ++b) {
      t.total[2 * b] += even[8 * l + b];
      t.total[2 * b + 1] += odd[8 * l + b];
    }
  }
  t.even = t.odd = _mm512_setzero_si512();
  t.drains = 0;
}

__attribute__((target("avx512f,avx512dq"))) inline void drain_fours(
    SlotTally& t) {
  const __m512i low = _mm512_set1_epi8(0x0F);
  for (int h = 0; h < 2; ++h) {
    t.even = _mm512_add_epi64(t.even, _mm512_and_si512(t.fours[h], low));
    t.odd = _mm512_add_epi64(
        t.odd,
        _mm512_and_si512(_mm512_maskz_srli_epi64(0xFF, t.fours[h], 4), low));
  }
  t.fours[0] = t.fours[1] = _mm512_setzero_si512();
  t.steps = 0;
  if (++t.drains == 8) drain_bytes(t);
}

// adds the slots' bits
__attribute__((target("avx512f,avx512dq"))) inline void tally_bits(
    SlotTally& t, __m512i bits0, __m512i bits1) {
  t.fours[0] = _mm512_add_epi64(t.fours[0], bits0);
  t.fours[1] = _mm512_add_epi64(t.fours[1], bits1);
  if (++t.steps == 15) drain_fours(t);
}

// The bit of each lane's slot (none for slot 16: a shift by 64 gives 0).
__attribute__((target("avx512f,avx512dq"))) inline __m512i slot_bit(
    __m512i slot) {
  return _mm512_maskz_sllv_epi64(0xFF, _mm512_set1_epi64(1),
                                 _mm512_maskz_slli_epi64(0xFF, slot, 2));
}

// The counts of the slots 0 to 16 of `elements` elements.
__attribute__((target("avx512f,avx512dq"))) inline void end_tally(
    SlotTally& t, std::size_t elements) {
  drain_fours(t);
  drain_bytes(t);
  std::size_t counted = 0;
  for (int s = 0; s < 16; ++s) counted += t.total[s];
  t.total[16] = elements - counted;
}

// The slots' bits of the gathered slots 0 to 15 (slot 16 is gathered by
// the loops of slots, not bits).
inline long long gathered_bits(std::uint64_t gathering) {
  std::uint64_t bits = 0;
  for (int s = 0; s < 16; ++s) bits |= ((gathering >> s) & 1) << (4 * s);
  return static_cast<long long>(bits);
}

// The slot of each lane of v, from e, the number of even thresholds
// (t[0], t[2], ...) at or below it: 2e - 1, or 2e at or above the odd
// threshold t[2e - 1] (`odd` holds t[1], t[3], ..., NaN past the last),
// and 0 where e is 0. As the thresholds ascend, that is how many of them
// lie at or below v, for half the comparisons.
__attribute__((target("avx512f,avx512dq"))) inline __m512i slot_from_evens(
    __m512d v, __m512d odd, __m512i e) {
  const __m512i one = _mm512_set1_epi64(1);
  // e - 1 is -1 where e is 0, whose permute reads the last lane: the
  // maximum with 0 below discards it
  const __m512i below = _mm512_sub_epi64(e, one);
  const __m512d next = _mm512_maskz_permutexvar_pd(0xFF, below, odd);
  __m512i slot = _mm512_add_epi64(below, e);
  slot = _mm512_mask_add_epi64(
      slot, _mm512_cmp_pd_mask(v, next, _CMP_GE_OQ), slot, one);
  return _mm512_maskz_max_epi64(0xFF, slot, _mm512_setzero_si512());
}

static_assert(tuning::max_thresholds <= 16,
              "the tally has four bits for each of the slots 0 to 15, and "
              "slot 16 takes what they leave");
static_assert(tuning::tally_from <= 16,
              "below tuning::tally_from the slots' bits fit in a lane");

// The slots of the pass by cells: (v - origin) * scale, kept within
// [0, 15] and cut to an integer, is v's cell, which holds at most two
// thresholds, or three or four (`most`; four where a bracket's two ends
// are close and both their ties counted). v's slot is the count of
// thresholds in the cells before (`before`), and one more for each of the
// cell's thresholds at or below v (`first`, `second`, `third`, then
// `fourth`; NaN where it holds fewer). The thresholds' cells are worked
// out by the same steps as the elements' (cell_of()), and as those steps
// never take a larger value to an earlier cell, every threshold of an
// earlier cell lies at or below v, and every one of a later cell above
// it: the slot is the count of thresholds at or below v, as the
// comparisons with each give it. A NaN takes cell 0 (the maximum gives its
// second operand for NaN) and compares below every threshold.
struct ValueCells {
  double origin, scale;
  long long before[16];  // as the bit of the slot, 1 << 4 before
  double first[16], second[16], third[16], fourth[16];
  int most;
};

__attribute__((target("avx512f,avx512dq"))) inline __m512i cell_of(
    __m512d v, __m512d origin, __m512d scale) {
  const __m512d d = _mm512_mul_pd(_mm512_sub_pd(v, origin), scale);
  return _mm512_maskz_cvttpd_epi64(
      0xFF,
      _mm512_maskz_min_pd(
          0xFF, _mm512_maskz_max_pd(0xFF, d, _mm512_setzero_pd()),
          _mm512_set1_pd(15)));
}

// Whether the T ascending thresholds t fall four at most into each cell,
// and their cells. The cells are of equal width between the least and the
// greatest threshold. Thresholds at -Inf or -DBL_MAX, the ends of ties at
// -Inf (and those at DBL_MAX or Inf at the other end), would make the
// width that of the whole range of doubles: cell 0 (or 15) holds them
// instead, and the cells between take the width of the thresholds between.
__attribute__((target("avx512f,avx512dq"))) inline bool value_cells(
    const double* t, int T, ValueCells& c) {
  const double greatest = std::numeric_limits<double>::max();
  int a = 0, b = T - 1;
  while (a < T && t[a] <= -greatest) ++a;
  while (b > a && t[b] >= greatest) --b;
  if (a >= b || !(t[b] > t[a])) return false;
  // t[a] falls halfway through cell 1, and t[b] through cell 14, where
  // cell 0 and cell 15 hold the thresholds outside them
  const double below = a > 0 ? 1.5 : 0, above = b < T - 1 ? 1.5 : 0;
  c.scale = (16 - below - above) / (t[b] - t[a]);
  if (!(c.scale > 0) || !(c.scale <= greatest)) return false;
  c.origin = t[a] - below / c.scale;
  if (!(c.origin >= -greatest)) return false;
  double padded[16];
  long long at[16];
  for (int j = 0; j < 16; ++j) padded[j] = t[j < T ? j : T - 1];
  const __m512d origin = _mm512_set1_pd(c.origin),
                scale = _mm512_set1_pd(c.scale);
  _mm512_storeu_si512(at, cell_of(_mm512_loadu_pd(padded), origin, scale));
  _mm512_storeu_si512(at + 8,
                      cell_of(_mm512_loadu_pd(padded + 8), origin, scale));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  int j = 0;
  c.most = 2;
  for (int k = 0; k < 16; ++k) {
    c.before[k] = j < 16 ? 1LL << (4 * j) : 0;
    c.first[k] = j < T && at[j] == k ? t[j++] : nan;
    c.second[k] = j < T && at[j] == k ? t[j++] : nan;
    c.third[k] = j < T && at[j] == k ? t[j++] : nan;
    c.fourth[k] = j < T && at[j] == k ? t[j++] : nan;
    if (c.third[k] == c.third[k] && c.most < 3) c.most = 3;
    if (c.fourth[k] == c.fourth[k]) c.most = 4;
    if (j < T && at[j] == k) return false;
  }
  return j == T;
}

// The rest of a step of the AVX-512 pass once its sixteen lanes to gather
// are known: the NaN counted, the least and greatest kept, and the
// gathered lanes compressed to the front of a register and stored whole
// (the lanes past them are overwritten by the next store).
template <bool Ends>
__attribute__((target("avx512f,avx512dq"), always_inline)) inline void
end_step(__m512d v0, __m512d v1, __mmask8 in0, __mmask8 in1, double* place,
         std::size_t room, std::size_t& nans, __m512d& least,
         __m512d& greatest, std::size_t& fill) {
  nans += static_cast<std::size_t>(__builtin_popcount(
      static_cast<unsigned>(_mm512_cmp_pd_mask(v0, v0, _CMP_UNORD_Q)) |
      static_cast<unsigned>(_mm512_cmp_pd_mask(v1, v1, _CMP_UNORD_Q)) << 8));
  if (Ends) {
    // the second operand is kept where the first is NaN or equal
    least = _mm512_mask_min_pd(least, 0xFF, v0, least);
    least = _mm512_mask_min_pd(least, 0xFF, v1, least);
    greatest = _mm512_mask_max_pd(greatest, 0xFF, v0, greatest);
    greatest = _mm512_mask_max_pd(greatest, 0xFF, v1, greatest);
  }
  _mm512_storeu_pd(place + (fill < room ? fill : room),
                   _mm512_maskz_compress_pd(in0, v0));
  fill += static_cast<std::size_t>(__builtin_popcount(in0));
  _mm512_storeu_pd(place + (fill < room ? fill : room),
                   _mm512_maskz_compress_pd(in1, v1));
  fill += static_cast<std::size_t>(__builtin_popcount(in1));
}

// The state of the AVX-512 pass that its loops carry.
struct PassLanes {
  SlotTally counts;
  std::size_t nans;
  __m512d least, greatest;
  std::size_t fill;
};

// The bits of the slots of v by the cells c (below, the cells' tables in
// registers): the bit of the thresholds of the cells before, moved on by
// one slot for each of the cell's thresholds at or below v.
struct CellTables {
  __m512d origin, scale;
  __m512i before0, before1;
  __m512d first0, first1, second0, second1, third0, third1, fourth0, fourth1;
};

template <int Most>
__attribute__((target("avx512f,avx512dq"))) inline __m512i bits_by_cells(
    __m512d v, const CellTables& c) {
  const __m512i cell = cell_of(v, c.origin, c.scale);
  __m512i bits = _mm512_permutex2var_epi64(c.before0, cell, c.before1);
  bits = _mm512_mask_slli_epi64(
      bits,
      _mm512_cmp_pd_mask(v, _mm512_permutex2var_pd(c.first0, cell, c.first1),
                         _CMP_GE_OQ),
      bits, 4);
  bits = _mm512_mask_slli_epi64(
      bits,
      _mm512_cmp_pd_mask(v, _mm512_permutex2var_pd(c.second0, cell, c.second1),
                         _CMP_GE_OQ),
      bits, 4);
  if (Most < 3) return bits;
  bits = _mm512_mask_slli_epi64(
      bits,
      _mm512_cmp_pd_mask(v, _mm512_permutex2var_pd(c.third0, cell, c.third1),
                         _CMP_GE_OQ),
      bits, 4);
  if (Most < 4) return bits;
  return _mm512_mask_slli_epi64(
      bits,
      _mm512_cmp_pd_mask(v, _mm512_permutex2var_pd(c.fourth0, cell, c.fourth1),
                         _CMP_GE_OQ),
      bits, 4);
}

// The loop of the AVX-512 pass over x[from, to) by cells, for any number
// of thresholds (tuning::tally_from) where slot 16 is not gathered: the
// same steps as the loop of threshold_pass_avx512() but for each element's
// slot. Returns where it stopped. Its state is kept in locals, which the
// stores of the gathered elements may not alias.
template <bool Ends, int Most>
__attribute__((target("avx512f,avx512dq"))) std::size_t cells_loop_avx512(
    const double* x, std::size_t from, std::size_t to, const ValueCells& c,
    std::uint64_t gathering, const Gather& gather, PassLanes& s) {
  const bool ahead = streams_ahead(to - from);
  const CellTables tables = {
      _mm512_set1_pd(c.origin),        _mm512_set1_pd(c.scale),
      _mm512_loadu_si512(c.before),    _mm512_loadu_si512(c.before + 8),
      _mm512_loadu_pd(c.first),        _mm512_loadu_pd(c.first + 8),
      _mm512_loadu_pd(c.second),       _mm512_loadu_pd(c.second + 8),
      _mm512_loadu_pd(c.third),        _mm512_loadu_pd(c.third + 8),
      _mm512_loadu_pd(c.fourth),       _mm512_loadu_pd(c.fourth + 8)};
  const __m512i gathered = _mm512_set1_epi64(gathered_bits(gathering));
  double* const place = gather.place;
  const std::size_t room = gather.room, limit = gather.limit;
  SlotTally counts = s.counts;
  std::size_t fill = s.fill, nans = 0, i = from;
  __m512d least = s.least, greatest = s.greatest;
  for (; i + 16 <= to && fill + 16 <= limit; i += 16) {
    if (ahead) {
      prefetch_stream(x, i);
      prefetch_stream(x, i + 8);
    }
    const __m512d v0 = _mm512_loadu_pd(x + i);
    const __m512d v1 = _mm512_loadu_pd(x + i + 8);
    const __m512i bits0 = bits_by_cells<Most>(v0, tables),
                  bits1 = bits_by_cells<Most>(v1, tables);
    tally_bits(counts, bits0, bits1);
    end_step<Ends>(v0, v1, _mm512_test_epi64_mask(bits0, gathered),
                   _mm512_test_epi64_mask(bits1, gathered), place, room, nans,
                   least, greatest, fill);
  }
  s.counts = counts;
  s.fill = fill;
  s.nans += nans;
  s.least = least;
  s.greatest = greatest;
  return i;
}

// Sixteen doubles at a time, as two vectors of eight. With fewer than
// tuning::tally_from thresholds each comparison gives a mask, whose bits
// are added to its threshold's count and move the lanes' slot bits on by
// one slot. From tuning::tally_from, the cells give the slots' bits
// (cells_loop_avx512()), or where they cannot, each element is compared
// with the even thresholds alone and takes its slot from
// slot_from_evens(); the slots are counted in lanes (SlotTally). The
// gathered lanes are compressed to the front of a register and stored
// whole (the lanes past them are overwritten by the next store), with no
// branch on the data.
template <int T, bool Ends>
__attribute__((target("avx512f,avx512dq"))) void threshold_pass_avx512(
    const double* x, std::size_t from, std::size_t to, const double* t,
    std::uint64_t gathering, Gather& gather, std::size_t* at_least,
    PassTotals& totals) {
  std::size_t i = from;
  const __m512i zero = _mm512_setzero_si512();
  const __m512i one = _mm512_set1_epi64(1);
  ValueCells cells;
  const bool tallies = T >= static_cast<int>(tuning::tally_from);
  const bool by_cells =
      tallies && !((gathering >> 16) & 1) && value_cells(t, T, cells);
  const bool ahead = streams_ahead(to - from);
  // compared with each element: every threshold, or the even ones
  const int compared = tallies ? (T + 1) / 2 : T;
  __m512d vt[T > 0 ? T : 1];
  std::size_t count[T > 0 ? T : 1];
  double odd[8];
  for (int j = 0; j < compared; ++j) {
    vt[j] = _mm512_set1_pd(t[tallies ? 2 * j : j]);
  }
  for (int j = 0; j < T; ++j) count[j] = 0;
  for (int j = 0; j < 8; ++j) {
    odd[j] = 2 * j + 1 < T ? t[2 * j + 1]
                           : std::numeric_limits<double>::quiet_NaN();
  }
  const __m512d odd_thresholds = _mm512_loadu_pd(odd);
  SlotTally counts;
  start_tally(counts);
  const __m512i gathered_slots =
      _mm512_set1_epi64(static_cast<long long>(gathering));
  const __m512i gathered = _mm512_set1_epi64(gathered_bits(gathering));
  std::size_t nans = 0;
  __m512d least = _mm512_set1_pd(totals.least);
  __m512d greatest = _mm512_set1_pd(totals.greatest);
  double* const place = gather.place;
  const std::size_t room = gather.room;
  std::size_t fill = gather.fill;
  const std::size_t limit = gather.limit;
  if (by_cells) {
    // (the loop below then ends where this one ends)
    PassLanes lanes = {counts, nans, least, greatest, fill};
    i = cells.most == 2
            ? cells_loop_avx512<Ends, 2>(x, i, to, cells, gathering, gather,
                                         lanes)
        : cells.most == 3
            ? cells_loop_avx512<Ends, 3>(x, i, to, cells, gathering, gather,
                                         lanes)
            : cells_loop_avx512<Ends, 4>(x, i, to, cells, gathering, gather,
                                         lanes);
    counts = lanes.counts;
    nans = lanes.nans;
    least = lanes.least;
    greatest = lanes.greatest;
    fill = lanes.fill;
  }
  for (; i + 16 <= to && fill + 16 <= limit; i += 16) {
    if (ahead) {
      prefetch_stream(x, i);
      prefetch_stream(x, i + 8);
    }
    const __m512d v0 = _mm512_loadu_pd(x + i);
    const __m512d v1 = _mm512_loadu_pd(x + i + 8);
    __mmask8 in0, in1;
    if (tallies) {
      __m512i slot0 = zero, slot1 = zero;
      for (int j = 0; j < compared; ++j) {
        slot0 = _mm512_mask_add_epi64(
            slot0, _mm512_cmp_pd_mask(v0, vt[j], _CMP_GE_OQ), slot0, one);
        slot1 = _mm512_mask_add_epi64(
            slot1, _mm512_cmp_pd_mask(v1, vt[j], _CMP_GE_OQ), slot1, one);
      }
      slot0 = slot_from_evens(v0, odd_thresholds, slot0);
      slot1 = slot_from_evens(v1, odd_thresholds, slot1);
      tally_bits(counts, slot_bit(slot0), slot_bit(slot1));
      in0 = _mm512_test_epi64_mask(
          _mm512_maskz_srlv_epi64(0xFF, gathered_slots, slot0), one);
      in1 = _mm512_test_epi64_mask(
          _mm512_maskz_srlv_epi64(0xFF, gathered_slots, slot1), one);
    } else {
      __m512i bits0 = one, bits1 = one;
      for (int j = 0; j < compared; ++j) {
        const __mmask8 above0 = _mm512_cmp_pd_mask(v0, vt[j], _CMP_GE_OQ);
        const __mmask8 above1 = _mm512_cmp_pd_mask(v1, vt[j], _CMP_GE_OQ);
        bits0 = _mm512_mask_slli_epi64(bits0, above0, bits0, 4);
        bits1 = _mm512_mask_slli_epi64(bits1, above1, bits1, 4);
        count[j] += static_cast<std::size_t>(__builtin_popcount(
            static_cast<unsigned>(above0) |
            static_cast<unsigned>(above1) << 8));
      }
      in0 = _mm512_test_epi64_mask(bits0, gathered);
      in1 = _mm512_test_epi64_mask(bits1, gathered);
    }
    end_step<Ends>(v0, v1, in0, in1, place, room, nans, least, greatest,
                   fill);
  }
  gather.fill = fill;
  if (tallies) {
    end_tally(counts, i - from);
    // an element is >= t[j] where its slot is past j
    std::size_t above = 0;
    for (int j = T - 1; j >= 0; --j) {
      above += counts.total[j + 1];
      at_least[j] += above;
    }
  } else {
    for (int j = 0; j < T; ++j) at_least[j] += count[j];
  }
  totals.nans += nans;
  double low[8], high[8];
  _mm512_storeu_pd(low, least);
  _mm512_storeu_pd(high, greatest);
  for (int l = 0; l < 8; ++l) {
    if (low[l] < totals.least) totals.least = low[l];
    if (high[l] > totals.greatest) totals.greatest = high[l];
  }
  threshold_pass_tail<T>(x, i, to, t, gathering, gather, at_least, totals);
}
#endif

// Ends: whether the least and greatest number are wanted; finding them
// costs the vector loop a quarter more.
template <int T, bool Ends>
void threshold_pass(const double* x, std::size_t from, std::size_t to,
                    const double* t, std::uint64_t gathering, Gather& gather,
                    std::size_t* at_least, PassTotals& totals) {
#ifdef TOLVANE_AVX512_DISPATCH
  if (has_avx512()) {
    threshold_pass_avx512<T, Ends>(x, from, to, t, gathering, gather,
                                   at_least, totals);
    return;
  }
#endif
#ifdef TOLVANE_AVX2_DISPATCH
  if (has_avx2()) {
    threshold_pass_avx2<T, Ends>(x, from, to, t, gathering, gather, at_least,
                                 totals);
    return;
  }
#endif
  threshold_pass_plain<T, Ends>(x, from, to, t, gathering, gather, at_least,
                                totals);
}

template <int T>
void threshold_pass(const double* x, std::size_t from, std::size_t to,
                    const double* t, std::uint64_t gathering, Gather& gather,
                    std::size_t* at_least, PassTotals& totals, bool ends) {
  if (ends) {
    threshold_pass<T, true>(x, from, to, t, gathering, gather, at_least,
                            totals);
  } else {
    threshold_pass<T, false>(x, from, to, t, gathering, gather, at_least,
                             totals);
  }
}

// The pass over x[from, to) with the `count` thresholds t (ascending), each
// count a template argument so that the loop over thresholds unrolls; adds
// what it finds to `at_least` and `totals`, and stops as `gather` says.
inline void threshold_pass(const double* x, std::size_t from, std::size_t to,
                           const double* t, int count, std::uint64_t gathering,
                           Gather& gather, std::size_t* at_least,
                           PassTotals& totals, bool ends) {
  static_assert(tuning::max_thresholds == 16,
                "the switch below has a case for every threshold count");
  // the slots, and the AVX-512 pass's counts taken from them, need the
  // thresholds in ascending order
  for (int j = 1; j < count; ++j) TOLVANE_ASSERT(!(t[j] < t[j - 1]));
  TOLVANE_ASSERT(!(gathering & 1));
  switch (count) {
#define TOLVANE_PASS(T)                                                  \
  case T:                                                                \
    threshold_pass<T>(x, from, to, t, gathering, gather, at_least, totals, \
                      ends);                                             \
    break;
    TOLVANE_PASS(0) TOLVANE_PASS(1) TOLVANE_PASS(2) TOLVANE_PASS(3)
    TOLVANE_PASS(4) TOLVANE_PASS(5) TOLVANE_PASS(6) TOLVANE_PASS(7)
    TOLVANE_PASS(8) TOLVANE_PASS(9) TOLVANE_PASS(10) TOLVANE_PASS(11)
    TOLVANE_PASS(12) TOLVANE_PASS(13) TOLVANE_PASS(14) TOLVANE_PASS(15)
    TOLVANE_PASS(16)
#undef TOLVANE_PASS
    default:
      TOLVANE_ASSERT(false);
  }
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_PRIVATE_THRESHOLD_PASS_H
