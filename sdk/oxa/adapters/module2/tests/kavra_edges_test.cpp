// Edge cases of the first 10G module the other suites leave out: the link
// settings' mismatch report, the PHY register range, the receive ring's
// rounding and the VLAN table's word index.
#include <gtest/gtest.h>

#include <string>

#include "sdk/oxa/adapters/module2/kavra_i.h"
#include "sdk/oxa/adapters/module2/tests/kavra_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace kavra_test {
namespace {

// Tests open a rig, drive the module mostly through the public calls and judge it by statuses,
// model registers and log text. State carries over inside a test: OxaResetLink leaves a settings
// record that OxaGetLinkSettings later compares with the device, and the chosen MDIO device stays
// in force for the PHY accesses that follow it.
TEST(KavraEdges, LinkSettingsReportWhenTheDeviceDiffersFromTheCachedOnes) {
  KavraRig rig({{"link", false}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  VOSK_LINK_SETTINGS settings{};
  settings.Size = sizeof settings;
  settings.LoopbackMode = 1;
  ASSERT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), OXA_SUCCESS);
  VOSK_LINK_SETTINGS now{};
  // Cleared so that a mismatch report found later comes from reading the settings, not from the
  // open or the reset.
  rig.ClearLog();
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(), &now), OXA_SUCCESS);
  EXPECT_EQ(now.LoopbackMode, 1u);
  EXPECT_EQ(rig.Log().find("Current link settings do no match shared code."), std::string::npos);
  // Loopback taken off behind the module's back: only the loopback mode differs.
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x0, rig.model().Register(0x0) & ~0x20u), OXA_SUCCESS);
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(), &now), OXA_SUCCESS);
  EXPECT_EQ(now.LoopbackMode, 0u);
  EXPECT_NE(rig.Log().find("Current link settings do no match shared code."), std::string::npos);
  // A cached record of another size differs by its size alone.
  settings.Size = 20;
  // The status of the reset below is dropped, because this step needs just the 20-byte record that
  // the reset leaves behind.
  settings.LoopbackMode = 0;
  (void)OxaResetLink(rig.handle(), &settings, nullptr);
  rig.ClearLog();
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(), &now), OXA_SUCCESS);
  EXPECT_EQ(now.Size, 36u);
  // The cached size 20 prints as 0x14 and the device's 36 as 0x24.
  EXPECT_NE(rig.Log().find("Size           0x00000014             0x00000024"), std::string::npos) << rig.Log();
}

TEST(KavraEdges, ResetLinkLetsTheHardwareCodesMessagesThroughUnderTheLinkMask) {
  KavraRig rig({{"lanes_never_align", true}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // The mask has to be in place before the reset, as it decides what gets logged during that call.
  // It is set without a handle, so all bits are put back afterwards.
  OxaSetDebugPrintMask(0x1000);
  VOSK_LINK_SETTINGS settings{};
  settings.Size = sizeof settings;
  settings.LoopbackMode = 7;
  EXPECT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), 0xC86A2001u);
  OxaSetDebugPrintMask(0xFFFFFFFFu);
  const std::string log = rig.Log();
  // Raised around the loopback call; the link check after it is not.
  EXPECT_NE(log.find("Invalid loopback mode 0x7 specified."), std::string::npos) << log;
  // Lanes that never align make the link check log this line under a full mask, so its absence
  // shows that the check ran with its messages still held back.
  EXPECT_EQ(log.find("XPCSS Not Aligned"), std::string::npos) << log;
  EXPECT_NE(log.find("LoopbackMode   0x00000007"), std::string::npos) << log;
}

TEST(KavraEdges, PhyRegistersEndAt0xFFFF) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(OxaSetPhyMdioDevice(rig.handle(), 1), OXA_SUCCESS);
  // Starts at 1 so that the 0 expected below must come from the read.
  std::uint16_t value = 1;
  EXPECT_EQ(OxaReadPhyRegister16(rig.handle(), 0xFFFF, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(OxaWritePhyRegister16(rig.handle(), 0xFFFF, 7), OXA_SUCCESS);
  EXPECT_EQ(OxaReadPhyRegister16(rig.handle(), 0x10000, &value), 1u);
  // The module's vendor name cannot be written over.
  for (std::uint32_t reg : {0x803Au, 0x803Eu}) {
    // The write reports success even though the register keeps its character; the read back is
    // what shows the refusal.
    ASSERT_EQ(OxaWritePhyRegister16(rig.handle(), reg, 'X'), OXA_SUCCESS);
    ASSERT_EQ(OxaReadPhyRegister16(rig.handle(), reg, &value), OXA_SUCCESS);
    // The name takes one register per character from 0x803A, so 0x803E holds the fifth and last.
    EXPECT_EQ(value, reg == 0x803A ? 'V' : 'A') << reg;
  }
  EXPECT_EQ(OxaWritePhyRegister16(rig.handle(), 0x10000, 7), 1u);
}

TEST(KavraEdges, TheReceiveRingRoundsUpToEightToo) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(OxaAllocateReceiveResources(rig.handle(), 10, nullptr), OXA_SUCCESS);
  std::uint32_t count = 0;
  ASSERT_EQ(OxaGetReceiveDescriptorCount(rig.handle(), &count), OXA_SUCCESS);
  // 10 is no multiple of 8 and goes up to 16. The module's own ring record has to agree with the
  // reported count.
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(_OxaKavraHw(rig.handle())->rx_ring.BufferCount, 16u);
  ASSERT_EQ(OxaFreeReceiveResources(rig.handle()), OXA_SUCCESS);
  // Plain 32-bit rounding would wrap here: 0xFFFFFFFF + 7 is 6, which rounds down to an empty
  // ring. The expected result is 64 descriptors.
  ASSERT_EQ(OxaAllocateReceiveResources(rig.handle(), 0xFFFFFFFFu, nullptr), OXA_SUCCESS);
  ASSERT_EQ(OxaGetReceiveDescriptorCount(rig.handle(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 64u);
}

TEST(KavraEdges, VlanWordIndexWrapsInsideTheTable) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Word 133 wraps to 133 - 128 = 5, at 0x400 + 5 * 4 = 0x414. Without the wrap the write would
  // land at 0x400 + 133 * 4 = 0x614, which must stay 0.
  prask_set_vlan_filter_word(_OxaKavraHw(rig.handle()), 128 + 5, 0x00FF00FF);
  EXPECT_EQ(rig.model().Register(0x414), 0x00FF00FFu);
  EXPECT_EQ(rig.model().Register(0x614), 0u);
}

}  // namespace
}  // namespace kavra_test
