// The program's window icon, shared by the application, the device dialog and the main window.
#pragma once

#include <QIcon>

namespace orta {

// "Quorix.ico" from the resource directory, or a null icon when the file is not there. The file
// is read once and the icon shared; each of its images is decoded only when first drawn, since
// decoding them all was a large part of start-up. GUI thread only.
QIcon window_icon();

}  // namespace orta
