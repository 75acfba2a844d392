// Bypass toggles: every change sends both paths, amplitude first.
#include "panels/compensation_bypass_widget.h"

#include <QHBoxLayout>
#include <QPushButton>

#include <exception>

#include <korlib/signal_path.h>

#include "panels/toggle_button.h"
#include "widgets/error_box.h"
#include "workflows/initial_values.h"

namespace orta {

namespace {

// A checked toggle means bypassed, so true gives BYPASS and false gives ACTIVE.
Kor::Compensation compensation_of(bool bypassed) {
  return bypassed ? Kor::Compensation::BYPASS : Kor::Compensation::ACTIVE;
}

}  // namespace

CompensationBypassWidget::CompensationBypassWidget(Kor::SignalPath* sp_, QWidget* parent)
    : QGroupBox(QStringLiteral("Compensation Bypass"), parent), sp(sp_) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  tgl_bypass_amp =
      make_toggle(QStringLiteral("Amplitude"),
                  QStringLiteral("Enable/disable amplitude compensation bypass."), this);
  tgl_bypass_phase = make_toggle(QStringLiteral("Phase"),
                                 QStringLiteral("Enable/disable phase compensation bypass."), this);
  // setChecked emits toggled whenever the state changes. Both initial states are therefore set
  // before the connects below; set after them, they would go to the device while the panel is
  // still being built.
  tgl_bypass_amp->setChecked(initial::kAmplitudeBypassed);
  tgl_bypass_phase->setChecked(initial::kPhaseBypassed);
  tgl_bypass_amp->setAccessibleDescription(QStringLiteral("Bypass amplitude compensation"));
  tgl_bypass_phase->setAccessibleDescription(QStringLiteral("Bypass phase compensation"));
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(tgl_bypass_amp, 1);
  layout->addWidget(tgl_bypass_phase, 1);

  connect(tgl_bypass_amp, &QPushButton::toggled, this,
          &CompensationBypassWidget::on_bypass_changed);
  connect(tgl_bypass_phase, &QPushButton::toggled, this,
          &CompensationBypassWidget::on_bypass_changed);
}

CompensationBypassWidget::StartupValues CompensationBypassWidget::get_startup_values() const {
  // Designated initializers have to follow the member order of BypassStartupValues, which is why
  // phase comes first here while the device call takes amplitude first.
  return {.phase_bypass = tgl_bypass_phase->isChecked(), .amp_bypass = tgl_bypass_amp->isChecked()};
}

void CompensationBypassWidget::on_bypass_changed(bool /*checked*/) { _apply_bypass_to_device(); }

// The device call takes both paths together, so a change of one toggle also resends the state of
// the other. With Amplitude checked and Phase not, it sends BYPASS, ACTIVE and records
// Bypass{true, false}. If the call returns false or throws, the record keeps the last accepted
// pair.
void CompensationBypassWidget::_apply_bypass_to_device() {
  const bool amp_bypassed = tgl_bypass_amp->isChecked();
  const bool phase_bypassed = tgl_bypass_phase->isChecked();
  on_device(
      sp,
      [&] {
        if (sp->EnableImagePathCompensation(compensation_of(amp_bypassed),
                                            compensation_of(phase_bypassed)) &&
            sent != nullptr) {
          sent->compensation_bypass = setups::Bypass{amp_bypassed, phase_bypassed};
        }
      },
      QStringLiteral("Failed to apply bypass settings: "));
}

}  // namespace orta
