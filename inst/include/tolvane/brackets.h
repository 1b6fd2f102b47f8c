// The method "brackets": a sample places, around each group of wanted
// ranks, a bracket of two values that holds the group with a wide margin;
// one pass over the data counts the elements below every bracket and
// gathers those inside, and the ranks are selected among the gathered.
// Ties that the sample shows at a bracket's end are counted, not gathered.
// Ranks that their bracket missed, and the brackets' ranks when the
// gathered overflow their room, lie in exact key ranges with exact counts
// that the pass learned; one more pass takes them all, with new brackets
// from a second sample's numbers inside each range, and what it leaves is
// returned with those ranges.

#ifndef TOLVANE_BRACKETS_H
#define TOLVANE_BRACKETS_H

#include "private/in_memory.h"
#include "private/keys.h"
#include "private/sample.h"
#include "private/threshold_pass.h"
#include "tuning.h"
#include "wants.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

namespace tolvane {
namespace detail {

// The size of the bracket sample for n elements.
inline std::size_t bracket_sample_size(std::size_t n) {
  const double root = std::sqrt(static_cast<double>(n));
  std::size_t s = static_cast<std::size_t>(root) * tuning::sample_per_root;
  if (s > n / tuning::sample_share) s = n / tuning::sample_share;
  if (s < tuning::min_sample) s = tuning::min_sample;
  if (s > tuning::max_sample) s = tuning::max_sample;
  return s < n ? s : n;
}

// Of how many consecutive places of the bracket sample of s a pass's
// sample takes one (tuning::sample_cost), where the widths of its
// brackets add up to `spread` (for the first pass, the sum of
// sqrt(f (1 - f)) over its ranks at f of the data) and the sample keeps
// at least `fewest` places.
inline std::size_t sample_every_for(std::size_t s, std::size_t n,
                                    double spread, double fewest) {
  const double size = static_cast<double>(n);
  const double least = std::cbrt(
      3 * spread * size / static_cast<double>(tuning::sample_cost));
  const double within =
      6 * static_cast<double>(tuning::sample_gather_share) * spread;
  fewest = std::max(std::max(std::max(least * least, within * within),
                             static_cast<double>(tuning::min_sample)),
                    fewest);
  const double every = std::floor(static_cast<double>(s) / fewest);
  const std::size_t most = tuning::max_sample_every;
  return every < 1 ? 1
         : every > static_cast<double>(most) ? most
                                             : static_cast<std::size_t>(every);
}

// The sum of sqrt(f (1 - f)) over the wants, each at f of the `count`
// keys of a range with `below` keys under it; a want next to the one
// before it counts once (the two share a bracket).
inline double spread_of(const std::vector<Want>& wants, std::size_t below,
                        std::size_t count) {
  const double size = static_cast<double>(count);
  double spread = 0;
  for (std::size_t j = 0; j < wants.size(); ++j) {
    if (j > 0 && wants[j].rank - wants[j - 1].rank <= 1) continue;
    TOLVANE_ASSERT(wants[j].rank >= below && wants[j].rank - below < count);
    const double f = static_cast<double>(wants[j].rank - below) / size;
    spread += std::sqrt(f * (1 - f));
  }
  return spread;
}

// The same for the first pass, whose brackets lie among all n elements.
inline std::size_t bracket_sample_every(std::size_t n, std::size_t s,
                                        const std::vector<Want>& wants) {
  return sample_every_for(s, n, spread_of(wants, 0, n), 0);
}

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

// The spans of the wants, merged where they overlap; a span contains its
// rank's expected place, so the wants of one span are consecutive.
inline std::vector<Span> spans_of(const Sample& sample, std::size_t n,
                                  const std::vector<Want>& wants) {
  std::vector<Span> spans;
  for (std::size_t j = 0; j < wants.size(); ++j) {
    Span span = span_of(wants[j].rank, n, sample.size, sample.numbers.size());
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
  return spans;
}

// Puts the sampled numbers at the spans' ends, and at their inner
// neighbours (which show ties), where a sort of the sample would.
inline void select_span_ends(Sample& sample, const std::vector<Span>& spans) {
  const std::ptrdiff_t top = static_cast<std::ptrdiff_t>(sample.numbers.size());
  std::vector<Want> places;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::ptrdiff_t ends[4] = {spans[i].lo, spans[i].lo + 1,
                                    spans[i].hi - 1, spans[i].hi};
    for (int e = 0; e < 4; ++e) {
      if (ends[e] < 0 || ends[e] >= top) continue;
      const std::size_t at = static_cast<std::size_t>(ends[e]);
      if (places.empty() || places.back().rank < at) {
        Want w = {at, 0};
        places.push_back(w);
      }
    }
  }
  multiselect(sample.numbers.data(), 0, sample.numbers.size(), places.data(),
              places.size());
}

// A bracket [lo, hi] of values. An end whose ties are counted has its own
// slot in the pass; the elements between are gathered.
struct Bracket {
  double lo, hi;
  std::size_t first_want, end_want;  // wants[first_want, end_want)
  std::ptrdiff_t from, to;           // its places in the sample
  bool tied_lo, tied_hi;  // the sample holds lo, or hi, more than once
  bool count_lo, count_hi;           // its ties are counted
  std::size_t sampled_lo, sampled_hi;  // how often the sample holds each
  std::size_t room;                  // its share of the gather buffer

