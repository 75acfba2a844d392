// The common commands and the event channel's commands; device commands go through the tree to
// the simulated device, whose failure texts come back unchanged.
#include "scpi_interpreter.h"

#include <charconv>

#include "command_tree.h"
#include "scpi/control_command.h"
#include "scpi/enum_names.h"
#include "scpi/simulation_control.h"
#include "text/number_text.h"

namespace orta::server {

namespace {

// Runs one connection's messages, one at a time. Execute parses a message and hands it to Run,
// which looks for a control command first and otherwise sends the message to the selected device;
// whatever they throw becomes the reply to a query or an entry in the error queue. The selected
// device, the current event source and the open sources are state that later commands depend on.
// Events take another path: a device calls a source's Forwarder, which writes a line to the
// connection's sink.
std::string Version(const Kor::FWVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
}

// An event as a subscription names it: its message id, and whether the VCO's events or the
// table download's hold it.
struct NamedEvent {
  int id = 0;
  bool vco_family = false;
};

// Compares the name exactly with both tables, the VCO's first; an unknown name gives nullopt,
// which Subscription turns into an error.
std::optional<NamedEvent> EventByName(const std::string& name) {
  for (const auto& [value, text] : Kor::detail::EnumNames<Kor::VCOEvents>::table) {
    if (name == text) return NamedEvent{.id = Kor::MessageId(value), .vco_family = true};
  }
  for (const auto& [value, text] : Kor::detail::EnumNames<Kor::CompensationEvents>::table) {
    if (name == text) return NamedEvent{.id = Kor::MessageId(value), .vco_family = false};
  }
  return std::nullopt;
}

// The whole word must be a decimal number that fits 64 bits. "12" gives 12; "12x" is refused
// because parsing stops before the end, and "-1" because an unsigned number takes no sign.
std::uint64_t ParseId(const Parameter& p) {
  std::uint64_t value = 0;
  const auto* end = p.value.data() + p.value.size();
  const auto [stop, error] = std::from_chars(p.value.data(), end, value);
  if (p.kind != Parameter::Kind::Token || p.value.empty() || error != std::errc{} || stop != end) {
    throw ScpiError(scpi_codes::kDataTypeError, "Expected an identifier");
  }
  return value;
}

// The count must match exactly. Control and SimulationControl index the parameters without a check
// of their own, so this has to run before them.
void RequireParameters(const ProgramMessage& message, std::size_t count) {
  if (message.parameters.size() < count) {
    throw ScpiError(scpi_codes::kMissingParameter,
                    message.header + " takes " + std::to_string(count) + " parameters");
  }
  if (message.parameters.size() > count) {
    throw ScpiError(scpi_codes::kParameterNotAllowed,
                    message.header + " takes " + std::to_string(count) + " parameters");
  }
}

}  // namespace

// Turns one source's events into lines: "<source>,<EVENT_NAME>[,<parameters>]".
class ScpiInterpreter::Forwarder : public Kor::IEventHandler {
 public:
  Forwarder(std::uint64_t id, EventSink sink) : _id(id), _sink(std::move(sink)) {}

  void EventAction(void*, int message) override { Send(message, std::monostate{}); }
  void EventAction(void*, int message, int param) override { Send(message, param); }
  void EventAction(void*, int message, int param, int param2) override {
    Send(message, Kor::detail::IntPair{param, param2});
  }
  void EventAction(void*, int message, double param) override { Send(message, param); }
  void EventAction(void*, int message, int param, const std::vector<std::uint8_t>& data) override {
    Send(message, Kor::detail::IntData{param, data});
  }

 private:
  // The overloads above differ only in how they wrap their parameters; all of them end here, and
  // the sender's pointer is ignored.
  void Send(int message, const Kor::detail::EventParams& params) {
    _sink(WriteEventLine(_id, message, params));
  }

