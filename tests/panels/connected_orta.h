// A connected simulated Orta and the three device objects the panels receive, with the journal
// cleared of the connection so tests see only what the panels sent.
#pragma once

#include <QAbstractButton>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <korlib/signal_path.h>
#include <korlib/sim.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>

#include "support/simulated_bench.h"

namespace orta::test {

struct ConnectedOrta {
  ConnectedOrta() { Kor::Sim::ClearJournal(); }

  SimulatedBench sim;
  Kor::KORSystem system = SimulatedBench::connected_system();
  Kor::VCO vco{system};
  Kor::SignalPath sp{system};
  Kor::SystemFunc sysf{system};
};

// The nth button of `panel` showing `text`, in creation order; nullptr when there is none.
template <typename Button = QPushButton>
Button* find_button(QWidget* panel, const QString& text, int nth = 0) {
  for (Button* candidate : panel->findChildren<Button*>()) {
    if (candidate->text() == text && nth-- == 0) {
      return candidate;
    }
  }
  return nullptr;
}

}  // namespace orta::test
