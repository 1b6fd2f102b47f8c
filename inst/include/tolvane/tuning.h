// The named thresholds of the selection.
//
// Every tuning constant lives here with the reason for its value; the
// plan (order_statistics.h) and the methods read them by name, and the
// static_asserts at the end tie together the ones that must agree.

#ifndef TOLVANE_TUNING_H
#define TOLVANE_TUNING_H

#include <cstddef>
#include <cstdint>

namespace tolvane {
namespace tuning {

enum : std::size_t {
  // Below this many elements a copy of the sample (at most 32 KB) is
  // selected in place: cheaper than sampling and a pass.
  copy_below = 4096,

  // A full sort once there is more than one wanted rank per this many
  // elements: finding the ranks one by one costs as much.
  sort_ranks_per = 8,

  // Sampled brackets take one pass whose cost grows with the number of
  // brackets (two comparisons each per element); past this many the two
  // passes of the buckets cost less. On a Zen 3 without AVX-512, nine and
  // ten groups of ranks in an AVX2 pass of 18 and 20 thresholds (alone at
  // 1e7, 1.16 times the time of 16), with tied data left to the buckets,
  // took calls at 1e7 to 0.96 to 1.09 of the buckets' time on rnorm,
  // timestamps and prices, 0.93 to 1.17 on sorted runs (1.20 and 1.25 at
  // 1e6) and 0.48 to 0.80 on half-NaN data, +-Inf, tight clusters and
  // 95 % zeros, and at 1e5 to 1.15 to 1.35: nine brackets gather an
  // eighth of the data, and selecting among those took a fifth of the
  // pass's time.
  max_brackets = 8,

  // Comparisons of one bracket pass: a bracket takes two (where it starts
  // and just past its upper end), one more for each end whose ties are
  // counted; a bracket of one value takes two. The pass is instantiated for
  // each count up to this one; with more tied ends than it leaves room for,
  // the ties that the sample shows most often are counted and the others
  // gathered.
  max_thresholds = 16,
  // From this many thresholds the AVX-512 pass counts the elements' slots
  // in vector lanes, and takes each slot by the element's cell, where the
  // thresholds fall four at most into each of 16 cells of equal width
  // between the least and the greatest: two comparisons (three or four
  // where a cell holds more) for any number of thresholds. Where they
  // cannot, it compares each element with every other threshold and
  // fetches the one between. With fewer it compares with each and counts
  // each comparison's mask. In R at 1e7, calls whose pass has 6 to 16
  // thresholds took 0.83 to 0.97 of the time with the lanes' counts, and
  // the cells took five inner probabilities' calls (10 thresholds) to 0.74
  // to 0.90 on most shapes; on prices, whose lower brackets crowd three
  // thresholds into a cell, to 0.87 to 0.92. Once each lane counted its
  // slot's bit, fetched for its cell by a permute and moved on by masked
  // shifts, the pass alone at 1e7 took 0.84 to 0.91 of its time with 8 to
  // 15 thresholds; six by cells then took 0.91 to 0.93 of the time of the
  // comparisons with every other one, and four 1.04 to 1.08 of the time of
  // the masks' counts.
  // Four thresholds a cell (a bracket of two close values whose ends' ties
  // are both counted, as with 100 integers) took such calls at 1e7 to 0.70
  // to 0.84 of the time of the comparisons with every other threshold.
  tally_from = 6,
  // From this many thresholds the AVX2 pass counts its slots in lanes
  // (four bits a slot in each 64-bit lane) instead of keeping a count for
  // each threshold: those take two instructions a threshold for each two
  // vectors, the lanes three a vector for any number, and from six on the
  // counts take more registers than there are. Side by side on a Zen 3,
  // the pass alone took 0.78 to 0.94 of its time with three to five
  // thresholds (two probabilities, or one with its ties counted), and
  // 1.12 to 1.15 times as long with two.
  avx2_tally_from = 3,
  // The AVX2 pass stores the gathered four lanes at a time, moved to the
  // front by a permute, with no branch on the data, when the gather
  // buffer's room is at least this share of the elements; with a smaller
  // room, a branch on each eight elements skips the stores. In the C++
  // core at 1e7, built without AVX-512, users' shapes took 0.59 to 0.77
  // of the time with one to eight probabilities; at a share of 0, data
  // whose ties are counted (95 % zeros, counts) took 1.3 to 1.7 times as
  // long.
  permuted_gather_share = 64,

