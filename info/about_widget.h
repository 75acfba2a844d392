// The About tab: connection, device model and versions, and the library version.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "device/device_handle.h"

class QLabel;

namespace orta {

class AboutWidget : public QWidget {
  Q_OBJECT

 public:
  // Reads every value once, now; sends no command.
  explicit AboutWidget(DeviceHandle handle, QWidget* parent = nullptr);

  QLabel* lbl_conn = nullptr;
  QLabel* lbl_device_model = nullptr;
  QLabel* lbl_device_desc = nullptr;
  QLabel* lbl_device_fw = nullptr;
  QLabel* lbl_ctrl_fw = nullptr;
  QLabel* lbl_synth_fw = nullptr;
  QLabel* lbl_sdk_ver = nullptr;

  // The text the call gives, or `fallback` when it fails or gives no value.
  static QString _safe_text(const std::function<std::string()>& call,
                            const QString& fallback = QStringLiteral("-"));

 private:
  void _build_trial_layout();
  void _build_device_layout();
  void _populate();
  QLabel* _value_label();
  static void _set_row_visible(QWidget* label, QWidget* value, bool visible);

  DeviceHandle _handle;
  QLabel* _device_fw_row = nullptr;
  QLabel* _ctrl_fw_row = nullptr;
  QLabel* _synth_fw_row = nullptr;
};

}  // namespace orta
