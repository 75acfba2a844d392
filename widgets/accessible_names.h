// Names of inputs for screen readers and keyboard users, without changing any visible text.
#pragma once

#include <QString>

#include <initializer_list>

class QLabel;
class QWidget;

namespace orta {

// Makes `label` the buddy of `field`, so that a screen reader names the field by the label
// ("Freq Min (MHz), edit"); returns the label for placing it.
QLabel* label_for(QLabel* label, QWidget* field);

// Gives `widgets`, in this order, the keyboard focus one after the other.
void focus_in_order(std::initializer_list<QWidget*> widgets);

}  // namespace orta
