// The warning shown once at start-up: the panels show the program's defaults, not the device's.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace orta {

class StartupWarningDialog : public QDialog {
  Q_OBJECT

 public:
  explicit StartupWarningDialog(QWidget* parent = nullptr);

  QLabel* lbl = nullptr;
  QPushButton* btn = nullptr;
};

}  // namespace orta
