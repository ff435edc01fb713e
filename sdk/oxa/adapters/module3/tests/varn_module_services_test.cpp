// The small services of the 10G module over the simulated controller:
// ownership, overheating, firmware status, the VF mailbox, sideband
// arguments, manageability and the CSR check.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/clock.h"

namespace varn_test {
namespace {

TEST(VarnModuleServices, OverheatingNeedsBothFirmwareAndStatusBits) {
  struct Case {
    nlohmann::json model;
    std::uint32_t overheated;
  };
  const Case cases[] = {
      {nlohmann::json::object(), FALSE},
      {{{"fwsm", 1}}, FALSE},  // firmware bit without the status bit
      {{{"overheat", true}}, TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model.dump());
    ModuleRig rig(VARN_DEV_ID_YARVEL_SFP, c.model);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    std::uint32_t overheated = 7;
    ASSERT_EQ(OxaCheckOverheating(rig.handle(), &overheated), OXA_SUCCESS);
    EXPECT_EQ(overheated, c.overheated);
  }
}

TEST(VarnModuleServices, PhyWithOwnSensorAndNoCheckIsNotOverheated) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP, {{"overheat", true}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.hw()->phy.type = 28;
  rig.hw()->phy.ops.check_overtemp = nullptr;
  std::uint32_t overheated = 7;
  ASSERT_EQ(_OxaVarnCheckOverheating(rig.handle(), &overheated), OXA_SUCCESS);
  EXPECT_EQ(overheated, FALSE);
}

TEST(VarnModuleServices, FirmwareStatus) {
  for (const bool corrupt : {false, true}) {
    ModuleRig rig(VARN_DEV_ID_MENDO_SFP, {{"firmware_corrupt", corrupt}});
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    std::uint32_t status = 7;
    ASSERT_EQ(_OxaVarnGetFirmwareStatus(rig.handle(), &status), OXA_SUCCESS);
    EXPECT_EQ(status, corrupt ? 1u : 0u);
    EXPECT_NE(rig.Log().find(corrupt ? "Firmware is corrupted!." : "Firmware is valid."), std::string::npos);
    EXPECT_EQ(_OxaVarnGetFirmwareStatus(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
  }
}

TEST(VarnModuleServices, PhyInterfaceOwnershipGivesUpWhenTheFirmwareHoldsThePhy) {
  ModuleRig free_rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(free_rig.Open(0), OXA_SUCCESS);
  EXPECT_EQ(_OxaVarnAcquirePhyInterfaceOwnership(free_rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(_OxaVarnReleasePhyInterfaceOwnership(free_rig.handle()), OXA_SUCCESS);
  // Again after the release: nothing was left held.
  EXPECT_EQ(_OxaVarnAcquirePhyInterfaceOwnership(free_rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(_OxaVarnReleasePhyInterfaceOwnership(free_rig.handle()), OXA_SUCCESS);

  // The semaphore in front of the sync register is never given: every one of
  // the ten attempts fails.
  ModuleRig held(VARN_DEV_ID_FRANDLE_SFP, {{"smbi_stuck", true}});
  ASSERT_EQ(held.Open(0), OXA_SUCCESS);
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(_OxaVarnAcquirePhyInterfaceOwnership(held.handle()), VARN_OXA_FAILED);
  EXPECT_GE(sim::now_ns() - start, 10 * 10'000'000ull);
  EXPECT_NE(held.Log().find("Error: Unable to acquire SW semaphore"), std::string::npos);
}

TEST(VarnModuleServices, MailboxReadTestsTheVfsOwnRequestBit) {
  // VF 17's request bit is bit 1 of the second request register.
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  struct {
    VARN_MAILBOX_MESSAGE m;
    std::uint32_t more[15];
  } message{};
  message.m.VfNumber = 17;
  message.m.Length = 1;
  // Bit 17 of the first request register, where a 32-bit reading of the VF
  // number would look: VF 1's acknowledge (the causes are raised from the VF
  // side, 0x4C00 + 4n, and cleared by writing ones).
  rig.SetRegister(0x4C00 + 4 * 1, 0x2);
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(_OxaVarnReadMailboxMessage(rig.handle(), &message), VARN_OXA_FAILED);
  const std::uint64_t waited = sim::now_ns() - start;
  EXPECT_GE(waited, 4'900'000'000ull);  // about 1000 polls, 5 ms apart
  EXPECT_LT(waited, 6'000'000'000ull);
  rig.SetRegister(0x710, 0xFFFFFFFFu);
  rig.SetRegister(0x4C00 + 4 * 17, 0x1);  // VF 17's request: bit 1 of the second register
  const std::uint64_t again = sim::now_ns();
  EXPECT_EQ(_OxaVarnReadMailboxMessage(rig.handle(), &message), OXA_SUCCESS);
  EXPECT_LT(sim::now_ns() - again, 5'000'000ull);
}

TEST(VarnModuleServices, SidebandArguments) {
  ModuleRig rig(VARN_DEV_ID_MENDOEM_X_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  std::uint32_t value = 0;
  EXPECT_EQ(_OxaVarnReadSbGemdrakRegister(rig.handle(), 0x10, 8, &value), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaVarnReadSbGemdrakRegister(rig.handle(), 0x10000, 0, &value), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaVarnReadSbGemdrakRegister(rig.handle(), 0x10, 0, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaVarnWriteSbGemdrakRegister(rig.handle(), 0x10, 8, 0), OXA_INVALID_PARAMETER);
}

TEST(VarnModuleServices, ManageabilityNeedsTheInitFlagAndTheRegisterBit) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(VARN_INIT_MANAGEABILITY), OXA_SUCCESS);
  rig.SetRegister(0x42D0, 1);
  EXPECT_TRUE(_OxaVarnIsManageabilityEnabled(rig.handle()));
  rig.SetRegister(0x42D0, 0);
  EXPECT_FALSE(_OxaVarnIsManageabilityEnabled(rig.handle()));
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.SetRegister(0x42D0, 1);
  EXPECT_FALSE(_OxaVarnIsManageabilityEnabled(rig.handle()));
}

TEST(VarnModuleServices, CsrCheckRefusesSulvekAndFrandle) {
  for (const std::uint16_t device : {VARN_DEV_ID_SULVEK_FIBER_A, VARN_DEV_ID_FRANDLE_SFP}) {
    ModuleRig rig(device);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    EXPECT_FALSE(_OxaVarnCheckCsrAccessViaPciIo(rig.handle()));
    EXPECT_NE(rig.Log().find("Access to CSR vis I/O PCI is not supported for this device"), std::string::npos);
  }
}

}  // namespace
}  // namespace varn_test
