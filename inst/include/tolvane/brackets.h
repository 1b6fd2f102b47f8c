// The bracket path: a sample places, around each wanted rank, a bracket of
// two values that holds the rank with a wide margin; one pass over the data
// counts the elements below each bracket and gathers those inside, and the
// ranks are selected among the gathered. A rank that its bracket missed (or
// a bracket that overflowed its room) is found by the bucket path within
// the narrowest key range that the pass's exact counts allow.

#ifndef TOLVANE_BRACKETS_H
#define TOLVANE_BRACKETS_H

#include "buckets.h"
#include "in_memory.h"
#include "keys.h"
#include "sample.h"
#include "tuning.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

// The pass runs on four doubles at a time through the vector extensions of
// GCC and clang (SSE2 or NEON code by default, AVX2 where the processor
// has it); other compilers, or TOLVANE_NO_SIMD, get the plain loop.
#if defined(__GNUC__) && !defined(TOLVANE_NO_SIMD)
#define TOLVANE_VECTORS 1
#if (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__clang__) || __GNUC__ >= 5)
#define TOLVANE_AVX2_DISPATCH 1
#endif
#endif

namespace tolvane {
namespace detail {

// The elements of [lo, hi] go to one buffer shared by all brackets, but for
// the ties of an end that the sample shows as tied, which are only counted
// and so cost no room. After the pass `at_least_lo` counts the elements >=
// lo, `above_hi` those > hi, `at_lo` and `at_hi` the counted ties.
struct Bracket {
  double lo, hi;
  std::size_t first_want, end_want;  // wants[first_want, end_want)
  std::size_t capacity;              // its share of the buffer
  std::size_t at_least_lo, above_hi, at_lo, at_hi, gathered;
  bool tied_lo, tied_hi;  // the sample holds lo, or hi, more than once

  // whether the pass counts what lies above hi; else it follows from the
  // elements gathered
  bool counts_above() const { return tied_hi || lo == hi; }
};

// A bracket as places in the sorted sample: [lo, hi], where -1 stands for
// "below every sampled number" and the number count for "above all".
struct Span {
  std::ptrdiff_t lo, hi;
  std::size_t first_want, end_want;
};

// The sample's places of the bracket of rank r of n: the rank's expected
// place t = r s / n, widened by tuning::bracket_sigmas standard deviations
// of the sample count below that rank (binomial, r / n of s draws).
inline Span span_of(std::size_t r, std::size_t n, std::size_t s,
                    std::size_t numbers) {
  const double t = static_cast<double>(r) * static_cast<double>(s) /
                   static_cast<double>(n);
  const double f = static_cast<double>(r) / static_cast<double>(n);
  const double margin =
      tuning::bracket_sigmas * std::sqrt(static_cast<double>(s) * f * (1 - f)) +
      1;
  const std::ptrdiff_t top = static_cast<std::ptrdiff_t>(numbers);
  std::ptrdiff_t lo = static_cast<std::ptrdiff_t>(std::floor(t - margin));
  std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(std::ceil(t + margin));
  lo = std::max<std::ptrdiff_t>(-1, std::min(lo, top - 1));
  hi = std::min(std::max(hi, lo + 1), top);
  Span span = {lo, hi, 0, 0};
  return span;
}

// Groups of wanted ranks that are not neighbours: an upper bound on the
// number of brackets.
inline std::size_t rank_groups(const std::vector<Want>& wants) {
  std::size_t groups = 0;
  for (std::size_t j = 0; j < wants.size(); ++j) {
    if (j == 0 || wants[j].rank > wants[j - 1].rank + 1) ++groups;
  }
  return groups;
}

// The brackets of the wants, disjoint and in ascending order, each with
// its room in the gather buffer; the sample's numbers are reordered.
inline std::vector<Bracket> place_brackets(Sample& sample, std::size_t n,
                                           const std::vector<Want>& wants) {
  const std::size_t s = sample.size, numbers = sample.numbers.size();

  // spans in the sample, merged where they overlap; a span contains its
  // rank's expected place, so the wants of one span are consecutive
  std::vector<Span> spans;
  for (std::size_t j = 0; j < wants.size(); ++j) {
    Span span = span_of(wants[j].rank, n, s, numbers);
    span.first_want = j;
    span.end_want = j + 1;
    while (!spans.empty() && span.lo <= spans.back().hi) {
      span.lo = std::min(spans.back().lo, span.lo);
      span.hi = std::max(spans.back().hi, span.hi);
      span.first_want = spans.back().first_want;
      spans.pop_back();
    }
    spans.push_back(span);
  }

  // the sampled numbers at the spans' places, and at their inner
  // neighbours, which show ties
  std::vector<Want> places;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::ptrdiff_t ends[4] = {spans[i].lo, spans[i].lo + 1,
                                    spans[i].hi - 1, spans[i].hi};
    for (int e = 0; e < 4; ++e) {
      if (ends[e] < 0 || ends[e] >= static_cast<std::ptrdiff_t>(numbers)) {
        continue;
      }
      const std::size_t at = static_cast<std::size_t>(ends[e]);
      if (places.empty() || places.back().rank < at) {
        Want w = {at, 0};
        places.push_back(w);
      }
    }
  }
  multiselect(sample.numbers.data(), 0, numbers, places.data(), places.size());

