// Scanning, listing and connecting Orta systems; the hidden trial-mode key sequence.
#include "app/device_select_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>
#include <string>
#include <utility>

#include "app/launcher_splash.h"
#include "app/text_elision.h"
#include "app/window_icon.h"

namespace orta {

namespace {

// Lets the operator choose an Orta system and returns it connected, or returns trial mode or
// nothing. A rescan fills _systems and the combo box in the same order, so a list index is also an
// index into _systems; selected_system, connect_matching and _preferred_index depend on that. The
// Connect button, a double click and a port match all end in _on_connect, which accepts the dialog
// only after the connection and the synthesiser check succeed. The key sequence accepts it without
// connecting, and get_connected_system then reads the outcome. These steps run on the GUI thread,
// so a slow scan or connection holds up the window.
const QList<QChar> kTrialSequence{QLatin1Char('Q'), QLatin1Char('X'), QLatin1Char('J')};

// Used when the dialog is on no screen yet.
constexpr int kFallbackScreenWidth = 800;

QString text_of(const std::exception& failure) { return QString::fromStdString(failure.what()); }

// Connect, and when that fails, open the port and connect once more; the texts name each step
// that failed so the operator can tell a dead port from a silent controller.
void connect_with_fallback(Kor::System& system) {
  try {
    system.Connect();
    return;
  } catch (const std::exception& connect_failure) {
    const std::string connect_text = connect_failure.what();
    bool opened = false;
    try {
      opened = system.Open();
    } catch (const std::exception& open_failure) {
      throw std::runtime_error("Connect() failed (" + connect_text + "); Open() also failed (" +
                               open_failure.what() + ")");
    }
    // Reached only when Connect() threw and Open() did not; a false result is reported with the
    // first failure's text as well.
    if (!opened) {
      throw std::runtime_error("Connect() failed (" + connect_text + "); Open() returned False");
    }
  }
  // Outside the try block, so a failure of this second attempt goes to the caller with its own
  // text only.
  system.Connect();
}

// Called after connecting: a system may answer on its port and still have no usable synthesiser.
// The exception takes the same way to the operator as a failed connection.
void require_valid_synthesiser(const Kor::System& system) {
  if (!system.Synth().IsValid()) {
    throw std::runtime_error(
        "Synthesiser is not valid on this system (check interface/connection).");
  }
}

}  // namespace

// The remembered port is stored first and the scan comes last, because rescan needs the widgets,
// the signal connections and _remembered_port. The constructor therefore returns only when the
// first scan is over.
DeviceSelectDialog::DeviceSelectDialog(QWidget* parent, std::optional<QString> remembered_port)
    : QDialog(parent), _remembered_port(std::move(remembered_port)) {
  setWindowTitle(QStringLiteral("Select Orta / Keth Device"));
  if (const QIcon icon = window_icon(); !icon.isNull()) {
    setWindowIcon(icon);
  }
  setModal(true);
  setFocusPolicy(Qt::StrongFocus);

  lbl = new QLabel(QStringLiteral("Scanning for devices..."), this);
  cmb = new QComboBox(this);
  btn_refresh = new QPushButton(QStringLiteral("Rescan"), this);
  btn_connect = new QPushButton(QStringLiteral("Connect"), this);
  btn_close = new QPushButton(QStringLiteral("Close"), this);
  // Enter connects to the selected device while the dialog itself holds the focus.
  btn_connect->setDefault(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lbl);
  auto* device_row = new QHBoxLayout;
  auto* device_label = new QLabel(QStringLiteral("Device:"), this);
  device_label->setBuddy(cmb);
  device_row->addWidget(device_label);
  device_row->addWidget(cmb, 1);
  layout->addLayout(device_row);
  auto* button_row = new QHBoxLayout;
  button_row->addWidget(btn_refresh);
  button_row->addStretch();
  button_row->addWidget(btn_connect);
  button_row->addWidget(btn_close);
  layout->addLayout(button_row);

  connect(btn_refresh, &QPushButton::clicked, this, &DeviceSelectDialog::rescan);
  connect(btn_connect, &QPushButton::clicked, this, &DeviceSelectDialog::_on_connect);
  connect(btn_close, &QPushButton::clicked, this, &DeviceSelectDialog::reject);
  // activated is sent only when the user picks an item, even the one already current, so a
  // setCurrentIndex in this code does not start the wait for a second click.
  connect(cmb, &QComboBox::activated, this, &DeviceSelectDialog::_on_item_picked);
  connect(cmb, &QComboBox::currentIndexChanged, this,
          [this] { cmb->setToolTip(cmb->currentData(Qt::ToolTipRole).toString()); });
  // Mouse events of the open list go to the view's viewport, not to the view or the combo box.
  cmb->view()->viewport()->installEventFilter(this);

  rescan();
}

std::optional<DeviceHandle> DeviceSelectDialog::get_connected_system(QWidget* parent,
                                                                     const Wish& wish) {
  DeviceSelectDialog dialog(parent, wish.remembered_port);
  // After a failed connection the operator has already seen the failure box, and the dialog then
  // opens with the matching system still selected.
  const bool connected = wish.port_match && dialog.connect_matching(*wish.port_match);
  if (connected) {
    // The dialog is never shown, so its first show cannot close the launcher's splash.
    LauncherSplash::close();
  } else if (dialog.exec() != QDialog::Accepted) {
    return std::nullopt;
  }
  // Built in place: moving a variant temporary into the optional trips a false
  // maybe-uninitialized warning of GCC 12 in optimised sanitizer builds.
  if (dialog.trial_mode_requested) {
    // Trial mode is tested before the selection, because a scanned device can still be current in
    // the list when the key sequence accepts the dialog.
    return std::optional<DeviceHandle>(std::in_place, std::in_place_type<TrialMode>);
  }
  if (auto system = dialog.selected_system()) {
    return std::optional<DeviceHandle>(std::in_place, std::in_place_type<Kor::KORSystem>,
                                       std::move(*system));
  }
  return std::nullopt;
}

std::vector<Kor::KORSystem> DeviceSelectDialog::scan_systems() {
  Kor::ConnectionList connections;
  std::vector<Kor::KORSystem> orta_systems;
  for (const Kor::KORSystem& system : connections.Scan()) {
    if (system->Synth().Model() == "Orta") {
      orta_systems.push_back(system);
    }
  }
  return orta_systems;
}

// Only the first match is tried. With the ports SIM0, LAB1 and LAB2, the text "LAB" selects index
// 1; if LAB1 fails to connect, the result is false and LAB2 is not attempted.
bool DeviceSelectDialog::connect_matching(const QString& text) {
  for (std::size_t i = 0; i < _systems.size(); ++i) {
    if (_port_of(_systems[i]).contains(text)) {
      cmb->setCurrentIndex(static_cast<int>(i));
      _on_connect();
      return result() == QDialog::Accepted;
    }
  }
  return false;
}

QString DeviceSelectDialog::_port_of(const Kor::KORSystem& system) {
  try {
    return QString::fromStdString(system->ConnPort());
  } catch (const std::exception&) {
    // A port that cannot be read matches nothing; the system is still listed.
    return {};
  }
}

// Compares the whole port, where connect_matching accepts a part of it. The fallback 0 is a valid
// index because rescan asks only when at least one system was found.
int DeviceSelectDialog::_preferred_index() const {
  if (_remembered_port) {
    for (std::size_t i = 0; i < _systems.size(); ++i) {
      if (_port_of(_systems[i]) == *_remembered_port) return static_cast<int>(i);
    }
  }
  return 0;
}

std::optional<Kor::KORSystem> DeviceSelectDialog::selected_system() const {
  const int index = cmb->currentIndex();
  // The index is -1 while the list is empty, as it is during a scan.
  if (index < 0 || static_cast<std::size_t>(index) >= _systems.size()) {
    return std::nullopt;
  }
  return _systems[static_cast<std::size_t>(index)];
}

void DeviceSelectDialog::rescan() {
  // Cleared before events are processed below, so that a click on Connect handled there finds no
  // selection and does nothing.
  cmb->clear();
  _show_status(QStringLiteral("Scanning for devices..."));
  // The scan blocks the GUI thread; paint the status first so the operator sees why.
  QApplication::processEvents();
  try {
    _systems = scan_systems();
  } catch (const std::exception& failure) {
    // A scan that throws leaves the assignment undone, so the systems of the previous scan would
    // otherwise stay behind an empty list.
    _systems.clear();
    _show_status(QStringLiteral("Scan failed: ") + text_of(failure));
    btn_connect->setEnabled(false);
    return;
  }
  if (_systems.empty()) {
    _show_status(QStringLiteral("No Orta/Keth devices found."));
    btn_connect->setEnabled(false);
    return;
  }
  _show_status(QStringLiteral("Found %1 device(s). Select one and click Connect.")
                   .arg(static_cast<qsizetype>(_systems.size())));
  for (const Kor::KORSystem& system : _systems) {
    _add_system_item(_system_label(system));
  }
  // Moving to another item updates the tooltip through currentIndexChanged. Index 0 is already
  // current and sends no signal; _add_system_item has set its tooltip.
  cmb->setCurrentIndex(_preferred_index());
  btn_connect->setEnabled(true);
}

// On failure the dialog stays open after the box is dismissed, so the operator can try again,
// choose another device or rescan.
void DeviceSelectDialog::_on_connect() {
  const std::optional<Kor::KORSystem> system = selected_system();
  if (!system) {
    return;
  }
  try {
    connect_with_fallback(**system);
    require_valid_synthesiser(**system);
  } catch (const std::exception& failure) {
    _show_connect_failure(text_of(failure));
    return;
  }
  accept();
}

int DeviceSelectDialog::_screen_width() const {
  const QScreen* on = screen();
  return on != nullptr ? on->availableGeometry().width() : kFallbackScreenWidth;
}

void DeviceSelectDialog::_show_status(const QString& text) {
  // Multiplied before dividing to keep the integer result close: a screen width of 800 allows a
  // line of 533 pixels.
  const QString shown = elide_line(text, lbl->fontMetrics(), _screen_width() * 2 / 3);
  lbl->setText(shown);
  lbl->setToolTip(shown == text ? QString() : text);
}

void DeviceSelectDialog::_add_system_item(const QString& label) {
  cmb->addItem(elide_line(label, cmb->fontMetrics(), _screen_width() / 2));
  // addItem appends, so the last index is the new item's. The full label kept here is what the
  // combo box shows as its tooltip when the item becomes current.
  cmb->setItemData(cmb->count() - 1, label, Qt::ToolTipRole);
  // The first item became current before its tooltip existed.
  if (cmb->currentIndex() == cmb->count() - 1) {
    cmb->setToolTip(label);
  }
}

void DeviceSelectDialog::_show_connect_failure(const QString& text) {
  const QString shown = elide_wrapped(text, fontMetrics(), _screen_width() / 2);
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Connect Failed"), shown, QMessageBox::Ok,
                  this);
  if (shown != text) {
    box.setToolTip(text);
  }
  box.exec();
}

