// A Compensation tab on a simulated Orta (or in trial mode), with the answerer of its dialogs and
// boxes, and the way a test loads a .lut file into it: through its "Load .lut" button and the
// file dialog that opens.
#pragma once

#include <QList>
#include <QPushButton>
#include <QString>
#include <QTest>

#include <memory>

#include <korlib/connection.h>
#include <korlib/signal_path.h>

#include "compensation/compensation_widget.h"
#include "support/compensation_parts.h"
#include "support/file_dialog_answer.h"
#include "support/modal_answerer.h"
#include "support/simulated_bench.h"

namespace orta::test {

// A sample table of examples/.
inline QString example_lut(const QString& name) {
  return QStringLiteral(ORTA_EXAMPLES_DIR) + QLatin1Char('/') + name;
}

struct CompensationTab {
  explicit CompensationTab(bool trial = false) {
    if (trial) {
      widget = std::make_unique<CompensationWidget>(orta::trial_mode, nullptr);
    } else {
      system = SimulatedBench::connected_system();
      sp = std::make_unique<Kor::SignalPath>(system);
      widget = std::make_unique<CompensationWidget>(system, sp.get());
    }
    ui = std::make_unique<CompensationParts>(*widget);
  }

  // Presses "Load .lut" and answers the dialog, then any box that follows.
  QList<ModalAnswerer::Seen> load(const QString& path) {
    answerer.arm({choose_file(path)});
    QTest::mouseClick(ui->btn_load, Qt::LeftButton);
    answerer.disarm();
    return answerer.seen();
  }

  SimulatedBench bench;
  Kor::KORSystem system;
  std::unique_ptr<Kor::SignalPath> sp;
  std::unique_ptr<CompensationWidget> widget;
  std::unique_ptr<CompensationParts> ui;
  ModalAnswerer answerer;
};

}  // namespace orta::test