  bool one_value() const { return lo == hi; }
};

// The brackets of the spans, disjoint and in ascending order: spans apart
// as places may touch as values, and are merged then.
inline std::vector<Bracket> brackets_of(const Sample& sample,
                                        const std::vector<Span>& spans) {
  const double infinity = std::numeric_limits<double>::infinity();
  const double* sorted = sample.numbers.data();
  const std::ptrdiff_t top = static_cast<std::ptrdiff_t>(sample.numbers.size());
  std::vector<Bracket> brackets;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Span& span = spans[i];
    Bracket b;
    b.lo = span.lo < 0 ? -infinity : sorted[span.lo];
    b.hi = span.hi >= top ? infinity : sorted[span.hi];
    b.first_want = span.first_want;
    b.end_want = span.end_want;
    b.from = span.lo;
    b.to = span.hi;
    b.tied_lo = span.lo >= 0 && span.lo + 1 < top &&
                sorted[span.lo] == sorted[span.lo + 1];
    b.tied_hi = span.hi < top && span.hi - 1 >= 0 &&
                sorted[span.hi] == sorted[span.hi - 1];
    b.count_lo = b.count_hi = false;
    b.sampled_lo = span.lo >= 0 ? 1 : 0;
    b.sampled_hi = span.hi < top ? 1 : 0;
    b.room = 0;
    while (!brackets.empty() && b.lo <= brackets.back().hi) {
      const Bracket& last = brackets.back();
      b.lo = std::min(b.lo, last.lo);
      b.hi = std::max(b.hi, last.hi);
      b.first_want = last.first_want;
      b.tied_lo = last.tied_lo;
      b.sampled_lo = last.sampled_lo;
      b.from = std::min(b.from, last.from);
      brackets.pop_back();
    }
    brackets.push_back(b);
  }
  return brackets;
}

// Threshold comparisons a bracket takes without counted ties: where it
// starts, and just past its upper end (none past +Inf); a bracket of one
// value counts its ties with the same two.
inline int base_thresholds(const Bracket& b) {
  const double infinity = std::numeric_limits<double>::infinity();
  return 1 + (b.hi == infinity ? 0 : 1);
}

// How often the sample holds each tied end, and which ties are counted:
// those the sample shows most often, while the pass has thresholds left,
// if it shows them in at least a tuning::tie_share-th of its numbers (or
// `seldom_too`). The ties of the others are gathered.
inline void choose_counted_ties(std::vector<Bracket>& brackets,
                                const Sample& sample, bool seldom_too) {
  std::vector<double> tied;
  for (std::size_t j = 0; j < brackets.size(); ++j) {
    if (brackets[j].tied_lo) tied.push_back(brackets[j].lo);
    if (brackets[j].tied_hi && !brackets[j].one_value()) {
      tied.push_back(brackets[j].hi);
    }
  }
  int used = 0;
  for (std::size_t j = 0; j < brackets.size(); ++j) {
    used += base_thresholds(brackets[j]);
    brackets[j].count_lo = brackets[j].one_value();
    brackets[j].count_hi = false;
  }
  if (tied.empty()) return;
  std::sort(tied.begin(), tied.end());
  tied.erase(std::unique(tied.begin(), tied.end()), tied.end());
  std::vector<std::size_t> times(tied.size(), 0);
  for (std::size_t i = 0; i < sample.numbers.size(); ++i) {
    const double v = sample.numbers[i];
    for (std::size_t e = 0; e < tied.size(); ++e) times[e] += v == tied[e];
  }
  struct End {
    std::size_t times, bracket;
    bool upper;
  };
  std::vector<End> ends;
  for (std::size_t j = 0; j < brackets.size(); ++j) {
    Bracket& b = brackets[j];
    for (int upper = 0; upper < 2; ++upper) {
      if (!(upper ? b.tied_hi : b.tied_lo)) continue;
      const double v = upper ? b.hi : b.lo;
      const std::size_t t = times[static_cast<std::size_t>(
          std::lower_bound(tied.begin(), tied.end(), v) - tied.begin())];
      (upper ? b.sampled_hi : b.sampled_lo) = t;
      if (!b.one_value()) {
        End e = {t, j, upper == 1};
        ends.push_back(e);
      }
    }
  }
  std::stable_sort(ends.begin(), ends.end(), [](const End& a, const End& c) {
    return a.times > c.times;
  });
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (used + 1 > static_cast<int>(tuning::max_thresholds)) break;
    // a tie that the sample shows seldom costs less to gather than a
    // threshold costs the pass
    if (!seldom_too &&
        ends[i].times * tuning::tie_share < sample.numbers.size()) {
      break;
    }
    Bracket& b = brackets[ends[i].bracket];
    (ends[i].upper ? b.count_hi : b.count_lo) = true;
    ++used;
  }
}

