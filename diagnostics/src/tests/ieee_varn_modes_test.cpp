// The 10G family's IEEE modes on the simulated ports: for every mode 0-73 the
// registers the setup leaves (MAC pattern generator, copper PHY test
// registers), its status, and what the stop clears; the SerDes forms on the
// serial link modes; the user pattern words; the lane-control flags; the
// copper PHYs of the Mendo and MendoEM_x ports and of the TN PHY.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/ieee_varn.h"
#include "diagnostics/src/tests/ieee_port_bench.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"

namespace ieee_varn_modes {
namespace {

constexpr std::uint8_t kSfpBus = 0x20, kCopperBus = 0x21, kFrandleBus = 0x22, kMendoBus = 0x23, kTnBus = 0x24,
                       kMendoemBus = 0x25;
constexpr OXA_STATUS kNotSupported = 0xC86B7021;

nlohmann::json Phy(const nlohmann::json& phy) {
  nlohmann::json p = phy;
  p["address"] = 0;
  return {{"phys", nlohmann::json::array({p})}, {"link_partner", {{"up", true}}}};
}

class IeeeVarnModes : public IeeePortBench<IeeeVarnModes> {
 public:
  static std::vector<IeeePort> Ports() {
    return {
        {kSfpBus, VARN_DEV_ID_YARVEL_SFP, {{"link_partner", {{"up", true}}}}},
        {kCopperBus, VARN_DEV_ID_YARVEL_COPPER, Phy({{"model", "copper"}})},
        {kFrandleBus, VARN_DEV_ID_FRANDLE_SFP, {{"link_partner", {{"up", true}}}}},
        {kMendoBus, VARN_DEV_ID_MENDO_COPPER, Phy({{"model", "copper"}})},
        {kTnBus, VARN_DEV_ID_FRANDLE_COPPER_TN, Phy({{"model", "tn"}})},
        {kMendoemBus, VARN_DEV_ID_MENDOEM_X_COPPER,
         Phy({{"id", "0x01540240"}, {"ability", 0xA4}, {"speeds", 0x31}})},
    };
  }

