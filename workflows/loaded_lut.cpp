// Loading a .lut file through the device library's importer.
#include "workflows/loaded_lut.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace orta {

namespace {

// Channels probed in a per-channel file even when it declares fewer.
constexpr int kMinChannelsProbed = 4;

}  // namespace

LutNotValid::LutNotValid(std::string reason)
    : std::runtime_error("Selected LUT file is not valid."), _reason(std::move(reason)) {}

LoadedLut LoadedLut::load(const std::string& path) {
  return from(Kor::CompensationTableImporter(path));
}

LoadedLut LoadedLut::from(const Kor::CompensationTableImporter& importer) {
  if (!importer.IsValid()) {
    throw LutNotValid(importer.ErrorMessage());
  }
  LoadedLut lut;
  lut._channel_count = importer.Channels();
  lut._lower = importer.LowerFrequency();
  lut._upper = importer.UpperFrequency();
  lut._points = importer.Size();
  if (importer.IsGlobal()) {
    lut._global = importer.RetrieveGlobalLUT();
    return lut;
  }
  for (int channel = 1; channel <= std::max(lut._channel_count, kMinChannelsProbed); ++channel) {
    try {
      Kor::CompensationTable table = importer.RetrieveChannelLUT(Kor::RFChannel(channel));
      if (table.size() > 0) {
        lut._channels.emplace(channel, std::move(table));
      }
    } catch (const std::exception&) {
      // A channel whose table cannot be retrieved (one beyond the declared count) is skipped
      // silently; the others still load.
    }
  }
  if (lut._channels.empty()) {
    throw std::runtime_error("Per-channel LUT detected, but no channel tables could be retrieved.");
  }
  return lut;
}

}  // namespace orta
