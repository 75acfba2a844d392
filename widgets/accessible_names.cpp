// Buddies and focus order for the panels.
#include "widgets/accessible_names.h"

#include <QLabel>
#include <QWidget>

namespace orta {

QLabel* label_for(QLabel* label, QWidget* field) {
  label->setBuddy(field);
  return label;
}

void focus_in_order(std::initializer_list<QWidget*> widgets) {
  QWidget* previous = nullptr;
  for (QWidget* widget : widgets) {
    if (previous != nullptr) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
}

}  // namespace orta