  const double infinity = std::numeric_limits<double>::infinity();
  const std::ptrdiff_t top = static_cast<std::ptrdiff_t>(numbers);
  std::vector<Bracket> brackets;
  std::vector<Span> extents;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Span& span = spans[i];
    const double* sorted = sample.numbers.data();
    const bool tied_lo = span.lo >= 0 && span.lo + 1 < top &&
                         sorted[span.lo] == sorted[span.lo + 1];
    const bool tied_hi = span.hi < top && span.hi - 1 >= 0 &&
                         sorted[span.hi] == sorted[span.hi - 1];
    const double lo = span.lo < 0 ? -infinity
                                  : sample.numbers[static_cast<std::size_t>(span.lo)];
    const double hi =
        span.hi >= static_cast<std::ptrdiff_t>(numbers)
            ? infinity
            : sample.numbers[static_cast<std::size_t>(span.hi)];
    Bracket bracket = {lo, hi, span.first_want, span.end_want, 0,
                       0, 0, 0, 0, 0, tied_lo, tied_hi};
    Span extent = span;
    // equal sampled values: spans apart as places may touch as values
    while (!brackets.empty() && bracket.lo <= brackets.back().hi) {
      const Bracket& last = brackets.back();
      bracket.lo = std::min(bracket.lo, last.lo);
      bracket.hi = std::max(bracket.hi, last.hi);
      bracket.first_want = last.first_want;
      bracket.tied_lo = last.tied_lo;
      extent.lo = std::min(extent.lo, extents.back().lo);
      brackets.pop_back();
      extents.pop_back();
    }
    brackets.push_back(bracket);
    extents.push_back(extent);
  }

  // room for the sampled numbers strictly inside a bracket (ties of its
  // ends are counted when the sample shows them, and rare otherwise),
  // scaled to the data: their
  // expected count, tuning::room_sigmas of its standard deviations (the
  // count between two sample order statistics w places apart is about
  // Gamma(w) times n / s), and a few places more
  for (std::size_t i = 0; i < brackets.size(); ++i) {
    Bracket& b = brackets[i];
    const std::size_t from = static_cast<std::size_t>(std::max<std::ptrdiff_t>(extents[i].lo, 0));
    const std::size_t to = static_cast<std::size_t>(std::min(extents[i].hi + 1, top));
    std::size_t inside = 0;
    for (std::size_t j = from; j < to; ++j) {
      inside += sample.numbers[j] > b.lo && sample.numbers[j] < b.hi;
    }
    // the open ends reach past the sample's least or greatest number
    const double w = static_cast<double>(inside) +
                     (extents[i].lo < 0 ? 1 : 0) + (extents[i].hi >= top ? 1 : 0) + 1;
    b.capacity =
        static_cast<std::size_t>((w + tuning::room_sigmas * std::sqrt(w) + 4) *
                                 static_cast<double>(n) / static_cast<double>(s)) +
        tuning::bracket_slack_elements;
  }
  for (std::size_t i = 0; i < brackets.size(); ++i) {
    brackets[i].capacity = std::min(brackets[i].capacity, n);
    TOLVANE_ASSERT(i == 0 || brackets[i].lo > brackets[i - 1].hi);
  }
  return brackets;
}

