// Family-module registry and dispatch: the registered modules claim nothing
// yet; a fake family module stands in for real ones to show the order of the
// questions, the signature check and the road from a claimed location to the
// family's operation entries.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "sdk/oxa/adapters/module2/module2.h"
#include "sdk/oxa/adapters/module4/module4.h"
#include "sdk/oxa/adapters/module7/module7.h"
#include "sdk/oxa/src/devicemodule_i.h"



namespace {

// Checks how the registry finds the family module for a device and forwards calls to it. The first
// tests use the registered modules, which claim no device; the later ones swap in a fake for every
// module number. The fakes share one global state that sets their answers and records which of
// them were asked, so tests can compare the order of calls. The fixture resets that state before
// installing the fakes and puts the real modules back afterwards. The last test goes from a
// claimed location through initialization to a register read made through the operation table.
OXA_DEVICE_LOCATION MakeLocation(std::uint32_t bus) {
  OXA_DEVICE_LOCATION location{};
  location.LocationWord = OxaPackLocationWord(0, bus, 0, 0);
  location.FormMarker = OXA_DEVICE_LOCATION_MARKER;
  return location;
}

TEST(RegisteredModules, ClaimNothingButAnswerTheirFixedQuestions) {
  OXA_DEVICE_LOCATION location = MakeLocation(1);
  OXA_PCI_IDS ids = {0x1F5A, 0x1234, 0x1F5A, 0x0001, 0x02};
  // An unlikely start value, to show that a failed search leaves the out parameter alone.
  OXA_MODULE_NUMBER module = 77;
  EXPECT_FALSE(_OxaFindModuleForLocation(&location, &module));
  EXPECT_FALSE(_OxaFindModuleForDeviceIds(&ids, &module));
  EXPECT_EQ(module, 77u);
  // A MAC type of 0 means that no module claimed the location.
  EXPECT_EQ(_OxaGetMacTypeFromLocation(&location), 0u);
  EXPECT_FALSE(_OxaIsDeviceIdInSpecialRange(&location));
  EXPECT_FALSE(_OxaIsLocationSupportedByValidModule(&location));
  OXA_DEVICE_INFO info{};
  EXPECT_EQ(_OxaModuleGetVirtualDeviceInformation(&location, &info), 0xC86A201Fu);

  for (OXA_MODULE_NUMBER number = 0; number < OXA_MODULE_COUNT; ++number) {
    SCOPED_TRACE(number);
    EXPECT_TRUE(_OxaModuleIsEnabled(number));
    // The signature a module reports must equal its row in this table, otherwise initialization is
    // refused.
    EXPECT_EQ(_OxaModuleGetSignature(number), OXA_MODULE_SIGNATURE_TABLE[number]);
    OXA_ADAPTER_HANDLE handle = nullptr;
    EXPECT_EQ(_OxaModuleInitializeAdapter(&location, &info, &handle, 0, number), 0xC86A201Fu);
    // A refused initialization must not leave a handle behind.
    EXPECT_EQ(handle, nullptr);
    char name[64] = "untouched";
    std::uint32_t length = sizeof name;
    EXPECT_EQ(_OxaModuleGetBrandingStringByLocation(&location, name, &length, number), 0xC86A201Fu);
    EXPECT_EQ(_OxaGetModuleEntries(number)->Reserved(1, 2), 0u);
  }
  EXPECT_EQ(_OxaModuleBroadcastReserved(1, 2), 0u);
}

TEST(RegisteredModules, Modules2And4GiveTheirConstantMacTypesWithoutReading) {
  OXA_DEVICE_LOCATION location = MakeLocation(9);
  std::uint64_t mac_type = 0xFFFF;
  EXPECT_EQ(_OxaModule2GetMacTypeFromLocation(&location, &mac_type), 0u);
  // The module number sits above bit 16 and the type below it, so 0x20001 is type 1 of module 2.
  EXPECT_EQ(mac_type, 0x20001u);
  // A null location is fine for this entry, as the constant does not depend on it.
  EXPECT_EQ(_OxaModule4GetMacTypeFromLocation(nullptr, &mac_type), 0u);
  EXPECT_EQ(mac_type, 0x40001u);
  // Asked directly, module 7 says yes, yet the dispatcher said no in the test above, because it
  // follows only a module that claims the location.
  EXPECT_TRUE(_OxaModule7IsDeviceIdInSpecialRange(&location));
  EXPECT_EQ(OxaGetMacTypeModule(static_cast<OXA_MAC_TYPE>(mac_type)), 4u);
}

TEST(RegisteredModules, NumbersAboveNineAreRefused) {
  OXA_DEVICE_LOCATION location = MakeLocation(1);
  OXA_PCI_IDS ids{};
  OXA_DEVICE_INFO info{};
  OXA_ADAPTER_HANDLE handle = nullptr;
  char name[8];
  std::uint32_t length = sizeof name;
  // 10 is the first number past the last module, and 0xFFFFFFFF shows that very large numbers are
  // refused too.
  for (OXA_MODULE_NUMBER number : {10u, 11u, 0xFFFFFFFFu}) {
    EXPECT_EQ(_OxaModuleInitializeAdapter(&location, &info, &handle, 0, number), 0xC86A201Fu);
    EXPECT_EQ(_OxaModuleGetBrandingStringByLocation(&location, name, &length, number), 0xC86A201Fu);
    EXPECT_EQ(_OxaModuleGetBrandingStringByIds(&ids, name, &length, number), 0xC86A201Fu);
    EXPECT_FALSE(_OxaModuleIsLocationSupported(&location, number));
    EXPECT_FALSE(_OxaModuleIsDeviceIdSupported(&ids, number));
    EXPECT_FALSE(_OxaModuleIsEnabled(number));
    EXPECT_EQ(_OxaModuleGetSignature(number), 0u);
    EXPECT_EQ(_OxaGetModuleEntries(number), nullptr);
    // An unknown number cannot be replaced; null comes back and nothing is installed.
    EXPECT_EQ(_OxaReplaceModuleEntries(number, nullptr), nullptr);
  }
}

// What the fake modules were asked, and how they answer.
struct FakeState {
  // The arrays are indexed by module number, so each fake reads only its own element.
  bool claims[OXA_MODULE_COUNT] = {};
  std::uint32_t signature[OXA_MODULE_COUNT] = {};
  BOOLEAN special[OXA_MODULE_COUNT] = {};
  // Returned by each fake's GetMacTypeFromLocation; a nonzero value plays a failing entry.
  OXA_STATUS mac_status = 0;
  std::vector<OXA_MODULE_NUMBER> asked;        // IsLocationSupported / IsDeviceIdSupported
  std::vector<OXA_MODULE_NUMBER> reserved;     // Reserved
  std::vector<OXA_MODULE_NUMBER> initialized;  // InitializeAdapter
  // Must match the bus of claimed_ in the fixture, or no fake would claim it.
  std::uint32_t claimed_bus = 0x42;
  // Kept only to compare addresses. It points to the location passed for the one call, so it must
  // not be read later.
  const OXA_DEVICE_LOCATION* init_location = nullptr;
  std::uint32_t init_flags = 0;
};
// Module entries are plain functions without a context pointer, so their shared state has to be
// global. SetUp replaces it before each test of the fixture.
FakeState g_fake;

// Mixes the offset with the record's MAC type, so a right result proves that both the argument and
// the right record got here. Offset 0x10 with type 0x20003 gives 0x20013.
OXA_STATUS FamilyReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                   std::uint32_t* value) {
  *value = offset ^ static_cast<std::uint32_t>(OxaGetAdapterStructure(handle)->MacType);
  return 0;
}

