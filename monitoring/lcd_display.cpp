// Putting a display's text together from pictures of single digits drawn by a plain QLCDNumber.
#include "monitoring/lcd_display.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

#include <cstring>

namespace orta {

namespace {

// Characters whose segments lie within those of "8." at the same place; any other text is
// drawn segment by segment, as QLCDNumber draws it.
const QString kComposable = QStringLiteral("0123456789- Ero");

// The same colours in every colour group: the drawer is never the active window, the display
// may be.
QPalette flattened(const QPalette& palette) {
  QPalette flat;
  for (int role = 0; role < QPalette::NColorRoles; ++role) {
    const auto colour_role = static_cast<QPalette::ColorRole>(role);
    flat.setBrush(colour_role, palette.brush(colour_role));
  }
  return flat;
}

// The columns, in device pixels, in which `a` and `b` differ: [first, last], or first > last.
std::pair<int, int> differing_columns(const QImage& a, const QImage& b) {
  int first = a.width();
  int last = -1;
  for (int y = 0; y < a.height(); ++y) {
    const auto* row_a = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* row_b = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if (row_a[x] != row_b[x]) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  return {first, last};
}

// What assistive technology reads of a display: its name and description as set on it, and the
// reading it shows as its value (Qt's own interface gives the reading only as the name of a
// display that has none). The value is the text shown, "5.057" or "Error", and as a number when
// it is one.
class LcdDisplayAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit LcdDisplayAccessible(LcdDisplay* display)
      : QAccessibleWidget(display, QAccessible::StaticText) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return display()->shown_text();
    return QAccessibleWidget::text(kind);
  }
  void* interface_cast(QAccessible::InterfaceType kind) override {
    if (kind == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(kind);
  }

  QVariant currentValue() const override {
    bool number = false;
    const double value = display()->shown_text().toDouble(&number);
    return number ? QVariant(value) : QVariant(display()->shown_text());
  }
  void setCurrentValue(const QVariant&) override {}  // a display is read, never set
  QVariant maximumValue() const override { return {}; }
  QVariant minimumValue() const override { return {}; }
  QVariant minimumStepSize() const override { return {}; }

 private:
  const LcdDisplay* display() const { return static_cast<const LcdDisplay*>(object()); }
};

QAccessibleInterface* display_interface(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String(LcdDisplay::staticMetaObject.className())) {
    return new LcdDisplayAccessible(static_cast<LcdDisplay*>(object));
  }
  return nullptr;
}

}  // namespace

LcdDisplay::LcdDisplay(int digits, QWidget* parent) : QLCDNumber(digits, parent) {
  static const bool installed = (QAccessible::installFactory(&display_interface), true);
  Q_UNUSED(installed);
}

LcdDisplay::~LcdDisplay() = default;

void LcdDisplay::show_text(const QString& text) {
  const bool changed = text != _text;
  _text = text;
  display(text);
  _value_of_text = value();
  // Told only while assistive technology listens; one that comes later reads the value from the
  // interface, so no event is built for nobody five times a second.
  if (changed && QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(this, text);
    QAccessible::updateAccessibility(&event);
  }
}

std::optional<std::vector<LcdDisplay::Digit>> LcdDisplay::_digits_of(const QString& text) const {
  std::vector<Digit> digits;
  for (const QChar c : text) {
    if (c == QLatin1Char('.')) {
      if (digits.empty() || digits.back().point) return std::nullopt;
      digits.back().point = true;
    } else if (kComposable.contains(c)) {
      digits.push_back({.place = 0, .character = c, .point = false});
    } else {
      return std::nullopt;
    }
  }
  if (static_cast<int>(digits.size()) > digitCount()) return std::nullopt;
  // Right-aligned, as QLCDNumber shows a text shorter than its digit count.
  int place = digitCount() - static_cast<int>(digits.size());
  for (Digit& digit : digits) digit.place = place++;
  return digits;
}

LcdDisplay::Settings LcdDisplay::_settings() const {
  return {.size = size(),
          .ratio = devicePixelRatioF(),
          .digits = digitCount(),
          .segment_style = static_cast<int>(segmentStyle()),
          .palette = palette().cacheKey(),
          .colour_group = static_cast<int>(palette().currentColorGroup()),
          .background_role = static_cast<int>(backgroundRole()),
          .frame_style = frameStyle(),
          .line_width = lineWidth(),
          .mid_line_width = midLineWidth(),
          .enabled = isEnabled()};
}

