// What the project's console tools (kor-scan, kor-setup) answer alike: the command line's help,
// version and refusal, with QCommandLineParser. Header-only: each tool passes its own version.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>

#include <iostream>
#include <optional>
#include <string>

#include <korlib/version.h>

namespace orta::console {

inline constexpr int kBadArguments = 2;

// Prints the problem and where help is, on standard error; returns kBadArguments.
inline int bad_arguments(const char* program, const std::string& problem) {
  std::cerr << program << ": " << problem << "\nTry '" << program
            << " --help' for more information." << std::endl;
  return kBadArguments;
}

// The parser of a tool, with its description, --help and --version and the tool's own options.
struct Front {
  const char* program;
  const char* version;
  const char* usage;     // what follows the program's name on the usage line: "[options]"
  const char* epilogue;  // examples and environment, after the options
  QCommandLineParser parser;
  QCommandLineOption help{{"h", "help"}, "Show this help and exit."};
  QCommandLineOption version_option{{"v", "version"}, "Show the version and exit."};

  Front(const char* program_, const char* version_, const char* description, const char* usage_,
        const char* epilogue_)
      : program(program_), version(version_), usage(usage_), epilogue(epilogue_) {
    QCoreApplication::setApplicationName(QString::fromLatin1(program));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(version));
    parser.setApplicationDescription(QString::fromLatin1(description));
    parser.addOptions({help, version_option});
  }

  // Parses the arguments; the exit status when the tool has answered already (help, version or
  // a wrong command line), nothing when it goes on.
  std::optional<int> answered() {
    if (!parser.parse(QCoreApplication::arguments())) {
      return bad_arguments(program, parser.errorText().toStdString());
    }
    if (parser.isSet(help)) {
      // Qt writes the path the program was started with into the usage line; the man page and
      // the operator want its name.
      const QString options = parser.helpText().section(QLatin1Char('\n'), 1);
      std::cout << "Usage: " << program << ' ' << usage << '\n'
                << options.toStdString() << epilogue << std::flush;
      return 0;
    }
    if (parser.isSet(version_option)) {
      std::cout << program << ' ' << version << "\nkorlib " << Kor::LibVersion::GetVersion()
                << std::endl;
      return 0;
    }
    return std::nullopt;
  }
};

}  // namespace orta::console
