// Pictures of seven-segment displays, to compare what a display shows with a plain QLCDNumber.
#pragma once

#include <QImage>
#include <QString>

class QLCDNumber;

namespace orta::test {

// What the operator sees on `display`: its background, frame and segments.
QImage lcd_picture(QLCDNumber& display);

// The picture of a plain QLCDNumber with the settings, size and palette of `like`, showing `text`.
QImage plain_lcd_picture(const QLCDNumber& like, const QString& text);

}  // namespace orta::test
