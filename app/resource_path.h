// Where the program finds its packaged data files, such as its icon.
#pragma once

#include <QString>

namespace orta {

// Full path of `relative` inside the resource directory. The file need not exist; callers test.
QString resource_path(const QString& relative);

// The resource directory: `override_dir` when not empty (a launcher that unpacked the data files
// names it), else the installed share directory beside `executable_dir` when it exists, else
// `executable_dir` itself.
QString resource_directory(const QString& override_dir, const QString& executable_dir);

}  // namespace orta
