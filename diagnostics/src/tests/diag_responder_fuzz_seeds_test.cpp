// Replays the responder fuzz target's seeds through its check on a
// simulated 1G adapter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "diagnostics/src/fuzz/responder_check.h"
#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskapi_traffic.h"

namespace {

namespace fs = std::filesystem;

class ResponderSeedsTest : public DiagLoopbackNodeTest<kDiagHosmiDeviceId> {};

// The adapter is started once, with both units on and the link up, and the loop never restarts it
// itself. Each seed therefore meets whatever state the checks before it left.
TEST_F(ResponderSeedsTest, EverySeedHoldsTheChecks) {
  ASSERT_EQ(OxaStartAdapter(handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTransmitUnit(handle(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(handle(), TRUE), OXA_SUCCESS);
  std::int32_t stop = 0;
  ASSERT_TRUE(VoskWaitForLink(node_, &stop, 0));
  // The cast gives null when the function is backed by another model type, and the next assertion
  // then ends the test before any seed runs.
  auto* model = dynamic_cast<sim::TolvaModel*>(machine_->machine().FindFunction(0, 6, 0, 0)->model.get());
  ASSERT_NE(model, nullptr);
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "diagnostics/src/fuzz/corpus/responder";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int seeds = 0, echoed = 0;
  std::set<std::uint32_t> commands;
  // Directory order is unspecified, so no seed may rely on another having run first.
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // Read whole and passed with its size, so zero bytes inside a seed do not cut it short.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const responder_check::Result r = responder_check::Check(
        machine_->machine(), model, node_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << entry.path().filename() << ": " << r.failure;
    ++seeds;
    echoed += r.echoed ? 1 : 0;
    commands.insert(r.command);
  }
  // Lower bounds let the corpus grow, yet an empty folder still fails.
  EXPECT_GE(seeds, 11);
  EXPECT_GE(echoed, 6);
  // This set is exact: a seed that brings a new command must be added here.
  EXPECT_EQ(commands, (std::set<std::uint32_t>{0, 3, 4, 6, 7})) << "a reset is sent as another code";
}

}  // namespace
