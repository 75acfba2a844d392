// Downloads, verifies and stores one compensation table, through the system's backend.
#include "backend.h"
#include "korlib/compensation.h"

namespace Kor {

namespace {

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

const char kSubscribe[] = "CompensationTableDownload.CompensationTableDownloadEventSubscribe";
const char kUnsubscribe[] = "CompensationTableDownload.CompensationTableDownloadEventUnsubscribe";

}  // namespace

CompensationTableDownload::CompensationTableDownload(KORSystem system, CompensationTable table)
    : _system(std::move(system)), _table(std::move(table)) {
  detail::BackendOf(_system, "CompensationTableDownload");
  _events = std::make_unique<detail::EventScope>(_system->Backend(), this);
}

CompensationTableDownload::~CompensationTableDownload() = default;

bool CompensationTableDownload::StartDownload() {
  const char* op = "CompensationTableDownload.StartDownload";
  return detail::ExpectBool(
      detail::BackendOf(_system, op)
          .Execute({.op = op, .args = {Points(_table)}, .source = _events->Id()}),
      op);
}

bool CompensationTableDownload::StartVerify() {
  const char* op = "CompensationTableDownload.StartVerify";
  return detail::ExpectBool(
      detail::BackendOf(_system, op)
          .Execute({.op = op, .args = {Points(_table)}, .source = _events->Id()}),
      op);
}

int CompensationTableDownload::GetVerifyError() {
  const char* op = "CompensationTableDownload.GetVerifyError";
  return static_cast<int>(detail::ExpectInteger(
      detail::BackendOf(_system, op).Execute({.op = op, .source = _events->Id()}), op));
}

void CompensationTableDownload::CompensationTableDownloadEventSubscribe(
    CompensationEvents event, std::shared_ptr<IEventHandler> handler) {
  if (!handler) throw Error("CompensationTableDownloadEventSubscribe: no handler given");
  detail::BackendOf(_system, kSubscribe)
      .Subscribe(kSubscribe, _events->Id(), MessageId(event), handler);
}

void CompensationTableDownload::CompensationTableDownloadEventUnsubscribe(
    CompensationEvents event, const std::shared_ptr<IEventHandler>& handler) {
  detail::BackendOf(_system, kUnsubscribe)
      .Unsubscribe(kUnsubscribe, _events->Id(), MessageId(event), handler);
}

int CompensationTableDownload::Store(FileDefault file, const std::string& name) {
  const char* op = "CompensationTableDownload.Store";
  const auto reply = detail::BackendOf(_system, op)
                         .Execute({.op = op,
                                   .args = {std::string(ToString(file)), name, Points(_table)},
                                   .source = _events->Id()});
  return static_cast<int>(detail::ExpectInteger(reply, op));
}

}  // namespace Kor
