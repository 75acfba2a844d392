// Reading and writing a simulated device's non-volatile memory file (JSON).
#include "sim/nv_memory.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "korlib/types.h"

namespace Kor::Sim::detail {

namespace {

using nlohmann::json;
constexpr int kFormat = 1;

json ToJson(const ChannelState& c) {
  return {{"freq_lower", c.freq_lower},
          {"freq_upper", c.freq_upper},
          {"amp_lower", c.amp_lower},
          {"amp_upper", c.amp_upper},
          {"constant_freq", c.constant_freq},
          {"constant_amp", c.constant_amp},
          {"mute", c.mute}};
}

ChannelState ChannelFrom(const json& j) {
  ChannelState c;
  c.freq_lower = j.at("freq_lower").get<double>();
  c.freq_upper = j.at("freq_upper").get<double>();
  c.amp_lower = j.at("amp_lower").get<double>();
  c.amp_upper = j.at("amp_upper").get<double>();
  c.constant_freq = j.at("constant_freq").get<double>();
  c.constant_amp = j.at("constant_amp").get<double>();
  c.mute = j.at("mute").get<std::string>();
  return c;
}

json ToJson(const VcoState& v) {
  return {{"channels", {ToJson(v.channels[0]), ToJson(v.channels[1])}},
          {"route", v.route},
          {"tracking", v.tracking},
          {"gain", v.gain},
          {"cic_enabled", v.cic_enabled},
          {"cic_length", v.cic_length},
          {"iir_enabled", v.iir_enabled},
          {"iir_cutoff_khz", v.iir_cutoff_khz},
          {"iir_stages", v.iir_stages}};
}

VcoState VcoFrom(const json& j) {
  VcoState v;
  const auto& channels = j.at("channels");
  if (!channels.is_array() || channels.size() != v.channels.size()) {
    throw json::other_error::create(501, "channel count", &j);
  }
  for (std::size_t i = 0; i < v.channels.size(); ++i) v.channels[i] = ChannelFrom(channels[i]);
  v.route = j.at("route").get<std::map<std::string, std::string>>();
  v.tracking = j.at("tracking").get<std::map<std::string, std::string>>();
  v.gain = j.at("gain").get<std::string>();
  v.cic_enabled = j.at("cic_enabled").get<bool>();
  v.cic_length = j.at("cic_length").get<std::int64_t>();
  v.iir_enabled = j.at("iir_enabled").get<bool>();
  v.iir_cutoff_khz = j.at("iir_cutoff_khz").get<double>();
  v.iir_stages = j.at("iir_stages").get<std::int64_t>();
  return v;
}

json ToJson(const StartupRecord& s) {
  return {{"dds_power", s.dds_power},
          {"amplitude_ch1", s.amplitude_ch1},
          {"amplitude_ch2", s.amplitude_ch2},
          {"amplitude_source", s.amplitude_source},
          {"rf_gate", s.rf_gate},
          {"amplitude_compensation", s.amplitude_compensation},
          {"phase_compensation", s.phase_compensation},
          {"phase_resync_on_startup", s.phase_resync_on_startup}};
}

StartupRecord StartupFrom(const json& j) {
  StartupRecord s;
  s.dds_power = j.at("dds_power").get<double>();
  s.amplitude_ch1 = j.at("amplitude_ch1").get<double>();
  s.amplitude_ch2 = j.at("amplitude_ch2").get<double>();
  s.amplitude_source = j.at("amplitude_source").get<std::string>();
  s.rf_gate = j.at("rf_gate").get<bool>();
  s.amplitude_compensation = j.at("amplitude_compensation").get<std::string>();
  s.phase_compensation = j.at("phase_compensation").get<std::string>();
  s.phase_resync_on_startup = j.at("phase_resync_on_startup").get<bool>();
  return s;
}

json ToJson(const StoredTable& t) {
  return {{"lower_mhz", t.lower_mhz},
          {"upper_mhz", t.upper_mhz},
          {"amplitude", t.amplitude},
          {"phase", t.phase}};
}

StoredTable TableFrom(const json& j) {
  StoredTable t;
  t.lower_mhz = j.at("lower_mhz").get<double>();
  t.upper_mhz = j.at("upper_mhz").get<double>();
  t.amplitude = j.at("amplitude").get<std::vector<double>>();
  t.phase = j.at("phase").get<std::vector<double>>();
  return t;
}

}  // namespace

NvMemory::NvMemory(std::filesystem::path file) : _file(std::move(file)) {}

NvContents NvMemory::Load() const {
  std::ifstream in(_file, std::ios::binary);
  if (!in) return {};
  try {
    const json document = json::parse(in);
    if (document.at("format").get<int>() != kFormat) return {};
    NvContents contents;
    if (const auto& s = document.at("startup"); !s.is_null()) contents.startup = StartupFrom(s);
    if (const auto& v = document.at("vco_state"); !v.is_null()) contents.vco_state = VcoFrom(v);
    for (const auto& [name, table] : document.at("tables").items()) {
      contents.tables[name] = TableFrom(table);
    }
    return contents;
  } catch (const json::exception&) {
    // A damaged memory behaves like an erased one: the device starts from factory defaults.
    return {};
  }
}

void NvMemory::Save(const NvContents& contents) const {
  json document = {{"format", kFormat},
                   {"startup", contents.startup ? ToJson(*contents.startup) : json()},
                   {"vco_state", contents.vco_state ? ToJson(*contents.vco_state) : json()},
                   {"tables", json::object()}};
  for (const auto& [name, table] : contents.tables) document["tables"][name] = ToJson(table);

  std::error_code error;
  std::filesystem::create_directories(_file.parent_path(), error);
  if (error) {
    throw Error("Non-volatile memory unavailable (" + _file.parent_path().string() +
                "): " + error.message());
  }
  auto temporary = _file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << document.dump(2) << '\n';
    out.flush();
    if (!out) throw Error("Non-volatile memory write failed (" + temporary.string() + ")");
  }
  std::filesystem::rename(temporary, _file, error);
  if (error) {
    throw Error("Non-volatile memory write failed (" + _file.string() + "): " + error.message());
  }
}

}  // namespace Kor::Sim::detail
