// Event delivery: on the library thread, to current subscribers only, without deadlocks, and
// with one VCO object used from two threads at once.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "device_fixture.h"

namespace korlib_test {
namespace {

using Kor::VCOEvents;

// Exercises how VCO events reach their handlers: numbering, injected faults, handlers that call
// back or throw, disconnects and lifetimes. The fixture connects a system; the tests build VCO
// objects, subscribe recording handlers, start readings and wait for a number of deliveries before
// they judge the result. As events arrive on another thread, several tests subscribe a second
// handler as a barrier, whose delivery shows that an event has gone by. The handler subclasses
// override Add to act from inside a delivery.
class EventsTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    system = ConnectedSystem();
  }
  Kor::KORSystem system;
};

TEST_F(EventsTest, UpdateArrivesOnALibraryThreadAfterARead) {
  Kor::VCO vco(system);
  auto handler = std::make_shared<RecordingHandler>();
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  vco.VCOEventSubscribe(VCOEvents::VCO_READ_FAILED, handler);

  EXPECT_TRUE(vco.ReadVoltageInput());
  EXPECT_TRUE(vco.ReadVoltageInput());
  const auto deliveries = handler->WaitFor(2);
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].message, Kor::MessageId(VCOEvents::VCO_UPDATE_AVAILABLE));
  // Only the growth of the reading number is checked here; its exact start is the subject of
  // ReadingsAreNumberedFromPowerUp.
  EXPECT_LT(deliveries[0].param, deliveries[1].param);
  EXPECT_NE(deliveries[0].thread, std::this_thread::get_id());

  const auto data = vco.GetVoltageInputDataStr();
  for (const char* key : {"Voltage Input Ch A", "Voltage Input Ch B", "Processed Value Ch A",
                          "Processed Value Ch B"}) {
    ASSERT_TRUE(data.count(key)) << key;
  }
  EXPECT_LE(std::abs(data.at("Voltage Input Ch A").Value()), 100.0);
}

TEST_F(EventsTest, OnlyCurrentSubscribersOfThatEventReceiveIt) {
  Kor::VCO vco(system);
  auto failed_only = std::make_shared<RecordingHandler>();
  auto gone = std::make_shared<RecordingHandler>();
  auto barrier = std::make_shared<RecordingHandler>();
  vco.VCOEventSubscribe(VCOEvents::VCO_READ_FAILED, failed_only);
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, gone);
  // The handler object stays alive to the end of the test, so its silence can only come from the
  // unsubscription, not from an expired handler.
  vco.VCOEventUnsubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, gone);
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, barrier);

  vco.ReadVoltageInput();
  // Events are delivered in order, so once the barrier has its event the others would have too.
  barrier->WaitFor(1);
  EXPECT_TRUE(failed_only->WaitFor(0).empty());
  EXPECT_TRUE(gone->WaitFor(0).empty());
}

// The number that an update carries counts the readings since the device was switched on.
TEST_F(EventsTest, ReadingsAreNumberedFromPowerUp) {
  Kor::VCO vco(system);
  auto handler = std::make_shared<RecordingHandler>();
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  vco.ReadVoltageInput();
  vco.ReadVoltageInput();
  ASSERT_EQ(handler->WaitFor(2).size(), 2u);
  PowerCycle("SIM0");
  // The same VCO object and subscription carry on after the power cycle. The three deliveries are
  // therefore numbered 1, 2 and then 1 again.
  system->Connect();
  vco.ReadVoltageInput();
  const auto deliveries = handler->WaitFor(3);
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[1].param, 2);
  EXPECT_EQ(deliveries[2].param, 1);
}

TEST_F(EventsTest, InjectedEventFaultsFailOrSilenceTheRead) {
  Kor::VCO vco(system);
  auto handler = std::make_shared<RecordingHandler>();
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  vco.VCOEventSubscribe(VCOEvents::VCO_READ_FAILED, handler);
  // Each injected fault affects one reading. Reading 1 gives no event but is still counted,
  // reading 2 fails with its number, and reading 3 succeeds, so three reads leave two deliveries,
  // numbered 2 and 3.
  InjectFault("VCO.ReadVoltageInput", {.kind = Kor::Sim::Fault::Kind::NoEvent});
  vco.ReadVoltageInput();
  InjectFault("VCO.ReadVoltageInput", {.kind = Kor::Sim::Fault::Kind::FailEvent});
  vco.ReadVoltageInput();
  vco.ReadVoltageInput();

  const auto deliveries = handler->WaitFor(2);
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].message, Kor::MessageId(VCOEvents::VCO_READ_FAILED));
  EXPECT_EQ(deliveries[0].param, 2);
  EXPECT_EQ(deliveries[1].message, Kor::MessageId(VCOEvents::VCO_UPDATE_AVAILABLE));
  EXPECT_EQ(deliveries[1].param, 3);
}

