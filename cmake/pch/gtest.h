// GoogleTest, GoogleMock and the standard headers of the library's and the servers' tests,
// precompiled once per build (cmake/precompiled_headers.cmake).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