// Each bracket's room in the gather buffer, for the sampled numbers that
// it gathers (strictly inside, and its ends' ties unless counted), scaled
// to the data: their expected count, tuning::room_sigmas of its standard
// deviations (the count between two sample order statistics w places
// apart is about Gamma(w) times n / s), and a few places more. Returns the
// sum.
inline std::size_t size_rooms(std::vector<Bracket>& brackets,
                              const Sample& sample, std::size_t n) {
  const std::ptrdiff_t top = static_cast<std::ptrdiff_t>(sample.numbers.size());
  std::size_t total = 0;
  for (std::size_t j = 0; j < brackets.size(); ++j) {
    Bracket& b = brackets[j];
    if (b.one_value()) continue;
    const std::size_t from = static_cast<std::size_t>(std::max<std::ptrdiff_t>(b.from, 0));
    const std::size_t to = static_cast<std::size_t>(std::min(b.to + 1, top));
    std::size_t inside = 0;
    for (std::size_t i = from; i < to; ++i) {
      inside += sample.numbers[i] > b.lo && sample.numbers[i] < b.hi;
    }
    // the open ends reach past the sample's least or greatest number
    const double w = static_cast<double>(
        inside + (b.count_lo ? 0 : b.sampled_lo) +
        (b.count_hi ? 0 : b.sampled_hi) + (b.from < 0 ? 1 : 0) +
        (b.to >= top ? 1 : 0) + 1);
    const double expected =
        (w + tuning::room_sigmas * std::sqrt(w) + 4) *
        static_cast<double>(n) / static_cast<double>(sample.size);
    b.room = std::min(static_cast<std::size_t>(expected) +
                          tuning::bracket_slack_elements,
                      n);
    total += b.room;
  }
  return total;
}

// The thresholds of one pass, ascending. An element's slot is the number
// of thresholds at or below it (a NaN is below all: slot 0); a bracket's
// gathered elements fill one slot, whose bit is set in `gathering`, and a
// counted tie fills one slot of its own.
struct Thresholds {
  double t[tuning::max_thresholds];
  int count;
  std::uint64_t gathering;
  // per bracket: the threshold where it starts, where its gathered
  // elements start and end (the one past them), and the one past its upper
  // end; `never` stands for a threshold above +Inf, which nothing reaches
  int start[tuning::max_brackets], gather_from[tuning::max_brackets],
      gather_to[tuning::max_brackets], past[tuning::max_brackets];
};

enum : int { never = tuning::max_thresholds };

inline int add_threshold(Thresholds& th, double v) {
  TOLVANE_ASSERT(th.count < static_cast<int>(tuning::max_thresholds));
  th.t[th.count] = v;
  return th.count++;
}