// Fills the operation table as a family would, and stores itself in it as the
// SetupFunctionPointers entry.
OXA_STATUS FamilySetup(OXA_ADAPTER_STRUCTURE* record, std::uint32_t) {
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::SetupFunctionPointers>(record->Operations,
                                                                    &FamilySetup);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(record->Operations,
                                                                &FamilyReadMacRegister32);
  return 0;
}

// The module number is a template argument because a plain function pointer carries no data; each
// number gets its own set of functions.
template <OXA_MODULE_NUMBER N>
struct FakeModule {
  static BOOLEAN IsLocationSupported(OXA_DEVICE_LOCATION* location) {
    // Logged before the answer is worked out, so modules that decline appear in the order as well.
    g_fake.asked.push_back(N);
    return g_fake.claims[N] && location != nullptr &&
           OxaLocationBus(location->LocationWord) == g_fake.claimed_bus;
  }
  static BOOLEAN IsDeviceIdSupported(OXA_PCI_IDS* ids) {
    g_fake.asked.push_back(N);
    // Ids carry no bus number, so this question uses a fixed device id instead of claimed_bus.
    return g_fake.claims[N] && ids != nullptr && ids->DeviceId == 0xD00D;
  }
  static OXA_STATUS InitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO*,
                                      OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
    // Logged before any check, so an empty list proves that this entry was not entered at all.
    g_fake.initialized.push_back(N);
    // Asking again here also adds N to the asked list, which matters to a test that compares that
    // list after an initialization.
    if (!IsLocationSupported(location)) return 0xC86A201F;
    g_fake.init_location = location;
    g_fake.init_flags = init_flags;
    // The caller has already allocated the record, and the module fills it in without creating
    // one.
    OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(*handle);
    record->MacType = OxaMakeMacType(N, 3);
    return FamilySetup(record, init_flags);
  }
  static OXA_STATUS GetBrandingStringByLocation(OXA_DEVICE_LOCATION*, char*, std::uint32_t*) {
    return 0;
  }
  static OXA_STATUS GetBrandingStringByIds(OXA_PCI_IDS*, char*, std::uint32_t*) { return 0; }
  static BOOLEAN IsModuleEnabled() { return TRUE; }
  static std::uint32_t GetModuleSignature() { return g_fake.signature[N]; }
  static OXA_STATUS Reserved(std::uint64_t, std::uint64_t) {
    g_fake.reserved.push_back(N);
    return 5;   // ignored by the broadcast
  }
  static OXA_STATUS GetVirtualDeviceInformation(OXA_DEVICE_LOCATION*, OXA_DEVICE_INFO* info) {
    // The module number is part of the id, so the result tells which fake answered: module 5 gives
    // 0x105.
    info->DeviceId = static_cast<std::uint16_t>(0x100 + N);
    return 0;
  }
  static OXA_STATUS GetMacTypeFromLocation(OXA_DEVICE_LOCATION*, std::uint64_t* mac_type) {
    *mac_type = OxaMakeMacType(N, 7);
    // The type is written even when the status reports a failure, so the dispatcher must drop it
    // by looking at the status.
    return g_fake.mac_status;
  }
  static BOOLEAN IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION*) { return g_fake.special[N]; }

  // The initializers go by position and must follow the member order of the structure.
  // IsLocationSupported and IsDeviceIdInSpecialRange have the same signature, so swapping them
  // would still compile. The table is static, so the pointer given to the registry stays valid.
  static constexpr OXA_MODULE_ENTRIES kEntries = {
      IsLocationSupported, IsDeviceIdSupported,     InitializeAdapter,
      GetBrandingStringByLocation, GetBrandingStringByIds, IsModuleEnabled,
      GetModuleSignature,  Reserved,                GetVirtualDeviceInformation,
      GetMacTypeFromLocation, IsDeviceIdInSpecialRange,
  };
};

