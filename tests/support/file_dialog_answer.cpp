// Driving Qt's own file dialog (tests set Qt::AA_DontUseNativeDialogs, as a desktop's dialog
// cannot be driven).
#include "support/file_dialog_answer.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

namespace orta::test {

ModalAnswerer::Answer choose_file(const QString& path, const QString& filter) {
  return [path, filter](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    QVERIFY(dialog != nullptr);
    if (path.isEmpty()) {
      dialog->reject();
      return;
    }
    if (!filter.isEmpty()) dialog->selectNameFilter(filter);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr);
    name->setText(path);
    QTest::keyClick(name, Qt::Key_Return);
  };
}

}  // namespace orta::test
