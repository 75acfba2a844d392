// The controls of a Compensation tab, found by their object names as a test reaches them.
#pragma once

#include <QByteArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <cstdlib>

#include "compensation/download_progress.h"
#include "compensation/plot_canvas.h"

namespace orta::test {

// Looks up each control once, in the constructor, and keeps plain pointers to widgets that the tab
// owns. The tab must therefore be fully built before this struct is made and must outlive it. A
// control that is not found ends the process, so tests can use the pointers without null checks.
struct CompensationParts {
  explicit CompensationParts(const QWidget& tab)
      : ed_file(find<QLineEdit>(tab, "file")),
        btn_load(find<QPushButton>(tab, "load")),
        lbl_kind(find<QLabel>(tab, "kind")),
        lbl_range(find<QLabel>(tab, "range")),
        lbl_points(find<QLabel>(tab, "points")),
        amp_canvas(find<PlotCanvas>(tab, "amplitude_plot")),
        phase_canvas(find<PlotCanvas>(tab, "phase_plot")),
        ed_store_name(find<QLineEdit>(tab, "store_name")),
        btn_download(find<QPushButton>(tab, "download")),
        btn_store(find<QPushButton>(tab, "store")),
        bar_progress(find<DownloadProgress>(tab, "progress")) {}

  QLineEdit* ed_file;
  QPushButton* btn_load;
  QLabel* lbl_kind;
  QLabel* lbl_range;
  QLabel* lbl_points;
  PlotCanvas* amp_canvas;
  PlotCanvas* phase_canvas;
  QLineEdit* ed_store_name;
  QPushButton* btn_download;
  QPushButton* btn_store;
  DownloadProgress* bar_progress;

 private:
  // A missing control is a broken test, not a failed one.
  template <typename T>
  static T* find(const QWidget& tab, const char* name) {
    // Searches the whole tree below the tab and matches class as well as name, so a control with
    // the right name but another type also gives null.
    T* found = tab.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) {
      qFatal("The Compensation tab has no %s", name);
    }
    return found;
  }
};

}  // namespace orta::test
