// The 40G family's IEEE modes on the simulated ports: for every mode 0-73 the
// pattern generator behind the indirect window and the outside PHY's test
// registers after the setup, the status, and what the stop clears; the user
// words of mode 68 and the counts of modes 68 and 73; the lane enables of the
// XAUI link; the link-mode programming; the indirect field routines and the
// window whose address never reads back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/ieee_fjelk.h"
#include "diagnostics/src/tests/ieee_port_bench.h"
#include "sdk/oxa/src/device_i.h"

namespace ieee_fjelk_modes {
namespace {

constexpr std::uint8_t kPlainBus = 0x30, kXauiBus = 0x31, kVendorBus = 0x32, kClause22Bus = 0x33, kStuckBus = 0x34;
constexpr std::uint16_t kDevice = 0x4A01;
constexpr OXA_STATUS kNotSupported = 0xC86B7021;
constexpr std::uint8_t kPhy = 3;

nlohmann::json PhyAt3(std::uint16_t high, std::uint16_t low) {
  return {{"registers", {{"0x881C0", "0x60"}}},
          {"phy_registers", nlohmann::json::array({{{"phy", kPhy}, {"device", 1}, {"register", 2}, {"value", high}},
                                                   {{"phy", kPhy}, {"device", 1}, {"register", 3}, {"value", low}}})}};
}

class IeeeFjelkModes : public IeeePortBench<IeeeFjelkModes> {
 public:
  static std::vector<IeeePort> Ports() {
    return {
        {kPlainBus, kDevice, nlohmann::json::object(), true},
        {kXauiBus, kDevice, {{"phy_type", 5}}, true},
        {kVendorBus, kDevice, PhyAt3(0x0154, 0x0240), true},
        {kClause22Bus, kDevice, PhyAt3(0x0141, 0x0CC2), true},
        {kStuckBus, kDevice, {{"indirect", {{"address_stuck", true}}}}, true},
    };
  }

