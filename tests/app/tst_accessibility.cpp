// What a screen reader and a keyboard user meet: every input of every tab, and of the device
// dialog, has an accessible name (most from the label beside it), and the keyboard focus moves
// through each panel in reading order.
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTest>

#include <qcustomplot.h>

#include "app/device_select_dialog.h"
#include "app/main_window.h"
#include "monitoring/monitoring_widget.h"
#include "panels/routing_widget.h"
#include "support/modal_answerer.h"
#include "support/simulated_bench.h"

using orta::MainWindow;

namespace {

bool is_input(const QObject* object) {
  return qobject_cast<const QLineEdit*>(object) || qobject_cast<const QComboBox*>(object) ||
         qobject_cast<const QAbstractSlider*>(object) ||
         qobject_cast<const QAbstractSpinBox*>(object) || qobject_cast<const QLCDNumber*>(object) ||
         qobject_cast<const QCustomPlot*>(object) || qobject_cast<const QAbstractButton*>(object);
}

QString described(const QObject* object) {
  QString text = QString::fromLatin1(object->metaObject()->className());
  for (const QObject* up = object->parent(); up; up = up->parent()) {
    if (const auto* box = qobject_cast<const QGroupBox*>(up)) {
      return text + QStringLiteral(" in \"") + box->title() + QLatin1Char('"');
    }
  }
  return text;
}

// The name a screen reader gives an input of its own, not one it borrows from the group around
// it: the name set on it, else the text of the label that the interface reports as its label
// (a QLabel whose buddy it is), else a button's text. On Linux a combo box reports its current
// item as its name and its label only through that relation, so the relation is what counts.
QString own_name(QAccessibleInterface* interface) {
  const auto* widget = qobject_cast<const QWidget*>(interface->object());
  if (!widget->accessibleName().isEmpty()) return widget->accessibleName();
  for (const auto& [label, relation] : interface->relations(QAccessible::Label)) {
    if (qobject_cast<const QLabel*>(label->object())) return label->text(QAccessible::Name);
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  return {};
}

// Walks the accessibility tree below `interface` as a screen reader does; each input goes into
// `names` by its object, each input without a name into `unnamed`, and each number display that
// gives no value (so that a screen reader hears no reading) into `valueless`.
void walk(QAccessibleInterface* interface, QHash<const QObject*, QString>& names,
          QStringList& unnamed, QStringList& valueless, int& inputs) {
  if (interface == nullptr) return;
  const QObject* object = interface->object();
  if (object != nullptr && is_input(object)) {
    ++inputs;
    const QString name = own_name(interface);
    names.insert(object, name);
    if (name.trimmed().isEmpty()) unnamed.append(described(object));
    if (qobject_cast<const QLCDNumber*>(object) &&
        interface->text(QAccessible::Value).trimmed().isEmpty()) {
      valueless.append(described(object) + QStringLiteral(" \"") + name + QLatin1Char('"'));
    }
  }
  for (int i = 0; i < interface->childCount(); ++i) {
    walk(interface->child(i), names, unnamed, valueless, inputs);
  }
}

// True when `a` comes after `b` in reading order: on a lower line, or on the same line further
// right. Two widgets share a line when each one's middle lies within the other's height.
bool reads_after(const QRect& a, const QRect& b) {
  const bool same_line = a.top() <= b.center().y() && b.center().y() <= a.bottom() &&
                         b.top() <= a.center().y() && a.center().y() <= b.bottom();
  if (same_line) return a.left() > b.left();
  return a.center().y() > b.center().y();
}

QRect place_in(const QWidget* widget, const QWidget* panel) {
  return QRect(widget->mapTo(panel, QPoint(0, 0)), widget->size());
}

}  // namespace

class TestAccessibility : public QObject {
  Q_OBJECT

