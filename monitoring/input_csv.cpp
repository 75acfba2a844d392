// Writing input readings as CSV lines.
#include "monitoring/input_csv.h"

#include <cmath>
#include <limits>

#include <korlib/analog_data.h>

namespace orta::input_csv {

// Turns a reading into a CSV line in two steps: shown_values looks up each key and scales it for
// display, and line writes the result as text. The order of these keys fixes the columns, so the
// header has to keep the same order.
const std::array<const char*, 4> kKeys = Kor::kAnalogDataKeys;

QByteArray header() {
  return QByteArrayLiteral(
      "Time (UTC),Voltage Input Ch A (V),Voltage Input Ch B (V),Processed Value Ch A (%),"
      "Processed Value Ch B (%)\n");
}

QByteArray line(const QDateTime& utc, const Values& values) {
  QByteArray text = utc.toUTC().toString(Qt::ISODateWithMs).toLatin1();
  for (const double value : values) {
    text += ',';
    // The comma is already written, so a missing value leaves an empty field and later columns
    // keep their place.
    if (std::isfinite(value)) text += QByteArray::number(value, 'f', 3);
  }
  text += '\n';
  return text;
}

Values shown_values(const Kor::AnalogDataStr& reading) {
  Values values;
  values.fill(std::numeric_limits<double>::quiet_NaN());
  for (std::size_t column = 0; column < kKeys.size(); ++column) {
    const auto found = reading.find(kKeys[column]);
    if (found == reading.end()) continue;
    const double value = found->second.Value();
    // Columns 0 and 1 are voltages: 12.5 % becomes 1.25 V.
    values[column] = column < 2 ? value / 10.0 : value;
  }
  return values;
}

QString shortened(const QString& text, qsizetype max_chars) {
  if (text.size() <= max_chars) return text;
  // With 160 this gives 80 + 1 + 80 = 161 characters.
  const qsizetype half = max_chars / 2;
  return text.left(half) + QChar(0x2026) + text.right(half);
}

}  // namespace orta::input_csv