 protected:
  static OXA_ADAPTER_HANDLE H(std::uint8_t bus) { return Node(bus)->AdapterHandle; }
  static std::uint32_t Mac(std::uint8_t bus, std::uint32_t offset) {
    std::uint32_t v = 0;
    EXPECT_EQ(OxaReadMacRegister32(H(bus), offset, &v), OXA_SUCCESS);
    return v;
  }
  static void SetMac(std::uint8_t bus, std::uint32_t offset, std::uint32_t v) {
    ASSERT_EQ(OxaWriteMacRegister32(H(bus), offset, v), OXA_SUCCESS);
  }
  static std::uint16_t Phy45(std::uint8_t bus, std::uint8_t device, std::uint16_t reg) {
    return Varn(bus).mdio().Peek(0, device, reg);
  }
  static void SetPhy(std::uint8_t bus, std::uint32_t device, std::uint32_t reg, std::uint16_t v) {
    ASSERT_EQ(OxaWritePhyRegister16Ex(H(bus), device, reg, v), OXA_SUCCESS);
  }
  static OXA_STATUS Setup(std::uint8_t bus, IEEE_TEST_MODE mode, std::uint32_t word0 = 0, std::uint32_t word1 = 0) {
    IEEE_TEST_PARAMETERS p{};
    p.PatternWords[0] = word0;
    p.PatternWords[1] = word1;
    p.TrafficKind = 3;
    const OXA_STATUS status = _IeeeVarnSetupTest(Node(bus), mode, &p);
    EXPECT_EQ(p.TrafficKind, 0u) << "no traffic in the 10G modes";
    EXPECT_EQ(p.TestMode, mode);
    return status;
  }
  // The driver's setup and stop, which choose the 10G routines by module.
  static OXA_STATUS DriverSetup(std::uint8_t bus, IEEE_TEST_MODE mode) {
    IEEE_TEST_PARAMETERS p{};
    return IeeeSetupTest(Node(bus), mode, &p);
  }
  static OXA_STATUS DriverStop(std::uint8_t bus) { return IeeeStopTest(Node(bus)); }
  // Pattern words and lane flags as a run finds them; 0x42A0 bit 0 and
  // 0x42F0 clear.
  static void Preload(std::uint8_t bus) {
    SetMac(bus, 0x42A0, Mac(bus, 0x42A0) & ~1u);
    SetMac(bus, 0x42B8, 0x14000000u | 0x5A);  // lane flags 1 and 3, low bits of the maker's
    SetMac(bus, 0x42C4, 0x11111111u);
    SetMac(bus, 0x42C8, 0x222u);
    SetMac(bus, 0x42F0, 0);
  }
};

// What the MAC pattern registers hold after the setup of a mode, on a link in
// neither serial mode: generator bit, control bits 31:29, the two pattern
// words (kKeep: as preloaded), 0x42F0 bit 19.
constexpr std::uint32_t kKeep = 0xFFFFFFFFu;
struct PatternRow {
  IEEE_TEST_MODE mode;
  bool generator;
  std::uint32_t control;
  std::uint32_t low, high;
  bool bit19;
};
constexpr PatternRow kPatternRows[] = {
    {53, true, 7, kKeep, kKeep, false},           {54, true, 6, kKeep, kKeep, false},
    {55, true, 4, 0x307C1F07u, 0x307u, false},    {56, true, 4, 0x15555555u, 0x155u, false},
    {57, false, 4, kKeep, kKeep, false},          {58, false, 0, kKeep, kKeep, false},
    {59, false, 4, kKeep, kKeep, false},          {60, false, 4, kKeep, kKeep, false},
    {61, false, 0, kKeep, kKeep, false},          {62, false, 4, kKeep, kKeep, true},
    {63, false, 0, kKeep, kKeep, false},          {64, true, 4, 0x00FFFFFFu, 0xFFFu, false},
    {65, true, 4, 0, 0, false},                   {66, true, 4, 0x0FAAAB05u, 0x155u, false},
    {67, true, 4, 0x0FAC14FAu, 0x305u, false},    {68, true, 4, kKeep, kKeep, false},
};
PatternRow ExpectedPattern(IEEE_TEST_MODE mode) {
  for (const PatternRow& r : kPatternRows)
    if (r.mode == mode) return r;
  return {mode, false, 0, kKeep, kKeep, false};
}

// 10GBASE-T test bits of 1.0x0084 by (mode - 20) modulo 11, and the register
// setting of each group (7.0xC400 bits 11:10, 1.0xC412 bits 15:14).
constexpr std::uint16_t kTestBits[11] = {0x2000, 0x4000, 0x6000, 0x8400, 0x8800, 0x9000,
                                         0x9400, 0x9800, 0xA000, 0xC000, 0xE000};
constexpr std::uint16_t kC400Bits[3] = {0x0000, 0x0400, 0x0800};
constexpr std::uint16_t kC412Bits[3] = {0x0000, 0x8000, 0x4000};

void ExpectPattern(sim::VarnModel& m, const PatternRow& r) {
  const sim::VarnModel::PatternState s = m.pattern_state();
  EXPECT_EQ(s.generator, r.generator);
  EXPECT_EQ(s.control, r.control);
  EXPECT_EQ(s.lanes, 0xAu) << "the lane flags stay";
  EXPECT_EQ(s.low, r.low == kKeep ? 0x11111111u : r.low);
  EXPECT_EQ(s.high, r.high == kKeep ? 0x222u : r.high);
  EXPECT_EQ(s.bit19, r.bit19);
}

// Every mode 0-73 on the port without a PHY, through the driver's setup and
// stop: the pattern registers after the setup, the status, and the pattern
// turned off by the stop with the lane flags kept.
TEST_F(IeeeVarnModes, EveryModeOnAPortWithoutCopperPhy) {
  sim::VarnModel& m = Varn(kSfpBus);
  for (IEEE_TEST_MODE mode = 0; mode <= 73; ++mode) {
    SCOPED_TRACE(mode);
    Preload(kSfpBus);
    const OXA_STATUS status = DriverSetup(kSfpBus, mode);
    EXPECT_EQ(status, mode >= 1 && mode <= 9 ? kNotSupported : OXA_SUCCESS) << "mode 0 only stops";
    ExpectPattern(m, ExpectedPattern(mode));
    EXPECT_EQ(m.TestSignal(), ExpectedPattern(mode).control != 0);
    EXPECT_EQ(DriverStop(kSfpBus), OXA_SUCCESS);
    const sim::VarnModel::PatternState after = m.pattern_state();
    EXPECT_FALSE(after.generator);
    EXPECT_EQ(after.control, 0u);
    EXPECT_EQ(after.lanes, 0xAu);
    EXPECT_EQ(Mac(kSfpBus, 0x42B8) & 0x1FFFFFFFu, 0x1400005Au) << "the stop clears bits 31:29 only";
    EXPECT_FALSE(m.TestSignal());
  }
}

// Every mode 0-73 on the copper port (PHY word 0x03A1), through the driver:
// the PHY's test
// registers after the setup, the link lost while a test signal runs, the
// status, and every test setting cleared by the stop, the link back.
TEST_F(IeeeVarnModes, EveryModeOnACopperPort) {
  sim::VarnModel& m = Varn(kCopperBus);
  for (IEEE_TEST_MODE mode = 0; mode <= 73; ++mode) {
    SCOPED_TRACE(mode);
    Preload(kCopperBus);
    SetPhy(kCopperBus, 29, 0xC501, 0x0155);
    SetPhy(kCopperBus, 7, 0xC400, 0x0C33);
    SetPhy(kCopperBus, 1, 0xC412, 0xC0AA);
    const unsigned resets = m.mdio().pma_resets(0);
    const OXA_STATUS status = DriverSetup(kCopperBus, mode);
    EXPECT_EQ(status, mode >= 1 && mode <= 14 ? kNotSupported : OXA_SUCCESS) << "mode 0 only stops";
    EXPECT_EQ(m.mdio().pma_resets(0), resets + 1) << "the setup's own stop resets the PMA";
    ExpectPattern(m, ExpectedPattern(mode));

    // The stop at the start cleared 0xC501 bits 1:0 and 15:13.
    std::uint16_t c501 = 0x0154, c400 = 0x0C33, c412 = 0xC0AA, test = 0;
    if (mode >= 15 && mode <= 19) c501 |= static_cast<std::uint16_t>((mode - 15) << 13);
    if (mode >= 10 && mode <= 14) c501 |= static_cast<std::uint16_t>(mode == 10 ? 3 : mode == 12 ? 2 : mode == 14 ? 0 : 1);
    if (mode >= 20 && mode <= 52) {
      const int group = (mode - 20) / 11;
      c400 = static_cast<std::uint16_t>((c400 & ~0x0C00) | kC400Bits[group]);
      c412 = static_cast<std::uint16_t>((c412 & 0x3FFF) | kC412Bits[group]);
      test = kTestBits[(mode - 20) % 11];
    }
    EXPECT_EQ(Phy45(kCopperBus, 29, 0xC501), c501);
    EXPECT_EQ(Phy45(kCopperBus, 7, 0xC400), c400);
    EXPECT_EQ(Phy45(kCopperBus, 1, 0xC412), c412);
    EXPECT_EQ(Phy45(kCopperBus, 1, 0x0084), test);
    const bool signal = (mode >= 16 && mode <= 52) || ExpectedPattern(mode).control != 0;
    EXPECT_EQ(m.TestSignal(), signal);
    if (mode >= 16 && mode <= 52) EXPECT_EQ(Mac(kCopperBus, 0x42A4) & (1u << 30), 0u) << "no link";

    EXPECT_EQ(DriverStop(kCopperBus), OXA_SUCCESS);
    EXPECT_EQ(Phy45(kCopperBus, 29, 0xC501) & 0xE003, 0);
    EXPECT_EQ(Phy45(kCopperBus, 1, 0x0084) & 0xFC00, 0);
    EXPECT_EQ(m.mdio().pma_resets(0), resets + 2);
    const sim::VarnModel::PatternState after = m.pattern_state();
    EXPECT_FALSE(after.generator);
    EXPECT_EQ(after.control, 0u);
    EXPECT_EQ(after.lanes, 0xAu);
    EXPECT_FALSE(m.TestSignal());
    EXPECT_NE(Mac(kCopperBus, 0x42A4) & (1u << 30), 0u) << "the link is back";
  }
}

// The serial patterns that use the SerDes on the serial link modes: mode 55
// on KR (17), mode 56 on KR and SFI (16); other links get the MAC pattern.
// Mode 57 always takes the SerDes; 59, 60 and 62 change their analog bits.
TEST_F(IeeeVarnModes, SerdesFormsFollowTheLinkMode) {
  const OXA_ADAPTER_HANDLE h = H(kFrandleBus);
  sim::VarnModel& m = Varn(kFrandleBus);
  struct Case {
    const char* name;
    std::uint32_t autoc, serial;  // 0x42A0 bits 15:13 and 0x42A8 bits 17:16 of the link mode
    IEEE_TEST_MODE mode;
    bool serdes;
    std::uint8_t page1_reg3;  // (1, 0x03) after the setup, from 0x85
  };
  const Case cases[] = {
      {"55 on KR", 0x6000, 0, 55, true, 0x88},
      {"55 on SFI", 0x6000, 0x20000, 55, false, 0x85},
      {"55 on XAUI", 0x2000, 0, 55, false, 0x85},
      {"56 on KR", 0x6000, 0, 56, true, 0x81},
      {"56 on SFI", 0x6000, 0x20000, 56, true, 0x81},
      {"56 on XFI", 0x6000, 0x10000, 56, false, 0x85},
      {"57 on XAUI", 0x2000, 0, 57, true, 0x88},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Preload(kFrandleBus);
    SetMac(kFrandleBus, 0x42A0, c.autoc);
    SetMac(kFrandleBus, 0x42A8, (Mac(kFrandleBus, 0x42A8) & ~0x30000u) | c.serial);
    ASSERT_EQ(OxaWriteAnalogRegister8(h, 1, 0x03, 0x85), OXA_SUCCESS);
    ASSERT_EQ(OxaWriteAnalogRegister8(h, 3, 0x00, 0x01), OXA_SUCCESS);
    EXPECT_EQ(Setup(kFrandleBus, c.mode), OXA_SUCCESS);
    const sim::VarnModel::PatternState s = m.pattern_state();
    EXPECT_EQ(m.link().analog_page(1, 0x03), c.page1_reg3);
    EXPECT_EQ(m.link().analog_page(3, 0x00), c.serdes ? 0x21 : 0x01);
    EXPECT_EQ(s.control, 4u);
    EXPECT_EQ(s.generator, !c.serdes) << "the SerDes form leaves 0x42A0 bit 0";
    if (c.serdes) {
      EXPECT_EQ(s.low, 0x11111111u);
      EXPECT_EQ(s.high, 0x222u);
    } else {
      EXPECT_EQ(s.low, c.mode == 55 ? 0x307C1F07u : 0x15555555u);
      EXPECT_EQ(s.high, c.mode == 55 ? 0x307u : 0x155u);
    }
    EXPECT_EQ(_IeeeVarnStopTest(Node(kFrandleBus)), OXA_SUCCESS);
    EXPECT_EQ(m.pattern_state().control, 0u);
  }

  struct Analog {
    IEEE_TEST_MODE mode;
    std::uint8_t p2_13, p3_00, p1_1e;  // from 0x3C, 0x21, 0x3F
  };
  const Analog analog[] = {{59, 0x7C, 0x01, 0x0F}, {60, 0x3C, 0x01, 0x0F}, {62, 0x24, 0x01, 0x2F}};
  for (const Analog& a : analog) {
    SCOPED_TRACE(a.mode);
    Preload(kFrandleBus);
    ASSERT_EQ(OxaWriteAnalogRegister8(h, 2, 0x13, 0x3C), OXA_SUCCESS);
    ASSERT_EQ(OxaWriteAnalogRegister8(h, 3, 0x00, 0x21), OXA_SUCCESS);
    ASSERT_EQ(OxaWriteAnalogRegister8(h, 1, 0x1E, 0x3F), OXA_SUCCESS);
    EXPECT_EQ(Setup(kFrandleBus, a.mode), OXA_SUCCESS);
    EXPECT_EQ(m.link().analog_page(2, 0x13), a.p2_13);
    EXPECT_EQ(m.link().analog_page(3, 0x00), a.p3_00);
    EXPECT_EQ(m.link().analog_page(1, 0x1E), a.p1_1e);
    EXPECT_EQ(m.pattern_state().bit19, a.mode == 62);
    EXPECT_EQ(_IeeeVarnStopTest(Node(kFrandleBus)), OXA_SUCCESS);
  }
}

// Mode 68 takes the user words; a word left 0 keeps its register.
TEST_F(IeeeVarnModes, Mode68TakesTheNonZeroUserWords) {
  struct Case {
    std::uint32_t word0, word1, low, high;
  };
  const Case cases[] = {{0, 0, 0x11111111u, 0x222u},
                        {0x12345678u, 0x9Au, 0x12345678u, 0x9Au},
                        {0x12345678u, 0, 0x12345678u, 0x222u},
                        {0, 0x9Au, 0x11111111u, 0x9Au}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word0 << " " << c.word1);
    Preload(kSfpBus);
    EXPECT_EQ(Setup(kSfpBus, 68, c.word0, c.word1), OXA_SUCCESS);
    const sim::VarnModel::PatternState s = Varn(kSfpBus).pattern_state();
    EXPECT_TRUE(s.generator);
    EXPECT_EQ(s.control, 4u);
    EXPECT_EQ(s.low, c.low);
    EXPECT_EQ(s.high, c.high);
    EXPECT_EQ(_IeeeVarnStopTest(Node(kSfpBus)), OXA_SUCCESS);
  }
}

// Byte i of the flags sets (non-zero) or clears lane flag i, bit 25 + i of
// 0x42B8; the other bits stay. The get reads them back one byte each.
TEST_F(IeeeVarnModes, LaneControlFlags) {
  struct Case {
    std::uint32_t flags;
    std::uint32_t lanes;  // bits 28:25 after the set
  };
  const Case cases[] = {{0x01000001u, 0x9}, {0x00010100u, 0x6}, {0xFF800000u, 0xC}, {0, 0}, {0x02020202u, 0xF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    SetMac(kSfpBus, 0x42B8, 0x8C001234u);  // control on, lane flags 1 and 2
    EXPECT_EQ(IeeeSetLaneControlBits(Node(kSfpBus), c.flags), OXA_SUCCESS);
    EXPECT_EQ(Mac(kSfpBus, 0x42B8), 0x80001234u | c.lanes << 25);
    std::uint8_t got[4] = {7, 7, 7, 7};
    EXPECT_EQ(IeeeGetLaneControlBits(Node(kSfpBus), got), OXA_SUCCESS);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], (c.lanes >> i) & 1u) << "flag " << i;
  }
  SetMac(kSfpBus, 0x42B8, 0);
}