// The threshold just above v.
inline int add_past(Thresholds& th, double v) {
  const double infinity = std::numeric_limits<double>::infinity();
  return v == infinity ? never : add_threshold(th, std::nextafter(v, infinity));
}

inline Thresholds thresholds_of(const std::vector<Bracket>& brackets) {
  TOLVANE_ASSERT(brackets.size() <= tuning::max_brackets);
  Thresholds th;
  th.count = 0;
  th.gathering = 0;
  for (std::size_t j = 0; j < brackets.size(); ++j) {
    const Bracket& b = brackets[j];
    th.start[j] = add_threshold(th, b.lo);
    if (b.one_value()) {
      th.gather_from[j] = th.gather_to[j] = th.past[j] = add_past(th, b.lo);
      continue;
    }
    th.gather_from[j] = b.count_lo ? add_past(th, b.lo) : th.start[j];
    th.gathering |= static_cast<std::uint64_t>(1) << (th.gather_from[j] + 1);
    if (b.count_hi) {
      th.gather_to[j] = add_threshold(th, b.hi);
      th.past[j] = add_past(th, b.hi);
    } else {
      th.gather_to[j] = th.past[j] = add_past(th, b.hi);
    }
  }
  for (int i = th.count; i < static_cast<int>(tuning::max_thresholds); ++i) {
    th.t[i] = std::numeric_limits<double>::quiet_NaN();
  }
  return th;
}

// The ordered start of the sample, ascending from `first` to `last`,
// counted and gathered by binary search instead of by the pass.
template <typename It>
void bracket_ordered(It first, It last, const Thresholds& th, Gather& gather,
                     std::size_t* at_least) {
  std::vector<It> at(static_cast<std::size_t>(th.count) + 1, last);
  for (int i = 0; i < th.count; ++i) {
    at[static_cast<std::size_t>(i)] =
        std::lower_bound(i == 0 ? first : at[static_cast<std::size_t>(i - 1)],
                         last, th.t[i]);
    at_least[i] += static_cast<std::size_t>(last - at[static_cast<std::size_t>(i)]);
  }
  for (int slot = 1; slot <= th.count; ++slot) {
    if (!((th.gathering >> slot) & 1)) continue;
    for (It it = at[static_cast<std::size_t>(slot - 1)];
         it < at[static_cast<std::size_t>(slot)]; ++it) {
      gather.place[gather.fill < gather.room ? gather.fill : gather.room] = *it;
      ++gather.fill;
    }
  }
}

// One pass over the sample into `buffer`: the thresholds' counts, the
// gathered and the totals, with the ordered start `run` read by binary
// search. When the gathered fill the buffer, it grows to the room that the
// rest of the data would take at the share gathered so far, the old and the
// new buffer within `budget` elements, and the pass goes on from where it
// stopped; only past the budget do the gathered overflow (`fill` then
// exceeds the room).
inline PassTotals pass_over(const double* x, std::size_t n, Run run,
                            const Thresholds& th, Scratch<double>& buffer,
                            Gather& gather, std::size_t budget,
                            std::size_t* at_least, bool ends) {
  const double infinity = std::numeric_limits<double>::infinity();
  PassTotals totals = {0, infinity, -infinity};
  if (run.length > 0) {
    const double first = x[0], last = x[run.length - 1];
    totals.least = run.descending ? last : first;
    totals.greatest = run.descending ? first : last;
  }
  if (run.descending) {
    bracket_ordered(std::reverse_iterator<const double*>(x + run.length),
                    std::reverse_iterator<const double*>(x), th, gather,
                    at_least);
  } else {
    bracket_ordered(x, x + run.length, th, gather, at_least);
  }
  const std::size_t all = std::numeric_limits<std::size_t>::max();
  std::size_t from = run.length;
  for (;;) {
    const bool grows = th.gathering != 0 && gather.fill <= gather.room &&
                       gather.room < budget / 2;
    gather.limit = grows ? gather.room : all;
    threshold_pass(x, from, n, th.t, th.count, th.gathering, gather,
                   at_least, totals, ends);
    if (gather.stopped == n) return totals;
    // the share gathered so far, over the rest, and an eighth more (the
    // ordered start alone may have filled the buffer)
    const std::size_t read =
        std::max<std::size_t>(gather.stopped - run.length, 1);
    const double share =
        static_cast<double>(gather.fill) / static_cast<double>(read);
    const double wanted = std::min(
        static_cast<double>(gather.fill) +
            1.125 * share * static_cast<double>(n - gather.stopped) +
            static_cast<double>(tuning::bracket_slack_elements),
        static_cast<double>(budget));
    std::size_t room = std::max(gather.room + gather.room / 2,
                                static_cast<std::size_t>(wanted));
    // the old buffer and the new one are held at once while it grows,
    // which copies the gathered alone (the places past them hold nothing)
    room = std::min(room, budget - gather.room);
    buffer.resize(gather.fill);
    buffer.resize(room + tuning::gather_spare);
    gather.place = buffer.data();
    gather.room = room;
    from = gather.stopped;
  }
}

