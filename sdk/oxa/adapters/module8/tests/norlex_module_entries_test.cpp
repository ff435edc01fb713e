// The module 8 entries the adapter layer calls besides the open: a location
// of no norlex function is refused, product names by ids are cut to the
// caller's buffer, and the mac type query refuses a missing argument.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "sdk/oxa/adapters/module8/module8.h"
#include "sdk/oxa/adapters/module8/norlex_device_ids.h"
#include "sdk/oxa/adapters/module8/tests/norlex_module_rig.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

namespace norlex_test {
namespace {

// The expected text is spelled out here, so the tests compare against their own copy of the name
// and not the module's table.
constexpr char kTarvelName[] = "Torq Tarvel 100G Network Connection";
// sizeof counts the closing null, so one is taken off: the 36-byte array gives 35, the length the
// name entry must report.
constexpr std::uint32_t kTarvelNameLength = sizeof kTarvelName - 1;

// The slot beside the norlex function holds no device.
OXA_DEVICE_LOCATION SlotBesideWithNoDevice(const OXA_DEVICE_LOCATION& beside) {
  // Works on a copy, so the caller's location stays valid. Bit 8 is flipped, not set, so the
  // result differs from the original whatever that bit held.
  OXA_DEVICE_LOCATION where = beside;
  where.LocationWord ^= 1u << 8;
  return where;
}

TEST(NorlexModuleEntries, ALocationWithoutANorlexFunctionIsTheWrongModule) {
  ModuleRig rig;
  OXA_DEVICE_LOCATION where = SlotBesideWithNoDevice(rig.location());
  EXPECT_FALSE(_OxaModule8IsLocationSupported(&where));
  OXA_DEVICE_INFO info = rig.info();
  // Starts as null so that the check after the refused open shows no adapter handle was given out.
  OXA_ADAPTER_HANDLE handle = nullptr;
  EXPECT_EQ(_OxaModule8InitializeAdapter(&where, &info, &handle, 0), OXA_STATUS_WRONG_MODULE_FOR_DEVICE);
  EXPECT_EQ(handle, nullptr);
  char name[96] = {};
  std::uint32_t length = sizeof name;
  EXPECT_EQ(_OxaModule8GetBrandingStringByLocation(&where, name, &length), OXA_STATUS_WRONG_MODULE_FOR_DEVICE);
  EXPECT_STREQ(name, "");
}

struct TarvelBrandingCase {
  // Capacity handed in through the length argument; it includes room for the closing null.
  std::uint32_t size;
  OXA_STATUS status;
  const char* text;
};

class NorlexBrandingByIds : public ::testing::TestWithParam<TarvelBrandingCase> {};

TEST_P(NorlexBrandingByIds, TheNameIsCutToTheBufferAndAlwaysEnded) {
  const TarvelBrandingCase& c = GetParam();
  OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, NORLEX_DEV_ID_TARVEL, 0, 0, 0};
  char buffer[64];
  // The fill makes a stray write visible. The largest size tried is 37, so buffer[c.size] stays
  // inside the 64 bytes.
  std::memset(buffer, 'x', sizeof buffer);
  // In and out value: it goes in as the capacity and comes back as the full name length without
  // the null, even when the text was cut. A size of 5 yields "Torq" and still reports 35.
  std::uint32_t length = c.size;
  EXPECT_EQ(_OxaModule8GetBrandingStringByIds(&ids, buffer, &length), c.status);
  EXPECT_EQ(length, kTarvelNameLength);
  EXPECT_STREQ(buffer, c.text);
  // Nothing past the caller's buffer is written.
  EXPECT_EQ(buffer[c.size], 'x');
}

// Sizes on both sides of the edge: 37 leaves a byte spare, 36 fits exactly, and 35 has no room for
// the null, so one more character goes and 34 remain.
INSTANTIATE_TEST_SUITE_P(
    Sizes, NorlexBrandingByIds,
    ::testing::Values(TarvelBrandingCase{kTarvelNameLength + 2, OXA_SUCCESS, kTarvelName},
                      TarvelBrandingCase{kTarvelNameLength + 1, OXA_SUCCESS, kTarvelName},
                      TarvelBrandingCase{kTarvelNameLength, OXA_STATUS_BUFFER_TOO_SMALL, "Torq Tarvel 100G Network Connectio"},
                      TarvelBrandingCase{5, OXA_STATUS_BUFFER_TOO_SMALL, "Torq"}));

TEST(NorlexModuleEntries, BrandingByIdsRefusesMissingArgumentsAndNamesOtherIdsByTheCatchAll) {
  OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, NORLEX_DEV_ID_TARVEL, 0, 0, 0};
  char buffer[64] = {};
  std::uint32_t length = sizeof buffer;
  EXPECT_EQ(_OxaModule8GetBrandingStringByIds(nullptr, buffer, &length), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaModule8GetBrandingStringByIds(&ids, nullptr, &length), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaModule8GetBrandingStringByIds(&ids, buffer, nullptr), OXA_INVALID_PARAMETER);
  // NorlexClaims expects this same device id to be unclaimed, so getting a name here does not mean
  // the module supports the device.
  OXA_PCI_IDS other{OXA_MAKER_VENDOR_ID, 0x7A00, 0, 0, 0};
  // Another device id of the maker gets the family's catch-all name.
  EXPECT_EQ(_OxaModule8GetBrandingStringByIds(&other, buffer, &length), OXA_SUCCESS);
  EXPECT_STREQ(buffer, "Torq 100G Unknown Device");
}

TEST(NorlexModuleEntries, MacTypeFromLocationRefusesAMissingArgument) {
  ModuleRig rig;
  // The 7 tells two failures apart: a missing location returns before the output is touched, while
  // a failed lookup at a real location leaves it 0.
  std::uint64_t mac_type = 7;
  EXPECT_EQ(_OxaModule8GetMacTypeFromLocation(nullptr, &mac_type), OXA_INVALID_PARAMETER);
  EXPECT_EQ(mac_type, 7u);
  EXPECT_EQ(_OxaModule8GetMacTypeFromLocation(&rig.location(), nullptr), OXA_INVALID_PARAMETER);
  OXA_DEVICE_LOCATION where = SlotBesideWithNoDevice(rig.location());
  EXPECT_NE(_OxaModule8GetMacTypeFromLocation(&where, &mac_type), OXA_SUCCESS);
  EXPECT_EQ(mac_type, 0u);
}

}  // namespace
}  // namespace norlex_test