// The 100 Mb/s signals of the vendor PHY words: a Mendo port reports the
// register write's status, a MendoEM_x port the mode as not supported after
// the write; word 0x00A1 (the TN PHY) has no such register.
TEST_F(IeeeVarnModes, HundredMegabitSignalsByMacTypeAndPhyWord) {
  struct Case {
    const char* name;
    std::uint8_t bus;
    OXA_STATUS status;
  };
  const Case cases[] = {{"Mendo 0x03A1", kMendoBus, OXA_SUCCESS},
                        {"MendoEM_x 0x01540240", kMendoemBus, kNotSupported},
                        {"Yarvel 0x03A1", kCopperBus, kNotSupported}};
  for (const Case& c : cases) {
    for (IEEE_TEST_MODE mode = 10; mode <= 14; ++mode) {
      SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
      SetPhy(c.bus, 29, 0xC501, 0x0150);
      EXPECT_EQ(Setup(c.bus, mode), c.status);
      const std::uint16_t signal = mode == 10 ? 3 : mode == 12 ? 2 : mode == 14 ? 0 : 1;
      EXPECT_EQ(Phy45(c.bus, 29, 0xC501), 0x0150 | signal);
      EXPECT_EQ(_IeeeVarnStopTest(Node(c.bus)), OXA_SUCCESS);
      EXPECT_EQ(Phy45(c.bus, 29, 0xC501), 0x0150);
    }
  }
  SetPhy(kTnBus, 29, 0xC501, 0x0150);
  EXPECT_EQ(Setup(kTnBus, 12), OXA_SUCCESS);
  EXPECT_EQ(Phy45(kTnBus, 29, 0xC501), 0x0150);
}

