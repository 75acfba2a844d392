// Behaviour of a simulated system: validation of every command, state, timing, events and
// non-volatile memory.
#include "sim/sim_device.h"

#include <charconv>
#include <cmath>
#include <thread>

#include "sim/analog_inputs.h"
#include "sim/sim_control.h"

namespace Kor::Sim::detail {

namespace {

// Plays one RF synthesiser system in memory, so that callers can run without hardware. Execute
// looks a command up by name, lets an injected fault step in, checks the connection where the
// table asks for it and calls a handler, all under one mutex. Handlers check their arguments
// before they change any state. PowerOn fills that state from non-volatile memory, and the two
// save commands write it back. A voltage read answers at once and finishes later on the library
// thread, which stores a sample and raises an event.
constexpr double kMinFrequencyMHz = 1.0;
constexpr double kMaxFrequencyMHz = 500.0;
constexpr std::int64_t kMinCicLength = 1;
constexpr std::int64_t kMaxCicLength = 10;
constexpr double kMinIirCutoffKHz = 0.1;
constexpr double kMaxIirCutoffKHz = 500.0;
constexpr std::int64_t kMinIirStages = 1;
constexpr std::int64_t kMaxIirStages = 8;
constexpr int kChannels = 2;

// The output names that route and tracking are keyed by. ValidVco compares map sizes with this
// list, so a name added here makes saved states without it invalid.
const std::vector<std::string> kOutputs = {"CH1_FREQUENCY", "CH1_AMPLITUDE", "CH2_FREQUENCY",
                                           "CH2_AMPLITUDE"};

// Handlers call this first, so the fixed indices they read afterwards are known to exist.
void CheckArgCount(const std::vector<Arg>& args, std::size_t count) {
  if (args.size() != count) throw Error("Malformed command: wrong number of arguments");
}

bool BoolArg(const std::vector<Arg>& args, std::size_t i) {
  if (const auto* value = std::get_if<bool>(&args.at(i))) return *value;
  throw Error("Malformed command: argument " + std::to_string(i + 1) + " is not a flag");
}

// Accepts whole numbers as well as doubles, so a caller may pass 80 or 80.0 for a frequency.
// IntegerArg is stricter: it refuses a double even when it holds a whole value such as 4.0.
double NumberArg(const std::vector<Arg>& args, std::size_t i) {
  if (const auto* value = std::get_if<double>(&args.at(i))) return *value;
  if (const auto* value = std::get_if<std::int64_t>(&args.at(i))) {
    return static_cast<double>(*value);
  }
  throw Error("Malformed command: argument " + std::to_string(i + 1) + " is not a number");
}

std::int64_t IntegerArg(const std::vector<Arg>& args, std::size_t i) {
  if (const auto* value = std::get_if<std::int64_t>(&args.at(i))) return *value;
  throw Error("Malformed command: argument " + std::to_string(i + 1) + " is not a whole number");
}

std::string TextArg(const std::vector<Arg>& args, std::size_t i) {
  if (const auto* value = std::get_if<std::string>(&args.at(i))) return *value;
  throw Error("Malformed command: argument " + std::to_string(i + 1) + " is not a name");
}

// Matches exactly, including case: "X2" passes as a gain and "x2" throws. Returning the value lets
// a handler check and assign in one expression, and a throw leaves the target as it was.
std::string OneOf(const std::string& value, const std::vector<std::string>& allowed,
                  const std::string& what) {
  for (const auto& candidate : allowed) {
    if (value == candidate) return value;
  }
  throw Error("Unknown " + what + " '" + value + "'");
}

// Channel indices (0-based) that a channel argument selects.
std::vector<std::size_t> ChannelsArg(const std::vector<Arg>& args, std::size_t i) {
  const auto text = TextArg(args, i);
  if (text == "all") return {0, 1};
  int number = 0;
  // The size test keeps a bare "ch" out, leaving number at 0 for the range check to refuse.
  if (text.size() > 2 && text.starts_with("ch")) {
    const auto* begin = text.data() + 2;
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(begin, end, number);
    // Trailing characters or an overflow count as no channel: "ch2x" parses 2 but stops before the
    // end, so it becomes 0 and is refused, just as "ch3" is for being above kChannels.
    if (error != std::errc() || ptr != end) number = 0;
  }
  if (number < 1 || number > kChannels) {
    // Drops the "ch" prefix so that "ch3" is reported as "RF channel 3"; text without the prefix
    // is shown whole.
    throw Error("RF channel " + text.substr(text.starts_with("ch") ? 2 : 0) +
                " does not exist (channels 1-" + std::to_string(kChannels) + ")");
  }
  // Users count channels from 1 and the arrays from 0, so "ch2" gives {1}.
  return {static_cast<std::size_t>(number - 1)};
}

double Finite(double value, const std::string& what) {
  if (!std::isfinite(value)) throw Error(what + " must be a finite number");
  return value;
}

double InRange(double value, double low, double high, const std::string& what,
               const std::string& unit) {
  // Must come before the comparisons: NaN is neither below low nor above high, so it would pass
  // the range test.
  Finite(value, what);
  // Both limits are allowed, so 1 and 500 MHz are valid frequencies and 500.1 throws.
  if (value < low || value > high) {
    throw Error(what + " " + NumberText(value) + unit + " is outside the range " + NumberText(low) +
                "-" + NumberText(high) + unit);
  }
  return value;
}

double Frequency(double value, const std::string& what) {
  return InRange(value, kMinFrequencyMHz, kMaxFrequencyMHz, what, " MHz");
}

double PercentValue(double value, const std::string& what) {
  return InRange(value, 0.0, 100.0, what, " %");
}

std::int64_t IntegerInRange(std::int64_t value, std::int64_t low, std::int64_t high,
                            const std::string& what) {
  if (value < low || value > high) {
    throw Error(what + " " + std::to_string(value) + " is outside the range " +
                std::to_string(low) + "-" + std::to_string(high));
  }
  return value;
}

// Puts a state loaded from non-volatile memory through the limits and name lists that the commands
// use. The short labels don't matter, because the error text is dropped and only true or false
// comes back.
bool ValidVco(const VcoState& v) {
  try {
    for (const auto& c : v.channels) {
      Frequency(c.freq_lower, "f");
      Frequency(c.freq_upper, "f");
      PercentValue(c.amp_lower, "a");
      PercentValue(c.amp_upper, "a");
      Frequency(c.constant_freq, "f");
      PercentValue(c.constant_amp, "a");
      OneOf(c.mute, {"UNMUTE", "MUTE", "PIN_CONTROLLED"}, "mute");
    }
    for (const auto& output : kOutputs) {
      // at() throws when an output is missing, which ends in the catch below and makes the record
      // invalid.
      OneOf(v.route.at(output), {"A", "B", "Both"}, "input");
      OneOf(v.tracking.at(output), {"TRACK", "HOLD", "PIN_CONTROLLED", "CONSTANT"}, "mode");
    }
    OneOf(v.gain, {"X1", "X2", "X4", "X8"}, "gain");
    IntegerInRange(v.cic_length, kMinCicLength, kMaxCicLength, "l");
    InRange(v.iir_cutoff_khz, kMinIirCutoffKHz, kMaxIirCutoffKHz, "c", "");
    IntegerInRange(v.iir_stages, kMinIirStages, kMaxIirStages, "s");
    // The loop has shown that all known outputs are present; equal sizes then rule out extra,
    // unknown ones.
    return v.route.size() == kOutputs.size() && v.tracking.size() == kOutputs.size();
  } catch (const std::exception&) {
    return false;
  }
}

// Same approach as ValidVco for the startup record. The flags in the record need no test, since
// either value is valid.
bool ValidStartup(const StartupRecord& s) {
  try {
    PercentValue(s.dds_power, "p");
    PercentValue(s.amplitude_ch1, "p");
    PercentValue(s.amplitude_ch2, "p");
    OneOf(s.amplitude_source, {"WIPER_1", "WIPER_2", "INDEPENDENT"}, "source");
    OneOf(s.amplitude_compensation, {"ACTIVE", "BYPASS"}, "compensation");
    OneOf(s.phase_compensation, {"ACTIVE", "BYPASS"}, "compensation");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Builds one file name per model and port. Characters outside letters, digits, '-' and '_' become
// '_', so a port with path separators can't point into another directory: model "Orta" on
// "/dev/ttyUSB0" gives "Orta-_dev_ttyUSB0.json".
std::string FileNameFor(const SystemSpec& spec) {
  std::string name = spec.model + "-" + spec.port;
  for (auto& c : name) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!safe) c = '_';
  }
  return name + ".json";
}

std::string DefaultDescription(const SystemSpec& spec) {
  if (!spec.description.empty()) return spec.description;
  return spec.model == "Keth" ? "Keth single-channel RF synthesiser (simulated)"
                              : "Orta dual-channel VCO RF synthesiser (simulated)";
}

// Returns null for an id that is not listed; RecordSubscription relies on that to refuse unknown
// events. A new event needs a case here before anyone can subscribe to it.
const char* EventName(int message) {
  switch (message) {
    case MessageId(VCOEvents::VCO_UPDATE_AVAILABLE):
      return "VCO_UPDATE_AVAILABLE";
    case MessageId(VCOEvents::VCO_READ_FAILED):
      return "VCO_READ_FAILED";
    case MessageId(CompensationEvents::DOWNLOAD_FINISHED):
      return "DOWNLOAD_FINISHED";
    case MessageId(CompensationEvents::DOWNLOAD_ERROR):
      return "DOWNLOAD_ERROR";
    case MessageId(CompensationEvents::VERIFY_SUCCESS):
      return "VERIFY_SUCCESS";
    case MessageId(CompensationEvents::VERIFY_FAIL):
      return "VERIFY_FAIL";
    default:
      return nullptr;
  }
}

}  // namespace

// Writes the shortest digits that read back as the same double, whatever the locale: 80.0 becomes
// "80" and 0.1 stays "0.1". Error texts, journal entries and state values share this form, so
// comparisons with them must use it too.
std::string NumberText(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

std::string ArgText(const Arg& arg) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        // The branches are chosen at compile time for each type in the variant; the last one
        // returns the value itself and so serves text.
        if constexpr (std::is_same_v<T, bool>) {
          return value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(value);
        } else if constexpr (std::is_same_v<T, double>) {
          return NumberText(value);
        } else {
          return value;
        }
      },
      arg);
}

