// RF drive: sliders in tenths of a percent, wipers optionally kept equal, amplifier revert.
#include "panels/rf_drive_widget.h"
#include "widgets/accessible_names.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <korlib/operations.h>
#include <korlib/signal_path.h>
#include <korlib/system_func.h>

#include "panels/toggle_button.h"
#include "widgets/error_box.h"
#include "workflows/initial_values.h"

namespace orta {

namespace {

using initial::kSliderMax;
constexpr int kColumnSpacing = 18;

Kor::Percent percent_of(int v) { return initial::slider_percent(v); }

// Two decimals are always shown, so a slider value of 425 reads "42.50 %".
QString label_of(int v) {
  return QString::number(percent_of(v).Value(), 'f', 2) + QStringLiteral(" %");
}

QSlider* make_slider(int value, QWidget* parent) {
  auto* slider = new QSlider(Qt::Vertical, parent);
  // The range must be set before the value: a new slider runs from 0 to 99, and a larger starting
  // value would be clamped to 99.
  slider->setRange(0, kSliderMax);
  slider->setValue(value);
  slider->setSingleStep(1);
  // In tenths of a percent, a page step moves the level by 1 % and the ticks stand 10 % apart.
  slider->setPageStep(10);
  slider->setTickInterval(100);
  slider->setTickPosition(QSlider::TicksRight);
  slider->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  return slider;
}

// As wide as the widest value from the start, so that a value of another width does not lay the
// panel out anew on every step of a drag, and the numbers do not jitter sideways.
QLabel* make_value_label(int value, QWidget* parent) {
  auto* label = new QLabel(label_of(value), parent);
  label->setAlignment(Qt::AlignCenter);
  label->setMinimumWidth(label->fontMetrics().horizontalAdvance(label_of(kSliderMax)));
  return label;
}

}  // namespace

// Creates the controls with their initial values, lays them out and only then connects them. From
// there each slider step updates its label and is sent to the signal path, while the amplifier
// toggle goes to the system functions object. sent follows the accepted device calls and the state
// of the sync toggle.
RFDriveWidget::RFDriveWidget(Kor::SignalPath* sp_, Kor::SystemFunc* sysf_, QWidget* parent)
    : QGroupBox(QStringLiteral("RF Drive Controls"), parent), sp(sp_), sysf(sysf_) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  tgl_amp_enable =
      make_toggle(QStringLiteral("Amplifier"),
                  QStringLiteral("Enable/disable amplifier output. Default OFF on startup."), this);
  btn_sync_wipers =
      make_toggle(QStringLiteral("Sync CH1/CH2"),
                  QStringLiteral("When enabled, CH1 and CH2 wipers track each other."), this);
  tgl_amp_enable->setChecked(initial::kAmplifierOn);
  btn_sync_wipers->setChecked(initial::kWipersSynchronised);
  // Set by hand because the toggle is not connected yet, so on_sync_wipers_toggled does not run
  // for the initial state.
  sync_wipers = initial::kWipersSynchronised;
  sld_dds = make_slider(initial::kDdsSlider, this);
  sld_w1 = make_slider(initial::kWiperSlider, this);
  sld_w2 = make_slider(initial::kWiperSlider, this);
  // The labels read the value back from the slider, so they show it as clamped to the range.
  lbl_dds = make_value_label(sld_dds->value(), this);
  lbl_w1 = make_value_label(sld_w1->value(), this);
  lbl_w2 = make_value_label(sld_w2->value(), this);