// The shared buffer of the gathered elements: writes past its room go to
// one spare place, and `fill` counts them all.
struct Gather {
  double* place;
  std::size_t room, fill;
};

// What one pass finds besides the brackets' counts: the NaN, and the least
// and greatest number (which are ranks 0 and n - 1 when asked for).
struct PassTotals {
  std::size_t nans;
  double least, greatest;
};

#ifdef TOLVANE_VECTORS
typedef double Doubles __attribute__((vector_size(32)));
typedef long long Lanes __attribute__((vector_size(32)));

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
#endif

// The pass over x[from, to) with T thresholds: counts the elements >= each
// threshold t[j], gathers those in [t[j], upto[j]] (none when upto[j] is
// NaN), and adds up the totals. A NaN is neither >= t nor <= upto,
// so it counts as above every threshold, which is its place in the
// arrangement.
template <int T, bool Ends>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void threshold_pass_body(const double* x, std::size_t from,
                                std::size_t to, const double* t,
                                const double* upto, Gather& gather,
                                std::size_t* at_least, PassTotals& totals) {
  std::size_t i = from;
#ifdef TOLVANE_VECTORS
  {
    // a comparison's lane is -1 where it holds, so subtracting it counts
    Doubles vt[T > 0 ? T : 1], vupto[T > 0 ? T : 1];
    Lanes count[T > 0 ? T : 1];
    for (int j = 0; j < T; ++j) {
      broadcast(t[j], vt[j]);
      broadcast(upto[j], vupto[j]);
      const Lanes zero = {0, 0, 0, 0};
      count[j] = zero;
    }
    Lanes nans = {0, 0, 0, 0};
    Doubles least, greatest;
    broadcast(totals.least, least);
    broadcast(totals.greatest, greatest);
    for (; i + 8 <= to; i += 8) {
      Doubles v0, v1;
      std::memcpy(&v0, x + i, sizeof v0);
      std::memcpy(&v1, x + i + 4, sizeof v1);
      Lanes in0 = {0, 0, 0, 0}, in1 = {0, 0, 0, 0};
      for (int j = 0; j < T; ++j) {
        const Lanes g0 = v0 >= vt[j], g1 = v1 >= vt[j];
        count[j] -= g0 + g1;
        in0 |= g0 & (v0 <= vupto[j]);
        in1 |= g1 & (v1 <= vupto[j]);
      }
      nans -= (v0 != v0) + (v1 != v1);
      if (Ends) {
        take_where(v0 < least, v0, least);
        take_where(v1 < least, v1, least);
        take_where(v0 > greatest, v0, greatest);
        take_where(v1 > greatest, v1, greatest);
      }
      const Lanes any = in0 | in1;
      if (any[0] | any[1] | any[2] | any[3]) {
        // every lane is written, and the place moves on past the kept ones
        double* const place = gather.place;
        const std::size_t room = gather.room;
        std::size_t fill = gather.fill;
        for (int l = 0; l < 4; ++l) {
          place[fill < room ? fill : room] = x[i + l];
          fill += static_cast<std::size_t>(in0[l] & 1);
        }
        for (int l = 0; l < 4; ++l) {
          place[fill < room ? fill : room] = x[i + 4 + l];
          fill += static_cast<std::size_t>(in1[l] & 1);
        }
        gather.fill = fill;
      }
    }
    for (int j = 0; j < T; ++j) {
      at_least[j] += static_cast<std::size_t>(count[j][0] + count[j][1] +
                                              count[j][2] + count[j][3]);
    }
    totals.nans +=
        static_cast<std::size_t>(nans[0] + nans[1] + nans[2] + nans[3]);
    for (int l = 0; l < 4; ++l) {
      if (least[l] < totals.least) totals.least = least[l];
      if (greatest[l] > totals.greatest) totals.greatest = greatest[l];
    }
  }
#endif
  for (; i < to; ++i) {
    const double v = x[i];
    if (is_nan(v)) {
      ++totals.nans;
      continue;
    }
    if (v < totals.least) totals.least = v;
    if (v > totals.greatest) totals.greatest = v;
    bool inside = false;
    for (int j = 0; j < T; ++j) {
      const bool above = v >= t[j];
      at_least[j] += above;
      inside = inside || (above && v <= upto[j]);
    }
    if (inside) {
      gather.place[gather.fill < gather.room ? gather.fill : gather.room] = v;
      ++gather.fill;
    }
  }
}

