// Times the C++ core on data shaped as users' data is and on shapes built
// against the design, without R: median milliseconds of interleaved rounds,
// and each cell as a ratio to shuffled rnorm at the same n and k, and in
// "sums" (one vectorized pass adding up the sample).
//   g++ -O2 -std=c++11 -I inst/include bench/core.cpp -o core && ./core [n]
#include <tolvane.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<double> shape(const std::string& name, std::size_t n,
                          std::mt19937_64& g) {
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unif;
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double z = normal(g), u = unif(g);
    if (name == "rnorm") x[i] = z;
    else if (name == "rounded") x[i] = std::round((170 + 10 * z) * 10) / 10;
    else if (name == "rpois") {
      std::poisson_distribution<int> pois(4);
      x[i] = pois(g);
    } else if (name == "zeros") x[i] = u < 0.95 ? 0 : z;
    else if (name == "inf") x[i] = u < 0.05 ? -INFINITY : u < 0.1 ? INFINITY : z;
    else if (name == "half_nan") x[i] = u < 0.5 ? NAN : z;
    else if (name == "clusters")
      x[i] = (1 + static_cast<int>(u * 5) * 0.75) * (1 + 1e-6 * unif(g));
    else if (name == "small_int") x[i] = 1 + static_cast<int>(u * 10);
    else if (name == "three") x[i] = static_cast<int>(u * 3);
    else if (name == "int100") x[i] = static_cast<int>(u * 100);
    else if (name == "prices") x[i] = std::round(std::exp(3 + z) * 100) / 100;
    else if (name == "timestamps") x[i] = 1.7672256e9 + u * 3e7;
    else if (name == "sorted_runs") x[i] = z;
    else if (name == "outliers") x[i] = i % 1000 == 0 ? 1e300 : z;
    else if (name == "sample_distinct") x[i] = std::floor(u * 8) / 8 + 1.0625;
    else if (name == "sample_crowded") x[i] = i % 12 == 3 ? z / 1000 : z;
    else x[i] = z;
  }
  // against the brackets: the places that their sample reads hold values
  // unlike the rest (as in tests/cpp/methods.cpp)
  if (name.compare(0, 7, "sample_") == 0) {
    const std::vector<std::size_t> at = tolvane::detail::sample_places(
        n, tolvane::detail::bracket_sample_size(n));
    for (std::size_t i = 0; i < at.size(); ++i) {
      const double f = double(i) / double(at.size());
      double& v = x[at[i]];
      if (name == "sample_shifted") v += 1;
      if (name == "sample_wide") v = 100 * f - 50;
      if (name == "sample_narrow") v /= 20;
      if (name == "sample_distinct") v = f;
      if (name == "sample_crowded") v = at[i] % 12 == 3 ? 1000 * v : v;
    }
    if (name == "sample_distinct") {
      for (std::size_t i = 0; i < n; ++i)
        if (x[i] > 1) x[i] = std::floor(x[i]) / 8;
    }
  }
  if (name == "sorted_runs") {
    for (std::size_t r = 0; r < 100; ++r)
      std::sort(x.begin() + r * n / 100, x.begin() + (r + 1) * n / 100);
  }
  return x;
}

double now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double sink = 0;

double sum_of(const std::vector<double>& x) {
  double s[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i + 4 <= x.size(); i += 4)
    for (int l = 0; l < 4; ++l) s[l] += x[i + l];
  return s[0] + s[1] + s[2] + s[3];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtod(argv[1], 0) : 1e6;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
  const char* names[] = {"rnorm",  "rounded",  "rpois",     "zeros",
                         "inf",    "half_nan", "clusters",  "small_int",
                         "three",  "int100",   "prices",    "timestamps",
                         "sorted_runs", "outliers", "sample_shifted",
                         "sample_wide", "sample_narrow", "sample_distinct",
                         "sample_crowded"};
  const int shapes = sizeof names / sizeof names[0];
  // k = 5 from 0 to 1 (its ends are the least and greatest), and five
  // inner probabilities, which take five brackets
  const int ks[] = {1, 5, -5, 101, 1001};
  const int nk = sizeof ks / sizeof ks[0];
  std::mt19937_64 g(42);
  std::vector<std::vector<double> > data;
  for (int s = 0; s < shapes; ++s) data.push_back(shape(names[s], n, g));
  // the sum reads a copy of its own: summing the rnorm data would leave
  // them in the cache for the round's first call, on rnorm
  const std::vector<double> summed(data[0]);
  std::vector<double> out(1001);
  std::printf("n = %g; ms (ratio to rnorm) [sums]\n%-12s", double(n), "shape");
  for (int k : ks) std::printf(" | k = %-3d%-17s", k < 0 ? -k : k, k < 0 ? " inner" : "");
  std::printf("\n");
  std::vector<double> med(shapes * nk), sums;
  for (int j = 0; j < nk; ++j) {
    const int k = ks[j] < 0 ? -ks[j] : ks[j];
    std::vector<double> p(k);
    for (int i = 0; i < k; ++i) p[i] = k == 1 ? 0.5 : double(i) / (k - 1);
    if (ks[j] < 0) {
      const double inner[] = {0.05, 0.25, 0.5, 0.75, 0.95};
      p.assign(inner, inner + 5);
    }
    std::vector<std::vector<double> > t(shapes + 1);
    for (int r = 0; r < rounds; ++r) {
      for (int s = 0; s <= shapes; ++s) {
        const double start = now();
        if (s == shapes) sink += sum_of(summed);
        else tolvane::quantile(data[s].data(), n, p.data(), k, out.data());
        t[s].push_back(now() - start);
        sink += out[0];
      }
    }
    for (int s = 0; s <= shapes; ++s) {
      std::sort(t[s].begin(), t[s].end());
      const double m = t[s][t[s].size() / 2];
      if (s < shapes) med[s * nk + j] = m; else sums.push_back(m);
    }
  }
  for (int s = 0; s < shapes; ++s) {
    std::printf("%-12s", names[s]);
    for (int j = 0; j < nk; ++j)
      std::printf(" | %8.3f (%4.2f) [%5.1f]", med[s * nk + j] * 1e3,
                  med[s * nk + j] / med[j], med[s * nk + j] / sums[j]);
    std::printf("\n");
  }
  // many rnorm samples at the five inner probabilities: an unlucky sample
  // shows in the worst time
  {
    const double inner[] = {0.05, 0.25, 0.5, 0.75, 0.95};
    std::vector<double> t;
    std::vector<double> x(n);
    std::normal_distribution<double> normal;
    const int sets = argc > 3 ? std::atoi(argv[3]) : 50;
    for (int r = 0; r < sets; ++r) {
      for (std::size_t i = 0; i < n; ++i) x[i] = normal(g);
      const double start = now();
      tolvane::quantile(x.data(), n, inner, 5, out.data());
      t.push_back(now() - start);
      sink += out[0];
    }
    std::sort(t.begin(), t.end());
    std::printf("%d rnorm samples, five inner probabilities: median %.3f ms, worst %.3f ms (%.2f x median)\n",
                sets, t[t.size() / 2] * 1e3, t.back() * 1e3, t.back() / t[t.size() / 2]);
  }
  return sink == 12345 ? 1 : 0;
}
