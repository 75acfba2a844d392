// The VCO events that the input monitor subscribes to, with their display texts.
#pragma once

#include "events/kor_events.h"

namespace orta {

// In subscription order: the update-available event, then the read-failed event.
extern const EventMessages VCO_EVENT_MESSAGES;

}  // namespace orta