// Expands into one replacement call per number in the sequence, from 0 up to the module count less
// one.
template <OXA_MODULE_NUMBER... N>
void InstallFakes(std::integer_sequence<OXA_MODULE_NUMBER, N...>) {
  (_OxaReplaceModuleEntries(N, &FakeModule<N>::kEntries), ...);
}

class FakeModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeState{};
    // Every fake starts with a valid signature, so a test that needs a mismatch only has to change
    // one.
    for (OXA_MODULE_NUMBER n = 0; n < OXA_MODULE_COUNT; ++n) {
      g_fake.signature[n] = OXA_MODULE_SIGNATURE_TABLE[n];
    }
    InstallFakes(std::make_integer_sequence<OXA_MODULE_NUMBER, OXA_MODULE_COUNT>{});
  }
  void TearDown() override {
    // Passing null puts the registered entries back. Without it the fakes would stay in the
    // registry for later tests.
    for (OXA_MODULE_NUMBER n = 0; n < OXA_MODULE_COUNT; ++n) _OxaReplaceModuleEntries(n, nullptr);
    EXPECT_FALSE(_OxaModuleIsLocationSupported(&claimed_, 3));   // the real module is back
  }
  OXA_DEVICE_LOCATION claimed_ = MakeLocation(0x42);
  OXA_DEVICE_LOCATION unclaimed_ = MakeLocation(0x43);
};

