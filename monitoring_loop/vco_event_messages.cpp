// The VCO event table.
#include "monitoring_loop/vco_event_messages.h"

#include <korlib/types.h>

namespace orta {

const EventMessages VCO_EVENT_MESSAGES{
    {Kor::MessageId(Kor::VCOEvents::VCO_UPDATE_AVAILABLE), "VCO Update"},
    {Kor::MessageId(Kor::VCOEvents::VCO_READ_FAILED), "VCO Read Failed"},
};

}  // namespace orta