  // A tie at a bracket's end is counted in a slot of its own when the
  // sample shows it in at least a 128th of its numbers, and gathered
  // otherwise (unless the rooms would then be too large): another
  // threshold costs the pass about 0.25 ns an element (prices at 1e5, one
  // probability: 116 against 92 us), while a rare tie adds a few gathered
  // elements. Prices and rounded data at 1e7 and five probabilities took
  // 10 to 25 % less; at a 16th, 100 integers at 1e5 took a third more.
  tie_share = 128,

  // The sample of the brackets: about 32 sqrt(n) elements, within
  // these bounds, so that a bracket holds a few percent of the data at
  // n = 1e5 and 2 % at n = 1e7, while drawing and selecting in the sample
  // costs a small part of the pass. Each sampled element costs a random
  // read: about 30 ns once the data outgrow the cache (a sample of 101 000
  // at 1e7 took as long as the pass at k = 1), 14 ns at 1e7 now that the
  // draw asks for its reads ahead; the selection among the gathered costs
  // less than that: hence at most 32768.
  sample_per_root = 32,
  sample_share = 16,  // and at most n / 16
  min_sample = 512,
  max_sample = 32768,
  // With few ranks the first pass takes fewer of the sample's places: one
  // of every few consecutive ones, at most max_sample_every. A bracket of a
  // rank at f gathers about 6 sqrt(f (1 - f) / s) of the data, so that with
  // S the sum of sqrt(f (1 - f)) over the ranks, a call draws s elements
  // and selects among 6 S n / sqrt(s) gathered ones. A sampled element
  // costs about sample_cost gathered ones (a read from memory, and its
  // share of the selection in the sample), so that a call costs least
  // near s = (3 S n / sample_cost)^(2/3); and s stays large enough that the
  // brackets are expected to gather at most a sample_gather_share-th of the
  // data, well within the rooms' budget. Side by side with the whole sample,
  // calls on twelve of users' shapes took 0.75 to 0.81 of the time with one
  // probability (1e5 to 1e6; at 1e6 the sample is 4000, not 32 000), 0.78
  // to 0.83 with two, 0.94 to 1.02 with five; from about 1e7 the sample is
  // the whole one.
  sample_cost = 6,
  sample_gather_share = 8,
  max_sample_every = 16,
  // The sample's draw asks for the element this many places ahead: alone,
  // the draw had one or two reads from memory under way and took 20 to 30
  // ns an element on data out of the cache; 32 ahead took it to 7 at 1e6
  // and 14 at 1e7 (32 000 elements: 0.58-0.94 ms to 0.24, 0.82-0.87 to
  // 0.46). With the places worked out before the reads, 64 ahead took the
  // draw to 0.82 to 0.88 of that time at 1e6, 0.79 to 0.85 at 1e7 and
  // 0.72 to 0.81 at 3e7 (medians of 41 pairs, in three runs), where 32
  // took it to 0.89 to 1.03.
  sample_prefetch_ahead = 64,
  // The vector loops that read the data in order (the brackets' pass, the
  // buckets' keys and slots, their filter) ask for the line this many
  // elements (8 KB) ahead of the one they read: the processor's own
  // prefetch kept too few lines under way for loops of this much work an
  // element. In the C++ core, side by side, users' shapes at 1e7 took 0.63
  // to 0.68 of the time with 101 and 1001 probabilities (geometric means),
  // 0.90 with one and 0.94 to 0.97 with five; at 1e6, with the data out
  // of the cache, 0.70 to 0.74 and 0.81 to 0.97. 2048 and 4096 ahead did
  // as well, except counts at 1e7 with 101 probabilities (1.05 to 1.08
  // against 0.94 to 0.96). Only a pass over at least stream_ahead_from
  // elements asks: the data of a shorter one are often in the cache (a
  // call timed again and again on one sample), where the hints cost up
  // to a tenth (in R, side by side, tight clusters with 101 probabilities
  // took 1.14 times as long at 1e5 and 1.08 to 1.11 at 1e6).
  stream_ahead = 1024,
  stream_ahead_from = 1 << 20,
  // Ranks that their brackets missed take new brackets from the sampled
  // numbers inside the exact range that the pass found for them, when it
  // holds at least this many: fewer place a bracket too coarsely to gather
  // little.
  min_sample_within = 64,

