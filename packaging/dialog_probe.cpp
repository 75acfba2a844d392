// Preloaded (LD_PRELOAD) into an installed control panel by scripts/check_package.sh: when the
// first dialog has been painted, it writes the dialog's title and whether the window has its
// icon, and ends the process, so that the installed program is checked without a hook of its own.
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QIcon>
#include <QObject>
#include <QSize>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kIconFound = 0;
constexpr int kIconMissing = 3;

class DialogProbe : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      if (const auto* dialog = qobject_cast<QDialog*>(watched)) report(*dialog);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // A dialog without an icon of its own shows the application's, so this is what the operator sees.
  static void report(const QDialog& dialog) {
    const QIcon icon = dialog.windowIcon();
    std::printf("dialog: %s\n", qPrintable(dialog.windowTitle()));
    if (icon.isNull()) {
      std::printf("icon: missing\n");
    } else {
      QString sizes;
      for (const QSize& size : icon.availableSizes()) sizes += QString(" %1").arg(size.width());
      std::printf("icon: found, sizes%s\n", qPrintable(sizes));
    }
    std::fflush(stdout);
    std::_Exit(icon.isNull() ? kIconMissing : kIconFound);
  }
};

void install_probe() { QCoreApplication::instance()->installEventFilter(new DialogProbe); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install_probe)
