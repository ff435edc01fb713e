// The switch family's register test on the default machine's switch PEP
// alone: the 8192-line script over the queues' ring and glort registers
// passes on a healthy model and leaves the adapter reset with no script; a
// stuck bit fails it with 0xC86B8001 at its register and script line, unless
// the bit lies outside the register's mask.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_swiv_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_registers.h"
#include "sdk/oxa/adapters/module6/swiv_d_regs.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sim/devices/swiv_model.h"
#include "sim/devices/swiv_regs.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace {

constexpr OXA_STATUS kSwivRegTestFailed = 0xC86B8001;
constexpr VOSK_TEST_ID kSwivRegTestId = 3;

// The switch PEP's node, its model and the debug log (failure and entry
// lines only, unless asked for everything).
class SwivRegTestNode : public SwivDiagPepNode {
 public:
  explicit SwivRegTestNode(const nlohmann::json& model = nlohmann::json::object(),
                           std::uint32_t log_mask = 0x00810000u)
      : SwivDiagPepNode(model, log_mask) {}
};

double SwivRegTestCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Queue 0's ring registers as the family module programmed them.
struct SwivRegTestRings {
  std::uint32_t words[6];
  bool operator==(const SwivRegTestRings&) const = default;
};
SwivRegTestRings SwivRegTestReadRings(sim::SwivModel& m) {
  return {{m.Bar0(0x8000), m.Bar0(0x8001), m.Bar0(0x8002), m.Bar0(0x4000), m.Bar0(0x4001), m.Bar0(0x4002)}};
}

