// Which functions module 7 claims and with which MAC type, the product names,
// the module's register access and the firmware recovery kinds.
#include <gtest/gtest.h>

#include <string>

#include "sdk/oxa/adapters/module7/module7.h"
#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

namespace norl_test {
namespace {

// A mac_type of 0 stands for ids the module does not claim, so the one field also decides the
// expected answer of both support checks.
struct ClaimCase {
  std::uint16_t vendor;
  std::uint16_t device;
  std::uint64_t mac_type;
};

class NorlModuleClaims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(NorlModuleClaims, HeaderIdsGiveTheFamilyMacType) {
  const ClaimCase& c = GetParam();
  std::uint8_t header[64] = {};
  // Both ids go in low byte first, as PCI configuration space keeps them: vendor 0x8086 becomes
  // 0x86 at byte 0 and 0x80 at byte 1, and the device id follows at bytes 2 and 3.
  header[0] = static_cast<std::uint8_t>(c.vendor);
  header[1] = static_cast<std::uint8_t>(c.vendor >> 8);
  header[2] = static_cast<std::uint8_t>(c.device);
  header[3] = static_cast<std::uint8_t>(c.device >> 8);
  EXPECT_EQ(_OxaNorlGetMacTypeFromPci(header), c.mac_type);
  EXPECT_EQ(_OxaNorlIsDeviceSupported(header), c.mac_type != 0);
  OXA_PCI_IDS ids{c.vendor, c.device, 0, 0, 0};
  EXPECT_EQ(_OxaModule7IsDeviceIdSupported(&ids), c.mac_type != 0);
}

// The last two rows each spoil one half of the pair: a claimed vendor with device 0x7AFF, then a
// claimed device under vendor 0x8086. Both give 0, so neither id is enough by itself.
INSTANTIATE_TEST_SUITE_P(
    Ids, NorlModuleClaims,
    ::testing::Values(ClaimCase{OXA_MAKER_VENDOR_ID, NORL_DEV_ID_SKERROW_QSFP, 0x70002},
                      ClaimCase{OXA_MAKER_VENDOR_ID, NORL_DEV_ID_VARDE_SFP_B, 0x70002},
                      ClaimCase{OXA_MAKER_VENDOR_ID, NORL_DEV_ID_TALVE_BACKPLANE, 0x70001},
                      ClaimCase{OXA_MAKER_VENDOR_ID, NORL_DEV_ID_TALVE_10G_BASE_T, 0x70001},
                      ClaimCase{OXA_MAKER_VENDOR_ID, NORL_DEV_ID_SWITCH_BOARD, 0x70001},
                      ClaimCase{OXA_MAKER_VENDOR_ID, 0x7AFF, 0},
                      ClaimCase{0x8086, NORL_DEV_ID_SKERROW_QSFP, 0}));

class NorlModuleEntries : public NorlModuleTest {};

TEST_F(NorlModuleEntries, TheAdapterLayerFindsModuleSevenForTheFunction) {
  OXA_DEVICE_LOCATION where = location();
  // Starts at a number the test does not expect, so a lookup that returns true without storing its
  // result still fails.
  OXA_MODULE_NUMBER module = 99;
  ASSERT_TRUE(_OxaFindModuleForLocation(&where, &module));
  EXPECT_EQ(module, 7u);
  std::uint64_t mac_type = 0;
  EXPECT_EQ(_OxaModule7GetMacTypeFromLocation(&where, &mac_type), OXA_SUCCESS);
  EXPECT_EQ(mac_type, 0x70002u);

  // The ids change under the same location, and the next query must follow them. A MAC type
  // remembered from the first query would still be 0x70002 here.
  SetIds(NORL_DEV_ID_SWITCH_BOARD, 0, OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(_OxaModule7GetMacTypeFromLocation(&where, &mac_type), OXA_SUCCESS);
  EXPECT_EQ(mac_type, 0x70001u);
  SetIds(NORL_DEV_ID_SKERROW_QSFP, 0, 0x8086);
  EXPECT_FALSE(_OxaModule7IsLocationSupported(&where));
  OXA_ADAPTER_HANDLE handle = nullptr;
  // An unclaimed function is refused before a handle is given out, so the caller has nothing to
  // close.
  EXPECT_EQ(_OxaModule7InitializeAdapter(&where, nullptr, &handle, 0), 0xC86A201Fu);
  EXPECT_EQ(handle, nullptr);
  // The query itself succeeds for an unclaimed function and reports type 0, so a caller has to
  // look at the value as well as the status.
  EXPECT_EQ(_OxaModule7GetMacTypeFromLocation(&where, &mac_type), OXA_SUCCESS);
  EXPECT_EQ(mac_type, 0u);
}

TEST_F(NorlModuleEntries, ProductNamesComeFromTheFamilyTable) {
  OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, NORL_DEV_ID_SKERROW_QSFP, 0, 0, 0};
  char name[96] = {};
  std::uint32_t length = sizeof name;
  ASSERT_EQ(_OxaModule7GetBrandingStringByIds(&ids, name, &length), OXA_SUCCESS);
  EXPECT_STREQ(name, "Torq Skerrow 100G QSFP28 Network Connection");
  // The name has 43 characters and needs 44 bytes with its terminator, so eight bytes must give an
  // error, not a shortened name.
  char small[8] = {};
  length = sizeof small;
  EXPECT_EQ(_OxaModule7GetBrandingStringByIds(&ids, small, &length), 0xC86A0002u);
  OXA_DEVICE_LOCATION where = location();
  length = sizeof name;
  ASSERT_EQ(_OxaModule7GetBrandingStringByLocation(&where, name, &length), OXA_SUCCESS);
  EXPECT_STREQ(name, "Torq Skerrow 100G QSFP28 Network Connection");
  // The lookups by ids and by location work before an adapter is open; the one by handle needs
  // this step first.
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  length = sizeof name;
  ASSERT_EQ(OxaGetAdapterBrandingString(handle(), name, &length), OXA_SUCCESS);
  EXPECT_STREQ(name, "Torq Skerrow 100G QSFP28 Network Connection");
  EXPECT_EQ(OxaGetAdapterModuleNumber(handle()), 7u);
}

TEST_F(NorlModuleEntries, RegisterReadsStopAtTheWindowAndAtAnUnreadableRegister) {
  ASSERT_EQ(Open(0), OXA_SUCCESS) << Log();
  // 0x7FFFFC is the last aligned register of the window: its four bytes end exactly at 0x800000.
  dev().SetRegister(0x7FFFFC, 0x12345678);
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadMacRegister32(handle(), 0x7FFFFC, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x12345678u);
  ClearLog();
  EXPECT_EQ(OxaReadMacRegister32(handle(), 0x800000, &value), NORL_OXA_INVALID_MAC_REGISTER);
  EXPECT_NE(Log().find("Cannot access register 0x00800000 - Offset is out of the range\n"), std::string::npos)
      << Log();
  // A register that reads back as 0xDEADBEEF counts as unreadable. The read returns an error yet
  // still stores the raw word, which the zeroed variable makes visible.
  dev().SetRegister(0x1230, 0xDEADBEEF);
  value = 0;
  EXPECT_EQ(OxaReadMacRegister32(handle(), 0x1230, &value), NORL_OXA_INVALID_MAC_REGISTER);
  EXPECT_EQ(value, 0xDEADBEEFu);
  EXPECT_NE(Log().find("Cannot access register 0x00001230 - (Register returned 0xDEADBEEF value)\n"),
            std::string::npos);
  EXPECT_EQ(OxaWriteMacRegister32(handle(), 0x800000, 1), NORL_OXA_INVALID_MAC_REGISTER);
  EXPECT_EQ(OxaWriteMacRegister32(handle(), 0x7FFFFC, 7), OXA_SUCCESS);
  EXPECT_EQ(dev().Register(0x7FFFFC), 7u);
}

// The bound applies to the starting offset: 0x7FFFFF passes and 0x800000 does not, for reads and
// writes alike.
TEST(NorlModuleRegisterBounds, TheLastByteOfTheWindowIsAccepted) {
  // A record without a mapped window: only the bounds decide.
  OXA_DEVICE_LOCATION where{};
  OXA_ADAPTER_STRUCTURE* record = nullptr;
  ASSERT_EQ(_OxaAllocateAdapterStructure(&where, &record), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(record);
  EXPECT_EQ(_OxaNorlWriteMacRegister32(handle, 0x7FFFFF, 1), OXA_SUCCESS);
  EXPECT_EQ(_OxaNorlWriteMacRegister32(handle, 0x800000, 1), NORL_OXA_INVALID_MAC_REGISTER);
  std::uint32_t value = 0;
  EXPECT_EQ(_OxaNorlReadMacRegister32(handle, 0x7FFFFF, &value), OXA_SUCCESS);
  EXPECT_EQ(_OxaNorlReadMacRegister32(handle, 0x800000, &value), NORL_OXA_INVALID_MAC_REGISTER);
  // Offset 0 is in range, so this result can come only from the null output pointer, and it
  // differs from the range error.
  EXPECT_EQ(_OxaNorlReadMacRegister32(handle, 0, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(_OxaFreeAdapterStructure(record));
}

// The state byte, the refinement register and the recovery mode that the two together must give.
struct RecoveryKind {
  std::uint32_t state;
  std::uint32_t refine;
  std::uint32_t mode;
};

class NorlModuleRecoveryKinds : public NorlModuleTest, public ::testing::WithParamInterface<RecoveryKind> {};

TEST_P(NorlModuleRecoveryKinds, StateByteAndRefinementGiveTheKind) {
  ASSERT_EQ(Open(0), OXA_SUCCESS) << Log();
  const RecoveryKind& c = GetParam();
  // The state belongs in bits 23:16 and the bits around it are set on purpose: state 0x0B is
  // stored as 0xFF0BFFFF, so a reader that forgets to shift or mask gets a wrong kind.
  dev().SetRegister(0x83048, (c.state << 16) | 0xFF00FFFF);
  dev().SetRegister(0xB6134, c.refine);
  std::uint32_t mode = 99;
  ASSERT_EQ(OxaGetFirmwareRecoveryMode(handle(), &mode), OXA_SUCCESS);
  EXPECT_EQ(mode, c.mode);
  // Modes 0 and 5 do not count as recovery here, although 5 is reported as a kind of its own.
  EXPECT_EQ(_OxaNorlIsInRecoveryMode(handle()), c.mode != 0 && c.mode != 5);
}

// State 0x20 is the one that the refinement splits: bit 2 gives mode 5 even when bit 1 is set too
// (0x6), and bit 1 alone gives 6. States 0x30 and 0x00 carry a refinement as well, to show that it
// does not change their result.
INSTANTIATE_TEST_SUITE_P(
    States, NorlModuleRecoveryKinds,
    ::testing::Values(RecoveryKind{0x0B, 0, 1}, RecoveryKind{0x30, 0x6, 1}, RecoveryKind{0x0C, 0, 2},
                      RecoveryKind{0x31, 0, 2}, RecoveryKind{0x33, 0, 4}, RecoveryKind{0x32, 0, 0},
                      RecoveryKind{0x20, 0x4, 5}, RecoveryKind{0x20, 0x6, 5}, RecoveryKind{0x20, 0x2, 6},
                      RecoveryKind{0x00, 0x1, 0}, RecoveryKind{0x34, 0, 0}));

}  // namespace
}  // namespace norl_test
