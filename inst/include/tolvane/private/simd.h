// Which vector builds the core has. The vector extensions of GCC and clang
// give SSE2 or NEON code by default; on x86 an AVX2 and an AVX-512 build of
// the hot loops are added, and the processor picks one at run time. Other
// compilers, or TOLVANE_NO_SIMD, get the plain loops; TOLVANE_NO_AVX512
// leaves out the AVX-512 builds, and TOLVANE_NO_AVX2 both x86 builds (the
// SSE2 loops alone, as on processors without AVX2).

#ifndef TOLVANE_PRIVATE_SIMD_H
#define TOLVANE_PRIVATE_SIMD_H

#include "../tuning.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && !defined(TOLVANE_NO_SIMD)
#define TOLVANE_VECTORS 1
#if (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__clang__) || __GNUC__ >= 5) && !defined(TOLVANE_NO_AVX2)
#define TOLVANE_AVX2_DISPATCH 1
#include <immintrin.h>
#if !defined(TOLVANE_NO_AVX512) && (defined(__clang__) || __GNUC__ >= 6)
#define TOLVANE_AVX512_DISPATCH 1
#endif
#endif
#endif

namespace tolvane {
namespace detail {

// Asks for the cache line of p ahead of its read. A hint: it never faults,
// wherever p points. Always inlined: GCC counts the hint as no effect, and
// drops a call to it that it has not inlined (as in the loops that are
// themselves always inlined into the vector builds).
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// Asks for the line tuning::stream_ahead elements past x[i], which a pass
// reading x in order reaches soon. The address is worked out as a number,
// as it may lie past the end of x.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void prefetch_stream(const double* x, std::size_t i) {
  prefetch(reinterpret_cast<const void*>(
      reinterpret_cast<std::uintptr_t>(x) +
      (i + tuning::stream_ahead) * sizeof(double)));
}

// Whether a pass over `count` elements read in order asks for lines ahead
// (tuning::stream_ahead_from).
inline bool streams_ahead(std::size_t count) {
  return count >= tuning::stream_ahead_from;
}

#ifdef TOLVANE_VECTORS
// Four doubles, and four lanes of a comparison (-1 where it holds).
typedef double Doubles __attribute__((vector_size(32)));
typedef long long Lanes __attribute__((vector_size(32)));
enum : int { lanes = 4 };
static_assert(sizeof(Doubles) == lanes * sizeof(double) &&
                  sizeof(Lanes) == sizeof(Doubles),
              "the vector code handles four doubles at a time");
#endif

#ifdef TOLVANE_AVX2_DISPATCH
inline bool has_avx2() { return __builtin_cpu_supports("avx2"); }

// The order of a permute of eight 32-bit lanes that moves the 64-bit lanes
// set in `kept` (a 4-bit mask) to the front.
inline const std::int32_t* kept_to_front(unsigned kept) {
  static const std::int32_t front[16][8] = {
      {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0},
      {2, 3, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 0, 0, 0, 0},
      {4, 5, 0, 0, 0, 0, 0, 0}, {0, 1, 4, 5, 0, 0, 0, 0},
      {2, 3, 4, 5, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 0, 0},
      {6, 7, 0, 0, 0, 0, 0, 0}, {0, 1, 6, 7, 0, 0, 0, 0},
      {2, 3, 6, 7, 0, 0, 0, 0}, {0, 1, 2, 3, 6, 7, 0, 0},
      {4, 5, 6, 7, 0, 0, 0, 0}, {0, 1, 4, 5, 6, 7, 0, 0},
      {2, 3, 4, 5, 6, 7, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7}};
  return front[kept];
}

// Stores the four doubles from[0, 4) at `at`, those set in `kept` first
// (the others after them, for the next store to overwrite); returns how
// many are set.
__attribute__((target("avx2"))) inline std::size_t store_kept_avx2(
    const double* from, unsigned kept, double* at) {
  const __m256i order = _mm256_loadu_si256(
      reinterpret_cast<const __m256i*>(kept_to_front(kept)));
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  _mm256_storeu_pd(at, _mm256_castsi256_pd(
                           _mm256_permutevar8x32_epi32(v, order)));
  return static_cast<std::size_t>(__builtin_popcount(kept));
}

// Whether any lane is not zero, by one test.
__attribute__((target("avx2"))) inline bool any_lane(const Lanes& v) {
  const __m256i u = reinterpret_cast<__m256i>(v);
  return !_mm256_testz_si256(u, u);
}
#endif

#ifdef TOLVANE_VECTORS
// Comparisons of four doubles in the body of a loop built both ways (Avx2:
// whether this is the AVX2 build), -1 in the lanes where they hold. Without
// AVX, GCC makes a comparison of four doubles four scalar ones (comisd and
// setnb for each lane), and one of two doubles a single instruction
// (cmplepd): the plain build compares them as two pairs. Its bracket pass
// at 1e7 with one probability took 70 ms that way before.
typedef double Pair __attribute__((vector_size(16)));
typedef long long PairLanes __attribute__((vector_size(16)));

#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void split(const Doubles& v, Pair& low, Pair& high) {
  std::memcpy(&low, &v, sizeof low);
  std::memcpy(&high, reinterpret_cast<const char*>(&v) + sizeof low,
              sizeof high);
}

#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void join(const PairLanes& low, const PairLanes& high, Lanes& v) {
  std::memcpy(&v, &low, sizeof low);
  std::memcpy(reinterpret_cast<char*>(&v) + sizeof low, &high, sizeof high);
}

// out = a op b
#define TOLVANE_COMPARISON(name, op)                                       \
  template <bool Avx2>                                                     \
  __attribute__((always_inline)) inline void name(                         \
      const Doubles& a, const Doubles& b, Lanes& out) {                    \
    if (Avx2) {                                                            \
      out = a op b;                                                        \
      return;                                                              \
    }                                                                      \
    Pair a0, a1, b0, b1;                                                   \
    split(a, a0, a1);                                                      \
    split(b, b0, b1);                                                      \
    join(a0 op b0, a1 op b1, out);                                         \
  }
TOLVANE_COMPARISON(lanes_ge, >=)
TOLVANE_COMPARISON(lanes_le, <=)
TOLVANE_COMPARISON(lanes_gt, >)
TOLVANE_COMPARISON(lanes_lt, <)
TOLVANE_COMPARISON(lanes_ne, !=)
#undef TOLVANE_COMPARISON

// Whether any lane is set, in the body of a loop built both ways, lane by
// lane in the plain build.
template <bool Avx2>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline bool any_set(const Lanes& v) {
#ifdef TOLVANE_AVX2_DISPATCH
  if (Avx2) return any_lane(v);
#endif
  return (v[0] | v[1] | v[2] | v[3]) != 0;
}
#endif

#ifdef TOLVANE_AVX512_DISPATCH
inline bool has_avx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}
#endif

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_PRIVATE_SIMD_H
