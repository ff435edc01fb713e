// Two PHY paths of a 10G copper port opened through the adapter layer: a PHY
// that starts answering only after the open (whose search found nothing) is
// searched for again by the first register access, and the soft reset
// through OxaResetPhy waits a bounded number of polls for the PHY to finish.
#include <gtest/gtest.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/clock.h"
#include "sim/devices/varn_mdio.h"

namespace varn_test {
namespace {

constexpr std::uint8_t kLatePhyAddress = 2;
constexpr std::uint8_t kCycleWrite = 1;
constexpr std::uint8_t kCycleRead = 3;

nlohmann::json OneTnPhy(nlohmann::json phy) {
  phy["model"] = "tn";
  phy["address"] = kLatePhyAddress;
  return {{"phys", nlohmann::json::array({phy})}};
}

// The PHY powers up 20 s after the adapter: the open's search finds no PHY
// and leaves the port without one. The first access after that searches
// again, so it reaches the PHY at its address rather than address 0.
TEST(VarnLatePhy, FirstAccessAfterTheOpenSearchesAgain) {
  constexpr std::uint64_t kLate = 20'000'000'000;
  for (const bool write_first : {true, false}) {
    SCOPED_TRACE(write_first ? "write first" : "read first");
    ModuleRig rig(VARN_DEV_ID_FRANDLE_COPPER, OneTnPhy({{"answers_after_ms", kLate / 1'000'000}}));
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
    ASSERT_EQ(rig.hw()->phy.id, 0u) << "the PHY answered during the open";
    sim::advance_ns(kLate);

    if (write_first) {
      EXPECT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 30, 0xC400, 0x1234), OXA_SUCCESS);
      EXPECT_EQ(rig.model().mdio().Peek(kLatePhyAddress, 30, 0xC400), 0x1234);
    } else {
      std::uint16_t high = 0;
      EXPECT_EQ(OxaReadPhyRegister16Ex(rig.handle(), 1, 2, &high), OXA_SUCCESS);
      EXPECT_EQ(high, 0x00A1);  // the id-high word, not the idle bus
    }
    EXPECT_EQ(rig.hw()->phy.id, 0x00A19410u);
    EXPECT_EQ(rig.hw()->phy.mdio_addr, kLatePhyAddress);
  }
}

// Reads of the PHY XS control register (4.0) since the last soft-reset write.
unsigned PollsSinceTheResetWrite(sim::VarnMdio& mdio) {
  unsigned polls = 0;
  for (const auto& c : mdio.cycles()) {
    if (c.address != kLatePhyAddress || c.device != 4 || c.reg != 0) continue;
    if (c.op == kCycleWrite) polls = 0;
    if (c.op == kCycleRead) ++polls;
  }
  return polls;
}

// The reset polls every 100 ms, 30 times: a PHY done within 3 s passes, one
// that takes a little longer fails; one that never finishes is polled
// exactly 30 times.
TEST(VarnPhyResetPolls, ThirtyPollsOf100MsBoundTheWait) {
  const struct {
    std::uint64_t reset_ms;
    OXA_STATUS status;
  } cases[] = {{2950, OXA_SUCCESS}, {3050, VARN_OXA_PHY_RESET_FAILED}, {100'000, VARN_OXA_PHY_RESET_FAILED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reset_ms);
    ModuleRig rig(VARN_DEV_ID_FRANDLE_COPPER, OneTnPhy({{"reset_ms", c.reset_ms}}));
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
    sim::advance_ns(c.reset_ms * 1'000'000);  // a reset the open started is over
    sim::VarnMdio& mdio = rig.model().mdio();
    const unsigned resets = mdio.resets(kLatePhyAddress);
    EXPECT_EQ(OxaResetPhy(rig.handle()), c.status);
    EXPECT_EQ(mdio.resets(kLatePhyAddress), resets + 1);
    EXPECT_EQ(PollsSinceTheResetWrite(mdio), 30u);  // the 2,950 ms reset is seen done at the last poll
  }
}

}  // namespace
}  // namespace varn_test
