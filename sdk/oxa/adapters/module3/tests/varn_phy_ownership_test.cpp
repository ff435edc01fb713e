// zemlo's build of the SDK: the PHY-flash ownership that keeps the NVM
// semaphore (AcquirePhyFlashOwnershipEx) on the two boards with a PHY
// EEPROM, and PHY register access that goes without the PHY semaphore while
// that ownership is held. Built only into the test program that links
// zemlo's SDK; the standard build has neither.
#include <gtest/gtest.h>

#include "sdk/oxa/src/deviceops_i.h"

#if OXA_PHY_OWNERSHIP_EX

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_phy.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sim/clock.h"

namespace varn_test {
namespace {

// The MAC's MDI command register as the model sees it.
constexpr std::uint32_t kMdiCommand = 0x0425C;
constexpr std::uint32_t kNvmBit = 0x1;
constexpr std::uint32_t kPhy0Bit = 0x2;
constexpr OXA_STATUS kPhyFailed = 0xC86A2019;

std::uint32_t SyncRegister(ModuleRig& rig) { return varn_reg(rig.hw(), VARN_REG_SWFW_SYNC); }

// Positions in the traced writes of the MDI commands and of the writes to
// the software/firmware sync register that set or clear a bit.
struct Trace {
  std::vector<std::size_t> mdi;
  std::vector<std::size_t> taken;     // the bit set
  std::vector<std::size_t> given;     // the bit cleared after it was set
};
Trace Writes(ModuleRig& rig, std::uint32_t bit) {
  Trace t;
  bool held = false;
  const auto& writes = rig.model().traced_writes();
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].offset == kMdiCommand) t.mdi.push_back(i);
    if (writes[i].offset != SyncRegister(rig)) continue;
    const bool set = (writes[i].value & bit) != 0;
    if (set && !held) t.taken.push_back(i);
    if (!set && held) t.given.push_back(i);
    held = set;
  }
  return t;
}

VARN_STATUS FailingMdiRead(VARN_HW*, std::uint32_t, std::uint32_t, std::uint16_t*) { return VARN_ERR_PHY; }

class VarnPhyOwnership : public ::testing::Test {
 protected:
  // The board whose PHY EEPROM sits on MDIO; the set-up identifies the PHY
  // before a register read, so the machine has one.
  ModuleRig rig_{VARN_DEV_ID_EEPROM_PHY_MDIO, nlohmann::json::parse(R"({"phys": [{"model": "tn", "address": 0}]})")};
  void SetUp() override {
    ASSERT_EQ(rig_.Open(0), OXA_SUCCESS) << rig_.Log();
    // The port's PHY is known before the reads below, as after its PHY init:
    // found by the MDIO search and reached through the generic register
    // operations.
    rig_.hw()->phy.type = VARN_PHY_NOT_IDENTIFIED;
    rig_.hw()->phy.ops.read_reg = varn_read_phy_reg_generic;
    rig_.hw()->phy.ops.write_reg = varn_write_phy_reg_generic;
    ASSERT_EQ(varn_identify_phy_generic(rig_.hw()), VARN_SUCCESS);
    ASSERT_NE(rig_.hw()->phy.id, 0u);
  }
  OXA_PHY_FLASH_INFO& Info() { return rig_.record()->PhyFlashInfo; }
};

// The variant's table: the Ex entry between the two PHY-flash entries.
TEST(VarnPhyOwnershipTable, ExEntryStandsBetweenAcquireAndRelease) {
  EXPECT_EQ(OXA_ADAPTER_OPERATION_COUNT, 396u);
  EXPECT_EQ(_OxaFindOperationPosition("AcquirePhyFlashOwnership"), 350u);
  EXPECT_EQ(_OxaFindOperationPosition("AcquirePhyFlashOwnershipEx"), 351u);
  EXPECT_EQ(_OxaFindOperationPosition("ReleasePhyFlashOwnership"), 352u);
  EXPECT_EQ(_OxaFindOperationPosition("IsEomDone"), 396u);
}

// With Owned clear, a PHY read takes the PHY semaphore, runs the MDI
// commands and gives the semaphore back; with the kept ownership held it
// runs the MDI commands alone; the release leaves nothing held.
TEST_F(VarnPhyOwnership, ReadTakesThePhySemaphoreUnlessTheOwnershipIsKept) {
  std::uint16_t value = 0;
  rig_.model().Trace(true);
  (void)OxaReadPhyRegister16Ex(rig_.handle(), 1, 0x0002, &value);
  Trace t = Writes(rig_, kPhy0Bit);
  ASSERT_FALSE(t.mdi.empty());
  ASSERT_EQ(t.taken.size(), 1u);
  ASSERT_EQ(t.given.size(), 1u);
  EXPECT_LT(t.taken[0], t.mdi.front());
  EXPECT_GT(t.given[0], t.mdi.back());
  EXPECT_EQ(rig_.model().adapter().sync_bits() & kPhy0Bit, 0u);

  ASSERT_EQ(OxaAcquirePhyFlashOwnershipEx(rig_.handle()), OXA_SUCCESS) << rig_.Log();
  EXPECT_EQ(Info().Owned, 1);
  EXPECT_TRUE(rig_.model().adapter().SoftwareHolds(kNvmBit));
  rig_.model().Trace(true);
  (void)OxaReadPhyRegister16Ex(rig_.handle(), 1, 0x0002, &value);
  (void)OxaWritePhyRegister16(rig_.handle(), 0x0002, 0x1234);
  t = Writes(rig_, kPhy0Bit);
  EXPECT_FALSE(t.mdi.empty());
  EXPECT_TRUE(std::none_of(rig_.model().traced_writes().begin(), rig_.model().traced_writes().end(),
                           [&](const auto& w) { return w.offset == SyncRegister(rig_); }));

  ASSERT_EQ(OxaReleasePhyFlashOwnership(rig_.handle()), OXA_SUCCESS);
  EXPECT_EQ(Info().Owned, 0);
  EXPECT_EQ(rig_.model().adapter().sync_bits(), 0u);
  EXPECT_EQ(rig_.family()->KeptPhyFlashSync, 0u);
}