template <int T, bool Ends>
void threshold_pass_plain(const double* x, std::size_t from, std::size_t to,
                          const double* t, const double* upto,
                          Gather& gather, std::size_t* at_least,
                          PassTotals& totals) {
  threshold_pass_body<T, Ends>(x, from, to, t, upto, gather, at_least,
                               totals);
}

#ifdef TOLVANE_AVX2_DISPATCH
// The same body compiled for AVX2: twice the lanes per instruction.
template <int T, bool Ends>
__attribute__((target("avx2"))) void threshold_pass_avx2(
    const double* x, std::size_t from, std::size_t to, const double* t,
    const double* upto, Gather& gather, std::size_t* at_least,
    PassTotals& totals) {
  threshold_pass_body<T, Ends>(x, from, to, t, upto, gather, at_least,
                               totals);
}
#endif

// Ends: whether the least and greatest number are wanted; finding them
// costs the vector loop a quarter more.
template <int T, bool Ends>
void threshold_pass(const double* x, std::size_t from, std::size_t to,
                    const double* t, const double* upto, Gather& gather,
                    std::size_t* at_least, PassTotals& totals) {
#ifdef TOLVANE_AVX2_DISPATCH
  if (__builtin_cpu_supports("avx2")) {
    threshold_pass_avx2<T, Ends>(x, from, to, t, upto, gather, at_least,
                                 totals);
    return;
  }
#endif
  threshold_pass_plain<T, Ends>(x, from, to, t, upto, gather, at_least,
                                totals);
}

template <int T>
void threshold_pass(const double* x, std::size_t from, std::size_t to,
                    const double* t, const double* upto, Gather& gather,
                    std::size_t* at_least, PassTotals& totals, bool ends) {
  if (ends) {
    threshold_pass<T, true>(x, from, to, t, upto, gather, at_least, totals);
  } else {
    threshold_pass<T, false>(x, from, to, t, upto, gather, at_least, totals);
  }
}

