// The floor under the Tango device server's CPU per device (docs/performance.md): the thread
// wake-ups that one reading at 5 Hz needs, with no work in them. Per device a thread starts a
// reading on its point of the period; one shared thread, woken by a kernel timer 15 ms later, is
// the library reporting it; with --handover a thread per device is woken to push it, as
// OrtaServer's publishing thread is; one shared thread, woken through an eventfd as ZeroMQ's I/O
// thread is, sends four events of 200 bytes over loopback TCP to a reader in a child process.
//
// Devices read in groups at one point of the period, the groups spread over it, as OrtaServer's.
//
//   wakeup_floor [--devices N] [--in-step N] [--seconds S] [--handover]
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPeriod = std::chrono::milliseconds(200);
constexpr auto kReadTime = std::chrono::milliseconds(15);
constexpr std::size_t kEventBytes = 200;
constexpr int kEventsPerReading = 4;

std::atomic<bool> g_stopping{false};

void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// ZeroMQ's I/O thread: sleeps in epoll on an eventfd; each wake sends what was queued.
class Sender {
 public:
  explicit Sender(int socket) : _socket(socket), _signal(eventfd(0, EFD_CLOEXEC)) {
    if (_signal < 0) fail("eventfd");
    _thread = std::thread([this] { run(); });
  }
  ~Sender() {
    post(0);
    _thread.join();
    close(_signal);
  }
  void post(int events) {
    _queued.fetch_add(events);
    const std::uint64_t one = 1;
    if (write(_signal, &one, sizeof one) != sizeof one) fail("eventfd write");
  }

 private:
  void run() {
    const int poll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event wanted{};
    wanted.events = EPOLLIN;
    if (epoll_ctl(poll, EPOLL_CTL_ADD, _signal, &wanted) != 0) fail("epoll_ctl");
    const std::array<char, kEventBytes> event{};
    while (!g_stopping) {
      epoll_event got{};
      if (epoll_wait(poll, &got, 1, -1) <= 0) continue;
      std::uint64_t count = 0;
      if (read(_signal, &count, sizeof count) != sizeof count) continue;
      for (int n = _queued.exchange(0); n > 0; --n) {
        if (send(_socket, event.data(), event.size(), MSG_NOSIGNAL) < 0) fail("send");
      }
    }
    close(poll);
  }

  int _socket;
  int _signal;
  std::atomic<int> _queued{0};
  std::thread _thread;
};

// The library's event thread: a one-shot timerfd set for the earliest reading under way.
class Reporter {
 public:
  using Report = std::function<void()>;
  Reporter() : _timer(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {
    if (_timer < 0) fail("timerfd_create");
    _thread = std::thread([this] { run(); });
  }
  ~Reporter() {
    post(Clock::duration::zero(), [] {});
    _thread.join();
    close(_timer);
  }
  void post(Clock::duration delay, Report report) {
    std::lock_guard guard(_lock);
    const auto due = Clock::now() + delay;
    _due.emplace_back(due, std::move(report));
    if (_due.size() == 1 || due < _armed) arm(due);
  }

 private:
  void arm(Clock::time_point due) {
    itimerspec setting{};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch());
    setting.it_value.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
    setting.it_value.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
    if (timerfd_settime(_timer, TFD_TIMER_ABSTIME, &setting, nullptr) != 0) fail("timerfd");
    _armed = due;
  }
  void run() {
    while (!g_stopping) {
      std::uint64_t expirations = 0;
      if (read(_timer, &expirations, sizeof expirations) < 0) continue;
      std::vector<Report> due;
      {
        std::lock_guard guard(_lock);
        const auto now = Clock::now();
        while (!_due.empty() && _due.front().first <= now) {
          due.push_back(std::move(_due.front().second));
          _due.pop_front();
        }
        if (!_due.empty()) arm(_due.front().first);
      }
      for (const Report& report : due) report();
    }
  }

  std::mutex _lock;
  // Due times come in the order they were posted, since every reading takes the same time.
  std::deque<std::pair<Clock::time_point, Report>> _due;
  Clock::time_point _armed{};
  int _timer;
  std::thread _thread;
};

// One device: a thread starting readings on its point of the period and, with a hand-over, a
// thread woken to push each reported reading.
class Device {
 public:
  Device(Clock::duration phase, Reporter& reporter, Sender& sender, bool handover)
      : _reporter(reporter), _sender(sender), _handover(handover) {
    _starter = std::thread([this, phase] { start_readings(phase); });
    if (handover) _publisher = std::thread([this] { publish(); });
  }
  ~Device() {
    _starter.join();
    if (_publisher.joinable()) {
      {
        // Between its look at g_stopping and its wait, the publisher holds the lock.
        std::lock_guard guard(_lock);
      }
      _reported.notify_one();
      _publisher.join();
    }
  }

