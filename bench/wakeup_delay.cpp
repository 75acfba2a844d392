// The floor under the update event's latency to the displays (docs/performance.md): how late a
// thread asleep on a condition variable runs after another thread wakes it, five times a second,
// with no work on either side. Each wake-up is one hand-over of a reading: the library's thread
// to the monitoring thread, and with --hops 2 that one on to a third thread, as the monitoring
// thread hands a reading to the GUI thread. The woken threads ask for short time slices, as the
// monitoring and GUI threads do.
//
//   wakeup_delay [--repetitions N] [--samples N] [--period-ms MS] [--hops 1|2]
//
// For each repetition it prints the median, the 99th percentile and the largest delay, from the
// waker's notify to the last woken thread running, in milliseconds.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitoring_loop/short_time_slice.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int repetitions = 3;
  int samples = 300;
  int period_ms = 200;
  int hops = 1;
};

// Hands times to one sleeping thread, in order; holds at most a repetition's samples.
class Relay {
 public:
  void Hand(Clock::time_point sent) {
    {
      std::lock_guard lock(_mutex);
      _sent.push_back(sent);
    }
    _handed.notify_one();
  }
  // Empty when told to stop and nothing is left.
  std::optional<Clock::time_point> Take() {
    std::unique_lock lock(_mutex);
    _handed.wait(lock, [this] { return !_sent.empty() || _stop; });
    if (_sent.empty()) return std::nullopt;
    const auto sent = _sent.front();
    _sent.pop_front();
    return sent;
  }
  void Stop() {
    {
      std::lock_guard lock(_mutex);
      _stop = true;
    }
    _handed.notify_one();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _handed;
  std::deque<Clock::time_point> _sent;
  bool _stop = false;
};

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double At(const std::vector<double>& sorted, double q) {
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

// The delays of one repetition: `samples` wake-ups on a fixed period.
std::vector<double> Repetition(const Options& options) {
  Relay first;
  Relay second;
  std::vector<double> delays;
  delays.reserve(static_cast<std::size_t>(options.samples));
  std::mutex delays_mutex;
  std::condition_variable all_taken;
  const auto note = [&](Clock::time_point sent) {
    const auto now = Clock::now();
    std::lock_guard lock(delays_mutex);
    delays.push_back(Milliseconds(now - sent));
    all_taken.notify_one();
  };
  std::thread last([&] {
    orta::ask_for_short_time_slices();
    Relay& from = options.hops == 2 ? second : first;
    while (const auto sent = from.Take()) note(*sent);
  });
  std::optional<std::thread> middle;
  if (options.hops == 2) {
    middle.emplace([&] {
      orta::ask_for_short_time_slices();
      while (const auto sent = first.Take()) second.Hand(*sent);
      second.Stop();
    });
  }
  auto next = Clock::now();
  for (int i = 0; i < options.samples; ++i) {
    next += std::chrono::milliseconds(options.period_ms);
    std::this_thread::sleep_until(next);
    first.Hand(Clock::now());
  }
  {
    std::unique_lock lock(delays_mutex);
    all_taken.wait(lock,
                   [&] { return delays.size() == static_cast<std::size_t>(options.samples); });
  }
  first.Stop();
  if (middle) middle->join();
  second.Stop();
  last.join();
  return delays;
}

int Number(const char* text, int low, int high, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) {
    std::fprintf(stderr, "wakeup_delay: %s must be a whole number from %d to %d\n", what, low,
                 high);
    std::exit(2);
  }
  return static_cast<int>(value);
}

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr,
                   "usage: wakeup_delay [--repetitions N] [--samples N] "
                   "[--period-ms MS] [--hops 1|2]\n");
      std::exit(2);
    }
    const char* value = argv[++i];
    if (name == "--repetitions") {
      options.repetitions = Number(value, 1, 100, "--repetitions");
    } else if (name == "--samples") {
      options.samples = Number(value, 1, 1000000, "--samples");
    } else if (name == "--period-ms") {
      options.period_ms = Number(value, 1, 10000, "--period-ms");
    } else if (name == "--hops") {
      options.hops = Number(value, 1, 2, "--hops");
    } else {
      std::fprintf(stderr, "wakeup_delay: unknown option %s\n", name.c_str());
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  std::printf("%d wake-ups every %d ms, %d hop(s); delay in ms\n", options.samples,
              options.period_ms, options.hops);
  for (int r = 0; r < options.repetitions; ++r) {
    auto delays = Repetition(options);
    std::sort(delays.begin(), delays.end());
    std::printf("repetition %d: median %.3f p99 %.3f max %.3f\n", r + 1, At(delays, 0.5),
                At(delays, 0.99), delays.back());
    std::fflush(stdout);
  }
  return 0;
}
