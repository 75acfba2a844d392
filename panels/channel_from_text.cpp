// Channel selector texts to channels.
#include "panels/channel_from_text.h"

#include <stdexcept>

namespace orta {

Kor::RFChannel channel_from_text(const QString& text) {
  if (text == QLatin1String("1")) {
    return Kor::RFChannel(1);
  }
  if (text == QLatin1String("2")) {
    return Kor::RFChannel(2);
  }
  if (text.compare(QLatin1String("both"), Qt::CaseInsensitive) == 0) {
    return Kor::RFChannel();
  }
  throw std::invalid_argument("Invalid channel");
}

}  // namespace orta
