// Event delivery: on the library thread, to current subscribers only, without deadlocks, and
// with one VCO object used from two threads at once.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace korlib_test {
namespace {

using Kor::VCOEvents;

// Records every delivery; tests wait for a number of them.
class RecordingHandler : public Kor::IEventHandler {
 public:
  struct Delivery {
    int message;
    int param;
    std::thread::id thread;
  };

  void EventAction(void*, int message) override { Add(message, -1); }
  void EventAction(void*, int message, int param) override { Add(message, param); }
  void EventAction(void*, int message, int param, int) override { Add(message, param); }
  void EventAction(void*, int message, double) override { Add(message, -1); }
  void EventAction(void*, int message, int param, const std::vector<std::uint8_t>&) override {
    Add(message, param);
  }

  std::vector<Delivery> WaitFor(std::size_t count) {
    std::unique_lock lock(_mutex);
    const bool arrived = _arrived.wait_for(lock, std::chrono::seconds(5),
                                           [&] { return _deliveries.size() >= count; });
    EXPECT_TRUE(arrived) << "only " << _deliveries.size() << " of " << count << " events";
    return _deliveries;
  }

 protected:
  virtual void Add(int message, int param) {
    std::lock_guard lock(_mutex);
    _deliveries.push_back({message, param, std::this_thread::get_id()});
    _arrived.notify_all();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _arrived;
  std::vector<Delivery> _deliveries;
};

class EventsTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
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
  vco.VCOEventUnsubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, gone);
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, barrier);

  vco.ReadVoltageInput();
  // Events are delivered in order, so once the barrier has its event the others would have too.
  barrier->WaitFor(1);
  EXPECT_TRUE(failed_only->WaitFor(0).empty());
  EXPECT_TRUE(gone->WaitFor(0).empty());
}

TEST_F(EventsTest, InjectedEventFaultsFailOrSilenceTheRead) {
  Kor::VCO vco(system);
  auto handler = std::make_shared<RecordingHandler>();
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  vco.VCOEventSubscribe(VCOEvents::VCO_READ_FAILED, handler);
  Kor::Sim::InjectFault("VCO.ReadVoltageInput", {.kind = Kor::Sim::Fault::Kind::NoEvent});
  vco.ReadVoltageInput();
  Kor::Sim::InjectFault("VCO.ReadVoltageInput", {.kind = Kor::Sim::Fault::Kind::FailEvent});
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
  std::weak_ptr<ReentrantHandler> self;

 protected:
  void Add(int message, int param) override {
    _vco.GetVoltageInputDataStr();
    _vco.ApplyDigitalGain(Kor::VCOGain::X2);
    if (auto me = self.lock()) _vco.VCOEventUnsubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, me);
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
  barrier->WaitFor(2);
  EXPECT_EQ(handler->WaitFor(1).size(), 1u);  // it unsubscribed itself at the first event
  EXPECT_EQ(Kor::Sim::State("SIM0", "vco.gain"), "X2");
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
  EXPECT_TRUE(watch.expired());
  vco.ReadVoltageInput();
  EXPECT_EQ(barrier->WaitFor(2).size(), 2u);

  Kor::Sim::InjectFault("VCO.VCOEventSubscribe", {.text = "no more handles"});
  EXPECT_THROW(vco.VCOEventSubscribe(VCOEvents::VCO_READ_FAILED, barrier), Kor::Error);
  EXPECT_THROW(vco.VCOEventSubscribe(VCOEvents::VCO_READ_FAILED, nullptr), Kor::Error);
}

TEST_F(EventsTest, TwoThreadsShareOneVcoObject) {
  Kor::VCO vco(system);
  auto handler = std::make_shared<RecordingHandler>();
  vco.VCOEventSubscribe(VCOEvents::VCO_UPDATE_AVAILABLE, handler);
  Kor::Sim::ClearJournal();
  constexpr int kRounds = 300;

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
    vco.SetFrequencyRange(Kor::MHz(10 + i % 50), Kor::MHz(400), Kor::RFChannel(1 + i % 2));
  }
  monitor.join();

  EXPECT_EQ(handler->WaitFor(kRounds).size(), static_cast<std::size_t>(kRounds));
  std::size_t reads = 0;
  std::size_t data = 0;
  for (const auto& entry : Kor::Sim::Journal()) {
    reads += entry.op == "VCO.ReadVoltageInput";
    data += entry.op == "VCO.GetVoltageInputDataStr";
  }
  EXPECT_EQ(reads, static_cast<std::size_t>(kRounds));
  EXPECT_EQ(data, static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace korlib_test
