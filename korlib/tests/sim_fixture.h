// A fresh simulator for each test: its own state directory, no faults, short delays.
#pragma once

#include <gtest/gtest.h>
#include <korlib/korlib.h>
#include <korlib/sim.h>

#include <filesystem>

namespace korlib_test {

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Scans and returns the only system, connected.
  Kor::KORSystem ConnectedSystem();

  std::filesystem::path state_dir;
};

}  // namespace korlib_test
