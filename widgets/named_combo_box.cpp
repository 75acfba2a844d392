// The accessible interface of NamedComboBox.
#include "widgets/named_combo_box.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>

namespace orta {

namespace {

// Presents a combo box to assistive technology with its name and its value kept apart, and lets it
// open and close the list. The NamedComboBox constructor registers named_combo_interface with Qt,
// which calls that factory with a class name and receives one of these objects for a match. The
// interface stores no copy of the box's state: text, state and doAction ask the box each time.
class NamedComboBoxAccessible : public QAccessibleWidget {
 public:
  explicit NamedComboBoxAccessible(QComboBox* box)
      : QAccessibleWidget(box, QAccessible::ComboBox) {}

  // The name is the widget's accessibleName (QAccessibleWidget's); the value its current item.
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return box()->currentText();
    return QAccessibleWidget::text(kind);
  }

  // The list of items, through which a screen reader reads and picks them.
  int childCount() const override { return 1; }
  // Index 0 is the only valid one, in step with childCount and indexOfChild; the three must change
  // together.
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child != nullptr && child->object() == box()->view() ? 0 : -1;
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = box()->view()->isVisible();
    state.collapsed = !state.expanded;
    return state;
  }
  QStringList actionNames() const override {
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action == showMenuAction() || action == pressAction()) {
      // Both actions toggle the list: they close it when it is visible and open it otherwise.
      if (box()->view()->isVisible()) {
        box()->hidePopup();
      } else {
        box()->showPopup();
      }
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  QComboBox* box() const { return static_cast<QComboBox*>(object()); }
};

QAccessibleInterface* named_combo_interface(const QString& class_name, QObject* object) {
  // The name match is what makes the cast below valid; for other classes the null result lets Qt
  // try its other factories.
  if (class_name == QLatin1String(NamedComboBox::staticMetaObject.className())) {
    return new NamedComboBoxAccessible(static_cast<QComboBox*>(object));
  }
  return nullptr;
}

}  // namespace

NamedComboBox::NamedComboBox(const QString& accessible_name, QWidget* parent) : QComboBox(parent) {
  // The static makes the registration run once, with the first box; the comma expression supplies
  // the value to initialise it with.
  static const bool installed = (QAccessible::installFactory(&named_combo_interface), true);
  Q_UNUSED(installed);
  setAccessibleName(accessible_name);
}

}  // namespace orta
