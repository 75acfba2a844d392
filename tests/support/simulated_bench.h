// The simulated devices that the program's tests run against, with fast timing and a private
// state directory, reset when the bench goes away.
#pragma once

#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include <korlib/connection.h>
#include <korlib/sim.h>

namespace orta::test {

class SimulatedBench {
 public:
  // Scans find `systems`, in this order; by default one Orta on "SIM0".
  explicit SimulatedBench(std::vector<Kor::Sim::SystemSpec> systems = {Kor::Sim::SystemSpec{}});
  ~SimulatedBench();
  SimulatedBench(const SimulatedBench&) = delete;
  SimulatedBench& operator=(const SimulatedBench&) = delete;

  // The system at `index` of a fresh scan, connected.
  static Kor::KORSystem connected_system(std::size_t index = 0);
  // The operation names the devices received since the last clear, in order.
  static QStringList ops();
  // The same, keeping only the operations named in `wanted`.
  static QStringList ops(const QStringList& wanted);
  // The commands with their arguments, as the journal prints them: "VCO.Route(CH1_FREQUENCY, A)".
  static QStringList calls();
  // ops() and calls() without the live readings (their requests and fetches), which the
  // Monitoring tab's timer keeps making while a test clicks or waits on a box: on a loaded machine
  // one falls inside whatever the test watches.
  static QStringList ops_but_readings();
  static QStringList calls_but_readings();

 private:
  QTemporaryDir _state_dir;
};

}  // namespace orta::test
