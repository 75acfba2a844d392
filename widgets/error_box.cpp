// The failure box: the parse failure is recognised by its type, never by its wording.
#include "widgets/error_box.h"

#include <QMessageBox>

#include "widgets/real_parse_error.h"

namespace orta {

void error_box(const std::exception& failure) {
  if (dynamic_cast<const RealParseError*>(&failure) != nullptr) {
    QMessageBox::critical(nullptr, QStringLiteral("Invalid Input"),
                          QStringLiteral("Please enter a real numeric value"));
    return;
  }
  error_box(QString::fromStdString(failure.what()));
}

void error_box(const QString& message) { error_box(message, QString()); }

void error_box(const QString& message, const QString& details) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), message, QMessageBox::Ok);
  box.setDetailedText(details);  // empty: no "Show Details..." button
  box.exec();
}

}  // namespace orta
