// Every method of the core, chosen by name, on one table of shapes, sizes
// and ranks, against the plain reference: each method must give the values
// of the full sort whatever the plan would have picked, and leave the
// sample as it was. Sizes sit at each tuning edge. Prints one line per
// failure and "N passed, N failed".
//   c++ -std=c++11 -O1 -DTOLVANE_DEBUG -I../../inst/include methods.cpp

#include <tolvane.h>

#include "reference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using tolvane::detail::Method;
namespace tuning = tolvane::tuning;

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> shape(const std::string& name, std::size_t n,
                          std::mt19937_64& g) {
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unif;
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double z = normal(g), u = unif(g);
    double v = z * std::pow(10.0, 6 * u - 3);
    if (name == "rounded") v = std::round((170 + 10 * z) * 10) / 10;
    if (name == "counts") v = std::floor(4 * u * u * u * 10);
    if (name == "zeros") v = u < 0.9 ? (i % 2 ? -0.0 : 0.0) : z;
    // one key so frequent that the buckets' passes count it apart
    if (name == "mostly_zero") v = u < 0.95 ? 0.0 : z;
    if (name == "infinite") v = u < 0.05 ? -inf : u < 0.1 ? inf : z;
    if (name == "half_nan") v = u < 0.5 ? (i % 3 ? nan : -nan) : z;
    if (name == "mostly_nan") v = i % 97 == 5 ? z : nan;
    if (name == "clusters" || name == "stray_negatives" ||
        name == "stray_positives")
      v = (1 + static_cast<int>(u * 5) * 0.75) * (1 + 1e-6 * unif(g));
    // more clusters than the AVX2 slots' unrolled loops take
    if (name == "many_clusters")
      v = (1 + static_cast<int>(u * 12) * 0.75) * (1 + 1e-6 * unif(g));
    // clusters within one binade, whose digits share one shift: the AVX2
    // slots add up the fields of two bounds (from 65536), and take those
    // of the first intervals of five from a table (from 300000); the five
    // clusters above take four bounds, and many_clusters eleven
    if (name == "clusters_of_3" || name == "clusters_of_6") {
      const int c = name[12] - '0';
      v = (2 + static_cast<int>(u * c) * (2.0 / c)) * (1 + 1e-6 * unif(g));
    }
    // clusters whose ranges lie too unevenly for the buckets' cells
    if (name == "uneven_strays") {
      const double at[] = {1, 1.001, 4, 1000};
      v = at[static_cast<int>(u * 4)] * (1 + 1e-6 * unif(g));
    }
    if (name == "three") v = static_cast<int>(u * 3) - 1;
    if (name == "one_value") v = -2.5;
    if (name == "subnormal") v = u * 1e-310;
    if (name == "outliers" && i % 1000 == 7) v = 1e300;
    // one number in 256 at -1e300 or 1e300: the buckets' first round takes
    // one digit over the rest, and these fall into its edge slots
    if (name == "stretched") {
      v = i % 256 == 7 ? (i / 256 % 2 ? 1e300 : -1e300) : z;
    }
    if (name == "timestamps") v = 1.7672256e9 + u * 3e7;
    if (name == "shifted_sample" || name == "wide_sample" ||
        name == "narrow_sample") {
      v = z;
    }
    if (name == "distinct_sample") v = std::floor(u * 8) / 8 + 1.0625;
    // values crowded around the median: a thirty-second of the data, which
    // the room takes once it grows, or a twelfth, which it cannot take
    const std::size_t crowd = name == "crowded_bracket" ? 32 : 12;
    if (name == "crowded_bracket" || name == "overcrowded_bracket") {
      v = i % crowd == 3 ? z / 1000 : z;
    }
    // against the buckets' depth-following digits: tight clusters on both
    // sides of zero with spread values between them, and one value
    // repeated so often that the sample shows its bucket as one value,
    // though the bucket also holds neighbours that differ in the last bits
    if (name == "signed_clusters") {
      v = u < 0.8 ? (u < 0.4 ? -1 : 1) * (1 + static_cast<int>(u * 10) * 0.5) *
                        (1 + 1e-7 * z)
                  : 10 * z;
    }
    if (name == "near_repeats") v = u < 0.3 ? 1.5 : u < 0.32 ? 1.5 + 1e-15 * z : z;
    x[i] = v;
  }
  // against the brackets: the places that their sample reads hold values
  // unlike the rest, shifted up or spread far wider (so that brackets miss
  // their ranks, or hold another bracket's), or narrower (so that ranks on
  // both sides miss, far out), or distinct among tied data (so that the
  // brackets overflow their rooms), or hold fewer of the values crowded
  // around the median than the rest (so that its room fills and grows).
  // The first three and the crowded ones are built against the first
  // sample, which the second pass's sample then mends; wide, narrow and
  // distinct samples are built against both, and leave ranks to the
  // buckets.
  const bool both = name == "wide_sample" || name == "narrow_sample" ||
                    name == "distinct_sample";
  const int walks = both ? 2
                    : name == "shifted_sample" || name == "crowded_bracket" ||
                            name == "overcrowded_bracket"
                        ? 1
                        : 0;
  for (int walk = 0; walk < walks; ++walk) {
    const std::size_t crowd = name == "crowded_bracket" ? 32 : 12;
    const std::vector<std::size_t> at = tolvane::detail::sample_places(
        n, tolvane::detail::bracket_sample_size(n),
        walk ? tolvane::detail::second_walk : tolvane::detail::first_walk);
    for (std::size_t i = 0; i < at.size(); ++i) {
      const double f = static_cast<double>(i) / static_cast<double>(at.size());
      const bool crowded = at[i] % crowd == 3;
      x[at[i]] = name == "crowded_bracket" ||
                         name == "overcrowded_bracket"
                     ? (crowded ? 1000 * x[at[i]] : x[at[i]])
                 : name == "shifted_sample"  ? x[at[i]] + 1
                 : name == "wide_sample"   ? 100 * f - 50
                 : name == "narrow_sample" ? x[at[i]] / 20
                                           : f;
    }
    if (name == "distinct_sample") {
      for (std::size_t i = 0; i < n; ++i) {
        if (x[i] > 1) x[i] = std::floor(x[i]) / 8;
      }
    }
  }
  // positive clusters, and a few -1, -0, -Inf, +0 and NaN of both signs
  // where the buckets' look does not read: its digits have no negative
  // buckets (one in 997, so that from 65536 the first of a thousand ranks
  // falls among them)
  // and positive numbers that it does not show: +Inf, numbers below the
  // least cluster, between two, and above the greatest, which fall past
  // their digits' buckets
  if (name == "stray_negatives" || name == "uneven_strays" ||
      name == "stray_positives") {
    const std::vector<std::size_t> at = tolvane::detail::sample_places(
        n, std::min<std::size_t>(n, tuning::range_sample));
    const double negative[] = {-1.0, -0.0, -inf, 0.0, nan, -nan};
    const double positive[] = {inf, 5e-324, 0.5, 1.3, 2.0, 1e300};
    const double* stray = name == "stray_positives" ? positive : negative;
    std::size_t next = 0;
    for (std::size_t i = 5; i < n; i += 997) {
      if (!std::binary_search(at.begin(), at.end(), i)) {
        x[i] = stray[next++ % 6];
      }
    }
  }
  if (name == "sorted") std::sort(x.begin(), x.end());
  if (name == "reversed") std::sort(x.rbegin(), x.rend());
  if (name == "ordered_start") std::sort(x.begin(), x.begin() + n / 2);
  return x;
}

