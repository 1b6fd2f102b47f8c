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

#if defined(__SSE2__) && !defined(TOLVANE_NO_SIMD)
#include <emmintrin.h>
#define TOLVANE_SSE2 1
#endif

namespace tolvane {
namespace detail {

// The elements strictly between lo and hi are gathered into
// buffer[offset, offset + capacity); those equal to an end are only
// counted, so that ties cost no room. After the pass `at_least_lo` counts
// the elements >= lo, `at_lo` and `at_hi` those equal to lo and (when it
// differs from lo) to hi, and `inside` those strictly between, also those
// that did not fit.
struct Bracket {
  double lo, hi;
  std::size_t first_want, end_want;  // wants[first_want, end_want)
  std::size_t capacity, offset;
  std::size_t at_least_lo, at_lo, at_hi, inside;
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

  // the sampled numbers at the spans' places
  std::vector<Want> places;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::ptrdiff_t ends[2] = {spans[i].lo, spans[i].hi};
    for (int e = 0; e < 2; ++e) {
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
  std::vector<Bracket> brackets;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Span& span = spans[i];
    const double lo = span.lo < 0 ? -infinity
                                  : sample.numbers[static_cast<std::size_t>(span.lo)];
    const double hi =
        span.hi >= static_cast<std::ptrdiff_t>(numbers)
            ? infinity
            : sample.numbers[static_cast<std::size_t>(span.hi)];
    // room for the expected count and five of its standard deviations
    // (the count between two sample order statistics w places apart is
    // about Gamma(w) times n / s)
    const double w = static_cast<double>(span.hi - span.lo + 1);
    const std::size_t room =
        static_cast<std::size_t>((w + 5 * std::sqrt(w) + 4) *
                                 static_cast<double>(n) / static_cast<double>(s)) +
        tuning::bracket_slack_elements;
    Bracket bracket = {lo, hi, span.first_want, span.end_want, room, 0,
                       0, 0, 0, 0};
    // equal sampled values: spans apart as places may touch as values
    while (!brackets.empty() && bracket.lo <= brackets.back().hi) {
      const Bracket& last = brackets.back();
      bracket.lo = std::min(bracket.lo, last.lo);
      bracket.hi = std::max(bracket.hi, last.hi);
      bracket.first_want = last.first_want;
      bracket.capacity += last.capacity;
      brackets.pop_back();
    }
    brackets.push_back(bracket);
  }
  std::size_t offset = 0;
  for (std::size_t i = 0; i < brackets.size(); ++i) {
    brackets[i].capacity = std::min(brackets[i].capacity, n);
    brackets[i].offset = offset;
    // one more place, which takes the writes that do not fit
    offset += brackets[i].capacity + 1;
    TOLVANE_ASSERT(i == 0 || brackets[i].lo > brackets[i - 1].hi);
  }
  return brackets;
}

// Counts v, which lies in one of the brackets, as a tie of one of its ends
// or writes it to that bracket's next place (to its spare place when it is
// full).
struct Keeper {
  const double* lo;
  const double* hi;
  const std::size_t* capacity;
  double* const* place;
  std::size_t* fill;
  std::size_t* at_lo;
  std::size_t* at_hi;