 protected:
  static OXA_ADAPTER_HANDLE H(std::uint8_t bus) { return Node(bus)->AdapterHandle; }
  static sim::FjelkIndirect& Window(std::uint8_t bus) { return Fjelk(bus).indirect(); }
  static std::uint16_t Phy(std::uint8_t bus, std::uint32_t device, std::uint32_t reg) {
    std::uint16_t v = 0;
    EXPECT_EQ(OxaReadPhyRegister16Ex(H(bus), device, reg, &v), OXA_SUCCESS);
    return v;
  }
  static void SetPhy(std::uint8_t bus, std::uint32_t device, std::uint32_t reg, std::uint16_t v) {
    ASSERT_EQ(OxaWritePhyRegister16Ex(H(bus), device, reg, v), OXA_SUCCESS);
  }
  static OXA_STATUS Setup(std::uint8_t bus, IEEE_TEST_MODE mode, IEEE_TEST_PARAMETERS p = {}) {
    p.TrafficKind = 3;
    const OXA_STATUS status = _IeeeFjelkSetupTest(Node(bus), mode, &p);
    EXPECT_EQ(p.TrafficKind, 0u);
    EXPECT_EQ(p.TestMode, mode);
    return status;
  }
  static std::uint32_t Direct(std::uint8_t bus, std::uint32_t offset) {
    std::uint32_t v = 0;
    EXPECT_EQ(OxaReadMacRegister32(H(bus), offset, &v), OXA_SUCCESS);
    return v;
  }
};

// The generator after the setup of a pattern mode, by mode: count and words
// for the modes with words, the fixed generator for the others, the port
// control for 53 and 54; anything else leaves the generator off.
struct Expected {
  std::uint32_t count = 0;
  std::uint32_t words[6] = {};
  bool words_mode = false;
  int select = -1;           // fixed generator, -1 none
  std::uint32_t port_control = 0;
};
Expected Pattern(IEEE_TEST_MODE mode) {
  Expected e;
  const auto words = [&](std::uint32_t count, std::vector<std::uint32_t> w) {
    e.count = count;
    e.words_mode = true;
    for (std::size_t i = 0; i < w.size(); ++i) e.words[i] = w[i];
  };
  switch (mode) {
    case 53: e.port_control = 7; break;
    case 54: e.port_control = 6; break;
    case 55: words(5, {0x07C1F07C, 0x1F07C1F0, 0x7C1F07C1, 0xF07C1F07, 0xC1F07C1F}); break;
    case 56: words(2, {0xAAAAAAAA, 0xAAAAAAAA}); break;
    case 57: words(2, {0xFF00FF00, 0xFF00FF00}); break;
    case 58: e.select = 7; break;
    case 59: e.select = 0; break;
    case 60: e.select = 1; break;
    case 61: e.select = 2; break;
    case 62: e.select = 3; break;
    case 63: e.select = 4; break;
    case 64: words(2, {0xFFFFFFFF, 0xFFFFFFFF}); break;
    case 65: words(2, {0, 0}); break;
    case 66: words(5, {0x3F333815, 0x553F3338, 0x15553F33, 0x3815553F, 0x33381555}); break;
    case 67: words(5, {0xFAC14FAC, 0x14FAC14F, 0xAC14FAC1, 0x4FAC14FA, 0xC14FAC14}); break;
    case 68: words(0, {}); break;  // PatternWordCount 0, words 0
    case 72: words(4, {0xFFFFFFFF, 0xFFFFFFFF, 0, 0}); break;
    case 73: words(8, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}); break;
    default: break;
  }
  return e;
}

void ExpectGenerator(const sim::FjelkIndirect& w, IEEE_TEST_MODE mode, std::uint32_t lanes) {
  const Expected e = Pattern(mode);
  const sim::FjelkPatternState s = w.Pattern(0);
  EXPECT_EQ(s.count, e.count);
  if (mode >= 53 && mode <= 73)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s.words[i], e.words[i]) << "word " << i;
  EXPECT_EQ(s.port_control, e.port_control);
  EXPECT_FALSE(s.port_bit24);
  if (e.words_mode) {
    EXPECT_EQ(s.mode, 2u) << "bit 6 of the mode field: the user words";
    EXPECT_FALSE(s.generator_bit);
    EXPECT_EQ(s.control, 1u);
    EXPECT_EQ(s.lane_enables, lanes);
  } else if (e.select >= 0) {
    EXPECT_EQ(s.mode, 2u);
    EXPECT_EQ(s.select, static_cast<std::uint32_t>(e.select));
    EXPECT_TRUE(s.generator_bit);
    EXPECT_EQ(s.control & 1u, 1u);
    EXPECT_EQ(s.lane_enables, lanes);
  } else {
    EXPECT_EQ(s.mode, 0u);
    EXPECT_FALSE(s.generator_bit);
    EXPECT_EQ(s.control & 1u, 0u);
    EXPECT_EQ(s.lane_enables, 0u);
  }
}

void ExpectStopped(const sim::FjelkIndirect& w) {
  const sim::FjelkPatternState s = w.Pattern(0);
  EXPECT_EQ(s.count, 0u);
  EXPECT_EQ(s.mode, 0u);
  EXPECT_FALSE(s.generator_bit);
  EXPECT_EQ(s.control & 1u, 0u);
  EXPECT_EQ(s.lane_enables, 0u);
  EXPECT_EQ(s.port_control, 0u);
  for (std::uint32_t lane = 0; lane < 8; ++lane) {
    EXPECT_EQ(w.Register(0x0A04 + 0x1000 * lane) & 1u, 0u) << "lane " << lane;
    EXPECT_EQ(w.Register(0x0814 + 0x1000 * lane) & 0x7FFFFu, 0u) << "lane " << lane;
  }
}

