// The panels' checkable push buttons.
#include "panels/toggle_button.h"

namespace orta {

QPushButton* make_toggle(const QString& text, const QString& tooltip, QWidget* parent) {
  auto* toggle = new QPushButton(text, parent);
  toggle->setCheckable(true);
  toggle->setToolTip(tooltip);
  return toggle;
}

}  // namespace orta