  // The sample that gives the buckets their key ranges. Many ranks are
  // still found by sampled brackets when this sample holds no more than
  // few_values distinct numbers.
  range_sample = 1024,
  few_values = 4,
  // Up to this many, most of them seen more than once (at most one in
  // tracked_single_share seen once), the buckets' count pass also notes
  // each slot's least and greatest key, so that a bucket of one value
  // needs no gather pass, over a digit of min_digit_bits, which still
  // gives most values a bucket of their own while the notes stay small.
  // At 1e6 and 101 probabilities, 10 integers took 3.3 ms instead of 7.1,
  // 250 integers 3.3 instead of 7.1, counts of mean 4 5.3 instead of 6.4,
  // and heights rounded to 0.1 (about 700 values) 7.1 instead of 8.6.
  // Where the sample shows many values once (95 % zeros, the rest rnorm),
  // the buckets of the rest need a gather pass anyway, and noting made the
  // count pass dearer (6.0 against 5.0 ms).
  tracked_values = 512,
  tracked_single_share = 2,
  // From this many elements, and for more than many_ranks ranks, the
  // count pass notes them too wherever the look shows a number other than
  // the zeros and infinities twice: log-normal prices rounded to cents at
  // 1e7 and 1001 probabilities took 57 ms instead of 89, as most of their
  // needed buckets hold one value that the look is too small to show and
  // were left for a gather pass of their own. Below it noting cost more
  // than it saved (prices at 1e5: 1.9 ms against 1.6).
  tracked_ties_from = 1 << 20,

  // Slack on a bracket's expected size before it counts as overflowed (the
  // pass then drops what does not fit, and the bracket's ranks are left
  // with its exact count for one gather pass).
  bracket_slack_elements = 64,
  // Places past the gather buffer's room, which take the writes that do not
  // fit: the widest vector pass stores eight lanes at a time.
  gather_spare = 8,

  // Digit widths of the buckets, in bits: about n / 4 buckets for few
  // ranks, so that clearing and scanning the counts stays cheap next to the
  // passes; about n for more than few_ranks, so that the buckets to select
  // in stay small.
  min_digit_bits = 12,
  max_digit_bits = 16,
  few_ranks = 16,
  // For many ranks a slot costs the count pass (clearing, adding up and
  // scanning the counts) about what slot_weight gathered keys cost to
  // select in: 2^b buckets cost about 2^b slots and ranks * n / 2^b keys,
  // least near 2^b = sqrt(slot_weight * ranks * n). At n = 1e5 with 101
  // probabilities, 14 bits took 0.85 of the time of 16.
  slot_weight = 16,

  // Depth-following digits of the buckets' first round (buckets.h): a run
  // of at least crowd_keys sampled keys (about n / 128 at the range
  // sample's size) at crowd_density times the average density of the plain
  // digit's buckets or more is a crowd with a range and a digit of its
  // own, of at least min_crowd_bits; past max_crowds crowds the search for
  // a key's range costs more than what they save.
  crowd_keys = 8,
  crowd_density = 16,
  // A crowd is taken where one bucket of the plain digit would be too
  // large to gather, or where it holds at least a crowd_share-th of the
  // sample: the numbers of data whose key range a few outliers stretch.
  crowd_share = 4,

  // Buckets that the look shows as one value are gathered too, with what
  // room the others leave, up to this share of the gather budget: prices
  // at 1e5 and 101 probabilities left three such buckets of 83 keys in all,
  // which were not one value and took a pass of their own.
  one_value_gather_share = 8,
  max_crowds = 24,
  min_crowd_bits = 10,

