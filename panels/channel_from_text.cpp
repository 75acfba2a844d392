// Channel selector texts to channels, read as the shared rule reads them.
#include "panels/channel_from_text.h"

#include <string>
#include <string_view>

#include "workflows/channel_choice.h"

namespace orta {

Kor::RFChannel channel_from_text(const QString& text) {
  const std::string utf8 = text.toStdString();
  return channel_from_text(std::string_view(utf8));
}

}  // namespace orta
