// The module-4 statistics on a simulated board whose counter registers start
// at known values: which register feeds which counter, the totals, the
// registers clearing on read, and the clear.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/adapters/module4/tests/dunmo_module_rig.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace {

using dunmo_test::BoardRig;

constexpr std::uint32_t kDunmoStart = 100;
// What a counter register starts at: the start plus its dword number.
std::uint64_t DunmoReg(std::uint32_t index) { return kDunmoStart + (index - 0x2100) / 4; }
std::uint64_t DunmoPair(std::uint32_t low, std::uint32_t high) { return DunmoReg(low) + (DunmoReg(high) << 32); }

TEST(DunmoStatistics, EachCounterComesFromItsRegistersOnEitherPort) {
  for (int port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    const nlohmann::json knob = {{"counter_start", kDunmoStart}};
    BoardRig rig(knob, knob);
    ASSERT_EQ(rig.Open(port), 0u);
    // A register outside the counters that must not be read into them.
    ASSERT_EQ(OxaWriteIndirectRegister(rig.handle(port), 0x200u * port, 0x77), 0u);
    DUNMO_STATISTICS stats{};
    ASSERT_EQ(OxaGetAdapterStatistics(rig.handle(port), &stats, sizeof stats), 0u);
    const std::uint64_t expected[19] = {
        DunmoReg(0x2180), DunmoReg(0x2184), DunmoPair(0x2144, 0x2148), DunmoReg(0x214C), DunmoReg(0x2150),
        DunmoPair(0x213C, 0x2140), DunmoReg(0x2174), DunmoReg(0x217C), DunmoReg(0x2178), DunmoReg(0x2154),
        DunmoReg(0x2188),
        DunmoPair(0x2144, 0x2148) + DunmoReg(0x2154) + DunmoReg(0x217C) + DunmoReg(0x2180) + DunmoReg(0x2184) +
            DunmoReg(0x2188),
        DunmoPair(0x2108, 0x210C) + DunmoReg(0x2118) + DunmoReg(0x2138), DunmoPair(0x2100, 0x2104),
        DunmoPair(0x2108, 0x210C), DunmoReg(0x2138), DunmoReg(0x2114), DunmoReg(0x2110), DunmoReg(0x2118)};
    for (int i = 0; i < 19; ++i) EXPECT_EQ(stats.Counter[i], expected[i]) << "counter " << i;
    // The registers cleared when read: a second call adds nothing.
    DUNMO_STATISTICS again{};
    ASSERT_EQ(OxaGetAdapterStatistics(rig.handle(port), &again, sizeof again), 0u);
    EXPECT_EQ(std::memcmp(&stats, &again, sizeof stats), 0);
  }
}

TEST(DunmoStatistics, AShortBufferChangesNothingAndTheClearZeroes) {
  BoardRig rig({{"counter_start", kDunmoStart}});
  ASSERT_EQ(rig.Open(0), 0u);
  std::uint8_t buffer[152];
  std::memset(buffer, 0xA5, sizeof buffer);
  EXPECT_EQ(_OxaDunmoGetAdapterStatistics(rig.handle(0), buffer, 151), 0xC86A0002u);
  EXPECT_EQ(buffer[0], 0xA5);
  EXPECT_EQ(_OxaDunmoAdapter(rig.handle(0))->Statistics.Counter[12], 0u);
  // Only the transmit half: counter 12 is the sum of its three sources.
  EXPECT_EQ(OxaUpdatePacketCounters(rig.handle(0), 1, 0), 0u);
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(rig.handle(0));
  EXPECT_EQ(dunmo->Statistics.Counter[12], DunmoPair(0x2108, 0x210C) + DunmoReg(0x2118) + DunmoReg(0x2138));
  EXPECT_EQ(dunmo->Statistics.Counter[11], 0u);
  EXPECT_EQ(_OxaDunmoGetAdapterStatistics(rig.handle(0), nullptr, 152), 1u);
  EXPECT_EQ(_OxaDunmoClearAdapterStatistics(nullptr), 0xC86A2001u);
  EXPECT_EQ(_OxaDunmoUpdatePacketCounters(nullptr, 1, 1), 0xC86A2001u);
  EXPECT_EQ(OxaClearAdapterStatistics(rig.handle(0)), 0u);
  DUNMO_STATISTICS stats{};
  ASSERT_EQ(OxaGetAdapterStatistics(rig.handle(0), &stats, sizeof stats), 0u);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(stats.Counter[i], 0u) << "counter " << i;
}

}  // namespace
