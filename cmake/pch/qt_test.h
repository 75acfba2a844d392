// The program's precompiled headers and QtTest's, for its tests (cmake/precompiled_headers.cmake).
#pragma once

#include "qt.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
