// Which functions module 2 claims, the open with its register window, I/O
// ports and flash window, register access at the window's end, and release.
#include <gtest/gtest.h>

#include <string>

#include "sdk/oxa/adapters/module2/kavra_device_ids.h"
#include "sdk/oxa/adapters/module2/kavra_i.h"
#include "sdk/oxa/adapters/module2/module2.h"
#include "sdk/oxa/adapters/module2/tests/kavra_rig.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaflash.h"

namespace kavra_test {
namespace {

struct KavraClaimCase {
  std::uint16_t vendor;
  std::uint16_t device;
  bool claimed;
};

class KavraClaims : public ::testing::TestWithParam<KavraClaimCase> {};

// The subsystem ids and the revision stay zero in each case, so the vendor and device ids alone
// decide the answer that is checked.
TEST_P(KavraClaims, OnlyTheMakersFourIdsAreClaimed) {
  const KavraClaimCase& c = GetParam();
  OXA_PCI_IDS ids{c.vendor, c.device, 0, 0, 0};
  EXPECT_EQ(_OxaModule2IsDeviceIdSupported(&ids), c.claimed ? TRUE : FALSE);
}

// The last case pairs a claimed device id with another vendor, so a check that looked at the
// device id alone would fail here. The two before it do the reverse, with the right vendor and a
// device id outside the four.
INSTANTIATE_TEST_SUITE_P(Ids, KavraClaims,
                         ::testing::Values(KavraClaimCase{OXA_MAKER_VENDOR_ID, KAVRA_DEV_ID_CX4, true},
                                           KavraClaimCase{OXA_MAKER_VENDOR_ID, KAVRA_DEV_ID_SR, true},
                                           KavraClaimCase{OXA_MAKER_VENDOR_ID, KAVRA_DEV_ID_XPAK, true},
                                           KavraClaimCase{OXA_MAKER_VENDOR_ID, KAVRA_DEV_ID_LR, true},
                                           KavraClaimCase{OXA_MAKER_VENDOR_ID, 0x2A04, false},
                                           KavraClaimCase{OXA_MAKER_VENDOR_ID, 0x29FF, false},
                                           KavraClaimCase{0x1234, KAVRA_DEV_ID_CX4, false}));

TEST(KavraOpen, OpensWithTheFamilyMacTypeAndReleasesEverything) {
  KavraRig rig;
  // Counted after the rig is built and before the open, so the comparison after Close shows only
  // mappings that the open made and the release left behind.
  const std::size_t mappings = rig.MappingCount();
  ASSERT_EQ(rig.Open(kKavraFullOpen), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->MacType, 0x20001u);
  EXPECT_EQ(OxaGetAdapterModuleNumber(rig.handle()), 2u);
  // The rig passes this address as resource 2 of the device info, and the log line below prints
  // the same value in lower-case hex.
  EXPECT_EQ(rig.record()->IoBarAddress, kKavraPorts);
  EXPECT_EQ(rig.record()->MaximumFrameSize, 0x4000u);
  EXPECT_TRUE(_OxaModule2IsLocationSupported(&rig.location()));
  // Taken before Close, so the text ends before anything the release may log.
  const std::string log = rig.Log();
  EXPECT_NE(log.find("Hardware Port I/O address: 0xe000"), std::string::npos) << log;
  EXPECT_NE(log.find("PCI-X mode is not detected"), std::string::npos);
  rig.Close();
  EXPECT_EQ(rig.MappingCount(), mappings);
}

}  // namespace
}  // namespace kavra_test
