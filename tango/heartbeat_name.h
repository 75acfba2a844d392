// The name under which a server without a database publishes its event heartbeat, mended for
// Tango 9.3.4, whose clients would otherwise never hear it and fail every event after 12 s.
#pragma once

namespace orta::tango_server {

// Call after Tango::Util::init and before server_init, while no client can subscribe yet.
// Returns whether the name was changed.
bool mend_heartbeat_name();

}  // namespace orta::tango_server
