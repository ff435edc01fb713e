// The 40G adapter's life beyond its open: the register path through PCI
// configuration space when no memory resource is given, the reset kinds, the
// firmware version text, the port number and the firmware status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/clock.h"

namespace {

using fjelk_test::ModuleRig;

using fjelk_test::kWickmorFlags;
constexpr std::uint32_t kPciCommandOnly = 0x08000000;  // no firmware queue user
constexpr std::uint32_t kResetStatus = 0xB8188;
constexpr OXA_STATUS kResetFailed = 0xC86A2005;
constexpr OXA_STATUS kAdapterInitFailed = 0xC86A2002;

nlohmann::json DervoskModel(nlohmann::json extra = nlohmann::json::object()) {
  extra["device_id"] = FJELK_DEV_ID_DERVOSK_QSFP_A;
  return extra;
}

// No memory resource: the open goes on with every register access through
// the window in configuration dwords 38 and 39, as the PCI bus carries it.
TEST(FjelkPciIoFallback, OpenWithoutAMemoryResourceUsesTheConfigurationWindow) {
  ModuleRig rig(DervoskModel());
  rig.DropMemoryResources();
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  OXA_ADAPTER_STRUCTURE* record = rig.record();
  EXPECT_NE(record->InitFlags & 0x2u, 0u);
  EXPECT_EQ(record->RegisterWindowAddress, 0u);
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadMacRegister32(rig.handle(), 0xB6100, &value), OXA_SUCCESS);
  EXPECT_EQ(value, rig.Register(0xB6100));
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x1C0AC0, 0x00C0FFEE), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x1C0AC0), 0x00C0FFEEu);
  // The firmware answers through rings the window programmed.
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadEeprom16(rig.handle(), 0x18, &word), OXA_SUCCESS);
  EXPECT_EQ(word, rig.model().nvm().ReadWord(0x18));
  // Without the register BAR's address there is no flash window: modules
  // are read through the firmware.
  EXPECT_EQ(record->FlashInfo.FlashAddress, 0u);
  EXPECT_EQ(record->FlashInfo.MappedWindow, nullptr);
  std::uint32_t at = 0;
  ASSERT_EQ(OxaGetFlashModuleOffset(rig.handle(), 20, &at), OXA_SUCCESS);
  std::vector<std::uint8_t> bytes(300);
  ASSERT_EQ(OxaReadFlashModule(rig.handle(), 20, 0x1000 - 100, bytes.data(), 300), OXA_SUCCESS);
  for (std::uint32_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(bytes[i], rig.model().nvm().FlashByte(at + 0x1000 - 100 + i)) << i;
  const std::string log = rig.Log();
  EXPECT_NE(log.find("Device could not get mapped memory address, we switch to PCI Configuration Space I/O mode\n"),
            std::string::npos);
  EXPECT_NE(log.find("CSR via PCI I/O: STATUS #00000002\n"), std::string::npos) << log;
}

TEST(FjelkPciIoFallback, WindowReadingZeroFailsTheOpen) {
  ModuleRig rig(DervoskModel({{"registers", {{"0x1C0AB4", "0"}}}}));
  rig.DropMemoryResources();
  EXPECT_EQ(rig.Open(kWickmorFlags), kAdapterInitFailed);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("CSR via PCI I/O: STATUS RD error"), std::string::npos);
  EXPECT_NE(log.find("PCI CSR access not supported\n"), std::string::npos);
}

// A window that reads all ones (nothing answers behind it) fails the open
// the same way.
TEST(FjelkPciIoFallback, WindowReadingAllOnesFailsTheOpen) {
  ModuleRig rig(DervoskModel({{"registers", {{"0x1C0AB4", "0xFFFFFFFF"}}}}));
  rig.DropMemoryResources();
  EXPECT_EQ(rig.Open(kWickmorFlags), kAdapterInitFailed);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("CSR via PCI I/O: STATUS #FFFFFFFF\n"), std::string::npos) << log;
  EXPECT_NE(log.find("CSR via PCI I/O: STATUS RD error"), std::string::npos);
  EXPECT_NE(log.find("PCI CSR access not supported\n"), std::string::npos);
}

