// Reading and writing a simulated device's non-volatile memory file (JSON).
#include "sim/nv_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "korlib/types.h"
#include "regular_file.h"
#include "scpi/enum_names.h"
#include "sim/text_limits.h"

// Enumerators are stored by their names, from the library's one table per enumeration.
namespace nlohmann {
template <typename E>
struct adl_serializer<E, std::enable_if_t<std::is_enum_v<E>>> {
  static void to_json(json& j, const E& value) { j = Kor::detail::NameOf(value); }
  static void from_json(const json& j, E& value) {
    const auto parsed = Kor::detail::ParseName<E>(j.get<std::string>());
    if (!parsed) throw Kor::Error("unknown name");
    value = *parsed;
  }
};
}  // namespace nlohmann

namespace Kor::detail {
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(TablePoint, frequency_mhz, amplitude, phase)
}  // namespace Kor::detail

namespace Kor::Sim::detail {

namespace {

using nlohmann::json;
constexpr int kFormat = 2;
// A long port's file name keeps this many bytes of its encoding, then a hash of the whole port.
constexpr std::size_t kMaxEncodedPort = 120;

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// A path as failure texts show it, cut short: the state directory comes from outside.
std::string ShortenedPath(const std::filesystem::path& path) {
  return Shortened(path.string(), 200);
}

// A failed write of the memory, with the path and the system's reason (errno, taken before the
// text is built).
std::string WriteFailed(const std::filesystem::path& path) {
  const int error = errno;
  return SystemError("Non-volatile memory write failed (" + ShortenedPath(path) + ")", error);
}

// Holds a file descriptor and closes it when it goes, unless the owner closed it already.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the whole file, refusing anything that is not a regular file within the capacity.
std::string ReadFile(const std::filesystem::path& file, bool& missing) {
  using Problem = Kor::detail::RegularFile::Problem;
  auto read = Kor::detail::ReadRegularFile(file, kNvCapacityBytes);
  missing = read.problem == Problem::Missing;
  switch (read.problem) {
    case Problem::None:
      return std::move(read.content);
    case Problem::Missing:
    case Problem::CannotOpen:
      throw Error(SystemError("cannot open", read.error));
    case Problem::NotRegular:
      throw Error("not a regular file");
    case Problem::TooLarge:
      throw Error("larger than the memory's " + std::to_string(kNvCapacityBytes) + " bytes");
    case Problem::CannotRead:
      throw Error(SystemError("cannot read", read.error));
  }
  throw Error("cannot read");
}

// Values that JSON cannot hold (NaN, infinity) would come back as null and spoil their section.
void RequireFinite(const json& value) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    throw Error("a value is not a finite number");
  }
  if (value.is_structured()) {
    for (const auto& item : value) RequireFinite(item);
  }
}

// Builds the document as far as the text goes and notes which top-level sections and which
// stored tables were closed before the text ended or went wrong, so that a file cut short by a
// crash, or spoilt part way, still yields what was whole before the damage.
class PartialDocument {
 public:
  explicit PartialDocument(json& root) : _dom(root, false) {}

