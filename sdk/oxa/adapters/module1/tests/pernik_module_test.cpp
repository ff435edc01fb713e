// Which functions module 1 claims and with which MAC type, the open with its
// EEPROM sizing, start, stop and reset, and CSR access on both paths.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sdk/oxa/adapters/module1/module1.h"
#include "sdk/oxa/adapters/module1/pernik_device_ids.h"
#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/adapters/module1/tests/pernik_module_rig.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"

namespace pernik_test {
namespace {

// Status for a register access that would run past the CSR window.
constexpr OXA_STATUS kInvalidRegister = 0xC86A2006;
// Status of a start that can't get a command block.
constexpr OXA_STATUS kResourceUnavailable = 0xC86A2014;

struct PernikClaimCase {
  std::uint16_t vendor;
  std::uint16_t device;
  std::uint8_t revision;
  std::uint64_t mac_type;  // 0: not claimed
};

class PernikClaims : public ::testing::TestWithParam<PernikClaimCase> {};

TEST_P(PernikClaims, TableIdsOfTheMakerGiveTheMacType) {
  const PernikClaimCase& c = GetParam();
  OXA_PCI_IDS ids{c.vendor, c.device, 0, 0, c.revision};
  EXPECT_EQ(_OxaModule1IsDeviceIdSupported(&ids), c.mac_type != 0);
  // The MAC type is asked for claimed ids alone, since 0 in the table marks a refusal and not a
  // type.
  if (c.mac_type != 0) EXPECT_EQ(_OxaPernikMacTypeFromIds(c.vendor, c.device, c.revision), c.mac_type);
}

// For class 0 the type follows the revision: 9 gives 0x10009 and 5 gives 0x10005. Class 2 at
// revision 9 and device 0x1128 at revision 1 both give 0x10011. The last two rows vary the device
// and then the vendor, and either is enough to be refused.
INSTANTIATE_TEST_SUITE_P(Ids, PernikClaims,
                         ::testing::Values(PernikClaimCase{OXA_MAKER_VENDOR_ID, PERNIK_DEV_ID_CLASS0, 9, 0x10009},
                                           PernikClaimCase{OXA_MAKER_VENDOR_ID, PERNIK_DEV_ID_CLASS0, 5, 0x10005},
                                           PernikClaimCase{OXA_MAKER_VENDOR_ID, PERNIK_DEV_ID_CLASS2, 9, 0x10011},
                                           PernikClaimCase{OXA_MAKER_VENDOR_ID, 0x1128, 1, 0x10011},
                                           PernikClaimCase{OXA_MAKER_VENDOR_ID, 0x1129, 9, 0},
                                           PernikClaimCase{0x1234, PERNIK_DEV_ID_CLASS0, 9, 0}));

TEST(PernikDeviceTable, LookupMatchesTheDeviceIdAloneAndCountsTheClasses) {
  PERNIK_DEVICE_ID_ROW row{};
  ASSERT_TRUE(_OxaPernikFindDeviceIdEntry(PERNIK_DEV_ID_CLASS5, &row));
  EXPECT_EQ(row.Class, 5u);
  // The row pointer may be null when the caller just wants to know whether the id is in the table.
  EXPECT_FALSE(_OxaPernikFindDeviceIdEntry(0x1129, nullptr));
  std::uint32_t per_class[8] = {};
  // Uses the class as an index, so a row with a class above 7 would write past the array; both
  // arrays must grow with a new class.
  for (const auto& r : PERNIK_DEVICE_ID_ROWS) ++per_class[r.Class];
  // Rows for classes 0 to 7, 41 in total, with none in class 1. Adding a device id to the table
  // means raising its class's count here.
  const std::uint32_t expected[8] = {5, 0, 2, 5, 6, 8, 8, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(per_class[i], expected[i]) << "class " << i;
}

TEST(PernikDeviceTable, EveryTableIdHasItsOwnProductName) {
  for (const auto& r : PERNIK_DEVICE_ID_ROWS) {
    OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, r.DeviceId, 0, 0, 0};
    char name[128] = {};
    // Passes the buffer's capacity in.
    std::uint32_t length = sizeof name;
    ASSERT_EQ(_OxaModule1GetBrandingStringByIds(&ids, name, &length), OXA_SUCCESS) << std::hex << r.DeviceId;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(name).rfind("Torq Pellin 10/100 ", 0), 0u) << name;
  }
}

// Each description has one mistake: an unlisted device id, an unsupported EEPROM size, a flash
// size that is refused, two misspelt keys and a string where a boolean belongs. The error must
// name the path under the model, so that a typing slip in a test's knobs is reported and not
// ignored.
TEST(PernikDescription, AWrongKnobOrValueIsRefused) {
  const nlohmann::json bad[] = {
      {{"device_id", 0x1129}},
      {{"eeprom", {{"words", 128}}}},
      {{"eeprom", {{"wordz", 64}}}},
      {{"flash", {{"size", 2048}}}},
      {{"phy", {{"silnt", true}}}},
      {{"rfd_count_invalid", "yes"}},
  };
  for (const nlohmann::json& model : bad) {
    std::string error;
    EXPECT_EQ(sim::BuildMachine(ModuleRig::Description(model), std::filesystem::temp_directory_path(), "machine.json", &error),
              nullptr)
        << model.dump();
    EXPECT_NE(error.find("pci.functions[0].model."), std::string::npos) << error;
  }
}

struct PernikOpenCase {
  std::uint16_t device;
  std::uint8_t revision;
  std::uint64_t mac_type;
};

class PernikOpenMacType : public ::testing::TestWithParam<PernikOpenCase> {};

TEST_P(PernikOpenMacType, TheAdapterOpensWithTheTableMacType) {
  const PernikOpenCase& c = GetParam();
  ModuleRig rig({{"device_id", c.device}, {"revision", c.revision}});
  // A value no lookup should return, so the check below proves that the module number was written.
  OXA_MODULE_NUMBER module = 99;
  ASSERT_TRUE(_OxaFindModuleForLocation(&rig.location(), &module));
  EXPECT_EQ(module, 1u);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  EXPECT_EQ(OxaGetMacType(rig.handle()), c.mac_type);
  EXPECT_EQ(OxaGetAdapterModuleNumber(rig.handle()), 1u);
}

INSTANTIATE_TEST_SUITE_P(Boards, PernikOpenMacType,
                         ::testing::Values(PernikOpenCase{PERNIK_DEV_ID_CLASS0, 9, 0x10009},
                                           PernikOpenCase{PERNIK_DEV_ID_CLASS2, 9, 0x10011}));

// Opens the same rig twice. With no flags nothing is sized; with the flash flag the EEPROM is
// sized even though the board has no flash.
TEST(PernikOpen, OnlyTheFlashOrEepromFlagSizesTheEeprom) {
  ModuleRig rig({{"eeprom", {{"words", 256}}}, {"flash", {{"present", false}}}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  EXPECT_EQ(Count(rig.Log(), "Adapter has"), 0u);
  // Drops the first open's messages so that the next count belongs to the second open.
  rig.ClearLog();
  ASSERT_EQ(rig.Open(0x40000000u), OXA_SUCCESS);
  EXPECT_EQ(Count(rig.Log(), "Adapter has 256 word EEPROM.\n"), 1u);
  EXPECT_EQ(static_cast<PERNIK_ADAPTER*>(rig.record()->FamilyRecord)->EepromSize, 256u);
}

// A start on a running adapter returns success without touching the command unit again, so the
// counts for starts and configure commands stay at 1.
TEST(PernikStart, StartTwiceIssuesOneCommandUnitStart) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  EXPECT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.model().cu_starts(), 1u);
  // The start sent the EEPROM's address and the default map.
  EXPECT_EQ(rig.model().individual_address(), rig.model().config().mac);
  EXPECT_EQ(rig.model().configure_commands(), 1u);
  EXPECT_EQ(rig.model().configure_map()[0], 0x18);
}

// An open with no flags sets up no command blocks, so the first block can't be issued and the
// command unit never starts. The adapter is marked as started all the same, which is why the
// second call returns success without doing the work.
TEST(PernikStart, WithoutCommandBlocksTheFirstBlockFailsAndTheAdapterCountsAsStarted) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  EXPECT_EQ(OxaStartAdapter(rig.handle()), kResourceUnavailable);
  EXPECT_EQ(Count(rig.Log(), "_OxaPernikIssueFirstCb failed.\n"), 1u);
  EXPECT_EQ(rig.model().cu_starts(), 0u);
  EXPECT_TRUE(static_cast<PERNIK_ADAPTER*>(rig.record()->FamilyRecord)->AdapterStarted);
  EXPECT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
}

