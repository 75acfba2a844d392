// The schedule of the routine readings: one thread that makes the readings of a group of devices
// that read at one point of the period. It starts them, and fetches and publishes them as their
// reports come, so that a group wakes one thread where each device woke two. A server's devices
// read in groups of up to 16, and each device also has a group of one of its own, the same code,
// that reads for it while its group has handed it back: a watched group hands every member back
// when a call into one of them overruns, until the call returns, and that member stays on its own
// until it has read on its own for a while.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orta::tango_server {

class ReadingGroup;

// What a member did at a point of the period.
enum class Turn {
  Elsewhere,  // another group reads for it now
  Idle,       // nobody listens: the group looks again at its next check for listeners
  Reading,    // it reads: the group keeps to the period
};

// A device as a group drives it (DeviceReadings). The group calls these on its thread, never with
// its lock held, one member at a time; set_grouped and made_readings_alone also under the group's
// lock, so they must only take the member's own lock and wake its own group.
class GroupMember {
 public:
  virtual ~GroupMember() = default;
  // At a point of `group`'s period: checks for listeners when due, ends an overdue reading,
  // starts a reading when anyone listens. Elsewhere while another group reads for the member.
  virtual Turn group_tick(const ReadingGroup& group, std::chrono::steady_clock::time_point now) = 0;
  // Fetches and publishes the reading whose report came, if no one else took it, and hands on a
  // change of the device's condition.
  virtual void group_finish() = 0;
  // A watched group's: false hands the member back to its own group, true takes it again.
  virtual void set_grouped(bool grouped) = 0;
  // Readings the member's own group ended since it was last handed back.
  virtual unsigned made_readings_alone() = 0;
};

class ReadingGroup {
 public:
  struct Settings {
    std::chrono::microseconds period{200000};
    std::chrono::microseconds phase{0};
    // A call into one member that takes longer hands the members back to their own groups; zero:
    // not watched (a device's own group of one).
    std::chrono::milliseconds overrun{50};
    // How often members are asked whether anyone listens while none reads.
    std::chrono::milliseconds listening_check{1000};
    // A member whose call overran rejoins once its own group has made this many readings.
    unsigned readings_to_rejoin = 25;
    // The thread's name (top -H, the timing script).
    std::string name = "orta-group";
    // Around the group thread's life, for members whose sink must register the thread.
    std::function<void()> thread_started;
    std::function<void()> thread_ending;
  };

  explicit ReadingGroup(Settings settings);
  // The members have left by then.
  ~ReadingGroup();
  ReadingGroup(const ReadingGroup&) = delete;
  ReadingGroup& operator=(const ReadingGroup&) = delete;

  void join(GroupMember& member);
  // Waits while the group's thread is in a call into the member; no call follows.
  void leave(GroupMember& member);
  // A reading of the member was reported, or its condition changed: the group's thread fetches
  // and hands it on.
  void arrived(GroupMember& member);
  // Someone began to listen, or the member came to this group: it looks at once rather than at
  // its next point.
  void wake();
  std::chrono::microseconds phase() const { return _settings.phase; }

 private:
  struct Entry {
    GroupMember* member = nullptr;
    bool alone = false;    // handed back to its own group
    bool overran = false;  // a call into it overran: alone until it has read on its own
  };
  using Clock = std::chrono::steady_clock;

  void _run();
  void _watch();
  bool _watched() const { return _settings.overrun.count() > 0; }
  // Calls `call` on the member unless it left or was handed back, timed by the watchdog.
  template <typename Call>
  void _guarded(GroupMember* member, Call call);
  // Under the lock.
  Entry* _find(GroupMember* member);
  void _hand_back_all(GroupMember* overran);
  void _rejoin_members();
  void _arm_watchdog(std::chrono::milliseconds after);

  const Settings _settings;
  std::mutex _lock;
  std::condition_variable _work;  // the group's thread waits here
  std::condition_variable _left;  // a leaving member waits here for a call into it to end
  bool _stopping = false;
  std::vector<Entry> _members;
  std::vector<GroupMember*> _arrivals;
  Clock::time_point _next_point{};
  // The call under way on the group's thread, and when it began.
  GroupMember* _calling = nullptr;
  Clock::time_point _call_began{};
  bool _handed_back = false;  // the call under way overran and the members are on their own
  int _timer = -1;            // timerfd: goes off when a call overruns
  int _stop_event = -1;       // eventfd: ends the watchdog
  std::thread _thread;
  std::thread _watchdog;
};

// The first start of a reading at or after `earliest` on the steady clock's grid of `period`
// shifted by `phase`: each group reads at its own point of the period, however late it woke.
std::chrono::steady_clock::time_point next_reading_start(
    std::chrono::steady_clock::time_point earliest, std::chrono::microseconds period,
    std::chrono::microseconds phase);

// The phase of the `index`-th of a server's groups of devices: the fractional part of index
// times the golden ratio's inverse, of the period. Groups are spread over the period for any
// count without knowing it: each new one falls into one of the widest gaps left.
std::chrono::microseconds spread_phase(unsigned index, std::chrono::microseconds period);

// The devices of one server read in groups of this many at one point of the period, the groups
// spread over it. In step, the threads that all devices share (the library's event thread,
// ZeroMQ's) serve several devices per wake-up: devices spread one by one cost more than twice the
// CPU each. Bursts of a group's 128 events reach a client sooner than all devices' at once: at 50
// devices, a p99 of about 10 ms against 20 to 40 ms (docs/performance.md).
constexpr unsigned kDevicesInStep = 16;

// The groups of one server's devices. Each new device goes to the first group with room for it,
// else to a new group in the first place that no group holds, at that place's phase
// (spread_phase): devices made one after the other fill groups of kDevicesInStep, and however often
// devices are made again the places stay at most the devices' count over kDevicesInStep, plus one.
class ReadingGroups {
 public:
  // The settings of every group but its phase.
  explicit ReadingGroups(ReadingGroup::Settings model);
  // The group of a device about to be made, for it alone to hold (copies included): its seat is
  // free again, and the group ends with its last seat, once the device lets it go.
  std::shared_ptr<ReadingGroup> place();

 private:
  struct Place {
    std::weak_ptr<ReadingGroup> group;
    unsigned seats = 0;
  };
  struct State {
    std::mutex lock;
    std::vector<Place> places;
  };
  const ReadingGroup::Settings _model;
  // Shared with the seats, which may outlive this.
  std::shared_ptr<State> _state;
};

}  // namespace orta::tango_server
