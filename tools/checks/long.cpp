// A sample longer than 2^32 elements through the public entry, with almost
// no memory: 2^32 + 4099 doubles mapped as anonymous zero pages (never
// written, so they cost no memory), and ten distinct values written near
// both ends. The arrangement is then known rank by rank, and the quantiles
// at ranks 0, 1, 2, the median, n - 5, n - 2 and n - 1 are checked against
// the shared reference over it, with few probabilities (the method
// brackets) and with many (buckets). The NaN makes the counts be taken with the NaN test,
// and the subnormal shares the zeros' bucket, so that it is counted again
// on the next digits: both passes count more than 2^32 keys into one
// bucket, in 32-bit counters that must be emptied in time. Prints the time
// and peak resident memory of each call, then "N passed, N failed". On a
// machine whose kernel gives reads of never-written memory pages of their
// own (no shared zero page: seen in a virtual machine) the sample would
// take 32 GB, and the check says so and is skipped: "0 passed, 0 failed".

#include <tolvane.h>

#include "reference.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::size_t n = (static_cast<std::size_t>(1) << 32) + 4099;

// Where the written values sit, at both ends of the array, so that both
// ends of the order are values from both ends of memory.
struct Placed {
  std::size_t at;
  double value;
};
const double tiny = 4.9406564584124654e-324;  // the least subnormal
const Placed placed[] = {
    {0, 4.0},         {2, std::nan("")}, {3, -1.0},   {4097, 2.0},
    {n / 2, -2.0},    {n - 4099, tiny},  {n - 4098, 5.0},
    {n - 7, 1.0},     {n - 2, -3.0},     {n - 1, 3.0},
};

// The element of rank r of the arrangement: -3, -2, -1, then n - 10
// zeros, the subnormal, 1 to 5, and NaN last.
double sorted_at(std::size_t r) {
  if (r < 3) return -3.0 + static_cast<double>(r);
  if (r == n - 1) return std::nan("");
  if (r >= n - 6) return static_cast<double>(r - (n - 6) + 1);
  if (r == n - 7) return tiny;
  return 0.0;
}

// Rounds the product on its own, whatever the flags.
double rounded(double v) {
  volatile double kept = v;
  return kept;
}

// The arrangement, rank by rank, for the reference.
struct Arrangement {
  double operator[](std::size_t r) const { return sorted_at(r); }
};

double expected(double p) { return reference::type7(Arrangement(), n, p); }

// The probability whose position is exactly rank r + 1.
double probability_of_rank(std::size_t r) {
  const double m = static_cast<double>(n - 1);
  double p = static_cast<double>(r) / m;
  for (int i = 0; i < 8 && rounded(p * m) != static_cast<double>(r); ++i) {
    p = std::nextafter(p, rounded(p * m) < static_cast<double>(r) ? 2.0 : -1.0);
  }
  return p;
}

double peak_resident_mb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Resident anonymous memory in kB (RssAnon), or -1 where it is not shown.
long resident_anon_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 8, "RssAnon:") == 0) return std::stol(line.substr(8));
  }
  return -1;
}

// How many kB reading 64 MB of never-written memory made resident.
long kb_taken_by_reads() {
  const std::size_t bytes = static_cast<std::size_t>(64) << 20;
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) return 0;
  const long before = resident_anon_kb();
  const volatile double* x = static_cast<const volatile double*>(map);
  double sum = 0;
  for (std::size_t i = 0; i < bytes / sizeof(double); i += 512) sum += x[i];
  const long after = resident_anon_kb();
  munmap(map, bytes);
  return before < 0 || after < 0 || sum != 0 ? 0 : after - before;
}

int passed = 0, failed = 0;

void check_call(const char* name, const double* x,
                const std::vector<double>& probs) {
  std::vector<double> out(probs.size());
  const auto start = std::chrono::steady_clock::now();
  const std::size_t bad =
      tolvane::quantile(x, n, probs.data(), probs.size(), out.data());
  const double seconds = std::chrono::duration<double>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  int wrong = 0;
  if (bad != probs.size()) {
    std::printf("%s: probability %zu refused\n", name, bad);
    wrong = 1;
  }
  for (std::size_t i = 0; i < probs.size() && !wrong; ++i) {
    const double want = expected(probs[i]);
    if (!reference::same(out[i], want)) {
      std::printf("%s: p = %.17g gives %.17g, not %.17g\n", name, probs[i],
                  out[i], want);
      ++wrong;
    }
  }
  std::printf("%s: k = %zu, %.1f s, peak resident memory %.1f MB: %s\n",
              name, probs.size(), seconds, peak_resident_mb(),
              wrong ? "WRONG" : "ok");
  std::fflush(stdout);
  (wrong ? failed : passed) += 1;
}

}  // namespace

int main() {
  const long taken = kb_taken_by_reads();
  if (taken > 32 * 1024) {
    std::printf("skipped: reading 64 MB of never-written memory made %ld kB "
                "resident here (no shared zero page), so the sample of "
                "2^32 + 4099 elements would take 32 GB\n", taken);
    std::printf("0 passed, 0 failed\n");
    return 0;
  }
  void* map = mmap(nullptr, n * sizeof(double), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) {
    std::perror("mmap");
    std::printf("0 passed, 1 failed\n");
    return 1;
  }
  // huge zero pages where the kernel has them: a pass then walks 512
  // times fewer page-table entries
  madvise(map, n * sizeof(double), MADV_HUGEPAGE);
  double* x = static_cast<double*>(map);
  for (const Placed& p : placed) x[p.at] = p.value;

  const std::size_t ranks[] = {0, 1, 2, (n - 1) / 2, n - 5, n - 2, n - 1};
  // up to five probabilities a call: the method brackets
  std::vector<double> low_end, high_end;
  for (int i = 0; i < 4; ++i) low_end.push_back(probability_of_rank(ranks[i]));
  for (int i = 4; i < 7; ++i) high_end.push_back(probability_of_rank(ranks[i]));
  high_end.push_back(0.5);
  std::vector<double> many;
  for (std::size_t r : ranks) many.push_back(probability_of_rank(r));
  many.push_back(probability_of_rank(n - 8));
  many.push_back(probability_of_rank(n - 7));
  for (int i = 0; i <= 200; ++i) many.push_back(i / 200.0);

  // a rank probability that misses its rank would test another thing
  for (std::size_t r : ranks) {
    if (rounded(probability_of_rank(r) * static_cast<double>(n - 1)) !=
        static_cast<double>(r)) {
      std::printf("no probability has position %zu exactly\n", r + 1);
      ++failed;
    }
  }
  check_call("brackets, low end", x, low_end);
  check_call("brackets, high end", x, high_end);
  check_call("buckets", x, many);
  munmap(map, n * sizeof(double));
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