TEST(PernikStart, ResetOfAStoppedAdapterEndsStartedWithInterruptsMasked) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaStopAdapter(rig.handle()), OXA_SUCCESS);
  // Interrupts are enabled right before the reset, so a mask bit of 1 afterwards must come from
  // the reset. A caller that needs interrupts has to enable them again.
  ASSERT_EQ(OxaSetInterrupts(rig.handle(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaResetAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.model().cu_starts(), 2u);
  std::uint8_t mask = 0;
  ASSERT_EQ(OxaReadMacRegister8(rig.handle(), PERNIK_CSR_SCB_INTERRUPT_MASK, &mask), OXA_SUCCESS);
  EXPECT_EQ(mask & 1, 1);
  // The reset has already started the adapter: one start from the test and one from the reset make
  // 2, and this call adds none.
  EXPECT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.model().cu_starts(), 2u);
}

// The open doesn't fail on such a device; the start is the first call to report the timeout. No
// configure command may have reached the device.
TEST(PernikStart, AnScbThatNeverTakesTimesTheCommandsOut) {
  ModuleRig rig({{"scb_never_takes", true}});
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  EXPECT_EQ(OxaStartAdapter(rig.handle()), 0xC86A0004u);
  EXPECT_GE(Count(rig.Log(), "Command failed and timed out (this should not happen)\n"), 1u);
  EXPECT_EQ(rig.model().configure_commands(), 0u);
}

