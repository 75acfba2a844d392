// The monitoring thread's loop and its subscriptions.
#include "monitoring_loop/vco_event_loop.h"

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <korlib/types.h>
#include <korlib/vco.h>

#include "monitoring_loop/short_time_slice.h"

namespace orta {

namespace {

Kor::VCOEvents vco_event(int message) { return static_cast<Kor::VCOEvents>(message); }

constexpr int kUpdate = Kor::MessageId(Kor::VCOEvents::VCO_UPDATE_AVAILABLE);

}  // namespace

VCOEventLoop::VCOEventLoop(Kor::VCO& vco_, std::shared_ptr<EventWaiter> waiter_,
                           EventMessages event_messages_, VoltageReadHandler& event_bridge_)
    : vco(vco_),
      waiter(std::move(waiter_)),
      event_messages(std::move(event_messages_)),
      event_bridge(event_bridge_) {}

VCOEventLoop::~VCOEventLoop() {
  stop();
  join();
}

void VCOEventLoop::start() {
  if (_thread.joinable()) {
    throw std::logic_error("The monitoring thread has already been started");
  }
  // Set before the body exists, so that a stop coming before the body's first test is kept.
  _running.store(true);
  _thread = std::thread(&VCOEventLoop::run, this);
  // Named so that a profile or top -H can tell it from the GUI thread.
  pthread_setname_np(_thread.native_handle(), "orta-monitor");
}

void VCOEventLoop::stop() { _running.store(false); }

void VCOEventLoop::join() {
  if (_thread.joinable()) {
    _thread.join();
  }
}

// Counts the ids subscribed so far, so that after a failure only those are removed: the waiter
// then receives nothing that no one would take.
void VCOEventLoop::subscribe() {
  for (; _subscribed < event_messages.size(); ++_subscribed) {
    vco.VCOEventSubscribe(vco_event(event_messages[_subscribed].first), waiter);
  }
}

void VCOEventLoop::unsubscribe() {
  const std::size_t subscribed = std::exchange(_subscribed, 0);
  for (std::size_t i = 0; i < subscribed; ++i) {
    vco.VCOEventUnsubscribe(vco_event(event_messages[i].first), waiter);
  }
}

void VCOEventLoop::run() {
  // Each reading wakes this thread, and the displays wait for it.
  ask_for_short_time_slices();
  try {
    subscribe();
    _wait_for_events();
  } catch (const std::exception&) {
    // A failing subscription or wait ends the thread without a message; the panel goes on
    // showing the last values.
  }
  try {
    unsubscribe();
  } catch (const std::exception&) {
    // A failing removal skips the rest and ends the thread; nothing is reported.
  }
}

void VCOEventLoop::_wait_for_events() {
  while (_running.load()) {
    // Nothing within the wait: test the flag again. Read-failed events are taken and ignored,
    // so the displays keep their values.
    const std::optional<EventRecord> record = waiter->try_wait(kWaitSeconds);
    if (record && record->message == kUpdate) {
      event_bridge.on_voltage_read_complete();
    }
  }
}

}  // namespace orta