  // Gather budgets of the buckets: a bucket of more than n / bucket_share
  // is narrowed by another count pass over its exact key range instead of
  // being gathered, as that costs less than selecting in it (clustered or
  // tied data measured 1.8 to 2.3 times faster than with n / 4). All the
  // gathered are bounded by n / gather_share for up to few_ranks ranks, by
  // n / many_gather_share (a tenth of a copy) for up to many_ranks, and,
  // in a sample shorter than gather_in_cache_below, by n / 2 beyond: there
  // a second round for the ranks left over costs more than selecting in
  // their buckets (2.2 times at 1e5 with 1001 probabilities, when the key
  // range reaches far past the data's bulk), while at 1e7 selecting in
  // half a copy costs up to 2.6 times the second round.
  bucket_share = 32,
  gather_share = 4,
  many_gather_share = 10,
  many_ranks = 256,
  gather_in_cache_below = 1 << 20,

  // Below this many elements (half a megabyte) needed buckets are always
  // gathered, as a narrowing pass costs more than their copy.
  always_gather_below = 65536,

  // A gather pass whose needed buckets hold more than n / this of the
  // elements runs without a branch on each element, which would be
  // mispredicted often; unless nearly every element is in a needed bucket
  // and at most n / this are kept, where the branch predicts well.
  dense_gather_share = 16,

  // A gather pass's slot table uses int8 entries below this many needed
  // buckets (a smaller table, faster lookups), int32 ones from it on.
  small_slot_limit = 127,
  // A gather pass whose slot table takes more bytes than this, and whose
  // needed buckets are all gathered, tests each slot in a bit table
  // instead and writes every element to one stream that moves on only for
  // the kept ones: at 1e7 with 101 probabilities (a 16-bit digit, a table of
  // 44 to 64 KB, larger than the first-level cache), the pass took 0.6 of
  // its time and the call 0.75 to 0.8. A table this small stays in that
  // cache beside the pass's blocks, and its lookups cost no more than the
  // stream's writes: at 1e5 with 101 probabilities (a 13-bit digit, 8 KB),
  // the stream took 0.99 of the time on rnorm, 1.07 on 95 % zeros.
  stream_table_bytes = 16384,

  // With AVX-512 that stream's pass first tests sixteen slots at a time by
  // their cells, where at most a stream_cells_share-th of the elements read
  // lie in cells that hold a needed slot, and tests only those elements one
  // at a time. In the C++ core at 1e7, that pass took, against the pass
  // without the first test in the same process: 0.64 to 0.82 of the time
  // where 0.09 to 0.31 of the elements lie in such cells (rnorm with 101
  // and 201 probabilities, `runif` with 201, timestamps and clusters with
  // 1001), 0.80 to 0.92 at 0.37 to 0.47 (mixed doubles and half-NaN data
  // with 1001, rnorm and ±Inf with 501), and 0.94 to 1.11 at 0.65 to 0.83
  // (rnorm with 1001, `runif` with 501 and 1001).
  // Counted by cells, not elements, the rule let `runif` with 1001 take
  // the test: the needed slots crowd into its top binades, which hold most
  // elements in a quarter of the cells.
  // Those shares are of cells of consecutive slots. Cells of slots far
  // apart (a hash) take in less of the dense data around the needed slots:
  // at 1e7 with 1001 probabilities, 0.23 of the elements of rnorm, 0.22
  // of `runif` and 0.06 of half-NaN data (against 0.76, 0.83 and 0.73),
  // and with 101, 0.03 of rnorm (0.09). Calls with 1001 then took 0.90 of
  // their time on rnorm, `runif` and prices, 0.98 on clusters; with 101,
  // 0.96 to 1.01.
  stream_cells_share = 2,

  // With AVX2 the first test takes eight slots at a time, from at most 1024
  // cells in four registers, and gains less for each element left out. In
  // the C++ core at 1e7 with 101 probabilities (the AVX2 loops on the
  // AVX-512 machine), the pass took 0.72 to 0.87 of its time on timestamps
  // (a ninth of the elements in such cells) and 0.81 to 0.93 on prices
  // (a third), but 0.86 to 1.18 on rnorm (0.36), and 1.14 to 1.22 from
  // 0.68 up. With the hashed cells, calls with 101 probabilities took
  // 0.89 to 0.91 of their time on rnorm, `runif` and prices, 0.98 on
  // clusters, and with 1001 0.97 to 1.05 (in neither build do 1024 cells
  // leave out enough elements for the test).
  stream_cells_share_avx2 = 4,

