// A seven-segment display that paints a new reading by copying digits it has drawn before.
#pragma once

#include <QImage>
#include <QLCDNumber>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace orta {

// Looks exactly like a QLCDNumber of the same settings: every digit it shows is drawn once by a
// plain QLCDNumber, at its place on the display, and kept; a new text is then put together from
// those pictures. Drawing a display's antialiased segments anew for each of five readings a
// second was most of the cost of painting the Monitoring tab (docs/performance.md).
class LcdDisplay : public QLCDNumber {
  Q_OBJECT

 public:
  explicit LcdDisplay(int digits, QWidget* parent = nullptr);
  ~LcdDisplay() override;

  // Shows `text` as QLCDNumber::display does. A text given to QLCDNumber::display directly is
  // also shown right, only without the saving.
  void show_text(const QString& text);
  // The text last given to show_text; assistive technology reads it as the display's value, and
  // is told when it changes.
  const QString& shown_text() const { return _text; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // A place on the display and what it shows there: a character, with or without the point.
  struct Digit {
    int place = 0;
    QChar character;
    bool point = false;
  };
  // Everything a picture depends on besides the text; the kept pictures go when it changes.
  struct Settings {
    QSize size;
    qreal ratio = 0.0;
    int digits = 0;
    int segment_style = 0;
    qint64 palette = 0;
    int colour_group = 0;
    int background_role = 0;
    int frame_style = 0;
    int line_width = 0;
    int mid_line_width = 0;
    bool enabled = false;
    bool operator==(const Settings&) const = default;
  };

  std::optional<std::vector<Digit>> _digits_of(const QString& text) const;
  Settings _settings() const;
  const QImage& _picture(const Digit& digit);
  QImage _drawn(const QString& text);
  // The columns that belong to each place: from the left edge of its digit to the left edge of
  // the next one, found from pictures of all-segment digits at each place.
  bool _find_columns();
  void _compose(const std::vector<Digit>& digits);

  QString _text;
  double _value_of_text = 0.0;
  std::optional<Settings> _kept_for;
  std::unique_ptr<QLCDNumber> _drawer;
  QImage _empty;
  std::vector<int> _column_starts;
  // By place, character and point, drawn when first needed: at most the digit count times 15
  // characters times 2, each the width of one place (some 4 KB at the tab's size).
  std::vector<QImage> _pictures;
  QImage _composed;
  // What each place of _composed shows now: an index into _pictures, or -1 for nothing.
  std::vector<int> _composed_places;
};

}  // namespace orta
