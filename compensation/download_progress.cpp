// Showing the phases of a table download on a progress bar.
#include "compensation/download_progress.h"

#include <algorithm>

namespace orta {

DownloadProgress::DownloadProgress(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(true);
  hide();
}

DownloadProgress::Shown::Shown(DownloadProgress& bar, int phases) : _bar(bar) {
  _bar._begun = 0;
  _bar.setRange(0, std::max(phases, 1));
  _bar.setValue(0);
  _bar.setFormat(QString());
  _bar.show();
}

DownloadProgress::Shown::~Shown() { _bar.hide(); }

void DownloadProgress::begin_phase(const QString& label, const QString& action) {
  // The device reports no progress within a phase: the bar moves a step as each one begins.
  setValue(std::min(_begun, maximum()));
  ++_begun;
  const QString text =
      QStringLiteral("%1: %2 (%3 of %4)").arg(label, action).arg(_begun).arg(maximum());
  setFormat(text);
  // Drawn now: the phase's waits process events, but its start may block first.
  repaint();
  emit phase_begun(text);
}

}  // namespace orta