TEST_F(FakeModuleTest, LowestClaimingNumberWinsAndLaterModulesAreNotAsked) {
  // Two modules claim the same location; the search goes upward and stops at 3, so 6 is not
  // reached.
  g_fake.claims[6] = g_fake.claims[3] = true;
  OXA_MODULE_NUMBER module = 99;
  ASSERT_TRUE(_OxaFindModuleForLocation(&claimed_, &module));
  EXPECT_EQ(module, 3u);
  EXPECT_EQ(g_fake.asked, (std::vector<OXA_MODULE_NUMBER>{0, 1, 2, 3}));

  g_fake.asked.clear();
  OXA_PCI_IDS ids = {0x1F5A, 0xD00D, 0, 0, 0};
  ASSERT_TRUE(_OxaFindModuleForDeviceIds(&ids, nullptr));   // out pointer optional
  EXPECT_EQ(g_fake.asked, (std::vector<OXA_MODULE_NUMBER>{0, 1, 2, 3}));

  g_fake.asked.clear();
  module = 99;
  EXPECT_FALSE(_OxaFindModuleForLocation(&unclaimed_, &module));
  EXPECT_EQ(module, 99u);
  // When nobody claims the location, all ten modules have been asked.
  EXPECT_EQ(g_fake.asked.size(), 10u);
}

TEST_F(FakeModuleTest, SpecialRangeAsksInItsOwnOrder) {
  g_fake.claims[0] = g_fake.claims[4] = true;
  g_fake.special[0] = TRUE;
  g_fake.special[4] = FALSE;
  EXPECT_FALSE(_OxaIsDeviceIdInSpecialRange(&claimed_));   // module 4's answer, not 0's
  // The order is 5, 3, 2, 1, 4, so module 4 is reached before module 0. The first claiming
  // module's answer is final, even when it is FALSE.
  EXPECT_EQ(g_fake.asked, (std::vector<OXA_MODULE_NUMBER>{5, 3, 2, 1, 4}));
  g_fake.special[4] = TRUE;
  EXPECT_TRUE(_OxaIsDeviceIdInSpecialRange(&claimed_));
  EXPECT_FALSE(_OxaIsDeviceIdInSpecialRange(nullptr));
}