// The constructor is private, so std::make_shared can't be used here. The device has to be owned
// by a shared_ptr, because ReadVoltageInput takes a weak pointer to it.
std::shared_ptr<SimDevice> SimDevice::Create(const SystemSpec& spec) {
  auto device = std::shared_ptr<SimDevice>(new SimDevice(spec));
  device->PowerOn();
  return device;
}

// The file name is built from _spec, not from the parameter, which has been moved from by then;
// this works because _spec is declared before _nv_memory. The state directory is read once here,
// so changing it later doesn't move the file of an existing device.
SimDevice::SimDevice(SystemSpec spec)
    : _spec(std::move(spec)),
      _nv_memory(Control::Instance().StateDirectory() / FileNameFor(_spec)),
      _power_on(std::chrono::steady_clock::now()) {}

// Restores the two saved records independently: if one is absent or invalid, its part of the state
// keeps its defaults and the other is still applied. _nv keeps what was loaded in either case.
void SimDevice::PowerOn() {
  std::lock_guard lock(_mutex);
  _nv = _nv_memory.Load();
  if (_nv.vco_state && ValidVco(*_nv.vco_state)) _vco = *_nv.vco_state;
  if (_nv.startup && ValidStartup(*_nv.startup)) {
    const auto& s = *_nv.startup;
    _signal.dds_power = s.dds_power;
    _signal.wipers = {s.amplitude_ch1, s.amplitude_ch2};
    _signal.amplitude_source = s.amplitude_source;
    _signal.amplifier = s.rf_gate;
    _signal.amplitude_compensation = s.amplitude_compensation;
    _signal.phase_compensation = s.phase_compensation;
  }
  // Gives GetVoltageInputDataStr something to return before the first read has completed. It comes
  // after the restore because the sample depends on _vco.
  _latest_reading = SampleInputs(0.0, _vco);
}

