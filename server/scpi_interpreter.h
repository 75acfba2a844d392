// What one client connection says to the hosted devices: the common commands, the error queue,
// the choice of device, event sources and subscriptions, and the device commands of the tree.
// Safe to call from one thread at a time; events reach the sink on the library's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_tree.h"
#include "event_token.h"
#include "kor_interface/device_interface.h"
#include "korlib/sim_host.h"
#include "scpi/control_command.h"
#include "scpi/message_framer.h"

namespace orta::server {

using Kor::Net::detail::ControlOp;
using Kor::Net::detail::FindControl;
using Kor::Net::detail::FramedMessage;
using Kor::Net::detail::HeaderIsQuery;
using Kor::Net::detail::kManufacturer;

using Device = Kor::Sim::HostedSystem;

class ScpiInterpreter {
 public:
  static constexpr std::size_t kErrorQueueCapacity = 16;
  static constexpr std::size_t kMaxSources = 64;

  using EventSink = std::function<void(std::string line)>;

  struct Result {
    std::optional<std::string> reply;        // without the line end
    std::optional<EventToken> listen_token;  // the connection asks to carry these events
  };

  // `sink` receives the event lines of this connection's sources; it must be safe on any thread.
  // Without `simulation_control`, the simulation's test controls are refused.
  ScpiInterpreter(std::vector<Device> devices, EventToken token, EventSink sink,
                  bool simulation_control = false);
  ~ScpiInterpreter();
  ScpiInterpreter(const ScpiInterpreter&) = delete;
  ScpiInterpreter& operator=(const ScpiInterpreter&) = delete;

  // Takes the message, whose text goes as soon as it has been parsed.
  Result Execute(FramedMessage message);

 private:
  class Forwarder;
  struct Source {
    std::size_t device = 0;
    Kor::detail::EventSource id = Kor::detail::kNoSource;
    std::shared_ptr<Forwarder> handler;
  };

  std::optional<std::string> Run(ProgramMessage& message, Result& result);
  std::optional<std::string> Control(ControlOp op, const ProgramMessage& message, Result& result);
  std::optional<std::string> SimulationControl(ControlOp op, const ProgramMessage& message);
  void SelectDevice(const std::string& port);
  // Lets the message's parameters go once they are the command's arguments.
  std::string DeviceCommand(ProgramMessage& message);
  std::string OpenSource();
  void CloseSource(std::uint64_t id);
  void Subscription(const ProgramMessage& message, bool subscribe);
  Source& SourceById(const Parameter& parameter);
  void PushError(int code, const std::string& text);

  std::vector<Device> _devices;
  EventToken _token;
  EventSink _sink;
  std::size_t _selected = 0;
  std::deque<std::pair<int, std::string>> _errors;
  std::map<std::uint64_t, Source> _sources;
  std::uint64_t _next_source = 1;
  std::uint64_t _current_source = 0;
  bool _simulation_control;
};

}  // namespace orta::server
