// PF register operations on a simulated switch PEP: reset (with queues that
// would not stop, DMA that keeps running and a data path that stays in reset),
// initialisation, the MAC address from the scratch words, VLAN membership,
// the glort decoders, moderator links, statistics and faults.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_api.h"
#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_pf.h"
#include "sdk/oxa/adapters/module6/swiv_slots.h"
#include "sdk/oxa/adapters/module6/tests/swiv_regs_rig.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/devices/swiv_regs.h"

namespace {

using swiv_regs_test::SwivRegsRig;

constexpr std::uint32_t kSwivRegsPfTxdctl = 0x8006;
constexpr std::uint32_t kSwivRegsPfRxqctl = 0x4006;
constexpr std::uint32_t kSwivRegsPfTxqctl = 0x8007;

// A queue's registers repeat every 0x40, so register 0x8006 of queue 5 is at 0x8006 + 0x140 =
// 0x8146.
std::uint32_t SwivRegsPfQ(std::uint32_t base, std::uint32_t q) { return base + 0x40 * q; }

// Queues 0, 5 and 255 running in both directions.
void SwivRegsPfRunQueues(const SwivRegsRig& rig) {
  for (std::uint32_t q : {0u, 5u, 255u}) {
    // Bit 0x4000 runs a transmit queue and bit 0 a receive queue; the reset test reads the same
    // two bits back.
    rig.Write(SwivRegsPfQ(kSwivRegsPfTxdctl, q), 0x4000);
    rig.Write(SwivRegsPfQ(kSwivRegsPfRxqctl, q), 0x1);
  }
}

// One reset scenario. The counts do not follow from the status: a reset that reached the switch
// but did not finish fails with resets at 1.
struct SwivRegsResetCase {
  const char* name;
  const char* knobs;  // model fields
  bool run_queues;
  OXA_STATUS status;          // of OxaResetAdapter
  const char* log;            // expected line, or ""
  std::uint64_t forced;       // reset_while_pending afterwards
  std::uint64_t resets;       // data-path resets the switch saw
};

class SwivRegsPfReset : public ::testing::TestWithParam<SwivRegsResetCase> {};

TEST_P(SwivRegsPfReset, ResetAdapterReachesThePfResetAndReportsItsOutcome) {
  const SwivRegsResetCase& c = GetParam();
  SwivRegsRig rig(nlohmann::json::parse(c.knobs));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  if (c.run_queues) SwivRegsPfRunQueues(rig);
  rig.Write(0x2800 + 7, 5);   // a transmit map slot pointing elsewhere
  rig.Write(0x3000 + 2047, 9);
  // Drops what opening logged, so that the searched line can only come from the reset.
  rig.ClearLog();
  EXPECT_EQ(OxaResetAdapter(rig.handle()), c.status);
  // Queues still running when the disable budget is spent do not fail the reset; the driver counts
  // the case here and goes on.
  EXPECT_EQ(rig.hw()->reset_while_pending, c.forced);
  EXPECT_EQ(rig.model().regs_state().resets, c.resets);
  const std::string log = rig.Log();
  if (c.log[0] != '\0') EXPECT_NE(log.find(c.log), std::string::npos) << log;
  // Masks and maps are reset before the queues are looked at.
  EXPECT_EQ(rig.Read(0x7), 0x55555555u);
  EXPECT_EQ(rig.Read(0x2800 + 7), 0u);
  EXPECT_EQ(rig.Read(0x3000 + 2047), 0u);
  // With DMA still active the reset gives up before the data path is touched, so queues may go on
  // running and nothing is asserted about them.
  if (c.resets != 0) {
    // The data-path reset stops every queue, stuck or not.
    for (std::uint32_t q : {0u, 5u, 255u}) {
      EXPECT_EQ(rig.Read(SwivRegsPfQ(kSwivRegsPfTxdctl, q)) & 0x4000, 0u) << q;
      EXPECT_EQ(rig.Read(SwivRegsPfQ(kSwivRegsPfRxqctl, q)) & 0x1, 0u) << q;
    }
  }
  // The model records forbidden host accesses, such as writes to counters; the reset must cause
  // none.
  EXPECT_TRUE(rig.model().regs_state().misuse.empty());
}

// Both failures return 0xC86A2005, so the log tells them apart: -6 comes with resets 0, as DMA did
// not drain and the data-path reset was not started, while -7 comes with resets 1, as it was
// started and did not end. Stuck queues alone only raise forced to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwivRegsPfReset,
    ::testing::Values(
        SwivRegsResetCase{"Idle", "{}", false, OXA_SUCCESS, "", 0, 1},
        SwivRegsResetCase{"QueuesStop", "{}", true, OXA_SUCCESS, "", 0, 1},
        SwivRegsResetCase{"StuckQueuesForced", R"({"queues_stuck": true})", true, OXA_SUCCESS, "", 1, 1},
        // Queues slower than the disable budget are forced like stuck ones.
        SwivRegsResetCase{"SlowQueuesForced", R"({"queue_stop_us": 5000})", true, OXA_SUCCESS, "", 1, 1},
        SwivRegsResetCase{"DmaStillActive", R"({"dma_drain_us": 5000})", true, 0xC86A2005,
                          "_OxaSwivResetAdapter: ERROR: Failed to reset HW: -6", 0, 0},
        // Without running queues there is nothing to drain.
        SwivRegsResetCase{"DrainWithoutTraffic", R"({"dma_drain_us": 5000})", false, OXA_SUCCESS, "", 0, 1},
        SwivRegsResetCase{"ResetStuck", R"({"reset_stuck": true})", false, 0xC86A2005,
                          "_OxaSwivResetAdapter: ERROR: Failed to reset HW: -7", 0, 1},
        SwivRegsResetCase{"StuckQueuesAndResetStuck", R"({"queues_stuck": true, "reset_stuck": true})", true,
                          0xC86A2005, "Failed to reset HW: -7", 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Link status words of configuration offset 0x82 and what initialisation
// derives from them.
struct SwivRegsInitCase {
  // Speed in bits 0 to 3, width in bits 4 to 9: 0x1043 is speed 3 at x4.
  std::uint16_t link_status;
  std::uint8_t itr_scale;
  // The lower part 0x8111 is common; the speed adds 0x3800000, 0x4000000 or 0x4800000, and an
  // unknown speed adds nothing.
  std::uint32_t dma_control;
};

class SwivRegsPfInit : public ::testing::TestWithParam<SwivRegsInitCase> {};

TEST_P(SwivRegsPfInit, ProgramsDecodersModeratorsQueuesAndDmaHoldBySpeed) {
  const SwivRegsInitCase& c = GetParam();
  SwivRegsRig rig;
  // Set before opening, so that reads of the link status during opening and during initialisation
  // both meet this case's value.
  rig.pci().config.Set16(0x82, c.link_status);
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  // Nonzero so that it shows in the transmit queue words below: 0x1123003F carries 0x123 from bit
  // 16 up.
  hw->default_vid = 0x123;
  hw->itr_scale = 7;
  ASSERT_EQ(swiv_init_hw(hw), 0);
  EXPECT_EQ(hw->itr_scale, c.itr_scale);
  EXPECT_EQ(rig.Read(0x20C3), c.dma_control);
  EXPECT_EQ(rig.Read(0x30), 0u);
  EXPECT_EQ(rig.Read(0x38), 0u);
  for (std::uint32_t i = 1; i < 8; ++i) EXPECT_EQ(rig.Read(0x30 + i), 0x0000FFFFu) << i;
  // Links lie two registers apart and chain downwards: vector 200, at 0x12990, names 199. Vectors
  // 0 and 1 both name 0.
  EXPECT_EQ(rig.Read(0x12800), 0u);
  EXPECT_EQ(rig.Read(0x12800 + 2 * 1), 0u);
  EXPECT_EQ(rig.Read(0x12800 + 2 * 200), 199u);
  EXPECT_EQ(rig.Read(0x12800 + 2 * 255), 254u);
  EXPECT_EQ(rig.Read(0x12A00), 0u);
  EXPECT_EQ(rig.Read(0x12000), 0x400u);
  for (std::uint32_t q : {0u, 77u, 255u}) {
    // The queue number goes in from bit 3: queue 77 gives 0x268 | 0x50000 = 0x50268.
    EXPECT_EQ(rig.Read(SwivRegsPfQ(0x800C, q)), (q << 3) | 0x50000) << q;
    EXPECT_EQ(rig.Read(SwivRegsPfQ(kSwivRegsPfTxqctl, q)), 0x1123003Fu) << q;
    EXPECT_EQ(rig.Read(SwivRegsPfQ(0x8003, q)), 0x2A20u) << q;
    EXPECT_EQ(rig.Read(SwivRegsPfQ(0x4003, q)), 0xA220u) << q;
  }
  EXPECT_EQ(rig.Read(0x20C5), 0x300FF6u);
  EXPECT_EQ(rig.Read(0x20C6), 0x39u);
  EXPECT_EQ(hw->max_queues, 128);
  // Seven is one PCI device's eight functions less the PF; the ARI test below raises it.
  EXPECT_EQ(hw->total_vfs, 7);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SwivRegsPfInit,
                         ::testing::Values(SwivRegsInitCase{0x1041, 2, 0x3808111}, SwivRegsInitCase{0x1042, 1, 0x4008111},
                                           SwivRegsInitCase{0x1043, 0, 0x4808111}, SwivRegsInitCase{0x1044, 0, 0x8111}));

TEST(SwivRegsPfInitAri, AriHierarchyAllowsSixtyFourVfs) {
  SwivRegsRig rig;
  // Bit 4 of this word marks an ARI-capable hierarchy, which lifts the limit of eight functions
  // per device.
  rig.pci().config.Set16(0x190, 0x10);
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  ASSERT_EQ(swiv_init_hw(rig.hw()), 0);
  EXPECT_EQ(rig.hw()->total_vfs, 64);
}

TEST(SwivRegsPfMac, ScratchWordsGiveTheAddressAndMissingMarkersAreRefused) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  // Register 0x29 holds the first three bytes above a 0xFF marker and 0x28 the last three below
  // one, so the two words read 0A 0B 0C and 0D 0E 0F.
  rig.Write(0x29, 0x0A0B0CFF);
  rig.Write(0x28, 0xFF0D0E0F);
  ASSERT_EQ(swiv_read_mac_addr(hw), 0);
  const std::uint8_t expected[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  EXPECT_EQ(std::memcmp(hw->perm_addr, expected, 6), 0);
  EXPECT_EQ(std::memcmp(hw->addr, expected, 6), 0);
  // A word without its marker byte leaves both addresses alone.
  for (const auto& [word1, word0] : {std::pair<std::uint32_t, std::uint32_t>{0x11223300, 0xFF445566},
                                     std::pair<std::uint32_t, std::uint32_t>{0x112233FF, 0xFE445566}}) {
    // The first pair spoils the marker of 0x29, the second that of 0x28 only. In the second, 11 22
    // 33 is already valid, so the comparisons prove that nothing is stored before both markers
    // pass.
    rig.Write(0x29, word1);
    rig.Write(0x28, word0);
    EXPECT_EQ(swiv_read_mac_addr(hw), SWIV_BAD_MAC_ADDRESS) << std::hex << word1 << " " << word0;
    EXPECT_EQ(std::memcmp(hw->perm_addr, expected, 6), 0);
    EXPECT_EQ(std::memcmp(hw->addr, expected, 6), 0);
  }
}

TEST(SwivRegsPfMac, EmulationPlatformSeedsItsOwnAddress) {
  SwivRegsRig rig(nlohmann::json{{"emulation", true}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  ASSERT_EQ(rig.hw()->emulate_switch_manager, 1);
  ASSERT_EQ(swiv_read_mac_addr(rig.hw()), 0);
  const std::uint8_t expected[6] = {0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0xFF};
  EXPECT_EQ(std::memcmp(rig.hw()->perm_addr, expected, 6), 0);
}

// VLAN membership of VSI v: word w of its table is register 0x14000 + 128v + w.
struct SwivRegsVlanCase {
  const char* name;
  // The first id is in the low half and the number of further ids in the upper: 30 | 3 << 16 means
  // ids 30 to 33.
  std::uint32_t vid;
  std::uint8_t vsi;
  bool set;
  std::int32_t status;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> before;  // register, value
  std::vector<std::pair<std::uint32_t, std::uint32_t>> after;
};

class SwivRegsPfVlan : public ::testing::TestWithParam<SwivRegsVlanCase> {};

TEST_P(SwivRegsPfVlan, UpdatesExactlyTheIdsOfTheRun) {
  const SwivRegsVlanCase& c = GetParam();
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  for (const auto& [reg, value] : c.before) rig.Write(reg, value);
  // A sentinel in the next VSI's first word and in the register after VSI 64.
  rig.Write(0x14000 + 128 * (c.vsi + 1), 0xA5A5A5A5);
  EXPECT_EQ(swiv_set_vlan_membership(rig.hw(), c.vid, c.vsi, c.set), c.status);
  for (const auto& [reg, value] : c.after) EXPECT_EQ(rig.Read(reg), value) << std::hex << reg;
  // Read straight from the model. For VSI 1 the sentinel is 0x14100, right behind the last table
  // word 0x140FF, so a run one word too long would overwrite it.
  EXPECT_EQ(rig.model().Bar0(0x14000 + 128 * (c.vsi + 1)), 0xA5A5A5A5u);
}

// Id n is bit n % 32 of word n / 32. Ids 30 to 33 give 0xC0000000 and 0x3; clearing 33 and 34
// takes bits 1 and 2 from word 1 and leaves 0xFFFFFFF9. Word 127 starts at id 4064, so 4090 to
// 4095 are bits 26 to 31, 0xFC000000, while 4090 + 40 = 4130 is refused. Bit 15 is dropped, but
// 4096 sets bit 12 and 0x10000000 means a length of 4096, and both are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwivRegsPfVlan,
    ::testing::Values(
        SwivRegsVlanCase{"LastIdOnlyBit31", 4095, 0, true, 0, {}, {{0x1407F, 0x80000000u}, {0x1407E, 0}}},
        SwivRegsVlanCase{"RunAcrossWords", 30 | 3u << 16, 0, true, 0, {}, {{0x14000, 0xC0000000u}, {0x14001, 0x3u}}},
        SwivRegsVlanCase{"ClearKeepsNeighbours", 33 | 1u << 16, 2, false, 0, {{0x14000 + 256 + 1, 0xFFFFFFFFu}},
                         {{0x14000 + 256 + 1, 0xFFFFFFF9u}}},
        SwivRegsVlanCase{"ClearFlagIgnored", 5 | 0x8000u, 0, true, 0, {}, {{0x14000, 0x20u}}},
        SwivRegsVlanCase{"WholeTable", 0 | 4095u << 16, 1, true, 0, {},
                         {{0x14000 + 128, 0xFFFFFFFFu}, {0x14000 + 128 + 127, 0xFFFFFFFFu}}},
        // A run past 4095 is refused before any write.
        SwivRegsVlanCase{"RunPastTheEnd", 4090 | 40u << 16, 0, true, SWIV_BAD_PARAMETER, {}, {{0x1407F, 0}}},
        SwivRegsVlanCase{"RunEndingAt4095", 4090 | 5u << 16, 0, true, 0, {}, {{0x1407F, 0xFC000000u}}},
        SwivRegsVlanCase{"VsiOutOfRange", 1, 65, true, SWIV_BAD_PARAMETER, {}, {{0x14000 + 128 * 65, 0}}},
        SwivRegsVlanCase{"WordTooLarge", 0x10000000u, 0, true, SWIV_BAD_PARAMETER, {}, {{0x14000, 0}}},
        SwivRegsVlanCase{"IdTooLarge", 4096, 0, true, SWIV_BAD_PARAMETER, {}, {{0x1407F, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwivRegsPfGlort, PlanSpreadsGlortsAndClassesAndProgramsTheDecoder) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_dglort_plan plan{};
  plan.glort = 0x100;
  plan.first_queue = 8;
  plan.first_vsi = 1;
  plan.index = 2;
  plan.rss_bits = 1;
  plan.class_bits = 1;
  plan.vsi_bits = 1;
  plan.queue_bits = 0;
  plan.shared_bits = 1;
  plan.inner_hash = 1;
  // Bits 8 and 9 stand for an old class; they must go from the plan's queues and stay on the
  // others.
  for (std::uint32_t q = 0; q < 20; ++q) rig.Write(SwivRegsPfQ(kSwivRegsPfTxqctl, q), 0x1000033F);
  ASSERT_EQ(swiv_configure_dglort_map(rig.hw(), &plan), 0);
  // Two class values times two RSS queues give four queues per glort, and one VSI bit gives two
  // glorts: 8 to 11 take 0x100, 12 to 15 take 0x101. The class runs fastest, so odd queues get bit
  // 7, as in 0x100000BF.
  for (std::uint32_t q = 8; q < 16; ++q) {
    const std::uint32_t glort = q < 12 ? 0x100 : 0x101;
    EXPECT_EQ(rig.Read(SwivRegsPfQ(0x800D, q)), glort) << q;
    EXPECT_EQ(rig.Read(SwivRegsPfQ(0x400E, q)), glort) << q;
    EXPECT_EQ(rig.Read(SwivRegsPfQ(kSwivRegsPfTxqctl, q)), 0x1000003Fu | (q % 2) << 7) << q;
  }
  for (std::uint32_t q : {7u, 16u}) {
    EXPECT_EQ(rig.Read(SwivRegsPfQ(0x800D, q)), 0u) << q;
    EXPECT_EQ(rig.Read(SwivRegsPfQ(kSwivRegsPfTxqctl, q)), 0x1000033Fu) << q;
  }
  // First queue 8 appears as 0x80000; the five other bits come from fields set to 1. The shared
  // bits have no place in this word and only narrow the mask of the map.
  EXPECT_EQ(rig.Read(0x38 + 2), 0x09084090u);
  // One VSI bit, no queue bit and one shared bit shift the 16-bit mask left by 2, to 0xFFFC; RSS
  // and class bits do not count.
  EXPECT_EQ(rig.Read(0x30 + 2), 0xFFFC0100u);
}

TEST(SwivRegsPfGlort, DecoderZeroMapIsThePlainGlortAndWideShiftsLeaveNoMask) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_dglort_plan plan{};
  plan.glort = 0x7000;
  plan.vsi_bits = 6;
  plan.queue_bits = 8;
  ASSERT_EQ(swiv_configure_dglort_map(rig.hw(), &plan), 0);
  // Six and eight bits would leave the mask 0xC000, but decoder 0 gets none.
  EXPECT_EQ(rig.Read(0x30), 0x7000u);
  plan.index = 3;
  // A shift of 6 + 8 + 200 is wider than the register, where a plain C++ shift is undefined; the
  // mask must come out as 0.
  plan.shared_bits = 200;
  ASSERT_EQ(swiv_configure_dglort_map(rig.hw(), &plan), 0);
  EXPECT_EQ(rig.Read(0x33), 0x7000u);
  plan.shared_bits = 2;  // 6 + 8 + 2 = 16
  ASSERT_EQ(swiv_configure_dglort_map(rig.hw(), &plan), 0);
  EXPECT_EQ(rig.Read(0x33), 0x7000u);
  // 15 bits leave one mask bit, 0x8000.
  plan.shared_bits = 1;
  ASSERT_EQ(swiv_configure_dglort_map(rig.hw(), &plan), 0);
  EXPECT_EQ(rig.Read(0x33), 0x80007000u);
}

TEST(SwivRegsPfGlort, OutOfRangePlansAreRefusedBeforeAnyWrite) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  EXPECT_EQ(swiv_configure_dglort_map(rig.hw(), nullptr), SWIV_BAD_PARAMETER);
  struct Bad {
    const char* name;
    void (*spoil)(swiv_dglort_plan&);
  };
  // Each entry puts one field one past its limit. Index 8, for instance, would place the map at
  // 0x30 + 8 = 0x38, which is the decode word of decoder 0.
  const Bad bad[] = {
      {"index", [](swiv_dglort_plan& p) { p.index = 8; }},
      {"rss", [](swiv_dglort_plan& p) { p.rss_bits = 8; }},
      {"class", [](swiv_dglort_plan& p) { p.class_bits = 4; }},
      {"vsi", [](swiv_dglort_plan& p) { p.vsi_bits = 7; }},
      {"first_vsi", [](swiv_dglort_plan& p) { p.first_vsi = 65; }},
      {"queue", [](swiv_dglort_plan& p) { p.queue_bits = 9; }},
      {"first_queue", [](swiv_dglort_plan& p) { p.first_queue = 256; }},
  };
  for (const Bad& b : bad) {
    swiv_dglort_plan plan{};
    plan.glort = 0x55;
    plan.index = 1;
    b.spoil(plan);
    EXPECT_EQ(swiv_configure_dglort_map(rig.hw(), &plan), SWIV_BAD_PARAMETER) << b.name;
    EXPECT_EQ(rig.Read(0x31), 0u) << b.name;
    EXPECT_EQ(rig.Read(0x39), 0u) << b.name;
    EXPECT_EQ(rig.Read(SwivRegsPfQ(0x800D, 0)), 0u) << b.name;
  }
  // Limits themselves are accepted.
  swiv_dglort_plan edge{};
  edge.index = 7;
  edge.first_vsi = 64;
  edge.first_queue = 255;
  EXPECT_EQ(swiv_configure_dglort_map(rig.hw(), &edge), 0);
}

TEST(SwivRegsPfModerators, RelinkEndsTheRingAtTheHighestUnmaskedVector) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  // A 1 in 0x11003 + 4 * i masks vector i, which leaves 9 as the highest open one.
  for (std::uint32_t i = 10; i < 256; ++i) rig.Write(0x11003 + 4 * i, 1);
  hw->mac_ops.relink_interrupt_moderators(hw);
  // 0x12A00 is 0x12800 + 2 * 256, the link behind those of vectors 0 to 255; with no VFs link 0
  // follows it.
  EXPECT_EQ(rig.Read(0x12A00), 9u);
  EXPECT_EQ(rig.Read(0x12800), 9u);
  EXPECT_EQ(rig.Read(0x12000), 0x400u);
  // With VFs given resources link 0 is theirs.
  hw->num_vfs = 2;
  rig.Write(0x11003 + 4 * 9, 1);
  hw->mac_ops.relink_interrupt_moderators(hw);
  EXPECT_EQ(rig.Read(0x12A00), 8u);
  // Still the 9 of the relink before, though the PF's ring now ends at 8.
  EXPECT_EQ(rig.Read(0x12800), 9u);
  // Vector 1 is the lowest a ring can end at.
  hw->num_vfs = 0;
  for (std::uint32_t i = 2; i < 10; ++i) rig.Write(0x11003 + 4 * i, 1);
  hw->mac_ops.relink_interrupt_moderators(hw);
  EXPECT_EQ(rig.Read(0x12A00), 1u);
  EXPECT_EQ(rig.Read(0x12800), 1u);
  // Every vector masked: the ring ends at vector 0.
  hw->num_vfs = 0;
  for (std::uint32_t i = 1; i < 10; ++i) rig.Write(0x11003 + 4 * i, 1);
  hw->mac_ops.relink_interrupt_moderators(hw);
  EXPECT_EQ(rig.Read(0x12A00), 0u);
  EXPECT_EQ(rig.Read(0x12800), 0u);
}

TEST(SwivRegsPfFaults, CaptureIsReportedOnceAndReleased) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  swiv_fault_report report{};
  EXPECT_EQ(swiv_get_fault(hw, 0x8, &report), SWIV_BAD_PARAMETER);  // nothing captured
  sim::SwivRegsCaptureFault(rig.model(), 0x10, 0x123456789ABCull, 0xCAFE, 0x0500 | 0x21);  // VF 5, type 0x21
  sim::SwivRegsCaptureFault(rig.model(), 0x1C, 0x42, 7, 0x4000 | 0x3);                    // the PF
  // The captures in 0x10 and 0x1C must not show through group 0x8; an empty group gives the same
  // code as an invalid one.
  EXPECT_EQ(swiv_get_fault(hw, 0x8, &report), SWIV_BAD_PARAMETER);
  ASSERT_EQ(swiv_get_fault(hw, 0x10, &report), 0);
  EXPECT_EQ(report.address, 0x123456789ABCull);
  EXPECT_EQ(report.specific, 0xCAFEu);
  // Function 0 is the PF, so VFs count from 1: VF 5 is reported as 6.
  EXPECT_EQ(report.function, 6);
  EXPECT_EQ(report.type, 0x21);
  EXPECT_EQ(swiv_get_fault(hw, 0x10, &report), SWIV_BAD_PARAMETER);  // released
  ASSERT_EQ(swiv_get_fault(hw, 0x1C, &report), 0);
  EXPECT_EQ(report.function, 0);
  EXPECT_EQ(report.type, 3);
  for (int group : {0, 0x9, 0x18, 0x20}) EXPECT_EQ(swiv_get_fault(hw, group, &report), SWIV_BAD_PARAMETER) << group;
  EXPECT_TRUE(rig.model().regs_state().misuse.empty());
}

TEST(SwivRegsPfFaults, InvalidGroupLeavesTheCaptureInPlace) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  sim::SwivRegsCaptureFault(rig.model(), 0x8, 0x8000, 2, 0x4000 | 9);
  // The captured words are the switch's: a host write changes none of them.
  rig.Write(0x8, 0x8000);
  EXPECT_EQ(rig.model().regs_state().misuse.size(), 1u);
  swiv_fault_report report{};
  EXPECT_EQ(swiv_get_fault(rig.hw(), 0x9, &report), SWIV_BAD_PARAMETER);
  EXPECT_EQ(swiv_get_fault(rig.hw(), 0x8, nullptr), SWIV_BAD_PARAMETER);
  // 0xB is the last of the group's four registers; bit 0x8000 there marks a capture still held
  // after both refusals.
  EXPECT_NE(rig.Read(0xB) & 0x8000, 0u);
  ASSERT_EQ(swiv_get_fault(rig.hw(), 0x8, &report), 0);
  EXPECT_EQ(report.type, 9);
  EXPECT_EQ(report.address, 0x8000u);
}

TEST(SwivRegsPfDmaMask, UpperHalfOfTheMask) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_set_dma_mask(rig.hw(), 0x0000FFFF12345678ull);
  EXPECT_EQ(rig.Read(0x381C), 0x0000FFFFu);
}

TEST(SwivRegsPfHostState, SwitchNotReadyLeavesTheAnswerAlone) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  ASSERT_NE(hw->mac_ops.get_host_state, nullptr);
  // Preset to true, so that a false written by the not-ready path would show.
  bool ready = true;
  EXPECT_EQ(hw->mac_ops.get_host_state(hw, &ready), 0);
  EXPECT_TRUE(ready);
  EXPECT_EQ(hw->get_host_state, 0);
  // Switch ready, queue 0 stopped and no mailbox yet: the PF wants a reset.
  rig.Write(0x20C4, 0x2000);
  EXPECT_EQ(hw->mac_ops.get_host_state(hw, &ready), SWIV_RESET_WANTED);
  EXPECT_FALSE(ready);
  EXPECT_EQ(hw->get_host_state, 1);
}

