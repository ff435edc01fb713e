// The Jebro retimer's temperature, loopbacks, FEC modes, counters, faults and
// training logs through the adapter layer and the 40G module.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/tests/jebro_rig.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

using jebro_test::Board;
using jebro_test::Rig;

// Reads a register straight from the simulated part, past the adapter layer. In the MDIO numbering
// of IEEE 802.3 device 1 is the PMA/PMD, 3 the PCS, 4 the PHY XS and 7 auto-negotiation; 31 is
// left to the vendor.
std::uint16_t Phy(Rig& rig, std::uint8_t device, std::uint16_t reg) { return rig.part().MdioRead(device, reg); }

TEST(FjelkJebroStatus, TemperatureIsReadAfterTheTriggerAndTheModeRegisterComesBack) {
  struct Case {
    int celsius;
    std::int8_t expected;
  };
  for (const Case c : {Case{0, 0}, Case{40, 40}, Case{-75, -75}, Case{52, 52}}) {
    SCOPED_TRACE(c.celsius);
    Rig rig(Board({{"temperature", c.celsius}}));
    ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
    // An arbitrary value in the mode register. The reading may change it on the way but must put
    // it back, and bit 0x20 of 0xF705 must not stay set.
    rig.part().MdioWrite(31, 0xF706, 0x4123);
    std::int8_t t = 99;
    ASSERT_EQ(_OxaFjelkJebroGetPhyTemperature(rig.handle(), &t), OXA_SUCCESS) << rig.Log();
    EXPECT_EQ(t, c.expected);
    EXPECT_EQ(Phy(rig, 31, 0xF706), 0x4123u);
    EXPECT_EQ(Phy(rig, 31, 0xF705) & 0x20, 0u);
    // The low byte of 0xF707 holds the temperature plus 75: 40 degrees read 115, and -75, the
    // lowest value it can express, reads 0.
    EXPECT_EQ(Phy(rig, 31, 0xF707) & 0xFF, static_cast<unsigned>(c.celsius + 75));
  }
  // A sensor that never read shows its zero byte: -75.
  Rig rig(Board({{"temperature", 30}}));
  std::int8_t threshold = 0;
  ASSERT_EQ(_OxaFjelkJebroSetPhyTemperatureThreshold(rig.handle(), -75), OXA_SUCCESS);
  // The threshold sits in the high byte with the same offset of 75. No temperature has been read
  // on this rig yet, so the low byte is 0 as well and the whole register can be compared.
  EXPECT_EQ(Phy(rig, 31, 0xF707), 0u);
  ASSERT_EQ(_OxaFjelkJebroGetPhyTemperatureThreshold(rig.handle(), &threshold), OXA_SUCCESS);
  EXPECT_EQ(threshold, -75);
  ASSERT_EQ(_OxaFjelkJebroSetPhyTemperatureThreshold(rig.handle(), 90), OXA_SUCCESS);
  EXPECT_EQ(Phy(rig, 31, 0xF707), (90 + 75) << 8);
  // The thermal read fills entry 1 with the temperature and entry 2 with the threshold. Entry 0
  // belongs to the caller, and the 0x55 shows that it stays untouched.
  std::int8_t data[3] = {0x55, 0, 0};
  ASSERT_EQ(OxaReadThermalData(rig.handle(), data), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(data[0], 0x55);
  EXPECT_EQ(data[1], 30);
  EXPECT_EQ(data[2], 90);
  Rig silent(Board({{"silent", true}}));
  std::int8_t t = 0;
  ASSERT_EQ(_OxaFjelkJebroGetPhyTemperature(silent.handle(), &t), OXA_SUCCESS);
  // A silent part reads as all ones, and the routine still reports success: 0xFF - 75 = 180, which
  // is -76 as a signed byte.
  EXPECT_EQ(t, static_cast<std::int8_t>(0xFF - 75));
}

TEST(FjelkJebroStatus, FecModes) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  // Each case plants the ability bits, sets a mode, checks the two registers written and then
  // reads the mode back, which differs from the request when the part lacks an ability.
  struct Case {
    std::uint16_t ability;  // register 170
    std::uint32_t mode;
    std::uint16_t control;  // 171 written
    std::uint16_t rs;       // 200 written
    std::uint32_t back;     // mode read back
  };
  // Mode bit 0x01 switches register 200 on with 4; 0x02 adds 1, and a clear 0x04 adds 2, so 0x03
  // gives 7 and 0x07 gives 5. Without 0x01 the other two count for nothing, as 0x06 shows. Bits
  // 0x08 and 0x10 become bits 0 and 1 of register 171, each only if register 170 offers it; 0x10
  // also needs 0x08 to be granted, so ability 2 with mode 0x18 gives 0.
  const Case cases[] = {
      {0x3, 0x00, 0, 0, 0x00},  {0x3, 0x01, 0, 6, 0x01},  {0x3, 0x05, 0, 4, 0x05},  {0x3, 0x03, 0, 7, 0x03},
      {0x3, 0x07, 0, 5, 0x07},  {0x3, 0x08, 1, 0, 0x08},  {0x3, 0x18, 3, 0, 0x18},  {0x1, 0x18, 1, 0, 0x08},
      {0x0, 0x08, 0, 0, 0x00},  {0x2, 0x18, 0, 0, 0x00},  {0x3, 0x1F, 3, 5, 0x1F},  {0x3, 0x06, 0, 0, 0x00},
  };
  for (std::uint8_t lane = 0; lane <= 4; ++lane) {
    for (std::uint8_t side = 0; side <= 1; ++side) {
      // Lanes lie 0x2000 apart and sides 0x1000, while the config registers step by 0x200 per
      // lane. Lane 2, side 1 gives base 0x5000 and config 0xD500. Lane 4 is still valid; lane 5 is
      // refused below.
      const std::uint16_t base = static_cast<std::uint16_t>(lane * 0x2000 + side * 0x1000);
      const std::uint16_t config = static_cast<std::uint16_t>(lane * 0x200 + 0xC100 + side * 0x1000);
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lane " << int(lane) << " side " << int(side) << " mode " << c.mode);
        rig.part().MdioWrite(1, base + 0xAA, c.ability);
        // Planted again for every case: setting a mode, even mode 0, must clear bit 0 and keep the
        // other bits.
        rig.part().MdioWrite(1, config, 0x00F1);
        ASSERT_EQ(OxaSetPhyFecMode(rig.handle(), lane, side, c.mode), OXA_SUCCESS) << rig.Log();
        EXPECT_EQ(Phy(rig, 1, base + 0xAB), c.control);
        EXPECT_EQ(Phy(rig, 1, base + 0xC8), c.rs);
        EXPECT_EQ(Phy(rig, 1, config), 0x00F0u);
        // Starts at a value no case expects, so a mode of 0 read back must have been written by
        // the call.
        std::uint32_t mode = 0xFFFF;
        ASSERT_EQ(OxaGetPhyFecMode(rig.handle(), lane, side, &mode), OXA_SUCCESS);
        EXPECT_EQ(mode, c.back);
      }
    }
  }
  std::uint32_t mode = 0;
  EXPECT_EQ(OxaSetPhyFecMode(rig.handle(), 5, 0, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaGetPhyFecMode(rig.handle(), 5, 0, &mode), OXA_INVALID_PARAMETER);
}