// What the counts say of a bracket, as ranks of the arrangement: below it,
// its counted ties of lo, its gathered, its counted ties of hi, then past
// it.
struct Counted {
  std::size_t below, between, ties_hi, past;
};

inline Counted counted(const Thresholds& th, std::size_t j,
                       const std::size_t* at_least, std::size_t numbers) {
  Counted c;
  c.below = numbers - at_least[th.start[j]];
  c.between = numbers - at_least[th.gather_from[j]];
  c.ties_hi = numbers - at_least[th.gather_to[j]];
  c.past = numbers - at_least[th.past[j]];
  return c;
}

// The first key at or above a threshold value, as comparisons see it.
inline std::uint64_t key_from(const Thresholds& th, int i) {
  return i == never ? key_of(std::numeric_limits<double>::infinity()) + 1
                    : lower_key(th.t[i]);
}

inline Unsettled select_by_brackets(const double* x, std::size_t n, Run run,
                                    const std::vector<Want>& all_wants,
                                    double* value);

// The share of n elements that the brackets of `wants` are expected to
// gather, from the widths of their spans (merged where they overlap) in
// the sample that select_by_brackets() would draw.
inline double expected_share(std::size_t n, const std::vector<Want>& wants) {
  const std::size_t s = bracket_sample_size(n);
  const std::size_t taken = s / bracket_sample_every(n, s, wants);
  std::ptrdiff_t width = 0, end = -2;
  for (std::size_t j = 0; j < wants.size(); ++j) {
    const Span span = span_of(wants[j].rank, n, taken, taken);
    if (span.hi > end) width += span.hi - std::max(span.lo, end);
    end = std::max(end, span.hi);
  }
  return static_cast<double>(width) / static_cast<double>(taken);
}

// The wanted ranks `own` of the gathered a[0, n), which hold no NaN: where
// they are many (tuning::rebracket_from) and their own brackets would
// gather little of them (tuning::rebracket_share), by those brackets
// (another sample and pass, over a few percent of the data); what those
// leave, or all of them otherwise, by selection in place. The brackets'
// gathered are at most a quarter of what they are drawn from, so each such
// round works on a quarter or less of the round before.
inline void select_gathered(double* a, std::size_t n, std::vector<Want>& own,
                            double* value) {
  const double most = 1 / static_cast<double>(tuning::rebracket_share);
  if (n >= tuning::rebracket_from && !own.empty() &&
      expected_share(n, own) <= most) {
    const Run none = {0, false};
    const Unsettled left = select_by_brackets(a, n, none, own, value);
    own.clear();
    for (std::size_t i = 0; i < left.size(); ++i) {
      own.insert(own.end(), left[i].wants.begin(), left[i].wants.end());
    }
    std::sort(own.begin(), own.end(),
              [](const Want& p, const Want& q) { return p.rank < q.rank; });
  }
  multiselect(a, 0, n, own.data(), own.size());
  for (std::size_t i = 0; i < own.size(); ++i) {
    value[own[i].out] = a[own[i].rank];
  }
}

