// One caller connects, the others wait for its link.
#include "net/link_keeper.h"

#include <utility>

#include "korlib/types.h"
#include "net/server_link.h"

namespace Kor::Net::detail {

LinkKeeper::LinkKeeper(ServerAddress address, std::string device, Make make, Fresh fresh)
    : _address(std::move(address)),
      _device(std::move(device)),
      _make(std::move(make)),
      _fresh(std::move(fresh)) {}

LinkKeeper::~LinkKeeper() {
  if (_link) _link->Close();
}

std::shared_ptr<ServerLink> LinkKeeper::Link(Clock::time_point deadline) {
  std::shared_ptr<Handover<std::shared_ptr<ServerLink>>> connecting;
  bool mine = false;
  {
    std::lock_guard lock(_mutex);
    // A link that is no longer alive counts as none, though it stays in _link until a new one
    // replaces it.
    if (_link && _link->Alive()) return _link;
    if (!_connecting) {
      _connecting = std::make_shared<Handover<std::shared_ptr<ServerLink>>>();
      mine = true;
    }
    // Copied under the lock, since the connecting caller resets the member while the others still
    // wait on their own reference.
    connecting = _connecting;
  }
  if (mine) {
    std::shared_ptr<ServerLink> link;
    try {
      link = Connect(deadline);
    } catch (...) {
      {
        std::lock_guard lock(_mutex);
        // Cleared before the failure is told, so a caller arriving from now on starts a fresh
        // attempt, while those already waiting get this failure.
        _connecting.reset();
      }
      connecting->Fail(Failure::OfCurrentException());
      throw;
    }
    _fresh(link);
    std::shared_ptr<ServerLink> old;  // let go of after the lock: it may be the last holder
    {
      std::lock_guard lock(_mutex);
      // The new link goes in and _connecting is cleared under one lock; a caller between the two
      // steps would otherwise find neither and connect a second time.
      old = std::exchange(_link, link);
      _connecting.reset();
    }
    connecting->Give(link);
    return link;
  }
  // Each waiter keeps to its own deadline, and a failure of the connecting caller is thrown again
  // here.
  auto link = connecting->WaitUntil(deadline);
  if (!link) {
    throw DeadlineExceeded("No connection to " + _address.Text() + " within the time-out");
  }
  return std::move(*link);
}

std::shared_ptr<ServerLink> LinkKeeper::Connect(Clock::time_point deadline) {
  auto link = _make();
  try {
    link->Open(_device, deadline);
  } catch (...) {
    link->Close();  // a half-open link would otherwise keep reading for ever
    throw;
  }
  return link;
}

}  // namespace Kor::Net::detail
