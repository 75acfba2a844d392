// Download, verify and store of compensation tables, phase by phase, through the device
// library's events.
#include "workflows/table_transfer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <korlib/signal_path.h>

#include "events/kor_events.h"
#include "workflows/step_failure.h"

namespace orta {

namespace {

// The events that end a phase, with the phase's result name, in this order. Every phase waits
// for all four.
struct PhaseResult {
  // The waiter reports an event as an integer message id, so rows are matched through
  // Kor::MessageId(event) and not by the enum value itself.
  Kor::CompensationEvents event;
  const char* name;
};
constexpr std::array<PhaseResult, 4> kResults = {{
    {Kor::CompensationEvents::DOWNLOAD_FINISHED, "download_finished"},
    {Kor::CompensationEvents::DOWNLOAD_ERROR, "download_error"},
    {Kor::CompensationEvents::VERIFY_SUCCESS, "verify_success"},
    {Kor::CompensationEvents::VERIFY_FAIL, "verify_fail"},
}};
// Taken by position: row 0 must stay the finished download and row 2 the successful verification,
// since download_table decides success by comparing with these two names.
constexpr const char* kDownloadFinished = kResults[0].name;
constexpr const char* kVerifySuccess = kResults[2].name;

// An id outside the table still gives a printable result: 17 becomes "unknown:17". That equals
// neither success name, so download_table treats it as a failure and shows the number.
std::string result_name(int message) {
  for (const PhaseResult& result : kResults) {
    if (Kor::MessageId(result.event) == message) {
      return result.name;
    }
  }
  return "unknown:" + std::to_string(message);
}

// Removes a phase's subscriptions however the phase ends, each on its own.
class Subscriptions {
 public:
  // Holds the download by reference, so that object must outlive this one; the waiter is shared.
  Subscriptions(Kor::CompensationTableDownload& download, std::shared_ptr<EventWaiter> waiter)
      : _download(download), _waiter(std::move(waiter)) {}
  ~Subscriptions() {
    for (const PhaseResult& result : kResults) {
      try {
        _download.CompensationTableDownloadEventUnsubscribe(result.event, _waiter);
      } catch (const std::exception&) {
        // Ignored: a removal that fails must not stop the removals after it, and the waiter,
        // which the subscription held, goes with this phase anyway.
      }
    }
  }
  // A copy would remove the same subscriptions a second time when destroyed.
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;