// Settles what the pass's counts and the gathered settle; returns the rest
// as ranges with exact counts, in ascending order. A rank is settled by the
// bracket whose counts hold it, which need not be its own: a sample unlike
// the data can place a rank's bracket far from it and inside another.
inline Unsettled settle_brackets(const std::vector<Bracket>& brackets,
                                 const Thresholds& th,
                                 const std::size_t* at_least,
                                 std::size_t numbers,
                                 const std::vector<Want>& wants,
                                 Gather& gather, const double* x,
                                 std::size_t n, double* value) {
  const bool whole = gather.fill <= gather.room;
  const std::size_t m = brackets.size();
  std::vector<Counted> counts(m);
  std::vector<std::size_t> offset(m + 1, 0);
  for (std::size_t j = 0; j < m; ++j) {
    counts[j] = counted(th, j, at_least, numbers);
    offset[j + 1] = offset[j] + (counts[j].ties_hi - counts[j].between);
  }
  TOLVANE_ASSERT(!whole || offset[m] == gather.fill);

  // the brackets' counts cut the ranks into the brackets and the gaps
  // between them, both in ascending order, as the wants are
  Unsettled left;
  std::vector<Want> own;
  std::vector<Range> overflowed(m);
  for (std::size_t j = 0; j < m; ++j) {
    Range range = {key_from(th, th.gather_from[j]),
                   key_from(th, th.gather_to[j]) - 1, counts[j].between,
                   counts[j].ties_hi - counts[j].between, std::vector<Want>()};
    overflowed[j] = range;
  }
  std::size_t j = 0;
  Range gap = {0, 0, 0, 0, std::vector<Want>()};
  for (std::size_t w = 0; w < wants.size(); ++w) {
    const std::size_t r = wants[w].rank;
    if (r >= numbers) {
      value[wants[w].out] = first_nan(x, n);
      continue;
    }
    while (j < m && counts[j].past <= r) ++j;
    if (j < m && r >= counts[j].below) {
      const Counted& c = counts[j];
      if (r < c.between) {
        value[wants[w].out] = brackets[j].lo;
      } else if (r >= c.ties_hi) {
        value[wants[w].out] = brackets[j].hi;
      } else if (whole) {
        Want at = {offset[j] + (r - c.between), wants[w].out};
        own.push_back(at);
      } else {
        overflowed[j].wants.push_back(wants[w]);
      }
      continue;
    }
    // between the brackets j - 1 and j (or past the last)
    const std::uint64_t lo = j == 0 ? 0 : key_from(th, th.past[j - 1]);
    const std::size_t below = j == 0 ? 0 : counts[j - 1].past;
    if (gap.wants.empty() || gap.lo != lo) {
      if (!gap.wants.empty()) left.push_back(gap);
      const std::uint64_t hi =
          j == m ? key_of(std::numeric_limits<double>::infinity())
                 : key_from(th, th.start[j]) - 1;
      const std::size_t end = j == m ? numbers : counts[j].below;
      TOLVANE_ASSERT(lo <= hi && below < end);
      Range next = {lo, hi, below, end - below, std::vector<Want>()};
      gap = next;
    }
    gap.wants.push_back(wants[w]);
  }
  if (!gap.wants.empty()) left.push_back(gap);
  for (std::size_t b = 0; b < m; ++b) {
    if (!overflowed[b].wants.empty()) left.push_back(overflowed[b]);
  }
  if (whole) select_gathered(gather.place, gather.fill, own, value);
  std::sort(left.begin(), left.end(), [](const Range& p, const Range& q) {
    return p.lo < q.lo;
  });
  return left;
}

// The least and the greatest number of a range's keys, as comparisons
// see them.
inline double least_of(const Range& range) {
  return range.lo <= minus_infinity_key
             ? -std::numeric_limits<double>::infinity()
             : value_of(range.lo);
}
inline double greatest_of(const Range& range) {
  return range.hi >= plus_infinity_key
             ? std::numeric_limits<double>::infinity()
             : value_of(range.hi);
}

// The brackets of a range's wants, drawn from the numbers of the sample
// that fall inside it: their places among those numbers, scaled to the
// range's exact count. Brackets reach no further than the range. Returns
// false where the sample holds too few of its numbers to tell.
inline bool brackets_within(const Range& range, const Sample& sample,
                            std::size_t first_want,
                            std::vector<Bracket>& brackets) {
  const double lo = least_of(range), hi = greatest_of(range);
  // without a branch on the number: the sample that a wrong bracket sent
  // here splits unpredictably around the range, and at 1e6 the branch and
  // the growing vector took 0.23 ms for a sample of 32 000, a tenth of
  // the call
  const std::size_t m = sample.numbers.size();
  Sample inside = {std::vector<double>(m), 0};
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const double v = sample.numbers[i];
    inside.numbers[kept] = v;
    kept += static_cast<std::size_t>((v >= lo) & (v <= hi));
  }
  inside.numbers.resize(kept);
  inside.size = kept;
  if (inside.size < tuning::min_sample_within) return false;
  std::vector<Want> local(range.wants);
  for (std::size_t j = 0; j < local.size(); ++j) local[j].rank -= range.below;
  const std::vector<Span> spans = spans_of(inside, range.count, local);
  select_span_ends(inside, spans);
  std::vector<Bracket> own = brackets_of(inside, spans);
  const std::ptrdiff_t top = static_cast<std::ptrdiff_t>(inside.size);
  for (std::size_t j = 0; j < own.size(); ++j) {
    if (own[j].from < 0) own[j].lo = lo;
    if (own[j].to >= top) own[j].hi = hi;
    own[j].first_want += first_want;
    own[j].end_want += first_want;
  }
  choose_counted_ties(own, inside, false);
  size_rooms(own, inside, range.count);
  brackets.insert(brackets.end(), own.begin(), own.end());
  return true;
}

