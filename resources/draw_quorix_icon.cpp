// Draws the program icon, a sine wave over a tuning dial, as Quorix.ico and as the desktop's
// icon theme files. Rebuild the window icon with
//   cmake --build <dir> --target orta-draw-icon && <dir>/bin/orta-draw-icon resources/Quorix.ico
// The file holds one PNG-compressed image per size, which every current icon reader accepts and
// which keeps the 256-pixel image small. The build writes the theme files with
//   orta-draw-icon --hicolor <dir> <name>
// into <dir>/<size>x<size>/apps/<name>.png and <dir>/scalable/apps/<name>.svg.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>
#include <QTextStream>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr int kDrawingSize = 256;

// Paints the icon on a `size`-pixel square; every other output is drawn by this one function.
void paint_icon(QPaintDevice& device, int size) {
  QPainter painter(&device);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / static_cast<double>(kDrawingSize), size / static_cast<double>(kDrawingSize));

  // Rounded dark-blue tile, lighter at the top like a front panel.
  QLinearGradient tile(0, 0, 0, 256);
  tile.setColorAt(0.0, QColor(0x2b, 0x4c, 0x7e));
  tile.setColorAt(1.0, QColor(0x10, 0x1d, 0x33));
  painter.setPen(Qt::NoPen);
  painter.setBrush(tile);
  painter.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

  // Dial ring: the synthesiser's tuning knob behind the wave.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(0x5f, 0x8f, 0xc9), 14));
  painter.drawEllipse(QPointF(128, 128), 84, 84);

  // Two periods of a sine wave across the tile.
  QPainterPath wave;
  constexpr int kSteps = 96;
  for (int i = 0; i <= kSteps; ++i) {
    const double t = static_cast<double>(i) / kSteps;
    const double x = 36 + t * 184;
    const double y = 128 - 58 * std::sin(t * 4 * std::numbers::pi);
    if (i == 0) {
      wave.moveTo(x, y);
    } else {
      wave.lineTo(x, y);
    }
  }
  // Small sizes need a thicker stroke to stay visible.
  const double stroke = size <= 32 ? 30 : 20;
  painter.setPen(
      QPen(QColor(0xff, 0xb3, 0x2e), stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(wave);
}

QImage draw_icon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  paint_icon(image, size);
  return image;
}

bool write_svg(const QString& path) {
  QSvgGenerator svg;
  svg.setFileName(path);
  svg.setSize(QSize(kDrawingSize, kDrawingSize));
  svg.setViewBox(QRect(0, 0, kDrawingSize, kDrawingSize));
  svg.setTitle(QStringLiteral("Orta Control Panel"));
  paint_icon(svg, kDrawingSize);
  return QFileInfo(path).size() > 0;
}

// The sizes that desktops look for in the hicolor theme.
const std::vector<int> kThemeSizes{16, 22, 24, 32, 48, 64, 128, 256};

bool write_theme(const QString& root, const QString& name, QTextStream& err) {
  for (int size : kThemeSizes) {
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
    if (!QDir().mkpath(dir) || !draw_icon(size).save(dir + "/" + name + ".png", "PNG")) {
      err << "cannot write the " << size << " pixel icon into " << dir << "\n";
      return false;
    }
  }
  const QString scalable = root + "/scalable/apps";
  if (!QDir().mkpath(scalable) || !write_svg(scalable + "/" + name + ".svg")) {
    err << "cannot write the scalable icon into " << scalable << "\n";
    return false;
  }
  return true;
}

QByteArray png_of(const QImage& image) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return data;
}

void put_u16(QByteArray& out, quint16 value) {
  out.append(static_cast<char>(value & 0xff));
  out.append(static_cast<char>(value >> 8));
}

void put_u32(QByteArray& out, quint32 value) {
  put_u16(out, static_cast<quint16>(value & 0xffff));
  put_u16(out, static_cast<quint16>(value >> 16));
}

// ICONDIR, one ICONDIRENTRY per image, then the images. A width or height of 256 is stored as 0.
QByteArray ico_file(const std::vector<int>& sizes) {
  std::vector<QByteArray> images;
  for (int size : sizes) {
    images.push_back(png_of(draw_icon(size)));
  }
  QByteArray out;
  put_u16(out, 0);
  put_u16(out, 1);
  put_u16(out, static_cast<quint16>(sizes.size()));
  quint32 offset = 6 + 16 * static_cast<quint32>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const char edge = static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]);
    out.append(edge);
    out.append(edge);
    out.append('\0');  // no palette
    out.append('\0');  // reserved
    put_u16(out, 1);   // colour planes
    put_u16(out, 32);  // bits per pixel
    put_u32(out, static_cast<quint32>(images[i].size()));
    put_u32(out, offset);
    offset += static_cast<quint32>(images[i].size());
  }
  for (const QByteArray& image : images) {
    out.append(image);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QTextStream err(stderr);
  if (argc == 4 && QByteArrayView(argv[1]) == "--hicolor") {
    return write_theme(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), err) ? 0
                                                                                              : 1;
  }
  if (argc != 2) {
    err << "usage: orta-draw-icon OUTPUT.ico\n"
           "       orta-draw-icon --hicolor THEME-DIRECTORY ICON-NAME\n";
    return 2;
  }
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::WriteOnly)) {
    err << "cannot write " << file.fileName() << ": " << file.errorString() << "\n";
    return 1;
  }
  file.write(ico_file({16, 32, 48, 256}));
  return 0;
}
