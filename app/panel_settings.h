// What the panel remembers between runs (QSettings): the window's place and tab, the folders of
// the last table and recording, and the last device. Nothing of the device's own settings: the
// device keeps those in its startup state.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QSettings;

namespace orta {

class PanelSettings {
 public:
  // The organisation and application names under which QSettings keeps the file: together they
  // make the desktop file's id, io.github.quorix.OrtaControlPanel.
  static constexpr const char* kOrganisation = "io.github.quorix";
  static constexpr const char* kApplication = "OrtaControlPanel";

  // Values are read from and written to `store`, which must outlive this object.
  explicit PanelSettings(QSettings& store);

  // Each reading checks its value and gives nothing when it is missing or makes no sense, so that
  // a damaged or foreign file costs only the values it spoils.

  // A window size of sensible dimensions.
  std::optional<QSize> window_size() const;
  // A window position at which a window of `size` shows enough of itself on one of `screens`
  // to be grabbed and moved.
  std::optional<QPoint> window_position(const QSize& size, const QList<QRect>& screens) const;
  // The title of the tab shown last, when it is one of `tabs`.
  std::optional<QString> tab(const QStringList& tabs) const;
  // Folders that still exist.
  std::optional<QString> lut_folder() const;
  std::optional<QString> recording_folder() const;
  // The port of the device connected last.
  std::optional<QString> device_port() const;
  // The setup files opened or saved last, newest first: absolute paths of files that still
  // exist, at most kMaxRecentSetups.
  static constexpr int kMaxRecentSetups = 5;
  QStringList recent_setups() const;

  void set_window(const QSize& size, const QPoint& position, const QString& tab);
  void set_lut_folder(const QString& folder);
  void set_recording_folder(const QString& folder);
  void set_device_port(const QString& port);
  void set_recent_setups(const QStringList& files);

  // Writes what was set to the file; a file that cannot be written is left as it was.
  void save();

 private:
  std::optional<QString> _text(const QString& key) const;
  std::optional<QString> _folder(const QString& key) const;

  QSettings& _store;
};

}  // namespace orta
