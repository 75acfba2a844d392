// Options are few, so they are read by hand rather than with a parser library.
#include "server_options.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace orta::server {

namespace {

// Turns the command line into a ServerOptions and supplies the help text. The main parser walks
// the arguments once and overwrites defaults, handing a delay list to a helper that splits it and
// has this function read each number. Bad input leaves by std::invalid_argument, so a caller gets
// complete options or none. Numbers must fill their whole text: from_chars stops at the first
// character it can't use, so "5ms" fails on the end check, and "-1" or " 5" fails at once.
unsigned ParseDelay(std::string_view text) {
  unsigned delay = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), delay);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || delay > 60000) {
    throw std::invalid_argument("--device-delay needs milliseconds from 0 to 60000");
  }
  return delay;
}

// "MS" sets every delay, "KIND=MS" one of them; items separated by commas apply in order.
void ParseDeviceDelays(std::string_view text, ServerOptions::DeviceDelays& delays) {
  // Each round takes the text up to the next comma. "5,download=60000" first sets all five delays
  // to 5, then raises download alone; in the reverse order the 5 would overwrite the 60000.
  while (true) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      const unsigned delay = ParseDelay(item);
      // Positional, in the order the struct declares its members; every one becomes engaged, so an
      // explicit 0 differs from an absent delay.
      delays = {delay, delay, delay, delay, delay};
    } else {
      const std::string_view kind = item.substr(0, equals);
      // Read before the kind is checked, so "foo=x" is reported as a bad number rather than an
      // unknown delay.
      const unsigned delay = ParseDelay(item.substr(equals + 1));
      if (kind == "connect") {
        delays.connect = delay;
      } else if (kind == "read") {
        delays.read = delay;
      } else if (kind == "download") {
        delays.download = delay;
      } else if (kind == "verify") {
        delays.verify = delay;
      } else if (kind == "store") {
        delays.store = delay;
      } else {
        throw std::invalid_argument("--device-delay: unknown delay '" +
                                    std::string(kind.substr(0, 40)) +
                                    "' (connect, read, download, verify, store)");
      }
    }
    if (comma == std::string_view::npos) return;
    // Drops the item and its comma. After a trailing comma, as in "5,", an empty item remains,
    // which the next round refuses.
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

// Expects the arguments without the program name, which would be refused as unknown. A repeated
// option overrides its earlier value, except that a later --device-delay changes only the delays
// it names.
ServerOptions ParseServerOptions(const std::vector<std::string>& arguments) {
  ServerOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const auto& argument = arguments[i];
    // Steps the loop's index past the value, so call it once per option. `argument` still refers
    // to the option's own name, which the error needs. The next argument is taken whatever it
    // looks like: "--bind --help" binds to "--help".
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw std::invalid_argument(argument + " needs a value");
      return arguments[++i];
    };
    if (argument == "-h" || argument == "--help") {
      // Only noted: parsing goes on, so a bad argument after it still throws.
      options.help = true;
    } else if (argument == "-v" || argument == "--version") {
      options.version = true;
    } else if (argument == "--port") {
      const auto& text = value();
      unsigned port = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
      // Checked while still unsigned: narrowed first, 70000 would pass as port 4464.
      if (error != std::errc{} || end != text.data() + text.size() || port > 65535) {
        throw std::invalid_argument("--port needs a number from 0 to 65535");
      }
      options.port = static_cast<std::uint16_t>(port);
    } else if (argument == "--device-delay") {
      ParseDeviceDelays(value(), options.device_delay_ms);
    } else if (argument == "--idle-timeout") {
      const auto& text = value();
      double seconds = -1;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
      // Written as !(seconds >= 0) so that "nan", which from_chars accepts, is refused too; "inf"
      // fails the upper bound. Fractions such as "0.5" are allowed.
      if (error != std::errc{} || end != text.data() + text.size() || !(seconds >= 0) ||
          seconds > 604800) {
        throw std::invalid_argument("--idle-timeout needs seconds from 0 to 604800");
      }
      options.idle_timeout_s = seconds;
    } else if (argument == "--bind") {
      options.bind = value();
    } else if (argument == "--systems") {
      options.systems = value();
    } else if (argument == "--simulation-control") {
      options.simulation_control = true;
    } else if (argument == "--state-dir") {
      options.state_directory = value();
    } else {
      throw std::invalid_argument("Unknown argument '" + argument.substr(0, 80) + "'");
    }
  }
  return options;
}

std::string ServerHelp() {
  // The raw string's "help" delimiter lets the text hold quotes and parentheses. Its defaults are
  // typed by hand, so change them together with ServerOptions.
  return R"help(Usage: kor-server [options]
Serves simulated Orta and Keth devices over TCP with SCPI text commands, one per line, so that
the control panel on another process or machine, or any SCPI client (nc, a VISA raw socket),
can drive them. See docs/scpi.md for the commands and the event connection.

Options:
  --port N          TCP port to listen on (default 5025; 0 picks a free one)
  --bind ADDRESS    address to listen on (default 127.0.0.1, this machine only;
                    0.0.0.0 serves every network, without any access control)
  --systems TEXT    the devices to host, as KOR_SIM_SYSTEMS: systems separated by ';', each a
                    model (Orta or Keth) with ':key=value' options (port, description,
                    ctlr_fw, synth_fw, reach, valid); default KOR_SIM_SYSTEMS, else one Orta
  --state-dir DIR   directory of the devices' non-volatile memory files
                    (default KOR_SIM_STATE_DIR, else the per-user state directory)
  --device-delay MS every delay of the simulated devices (connecting, reading, downloading,
                    verifying, storing) set to MS milliseconds, for tests; KIND=MS sets one
                    (connect, read, download, verify, store), and items separated by commas
                    apply in order: 5,download=60000
  --idle-timeout S  close a connection that has sent nothing for S seconds, and its event
                    connection with it (default 300; 0 never); TCP keep-alive also
                    closes connections whose peer has vanished, within about two minutes
  --simulation-control
                    let clients inject faults, set the delays and read the devices' state
                    and journal (SIMulation commands), for tests
  -h, --help        show this help and exit
  -v, --version     show the version and exit

At most 64 connections are served at once; a further one is answered with one line,
ERROR 103,"...", and closed.

On start it prints one line, "kor-server: listening on ADDRESS:PORT (PORTS...)".
Exit status: 0 after SIGINT or SIGTERM, 1 when the devices or the socket cannot be set up,
2 for bad arguments.
)help";
}

}  // namespace orta::server
