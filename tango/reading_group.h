// One thread that makes the routine readings of a group of devices that read at the same point of
// the period: it starts them, and fetches and publishes them as their reports come, so that a
// group wakes one thread where each device woke two. A call into a member that overruns hands
// every member back to its own threads until the call returns, and that member stays on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orta::tango_server {

// A device as the group drives it (DeviceWorker). The group calls these on its thread, never
// with its lock held, one member at a time; set_grouped and made_readings_alone also under the
// group's lock, so they must only take the member's own lock and wake its threads.
class GroupMember {
 public:
  virtual ~GroupMember() = default;
  // At a point of the period: checks for listeners when due, ends an overdue reading, starts a
  // reading when anyone listens. True while the member reads (the group keeps to the period).
  virtual bool group_tick(std::chrono::steady_clock::time_point now) = 0;
  // Fetches and publishes the reading whose report came, if no one else took it.
  virtual void group_finish() = 0;
  // False: the member's own threads read and publish; true: they leave it to the group.
  virtual void set_grouped(bool grouped) = 0;
  // Readings the member's own threads ended since it was last handed back.
  virtual unsigned made_readings_alone() = 0;
};

class ReadingGroup {
 public:
  struct Settings {
    std::chrono::microseconds period{200000};
    std::chrono::microseconds phase{0};
    // A call into one member that takes longer hands the members back to their own threads.
    std::chrono::milliseconds overrun{50};
    // How often members are asked whether anyone listens while none reads.
    std::chrono::milliseconds listening_check{1000};
    // A member whose call overran rejoins once its own threads have made this many readings.
    unsigned readings_to_rejoin = 25;
    // Around the group thread's life, for members whose sink must register the thread.
    std::function<void()> thread_started;
    std::function<void()> thread_ending;
  };

  explicit ReadingGroup(Settings settings);
  // The members have left by then.
  ~ReadingGroup();
  ReadingGroup(const ReadingGroup&) = delete;
  ReadingGroup& operator=(const ReadingGroup&) = delete;

  // The member is grouped from now on (set_grouped(true) is called).
  void join(GroupMember& member);
  // Waits while the group's thread is in a call into the member; no call follows.
  void leave(GroupMember& member);
  // A reading of the member was reported: the group's thread fetches it.
  void arrived(GroupMember& member);
  // Someone began to listen: the group looks at once rather than at its next point.
  void wake();
  std::chrono::microseconds phase() const { return _settings.phase; }

 private:
  struct Entry {
    GroupMember* member = nullptr;
    bool alone = false;    // handed back to its own threads
    bool overran = false;  // a call into it overran: alone until it has read on its own
  };
  using Clock = std::chrono::steady_clock;

  void _run();
  void _watch();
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

}  // namespace orta::tango_server
