// Tango 9.3.4, without a database or with a file one, tells each subscribing client that its
// heartbeats come on the channel "tango://HOST:PORT/dserver/SERVER/INSTANCE" and then publishes
// them as "tango://HOST:PORT/dserver/SERVER/INSTANCE#dbase=no.heartbeat". A client subscribes to
// the announced name plus ".heartbeat", which is no prefix of the published one, so it never
// receives a heartbeat, reports API_EventTimeout after 10 to 12 s and stops the subscription.
// TangoTest shows the same. The published name is a private field of Tango's event supplier; it
// is reached through an explicit template instantiation, where the language does not check
// access, and set to what the clients are told, only for this release and only in these modes.
#include "heartbeat_name.h"

#include <string>

#include <tango.h>
// Needs tango.h before it.
#include <eventsupplier.h>

namespace orta::tango_server {

namespace {

using NameField = std::string Tango::ZmqEventSupplier::*;

NameField heartbeat_name_field();

template <NameField Field>
struct HeartbeatNameAccess {
  friend NameField heartbeat_name_field() { return Field; }
};

template struct HeartbeatNameAccess<&Tango::ZmqEventSupplier::heartbeat_event_name>;

// The release (as Tango numbers it: 9.3.4 is 934) whose server announces one name, publishes
// another.
constexpr long kMismatchedRelease = 934;

}  // namespace

bool mend_heartbeat_name() {
  Tango::Util* tango = Tango::Util::instance(false);
  if (tango->get_tango_lib_release() != kMismatchedRelease) return false;
  if (Tango::Util::_UseDb && !Tango::Util::_FileDb) return false;
  Tango::ZmqEventSupplier* supplier = tango->get_zmq_event_supplier();
  if (supplier == nullptr) return false;
  std::string& name = supplier->*heartbeat_name_field();
  const std::string published = "#dbase=no.heartbeat";
  if (name.size() < published.size() ||
      name.compare(name.size() - published.size(), published.size(), published) != 0) {
    return false;
  }
  name.replace(name.size() - published.size(), published.size(), ".heartbeat");
  return true;
}

}  // namespace orta::tango_server
