// One simulated system: a controller and an Orta (or Keth) synthesiser behind a backend.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "dispatcher.h"
#include "korlib/sim.h"
#include "sim/device_state.h"
#include "sim/nv_memory.h"

namespace Kor::Sim::detail {

using Kor::detail::Arg;
using Kor::detail::Command;
using Kor::detail::EventSource;
using Kor::detail::Reply;

// Texts of argument values as the journal shows them.
std::string ArgText(const Arg& arg);
std::string NumberText(double value);

// Callers may use a device from several threads: commands and state lookups take _mutex, and
// private methods that touch guarded fields expect it to be held, apart from PowerOn and
// CompleteRead, which lock it themselves. Instances must be owned by a shared_ptr.
class SimDevice : public Kor::detail::Backend, public std::enable_shared_from_this<SimDevice> {
 public:
  // The only way to get a device; it comes back with its saved state already restored.
  static std::shared_ptr<SimDevice> Create(const SystemSpec& spec);

  // Needs no lock, because the spec is const for the life of the device.
  const SystemSpec& Spec() const noexcept { return _spec; }

  // Throws Error on a malformed, unsupported or refused command. It can block for the connect
  // delay, or while another thread's command runs.
  Reply Execute(const Command& command) override;
  // Works without a connection. Handlers are called on the library thread, not on the thread that
  // subscribed.
  void Subscribe(EventSource source, int message, std::shared_ptr<IEventHandler> handler) override;
  void Unsubscribe(EventSource source, int message,
                   const std::shared_ptr<IEventHandler>& handler) override;

  // A named piece of state for assertions (see docs/simulated-device.md).
  std::optional<std::string> StateValue(const std::string& key);

 private:
  using Args = std::vector<Arg>;
  using Handler = Reply (SimDevice::*)(const Args&, const std::optional<Fault>&);
  // A table entry. Run checks needs_connection before it calls the handler, so handlers don't test
  // the connection themselves.
  struct Operation {
    Handler handler;
    bool needs_connection;
  };

  explicit SimDevice(SystemSpec spec);
  static const std::map<std::string, Operation>& Operations();

  // Expects _mutex to be held, as do the handlers it calls; none of them may call Execute, which
  // would lock it again.
  Reply Run(const Operation& operation, const Command& command, const std::optional<Fault>& fault);
  void RequireConnection() const;
  void RecordSubscription(const std::string& op, int message);
  void PowerOn();
  // Reads guarded fields, so the caller must hold _mutex.
  std::map<std::string, std::string> StateMap() const;
  double SecondsSincePowerOn() const;
  // Must be called without _mutex, which it takes itself and releases before delivering the event.
  void CompleteRead(std::uint64_t sequence, bool fail);

  // System and its units.
  Reply Connect(const Args&, const std::optional<Fault>&);
  Reply Open(const Args&, const std::optional<Fault>&);
  Reply Disconnect(const Args&, const std::optional<Fault>&);
  Reply ConnPort(const Args&, const std::optional<Fault>&);
  Reply CtlrModel(const Args&, const std::optional<Fault>&);
  Reply CtlrDescription(const Args&, const std::optional<Fault>&);
  Reply CtlrVersion(const Args&, const std::optional<Fault>&);
  Reply CtlrValid(const Args&, const std::optional<Fault>&);
  Reply SynthModel(const Args&, const std::optional<Fault>&);
  Reply SynthDescription(const Args&, const std::optional<Fault>&);
  Reply SynthVersion(const Args&, const std::optional<Fault>&);
  Reply SynthValid(const Args&, const std::optional<Fault>&);

  // VCO.
  Reply ConfigureCIC(const Args&, const std::optional<Fault>&);
  Reply ConfigureIIR(const Args&, const std::optional<Fault>&);
  Reply SetFrequencyRange(const Args&, const std::optional<Fault>&);
  Reply SetAmplitudeRange(const Args&, const std::optional<Fault>&);
  Reply SetConstantFrequency(const Args&, const std::optional<Fault>&);
  Reply SetConstantAmplitude(const Args&, const std::optional<Fault>&);
  Reply ApplyDigitalGain(const Args&, const std::optional<Fault>&);
  Reply Route(const Args&, const std::optional<Fault>&);
  Reply TrackingMode(const Args&, const std::optional<Fault>&);
  Reply RFMute(const Args&, const std::optional<Fault>&);
  Reply SaveStartupState(const Args&, const std::optional<Fault>&);
  Reply ReadVoltageInput(const Args&, const std::optional<Fault>&);
  Reply GetVoltageInputData(const Args&, const std::optional<Fault>&);

  // Signal path and system functions.
  Reply UpdateDDSPowerLevel(const Args&, const std::optional<Fault>&);
  Reply UpdateRFAmplitude(const Args&, const std::optional<Fault>&);
  Reply EnableImagePathCompensation(const Args&, const std::optional<Fault>&);
  Reply PhaseResync(const Args&, const std::optional<Fault>&);
  Reply EnableAmplifier(const Args&, const std::optional<Fault>&);
  Reply StoreStartupConfig(const Args&, const std::optional<Fault>&);

  // Declared first because the path in _nv_memory is built from it, and members are initialised in
  // this order.
  const SystemSpec _spec;
  const NvMemory _nv_memory;
  const std::chrono::steady_clock::time_point _power_on;
  // Sits above the mutex because it is used without it, both when subscribing and when delivering
  // events.
  Kor::detail::Subscriptions _subscriptions;

  mutable std::mutex _mutex;  // guards everything below
  bool _connected = false;
  // Can be true without _connected, after System.Open alone. Connecting sets both and
  // disconnecting clears both.
  bool _port_open = false;
  // The contents last loaded or successfully saved; the live settings are in _vco and _signal and
  // may differ.
  NvContents _nv;
  VcoState _vco;
  SignalState _signal;
  AnalogDataStr _latest_reading;
  // Number of reads asked for so far, silenced ones included; its new value identifies each read
  // in its event.
  std::uint64_t _reads_requested = 0;
};

}  // namespace Kor::Sim::detail