// Maps each command name to its handler and to whether a connection is required. The System, Ctlr
// and Synth commands work while disconnected; the VCO, SignalPath and SystemFunc ones do not. A
// name that is not in the table fails in Execute.
const std::map<std::string, SimDevice::Operation>& SimDevice::Operations() {
  static const std::map<std::string, Operation> operations = {
      {"System.Connect", {&SimDevice::Connect, false}},
      {"System.Open", {&SimDevice::Open, false}},
      {"System.Disconnect", {&SimDevice::Disconnect, false}},
      {"System.ConnPort", {&SimDevice::ConnPort, false}},
      {"Ctlr.Model", {&SimDevice::CtlrModel, false}},
      {"Ctlr.Description", {&SimDevice::CtlrDescription, false}},
      {"Ctlr.GetVersion", {&SimDevice::CtlrVersion, false}},
      {"Ctlr.IsValid", {&SimDevice::CtlrValid, false}},
      {"Synth.Model", {&SimDevice::SynthModel, false}},
      {"Synth.Description", {&SimDevice::SynthDescription, false}},
      {"Synth.GetVersion", {&SimDevice::SynthVersion, false}},
      {"Synth.IsValid", {&SimDevice::SynthValid, false}},
      {"VCO.ConfigureCICFilter", {&SimDevice::ConfigureCIC, true}},
      {"VCO.ConfigureIIRFilter", {&SimDevice::ConfigureIIR, true}},
      {"VCO.SetFrequencyRange", {&SimDevice::SetFrequencyRange, true}},
      {"VCO.SetAmplitudeRange", {&SimDevice::SetAmplitudeRange, true}},
      {"VCO.SetConstantFrequency", {&SimDevice::SetConstantFrequency, true}},
      {"VCO.SetConstantAmplitude", {&SimDevice::SetConstantAmplitude, true}},
      {"VCO.ApplyDigitalGain", {&SimDevice::ApplyDigitalGain, true}},
      {"VCO.Route", {&SimDevice::Route, true}},
      {"VCO.TrackingMode", {&SimDevice::TrackingMode, true}},
      {"VCO.RFMute", {&SimDevice::RFMute, true}},
      {"VCO.SaveStartupState", {&SimDevice::SaveStartupState, true}},
      {"VCO.ReadVoltageInput", {&SimDevice::ReadVoltageInput, true}},
      {"VCO.GetVoltageInputDataStr", {&SimDevice::GetVoltageInputData, true}},
      {"SignalPath.UpdateDDSPowerLevel", {&SimDevice::UpdateDDSPowerLevel, true}},
      {"SignalPath.UpdateRFAmplitude", {&SimDevice::UpdateRFAmplitude, true}},
      {"SignalPath.EnableImagePathCompensation", {&SimDevice::EnableImagePathCompensation, true}},
      {"SignalPath.PhaseResync", {&SimDevice::PhaseResync, true}},
      {"SystemFunc.EnableAmplifier", {&SimDevice::EnableAmplifier, true}},
      {"SystemFunc.StoreStartupConfig", {&SimDevice::StoreStartupConfig, true}},
  };
  return operations;
}

