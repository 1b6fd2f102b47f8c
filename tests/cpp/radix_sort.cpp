// The radix sort of full_sort.h on a table of shapes and sizes: each case
// must come out ascending and hold the very bits it was given. Sizes cross
// every threshold of the sort; each digit width is also run on its own at
// every size, so both are checked below and above the sizes that pick them.
// Built and run by tools/checks/radix_sort.sh; the last line is "N passed, N failed".

#include "tolvane/full_sort.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

using tolvane::detail::bits;
using tolvane::detail::from_bits;
using tolvane::detail::is_nan;

typedef std::vector<double> Sample;
typedef std::mt19937_64 Random;

static double normal(Random& g) {
  return std::normal_distribution<double>(0, 1)(g);
}
static double uniform(Random& g) {
  return std::uniform_real_distribution<double>(0, 1)(g);
}
// numbers whose bits differ from `base` only at `mask`
static double masked(Random& g, std::uint64_t base, std::uint64_t mask) {
  return from_bits(base | (g() & mask));
}

static Sample shape(const std::string& s, std::size_t n, Random& g) {
  Sample x(n);
  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double edges[] = {-inf, -DBL_MAX, -1.0, -DBL_MIN, -tiny, -0.0,
                          0.0,  tiny,     DBL_MIN, 1.0,   DBL_MAX, inf};
  for (std::size_t i = 0; i < n; ++i) {
    double& v = x[i];
    if (s == "mixed") v = normal(g) * std::pow(10.0, 10 * uniform(g) - 5);
    if (s == "any_bits") {
      do v = from_bits(g()); while (is_nan(v));
    }
    if (s == "ascending") v = static_cast<double>(i) - n / 2.0;
    if (s == "descending") v = -static_cast<double>(i) * 0.75;
    if (s == "equal") v = -2.5;
    if (s == "two") v = g() & 1 ? 3.0 : -3.0;
    if (s == "signed_zeros") v = edges[4 + g() % 4];
    if (s == "edges") v = edges[g() % 12];
    if (s == "infinite") v = g() % 5 == 0 ? (g() & 1 ? inf : -inf) : normal(g);
    if (s == "mostly_zeros") v = g() % 20 == 0 ? normal(g) : 0.0;
    if (s == "counts") v = static_cast<double>(g() % 30);
    if (s == "rounded") v = std::round((170 + 10 * normal(g)) * 10) / 10;
    if (s == "timestamps") v = 1.7e9 + i * 0.5 + uniform(g);
    if (s == "one_ulp_apart") v = from_bits(bits(1.0) + g() % 1000);
    if (s == "subnormal") v = (uniform(g) - 0.5) * 1e-310;
    // keys that differ in one middle digit (11 bits at 33), in the top
    // digit (sign and exponent) only, or in the lowest bit only
    if (s == "middle_digit") v = masked(g, bits(1.5), 0x7ffULL << 33);
    if (s == "top_digit") v = masked(g, 0x0123456789abcULL, 0x3ffULL << 53);
    if (s == "lowest_bit") v = masked(g, bits(-7.0), 1);
  }
  if (s == "nearly_sorted") {
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i);
    for (std::size_t i = 0; n > 1 && i < n / 50 + 1; ++i) {
      std::swap(x[g() % n], x[g() % n]);
    }
  }
  if (s == "timestamps" && n > 1) {  // out of order a little
    for (std::size_t i = 0; i < n / 10 + 1; ++i) std::swap(x[g() % n], x[g() % n]);
  }
  return x;
}

static std::vector<std::uint64_t> sorted_bits(const Sample& x) {
  std::vector<std::uint64_t> b(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) b[i] = bits(x[i]);
  std::sort(b.begin(), b.end());
  return b;
}

// "" when `got` is `given` in ascending order, else what is wrong.
static std::string verdict(const Sample& given, const Sample& got) {
  for (std::size_t i = 1; i < got.size(); ++i) {
    if (!(got[i - 1] <= got[i])) return "out of order at " + std::to_string(i);
  }
  if (sorted_bits(given) != sorted_bits(got)) return "not the same bits";
  return "";
}

int main() {
  const char* shapes[] = {
      "mixed", "any_bits", "ascending", "descending", "nearly_sorted",
      "equal", "two", "signed_zeros", "edges", "infinite", "mostly_zeros",
      "counts", "rounded", "timestamps", "one_ulp_apart", "subnormal",
      "middle_digit", "top_digit", "lowest_bit"};
  const std::size_t small[] = {0, 1, 2, 3, 5, 16, 127, 128, 129, 1000,
                               2047, 2048, 2049, 100000};
  const std::size_t large[] = {524287, 524288, 524289};
  const char* large_shapes[] = {"mixed", "any_bits", "rounded", "timestamps",
                                "mostly_zeros", "middle_digit"};
  struct Method {
    const char* name;
    void (*sort)(double*, std::size_t);
  };
  const Method methods[] = {
      {"sort_numbers", tolvane::detail::sort_numbers},
      {"8-bit digits", tolvane::detail::radix_sort_numbers<8>},
      {"11-bit digits", tolvane::detail::radix_sort_numbers<11>}};
  Random g(20240611);
  int passed = 0, failed = 0;
  const auto run = [&](const std::string& s, std::size_t n) {
    const Sample given = shape(s, n, g);
    for (const Method& m : methods) {
      Sample got = given;
      m.sort(got.data(), got.size());
      const std::string why = verdict(given, got);
      if (why.empty()) {
        ++passed;
      } else {
        ++failed;
        std::printf("FAIL %s, n = %zu, %s: %s\n", s.c_str(), n, m.name,
                    why.c_str());
      }
    }
  };
  for (const char* s : shapes) {
    for (std::size_t n : small) run(s, n);
  }
  for (const char* s : large_shapes) {
    for (std::size_t n : large) run(s, n);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
