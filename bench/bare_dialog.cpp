// Start-up baseline: a plain Qt program, linked like the control panel and against the plot
// library, that shows a dialog with the kinds of widgets of the device dialog (a label, a list of
// one entry, three buttons) and exits as soon as the dialog has been painted. Measured against
// it, the control panel's start-up shows the cost of its own work rather than of Qt's first use
// of fonts, which any window with text pays.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "first_paint_exit.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  new orta::bench::FirstPaintExit(&app);
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QStringLiteral("Baseline dialog"), &dialog));
  auto* list_row = new QHBoxLayout;
  list_row->addWidget(new QLabel(QStringLiteral("Entry:"), &dialog));
  auto* list = new QComboBox(&dialog);
  list->addItem(QStringLiteral("First entry"));
  list_row->addWidget(list, 1);
  layout->addLayout(list_row);
  auto* button_row = new QHBoxLayout;
  for (const char* text : {"First", "Second", "Third"}) {
    button_row->addWidget(new QPushButton(QString::fromLatin1(text), &dialog));
  }
  layout->addLayout(button_row);
  dialog.exec();
  std::fprintf(stderr, "the dialog closed before it was painted\n");
  return EXIT_FAILURE;
}
