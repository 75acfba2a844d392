// Our event sources, opened on the server as they are needed.
#include "net/source_map.h"

#include <string>
#include <utility>

#include "net/server_link.h"
#include "scpi/control_command.h"
#include "scpi/enum_names.h"
#include "scpi/wire_forms.h"

namespace Kor::Net::detail {

SourceMap::SourceMap(ServerAddress address) : _address(std::move(address)) {}

void SourceMap::Open(EventSource source) {
  std::lock_guard lock(_mutex);
  _wanted[source];
}

void SourceMap::Close(EventSource source) noexcept {
  std::shared_ptr<ServerLink> link;
  std::uint64_t server_source = 0;
  {
    std::lock_guard lock(_mutex);
    _wanted.erase(source);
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

void SourceMap::Subscribe(EventSource source, int message) {
  std::shared_ptr<ServerLink> link;
  std::uint64_t server_source = 0;
  bool added = false;
  {
    std::lock_guard lock(_mutex);
    const auto ours = _wanted.find(source);
    if (ours == _wanted.end()) return;
    added = ours->second.insert(message).second;
    if (const auto found = _to_server.find(source); found != _to_server.end()) {
      server_source = found->second;
      link = _link;
    }
  }
  if (!link) return;  // made on the server when the source is opened there
  const std::string subscribe(HeaderOf(ControlOp::Subscribe));
  try {
    // Answered, so that a subscription the device refuses fails here, as it does on a device of
    // this process, instead of leaving its handler waiting for events that never come.
    ReadReply(
        ReplyKind::Bool,
        link->Query(QueryText(ControlOp::Subscribe, SubscriptionParameters(server_source, message)),
                    std::nullopt, Clock::now() + Kor::detail::Command{}.timeout),
        subscribe);
  } catch (const ConnectionLost&) {
    // The link has dropped; the next link opens the source again with this subscription.
  } catch (const DeadlineExceeded&) {
    // As a dropped link: the next link makes the subscription again.
  } catch (const Error&) {
    if (added) {
      std::lock_guard lock(_mutex);
      if (const auto ours = _wanted.find(source); ours != _wanted.end())
        ours->second.erase(message);
    }
    throw;
  }
}

std::optional<std::uint64_t> SourceMap::ServerSource(const std::shared_ptr<ServerLink>& link,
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
      ReadReply(ReplyKind::Integer,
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

std::optional<SourceMap::EventSource> SourceMap::Ours(const ServerLink& link,
                                                      std::uint64_t server_source) const {
  std::lock_guard lock(_mutex);
  if (&link != _link.get()) return std::nullopt;
  const auto found = _from_server.find(server_source);
  if (found == _from_server.end()) return std::nullopt;
  return found->second;
}

void SourceMap::Renumber(std::shared_ptr<ServerLink> link) {
  std::shared_ptr<ServerLink> old;  // let go of after the lock: it may be the last holder
  std::lock_guard lock(_mutex);
  old = std::exchange(_link, std::move(link));
  _to_server.clear();
  _from_server.clear();
}

bool SourceMap::Drop(const ServerLink& link) {
  std::lock_guard lock(_mutex);
  if (&link != _link.get()) return false;
  _to_server.clear();
  _from_server.clear();
  return true;
}

std::string SourceMap::SubscriptionParameters(std::uint64_t server_source, int message) {
  return std::to_string(server_source) + "," + Kor::detail::EventName(message);
}

void SourceMap::SubscribeOnServer(ServerLink& link, std::uint64_t server_source, int message) {
  link.Send(CommandText(ControlOp::Subscribe, SubscriptionParameters(server_source, message)));
}

}  // namespace Kor::Net::detail