 private slots:
  void every_input_of_every_tab_has_a_name();
  void inputs_are_named_by_the_label_beside_them_data();
  void inputs_are_named_by_the_label_beside_them();
  void device_dialog_list_is_named();
  void routing_inputs_are_named_by_their_row_with_the_item_as_value();
  void displays_give_their_reading_as_value();
  void focus_moves_through_each_panel_in_reading_order();
};

void TestAccessibility::every_input_of_every_tab_has_a_name() {
  orta::test::ModalAnswerer answerer;
  answerer.arm();
  MainWindow window(orta::trial_mode, nullptr, nullptr, nullptr, nullptr);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QVERIFY(answerer.wait_for(1));
  for (int tab = 0; tab < window.tabs->count(); ++tab) {
    window.tabs->setCurrentIndex(tab);
    QHash<const QObject*, QString> names;
    QStringList unnamed;
    QStringList valueless;
    int inputs = 0;
    walk(QAccessible::queryAccessibleInterface(window.tabs->widget(tab)), names, unnamed, valueless,
         inputs);
    QVERIFY2(unnamed.isEmpty(), qPrintable(window.tabs->tabText(tab) + QStringLiteral(": ") +
                                           unnamed.join(QStringLiteral(", "))));
    QVERIFY2(valueless.isEmpty(),
             qPrintable(window.tabs->tabText(tab) + QStringLiteral(": no value from ") +
                        valueless.join(QStringLiteral(", "))));
    // The About tab holds labels only.
    if (window.tabs->widget(tab) != window.tab_about) QVERIFY(inputs > 0);
  }
}

void TestAccessibility::inputs_are_named_by_the_label_beside_them_data() {
  QTest::addColumn<QString>("tab");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<int>("index");
  QTest::addColumn<QString>("name");
  // The constant-output panel is made first: its fields come before those of the ranges.
  QTest::newRow("constant field") << "Control"
                                  << "QLineEdit" << 1 << "Amplitude (%)";
  QTest::newRow("range channel") << "Control"
                                 << "QComboBox" << 1 << "Channel";
  QTest::newRow("range field") << "Control"
                               << "QLineEdit" << 2 << "Freq Min (MHz)";
  QTest::newRow("routing input") << "Control"
                                 << "orta::NamedComboBox" << 1 << "CH1 Level input";
  QTest::newRow("wiper slider") << "Control"
                                << "QSlider" << 1 << "CH1 (W1)";
  QTest::newRow("display") << "Monitoring"
                           << "orta::LcdDisplay" << 3 << "Processed Value Ch B";
  QTest::newRow("history") << "Monitoring"
                           << "orta::InputHistoryPlot" << 0 << "Input History";
  QTest::newRow("record") << "Monitoring"
                          << "QPushButton" << 0 << "Record inputs";
  QTest::newRow("file field") << "Compensation"
                              << "QLineEdit" << 0 << "File";
  QTest::newRow("stored name") << "Compensation"
                               << "QLineEdit" << 1 << "Stored name";
  QTest::newRow("plot") << "Compensation"
                        << "orta::PlotCanvas" << 1 << "Phase Compensation";
  QTest::newRow("filter field") << "Advanced"
                                << "QLineEdit" << 2 << "Stages (1-8)";
}

void TestAccessibility::inputs_are_named_by_the_label_beside_them() {
  QFETCH(QString, tab);
  QFETCH(QString, kind);
  QFETCH(int, index);
  QFETCH(QString, name);
  MainWindow window(orta::trial_mode, nullptr, nullptr, nullptr, nullptr);
  QWidget* page = nullptr;
  for (int i = 0; i < window.tabs->count(); ++i) {
    if (window.tabs->tabText(i) == tab) page = window.tabs->widget(i);
  }
  QVERIFY(page != nullptr);
  // In the order of creation, which is the order of reading.
  QList<QWidget*> found;
  for (QWidget* widget : page->findChildren<QWidget*>()) {
    if (QString::fromLatin1(widget->metaObject()->className()) == kind) found.append(widget);
  }
  QVERIFY(index < found.size());
  QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(found[index]);
  QVERIFY(interface != nullptr);
  QCOMPARE(own_name(interface), name);
}

void TestAccessibility::device_dialog_list_is_named() {
  orta::test::SimulatedBench bench;
  orta::DeviceSelectDialog dialog;
  QCOMPARE(own_name(QAccessible::queryAccessibleInterface(dialog.cmb)), QStringLiteral("Device:"));
}

// What a screen reader itself reads (the interface's name, not the widget's property): the row
// that the box sets, and the input it sets it to as its value, which follows a change.
void TestAccessibility::routing_inputs_are_named_by_their_row_with_the_item_as_value() {
  const std::vector<orta::OutputRow> rows = MainWindow::output_rows();
  orta::RoutingWidget routing(nullptr, nullptr, rows);
  QCOMPARE(routing.rows.size(), rows.size());
  for (const orta::OutputRow& row : rows) {
    QComboBox* input = routing.rows.at(row.output).input;
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(input);
    QVERIFY(interface != nullptr);
    QCOMPARE(interface->role(), QAccessible::ComboBox);
    QCOMPARE(interface->text(QAccessible::Name), row.label + QStringLiteral(" input"));
    QCOMPARE(interface->text(QAccessible::Value), input->currentText());
    input->setCurrentIndex(1 - input->currentIndex());
    QCOMPARE(interface->text(QAccessible::Value), input->currentText());
    // The items stay readable through the list below it.
    QCOMPARE(interface->childCount(), 1);
    QCOMPARE(interface->child(0)->childCount() > 0, true);
  }
  QCOMPARE(
      QAccessible::queryAccessibleInterface(routing.rows.at(Kor::VCOOutput::CH1_FREQUENCY).input)
          ->text(QAccessible::Name),
      QStringLiteral("CH1 Frequency input"));
}

// A reading reaches a screen reader as each display's value, in the display's terms (volts are
// a tenth of the device's percentage), and follows each reading; the row stays the name.
void TestAccessibility::displays_give_their_reading_as_value() {
  orta::MonitoringWidget monitoring(nullptr, nullptr);
  // What assistive technology is told: each display whose reading changed, once, with its text.
  // Qt tells only while a screen reader is attached, which switches the platform's side on.
  QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
  QVERIFY(platform != nullptr);
  platform->setActive(true);
  const auto deactivate = qScopeGuard([platform] { platform->setActive(false); });
  static QList<QPair<QObject*, QString>> told;
  told.clear();
  const QAccessible::UpdateHandler previous =
      QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (event->type() == QAccessible::ValueChanged) {
          told.append({event->object(),
                       static_cast<QAccessibleValueChangeEvent*>(event)->value().toString()});
        }
      });
  const auto restore = qScopeGuard([previous] { QAccessible::installUpdateHandler(previous); });
  const auto told_of = [&](const QString& row) {
    QStringList values;
    for (const auto& [object, value] : told) {
      if (object == monitoring.displays.value(row)) values.append(value);
    }
    return values;
  };
  struct Expected {
    QString row;
    QString value;
  };
  const auto expect = [&](const QList<Expected>& expected) {
    for (const Expected& e : expected) {
      QLCDNumber* display = monitoring.displays.value(e.row);
      QVERIFY2(display != nullptr, qPrintable(e.row));
      QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(display);
      QCOMPARE(interface->text(QAccessible::Name), e.row);
      QCOMPARE(interface->text(QAccessible::Value), e.value);
      QVERIFY(interface->valueInterface() != nullptr);
      QCOMPARE(interface->valueInterface()->currentValue().toDouble(), e.value.toDouble());
    }
  };
  expect({{QStringLiteral("Voltage Input Ch A"), QStringLiteral("0.000")}});
  monitoring.update_values(
      {{"Voltage Input Ch A", Kor::Percent(50.57)}, {"Processed Value Ch B", Kor::Percent(12.5)}});
  expect({{QStringLiteral("Voltage Input Ch A"), QStringLiteral("5.057")},
          {QStringLiteral("Processed Value Ch B"), QStringLiteral("12.500")},
          {QStringLiteral("Voltage Input Ch B"), QStringLiteral("0.000")}});
  monitoring.update_values({{"Voltage Input Ch A", Kor::Percent(-3.2)}});
  expect({{QStringLiteral("Voltage Input Ch A"), QStringLiteral("-0.320")}});
  // A reading that shows the same text tells nothing again; a display with no reading, nothing.
  monitoring.update_values({{"Voltage Input Ch A", Kor::Percent(-3.2)}});
  QCOMPARE(told_of(QStringLiteral("Voltage Input Ch A")),
           QStringList({QStringLiteral("5.057"), QStringLiteral("-0.320")}));
  QCOMPARE(told_of(QStringLiteral("Processed Value Ch B")), QStringList(QStringLiteral("12.500")));
  QCOMPARE(told_of(QStringLiteral("Voltage Input Ch B")), QStringList());
}

