// Reading an icon file's directory, and decoding its PNG images one at a time when drawn.
#include "app/ico_icon_engine.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QtEndian>

#include <cstring>

namespace orta {

namespace {

// The file's header: reserved (0), type (1 for icons), number of images.
constexpr qsizetype kHeaderBytes = 6;
// One directory entry: width, height, colours, reserved, planes, bits per pixel, size in bytes,
// offset in the file.
constexpr qsizetype kEntryBytes = 16;
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr qsizetype kPngSignatureBytes = 8;
// The signature, the IHDR chunk's length and type, then its width and height.
constexpr qsizetype kPngSizeEnd = 24;

quint16 u16_at(const QByteArray& data, qsizetype at) {
  return qFromLittleEndian<quint16>(data.constData() + at);
}
quint32 u32_at(const QByteArray& data, qsizetype at) {
  return qFromLittleEndian<quint32>(data.constData() + at);
}

// The picture size a PNG image states in its header; an empty size when it is not a PNG image.
QSize png_size(const QByteArray& png) {
  if (png.size() < kPngSizeEnd ||
      std::memcmp(png.constData(), kPngSignature, kPngSignatureBytes) != 0 ||
      std::memcmp(png.constData() + 12, "IHDR", 4) != 0) {
    return {};
  }
  const auto width = qFromBigEndian<quint32>(png.constData() + 16);
  const auto height = qFromBigEndian<quint32>(png.constData() + 20);
  // An icon image is at most 256 pixels each way.
  if (width == 0 || height == 0 || width > 256 || height > 256) return {};
  return QSize(static_cast<int>(width), static_cast<int>(height));
}

int area(const QSize& size) { return size.width() * size.height(); }

}  // namespace

std::unique_ptr<IcoIconEngine> IcoIconEngine::open(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestFile) return nullptr;
  const QByteArray data = file.read(kLargestFile);
  if (data.size() < kHeaderBytes || u16_at(data, 0) != 0 || u16_at(data, 2) != 1) return nullptr;
  const int count = u16_at(data, 4);
  if (count == 0 || count > kMostImages || data.size() < kHeaderBytes + count * kEntryBytes) {
    return nullptr;
  }
  auto engine = std::make_unique<IcoIconEngine>();
  for (int i = 0; i < count; ++i) {
    const qsizetype entry = kHeaderBytes + i * kEntryBytes;
    const qint64 bytes = u32_at(data, entry + 8);
    const qint64 offset = u32_at(data, entry + 12);
    if (offset > data.size() || bytes > data.size() - offset) return nullptr;
    Image image{.size = {}, .png = data.mid(offset, bytes), .decoded = {}};
    image.size = png_size(image.png);
    if (image.size.isEmpty()) return nullptr;
    engine->_images.push_back(std::move(image));
  }
  return engine;
}

IcoIconEngine::Image* IcoIconEngine::_best_for(const QSize& size) {
  Image* best = nullptr;
  for (Image& image : _images) {
    if (best == nullptr) {
      best = &image;
      continue;
    }
    const int wanted = area(size);
    const int a = area(image.size);
    const int b = area(best->size);
    const int chosen = std::min(a, b) >= wanted ? std::min(a, b) : std::max(a, b);
    if (chosen == a) best = &image;
  }
  return best;
}

const QImage& IcoIconEngine::_decoded(Image& image) {
  if (image.decoded.isNull()) {
    image.decoded = QImage::fromData(image.png, "PNG");
  }
  return image.decoded;
}

int IcoIconEngine::decoded_images() const {
  int decoded = 0;
  for (const Image& image : _images) decoded += image.decoded.isNull() ? 0 : 1;
  return decoded;
}

QSize IcoIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) {
  const Image* best = _best_for(size);
  if (best == nullptr) return {};
  QSize actual = best->size;
  if (actual.width() > size.width() || actual.height() > size.height()) {
    actual.scale(size, Qt::KeepAspectRatio);
  }
  return actual;
}

QPixmap IcoIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
  Image* best = _best_for(size);
  if (best == nullptr) return {};
  QPixmap picture = QPixmap::fromImage(_decoded(*best));
  const QSize actual = actualSize(size, mode, state);
  if (picture.size() != actual) {
    picture = picture.scaled(actual, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // The file holds pictures for the normal mode only; the style makes the others from them, as
  // it does for any icon.
  if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QStyleOption option(0);
    option.palette = QGuiApplication::palette();
    const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, picture, &option);
    if (!generated.isNull()) picture = generated;
  }
  return picture;
}

void IcoIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                          QIcon::State state) {
  const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF()
                                                   : qApp->devicePixelRatio();
  painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
}

// The file's images are the normal mode's, in the off state, as Qt's engine lists them.
QList<QSize> IcoIconEngine::availableSizes(QIcon::Mode mode, QIcon::State state) {
  QList<QSize> sizes;
  if (mode != QIcon::Normal || state != QIcon::Off) return sizes;
  for (const Image& image : _images) sizes.push_back(image.size);
  return sizes;
}

QString IcoIconEngine::key() const { return QStringLiteral("orta-ico"); }

QIconEngine* IcoIconEngine::clone() const { return new IcoIconEngine(*this); }

bool IcoIconEngine::isNull() { return _images.empty(); }

}  // namespace orta
