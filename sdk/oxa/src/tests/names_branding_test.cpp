// Product names from the branding tables, flash part names and physical-layer
// names.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/module4_vendor_id.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashparts.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"

namespace {

// The name lookups share one convention that most tests here probe: the length goes in as the
// buffer size and comes back as the full name length without the terminator, so a name fits only
// if the size is at least one larger. The first tests read the branding tables and search them
// directly; later ones go through the public entries. For adapters, a fixture swaps in a family
// module that claims all locations, and fake operations supply the EEPROM word, flash name and
// physical-layer mask from globals or statics set beforehand.
constexpr OXA_STATUS kTooSmall = 0xC86A0002;

// Walks every table: names present, the default row last and never matching a
// real device, the ignored byte 0xFF.
TEST(BrandingTables, EveryTableEndsWithItsDefaultRow) {
  EXPECT_EQ(_OxaGetGenericBrandingTable().size(), 6u);
  // The module count is one past the last valid number and must give an empty table, not a read
  // beyond the end.
  EXPECT_TRUE(_OxaGetModuleBrandingTable(OXA_MODULE_COUNT).empty());
  // Runs one round further than the modules do; the extra round checks the generic table by the
  // same rules.
  for (OXA_MODULE_NUMBER module = 0; module <= OXA_MODULE_COUNT; ++module) {
    const auto table = module < OXA_MODULE_COUNT ? _OxaGetModuleBrandingTable(module)
                                                 : _OxaGetGenericBrandingTable();
    SCOPED_TRACE(::testing::Message() << "table " << module);
    // At least one real row plus the default row. The check is fatal because the loop below relies
    // on a last row.
    ASSERT_GE(table.size(), 2u);
    std::set<std::string> names;
    for (std::size_t index = 0; index < table.size(); ++index) {
      const OXA_BRANDING_ENTRY& row = table[index];
      SCOPED_TRACE(::testing::Message() << "row " << index);
      ASSERT_NE(row.ProductName, nullptr);
      EXPECT_GT(std::strlen(row.ProductName), 0u);
      EXPECT_EQ(row.Unused, 0xFF);
      // The insert reports false for a name already in the set, so a duplicate within one table
      // fails. The set is new for each table, so two tables may share a name.
      EXPECT_TRUE(names.insert(row.ProductName).second) << row.ProductName;
      const bool last = index + 1 == table.size();
      // Compares two booleans, so it fails both when the last row lacks the text and when an
      // earlier row has it.
      EXPECT_EQ(std::strstr(row.ProductName, "Unknown Device") != nullptr, last) << row.ProductName;
      // The module-4 family has a vendor id of its own.
      if (!last) EXPECT_EQ(row.VendorId, module == 4 ? OXA_MODULE4_VENDOR_ID : OXA_MAKER_VENDOR_ID);
    }
  }
}

struct FindCase {
  const char* what;
  OXA_PCI_IDS ids;
  const char* name;
};

class FindBrandingNameTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindBrandingNameTest, FirstMatchingRowElseTheDefault) {
  const FindCase& c = GetParam();
  const auto table = _OxaGetModuleBrandingTable(0);
  std::uint32_t length = 0;
  // The length is only a result here: the finder returns a pointer into the table and copies
  // nothing, so there is no buffer size to pass in.
  const char* name = _OxaFindBrandingName(&c.ids, &length, table.data(),
                                          static_cast<std::uint32_t>(table.size()));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, c.name);
  EXPECT_EQ(length, std::strlen(c.name));
}

