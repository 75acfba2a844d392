// The link to one device of a kor-server that a backend's commands share: connected when there is
// none (at first use, or after a drop) by one caller while the others wait for it, and closed
// when the keeper goes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/handover.h"
#include "net/server_address.h"

namespace Kor::Net::detail {

class ServerLink;

class LinkKeeper {
 public:
  using Clock = std::chrono::steady_clock;
  // Makes a link, not yet opened, with its owner's handlers for its events and its drop.
  using Make = std::function<std::shared_ptr<ServerLink>()>;
  // Called with each new link once it is open, before any caller is given it.
  using Fresh = std::function<void(const std::shared_ptr<ServerLink>&)>;

  LinkKeeper(ServerAddress address, std::string device, Make make, Fresh fresh);
  // The link's pending reads hold it; closing ends them, and the link with them.
  ~LinkKeeper();
  LinkKeeper(const LinkKeeper&) = delete;
  LinkKeeper& operator=(const LinkKeeper&) = delete;

  // The live link, connecting a new one when there is none. Fails as ServerLink::Open does, or
  // with DeadlineExceeded while another caller's connecting outlasts the deadline.
  std::shared_ptr<ServerLink> Link(Clock::time_point deadline);

 private:
  std::shared_ptr<ServerLink> Connect(Clock::time_point deadline);

  const ServerAddress _address;
  const std::string _device;
  const Make _make;
  const Fresh _fresh;

  std::mutex _mutex;  // guards what follows; never held while connecting or waiting
  std::shared_ptr<ServerLink> _link;
  // The link being connected by one caller, which the others wait for.
  std::shared_ptr<Handover<std::shared_ptr<ServerLink>>> _connecting;
};

}  // namespace Kor::Net::detail
