// kor-setup: checks, applies and writes .orta-setup files from a terminal or a script.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <korlib/signal_path.h>
#include <korlib/system_func.h>
#include <korlib/vco.h>
#include <korlib/version.h>

#include "app/console_front.h"
#include "app/kor_scan.h"
#include "setups/setup_apply.h"
#include "setups/setup_file.h"

namespace {

// Turns one command line into one action on one setup file and returns the exit status. main
// parses and validates the arguments, then hands the file to check, apply or set, whose return
// value becomes the status of the process. The three commands catch no exceptions themselves: a
// failure to read, connect or write travels up to the single handler in main, which prints its
// text to standard error and returns kNotDone. A refused setting is different, as it comes back
// from Apply as data and apply reports it on standard output.
constexpr int kDone = 0;
constexpr int kNotDone = 1;

constexpr char kProgram[] = "kor-setup";

// The exit status list below repeats kDone and kNotDone by value, so a change to either constant
// must be made in this text too.
const char kDescription[] =
    "Checks, applies and writes setups of the Orta synthesiser: .orta-setup files, as the\n"
    "control panel's File menu saves and opens them (see docs/setup-format.md).\n"
    "\n"
    "Commands:\n"
    "  check FILE              read FILE and list its settings in the order they are sent;\n"
    "                          nothing is sent\n"
    "  apply FILE              send FILE's settings to a system, as the panel sends them, and\n"
    "                          print one line for each setting the device refused; the system\n"
    "                          is the first one found, or as --port or --index choose it, as\n"
    "                          kor-scan chooses\n"
    "  set FILE KEY=VALUE...   change settings of FILE (a new one when it does not exist) and\n"
    "                          write it back; KEY is a setting as the file names it\n"
    "                          (dds_power, wipers.ch1, routing.CH1_AMPLITUDE.mode) or a key of\n"
    "                          the document (device.port); VALUE is JSON or a plain text, and\n"
    "                          null removes the key\n"
    "\n"
    "Exit status:\n"
    "  0  the file is valid, every setting was applied, or the file was written\n"
    "  1  the file was refused (nothing was sent), no system was found, the device refused a\n"
    "     setting, or the file could not be written\n"
    "  2  the command line is wrong";

const char kEpilogue[] =
    "\n"
    "Examples:\n"
    "  kor-setup check bench-a.orta-setup\n"
    "  kor-setup apply bench-a.orta-setup --port SIM1\n"
    "  kor-setup set bench-b.orta-setup dds_power=42.5 wipers.ch1=80 digital_gain=X4\n"
    "  kor-setup set bench-b.orta-setup rf_mute.ch2=MUTE amplifier=null\n"
    "\n"
    "Environment:\n"
    "  KOR_SIM_SYSTEMS    the simulated systems that a scan finds (one simulated Orta when unset)\n"
    "  KOR_SIM_STATE_DIR  where the simulated systems keep their memory\n"
    "  KOR_NET_HOSTS      kor-servers that a scan asks, for example 'bench-pc:5025'\n";

// main registers these objects with the parser and later passes the same ones to isSet and value,
// so the lookups need no option names spelled out a second time.
struct Options {
  QCommandLineOption port{{"p", "port"},
                          "apply: use the first system whose port contains <text> "
                          "(case-sensitive).",
                          "text"};
  QCommandLineOption index{{"i", "index"},
                           "apply: use the system at position <n> of the scan, counted from 0; "
                           "wins over --port.",
                           "n"};
};

int bad_arguments(const std::string& problem) {
  return orta::console::bad_arguments(kProgram, problem);
}

int check(const std::filesystem::path& file) {
  const orta::setups::Setup setup = orta::setups::ReadSetupFile(file);
  const auto listed = orta::setups::SendingOrder(setup.settings);
  std::cout << file.string() << ": a valid setup of " << listed.size() << " settings\n";
  for (const auto& setting : listed)
    std::cout << "  " << setting.key << " = " << setting.value << "\n";
  // The table is held apart from setup.settings, so it is not part of the count printed above: a
  // file with five settings and a table is announced as "5 settings" and then gets six lines.
  if (setup.compensation_table) {
    std::cout << "  compensation_table = " << *setup.compensation_table
              << " (loaded by the control panel only)\n";
  }
  std::cout << std::flush;
  return kDone;
}

int apply(const std::filesystem::path& file, const std::optional<std::string>& port,
          std::optional<long long> index) {
  // The whole file is checked before the scan, so that a bad file sends nothing.
  const orta::setups::Setup setup = orta::setups::ReadSetupFile(file);
  orta::KorScanner scanner;
  // Ends before anything is connected when the scan yields no system; port and index are both
  // handed over, and the choice between them is left to the scanner.
  if (!scanner.scan(true, port, index)) return kNotDone;
  const Kor::KORSystem system = scanner.get_system();
  // The connection comes before the three device objects and before Apply; if it throws, no
  // setting has been sent.
  system->Connect();
  Kor::VCO vco(system);
  Kor::SignalPath sp(system);
  Kor::SystemFunc sysf(system);
  // Only setup.settings is passed on, so a compensation table named in the file is not loaded by
  // this command. Every refusal is recorded in the report's outcomes, from which the loop below
  // prints just the refused ones.
  const auto report = orta::setups::Apply(setup.settings, {vco, sp, sysf});
  for (const auto& outcome : report.outcomes) {
    if (!outcome.applied) {
      std::cout << "refused " << outcome.key << " = " << outcome.value << ": " << outcome.failure
                << "\n";
    }
  }
  // The subtraction binds tighter than <<, so with 12 outcomes of which 2 were refused this prints
  // "10 of 12 settings applied to" and the port, and the status is then kNotDone.
  std::cout << report.outcomes.size() - report.RefusedCount() << " of " << report.outcomes.size()
            << " settings applied to " << system->ConnPort() << std::endl;
  return report.AllApplied() ? kDone : kNotDone;
}

// Applies the assignments from left to right in memory, each to the result of the one before, and
// writes the file once at the end. If an assignment throws, WriteSetupFile is not reached and the
// file on disk stays as it was.
int set(const std::filesystem::path& file, const QStringList& assignments) {
  std::error_code ignored;
  orta::setups::Setup setup;
  // A file that does not exist leaves setup default-constructed, which is how the command starts a
  // new one.
  if (std::filesystem::exists(file, ignored)) setup = orta::setups::ReadSetupFile(file);
  for (const QString& assignment : assignments) {
    setup = orta::setups::WithAssignment(setup, assignment.toStdString());
  }
  orta::setups::WriteSetupFile(file, setup);
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  orta::console::Front front(kProgram, ORTA_VERSION, kDescription,
                             "check|apply|set FILE [KEY=VALUE...] [options]", kEpilogue);
  QCommandLineParser& parser = front.parser;
  const Options options;
  parser.addOptions({options.port, options.index});
  parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("check, apply or set."));
  parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The setup file."));
  // Options and positional arguments must be registered before this point, because
  // QCommandLineParser rejects an option it has not been told about. A value here is already an
  // exit status, and main returns it at once.
  if (const std::optional<int> status = front.answered()) return *status;