 private:
  void start_readings(Clock::duration phase) {
    auto next = Clock::now() + phase;
    while (!g_stopping) {
      std::this_thread::sleep_until(next);
      next += kPeriod;
      _reporter.post(kReadTime, [this] { report(); });
    }
  }
  void report() {
    if (!_handover) {
      _sender.post(kEventsPerReading);
      return;
    }
    {
      std::lock_guard guard(_lock);
      ++_waiting;
    }
    _reported.notify_one();
  }
  void publish() {
    std::unique_lock guard(_lock);
    while (!g_stopping) {
      _reported.wait(guard, [this] { return _waiting > 0 || g_stopping; });
      if (_waiting == 0) continue;
      _waiting = 0;
      guard.unlock();
      _sender.post(kEventsPerReading);
      guard.lock();
    }
  }

  Reporter& _reporter;
  Sender& _sender;
  const bool _handover;
  std::mutex _lock;
  std::condition_variable _reported;
  int _waiting = 0;
  std::thread _starter;
  std::thread _publisher;
};

// A loopback TCP connection whose far end a child process reads and discards.
int connect_to_reader(pid_t& reader) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("listen");
  }
  reader = fork();
  if (reader < 0) fail("fork");
  if (reader == 0) {
    const int in = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(in, reinterpret_cast<sockaddr*>(&address), length) != 0) _exit(1);
    std::array<char, 4096> buffer{};
    while (read(in, buffer.data(), buffer.size()) > 0) {
    }
    _exit(0);
  }
  const int out = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (out < 0) fail("accept");
  close(listener);
  return out;
}

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long wake_ups() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

}  // namespace

int main(int argc, char* argv[]) {
  int devices = 1;
  int in_step = 16;  // OrtaServer's kDevicesInStep
  double seconds = 20;
  bool handover = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--devices" && i + 1 < argc) {
      devices = std::atoi(argv[++i]);
    } else if (arg == "--in-step" && i + 1 < argc) {
      in_step = std::atoi(argv[++i]);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--handover") {
      handover = true;
    } else {
      std::fprintf(stderr,
                   "Usage: wakeup_floor [--devices N] [--in-step N] [--seconds S] [--handover]\n");
      return arg == "--help" ? 0 : 2;
    }
  }
  if (devices < 1 || devices > 1000 || in_step < 1 || !(seconds > 0 && seconds <= 3600)) {
    std::fprintf(stderr, "wakeup_floor: 1 to 1000 devices, at least 1 in step, 0 to 3600 s\n");
    return 2;
  }
  pid_t reader = 0;
  const int events_out = connect_to_reader(reader);
  double cpu = 0;
  long wakes = 0;
  {
    Sender sender(events_out);
    Reporter reporter;
    std::vector<std::unique_ptr<Device>> running;
    for (int i = 0; i < devices; ++i) {
      // Groups spread over the period as OrtaServer spreads its devices' (spread_phase).
      const int group = i / in_step;
      const double fraction =
          group * 0.6180339887498949 - static_cast<int>(group * 0.6180339887498949);
      running.push_back(
          std::make_unique<Device>(std::chrono::duration_cast<Clock::duration>(kPeriod * fraction),
                                   reporter, sender, handover));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every thread in its stride
    const double cpu0 = process_cpu_seconds();
    const long wakes0 = wake_ups();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    cpu = process_cpu_seconds() - cpu0;
    wakes = wake_ups() - wakes0 - 1;  // less this thread's own wake from its sleep
    g_stopping = true;
    // The starters' last readings are reported and sent before anything goes.
    std::this_thread::sleep_for(kPeriod + kReadTime + std::chrono::milliseconds(100));
  }
  shutdown(events_out, SHUT_RDWR);
  close(events_out);
  waitpid(reader, nullptr, 0);
  std::printf(
      "%d devices (%d in step)%s: %.1f wake-ups/s, CPU %.3f %% of a core, %.3f %% per device, %.0f "
      "us per "
      "wake-up\n",
      devices, std::min(devices, in_step), handover ? ", hand-over to a publishing thread" : "",
      wakes / seconds, 100 * cpu / seconds, 100 * cpu / seconds / devices,
      wakes > 0 ? 1e6 * cpu / wakes : 0.0);
  return 0;
}
