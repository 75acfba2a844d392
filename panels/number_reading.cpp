// Locale-free number reading: the syntax is checked here, the conversion done in the C locale.
#include "panels/number_reading.h"

#include <clocale>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <locale.h>

#include "widgets/real_parse_error.h"

namespace orta {

namespace {

// Longer texts are cut in the failure description so a pasted page stays readable.
constexpr qsizetype kQuotedLength = 40;

QString quoted(const QString& text) {
  if (text.size() <= kQuotedLength) {
    return QLatin1Char('\'') + text + QLatin1Char('\'');
  }
  return QLatin1Char('\'') + text.left(kQuotedLength) + QStringLiteral("...'");
}

bool is_digit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Index just past a run of digits starting at `at`.
qsizetype skip_digits(const QString& text, qsizetype at) {
  while (at < text.size() && is_digit(text.at(at))) {
    ++at;
  }
  return at;
}

qsizetype skip_sign(const QString& text, qsizetype at) {
  if (at < text.size() && (text.at(at) == QLatin1Char('+') || text.at(at) == QLatin1Char('-'))) {
    return at + 1;
  }
  return at;
}

bool is_special_word(const QString& unsigned_text) {
  const QString word = unsigned_text.toLower();
  return word == QLatin1String("inf") || word == QLatin1String("infinity") ||
         word == QLatin1String("nan");
}

bool is_decimal_number(const QString& text) {
  const qsizetype start = skip_sign(text, 0);
  if (is_special_word(text.mid(start))) {
    return true;
  }
  qsizetype at = skip_digits(text, start);
  qsizetype digits = at - start;
  if (at < text.size() && text.at(at) == QLatin1Char('.')) {
    const qsizetype fraction = at + 1;
    at = skip_digits(text, fraction);
    digits += at - fraction;
  }
  if (digits == 0) {
    return false;
  }
  if (at < text.size() && (text.at(at) == QLatin1Char('e') || text.at(at) == QLatin1Char('E'))) {
    const qsizetype exponent = skip_sign(text, at + 1);
    at = skip_digits(text, exponent);
    if (at == exponent) {
      return false;
    }
  }
  return at == text.size();
}

// strtod_l rather than strtod: the program may run under a locale whose decimal separator is a
// comma, and the panels read a full stop whatever the locale.
double convert_in_c_locale(const QString& checked_text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  const std::string latin = checked_text.toStdString();
  return strtod_l(latin.c_str(), nullptr, c_locale);
}

}  // namespace

double read_real(const QString& text) {
  const QString trimmed = text.trimmed();
  if (!is_decimal_number(trimmed)) {
    throw RealParseError("could not convert text to a real number: " + quoted(text).toStdString());
  }
  return convert_in_c_locale(trimmed);
}

std::uint32_t read_whole_u32(const QString& text, const QString& what) {
  const QString trimmed = text.trimmed();
  const qsizetype start = skip_sign(trimmed, 0);
  if (start == trimmed.size() || skip_digits(trimmed, start) != trimmed.size()) {
    throw std::invalid_argument(
        (what + QStringLiteral(" must be a whole number, not ") + quoted(text)).toStdString());
  }
  const bool negative = trimmed.at(0) == QLatin1Char('-');
  QString digits = trimmed.mid(start);
  while (digits.size() > 1 && digits.at(0) == QLatin1Char('0')) {
    digits.remove(0, 1);
  }
  constexpr std::uint64_t kLimit = 0xFFFFFFFFULL;
  // More than ten digits cannot fit; checking the length first keeps the conversion in range.
  const bool fits = digits.size() <= 10 && digits.toULongLong() <= kLimit &&
                    !(negative && digits != QLatin1String("0"));
  if (!fits) {
    throw std::invalid_argument(
        (what + QStringLiteral(" must lie between 0 and 4294967295, not ") + quoted(text))
            .toStdString());
  }
  return static_cast<std::uint32_t>(digits.toULongLong());
}

}  // namespace orta