// Mendo ports keep the PMA out of reset in the stop; MendoEM_x ports reset it.
TEST_F(IeeeVarnModes, PmaResetOfTheStopByMacType) {
  for (const std::uint8_t bus : {kMendoBus, kMendoemBus}) {
    SCOPED_TRACE(static_cast<int>(bus));
    const unsigned resets = Varn(bus).mdio().pma_resets(0);
    EXPECT_EQ(_IeeeVarnStopTest(Node(bus)), OXA_SUCCESS);
    EXPECT_EQ(Varn(bus).mdio().pma_resets(0), resets + (bus == kMendoBus ? 0u : 1u));
  }
}

// The TN PHY (word 0x00A1): 1000BASE-T modes go to 30.0x013B after its enable
// write, the stop clears them there; a 10GBASE-T mode's test bits are
// cleared by the stop as well, so the link comes back.
TEST_F(IeeeVarnModes, TnPhyTestRegisters) {
  sim::VarnModel& m = Varn(kTnBus);
  for (IEEE_TEST_MODE mode : {15, 16, 17, 18, 19}) {
    SCOPED_TRACE(mode);
    SetPhy(kTnBus, 30, 0x013B, 0x0123);
    EXPECT_EQ(Setup(kTnBus, mode), OXA_SUCCESS);
    // The enable write 0x8000 replaced the old value before the read.
    EXPECT_EQ(Phy45(kTnBus, 30, 0x013B), (mode - 15) << 13);
    EXPECT_EQ(_IeeeVarnStopTest(Node(kTnBus)), OXA_SUCCESS);
    EXPECT_EQ(Phy45(kTnBus, 30, 0x013B) & 0xE000, 0);
  }
  for (IEEE_TEST_MODE mode : {20, 26, 41, 52}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(Setup(kTnBus, mode), OXA_SUCCESS);
    EXPECT_EQ(Phy45(kTnBus, 1, 0x0084), kTestBits[(mode - 20) % 11]);
    EXPECT_TRUE(m.TestSignal());
    EXPECT_EQ(_IeeeVarnStopTest(Node(kTnBus)), OXA_SUCCESS);
    EXPECT_EQ(Phy45(kTnBus, 1, 0x0084), 0);
    EXPECT_FALSE(m.TestSignal());
  }
}

}  // namespace
}  // namespace ieee_varn_modes