// A bracket of a whole range, which its exact count sizes.
inline Bracket whole_bracket(const Range& range, std::size_t first_want) {
  Bracket b;
  b.lo = least_of(range);
  b.hi = greatest_of(range);
  b.first_want = first_want;
  b.end_want = first_want + range.wants.size();
  b.from = b.to = 0;
  b.tied_lo = b.tied_hi = b.count_lo = b.count_hi = false;
  b.sampled_lo = b.sampled_hi = 0;
  b.room = range.count;
  return b;
}

// The ranges that the first pass left, taken in one more pass: a range too
// large to gather whole (which the buckets would count first, then gather)
// takes new brackets from the numbers inside it of a second sample, at
// other places (the first has placed a bracket wrong, and data can hold
// values at its places unlike the rest), and the others are gathered whole
// alongside. Returns the ranges as they came, with only
// the wants still unsettled, or untouched when the pass would take more
// brackets or thresholds than it has, or gather too much.
inline Unsettled bracket_again(const double* x, std::size_t n, Run run,
                               std::size_t numbers, const Unsettled& left,
                               double* value) {
  // the second sample takes fewer places, as the first does, for the
  // brackets of the ranges too large to gather whole: a rank at f of a
  // range of a share q of the data gathers in proportion to
  // sqrt(q f (1 - f)), and the sample keeps enough numbers inside the
  // smallest range
  bool large = false;
  double spread = 0, fewest = 0;
  const double size = static_cast<double>(n);
  for (std::size_t i = 0; i < left.size(); ++i) {
    const Range& range = left[i];
    large = large || range.count > n / tuning::bucket_share;
    if (range.count == unknown_count ||
        range.count <= n / tuning::bucket_share) {
      continue;
    }
    const double q = static_cast<double>(range.count) / size;
    fewest = std::max(fewest, 4 * tuning::min_sample_within / q);
    spread += std::sqrt(q) * spread_of(range.wants, range.below, range.count);
  }
  if (!large) return left;
  const std::size_t s = bracket_sample_size(n);
  const Sample sample = draw_sample(x, n, s, second_walk,
                                    sample_every_for(s, n, spread, fewest));
  std::vector<Bracket> brackets;
  std::vector<Want> wants;
  std::vector<std::size_t> taken;
  Unsettled kept;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const Range& range = left[i];
    bool ok = range.count != unknown_count &&
              least_of(range) < greatest_of(range);
    if (ok && range.count <= n / tuning::bucket_share) {
      brackets.push_back(whole_bracket(range, wants.size()));
    } else if (ok) {
      ok = brackets_within(range, sample, wants.size(), brackets);
    }
    if (!ok) {
      kept.push_back(range);
      continue;
    }
    taken.push_back(i);
    wants.insert(wants.end(), range.wants.begin(), range.wants.end());
  }
  int thresholds = 0;
  std::size_t room = 0;
  for (std::size_t j = 0; j < brackets.size(); ++j) {
    const Bracket& b = brackets[j];
    thresholds += base_thresholds(b) + (b.count_lo && !b.one_value()) +
                  b.count_hi;
    room += b.room;
  }
  if (taken.empty() || brackets.size() > tuning::max_brackets ||
      thresholds > static_cast<int>(tuning::max_thresholds) ||
      room > n / tuning::gather_share) {
    return left;
  }
  const Thresholds th = thresholds_of(brackets);
  Scratch<double> buffer(room + tuning::gather_spare);
  Gather gather = {buffer.data(), room, 0, 0, 0};
  std::size_t at_least[tuning::max_thresholds + 1] = {};
  pass_over(x, n, run, th, buffer, gather, n / tuning::many_gather_share,
            at_least, false);
  const Unsettled still = settle_brackets(brackets, th, at_least, numbers,
                                          wants, gather, x, n, value);
  // what is still unsettled goes on with the first pass's exact ranges
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < still.size(); ++i) {
    for (std::size_t w = 0; w < still[i].wants.size(); ++w) {
      open.push_back(still[i].wants[w].out);
    }
  }
  std::sort(open.begin(), open.end());
  for (std::size_t t = 0; t < taken.size(); ++t) {
    Range range = left[taken[t]];
    std::vector<Want> unsettled;
    for (std::size_t w = 0; w < range.wants.size(); ++w) {
      if (std::binary_search(open.begin(), open.end(), range.wants[w].out)) {
        unsettled.push_back(range.wants[w]);
      }
    }
    if (unsettled.empty()) continue;
    range.wants = unsettled;
    kept.push_back(range);
  }
  std::sort(kept.begin(), kept.end(), [](const Range& p, const Range& q) {
    return p.lo < q.lo;
  });
  return kept;
}

