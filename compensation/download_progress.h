// The Compensation tab's progress bar: while a download runs, which table, which phase and how
// far the whole operation has come; hidden otherwise.
#pragma once

#include <QProgressBar>
#include <QString>

namespace orta {

class DownloadProgress : public QProgressBar {
  Q_OBJECT

 public:
  explicit DownloadProgress(QWidget* parent = nullptr);

  // Shows the bar for an operation of `phases` phases, none of them done; hides it again when it
  // goes, however the operation ends, so that no box is shown over a stale bar.
  class Shown {
   public:
    Shown(DownloadProgress& bar, int phases);
    ~Shown();
    Shown(const Shown&) = delete;
    Shown& operator=(const Shown&) = delete;

   private:
    DownloadProgress& _bar;
  };

  // The next phase begins: `action` ("download" or "verify") of the table named `label`. The
  // bar counts the phases before it as done.
  void begin_phase(const QString& label, const QString& action);

 signals:
  // The text shown for the phase that has begun, such as "CH2 LUT: verify (4 of 4)".
  void phase_begun(const QString& text);

 private:
  int _begun = 0;
};

}  // namespace orta