// Runs one command and journals it whether it succeeds, returns false or throws Error. Unknown
// commands are journalled as failed too.
Reply SimDevice::Execute(const Command& command) {
  JournalEntry entry{_spec.port, command.op, {}, JournalEntry::Outcome::Ok};
  for (const auto& arg : command.args) entry.args.push_back(ArgText(arg));

  const auto& operations = Operations();
  const auto found = operations.find(command.op);
  // Asked for before the command is checked, so a fault can be taken by a command that would have
  // failed anyway.
  const auto fault = Control::Instance().TakeFault(command.op, _spec.port);

  // Held until the handler has finished and the entry is recorded, so the journal shows this
  // device's commands in the order they ran.
  std::lock_guard lock(_mutex);
  try {
    if (found == operations.end()) throw Error("Unsupported command " + command.op);
    Reply reply = Run(found->second, command, fault);
    // Any false reply counts, including a plain answer: Ctlr.IsValid on a disconnected system is
    // journalled as ReturnedFalse.
    if (const auto* result = std::get_if<bool>(&reply); result && !*result) {
      entry.outcome = JournalEntry::Outcome::ReturnedFalse;
    }
    Control::Instance().Record(std::move(entry));
    return reply;
  } catch (const Error&) {
    entry.outcome = JournalEntry::Outcome::Failed;
    Control::Instance().Record(std::move(entry));
    throw;
  }
}

// Faults come before the connection check, so an injected one shows even on a disconnected system,
// and the handler doesn't run: with ReturnFalse on System.Connect the caller gets false and the
// system stays disconnected. Other kinds are passed on to the handler, and ReadVoltageInput is the
// one that acts on them.
Reply SimDevice::Run(const Operation& operation, const Command& command,
                     const std::optional<Fault>& fault) {
  if (fault && fault->kind == Fault::Kind::Throw) throw Error(fault->text);
  if (fault && fault->kind == Fault::Kind::ReturnFalse) return false;
  if (operation.needs_connection) RequireConnection();
  return (this->*operation.handler)(command.args, fault);
}

void SimDevice::RequireConnection() const {
  if (!_connected) throw Error("System " + _spec.port + " is not connected");
}

void SimDevice::Subscribe(EventSource source, int message, std::shared_ptr<IEventHandler> handler) {
  // Comes first because it throws on an unknown event or injected fault, and then the handler must
  // not be added.
  RecordSubscription(source == Kor::detail::kSystemSource
                         ? "VCO.VCOEventSubscribe"
                         : "CompensationTableDownload.EventSubscribe",
                     message);
  _subscriptions.Add(source, message, std::move(handler));
}