// Every mode 0-73 on the port without an outside PHY, and on the XAUI link
// whose lanes are enabled through 0x9808 [15:8].
TEST_F(IeeeFjelkModes, EveryModeOnPortsWithoutPhy) {
  for (const std::uint8_t bus : {kPlainBus, kXauiBus}) {
    const std::uint32_t lanes = bus == kXauiBus ? 0xFF00u : 0x00FFu;
    for (IEEE_TEST_MODE mode = 0; mode <= 73; ++mode) {
      SCOPED_TRACE(testing::Message() << "bus " << int{bus} << " mode " << mode);
      EXPECT_EQ(Setup(bus, mode), mode <= 9 ? kNotSupported : OXA_SUCCESS);
      ExpectGenerator(Window(bus), mode, lanes);
      EXPECT_EQ(_IeeeFjelkStopTest(Node(bus)), OXA_SUCCESS);
      ExpectStopped(Window(bus));
    }
  }
}

// Every mode 0-73 on the port whose outside PHY has word 0x0154: the test
// registers of 1000BASE-T (29.0xC501 bits 15:13), 10GBASE-T (1.0x0084) and
// 100 Mb/s (29.0xC501 bits 1:0), the PHY debug mode the setup ends in, the
// generator as on any port; the stop clears the PHY's test bits and the
// generator and leaves the debug mode.
TEST_F(IeeeFjelkModes, EveryModeOnAPortWithVendorPhy) {
  sim::FjelkModel& m = Fjelk(kVendorBus);
  constexpr std::uint16_t kTestBits[11] = {0x2000, 0x4000, 0x6000, 0x8400, 0x8800, 0x9000,
                                           0x9400, 0x9800, 0xA000, 0xC000, 0xE000};
  for (IEEE_TEST_MODE mode = 0; mode <= 73; ++mode) {
    SCOPED_TRACE(mode);
    SetPhy(kVendorBus, 29, 0xC501, 0x0154 | 0x0003);
    SetPhy(kVendorBus, 1, 0x0084, 0x0011);
    EXPECT_EQ(Setup(kVendorBus, mode), mode <= 9 ? kNotSupported : OXA_SUCCESS);
    EXPECT_NE(m.firmware().phy_debug_flags(), 0) << "the setup ends in the PHY debug mode";
    std::uint16_t c501 = 0x0154, test = 0x0011;  // the setup's own stop cleared the test bits
    if (mode >= 15 && mode <= 19) c501 |= static_cast<std::uint16_t>((mode - 15) << 13);
    if (mode >= 10 && mode <= 14) c501 |= static_cast<std::uint16_t>(mode == 10 ? 3 : mode == 12 ? 2 : mode == 14 ? 0 : 1);
    if (mode >= 20 && mode <= 30) test |= kTestBits[mode - 20];
    EXPECT_EQ(Phy(kVendorBus, 29, 0xC501), c501);
    EXPECT_EQ(Phy(kVendorBus, 1, 0x0084), test) << "modes 31-52 are not set on this family";
    ExpectGenerator(Window(kVendorBus), mode, 0x00FFu);
    EXPECT_EQ(_IeeeFjelkStopTest(Node(kVendorBus)), OXA_SUCCESS);
    EXPECT_EQ(Phy(kVendorBus, 29, 0xC501), 0x0154);
    EXPECT_EQ(Phy(kVendorBus, 1, 0x0084), 0x0011);
    EXPECT_EQ(m.firmware().phy_debug_flags(), 0);
    ExpectStopped(Window(kVendorBus));
  }
}

