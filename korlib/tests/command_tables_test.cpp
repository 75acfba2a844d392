// The simulated device's commands and the SCPI headers that carry them over the network, in step:
// every operation of the one has exactly one header in the other, with as many parameters as the
// operation takes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "scpi/scpi_command.h"
#include "sim/command_table.h"

namespace korlib_test {
namespace {

using Kor::Net::detail::ScpiCommands;
using Kor::Sim::detail::Commands;

TEST(CommandTables, EveryDeviceCommandHasOneScpiHeader) {
  std::set<std::string> carried;
  for (const auto& entry : ScpiCommands()) {
    EXPECT_TRUE(carried.insert(entry.op).second) << entry.op << " has two SCPI headers";
    const auto found = Commands().find(entry.op);
    ASSERT_NE(found, Commands().end()) << entry.op << " is no command of the simulated device";
    EXPECT_EQ(entry.kinds.size(), found->second.arg_count) << entry.op;
  }
  for (const auto& [op, spec] : Commands()) {
    EXPECT_TRUE(carried.contains(op)) << op << " has no SCPI header in scpi/scpi_command.cpp";
  }
}

}  // namespace
}  // namespace korlib_test