void SimDevice::Unsubscribe(EventSource source, int message,
                            const std::shared_ptr<IEventHandler>& handler) {
  // As in Subscribe, a throw here skips the next step, so after a failed unsubscribe the handler
  // is still registered.
  RecordSubscription(source == Kor::detail::kSystemSource
                         ? "VCO.VCOEventUnsubscribe"
                         : "CompensationTableDownload.EventUnsubscribe",
                     message);
  _subscriptions.Remove(source, message, handler);
}

// Subscriptions live in the library, not in the device, but they are journalled and can be made
// to fail like commands so that callers' handling of them can be tested.
void SimDevice::RecordSubscription(const std::string& op, int message) {
  const char* name = EventName(message);
  // An unknown event is journalled by its number, since it has no name.
  JournalEntry entry{
      _spec.port, op, {name ? name : std::to_string(message)}, JournalEntry::Outcome::Ok};
  const auto fault = Control::Instance().TakeFault(op, _spec.port);
  std::string failure;
  if (!name) failure = "Unknown event id " + std::to_string(message);
  // Placed after the unknown-id test so that the text of an injected fault wins when both apply.
  if (fault && fault->kind == Fault::Kind::Throw) failure = fault->text;
  if (!failure.empty()) entry.outcome = JournalEntry::Outcome::Failed;
  // Recorded before the throw, or a failed subscription would leave no trace in the journal.
  Control::Instance().Record(std::move(entry));
  if (!failure.empty()) throw Error(failure);
}

// Counts from construction on a steady clock, so neither reconnecting nor a change of the system
// time makes the sampled signals jump.
double SimDevice::SecondsSincePowerOn() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - _power_on).count();
}

// ---- System and units ----

Reply SimDevice::Connect(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  // Connecting twice is harmless: the second call succeeds at once without the connect delay.
  if (_connected) return {};
  // A system marked OpenSucceeds answers only after System.Open has been called; a Reachable one
  // needs no such step, as connecting opens the port itself.
  const bool reachable =
      _spec.reach == Reach::Reachable || (_spec.reach == Reach::OpenSucceeds && _port_open);
  if (!reachable) {
    throw Error("No answer from the controller on " + _spec.port + " (timed out)");
  }
  // Sleeps with _mutex held, so other commands to this device wait until the connection is made.
  std::this_thread::sleep_for(Control::Instance().GetTiming().connect);
  _port_open = true;
  _connected = true;
  return {};
}

// Opens the port only; the system is not connected until System.Connect succeeds. The reach
// setting picks the result: an error, a plain false, or success.
Reply SimDevice::Open(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  switch (_spec.reach) {
    case Reach::OpenFails:
      throw Error("Port " + _spec.port + " cannot be opened: device busy");
    case Reach::OpenFalse:
      return false;
    case Reach::Reachable:
    case Reach::OpenSucceeds:
      break;
  }
  _port_open = true;
  return true;
}

// Closes the port as well, so an OpenSucceeds system needs System.Open again before it can
// reconnect. VCO and signal settings are kept, as are readings.
Reply SimDevice::Disconnect(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  _connected = false;
  _port_open = false;
  return {};
}

Reply SimDevice::ConnPort(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  return _spec.port;
}

Reply SimDevice::CtlrModel(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  return _spec.model;
}

Reply SimDevice::CtlrDescription(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  return DefaultDescription(_spec);
}

Reply SimDevice::CtlrVersion(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  return _spec.controller_fw;
}

Reply SimDevice::CtlrValid(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  return _connected;
}

Reply SimDevice::SynthModel(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  return _spec.model;
}

Reply SimDevice::SynthDescription(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  return _spec.model + " DDS synthesiser module";
}

Reply SimDevice::SynthVersion(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  return _spec.synth_fw;
}

// Needs both the connection and the spec's flag, so a connected system can still report a
// synthesiser that is not valid.
Reply SimDevice::SynthValid(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  return _connected && _spec.synth_valid;
}

// ---- VCO ----

Reply SimDevice::ConfigureCIC(const Args& args, const std::optional<Fault>&) {
  // Both values are parsed before either is stored, so a bad length leaves the filter as it was.
  // The length must be 1-10 even when the filter is being switched off.
  CheckArgCount(args, 2);
  const bool enable = BoolArg(args, 0);
  const auto length =
      IntegerInRange(IntegerArg(args, 1), kMinCicLength, kMaxCicLength, "CIC filter length");
  _vco.cic_enabled = enable;
  _vco.cic_length = length;
  return true;
}