// Word 0x0141: the 1000BASE-T modes set register 9's test bits in the PHY
// debug mode after register 16 bit 10 and the restart 0x9140; the stop
// clears them, restores register 0 to 0x9140 and leaves the generator alone.
TEST_F(IeeeFjelkModes, Clause22PhyModesAndItsStop) {
  sim::FjelkModel& m = Fjelk(kClause22Bus);
  for (IEEE_TEST_MODE mode : {15, 16, 17, 18, 19}) {
    SCOPED_TRACE(mode);
    SetPhy(kClause22Bus, 0, 9, 0x0300);
    SetPhy(kClause22Bus, 0, 16, 0x0060);
    SetPhy(kClause22Bus, 0, 0, 0x1140);
    EXPECT_EQ(Setup(kClause22Bus, mode), OXA_SUCCESS);
    EXPECT_EQ(Phy(kClause22Bus, 0, 9), 0x0300 | ((mode - 15) << 13));
    EXPECT_EQ(Phy(kClause22Bus, 0, 16), 0x0460);
    EXPECT_EQ(Phy(kClause22Bus, 0, 0), 0x9140);
    EXPECT_NE(m.firmware().phy_debug_flags(), 0);
    SetPhy(kClause22Bus, 0, 0, 0x1140);
    Window(kClause22Bus).Set(0x9838, 0x41);
    EXPECT_EQ(_IeeeFjelkStopTest(Node(kClause22Bus)), OXA_SUCCESS);
    EXPECT_EQ(Phy(kClause22Bus, 0, 9), 0x0300);
    EXPECT_EQ(Phy(kClause22Bus, 0, 16), 0x0060);
    EXPECT_EQ(Phy(kClause22Bus, 0, 0), 0x9140);
    EXPECT_EQ(m.firmware().phy_debug_flags(), 0);
    EXPECT_EQ(Window(kClause22Bus).Register(0x9838), 0x41u) << "the generator is not touched";
  }
}

// Mode 68: the user words and their count, capped at 6; mode 73 writes 8.
TEST_F(IeeeFjelkModes, UserWordCounts) {
  struct Case {
    IEEE_TEST_MODE mode;
    std::uint8_t given;
    std::uint32_t count;
  };
  const Case cases[] = {{68, 9, 6}, {68, 6, 6}, {68, 3, 3}, {68, 0, 0}, {73, 0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " given " << int{c.given});
    IEEE_TEST_PARAMETERS p{};
    p.PatternWordCount = c.given;
    for (std::uint32_t i = 0; i < 6; ++i) p.PatternWords[i] = 0x1000 + i;
    EXPECT_EQ(Setup(kPlainBus, c.mode, p), OXA_SUCCESS);
    const sim::FjelkPatternState s = Window(kPlainBus).Pattern(0);
    EXPECT_EQ(s.count, c.count);
    if (c.mode == 68)
      for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(s.words[i], 0x1000 + i);
    EXPECT_EQ(_IeeeFjelkStopTest(Node(kPlainBus)), OXA_SUCCESS);
  }
}

// The link-mode register's expected value from the one read: bits 13,
// 16-21, 23-26 and 29 cleared, 30 and 31 set, then the mode's own bits.
std::uint32_t LinkWord(std::uint32_t before, std::uint32_t speed, std::uint32_t clear, std::uint32_t set) {
  std::uint32_t c = before & ~((1u << 13) | (0x3Fu << 16) | (0xFu << 23) | (1u << 29));
  c |= 0xC0000000u;
  c = (c & ~0x700u) | speed << 8;
  return (c & ~clear) | set;
}

