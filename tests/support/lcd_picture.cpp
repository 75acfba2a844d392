// Rendering displays to images, background included.
#include "support/lcd_picture.h"

#include <QLCDNumber>

namespace orta::test {

QImage lcd_picture(QLCDNumber& display) {
  QImage image(display.size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels and render() paints over them, so without the fill two
  // equal displays could give different pictures.
  image.fill(Qt::transparent);
  display.render(&image, QPoint(), QRegion(),
                 QWidget::DrawWindowBackground | QWidget::DrawChildren);
  return image;
}

QImage plain_lcd_picture(const QLCDNumber& like, const QString& text) {
  QLCDNumber plain(like.digitCount());
  plain.setSmallDecimalPoint(like.smallDecimalPoint());
  plain.setSegmentStyle(like.segmentStyle());
  plain.setPalette(like.palette());
  plain.setAutoFillBackground(like.autoFillBackground());
  // Never shown, this display gets its size from no layout; equal sizes let the pictures be
  // compared.
  plain.setFixedSize(like.size());
  plain.display(text);
  return lcd_picture(plain);
}

}  // namespace orta::test
