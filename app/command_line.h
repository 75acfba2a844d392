// The control panel's command line: --help, --version and --port, beside Qt's own options.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orta {

struct CommandLine {
  // Connect at once to the first Orta system whose port contains this text (case-sensitive).
  std::optional<QString> port;
  // A setup file to apply once the start-up warning is acknowledged.
  std::optional<QString> setup;
  // Set when the program has answered already (help, version, a bad argument) and ends with
  // this status without opening a window.
  std::optional<int> exit_status;
};

// Sets the names and version that the command line, the window system and the settings file use.
void set_application_identity();

// True when the arguments ask only for an answer on the terminal (help or version), which needs
// no display: the caller then reads them with a QCoreApplication.
bool asks_for_help_or_version(int argc, const char* const* argv);

// Reads the arguments (without the Qt options that QApplication took out). Help and version go
// to standard output, a bad argument to standard error.
CommandLine read_command_line(const QStringList& arguments);

}  // namespace orta
