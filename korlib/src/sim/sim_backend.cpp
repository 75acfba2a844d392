// Execution of commands on a simulated device, and delivery of its events.
#include "sim/sim_backend.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "dispatcher.h"
#include "scpi/enum_names.h"
#include "sim/text_limits.h"

namespace Kor::Sim::detail {

namespace {

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// What loaded of a memory whose file was not read whole.
std::string KeptText(const NvContents& kept) {
  std::vector<std::string> parts;
  if (kept.startup) parts.emplace_back("startup configuration");
  if (kept.vco_state) parts.emplace_back("saved VCO state");
  if (!kept.tables.empty()) {
    parts.push_back(std::to_string(kept.tables.size()) +
                    (kept.tables.size() == 1 ? " table" : " tables"));
  }
  if (parts.empty()) return "factory defaults in its place";
  return "kept " + Joined(parts) + ", factory defaults for the rest";
}

// One line on standard error: what was lost, what was kept, and where the damaged file went.
void ReportMemoryProblems(const std::string& port, const std::filesystem::path& file,
                          const std::vector<std::string>& problems, const NvContents& kept,
                          const std::string& aside) {
  if (problems.empty()) return;
  // At most a few of the lost parts by name: a file can hold thousands of tables.
  constexpr std::size_t kNamed = 4;
  std::string text;
  for (std::size_t i = 0; i < problems.size() && i < kNamed; ++i) {
    text += (text.empty() ? "" : "; ") + problems[i];
  }
  if (problems.size() > kNamed) text += "; " + std::to_string(problems.size() - kNamed) + " more";
  text += "; " + KeptText(kept);
  if (!aside.empty()) text += "; " + aside;
  std::fprintf(stderr, "korlib: non-volatile memory of %s (%s): %s\n", Shortened(port).c_str(),
               Shortened(file.string(), 200).c_str(), text.c_str());
}

}  // namespace

std::shared_ptr<SimBackend> SimBackend::Create(const SystemSpec& spec,
                                               const std::filesystem::path& state_directory,
                                               SharedServices services) {
  auto device =
      std::shared_ptr<SimBackend>(new SimBackend(spec, state_directory, std::move(services)));
  NvFileLock::Claim claim{};
  int error = 0;
  device->_file_lock = NvFileLock::TryClaim(device->_memory.File(), claim, error);
  return device;
}

SimBackend::SimBackend(const SystemSpec& spec, const std::filesystem::path& state_directory,
                       SharedServices services)
    : _spec(spec),
      _services(std::move(services)),
      _memory(state_directory / NvFileName(spec.model, spec.port), spec.port),
      _model(spec),
      _power_on(std::chrono::steady_clock::now()) {}

void SimBackend::Load() {
  std::vector<std::string> problems;
  const auto contents = _memory.Load(problems);
  NvContents kept;
  {
    std::lock_guard lock(_mutex);
    const auto ignored = _model.PowerOn(contents);
    problems.insert(problems.end(), ignored.begin(), ignored.end());
    kept = _model.Nv();
    _power_on = std::chrono::steady_clock::now();
  }
  // Only the owner of the memory changes its folder: another process may be using it.
  if (!_file_lock) {
    ReportMemoryProblems(_spec.port, _memory.File(), problems, kept, "");
    return;
  }
  _memory.RemoveStaleTemporaries();
  if (problems.empty()) return;
  ReportMemoryProblems(_spec.port, _memory.File(), problems, kept, KeepDamagedFile(kept));
}

// Before anything is written, the damaged file goes aside and what loaded of it becomes the
// memory file, so that the next store cannot take the rest with it.
std::string SimBackend::KeepDamagedFile(const NvContents& kept) {
  std::optional<std::filesystem::path> aside;
  try {
    aside = _memory.KeepAside();
  } catch (const Error& error) {
    return std::string("the damaged file could not be kept aside (") + error.what() +
           "), so the next store replaces it";
  }
  if (!aside) return "";
  std::string text = "the damaged file is kept as " + Shortened(aside->string(), 200);
  if (kept == NvContents{}) return text;
  try {
    _memory.Save(kept);
  } catch (const Error& error) {
    text += std::string("; what was kept could not be written back (") + error.what() + ")";
  }
  return text;
}

void SimBackend::PowerOnOnce() {
  std::call_once(_powered_on, [this] {
    std::lock_guard storage(_storage_mutex);
    Load();
  });
}

void SimBackend::PowerCycle() {
  bool first = false;
  std::call_once(_powered_on, [&] {
    std::lock_guard storage(_storage_mutex);
    Load();
    first = true;
  });
  if (!first) {
    std::lock_guard storage(_storage_mutex);
    Load();
  }
}

double SimBackend::SecondsSincePowerOn() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - _power_on).count();
}

