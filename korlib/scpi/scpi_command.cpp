// The device commands' headers, and their arguments as the client writes them. Adding a device
// command means adding its line here.
#include "scpi/scpi_command.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "scpi/scpi_message.h"
#include "text/number_text.h"

namespace Kor::Net::detail {

namespace {

// Little-endian binary64, whatever this machine's order: a copy where it is the same.
double ReadDouble(const char* bytes) {
  std::uint64_t bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, bytes, sizeof bits);
  } else {
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return std::bit_cast<double>(bits);
}

// A point in memory is its three binary64 values in wire order: the table is its bytes.
constexpr bool kPointsAreWireBytes = std::endian::native == std::endian::little &&
                                     sizeof(double) == 8 &&
                                     sizeof(Kor::detail::TablePoint) == kTablePointBytes &&
                                     offsetof(Kor::detail::TablePoint, amplitude) == 8 &&
                                     offsetof(Kor::detail::TablePoint, phase) == 16 &&
                                     std::is_trivially_copyable_v<Kor::detail::TablePoint>;

void WriteDouble(double value, char* out) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &bits, sizeof bits);
  } else {
    for (int i = 0; i < 8; ++i, bits >>= 8) out[i] = static_cast<char>(bits & 0xFF);
  }
}

// One argument as the server reads it back (server/command_tree.cpp), appended to the text; a
// table goes in as a block without a copy of its bytes of its own.
void AppendArg(const Kor::detail::Arg& arg, std::string& text) {
  struct Formatter {
    std::string& text;
    void operator()(bool value) const { text += value ? "1" : "0"; }
    void operator()(std::int64_t value) const { text += std::to_string(value); }
    void operator()(double value) const { text += orta::text::NumberText(value); }
    // Quoted, so that no text can start another parameter; a line end would end the command.
    void operator()(const std::string& value) const {
      if (value.find_first_of("\r\n") != std::string::npos) {
        throw Error("A text with a line end cannot be sent to a network device");
      }
      text += Quoted(value);
    }
    void operator()(const Kor::detail::PointTable& table) const {
      AppendBlockHeader(table.size() * kTablePointBytes, text);
      AppendTableBytes(table, text);
    }
  };
  std::visit(Formatter{text}, arg);
}

}  // namespace

std::string DeviceQueryText(const ScpiCommand& command, const std::vector<Kor::detail::Arg>& args) {
  // Room for the whole text and the line end that follows it when sent, so that a table is
  // copied into it once.
  std::size_t table_bytes = 0;
  for (const auto& arg : args) {
    if (const auto* table = std::get_if<Kor::detail::PointTable>(&arg)) {
      table_bytes += table->size() * kTablePointBytes + 16;
    }
  }
  std::string text;
  text.reserve(command.header.size() + 64 + table_bytes);
  text += command.header;
  text += '?';
  for (std::size_t i = 0; i < args.size(); ++i) {
    text += i == 0 ? ' ' : ',';
    AppendArg(args[i], text);
  }
  return text;
}

