// The most heap memory that one tolvane::quantile() call holds at once,
// against the bound its comment in inst/include/tolvane.h states:
// 10 n + 512 k bytes plus 4 MiB. Counts every operator new of the call.
//   make memory
#include <tolvane.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

// Replaces the global operator new and delete so that each block remembers its size, which lets
// in_use follow the live bytes and peak the highest level reached. main builds samples of six
// shapes, brings peak down to the current level just before each quantile call, and takes the rise
// during the call as its memory use. The exit status is 1 when a call exceeds the bound. The
// counters are plain variables without locks, so the figures rely on allocations coming from one
// thread at a time.
static std::size_t in_use = 0, peak = 0;

void* operator new(std::size_t size) {
  std::size_t* p = static_cast<std::size_t*>(std::malloc(size + 16));
  if (!p) throw std::bad_alloc();
  *p = size;
  in_use += size;
  if (in_use > peak) peak = in_use;
  // The size sits in front of the caller's block, and delete steps back two words to find it. With
  // an 8-byte size_t the step is the full 16 bytes added above.
  return p + 2;
}
void operator delete(void* q) noexcept {
  if (!q) return;
  std::size_t* p = static_cast<std::size_t*>(q) - 2;
  in_use -= *p;
  std::free(p);
}
void operator delete(void* q, std::size_t) noexcept { operator delete(q); }

static std::vector<double> shape(int s, std::size_t n, std::mt19937_64& g) {
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unif;
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (s) {
      case 0: x[i] = normal(g); break;                                // shuffled
      case 1: x[i] = std::floor(unif(g) * 10); break;                 // 10 values
      case 2: x[i] = (i % 5 + 1) * (1 + unif(g) * 1e-6); break;       // 5 clusters
      case 3: x[i] = unif(g) < 0.5 ? std::nan("") : normal(g); break;  // half NaN
      case 4: x[i] = i % 1000 ? normal(g) : 1e300; break;             // outliers
      default: x[i] = static_cast<double>(i); break;                  // sorted
    }
  }
  if (s == 5) x[n - 1] = -1;  // sorted but for the last element
  return x;
}

int main() {
  const char* names[] = {"rnorm", "ten_values", "clusters", "half_nan",
                         "outliers", "min_last"};
  std::mt19937_64 g(1);
  double worst = 0;
  std::printf("%-10s %9s %6s %12s %10s %8s\n", "shape", "n", "k",
              "peak bytes", "peak / 8n", "/ bound");
  for (std::size_t n : {1000u, 5000u, 30000u, 65535u, 100000u, 1000000u,
                        10000000u}) {
    for (int s = 0; s < 6; ++s) {
      std::vector<double> x = shape(s, n, g);
      for (std::size_t k : {1u, 2u, 5u, 17u, 101u, 1001u, 100001u}) {
        std::vector<double> p(k), out(k);
        for (std::size_t i = 0; i < k; ++i) {
          // A single probability would divide 0 by 0, so it is set to the median; k = 5 gives 0,
          // 0.25, 0.5, 0.75 and 1.
          p[i] = k == 1 ? 0.5 : static_cast<double>(i) / (k - 1);
        }
        // x, p and out are already counted in in_use here, so they drop out of the difference.
        peak = in_use;
        const std::size_t before = in_use;
        tolvane::quantile(x.data(), n, p.data(), k, out.data());
        const double used = static_cast<double>(peak - before);
        const double bound = 10.0 * n + 512.0 * k + 4.0 * 1048576;
        if (used / bound > worst) worst = used / bound;
        // Smaller cases are not printed but still count towards worst.
        if (n >= 100000 || k == 100001) {
          std::printf("%-10s %9zu %6zu %12.0f %10.3f %8.3f\n", names[s], n, k,
                      used, used / (8.0 * n), used / bound);
        }
      }
    }
  }
  std::printf("largest share of the bound over all calls: %.3f\n", worst);
  return worst <= 1 ? 0 : 1;
}
