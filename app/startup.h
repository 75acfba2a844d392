// The program's run from device choice to disconnection, callable in-process by tests.
#pragma once

class QApplication;

namespace orta {

// Lets the operator choose a device, builds the device objects and the main window, runs the
// event loop and shuts down. Returns the process exit status: 0 when no device was chosen, 1
// when the chosen device could not be set up, otherwise the event loop's result.
int run_control_panel(QApplication& app);

}  // namespace orta
