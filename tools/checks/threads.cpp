// The public entry from eight threads at once over shared read-only
// samples, built under ThreadSanitizer: every call must give the values of
// the same call made first on one thread, and the sanitizer must report
// nothing (the header keeps no state, so calls share nothing but their
// const inputs). Prints "N passed, N failed" over the threads' calls.

#include <tolvane.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Case {
  const char* name;
  std::vector<double> x, probs, want;
};

std::vector<double> evenly(std::size_t k) {
  std::vector<double> p(k);
  for (std::size_t i = 0; i < k; ++i) p[i] = static_cast<double>(i) / (k - 1);
  return p;
}

// Doubles of mixed sign and magnitude, with ties and a few NaN.
std::vector<double> sample(std::size_t n, std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> scale(-3, 3);
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = i % 97 == 0 ? 0.5 : normal(rng) * std::pow(10.0, scale(rng));
  }
  for (std::size_t i = 0; i < n; i += n / 5 + 1) x[i] = std::nan("");
  return x;
}

std::vector<double> run(const Case& c) {
  std::vector<double> out(c.probs.size());
  tolvane::quantile(c.x.data(), c.x.size(), c.probs.data(), c.probs.size(),
                    out.data());
  return out;
}

bool same(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

int main() {
  std::mt19937_64 rng(20240611);
  std::vector<Case> cases(4);
  cases[0] = {"brackets", sample(300000, rng), {0.5, 0.01, 0.999}, {}};
  cases[1] = {"buckets", sample(300000, rng), evenly(501), {}};
  cases[2] = {"copy_and_select", sample(1500, rng), {0, 0.3, 0.5, 0.7, 1}, {}};
  cases[3] = {"full_sort", sample(20000, rng), evenly(3000), {}};
  for (Case& c : cases) c.want = run(c);

  const int threads = 8, rounds = 4;
  std::vector<std::vector<int>> wrong(threads,
                                      std::vector<int>(cases.size(), 0));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t, &cases, &wrong]() {
      // each thread starts on another case, so that every case runs on
      // several threads at once
      for (int r = 0; r < rounds; ++r) {
        for (std::size_t j = 0; j < cases.size(); ++j) {
          const std::size_t c = (j + static_cast<std::size_t>(t)) % cases.size();
          if (!same(run(cases[c]), cases[c].want)) ++wrong[t][c];
        }
      }
    });
  }
  for (std::thread& th : pool) th.join();

  int passed = 0, failed = 0;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    int bad = 0;
    for (int t = 0; t < threads; ++t) bad += wrong[t][c];
    std::printf("%s: %d threads x %d calls, %d differ from one thread's\n",
                cases[c].name, threads, rounds, bad);
    (bad ? failed : passed) += 1;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
