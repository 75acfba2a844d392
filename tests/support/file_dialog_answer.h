// Answers a Qt file dialog as the operator does: types a file name and confirms it.
#pragma once

#include <QString>

#include "support/modal_answerer.h"

namespace orta::test {

// Picks the file type `filter` when one is given, types `path` into the file name field and
// confirms it with Return; an empty `path` cancels the dialog.
ModalAnswerer::Answer choose_file(const QString& path, const QString& filter = {});

}  // namespace orta::test