// The pass for the brackets. A bracket [lo, hi] is the threshold lo, which
// gathers up to hi (what it gathered, and so what lies above hi, is counted
// in the buffer afterwards); a tie that the sample shows at an end is the
// thresholds v and just above v, whose counts differ by the ties of v, and
// is not gathered. A bracket of one value (lo == hi) is only that pair.
inline PassTotals bracket_pass(const double* x, std::size_t from,
                               std::size_t to, std::vector<Bracket>& brackets,
                               Gather& gather, bool ends) {
  const double infinity = std::numeric_limits<double>::infinity();
  const double none = std::numeric_limits<double>::quiet_NaN();
  enum { most = tuning::max_thresholds };
  double t[most] = {}, upto[most] = {};
  std::size_t at_least[most + 1] = {};
  // per bracket: its thresholds at lo, above lo, at hi and above hi (a
  // threshold above +Inf is none: nothing lies there)
  int at_lo_of[tuning::max_brackets] = {}, past_lo_of[tuning::max_brackets] = {},
      at_hi_of[tuning::max_brackets] = {}, past_hi_of[tuning::max_brackets] = {};
  int thresholds = 0;
  const int never = most;  // at_least[most] stays 0
  struct Add {
    static int one(double v, double gather_to, double* t, double* upto,
                   int& thresholds) {
      t[thresholds] = v;
      upto[thresholds] = gather_to;
      return thresholds++;
    }
    // the threshold just above v
    static int past(double v, double gather_to, double* t, double* upto,
                    int& thresholds, int never) {
      const double infinity = std::numeric_limits<double>::infinity();
      if (v == infinity) return never;
      return one(std::nextafter(v, infinity), gather_to, t, upto, thresholds);
    }
  };
  TOLVANE_ASSERT(brackets.size() <= tuning::max_brackets);
  for (std::size_t j = 0; j < brackets.size(); ++j) {
    Bracket& b = brackets[j];
    if (b.lo == b.hi) {
      b.tied_lo = true;
      b.tied_hi = false;
    }
    // room for the thresholds of the brackets still to come, two each
    const int spare =
        most - thresholds - 2 * static_cast<int>(brackets.size() - j);
    if (b.lo != b.hi) {
      b.tied_lo = b.tied_lo && spare >= 1;
      b.tied_hi = b.tied_hi && spare >= 2 + (b.tied_lo ? 1 : 0);
    }
    const double gather_to = b.lo == b.hi ? none
                             : b.tied_hi ? std::nextafter(b.hi, -infinity)
                                         : b.hi;
    if (b.tied_lo) {
      at_lo_of[j] = Add::one(b.lo, none, t, upto, thresholds);
      past_lo_of[j] = Add::past(b.lo, gather_to, t, upto, thresholds, never);
    } else {
      at_lo_of[j] = past_lo_of[j] =
          Add::one(b.lo, gather_to, t, upto, thresholds);
    }
    if (b.lo == b.hi) {
      at_hi_of[j] = past_hi_of[j] = past_lo_of[j];
    } else if (b.tied_hi) {
      at_hi_of[j] = Add::one(b.hi, none, t, upto, thresholds);
      past_hi_of[j] = Add::past(b.hi, none, t, upto, thresholds, never);
    } else {
      at_hi_of[j] = past_hi_of[j] = never;
    }
  }
  TOLVANE_ASSERT(thresholds <= most);
  PassTotals totals = {0, infinity, -infinity};
  switch (thresholds) {
#define TOLVANE_PASS(T)                                                      \
  case T:                                                                    \
    threshold_pass<T>(x, from, to, t, upto, gather, at_least, totals, ends); \
    break;
    TOLVANE_PASS(0) TOLVANE_PASS(1) TOLVANE_PASS(2) TOLVANE_PASS(3)
    TOLVANE_PASS(4) TOLVANE_PASS(5) TOLVANE_PASS(6) TOLVANE_PASS(7)
    TOLVANE_PASS(8) TOLVANE_PASS(9) TOLVANE_PASS(10) TOLVANE_PASS(11)
    TOLVANE_PASS(12) TOLVANE_PASS(13) TOLVANE_PASS(14) TOLVANE_PASS(15)
    default:
      TOLVANE_ASSERT(thresholds == tuning::max_thresholds);
      threshold_pass<tuning::max_thresholds>(x, from, to, t, upto, gather,
                                             at_least, totals, ends);
#undef TOLVANE_PASS
  }
  for (std::size_t j = 0; j < brackets.size(); ++j) {
    Bracket& b = brackets[j];
    b.at_least_lo += at_least[at_lo_of[j]];
    if (b.counts_above()) b.above_hi += at_least[past_hi_of[j]];
    if (b.tied_lo) b.at_lo += at_least[at_lo_of[j]] - at_least[past_lo_of[j]];
    if (b.tied_hi) b.at_hi += at_least[at_hi_of[j]] - at_least[past_hi_of[j]];
  }
  return totals;
}

