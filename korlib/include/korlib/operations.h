// The library's device operations, one row each: the operation's name, its arguments with their
// kinds, units and limits, the kind of its answer, the events that end the work it starts, and the
// SCPI header that carries it over the network. The simulated device, the SCPI protocol, kor-server
// and the network client take what they need from these rows, and a front end that offers a
// setting (a panel, the Tango server, a setup file) takes its limits and kinds from here.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "korlib/types.h"

namespace Kor {

// A closed range of a numeric setting: both ends are accepted.
struct Range {
  double low = 0.0;
  double high = 0.0;

  constexpr bool Contains(double value) const noexcept { return value >= low && value <= high; }
  constexpr bool operator==(const Range&) const noexcept = default;
};

// What the Orta accepts. Another model may accept less (the device names its own range when it
// refuses a value).
namespace limits {
inline constexpr Range kFrequencyMHz{1.0, 500.0};
inline constexpr Range kPercent{0.0, 100.0};
inline constexpr Range kPhaseDegrees{-360.0, 360.0};
inline constexpr Range kCicLength{1, 10};
inline constexpr Range kIirCutoffKHz{0.1, 500.0};
inline constexpr Range kIirStages{1, 8};
}  // namespace limits

enum class ArgKind {
  Bool,
  Integer,     // a whole number
  Number,      // a real number
  Enumerator,  // one of the names of `Argument::enumeration`
  Channel,     // an RFChannel: "ch1", "ch2", ... or "all"
  Text,
  Table,  // points of frequency (MHz), amplitude (%) and phase (degrees)
};

// The enumeration whose names an Enumerator argument takes.
enum class Enumeration {
  None,
  VCOInput,
  VCOOutput,
  VCOGain,
  VCOTracking,
  VCOMute,
  AmplitudeControl,
  Compensation,
  FileDefault,
};

// What an operation answers.
enum class ReplyKind { None, Bool, Text, Version, Data, Integer };

struct Argument {
  std::string_view name;  // the parameter's name in the library's API: "filterLength"
  ArgKind kind = ArgKind::Number;
  std::string_view unit = {};       // "MHz", "%", "kHz"; empty when it has none
  std::optional<Range> range = {};  // the accepted values of a number
  Enumeration enumeration = Enumeration::None;
};

// The events that end the work an operation starts on the device: one when the work succeeds,
// one when it fails.
struct CompletionEvents {
  int succeeded = 0;
  int failed = 0;
};

enum class Operation {
  Connect,
  Open,
  Disconnect,
  ConnPort,
  ControllerModel,
  ControllerDescription,
  ControllerVersion,
  ControllerValid,
  SynthModel,
  SynthDescription,
  SynthVersion,
  SynthValid,
  ConfigureCICFilter,
  ConfigureIIRFilter,
  SetFrequencyRange,
  SetAmplitudeRange,
  SetConstantFrequency,
  SetConstantAmplitude,
  ApplyDigitalGain,
  Route,
  TrackingMode,
  RFMute,
  SaveStartupState,
  ReadVoltageInput,
  GetVoltageInputDataStr,
  UpdateDDSPowerLevel,
  UpdateRFAmplitude,
  EnableImagePathCompensation,
  PhaseResync,
  EnableAmplifier,
  StoreStartupConfig,
  StartDownload,
  StartVerify,
  GetVerifyError,
  StoreTable,
};

struct OperationInfo {
  Operation op;
  std::string_view name;  // "VCO.SetFrequencyRange", as the simulated device's journal names it
  std::span<const Argument> args;
  ReplyKind reply = ReplyKind::Bool;
  // False for what a system answers before it is connected (its identity, connecting itself).
  bool needs_connection = true;
  std::optional<CompletionEvents> completion = {};
  std::string_view scpi_header = {};  // long form, short form in capitals: "VCO:FREQuency:RANGe"
};

namespace detail::operation_rows {

using K = ArgKind;
using E = Enumeration;

inline constexpr Argument kCic[] = {{"enable", K::Bool},
                                    {"filterLength", K::Integer, {}, limits::kCicLength}};
inline constexpr Argument kIir[] = {{"enable", K::Bool},
                                    {"freqCutoff", K::Number, "kHz", limits::kIirCutoffKHz},
                                    {"cascadeStages", K::Integer, {}, limits::kIirStages}};
inline constexpr Argument kFrequencyRange[] = {{"lower", K::Number, "MHz", limits::kFrequencyMHz},
                                               {"upper", K::Number, "MHz", limits::kFrequencyMHz},
                                               {"channel", K::Channel}};
inline constexpr Argument kAmplitudeRange[] = {{"lower", K::Number, "%", limits::kPercent},
                                               {"upper", K::Number, "%", limits::kPercent},
                                               {"channel", K::Channel}};
inline constexpr Argument kConstantFrequency[] = {
    {"frequency", K::Number, "MHz", limits::kFrequencyMHz}, {"channel", K::Channel}};
inline constexpr Argument kConstantAmplitude[] = {{"amplitude", K::Number, "%", limits::kPercent},
                                                  {"channel", K::Channel}};
inline constexpr Argument kGain[] = {{"gain", K::Enumerator, {}, {}, E::VCOGain}};
inline constexpr Argument kRoute[] = {{"output", K::Enumerator, {}, {}, E::VCOOutput},
                                      {"input", K::Enumerator, {}, {}, E::VCOInput}};
inline constexpr Argument kTracking[] = {{"output", K::Enumerator, {}, {}, E::VCOOutput},
                                         {"mode", K::Enumerator, {}, {}, E::VCOTracking}};
inline constexpr Argument kMute[] = {{"mute", K::Enumerator, {}, {}, E::VCOMute},
                                     {"channel", K::Channel}};
inline constexpr Argument kDdsPower[] = {{"power", K::Number, "%", limits::kPercent}};
inline constexpr Argument kRfAmplitude[] = {{"source", K::Enumerator, {}, {}, E::AmplitudeControl},
                                            {"amplitude", K::Number, "%", limits::kPercent},
                                            {"channel", K::Channel}};
inline constexpr Argument kImagePath[] = {{"amplitude", K::Enumerator, {}, {}, E::Compensation},
                                          {"phase", K::Enumerator, {}, {}, E::Compensation}};
inline constexpr Argument kAmplifier[] = {{"enable", K::Bool}};
// The fields of a StartupConfiguration, in its order.
inline constexpr Argument kStartup[] = {
    {"DDSPower", K::Number, "%", limits::kPercent},
    {"RFAmplitudeCh1", K::Number, "%", limits::kPercent},
    {"RFAmplitudeCh2", K::Number, "%", limits::kPercent},
    {"AmplitudeControlSource", K::Enumerator, {}, {}, E::AmplitudeControl},
    {"RFGate", K::Bool},
    {"ImageUseAmplitudeCompensation", K::Enumerator, {}, {}, E::Compensation},
    {"ImageUsePhaseCompensation", K::Enumerator, {}, {}, E::Compensation},
    {"PhaseResyncOnStartup", K::Bool}};
inline constexpr Argument kTable[] = {{"table", K::Table}};
inline constexpr Argument kStore[] = {
    {"file", K::Enumerator, {}, {}, E::FileDefault}, {"name", K::Text}, {"table", K::Table}};

inline constexpr std::span<const Argument> kNoArgs{};
inline constexpr CompletionEvents kRead{MessageId(VCOEvents::VCO_UPDATE_AVAILABLE),
                                        MessageId(VCOEvents::VCO_READ_FAILED)};
inline constexpr CompletionEvents kDownload{MessageId(CompensationEvents::DOWNLOAD_FINISHED),
                                            MessageId(CompensationEvents::DOWNLOAD_ERROR)};
inline constexpr CompletionEvents kVerify{MessageId(CompensationEvents::VERIFY_SUCCESS),
                                          MessageId(CompensationEvents::VERIFY_FAIL)};

using O = Operation;
using R = ReplyKind;

// In the order of Operation. A new operation takes its enumerator and its row here, its call in the
// public API, its case in the simulated device's command table (korlib/src/sim/command_table.cpp)
// and its line in docs/scpi.md; the SCPI command, the server and the network client need nothing.
inline constexpr OperationInfo kRows[] = {
    {O::Connect, "System.Connect", kNoArgs, R::None, false, {}, "SYSTem:CONNect"},
    {O::Open, "System.Open", kNoArgs, R::Bool, false, {}, "SYSTem:OPEN"},
    {O::Disconnect, "System.Disconnect", kNoArgs, R::None, false, {}, "SYSTem:DISConnect"},
    {O::ConnPort, "System.ConnPort", kNoArgs, R::Text, false, {}, "SYSTem:PORT"},
    {O::ControllerModel, "Ctlr.Model", kNoArgs, R::Text, false, {}, "CONTroller:MODel"},
    {O::ControllerDescription,
     "Ctlr.Description",
     kNoArgs,
     R::Text,
     false,
     {},
     "CONTroller:DESCription"},
    {O::ControllerVersion, "Ctlr.GetVersion", kNoArgs, R::Version, false, {}, "CONTroller:VERSion"},
    {O::ControllerValid, "Ctlr.IsValid", kNoArgs, R::Bool, false, {}, "CONTroller:VALid"},
    {O::SynthModel, "Synth.Model", kNoArgs, R::Text, false, {}, "SYNThesiser:MODel"},
    {O::SynthDescription,
     "Synth.Description",
     kNoArgs,
     R::Text,
     false,
     {},
     "SYNThesiser:DESCription"},
    {O::SynthVersion, "Synth.GetVersion", kNoArgs, R::Version, false, {}, "SYNThesiser:VERSion"},
    {O::SynthValid, "Synth.IsValid", kNoArgs, R::Bool, false, {}, "SYNThesiser:VALid"},
    {O::ConfigureCICFilter, "VCO.ConfigureCICFilter", kCic, R::Bool, true, {}, "VCO:FILTer:CIC"},
    {O::ConfigureIIRFilter, "VCO.ConfigureIIRFilter", kIir, R::Bool, true, {}, "VCO:FILTer:IIR"},
    {O::SetFrequencyRange,
     "VCO.SetFrequencyRange",
     kFrequencyRange,
     R::Bool,
     true,
     {},
     "VCO:FREQuency:RANGe"},
    {O::SetAmplitudeRange,
     "VCO.SetAmplitudeRange",
     kAmplitudeRange,
     R::Bool,
     true,
     {},
     "VCO:AMPLitude:RANGe"},
    {O::SetConstantFrequency,
     "VCO.SetConstantFrequency",
     kConstantFrequency,
     R::Bool,
     true,
     {},
     "VCO:FREQuency:CONStant"},
    {O::SetConstantAmplitude,
     "VCO.SetConstantAmplitude",
     kConstantAmplitude,
     R::Bool,
     true,
     {},
     "VCO:AMPLitude:CONStant"},
    {O::ApplyDigitalGain, "VCO.ApplyDigitalGain", kGain, R::Bool, true, {}, "VCO:GAIN"},
    {O::Route, "VCO.Route", kRoute, R::Bool, true, {}, "VCO:ROUTe"},
    {O::TrackingMode, "VCO.TrackingMode", kTracking, R::Bool, true, {}, "VCO:TRACking"},
    {O::RFMute, "VCO.RFMute", kMute, R::Bool, true, {}, "VCO:MUTE"},
    {O::SaveStartupState, "VCO.SaveStartupState", kNoArgs, R::Bool, true, {}, "VCO:SAVE"},
    {O::ReadVoltageInput, "VCO.ReadVoltageInput", kNoArgs, R::Bool, true, kRead, "VCO:READ"},
    {O::GetVoltageInputDataStr,
     "VCO.GetVoltageInputDataStr",
     kNoArgs,
     R::Data,
     true,
     {},
     "VCO:DATA"},
    {O::UpdateDDSPowerLevel,
     "SignalPath.UpdateDDSPowerLevel",
     kDdsPower,
     R::Bool,
     true,
     {},
     "SIGNalpath:DDSPower"},
    {O::UpdateRFAmplitude,
     "SignalPath.UpdateRFAmplitude",
     kRfAmplitude,
     R::Bool,
     true,
     {},
     "SIGNalpath:AMPLitude"},
    {O::EnableImagePathCompensation,
     "SignalPath.EnableImagePathCompensation",
     kImagePath,
     R::Bool,
     true,
     {},
     "SIGNalpath:COMPensation"},
    {O::PhaseResync, "SignalPath.PhaseResync", kNoArgs, R::Bool, true, {}, "SIGNalpath:RESYnc"},
    {O::EnableAmplifier,
     "SystemFunc.EnableAmplifier",
     kAmplifier,
     R::Bool,
     true,
     {},
     "FUNCtion:AMPLifier"},
    {O::StoreStartupConfig,
     "SystemFunc.StoreStartupConfig",
     kStartup,
     R::Bool,
     true,
     {},
     "FUNCtion:STARtup:STORe"},
    {O::StartDownload, "CompensationTableDownload.StartDownload", kTable, R::Bool, true, kDownload,
     "COMPensation:DOWNload"},
    {O::StartVerify, "CompensationTableDownload.StartVerify", kTable, R::Bool, true, kVerify,
     "COMPensation:VERify"},
    {O::GetVerifyError,
     "CompensationTableDownload.GetVerifyError",
     kNoArgs,
     R::Integer,
     true,
     {},
     "COMPensation:VERify:ERRor"},
    {O::StoreTable,
     "CompensationTableDownload.Store",
     kStore,
     R::Integer,
     true,
     {},
     "COMPensation:STORe"},
};

constexpr bool InOrder() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<std::size_t>(kRows[i].op) != i) return false;
  }
  return true;
}
static_assert(InOrder(), "the rows must follow the order of Operation");

}  // namespace detail::operation_rows

// Every operation, in the order of Operation.
constexpr std::span<const OperationInfo> Operations() noexcept {
  return detail::operation_rows::kRows;
}

constexpr const OperationInfo& Info(Operation op) noexcept {
  return detail::operation_rows::kRows[static_cast<std::size_t>(op)];
}

// The operation of that name ("VCO.Route"), or nullptr.
constexpr const OperationInfo* FindOperation(std::string_view name) noexcept {
  for (const auto& row : Operations()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace Kor
