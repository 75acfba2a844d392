// The reading schedule with members of its own making, free of the library: when its thread
// wakes, and how a member that held it up comes back.
#include "reading_group.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orta::tango_server {
namespace {

using namespace std::chrono_literals;

// Counts the group's calls; answers each tick with `turn`, and can make one tick outlast the
// group's overrun.
class Member : public GroupMember {
 public:
  explicit Member(Turn turn) : _turn(turn) {}
  Turn group_tick(const ReadingGroup&, std::chrono::steady_clock::time_point) override {
    ++ticks;
    if (stall_next.exchange(false)) std::this_thread::sleep_for(150ms);
    return _turn;
  }
  void group_finish() override {}
  void set_grouped(bool grouped) override {
    std::lock_guard guard(_lock);
    (grouped ? rejoined : handed_back) += 1;
    _changed.notify_all();
  }
  unsigned made_readings_alone() override { return readings_alone; }

  int handed_back_count() {
    std::lock_guard guard(_lock);
    return handed_back;
  }
  // Waits up to `limit` for `count` rejoins.
  bool wait_rejoined(int count, std::chrono::milliseconds limit) {
    std::unique_lock guard(_lock);
    return _changed.wait_for(guard, limit, [&] { return rejoined >= count; });
  }

  std::atomic<int> ticks{0};
  std::atomic<bool> stall_next{false};
  std::atomic<unsigned> readings_alone{0};
  int handed_back = 0;  // under _lock
  int rejoined = 0;     // under _lock

 private:
  const Turn _turn;
  std::mutex _lock;
  std::condition_variable _changed;
};

ReadingGroup::Settings quick() {
  ReadingGroup::Settings settings;
  settings.period = 20ms;
  settings.listening_check = 20ms;
  settings.readings_to_rejoin = 3;
  return settings;
}

TEST(ReadingGroupMembersTest, AGroupWhoseMembersReadElsewhereWakesOnlyWhenWoken) {
  // A grouped device's own group of one: it must cost no wake-ups while its group reads.
  Member elsewhere(Turn::Elsewhere);
  Member idle(Turn::Idle);
  ReadingGroup quiet(quick());
  ReadingGroup looking(quick());
  quiet.join(elsewhere);
  looking.join(idle);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(elsewhere.ticks, 1) << "only the tick that joining asks for";
  EXPECT_GE(idle.ticks, 3) << "an idle member is asked again at each check for listeners";
  quiet.wake();
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (elsewhere.ticks < 2 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(elsewhere.ticks, 2);
  quiet.leave(elsewhere);
  looking.leave(idle);
}

TEST(ReadingGroupMembersTest, AGroupsOnlyMemberThatOverranRejoinsOnceItHasReadAlone) {
  Member member(Turn::Reading);
  ReadingGroup group(quick());
  group.join(member);
  member.stall_next = true;
  // Handed back by the watchdog while its tick stalls; it has not read alone yet.
  std::this_thread::sleep_for(300ms);
  { EXPECT_FALSE(member.wait_rejoined(1, 0ms)); }
  member.readings_alone = 3;
  EXPECT_TRUE(member.wait_rejoined(1, 20s)) << "no other member reads: the group must still look";
  group.leave(member);
}

TEST(ReadingGroupsTest, DevicesFillGroupsOfSixteenAndPlacesAreReusedWhenMadeAgain) {
  ReadingGroups groups(quick());
  std::vector<std::shared_ptr<ReadingGroup>> devices;
  for (unsigned i = 0; i < kDevicesInStep + 1; ++i) devices.push_back(groups.place());
  for (unsigned i = 1; i < kDevicesInStep; ++i) EXPECT_EQ(devices[i], devices[0]);
  ASSERT_NE(devices[kDevicesInStep], devices[0]);
  EXPECT_EQ(devices[0]->phase(), spread_phase(0, quick().period));
  EXPECT_EQ(devices[kDevicesInStep]->phase(), spread_phase(1, quick().period));
  // A device of the full group goes: the next one takes its seat.
  const ReadingGroup* const first = devices[0].get();
  devices[3].reset();
  EXPECT_EQ(groups.place().get(), first);
  // Devices made again and again (Tango's restart of a server's devices) keep to the first
  // places' phases rather than taking a new place each time.
  for (int round = 0; round < 20; ++round) {
    devices.clear();
    for (unsigned i = 0; i < kDevicesInStep + 1; ++i) devices.push_back(groups.place());
    EXPECT_EQ(devices.front()->phase(), spread_phase(0, quick().period)) << "round " << round;
    EXPECT_EQ(devices.back()->phase(), spread_phase(1, quick().period)) << "round " << round;
  }
}

}  // namespace
}  // namespace orta::tango_server
