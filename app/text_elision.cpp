// Middle elision keeps both ends of a port or a failure text, which is where they differ.
#include "app/text_elision.h"

#include <QFontMetrics>
#include <QStringList>

namespace orta {

QString elide_line(const QString& text, const QFontMetrics& metrics, int width) {
  return metrics.elidedText(text, Qt::ElideMiddle, width);
}

QString elide_wrapped(const QString& text, const QFontMetrics& metrics, int word_width,
                      qsizetype max_chars) {
  QString shortened = text;
  if (shortened.size() > max_chars) {
    const qsizetype half = max_chars / 2;
    shortened = shortened.left(half) + QChar(0x2026) + shortened.right(half);
  }
  QStringList words = shortened.split(QLatin1Char(' '));
  for (QString& word : words) {
    if (metrics.horizontalAdvance(word) > word_width) {
      word = metrics.elidedText(word, Qt::ElideMiddle, word_width);
    }
  }
  return words.join(QLatin1Char(' '));
}

}  // namespace orta
