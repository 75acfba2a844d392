// A full drag of the CH1 wiper, 0 to 1000 in single steps with Sync CH1/CH2 on, through the real
// RF drive panel: against the simulated Orta, and in trial mode where only the labels follow.
//   wiper_drag_bench [--benchmark_repetitions=N]   (QT_QPA_PLATFORM=offscreen is set if unset)
// Time per iteration is one drag of 1000 steps; "per_step" divides it out.
#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include <korlib/signal_path.h>
#include <korlib/sim.h>
#include <korlib/system_func.h>

#include "panels/rf_drive_widget.h"

namespace {

constexpr int kSteps = 1000;

// Drags W1 from 0 to 1000 once per iteration; the return to 0 is left out of the timing.
void drag(benchmark::State& state, orta::RFDriveWidget& drive, bool process_events) {
  drive.btn_sync_wipers->setChecked(true);
  for (auto _ : state) {
    state.PauseTiming();
    drive.sld_w1->setValue(0);
    drive.sld_w2->setValue(0);
    QApplication::processEvents();
    state.ResumeTiming();
    for (int v = 1; v <= kSteps; ++v) {
      drive.sld_w1->setValue(v);
      if (process_events) {
        // The repaint of what moved, as the operator sees it between two mouse moves.
        QApplication::processEvents();
      }
    }
  }
  // Seconds per step, printed with its SI prefix ("12.3u" is 12.3 microseconds).
  state.counters["per_step"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSteps,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One simulated Orta with fast timing and its own state directory, for the whole run.
struct Device {
  Device() {
    Kor::Sim::SetStateDirectory(state_dir.path().toStdString());
    Kor::Sim::SetSystems({Kor::Sim::SystemSpec{}});
    Kor::ConnectionList connections;
    system = connections.Scan().at(0);
    system->Connect();
    sp = std::make_unique<Kor::SignalPath>(system);
    sysf = std::make_unique<Kor::SystemFunc>(system);
  }

  QTemporaryDir state_dir;
  Kor::KORSystem system;
  std::unique_ptr<Kor::SignalPath> sp;
  std::unique_ptr<Kor::SystemFunc> sysf;
};

Device& device() {
  static Device instance;
  return instance;
}

void run(benchmark::State& state, bool with_device, bool process_events) {
  orta::RFDriveWidget drive(with_device ? device().sp.get() : nullptr,
                            with_device ? device().sysf.get() : nullptr);
  drive.resize(240, 420);
  drive.show();
  QApplication::processEvents();
  drag(state, drive, process_events);
  Kor::Sim::ClearJournal();
}

void BM_WiperDrag_Device(benchmark::State& state) { run(state, true, false); }
void BM_WiperDrag_Trial(benchmark::State& state) { run(state, false, false); }
void BM_WiperDragPainted_Device(benchmark::State& state) { run(state, true, true); }
void BM_WiperDragPainted_Trial(benchmark::State& state) { run(state, false, true); }

// The library call alone, as each step with sync on makes it twice.
void BM_UpdateRFAmplitude(benchmark::State& state) {
  Kor::SignalPath& sp = *device().sp;
  int v = 0;
  for (auto _ : state) {
    sp.UpdateRFAmplitude(Kor::AmplitudeControl::WIPER_1, Kor::Percent((v++ % 1000) / 10.0),
                         Kor::RFChannel(1));
  }
  Kor::Sim::ClearJournal();
}

BENCHMARK(BM_UpdateRFAmplitude);
BENCHMARK(BM_WiperDrag_Device)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WiperDrag_Trial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WiperDragPainted_Device)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WiperDragPainted_Trial)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
