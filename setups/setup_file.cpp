// Reading and writing the .orta-setup document with nlohmann-json; every refusal names its key.
#include "setups/setup_file.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <system_error>
#include <vector>

#include <korlib/operations.h>

#include "setups/setting_names.h"
#include "text/excerpt.h"
#include "text/number_text.h"

namespace orta::setups {

namespace {

using nlohmann::json;

// Written by SetupJson and demanded by FromJson. Changing it makes every setup saved so far
// unreadable.
constexpr std::string_view kFormat = "orta-setup";
// Deeper than any setup nests; a deeper document is refused before it is built.
constexpr int kMaxDepth = 8;

// An empty key stands for the document as a whole and leaves out the prefix. Being noreturn, it
// lets callers go on as if the check had passed, and lets Named end without a return.
[[noreturn]] void Refuse(const std::string& key, const std::string& why) {
  throw SetupError(key.empty() ? why : key + ": " + why);
}

// Shortened, because the text comes from the input and could fill the whole message.
std::string Quoted(const std::string& text) { return "\"" + text::Shortened(text) + "\""; }

// A JSON object whose keys are all among `known`.
const json& Object(const json& value, const std::string& key,
                   std::initializer_list<std::string_view> known) {
  if (!value.is_object()) Refuse(key, "must be an object");
  // Unknown keys are refused instead of skipped, so a misspelt setting is reported and does not
  // silently go missing from the setup.
  for (const auto& [name, member] : value.items()) {
    bool found = false;
    for (const auto k : known) found = found || name == k;
    if (!found) Refuse(key.empty() ? name : key + "." + name, "unknown key");
  }
  return value;
}

// Null pointer means the key is absent. A key that is present with a JSON null gives a pointer to
// that null, which the type checks of the readers then refuse. The pointer leads into the document
// and lives only as long as it does.
const json* Member(const json& object, std::string_view name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// Builds the dotted path used in messages; at the top level, where the key is empty, no dot is put
// in front.
std::string Join(const std::string& key, std::string_view name) {
  return key.empty() ? std::string(name) : key + "." + std::string(name);
}

const json& Required(const json& object, const std::string& key, std::string_view name) {
  const json* member = Member(object, name);
  if (member == nullptr) Refuse(Join(key, name), "missing");
  return *member;
}

bool Boolean(const json& value, const std::string& key) {
  if (!value.is_boolean()) Refuse(key, "must be true or false");
  return value.get<bool>();
}

std::string Text(const json& value, const std::string& key) {
  if (!value.is_string()) Refuse(key, "must be a text");
  return value.get<std::string>();
}

// Takes whole numbers as well as fractions, so 45 reads as 45.0. The unit brings its own leading
// space and serves the message only. The finite check comes first, so the outcome for a NaN does
// not hang on how the range compares.
double Number(const json& value, const std::string& key, Kor::Range range, std::string_view unit) {
  if (!value.is_number()) Refuse(key, "must be a number");
  const double number = value.get<double>();
  if (!std::isfinite(number) || !range.Contains(number)) {
    Refuse(key, text::NumberText(number) + std::string(unit) + " is outside the range " +
                    text::NumberText(range.low) + "-" + text::NumberText(range.high) +
                    std::string(unit));
  }
  return number;
}

// Accepts JSON integers only: 12.0 is a floating-point number to the parser and is refused. The
// limits arrive as a Kor::Range and are cut to whole numbers before the comparison.
std::uint32_t Whole(const json& value, const std::string& key, Kor::Range range) {
  const auto low = static_cast<std::int64_t>(range.low);
  const auto high = static_cast<std::int64_t>(range.high);
  if (!value.is_number_integer()) Refuse(key, "must be a whole number");
  // Beyond the signed range only as an unsigned number, and then above every limit.
  const bool fits = !value.is_number_unsigned() || value.get<std::uint64_t>() <= INT64_MAX;
  // A number above INT64_MAX would turn negative in the conversion (18446744073709551615 would
  // become -1), so it is replaced by the largest signed value and refused through `fits`.
  const std::int64_t number = fits ? value.get<std::int64_t>() : INT64_MAX;
  if (!fits || number < low || number > high) {
    // Prints the number as the document has it, not the replacement used for the comparison.
    Refuse(key, value.dump() + " is outside the range " + std::to_string(low) + "-" +
                    std::to_string(high));
  }
  // Keeps the value only if the limits passed in lie within 32 unsigned bits; a new caller must
  // respect that.
  return static_cast<std::uint32_t>(number);
}

// Compares with Kor::ToString, the same names SettingsJson writes, so what was saved reads back.
// The match is exact, including upper and lower case. A value that is not a text falls through to
// the same message, which lists the choices.
template <typename E, std::size_t N>
E Named(const json& value, const std::string& key, const std::array<E, N>& choices) {
  if (value.is_string()) {
    for (const E choice : choices) {
      if (value.get<std::string>() == Kor::ToString(choice)) return choice;
    }
  }
  std::string names;
  for (const E choice : choices)
    names += (names.empty() ? "" : ", ") + std::string(Kor::ToString(choice));
  Refuse(key, "must be one of " + names);
}

double DriveLevel(const json& value, const std::string& key) {
  const double percent = Number(value, key, Kor::limits::kPercent, " %");
  // Checks that the level lies on a slider step. 45.5 gives 455 and passes; 45.55 gives 455.5,
  // which is 0.5 away from the nearest whole number, and is refused. The tolerance absorbs the
  // rounding error of decimal fractions in binary. The value is returned as read, not rounded.
  if (std::abs(percent * kDriveStepsPerPercent - std::round(percent * kDriveStepsPerPercent)) >
      1e-6) {
    Refuse(key, text::NumberText(percent) + " % is not a whole number of tenths of a percent");
  }
  return percent;
}

Range ReadRange(const json& value, const std::string& key, Kor::Range limits,
                std::string_view unit) {
  Object(value, key, {"lower", "upper"});
  // A braced list is evaluated from left to right, so when both ends are wrong the message names
  // the lower one.
  const Range range{Number(Required(value, key, "lower"), key + ".lower", limits, unit),
                    Number(Required(value, key, "upper"), key + ".upper", limits, unit)};
  // The device refuses a range that is empty or upside down.
  if (!(range.lower < range.upper)) Refuse(key, "lower must lie below upper");
  return range;
}

// Reads a group of the form {"ch1": ..., "ch2": ...}. A missing group or channel leaves its entry
// unset, and an empty group is accepted and sets nothing. `read` receives the full path, such as
// "settings.wipers.ch1", for its messages.
template <typename T, typename Read>
void PerChannel(const json& settings, std::string_view name,
                std::array<std::optional<T>, kChannels>& into, Read read) {
  const json* value = Member(settings, name);
  if (value == nullptr) return;
  const std::string key = Join("settings", name);
  Object(*value, key, {ChannelKey(0), ChannelKey(1)});
  for (std::size_t ch = 0; ch < kChannels; ++ch) {
    if (const json* member = Member(*value, ChannelKey(ch))) {
      into[ch] = read(*member, Join(key, ChannelKey(ch)));
    }
  }
}

// Input and mode are required together because sending a row issues a command for each.
RoutingRow ReadRow(const json& value, const std::string& key, Kor::VCOOutput output) {
  Object(value, key, {"input", "mode", "constant"});
  RoutingRow row;
  row.input = Named(Required(value, key, "input"), key + ".input", kRoutingInputs);
  row.mode = Named(Required(value, key, "mode"), key + ".mode", kTrackingModes);
  // The constant stays optional even in CONSTANT mode; without it the row is only switched when
  // the setup is applied. In another mode it is refused, since its presence alone would make the
  // sending order treat the row as a constant output.
  if (const json* constant = Member(value, "constant")) {
    if (row.mode != Kor::VCOTracking::CONSTANT) {
      Refuse(key + ".constant", std::string("only a row in ") +
                                    Kor::ToString(Kor::VCOTracking::CONSTANT) + " mode has one");
    }
    row.constant = IsFrequencyRow(output)
                       ? Number(*constant, key + ".constant", Kor::limits::kFrequencyMHz, " MHz")
                       : Number(*constant, key + ".constant", Kor::limits::kPercent, " %");
  }
  return row;
}

Settings ReadSettings(const json& value) {
  const std::string key = "settings";
  // Has to hold every name SettingsJson writes; a name missing here would make a saved setup
  // unreadable.
  Object(value, key,
         {"frequency_range", "amplitude_range", "routing", "rf_mute", "compensation_bypass",
          "amplifier", "dds_power", "wipers", "sync_wipers", "cic_filter", "iir_filter",
          "digital_gain"});
  Settings s;
  PerChannel(value, "frequency_range", s.frequency_range, [&](const json& v, const std::string& k) {
    return ReadRange(v, k, Kor::limits::kFrequencyMHz, " MHz");
  });
  PerChannel(value, "amplitude_range", s.amplitude_range, [&](const json& v, const std::string& k) {
    return ReadRange(v, k, Kor::limits::kPercent, " %");
  });
  if (const json* routing = Member(value, "routing")) {
    const std::string rkey = "settings.routing";
    // The rows are keyed by the library's output names, and the index of a row is the numeric
    // value of its Kor::VCOOutput.
    Object(*routing, rkey, {OutputKey(0), OutputKey(1), OutputKey(2), OutputKey(3)});
    for (std::size_t i = 0; i < kOutputs; ++i) {
      if (const json* row = Member(*routing, OutputKey(i))) {
        s.routing[i] = ReadRow(*row, Join(rkey, OutputKey(i)), static_cast<Kor::VCOOutput>(i));
      }
    }
  }
  PerChannel(value, "rf_mute", s.rf_mute,
             [](const json& v, const std::string& k) { return Named(v, k, kMuteValues); });
  if (const json* bypass = Member(value, "compensation_bypass")) {
    const std::string bkey = "settings.compensation_bypass";
    Object(*bypass, bkey, {"amplitude", "phase"});
    // Both flags are required, as a single command sends the two together and there is no stored
    // value for "leave this one alone".
    s.compensation_bypass =
        Bypass{Boolean(Required(*bypass, bkey, "amplitude"), bkey + ".amplitude"),
               Boolean(Required(*bypass, bkey, "phase"), bkey + ".phase")};
  }
  if (const json* amplifier = Member(value, "amplifier")) {
    s.amplifier = Boolean(*amplifier, "settings.amplifier");
  }
  if (const json* dds = Member(value, "dds_power"))
    s.dds_power = DriveLevel(*dds, "settings.dds_power");
  PerChannel(value, "wipers", s.wipers, DriveLevel);
  if (const json* sync = Member(value, "sync_wipers")) {
    s.sync_wipers = Boolean(*sync, "settings.sync_wipers");
  }
  if (const json* cic = Member(value, "cic_filter")) {
    const std::string ckey = "settings.cic_filter";
    CicFilter filter;
    // Read before the keys are checked, because the set of allowed keys depends on it. A value
    // that is not an object has no members, so it is refused here as lacking "enabled".
    filter.enabled = Boolean(Required(*cic, ckey, "enabled"), ckey + ".enabled");
    if (filter.enabled) {
      Object(*cic, ckey, {"enabled", "length"});
      filter.length =
          Whole(Required(*cic, ckey, "length"), ckey + ".length", Kor::limits::kCicLength);
    } else {
      // A length beside "enabled": false is refused, not dropped, since an off filter is sent
      // without one.
      Object(*cic, ckey, {"enabled"});
    }
    s.cic_filter = filter;
  }
  if (const json* iir = Member(value, "iir_filter")) {
    const std::string ikey = "settings.iir_filter";
    IirFilter filter;
    filter.enabled = Boolean(Required(*iir, ikey, "enabled"), ikey + ".enabled");
    // Same scheme as the CIC filter: on demands both parameters, off allows neither.
    if (filter.enabled) {
      Object(*iir, ikey, {"enabled", "cutoff_khz", "stages"});
      filter.cutoff_khz = Number(Required(*iir, ikey, "cutoff_khz"), ikey + ".cutoff_khz",
                                 Kor::limits::kIirCutoffKHz, " kHz");
      filter.stages =
          Whole(Required(*iir, ikey, "stages"), ikey + ".stages", Kor::limits::kIirStages);
    } else {
      Object(*iir, ikey, {"enabled"});
    }
    s.iir_filter = filter;
  }
  if (const json* gain = Member(value, "digital_gain")) {
    s.digital_gain = Named(*gain, "settings.digital_gain", kGains);
  }
  return s;
}

// Parses with a check on every object's keys as they come: nlohmann keeps the last of two equal
// keys without a word, and a setup that says two things about one setting is refused.
json ParseDocument(std::string_view text) {
  // One set of seen keys for each object still open, the innermost last. Keys are compared within
  // their own object only, so "lower" may stand in both ch1 and ch2.
  std::vector<std::set<std::string>> open_objects;
  const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    // A range is reached through four nested objects (document, settings, frequency_range, ch1),
    // so valid setups stay well below the limit.
    if (depth > kMaxDepth) throw SetupError("the document nests deeper than a setup does");
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        // insert() reports false in `second` when the key is already in the set, which means it
        // appeared before in the same object.
        if (!open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
          throw SetupError(Quoted(parsed.get<std::string>()) + ": key given twice");
        }
        break;
      default:
        break;
    }
    // Returning false would make the parser discard the element; the check only watches and keeps
    // everything.
    return true;
  };
  try {
    // The whole text must be one JSON value; anything but white space after it is an error.
    return json::parse(text.begin(), text.end(), check);
  } catch (const json::exception& failure) {
    throw SetupError(std::string("not a JSON document: ") + text::Shortened(failure.what(), 120));
  }
}

json RangeJson(const Range& range) { return {{"lower", range.lower}, {"upper", range.upper}}; }

// The counterpart of PerChannel. A group with neither channel set is left out altogether, so the
// document shows only what the setup holds.
template <typename T, typename Write>
void PutPerChannel(json& settings, std::string_view name,
                   const std::array<std::optional<T>, kChannels>& values, Write write) {
  json object = json::object();
  for (std::size_t ch = 0; ch < kChannels; ++ch) {
    if (values[ch]) object[ChannelKey(ch)] = write(*values[ch]);
  }
  if (!object.empty()) settings[std::string(name)] = object;
}

// Writes only what is set, so that absent settings are still absent when read back. Names, units
// and shapes must match what ReadSettings accepts, because WithAssignment passes this output
// straight back through FromJson.
json SettingsJson(const Settings& s) {
  json out = json::object();
  PutPerChannel(out, "frequency_range", s.frequency_range, RangeJson);
  PutPerChannel(out, "amplitude_range", s.amplitude_range, RangeJson);
  json routing = json::object();
  for (std::size_t i = 0; i < kOutputs; ++i) {
    if (!s.routing[i]) continue;
    json row = {{"input", Kor::ToString(s.routing[i]->input)},
                {"mode", Kor::ToString(s.routing[i]->mode)}};
    if (s.routing[i]->constant) row["constant"] = *s.routing[i]->constant;
    routing[OutputKey(i)] = row;
  }
  if (!routing.empty()) out["routing"] = routing;
  PutPerChannel(out, "rf_mute", s.rf_mute, [](Kor::VCOMute m) { return Kor::ToString(m); });
  if (s.compensation_bypass) {
    out["compensation_bypass"] = {{"amplitude", s.compensation_bypass->amplitude},
                                  {"phase", s.compensation_bypass->phase}};
  }
  if (s.amplifier) out["amplifier"] = *s.amplifier;
  if (s.dds_power) out["dds_power"] = *s.dds_power;
  PutPerChannel(out, "wipers", s.wipers, [](double v) { return v; });
  if (s.sync_wipers) out["sync_wipers"] = *s.sync_wipers;
  if (s.cic_filter) {
    json cic = {{"enabled", s.cic_filter->enabled}};
    // The parameters of an off filter are left out even if the struct holds some, as the reader
    // refuses them there.
    if (s.cic_filter->enabled) cic["length"] = s.cic_filter->length;
    out["cic_filter"] = cic;
  }
  if (s.iir_filter) {
    json iir = {{"enabled", s.iir_filter->enabled}};
    if (s.iir_filter->enabled) {
      iir["cutoff_khz"] = s.iir_filter->cutoff_khz;
      iir["stages"] = s.iir_filter->stages;
    }
    out["iir_filter"] = iir;
  }
  if (s.digital_gain) out["digital_gain"] = Kor::ToString(*s.digital_gain);
  return out;
}

json SetupJson(const Setup& setup) {
  json out = {{"format", kFormat}, {"version", kFormatVersion}};
  if (setup.device) {
    out["device"] = {{"model", setup.device->model},
                     {"port", setup.device->port},
                     {"firmware", setup.device->firmware}};
  }
  if (setup.compensation_table) out["compensation_table"] = *setup.compensation_table;
  // Written even when no setting is set, since FromJson requires the key; it is then an empty
  // object.
  out["settings"] = SettingsJson(setup.settings);
  return out;
}

// Checks and converts a parsed document. Both ParseSetup and WithAssignment end here, so a file
// and an edited setup obey the same rules. The first problem throws, and no half-filled Setup gets
// out.
Setup FromJson(const json& document) {
  Object(document, "", {"format", "version", "device", "compensation_table", "settings"});
  const json& format = Required(document, "", "format");
  if (!format.is_string() || format.get<std::string>() != kFormat) {
    Refuse("format", "must be " + Quoted(std::string(kFormat)) + " (this is not an Orta setup)");
  }
  const json& version = Required(document, "", "version");
  if (!version.is_number_integer() || version.get<std::int64_t>() < 1) {
    Refuse("version", "must be a whole number from 1");
  }
  // Versions from 1 up to kFormatVersion all go through the same reading code below, so a change
  // of format has to keep the older ones readable or branch on the version.
  if (version.get<std::int64_t>() > kFormatVersion) {
    Refuse("version", std::to_string(version.get<std::int64_t>()) +
                          " is newer than this program reads (" + std::to_string(kFormatVersion) +
                          "); use a newer program");
  }
  Setup setup;
  if (const json* device = Member(document, "device")) {
    Object(*device, "device", {"model", "port", "firmware"});
    DeviceInfo info;
    // Each device text may be missing and then stays empty; a later save writes all three.
    if (const json* m = Member(*device, "model")) info.model = Text(*m, "device.model");
    if (const json* p = Member(*device, "port")) info.port = Text(*p, "device.port");
    if (const json* f = Member(*device, "firmware")) info.firmware = Text(*f, "device.firmware");
    setup.device = info;
  }
  if (const json* table = Member(document, "compensation_table")) {
    setup.compensation_table = Text(*table, "compensation_table");
    // "No table" is expressed by leaving the key out.
    if (setup.compensation_table->empty()) Refuse("compensation_table", "must not be empty");
  }
  setup.settings = ReadSettings(Required(document, "", "settings"));
  return setup;
}

}  // namespace

