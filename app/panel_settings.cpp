// Reading the remembered values one by one, each checked for kind, size and sense.
#include "app/panel_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

namespace orta {

namespace {

const QString kSize = QStringLiteral("window/size");
const QString kPosition = QStringLiteral("window/position");
const QString kTab = QStringLiteral("window/tab");
const QString kLutFolder = QStringLiteral("compensation/lut_folder");
const QString kRecordingFolder = QStringLiteral("monitoring/recording_folder");
const QString kDevicePort = QStringLiteral("device/port");
const QString kRecentSetups = QStringLiteral("setups/recent");

// Smaller than this the tabs cannot be used; larger, no screen shows it.
constexpr int kMinSide = 200;
constexpr int kMaxSide = 16384;
// How much of the window must lie on a screen for it to count as reachable: its title bar and
// some of the window below it.
constexpr int kMinVisibleWidth = 100;
constexpr int kMinVisibleHeight = 50;
// Longer texts are no port or path that this program wrote.
constexpr qsizetype kMaxText = 4096;

bool sane_side(int side) { return side >= kMinSide && side <= kMaxSide; }

}  // namespace

PanelSettings::PanelSettings(QSettings& store) : _store(store) {}

std::optional<QSize> PanelSettings::window_size() const {
  const QVariant value = _store.value(kSize);
  if (value.typeId() != QMetaType::QSize) return std::nullopt;
  const QSize size = value.toSize();
  if (!sane_side(size.width()) || !sane_side(size.height())) return std::nullopt;
  return size;
}

std::optional<QPoint> PanelSettings::window_position(const QSize& size,
                                                     const QList<QRect>& screens) const {
  const QVariant value = _store.value(kPosition);
  if (value.typeId() != QMetaType::QPoint) return std::nullopt;
  const QPoint position = value.toPoint();
  const QRect window(position, size);
  for (const QRect& screen : screens) {
    const QRect shown = window.intersected(screen);
    // The title bar is at the top: it must be on the screen too, or the window cannot be moved.
    if (shown.width() >= kMinVisibleWidth && shown.height() >= kMinVisibleHeight &&
        screen.contains(QPoint(shown.left(), window.top()))) {
      return position;
    }
  }
  return std::nullopt;
}

std::optional<QString> PanelSettings::tab(const QStringList& tabs) const {
  const std::optional<QString> title = _text(kTab);
  if (!title || !tabs.contains(*title)) return std::nullopt;
  return title;
}

std::optional<QString> PanelSettings::lut_folder() const { return _folder(kLutFolder); }

std::optional<QString> PanelSettings::recording_folder() const { return _folder(kRecordingFolder); }

std::optional<QString> PanelSettings::device_port() const { return _text(kDevicePort); }

QStringList PanelSettings::recent_setups() const {
  QStringList files;
  const QVariant value = _store.value(kRecentSetups);
  if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QString) {
    return files;
  }
  for (const QString& file : value.toStringList()) {
    if (files.size() == kMaxRecentSetups) break;
    if (!file.isEmpty() && file.size() <= kMaxText && QDir::isAbsolutePath(file) &&
        QFileInfo(file).isFile() && !files.contains(file)) {
      files.append(file);
    }
  }
  return files;
}

void PanelSettings::set_recent_setups(const QStringList& files) {
  _store.setValue(kRecentSetups, files.mid(0, kMaxRecentSetups));
}

void PanelSettings::set_window(const QSize& size, const QPoint& position, const QString& tab) {
  _store.setValue(kSize, size);
  _store.setValue(kPosition, position);
  _store.setValue(kTab, tab);
}

void PanelSettings::set_lut_folder(const QString& folder) {
  if (!folder.isEmpty()) _store.setValue(kLutFolder, folder);
}

void PanelSettings::set_recording_folder(const QString& folder) {
  if (!folder.isEmpty()) _store.setValue(kRecordingFolder, folder);
}

void PanelSettings::set_device_port(const QString& port) {
  if (!port.isEmpty()) _store.setValue(kDevicePort, port);
}

void PanelSettings::save() { _store.sync(); }

std::optional<QString> PanelSettings::_text(const QString& key) const {
  const QVariant value = _store.value(key);
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  QString text = value.toString();
  if (text.isEmpty() || text.size() > kMaxText) return std::nullopt;
  return text;
}

std::optional<QString> PanelSettings::_folder(const QString& key) const {
  const std::optional<QString> folder = _text(key);
  if (!folder || !QDir::isAbsolutePath(*folder) || !QFileInfo(*folder).isDir()) {
    return std::nullopt;
  }
  return folder;
}

}  // namespace orta