const char* const shapes[] = {
    "shuffled",       "sorted",          "reversed",
    "ordered_start",  "rounded",         "counts",
    "zeros",          "mostly_zero",     "infinite",
    "half_nan",       "mostly_nan",      "clusters",
    "three",          "one_value",       "subnormal",
    "outliers",       "stretched",       "stray_negatives",
    "timestamps",     "shifted_sample",  "wide_sample",
    "narrow_sample",  "distinct_sample", "crowded_bracket",
    "overcrowded_bracket", "signed_clusters", "near_repeats",
    "uneven_strays",  "stray_positives", "many_clusters",
    "clusters_of_3",  "clusters_of_6"};

// sizes at the edges of the tuning constants
std::vector<std::size_t> sizes() {
  std::vector<std::size_t> s = {1, 2, 3, tuning::multiselect_sort_below,
                                tuning::multiselect_sort_below + 1, 1000};
  const std::size_t edges[] = {tuning::range_sample, tuning::copy_below,
                               2 * tuning::copy_below,
                               tuning::always_gather_below};
  for (std::size_t e : edges) {
    s.push_back(e - 1);
    s.push_back(e);
  }
  s.push_back(300000);  // the bracket sample grows as sqrt(n) from here
  // many ranks of tied data: the buckets' count pass notes least and
  // greatest keys from here
  s.push_back(tuning::tracked_ties_from);
  return s;
}

