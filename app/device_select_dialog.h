// The dialog in which the operator picks the Orta system to control, or enters trial mode.
#pragma once

#include <QChar>
#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QPointF>

#include <optional>
#include <vector>

#include <korlib/connection.h>

#include "device/device_handle.h"

class QComboBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QShowEvent;

namespace orta {

class DeviceSelectDialog : public QDialog {
  Q_OBJECT

 public:
  // Which device the operator would like, beside the dialog.
  struct Wish {
    // Connect at once to the first listed system whose port contains this text; the dialog
    // opens only when there is none or connecting fails.
    std::optional<QString> port_match;
    // The port of the device of the last run: selected again when a scan lists it.
    std::optional<QString> remembered_port;
  };

  explicit DeviceSelectDialog(QWidget* parent = nullptr,
                              std::optional<QString> remembered_port = std::nullopt);

  // Runs the dialog modally: nothing when it was not accepted, trial mode when the key sequence
  // was typed, otherwise the connected system. With a port to match, a system found and
  // connected is returned without showing the dialog.
  static std::optional<DeviceHandle> get_connected_system(QWidget* parent, const Wish& wish = {});

  // Selects the first listed system whose port contains `text` and connects it as "Connect"
  // does (a failure shows its usual box). True when the dialog is accepted.
  bool connect_matching(const QString& text);

  // Connected systems whose synthesiser is an Orta, in scan order. Throws when the scan fails.
  static std::vector<Kor::KORSystem> scan_systems();

  // The system behind the current list item; nothing when there is none.
  std::optional<Kor::KORSystem> selected_system() const;

  bool trial_mode_requested = false;

  QLabel* lbl = nullptr;
  QComboBox* cmb = nullptr;
  QPushButton* btn_refresh = nullptr;
  QPushButton* btn_connect = nullptr;
  QPushButton* btn_close = nullptr;

 public slots:
  void rescan();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  // "{port}  |  {model}", with a stand-in for each part that cannot be read.
  static QString _system_label(const Kor::KORSystem& system);

 private slots:
  void _on_connect();

 private:
  // The item to make current after a scan: the remembered device's, else the first.
  int _preferred_index() const;
  static QString _port_of(const Kor::KORSystem& system);

  // Sequence letter of a key code, or a null QChar for any other key.
  static QChar _sequence_letter(int key);

  // Texts from outside, shortened to keep the dialog on the screen, whole in their tooltips.
  void _show_status(const QString& text);
  void _add_system_item(const QString& label);
  void _show_connect_failure(const QString& text);
  int _screen_width() const;

  // A double click on a listed device: the list closes on the first click, so the second one
  // lands on the dialog; it is taken as the double click when it comes in time at that place.
  void _on_item_picked();
  bool _is_second_click(QObject* watched, const QEvent* event) const;
  void _stop_watching_clicks();

  QElapsedTimer _picked_at;
  QPointF _picked_position;
  bool _watching_clicks = false;
  bool _swallowing_click = false;

  std::vector<Kor::KORSystem> _systems;
  std::optional<QString> _remembered_port;
  bool _splash_closed = false;
  QList<QChar> _secret_keys;
};

}  // namespace orta
