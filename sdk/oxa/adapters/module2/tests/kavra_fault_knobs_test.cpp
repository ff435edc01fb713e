// The "kavra" model's fault knobs for the diagnostics: wrong values are
// refused with a message naming the field; a stuck bit and the registers
// that implement only some bits keep only what they hold; ICS latches only
// the controller's causes, and an unmasked one asserts the interrupt line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sdk/oxa/adapters/module2/tests/kavra_rig.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace kavra_test {
namespace {

// A "stuck_bits" list of one [offset, mask] pair.
nlohmann::json KavraStuck(const nlohmann::json& offset, const nlohmann::json& mask) {
  // Both levels are spelled out as arrays because nlohmann::json turns a brace list of pairs that
  // start with a string into an object: {{"0x118", 1}} would become the key "0x118" with the value
  // 1.
  return nlohmann::json::array({nlohmann::json::array({offset, mask})});
}

// One refused model setting, with the field path and the message text its error must contain.
struct KavraBadFaultKnob {
  const char* name;
  nlohmann::json model;
  const char* field;
  const char* message;
};

TEST(KavraFaultKnobs, WrongValuesAreRefusedWithTheirField) {
  // Causes 0-4, 6, 7 and 9 are accepted, so 0x20, which is bit 5, is not. The odd offsets lie 2
  // and 1 bytes past 0x118 and are refused whatever the mask. Interrupt pins A to D are 1 to 4,
  // which makes 5 the first value out of range.
  const KavraBadFaultKnob cases[] = {
      {"cause 5", {{"dead_interrupt_causes", "0x20"}}, "model.dead_interrupt_causes", "0-4, 6, 7, 9"},
      {"not a pair", {{"stuck_bits", {"0x118"}}}, "model.stuck_bits[0]", "[register offset, mask]"},
      {"odd offset", {{"stuck_bits", KavraStuck("0x11A", 1)}}, "model.stuck_bits[0][0]", "multiple of 4"},
      {"odd offset, bit 0", {{"stuck_bits", KavraStuck("0x119", 1)}}, "model.stuck_bits[0][0]", "multiple of 4"},
      {"three values", {{"stuck_bits", nlohmann::json::array({nlohmann::json::array({"0x118", 1, 2})})}},
       "model.stuck_bits[0]", "[register offset, mask]"},
      {"pin E", {{"interrupt_pin", 5}}, "model.interrupt_pin", ""},
      {"past the window", {{"stuck_bits", KavraStuck("0x20000", 1)}}, "model.stuck_bits[0][0]", ""},
      {"no bit", {{"stuck_bits", KavraStuck("0x118", 0)}}, "model.stuck_bits[0][1]", "at least one bit"},
      {"lost not a flag", {{"loopback_lost", 3}}, "model.loopback_lost", ""},
      {"too many errors", {{"rx_crc_errors", 2000000}}, "model.rx_crc_errors", ""},
  };
  const std::filesystem::path folder = sim::MakeTempDirectory("kavra-fault-knobs-");
  for (const KavraBadFaultKnob& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    ASSERT_TRUE(sim::WriteDescription(folder, KavraMachineDescription(c.model), &error)) << error;
    EXPECT_EQ(sim::LoadMachine(folder, &error), nullptr);
    // The closing quote matters here: it tells an error about a whole pair, stuck_bits[0], from
    // one about its offset, stuck_bits[0][0], or its mask, stuck_bits[0][1].
    EXPECT_NE(error.find(std::string("pci.functions[0].") + c.field + "'"), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  std::string error;
  // 0x2DF is the full set of accepted causes: 0x1F for 0-4, 0xC0 for 6 and 7, and 0x200 for 9.
  // Together with a well-formed stuck bit it must load.
  ASSERT_TRUE(sim::WriteDescription(
      folder, KavraMachineDescription({{"dead_interrupt_causes", "0x2DF"}, {"stuck_bits", KavraStuck("0x118", "0x10")}}),
      &error))
      << error;
  EXPECT_NE(sim::LoadMachine(folder, &error), nullptr) << error;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

TEST(KavraFaultKnobs, RegistersKeepOnlyTheBitsTheyHold) {
  // The knob holds bit 8 of register 0x11C at 0, so a write of all ones leaves 0xFFFFFFFF - 0x100
  // = 0xFFFFFEFF.
  KavraRig rig({{"stuck_bits", KavraStuck("0x11C", "0x100")}});
  ASSERT_EQ(rig.Open(kKavraFullOpen), OXA_SUCCESS);
  // A register offset and what is left there after writing all ones.
  struct Case {
    std::uint32_t offset;
    std::uint32_t kept;
  };
  // 0x120 keeps bits 7 to 19, 0x108 keeps bits 3 to 15 and bit 31, and 0x640 keeps the low 16
  // bits. 0x60C and 0x200 keep the whole word, which shows that the masks belong to single
  // registers.
  for (const Case& c : {Case{0x120, 0x000FFF80}, Case{0x108, 0x8000FFF8}, Case{0x11C, 0xFFFFFEFF},
                        Case{0x060C, 0xFFFFFFFF}, Case{0x0640, 0x0000FFFF}, Case{0x0200, 0xFFFFFFFF}}) {
    SCOPED_TRACE(c.offset);
    ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), c.offset, 0xFFFFFFFFu), OXA_SUCCESS);
    EXPECT_EQ(rig.model().Register(c.offset), c.kept);
  }
}

TEST(KavraFaultKnobs, CauseSetLatchesTheControllersCausesAndUnmaskedOnesInterrupt) {
  KavraRig rig({{"dead_interrupt_causes", "0x8"}});
  ASSERT_EQ(rig.Open(kKavraFullOpen), OXA_SUCCESS);
  sim::PciFunction* function = rig.machine().FindFunction(0, 6, 0, 0);
  ASSERT_NE(function, nullptr);
  const OXA_ADAPTER_HANDLE h = rig.handle();
  std::uint32_t value = 0;
  // Masks all causes, and the read that follows empties the cause register. Without both steps,
  // causes left from the open could raise the line or show up in the values checked below.
  ASSERT_EQ(OxaWriteMacRegister32(h, 0x98, 0xFFFFFFFFu), OXA_SUCCESS);
  ASSERT_EQ(OxaReadMacRegister32(h, 0x80, &value), OXA_SUCCESS);
  const std::uint64_t before = function->legacy_interrupts;
  // Masked: latched (bit 5 and the dead bit 3 are not), no interrupt.
  ASSERT_EQ(OxaWriteMacRegister32(h, 0x88, 0xFFFFFFFFu), OXA_SUCCESS);
  EXPECT_EQ(function->legacy_interrupts, before);
  ASSERT_EQ(OxaReadMacRegister32(h, 0x80, &value), OXA_SUCCESS);
  // The accepted causes 0x2DF without the dead bit 0x8 give 0x2D7.
  EXPECT_EQ(value, 0x2D7u);
  ASSERT_EQ(OxaReadMacRegister32(h, 0x80, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0u);  // cleared by the read
  // Unmasked: the line is asserted; the write-only registers read 0.
  ASSERT_EQ(OxaWriteMacRegister32(h, 0x90, 0x2), OXA_SUCCESS);
  // Sets the same cause, bit 1, that was just unmasked, so the interrupt count must rise by
  // exactly one.
  ASSERT_EQ(OxaWriteMacRegister32(h, 0x88, 0x2), OXA_SUCCESS);
  EXPECT_EQ(function->legacy_interrupts, before + 1);
  ASSERT_EQ(OxaReadMacRegister32(h, 0x90, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x2u);
  ASSERT_EQ(OxaReadMacRegister32(h, 0x88, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0u);
  // 0x90 adds bits to the mask and 0x98 takes them away, so writing the same bit here leaves the
  // mask empty.
  ASSERT_EQ(OxaWriteMacRegister32(h, 0x98, 0x2), OXA_SUCCESS);
  EXPECT_EQ(rig.model().interrupt_mask(), 0u);
}

}  // namespace
}  // namespace kavra_test