// The ordered start of the sample, ascending from `first` to `last`, counted
// and gathered by binary search instead of by the pass.
template <typename It>
void bracket_ordered(It first, It last, std::vector<Bracket>& brackets,
                     Gather& gather) {
  for (std::size_t j = 0; j < brackets.size(); ++j) {
    Bracket& b = brackets[j];
    const It from = std::lower_bound(first, last, b.lo);
    const It past_lo = std::upper_bound(from, last, b.lo);
    const It at_hi = b.lo == b.hi ? past_lo : std::lower_bound(past_lo, last, b.hi);
    const It to = std::upper_bound(at_hi, last, b.hi);
    b.at_least_lo += static_cast<std::size_t>(last - from);
    if (b.counts_above()) b.above_hi += static_cast<std::size_t>(last - to);
    if (b.tied_lo) b.at_lo += static_cast<std::size_t>(past_lo - from);
    if (b.tied_hi) b.at_hi += static_cast<std::size_t>(to - at_hi);
    const It gather_from = b.tied_lo ? past_lo : from;
    const It gather_to = b.tied_hi ? at_hi : to;
    for (It it = gather_from; it < gather_to; ++it) {
      gather.place[gather.fill < gather.room ? gather.fill : gather.room] = *it;
      ++gather.fill;
    }
  }
}

// A key range that holds a missed rank, and the count of keys below it.
struct Boundary {
  std::uint64_t key;
  std::size_t below;
};

