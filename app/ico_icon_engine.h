// An icon from a Windows icon file of PNG images that decodes an image only when it is drawn.
#pragma once

#include <QByteArray>
#include <QIconEngine>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <memory>
#include <vector>

namespace orta {

// Qt's own icon reader decodes every image of an icon file at once, although a window system
// shows one or two of them, and often none (start-up spent most of its own time on it,
// docs/performance.md). This engine reads the file's directory at once and decodes an image the
// first time a pixmap of it is asked for. It answers like Qt's engine for the same file: the
// same sizes, the same choice of image for a size, the same scaling and the same pictures for
// the other modes.
class IcoIconEngine : public QIconEngine {
 public:
  // Icon files larger than this are not read.
  static constexpr qint64 kLargestFile = 4 * 1024 * 1024;
  // An icon file lists at most this many images.
  static constexpr int kMostImages = 64;

  // The engine for the file at `path`; nullptr when the file cannot be read, is larger than
  // kLargestFile, is not an icon file, or holds an image that is not a PNG image (such files
  // are left to Qt's own reader).
  static std::unique_ptr<IcoIconEngine> open(const QString& path);

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
  QString key() const override;
  QIconEngine* clone() const override;
  bool isNull() override;

  // How many of the file's images have been decoded so far.
  int decoded_images() const;

 private:
  struct Image {
    QSize size;
    QByteArray png;
    QImage decoded;
  };

  // The image Qt's engine would choose for `size`: the smallest that is at least as large, or
  // else the largest.
  Image* _best_for(const QSize& size);
  const QImage& _decoded(Image& image);

  std::vector<Image> _images;
};

}  // namespace orta
