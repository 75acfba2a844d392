// A combo box that assistive technology names by what it sets, with its current item as its
// value, on every platform.
#pragma once

#include <QComboBox>

namespace orta {

// Qt on Linux gives a combo box's current item as its accessible name ("Input A") and leaves its
// label to a relation that not every screen reader follows; in a row of a table of choices that
// says nothing about which row it sets. This one reports its accessibleName as its name ("CH1
// Frequency input") and its current item as its value, and keeps the list of items as its child,
// as Qt's own does.
class NamedComboBox : public QComboBox {
  Q_OBJECT

 public:
  NamedComboBox(const QString& accessible_name, QWidget* parent = nullptr);
};

}  // namespace orta
