// The checkable push buttons of the panels (tgl_ fields): a text and a tooltip, unchecked.
#pragma once

#include <QPushButton>
#include <QString>

namespace orta {

QPushButton* make_toggle(const QString& text, const QString& tooltip, QWidget* parent);

}  // namespace orta