  // In-memory selection sorts a range this short, or one with more than a
  // wanted rank per multiselect_sort_per elements.
  multiselect_sort_below = 16,
  multiselect_sort_per = 8,
  // The brackets' gathered, from this many, are selected in by brackets
  // of their own (a sample of them and a pass over them) rather than in
  // place, where those are expected to gather at most a rebracket_share-th
  // of them. At 1e7 with five inner probabilities (about 700 000
  // gathered) the selection took 0.6 ms instead of 1.4. At 1e6 with
  // eight probabilities (120 000 gathered, whose own brackets were
  // expected to take a quarter of them, so that they gave up) calls took
  // 1.06 to 1.12 times as long in R without the share's test.
  rebracket_from = 65536,
  rebracket_share = 5,
  // Selection in memory partitions without branches from this many
  // elements, around a pivot from a spread sample of this many.
  partition_from = 256,
  pivot_sample = 15,

  // The full sort (full_sort.h). Below radix_sort_from numbers std::sort
  // costs less than clearing and summing the radix sort's counters (and a
  // sample of 100 sorts as it did). 8-bit digits (256 counters each) up to
  // wide_digits_from numbers, whose counters cost less there; 11-bit digits
  // (6 passes at most instead of 8) from there on, until the 2048 places
  // that a pass writes at once lie on more memory pages than the processor
  // keeps translated (about 2^19 numbers), and 8-bit digits again.
  radix_sort_from = 128,
  wide_digits_from = 2048,
  wide_digits_below = 524288
};

// How far a bracket reaches on each side of a rank's place in the sample,
// in standard deviations of that place: a rank misses its bracket about
// once in 400 brackets on data in random order, and costs a narrowing
// pass when it does; a wider margin gathers more on every call.
const double bracket_sigmas = 3;

// Room of a bracket in the gather buffer: its expected count and this many
// standard deviations of it.
const double room_sigmas = 5;

// A bucket pass over one range that holds at most n / filter_share of
// the data first copies out the range's elements, filter_block at a time,
// and reads only those.
// The same for the numbers alone when the look's sample holds at least a
// nan_filter_share-th of NaN: half-NaN data spent half their count pass on
// mispredicted slots of NaN.
enum : std::size_t {
  filter_share = 2,
  filter_block = 512,
  nan_filter_share = 8
};

// A pass of the buckets leaves out a key that the look's sample shows at
// least a drop_share-th of the time, when its slot holds no other key, and
// counts it as it copies out a block: the increments of that one counter
// wait on one another. 95 % zeros took half their time this way at 1e6
// and 1e7 with 101 probabilities; at 1e7 a half of zeros gained a tenth,
// and a quarter to a third nothing, nor lost.
enum : std::size_t {
  drop_share = 4
};

// The 32-bit counters of a counting pass are emptied into 64-bit totals
// every this many elements, so that no count can wrap.
const std::size_t counter_flush = static_cast<std::size_t>(1) << 31;

// A buffer of at least populate_from bytes that a pass fills whole has its
// pages mapped by one request to the system before the pass (Linux 5.14
// on): otherwise the pass takes a page fault at its first write to each
// page. On a shared virtual machine a fault cost 7.8 us a 4 KB page, and
// the gather pass's buffers at 1e7 with 1001 probabilities (12 MB, freshly
// mapped on each call once the heap had given them back) took a third of
// the call in faults; mapped ahead, the first write to a page still cost
// about 4 us there, and such calls took 0.70 to 0.79 of their time. The
// request for pages already mapped took 0.1 ms for 12 MB.
enum : std::size_t {
  populate_from = 262144  // 256 KB
};

// The thresholds of a bracket pass bound the slots that an element falls
// into; which slots are gathered is one bit each in a 64-bit mask.
static_assert(tuning::max_thresholds >= 2 * tuning::max_brackets,
              "every bracket needs its two thresholds");
static_assert(tuning::max_thresholds + 1 <= 64,
              "the gathered slots of a pass are the bits of one word");
static_assert(tuning::small_slot_limit <= INT8_MAX,
              "needed buckets below the limit are int8 table entries");
static_assert(tuning::min_sample <= tuning::max_sample &&
                  tuning::range_sample <= tuning::copy_below,
              "samples are drawn from samples at least this long");

}  // namespace tuning
}  // namespace tolvane

#endif  // TOLVANE_TUNING_H
