// The command unit and the configure byte map: the default map as the
// controller receives it, the map operations, the pause time and how many
// free blocks a command needs.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/adapters/module1/tests/pernik_module_rig.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace pernik_test {
namespace {

// Builds the expected 32-byte map. Only byte 0 depends on the caller. Bytes 16 and 17 hold the
// pause time low byte first, so 0x00, 0x40 reads as 0x4000.
std::array<std::uint8_t, 32> PernikCuDefaultMap(std::uint8_t first) {
  return {first, 0x08, 0, 0, 0, 0, 0x32, 0x07, 0x01, 0, 0x2B, 0, 0x60, 0, 0xF2, 0x49,
          0,     0x40, 0xF2, 0x80, 0x3F, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Each parameter pairs a chip revision with the first map byte expected for it.
class PernikDefaultMap : public ::testing::TestWithParam<std::tuple<std::uint8_t, std::uint8_t>> {};

TEST_P(PernikDefaultMap, StartSendsTheDefaultMapWithTheRevisionsFirstByte) {
  const auto [revision, first] = GetParam();
  ModuleRig rig({{"revision", revision}});
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  const auto expected = PernikCuDefaultMap(first);
  // The map is checked on both sides: here as the model received it, below as the host reads it
  // back. A mismatch in just one of them tells a sending error from a reading error.
  EXPECT_EQ(rig.model().configure_map(), expected);
  std::array<std::uint8_t, 32> host{};
  std::uint32_t length = 32;
  ASSERT_EQ(OxaGetConfigurationByteMap(rig.handle(), host.data(), &length), OXA_SUCCESS);
  EXPECT_EQ(host, expected);
  std::uint32_t pause = 0;
  ASSERT_EQ(OxaGetFlowControlPauseTime(rig.handle(), &pause), OXA_SUCCESS);
  EXPECT_EQ(pause, 0x4000u);
}

INSTANTIATE_TEST_SUITE_P(Revisions, PernikDefaultMap,
                         ::testing::Values(std::make_tuple(std::uint8_t{5}, std::uint8_t{0x16}),
                                           std::make_tuple(std::uint8_t{9}, std::uint8_t{0x18})));

TEST(PernikMap, SizeQueryAndALargerBuffer) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  std::uint32_t length = 0;
  // A null buffer with length 0 is a size query: the call reports the buffer as too small and
  // writes the needed 32 into length.
  EXPECT_EQ(OxaGetConfigurationByteMap(rig.handle(), nullptr, &length), OXA_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 32u);
  std::uint8_t buffer[64];
  // The fill value differs from the map bytes checked below, so bytes the call leaves alone can be
  // recognised.
  std::memset(buffer, 0xEE, sizeof buffer);
  length = 64;
  ASSERT_EQ(OxaGetConfigurationByteMap(rig.handle(), buffer, &length), OXA_SUCCESS);
  // On success with a larger buffer, length keeps the caller's 64 and is not cut to 32.
  EXPECT_EQ(length, 64u);
  EXPECT_EQ(buffer[10], 0x2B);
  // Index 32 is the first byte past the map and must keep its fill value.
  EXPECT_EQ(buffer[32], 0xEE);
}

TEST(PernikMap, SetSendsTheNewMapWithAConfigureCommand) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  std::array<std::uint8_t, 32> map = PernikCuDefaultMap(0x18);
  map[6] = 0x33;
  // Low byte first: 0x34 + (0x12 << 8) = 0x1234, the pause time read back at the end.
  map[16] = 0x34;
  map[17] = 0x12;
  std::uint32_t length = 32;
  ASSERT_EQ(OxaSetConfigurationByteMap(rig.handle(), map.data(), &length), OXA_SUCCESS);
  // The start sent the first configure command and the set call adds the second.
  EXPECT_EQ(rig.model().configure_commands(), 2u);
  EXPECT_EQ(rig.model().configure_map(), map);
  std::uint32_t pause = 0;
  ASSERT_EQ(OxaGetFlowControlPauseTime(rig.handle(), &pause), OXA_SUCCESS);
  EXPECT_EQ(pause, 0x1234u);
}

TEST(PernikMap, ASetPauseTimeGoesOutWithTheNextConfigure) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaSetFlowControlPauseTime(rig.handle(), 0x0A0B), OXA_SUCCESS);
  std::uint32_t pause = 0;
  ASSERT_EQ(OxaGetFlowControlPauseTime(rig.handle(), &pause), OXA_SUCCESS);
  // The new value is only pending here, so the getter still returns the 0x4000 of the map sent by
  // the start.
  EXPECT_EQ(pause, 0x4000u);
  // The link reset sends a configure, which carries the pending pause time into the map.
  ASSERT_EQ(OxaResetLink(rig.handle(), nullptr, nullptr), OXA_SUCCESS);
  ASSERT_EQ(OxaGetFlowControlPauseTime(rig.handle(), &pause), OXA_SUCCESS);
  EXPECT_EQ(pause, 0x0A0Bu);
  // 0x0A0B is split low byte first: 0x0B goes to byte 16 and 0x0A to byte 17.
  EXPECT_EQ(rig.model().configure_map()[16], 0x0B);
  EXPECT_EQ(rig.model().configure_map()[17], 0x0A);
}