// Each pick restarts the time allowed for the second click. The filter is set on the application
// because that click can land on whichever of the dialog's widgets lay beneath the list.
void DeviceSelectDialog::_on_item_picked() {
  _picked_at.start();
  if (!_watching_clicks) {
    qApp->installEventFilter(this);
    _watching_clicks = true;
  }
}

void DeviceSelectDialog::_stop_watching_clicks() {
  if (_watching_clicks) {
    qApp->removeEventFilter(this);
    _watching_clicks = false;
  }
  _swallowing_click = false;
}

// The cast requires a mouse event; eventFilter calls this for presses and double clicks only. The
// click must hit this window, in time and near the pick: with a drag distance of 10, a move by (3,
// 4) gives 7 and counts, while (8, 5) gives 13 and does not.
bool DeviceSelectDialog::_is_second_click(QObject* watched, const QEvent* event) const {
  auto* widget = qobject_cast<QWidget*>(watched);
  const auto* mouse = static_cast<const QMouseEvent*>(event);
  const QPointF moved = mouse->globalPosition() - _picked_position;
  return widget != nullptr && widget->window() == this &&
         _picked_at.elapsed() < QApplication::doubleClickInterval() &&
         moved.manhattanLength() <= QApplication::startDragDistance();
}

// Serves two filters: the one on the list's viewport, which is always installed, and the one on
// the application, which is there only between a pick and the end of the next click. A pick
// followed by a press at the same place sets _swallowing_click and schedules the connection; the
// release is then swallowed and ends the watch.
bool DeviceSelectDialog::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == cmb->view()->viewport()) {
    if (type == QEvent::MouseButtonRelease) {
      // The release that picks an item marks the place with which _is_second_click compares the
      // next press.
      _picked_position = static_cast<QMouseEvent*>(event)->globalPosition();
    } else if (type == QEvent::MouseButtonDblClick) {
      // A style that keeps the list open delivers the double click to the list itself.
      cmb->hidePopup();
      // Deferred until this event has been handled, because _on_connect can open a message box
      // with its own event loop.
      QTimer::singleShot(0, this, &DeviceSelectDialog::_on_connect);
      return true;
    }
    return QDialog::eventFilter(watched, event);
  }
  // The application's filter also sees events sent to objects that are not widgets, such as the
  // QWindow that gets a mouse event before the widget does; without this test one click would be
  // judged twice.
  if (!_watching_clicks || watched->isWidgetType() == false) {
    return QDialog::eventFilter(watched, event);
  }
  if (_swallowing_click) {
    // The rest of the double click must not press whatever lies under the closed list.
    if (type == QEvent::MouseButtonDblClick) {
      return true;
    }
    if (type == QEvent::MouseButtonRelease) {
      _stop_watching_clicks();
      return true;
    }
    return QDialog::eventFilter(watched, event);
  }
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
    if (_is_second_click(watched, event)) {
      _swallowing_click = true;
      QTimer::singleShot(0, this, &DeviceSelectDialog::_on_connect);
      return true;
    }
    // A press elsewhere or too late is an ordinary click: the watch ends and the press goes on to
    // its widget.
    _stop_watching_clicks();
  }
  return QDialog::eventFilter(watched, event);
}