void TestAccessibility::focus_moves_through_each_panel_in_reading_order() {
  orta::test::ModalAnswerer answerer;
  answerer.arm();
  MainWindow window(orta::trial_mode, nullptr, nullptr, nullptr, nullptr);
  window.show();
  window.resize(900, 700);
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QVERIFY(answerer.wait_for(1));
  int panels = 0;
  for (int tab = 0; tab < window.tabs->count(); ++tab) {
    window.tabs->setCurrentIndex(tab);
    QCoreApplication::processEvents();
    for (QGroupBox* panel : window.tabs->widget(tab)->findChildren<QGroupBox*>()) {
      // The focus chain runs through the whole window; keep the panel's own stops.
      QList<QWidget*> stops;
      QWidget* widget = &window;
      do {
        widget = widget->nextInFocusChain();
        if (panel->isAncestorOf(widget) && widget->isVisible() &&
            (widget->focusPolicy() & Qt::TabFocus)) {
          stops.append(widget);
        }
      } while (widget != &window);
      if (stops.size() < 2) continue;
      ++panels;
      for (qsizetype i = 1; i < stops.size(); ++i) {
        const QRect before = place_in(stops[i - 1], panel);
        const QRect after = place_in(stops[i], panel);
        QVERIFY2(reads_after(after, before),
                 qPrintable(QStringLiteral("\"%1\": focus goes from %2 at (%3,%4) to %5 at "
                                           "(%6,%7)")
                                .arg(panel->title(), described(stops[i - 1]))
                                .arg(before.left())
                                .arg(before.top())
                                .arg(described(stops[i]))
                                .arg(after.left())
                                .arg(after.top())));
      }
    }
  }
  // Ranges, routing, mute, constant, bypass, RF drive, the LUT box, filters and gain.
  QCOMPARE(panels, 9);
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