// What the operator sees with `text` shown: the background, the frame and the segments.
QImage LcdDisplay::_drawn(const QString& text) {
  _drawer->display(text);
  const qreal ratio = devicePixelRatioF();
  QImage image((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  _drawer->render(&image, QPoint(), QRegion(),
                  QWidget::DrawWindowBackground | QWidget::DrawChildren);
  return image;
}

bool LcdDisplay::_find_columns() {
  _drawer = std::make_unique<QLCDNumber>(digitCount());
  _drawer->setSmallDecimalPoint(true);
  _drawer->setSegmentStyle(segmentStyle());
  _drawer->setPalette(flattened(palette()));
  _drawer->setBackgroundRole(backgroundRole());
  _drawer->setAutoFillBackground(true);
  _drawer->setFrameStyle(frameStyle());
  _drawer->setLineWidth(lineWidth());
  _drawer->setMidLineWidth(midLineWidth());
  _drawer->setEnabled(isEnabled());
  _drawer->setFixedSize(size());
  _empty = _drawn(QString());
  _column_starts.clear();
  int previous_end = -1;
  for (int place = 0; place < digitCount(); ++place) {
    const QString all_segments = QStringLiteral("8.") + QString(digitCount() - 1 - place, ' ');
    const auto [first, last] = differing_columns(_drawn(all_segments), _empty);
    // Places that share a column cannot be put together column by column.
    if (first > last || first <= previous_end) return false;
    _column_starts.push_back(first);
    previous_end = last;
  }
  _column_starts.push_back(previous_end + 1);
  return true;
}

// Only the columns of the digit's place are kept: a few kilobytes a picture.
const QImage& LcdDisplay::_picture(const Digit& digit) {
  const auto index = static_cast<std::size_t>(
      (digit.place * kComposable.size() + kComposable.indexOf(digit.character)) * 2 + digit.point);
  if (_pictures[index].isNull()) {
    const QImage whole =
        _drawn(QString(digit.character) + (digit.point ? QStringLiteral(".") : QString()) +
               QString(digitCount() - 1 - digit.place, ' '));
    const auto place = static_cast<std::size_t>(digit.place);
    _pictures[index] =
        whole.copy(_column_starts[place], 0, _column_starts[place + 1] - _column_starts[place],
                   whole.height());
  }
  return _pictures[index];
}

// Copies into _composed, column by column, only the places whose digit changed.
void LcdDisplay::_compose(const std::vector<Digit>& digits) {
  std::vector<const Digit*> at(static_cast<std::size_t>(digitCount()), nullptr);
  for (const Digit& digit : digits) at[static_cast<std::size_t>(digit.place)] = &digit;
  auto* target = _composed.bits();
  const auto line = static_cast<std::size_t>(_composed.bytesPerLine());
  for (std::size_t place = 0; place < at.size(); ++place) {
    const Digit* digit = at[place];
    const int shown =
        digit ? static_cast<int>(kComposable.indexOf(digit->character) * 2 + digit->point) : -1;
    if (_composed_places[place] == shown) continue;
    _composed_places[place] = shown;
    const auto offset = static_cast<std::size_t>(_column_starts[place]) * sizeof(QRgb);
    const auto bytes =
        static_cast<std::size_t>(_column_starts[place + 1] - _column_starts[place]) * sizeof(QRgb);
    // A digit's picture holds its place's columns alone; an empty place comes from _empty.
    const QImage& source = digit ? _picture(*digit) : _empty;
    const uchar* from = source.constBits() + (digit ? 0 : offset);
    const auto source_line = static_cast<std::size_t>(source.bytesPerLine());
    for (int y = 0; y < _composed.height(); ++y) {
      std::memcpy(target + static_cast<std::size_t>(y) * line + offset,
                  from + static_cast<std::size_t>(y) * source_line, bytes);
    }
  }
}

void LcdDisplay::paintEvent(QPaintEvent* event) {
  // Only an opaque display with the small point, in the application's style, shows exactly the
  // pictures of its drawer; anything else, or a text set past show_text, is drawn as usual.
  const bool plain = autoFillBackground() && smallDecimalPoint() &&
                     style() == QApplication::style() &&
                     palette().brush(backgroundRole()).isOpaque() && value() == _value_of_text;
  const auto digits = plain ? _digits_of(_text) : std::nullopt;
  if (!digits) {
    QLCDNumber::paintEvent(event);
    return;
  }
  if (const Settings settings = _settings(); settings != _kept_for) {
    _kept_for = settings;
    _pictures.assign(static_cast<std::size_t>(digitCount() * kComposable.size() * 2), QImage());
    if (!_find_columns()) _column_starts.clear();
    _composed = _empty.copy();
    _composed_places.assign(static_cast<std::size_t>(digitCount()), -1);
  }
  if (_column_starts.empty()) {
    QLCDNumber::paintEvent(event);
    return;
  }
  _compose(*digits);
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  const qreal ratio = _composed.devicePixelRatio();
  painter.drawImage(
      event->rect(), _composed,
      QRectF(QPointF(event->rect().topLeft()) * ratio, QSizeF(event->rect().size()) * ratio));
}

}  // namespace orta
