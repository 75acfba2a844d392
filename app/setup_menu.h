// The main window's File menu: opening a setup (the controls set to its values, then each
// setting sent as its panel sends it), saving what the panels last sent, recent setups, Quit.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <korlib/connection.h>

#include "setups/setup.h"
#include "setups/setup_apply.h"

class QAction;
class QMenu;

namespace Kor {
class SignalPath;
class SystemFunc;
class VCO;
}  // namespace Kor

namespace orta {

class MainWindow;

class SetupMenu : public QObject {
  Q_OBJECT

 public:
  // The connected system and its command objects; all null in trial mode. Not owned.
  struct Devices {
    Kor::KORSystem system;
    Kor::VCO* vco = nullptr;
    Kor::SignalPath* sp = nullptr;
    Kor::SystemFunc* sysf = nullptr;
  };

  // Adds the File menu to the window's menu bar.
  SetupMenu(MainWindow& window, Devices devices);

  QMenu* file_menu = nullptr;
  QAction* open_action = nullptr;
  QAction* save_action = nullptr;
  QMenu* recent_menu = nullptr;
  QAction* quit_action = nullptr;

  // Reads `file`, shows what it would change and, once the operator agrees, sets the controls
  // and sends the settings (in trial mode only the controls), then shows one summary box.
  // With `confirm` false the question is skipped (a setup named on the command line).
  void open_setup(const QString& file, bool confirm = true);
  // Writes what the panels last sent, the device and the loaded table file to `file`; false
  // (after a box) when it cannot be written.
  bool save_setup(const QString& file);

  QStringList recent() const { return _recent; }
  void set_recent(const QStringList& files);

 public slots:
  void choose_and_open();
  void choose_and_save();

 private:
  void _show_on_controls(const setups::Setup& setup);
  void _load_table(const setups::Setup& setup, setups::Report& report);
  setups::Report _send(const setups::Settings& settings);
  void _summarise(const QString& file, const setups::Report& report);
  void _remember(const QString& file);
  void _fill_recent_menu();
  QString _folder() const;

  MainWindow& _window;
  Devices _devices;
  QStringList _recent;
};

}  // namespace orta
