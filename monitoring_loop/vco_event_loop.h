// The monitoring thread: waits for the VCO's update events and has each reading fetched.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

#include "events/kor_events.h"
#include "monitoring_loop/voltage_read_handler.h"

namespace Kor {
class VCO;
}

namespace orta {

class VCOEventLoop {
 public:
  // How long one wait on the waiter lasts, so that a stop is noticed within it.
  static constexpr double kWaitSeconds = 0.1;

  // `waiter` already watches every id of `event_messages`. The VCO object and the handler are
  // not owned and must outlive the thread.
  VCOEventLoop(Kor::VCO& vco, std::shared_ptr<EventWaiter> waiter, EventMessages event_messages,
               VoltageReadHandler& event_bridge);
  // Stops and joins a thread still running, so that it never outlives the objects it uses.
  ~VCOEventLoop();
  VCOEventLoop(const VCOEventLoop&) = delete;
  VCOEventLoop& operator=(const VCOEventLoop&) = delete;

  // Sets the running flag, then starts the thread. A second start fails with std::logic_error.
  void start();
  // Asks the thread to end; returns at once. Callable from any thread.
  void stop();
  // Waits until the thread has ended; returns at once when it was never started.
  void join();

  // Subscribes the waiter to each id of `event_messages`, in table order.
  void subscribe();
  // Removes, in table order, the subscriptions that subscribe() made.
  void unsubscribe();
  // The thread's body.
  void run();

  Kor::VCO& vco;
  const std::shared_ptr<EventWaiter> waiter;
  const EventMessages event_messages;
  VoltageReadHandler& event_bridge;

 private:
  void _wait_for_events();

  std::atomic<bool> _running{false};
  // Touched by the monitoring thread only.
  std::size_t _subscribed = 0;
  std::thread _thread;
};

}  // namespace orta