TEST(FjelkJebroStatus, LineAndPcsLoopbacks) {
  // Flash debug mode: the module reaches controller registers directly.
  nlohmann::json board = Board();
  board["flash_debug"] = true;
  Rig rig(board);
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  // The line loopback owns the top four bits of this register: on turns 0x0123 into 0xF123, off
  // clears them again, and the low twelve bits survive both.
  rig.part().MdioWrite(3, 0xF010, 0x0123);
  ASSERT_EQ(OxaSetLineLoopback(rig.handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(Phy(rig, 3, 0xF010), 0xF123u);
  ASSERT_EQ(OxaSetLineLoopback(rig.handle(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(Phy(rig, 3, 0xF010), 0x0123u);

  const std::uint16_t pcs[] = {0x0000, 0x1000, 0x2000, 0x2200, 0x2400, 0x2600, 0x3000, 0x3200, 0x3400, 0x3600};
  // Bit 11 and bit 0 are set beforehand, to show which bits the routine touches. Loopback is bit
  // 14, so 0x0801 becomes 0x4801, except at 0x2000, where bit 11 goes too.
  for (std::uint16_t reg : pcs) rig.part().MdioWrite(3, reg, 0x0801);
  // These three registers start with bits that the preparation must clear beside one that it must
  // keep: 0x0802 ends as 0x0002, 0x8001 as 0x0001 and 0x4041 as 0x0001.
  rig.part().MdioWrite(4, 0x2200, 0x0802);
  rig.part().MdioWrite(4, 0xF085, 0x8001);
  rig.part().MdioWrite(31, 0xF003, 0x4041);
  rig.module().SetRegister(0x8C260, 0x00B70001);
  // The loopback routines of the Jebro return TRUE or FALSE, not an OXA_STATUS, so they must not
  // be compared with OXA_SUCCESS.
  ASSERT_EQ(_OxaFjelkJebroSetPcsLoopback(rig.handle(), 1), TRUE) << rig.Log();
  EXPECT_EQ(Phy(rig, 3, 0x2000), 0x4001u);  // bit 11 cleared by the preparation
  for (std::uint16_t reg : pcs)
    if (reg != 0x2000) EXPECT_EQ(Phy(rig, 3, reg), 0x4801u) << reg;
  EXPECT_EQ(Phy(rig, 4, 0x2200), 0x0002u);
  EXPECT_EQ(Phy(rig, 4, 0xF085), 0x0001u);
  EXPECT_EQ(Phy(rig, 31, 0xF003), 0x0001u);
  EXPECT_EQ(Phy(rig, 7, 0x0000), 0u);
  EXPECT_EQ(Phy(rig, 7, 0x1011), 0x0100u);
  EXPECT_EQ(Phy(rig, 3, 0xF000), 0x8024u);
  EXPECT_EQ(Phy(rig, 7, 0x1000), 0x1200u);
  EXPECT_EQ(rig.module().Register(0x8C260), 0xA0080002u);
  // The registers alone do not prove a loopback; the port model has to see it as one made in the
  // PHY.
  EXPECT_EQ(rig.module().model().port().Loopback(), sim::FjelkLoopback::kPhy);
  ASSERT_EQ(_OxaFjelkJebroSetPcsLoopback(rig.handle(), 0), TRUE) << rig.Log();
  for (std::uint16_t reg : pcs) EXPECT_EQ(Phy(rig, 3, reg) & 0x4000, 0u) << reg;
  EXPECT_EQ(rig.module().model().port().Loopback(), sim::FjelkLoopback::kNone);
}

TEST(FjelkJebroStatus, PmaLoopbackWaitsForTheLink) {
  // With the link up the first look succeeds: what the routine costs
  // besides its waits.
  std::uint64_t fixed = 0;
  {
    Rig rig;
    ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
    const std::uint64_t start = sim::now_ns();
    EXPECT_EQ(_OxaFjelkJebroSetPmaLoopback(rig.handle(), 1), TRUE) << rig.Log();
    // Simulated time, so the figure is repeatable and can be subtracted from the failing run below
    // to leave the waits alone.
    fixed = sim::now_ns() - start;
    EXPECT_EQ(rig.module().model().port().Loopback(), sim::FjelkLoopback::kPhy);
    EXPECT_EQ(_OxaFjelkJebroSetPmaLoopback(rig.handle(), 0), TRUE) << rig.Log();
    for (std::uint16_t reg : {0x0000, 0x2000, 0x4000, 0x6000}) EXPECT_EQ(Phy(rig, 1, reg) & 1, 0u) << reg;
  }
  EXPECT_LT(fixed, 1'000'000'000ull);
  nlohmann::json board = Board();
  board["link_up"] = false;
  Rig rig(board);
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  OxaSetDebugPrintMask(0x20);
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(_OxaFjelkJebroSetPmaLoopback(rig.handle(), 1), FALSE);
  // 200 looks, 200 ms apart.
  const std::uint64_t waited = sim::now_ns() - start - fixed;
  // 200 waits of 200 ms are 40 s of simulated time. The window is 100 ms wide, half a wait, so 199
  // or 201 waits would both fail the test.
  EXPECT_GE(waited, 200ull * 200'000'000ull);
  EXPECT_LT(waited, 200ull * 200'000'000ull + 100'000'000ull);
  EXPECT_NE(rig.Log().find("Link between MAC and PHY not estabilished.\n"), std::string::npos);
  // The loopback stays on.
  for (std::uint16_t reg : {0x0000, 0x2000, 0x4000, 0x6000}) EXPECT_EQ(Phy(rig, 1, reg) & 1, 1u) << reg;
}

// Spreads a 48-bit counter over three consecutive registers, lowest word first: 0x100000000
// becomes 0, 0, 1.
void Put48(Rig& rig, std::uint8_t device, std::uint16_t base, std::uint64_t v) {
  for (std::uint16_t i = 0; i < 3; ++i)
    rig.part().MdioWrite(device, static_cast<std::uint16_t>(base + i), static_cast<std::uint16_t>(v >> (16 * i)));
}

TEST(FjelkJebroStatus, CountersAccumulateAndClear) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  OXA_LINK_STATE state = {};
  ASSERT_EQ(_OxaFjelkGetLinkStateFromRegister(rig.handle(), &state), OXA_SUCCESS);
  // The counter blocks that the routine reads depend on the link speed, so the test makes the same
  // choice to plant its values where they will be looked for. Device 4 tells one speed more apart
  // than device 3.
  const std::uint16_t base3 = state.LinkSpeedDuplex == 0x20 ? 0xB010 : state.LinkSpeedDuplex == 0x4000 ? 0x8100 : 0xA010;
  const std::uint16_t base4 = state.LinkSpeedDuplex == 0x20 ? 0xB010 : state.LinkSpeedDuplex == 0x80 ? 0xA010
                              : state.LinkSpeedDuplex == 0x4000                                  ? 0x8100
                                                                                                 : 0x9010;
  // Counters take three registers each and follow one another at offsets 17, 20 and 23 from the
  // base.
  Put48(rig, 4, base4 + 17, 0x0000123456789ABCull);
  Put48(rig, 4, base4 + 20, 5);
  Put48(rig, 3, base3 + 17, 0x100000000ull);
  Put48(rig, 3, base3 + 20, 7);
  Put48(rig, 3, base3 + 23, 0xFFFFFFFFFFFFull);
  rig.part().MdioWrite(3, base3, 0x0002);
  const std::uint16_t f6[][2] = {{0xF60A, 1}, {0xF603, 2}, {0xF604, 3}, {0xF607, 4}, {0xF646, 0x1234},
                                 {0xF644, 0xFFFF}, {0xF645, 2}, {0xF60B, 5}, {0xF605, 6}, {0xF684, 9}, {0xF685, 10}};
  for (const auto& r : f6) rig.part().MdioWrite(31, r[0], r[1]);
  // Nothing is planted again between the rounds, so the 48-bit counters are added to the running
  // totals a second time. B3 passes 48 bits in round 2, which the total must hold.
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(_OxaFjelkJebroGetTxRxStatistics(rig.handle(), 1, 2), OXA_SUCCESS) << rig.Log();
    const JEBRO_STATISTICS* s = _OxaFjelkJebroStatistics(rig.handle());
    EXPECT_EQ(s->A1, round * 0x0000123456789ABCull);
    EXPECT_EQ(s->A2, round * 5ull);
    EXPECT_EQ(s->B1, round * 0x100000000ull);
    EXPECT_EQ(s->B2, round * 7ull);
    EXPECT_EQ(s->B3, round * 0xFFFFFFFFFFFFull);
    // Unlike the totals above, these fields are the same in both rounds: they are replaced, not
    // added up. Six of them are the register times 16, F646 is taken as it is, and the pairs are
    // summed in a wider field: 0xFFFF + 2 = 0x10001.
    EXPECT_EQ(s->F60A, 16);
    EXPECT_EQ(s->F603, 32);
    EXPECT_EQ(s->F604, 48);
    EXPECT_EQ(s->F607, 64);
    EXPECT_EQ(s->F646, 0x1234);
    EXPECT_EQ(s->F644F645, 0x10001u);
    EXPECT_EQ(s->F60B, 80);
    EXPECT_EQ(s->F605, 96);
    EXPECT_EQ(s->F684F685, 19u);
  }
  // The base register was planted with 2: the statistics call must set bit 0 and clear bit 1.
  EXPECT_EQ(Phy(rig, 3, base3), 0x0001u);  // counting enabled
  ASSERT_EQ(_OxaFjelkJebroClearStatiscs(rig.handle()), OXA_SUCCESS) << rig.Log();
  const JEBRO_STATISTICS* s = _OxaFjelkJebroStatistics(rig.handle());
  EXPECT_EQ(s->A1 | s->A2 | s->B1 | s->B2 | s->B3, 0u);
  // Clearing has to empty the part's own counters too; otherwise the next statistics call would
  // add the old values back to the totals.
  EXPECT_EQ(Phy(rig, 3, base3 + 23), 0u);
  EXPECT_EQ(Phy(rig, 31, 0xF644) | Phy(rig, 31, 0xF684), 0u);
  // The mask looks at two bits in each of four registers 0x200 apart: bit 14 must be set and bit 6
  // clear.
  for (std::uint16_t i = 0; i < 4; ++i) EXPECT_EQ(Phy(rig, 3, static_cast<std::uint16_t>(0xB010 + 0x200 * i)) & 0x4040, 0x4000u);
  Rig busy(Board({{"busy", true}}));
  EXPECT_EQ(_OxaFjelkJebroClearStatiscs(busy.handle()), OXA_STATUS_TIMEOUT_ERROR);
}

TEST(FjelkJebroStatus, FaultBitsAndTrainingLogs) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  rig.part().MdioWrite(1, 0x0008, 0x0800);
  rig.part().MdioWrite(3, 0x8003, 0x0400);
  rig.part().MdioWrite(3, 0xA602, 0x0C00);
  std::uint64_t faults = 0;
  ASSERT_EQ(_OxaFjelkJebroGetFaultStatus(rig.handle(), &faults), OXA_SUCCESS);
  // Each register gives two result bits: its bit 11 becomes the lower, its bit 10 the upper. So
  // 0x0800 gives 1 in pair 0, 0x0400 gives 2 in pair 2 (bits 4 and 5) and 0x0C00 gives 3 in pair
  // 18 (bits 36 and 37).
  EXPECT_EQ(faults, 0x1ull | 0x2ull << 4 | 0x3ull << 36);

  JEBRO_KR_TRAINING_LOG log = {};
  // Words 0 and 12 are marked beforehand because the routine must leave them as the caller set
  // them.
  log.Words[0] = 0xAAAA;
  log.Words[12] = 0xBBBB;
  ASSERT_EQ(_OxaFjelkJebroGetKrTrainingLogs(rig.handle(), 2, &log), OXA_SUCCESS);
  EXPECT_EQ(log.Words[0], 0xAAAA);
  EXPECT_EQ(log.Words[12], 0xBBBB);
  // The lane answers with the entry in the high byte and the read's code.
  auto entry = [](std::uint16_t data, int lane) {
    // Mirrors the simulated part's answer. For 0xD003 on lane 2: 3 * 7 + 0xD0 * 0x1D + 2 * 0x11 =
    // 6087 = 0x17C7, so the word is 0xC73D. Lane and address both enter, so a mix-up of either is
    // likely to show.
    return static_cast<std::uint16_t>((((data & 0xFF) * 7 + (data >> 8) * 0x1D + lane * 0x11) & 0xFF) << 8 | 0x3D);
  };
  EXPECT_EQ(log.Words[1], entry(0xD003, 2));
  EXPECT_EQ(log.Words[9], entry(0xD307, 2));
  EXPECT_EQ(log.Words[15], entry(0xD20A, 2));
  EXPECT_EQ(log.Words[26], entry(0xD004, 2));
  EXPECT_EQ(log.Words[38], entry(0xD20C, 2));
  // One rig at a time: the machine is the current one.
  Rig silent(Board({{"silent", true}}));
  ASSERT_EQ(_OxaFjelkJebroGetFaultStatus(silent.handle(), &faults), OXA_SUCCESS);
  // A silent part reads as all ones, which sets all 19 pairs, and still the call succeeds.
  EXPECT_EQ(faults, (1ull << 38) - 1);
  JEBRO_KR_TRAINING_LOG none = {};
  EXPECT_EQ(_OxaFjelkJebroGetKrTrainingLogs(silent.handle(), 0, &none), OXA_SUCCESS);
  // Here silence leaves a zero instead of ones, again with success, so the status cannot tell a
  // missing answer from a real log.
  EXPECT_EQ(none.Words[1], 0);
}

}  // namespace