TEST_F(FakeModuleTest, SignatureMismatchRunsNothingOfTheModule) {
  g_fake.claims[3] = true;
  // Flipping a single bit is enough for a mismatch.
  g_fake.signature[3] ^= 1;
  OXA_DEVICE_INFO info{};
  OXA_ADAPTER_HANDLE handle = nullptr;
  // This status differs from 0xC86A201F, which stands for a module that is unknown or does not
  // claim the device.
  EXPECT_EQ(_OxaModuleInitializeAdapter(&claimed_, &info, &handle, 0, 3), 0xC86A201Eu);
  EXPECT_TRUE(g_fake.initialized.empty());
  EXPECT_FALSE(_OxaIsLocationSupportedByValidModule(&claimed_));   // passed over
  g_fake.claims[8] = true;
  EXPECT_TRUE(_OxaIsLocationSupportedByValidModule(&claimed_));    // a later valid one counts
  EXPECT_EQ(g_fake.initialized.size(), 0u);
}

TEST_F(FakeModuleTest, MacTypeAndVirtualInformationComeFromTheClaimingModule) {
  g_fake.claims[5] = true;
  // Module 5 with type 7 gives 5 * 0x10000 + 7 = 0x50007.
  EXPECT_EQ(_OxaGetMacTypeFromLocation(&claimed_), 0x50007u);
  EXPECT_EQ(_OxaGetMacTypeFromLocation(&unclaimed_), 0u);
  g_fake.mac_status = 0xC86A4002;
  EXPECT_EQ(_OxaGetMacTypeFromLocation(&claimed_), 0u);   // a failing entry gives 0

  OXA_DEVICE_INFO info{};
  EXPECT_EQ(_OxaModuleGetVirtualDeviceInformation(&claimed_, &info), 0u);
  EXPECT_EQ(info.DeviceId, 0x105);
  EXPECT_EQ(_OxaModuleGetVirtualDeviceInformation(&unclaimed_, &info), 0xC86A201Fu);
}

TEST_F(FakeModuleTest, BroadcastCallsEveryReservedEntryInOrder) {
  // Each fake returns 5, yet the broadcast answers 0 and goes on to the next module.
  EXPECT_EQ(_OxaModuleBroadcastReserved(3, 4), 0u);
  EXPECT_EQ(g_fake.reserved, (std::vector<OXA_MODULE_NUMBER>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(FakeModuleTest, ClaimingFamilyFillsTheTableReachedThroughTheWrapper) {
  g_fake.claims[2] = true;
  OXA_MODULE_NUMBER module = 0;
  ASSERT_TRUE(_OxaFindModuleForLocation(&claimed_, &module));
  ASSERT_EQ(module, 2u);

  OXA_ADAPTER_STRUCTURE* record = nullptr;
  ASSERT_EQ(_OxaAllocateAdapterStructure(&claimed_, &record), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(record);
  record->HandleSignature = _OxaComputeAdapterHandleSignature(handle);
  OXA_DEVICE_INFO info{};

  // The handle already belongs to the allocated record when the module gets it. The flags are
  // expected to arrive unchanged.
  ASSERT_EQ(_OxaModuleInitializeAdapter(&claimed_, &info, &handle, 0x80000004, module), 0u);
  EXPECT_EQ(g_fake.initialized, (std::vector<OXA_MODULE_NUMBER>{2}));
  // The module worked on a copy of the location.
  EXPECT_NE(g_fake.init_location, &claimed_);
  EXPECT_EQ(g_fake.init_flags, 0x80000004u);
  EXPECT_EQ(record->MacType, 0x20003u);
  EXPECT_NE(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::SetupFunctionPointers>(record->Operations),
            nullptr);

  std::uint32_t value = 0;
  EXPECT_EQ((_OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(
                handle, __FILE__, __LINE__, true, 0x10u, &value)),
            0u);
  // 0x10 XOR 0x20003 is 0x20013, which requires the MAC type set during initialization.
  EXPECT_EQ(value, 0x10u ^ 0x20003u);

  EXPECT_TRUE(_OxaFreeAdapterStructure(record));
  // The same handle is refused once its record is freed, before the operation entry is looked at.
  EXPECT_EQ((_OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(
                handle, __FILE__, __LINE__, true, 0x10u, &value)),
            0xC86A2001u);
}

}  // namespace
