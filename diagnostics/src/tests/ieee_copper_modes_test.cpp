// The copper PHY test modes of the 1G family on each PHY word the setup
// knows: for every mode 0-73 the registers after the setup and the status,
// then the stop clearing the test settings; and the edge cases of the
// 1000BASE-T bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/ieee_copper.h"
#include "diagnostics/src/tests/ieee_copper_bench.h"

namespace ieee_copper_modes_test {

constexpr std::uint32_t kId02A8 = 0x02A80380;
constexpr std::uint32_t kId0141 = 0x01410DD0;  // in both groups G1 and G2
constexpr std::uint32_t kId004D = 0x004DD020;
constexpr std::uint32_t kId0154 = 0x01540050;
constexpr std::uint32_t kId0154B = 0x015403B0;
constexpr std::uint32_t kId67C9 = 0x67C9DC00;
constexpr std::uint32_t kMacPhyControl = 0x0E14;

// What a test reads: a Clause 22 register, a page-6 register behind the
// register-22 page select, a debug register (29/30), an indirect register
// (16/17), an MMD register (13/14) or a MAC register.
enum class Where { kReg, kPage6, kDebug, kIndirect, kMmd31, kMac };
struct Probe {
  Where where;
  std::uint16_t at;
};
struct Expect {
  Probe probe;
  std::uint32_t mask;
  std::uint32_t value;
};
// Register 9 after the setup: (old & keep) | bits, old being what the link
// reset of the mode leaves there.
struct Gig {
  bool checked;
  std::uint16_t keep;
  std::uint16_t bits;
};
struct Row {
  std::vector<IEEE_TEST_MODE> modes;
  OXA_STATUS status;
  std::vector<Expect> expects;
  Gig gig;
};

class IeeeCopperModes : public IeeeCopperBench {
 protected:
  static void SetUpTestSuite() { Open({kId02A8, kId0141, kId004D, kId0154, kId0154B, kId67C9}); }
  static void TearDownTestSuite() { Close(); }

  static std::uint32_t Read(VOSK_ADAPTER_NODE* node, Probe p) {
    switch (p.where) {
      case Where::kReg: return Reg(node, p.at);
      case Where::kPage6: {
        SetReg(node, 22, 6);
        const std::uint16_t value = Reg(node, p.at);
        SetReg(node, 22, 0);
        return value;
      }
      case Where::kDebug: return Debug(node, p.at);
      case Where::kIndirect: return Indirect(node, p.at);
      case Where::kMmd31: return Mmd(node, 31, p.at);
      case Where::kMac: return Mac(node, p.at);
    }
    return 0;
  }
  static void Write(VOSK_ADAPTER_NODE* node, Probe p, std::uint32_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    switch (p.where) {
      case Where::kReg: SetReg(node, p.at, v); break;
      case Where::kPage6:
        SetReg(node, 22, 6);
        SetReg(node, p.at, v);
        SetReg(node, 22, 0);
        break;
      case Where::kDebug: SetDebug(node, p.at, v); break;
      case Where::kIndirect: SetIndirect(node, p.at, v); break;
      case Where::kMmd31: SetMmd(node, 31, p.at, v); break;
      case Where::kMac: SetMac(node, p.at, value); break;
    }
  }

  // Register 9 as the mode's link reset leaves it.
  static std::uint16_t GigAfterLinkReset(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode) {
    IEEE_TEST_PARAMETERS scratch{};
    EXPECT_EQ(GenericSetupIeeeTest(node, mode, &scratch), OXA_SUCCESS);
    return Reg(node, 9);
  }