Reply SimDevice::ConfigureIIR(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 3);
  const bool enable = BoolArg(args, 0);
  // Accepts a whole number too, so 50 and 50.0 give the same cut-off.
  const double cutoff = InRange(NumberArg(args, 1), kMinIirCutoffKHz, kMaxIirCutoffKHz,
                                "IIR cut-off frequency", " kHz");
  const auto stages =
      IntegerInRange(IntegerArg(args, 2), kMinIirStages, kMaxIirStages, "IIR stage count");
  _vco.iir_enabled = enable;
  _vco.iir_cutoff_khz = cutoff;
  _vco.iir_stages = stages;
  return true;
}

Reply SimDevice::SetFrequencyRange(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 3);
  const double lower = Frequency(NumberArg(args, 0), "Lower frequency");
  const double upper = Frequency(NumberArg(args, 1), "Upper frequency");
  const auto channels = ChannelsArg(args, 2);
  // An empty or reversed range is answered with false, not an error, and changes nothing. For
  // "ch2", 80 to 120 sets channels[1] and returns true, while 100 to 100 returns false.
  // Out-of-range numbers and bad channels have already thrown by this point.
  if (lower >= upper) return false;
  for (const auto i : channels) {
    _vco.channels[i].freq_lower = lower;
    _vco.channels[i].freq_upper = upper;
  }
  return true;
}

Reply SimDevice::SetAmplitudeRange(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 3);
  const double lower = PercentValue(NumberArg(args, 0), "Lower amplitude");
  const double upper = PercentValue(NumberArg(args, 1), "Upper amplitude");
  const auto channels = ChannelsArg(args, 2);
  // Follows the rule of SetFrequencyRange: 20 to 20 gives false, whereas an upper value of 101 has
  // already thrown.
  if (lower >= upper) return false;
  for (const auto i : channels) {
    _vco.channels[i].amp_lower = lower;
    _vco.channels[i].amp_upper = upper;
  }
  return true;
}

Reply SimDevice::SetConstantFrequency(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 2);
  const double frequency = Frequency(NumberArg(args, 0), "Constant frequency");
  // The channel argument is resolved once, before the first pass, so an unknown channel throws
  // with nothing written.
  for (const auto i : ChannelsArg(args, 1)) _vco.channels[i].constant_freq = frequency;
  return true;
}

Reply SimDevice::SetConstantAmplitude(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 2);
  const double amplitude = PercentValue(NumberArg(args, 0), "Constant amplitude");
  for (const auto i : ChannelsArg(args, 1)) _vco.channels[i].constant_amp = amplitude;
  return true;
}

Reply SimDevice::ApplyDigitalGain(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 1);
  _vco.gain = OneOf(TextArg(args, 0), {"X1", "X2", "X4", "X8"}, "digital gain");
  return true;
}

Reply SimDevice::Route(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 2);
  const auto output = OneOf(TextArg(args, 0), kOutputs, "VCO output");
  // The right side is evaluated first, so an unknown input throws before the map is touched. The
  // output name has been checked already, which keeps the map to the names in kOutputs; ValidVco
  // would reject a saved state with others.
  _vco.route[output] = OneOf(TextArg(args, 1), {"A", "B", "Both"}, "VCO input");
  return true;
}

Reply SimDevice::TrackingMode(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 2);
  const auto output = OneOf(TextArg(args, 0), kOutputs, "VCO output");
  _vco.tracking[output] =
      OneOf(TextArg(args, 1), {"TRACK", "HOLD", "PIN_CONTROLLED", "CONSTANT"}, "tracking mode");
  return true;
}

Reply SimDevice::RFMute(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 2);
  const auto mute = OneOf(TextArg(args, 0), {"UNMUTE", "MUTE", "PIN_CONTROLLED"}, "mute mode");
  // With "all", both channels get the same mode; "ch1" leaves the second as it was.
  for (const auto i : ChannelsArg(args, 1)) _vco.channels[i].mute = mute;
  return true;
}

Reply SimDevice::SaveStartupState(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  // Works on a copy that still holds the startup record and tables, so saving the VCO state
  // doesn't drop them from the file. _nv is replaced only after Save returns; if it throws, memory
  // still shows the earlier contents.
  auto saved = _nv;
  saved.vco_state = _vco;
  _nv_memory.Save(saved);
  _nv = std::move(saved);
  return true;
}

