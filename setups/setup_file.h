// The .orta-setup file: a versioned JSON document, read strictly (kind, size, version, every key
// known, every value within what the device and the panels take) before anything is sent.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "setups/setup.h"

namespace orta::setups {

inline constexpr int kFormatVersion = 1;
// A setup is a few kilobytes; anything larger is refused before it is read.
inline constexpr std::size_t kMaxFileBytes = 64 * 1024;
inline constexpr std::string_view kFileSuffix = ".orta-setup";

// What is wrong with a setup document; what() names the key ("settings.dds_power: ...").
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a document; throws SetupError on anything but a valid setup.
Setup ParseSetup(std::string_view text);
// Reads a file: a regular file of at most kMaxFileBytes. Throws SetupError naming the file.
Setup ReadSetupFile(const std::filesystem::path& file);

// The document of a setup, indented, ending in a newline. Absent settings are left out.
std::string SetupText(const Setup& setup);
// Writes the document to a temporary file beside `file` and renames it over `file`, so that a
// failed write leaves the old file whole. Throws SetupError naming the file.
void WriteSetupFile(const std::filesystem::path& file, const Setup& setup);

// Sets one value from a "key=value" text, key a dotted path as in the document
// ("device.port=SIM1", "settings.wipers.ch1=45.5"), where a path that does not start with a
// top-level key of the document is a setting's ("wipers.ch1=45.5"). The value is JSON or, when
// it does not read as JSON, a plain text; null removes the key. The result is checked as a whole
// file would be.
Setup WithAssignment(const Setup& setup, std::string_view assignment);

}  // namespace orta::setups