// A handler that calls back into the library from EventAction must not deadlock it.
class ReentrantHandler : public RecordingHandler {
 public:
  explicit ReentrantHandler(Kor::VCO& vco) : _vco(vco) {}
  // Unsubscribing takes a shared pointer to the handler itself. The test sets this after
  // construction, and it is weak because a strong one would keep the handler alive through itself.
  std::weak_ptr<ReentrantHandler> self;

 protected:
  void Add(int message, int param) override {
    _vco.GetVoltageInputDataStr();
    _vco.ApplyDigitalGain(Kor::VCOGain::X2);
    if (auto me = self.lock()) _vco.VCOEventUnsubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, me);
    // Recording comes last, so a test that has waited for this delivery knows that the calls above
    // have returned and that the gain is already set.
    RecordingHandler::Add(message, param);
  }

 private:
  Kor::VCO& _vco;
};

TEST_F(EventsTest, HandlerMayCallBackIntoTheLibrary) {
  Kor::VCO vco(system);
  auto handler = std::make_shared<ReentrantHandler>(vco);
  handler->self = handler;
  auto barrier = std::make_shared<RecordingHandler>();
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, barrier);
  vco.ReadVoltageInput();
  vco.ReadVoltageInput();
  // The barrier's second event shows that the second update has gone out, so a repeat delivery to
  // the unsubscribed handler would show up in the next check.
  barrier->WaitFor(2);
  EXPECT_EQ(handler->WaitFor(1).size(), 1u);  // it unsubscribed itself at the first event
  EXPECT_EQ(State("vco.gain"), "X2");
}

TEST_F(EventsTest, TheCallerOwnsItsHandlerAndSubscriptionsCanBeMadeToFail) {
  Kor::VCO vco(system);
  auto handler = std::make_shared<RecordingHandler>();
  std::weak_ptr<RecordingHandler> watch = handler;
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  auto barrier = std::make_shared<RecordingHandler>();
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, barrier);
  vco.ReadVoltageInput();
  EXPECT_EQ(handler->WaitFor(1).size(), 1u);
  barrier->WaitFor(1);
  // The library does not keep a handler alive: once its owner lets go, it is gone and skipped.
  handler.reset();
  vco.ReadVoltageInput();
  EXPECT_EQ(barrier->WaitFor(2).size(), 2u);
  EXPECT_TRUE(watch.expired());

  // Both a failure injected into the subscription and a null handler must reach the caller as
  // Kor::Error.
  InjectFault("VCO.VCOEventSubscribe", {.text = "no more handles"});
  EXPECT_THROW(vco.VCOEventSubscribe(VCOEvents::VCO_READ_FAILED, barrier), Kor::Error);
  EXPECT_THROW(vco.VCOEventSubscribe(VCOEvents::VCO_READ_FAILED, nullptr), Kor::Error);
}