  // The number the client knows the source by, not the one the device gave it.
  std::uint64_t _id;
  EventSink _sink;
};

ScpiInterpreter::ScpiInterpreter(std::vector<Device> devices, EventToken token, EventSink sink,
                                 bool simulation_control)
    : _devices(std::move(devices)),
      _token(token),
      _sink(std::move(sink)),
      _simulation_control(simulation_control) {}

// Sources the client left open are closed at their devices, which would otherwise keep them after
// the connection has gone.
ScpiInterpreter::~ScpiInterpreter() {
  for (const auto& [id, source] : _sources)
    _devices[source.device].device->CloseEventSource(source.id);
}

// When the queue is full the new error is lost and the newest entry becomes the overflow mark, so
// the oldest errors, which usually explain the rest, survive and the queue never grows past its
// capacity.
void ScpiInterpreter::PushError(int code, const std::string& text) {
  if (_errors.size() >= kErrorQueueCapacity) {
    _errors.back() = {scpi_codes::kQueueOverflow, "Queue overflow"};
    return;
  }
  _errors.emplace_back(code, text);
}

ScpiInterpreter::Result ScpiInterpreter::Execute(FramedMessage framed) {
  Result result;
  // Known before anything else is read: a query always answers, whatever is wrong after its
  // header, so that a client waiting for its response is never left hanging.
  const bool query = HeaderIsQuery(framed.text);
  // The handlers below only fill in these two, so that a single place decides where an error goes.
  int code = 0;
  std::string text;
  try {
    // Tested before parsing, so that no part of an oversized message is run.
    if (framed.too_long) {
      throw ScpiError(scpi_codes::kTooMuchData, "Message longer than the server accepts");
    }
    auto message = ParseMessage(framed.text);
    // Its blocks are in the message now, and they go in turn once they are the command's
    // arguments: a table is held once while it is run, not three times, on each of the
    // connections that may run one at once.
    std::string().swap(framed.text);
    // An empty message is not an error: nothing runs, and there is neither a reply nor a queue
    // entry.
    if (message.header.empty()) return result;
    result.reply = Run(message, result);
    // Device commands return a text even when nothing was asked, and a client that sent no query
    // would take it for the answer to its next one.
    if (!query) result.reply.reset();
    return result;
  } catch (const ScpiError& error) {
    code = error.Code();
    text = error.what();
  } catch (const Kor::DeadlineExceeded& error) {
    code = scpi_codes::kDeadlineExceeded;
    text = error.what();
  } catch (const Kor::ConnectionLost& error) {
    code = scpi_codes::kConnectionLost;
    text = error.what();
  } catch (const std::exception& error) {
    code = scpi_codes::kExecutionError;
    text = error.what();
  }
  // A failed command must not leave the caller a token to act on.
  result.listen_token.reset();
  // An error is reported once: a query carries it in its reply and leaves the queue alone, while
  // any other command, having no reply, queues it for NextError.
  if (query) {
    result.reply = WriteError(code, text);
  } else {
    PushError(code, text);
  }
  return result;
}

// Control commands take precedence over the device tree. Their parameters are counted here; those
// of device commands are left to ReadArgs.
std::optional<std::string> ScpiInterpreter::Run(ProgramMessage& message, Result& result) {
  const auto* control = FindControl(message.header, message.query);
  if (!control) return DeviceCommand(message);
  RequireParameters(message, control->parameters);
  if (IsSimulationControl(control->op)) {
    // Checked for each command, so a connection without the permission gets an error and the
    // simulator is not touched.
    if (!_simulation_control) {
      throw ScpiError(scpi_codes::kUndefinedHeader,
                      "Simulation control is off: kor-server --simulation-control turns it on");
    }
    return SimulationControl(control->op, message);
  }
  return Control(control->op, message, result);
}

// One case per row of the control commands' table; the compiler names a missing one.
std::optional<std::string> ScpiInterpreter::Control(ControlOp op, const ProgramMessage& m,
                                                    Result& result) {
  // SelectDevice sets this index only to a position it has found, so it stays within the list.
  auto& device = _devices[_selected];
  switch (op) {
    case ControlOp::Identify:
      return std::string(kManufacturer) + "," + device.spec.model + "," + device.spec.port + "," +
             Version(device.spec.controller_fw);
    case ControlOp::Reset:
      device.power_cycle();
      return std::nullopt;
    case ControlOp::OperationCompleteQuery:
      return "1";  // commands of a connection run one after another
    case ControlOp::OperationComplete:
      return std::nullopt;
    case ControlOp::ClearStatus:
      _errors.clear();
      return std::nullopt;
    case ControlOp::NextError: {
      if (_errors.empty()) return "0,\"No error\"";
      // A copy, because pop_front destroys the entry before its text is quoted. Two queued errors
      // thus take two queries, and a third answers "No error".
      auto [code, text] = _errors.front();
      _errors.pop_front();
      return std::to_string(code) + "," + Quoted(text);
    }
    case ControlOp::Catalog: {
      std::string list;
      for (const auto& d : _devices) list += (list.empty() ? "" : ",") + Quoted(d.spec.port);
      return list;
    }
    case ControlOp::SelectedDevice:
      return Quoted(device.spec.port);
    case ControlOp::SelectDevice:
      // A port is a word or a string (the library's client quotes it), never a block.
      if (m.parameters[0].kind == Parameter::Kind::Block) {
        throw ScpiError(scpi_codes::kDataTypeError, "Expected an instrument's port, not a block");
      }
      SelectDevice(m.parameters[0].value);
      return std::nullopt;
    case ControlOp::EventToken:
      return _token.Text();
    case ControlOp::Listen:
      // A string or a block is not tried as a token and leaves listen_token unset, so it fails
      // below just as a malformed token does. On success the caller finds the token in the result
      // beside the reply.
      if (m.parameters[0].kind == Parameter::Kind::Token) {
        result.listen_token = EventToken::FromText(m.parameters[0].value);
      }
      if (!result.listen_token) {
        throw ScpiError(
            scpi_codes::kDataTypeError,
            "Expected a token of " + std::to_string(EventToken::kDigits) + " hex digits");
      }
      return "1";
    case ControlOp::OpenSource:
      return OpenSource();
    case ControlOp::CloseSource:
      CloseSource(ParseId(m.parameters[0]));
      return "1";
    case ControlOp::CurrentSource:
      return std::to_string(_current_source);
    case ControlOp::SetSource: {
      // Zero means no current source: it skips the lookup and counts as the selected device's own,
      // so it is accepted at any time. Any other number must name an open source of this
      // connection.
      const auto id = ParseId(m.parameters[0]);
      // Commands raise their events on a source of the device they go to: a source of another
      // device would receive nothing, without a word.
      if (const auto owner = id == 0 ? _selected : SourceById(m.parameters[0]).device;
          owner != _selected) {
        throw ScpiError(scpi_codes::kIllegalParameterValue,
                        "Event source " + std::to_string(id) + " belongs to " +
                            _devices[owner].spec.port + ", not to the selected " +
                            device.spec.port);
      }
      _current_source = id;
      return std::nullopt;
    }
    case ControlOp::Subscribe:
      Subscription(m, true);
      return "1";
    case ControlOp::Unsubscribe:
      Subscription(m, false);
      return "1";
    case ControlOp::SimulationState:
    case ControlOp::InjectFault:
    case ControlOp::ClearFaults:
    case ControlOp::SetTiming:
    case ControlOp::Journal:
    case ControlOp::ClearJournal:
      return SimulationControl(op, m);
  }
  throw ScpiError(scpi_codes::kUndefinedHeader, "Undefined header");
}

// The simulator's controls reach every device of this process, as korlib/sim.h does in a test's.
std::optional<std::string> ScpiInterpreter::SimulationControl(ControlOp op,
                                                              const ProgramMessage& m) {
  switch (op) {
    case ControlOp::SimulationState: {
      // The key is looked up on the selected device, whereas an injected fault names its port in
      // its own parameters.
      const auto value = Kor::Sim::State(_devices[_selected].spec.port, m.parameters[0].value);
      if (!value) throw ScpiError(scpi_codes::kIllegalParameterValue, "No such state key");
      return Block(*value);
    }
    case ControlOp::InjectFault: {
      const auto request = Kor::Net::detail::ReadFault(m.parameters);
      Kor::Sim::InjectFault(request.op, request.fault, request.port);
      return std::nullopt;
    }
    case ControlOp::ClearFaults:
      Kor::Sim::ClearFaults();
      return std::nullopt;
    case ControlOp::SetTiming:
      Kor::Sim::SetTiming(Kor::Net::detail::ReadTiming(m.parameters, Kor::Sim::CurrentTiming()));
      return std::nullopt;
    case ControlOp::Journal:
      return Kor::Net::detail::JournalText(Kor::Sim::Journal());
    case ControlOp::ClearJournal:
      Kor::Sim::ClearJournal();
      return std::nullopt;
    default:
      break;
  }
  throw ScpiError(scpi_codes::kUndefinedHeader, "Undefined header");
}

// On an unknown port the selection stays as it was. The current source is not reset either:
// DeviceCommand ignores it while another device is selected, and it counts again once its own
// device is back.
void ScpiInterpreter::SelectDevice(const std::string& port) {
  for (std::size_t i = 0; i < _devices.size(); ++i) {
    if (_devices[i].spec.port == port) {
      _selected = i;
      return;
    }
  }
  throw ScpiError(scpi_codes::kIllegalParameterValue, "No such instrument");
}

std::string ScpiInterpreter::OpenSource() {
  // Counts the sources open now, so closing one makes room for another.
  if (_sources.size() >= kMaxSources) {
    throw ScpiError(scpi_codes::kExecutionError, "Too many event sources on this connection");
  }
  // Numbers are not given out again, so a late event line or a stale request cannot be taken for a
  // newer source.
  const auto id = _next_source++;
  Source source{.device = _selected, .handler = std::make_shared<Forwarder>(id, _sink)};
  // The device's own id is kept beside the connection's number: the client uses the number, and
  // calls to the device use the id. The source enters the map only after this call, so if it
  // throws there is nothing to undo.
  source.id = _devices[_selected].device->OpenEventSource(this);
  _sources.emplace(id, std::move(source));
  return std::to_string(id);
}

// The reference holds until that source is closed.
ScpiInterpreter::Source& ScpiInterpreter::SourceById(const Parameter& parameter) {
  const auto found = _sources.find(ParseId(parameter));
  if (found == _sources.end()) {
    throw ScpiError(scpi_codes::kIllegalParameterValue, "No such event source");
  }
  return found->second;
}

void ScpiInterpreter::CloseSource(std::uint64_t id) {
  const auto found = _sources.find(id);
  if (found == _sources.end()) {
    throw ScpiError(scpi_codes::kIllegalParameterValue, "No such event source");
  }
  // The device comes first, since the entry about to be erased holds the id it needs.
  _devices[found->second.device].device->CloseEventSource(found->second.id);
  _sources.erase(found);
  // Otherwise CurrentSource would go on reporting a source that no longer exists.
  if (_current_source == id) _current_source = 0;
}

void ScpiInterpreter::Subscription(const ProgramMessage& m, bool subscribe) {
  auto& source = SourceById(m.parameters[0]);
  if (m.parameters[1].kind != Parameter::Kind::Token) {
    throw ScpiError(scpi_codes::kDataTypeError, "Expected an event's name, not a string or block");
  }
  const auto event = EventByName(m.parameters[1].value);
  if (!event) throw ScpiError(scpi_codes::kIllegalParameterValue, "Unknown event name");
  // Completed below to the full name of the call, such as "VCO.VCOEventSubscribe".
  const std::string family = event->vco_family
                                 ? "VCO.VCOEvent"
                                 : "CompensationTableDownload.CompensationTableDownloadEvent";
  // The device the source was opened on, which need not be the selected one.
  auto& device = *_devices[source.device].device;
  if (subscribe) {
    device.Subscribe(family + "Subscribe", source.id, event->id, source.handler);
  } else {
    // Passes the same handler object as the subscription did, since the source keeps it for its
    // whole life.
    device.Unsubscribe(family + "Unsubscribe", source.id, event->id, source.handler);
  }
}

std::string ScpiInterpreter::DeviceCommand(ProgramMessage& m) {
  const auto* entry = FindEntry(m.header);
  if (!entry) throw ScpiError(scpi_codes::kUndefinedHeader, "Undefined header");
  // The arguments must be read before the parameters are freed on the next line.
  Kor::detail::Command command{.op = entry->op, .args = ReadArgs(*entry, m.parameters)};
  // Swapping with an empty vector gives the memory back before the device runs; clear would keep
  // the vector's capacity.
  std::vector<Parameter>().swap(m.parameters);
  // The source goes along only if it belongs to the selected device. With source 3 opened on the
  // first device and the second one selected, the command still runs, but without source 3.
  if (const auto found = _sources.find(_current_source);
      found != _sources.end() && found->second.device == _selected) {
    command.source = found->second.id;
  }
  return WriteReply(_devices[_selected].device->Execute(command));
}

}  // namespace orta::server