TEST(PernikCsr, TheIpSecControlBitIsSetAndClearedOnce) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  // Bit 0 is set beforehand to show that the helpers change just their own bit: 0x01 becomes 0x05
  // when bit 2 is set and returns to 0x01 when it is cleared.
  ASSERT_EQ(OxaWriteMacRegister8(rig.handle(), PERNIK_CSR_GENERAL_CONTROL, 0x01), OXA_SUCCESS);
  _OxaPernikSetIpSecControlBit(rig.handle());
  std::uint8_t control = 0;
  ASSERT_EQ(OxaReadMacRegister8(rig.handle(), PERNIK_CSR_GENERAL_CONTROL, &control), OXA_SUCCESS);
  EXPECT_EQ(control, 0x05);
  _OxaPernikClearIpSecControlBit(rig.handle());
  ASSERT_EQ(OxaReadMacRegister8(rig.handle(), PERNIK_CSR_GENERAL_CONTROL, &control), OXA_SUCCESS);
  EXPECT_EQ(control, 0x01);
}

struct PernikCsrCase {
  unsigned width;
  std::uint32_t offset;
  OXA_STATUS expected;
};

// Pairs each access path with each offset case: two paths times seven cases make 14 runs.
class PernikCsrWindow : public ::testing::TestWithParam<std::tuple<bool, PernikCsrCase>> {};

// An access is allowed when offset plus width stays within 32 bytes. Four bytes at 28 end exactly
// at 32 and pass; at 29 they would end at 33 and are refused, though they begin inside the window.
TEST_P(PernikCsrWindow, AccessesPastTheWindowAreRefused) {
  const bool io = std::get<0>(GetParam());
  const PernikCsrCase& c = std::get<1>(GetParam());
  ModuleRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Switches to the I/O BAR; without this call the accesses go through the memory BAR.
  if (io) ASSERT_EQ(OxaSetRegisterAccessMethod(rig.handle(), 1, 0), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  OXA_STATUS read = 0;
  OXA_STATUS write = 0;
  std::uint32_t v32 = 0;
  std::uint16_t v16 = 0;
  std::uint8_t v8 = 0;
  switch (c.width) {
    case 4: write = OxaWriteMacRegister32(h, c.offset, 0); read = OxaReadMacRegister32(h, c.offset, &v32); break;
    case 2: write = OxaWriteMacRegister16(h, c.offset, 0); read = OxaReadMacRegister16(h, c.offset, &v16); break;
    default: write = OxaWriteMacRegister8(h, c.offset, 0); read = OxaReadMacRegister8(h, c.offset, &v8); break;
  }
  EXPECT_EQ(read, c.expected);
  EXPECT_EQ(write, c.expected);
  // The refusal has to come before the hardware is touched. An access that reached the model
  // outside its registers would be listed here even if the status was right.
  EXPECT_TRUE(rig.model().stray_accesses().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, PernikCsrWindow,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(PernikCsrCase{1, 31, OXA_SUCCESS}, PernikCsrCase{1, 32, kInvalidRegister},
                                         PernikCsrCase{2, 30, OXA_SUCCESS}, PernikCsrCase{2, 31, kInvalidRegister},
                                         PernikCsrCase{4, 28, OXA_SUCCESS}, PernikCsrCase{4, 29, kInvalidRegister},
                                         PernikCsrCase{4, 32, kInvalidRegister})));

// Writes through memory and reads through I/O, so the value can come back only if both BARs lead
// to the same register.
TEST(PernikCsr, BothPathsReachTheSameRegisters) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), PERNIK_CSR_SCB_GENERAL_POINTER, 0x12345678u), OXA_SUCCESS);
  ASSERT_EQ(OxaSetRegisterAccessMethod(rig.handle(), 1, 0), OXA_SUCCESS);
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadMacRegister32(rig.handle(), PERNIK_CSR_SCB_GENERAL_POINTER, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x12345678u);
  EXPECT_EQ(OxaGetIoBarAddress(rig.handle()), kIoBar);
}

}  // namespace
}  // namespace pernik_test
