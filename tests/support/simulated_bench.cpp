// Fixture setup for the simulated devices.
#include "support/simulated_bench.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace orta::test {

SimulatedBench::SimulatedBench(std::vector<Kor::Sim::SystemSpec> systems) {
  using std::chrono::milliseconds;
  // The simulator is reached through free functions rather than an object, so each bench starts
  // from a reset and ends with one.
  Kor::Sim::Reset();
  Kor::Sim::SetStateDirectory(_state_dir.path().toStdString());
  Kor::Sim::SetTiming({.connect = milliseconds(1),
                       .read_voltage = milliseconds(1),
                       .download = milliseconds(5),
                       .verify = milliseconds(5),
                       .store = milliseconds(2)});
  Kor::Sim::SetSystems(std::move(systems));
  // Cleared last, so that ops() and calls() start with what the test does and not with this setup.
  Kor::Sim::ClearJournal();
}

SimulatedBench::~SimulatedBench() { Kor::Sim::Reset(); }

Kor::KORSystem SimulatedBench::connected_system(std::size_t index) {
  Kor::ConnectionList connections;
  const std::vector<Kor::KORSystem> systems = connections.Scan();
  // The subscripts below do no range check. An empty scan refuses index 0 here as well.
  if (index >= systems.size()) {
    throw std::out_of_range("the simulated bench has no system at that position");
  }
  // The journal is not cleared afterwards: whatever connecting records stays in it until the test
  // clears it.
  systems[index]->Connect();
  return systems[index];
}

QStringList SimulatedBench::ops() {
  QStringList names;
  for (const std::string& op : Kor::Sim::JournalOps()) {
    names.append(QString::fromStdString(op));
  }
  return names;
}

// Order and repeats come from the journal, not from `wanted`: with A and B wanted, a journal of B,
// C, B gives B, B.
QStringList SimulatedBench::ops(const QStringList& wanted) {
  QStringList names;
  for (const QString& op : ops()) {
    if (wanted.contains(op)) {
      names.append(op);
    }
  }
  return names;
}

QStringList SimulatedBench::calls() {
  QStringList texts;
  for (const Kor::Sim::JournalEntry& entry : Kor::Sim::Journal()) {
    texts.append(QString::fromStdString(entry.ToString()));
  }
  return texts;
}

namespace {

// Compares whole operation names, so other VCO operations stay in the lists.
bool is_reading(const Kor::Sim::JournalEntry& entry) {
  return entry.op == "VCO.ReadVoltageInput" || entry.op == "VCO.GetVoltageInputDataStr";
}

}  // namespace

QStringList SimulatedBench::ops_but_readings() {
  QStringList names;
  for (const Kor::Sim::JournalEntry& entry : Kor::Sim::Journal()) {
    if (!is_reading(entry)) {
      names.append(QString::fromStdString(entry.op));
    }
  }
  return names;
}

QStringList SimulatedBench::calls_but_readings() {
  QStringList texts;
  for (const Kor::Sim::JournalEntry& entry : Kor::Sim::Journal()) {
    // The filter looks at the bare operation name, since the text from ToString() also holds the
    // arguments.
    if (!is_reading(entry)) {
      texts.append(QString::fromStdString(entry.ToString()));
    }
  }
  return texts;
}

}  // namespace orta::test
