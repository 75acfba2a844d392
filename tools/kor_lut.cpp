// kor-lut: writes sample .lut compensation tables of a chosen size and shape, and checks whether
// the device library accepts a file (and if not, why, with the line).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <korlib/compensation.h>

namespace {

// The status for a wrong command line, distinct from 1, which stands for an invalid file or a
// failed write.
constexpr int kUsageError = 2;

// What to write, as ParseRequest fills it in. Points, range and shape are always overwritten from
// the parser, whose option defaults repeat the values here, so a new default has to be set in
// main() too.
struct Request {
  bool global = true;
  int channels = 1;
  // Channel numbers from 1; stays empty for a global table.
  std::vector<int> filled;
  std::size_t points = 256;
  double lower = 40.0;
  double upper = 120.0;
  QString shape = QStringLiteral("ripple");
};

// Shapes, each a function of the position x from 0 to 1 over the range; channel c (from 1) is
// shifted a little so that the curves of several channels can be told apart.
Kor::CompensationPoint ShapePoint(const QString& shape, double x, int channel) {
  // Channel 0 stands for the global table and, like channel 1, is not shifted. Channel 3 has a
  // shift of 2: 10 less amplitude and 20 degrees more phase.
  const double shift = channel > 0 ? channel - 1 : 0;
  // These constants are the flat shape, which has no branch below.
  double amplitude = 100.0;
  double phase = 0.0;
  if (shape == QLatin1String("slope")) {
    // Runs from 100 % and -30 degrees at x = 0 to 60 % and 30 degrees at x = 1.
    amplitude = 100.0 - 40.0 * x;
    phase = -30.0 + 60.0 * x;
  } else if (shape == QLatin1String("ripple")) {
    // Three waves between 65 % and 95 %. The phase makes two waves of 90 degrees either way, each
    // channel a tenth of a wave ahead of the one before.
    amplitude = 80.0 + 15.0 * std::sin(2.0 * std::numbers::pi * 3.0 * x);
    phase = 90.0 * std::sin(2.0 * std::numbers::pi * (2.0 * x + 0.1 * shift));
  }
  amplitude -= 5.0 * shift;
  phase += 10.0 * shift;
  // Three decimals are what a measured table carries, and they keep the files short.
  const auto round3 = [](double v) { return std::round(v * 1000.0) / 1000.0; };
  return {Kor::Percent(round3(amplitude)), Kor::Degrees(round3(phase))};
}

Kor::CompensationTable MakeTable(const Request& request, int channel) {
  std::vector<Kor::CompensationPoint> points;
  points.reserve(request.points);
  for (std::size_t i = 0; i < request.points; ++i) {
    // Dividing by points - 1 puts the last point on the upper end: 5 points give 0, 0.25, 0.5,
    // 0.75 and 1. A single point sits at 0, which avoids dividing by zero.
    const double x = request.points > 1 ? static_cast<double>(i) / (request.points - 1) : 0.0;
    points.push_back(ShapePoint(request.shape, x, channel));
  }
  return {Kor::MHz(request.lower), Kor::MHz(request.upper), std::move(points)};
}

std::string MakeFile(const Request& request) {
  if (request.global) return Kor::CompensationTableWriter::Global(MakeTable(request, 0));
  std::map<int, Kor::CompensationTable> tables;
  // The map sorts the channels, and emplace ignores a repeated one, so "3,1,1" gives the same file
  // as "1,3".
  for (const int channel : request.filled) tables.emplace(channel, MakeTable(request, channel));
  return Kor::CompensationTableWriter::PerChannel(request.channels, tables);
}

// The file name exactly as given on the command line: Qt decodes arguments, and a name that is
// not valid in the locale's encoding (a Latin-1 name on a UTF-8 system) would name another file
// once decoded and encoded again. `value` is the parser's decoded value of --check; the argument
// it came from is the last --check whose bytes decode to it.
std::string RawCheckPath(int argc, char** argv, const QString& value) {
  std::optional<std::string> found;
  const std::string_view option = "--check";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    std::optional<std::string_view> given;
    // Handles "--check FILE". Stepping i past the value keeps a file name from being read as an
    // option itself.
    if (argument == option && i + 1 < argc) {
      given = argv[++i];
    } else if (argument.starts_with(option) && argument.size() > option.size() &&
               argument[option.size()] == '=') {
      // Handles "--check=FILE": the option has 7 characters, so the name starts at 8.
      given = argument.substr(option.size() + 1);
    }
    if (given &&
        QString::fromLocal8Bit(given->data(), static_cast<qsizetype>(given->size())) == value) {
      found = std::string(*given);
    }
  }
  // If no argument decodes to the value, the decoded name is used, as UTF-8.
  return found ? *found : value.toStdString();
}

// Returns the exit status of the program. The result goes to standard output even for an invalid
// file, since it is the answer asked for and not a failure of the tool.
int Check(const std::string& path) {
  const Kor::CompensationTableImporter importer(path);
  const char* name = path.c_str();
  if (!importer.IsValid()) {
    std::printf("%s: not valid: %s\n", name, importer.ErrorMessage().c_str());
    return 1;
  }
  const std::string kind =
      importer.IsGlobal() ? std::string("global")
                          : "per-channel, " + std::to_string(importer.Channels()) + " channels";
  // %g drops needless zeros: "a.lut: valid (global, 40 to 120 MHz, 256 points)".
  std::printf("%s: valid (%s, %g to %g MHz, %zu points)\n", name, kind.c_str(),
              importer.LowerFrequency().Value(), importer.UpperFrequency().Value(),
              importer.Size());
  return 0;
}

