// Shortening texts that come from outside (ports, models, failure texts) so that a window
// holding them stays on the screen; the caller keeps the whole text for a tooltip.
#pragma once

#include <QString>

class QFontMetrics;

namespace orta {

// One line: the text, or its middle replaced by an ellipsis so that it is at most `width` wide.
QString elide_line(const QString& text, const QFontMetrics& metrics, int width);

// Text that a word-wrapping label shows: at most `max_chars` characters, and every run without
// a space at most `word_width` wide, each shortened in its middle.
QString elide_wrapped(const QString& text, const QFontMetrics& metrics, int word_width,
                      qsizetype max_chars = 1000);

}  // namespace orta