const std::vector<ScpiCommand>& ScpiCommands() {
  using R = ReplyKind;
  constexpr int ReadDone = MessageId(VCOEvents::VCO_UPDATE_AVAILABLE);
  constexpr int ReadFailed = MessageId(VCOEvents::VCO_READ_FAILED);
  constexpr int DownloadDone = MessageId(CompensationEvents::DOWNLOAD_FINISHED);
  constexpr int DownloadFailed = MessageId(CompensationEvents::DOWNLOAD_ERROR);
  constexpr int VerifyDone = MessageId(CompensationEvents::VERIFY_SUCCESS);
  constexpr int VerifyFailed = MessageId(CompensationEvents::VERIFY_FAIL);
  // Never destroyed: the library's event thread runs to the process's end, and a handler may
  // send a command while the exit handlers run.
  static const auto& commands = *new const std::vector<ScpiCommand>{
      {"SYSTem:CONNect", "System.Connect", "", R::None},
      {"SYSTem:OPEN", "System.Open", "", R::Bool},
      {"SYSTem:DISConnect", "System.Disconnect", "", R::None},
      {"SYSTem:PORT", "System.ConnPort", "", R::Text},
      {"CONTroller:MODel", "Ctlr.Model", "", R::Text},
      {"CONTroller:DESCription", "Ctlr.Description", "", R::Text},
      {"CONTroller:VERSion", "Ctlr.GetVersion", "", R::Version},
      {"CONTroller:VALid", "Ctlr.IsValid", "", R::Bool},
      {"SYNThesiser:MODel", "Synth.Model", "", R::Text},
      {"SYNThesiser:DESCription", "Synth.Description", "", R::Text},
      {"SYNThesiser:VERSion", "Synth.GetVersion", "", R::Version},
      {"SYNThesiser:VALid", "Synth.IsValid", "", R::Bool},
      {"VCO:FILTer:CIC", "VCO.ConfigureCICFilter", "bi"},
      {"VCO:FILTer:IIR", "VCO.ConfigureIIRFilter", "bni"},
      {"VCO:FREQuency:RANGe", "VCO.SetFrequencyRange", "nne"},
      {"VCO:AMPLitude:RANGe", "VCO.SetAmplitudeRange", "nne"},
      {"VCO:FREQuency:CONStant", "VCO.SetConstantFrequency", "ne"},
      {"VCO:AMPLitude:CONStant", "VCO.SetConstantAmplitude", "ne"},
      {"VCO:GAIN", "VCO.ApplyDigitalGain", "e"},
      {"VCO:ROUTe", "VCO.Route", "ee"},
      {"VCO:TRACking", "VCO.TrackingMode", "ee"},
      {"VCO:MUTE", "VCO.RFMute", "ee"},
      {"VCO:SAVE", "VCO.SaveStartupState", ""},
      {"VCO:READ", "VCO.ReadVoltageInput", "", R::Bool, Completion{ReadDone, ReadFailed}},
      {"VCO:DATA", "VCO.GetVoltageInputDataStr", "", R::Data},
      {"SIGNalpath:DDSPower", "SignalPath.UpdateDDSPowerLevel", "n"},
      {"SIGNalpath:AMPLitude", "SignalPath.UpdateRFAmplitude", "ene"},
      {"SIGNalpath:COMPensation", "SignalPath.EnableImagePathCompensation", "ee"},
      {"SIGNalpath:RESYnc", "SignalPath.PhaseResync", ""},
      {"FUNCtion:AMPLifier", "SystemFunc.EnableAmplifier", "b"},
      {"FUNCtion:STARtup:STORe", "SystemFunc.StoreStartupConfig", "nnnebeeb"},
      {"COMPensation:DOWNload", "CompensationTableDownload.StartDownload", "t", R::Bool,
       Completion{DownloadDone, DownloadFailed}},
      {"COMPensation:VERify", "CompensationTableDownload.StartVerify", "t", R::Bool,
       Completion{VerifyDone, VerifyFailed}},
      {"COMPensation:VERify:ERRor", "CompensationTableDownload.GetVerifyError", "", R::Integer},
      {"COMPensation:STORe", "CompensationTableDownload.Store", "eet", R::Integer},
  };
  return commands;
}

const ScpiCommand* CommandForOp(std::string_view op) {
  const auto& commands = ScpiCommands();
  const auto found = std::find_if(commands.begin(), commands.end(),
                                  [&](const ScpiCommand& command) { return command.op == op; });
  return found == commands.end() ? nullptr : &*found;
}

std::optional<int> FailureEventFor(int message) {
  for (const auto& command : ScpiCommands()) {
    if (command.completion &&
        (command.completion->succeeded == message || command.completion->failed == message)) {
      return command.completion->failed;
    }
  }
  return std::nullopt;
}

void AppendTableBytes(const Kor::detail::PointTable& table, std::string& out) {
  if constexpr (kPointsAreWireBytes) {
    out.append(reinterpret_cast<const char*>(table.data()), table.size() * kTablePointBytes);
    return;
  }
  const auto start = out.size();
  out.resize(start + table.size() * kTablePointBytes);
  char* at = out.data() + start;
  for (const auto& point : table) {
    WriteDouble(point.frequency_mhz, at);
    WriteDouble(point.amplitude, at + 8);
    WriteDouble(point.phase, at + 16);
    at += kTablePointBytes;
  }
}

Kor::detail::PointTable FromTableBytes(std::string_view bytes) {
  Kor::detail::PointTable table(bytes.size() / kTablePointBytes);
  if constexpr (kPointsAreWireBytes) {
    if (!table.empty()) std::memcpy(table.data(), bytes.data(), table.size() * kTablePointBytes);
    return table;
  }
  const char* point = bytes.data();
  for (auto& read : table) {
    read = {ReadDouble(point), ReadDouble(point + 8), ReadDouble(point + 16)};
    point += kTablePointBytes;
  }
  return table;
}

}  // namespace Kor::Net::detail