// ---- resets ----

struct ResetKindCase {
  std::uint32_t kind;
  std::uint64_t duration_ns;  // of the controller's global or core reset
  OXA_STATUS status;
  std::uint64_t elapsed_ns;   // virtual time the reset takes
  std::uint32_t status_bits;  // reset status left showing
  const char* message;
};

class FjelkResetKinds : public ::testing::TestWithParam<ResetKindCase> {};

TEST_P(FjelkResetKinds, TriggerPollAndWait) {
  const ResetKindCase& c = GetParam();
  ModuleRig rig(DervoskModel({{"global_reset_ns", c.duration_ns}, {"core_reset_ns", c.duration_ns}}));
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  (void)rig.Log();
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(_OxaFjelkIssueReset(rig.handle(), c.kind), c.status);
  EXPECT_EQ(sim::now_ns() - start, c.elapsed_ns);
  EXPECT_EQ(rig.Register(kResetStatus) & 3u, c.status_bits);
  if (c.message != nullptr) EXPECT_NE(rig.Log().find(c.message), std::string::npos) << c.message;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FjelkResetKinds,
    ::testing::Values(
        // Status clear on the fifth read: four 100 ms waits, then 2.5 s.
        ResetKindCase{5, 400'000'000, OXA_SUCCESS, 2'900'000'000, 0, nullptr},
        ResetKindCase{6, 400'000'000, OXA_SUCCESS, 2'900'000'000, 0, nullptr},
        // Never clear within 600 reads.
        ResetKindCase{5, 70'000'000'000, kResetFailed, 60'000'000'000, 2, "Global reset polling failed to complete.\n"},
        ResetKindCase{6, 70'000'000'000, kResetFailed, 60'000'000'000, 1, "Core reset polling failed to complete.\n"},
        ResetKindCase{8, 400'000'000, 0xC86A0003, 0, 0, "VF reset currently not supported.\n"},
        ResetKindCase{9, 400'000'000, 1, 0, 0, nullptr},
        ResetKindCase{3, 400'000'000, 1, 0, 0, nullptr}));

TEST(FjelkResets, PfResetClearsTheRssHashEnables) {
  ModuleRig rig(DervoskModel());
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  rig.SetRegister(0x245980, 0xFFFFFFFF);
  rig.SetRegister(0x245900, 0x12345678);
  EXPECT_EQ(_OxaFjelkIssueReset(rig.handle(), 7), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(rig.Register(0x245980), 0u);
  EXPECT_EQ(rig.Register(0x245900), 0u);
  EXPECT_EQ(rig.Register(kResetStatus) & 3u, 0u);
}

// The plain reset is a global one only for a blank NVM whose admin queue was
// never brought up; otherwise a PF reset. A global reset reloads the Shadow
// RAM from the flash, a PF reset does not.
struct ResetChoice {
  bool blank;
  std::uint32_t flags;
  bool global;
};

class FjelkResetChoice : public ::testing::TestWithParam<ResetChoice> {};

TEST_P(FjelkResetChoice, FollowsTheNvmModeAndTheQueue) {
  const ResetChoice& c = GetParam();
  ModuleRig rig(DervoskModel({{"blank_mode", c.blank}}));
  ASSERT_EQ(rig.Open(c.flags), OXA_SUCCESS) << rig.Log();
  sim::FjelkNvm& nvm = rig.model().nvm();
  const std::uint16_t stored = nvm.ReadWord(0x1000);
  nvm.WriteWord(0x1000, static_cast<std::uint16_t>(~stored));  // a change not yet in the flash
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(OxaResetAdapter(rig.handle()), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(nvm.ReadWord(0x1000), c.global ? stored : static_cast<std::uint16_t>(~stored));
  if (c.global) {
    EXPECT_GE(sim::now_ns() - start, 2'500'000'000u);
  } else {
    EXPECT_LT(sim::now_ns() - start, 2'500'000'000u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FjelkResetChoice,
                         ::testing::Values(ResetChoice{true, kPciCommandOnly, true},
                                           ResetChoice{false, kPciCommandOnly, false},
                                           ResetChoice{true, kWickmorFlags, false}));

// ---- firmware version, port and status ----

struct FirmwareVersionCase {
  std::uint32_t fw_major, fw_minor, api_major, api_minor;
  bool debug;
  const char* text;
};

class FjelkFirmwareVersionText : public ::testing::TestWithParam<FirmwareVersionCase> {};

TEST_P(FjelkFirmwareVersionText, FromTheFirmwareAndTheDebugBit) {
  const FirmwareVersionCase& c = GetParam();
  ModuleRig rig(DervoskModel({{"fw_major", c.fw_major}, {"fw_minor", c.fw_minor}, {"api_major", c.api_major},
                              {"api_minor", c.api_minor}}));
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  rig.SetRegister(0x78E8C, c.debug ? 1u : 0u);
  char text[64];
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(OxaGetFirmwareVersion(rig.handle(), text), OXA_SUCCESS);
  EXPECT_STREQ(text, c.text);
  EXPECT_EQ(_OxaFjelkFamily(rig.handle())->tools_aq_references, 0);
}

INSTANTIATE_TEST_SUITE_P(Firmwares, FjelkFirmwareVersionText,
                         ::testing::Values(FirmwareVersionCase{1, 2, 3, 4, true, "FW:1.2 API:3.4 DBG"},
                                           FirmwareVersionCase{1, 2, 3, 4, false, "FW:1.2 API:3.4 "},
                                           // API 1.1 on firmware 4.2 or later reads as 1.2.
                                           FirmwareVersionCase{4, 2, 1, 1, false, "FW:4.2 API:1.2 "},
                                           FirmwareVersionCase{4, 1, 1, 1, false, "FW:4.1 API:1.1 "}));

TEST(FjelkFirmwareVersion, UnansweredQueryLeavesAnEmptyText) {
  ModuleRig rig(DervoskModel());
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  sim::FjelkFault refused;
  refused.opcode = 0x0001;
  refused.return_code = 5;
  rig.model().firmware().SetFaults({refused});
  char text[64];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(OxaGetFirmwareVersion(rig.handle(), text), 0xC86A0A02u);
  EXPECT_STREQ(text, "");
  EXPECT_NE(rig.Log().find("Failed to fetch firmware version\n"), std::string::npos);
  EXPECT_EQ(_OxaFjelkFamily(rig.handle())->tools_aq_references, 0);
}

TEST(FjelkPortNumber, FromTheRegisterUnlessThePfIsUnknown) {
  ModuleRig rig(DervoskModel({{"port", 2}}));
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(OxaGetPortNumber(rig.handle()), 2u);
  rig.SetRegister(0x1C0480, 1);
  _OxaFjelkHw(rig.handle())->pf_id = 0xFF;
  EXPECT_EQ(OxaGetPortNumber(rig.handle()), 3u);
  _OxaFjelkHw(rig.handle())->pf_id = 0;
}

TEST(FjelkFirmwareStatus, AnsweringWhileTheQueueRuns) {
  ModuleRig rig(DervoskModel());
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  std::uint32_t status = 7;
  ASSERT_EQ(OxaGetFirmwareStatus(rig.handle(), &status), OXA_SUCCESS);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(OxaShutdownAdminQ(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaGetFirmwareStatus(rig.handle(), &status), OXA_SUCCESS);
  EXPECT_EQ(status, 1u);
  // An adapter whose queue never came up.
  ASSERT_EQ(rig.Open(kPciCommandOnly), OXA_SUCCESS) << rig.Log();
  status = 7;
  ASSERT_EQ(OxaGetFirmwareStatus(rig.handle(), &status), OXA_SUCCESS);
  EXPECT_EQ(status, 1u);
}

// ---- start, stop, reset and release with traffic ----

using fjelk_test::kTraffic;
constexpr std::uint32_t kTrafficLoopbackSetup = 0x81000000;

// A start with traffic programs the queues and the cache; a stop shuts the
// cache down (again harmlessly) and a second start brings it all back.
TEST(FjelkTrafficLifeCycle, StartStopAndStartAgain) {
  ModuleRig rig(DervoskModel());
  ASSERT_EQ(rig.Open(kTraffic), OXA_SUCCESS) << rig.Log();
  FJELK_HW* hw = _OxaFjelkHw(rig.handle());
  EXPECT_TRUE(hw->adapter_stopped);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS) << rig.Log();
  EXPECT_FALSE(hw->adapter_stopped);
  EXPECT_NE(hw->hmc.hmc_obj, nullptr);
  EXPECT_TRUE(OxaIsQueueEnabled(rig.handle(), 0, TRUE));
  // A started adapter starts at once.
  EXPECT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaStopAdapter(rig.handle()), OXA_SUCCESS) << rig.Log();
  EXPECT_TRUE(hw->adapter_stopped);
  EXPECT_EQ(hw->hmc.hmc_obj, nullptr);
  EXPECT_EQ(hw->hmc.sd_table.sd_entry, nullptr);
  EXPECT_EQ(OxaStopAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS) << rig.Log();
  EXPECT_NE(hw->hmc.hmc_obj, nullptr);
  EXPECT_TRUE(OxaIsQueueEnabled(rig.handle(), 0, FALSE));
}

// Under the loopback set-up the start lets frames come back to the main VSI
// and turns promiscuous reception on; the stop turns it off again.
TEST(FjelkTrafficLifeCycle, LoopbackSetUpPromiscuousOnlyWhileStarted) {
  ModuleRig rig(DervoskModel());
  ASSERT_EQ(rig.Open(kTrafficLoopbackSetup), OXA_SUCCESS) << rig.Log();
  const auto seid = static_cast<std::uint16_t>(_OxaFjelkFamily(rig.handle())->main_vsi_seid);
  ASSERT_NE(rig.model().fabric().FindVsi(seid), nullptr);
  EXPECT_EQ(rig.model().fabric().FindVsi(seid)->promiscuous & sim::kFjelkPromiscUnicast, 0u);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS) << rig.Log();
  const sim::FjelkVsi* vsi = rig.model().fabric().FindVsi(seid);
  EXPECT_NE(vsi->promiscuous & sim::kFjelkPromiscUnicast, 0u);
  EXPECT_NE(vsi->switch_word() & 0x4000u, 0u);  // frames may come back to it
  ASSERT_EQ(OxaStopAdapter(rig.handle()), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(rig.model().fabric().FindVsi(seid)->promiscuous & sim::kFjelkPromiscUnicast, 0u);
  // A refused switch-off is the stop's answer; the adapter is stopped all the same.
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS) << rig.Log();
  sim::FjelkFault refused;
  refused.opcode = 0x0254;
  refused.return_code = 5;
  rig.model().firmware().SetFaults({refused});
  EXPECT_NE(OxaStopAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_TRUE(_OxaFjelkHw(rig.handle())->adapter_stopped);
  EXPECT_EQ(_OxaFjelkHw(rig.handle())->hmc.hmc_obj, nullptr);
  EXPECT_NE(rig.Log().find("_OxaFjelkStopAdapter: Error - disable promiscuous mode failed"), std::string::npos);
  rig.model().firmware().SetFaults({});
}

// The loopback set-up's VSI update carries the security section with its
// first flag set (byte 6 of the context), and leaves the byte after it.
TEST(FjelkTrafficLifeCycle, LoopbackSetUpSetsTheSecurityFlag) {
  ModuleRig rig(DervoskModel());
  ASSERT_EQ(rig.Open(kTrafficLoopbackSetup), OXA_SUCCESS) << rig.Log();
  const auto seid = static_cast<std::uint16_t>(_OxaFjelkFamily(rig.handle())->main_vsi_seid);
  ASSERT_NE(rig.model().fabric().FindVsi(seid), nullptr);
  const std::uint8_t flags_before = rig.model().fabric().FindVsi(seid)->block[6];
  const std::uint8_t next_before = rig.model().fabric().FindVsi(seid)->block[7];
  ASSERT_EQ(flags_before & 0x1, 0);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS) << rig.Log();
  const sim::FjelkVsi* vsi = rig.model().fabric().FindVsi(seid);
  EXPECT_EQ(vsi->block[6], flags_before | 0x1);
  EXPECT_EQ(vsi->block[7], next_before);
  ASSERT_EQ(OxaStopAdapter(rig.handle()), OXA_SUCCESS) << rig.Log();
}

// The MAC configuration is part of the start: its refusal ends the start
// with the adapter still stopped.
TEST(FjelkTrafficLifeCycle, RefusedMacConfigurationEndsTheStart) {
  ModuleRig rig(DervoskModel());
  ASSERT_EQ(rig.Open(kTraffic), OXA_SUCCESS) << rig.Log();
  sim::FjelkFault refused;
  refused.opcode = 0x0603;
  refused.return_code = 5;
  rig.model().firmware().SetFaults({refused});
  EXPECT_EQ(OxaStartAdapter(rig.handle()), 0xC86A0A02u);
  EXPECT_TRUE(_OxaFjelkHw(rig.handle())->adapter_stopped);
  EXPECT_NE(rig.Log().find("Error - failed to set mac config (SC 5)\n"), std::string::npos);
}

// A reset stops, resets, restarts and selects queue 0 in both directions.
TEST(FjelkTrafficLifeCycle, ResetStartsAgainOnQueueZero) {
  ModuleRig rig(DervoskModel());
  ASSERT_EQ(rig.Open(kTraffic), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaSetCurrentTxQueue(rig.handle(), 2), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaSetCurrentRxQueue(rig.handle(), 3), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(OxaGetCurrentTxQueue(rig.handle()), 2u);
  ASSERT_EQ(OxaResetAdapter(rig.handle()), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(OxaGetCurrentTxQueue(rig.handle()), 0u);
  EXPECT_EQ(OxaGetCurrentRxQueue(rig.handle()), 0u);
  EXPECT_FALSE(_OxaFjelkHw(rig.handle())->adapter_stopped);
  EXPECT_TRUE(OxaIsQueueEnabled(rig.handle(), 0, TRUE));
  EXPECT_TRUE(OxaIsQueueEnabled(rig.handle(), 0, FALSE));
  EXPECT_NE(_OxaFjelkHw(rig.handle())->hmc.hmc_obj, nullptr);
}

// Release with traffic: loopbacks off (or the link reset under the loopback
// set-up), the adapter stopped, the queues off and everything freed (the
// leak checker sees what is not).
struct ReleaseCase {
  std::uint32_t flags;
  const char* first_step;
};

class FjelkTrafficRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(FjelkTrafficRelease, TurnsOffStopsAndFrees) {
  const ReleaseCase& c = GetParam();
  ModuleRig rig(DervoskModel());
  ASSERT_EQ(rig.Open(c.flags), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaSetCurrentRxQueue(rig.handle(), 1), OXA_SUCCESS) << rig.Log();
  ASSERT_TRUE(OxaIsQueueEnabled(rig.handle(), 1, FALSE));
  rig.Close();
  const std::string log = rig.Log();
  const std::size_t entering = log.rfind("Entering _OxaFjelkReleaseAdapter");
  ASSERT_NE(entering, std::string::npos);
  const std::size_t first = log.find(c.first_step, entering);
  const std::size_t stopping = log.find("Stopping adapter\n", entering);
  ASSERT_NE(first, std::string::npos) << c.first_step;
  ASSERT_NE(stopping, std::string::npos);
  EXPECT_LT(first, stopping);
  EXPECT_NE(log.find("Freeing tx/rx resources\n", stopping), std::string::npos);
  EXPECT_EQ(rig.Register(0x100000) & 4u, 0u);  // transmit queue 0 off
  EXPECT_EQ(rig.Register(0x120004) & 4u, 0u);  // receive queue 1 off
}

INSTANTIATE_TEST_SUITE_P(Flags, FjelkTrafficRelease,
                         ::testing::Values(ReleaseCase{kTraffic, "Entering _OxaFjelkSetLoopbackMode"},
                                           ReleaseCase{kTrafficLoopbackSetup, "Resetting link before release\n"}));

}  // namespace
