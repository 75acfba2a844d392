// The program's window icon, shared by the application, the device dialog and the main window.
#pragma once

#include <QIcon>

namespace orta {

// "Quorix.ico" from the resource directory, or a null icon when the file is not there. The file
// is decoded once and the decoded icon shared, since decoding it is a large part of start-up.
// GUI thread only.
QIcon window_icon();

}  // namespace orta