// The wants, from one pass over the data after the ordered start `run`,
// and one more for the ranks that their brackets missed. Ranks 0 and n - 1
// need no bracket: they are the least number and the greatest (or a NaN),
// which the pass finds anyway. Returns every want, having done nothing,
// when the brackets are more than one pass takes or would gather more than
// a tuning::gather_share-th of the data.
inline Unsettled select_by_brackets(const double* x, std::size_t n, Run run,
                                    const std::vector<Want>& all_wants,
                                    double* value) {
  std::vector<Want> wants, ends;
  for (std::size_t j = 0; j < all_wants.size(); ++j) {
    const std::size_t r = all_wants[j].rank;
    (r == 0 || r == n - 1 ? ends : wants).push_back(all_wants[j]);
  }
  std::vector<Bracket> brackets;
  std::size_t room = 0;
  Sample sample = {std::vector<double>(), 0};
  if (!wants.empty()) {
    const std::size_t s = bracket_sample_size(n);
    sample = draw_sample(x, n, s, first_walk,
                         bracket_sample_every(n, s, wants));
    const std::vector<Span> spans = spans_of(sample, n, wants);
    select_span_ends(sample, spans);
    brackets = brackets_of(sample, spans);
    if (brackets.size() > tuning::max_brackets) {
      return Unsettled(1, whole_range(n, all_wants));
    }
    choose_counted_ties(brackets, sample, false);
    room = size_rooms(brackets, sample, n);
    if (room > n / tuning::gather_share) {
      // ties seldom in the sample, but so many that gathering them all
      // would cost more than counting them
      choose_counted_ties(brackets, sample, true);
      room = size_rooms(brackets, sample, n);
    }
  }
  // brackets that would gather much (a sample of one value merges them all
  // into one from -Inf to +Inf, say) are left to the buckets
  if (n >= tuning::always_gather_below && room > n / tuning::gather_share) {
    return Unsettled(1, whole_range(n, all_wants));
  }
  const Thresholds th = thresholds_of(brackets);
  // and the places that take the writes that do not fit
  Scratch<double> buffer(room + tuning::gather_spare);
  Gather gather = {buffer.data(), room, 0, 0, 0};
  std::size_t at_least[tuning::max_thresholds + 1] = {};
  const std::size_t budget = n / tuning::many_gather_share;
  const PassTotals totals = pass_over(x, n, run, th, buffer, gather, budget,
                                      at_least, !ends.empty());

  const std::size_t numbers = n - totals.nans;
  for (std::size_t j = 0; j < ends.size(); ++j) {
    const std::size_t r = ends[j].rank;
    value[ends[j].out] = r >= numbers ? first_nan(x, n)
                         : r == 0     ? totals.least
                                      : totals.greatest;
  }
  const Unsettled left = settle_brackets(brackets, th, at_least, numbers,
                                         wants, gather, x, n, value);
  if (left.empty()) return left;
  Scratch<double>().swap(buffer);
  std::vector<double>().swap(sample.numbers);
  return bracket_again(x, n, run, numbers, left, value);
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_BRACKETS_H
