// Statistics of the 100G module: which hardware counter feeds which slot of
// the 808-byte record, clearing against saved readings, counters that wrapped
// since the clear, the split between transmit and receive refreshes, and the
// default link settings of transmit/receive mode.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {
namespace {

constexpr std::uint32_t kPort = 2;
constexpr std::uint32_t kVsi = 3;
constexpr std::uint32_t kRecordBytes = 808;

// A counter as the hardware documents it: its slot, its register for this
// port and VSI, and whether it is a 40-bit register pair.
struct Source {
  std::uint32_t index;
  std::uint32_t low;
  bool wide;
};

// Written independently of the module's table, from the register layout:
// port counters at + 8 x port, VSI counters at + 8 x VSI (4 x VSI for 91 and 98).
const Source kSources[] = {
    {0, 0x380000 + 8 * kPort, true},             // port receive bytes
    {1, 0x381300 + 8 * kPort, true},             // port receive unicast
    {3, 0x381380 + 8 * kPort, true},             // port receive broadcast
    {6, 0x380B40 + 8 * kPort, true},             // port transmit bytes
    {9, 0x381240 + 8 * kPort, true},             // port transmit broadcast
    {15, 0x380100 + 8 * kPort, false},           // CRC errors
    {24, 0x381180 + 8 * kPort, false},
    {25, 0x380300 + 8 * kPort, false},
    {32, 0x3804C0 + 8 * kPort, false},
    {40, 0x3806C0 + 8 * kPort, false},
    {64, 0x3808C0 + 8 * kPort, false},
    {65, 0x380900 + 8 * kPort, true},
    {71, 0x380A80 + 8 * kPort, true},
    {76, 0x380B80 + 8 * kPort, true},
    {82, 0x380D00 + 8 * kPort, true},
    {83, 0x3800C0 + 8 * kPort, false},
    {87, 0x3B0000 + 8 * kVsi, true},             // VSI receive bytes
    {90, 0x3B6000 + 8 * kVsi, true},             // VSI receive broadcast
    {91, 0x294C04 + 4 * kVsi, false},            // VSI receive discards
    {93, 0x300000 + 8 * kVsi, true},             // VSI transmit bytes
    {96, 0x30E000 + 8 * kVsi, true},             // VSI transmit broadcast
    {98, 0x312000 + 4 * kVsi, false},
};

class NorlStats : public NorlModuleTest {
 protected:
  void SetUp() override {
    NorlModuleTest::SetUp();
    ASSERT_EQ(Open(kPortToolFlags), OXA_SUCCESS) << Log();
    dev().SetRegister(0x1D2400 + 4 * hw()->pf_id, kPort);
    hw()->fw_vsi_num = kVsi;
  }
  void SetCounter(const Source& s, std::uint64_t value) {
    dev().SetRegister(s.low, static_cast<std::uint32_t>(value));
    if (s.wide) dev().SetRegister(s.low + 4, static_cast<std::uint32_t>(value >> 32));
  }
  std::array<std::uint64_t, 101> Read() {
    std::array<std::uint64_t, 101> counters{};
    EXPECT_EQ(_OxaNorlGetAdapterStatistics(handle(), counters.data(), kRecordBytes), OXA_SUCCESS);
    return counters;
  }
};

TEST_F(NorlStats, EachCounterComesFromItsOwnRegister) {
  for (std::size_t i = 0; i < std::size(kSources); ++i) {
    SetCounter(kSources[i], kSources[i].wide ? 0x5500000000ull + 0x1000 * (i + 1) : 0x1000 * (i + 1));
  }
  const std::array<std::uint64_t, 101> counters = Read();
  for (std::size_t i = 0; i < std::size(kSources); ++i) {
    const std::uint64_t expected = kSources[i].wide ? 0x5500000000ull + 0x1000 * (i + 1) : 0x1000 * (i + 1);
    EXPECT_EQ(counters[kSources[i].index], expected) << "counter " << kSources[i].index;
  }
  // Slots no register feeds stay 0.
  for (const std::uint32_t unused : {4u, 5u, 10u, 14u, 84u, 86u, 92u, 97u, 99u, 100u}) {
    EXPECT_EQ(counters[unused], 0u) << unused;
  }
}

TEST_F(NorlStats, BufferShortOfTheRecordIsRefused) {
  std::array<std::uint8_t, kRecordBytes> buffer{};
  EXPECT_EQ(_OxaNorlGetAdapterStatistics(handle(), buffer.data(), kRecordBytes - 1), 0xC86A0002u);
  EXPECT_EQ(_OxaNorlGetAdapterStatistics(handle(), nullptr, kRecordBytes), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaNorlGetAdapterStatistics(handle(), buffer.data(), kRecordBytes), OXA_SUCCESS);
  // A handle the adapter layer does not know: nothing is read through it and
  // the buffer stays as it was.
  std::uint64_t not_an_adapter[4] = {};
  buffer.fill(0xA5);
  EXPECT_EQ(_OxaNorlGetAdapterStatistics(reinterpret_cast<OXA_ADAPTER_HANDLE>(not_an_adapter), buffer.data(),
                                         kRecordBytes),
            OXA_SUCCESS);
  for (const std::uint8_t b : buffer) ASSERT_EQ(b, 0xA5);
}

TEST_F(NorlStats, ClearZeroesUntilTheHardwareCountsAgain) {
  for (const Source& s : kSources) SetCounter(s, s.wide ? 0x12345678900ull : 0x87654321u);
  ASSERT_EQ(_OxaNorlClearAdapterStatistics(handle()), OXA_SUCCESS);
  std::array<std::uint64_t, 101> counters = Read();
  for (std::uint64_t c : counters) EXPECT_EQ(c, 0u);
  SetCounter(kSources[0], 0x12345678900ull + 60);
  SetCounter(kSources[5], 0x87654321u + 2);
  counters = Read();
  EXPECT_EQ(counters[0], 60u);
  EXPECT_EQ(counters[15], 2u);
  EXPECT_EQ(counters[87], 0u);
}

// A reading below the saved one: the 40-bit pair and the 32-bit counter
// wrapped, and the report counts across the wrap.
TEST_F(NorlStats, CounterThatWrappedSinceTheClearCountsOn) {
  const Source& bytes = kSources[16];  // 87, a pair
  const Source& crc = kSources[5];     // 15, one register
  SetCounter(bytes, 0xFFFFFFFFF0ull);
  SetCounter(crc, 0xFFFFFFF0u);
  ASSERT_EQ(_OxaNorlClearAdapterStatistics(handle()), OXA_SUCCESS);
  SetCounter(bytes, 0x10);
  SetCounter(crc, 0x10);
  const std::array<std::uint64_t, 101> counters = Read();
  EXPECT_EQ(counters[87], 0x20u);
  EXPECT_EQ(counters[15], 0x20u);
}

TEST_F(NorlStats, PacketCounterUpdateRefreshesOnlyTheChosenDirection) {
  const Source& receive = kSources[0];   // 0
  const Source& transmit = kSources[3];  // 6
  const Source& read_only = kSources[5]; // 15: refreshed by the statistics read
  SetCounter(receive, 11);
  SetCounter(transmit, 22);
  SetCounter(read_only, 33);
  ASSERT_EQ(_OxaNorlUpdatePacketCounters(handle(), 1, 0), OXA_SUCCESS);
  EXPECT_EQ(family()->statistics[6], 22u);
  EXPECT_EQ(family()->statistics[0], 0u);
  EXPECT_EQ(family()->statistics[93], 0u);
  ASSERT_EQ(_OxaNorlUpdatePacketCounters(handle(), 0, 1), OXA_SUCCESS);
  EXPECT_EQ(family()->statistics[0], 11u);
  EXPECT_EQ(family()->statistics[15], 0u);
}

// ---- default link settings ----

TEST_F(NorlStats, SlowPlatformDefaultsAskNoFirmware) {
  hw()->slow_platform = 1;
  dev().ClearCommands();
  VOSK_LINK_SETTINGS settings;
  std::memset(&settings, 0xEE, sizeof settings);
  ASSERT_EQ(_OxaNorlSetDefaultLinkSettings(handle(), &settings), OXA_SUCCESS);
  EXPECT_EQ(settings.Size, 36u);
  EXPECT_EQ(settings.AutoNegotiation, 1u);
  EXPECT_EQ(settings.AdvertisedSpeedDuplex, 0x20u);
  EXPECT_EQ(settings.FlowControl, 0u);
  EXPECT_EQ(settings.ForcedSpeedDuplex, 0x80u);
  EXPECT_EQ(settings.LoopbackMode, 0u);
  EXPECT_EQ(settings.Flag, 1);
  EXPECT_EQ(settings.Reserved[0], 0u);
  EXPECT_TRUE(CommandsOf(0x0600).empty());
  EXPECT_NE(Log().find(" AutoNegAdvertisedSpeedDuplex = 0x20\n"), std::string::npos);
}

TEST_F(NorlStats, PhyCapabilitiesDecideAutoNegotiation) {
  hw()->slow_platform = 0;
  VOSK_LINK_SETTINGS settings{};
  Knob refuse;
  refuse.opcode = 0x0600;
  refuse.return_code = 5;
  refuse.times = 1;
  dev().AddKnob(refuse);
  EXPECT_EQ(_OxaNorlSetDefaultLinkSettings(handle(), &settings), 0xC86A0A02u);
  EXPECT_EQ(settings.AutoNegotiation, 1u);
  EXPECT_NE(Log().find("ERROR: Cannot get PHY abilities - AQ cmd failed 0x5\n"), std::string::npos);

  // Capability byte 16 without bit 0x10: no auto-negotiation.
  Knob answer;
  answer.opcode = 0x0600;
  answer.return_code = 0;
  dev().AddKnob(answer);
  ASSERT_EQ(_OxaNorlSetDefaultLinkSettings(handle(), &settings), OXA_SUCCESS) << Log();
  EXPECT_EQ(settings.AutoNegotiation, 0u);
  const std::vector<SeenCommand> asked = CommandsOf(0x0600);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(norl_desc_get16(&asked.back().desc, 18), 0x2);  // report mode 2, modules not qualified
}

}  // namespace
}  // namespace norl_test