  auto* toggles = new QHBoxLayout;
  toggles->addWidget(tgl_amp_enable);
  toggles->addWidget(btn_sync_wipers);
  auto* columns = new QHBoxLayout;
  columns->setSpacing(kColumnSpacing);
  columns->addLayout(_make_vslider_column(QStringLiteral("DDS"), sld_dds, lbl_dds), 1);
  columns->addLayout(_make_vslider_column(QStringLiteral("CH1 (W1)"), sld_w1, lbl_w1), 1);
  columns->addLayout(_make_vslider_column(QStringLiteral("CH2 (W2)"), sld_w2, lbl_w2), 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(toggles);
  layout->addLayout(columns, 1);

  // Connected last, after the initial values, so building the panel sends nothing.
  connect(tgl_amp_enable, &QPushButton::toggled, this, &RFDriveWidget::on_amp_enable_toggled);
  connect(btn_sync_wipers, &QPushButton::toggled, this, &RFDriveWidget::on_sync_wipers_toggled);
  connect(sld_dds, &QSlider::valueChanged, this, &RFDriveWidget::on_dds_changed);
  connect(sld_w1, &QSlider::valueChanged, this, &RFDriveWidget::on_w1_changed);
  connect(sld_w2, &QSlider::valueChanged, this, &RFDriveWidget::on_w2_changed);
}

// The returned layout has no parent yet; the caller must pass it to addLayout, which takes
// ownership. The slider gets all the spare height.
QVBoxLayout* RFDriveWidget::_make_vslider_column(const QString& title, QSlider* slider,
                                                 QLabel* value_label) {
  auto* column = new QVBoxLayout;
  column->addWidget(label_for(new QLabel(title, this), slider), 0, Qt::AlignHCenter);
  slider->setAccessibleDescription(QStringLiteral("Tenths of a percent"));
  column->addWidget(slider, 1, Qt::AlignHCenter);
  column->addWidget(value_label, 0, Qt::AlignHCenter);
  return column;
}

// Reports the positions of the controls, not what the device last accepted.
RFDriveWidget::StartupValues RFDriveWidget::get_startup_values() const {
  return {.dds = percent_of(sld_dds->value()),
          .w1 = percent_of(sld_w1->value()),
          .w2 = percent_of(sld_w2->value()),
          .amp_en = tgl_amp_enable->isChecked()};
}

// Moves a slider for display only. With its signals blocked, no handler runs: nothing is sent, the
// other wiper does not follow, and the label has to be set here. The label uses the slider's value
// rather than v, because setValue clamps v to the range.
void RFDriveWidget::show_level(QSlider* slider, int v) {
  const QSignalBlocker blocker(slider);
  slider->setValue(v);
  QLabel* label = slider == sld_dds ? lbl_dds : slider == sld_w1 ? lbl_w1 : lbl_w2;
  label->setText(label_of(slider->value()));
}

// The button has already changed when this runs, so the state to return to after a failure is
// !enabled.
void RFDriveWidget::on_amp_enable_toggled(bool enabled) {
  const bool done = on_device(
      sysf,
      [&] {
        if (sysf->EnableAmplifier(enabled) && sent != nullptr) {
          sent->amplifier = enabled;
        }
      },
      QStringLiteral("Amplifier toggle failed: "));
  if (!done) {
    // The button shows the amplifier as it is: undone without a second call or box.
    const QSignalBlocker blocker(tgl_amp_enable);
    tgl_amp_enable->setChecked(!enabled);
  }
}

// Sync is a setting of this panel, so it is recorded without a device call. Turning it off leaves
// both wipers where they are.
void RFDriveWidget::on_sync_wipers_toggled(bool enabled) {
  sync_wipers = enabled;
  if (sent != nullptr) {
    sent->sync_wipers = enabled;
  }
  if (!enabled) {
    return;
  }
  // The higher wiper comes down to the lower one, so turning sync on never raises a level.
  const QScopedValueRollback moving(_sync_guard, true);
  // With W1 at 300 and W2 at 500, W2 is set to 300. Its valueChanged handler updates the label and
  // sends wiper 2, while the guard stops it from moving W1 in turn. Equal wipers take the else
  // branch, where setValue changes nothing and emits nothing.
  if (sld_w1->value() < sld_w2->value()) {
    sld_w2->setValue(sld_w1->value());
  } else {
    sld_w1->setValue(sld_w2->value());
  }
}

// Runs for every value the slider passes during a drag, with one device call each. The label is
// set first, so it follows the slider even if the call fails.
void RFDriveWidget::on_dds_changed(int v) {
  lbl_dds->setText(label_of(v));
  on_device(
      sp,
      [&] {
        if (sp->UpdateDDSPowerLevel(percent_of(v)) && sent != nullptr) {
          sent->dds_power = percent_of(v).Value();
        }
      },
      QStringLiteral("DDS update error: "));
}

// Shared by both wiper handlers. source and channel must name the same wiper, and channel must be
// 1 or 2, since channel - 1 indexes the recorded pair.
void RFDriveWidget::_send_wiper(Kor::AmplitudeControl source, int v, int channel,
                                const QString& prefix) {
  on_device(
      sp,
      [&] {
        if (sp->UpdateRFAmplitude(source, percent_of(v), Kor::RFChannel(channel)) &&
            sent != nullptr) {
          sent->wipers[static_cast<std::size_t>(channel - 1)] = percent_of(v).Value();
        }
      },
      prefix);
}

// Without a signal path only the label follows, and the other slider stays where it is even with
// sync on.
void RFDriveWidget::on_w1_changed(int v) {
  lbl_w1->setText(label_of(v));
  if (sp == nullptr) {
    return;
  }
  // _sync_guard marks a move made by the program, so the two handlers do not keep calling each
  // other. Dragging W1 to 420 sets W2 to 420; on_w2_changed runs inside that setValue, sees the
  // guard and sends wiper 2 without touching W1. Wiper 1 is sent after it returns. The rollback
  // then restores the guard, also when an exception passes through.
  if (sync_wipers && !_sync_guard) {
    const QScopedValueRollback moving(_sync_guard, true);
    sld_w2->setValue(v);
  }
  _send_wiper(Kor::AmplitudeControl::WIPER_1, v, 1, QStringLiteral("Wiper1 update error: "));
}

void RFDriveWidget::on_w2_changed(int v) {
  lbl_w2->setText(label_of(v));
  if (sp == nullptr) {
    return;
  }
  // The mirror image of on_w1_changed, using the same guard: here wiper 1 is sent from the nested
  // handler first, then wiper 2.
  if (sync_wipers && !_sync_guard) {
    const QScopedValueRollback moving(_sync_guard, true);
    sld_w1->setValue(v);
  }
  _send_wiper(Kor::AmplitudeControl::WIPER_2, v, 2, QStringLiteral("Wiper2 update error: "));
}

}  // namespace orta