// Gives either a request or nothing with `error` set. --channels is read before --fill because it
// decides whether the file is global, and --fill is refused for a global one.
std::optional<Request> ParseRequest(const QCommandLineParser& parser, QString& error) {
  Request request;
  bool ok = true;
  const auto fail = [&error](const char* text) {
    error = QString::fromUtf8(text);
    return std::nullopt;
  };
  if (parser.isSet(QStringLiteral("channels"))) {
    request.global = false;
    request.channels = parser.value(QStringLiteral("channels")).toInt(&ok);
    if (!ok) return fail("--channels needs a whole number");
  }
  if (parser.isSet(QStringLiteral("fill"))) {
    if (request.global) return fail("--fill needs --channels");
    for (const QString& part : parser.value(QStringLiteral("fill")).split(QLatin1Char(','))) {
      request.filled.push_back(part.toInt(&ok));
      // Tested for each part, as the next toInt overwrites `ok`: "1,x,3" would otherwise pass. An
      // empty part, as in "1,,3", fails too.
      if (!ok) return fail("--fill needs channel numbers separated by commas");
    }
  } else if (!request.global) {
    for (int channel = 1; channel <= request.channels; ++channel) {
      request.filled.push_back(channel);
    }
  }
  request.points = parser.value(QStringLiteral("points")).toULongLong(&ok);
  if (!ok) return fail("--points needs a whole number");
  const QStringList range = parser.value(QStringLiteral("range")).split(QLatin1Char(':'));
  // The upper end has its own flag, so that a good upper number cannot hide a bad lower one, as in
  // "x:120".
  bool upper_ok = false;
  if (range.size() == 2) {
    request.lower = range[0].toDouble(&ok);
    request.upper = range[1].toDouble(&upper_ok);
  }
  if (range.size() != 2 || !ok || !upper_ok) {
    return fail("--range needs LOWER:UPPER in MHz, such as 40:120");
  }
  request.shape = parser.value(QStringLiteral("shape"));
  if (request.shape != QLatin1String("flat") && request.shape != QLatin1String("slope") &&
      request.shape != QLatin1String("ripple")) {
    return fail("--shape must be flat, slope or ripple");
  }
  return request;
}

bool Write(const QString& path, const std::string& text) {
  // The path is empty when --output was not given.
  if (path.isEmpty() || path == QLatin1String("-")) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  }
  // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
  // leaves an existing file as it was.
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) &&
         file.write(text.data(), static_cast<qint64>(text.size())) ==
             static_cast<qint64>(text.size()) &&
         file.commit();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kor-lut"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Writes a sample .lut compensation table (global by default, per-channel with --channels),"
      "\nor checks a .lut file with --check (exit status 0: valid, 1: not valid)."));
  parser.addHelpOption();
  parser.addOptions({
      {QStringLiteral("check"), QStringLiteral("Check <file> and say why it is not valid."),
       QStringLiteral("file")},
      {QStringLiteral("channels"),
       QStringLiteral("Write a per-channel file declaring <n> channels."), QStringLiteral("n")},
      {QStringLiteral("fill"),
       QStringLiteral("Channels to fill, such as 1,3 (default: every declared channel)."),
       QStringLiteral("list")},
      {QStringLiteral("points"), QStringLiteral("Points per table (default 256)."),
       QStringLiteral("n"), QStringLiteral("256")},
      {QStringLiteral("range"), QStringLiteral("Frequency range in MHz (default 40:120)."),
       QStringLiteral("lower:upper"), QStringLiteral("40:120")},
      {QStringLiteral("shape"), QStringLiteral("flat, slope or ripple (default ripple)."),
       QStringLiteral("shape"), QStringLiteral("ripple")},
      {{QStringLiteral("o"), QStringLiteral("output")},
       QStringLiteral("Write to <file> (default: standard output)."),
       QStringLiteral("file")},
  });
  // Every mistake of usage, an unknown option or a stray word alike, exits with the same status
  // and says what was wrong.
  QString error;
  // parse() only reports mistakes, whereas process() would exit by itself with status 1. That is
  // why help is handled by hand below.
  if (!parser.parse(QCoreApplication::arguments())) {
    error = parser.errorText();
    if (error.endsWith(QLatin1Char('.'))) error.chop(1);  // a "(see --help)" follows
  } else if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
    // Ends the process, so nothing after it runs.
    parser.showHelp(0);
  } else if (!parser.positionalArguments().isEmpty()) {
    error = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
  }
  if (!error.isEmpty()) {
    std::fprintf(stderr, "kor-lut: %s (see --help)\n", error.toLocal8Bit().constData());
    return kUsageError;
  }

  // Checking takes precedence: options for writing are not even examined when --check is given.
  if (parser.isSet(QStringLiteral("check"))) {
    return Check(RawCheckPath(argc, argv, parser.value(QStringLiteral("check"))));
  }

  const auto request = ParseRequest(parser, error);
  if (!request) {
    std::fprintf(stderr, "kor-lut: %s (see --help)\n", error.toLocal8Bit().constData());
    return kUsageError;
  }
  try {
    const QString output = parser.value(QStringLiteral("output"));
    // The text is complete before Write opens anything, so a table that the library refuses leaves
    // the output file untouched.
    if (!Write(output, MakeFile(*request))) {
      std::fprintf(stderr, "kor-lut: cannot write %s\n", output.toLocal8Bit().constData());
      return 1;
    }
  } catch (const Kor::Error& failure) {
    std::fprintf(stderr, "kor-lut: %s\n", failure.what());
    return 1;
  }
  return 0;
}