  bool null() { return Value(_dom.null()); }
  bool boolean(bool value) { return Value(_dom.boolean(value)); }
  bool number_integer(json::number_integer_t value) { return Value(_dom.number_integer(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return Value(_dom.number_unsigned(value)); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return Value(_dom.number_float(value, text));
  }
  bool string(json::string_t& value) { return Value(_dom.string(value)); }
  bool binary(json::binary_t& value) { return Value(_dom.binary(value)); }
  bool start_object(std::size_t elements) { return Open(_dom.start_object(elements)); }
  bool start_array(std::size_t elements) { return Open(_dom.start_array(elements)); }
  bool end_object() { return Close(_dom.end_object()); }
  bool end_array() { return Close(_dom.end_array()); }
  bool key(json::string_t& name) {
    if (_depth == 1) _section = name;
    if (_depth == 2) _table = name;
    return _dom.key(name);
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    _damaged_at = position;
    return false;
  }

  // Where the text stopped being JSON, when it did (a position from 1).
  std::optional<std::size_t> DamagedAt() const { return _damaged_at; }
  bool SectionWhole(const std::string& name) const { return _whole_sections.contains(name); }
  bool TableWhole(const std::string& name) const { return _whole_tables.contains(name); }

 private:
  bool Value(bool go_on) {
    Ended();
    return go_on;
  }
  bool Open(bool go_on) {
    ++_depth;
    return go_on;
  }
  bool Close(bool go_on) {
    --_depth;
    Ended();
    return go_on;
  }
  // A value has ended at the current depth: a section's at 1, a table's at 2 inside "tables".
  void Ended() {
    if (_depth == 1) _whole_sections.insert(_section);
    if (_depth == 2 && _section == "tables") _whole_tables.insert(_table);
  }

  nlohmann::detail::json_sax_dom_parser<json> _dom;
  int _depth = 0;
  std::string _section;
  std::string _table;
  std::set<std::string> _whole_sections;
  std::set<std::string> _whole_tables;
  std::optional<std::size_t> _damaged_at;
};

// The document of the memory file's text; of a damaged text, the sections and tables that were
// whole before the damage, with the damage named in `problems`.
json ParseDocument(const std::string& text, std::vector<std::string>& problems) {
  json document;
  PartialDocument reader(document);
  if (json::sax_parse(text, &reader)) return document;
  const std::size_t at = reader.DamagedAt().value_or(0);
  // Without its format and port nothing in the file can be trusted to be this device's.
  if (!document.is_object() || !reader.SectionWhole("format") || !reader.SectionWhole("port")) {
    throw Error(text.empty() ? "empty" : "not JSON from byte " + std::to_string(at) + " on");
  }
  for (auto section = document.begin(); section != document.end();) {
    section = reader.SectionWhole(section.key()) || section.key() == "tables"
                  ? std::next(section)
                  : document.erase(section);
  }
  if (const auto tables = document.find("tables");
      tables != document.end() && tables->is_object()) {
    for (auto table = tables->begin(); table != tables->end();) {
      table = reader.TableWhole(table.key()) ? std::next(table) : tables->erase(table);
    }
  }
  problems.push_back("not JSON from byte " + std::to_string(at) +
                     " on, so whatever the file held from there is lost");
  return document;
}

template <typename T>
void LoadSection(const json& document, const char* key, std::optional<T>& into, const char* what,
                 std::vector<std::string>& problems) {
  const auto found = document.find(key);
  if (found == document.end() || found->is_null()) return;
  try {
    into = found->template get<T>();
  } catch (const std::exception&) {
    problems.push_back(std::string(what) + " unreadable, left out");
  }
}

void WriteAll(int fd, const std::string& data, const std::string& file) {
  std::size_t written = 0;
  while (written < data.size()) {
    const auto done = ::write(fd, data.data() + written, data.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) throw Error(WriteFailed(file));
    written += static_cast<std::size_t>(done);
  }
}

void SyncDirectory(const std::filesystem::path& directory) {
  Fd dir{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0 || ::fsync(dir.fd) != 0) {
    throw Error(WriteFailed(directory));
  }
}

}  // namespace

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ChannelState, freq_lower, freq_upper, amp_lower, amp_upper,
                                   constant_freq, constant_amp, mute)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(VcoState, channels, route, tracking, gain, cic_enabled,
                                   cic_length, iir_enabled, iir_cutoff_khz, iir_stages)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(StartupRecord, dds_power, amplitude_ch1, amplitude_ch2,
                                   amplitude_source, rf_gate, amplitude_compensation,
                                   phase_compensation, phase_resync_on_startup)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(StoredTable, points)

std::string NvFileName(const std::string& model, const std::string& port) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : port) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (plain) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  if (encoded.size() > kMaxEncodedPort) {
    // File names have a length limit; '~' never appears in a short name, so the two kinds of
    // name cannot meet. The file also records its port, which Load checks.
    std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    for (const char c : port) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    std::string digits(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4)
      digits[static_cast<std::size_t>(i)] = kHex[hash & 0xF];
    encoded = encoded.substr(0, kMaxEncodedPort) + "~" + digits;
  }
  return model + "-" + encoded + ".json";
}

NvMemory::NvMemory(std::filesystem::path file, std::string port)
    : _file(std::move(file)), _port(std::move(port)) {}

NvContents NvMemory::Load(std::vector<std::string>& problems) const {
  const auto problems_before = problems.size();
  NvContents contents;
  json document;
  try {
    bool missing = false;
    std::string text;
    try {
      text = ReadFile(_file, missing);
    } catch (const Error&) {
      if (missing) return contents;
      throw;
    }
    document = ParseDocument(text, problems);
    if (!document.is_object()) throw Error("not a memory file");
    if (document.value("format", 0) != kFormat) throw Error("not a memory file of this version");
    if (document.value("port", std::string()) != _port) throw Error("belongs to another port");
  } catch (const std::exception& error) {
    problems.resize(problems_before);
    problems.push_back(std::string("whole memory unreadable (") + error.what() + ")");
    return contents;
  }
  LoadSection(document, "startup", contents.startup, "startup configuration", problems);
  LoadSection(document, "vco_state", contents.vco_state, "saved VCO state", problems);
  const auto tables = document.find("tables");
  if (tables == document.end() || !tables->is_object()) return contents;
  for (const auto& [name, table] : tables->items()) {
    try {
      CheckStoredName(name);
      contents.tables[name] = table.get<StoredTable>();
    } catch (const std::exception&) {
      problems.push_back("table '" + Shortened(name) + "' unreadable, left out");
    }
  }
  return contents;
}

