// Parsing the control panel's arguments with QCommandLineParser.
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstring>
#include <iostream>
#include <string>

#include <korlib/version.h>

#include "app/panel_settings.h"

namespace orta {

namespace {

// Answers help, version and bad arguments on the terminal, and turns everything else into a
// CommandLine for main. main calls set_application_identity first, then asks_for_help_or_version
// to learn whether a QCoreApplication is enough; in both cases read_command_line does the parsing.
// An exit_status in the result means that the answer is already printed and the program ends with
// it. Otherwise port and setup carry the operator's wishes on to the run.
constexpr char kProgram[] = "orta-control-panel";
// Differs from the 0 of help and version, so that a calling script can tell a refused command line
// from an answered one.
constexpr int kBadArguments = 2;

const char kDescription[] =
    "Control panel for the Orta RF synthesiser in VCO mode: ranges, routing, constant outputs,\n"
    "RF drive, live input monitoring and recording, and compensation tables.\n"
    "\n"
    "Without options it scans for Orta systems and shows the device selection dialog.";

// Qt's help text ends with the list of options, so help_text appends this part itself instead of
// handing it to the parser.
const char kEpilogue[] =
    "\n"
    "Qt's own options (such as -platform, -style, -reverse, -qwindowgeometry) apply as usual.\n"
    "\n"
    "Examples:\n"
    "  orta-control-panel                 choose the device in the dialog\n"
    "  orta-control-panel --port SIM0     connect to the simulated Orta SIM0 at once\n"
    "  orta-control-panel --port LAB      connect to the first Orta whose port contains LAB\n"
    "  orta-control-panel --port SIM0 --setup bench-a.orta-setup\n"
    "                                     connect to SIM0 and send the setup bench-a once the\n"
    "                                     start-up warning is acknowledged\n"
    "\n"
    "Environment:\n"
    "  KOR_SIM_SYSTEMS    the simulated systems that scans find (one simulated Orta when unset)\n"
    "  KOR_SIM_STATE_DIR  where the simulated systems keep their memory\n"
    "  KOR_SIM_TRACE      a file to which the simulated systems write every command\n"
    "  KOR_NET_HOSTS      kor-servers that a scan asks, for example 'bench-pc:5025'\n"
    "\n"
    "Files:\n"
    "  ~/.config/io.github.quorix/OrtaControlPanel.conf\n"
    "                     what the panel remembers between runs: the window's size, position\n"
    "                     and tab, the last device and the folders of the last table and\n"
    "                     recording; delete it to forget them\n";

// The same objects register the options and are used to query them, so a renamed option needs no
// second change in read_command_line. The names of help and version are also spelled out in
// asks_for_help_or_version and must be changed there too.
struct Options {
  QCommandLineOption help{{"h", "help"}, "Show this help and exit."};
  QCommandLineOption version{{"v", "version"}, "Show the version and exit."};
  QCommandLineOption port{{"p", "port"},
                          "Connect at once to the first Orta system whose port contains <text> "
                          "(case-sensitive), as kor-scan --port selects it. When no such system "
                          "is found, or connecting fails, the device selection dialog opens as "
                          "usual.",
                          "text"};
  QCommandLineOption setup{{"s", "setup"},
                           "Once the device is connected and the start-up warning acknowledged, "
                           "apply the setup in <file> as File > Open Setup does, without asking "
                           "first (in trial mode: show it on the controls).",
                           "file"};
};

std::string help_text(const QCommandLineParser& parser) {
  // Qt writes the path the program was started with into the usage line; the man page and the
  // operator want its name.
  const QString options = parser.helpText().section(QLatin1Char('\n'), 1);
  // Appended to one string: a chain of `+` on temporaries makes GCC 12 at -O2 warn of a copy
  // out of bounds in the moves between them (-Warray-bounds; a false report).
  std::string text = "Usage: ";
  text += kProgram;
  text += " [options]\n";
  text += options.toStdString();
  text += kEpilogue;
  return text;
}

// Returns the exit status, so that a caller can print the problem and fill exit_status in one
// expression.
int bad_arguments(const QString& problem) {
  std::cerr << kProgram << ": " << problem.toStdString() << "\nTry '" << kProgram
            << " --help' for more information." << std::endl;
  return kBadArguments;
}

}  // namespace

// Runs before an application object exists, which these static setters allow. The QSettings that
// main creates without arguments takes its organisation and application names from here; changing
// them moves the remembered settings to another place.
void set_application_identity() {
  QCoreApplication::setOrganizationName(QString::fromLatin1(PanelSettings::kOrganisation));
  QCoreApplication::setApplicationName(QString::fromLatin1(PanelSettings::kApplication));
  QCoreApplication::setApplicationVersion(QStringLiteral(ORTA_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quorix.OrtaControlPanel"));
}

// Compares the raw arguments, because the answer decides which Qt application object main creates.
// Index 0 is skipped: it is the program's own path.
bool asks_for_help_or_version(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    // The single-dash words work because the parser reads them as bundled letters: "-help" sets h
    // before it stumbles over e, and "-version" sets v in the same way. The parse fails, but
    // read_command_line looks at help and version before it looks at that failure.
    for (const char* option : {"-h", "--help", "-help", "-v", "--version", "-version"}) {
      if (std::strcmp(argv[i], option) == 0) return true;
    }
  }
  return false;
}

CommandLine read_command_line(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  const Options options;
  parser.addOptions({options.help, options.version, options.port, options.setup});
  // Unlike process(), parse() neither prints nor exits on an error, so the result can wait until
  // help and version have been looked at.
  const bool parsed = parser.parse(arguments);
  // Help and version are answered even beside an option that only QApplication knows.
  if (parser.isSet(options.help)) {
    std::cout << help_text(parser) << std::flush;
    return {.exit_status = 0};
  }
  if (parser.isSet(options.version)) {
    std::cout << kProgram << ' ' << ORTA_VERSION << "\nkorlib " << Kor::LibVersion::GetVersion()
              << std::endl;
    return {.exit_status = 0};
  }
  if (!parsed) return {.exit_status = bad_arguments(parser.errorText())};
  // The panel takes no positional arguments, so a forgotten option name, as in "orta-control-panel
  // SIM0", is refused here; only the first such argument is named.
  if (!parser.positionalArguments().isEmpty()) {
    return {.exit_status = bad_arguments(QStringLiteral("unexpected argument '%1'")
                                             .arg(parser.positionalArguments().constFirst()))};
  }
  CommandLine line;
  if (parser.isSet(options.port)) {
    // When an option is repeated, value() gives the last one: "--port SIM0 --port LAB" asks for
    // LAB.
    const QString text = parser.value(options.port);
    // An empty text counts as contained in any port, so it would select a system without naming
    // one.
    if (text.isEmpty())
      return {.exit_status = bad_arguments(QStringLiteral("--port needs a text"))};
    line.port = text;
  }
  if (parser.isSet(options.setup)) {
    const QString file = parser.value(options.setup);
    if (file.isEmpty())
      return {.exit_status = bad_arguments(QStringLiteral("--setup needs a file"))};
    line.setup = file;
  }
  return line;
}

}  // namespace orta