// The size is checked before any parsing, so an oversized text costs nothing more than this
// comparison.
Setup ParseSetup(std::string_view text) {
  if (text.size() > kMaxFileBytes) {
    throw SetupError("the document has " + std::to_string(text.size()) +
                     " bytes; a setup has at most " + std::to_string(kMaxFileBytes));
  }
  return FromJson(ParseDocument(text));
}

Setup ReadSetupFile(const std::filesystem::path& file) {
  const std::string where = text::Shortened(file.string(), 120) + ": ";
  std::error_code error;
  // The error_code overloads report failure through their result, so every problem with the file
  // surfaces as a SetupError.
  if (!std::filesystem::is_regular_file(file, error)) {
    throw SetupError(where + "not a readable file");
  }
  // Asked before the buffer is allocated, so that a huge file does not lead to a huge allocation.
  const auto size = std::filesystem::file_size(file, error);
  if (error || size > kMaxFileBytes) {
    throw SetupError(where + "larger than a setup (at most " + std::to_string(kMaxFileBytes) +
                     " bytes)");
  }
  // Binary mode keeps the number of bytes read equal to the file size; newline translation on
  // Windows would make the text shorter and the read below fail.
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  // Asks for exactly the size found above, so a file that has shrunk in the meantime counts as
  // unreadable.
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    throw SetupError(where + "could not be read");
  }
  try {
    return ParseSetup(text);
  } catch (const SetupError& failure) {
    // Puts the file name in front of the message, which so far names only the key.
    throw SetupError(where + failure.what());
  }
}