TEST(PernikMap, TheLinkResetListsTheMapOnlyForLinkMasks) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaResetLink(rig.handle(), nullptr, nullptr), OXA_SUCCESS);
  const std::string log = rig.Log();
  EXPECT_EQ(pernik_test::Count(log, "Printing configuration byte map\n"), 1u);
  // Each row holds eight bytes after its hexadecimal offset, so this one shows map bytes 8 to 15.
  EXPECT_EQ(pernik_test::Count(log, "0x08: 01 00 2B 00 60 00 F2 49 \n"), 1u);
  EXPECT_EQ(pernik_test::Count(log, "0x10: 00 40 F2 "), 1u);
  // Without clearing, the rows of the first reset would still be counted in the last check.
  rig.ClearLog();
  // Turns off bits 0x0800 and 0x1000 and leaves all others on, so the missing listing can be put
  // down to these two.
  OxaSetDebugPrintMask(0xFFFFFFFFu & ~0x1800u);
  ASSERT_EQ(OxaResetLink(rig.handle(), nullptr, nullptr), OXA_SUCCESS);
  EXPECT_EQ(pernik_test::Count(rig.Log(), "0x08: "), 0u);
}

// After the start (first block, address, configure) a ring of n blocks has
// n - 2 free: a transmit needs three, any other command two.
struct PernikNeedCase {
  std::uint32_t ring;
  OXA_STATUS transmit;
  OXA_STATUS configure;
};

class PernikBlocksNeeded : public ::testing::TestWithParam<PernikNeedCase> {};

TEST_P(PernikBlocksNeeded, ATransmitNeedsThreeFreeBlocksOtherCommandsTwo) {
  const PernikNeedCase& c = GetParam();
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  // The ring size is set before the start, because the start itself already uses blocks of the
  // ring.
  ASSERT_EQ(OxaAllocateTransmitResources(rig.handle(), c.ring, nullptr), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  std::uint8_t frame[60] = {};
  // The transmit runs before the configure. With a ring of 4, its refusal must leave the two free
  // blocks in place for the configure to succeed.
  EXPECT_EQ(OxaTransmitData(rig.handle(), frame, sizeof frame, nullptr), c.transmit);
  std::uint8_t map[32];
  std::uint32_t length = 32;
  ASSERT_EQ(OxaGetConfigurationByteMap(rig.handle(), map, &length), OXA_SUCCESS);
  EXPECT_EQ(OxaSetConfigurationByteMap(rig.handle(), map, &length), c.configure);
}

// A ring of 4 leaves 4 - 2 = 2 free blocks, enough for a configure but not for a transmit. A ring
// of 5 leaves 3, the smallest number that lets the transmit through.
INSTANTIATE_TEST_SUITE_P(Rings, PernikBlocksNeeded,
                         ::testing::Values(PernikNeedCase{4, 0xC86A2014, OXA_SUCCESS},
                                           PernikNeedCase{5, OXA_SUCCESS, OXA_SUCCESS}));

TEST(PernikCommandUnit, AStalledUnitRunsOutOfBlocks) {
  ModuleRig rig({{"cu_stall", true}});
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaAllocateTransmitResources(rig.handle(), 6, nullptr), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  std::uint8_t map[32];
  std::uint32_t length = 32;
  ASSERT_EQ(OxaGetConfigurationByteMap(rig.handle(), map, &length), OXA_SUCCESS);
  // Nothing completes, so nothing is reclaimed: 6 - 3 blocks taken, then two more.
  EXPECT_EQ(OxaSetConfigurationByteMap(rig.handle(), map, &length), OXA_SUCCESS);
  // The one block left is below the two a configure needs, so this gives the same status as the
  // transmit refused on a ring of 4.
  EXPECT_EQ(OxaSetConfigurationByteMap(rig.handle(), map, &length), 0xC86A2014u);
  EXPECT_EQ(pernik_test::Count(rig.Log(), "_OxaPernikExecuteCb: No resources - ResourceCount = 1\n"), 1u);
}

TEST(PernikCommandUnit, ACommandAfterTheUnitStoppedNeedsAStart) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTransmitUnit(rig.handle(), FALSE), OXA_SUCCESS);
  std::uint8_t frame[60] = {};
  EXPECT_EQ(OxaTransmitData(rig.handle(), frame, sizeof frame, nullptr), OXA_STATUS_ADAPTER_START_REQUIRED);
  ASSERT_EQ(OxaSetTransmitUnit(rig.handle(), TRUE), OXA_SUCCESS);
  // The adapter start counts as the first unit start and switching the transmit unit back on as
  // the second. The refused transmit must not have started the unit by itself, or the count would
  // be higher.
  EXPECT_EQ(rig.model().cu_starts(), 2u);
  EXPECT_EQ(OxaTransmitData(rig.handle(), frame, sizeof frame, nullptr), OXA_SUCCESS);
}

}  // namespace
}  // namespace pernik_test