std::vector<std::size_t> ranks_of(const std::string& set, std::size_t n) {
  std::vector<std::size_t> r;
  if (set == "edges") {
    const std::size_t c[] = {0, 1, 2, n / 2 - 1, n / 2, n / 2 + 1, n - 2, n - 1};
    for (std::size_t v : c) {
      if (v < n && (r.empty() || v > r.back())) r.push_back(v);
    }
    if (n >= 2 && n / 2 - 1 < 2) {  // short samples: the list is sorted
      std::sort(r.begin(), r.end());
      r.erase(std::unique(r.begin(), r.end()), r.end());
    }
  } else if (set == "pairs") {
    // the two ranks around each of five positions, as quantiles between
    // order statistics ask for them
    if (n == 1) r.push_back(0);
    for (std::size_t i = 0; i < 5 && n >= 2; ++i) {
      const std::size_t v = (2 * i + 1) * (n - 2) / 10;
      if (r.empty() || v > r.back()) r.push_back(v);
      if (v + 1 > r.back()) r.push_back(v + 1);
    }
  } else {
    const std::size_t k = set == "five" ? 5 : set == "hundred" ? 101 : 1001;
    for (std::size_t i = 0; i < k; ++i) {
      const std::size_t v = static_cast<std::size_t>(
          (static_cast<double>(i) + 0.5) / static_cast<double>(k) *
          static_cast<double>(n - 1));
      if (r.empty() || v > r.back()) r.push_back(v);
    }
  }
  return r;
}

// The wants of those ranks, each answered at its own place.
std::vector<tolvane::detail::Want> wants_of(
    const std::vector<std::size_t>& rank) {
  std::vector<tolvane::detail::Want> wants;
  for (std::size_t j = 0; j < rank.size(); ++j) {
    tolvane::detail::Want w = {rank[j], j};
    wants.push_back(w);
  }
  return wants;
}

struct Named {
  Method method;
  const char* name;
};

const Named methods[] = {{Method::plan, "plan"},
                         {Method::in_order, "in_order"},
                         {Method::full_sort, "full_sort"},
                         {Method::copy_and_select, "copy_and_select"},
                         {Method::brackets, "brackets"},
                         {Method::buckets, "buckets"}};

// An adversary for selection in memory (after McIlroy's for quicksort):
// every element starts as "gas", above every value; a comparison of two gas
// elements freezes one of them to the next value: the pivot's candidate,
// the gas element last compared, so that pivots come out small. The values
// frozen, then the gas in any order, make an input on which the selection
// does what it did here, so the comparisons counted here are the work that
// input costs.
struct Adversary {
  std::vector<std::size_t> value;
  std::size_t gas, solid, candidate, comparisons;
  explicit Adversary(std::size_t n)
      : value(n, n), gas(n), solid(0), candidate(0), comparisons(0) {}
};
Adversary* adversary = nullptr;

struct Element {
  std::size_t id;
};

bool operator<(const Element& x, const Element& y) {
  Adversary& a = *adversary;
  ++a.comparisons;
  if (a.value[x.id] == a.gas && a.value[y.id] == a.gas) {
    a.value[x.id == a.candidate ? x.id : y.id] = a.solid++;
  }
  if (a.value[x.id] == a.gas) {
    a.candidate = x.id;
  } else if (a.value[y.id] == a.gas) {
    a.candidate = y.id;
  }
  return a.value[x.id] < a.value[y.id];
}

}  // namespace