 private:
  Kor::CompensationTableDownload& _download;
  std::shared_ptr<EventWaiter> _waiter;
};

// Hooks are optional, and calling an empty std::function throws std::bad_function_call, hence the
// test.
void call_hook(const std::function<void(const std::string&, TablePhase)>& hook,
               const std::string& label, TablePhase phase) {
  if (hook) {
    hook(label, phase);
  }
}

// Without a signal path nothing is activated. A false answer calls neither hook and the download
// goes on. An exception thrown by activation_failed leaves this function and stops the download
// before its first table.
void activate_paths(Kor::SignalPath* sp, const DownloadHooks& hooks) {
  if (sp == nullptr) {
    return;
  }
  try {
    if (sp->EnableImagePathCompensation(Kor::Compensation::ACTIVE, Kor::Compensation::ACTIVE) &&
        hooks.paths_activated) {
      hooks.paths_activated();
    }
  } catch (const std::exception& failure) {
    // The tables are downloaded even when the paths stay as they were, unless the front end
    // says otherwise.
    if (hooks.activation_failed) {
      hooks.activation_failed(failure);
    }
  }
}

// The leading space lets the sentence be appended to another message. For CH1 and CH2 it gives "
// Downloaded and verified before it: CH1 LUT, CH2 LUT."
std::string finished_before(const std::vector<std::string>& finished) {
  if (finished.empty()) {
    return " No table had been downloaded and verified before it.";
  }
  std::string text = " Downloaded and verified before it: ";
  for (std::size_t i = 0; i < finished.size(); ++i) {
    text += (i == 0 ? "" : ", ") + finished[i] + " LUT";
  }
  return text + ".";
}

}  // namespace

const char* phase_action(TablePhase phase) {
  return phase == TablePhase::Download ? "download" : "verify";
}

std::string global_table_label() { return "global LUT"; }

std::string channel_table_label(int channel) { return "CH" + std::to_string(channel) + " LUT"; }

// A global file counts as one table and gives 2; a file with three channel tables gives 6, and one
// with none gives 0.
int download_phase_count(const LoadedLut& lut) {
  return 2 * (lut.is_global() ? 1 : static_cast<int>(lut.channel_tables().size()));
}

std::string run_table_phase(Kor::CompensationTableDownload& download, TablePhase phase,
                            const std::string& label, const DownloadHooks& hooks) {
  // A new waiter for each phase cannot hold a result left over from the phase before.
  auto waiter = std::make_shared<EventWaiter>();
  std::vector<int> ids;
  for (const PhaseResult& result : kResults) {
    ids.push_back(Kor::MessageId(result.event));
  }
  waiter->listen_for(ids);
  // In place before the start, so that an event the start raises at once is not missed.
  const Subscriptions subscriptions(download, waiter);
  // The guard already exists here, so if a later subscription throws, the earlier ones are still
  // removed.
  for (const PhaseResult& result : kResults) {
    download.CompensationTableDownloadEventSubscribe(result.event, waiter);
  }

  const bool downloading = phase == TablePhase::Download;
  const std::string start = downloading ? "StartDownload" : "StartVerify";
  // A refused start reads, for example, "StartDownload returned False for CH2 LUT".
  library_call(
      start, [&] { return downloading ? download.StartDownload() : download.StartVerify(); },
      " for " + label);
  using Clock = std::chrono::steady_clock;
  // The limit counts from the accepted start, so time spent inside the start call is not included.
  // The steady clock keeps changes to the system time from stretching or shortening it.
  const Clock::time_point begun = Clock::now();
  // The limit is tested only before a wait, so a phase can overrun it by one wait and one hook
  // call. Time spent in between_waits counts too. A limit of zero or less times out without
  // waiting.
  while (std::chrono::duration<double>(Clock::now() - begun).count() < hooks.phase_time_limit_s) {
    // Whichever of the four events comes first ends the phase, even one belonging to the other
    // phase; judging the name is left to the caller.
    if (const std::optional<EventRecord> record = waiter->try_wait(kSingleWaitS)) {
      return result_name(record->message);
    }
    // An exception from the hook ends the phase, and unwinding removes the subscriptions.
    call_hook(hooks.between_waits, label, phase);
  }
  // An event still queued now is not looked at.
  throw StepFailure(
      start, std::string("Timed out waiting for ") + phase_action(phase) + " " + label + " result");
}

void download_table(const Kor::KORSystem& system, const Kor::CompensationTable& table,
                    const std::string& label, const DownloadHooks& hooks) {
  // One object serves both phases, and GetVerifyError is asked of it after a failed verification.
  Kor::CompensationTableDownload download(system, table);
  call_hook(hooks.phase_begun, label, TablePhase::Download);
  const std::string downloaded = run_table_phase(download, TablePhase::Download, label, hooks);
  if (downloaded != kDownloadFinished) {
    throw StepFailure({}, "Download failed for " + label + ": " + downloaded);
  }
  call_hook(hooks.phase_begun, label, TablePhase::Verify);
  const std::string verified = run_table_phase(download, TablePhase::Verify, label, hooks);
  if (verified != kVerifySuccess) {
    // If reading the code itself fails, that StepFailure, named GetVerifyError, is thrown in place
    // of the "Verify failed" text.
    const int code = library_value("GetVerifyError", [&] { return download.GetVerifyError(); });
    throw StepFailure({}, "Verify failed for " + label + ": " + verified +
                              " (error=" + std::to_string(code) + ")");
  }
}

std::string download_tables(const Kor::KORSystem& system, Kor::SignalPath* sp, const LoadedLut& lut,
                            const DownloadHooks& hooks) {
  activate_paths(sp, hooks);
  if (lut.is_global()) {
    download_table(system, lut.global_table(), global_table_label(), hooks);
    return "Global LUT downloaded and verified successfully.";
  }
  std::vector<std::string> finished;
  // Only DownloadAbandoned is caught to gain the list of finished tables; a StepFailure passes
  // through unchanged and ends the loop.
  for (const auto& [channel, table] : lut.channel_tables()) {
    try {
      download_table(system, table, channel_table_label(channel), hooks);
    } catch (const DownloadAbandoned& abandoned) {
      throw DownloadAbandoned(abandoned.what() + finished_before(finished));
    }
    // Reached only once both phases succeeded, so a table that was downloaded but not verified is
    // never listed.
    finished.push_back("CH" + std::to_string(channel));
  }
  // An empty channel set is noticed only here, after activate_paths has run.
  if (finished.empty()) {
    throw StepFailure({}, "No channel LUT data was found to download.");
  }
  std::string text = "Per-channel LUT downloaded and verified successfully: ";
  for (std::size_t i = 0; i < finished.size(); ++i) {
    text += (i == 0 ? "" : ", ") + finished[i];
  }
  return text;
}

std::string validated_store_name(const std::string& typed) {
  constexpr const char* kBlank = " \t\r\n\f\v";
  const auto first = typed.find_first_not_of(kBlank);
  // All-blank input needs its own branch because substr throws when started at npos. For "  lens_1
  // " first is 2 and the last kept position 7, so 7 - 2 + 1 = 6 characters remain.
  const std::string name = first == std::string::npos
                               ? std::string()
                               : typed.substr(first, typed.find_last_not_of(kBlank) - first + 1);
  // kStoreNamePattern, in ASCII whatever the locale.
  const auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  };
  // Length is judged after trimming, and a blank inside the name is refused. The limit and the
  // characters are also spelled out in kStoreNamePattern and the message below, so change them
  // together.
  if (name.empty() || name.size() > kStoreNameMaxLength ||
      !std::all_of(name.begin(), name.end(), allowed)) {
    throw StepFailure(
        {}, "Stored name must be 1-24 characters using only letters, numbers, '_' or '-'.");
  }
  return name;
}

std::string store_tables(const Kor::KORSystem& system, const LoadedLut& lut,
                         const std::string& base_name) {
  // Each table gets its own download object, and only an exception from Store counts as a failure.
  const auto store = [&](const Kor::CompensationTable& table, const std::string& name) {
    Kor::CompensationTableDownload download(system, table);
    // The index of the stored entry is not looked at.
    library_value("Store", [&] { return download.Store(Kor::FileDefault::NON_DEFAULT, name); });
  };
  if (lut.is_global()) {
    store(lut.global_table(), base_name);
    return "Stored global LUT in device non-volatile memory as '" + base_name + "'.";
  }
  std::string stored;
  for (const auto& [channel, table] : lut.channel_tables()) {
    // Base "cal" and channel 2 give "cal_CH2". The suffix comes on top of the base length, so a
    // 24-character base gives a 28-character name here.
    const std::string name = base_name + "_CH" + std::to_string(channel);
    store(table, name);
    stored += "\n- " + name;
  }
  // Every stored table adds a line, so empty text means the loop had no tables.
  if (stored.empty()) {
    throw StepFailure({}, "No channel LUT data was found to store.");
  }
  return "Stored per-channel LUTs in device non-volatile memory as:" + stored;
}

}  // namespace orta
