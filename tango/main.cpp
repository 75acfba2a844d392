// OrtaServer: the Tango device server of Orta systems. `OrtaServer INSTANCE` with a Tango
// database; `OrtaServer INSTANCE -nodb -dlist a/b/c -ORBendPoint giop:tcp:HOST:PORT` without.
#include <cstring>
#include <iostream>

#include <tango.h>

#include "heartbeat_name.h"
#include "orta_class.h"

void Tango::DServer::class_factory() { add_class(orta::tango_server::OrtaClass::init("Orta")); }

namespace {

const char* const kUsage =
    "Usage: OrtaServer INSTANCE [TANGO OPTIONS]\n"
    "Serves Orta synthesisers of the Kor family as Tango devices, one device per system.\n"
    "\n"
    "With a Tango database (TANGO_HOST), the devices of the instance come from the database,\n"
    "each with its property Port, a port as the library's scan lists it (SIM0, or\n"
    "127.0.0.1:5025/SIM0 for a kor-server device); without Port, the first Orta a scan finds.\n"
    "\n"
    "Options (Tango's own):\n"
    "  -nodb -dlist a/b/c,...       no database: serve the devices named\n"
    "  -file=FILE                   a file in place of the database, with device properties\n"
    "  -ORBendPoint giop:tcp:HOST:PORT   where to listen (needed without a database)\n"
    "  -v[N]                        Tango trace level\n"
    "  -?                           Tango's own usage\n"
    "  --help                       this text\n"
    "  --version                    the program's version\n"
    "\n"
    "Example:\n"
    "  OrtaServer test -nodb -dlist lab/orta/1 -ORBendPoint giop:tcp:127.0.0.1:10000\n"
    "  and a client reaches tango://127.0.0.1:10000/lab/orta/1#dbase=no\n";

}  // namespace

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << kUsage;
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "OrtaServer " << ORTA_SERVER_VERSION << '\n';
      return 0;
    }
  }
  try {
    Tango::Util* tango = Tango::Util::init(argc, argv);
    // Serialised by device: one device's calls never wait for another's; each device's calls
    // wait for its own worker thread at most a bounded time.
    tango->set_serial_model(Tango::BY_DEVICE);
    // Without a database, event subscriptions would end after 12 s without this (see there).
    orta::tango_server::mend_heartbeat_name();
    tango->server_init();
    std::cout << "Ready to accept request" << std::endl;
    tango->server_run();
    tango->server_cleanup();
  } catch (const std::bad_alloc&) {
    std::cerr << "OrtaServer: out of memory\n";
    return 1;
  } catch (const CORBA::Exception& failure) {
    Tango::Except::print_exception(failure);
    return 1;
  }
  return 0;
}
