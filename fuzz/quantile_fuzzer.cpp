// libFuzzer harness for the R-free core: arbitrary bytes become a sample
// and probabilities; every value is checked bit for bit against a plain
// reference (tests/cpp/reference.h: copy, numbers sorted then NaN, the
// type-7 formula), together
// with the invariants that the formula guarantees.
//
// Input: byte 0 picks the number of probabilities (0 to 15), byte 1 how
// many times the sample's bytes are repeated (so that short inputs reach
// the long-sample methods) and byte 2 the method (the plan's choice, or
// one by name, which must give the same values on any sample); each
// repetition XORs its index into the values' low bits, so the copies
// differ. Then 8 bytes per probability, then 8 bytes
// per sample value. Probabilities are mapped into [0, 1] unless their top
// byte says otherwise, so that valid ones are common.

#include <tolvane.h>

#include "reference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using reference::bits_of;
using reference::is_nan;
using reference::same;

double as_double(const std::uint8_t* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void fail(const char* what, std::size_t i, double got, double want) {
  std::fprintf(stderr, "%s at %zu: got %.17g (%016llx), want %.17g\n", what,
               i, got, static_cast<unsigned long long>(bits_of(got)), want);
  std::abort();
}

// The methods that byte 2 picks from: the plan's choice, or one by name.
const tolvane::detail::Method methods[] = {
    tolvane::detail::Method::plan,      tolvane::detail::Method::in_order,
    tolvane::detail::Method::full_sort, tolvane::detail::Method::copy_and_select,
    tolvane::detail::Method::brackets,  tolvane::detail::Method::buckets};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3) return 0;
  const std::size_t k = data[0] % 16;
  const std::size_t copies = 1 + data[1] % 64;
  const tolvane::detail::Method method =
      methods[data[2] % (sizeof methods / sizeof methods[0])];
  data += 3;
  size -= 3;
  if (size < 8 * k) return 0;

  std::vector<double> p(k);
  bool valid = true;
  std::size_t first_invalid = k;
  for (std::size_t i = 0; i < k; ++i) {
    const std::uint8_t* b = data + 8 * i;
    double v = as_double(b);
    if (b[7] < 0xe0) {
      // a valid probability: a fraction, or one of the edges
      switch (b[0] % 8) {
        case 0: v = 0.0; break;
        case 1: v = 1.0; break;
        case 2: v = -0.0; break;
        case 3: v = 1.0 - 0x1p-53; break;
        default: {
          std::uint64_t u;
          std::memcpy(&u, b, sizeof u);
          v = static_cast<double>(u >> 11) * 0x1p-53;
        }
      }
    }
    p[i] = v;
    if (!(v >= 0.0 && v <= 1.0) && first_invalid == k) {
      first_invalid = i;
      valid = false;
    }
  }
  data += 8 * k;
  size -= 8 * k;

  const std::size_t base = size / 8;
  std::vector<double> x;
  x.reserve(base * copies);
  for (std::size_t c = 0; c < copies; ++c) {
    for (std::size_t i = 0; i < base; ++i) {
      std::uint64_t u;
      std::memcpy(&u, data + 8 * i, sizeof u);
      u ^= static_cast<std::uint64_t>(c);
      double v;
      std::memcpy(&v, &u, sizeof v);
      x.push_back(v);
    }
  }
  const std::size_t n = x.size();
  const std::vector<double> before(x);

  std::vector<double> out(k, 12345.0);
  const std::size_t bad = tolvane::detail::quantile_by(
      method, x.data(), n, p.data(), k, out.data());
  if (n > 0 && std::memcmp(x.data(), before.data(), n * sizeof(double)) != 0) {
    fail("sample changed", 0, 0, 0);
  }

  if (n == 0) {
    // every probability gives NA, none is checked
    if (bad != k) fail("empty sample reported a probability", bad, 0, 0);
    for (std::size_t i = 0; i < k; ++i) {
      if (bits_of(out[i]) != 0x7ff00000000007a2ULL) fail("not NA", i, out[i], 0);
    }
    return 0;
  }
  if (!valid) {
    if (bad != first_invalid) {
      fail("invalid probability not reported", bad, 0, 0);
    }
    return 0;
  }
  if (bad != k) fail("valid probability reported", bad, p[bad], 0);

  const std::vector<double> want = reference::quantiles(x, p);
  bool any_nan = false, any_number = false;
  double least = 0, greatest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (is_nan(x[i])) {
      any_nan = true;
    } else if (!any_number) {
      least = greatest = x[i];
      any_number = true;
    } else {
      least = std::min(least, x[i]);
      greatest = std::max(greatest, x[i]);
    }
  }
  for (std::size_t i = 0; i < k; ++i) {
    if (!same(out[i], want[i])) fail("value", i, out[i], want[i]);
    if (!any_nan && p[i] == 0.0 && !same(out[i], least)) {
      fail("p = 0 is not the least number", i, out[i], least);
    }
    if (!any_nan && p[i] == 1.0 && !same(out[i], greatest)) {
      fail("p = 1 is not the greatest number", i, out[i], greatest);
    }
  }
  return 0;
}
