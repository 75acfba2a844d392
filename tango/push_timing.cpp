// The optional record of reading-to-push delays: fixed bins of atomic counters, written at exit.
#include "push_timing.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orta::tango_server::push_timing {

namespace {

constexpr std::int64_t kBinNs = 100'000;  // 0.1 ms
constexpr std::size_t kBins = 1001;       // up to 100 ms, and the last for anything later
constexpr std::size_t kPathMax = 4096;

struct Counts {
  std::array<std::atomic<std::uint64_t>, kBins> to_start{};
  std::array<std::atomic<std::uint64_t>, kBins> to_end{};
  std::atomic<std::uint64_t> readings{0};
  std::atomic<std::uint64_t> push_cpu_ns{0};
  char path[kPathMax] = {};
};

// Lives for the whole process on purpose: the publishing threads may record while it exits.
Counts* const g_counts = []() -> Counts* {
  const char* path = std::getenv("ORTA_SERVER_PUSH_TIMES");
  if (path == nullptr || path[0] == '\0' || std::strlen(path) >= kPathMax) return nullptr;
  auto* counts = new Counts;
  std::strncpy(counts->path, path, kPathMax - 1);
  return counts;
}();

std::size_t bin_of(std::chrono::nanoseconds delay) {
  const auto bin = delay.count() / kBinNs;
  if (bin < 0) return 0;
  return bin >= static_cast<std::int64_t>(kBins) ? kBins - 1 : static_cast<std::size_t>(bin);
}

// Lines "BIN_START_US TO_START TO_END" for the bins that counted, then the totals.
void write_counts() {
  std::FILE* out = std::fopen(g_counts->path, "w");
  if (out == nullptr) return;  // the timing script reports the missing file
  for (std::size_t bin = 0; bin < kBins; ++bin) {
    const auto start = g_counts->to_start[bin].load();
    const auto end = g_counts->to_end[bin].load();
    if (start != 0 || end != 0) {
      std::fprintf(out, "%lld %llu %llu\n", static_cast<long long>(bin * kBinNs / 1000),
                   static_cast<unsigned long long>(start), static_cast<unsigned long long>(end));
    }
  }
  std::fprintf(out, "readings %llu\npush_cpu_ns %llu\n",
               static_cast<unsigned long long>(g_counts->readings.load()),
               static_cast<unsigned long long>(g_counts->push_cpu_ns.load()));
  std::fclose(out);
}

[[maybe_unused]] const bool g_registered = g_counts != nullptr && std::atexit(write_counts) == 0;

}  // namespace

bool enabled() { return g_counts != nullptr; }

void record(std::chrono::nanoseconds to_start, std::chrono::nanoseconds to_end,
            std::chrono::nanoseconds push_cpu) {
  if (g_counts == nullptr) return;
  g_counts->to_start[bin_of(to_start)].fetch_add(1, std::memory_order_relaxed);
  g_counts->to_end[bin_of(to_end)].fetch_add(1, std::memory_order_relaxed);
  g_counts->push_cpu_ns.fetch_add(static_cast<std::uint64_t>(push_cpu.count()),
                                  std::memory_order_relaxed);
  g_counts->readings.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace orta::tango_server::push_timing
