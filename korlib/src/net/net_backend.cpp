// Commands as SCPI queries, events handed to the library's event thread.
#include "net/net_backend.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "dispatcher.h"
#include "net/server_link.h"
#include "scpi/enum_names.h"
#include "scpi/scpi_command.h"
#include "scpi/wire_forms.h"

namespace Kor::Net::detail {

namespace {

using Kor::detail::EventSource;

}  // namespace

NetBackend::NetBackend(ServerAddress address, std::string device)
    : _address(std::move(address)),
      _device(std::move(device)),
      _identifier(_address.Text() + "/" + _device),
      _sources(_address),
      // Both called only from inside Execute, on the caller's thread.
      _links(
          _address, _device, [this] { return MakeLink(); },
          [this](const std::shared_ptr<ServerLink>& link) { _sources.Renumber(link); }) {}

Kor::detail::Reply NetBackend::Execute(const Kor::detail::Command& command) {
  if (command.op == Kor::Operation::ConnPort) return _identifier;
  const auto* scpi = CommandForOp(command.op);
  if (!scpi) {
    throw Error(std::string(Kor::Info(command.op).name) + " is not available on a network device");
  }
  const auto deadline = std::chrono::steady_clock::now() + command.timeout;
  const auto link = _links.Link(deadline);
  std::optional<std::uint64_t> server_source = 0;  // events of a command without source: nowhere
  if (command.source != Kor::detail::kNoSource) {
    server_source = _sources.ServerSource(link, command.source, deadline).value_or(0);
  }
  // Owed before the command goes out: its completion event can overtake its answer.
  auto debt = _owed.Owe(command.source, *scpi);
  auto reply = ReadReply(scpi->reply,
                         link->Query(DeviceQueryText(*scpi, command.args), server_source, deadline),
                         std::string(scpi->name));
  if (const auto* started = std::get_if<bool>(&reply); started && *started) debt.Keep();
  return reply;
}

std::shared_ptr<ServerLink> NetBackend::MakeLink() {
  std::weak_ptr<NetBackend> self = weak_from_this();
  return std::make_shared<ServerLink>(
      _address,
      [self](const ServerLink& from, std::string line) {
        if (const auto backend = self.lock()) backend->OnEvent(from, line);
      },
      [self](const ServerLink& from) {
        if (const auto backend = self.lock()) backend->OnDrop(from);
      });
}

EventSource NetBackend::OpenEventSource(void* sender) {
  const auto source = _subscriptions.Open(sender);
  _sources.Open(source);
  return source;
}

void NetBackend::CloseEventSource(EventSource source) noexcept {
  _subscriptions.Close(source);
  _owed.Forget(source);
  _sources.Close(source);
}

void NetBackend::Subscribe(const std::string&, EventSource source, int message,
                           const std::shared_ptr<IEventHandler>& handler) {
  if (!Kor::detail::EventName(message)) {
    throw Error("Unknown event " + std::to_string(message));
  }
  _subscriptions.Add(source, message, handler);
  try {
    _sources.Subscribe(source, message);
  } catch (const Error&) {
    // The device refused it: the handler is not subscribed.
    _subscriptions.Remove(source, message, handler);
    throw;
  }
}

void NetBackend::Unsubscribe(const std::string&, EventSource source, int message,
                             const std::shared_ptr<IEventHandler>& handler) {
  // The server may go on sending the event; with no handler left here it reaches nobody.
  _subscriptions.Remove(source, message, handler);
}

void NetBackend::OnEvent(const ServerLink& link, const std::string& line) {
  const auto event = ReadEventLine(line);
  if (!event) return;  // an event this library does not know, or garbage: nobody to tell
  const auto source = _sources.Ours(link, event->source);
  if (!source) return;
  _owed.Heard(*source, event->message);
  Deliver(*source, event->message, event->params, /*bounded=*/true);
}

void NetBackend::OnDrop(const ServerLink& link) {
  if (!_sources.Drop(link)) return;
  // Work the server was doing for us will never report; its callers hear that it failed.
  for (const auto& [source, failure] : _owed.Due()) Deliver(source, failure, 0, /*bounded=*/false);
}

void NetBackend::Deliver(EventSource source, int message, Kor::detail::EventParams params,
                         bool bounded) {
  const auto* data = std::get_if<Kor::detail::IntData>(&params);
  const std::size_t bytes = data ? data->data.size() : 0;
  if (bounded) {
    std::lock_guard lock(_mutex);
    if (_undelivered >= kMaxUndeliveredEvents ||
        _undelivered_bytes + bytes > kMaxUndeliveredBytes) {
      return;
    }
    ++_undelivered;
    _undelivered_bytes += bytes;
  }
  std::weak_ptr<NetBackend> self = weak_from_this();
  Kor::detail::Dispatcher::Instance().Post(
      Kor::detail::Dispatcher::Clock::duration::zero(),
      [self, source, message, bytes, bounded, params = std::move(params)] {
        const auto backend = self.lock();
        if (!backend) return;
        if (bounded) {
          std::lock_guard lock(backend->_mutex);
          --backend->_undelivered;
          backend->_undelivered_bytes -= bytes;
        }
        backend->_subscriptions.Deliver(source, message, params);
      });
}

}  // namespace Kor::Net::detail
