// What a 40G adapter tells about itself: its MAC address from the firmware
// and its product name from module 5's branding rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/module5.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/brandingtables.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace {

using fjelk_test::ModuleRig;

using fjelk_test::kWickmorFlags;
using fjelk_test::kPortToolFlags;
// An array and not a pointer, so that sizeof counts the characters and the terminator: 41 + 1 =
// 42. The buffers of exactly the name's length below depend on it.
constexpr char kQsfpName[] = "Torq Dervosk 40G QSFP+ Network Connection";

// The parameter is the set of open flags; the address must come out the same under both.
class FjelkAdapterMacAddress : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(FjelkAdapterMacAddress, ComesFromTheFirmwareUnderTheToolsQueue) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}, {"mac", "02 1f 5a 40 00 18"}});
  ASSERT_EQ(rig.Open(GetParam()), OXA_SUCCESS) << rig.Log();
  std::uint8_t mac[6] = {};
  ASSERT_EQ(OxaReadAdapterMacAddress(rig.handle(), mac), OXA_SUCCESS) << rig.Log();
  // The bytes stand in the order of the model's text, the first one at index 0.
  const std::uint8_t expected[6] = {0x02, 0x1F, 0x5A, 0x40, 0x00, 0x18};
  EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
  // The read takes the tools queue for its own use and must give it back; a count above zero would
  // mean a reference was leaked.
  EXPECT_EQ(_OxaFjelkFamily(rig.handle())->tools_aq_references, 0);
  EXPECT_EQ(OxaReadAdapterMacAddress(rig.handle(), nullptr), 1u);
}

INSTANTIATE_TEST_SUITE_P(OpenFlags, FjelkAdapterMacAddress, ::testing::Values(kWickmorFlags, kPortToolFlags));

TEST(FjelkAdapterMacAddressFailure, ARefusedReadIsAHardwareFailureAndFreesTheToolsQueue) {
  ModuleRig rig(nlohmann::json{
      {"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A},
      {"faults", nlohmann::json::array({{{"kind", "return_code"}, {"opcode", 0x0107}, {"code", 5}, {"count", 0}}})}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  // A recognisable fill, so the check below can tell that the refused read left the first byte of
  // the caller's buffer alone.
  std::uint8_t mac[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(OxaReadAdapterMacAddress(rig.handle(), mac), 0xC86A2019u);
  EXPECT_EQ(mac[0], 0xAA);
  EXPECT_EQ(_OxaFjelkFamily(rig.handle())->tools_aq_references, 0);
}

TEST(FjelkBranding, AnOpenAdapterAndItsLocationAreNamedFromTheModuleRows) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  char name[50] = {};
  // Goes in as the size of the buffer, 50, and comes back as the length of the name without its
  // terminator, 41.
  std::uint32_t length = sizeof(name);
  ASSERT_EQ(OxaGetAdapterBrandingString(rig.handle(), name, &length), OXA_SUCCESS);
  EXPECT_STREQ(name, kQsfpName);
  EXPECT_EQ(length, std::strlen(kQsfpName));

  // A buffer exactly as long as the name: cut, terminated, reported short.
  char exact[sizeof(kQsfpName) - 1] = {};
  length = sizeof(exact);
  EXPECT_EQ(_OxaModule5GetBrandingStringByLocation(&rig.record()->DeviceLocation, exact, &length),
            0xC86A0002u);
  // Of the 41 bytes one goes to the terminator, which leaves the first 40 characters of the name.
  EXPECT_EQ(std::string(exact), std::string(kQsfpName, sizeof(exact) - 1));
  // Even after a cut the full length is reported, so a caller can try again with 41 + 1 bytes.
  EXPECT_EQ(length, std::strlen(kQsfpName));
}

TEST(FjelkBranding, LookupByIdsCutsToTheBufferAndFallsBackToTheDefaultRow) {
  OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, FJELK_DEV_ID_DERVOSK_QSFP_A, OXA_MAKER_VENDOR_ID, 0x1234, 2};
  char name[64];
  // Filled with a letter, so a name written without its terminator would not compare equal.
  std::memset(name, 'x', sizeof(name));
  std::uint32_t length = sizeof(name);
  ASSERT_EQ(OxaGetBrandingStringFromIds(&ids, name, &length), OXA_SUCCESS);
  EXPECT_STREQ(name, kQsfpName);
  EXPECT_EQ(length, std::strlen(kQsfpName));

  // Exactly as long as the name: the terminator takes the last character and
  // the cut is reported.
  char exact[sizeof(kQsfpName) - 1];
  length = sizeof(exact);
  EXPECT_EQ(_OxaModule5GetBrandingStringByIds(&ids, exact, &length), 0xC86A0002u);
  EXPECT_EQ(std::string(exact), std::string(kQsfpName, sizeof(exact) - 1));
  // Shorter than the name: cut and reported.
  char small[8];
  length = sizeof(small);
  EXPECT_EQ(_OxaModule5GetBrandingStringByIds(&ids, small, &length), 0xC86A0002u);
  // Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(small, "Torq De");
  EXPECT_EQ(length, std::strlen(kQsfpName));

  // A 40G device without a row of its own gets the table's default name.
  ids.DeviceId = FJELK_DEV_ID_DERVOSK_QSFP_C;
  // The failed call left 41 here, the length of the full name, so the room has to be given anew
  // before each lookup.
  length = sizeof(name);
  ASSERT_EQ(_OxaModule5GetBrandingStringByIds(&ids, name, &length), OXA_SUCCESS);
  EXPECT_STREQ(name, "Torq 40G Unknown Device");
  EXPECT_EQ(_OxaModule5GetBrandingStringByIds(nullptr, name, &length), 1u);
}

TEST(FjelkBranding, EveryRowButTheDefaultNamesADeviceTheFamilyDrives) {
  const auto table = _OxaGetModuleBrandingTable(5);
  // Guards against an empty pass: with the default row alone the loop below would check nothing.
  ASSERT_GE(table.size(), 2u);
  // Stops before the last row, which is the default one and stands for no particular device. A
  // default row moved elsewhere in the table would be checked like the others.
  for (std::size_t i = 0; i + 1 < table.size(); ++i) {
    const OXA_BRANDING_ENTRY& row = table[i];
    OXA_PCI_IDS ids{row.VendorId, row.DeviceId, row.SubsystemVendorId, row.SubsystemId, 0};
    EXPECT_TRUE(_OxaModule5IsDeviceIdSupported(&ids)) << row.ProductName;
  }
}

}  // namespace
