// Polling for the front modal widget: QApplication::activeModalWidget works on every platform
// plugin, the offscreen one included, where no window ever becomes truly active.
#include "support/modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <utility>

namespace orta::test {

namespace {
constexpr int kPollIntervalMs = 10;
}

ModalAnswerer::ModalAnswerer(QObject* parent) : QObject(parent) {
  _timer.setInterval(kPollIntervalMs);
  connect(&_timer, &QTimer::timeout, this, &ModalAnswerer::_poll);
}

void ModalAnswerer::arm(QList<Answer> answers) {
  _answers = std::move(answers);
  _seen.clear();
  // Forgetting the last modal lets one that is already open be recorded and answered under the new
  // list.
  _front = nullptr;
  _timer.start();
}

void ModalAnswerer::disarm() { _timer.stop(); }

QStringList ModalAnswerer::titles() const {
  QStringList titles;
  for (const Seen& seen : _seen) {
    titles.append(seen.title);
  }
  return titles;
}

bool ModalAnswerer::wait_for(int count, int timeout_ms) {
  // Counts from the last arm(). A modal counts once it is recorded, which may be before its answer
  // has run.
  return QTest::qWaitFor([&] { return _seen.size() >= count; }, timeout_ms);
}

void ModalAnswerer::close_modal(QWidget* modal) {
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    QAbstractButton* button = box->defaultButton();
    // Without a default button the first one is clicked; a box with no buttons at all falls
    // through to reject() below.
    if (button == nullptr && !box->buttons().isEmpty()) {
      button = box->buttons().first();
    }
    if (button != nullptr) {
      button->click();
      return;
    }
  }
  if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    dialog->reject();
    return;
  }
  modal->close();
}

QString ModalAnswerer::text_of(QWidget* modal) {
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    return box->text();
  }
  if (auto* label = modal->findChild<QLabel*>()) {
    return label->text();
  }
  return {};
}

void ModalAnswerer::_poll() {
  QWidget* modal = QApplication::activeModalWidget();
  // Only the latest modal is remembered, so a dialog that returns to the front after a nested one
  // closes is recorded again and takes another answer.
  if (modal == nullptr || !modal->isVisible() || modal == _front) {
    return;
  }
  _front = modal;
  const auto* box = qobject_cast<QMessageBox*>(modal);
  _seen.append({modal->windowTitle(), text_of(modal), modal->parentWidget(),
                box != nullptr ? box->detailedText() : QString()});
  Answer answer = _answers.isEmpty() ? Answer(&ModalAnswerer::close_modal) : _answers.takeFirst();
  QPointer<QWidget> target(modal);
  // The zero timer lets _poll return first, so that _timer can fire again while the answer runs an
  // event loop of its own. With `modal` as context, the answer is dropped if the modal is
  // destroyed before its turn.
  QTimer::singleShot(0, modal, [answer = std::move(answer), target] {
    if (target) {
      answer(target);
    }
  });
}

}  // namespace orta::test
