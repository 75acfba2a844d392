// Asking the kernel's scheduler to run a thread soon after it wakes.
#pragma once

namespace orta {

// The longest stretch, in microseconds, that the threads which carry a reading to the displays
// ask the scheduler to run before another waiting thread may take their core.
inline constexpr unsigned kShortTimeSliceMicroseconds = 100;

// Asks for short time slices for the calling thread (and threads it starts later), so that when
// it wakes on a loaded machine it takes a core from a thread that has run longer, instead of
// waiting for that thread's slice to end. Linux 6.12 and later (EEVDF) honour it without any
// privilege; the share of the processor is unchanged. Elsewhere it does nothing, and a refusal
// is ignored: the thread then runs as before.
void ask_for_short_time_slices();

}  // namespace orta