TEST_F(VarnPhyOwnership, MissingOutputAndFailedAccess) {
  rig_.model().Trace(true);
  EXPECT_EQ(OxaReadPhyRegister16Ex(rig_.handle(), 1, 0x0002, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaVarnReadPhyRegister16(rig_.handle(), 0x0002, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(rig_.model().traced_writes().empty());
  rig_.hw()->phy.ops.read_reg_mdi = FailingMdiRead;
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadPhyRegister16Ex(rig_.handle(), 1, 0x0002, &value), kPhyFailed);
  ASSERT_EQ(OxaAcquirePhyFlashOwnershipEx(rig_.handle()), OXA_SUCCESS);
  EXPECT_EQ(OxaReadPhyRegister16(rig_.handle(), 0x0002, &value), kPhyFailed);
  EXPECT_EQ(_OxaVarnReadPhyRegister16Ex(nullptr, 1, 2, &value), 0xC86A2001u);
}

// A second Ex acquire warns and answers 0 without reaching the module.
TEST_F(VarnPhyOwnership, SecondExAcquireOnlyWarns) {
  ASSERT_EQ(OxaAcquirePhyFlashOwnershipEx(rig_.handle()), OXA_SUCCESS);
  ASSERT_NE(rig_.Log().find("Entering: _OxaVarnAcquirePhyFlashOwnershipEx"), std::string::npos);
  rig_.ClearLog();
  rig_.model().Trace(true);
  EXPECT_EQ(OxaAcquirePhyFlashOwnershipEx(rig_.handle()), OXA_SUCCESS);
  EXPECT_NE(rig_.Log().find("Warning! Trying to reacquire PHY FLASH ownership!"), std::string::npos);
  EXPECT_EQ(rig_.Log().find("_OxaVarnAcquirePhyFlashOwnershipEx"), std::string::npos);
  EXPECT_TRUE(rig_.model().traced_writes().empty());
  // Releasing the adapter gives back what the ownership still holds.
  rig_.Close();
  EXPECT_EQ(rig_.model().adapter().sync_bits(), 0u);
}

// FLA bit 30 held: ten tries, 800 ms apart, then 0xC86A0004 and the error line.
TEST(VarnPhyOwnershipBusy, FlashBusyFailsAfterTenTries) {
  ModuleRig rig(VARN_DEV_ID_MENDOEM_X_XFI, {{"flash_busy_stuck", true}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.ClearLog();
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(OxaAcquirePhyFlashOwnershipEx(rig.handle()), kTimeout);
  const std::uint64_t elapsed = sim::now_ns() - start;
  EXPECT_GE(elapsed, 8'000'000'000u);
  EXPECT_LT(elapsed, 8'500'000'000u);
  EXPECT_NE(rig.Log().find("ERROR: Failed to get NVM ownership (to arbitrate PHY flash access).\n"), std::string::npos);
  EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 0);
  EXPECT_EQ(rig.model().adapter().sync_bits(), 0u);
}

// Both Cortina boards install the Ex entry; on MendoEM_a the keep form also
// holds the PHY bits, and the release gives back exactly what was taken.
TEST(VarnPhyOwnershipBoards, KeptOwnershipIsGivenBackWhole) {
  for (const std::uint16_t device : {VARN_DEV_ID_FRANDLE_QSFP_B, VARN_DEV_ID_MENDOEM_X_XFI}) {
    SCOPED_TRACE(::testing::Message() << std::hex << device);
    ModuleRig rig(device);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    ASSERT_EQ(OxaAcquirePhyFlashOwnershipEx(rig.handle()), OXA_SUCCESS);
    EXPECT_EQ(rig.model().adapter().sync_bits() & 0xFFFF, kNvmBit);
    ASSERT_EQ(OxaReleasePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
    EXPECT_EQ(rig.model().adapter().sync_bits(), 0u);
  }
  ModuleRig a(VARN_DEV_ID_MENDOEM_A_SFP);
  ASSERT_EQ(a.Open(0), OXA_SUCCESS);
  ASSERT_EQ(_OxaVarnAcquirePhyFlashOwnershipEx(a.handle()), OXA_SUCCESS);
  EXPECT_EQ(a.model().adapter().sync_bits() & 0xFFFF, kNvmBit | a.hw()->phy.semaphore_mask);
  ASSERT_EQ(_OxaVarnReleasePhyFlashOwnership(a.handle()), OXA_SUCCESS);
  EXPECT_EQ(a.model().adapter().sync_bits(), 0u);
}

}  // namespace
}  // namespace varn_test

#endif