// The default nlohmann object keeps its keys sorted, so equal setups give equal text whatever the
// order of assignment in SettingsJson.
std::string SetupText(const Setup& setup) { return SetupJson(setup).dump(2) + "\n"; }

// Writes to a neighbouring ".part" file and renames it over the target. Until the rename the old
// file is untouched, so a failed write does not cost the user the previous setup. Lying in the
// same directory keeps both on one file system, which a rename needs.
void WriteSetupFile(const std::filesystem::path& file, const Setup& setup) {
  const std::string text = SetupText(setup);
  auto temporary = file;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test, because buffered bytes may reach the disk only now and a full disk
    // would show up here.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw SetupError(text::Shortened(file.string(), 120) + ": could not be written");
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    throw SetupError(text::Shortened(file.string(), 120) + ": could not be written");
  }
}

// Edits the JSON form of the setup and reads it back, so an assignment passes the same checks as a
// file. The setup passed in is not changed.
Setup WithAssignment(const Setup& setup, std::string_view assignment) {
  // Splits at the first '=', so the value may contain more of them.
  const auto equals = assignment.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    throw SetupError(Quoted(std::string(assignment)) + ": not of the form key=value");
  }
  std::string key(assignment.substr(0, equals));
  // A key that is none of the document's own names is a setting's.
  const std::string first = key.substr(0, key.find('.'));
  // Allows the short form: "wipers.ch1=45.5" is taken as "settings.wipers.ch1", while
  // "device.port=..." stays as it is.
  if (first != "format" && first != "version" && first != "device" &&
      first != "compensation_table" && first != "settings") {
    key = "settings." + key;
  }
  const std::string_view value_text = assignment.substr(equals + 1);
  // Parsed without exceptions: 45.5 becomes a number and true a boolean, while a bare word is no
  // JSON and is taken as text by the next line. A text that looks like a number needs its own
  // quotes: device.firmware=1.2 gives a number, which Text refuses.
  json value = json::parse(value_text.begin(), value_text.end(), nullptr, false);
  if (value.is_discarded()) value = std::string(value_text);

  json document = SetupJson(setup);
  json* target = &document;
  std::string::size_type start = 0;
  // Walks down one name per round: "settings.wipers.ch1" visits "settings", then "wipers", and
  // assigns at "ch1", where no further dot is found.
  for (;;) {
    const auto dot = key.find('.', start);
    const std::string part = key.substr(start, dot == std::string::npos ? dot : dot - start);
    // Catches doubled, leading and trailing dots, as in "wipers..ch1" or "wipers.".
    if (part.empty()) throw SetupError(Quoted(key) + ": not a key");
    // Stops a path that runs through a plain value, such as "amplifier.x" when the amplifier is
    // set.
    if (!target->is_object()) throw SetupError(Quoted(key) + ": not a key");
    if (dot == std::string::npos) {
      // null unsets: "wipers.ch1=null" removes that wiper, and removing an absent key does
      // nothing.
      if (value.is_null()) {
        target->erase(part);
      } else {
        (*target)[part] = value;
      }
      break;
    }
    // Indexing adds a missing member as null, which the next line turns into an object, so a group
    // that was not set can be started by naming one of its members.
    target = &(*target)[part];
    if (target->is_null()) *target = json::object();
    start = dot + 1;
  }
  // Checks the result as a whole, so each single assignment must leave a complete setup. Giving a
  // new routing row only its input is refused for the missing mode; such a row has to be assigned
  // in one go, as a JSON object.
  return FromJson(document);
}

}  // namespace orta::setups