Reply SimBackend::Execute(const Command& command) {
  JournalEntry entry{.port = _spec.port, .op = std::string(CommandOf(command.op).info->name)};
  for (const auto& arg : command.args) entry.args.push_back(ArgText(arg));
  // Whatever fails inside reaches the caller as Kor::Error with its text, and is journalled.
  const auto failed = [&](const std::string& text) {
    entry.outcome = JournalEntry::Outcome::Failed;
    entry.failure = text;
    Record(std::move(entry));
  };
  try {
    std::optional<Scheduled> later;
    Reply reply = Run(command, later);
    if (const auto* answer = std::get_if<bool>(&reply); answer && !*answer) {
      entry.outcome = JournalEntry::Outcome::ReturnedFalse;
    }
    // The command is journalled before what it leads to, such as its event's handlers' calls.
    Record(std::move(entry));
    if (later) Schedule(std::move(later->completion), command.source, later->fail);
    return reply;
  } catch (const Error& error) {
    failed(error.what());
    throw;
  } catch (const std::exception& error) {
    failed(error.what());
    throw Error(error.what());
  } catch (...) {
    const auto text = entry.op + ": internal failure of the simulated device";
    failed(text);
    throw Error(text);
  }
}

Reply SimBackend::Run(const Command& command, std::optional<Scheduled>& later) {
  PowerOnOnce();
  const auto& spec = CommandOf(command.op);
  const auto& info = *spec.info;
  const auto fault = _services.faults.Take(std::string(info.name), _spec.port);
  if (fault) {
    switch (fault->kind) {
      case Fault::Kind::Throw:
        throw Error(fault->text);
      case Fault::Kind::ReturnFalse:
        return false;
      case Fault::Kind::Deadline:
        throw DeadlineExceeded(fault->text);
      case Fault::Kind::ConnectionLost: {
        std::lock_guard lock(_mutex);
        _model.SetConnected(false);
        throw ConnectionLost(fault->text);
      }
      case Fault::Kind::NoEvent:
      case Fault::Kind::FailEvent:
        break;
    }
  }
  const ArgReader args(command.args, info.args.size());
  const auto timing = _services.timing();
  Outcome outcome;
  {
    std::lock_guard lock(_mutex);
    if (info.needs_connection) _model.RequireConnection();
    outcome = spec.run(_model, args, timing);
  }
  if (outcome.claims_memory) ClaimMemory();
  if (outcome.busy.count() > 0)
    WaitDeviceTime(outcome.busy, command.timeout, std::string(info.name));
  if (outcome.after_busy) {
    std::lock_guard lock(_mutex);
    outcome.after_busy(_model);
  }
  if (outcome.store) Store(outcome.store);
  if (outcome.completion && !(fault && fault->kind == Fault::Kind::NoEvent)) {
    later =
        Scheduled{std::move(*outcome.completion), fault && fault->kind == Fault::Kind::FailEvent};
  }
  return outcome.reply;
}

void SimBackend::Record(JournalEntry entry) { _services.journal.Record(std::move(entry)); }