  // Each mode 0-73: start state, setup, the row's expectations (or, for a
  // mode without a row, the start state unchanged and status 0), then the
  // stop and what it must leave.
  static void RunTable(std::uint32_t id, const std::vector<Expect>& start, const std::vector<Row>& rows,
                       const std::vector<Expect>& after_stop) {
    VOSK_ADAPTER_NODE* node = NodeOf(id);
    ASSERT_NE(node, nullptr) << std::hex << id;
    for (IEEE_TEST_MODE mode = 0; mode <= IEEE_TEST_MODE_LAST; ++mode) {
      SCOPED_TRACE(testing::Message() << "PHY 0x" << std::hex << id << std::dec << " mode " << mode);
      SetReg(node, 9, 0x02A5);
      for (const Expect& e : start) Write(node, e.probe, e.value);
      const Row* row = nullptr;
      for (const Row& r : rows)
        for (IEEE_TEST_MODE m : r.modes)
          if (m == mode) row = &r;
      const std::uint16_t old_gig = row != nullptr && row->gig.checked ? GigAfterLinkReset(node, mode) : 0;
      if (row != nullptr && row->gig.checked)
        for (const Expect& e : start) Write(node, e.probe, e.value);
      IEEE_TEST_PARAMETERS parameters{};
      const OXA_STATUS status = _IeeeTolvaSetupTest(node, mode, &parameters);
      EXPECT_EQ(parameters.TestMode, mode);
      if (row == nullptr) {
        EXPECT_EQ(status, OXA_SUCCESS);
        for (const Expect& e : start)
          EXPECT_EQ(Read(node, e.probe) & e.mask, e.value & e.mask)
              << "unchanged " << static_cast<int>(e.probe.where) << " 0x" << std::hex << e.probe.at;
      } else {
        EXPECT_EQ(status, row->status) << std::hex << status;
        for (const Expect& e : row->expects)
          EXPECT_EQ(Read(node, e.probe) & e.mask, e.value)
              << static_cast<int>(e.probe.where) << " 0x" << std::hex << e.probe.at;
        if (row->gig.checked) {
          EXPECT_EQ(Reg(node, 9), (old_gig & row->gig.keep) | row->gig.bits) << std::hex << old_gig;
          EXPECT_EQ(parameters.TrafficKind, IEEE_TRAFFIC_NONE);
        }
      }
      EXPECT_EQ(_IeeeTolvaStopTest(node), OXA_SUCCESS);
      EXPECT_EQ(Reg(node, 9) & 0xE000, 0u);
      for (const Expect& e : after_stop)
        EXPECT_EQ(Read(node, e.probe) & e.mask, e.value)
            << "after the stop " << static_cast<int>(e.probe.where) << " 0x" << std::hex << e.probe.at;
    }
  }
};

constexpr Probe R(std::uint16_t reg) { return {Where::kReg, reg}; }
constexpr Probe P6(std::uint16_t reg) { return {Where::kPage6, reg}; }
constexpr Probe Dbg(std::uint16_t reg) { return {Where::kDebug, reg}; }
constexpr Probe Ind(std::uint16_t address) { return {Where::kIndirect, address}; }
constexpr Probe Mmd31(std::uint16_t reg) { return {Where::kMmd31, reg}; }
constexpr Probe MacReg(std::uint16_t reg) { return {Where::kMac, reg}; }
constexpr Gig kNoGig{false, 0, 0};
constexpr OXA_STATUS kNotImplemented = 0xC86A0003;

// Register 9 after the generic 1000BASE-T steps: low byte kept, test bits.
Gig GenericGig(std::uint16_t bits) { return {true, 0x00FF, bits}; }

TEST_F(IeeeCopperModes, Word0141SetsEachModeAndTheStopClearsRegister26AndTheMacBit) {
  const std::vector<Expect> start = {
      {R(16), 0xFFFF, 0x0060}, {R(26), 0xFFFF, 0x000C}, {P6(16), 0xFFFF, 0xFFFF}, {MacReg(kMacPhyControl), 0x20, 0x20}};
  const std::vector<Row> rows = {
      // Bit 10 of register 16 set, page 6 register 16 cleared, auto-negotiation off.
      {{1, 2, 3, 5}, OXA_SUCCESS,
       {{R(0), 0xFFFF, 0}, {R(16), 0x0400, 0x0400}, {P6(16), 0xFFFF, 0}, {R(26), 0xC, 0}, {MacReg(kMacPhyControl), 0x20, 0}},
       kNoGig},
      {{4}, OXA_SUCCESS, {{R(0), 0xFFFF, 0}, {R(16), 0x0400, 0x0400}, {P6(16), 0xFFFF, 0xFFFF}, {R(26), 0xC, 0}}, kNoGig},
      {{6}, OXA_SUCCESS, {{R(0), 0xFFFF, 0}, {R(16), 0x0400, 0}, {MacReg(kMacPhyControl), 0x20, 0x20}}, kNoGig},
      {{7, 8}, OXA_SUCCESS, {{R(0), 0xFFFF, 0}, {R(16), 0x0400, 0}, {MacReg(kMacPhyControl), 0x20, 0}}, kNoGig},
      {{9}, OXA_SUCCESS, {{R(0), 0xFFFF, 0}, {R(16), 0x0400, 0x0400}, {P6(16), 0xFFFF, 0xFFFF}}, kNoGig},
      // Register 0 = 0xA000 (the reset bit clears itself), register 26 per mode,
      // MDI bits 6:5 cleared for modes 10-13.
      {{10}, OXA_SUCCESS, {{R(0), 0xFFFF, 0x2000}, {R(26), 0xFFFF, 0x0008}, {R(16), 0xFFFF, 0}}, kNoGig},
      {{11, 13}, OXA_SUCCESS, {{R(0), 0xFFFF, 0x2000}, {R(26), 0xFFFF, 0}, {R(16), 0xFFFF, 0}}, kNoGig},
      {{12}, OXA_SUCCESS, {{R(0), 0xFFFF, 0x2000}, {R(26), 0xFFFF, 0x000C}, {R(16), 0xFFFF, 0}}, kNoGig},
      {{14}, OXA_SUCCESS, {{R(0), 0xFFFF, 0x2000}, {R(26), 0xFFFF, 0}, {R(16), 0x0400, 0}}, kNoGig},
      // Register 16 = 0x0400 and a reset, then auto-negotiation off and the test bits.
      {{15}, OXA_SUCCESS, {{R(0), 0xFFFF, 0x1000}, {R(16), 0xFFFF, 0x0400}}, GenericGig(0)},
      {{16}, OXA_SUCCESS, {{R(0), 0xFFFF, 0x0140}, {R(16), 0xFFFF, 0x0400}}, GenericGig(0x3B00)},
      {{17}, OXA_SUCCESS, {{R(0), 0xFFFF, 0x0140}, {R(16), 0xFFFF, 0x0400}}, GenericGig(0x5B00)},
      {{18}, OXA_SUCCESS, {{R(0), 0xFFFF, 0x0140}, {R(16), 0xFFFF, 0x0400}}, GenericGig(0x7300)},
      {{19}, OXA_SUCCESS, {{R(0), 0xFFFF, 0x0140}, {R(16), 0xFFFF, 0x0400}}, GenericGig(0x9B00)},
  };
  RunTable(kId0141, start, rows, {{R(26), 0xC, 0}, {MacReg(kMacPhyControl), 0x20, 0}});
}

TEST_F(IeeeCopperModes, Word02A8SetsEachModeAndTheStopRestoresRegisters16And18) {
  const std::vector<Expect> start = {{R(16), 0xFFFF, 0x1800}, {R(18), 0xFFFF, 0x3007}};
  const std::vector<Row> rows = {
      // Flags S C C C: bit 14 set, bits 12 and 11 cleared; auto-negotiation off.
      {{1, 2, 3, 4, 5, 9, 13}, OXA_SUCCESS, {{R(16), 0xFFFF, 0x4000}, {R(18), 0xFFFF, 0x3007}}, kNoGig},
      {{6, 7, 14}, OXA_SUCCESS, {{R(16), 0xFFFF, 0x0000}, {R(18), 0xFFFF, 0x3007}}, kNoGig},
      {{8}, OXA_SUCCESS, {{R(16), 0xFFFF, 0x0000}, {R(0), 0x1000, 0x1000}}, kNoGig},
      {{10}, OXA_SUCCESS, {{R(16), 0xFFFF, 0x5800}, {R(18), 0xFFFF, 0x0009}}, kNoGig},
      {{11}, OXA_SUCCESS, {{R(16), 0xFFFF, 0x5800}, {R(18), 0xFFFF, 0x3007}}, kNoGig},
      {{12}, OXA_SUCCESS, {{R(16), 0xFFFF, 0x5800}, {R(18), 0xFFFF, 0x0008}}, kNoGig},
      // Identifier 0x02A80380 sets the test bits itself: no generic steps, so
      // the low byte of register 9 is not cut.
      {{15}, OXA_SUCCESS, {{R(18), 0xFFFF, 0x0007}, {R(0), 0xFFFF, 0x1000}, {R(16), 0xFFFF, 0x1800}},
       {true, 0x1FFF, 0}},
      {{16}, OXA_SUCCESS, {{R(18), 0xFFFF, 0x0007}, {R(0), 0x1000, 0}}, {true, 0xFFFF, 0x3B00}},
      {{17}, OXA_SUCCESS, {{R(18), 0xFFFF, 0x0007}, {R(0), 0x1000, 0}}, {true, 0xFFFF, 0x5B00}},
      {{18}, OXA_SUCCESS, {{R(18), 0xFFFF, 0x0007}, {R(0), 0x1000, 0}}, {true, 0xFFFF, 0x7300}},
      {{19}, OXA_SUCCESS, {{R(18), 0xFFFF, 0x0007}, {R(0), 0x1000, 0}}, {true, 0xFFFF, 0x9B00}},
  };
  RunTable(kId02A8, start, rows, {{R(16), 0x1800, 0}, {R(18), 0x000F, 0}, {R(18), 0x0800, 0x0800}});
}

TEST_F(IeeeCopperModes, Word004DSetsTheDebugRegistersAndTheStopClearsTheirTestBits) {
  const std::vector<Expect> start = {{Dbg(0x12), 0xFFFF, 0x0123}, {Dbg(0x10), 0xFFFF, 0x00E1},
                                     {Dbg(0x29), 0xFFFF, 0xFFFF}, {R(16), 0xFFFF, 0x0060},
                                     {R(18), 0xFFFF, 0}};
  // The prologue of every mode 1-19: register 18 = 1 by the second MDI
  // control write (the first, register 31, is the adapter layer's scratch), register 16 bits 6:5 cleared, debug 0x0B and 0x29.
  const std::vector<Expect> prologue = {{R(18), 0xFFFF, 0x0001}, {R(16), 0xFFFF, 0},
                                        {Dbg(0x0B), 0xFFFF, 0x3C09}, {Dbg(0x29), 0xFFFF, 0x7FFE}};
  auto with_prologue = [&](std::vector<Expect> more) {
    more.insert(more.end(), prologue.begin(), prologue.end());
    return more;
  };
  const std::vector<Row> rows = {
      {{1, 9}, OXA_SUCCESS, with_prologue({{Dbg(0x12), 0xFFFF, 0x0120}, {Dbg(0x10), 0xFFFF, 0x00E1}}), kNoGig},
      {{2, 5}, OXA_SUCCESS, with_prologue({{Dbg(0x12), 0xFFFF, 0x0102}}), kNoGig},
      {{3}, OXA_SUCCESS, with_prologue({{Dbg(0x12), 0xFFFF, 0x0101}}), kNoGig},
      {{8}, OXA_SUCCESS, with_prologue({{Dbg(0x12), 0xFFFF, 0x0103}}), kNoGig},
      // Mode 4 on the 1G family leaves bits 1:0 clear.
      {{4}, OXA_SUCCESS, with_prologue({{Dbg(0x12), 0xFFFF, 0x0100}}), kNoGig},
      {{6}, OXA_SUCCESS, with_prologue({{Dbg(0x12), 0xFFFF, 0x0100}, {R(0), 0xFFFF, 0}}), kNoGig},
      {{7}, kNotImplemented, with_prologue({{Dbg(0x12), 0xFFFF, 0x0100}}), kNoGig},
      {{10}, OXA_SUCCESS, with_prologue({{Dbg(0x10), 0xFFFF, 0x0041}, {Dbg(0x12), 0xFFFF, 0x0123}, {R(0), 0xFFFF, 0x2000}}),
       kNoGig},
      {{11, 14}, OXA_SUCCESS, with_prologue({{Dbg(0x10), 0xFFFF, 0x0001}, {R(0), 0xFFFF, 0x2000}}), kNoGig},
      {{12}, OXA_SUCCESS, with_prologue({{Dbg(0x10), 0xFFFF, 0x0021}}), kNoGig},
      {{13}, OXA_SUCCESS, with_prologue({{Dbg(0x10), 0xFFFF, 0x0081}}), kNoGig},
      {{15}, OXA_SUCCESS, with_prologue({{Dbg(0x12), 0xFFFF, 0x0123}, {Dbg(0x10), 0xFFFF, 0x00E1}, {R(0), 0xFFFF, 0x1000}}),
       GenericGig(0)},
      {{16}, OXA_SUCCESS, with_prologue({{Dbg(0x12), 0xFFFF, 0x0123}}), GenericGig(0x3B00)},
      {{17}, OXA_SUCCESS, with_prologue({}), GenericGig(0x5B00)},
      {{18}, OXA_SUCCESS, with_prologue({}), GenericGig(0x7300)},
      {{19}, OXA_SUCCESS, with_prologue({}), GenericGig(0x9B00)},
  };
  RunTable(kId004D, start, rows, {{Dbg(0x12), 0x23, 0}, {Dbg(0x10), 0xE0, 0}});
}

TEST_F(IeeeCopperModes, Word0154SetsTheIndirectTestRegistersAndTheStopClearsBAndE) {
  // A 0x888A, B 0x888B, C 0x280E, D 0x2810, E 0x280F, F 0x2817.
  const std::vector<Expect> start = {{Ind(0x888A), 0xFFFF, 0x1111}, {Ind(0x888B), 0xFFFF, 0x2222},
                                     {Ind(0x280E), 0xFFFF, 0x3333}, {Ind(0x2810), 0xFFFF, 0x4444},
                                     {Ind(0x280F), 0xFFFF, 0x5555}, {Ind(0x2817), 0xFFFF, 0x6666},
                                     {Ind(0x940E), 0xFFFF, 0x7777}, {Ind(0x9410), 0xFFFF, 0x8888},
                                     {R(19), 0xFFFF, 0}, {R(18), 0xFFFF, 0x0600}, {R(21), 0xFFFF, 0x000F}};
  // Steps 2 and 3 of every mode 1-19.
  const std::vector<Expect> common = {{Ind(0x888B), 0xFFFF, 0}, {Ind(0x940E), 0xFFFF, 1}, {Ind(0x9410), 0xFFFF, 3},
                                      {R(19), 0xFFFF, 0x1401}};
  // A row's own value of a register replaces the common one.
  auto with = [&](std::vector<Expect> more) {
    const std::size_t own = more.size();
    for (const Expect& c : common) {
      bool replaced = false;
      for (std::size_t k = 0; k < own; ++k)
        replaced = replaced || (more[k].probe.where == c.probe.where && more[k].probe.at == c.probe.at);
      if (!replaced) more.push_back(c);
    }
    return more;
  };
  const std::vector<Row> rows = {
      // The data write alone lands on the last address written (E).
      {{1, 9}, OXA_SUCCESS,
       with({{Ind(0x280F), 0xFFFF, 4}, {Ind(0x2817), 0xFFFF, 0x05CA}, {Ind(0x888A), 0xFFFF, 0},
             {Ind(0x280E), 0xFFFF, 1}, {Ind(0x2810), 0xFFFF, 1}, {R(0), 0x7040, 0x4000}, {R(18), 0xFFFF, 0x0604}}),
       kNoGig},
      {{2}, OXA_SUCCESS, with({{Ind(0x280F), 0xFFFF, 1}, {Ind(0x2817), 0xFFFF, 0x002E}, {Ind(0x888A), 0xFFFF, 0}}), kNoGig},
      {{3}, OXA_SUCCESS, with({{Ind(0x280F), 0xFFFF, 3}, {Ind(0x2817), 0xFFFF, 0x05CA}, {Ind(0x888A), 0xFFFF, 0}}), kNoGig},
      {{5}, OXA_SUCCESS, with({{Ind(0x280F), 0xFFFF, 1}, {Ind(0x2817), 0xFFFF, 0x05CA}, {Ind(0x888A), 0xFFFF, 0}}), kNoGig},
      {{4}, OXA_SUCCESS, with({{R(0), 0xFFFF, 0}, {Ind(0x280F), 0xFFFF, 0}, {Ind(0x2817), 0xFFFF, 0}}), kNoGig},
      {{6}, OXA_SUCCESS, with({{R(0), 0xFFFF, 0}, {R(21), 0xFFFF, 0x0007}, {R(18), 0xFFFF, 0x0004}}), kNoGig},
      {{7}, kNotImplemented, with({{Ind(0x280E), 0xFFFF, 1}, {Ind(0x2810), 0xFFFF, 1}, {Ind(0x280F), 0xFFFF, 0}}), kNoGig},
      {{8}, OXA_SUCCESS, with({{R(0), 0x5140, 0x4000}, {Ind(0x888A), 0xFFFF, 0}}), kNoGig},
      {{10}, OXA_SUCCESS, with({{R(0), 0xFFFF, 0x6000}, {Ind(0x888B), 0xFFFF, 3}}), kNoGig},
      {{11}, OXA_SUCCESS, with({{R(0), 0xFFFF, 0x6100}}), kNoGig},
      {{12}, OXA_SUCCESS, with({{R(0), 0xFFFF, 0x6000}, {Ind(0x888B), 0xFFFF, 1}}), kNoGig},
      {{13}, OXA_SUCCESS, with({{R(0), 0xFFFF, 0x6000}}), kNoGig},
      {{14}, OXA_SUCCESS, with({{R(0), 0xFFFF, 0x2100}, {R(18), 0xFFFF, 0x0600}}), kNoGig},
      // Outside 1-14 the routine fails but the generic 1000BASE-T steps run.
      {{15}, kNotImplemented, with({}), GenericGig(0)},
      {{16}, kNotImplemented, with({}), GenericGig(0x3B00)},
      {{17}, kNotImplemented, with({}), GenericGig(0x5B00)},
      {{18}, kNotImplemented, with({}), GenericGig(0x7300)},
      {{19}, kNotImplemented, with({}), GenericGig(0x9B00)},
  };
  RunTable(kId0154, start, rows, {{Ind(0x888B), 0xFFFF, 0}, {Ind(0x280F), 0xFFFF, 0}});
}

TEST_F(IeeeCopperModes, Word67C9WritesTheMmdTableAndRegister0) {
  const std::vector<Expect> start = {{R(19), 0xFFFF, 0x5555},       {Mmd31(0x0841), 0xFFFF, 0xFFFF},
                                     {Mmd31(0x0FA1), 0xFFFF, 0xFFFF}, {Mmd31(0x0FA2), 0xFFFF, 0xFFFF},
                                     {Mmd31(0x0FA3), 0xFFFF, 0xFFFF}, {Mmd31(0x0FA4), 0xFFFF, 0xFFFF},
                                     {Mmd31(0x0FA0), 0xFFFF, 0xFFFF}, {Mmd31(0x0E04), 0xFFFF, 0xFFFF}};
  auto mmd = [](std::uint16_t fa1, std::uint16_t fa3) {
    return std::vector<Expect>{{R(19), 0xFFFF, 0},           {Mmd31(0x0841), 0xFFFF, 1}, {Mmd31(0x0FA1), 0xFFFF, fa1},
                               {Mmd31(0x0FA2), 0xFFFF, 5},   {Mmd31(0x0FA3), 0xFFFF, fa3},
                               {Mmd31(0x0FA4), 0xFFFF, 0x23}, {Mmd31(0x0FA0), 0xFFFF, 3}, {Mmd31(0x0E04), 0xFFFF, 1}};
  };
  auto with_r0 = [](std::vector<Expect> v, std::uint16_t r0) {
    v.push_back({R(0), 0xFFFF, r0});
    return v;
  };
  const std::vector<Row> rows = {
      {{1}, OXA_SUCCESS, with_r0(mmd(0, 0xAA), 0x0100), kNoGig},
      {{3}, OXA_SUCCESS, with_r0(mmd(0, 0xFF), 0x0100), kNoGig},
      {{5}, OXA_SUCCESS, with_r0(mmd(0x0A, 0xFFFF), 0x0100), kNoGig},
      {{13}, OXA_SUCCESS, with_r0(mmd(0x0A, 0xFFFF), 0x2100), kNoGig},
      {{4, 6}, OXA_SUCCESS, {{R(0), 0xFFFF, 0x0100}, {R(19), 0xFFFF, 0x5555}, {Mmd31(0x0841), 0xFFFF, 0xFFFF}}, kNoGig},
      {{11, 14}, OXA_SUCCESS, {{R(0), 0xFFFF, 0x2100}, {R(19), 0xFFFF, 0x5555}}, kNoGig},
      // The rest of 1-14 only gets the generic link step and the zero flags'
      // register edits: auto-negotiation off where the table says.
      {{2, 7, 9}, OXA_SUCCESS, {{R(0), 0x1000, 0}, {R(19), 0xFFFF, 0x5555}, {Mmd31(0x0FA3), 0xFFFF, 0xFFFF}}, kNoGig},
      {{8}, OXA_SUCCESS, {{R(0), 0x1000, 0x1000}, {R(19), 0xFFFF, 0x5555}}, kNoGig},
      {{10, 12}, OXA_SUCCESS, {{R(19), 0xFFFF, 0x5555}, {Mmd31(0x0841), 0xFFFF, 0xFFFF}}, kNoGig},
      {{15}, OXA_SUCCESS, {{R(0), 0xFFFF, 0x1000}}, GenericGig(0)},
      {{16}, OXA_SUCCESS, {{R(0), 0x1000, 0}}, GenericGig(0x3B00)},
      {{17}, OXA_SUCCESS, {{R(0), 0x1000, 0}}, GenericGig(0x5B00)},
      {{18}, OXA_SUCCESS, {{R(0), 0x1000, 0}}, GenericGig(0x7300)},
      {{19}, OXA_SUCCESS, {{R(0), 0x1000, 0}}, GenericGig(0x9B00)},
  };
  RunTable(kId67C9, start, rows, {});
}

// The stop of identifier 0x015403B0 clears its own B and E (0x38B5, 0x180F)
// and leaves the other identifier's addresses alone.
TEST_F(IeeeCopperModes, StopOf015403B0ClearsItsOwnIndirectRegisters) {
  VOSK_ADAPTER_NODE* node = NodeOf(kId0154B);
  ASSERT_NE(node, nullptr);
  for (std::uint16_t address : {0x38B5, 0x180F, 0x888B, 0x280F, 0x38B4}) SetIndirect(node, address, 0x00FF);
  EXPECT_EQ(_IeeeTolvaStopTest(node), OXA_SUCCESS);
  EXPECT_EQ(Indirect(node, 0x38B5), 0u);
  EXPECT_EQ(Indirect(node, 0x180F), 0u);
  EXPECT_EQ(Indirect(node, 0x888B), 0x00FFu);
  EXPECT_EQ(Indirect(node, 0x280F), 0x00FFu);
  EXPECT_EQ(Indirect(node, 0x38B4), 0x00FFu);
}

// A 1000BASE-T test mode takes the link down; the stop brings it back.
TEST_F(IeeeCopperModes, TestModeDropsTheLinkAndTheStopBringsItBack) {
  for (std::uint32_t id : {kId0141, kId02A8}) {
    SCOPED_TRACE(testing::Message() << std::hex << id);
    VOSK_ADAPTER_NODE* node = NodeOf(id);
    ASSERT_NE(node, nullptr);
    IEEE_TEST_PARAMETERS parameters{};
    ASSERT_EQ(_IeeeTolvaSetupTest(node, 17, &parameters), OXA_SUCCESS);
    OxaDelayMilliseconds(5000);
    EXPECT_EQ(Reg(node, 1) & 0x4, 0u);
    ASSERT_EQ(_IeeeTolvaStopTest(node), OXA_SUCCESS);
    OxaDelayMilliseconds(5000);
    EXPECT_EQ(Reg(node, 1) & 0x4, 0x4u);
  }
}

}  // namespace ieee_copper_modes_test
