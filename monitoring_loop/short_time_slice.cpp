// The request for short time slices, through sched_setattr (no C library wrapper in glibc 2.36).
#include "monitoring_loop/short_time_slice.h"

#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace orta {

#ifdef __linux__
namespace {

// The kernel's struct sched_attr (include/uapi/linux/sched/types.h).
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
  std::uint32_t sched_util_min;
  std::uint32_t sched_util_max;
};

}  // namespace

void ask_for_short_time_slices() {
  SchedAttr attr{};
  // The thread's present policy and niceness stay; only the slice changes, and only for the
  // ordinary policy, whose slice is the runtime field.
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.sched_policy != 0) {
    return;
  }
  attr.size = sizeof attr;
  attr.sched_flags = 0;
  attr.sched_runtime = std::uint64_t{kShortTimeSliceMicroseconds} * 1000;
  // A kernel that does not know custom slices ignores the field; a refusal changes nothing.
  (void)syscall(SYS_sched_setattr, 0, &attr, 0);
}
#else
void ask_for_short_time_slices() {}
#endif

}  // namespace orta
