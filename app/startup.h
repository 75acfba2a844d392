// The program's run from device choice to disconnection, callable in-process by tests.
#pragma once

#include <QString>

#include <optional>

class QApplication;

namespace orta {

class PanelSettings;

struct RunOptions {
  // Connect at once to the first Orta system whose port contains this text, when a scan finds
  // one; otherwise the device dialog opens as usual.
  std::optional<QString> port;
  // A setup file that the main window applies once its start-up warning is acknowledged.
  std::optional<QString> setup;
  // What the panel remembers between runs; nothing is remembered without it. Not owned.
  PanelSettings* settings = nullptr;
};

// Lets the operator choose a device, builds the device objects and the main window, runs the
// event loop and shuts down. Returns the process exit status: 0 when no device was chosen, 1
// when the chosen device could not be set up, otherwise the event loop's result.
int run_control_panel(QApplication& app, const RunOptions& options = {});

}  // namespace orta
