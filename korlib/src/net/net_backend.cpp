// Commands as SCPI queries, event sources opened on the server as they are needed, and events
// handed to the library's event thread.
#include "net/net_backend.h"

#include <charconv>
#include <vector>

#include "dispatcher.h"
#include "net/server_link.h"
#include "scpi/control_command.h"
#include "scpi/enum_names.h"
#include "scpi/reply_parser.h"
#include "scpi/scpi_command.h"
#include "scpi/scpi_message.h"

namespace Kor::Net::detail {

namespace {

using Kor::detail::Arg;
using Kor::detail::EventSource;

}  // namespace

NetBackend::NetBackend(ServerAddress address, std::string device)
    : _address(std::move(address)),
      _device(std::move(device)),
      _identifier(_address.Text() + "/" + _device) {}

NetBackend::~NetBackend() {
  // The link's pending reads hold it; closing ends them, and the link with them.
  if (_link) _link->Close();
}

Kor::detail::Reply NetBackend::Execute(const Kor::detail::Command& command) {
  if (command.op == "System.ConnPort") return _identifier;
  const auto* scpi = CommandForOp(command.op);
  if (!scpi) throw Error(command.op + " is not available on a network device");
  const auto deadline = Clock::now() + command.timeout;
  const auto link = Link(deadline);
  std::optional<std::uint64_t> server_source = 0;  // events of a command without source: nowhere
  if (command.source != Kor::detail::kNoSource) {
    server_source = ServerSource(link, command.source, deadline).value_or(0);
  }
  const auto failure = scpi->completion ? std::optional(scpi->completion->failed) : std::nullopt;
  // Owed before the command goes out: its completion event can overtake its answer.
  const auto owed = std::pair{command.source, failure.value_or(0)};
  if (failure && command.source != Kor::detail::kNoSource) {
    std::lock_guard lock(_mutex);
    _owed.insert(owed);
  }
  try {
    auto reply = ParseReply(
        scpi->reply, link->Query(DeviceQueryText(*scpi, command.args), server_source, deadline),
        command.op);
    const auto* started = std::get_if<bool>(&reply);
    if (failure && (!started || !*started)) {
      std::lock_guard lock(_mutex);
      _owed.erase(owed);
    }
    return reply;
  } catch (...) {
    if (failure) {
      std::lock_guard lock(_mutex);
      _owed.erase(owed);
    }
    throw;
  }
}

std::shared_ptr<ServerLink> NetBackend::Link(Clock::time_point deadline) {
  std::shared_ptr<Handover<std::shared_ptr<ServerLink>>> connecting;
  bool mine = false;
  {
    std::lock_guard lock(_mutex);
    if (_link && _link->Alive()) return _link;
    if (!_connecting) {
      _connecting = std::make_shared<Handover<std::shared_ptr<ServerLink>>>();
      mine = true;
    }
    connecting = _connecting;
  }
  if (mine) {
    std::shared_ptr<ServerLink> link;
    try {
      link = Connect(deadline);
    } catch (...) {
      {
        std::lock_guard lock(_mutex);
        _connecting.reset();
      }
      connecting->Fail(Failure::OfCurrentException());
      throw;
    }
    {
      std::lock_guard lock(_mutex);
      _link = link;
      _to_server.clear();
      _from_server.clear();
      _connecting.reset();
    }
    connecting->Give(link);
    return link;
  }
  auto link = connecting->WaitUntil(deadline);
  if (!link) {
    throw DeadlineExceeded("No connection to " + _address.Text() + " within the time-out");
  }
  return std::move(*link);
}

std::shared_ptr<ServerLink> NetBackend::Connect(Clock::time_point deadline) {
  std::weak_ptr<NetBackend> self = weak_from_this();
  auto link = std::make_shared<ServerLink>(
      _address,
      [self](const ServerLink& from, std::string line) {
        if (const auto backend = self.lock()) backend->OnEvent(from, line);
      },
      [self](const ServerLink& from) {
        if (const auto backend = self.lock()) backend->OnDrop(from);
      });
  try {
    link->Open(_device, deadline);
  } catch (...) {
    link->Close();  // a half-open link would otherwise keep reading for ever
    throw;
  }
  return link;
}

std::optional<std::uint64_t> NetBackend::ServerSource(const std::shared_ptr<ServerLink>& link,
                                                      EventSource source,
                                                      Clock::time_point deadline) {
  {
    std::lock_guard lock(_mutex);
    if (_link != link) throw ConnectionLost("Connection to " + _address.Text() + " lost");
    if (const auto found = _to_server.find(source); found != _to_server.end()) {
      return found->second;
    }
    if (!_wanted.contains(source)) return std::nullopt;
  }
  const std::string open(HeaderOf(ControlOp::OpenSource));
  const auto opened = Kor::detail::ExpectInteger(
      ParseReply(ReplyKind::Integer,
                 link->Query(QueryText(ControlOp::OpenSource), std::nullopt, deadline), open),
      open);
  if (opened <= 0) throw Error("The server at " + _address.Text() + " gave no event source");
  const auto id = static_cast<std::uint64_t>(opened);
  std::set<int> wanted;
  bool fresh = false;
  {
    std::lock_guard lock(_mutex);
    const auto ours = _wanted.find(source);
    if (_link == link && ours != _wanted.end() && !_to_server.contains(source)) {
      _to_server[source] = id;
      _from_server[id] = source;
      wanted = ours->second;
      fresh = true;
    }
  }
  if (!fresh) {
    // Another thread opened it meanwhile, or the source has been closed.
    link->Send(CommandText(ControlOp::CloseSource, std::to_string(id)));
    std::lock_guard lock(_mutex);
    const auto found = _to_server.find(source);
    return found == _to_server.end() ? std::nullopt : std::optional(found->second);
  }
  for (const int message : wanted) SubscribeOnServer(*link, id, message);
  return id;
}

void NetBackend::SubscribeOnServer(ServerLink& link, std::uint64_t server_source, int message) {
  link.Send(CommandText(ControlOp::Subscribe,
                        std::to_string(server_source) + "," + Kor::detail::EventName(message)));
}

EventSource NetBackend::OpenEventSource(void* sender) {
  const auto source = _subscriptions.Open(sender);
  std::lock_guard lock(_mutex);
  _wanted[source];
  return source;
}

void NetBackend::CloseEventSource(EventSource source) noexcept {
  _subscriptions.Close(source);
  std::shared_ptr<ServerLink> link;
  std::uint64_t server_source = 0;
  {
    std::lock_guard lock(_mutex);
    _wanted.erase(source);
    std::erase_if(_owed, [&](const auto& owed) { return owed.first == source; });
    if (const auto found = _to_server.find(source); found != _to_server.end()) {
      server_source = found->second;
      _from_server.erase(server_source);
      _to_server.erase(found);
      link = _link;
    }
  }
  if (!link) return;
  try {
    link->Send(CommandText(ControlOp::CloseSource, std::to_string(server_source)));
  } catch (const Error&) {
    // The link has dropped, and the server's source has gone with it.
  }
}

void NetBackend::Subscribe(const std::string&, EventSource source, int message,
                           const std::shared_ptr<IEventHandler>& handler) {
  if (!Kor::detail::EventName(message)) {
    throw Error("Unknown event " + std::to_string(message));
  }
  _subscriptions.Add(source, message, handler);
  std::shared_ptr<ServerLink> link;
  std::uint64_t server_source = 0;
  {
    std::lock_guard lock(_mutex);
    const auto ours = _wanted.find(source);
    if (ours == _wanted.end()) return;
    ours->second.insert(message);
    if (const auto found = _to_server.find(source); found != _to_server.end()) {
      server_source = found->second;
      link = _link;
    }
  }
  if (!link) return;  // made on the server when the source is opened there
  try {
    SubscribeOnServer(*link, server_source, message);
  } catch (const Error&) {
    // The link has dropped; the next link opens the source again with this subscription.
  }
}

void NetBackend::Unsubscribe(const std::string&, EventSource source, int message,
                             const std::shared_ptr<IEventHandler>& handler) {
  // The server may go on sending the event; with no handler left here it reaches nobody.
  _subscriptions.Remove(source, message, handler);
}

void NetBackend::OnEvent(const ServerLink& link, const std::string& line) {
  const auto event = ParseEventLine(line);
  if (!event) return;  // an event this library does not know, or garbage: nobody to tell
  EventSource source = Kor::detail::kNoSource;
  {
    std::lock_guard lock(_mutex);
    if (&link != _link.get()) return;
    const auto found = _from_server.find(event->source);
    if (found == _from_server.end()) return;
    source = found->second;
    if (const auto failure = FailureEventFor(event->message)) _owed.erase({source, *failure});
  }
  Deliver(source, event->message, event->params, /*bounded=*/true);
}

void NetBackend::OnDrop(const ServerLink& link) {
  std::set<std::pair<EventSource, int>> owed;
  {
    std::lock_guard lock(_mutex);
    if (&link != _link.get()) return;
    owed.swap(_owed);
    _to_server.clear();
    _from_server.clear();
  }
  // Work the server was doing for us will never report; its callers hear that it failed.
  for (const auto& [source, failure] : owed) Deliver(source, failure, 0, /*bounded=*/false);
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
