// Answers the modal boxes and dialogs that the code under test opens, and records what they said.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWidget;

namespace orta::test {

class ModalAnswerer : public QObject {
  Q_OBJECT

 public:
  // What the operator saw: the window title and the main text (a message box's text, else the
  // text of the dialog's first label), and a message box's detailed text.
  struct Seen {
    QString title;
    QString text;
    QPointer<QWidget> parent;
    QString details;
  };
  // Acts on one modal widget, as the operator would: clicks, types, closes.
  using Answer = std::function<void(QWidget* modal)>;

  explicit ModalAnswerer(QObject* parent = nullptr);

  // Starts watching. Each time a modal widget comes to the front it is recorded and answered
  // with the next of `answers`, or with close_modal once they are used up. Answers run from
  // the event loop, never inside the watcher, so an answer may itself open further modals.
  void arm(QList<Answer> answers = {});
  void disarm();

  const QList<Seen>& seen() const { return _seen; }
  QStringList titles() const;
  // Processes events until `count` modals have been seen; false on time-out.
  bool wait_for(int count, int timeout_ms = 5000);

  // Closes a message box through its default (or only) button and rejects any other dialog.
  static void close_modal(QWidget* modal);
  static QString text_of(QWidget* modal);

 private:
  void _poll();

  QTimer _timer;
  QPointer<QWidget> _front;
  QList<Answer> _answers;
  QList<Seen> _seen;
};

}  // namespace orta::test
