// About tab layouts and the one-time reading of the versions; a failed read shows "-".
#include "info/about_widget.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <korlib/version.h>

namespace orta {

namespace {

// The form layout belongs to the box, so adding the row makes the box the value label's parent,
// whatever parent it was created with.
QGroupBox* sdk_box(QWidget* parent, QLabel* value) {
  auto* box = new QGroupBox(QStringLiteral("SDK Information"), parent);
  auto* form = new QFormLayout(box);
  form->addRow(QStringLiteral("SDK version:"), value);
  return box;
}

}  // namespace

// The parameter is moved from, so the body reads `_handle`. In trial mode only `lbl_sdk_ver` is
// created and the other public labels stay null; `_populate` writes to those, so it may run only
// after `_build_device_layout`.
AboutWidget::AboutWidget(DeviceHandle handle, QWidget* parent)
    : QWidget(parent), _handle(std::move(handle)) {
  if (is_trial_mode(_handle)) {
    _build_trial_layout();
    lbl_sdk_ver->setText(_safe_text([] { return Kor::LibVersion::GetVersion(); }));
  } else {
    _build_device_layout();
    _populate();
  }
}

QString AboutWidget::_safe_text(const std::function<std::string()>& call, const QString& fallback) {
  // Any failure of a lookup shows the stand-in: the About tab reports, it never raises.
  try {
    // The call runs here, inside the try and before returning, so callers may pass lambdas that
    // capture locals by reference. An empty function throws std::bad_function_call and also ends
    // in the fallback.
    return QString::fromStdString(call());
  } catch (const std::exception&) {
    return fallback;
  }
}

QLabel* AboutWidget::_value_label() {
  auto* label = new QLabel(QStringLiteral("-"), this);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

void AboutWidget::_build_trial_layout() {
  auto* layout = new QVBoxLayout(this);
  auto* notice = new QLabel(QStringLiteral("Trial mode active.\nNo device connected."), this);
  notice->setWordWrap(true);
  layout->addWidget(notice);
  lbl_sdk_ver = _value_label();
  layout->addWidget(sdk_box(this, lbl_sdk_ver));
  layout->addStretch(1);
}

void AboutWidget::_build_device_layout() {
  lbl_conn = _value_label();
  lbl_device_model = _value_label();
  lbl_device_desc = _value_label();
  lbl_device_fw = _value_label();
  lbl_ctrl_fw = _value_label();
  lbl_synth_fw = _value_label();
  lbl_sdk_ver = _value_label();
  // These captions are kept as members because their rows are shown or hidden later, caption and
  // value together.
  _device_fw_row = new QLabel(QStringLiteral("Device version:"), this);
  _ctrl_fw_row = new QLabel(QStringLiteral("Controller FW version:"), this);
  _synth_fw_row = new QLabel(QStringLiteral("Synth FW version:"), this);

  auto* versions = new QGroupBox(QStringLiteral("Device Versions"), this);
  auto* form = new QFormLayout(versions);
  form->addRow(QStringLiteral("Connection:"), lbl_conn);
  form->addRow(QStringLiteral("Device model:"), lbl_device_model);
  form->addRow(QStringLiteral("Device description:"), lbl_device_desc);
  form->addRow(_device_fw_row, lbl_device_fw);
  form->addRow(_ctrl_fw_row, lbl_ctrl_fw);
  form->addRow(_synth_fw_row, lbl_synth_fw);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(versions);
  layout->addWidget(sdk_box(this, lbl_sdk_ver));
  layout->addStretch(1);
}

void AboutWidget::_set_row_visible(QWidget* label, QWidget* value, bool visible) {
  label->setVisible(visible);
  value->setVisible(visible);
}

void AboutWidget::_populate() {
  const Kor::KORSystem system = system_of(_handle);
  // Throws rather than dereferencing a null system. It has to be called inside the lambdas given
  // to `_safe_text`, which turn the exception into "-" for that one value.
  const auto require = [&system]() -> Kor::System& {
    if (!system) {
      throw std::runtime_error("no system");
    }
    return *system;
  };
  lbl_conn->setText(_safe_text([&] { return require().ConnPort(); }));
  lbl_device_model->setText(_safe_text([&] { return require().Ctlr().Model(); }));
  lbl_device_desc->setText(_safe_text([&] { return require().Ctlr().Description(); }));
  const QString ctrl_fw = _safe_text([&] { return require().Ctlr().GetVersion().ToString(); });
  const QString synth_fw = _safe_text([&] { return require().Synth().GetVersion().ToString(); });

  // Compares the displayed texts, fallback included: "1.2" and "1.2" give the single device row,
  // and so do two failed reads, as "-" equals "-". If one read fails, "-" and "1.2" differ and
  // both separate rows appear.
  const bool same = ctrl_fw == synth_fw;
  if (same) {
    lbl_device_fw->setText(ctrl_fw);
  } else {
    lbl_ctrl_fw->setText(ctrl_fw);
    lbl_synth_fw->setText(synth_fw);
  }
  _set_row_visible(_device_fw_row, lbl_device_fw, same);
  _set_row_visible(_ctrl_fw_row, lbl_ctrl_fw, !same);
  _set_row_visible(_synth_fw_row, lbl_synth_fw, !same);

  // Needs no system, so the library version is still read when every device value above shows "-".
  lbl_sdk_ver->setText(_safe_text([] { return Kor::LibVersion::GetVersion(); }));
}

}  // namespace orta
