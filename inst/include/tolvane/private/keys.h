// How a double becomes a key, and back.
//
// Keys are unsigned 64-bit integers in the order of the arrangement: every
// number ascending (-0 just below +0), then every NaN (R's NA included),
// which all share the greatest key. Every pass that maps values to keys uses
// these functions.

#ifndef TOLVANE_PRIVATE_KEYS_H
#define TOLVANE_PRIVATE_KEYS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The keys of -Inf and +Inf, the least and the greatest number, and of the
// two zeros, which are neighbours.
const std::uint64_t minus_infinity_key = 0x000fffffffffffffULL;
const std::uint64_t plus_infinity_key = 0xfff0000000000000ULL;
const std::uint64_t minus_zero_key = 0x7fffffffffffffffULL;
const std::uint64_t plus_zero_key = 0x8000000000000000ULL;

// A key that no double has: NaN of either sign take nan_key.
const std::uint64_t no_key = 0;

// Negative values have all their bits flipped, positive ones only the sign;
// every NaN takes the greatest key, which no number has (the key of +Inf is
// 0xfff0...0).
inline std::uint64_t key_of(double v) {
  const std::uint64_t u = bits(v);
  const std::uint64_t flip =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(u) >> 63) |
      0x8000000000000000ULL;
  // a mask, not a select: compiled as a branch, data that mix NaN with
  // numbers at random mispredict it at every other element
  const std::uint64_t nan_mask = 0 - static_cast<std::uint64_t>(is_nan(v));
  return (u ^ flip) | nan_mask;
}

// The key of a number's bits, and the bits of a number's key, without the
// NaN test: for arrays that hold no NaN.
inline std::uint64_t number_key(std::uint64_t u) {
  return u ^ (static_cast<std::uint64_t>(static_cast<std::int64_t>(u) >> 63) |
              0x8000000000000000ULL);
}
inline std::uint64_t number_bits(std::uint64_t key) {
  return key ^ (((key >> 63) - 1) | 0x8000000000000000ULL);
}

// The number of a key other than the NaN key.
inline double value_of(std::uint64_t key) {
  return from_bits(key ^ ((key >> 63) ? 0x8000000000000000ULL : nan_key));
}

// Comparisons of doubles treat -0 and +0 as equal, keys do not. A count of
// the values below v, made by comparison, is the count of the keys below
// lower_key(v); a count of the values up to v is that of the keys below
// upper_key(v) + 1.
inline std::uint64_t lower_key(double v) { return key_of(v == 0 ? -0.0 : v); }
inline std::uint64_t upper_key(double v) { return key_of(v == 0 ? 0.0 : v); }

// The first NaN of x, which stands for every NaN rank. Assumes x holds one.
inline double first_nan(const double* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (is_nan(x[i])) return x[i];
  }
  return from_bits(0x7ff8000000000000ULL);
}

// The value of a key; the NaN key stands for the first NaN of the sample.
inline double value_at(std::uint64_t key, const double* x, std::size_t n) {
  return key == nan_key ? first_nan(x, n) : value_of(key);
}

}  // namespace detail
}  // namespace tolvane

#endif  // TOLVANE_PRIVATE_KEYS_H