void NvMemory::Save(const NvContents& contents) const {
  std::string text;
  try {
    json document = {{"format", kFormat},
                     {"port", _port},
                     {"startup", contents.startup ? json(*contents.startup) : json()},
                     {"vco_state", contents.vco_state ? json(*contents.vco_state) : json()},
                     {"tables", json::object()}};
    for (const auto& [name, table] : contents.tables) {
      CheckStoredName(name);
      document["tables"][name] = table;
    }
    RequireFinite(document);
    text = document.dump(1) + '\n';
  } catch (const Error& error) {
    throw Error(std::string("Non-volatile memory refused the data: ") + error.what());
  } catch (const std::exception& error) {
    throw Error(std::string("Non-volatile memory refused the data: ") + error.what());
  }
  if (text.size() > kNvCapacityBytes) {
    throw Error("Non-volatile memory full (" + std::to_string(text.size()) + " bytes needed, " +
                std::to_string(kNvCapacityBytes) + " available)");
  }

  const auto directory = _file.parent_path();
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    throw Error("Non-volatile memory unavailable (" + ShortenedPath(directory) +
                "): " + error.message());
  }
  std::string temporary = (directory / ("." + _file.filename().string() + ".XXXXXX")).string();
  Fd out{::mkostemp(temporary.data(), O_CLOEXEC)};
  if (out.fd < 0) {
    throw Error(WriteFailed(directory));
  }
  // Held while the file is written, so that a cleaner of stale temporary files leaves it alone.
  ::flock(out.fd, LOCK_EX | LOCK_NB);
  try {
    WriteAll(out.fd, text, temporary);
    if (flush_to_disk && ::fsync(out.fd) != 0) {
      throw Error(WriteFailed(temporary));
    }
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) {
      throw Error(WriteFailed(temporary));
    }
    if (before_rename) before_rename();
    if (::rename(temporary.c_str(), _file.c_str()) != 0) {
      throw Error(WriteFailed(_file));
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (flush_to_disk) SyncDirectory(directory);
}

std::filesystem::path NvMemory::DamagedFile(int n) const {
  auto name = _file;
  name += ".damaged-" + std::to_string(n);
  return name;
}

std::optional<std::filesystem::path> NvMemory::KeepAside() const {
  struct stat info {};
  if (::lstat(_file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    return std::nullopt;
  }
  const auto failed = [](const std::filesystem::path& path) {
    return Error(SystemError("cannot move " + ShortenedPath(path), errno));
  };
  // The oldest goes first: a name in the way of a rename would otherwise be replaced silently
  // only if it is a file, and refuse the rename if it is anything else.
  if (::unlink(DamagedFile(kDamagedFilesKept).c_str()) != 0 && errno != ENOENT) {
    throw failed(DamagedFile(kDamagedFilesKept));
  }
  for (int n = kDamagedFilesKept - 1; n >= 1; --n) {
    if (::rename(DamagedFile(n).c_str(), DamagedFile(n + 1).c_str()) != 0 && errno != ENOENT) {
      throw failed(DamagedFile(n));
    }
  }
  if (::rename(_file.c_str(), DamagedFile(1).c_str()) != 0) throw failed(_file);
  return DamagedFile(1);
}

void NvMemory::RemoveStaleTemporaries() const {
  const auto directory = _file.parent_path();
  const std::string prefix = "." + _file.filename().string() + ".";
  constexpr std::size_t kUniqueChars = 6;  // mkstemp's XXXXXX
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const auto name = entries->path().filename().string();
    if (name.size() != prefix.size() + kUniqueChars || !name.starts_with(prefix)) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
      continue;
    }
    // Opened without following a link or blocking, examined, and removed only while this
    // process holds the file's lock: a save under way holds it itself.
    Fd candidate{
        ::open(entries->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    struct stat info {};
    if (candidate.fd < 0 || ::fstat(candidate.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::flock(candidate.fd, LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    struct stat named {};
    if (::lstat(entries->path().c_str(), &named) == 0 && named.st_dev == info.st_dev &&
        named.st_ino == info.st_ino) {
      ::unlink(entries->path().c_str());
    }
  }
}

}  // namespace Kor::Sim::detail