// The ranks of the wants, from one pass over the data after the ordered
// start `run`. Ranks 0 and n - 1 need no bracket: they are the least
// number and the greatest (or a NaN), which the pass finds anyway. Returns
// false, having done nothing, when the brackets are more than one pass
// takes or would gather more than a tuning::gather_share-th of the data.
inline bool select_by_brackets(const double* x, std::size_t n, Run run,
                               const std::vector<Want>& all_wants,
                               double* value) {
  std::vector<Want> wants, ends;
  for (std::size_t j = 0; j < all_wants.size(); ++j) {
    const std::size_t r = all_wants[j].rank;
    (r == 0 || r == n - 1 ? ends : wants).push_back(all_wants[j]);
  }
  std::vector<Bracket> brackets;
  if (!wants.empty()) {
    Sample sample = draw_sample(x, n, bracket_sample_size(n));
    brackets = place_brackets(sample, n, wants);
    if (brackets.size() > tuning::max_brackets) return false;
  }
  std::size_t room = 0;
  for (std::size_t i = 0; i < brackets.size(); ++i) {
    room += brackets[i].capacity;
  }
  // brackets that would gather much (a sample of one value merges them all
  // into one from -Inf to +Inf, say) are left to the buckets
  if (n >= tuning::always_gather_below && room > n / tuning::gather_share) {
    return false;
  }
  // one more place, which takes the writes that do not fit
  std::vector<double> buffer(room + 1);
  Gather gather = {buffer.data(), room, 0};

  PassTotals totals =
      bracket_pass(x, run.length, n, brackets, gather, !ends.empty());
  if (run.length > 0) {
    const double first = x[0], last = x[run.length - 1];
    const double least = run.descending ? last : first;
    const double greatest = run.descending ? first : last;
    if (least < totals.least) totals.least = least;
    if (greatest > totals.greatest) totals.greatest = greatest;
  }
  if (run.descending) {
    bracket_ordered(std::reverse_iterator<const double*>(x + run.length),
                    std::reverse_iterator<const double*>(x), brackets, gather);
  } else {
    bracket_ordered(x, x + run.length, brackets, gather);
  }
  const std::size_t numbers = n - totals.nans;
  for (std::size_t j = 0; j < ends.size(); ++j) {
    const std::size_t r = ends[j].rank;
    value[ends[j].out] = r >= numbers ? first_nan(x, n)
                         : r == 0     ? totals.least
                                      : totals.greatest;
  }

  // the ranks inside their brackets, at their places among the gathered
  // (which hold the brackets' elements in bracket order), and the
  // boundaries that the exact counts give for those outside
  const bool whole = gather.fill <= gather.room;
  if (whole) {
    // each bracket's share of the gathered, and so what lies above it
    for (std::size_t i = 0; i < gather.fill; ++i) {
      std::size_t j = 0;
      while (buffer[i] > brackets[j].hi) ++j;
      ++brackets[j].gathered;
    }
    for (std::size_t j = 0; j < brackets.size(); ++j) {
      Bracket& b = brackets[j];
      if (!b.counts_above()) {
        b.above_hi = b.at_least_lo - b.at_lo - b.at_hi - b.gathered;
      }
    }
  }
  std::vector<Want> missed, own;
  std::vector<Boundary> bounds;
  Boundary start = {0, 0};
  bounds.push_back(start);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < brackets.size(); ++i) {
    const Bracket& b = brackets[i];
    // the bracket's ranks: ties of lo that were counted, the gathered,
    // then ties of hi that were counted
    const std::size_t below = numbers - b.at_least_lo;
    const std::size_t between = below + b.at_lo;
    const bool known = whole || b.counts_above();
    const std::size_t past = known ? numbers - b.above_hi : between;
    const std::size_t ties_hi = known ? past - b.at_hi : between;
    TOLVANE_ASSERT(!whole || between + b.gathered == ties_hi);
    Boundary at_lo = {lower_key(b.lo), below};
    bounds.push_back(at_lo);
    if (known) {
      Boundary past_hi = {upper_key(b.hi) + 1, past};
      bounds.push_back(past_hi);
    }
    for (std::size_t j = b.first_want; j < b.end_want; ++j) {
      const std::size_t r = wants[j].rank;
      if (r >= numbers) {
        value[wants[j].out] = first_nan(x, n);
      } else if (r >= below && r < between) {
        value[wants[j].out] = b.lo;
      } else if (whole && r >= between && r < ties_hi) {
        Want w = {offset + (r - between), wants[j].out};
        own.push_back(w);
      } else if (r >= ties_hi && r < past) {
        value[wants[j].out] = b.hi;
      } else {
        missed.push_back(wants[j]);
      }
    }
    offset += b.gathered;
  }
  if (whole) {
    TOLVANE_ASSERT(offset == gather.fill);
    multiselect(buffer.data(), 0, gather.fill, own.data(), own.size());
    for (std::size_t j = 0; j < own.size(); ++j) {
      value[own[j].out] = buffer[own[j].rank];
    }
  }
  if (missed.empty()) return true;

  // each missed rank within the nearest boundaries around it
  Boundary end = {key_of(std::numeric_limits<double>::infinity()) + 1,
                  numbers};
  bounds.push_back(end);
  std::size_t j = 0;
  while (j < missed.size()) {
    const std::size_t r = missed[j].rank;
    std::size_t a = 0;
    while (a + 1 < bounds.size() && bounds[a + 1].below <= r) ++a;
    std::size_t b = a + 1;
    while (bounds[b].below <= r) ++b;
    TOLVANE_ASSERT(bounds[a].key < bounds[b].key);
    std::vector<Want> group;
    while (j < missed.size() && missed[j].rank < bounds[b].below) {
      group.push_back(missed[j++]);
    }
    select_in_range(x, n, bounds[a].key, bounds[b].key - 1, group,
                    digit_bits(n, group.size()),
                    bucket_budget(n, group.size()), value);
  }
  return true;
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_BRACKETS_H
