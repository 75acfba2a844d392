// kor-scan: selects a Kor system from a terminal or a script and prints what it is.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <korlib/types.h>
#include <korlib/version.h>

#include "app/console_front.h"
#include "app/kor_scan.h"
#include "app/system_details.h"

namespace {

// Turns the command line into one checked request, runs it through a scanner and reports the
// outcome as the exit status. main() registers the options before the front looks at the command
// line, and read_request() then refuses wrong combinations before a scanner exists. scan() builds
// the scanner on standard input and output, run_request() makes the one scanner call that fits the
// request's kind, and the details printed are those of the system the scanner holds afterwards.
// Exceptions derived from std::exception, thrown while scanning or printing, end in kNoneSelected.
constexpr int kSelected = 0;
constexpr int kNoneSelected = 1;

constexpr char kProgram[] = "kor-scan";

const char kDescription[] =
    "Finds the Kor systems (such as the Orta synthesiser) that this computer can reach through\n"
    "the device library, selects one, and prints its port, model and firmware versions.\n"
    "\n"
    "Without options it lists every system found on every interface, numbered from 1, and asks\n"
    "for the number of the one to use. --auto, --index or --port select without asking;\n"
    "--interface scans one interface only, and with --find looks for one system there.\n"
    "\n"
    "Exit status:\n"
    "  0  a system was selected\n"
    "  1  no system was selected (none found, none matching, no answer at the prompt, or the\n"
    "     device library failed)\n"
    "  2  the command line is wrong";

const char kEpilogue[] =
    "\n"
    "Examples:\n"
    "  kor-scan                        list the systems and ask which one to use\n"
    "  kor-scan --auto                 select the first system found\n"
    "  kor-scan --index 1              select the second system found\n"
    "  kor-scan --port SIM             select the first system whose port contains SIM\n"
    "  kor-scan --interface SIM --hint 'SIM1*'\n"
    "                                  select the first simulated system whose port starts\n"
    "                                  with SIM1\n"
    "  kor-scan --interface SIM --find SIM2\n"
    "                                  select the system with the port SIM2\n"
    "  kor-scan --interface TCP --hint bench-pc:5025-5027\n"
    "                                  select the first device of the kor-servers on ports\n"
    "                                  5025 to 5027 of bench-pc\n"
    "  kor-scan --interface TCP --find 127.0.0.1:5025/SIM0\n"
    "                                  select device SIM0 of the kor-server on this machine\n"
    "\n"
    "Environment:\n"
    "  KOR_SIM_SYSTEMS    the simulated systems that a scan finds, for example 'Orta;Orta'\n"
    "                     (one simulated Orta when unset)\n"
    "  KOR_SIM_STATE_DIR  where the simulated systems keep their memory\n"
    "  KOR_NET_HOSTS      kor-servers that a scan without --hint asks, for example\n"
    "                     'bench-pc:5025,127.0.0.1:5026' (none when unset)\n";

// What the command line asks for, checked.
struct Request {
  // Decides the scanner call: Prompt and Auto both end in scan(), Interface in scan_interface()
  // and Find in find().
  enum class Kind { Prompt, Auto, Interface, Find };
  Kind kind = Kind::Prompt;
  // These two are filled only for Auto. Both may be set, for --index and --port together; the
  // scanner then goes by the index and does not look at the port text.
  std::optional<std::string> match_port;
  std::optional<long long> index;
  std::string interface;
  // Filled for Find only, while interface and hints serve both Interface and Find.
  std::string system_id;
  std::vector<std::string> hints;
};

struct Options {
  QCommandLineOption automatic{{"a", "auto"},
                               "Select without asking: the first system found, unless --index "
                               "or --port says which."};
  // The prompt numbers systems from 1 and this option from 0: the system listed there as 2 is
  // --index 1 here.
  QCommandLineOption index{{"i", "index"},
                           "Select the system at position <n> of the scan, counted from 0. "
                           "Implies --auto; wins over --port.",
                           "n"};
  QCommandLineOption port{{"p", "port"},
                          "Select the first system whose port contains <text> (case-sensitive). "
                          "Implies --auto.",
                          "text"};
  QCommandLineOption interface {
    {"I", "interface"},
        "Scan only the interface <name> (SIM is the simulator, TCP the kor-servers on the "
        "network) and select the first system found there.",
        "name"
  };
  QCommandLineOption hint{"hint",
                          "With --interface: look only at <address>. Repeat it for several "
                          "addresses; on SIM, a hint ending in * matches every port that starts "
                          "with the rest; on TCP, an address is host, host:port or "
                          "host:first-last (at most 64 ports).",
                          "address"};
  QCommandLineOption find{
      {"f", "find"}, "With --interface: select the system whose port is exactly <id>.", "id"};

