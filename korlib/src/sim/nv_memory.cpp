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

}  // namespace

// Field by field, with the member names as keys; a missing key or a value of the wrong type
// makes the whole file count as damaged.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ChannelState, freq_lower, freq_upper, amp_lower, amp_upper,
                                   constant_freq, constant_amp, mute)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(VcoState, channels, route, tracking, gain, cic_enabled,
                                   cic_length, iir_enabled, iir_cutoff_khz, iir_stages)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(StartupRecord, dds_power, amplitude_ch1, amplitude_ch2,
                                   amplitude_source, rf_gate, amplitude_compensation,
                                   phase_compensation, phase_resync_on_startup)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(StoredTable, lower_mhz, upper_mhz, amplitude, phase)

NvMemory::NvMemory(std::filesystem::path file) : _file(std::move(file)) {}

NvContents NvMemory::Load() const {
  std::ifstream in(_file, std::ios::binary);
  if (!in) return {};
  try {
    const json document = json::parse(in);
    if (document.at("format").get<int>() != kFormat) return {};
    NvContents contents;
    if (const auto& s = document.at("startup"); !s.is_null())
      contents.startup = s.get<StartupRecord>();
    if (const auto& v = document.at("vco_state"); !v.is_null()) {
      contents.vco_state = v.get<VcoState>();
    }
    for (const auto& [name, table] : document.at("tables").items()) {
      contents.tables[name] = table.get<StoredTable>();
    }
    return contents;
  } catch (const json::exception&) {
    // A damaged memory behaves like an erased one: the device starts from factory defaults.
    return {};
  }
}

void NvMemory::Save(const NvContents& contents) const {
  json document = {{"format", kFormat},
                   {"startup", contents.startup ? json(*contents.startup) : json()},
                   {"vco_state", contents.vco_state ? json(*contents.vco_state) : json()},
                   {"tables", json::object()}};
  for (const auto& [name, table] : contents.tables) document["tables"][name] = table;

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
