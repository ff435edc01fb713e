// The module 2 entries besides the claim: a location of no first-10G function
// is the wrong module, and product names by location and by ids are cut to
// the caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/oxa/adapters/module2/kavra_device_ids.h"
#include "sdk/oxa/adapters/module2/module2.h"
#include "sdk/oxa/adapters/module2/tests/kavra_rig.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

namespace kavra_test {
namespace {

// The module's entry points are called directly, with a location from the rig or with bare PCI
// ids, and not through an opened adapter. Entries given a location must find a function of this
// family there, while the name by ids needs no device. The name entries use one length argument
// both ways: buffer size going in and, by ids, the name's length coming out, so it has to be set
// again before reuse.
constexpr char kKavraXpakName[] = "Torq Corvane 10G XPAK Adapter";
// sizeof counts the ending zero, so one is taken off. A complete copy needs one byte more than
// this length.
constexpr std::uint32_t kKavraXpakLength = sizeof kKavraXpakName - 1;

TEST(KavraEntries, ALocationWithoutTheFunctionIsTheWrongModule) {
  KavraRig rig;
  OXA_DEVICE_LOCATION where = rig.location();
  where.LocationWord ^= 1u << 8;  // the slot beside it holds no device
  EXPECT_FALSE(_OxaModule2IsLocationSupported(&where));
  OXA_DEVICE_INFO info = rig.info();
  OXA_ADAPTER_HANDLE handle = nullptr;
  EXPECT_EQ(_OxaModule2InitializeAdapter(&where, &info, &handle, 0), OXA_STATUS_WRONG_MODULE_FOR_DEVICE);
  char name[96] = {};
  std::uint32_t length = sizeof name;
  EXPECT_EQ(_OxaModule2GetBrandingStringByLocation(&where, name, &length), OXA_STATUS_WRONG_MODULE_FOR_DEVICE);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(_OxaModule2GetBrandingStringByLocation(&rig.location(), name, &length), OXA_SUCCESS);
  EXPECT_STREQ(name, "Torq Corvane 10G CX4 Adapter");
}

TEST(KavraEntries, MacTypeFromLocationIsTheFamilysAndNeedsItsOutput) {
  KavraRig rig;
  std::uint64_t mac_type = 0;
  ASSERT_EQ(_OxaModule2GetMacTypeFromLocation(&rig.location(), &mac_type), OXA_SUCCESS);
  EXPECT_EQ(mac_type, 0x20001u);
  EXPECT_EQ(_OxaModule2GetMacTypeFromLocation(&rig.location(), nullptr), OXA_INVALID_PARAMETER);
}

// A buffer size offered to the entry, with the status and the possibly shortened text it must
// produce.
struct KavraBrandingCase {
  std::uint32_t size;
  OXA_STATUS status;
  const char* text;
};

class KavraBrandingByIds : public ::testing::TestWithParam<KavraBrandingCase> {};

TEST_P(KavraBrandingByIds, TheNameIsCutToTheBufferAndAlwaysEnded) {
  const KavraBrandingCase& c = GetParam();
  OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, KAVRA_DEV_ID_XPAK, 0, 0, 0};
  char buffer[64];
  // The fill makes stray writes visible: a byte the entry leaves alone still reads 'x'.
  std::memset(buffer, 'x', sizeof buffer);
  std::uint32_t length = c.size;
  EXPECT_EQ(_OxaModule2GetBrandingStringByIds(&ids, buffer, &length), c.status);
  // The full length comes back even when the name was cut, so a caller can retry with a buffer of
  // that length plus one.
  EXPECT_EQ(length, kKavraXpakLength);
  EXPECT_STREQ(buffer, c.text);
  // This is the first byte beyond the offered size. The largest size is 31, well inside the
  // 64-byte buffer.
  EXPECT_EQ(buffer[c.size], 'x');
}

// The name has 29 characters, so 30 bytes are an exact fit. With 29 the last letter gives way to
// the ending zero, and with 5 just four letters remain.
INSTANTIATE_TEST_SUITE_P(
    Sizes, KavraBrandingByIds,
    ::testing::Values(KavraBrandingCase{kKavraXpakLength + 2, OXA_SUCCESS, kKavraXpakName},
                      KavraBrandingCase{kKavraXpakLength + 1, OXA_SUCCESS, kKavraXpakName},
                      KavraBrandingCase{kKavraXpakLength, OXA_STATUS_BUFFER_TOO_SMALL, "Torq Corvane 10G XPAK Adapte"},
                      KavraBrandingCase{5, OXA_STATUS_BUFFER_TOO_SMALL, "Torq"}));

TEST(KavraEntries, BrandingByIdsRefusesMissingArgumentsAndNamesEveryId) {
  OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, KAVRA_DEV_ID_LR, 0, 0, 0};
  char buffer[64] = {};
  std::uint32_t length = sizeof buffer;
  EXPECT_EQ(_OxaModule2GetBrandingStringByIds(nullptr, buffer, &length), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaModule2GetBrandingStringByIds(&ids, nullptr, &length), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaModule2GetBrandingStringByIds(&ids, buffer, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaModule2GetBrandingStringByIds(&ids, buffer, &length), OXA_SUCCESS);
  EXPECT_STREQ(buffer, "Torq Corvane 10G LR Adapter");
  OXA_PCI_IDS other{OXA_MAKER_VENDOR_ID, 0x2A7F, 0, 0, 0};
  // An earlier call may have replaced the buffer size with a name length, so the size is stored
  // again.
  length = sizeof buffer;
  // An id without a name of its own is no error: the call succeeds with a generic name.
  EXPECT_EQ(_OxaModule2GetBrandingStringByIds(&other, buffer, &length), OXA_SUCCESS);
  EXPECT_STREQ(buffer, "Torq 10G Unknown Device");
}

}  // namespace
}  // namespace kavra_test