TEST_F(IeeeFjelkModes, LinkModeProgramming) {
  const OXA_ADAPTER_HANDLE h = H(kPlainBus);
  sim::FjelkIndirect& w = Window(kPlainBus);
  struct Case {
    std::uint32_t code;
    std::uint32_t speed, clear, set;
    bool lane_flag;
    std::uint32_t lane_word;
  };
  const Case cases[] = {
      {17, 4, 0xC, (1u << 18) | (1u << 26), true, 0x00484}, {16, 4, 0xC, 0x8, true, 0x02484},
      {18, 4, 0xC, 0x4, false, 0x01484},                    {6, 3, 0x30, 0, false, 0x00248},
      {12, 3, 0x30, 0x10 | (1u << 17) | (1u << 25), false, 0x04248},
      {7, 3, 0x30, 0x20, false, 0x08248},
      {13, 2, 1u << 12, (1u << 6) | (1u << 16) | (1u << 24), false, 0x40020},
      {14, 2, 1u << 6, 1u << 12, false, 0x00020},           {30, 5, 0x3, 0x1, true, 0x10D90},
      {29, 5, 0x3, 0, true, 0x00D90},                       {32, 5, 0x3, 0x3 | (1u << 20), false, 0x20B50},
      {28, 5, 0x3, 0x2 | (1u << 19), false, 0x20910},
  };
  constexpr std::uint32_t kBefore = 0x2BEF7FFFu;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(OxaWriteMacRegister32(h, 0x8C260, kBefore), OXA_SUCCESS);
    w.Set(0xC004, 0xFF);
    w.Set(0xC00C, 0xFF);
    for (std::uint32_t lane = 0; lane < 8; ++lane) {
      w.Set(0x0A04 + 0x1000 * lane, 0x10);
      w.Set(0x0814 + 0x1000 * lane, 0xFFFFFFFF);
    }
    EXPECT_EQ(_IeeeFjelkSetLinkMode(h, c.code, 0), OXA_SUCCESS);
    EXPECT_EQ(Direct(kPlainBus, 0x8C260), LinkWord(kBefore, c.speed, c.clear, c.set));
    EXPECT_EQ(w.Register(0xC004), c.lane_flag ? 0xF0u : 0xFFu);
    EXPECT_EQ(w.Register(0xC00C), c.lane_flag ? 0xF0u : 0xFFu);
    for (std::uint32_t lane = 0; lane < 8; ++lane) {
      EXPECT_EQ(w.Register(0x0A04 + 0x1000 * lane), 0x11u) << "lane " << lane;
      EXPECT_EQ(w.Register(0x0814 + 0x1000 * lane), c.lane_word) << "lane " << lane;
    }
  }
  (void)_IeeeSetPhyDebugMode(h, TRUE);

  // Code 0 returns at once: no debug mode, nothing read or written.
  ASSERT_EQ(OxaWriteMacRegister32(h, 0x8C260, kBefore), OXA_SUCCESS);
  const std::size_t pf = Fjelk(kPlainBus).opcodes_processed(0).size();
  const std::size_t tools = Fjelk(kPlainBus).opcodes_processed(1).size();
  const unsigned writes = w.data_writes();
  EXPECT_EQ(_IeeeFjelkSetLinkMode(h, 0, 0), OXA_SUCCESS);
  EXPECT_EQ(Fjelk(kPlainBus).opcodes_processed(0).size(), pf);
  EXPECT_EQ(Fjelk(kPlainBus).opcodes_processed(1).size(), tools);
  EXPECT_EQ(Fjelk(kPlainBus).firmware().phy_debug_flags(), 0) << "no debug mode";
  EXPECT_EQ(w.data_writes(), writes);
  EXPECT_EQ(Direct(kPlainBus, 0x8C260), kBefore);

  // Codes without a setting write nothing.
  for (const std::uint32_t code : {10u, 3u, 99u}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(_IeeeFjelkSetLinkMode(h, code, 0), 0xC86A0003u);
    EXPECT_EQ(Direct(kPlainBus, 0x8C260), kBefore);
    EXPECT_EQ(w.data_writes(), writes);
  }
  (void)_IeeeSetPhyDebugMode(h, TRUE);
}

