// Modal warning with no close control: the operator acknowledges it with its button or Escape.
#include "app/startup_warning_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace orta {

namespace {

// The br and b tags are markup, so the label that shows this text must treat it as rich text.
const char kWarningText[] =
    "The default control panel settings shown when this application starts do not necessarily "
    "reflect the settings currently active on the connected device.<br><br><b>There is "
    "currently no readback of the device's active settings into this control panel.</b><br><br>"
    "The displayed values are only the application's startup defaults until you manually change "
    "a setting.";

}  // namespace

StartupWarningDialog::StartupWarningDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Warning"));
  setModal(true);
  // CustomizeWindowHint turns off the default title-bar controls and WindowTitleHint brings back
  // the title alone; without the first, the platform would add its usual close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));

  lbl = new QLabel(QString::fromUtf8(kWarningText), this);
  lbl->setTextFormat(Qt::RichText);
  lbl->setWordWrap(true);
  btn = new QPushButton(QStringLiteral("I Understand"), this);

  auto* layout = new QVBoxLayout(this);
  auto* text_row = new QHBoxLayout;
  text_row->addWidget(lbl, 1);
  layout->addLayout(text_row);
  layout->addWidget(btn);

  // The button ends the dialog with Accepted, while Escape goes through QDialog's reject and ends
  // it with Rejected, so code that must run after either should listen to finished, not accepted.
  connect(btn, &QPushButton::clicked, this, &StartupWarningDialog::accept);

  resize(400, 200);
}

}  // namespace orta
