// The bounded command journal and the trace file.
#include "sim/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim/text_limits.h"

namespace Kor::Sim::detail {

namespace {

// The trace of a program left running for weeks stops here rather than fill the disk.
constexpr std::uint64_t kTraceLimitBytes = std::uint64_t{256} << 20;

std::string UtcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char stamped[48];
  std::snprintf(stamped, sizeof stamped, "%s.%03dZ", text, static_cast<int>(millis));
  return stamped;
}

std::string OneLine(std::string text) {
  for (auto& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::string TraceLine(const JournalEntry& entry) {
  std::string outcome;
  switch (entry.outcome) {
    case JournalEntry::Outcome::Ok:
      outcome = "ok";
      break;
    case JournalEntry::Outcome::ReturnedFalse:
      outcome = "false";
      break;
    case JournalEntry::Outcome::Failed:
      outcome = OneLine(entry.failure.empty() ? "failed" : entry.failure);
      break;
  }
  return UtcTimestamp() + " " + OneLine(Shortened(entry.port)) + " " + OneLine(entry.ToString()) +
         " " + outcome + "\n";
}

TraceFile::TraceFile() {
  if (const char* file = std::getenv("KOR_SIM_TRACE"); file && *file) Open(file);
}

void TraceFile::Open(const std::filesystem::path& file) {
  int fd = -1;
  if (!file.empty()) {
    fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
      std::fprintf(stderr, "korlib: cannot open the command trace %s: %s; not tracing\n",
                   Shortened(file.string(), 200).c_str(), std::strerror(errno));
    }
  }
  std::lock_guard lock(_mutex);
  // The old descriptor stays open: a writer may still be using it, and there is only ever a
  // handful of trace files in a process.
  _fd = fd;
  _written = 0;
}

void TraceFile::Write(const JournalEntry& entry) {
  int fd = -1;
  {
    std::lock_guard lock(_mutex);
    if (_fd < 0) return;
    fd = _fd;
  }
  const auto line = TraceLine(entry);
  std::string text = line;
  {
    std::lock_guard lock(_mutex);
    if (_written >= kTraceLimitBytes) return;
    _written += line.size();
    if (_written >= kTraceLimitBytes)
      text += "trace limit reached; later commands are not traced\n";
  }
  // Lines stay whole with O_APPEND and one write each; a short write is not retried, a trace is
  // no reason to stall a command.
  [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
}

void Journal::Record(JournalEntry entry) {
  _trace.Write(entry);
  std::lock_guard lock(_mutex);
  if (_entries.size() >= kJournalCapacity) _entries.pop_front();
  _entries.push_back(std::move(entry));
}

std::vector<JournalEntry> Journal::Entries() const {
  std::lock_guard lock(_mutex);
  return {_entries.begin(), _entries.end()};
}

void Journal::Clear() {
  std::lock_guard lock(_mutex);
  _entries.clear();
}

}  // namespace Kor::Sim::detail