void SimBackend::ClaimMemory() {
  std::lock_guard storage(_storage_mutex);
  if (_file_lock) return;
  NvFileLock::Claim claim{};
  int error = 0;
  _file_lock = NvFileLock::TryClaim(_memory.File(), claim, error);
  if (claim == NvFileLock::Claim::Busy) {
    throw Error("System " + Shortened(_spec.port) +
                " is in use by another process (its non-volatile memory is locked)");
  }
  // Without the lock, nothing would keep a second process from owning the device too.
  if (claim == NvFileLock::Claim::Unavailable) {
    throw Error("System " + Shortened(_spec.port) +
                " cannot be connected: its non-volatile memory cannot be locked (" +
                Shortened(NvFileLock::LockFile(_memory.File()).string(), 200) + ": " +
                std::strerror(error) + ")");
  }
  // The other process has let go: what it stored is the device's memory now.
  if (_file_lock) Load();
}

// The device takes time; the caller waits for it holding no lock, so other commands and events
// of this device and of every other device go on meanwhile.
void SimBackend::WaitDeviceTime(std::chrono::milliseconds busy, std::chrono::milliseconds timeout,
                                const std::string& op) {
  if (busy > timeout) {
    std::this_thread::sleep_for(timeout);
    throw DeadlineExceeded(op + ": no answer from " + Shortened(_spec.port) + " within " +
                           std::to_string(timeout.count()) + " ms");
  }
  std::this_thread::sleep_for(busy);
}

void SimBackend::Store(const std::function<NvContents(const DeviceModel&, NvContents)>& change) {
  std::lock_guard storage(_storage_mutex);
  NvContents contents;
  {
    std::lock_guard lock(_mutex);
    contents = change(_model, _model.Nv());
  }
  _memory.Save(contents);
  std::lock_guard lock(_mutex);
  _model.CommitNv(std::move(contents));
}

void SimBackend::Schedule(Completion completion, EventSource source, bool fail) {
  std::weak_ptr<SimBackend> self = weak_from_this();
  Kor::detail::Dispatcher::Instance().Post(
      completion.delay, [self, source, fail, finish = std::move(completion.finish)] {
        const auto device = self.lock();
        if (!device) return;
        RaisedEvent event;
        {
          std::lock_guard lock(device->_mutex);
          event = finish(device->_model, device->SecondsSincePowerOn(), fail);
        }
        device->_subscriptions.Deliver(source, event.message, event.params);
      });
}

EventSource SimBackend::OpenEventSource(void* sender) { return _subscriptions.Open(sender); }

void SimBackend::CloseEventSource(EventSource source) noexcept { _subscriptions.Close(source); }

// Subscriptions live in the library, not in the device, but they are journalled and can be made
// to fail like commands so that callers' handling of them can be tested.
void SimBackend::SubscriptionCall(const std::string& op, int message,
                                  const std::function<void()>& change) {
  const char* name = Kor::detail::EventName(message);
  JournalEntry entry{.port = _spec.port, .op = op, .args = {name ? name : std::to_string(message)}};
  try {
    if (const auto fault = _services.faults.Take(op, _spec.port)) throw Error(fault->text);
    if (!name) throw Error("Unknown event id " + std::to_string(message));
    change();
  } catch (const Error& error) {
    entry.outcome = JournalEntry::Outcome::Failed;
    entry.failure = error.what();
    Record(std::move(entry));
    throw;
  }
  Record(std::move(entry));
}

void SimBackend::Subscribe(const std::string& op, EventSource source, int message,
                           const std::shared_ptr<IEventHandler>& handler) {
  SubscriptionCall(op, message, [&] { _subscriptions.Add(source, message, handler); });
}

void SimBackend::Unsubscribe(const std::string& op, EventSource source, int message,
                             const std::shared_ptr<IEventHandler>& handler) {
  SubscriptionCall(op, message, [&] { _subscriptions.Remove(source, message, handler); });
}

std::optional<std::string> SimBackend::StateValue(const std::string& key) {
  if (key == "nv.file") return _memory.File().string();
  PowerOnOnce();
  std::lock_guard lock(_mutex);
  const auto state = _model.StateMap();
  const auto found = state.find(key);
  if (found == state.end()) return std::nullopt;
  return found->second;
}

}  // namespace Kor::Sim::detail