  QStringList arguments = parser.positionalArguments();
  if (arguments.size() < 2) return bad_arguments("a command and a file are needed");
  // The size test above makes both takeFirst calls valid. What stays in arguments is whatever
  // follows FILE: one entry for "set a.orta-setup dds_power=42.5", none for "check a.orta-setup".
  const QString command = arguments.takeFirst();
  const std::filesystem::path file = arguments.takeFirst().toStdString();
  const bool chooses = parser.isSet(options.port) || parser.isSet(options.index);
  // An unknown command passes through this test and the next as well: "list a b" is reported for
  // the unexpected 'b', and only "list a" gets as far as the unknown command message at the end.
  if (command != QLatin1String("set") && !arguments.isEmpty()) {
    return bad_arguments("unexpected argument '" + arguments.first().toStdString() + "'");
  }
  if (command != QLatin1String("apply") && chooses) {
    return bad_arguments("--port and --index go with apply only");
  }
  std::optional<long long> index;
  if (parser.isSet(options.index)) {
    bool is_number = false;
    // Surrounding blanks are dropped, so " 2 " gives 2, while "1.5", an empty text or a number too
    // large for long long clears is_number. Whether a system exists at that position is not tested
    // here.
    index = parser.value(options.index).trimmed().toLongLong(&is_number);
    if (!is_number) {
      return bad_arguments("--index needs a whole number, not '" +
                           parser.value(options.index).toStdString() + "'");
    }
  }
  std::optional<std::string> port;
  if (parser.isSet(options.port)) port = parser.value(options.port).toStdString();

  try {
    if (command == QLatin1String("check")) return check(file);
    if (command == QLatin1String("apply")) return apply(file, port, index);
    if (command == QLatin1String("set")) {
      // Tested before set runs, so a call without assignments neither reads nor writes the file.
      if (arguments.isEmpty()) return bad_arguments("set needs at least one KEY=VALUE");
      return set(file, arguments);
    }
  } catch (const std::exception& failure) {
    std::cerr << kProgram << ": " << failure.what() << std::endl;
    return kNotDone;
  }
  // Reached only when no command matched, since each branch above either returns or throws.
  return bad_arguments("unknown command '" + command.toStdString() + "'");
}