  void keep(double v) const {
    std::size_t j = 0;
    while (v > hi[j]) ++j;
    if (v == lo[j]) {
      ++at_lo[j];
    } else if (v == hi[j]) {
      ++at_hi[j];
    } else {
      const std::size_t at = fill[j] < capacity[j] ? fill[j] : capacity[j];
      place[j][at] = v;
      ++fill[j];
    }
  }
};

// The pass over x[from, to) for B brackets: counts the elements >= each
// lo, gathers those inside a bracket and returns the number of NaN. A NaN
// is neither >= lo nor <= hi, so it counts as above every bracket, which is
// its place in the arrangement.
template <int B>
std::size_t bracket_pass(const double* x, std::size_t from, std::size_t to,
                         std::vector<Bracket>& brackets, double* buffer) {
  double lo[B], hi[B + 1];
  std::size_t capacity[B], fill[B], at_least[B], at_lo[B], at_hi[B];
  double* place[B];
  for (int j = 0; j < B; ++j) {
    lo[j] = brackets[j].lo;
    hi[j] = brackets[j].hi;
    capacity[j] = brackets[j].capacity;
    place[j] = buffer + brackets[j].offset;
    fill[j] = at_least[j] = at_lo[j] = at_hi[j] = 0;
  }
  hi[B] = std::numeric_limits<double>::infinity();
  const Keeper keeper = {lo, hi, capacity, place, fill, at_lo, at_hi};
  std::size_t nans = 0;
  std::size_t i = from;
#ifdef TOLVANE_SSE2
  {
    __m128d vlo[B], vhi[B];
    __m128i count[B];
    for (int j = 0; j < B; ++j) {
      vlo[j] = _mm_set1_pd(lo[j]);
      vhi[j] = _mm_set1_pd(hi[j]);
      count[j] = _mm_setzero_si128();
    }
    __m128i nan_count = _mm_setzero_si128();
    // four elements a step; a comparison's all-ones lane is -1, so
    // subtracting it counts
    for (; i + 4 <= to; i += 4) {
      const __m128d v0 = _mm_loadu_pd(x + i);
      const __m128d v1 = _mm_loadu_pd(x + i + 2);
      __m128d in0 = _mm_setzero_pd(), in1 = _mm_setzero_pd();
      for (int j = 0; j < B; ++j) {
        const __m128d g0 = _mm_cmpge_pd(v0, vlo[j]);
        const __m128d g1 = _mm_cmpge_pd(v1, vlo[j]);
        count[j] = _mm_sub_epi64(count[j], _mm_castpd_si128(g0));
        count[j] = _mm_sub_epi64(count[j], _mm_castpd_si128(g1));
        in0 = _mm_or_pd(in0, _mm_and_pd(g0, _mm_cmple_pd(v0, vhi[j])));
        in1 = _mm_or_pd(in1, _mm_and_pd(g1, _mm_cmple_pd(v1, vhi[j])));
      }
      nan_count = _mm_sub_epi64(
          nan_count, _mm_castpd_si128(_mm_cmpunord_pd(v0, v0)));
      nan_count = _mm_sub_epi64(
          nan_count, _mm_castpd_si128(_mm_cmpunord_pd(v1, v1)));
      const int inside = _mm_movemask_pd(in0) | (_mm_movemask_pd(in1) << 2);
      if (inside) {
        for (int t = 0; t < 4; ++t) {
          if ((inside >> t) & 1) keeper.keep(x[i + t]);
        }
      }
    }
    std::uint64_t lanes[2];
    for (int j = 0; j < B; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), count[j]);
      at_least[j] = static_cast<std::size_t>(lanes[0] + lanes[1]);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), nan_count);
    nans = static_cast<std::size_t>(lanes[0] + lanes[1]);
  }
#endif
  for (; i < to; ++i) {
    const double v = x[i];
    if (is_nan(v)) {
      ++nans;
      continue;
    }
    bool inside = false;
    for (int j = 0; j < B; ++j) {
      const bool above_lo = v >= lo[j];
      at_least[j] += above_lo;
      inside = inside || (above_lo && v <= hi[j]);
    }
    if (inside) keeper.keep(v);
  }
  for (int j = 0; j < B; ++j) {
    brackets[j].at_least_lo += at_least[j];
    brackets[j].at_lo += at_lo[j];
    brackets[j].at_hi += at_hi[j];
    brackets[j].inside += fill[j];
  }
  return nans;
}

inline std::size_t bracket_pass(const double* x, std::size_t from,
                                std::size_t to, std::vector<Bracket>& brackets,
                                double* buffer) {
  TOLVANE_ASSERT(brackets.size() >= 1 &&
                 brackets.size() <= tuning::max_brackets);
  switch (brackets.size()) {
    case 1: return bracket_pass<1>(x, from, to, brackets, buffer);
    case 2: return bracket_pass<2>(x, from, to, brackets, buffer);
    case 3: return bracket_pass<3>(x, from, to, brackets, buffer);
    case 4: return bracket_pass<4>(x, from, to, brackets, buffer);
    case 5: return bracket_pass<5>(x, from, to, brackets, buffer);
    case 6: return bracket_pass<6>(x, from, to, brackets, buffer);
    case 7: return bracket_pass<7>(x, from, to, brackets, buffer);
    default: return bracket_pass<8>(x, from, to, brackets, buffer);
  }
}