constexpr std::uint16_t V = OXA_MAKER_VENDOR_ID;
// The ids are vendor, device, subsystem vendor, subsystem and revision. A row with an exact
// subsystem wins over the wildcard row for the same device. The revision 0x0102 finds the "rev 2"
// row, so only its low byte counts, while revision 3 falls through to the row without one.
INSTANTIATE_TEST_SUITE_P(
    Module0Rows, FindBrandingNameTest,
    ::testing::Values(
        FindCase{"exact subsystem", {V, 0x1A00, V, 0x0A00, 1}, "Torq Brenlow 1G Server Adapter"},
        FindCase{"other subsystem takes the wildcard row", {V, 0x1A00, V, 0x0B00, 1},
                 "Torq Brenlow 1G Network Connection"},
        FindCase{"revision row", {V, 0x1A08, 0x1234, 0x5678, 0x0102},
                 "Torq Brenlow 1G Quad Port Adapter (rev 2)"},
        FindCase{"other revision", {V, 0x1A08, 0x1234, 0x5678, 3},
                 "Torq Brenlow 1G Quad Port Adapter"},
        FindCase{"unknown device", {V, 0x1AFF, V, 0x0A00, 0}, "Torq 1G Unknown Device"},
        FindCase{"other vendor", {0x1234, 0x1A00, V, 0x0A00, 0}, "Torq 1G Unknown Device"}),
    [](const ::testing::TestParamInfo<FindCase>& info) {
      // Test names may not contain spaces, so the readable case text is turned into a valid name.
      std::string name = info.param.what;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

TEST(BrandingLookups, MissingArgumentsAreRefused) {
  char buffer[8];
  std::uint32_t length = sizeof(buffer);
  OXA_PCI_IDS ids{};
  OXA_DEVICE_LOCATION location{};
  const auto table = _OxaGetGenericBrandingTable();
  // The finder signals a bad argument with a null pointer, the string lookups below with status 1.
  EXPECT_EQ(_OxaFindBrandingName(nullptr, &length, table.data(), 6), nullptr);
  EXPECT_EQ(_OxaFindBrandingName(&ids, &length, table.data(), 0), nullptr);
  EXPECT_EQ(OxaGetBrandingStringFromIds(nullptr, buffer, &length), 1u);
  EXPECT_EQ(OxaGetBrandingStringFromIds(&ids, buffer, nullptr), 1u);
  EXPECT_EQ(OxaGetBrandingStringFromLocation(&location, nullptr, &length), 1u);
  EXPECT_EQ(_OxaGetBrandingStringFromTable(&location, buffer, &length, table.data(), 0), 1u);
  EXPECT_EQ(_OxaGetBrandingStringFromTable(&location, buffer, &length, nullptr, 6), 1u);
}

TEST(BrandingLookups, IdsNoModuleKnowsUseTheGenericTableAndRefuseASmallBuffer) {
  OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, 0x0F01, 0, 0, 0};
  const std::string name = "Torq Management Controller";
  char buffer[64];
  std::uint32_t length = sizeof(buffer);
  EXPECT_EQ(OxaGetBrandingStringFromIds(&ids, buffer, &length), 0u);
  EXPECT_EQ(buffer, name);
  // The name has 26 characters and the terminator is not counted, so a caller must add 1 to get
  // the size it needs.
  EXPECT_EQ(length, name.size());

  // Exactly as long as the name: no room for the terminator.
  length = static_cast<std::uint32_t>(name.size());
  // Filled with a visible character so that a missing terminator would show up in the comparison.
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(OxaGetBrandingStringFromIds(&ids, buffer, &length), kTooSmall);
  // A size of 26 leaves room for 25 characters and the terminator; the returned length still gives
  // the full 26.
  EXPECT_EQ(buffer, name.substr(0, name.size() - 1));
  EXPECT_EQ(length, name.size());
}

// The family modules' lookup by ids over their own table: the name cut to
// the buffer, the buffer's last byte always ending it, the full length given
// back, and a buffer without room for the terminator reported too small.
TEST(BrandingLookups, ModuleLookupByIdsCutsTheNameAndEndsTheBuffer) {
  const auto table = _OxaGetModuleBrandingTable(0);
  const auto rows = static_cast<std::uint32_t>(table.size());
  OXA_PCI_IDS ids{V, 0x1A00, V, 0x0A00, 1};
  const std::string name = "Torq Brenlow 1G Server Adapter";
  struct Case {
    std::uint32_t size;
    OXA_STATUS status;
    std::string text;  // the buffer's string afterwards ("" when untouched)
  };
  // The name has 30 characters, so 31 is the smallest size that fits and 30 already loses the last
  // one. With 5 bytes "Torq" and its terminator remain, and with 1 byte the terminator alone.
  const Case cases[] = {
      {64, 0u, name},
      {static_cast<std::uint32_t>(name.size()) + 1, 0u, name},
      {static_cast<std::uint32_t>(name.size()), kTooSmall, name.substr(0, name.size() - 1)},
      {5, kTooSmall, "Torq"},
      {1, kTooSmall, ""},
  };
  for (const Case& c : cases) {
    char buffer[80];
    std::memset(buffer, 'x', sizeof(buffer));
    std::uint32_t length = c.size;
    EXPECT_EQ(_OxaGetBrandingStringByIdsFromTable(&ids, buffer, &length, table.data(), rows), c.status)
        << c.size;
    EXPECT_EQ(std::string(buffer), c.text) << c.size;
    // Holds for the roomy case too: with size 64 the name ends at byte 30, yet byte 63 must also
    // be zero.
    EXPECT_EQ(buffer[c.size - 1], '\0') << c.size;
    // The array has 80 bytes and the largest size is 64, so this index stays inside it.
    EXPECT_EQ(buffer[c.size], 'x') << c.size << ": nothing written past the buffer";
    EXPECT_EQ(length, name.size()) << c.size;
  }
  // A zero-sized buffer is left alone and reported too small.
  char untouched[4] = {'x', 'x', 'x', 'x'};
  // Size 0 needs a case of its own: there is no last byte to end, and size - 1 would wrap around.
  std::uint32_t length = 0;
  EXPECT_EQ(_OxaGetBrandingStringByIdsFromTable(&ids, untouched, &length, table.data(), rows), kTooSmall);
  EXPECT_EQ(untouched[0], 'x');
  EXPECT_EQ(length, name.size());
  // Missing arguments or table.
  EXPECT_EQ(_OxaGetBrandingStringByIdsFromTable(nullptr, untouched, &length, table.data(), rows), 1u);
  EXPECT_EQ(_OxaGetBrandingStringByIdsFromTable(&ids, nullptr, &length, table.data(), rows), 1u);
  EXPECT_EQ(_OxaGetBrandingStringByIdsFromTable(&ids, untouched, nullptr, table.data(), rows), 1u);
  EXPECT_EQ(_OxaGetBrandingStringByIdsFromTable(&ids, untouched, &length, table.data(), 0), 1u);
}

TEST(BrandingLookups, LocationNoModuleClaimsGetsTheGenericDefaultCutToTheBuffer) {
  // Without a readable configuration header the ids are 0: the default row.
  OXA_DEVICE_LOCATION location{};
  location.LocationWord = 0x00000700;
  char buffer[8];
  std::uint32_t length = sizeof(buffer);
  EXPECT_EQ(OxaGetBrandingStringFromLocation(&location, buffer, &length), kTooSmall);
  // The name has 14 characters; 8 bytes take the first 7, which happens to be the whole first
  // word, and the terminator.
  EXPECT_STREQ(buffer, "Unknown");
  EXPECT_EQ(length, std::strlen("Unknown Device"));

  char roomy[32];
  length = sizeof(roomy);
  EXPECT_EQ(OxaGetBrandingStringFromLocation(&location, roomy, &length), 0u);
  EXPECT_STREQ(roomy, "Unknown Device");
}

// A family module 0 that claims every location and names it with a fixed name.
const char* g_family_name = "Torq Brenlow 1G Dual Port Server Adapter";
BOOLEAN ClaimAll(OXA_DEVICE_LOCATION*) { return TRUE; }
OXA_STATUS NameByLocation(OXA_DEVICE_LOCATION*, char* buffer, std::uint32_t* length) {
  // The length is both input and result, so the size is saved before it is overwritten below.
  const std::uint32_t size = *length;
  const auto name_length = static_cast<std::uint32_t>(std::strlen(g_family_name));
  std::strncpy(buffer, g_family_name, size);
  // strncpy writes no terminator when the name fills the buffer, so the last byte is set by hand.
  // The size must be at least 1.
  buffer[size - 1] = '\0';
  *length = name_length;
  // The name has 40 characters, so a size of 40 is still too small and 41 is the first that fits.
  return name_length >= size ? kTooSmall : 0;
}
std::uint16_t g_eeprom_word3 = 0;
OXA_STATUS ReadEeprom(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint16_t* value) {
  // Fails the test if any word other than 3 is read; the answer would mean nothing for another
  // offset.
  EXPECT_EQ(offset, 3u);
  *value = g_eeprom_word3;
  return 0;
}

class AdapterBrandingTest : public FakeFamilyAdapterTest {
 protected:
  void SetUp() override {
    FakeFamilyAdapterTest::SetUp();
    // Starts from a copy of module 0's real entries, so that only the two functions set below
    // differ from it.
    entries_ = *_OxaGetModuleEntries(0);
    entries_.IsLocationSupported = ClaimAll;
    entries_.GetBrandingStringByLocation = NameByLocation;
    _OxaReplaceModuleEntries(0, &entries_);
    // The record gets every id and the init flag that the second variant needs. A test can then
    // break one condition at a time and see the family's name return.
    const OXA_PCI_IDS& model = OXA_BRANDING_VARIANT_MODEL_IDS;
    record_->VendorId = model.VendorId;
    record_->DeviceId = model.DeviceId;
    record_->SubsystemVendorId = model.SubsystemVendorId;
    record_->SubsystemId = model.SubsystemId;
    record_->InitFlags = OXA_BRANDING_VARIANT_INIT_FLAG;
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadEeprom16>(record_->Operations, ReadEeprom);
    // Bit 11 is set, which selects the family's name. Tests that want the variant clear it.
    g_eeprom_word3 = 0x0800;
  }
  void TearDown() override {
    // The replacement is global, so it is withdrawn before the fixture goes away; otherwise later
    // tests would still find a module that claims every location.
    _OxaReplaceModuleEntries(0, nullptr);
    FakeFamilyAdapterTest::TearDown();
  }
  OXA_MODULE_ENTRIES entries_{};
};

TEST_F(AdapterBrandingTest, ClaimingFamilyNamesTheAdapter) {
  char buffer[64];
  std::uint32_t length = sizeof(buffer);
  EXPECT_EQ(OxaGetAdapterBrandingString(handle_, buffer, &length), 0u);
  EXPECT_STREQ(buffer, g_family_name);
  EXPECT_EQ(length, std::strlen(g_family_name));

  // The buffer really has 64 bytes, but only the length passed in counts.
  length = 10;
  EXPECT_EQ(OxaGetAdapterBrandingString(handle_, buffer, &length), kTooSmall);
  EXPECT_EQ(length, std::strlen(g_family_name));
  EXPECT_EQ(OxaGetAdapterBrandingString(nullptr, buffer, &length), 1u);
  EXPECT_EQ(OxaGetAdapterBrandingString(stranger_, buffer, &length), 1u);
  EXPECT_EQ(OxaGetAdapterBrandingString(handle_, buffer, nullptr), 1u);
}

TEST_F(AdapterBrandingTest, EepromSelectsTheSecondVariantOfTheOneModel) {
  char buffer[80];
  std::uint32_t length = sizeof(buffer);
  // Every bit except bit 11 is set, so the variant cannot depend on any other bit of the word.
  g_eeprom_word3 = 0xF7FF;   // bit 11 clear
  EXPECT_EQ(OxaGetAdapterBrandingString(handle_, buffer, &length), 0u);
  EXPECT_STREQ(buffer, OXA_BRANDING_VARIANT_NAME);
  EXPECT_EQ(length, std::strlen(OXA_BRANDING_VARIANT_NAME));

  // Without the init flag, or another model, the family's name stands.
  record_->InitFlags = 0;
  length = sizeof(buffer);
  EXPECT_EQ(OxaGetAdapterBrandingString(handle_, buffer, &length), 0u);
  EXPECT_STREQ(buffer, g_family_name);
  // The flag is put back before the subsystem id is changed, so the model is the only condition
  // that fails.
  record_->InitFlags = OXA_BRANDING_VARIANT_INIT_FLAG;
  record_->SubsystemId ^= 1;
  length = sizeof(buffer);
  EXPECT_EQ(OxaGetAdapterBrandingString(handle_, buffer, &length), 0u);
  EXPECT_STREQ(buffer, g_family_name);
}

TEST_F(AdapterBrandingTest, SecondVariantTooLongForTheBufferIsCutAndReported) {
  g_eeprom_word3 = 0;
  const auto name_length = static_cast<std::uint32_t>(std::strlen(OXA_BRANDING_VARIANT_NAME));
  // Large enough for the family's name, too small for the variant's.
  char buffer[48];
  ASSERT_LT(std::strlen(g_family_name), sizeof(buffer));
  ASSERT_GE(name_length, sizeof(buffer));
  std::uint32_t length = sizeof(buffer);
  // Logging has to be on before the call, as the message is checked afterwards.
  StartLog(0x800000);
  EXPECT_EQ(OxaGetAdapterBrandingString(handle_, buffer, &length), kTooSmall);
  EXPECT_EQ(std::string(buffer), std::string(OXA_BRANDING_VARIANT_NAME, sizeof(buffer) - 1));
  EXPECT_EQ(length, name_length);
  const std::string expected = "OxaGetAdapterBrandingString: Buffer is too small (" +
                               std::to_string(name_length) + ">=48)\n";
  EXPECT_EQ(CountOccurrences(Log(), expected), 1);
}

// Flash part names.

TEST(FlashPartNames, IdsOfAbsentFlashHaveNoName) {
  for (const std::uint16_t id : {0x0000, 0x9090, 0x9292, 0xE700, 0xFFFF}) {
    // Starts as a valid string, so the null check below proves that the function clears the
    // pointer on failure.
    const char* name = "stale";
    EXPECT_EQ(OxaGetFlashPartNameById(id, &name), 0xC86A200Du) << id;
    EXPECT_EQ(name, nullptr);
  }
  EXPECT_EQ(OxaGetFlashPartNameById(0xFFFF, nullptr), 0xC86A200Du);
}

TEST(FlashPartNames, IdsComeFromThePartTable) {
  const auto table = _OxaGetFlashPartTable();
  for (std::size_t index = 0; index < OXA_FLASH_PART_COUNT; ++index) {
    const OXA_FLASH_PART_ENTRY& row = table[index];
    // These two ids stand for absent flash and are refused even when a row carries them, as the
    // test above expects.
    if (row.id == 0xFFFF || row.id == 0x0000) continue;
    const char* name = nullptr;
    std::uint16_t id = row.id;
    // The expected row comes from the lookup and not from the loop, so the test also holds when
    // several rows share an id and the lookup picks one of them.
    const OXA_FLASH_PART_ENTRY* expected = nullptr;
    (void)_OxaFindFlashPart(&id, &expected);
    EXPECT_EQ(OxaGetFlashPartNameById(row.id, &name), 0u) << index;
    EXPECT_STREQ(name, expected->name) << index;
  }
  // An id no row lists is named by the generic row.
  const char* name = nullptr;
  EXPECT_EQ(OxaGetFlashPartNameById(0x7E7E, &name), 0u);
  EXPECT_STREQ(name, table[0].name);
}

class FlashNameTest : public FakeFamilyAdapterTest {};

TEST_F(FlashNameTest, IdentifiedPartNameOrNoFlash) {
  char buffer[64] = {};
  std::uint32_t length = sizeof(buffer);
  EXPECT_EQ(OxaGetFlashName(stranger_, buffer, &length), 0xC86A2001u);
  EXPECT_EQ(OxaGetFlashName(handle_, buffer, nullptr), 1u);

  // Once a part is identified, its applied name is used and the JEDEC id is not needed.
  record_->FlashInfo.Identified = 1;
  record_->FlashInfo.AppliedPart.name = "Applied Part 16M";
  EXPECT_EQ(OxaGetFlashName(handle_, buffer, &length), 0u);
  EXPECT_STREQ(buffer, "Applied Part 16M");
  EXPECT_EQ(length, 16u);

  length = 8;
  EXPECT_EQ(OxaGetFlashName(handle_, buffer, &length), kTooSmall);
  // 8 bytes take 7 of the 16 characters and the terminator.
  EXPECT_STREQ(buffer, "Applied");
  EXPECT_EQ(length, 16u);

  record_->FlashInfo.Identified = 0;
  record_->FlashInfo.JedecId = 0xFFFF;
  length = sizeof(buffer);
  EXPECT_EQ(OxaGetFlashName(handle_, buffer, &length), 0xC86A200Du);
  EXPECT_STREQ(buffer, "No FLASH");
  // On this path the text is written but the length stays as it was passed in, so callers may not
  // read it as the length of the text.
  EXPECT_EQ(length, sizeof(buffer));
}

TEST_F(FlashNameTest, FamilyAnswerStandsUnlessItHasNoName) {
  // Static so that the lambda, which must convert to a plain function pointer, can read it without
  // a capture.
  static OXA_STATUS answer = 0;
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashName>(
      record_->Operations, [](OXA_ADAPTER_HANDLE, char* buffer, std::uint32_t* length) {
        std::strcpy(buffer, "Family");
        *length = 6;
        return answer;
      });
  char buffer[32];
  std::uint32_t length = sizeof(buffer);
  // An error from the family's own function is handed back as it is. Only 0xC86A0003, used below,
  // makes the lookup go on to the applied part's name.
  answer = 0xC86A2052;
  EXPECT_EQ(OxaGetFlashName(handle_, buffer, &length), 0xC86A2052u);
  answer = 0xC86A0003;
  length = sizeof(buffer);
  record_->FlashInfo.Identified = 1;
  record_->FlashInfo.AppliedPart.name = "Applied";
  EXPECT_EQ(OxaGetFlashName(handle_, buffer, &length), 0u);
  EXPECT_STREQ(buffer, "Applied");
}

// Physical-layer names.

std::uint64_t g_layers = 0;
OXA_STATUS SupportedLayers(OXA_ADAPTER_HANDLE, std::uint64_t* mask) {
  *mask = g_layers;
  return 0;
}

struct LayerCase {
  std::uint64_t mask;
  const char* name;
};

class PhysicalLayerNameTest : public FakeFamilyAdapterTest,
                              public ::testing::WithParamInterface<LayerCase> {};

TEST_P(PhysicalLayerNameTest, MaskMustEqualAListedValue) {
  record_->Operations.GetSupportedPhysicalLayers =
      reinterpret_cast<OXA_OPERATION_ENTRY>(&SupportedLayers);
  g_layers = GetParam().mask;
  char buffer[64];
  std::uint32_t length = sizeof(buffer);
  EXPECT_EQ(OxaGetPhysicalLayerName(handle_, buffer, &length), 0u);
  EXPECT_STREQ(buffer, GetParam().name);
  EXPECT_EQ(length, std::strlen(GetParam().name));
  // A null buffer asks for the length only: it succeeds with a size of 0 and is not reported as
  // too small.
  length = 0;
  EXPECT_EQ(OxaGetPhysicalLayerName(handle_, nullptr, &length), 0u);
  EXPECT_EQ(length, std::strlen(GetParam().name));
}

// The whole mask has to match: 0x5 holds two of the bits of 0x7 but is not listed itself, so it
// gives "None", while 0 has a name of its own. The last two values lie above bit 31; cut to 32
// bits they would become 0 and wrongly give "Unknown".
INSTANTIATE_TEST_SUITE_P(
    Masks, PhysicalLayerNameTest,
    ::testing::Values(LayerCase{0x0, "Unknown"},
                      LayerCase{0x7, "10GBase-T / 1000Base-T / 100Base-TX"},
                      LayerCase{0x5, "None"}, LayerCase{0xA80, "10GBase-KR / 10GBase-KX4 / 1000Base-KX"},
                      LayerCase{0x80000000, "1000Base-SX"}, LayerCase{0x200000000, "5GBase-T"},
                      LayerCase{0x400000000, "None"}));

TEST_F(FakeFamilyAdapterTest, PhysicalLayerNameWithoutTheQueryIsUnknown) {
  char buffer[4];
  std::uint32_t length = sizeof(buffer);
  // The length pointer is required even though the buffer may be null.
  EXPECT_EQ(OxaGetPhysicalLayerName(handle_, nullptr, nullptr), 1u);
  EXPECT_EQ(OxaGetPhysicalLayerName(handle_, buffer, &length), kTooSmall);
  // "Unknown" has 7 characters; 4 bytes take three of them and the terminator, and the full 7 is
  // still reported.
  EXPECT_STREQ(buffer, "Unk");
  EXPECT_EQ(length, 7u);
}

}  // namespace