QString DeviceSelectDialog::_system_label(const Kor::KORSystem& system) {
  QString port = QStringLiteral("UnknownPort");
  QString model = QStringLiteral("UnknownModel");
  // An unreadable port or model must not hide the system: it keeps its place with a stand-in.
  try {
    port = QString::fromStdString(system->ConnPort());
  } catch (const std::exception&) {
  }
  // Read separately from the port, so that one failure does not cost the other part: the label can
  // be "SIM0  |  UnknownModel".
  try {
    model = QString::fromStdString(system->Synth().Model());
  } catch (const std::exception&) {
  }
  return port + QStringLiteral("  |  ") + model;
}

void DeviceSelectDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The key sequence only reaches keyPressEvent while the dialog itself holds the focus.
  activateWindow();
  raise();
  setFocus();
  // A dialog can receive more than one show event; the splash is closed on the first.
  if (!_splash_closed) {
    LauncherSplash::close();
    _splash_closed = true;
  }
}

// Works on key codes, not on the typed text, so the state of Caps Lock makes no difference.
QChar DeviceSelectDialog::_sequence_letter(int key) {
  switch (key) {
    case Qt::Key_Q:
      return QLatin1Char('Q');
    case Qt::Key_X:
      return QLatin1Char('X');
    case Qt::Key_J:
      return QLatin1Char('J');
    default:
      return QChar();
  }
}

void DeviceSelectDialog::keyPressEvent(QKeyEvent* event) {
  const QChar letter = _sequence_letter(event->key());
  // Pressing Shift is itself a key event without a sequence letter and clears the progress, so
  // Shift must stay held through all three letters. The base class still gets the key, which keeps
  // Enter and Escape working.
  if (!event->modifiers().testFlag(Qt::ShiftModifier) || letter.isNull()) {
    _secret_keys.clear();
    QDialog::keyPressEvent(event);
    return;
  }
  _secret_keys.append(letter);
  // Keeps only the latest letters, so a false start does no harm: after Q, Q, X, J the first Q is
  // dropped and the rest matches.
  while (_secret_keys.size() > kTrialSequence.size()) {
    _secret_keys.removeFirst();
  }
  if (_secret_keys == kTrialSequence) {
    // Set before accept(), since get_connected_system tells trial mode from a chosen device by
    // this flag alone.
    trial_mode_requested = true;
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace orta