  void add_to(QCommandLineParser& parser) const {
    parser.addOptions({automatic, index, port, interface, hint, find});
  }
};

// Returns at the first problem found, with its text in `problem` and no request; on success
// `problem` is left as it was. Nothing here touches a device, so a wrong command line is refused
// before any scan.
std::optional<Request> read_request(const QCommandLineParser& parser, const Options& options,
                                    std::string& problem) {
  Request request;
  if (!parser.positionalArguments().isEmpty()) {
    problem = "unexpected argument '" + parser.positionalArguments().first().toStdString() + "'";
    return std::nullopt;
  }
  // Worked out before the --interface branch because both paths need it: there it is a conflict,
  // below it picks the kind. For example, --port SIM alone already counts as automatic.
  const bool automatic =
      parser.isSet(options.automatic) || parser.isSet(options.index) || parser.isSet(options.port);
  if (parser.isSet(options.interface)) {
    if (automatic) {
      problem = "--interface cannot be combined with --auto, --index or --port";
      return std::nullopt;
    }
    request.interface = parser.value(options.interface).toStdString();
    // values() gives every --hint in the order typed, where value() would give only the last.
    for (const QString& hint : parser.values(options.hint))
      request.hints.push_back(hint.toStdString());
    request.kind = Request::Kind::Interface;
    if (parser.isSet(options.find)) {
      request.kind = Request::Kind::Find;
      request.system_id = parser.value(options.find).toStdString();
    }
    return request;
  }
  if (parser.isSet(options.hint) || parser.isSet(options.find)) {
    problem = "--hint and --find need --interface";
    return std::nullopt;
  }
  if (parser.isSet(options.index)) {
    bool is_number = false;
    // The whole text must be a number that fits: ' 1 ' gives 1, while '1x', an empty text or an
    // overflow is refused here as a wrong command line. --index=-1 passes, and is left to the
    // scanner's own range check, which ends in status 1.
    request.index = parser.value(options.index).trimmed().toLongLong(&is_number);
    if (!is_number) {
      problem =
          "--index needs a whole number, not '" + parser.value(options.index).toStdString() + "'";
      return std::nullopt;
    }
  }
  if (parser.isSet(options.port)) request.match_port = parser.value(options.port).toStdString();
  request.kind = automatic ? Request::Kind::Auto : Request::Kind::Prompt;
  return request;
}

bool run_request(orta::KorScanner& scanner, const Request& request) {
  switch (request.kind) {
    case Request::Kind::Prompt:
      return scanner.scan();
    case Request::Kind::Auto:
      return scanner.scan(true, request.match_port, request.index);
    case Request::Kind::Interface:
      // Relies on the default auto_select of scan_interface(), which is true. With false it could
      // return true without selecting anything, and scan() below would have no system to print.
      return scanner.scan_interface(request.interface, request.hints);
    case Request::Kind::Find:
      return scanner.find(request.interface, request.system_id, request.hints);
  }
  return false;
}

int bad_arguments(const std::string& problem) {
  return orta::console::bad_arguments(kProgram, problem);
}

int scan(const Request& request) {
  try {
    // Built inside the try block so that a failure in the constructor also gives a message and
    // status 1. Of the handlers below, the one for EndOfInputError must stay first, since that
    // type is itself a std::exception.
    orta::KorScanner scanner;
    if (!run_request(scanner, request)) return kNoneSelected;
    orta::print_system_details(std::cout, scanner.get_system());
    return kSelected;
  } catch (const orta::EndOfInputError& error) {
    // The prompt left the cursor on its own line.
    std::cout << std::endl;
    std::cerr << kProgram << ": " << error.what() << "; no system selected" << std::endl;
  } catch (const std::exception& error) {
    std::cerr << kProgram << ": " << error.what() << std::endl;
  }
  return kNoneSelected;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  orta::console::Front front(kProgram, ORTA_VERSION, kDescription, "[options]", kEpilogue);
  const Options options;
  options.add_to(front.parser);
  // A value means the front has dealt with the command line itself, and the program ends with that
  // status before read_request() runs.
  if (const std::optional<int> status = front.answered()) return *status;
  std::string problem;
  const std::optional<Request> request = read_request(front.parser, options, problem);
  if (!request) return bad_arguments(problem);
  return scan(*request);
}