TEST(SwivRegsPfSlot, AppropriateWhenTheLinkRunsAtItsCapability) {
  // The rig's link can do 8 GT/s at x4, which is 0x1043; 0x1042 is slower and 0x1023 narrower.
  for (const auto& [status, appropriate] : {std::pair<std::uint16_t, bool>{0x1043, true},
                                            std::pair<std::uint16_t, bool>{0x1042, false},
                                            std::pair<std::uint16_t, bool>{0x1023, false}}) {
    SwivRegsRig rig;
    rig.pci().config.Set16(0x82, status);
    ASSERT_EQ(rig.Open(), OXA_SUCCESS);
    EXPECT_EQ(swiv_is_slot_appropriate(rig.hw()), appropriate) << std::hex << status;
  }
}

TEST(SwivRegsPfOps, PfSetFillsTheRegisterSlots) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  const swiv_mac_ops& ops = rig.hw()->mac_ops;
  EXPECT_EQ(ops.reset_hw, &swiv_reset_hw_pf);
  EXPECT_EQ(ops.init_hw, &swiv_init_hw_pf);
  EXPECT_EQ(ops.read_mac_addr, &swiv_read_mac_addr_pf);
  EXPECT_EQ(ops.set_vlan_membership, &swiv_set_vlan_membership_pf);
  EXPECT_EQ(ops.configure_dglort_map, &swiv_program_dglort_pf);
  EXPECT_EQ(ops.update_hw_stats, &swiv_update_hw_stats_pf);
  EXPECT_EQ(ops.rebind_hw_stats, &swiv_rebind_hw_stats_pf);
  EXPECT_EQ(ops.get_fault, &swiv_get_fault_pf);
  EXPECT_EQ(ops.get_bus_info, &swiv_get_bus_info_generic);
  EXPECT_EQ(rig.hw()->dglort_map, 0x0000FFFFu);
  EXPECT_EQ(rig.hw()->max_msix_vectors, swiv_get_pcie_msix_count_generic(rig.hw()));
}

}  // namespace