TEST(SwivDiagRegisters, AHealthyPepPassesAndIsLeftResetWithNoScript) {
  ASSERT_GE(SwivDiagPepBus(), 0);
  SwivRegTestNode bench(nlohmann::json::object(), 0x00910000u);
  ASSERT_NE(bench.node(), nullptr);
  VOSK_ADAPTER_NODE* node = bench.node();
  sim::SwivModel& model = bench.model();
  // A reset programs the rings.
  ASSERT_EQ(OxaResetAdapter(node->AdapterHandle), OXA_SUCCESS);
  const SwivRegTestRings rings = SwivRegTestReadRings(model);
  ASSERT_NE(rings.words[2], 0u);
  // A script the node still holds does not run with the test's lines.
  ASSERT_EQ(_VoskAddRegisterScriptLine(node, VOSK_SCRIPT_WRITE, VOSK_SCRIPT_CSR, 0x100, 0x1234, 0xFFFFFFFFu, 1),
            OXA_SUCCESS);
  const std::uint64_t resets = model.regs_state().resets;
  std::int32_t stop = 0;
  EXPECT_EQ(VoskPerformDiagnosticTest(node, nullptr, 0, kSwivRegTestId, &stop, nullptr, 0), OXA_SUCCESS);
  EXPECT_EQ(node->RegisterScript, nullptr);
  EXPECT_EQ(model.Bar0(0x100), 0u);
  // Reset: the data path went through its reset and the rings were
  // programmed again over the patterns.
  EXPECT_GT(model.regs_state().resets, resets);
  EXPECT_EQ(SwivRegTestReadRings(model), rings);
  // The last queue's glorts still hold the second pattern under their masks.
  EXPECT_EQ(model.Bar0(0x800D + 64 * 255), 0x5555u);
  EXPECT_EQ(model.Bar0(0x400E + 64 * 255), 0x5555u);
  EXPECT_TRUE(model.misuse().empty());
  const std::string log = bench.Log();
  const std::size_t entry = log.find("Entering _VoskSwivTestAdapterRegisters.\n");
  ASSERT_NE(entry, std::string::npos);
  // The lines in the order built: per queue, per register, write and
  // compare of each pattern under the register's mask.
  const char* const lines[] = {
      "Adding Line   1) 3, 1, 0x8001, 0xaaaaaaaa, Mask 0xffffffff\n",
      "Adding Line   2) 2, 1, 0x8001, 0xaaaaaaaa, Mask 0xffffffff\n",
      "Adding Line   3) 3, 1, 0x8001, 0x55555555, Mask 0xffffffff\n",
      "Adding Line   4) 2, 1, 0x8001, 0x55555555, Mask 0xffffffff\n",
      "Adding Line   5) 3, 1, 0x8000, 0xaaaaaaaa, Mask 0xffffff80\n",
      "Adding Line  11) 3, 1, 0x8002, 0x55555555, Mask 0xfff80\n",
      "Adding Line  13) 3, 1, 0x4001, 0xaaaaaaaa, Mask 0xffffffff\n",
      "Adding Line  17) 3, 1, 0x4000, 0xaaaaaaaa, Mask 0xffffff80\n",
      "Adding Line  21) 3, 1, 0x4002, 0xaaaaaaaa, Mask 0xfff80\n",
      "Adding Line  25) 3, 1, 0x400e, 0xaaaaaaaa, Mask 0xffff\n",
      "Adding Line  32) 2, 1, 0x800d, 0x55555555, Mask 0xffff\n",
      "Adding Line  33) 3, 1, 0x8041, 0xaaaaaaaa, Mask 0xffffffff\n",
      "Adding Line 8192) 2, 1, 0xbfcd, 0x55555555, Mask 0xffff\n",
  };
  std::size_t at = entry;
  for (const char* line : lines) {
    const std::size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(log.find("Adding Line 8193)", entry), std::string::npos);
  // Every line ran, the last compare included.
  EXPECT_NE(log.find("Line 8192: Comparing value 0x5555 against 0x5555 from ", entry), std::string::npos);
  EXPECT_EQ(log.find("mismatch", entry), std::string::npos);
  EXPECT_EQ(log.find("Compare failed", entry), std::string::npos);
}

// A bit held at a value: under the register's mask the first compare that
// reads it fails the run at that register and line; outside the mask the run
// passes. Each case needs its own machine (the knob is the description's),
// and every run builds all 8192 lines: about 0.4 s a case under ASan.
TEST(SwivDiagRegisters, AStuckBitFailsAtItsRegisterAndLine) {
  const struct {
    const char* name;
    std::uint32_t reg;
    std::uint32_t bit;
    std::uint32_t value;
    std::uint32_t line;      // the failing compare; 0: the run passes
    const char* bit_line;    // the masked compare's line, when masked
    const char* read_line;   // what the compare read
  } cases[] = {
      // Queue 3's transmit base low, held set: 0xAAAAAAAA has bit 12 clear.
      {"tx base low", 0x8000 + 64 * 3, 12, 1, 3 * 32 + 4 + 2, "Bit 12 mismatch error", "Read 0xaaaaba80."},
      // Queue 255's receive length, held clear: 0xAAAAAAAA has bit 19 set.
      {"rx length", 0x4002 + 64 * 255, 19, 0, 255 * 32 + 20 + 2, "Bit 19 mismatch error", "Read 0x2aa80."},
      // Queue 0's transmit glort, held clear: the second pattern sets bit 0.
      {"tx glort", 0x800D, 0, 0, 32, "Bit 0 mismatch error", "Read 0x5554."},
      // Queue 100's transmit base high, compared whole.
      {"tx base high", 0x8001 + 64 * 100, 31, 0, 100 * 32 + 2, nullptr, "Read 0x2aaaaaaa."},
      // Below the base-low mask: not compared.
      {"outside mask", 0x8000 + 64 * 9, 3, 1, 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwivRegTestNode bench({{"stuck_bit", {{"register", c.reg}, {"bit", c.bit}, {"value", c.value}}}});
    ASSERT_NE(bench.node(), nullptr);
    VOSK_ADAPTER_NODE* node = bench.node();
    const std::uint64_t resets = bench.model().regs_state().resets;
    std::uint32_t failing = 7;
    std::int32_t stop = 0;
    const double start = SwivRegTestCpuSeconds();
    const OXA_STATUS status = VoskTestAdapterRegisters(node, &failing, &stop);
    // The whole script is built, and a passing run executes all of it:
    // under ASan about 0.4 s, most of it the script's appends.
    EXPECT_LT(SwivRegTestCpuSeconds() - start, 1.0) << "CPU seconds";
    EXPECT_EQ(node->RegisterScript, nullptr);
    EXPECT_GT(bench.model().regs_state().resets, resets);
    const std::string log = bench.Log();
    if (c.line == 0) {
      EXPECT_EQ(status, OXA_SUCCESS);
      EXPECT_EQ(failing, 0u);
      EXPECT_EQ(log.find("Compare failed"), std::string::npos);
      continue;
    }
    EXPECT_EQ(status, kSwivRegTestFailed);
    EXPECT_EQ(failing, c.reg);
    const std::string failed = "Line " + std::to_string(c.line) + ": Compare failed! " + c.read_line;
    const std::size_t at = log.find(failed);
    EXPECT_NE(at, std::string::npos) << failed;
    if (c.bit_line != nullptr) {
      EXPECT_NE(log.find(c.bit_line), std::string::npos);
      EXPECT_LT(log.find(c.bit_line), at);
    } else {
      EXPECT_EQ(log.find("mismatch error"), std::string::npos);
    }
    // Only one compare failed: the run ended there.
    EXPECT_EQ(log.find("Compare failed", at + failed.size()), std::string::npos);
  }
}

// A script line that cannot be allocated ends the test before anything is
// written: the lines built so far are freed and the adapter is reset. The
// test refuses a missing node.
TEST(SwivDiagRegisters, AShortAllocationEndsTheTestBeforeAnyWrite) {
  SwivRegTestNode bench;
  ASSERT_NE(bench.node(), nullptr);
  VOSK_ADAPTER_NODE* node = bench.node();
  sim::SwivModel& model = bench.model();
  model.SetBar0(0x400E + 64 * 200, 0x2468u);
  const std::uint64_t resets = model.regs_state().resets;
  std::uint32_t failing = 7;
  std::int32_t stop = 0;
  _OxaFailAllocationsOfSize(sizeof(VOSK_REGISTER_SCRIPT_LINE), 100, 1);
  const OXA_STATUS status = VoskTestAdapterRegisters(node, &failing, &stop);
  _OxaFailAllocationsOfSize(0, 0, 0);
  // The script engine's "Resource allocation failed" (error, code 0x2013).
  EXPECT_EQ(status & 0xC000FFFFu, 0xC0002013u) << std::hex << status;
  EXPECT_EQ(failing, 0u);
  EXPECT_EQ(node->RegisterScript, nullptr);
  EXPECT_GT(model.regs_state().resets, resets);
  EXPECT_EQ(model.Bar0(0x400E + 64 * 200), 0x2468u);
  EXPECT_EQ(_VoskSwivTestAdapterRegisters(nullptr, &failing, &stop), OXA_INVALID_PARAMETER);
}

}  // namespace
