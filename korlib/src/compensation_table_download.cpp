// Downloads, verifies and stores one compensation table, through the system's backend.
#include <type_traits>

#include "backend.h"
#include "korlib/compensation.h"

namespace Kor {

namespace {

// Gives each point its frequency explicitly, as the backend gets no range: three points over 10 to
// 20 MHz go out with 10, 15 and 20. The list is built anew for each call.
detail::PointTable Points(const CompensationTable& table) {
  detail::PointTable points;
  points.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    points.push_back({.frequency_mhz = table.FrequencyAt(i).Value(),
                      .amplitude = table[i].Amplitude().Value(),
                      .phase = table[i].Phase().Value()});
  }
  return points;
}

// The operation's answer, run as the download's own event source.
template <typename T>
T Run(const KORSystem& system, detail::EventSource source, Operation op,
      std::vector<detail::Arg> args) {
  // The name serves both failures: a null system in BackendOf and an answer of the wrong kind in
  // the Expect functions.
  const auto name = Info(op).name;
  const auto reply = detail::BackendOf(system, name)
                         .Execute({.op = op, .args = std::move(args), .source = source});
  // Any T other than bool is treated as a whole number, so a further answer type needs a branch of
  // its own.
  if constexpr (std::is_same_v<T, bool>) {
    return detail::ExpectBool(reply, name);
  } else {
    return detail::ExpectInteger(reply, name);
  }
}

const char kSubscribe[] = "CompensationTableDownload.CompensationTableDownloadEventSubscribe";
const char kUnsubscribe[] = "CompensationTableDownload.CompensationTableDownloadEventUnsubscribe";

}  // namespace

CompensationTableDownload::CompensationTableDownload(KORSystem system, CompensationTable table)
    : _system(std::move(system)), _table(std::move(table)) {
  // Called only for its check: it throws for a null handle, which the next line would otherwise
  // dereference.
  detail::BackendOf(_system, "CompensationTableDownload");
  // The scope gets this object's address as the sender. Its Id() is the source that the operations
  // and subscriptions below run under, which ties the events to this object.
  _events = std::make_unique<detail::EventScope>(detail::SystemAccess::BackendOf(*_system), this);
}

// Defined here, where backend.h makes EventScope a complete type; std::unique_ptr needs that to
// delete it.
CompensationTableDownload::~CompensationTableDownload() = default;

bool CompensationTableDownload::StartDownload() {
  return Run<bool>(_system, _events->Id(), Operation::StartDownload, {Points(_table)});
}

bool CompensationTableDownload::StartVerify() {
  return Run<bool>(_system, _events->Id(), Operation::StartVerify, {Points(_table)});
}

int CompensationTableDownload::GetVerifyError() {
  // The backend answers with 64 bits, which are narrowed to the int of the public interface.
  return static_cast<int>(Run<std::int64_t>(_system, _events->Id(), Operation::GetVerifyError, {}));
}

void CompensationTableDownload::CompensationTableDownloadEventSubscribe(
    CompensationEvents event, std::shared_ptr<IEventHandler> handler) {
  // Refused before the backend is reached, so a missing handler leaves no subscription behind.
  if (!handler) throw Error("CompensationTableDownloadEventSubscribe: no handler given");
  detail::BackendOf(_system, kSubscribe)
      .Subscribe(kSubscribe, _events->Id(), MessageId(event), handler);
}

// Uses the same source and message number as the subscription, which together with the handler
// tell the backend what to remove.
void CompensationTableDownload::CompensationTableDownloadEventUnsubscribe(
    CompensationEvents event, const std::shared_ptr<IEventHandler>& handler) {
  detail::BackendOf(_system, kUnsubscribe)
      .Unsubscribe(kUnsubscribe, _events->Id(), MessageId(event), handler);
}

// The backend takes these arguments by position: the file's name as text, then `name`, then the
// points. The table is sent along with the call, so storing does not refer back to an earlier
// download from here.
int CompensationTableDownload::Store(FileDefault file, const std::string& name) {
  return static_cast<int>(Run<std::int64_t>(_system, _events->Id(), Operation::StoreTable,
                                            {std::string(ToString(file)), name, Points(_table)}));
}

}  // namespace Kor
