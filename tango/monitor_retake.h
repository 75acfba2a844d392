// Taking back a device's monitor that a call handed to other clients while it waited for its
// device. Free of Tango, so that the bound is tested alone.
#pragma once

namespace orta::tango_server {

// Tries of taking the monitor back. Each try waits the monitor's own time-out (3.2 s by Tango's
// default); another call holds the monitor for at most a write's 2.5 s and the pushes of a
// reading, so five tries (16 s) outlast several such calls in a row, while a monitor held for
// good ends the call with a failure rather than keeping the client's thread forever.
constexpr unsigned kMonitorRetakeTries = 5;

// Calls `take` (true: the monitor is held) until it succeeds, at most kMonitorRetakeTries times.
// True when it succeeded.
template <typename Take>
bool retake_monitor(Take take) {
  for (unsigned tries = 0; tries < kMonitorRetakeTries; ++tries) {
    if (take()) return true;
  }
  return false;
}

}  // namespace orta::tango_server
