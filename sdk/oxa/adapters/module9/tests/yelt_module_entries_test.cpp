// The module 9 entries the adapter layer calls besides the open: a location
// of no yelt function is refused, product names by ids are cut to the
// caller's buffer, and the mac type query refuses a missing argument.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "sdk/oxa/adapters/module9/module9.h"
#include "sdk/oxa/adapters/module9/yelt_device_ids.h"
#include "sdk/oxa/adapters/module9/tests/yelt_module_rig.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

namespace yelt_test {
namespace {

constexpr char kName[] = "Torq Umbrith Network Connection";
constexpr std::uint32_t kNameLength = sizeof kName - 1;

// The slot beside the yelt function holds no device.
OXA_DEVICE_LOCATION EmptySlot(const OXA_DEVICE_LOCATION& beside) {
  // A copy, so the caller's location still names the yelt function. Flipping the bit gives a
  // neighbouring place whichever value it had.
  OXA_DEVICE_LOCATION where = beside;
  where.LocationWord ^= 1u << 8;
  return where;
}

TEST(YeltModuleEntries, ALocationWithoutAYeltFunctionIsTheWrongModule) {
  ModuleRig rig;
  OXA_DEVICE_LOCATION where = EmptySlot(rig.location());
  EXPECT_FALSE(_OxaModule9IsLocationSupported(&where));
  // The device information is that of the real yelt function, so the refusal below can come from
  // the location alone.
  OXA_DEVICE_INFO info = rig.info();
  OXA_ADAPTER_HANDLE handle = nullptr;
  EXPECT_EQ(_OxaModule9InitializeAdapter(&where, &info, &handle, 0), OXA_STATUS_WRONG_MODULE_FOR_DEVICE);
  EXPECT_EQ(handle, nullptr);
  char name[96] = {};
  std::uint32_t length = sizeof name;
  EXPECT_EQ(_OxaModule9GetBrandingStringByLocation(&where, name, &length), OXA_STATUS_WRONG_MODULE_FOR_DEVICE);
  // A refusal by location writes no text: the zeroed buffer still reads as empty.
  EXPECT_STREQ(name, "");
}

// One buffer size handed in, with the status and the text expected back.
struct BrandingCase {
  std::uint32_t size;
  OXA_STATUS status;
  const char* text;
};

class YeltBrandingByIds : public ::testing::TestWithParam<BrandingCase> {};

// The whole 64-byte array is filled with x and the call is told a smaller size, so a missing
// terminator or a write past that size shows up in the checks.
TEST_P(YeltBrandingByIds, TheNameIsCutToTheBufferAndAlwaysEnded) {
  const BrandingCase& c = GetParam();
  OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, YELT_DEV_ID_UMBRITH, 0, 0, 0};
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  std::uint32_t length = c.size;
  EXPECT_EQ(_OxaModule9GetBrandingStringByIds(&ids, buffer, &length), c.status);
  // The full length of 31 is reported even when the text was cut, so a caller can add 1 for the
  // terminator and ask again.
  EXPECT_EQ(length, kNameLength);
  EXPECT_STREQ(buffer, c.text);
  // Nothing past the caller's buffer is written.
  EXPECT_EQ(buffer[c.size], 'x');
}

// The name has 31 characters. Sizes 33 and 32 hold it with its terminator, 31 leaves room for 30
// characters, and 5 leaves room for four.
INSTANTIATE_TEST_SUITE_P(
    Sizes, YeltBrandingByIds,
    ::testing::Values(BrandingCase{kNameLength + 2, OXA_SUCCESS, kName},
                      BrandingCase{kNameLength + 1, OXA_SUCCESS, kName},
                      BrandingCase{kNameLength, OXA_STATUS_BUFFER_TOO_SMALL, "Torq Umbrith Network Connectio"},
                      BrandingCase{5, OXA_STATUS_BUFFER_TOO_SMALL, "Torq"}));

TEST(YeltModuleEntries, BrandingByIdsRefusesMissingArgumentsAndNamesOtherIdsByTheCatchAll) {
  OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, YELT_DEV_ID_UMBRITH, 0, 0, 0};
  char buffer[64] = {};
  // Shared by all the calls below: the last one succeeds only if the refusals before it left at
  // least 28 here, the 27 characters of the catch-all name and the terminator.
  std::uint32_t length = sizeof buffer;
  EXPECT_EQ(_OxaModule9GetBrandingStringByIds(nullptr, buffer, &length), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaModule9GetBrandingStringByIds(&ids, nullptr, &length), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaModule9GetBrandingStringByIds(&ids, buffer, nullptr), OXA_INVALID_PARAMETER);
  // _OxaModule9IsDeviceIdSupported refuses these same ids, so getting a name does not mean that
  // the module claims the device.
  OXA_PCI_IDS other{OXA_MAKER_VENDOR_ID, 0x8A00, 0, 0, 0};
  // Another device id of the maker gets the family's catch-all name.
  EXPECT_EQ(_OxaModule9GetBrandingStringByIds(&other, buffer, &length), OXA_SUCCESS);
  EXPECT_STREQ(buffer, "Torq Umbrith Unknown Device");
}

TEST(YeltModuleEntries, MacTypeFromLocationRefusesAMissingArgument) {
  ModuleRig rig;
  // Starts at a value that is neither 0 nor a valid result, which tells an untouched output from
  // one that was cleared.
  std::uint64_t mac_type = 7;
  EXPECT_EQ(_OxaModule9GetMacTypeFromLocation(nullptr, &mac_type), OXA_INVALID_PARAMETER);
  EXPECT_EQ(mac_type, 7u);
  EXPECT_EQ(_OxaModule9GetMacTypeFromLocation(&rig.location(), nullptr), OXA_INVALID_PARAMETER);
  OXA_DEVICE_LOCATION where = EmptySlot(rig.location());
  EXPECT_NE(_OxaModule9GetMacTypeFromLocation(&where, &mac_type), OXA_SUCCESS);
  // Unlike the missing argument above, a failed lookup clears the output.
  EXPECT_EQ(mac_type, 0u);
}

}  // namespace
}  // namespace yelt_test
