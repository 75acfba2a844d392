// Drive levels between percent and slider steps.
#include "setups/setup.h"

#include <cmath>

namespace orta::setups {

std::vector<std::size_t> ChannelIndices(const Kor::RFChannel& channel) {
  if (channel.IsAll()) return {0, 1};
  // Channel numbers start at 1, indices at 0.
  if (channel.Number() >= 1 && channel.Number() <= static_cast<int>(kChannels)) {
    return {static_cast<std::size_t>(channel.Number() - 1)};
  }
  return {};
}

// Rounds instead of truncating, so a percent stored slightly below its tenth still reaches its
// step: 45.5 gives 455.
int DriveSteps(double percent) {
  return static_cast<int>(std::lround(percent * kDriveStepsPerPercent));
}

double DrivePercent(int steps) { return steps / static_cast<double>(kDriveStepsPerPercent); }

}  // namespace orta::setups
