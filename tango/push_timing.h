// How long each reading took from the library's report to its events' push, for the timing
// script (bench/tango_bench.py): kept only when ORTA_SERVER_PUSH_TIMES names a file, which gets
// the counts when the process ends.
#pragma once

#include <chrono>

namespace orta::tango_server::push_timing {

// Whether ORTA_SERVER_PUSH_TIMES was set (read once).
bool enabled();

// One reading: from its report to the start and to the end of its push, and the publishing
// thread's CPU time for the push. Delays beyond the last bin count in the last bin.
void record(std::chrono::nanoseconds to_start, std::chrono::nanoseconds to_end,
            std::chrono::nanoseconds push_cpu);

}  // namespace orta::tango_server::push_timing