int main() {
  std::mt19937_64 g(20261221);
  std::size_t passed = 0, failed = 0;
  const char* const sets[] = {"edges", "pairs", "five", "hundred",
                              "thousand"};
  for (std::size_t n : sizes()) {
    for (const char* s : shapes) {
      const std::vector<double> x = shape(s, n, g);
      const std::vector<double> sorted = reference::arranged(x);
      for (const char* set : sets) {
        const std::vector<std::size_t> rank = ranks_of(set, n);
        std::vector<tolvane::detail::Want> wants = wants_of(rank);
        for (const Named& m : methods) {
          std::vector<double> copy(x), value(rank.size(), 12345.0);
          tolvane::detail::order_statistics_by(m.method, copy.data(), n,
                                               wants, value.data());
          bool ok = std::memcmp(copy.data(), x.data(), n * sizeof(double)) == 0;
          std::size_t bad = rank.size();
          for (std::size_t j = 0; j < rank.size() && ok; ++j) {
            if (!reference::same(value[j], sorted[rank[j]])) {
              ok = false;
              bad = j;
            }
          }
          if (ok) {
            ++passed;
          } else {
            ++failed;
            std::printf("FAILED %s on %s, n = %zu, ranks %s", m.name, s, n, set);
            if (bad < rank.size()) {
              std::printf(": rank %zu gave %.17g, want %.17g", rank[bad],
                          value[bad], sorted[rank[bad]]);
            }
            std::printf("\n");
          }
        }
      }
    }
  }
  // the quantiles themselves, by every method, at probabilities that
  // interpolate
  const double probs[] = {0, 0.001, 0.1, 1.0 / 3, 0.5, 0.9, 0.999, 1};
  const std::vector<double> p(probs, probs + 8);
  for (const char* s : shapes) {
    const std::vector<double> x = shape(s, 70001, g);
    const std::vector<double> want = reference::quantiles(x, p);
    for (const Named& m : methods) {
      std::vector<double> out(p.size());
      tolvane::detail::quantile_by(m.method, x.data(), x.size(), p.data(),
                                   p.size(), out.data());
      bool ok = true;
      for (std::size_t i = 0; i < p.size(); ++i) ok = ok && reference::same(out[i], want[i]);
      if (ok) {
        ++passed;
      } else {
        ++failed;
        std::printf("FAILED quantiles by %s on %s\n", m.name, s);
      }
    }
  }
  // the ordered start, against a scan one by one: starts of ties, then
  // ascending or descending, that end at every place of a few vector
  // blocks, by a step the wrong way, a NaN, or not at all
  const char* const starts[] = {"ascending", "descending", "tied"};
  const char* const ends[] = {"wrong_way", "nan", "none"};
  for (const char* st : starts) {
    for (const char* e : ends) {
      bool ok = true;
      for (std::size_t n = 1; n <= 70 && ok; ++n) {
        for (std::size_t at = 1; at < n && ok; ++at) {
          for (std::size_t tied = 0; tied <= 3 && ok; ++tied) {
            std::vector<double> x(n);
            for (std::size_t i = 0; i < n; ++i) {
              const double step = i < tied ? 0 : double(i - tied) / 4;
              x[i] = std::strcmp(st, "tied") == 0 ? -0.0
                     : std::strcmp(st, "ascending") == 0 ? step
                                                          : -step;
            }
            if (std::strcmp(e, "nan") == 0) {
              x[at] = std::numeric_limits<double>::quiet_NaN();
            }
            if (std::strcmp(e, "wrong_way") == 0) {
              x[at] = std::strcmp(st, "descending") == 0 ? x[at - 1] + 1
                                                         : x[at - 1] - 1;
            }
            const tolvane::detail::Run run =
                tolvane::detail::ordered_start(x.data(), n);
            const reference::Run want = reference::ordered_start(x);
            ok = run.length == want.length &&
                 (run.length == n || run.descending == want.descending);
            if (!ok) {
              std::printf("FAILED ordered start, %s ending %s at %zu of %zu "
                          "after %zu ties: %zu, want %zu\n",
                          st, e, at, n, tied, run.length, want.length);
            }
          }
        }
      }
      ok ? ++passed : ++failed;
    }
  }
  // the brackets' pass, against a count one by one: thresholds that are
  // values of the data (some of them equal), so that elements equal to a
  // threshold decide; counts of thresholds on each side of where the AVX2
  // and the AVX-512 pass start to count their slots in lanes, and up to
  // the most; some of the slots above the first threshold gathered; more
  // than 120 steps of sixteen, after which the counters in lanes spill
  // into wider ones
  {
    static_assert(tuning::avx2_tally_from == 3 && tuning::tally_from == 6 &&
                      tuning::max_thresholds == 16,
                  "the counts below are on each side of these");
    const int counts[] = {1, 2, 3, 4, 5, 6, 8, 10, 13, 16};
    const char* const data[] = {"integers", "normal", "with_nan", "far"};
    const double far[] = {-inf, -std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::max(), inf};
    for (const char* d : data) {
      std::vector<double> x(2237);
      std::normal_distribution<double> normal;
      for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = std::strcmp(d, "integers") == 0
                   ? static_cast<double>(g() % 21)
                   : normal(g);
        if (std::strcmp(d, "with_nan") == 0 && i % 7 == 3) {
          x[i] = std::numeric_limits<double>::quiet_NaN();
        }
        // the ends of ties at -Inf and Inf among the thresholds
        if (std::strcmp(d, "far") == 0 && i % 5 == 1) x[i] = far[g() % 4];
      }
      for (int T : counts) {
        std::vector<double> t(T);
        for (int j = 0; j < T; ++j) {
          do {
            t[j] = x[g() % x.size()];
          } while (std::isnan(t[j]));
        }
        std::sort(t.begin(), t.end());
        // (slot 0, below every threshold, is never gathered: NaN is there)
        const std::uint64_t gathering = g() & ((2ULL << T) - 2);
        std::vector<double> place(x.size() + tuning::gather_spare);
        tolvane::detail::Gather gather = {place.data(), x.size(), 0,
                                          ~static_cast<std::size_t>(0), 0};
        std::vector<std::size_t> at_least(T, 0), want(T, 0);
        tolvane::detail::PassTotals totals = {0, inf, -inf};
        tolvane::detail::threshold_pass(x.data(), 0, x.size(), t.data(), T,
                                        gathering, gather, at_least.data(),
                                        totals, true);
        std::vector<double> kept;
        std::size_t nans = 0;
        for (double v : x) {
          if (std::isnan(v)) {
            ++nans;
            continue;
          }
          int slot = 0;
          for (int j = 0; j < T; ++j) {
            want[j] += v >= t[j];
            slot += v >= t[j];
          }
          if ((gathering >> slot) & 1) kept.push_back(v);
        }
        const bool ok =
            at_least == want && totals.nans == nans &&
            gather.fill == kept.size() &&
            std::equal(kept.begin(), kept.end(), place.begin());
        ok ? ++passed : ++failed;
        if (!ok) std::printf("FAILED the pass on %s data, %d thresholds\n", d, T);
      }
    }
  }
  // fewer places of a sample: one of each group of consecutive places of
  // the whole sample (so that data built against the whole sample's places
  // is built against them too), not always the same one of its group, and
  // what the draw reads; one of every one is the whole sample
  const std::size_t walks_of[][3] = {
      {1000, 512, 1},     {1000, 512, 2},       {1000, 512, 7},
      {65536, 4096, 6},   {300000, 17504, 9},   {1000000, 32000, 8},
      {1000000, 32000, 16}, {10000000, 32768, 3}, {4099, 4099, 5}};
  for (const auto& w : walks_of) {
    const std::size_t n = w[0], s = w[1], every = w[2];
    for (int second = 0; second < 2; ++second) {
      const tolvane::detail::Walk start =
          second ? tolvane::detail::second_walk : tolvane::detail::first_walk;
      const std::vector<std::size_t> whole =
          tolvane::detail::sample_places(n, s, start);
      tolvane::detail::SamplePlaces fewer(n, s, start, every);
      const std::size_t groups = fewer.size();
      bool ok = groups == s / every;
      std::vector<std::size_t> picked(every + 1, 0), at(groups);
      for (std::size_t t = 0; t < groups && ok; ++t) {
        at[t] = fewer.next();
        const std::size_t j = static_cast<std::size_t>(
            std::lower_bound(whole.begin(), whole.end(), at[t]) -
            whole.begin());
        const std::size_t from = t * s / groups, to = (t + 1) * s / groups;
        ok = j < s && whole[j] == at[t] && j >= from && j < to;
        if (ok) ++picked[j - from];
      }
      for (std::size_t u = 0; u < every && ok; ++u) ok = picked[u] > 0;
      std::vector<double> x(n);
      for (std::size_t i = 0; i < n; ++i) x[i] = i % 3 ? double(i) : NAN;
      const tolvane::detail::Sample drawn =
          tolvane::detail::draw_sample(x.data(), n, s, start, every);
      std::vector<double> read;
      for (std::size_t t = 0; t < groups && ok; ++t) {
        if (at[t] % 3) read.push_back(double(at[t]));
      }
      ok = ok && drawn.size == groups && drawn.numbers == read;
      if (!ok) {
        std::printf("FAILED one of every %zu places of a sample of %zu of "
                    "%zu\n", every, s, n);
      }
      ok ? ++passed : ++failed;
    }
  }
  // the brackets' gathered, selected in by brackets of their own, also
  // where those are built against (so that they miss, and leave their
  // ranks to the selection in place); the gathered hold no NaN
  const char* const gathered[] = {"shuffled", "rounded", "three",
                                  "shifted_sample", "wide_sample",
                                  "narrow_sample", "distinct_sample"};
  for (std::size_t n : {static_cast<std::size_t>(tuning::rebracket_from),
                        4 * static_cast<std::size_t>(tuning::rebracket_from)}) {
    for (const char* s : gathered) {
      const std::vector<double> x = shape(s, n, g);
      const std::vector<double> sorted = reference::arranged(x);
      for (const char* set : {"edges", "five"}) {
        const std::vector<std::size_t> rank = ranks_of(set, n);
        std::vector<tolvane::detail::Want> own = wants_of(rank);
        std::vector<double> copy(x), value(rank.size(), 12345.0);
        tolvane::detail::select_gathered(copy.data(), n, own, value.data());
        bool ok = true;
        for (std::size_t j = 0; j < rank.size(); ++j) {
          ok = ok && reference::same(value[j], sorted[rank[j]]);
        }
        if (ok) {
          ++passed;
        } else {
          ++failed;
          std::printf("FAILED the gathered's own brackets on %s, n = %zu, "
                      "ranks %s\n", s, n, set);
        }
      }
    }
  }
  // data built against the first sample only: the second pass, with a
  // sample of its own at other places, settles every rank that the first
  // missed, and leaves none to the buckets
  const char* const mended[] = {"shifted_sample", "crowded_bracket",
                                "overcrowded_bracket"};
  for (std::size_t n : {100000, 1000000}) {
    for (const char* s : mended) {
      const std::vector<double> x = shape(s, n, g);
      const std::vector<double> sorted = reference::arranged(x);
      for (const char* set : {"edges", "five"}) {
        const std::vector<std::size_t> rank = ranks_of(set, n);
        std::vector<tolvane::detail::Want> wants = wants_of(rank);
        std::vector<double> value(rank.size(), 12345.0);
        const tolvane::detail::Run none = {0, false};
        const tolvane::detail::Unsettled left =
            tolvane::detail::select_by_brackets(x.data(), n, none, wants,
                                                value.data());
        bool ok = left.empty();
        for (std::size_t j = 0; j < rank.size() && ok; ++j) {
          ok = reference::same(value[j], sorted[rank[j]]);
        }
        if (ok) {
          ++passed;
        } else {
          ++failed;
          std::printf("FAILED the second bracket pass on %s, n = %zu, ranks "
                      "%s: %zu ranges left\n", s, n, set, left.size());
        }
      }
    }
  }
  // selection in memory against the adversary, for one rank and for the
  // pairs of five positions: within 16 n log2 n comparisons (about 7 and 9
  // of them). Without the budgets of rounds the median of three meets its
  // quadratic case: 35 n log2 n at n = 4096 already, growing as n.
  for (const char* set : {"middle", "pairs"}) {
    const std::size_t n = 1 << 14;
    Adversary a(n);
    adversary = &a;
    std::vector<Element> e(n);
    for (std::size_t i = 0; i < n; ++i) e[i].id = i;
    std::vector<std::size_t> rank = std::strcmp(set, "middle") == 0
                                        ? std::vector<std::size_t>(1, n / 2)
                                        : ranks_of("pairs", n);
    std::vector<tolvane::detail::Want> wants = wants_of(rank);
    if (std::strcmp(set, "middle") == 0) {
      tolvane::detail::select_nth(e.data(), 0, n, n / 2);
    } else {
      tolvane::detail::multiselect(e.data(), 0, n, wants.data(), wants.size());
    }
    const std::size_t bound = 16 * n * 14;  // log2(n) = 14
    bool ok = a.comparisons <= bound;
    for (std::size_t j = 0; j < rank.size() && ok; ++j) {
      // frozen values are ranks; a gas element at a wanted place has the
      // rank of its place among what stayed gas, which the check allows
      const std::size_t v = a.value[e[rank[j]].id];
      ok = v == rank[j] || (v == a.gas && rank[j] >= a.solid);
    }
    adversary = nullptr;
    ok ? ++passed : ++failed;
    if (!ok) {
      std::printf("FAILED selection in memory against an adversary, %s: "
                  "%zu comparisons (at most %zu)\n", set, a.comparisons, bound);
    }
  }
  std::printf("%zu passed, %zu failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