// Starts a conversion and returns true at once; the result arrives later as an event carrying this
// read's number.
Reply SimDevice::ReadVoltageInput(const Args& args, const std::optional<Fault>& fault) {
  CheckArgCount(args, 0);
  // Counts before the fault is considered, so a NoEvent read uses up a number: if read 1 is
  // silenced, the next event carries 2.
  const auto sequence = ++_reads_requested;
  if (fault && fault->kind == Fault::Kind::NoEvent) return true;
  const bool fail = fault && fault->kind == Fault::Kind::FailEvent;
  // The pending callback holds a weak pointer, so it doesn't keep a removed device alive; if the
  // device is gone when the time is up, nothing happens.
  std::weak_ptr<SimDevice> self = weak_from_this();
  Kor::detail::Dispatcher::Instance().Post(Control::Instance().GetTiming().read_voltage,
                                           [self, sequence, fail] {
                                             if (const auto device = self.lock()) {
                                               device->CompleteRead(sequence, fail);
                                             }
                                           });
  return true;
}

// Runs on the library thread once the conversion time has passed.
void SimDevice::CompleteRead(std::uint64_t sequence, bool fail) {
  bool ok = false;
  {
    std::lock_guard lock(_mutex);
    // The connection is tested when the read completes, so disconnecting during the conversion
    // turns it into VCO_READ_FAILED.
    ok = _connected && !fail;
    // Uses the VCO settings of this moment, not those at the time of the request. A failed read
    // leaves the earlier reading in place.
    if (ok) _latest_reading = SampleInputs(SecondsSincePowerOn(), _vco);
  }
  const auto event = ok ? VCOEvents::VCO_UPDATE_AVAILABLE : VCOEvents::VCO_READ_FAILED;
  // Called after the lock has been released: a handler that calls Execute on this device would
  // otherwise deadlock, since the mutex is not recursive.
  _subscriptions.Deliver(Kor::detail::kSystemSource, this, MessageId(event),
                         static_cast<int>(sequence));
}

// Returns the last completed sample and starts no conversion; callers wait for
// VCO_UPDATE_AVAILABLE to get a fresh one.
Reply SimDevice::GetVoltageInputData(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  return _latest_reading;
}

// ---- Signal path and system functions ----

Reply SimDevice::UpdateDDSPowerLevel(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 1);
  _signal.dds_power = PercentValue(NumberArg(args, 0), "DDS power");
  return true;
}

Reply SimDevice::UpdateRFAmplitude(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 3);
  const auto source =
      OneOf(TextArg(args, 0), {"WIPER_1", "WIPER_2", "INDEPENDENT"}, "amplitude control source");
  const double amplitude = PercentValue(NumberArg(args, 1), "RF amplitude");
  const auto channels = ChannelsArg(args, 2);
  // A named wiper decides the target by itself, and the channels are then checked but not used:
  // WIPER_1 with 40 and "ch2" sets wipers[0] to 40. With INDEPENDENT, "ch2" sets wipers[1] and
  // "all" sets both.
  if (source == "WIPER_1") {
    _signal.wipers[0] = amplitude;
  } else if (source == "WIPER_2") {
    _signal.wipers[1] = amplitude;
  } else {
    for (const auto i : channels) _signal.wipers[i] = amplitude;
  }
  _signal.amplitude_source = source;
  return true;
}

Reply SimDevice::EnableImagePathCompensation(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 2);
  const auto amplitude = OneOf(TextArg(args, 0), {"ACTIVE", "BYPASS"}, "compensation setting");
  const auto phase = OneOf(TextArg(args, 1), {"ACTIVE", "BYPASS"}, "compensation setting");
  // Stored only after both settings have been parsed, so a bad phase setting can't leave amplitude
  // changed alone.
  _signal.amplitude_compensation = amplitude;
  _signal.phase_compensation = phase;
  return true;
}

Reply SimDevice::PhaseResync(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 0);
  // The only effect is this count, which is readable as "sp.phase_resyncs".
  ++_signal.phase_resyncs;
  return true;
}

Reply SimDevice::EnableAmplifier(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 1);
  _signal.amplifier = BoolArg(args, 0);
  return true;
}