// Mode 55 asked on link mode 17: the setup first programs the KR link mode,
// then the pattern.
TEST_F(IeeeFjelkModes, Mode55OnLinkMode17) {
  const OXA_ADAPTER_HANDLE h = H(kPlainBus);
  ASSERT_NE(OxaGetLinkMode(h), 17u);
  ASSERT_EQ(OxaWriteMacRegister32(h, 0x8C260, 0), OXA_SUCCESS);
  IEEE_TEST_PARAMETERS p{};
  p.LinkModeCode = 17;
  EXPECT_EQ(Setup(kPlainBus, 55, p), OXA_SUCCESS);
  EXPECT_EQ(Direct(kPlainBus, 0x8C260), 0xC0000000u | 0x400u | (1u << 18) | (1u << 26));
  for (std::uint32_t lane = 0; lane < 8; ++lane) {
    EXPECT_EQ(Window(kPlainBus).Register(0x0814 + 0x1000 * lane), 0x00484u) << "lane " << lane;
    EXPECT_EQ(Window(kPlainBus).Register(0x0A04 + 0x1000 * lane) & 1u, 1u) << "lane " << lane;
  }
  EXPECT_EQ(Window(kPlainBus).Pattern(0).count, 5u);
  EXPECT_EQ(Window(kPlainBus).Pattern(0).words[0], 0x07C1F07Cu);
  EXPECT_EQ(_IeeeFjelkStopTest(Node(kPlainBus)), OXA_SUCCESS);
  (void)_IeeeSetPhyDebugMode(h, TRUE);
}

TEST_F(IeeeFjelkModes, IndirectFields) {
  const OXA_ADAPTER_HANDLE h = H(kPlainBus);
  sim::FjelkIndirect& w = Window(kPlainBus);
  struct Read {
    std::uint32_t high, low, value;
  };
  w.Set(0x9838, 0xA5C3F00Fu);
  for (const Read& r : {Read{31, 0, 0xA5C3F00Fu}, Read{7, 5, 0}, Read{31, 28, 0xA}, Read{0, 0, 1}, Read{15, 12, 0xF}}) {
    SCOPED_TRACE(testing::Message() << r.high << ":" << r.low);
    std::uint32_t v = 0xDEAD;
    EXPECT_EQ(_IeeeFjelkReadIndirectField(h, 0x9838, r.high, r.low, &v), OXA_SUCCESS);
    EXPECT_EQ(v, r.value);
  }
  struct Write {
    std::uint32_t before, high, low, value, after;
  };
  const Write writes[] = {
      {0xFFFFFFFFu, 15, 12, 0x3, 0xFFFF3FFFu},
      {0, 31, 0, 0x12345678u, 0x12345678u},
      {0x0000FFFFu, 7, 5, 0x2, 0x0000FF5Fu},
      {0, 15, 12, 0x13, 0x13000u},  // the value is not cut to the field
  };
  for (const Write& c : writes) {
    SCOPED_TRACE(testing::Message() << std::hex << c.before << " " << c.high << ":" << c.low);
    w.Set(0x989C, c.before);
    EXPECT_EQ(_IeeeFjelkWriteIndirectField(h, 0x989C, c.high, c.low, c.value), OXA_SUCCESS);
    EXPECT_EQ(w.Register(0x989C), c.after);
  }
}

// The window that never takes an address: the read gives up after its tries
// with the stale data; a field write writes nothing and fails with
// 0xC86A2006, the register (and the one the window still points at)
// unchanged.
TEST_F(IeeeFjelkModes, FieldWriteWithoutAConfirmedAddressWritesNothing) {
  const OXA_ADAPTER_HANDLE h = H(kStuckBus);
  sim::FjelkIndirect& w = Window(kStuckBus);
  w.Set(0x989C, 0x0000A000u);
  w.Set(0, 0x55553AAAu);
  std::uint32_t v = 0;
  EXPECT_EQ(_IeeeFjelkReadIndirectField(h, 0x989C, 15, 12, &v), OXA_SUCCESS);
  EXPECT_EQ(v, 0x3u) << "the data of the register the window points at";
  const unsigned writes = w.data_writes();
  EXPECT_EQ(_IeeeFjelkWriteIndirectField(h, 0x989C, 15, 12, 0x3), 0xC86A2006u);
  EXPECT_EQ(w.data_writes(), writes);
  EXPECT_EQ(w.Register(0x989C), 0x0000A000u);
  EXPECT_EQ(w.Register(0), 0x55553AAAu);
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86A2006u), "Invalid MAC register");
}

}  // namespace
}  // namespace ieee_fjelk_modes
