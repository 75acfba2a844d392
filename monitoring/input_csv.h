// The CSV form of the input readings, shared by the recording and the history's "Save Data…":
// a header line, then one line per reading with its UTC time and the four values as the
// displays show them (volts and percent).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>

#include <korlib/types.h>

namespace orta::input_csv {

// The values of a reading in the order of the header's columns; NaN where the reading lacked a
// value or it was no finite number.
using Values = std::array<double, 4>;

// The readings' keys, in the order of the columns.
extern const std::array<const char*, 4> kKeys;

// The header line, ending in a line feed.
QByteArray header();
// One line, ending in a line feed: the time as 2026-12-15T07:21:04.512Z, then each value with
// three decimals, or nothing for NaN.
QByteArray line(const QDateTime& utc, const Values& values);
// The values of a reading as the displays show them: voltages divided by 10.
Values shown_values(const Kor::AnalogDataStr& reading);

// `text` of at most about `max_chars` characters, its middle replaced by an ellipsis, for a box
// that quotes a path or a failure.
QString shortened(const QString& text, qsizetype max_chars = 160);

}  // namespace orta::input_csv