TEST_F(EventsTest, TwoThreadsShareOneVcoObject) {
  Kor::VCO vco(system);
  auto handler = std::make_shared<RecordingHandler>();
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  // Empties the journal so that the counts at the end cover only the calls of the two loops below.
  ClearJournal();
  constexpr int kRounds = 300;

  // The second thread reads data and changes another event's subscriptions on the same object
  // while the main thread starts readings and sets frequencies. None of this may lose an update
  // for the first handler.
  std::thread monitor([&] {
    auto extra = std::make_shared<RecordingHandler>();
    for (int i = 0; i < kRounds; ++i) {
      vco.GetVoltageInputDataStr();
      vco.VCOEventSubscribe(VCOEvents::VCO_READ_FAILED, extra);
      vco.VCOEventUnsubscribe(VCOEvents::VCO_READ_FAILED, extra);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    vco.ReadVoltageInput();
    // The values vary to keep the settings changing: the lower limit runs from 10 to 59 MHz and
    // the channel alternates between 1 and 2.
    vco.SetFrequencyRange(Kor::MHz(10 + i % 50), Kor::MHz(400), Kor::RFChannel(1 + i % 2));
  }
  // The thread uses the VCO by reference and adds to the journal, so it must finish before the
  // entries are counted and before the VCO goes.
  monitor.join();

  EXPECT_EQ(handler->WaitFor(kRounds).size(), static_cast<std::size_t>(kRounds));
  std::size_t reads = 0;
  std::size_t data = 0;
  for (const auto& entry : Journal()) {
    // Adds 1 for a match and 0 otherwise. One entry per call is expected, so a call lost or logged
    // twice under contention changes the total.
    reads += entry.op == "VCO.ReadVoltageInput";
    data += entry.op == "VCO.GetVoltageInputDataStr";
  }
  EXPECT_EQ(reads, static_cast<std::size_t>(kRounds));
  EXPECT_EQ(data, static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace korlib_test

namespace korlib_test {
namespace {

using Kor::Sim::SystemSpec;

// Starts the next reading from inside each update, as a monitor does, until it has `rounds`.
class ChainingHandler : public RecordingHandler {
 public:
  ChainingHandler(std::shared_ptr<Kor::VCO> vco, int rounds)
      : _vco(std::move(vco)), _left(rounds) {}

 protected:
  void Add(int message, int param) override {
    _vco->GetVoltageInputDataStr();
    // The test starts the first reading itself. With 5 rounds the counter goes 4, 3, 2, 1, 0, so
    // four more readings start here and the fifth update ends the chain.
    if (--_left > 0) _vco->ReadVoltageInput();
    RecordingHandler::Add(message, param);
  }

 private:
  // Owning the VCO from a handler subscribed to it makes no cycle, because the library does not
  // keep its handlers alive.
  std::shared_ptr<Kor::VCO> _vco;
  int _left;
};

TEST_F(EventsTest, HandlerStartsTheNextReadFromInsideItsEvent) {
  auto vco = std::make_shared<Kor::VCO>(system);
  auto handler = std::make_shared<ChainingHandler>(vco, 5);
  vco->VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  vco->ReadVoltageInput();
  const auto deliveries = handler->WaitFor(5);
  ASSERT_EQ(deliveries.size(), 5u);
  EXPECT_EQ(deliveries.back().param, 5);
}

// Fails in EventAction with whatever it is given to throw, then records.
class ThrowingHandler : public RecordingHandler {
 public:
  explicit ThrowingHandler(std::function<void()> fail) : _fail(std::move(fail)) {}

 protected:
  void Add(int message, int param) override {
    // The delivery is recorded before the throw, so a test can count the events that reached a
    // handler even though each of them ended in an exception.
    RecordingHandler::Add(message, param);
    _fail();
  }

 private:
  std::function<void()> _fail;
};

TEST_F(EventsTest, HandlersThatThrowLeaveTheThreadDelivering) {
  Kor::VCO vco(system);
  auto standard = std::make_shared<ThrowingHandler>([] { throw std::runtime_error("handler"); });
  // An int is not derived from std::exception, so only a catch of everything stops it; the other
  // handler covers the standard case.
  auto odd = std::make_shared<ThrowingHandler>([] { throw 42; });
  auto barrier = std::make_shared<RecordingHandler>();
  // The list is a temporary that ends with the loop. The three local variables keep the handlers
  // alive for the readings that follow.
  for (const auto& handler :
       std::vector<std::shared_ptr<Kor::IEventHandler>>{standard, odd, barrier}) {
    vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  }
  vco.ReadVoltageInput();
  vco.ReadVoltageInput();
  EXPECT_EQ(barrier->WaitFor(2).size(), 2u);
  EXPECT_EQ(odd->WaitFor(2).size(), 2u);
  EXPECT_EQ(standard->WaitFor(2).size(), 2u);
}

TEST_F(EventsTest, ReadThatEndsAfterADisconnectFails) {
  // The 30 ms reading is still under way when Disconnect is called just after it starts.
  // Subscribing to both events lets a wrong success show up as the wrong message.
  SetTiming({.read_voltage = std::chrono::milliseconds(30)});
  Kor::VCO vco(system);
  auto handler = std::make_shared<RecordingHandler>();
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  vco.VCOEventSubscribe(VCOEvents::VCO_READ_FAILED, handler);
  vco.ReadVoltageInput();
  system->Disconnect();
  const auto deliveries = handler->WaitFor(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].message, Kor::MessageId(VCOEvents::VCO_READ_FAILED));
}

// A device that takes long to connect must not hold up the events of another device: nothing
// sleeps under a device lock or on the library thread.
TEST_F(EventsTest, SlowConnectOfOneDeviceDoesNotDelayAnotherDevicesEvents) {
  using std::chrono::milliseconds;
  UseSystems("Orta:port=SLOW;Orta:port=FAST");
  auto systems = Scan();
  ASSERT_EQ(systems.size(), 2u);
  for (const auto& each : systems) each->Connect();
  Kor::VCO slow(systems[0]);
  Kor::VCO fast(systems[1]);
  auto handler = std::make_shared<RecordingHandler>();
  fast.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);

  // A reading of the slow device falls due while it reconnects, before the other device's.
  SetTiming({.connect = milliseconds(800), .read_voltage = milliseconds(20)});
  slow.ReadVoltageInput();
  systems[0]->Disconnect();
  // Written by the connecting thread and read by the test while that thread may still run, hence
  // atomic.
  std::atomic<bool> connected{false};
  std::thread connecting([&] {
    systems[0]->Connect();
    connected = true;
  });
  fast.ReadVoltageInput();
  handler->WaitFor(1);
  // The fast device's event should come after about 20 ms, long before the reconnect ends. A
  // failed expectation does not return, so the join below is still reached; destroying an unjoined
  // std::thread would end the program.
  EXPECT_FALSE(connected) << "the other device's event waited for the slow connect";
  connecting.join();
}

TEST_F(EventsTest, SubscriptionsEndWithTheSystemHandleTheyWereMadeOn) {
  auto handler = std::make_shared<RecordingHandler>();
  {
    Kor::VCO old_vco(system);
    old_vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  }
  // The VCO on this system is already gone with the block above, so the test drops its last handle
  // here. The handler itself lives on, so its later silence must come from the ended subscription.
  system.reset();  // the handle of the first scan goes

  auto next = ConnectedSystem();
  Kor::VCO vco(next);
  auto barrier = std::make_shared<RecordingHandler>();
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, barrier);
  vco.ReadVoltageInput();
  barrier->WaitFor(1);
  EXPECT_TRUE(handler->WaitFor(0).empty()) << "a handler of a gone system heard the next one";
}

// A handler that holds the VCO it listens to: a cycle if the library kept handlers alive.
class VcoHoldingHandler : public RecordingHandler {
 public:
  explicit VcoHoldingHandler(std::shared_ptr<Kor::VCO> held) : vco(std::move(held)) {}
  std::shared_ptr<Kor::VCO> vco;
};

TEST_F(EventsTest, HandlerHoldingItsVcoIsReleasedWithIt) {
  auto vco = std::make_shared<Kor::VCO>(system);
  auto handler = std::make_shared<VcoHoldingHandler>(vco);
  vco->VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  std::weak_ptr<VcoHoldingHandler> watch_handler = handler;
  std::weak_ptr<Kor::System> watch_system = system;
  // The handler still holds the VCO after this, so the VCO can go only with the handler. No
  // reading was started, so no delivery is pending that could hold either for a moment, and expiry
  // can be checked at once.
  vco.reset();
  handler.reset();
  system.reset();
  EXPECT_TRUE(watch_handler.expired());
  EXPECT_TRUE(watch_system.expired());
}

// Scans from its destructor, which must not deadlock wherever the library lets it go.
class ScanningHandler : public RecordingHandler {
 public:
  ~ScanningHandler() override { Kor::ConnectionList().Scan(); }
};

TEST_F(EventsTest, HandlerWhoseDestructorScansDoesNotDeadlockAReset) {
  KORLIB_LOCAL_ONLY("the reset that lets the handler go is the built-in simulator's own");
  {
    Kor::VCO vco(system);
    vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, std::make_shared<ScanningHandler>());
  }
  system.reset();
  // Detached, so that a deadlock fails the test instead of hanging it.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The thread shares ownership of the promise, so it can still set it after a timed-out test has
  // returned.
  std::thread([done] {
    Kor::Sim::SetSystems({SystemSpec{.port = "OTHER"}});
    done->set_value();
  }).detach();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "replacing the systems deadlocked";
}

}  // namespace
}  // namespace korlib_test