// Changes non-volatile memory only. The running signal settings stay as they are until a new
// device object powers on and loads the record.
Reply SimDevice::StoreStartupConfig(const Args& args, const std::optional<Fault>&) {
  CheckArgCount(args, 8);
  StartupRecord record;
  record.dds_power = PercentValue(NumberArg(args, 0), "Startup DDS power");
  record.amplitude_ch1 = PercentValue(NumberArg(args, 1), "Startup CH1 amplitude");
  record.amplitude_ch2 = PercentValue(NumberArg(args, 2), "Startup CH2 amplitude");
  record.amplitude_source =
      OneOf(TextArg(args, 3), {"WIPER_1", "WIPER_2", "INDEPENDENT"}, "amplitude control source");
  record.rf_gate = BoolArg(args, 4);
  record.amplitude_compensation =
      OneOf(TextArg(args, 5), {"ACTIVE", "BYPASS"}, "compensation setting");
  record.phase_compensation = OneOf(TextArg(args, 6), {"ACTIVE", "BYPASS"}, "compensation setting");
  record.phase_resync_on_startup = BoolArg(args, 7);
  // The same copy, save, then replace order as in SaveStartupState, here keeping the saved VCO
  // state and tables.
  auto saved = _nv;
  saved.startup = record;
  _nv_memory.Save(saved);
  _nv = std::move(saved);
  return true;
}

// ---- State for assertions ----

std::optional<std::string> SimDevice::StateValue(const std::string& key) {
  // Taken here because StateMap reads the guarded fields without locking.
  std::lock_guard lock(_mutex);
  const auto state = StateMap();
  const auto found = state.find(key);
  if (found == state.end()) return std::nullopt;
  return found->second;
}

// Builds the whole map afresh for each lookup, with numbers in the form NumberText gives. Example:
// a range of 80 to 120 on the first channel appears as "vco.freq_range.ch1" with the value
// "80,120".
std::map<std::string, std::string> SimDevice::StateMap() const {
  std::map<std::string, std::string> state;
  const auto flag = [](bool value) { return std::string(value ? "on" : "off"); };
  state["connected"] = flag(_connected);
  for (std::size_t i = 0; i < _vco.channels.size(); ++i) {
    const auto& c = _vco.channels[i];
    const auto ch = ".ch" + std::to_string(i + 1);
    state["vco.freq_range" + ch] = NumberText(c.freq_lower) + "," + NumberText(c.freq_upper);
    state["vco.amp_range" + ch] = NumberText(c.amp_lower) + "," + NumberText(c.amp_upper);
    state["vco.constant_freq" + ch] = NumberText(c.constant_freq);
    state["vco.constant_amp" + ch] = NumberText(c.constant_amp);
    state["vco.mute" + ch] = c.mute;
  }
  for (const auto& [output, input] : _vco.route) state["vco.route." + output] = input;
  for (const auto& [output, mode] : _vco.tracking) state["vco.tracking." + output] = mode;
  state["vco.gain"] = _vco.gain;
  // Switch and length share one value, for instance "on,4".
  state["vco.cic"] = flag(_vco.cic_enabled) + "," + std::to_string(_vco.cic_length);
  state["vco.iir"] = flag(_vco.iir_enabled) + "," + NumberText(_vco.iir_cutoff_khz) + "," +
                     std::to_string(_vco.iir_stages);
  state["sp.dds"] = NumberText(_signal.dds_power);
  state["sp.wiper1"] = NumberText(_signal.wipers[0]);
  state["sp.wiper2"] = NumberText(_signal.wipers[1]);
  state["sp.amplitude_source"] = _signal.amplitude_source;
  state["sp.compensation.amplitude"] = _signal.amplitude_compensation;
  state["sp.compensation.phase"] = _signal.phase_compensation;
  state["sp.phase_resyncs"] = std::to_string(_signal.phase_resyncs);
  state["sys.amplifier"] = flag(_signal.amplifier);
  state["nv.file"] = _nv_memory.File().string();
  state["nv.vco_state"] = _nv.vco_state ? "saved" : "none";
  // The keys depend on what is stored: with a record there are separate "nv.startup." entries and
  // no "nv.startup" itself; without one, only "nv.startup" exists, with the value "none".
  if (_nv.startup) {
    const auto& s = *_nv.startup;
    state["nv.startup.dds"] = NumberText(s.dds_power);
    state["nv.startup.ch1"] = NumberText(s.amplitude_ch1);
    state["nv.startup.ch2"] = NumberText(s.amplitude_ch2);
    state["nv.startup.source"] = s.amplitude_source;
    state["nv.startup.rf_gate"] = flag(s.rf_gate);
    state["nv.startup.amplitude_compensation"] = s.amplitude_compensation;
    state["nv.startup.phase_compensation"] = s.phase_compensation;
  } else {
    state["nv.startup"] = "none";
  }
  state["nv.tables"] = std::to_string(_nv.tables.size());
  return state;
}

}  // namespace Kor::Sim::detail