// The ordered start of the sample, ascending from `first` to `last`, counted
// and gathered by binary search instead of by the pass.
template <typename It>
void bracket_ordered(It first, It last, std::vector<Bracket>& brackets,
                     double* buffer) {
  for (std::size_t j = 0; j < brackets.size(); ++j) {
    Bracket& b = brackets[j];
    const It from = std::lower_bound(first, last, b.lo);
    const It past_lo = std::upper_bound(from, last, b.lo);
    const It at_hi = std::lower_bound(past_lo, last, b.hi);
    const It to = std::upper_bound(at_hi, last, b.hi);
    b.at_least_lo += static_cast<std::size_t>(last - from);
    b.at_lo += static_cast<std::size_t>(past_lo - from);
    b.at_hi += static_cast<std::size_t>(to - at_hi);
    for (It it = past_lo; it != at_hi; ++it) {
      const std::size_t at = b.inside < b.capacity ? b.inside : b.capacity;
      buffer[b.offset + at] = *it;
      ++b.inside;
    }
  }
}

// A key range that holds a missed rank, and the count of keys below it.
struct Boundary {
  std::uint64_t key;
  std::size_t below;
};

// The ranks of the wants, from one pass over the data after the ordered
// start `run`.
inline void select_by_brackets(const double* x, std::size_t n, Run run,
                               const std::vector<Want>& wants,
                               double* value) {
  Sample sample = draw_sample(x, n, bracket_sample_size(n));
  std::vector<Bracket> brackets = place_brackets(sample, n, wants);
  std::vector<double>().swap(sample.numbers);
  const Bracket& last_bracket = brackets.back();
  std::vector<double> buffer(last_bracket.offset + last_bracket.capacity + 1);

  const std::size_t nans =
      bracket_pass(x, run.length, n, brackets, buffer.data());
  if (run.descending) {
    bracket_ordered(std::reverse_iterator<const double*>(x + run.length),
                    std::reverse_iterator<const double*>(x), brackets,
                    buffer.data());
  } else {
    bracket_ordered(x, x + run.length, brackets, buffer.data());
  }
  const std::size_t numbers = n - nans;

  // the ranks inside their brackets, and the boundaries that the exact
  // counts give for those outside
  std::vector<Want> missed;
  std::vector<Boundary> bounds;
  Boundary start = {0, 0};
  bounds.push_back(start);
  std::vector<Want> own;
  for (std::size_t i = 0; i < brackets.size(); ++i) {
    const Bracket& b = brackets[i];
    // the bracket's ranks: ties of lo from `below`, then the gathered,
    // then ties of hi
    const std::size_t below = numbers - b.at_least_lo;
    const std::size_t between = below + b.at_lo;
    const std::size_t ties_hi = between + b.inside;
    const std::size_t past = ties_hi + b.at_hi;
    const bool whole = b.inside <= b.capacity;
    Boundary at_lo = {lower_key(b.lo), below};
    Boundary past_hi = {upper_key(b.hi) + 1, past};
    bounds.push_back(at_lo);
    bounds.push_back(past_hi);
    own.clear();
    for (std::size_t j = b.first_want; j < b.end_want; ++j) {
      const std::size_t r = wants[j].rank;
      if (r >= numbers) {
        value[wants[j].out] = first_nan(x, n);
      } else if (r >= below && r < between) {
        value[wants[j].out] = b.lo;
      } else if (whole && r >= between && r < ties_hi) {
        Want w = {r - between, wants[j].out};
        own.push_back(w);
      } else if (r >= ties_hi && r < past) {
        value[wants[j].out] = b.hi;
      } else {
        missed.push_back(wants[j]);
      }
    }
    double* const kept = buffer.data() + b.offset;
    multiselect(kept, 0, b.inside < b.capacity ? b.inside : b.capacity,
                own.data(), own.size());
    for (std::size_t j = 0; j < own.size(); ++j) {
      value[own[j].out] = kept[own[j].rank];
    }
  }
  if (missed.empty()) return;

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
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_BRACKETS_H
