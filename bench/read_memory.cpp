// Resident memory of a program that reads the simulated device's inputs for an hour at 5 Hz:
// 18,000 readings, each followed by its event and a fetch of the data, with the read delay
// shortened so that the hour passes in seconds. Prints the resident set after the first 300
// readings, after 6,000 (by then the journal holds its most) and after all of them.
#include <korlib/korlib.h>
#include <korlib/sim.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace {

constexpr int kReadings = 18000;  // an hour at 5 Hz
constexpr int kEarly = 300;
constexpr int kJournalFull = 6000;

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Counts updates; the reader waits for each before starting the next, as the monitor does.
class Counter : public Kor::IEventHandler {
 public:
  void EventAction(void*, int) override {}
  void EventAction(void*, int, int) override {
    std::lock_guard lock(_mutex);
    ++_count;
    _arrived.notify_all();
  }
  void EventAction(void*, int, int, int) override {}
  void EventAction(void*, int, double) override {}
  void EventAction(void*, int, int, const std::vector<std::uint8_t>&) override {}

  void WaitFor(int count) {
    std::unique_lock lock(_mutex);
    _arrived.wait(lock, [&] { return _count >= count; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _arrived;
  int _count = 0;
};

}  // namespace

int main() {
  const auto state =
      std::filesystem::temp_directory_path() / ("korlib-read-memory-" + std::to_string(::getpid()));
  Kor::Sim::SetStateDirectory(state);
  Kor::Sim::SetTiming(
      {.connect = std::chrono::milliseconds(0), .read_voltage = std::chrono::milliseconds(0)});
  auto system = Kor::ConnectionList().Scan().at(0);
  system->Connect();
  Kor::VCO vco(system);
  auto counter = std::make_shared<Counter>();
  vco.VCOEventSubscribe(Kor::VCOEvents::VCO_UPDATE_AVAILABLE, counter);
  for (int i = 1; i <= kReadings; ++i) {
    vco.ReadVoltageInput();
    counter->WaitFor(i);
    vco.GetVoltageInputDataStr();
    if (i == kEarly || i == kJournalFull || i == kReadings) {
      std::printf("resident after %5d readings: %ld KiB\n", i, ResidentKiB());
    }
  }
  std::printf("journal entries kept: %zu\n", Kor::Sim::Journal().size());
  std::filesystem::remove_all(state);
  return 0;
}
