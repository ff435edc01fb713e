// Which functions module 9 claims, the open with its register window and
// flash description, register access at the window's end, release and the
// failed opens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/oxa/adapters/module9/module9.h"
#include "sdk/oxa/adapters/module9/tests/yelt_module_rig.h"
#include "sdk/oxa/adapters/module9/yelt_device_ids.h"
#include "sdk/oxa/adapters/module9/yelt_i.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/machine.h"

namespace yelt_test {
namespace {

// Statuses compared as plain numbers, so a changed value in the library fails these tests.
constexpr OXA_STATUS kInvalidRegister = 0xC86A2006;
constexpr OXA_STATUS kNotImplemented = 0xC86A0003;
constexpr OXA_STATUS kInitFailed = 0xC86A2002;

struct ClaimCase {
  std::uint16_t vendor;
  std::uint16_t device;
  // 0 means that the module does not claim these ids; the support checks are derived from it.
  std::uint64_t mac_type;
};

class YeltClaims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(YeltClaims, HeaderIdsGiveTheFamilyMacType) {
  const ClaimCase& c = GetParam();
  std::uint8_t header[256] = {};
  // Ids sit low byte first in the configuration header, vendor at 0 and device at 2: device 0x9A01
  // is stored as 0x01, 0x9A.
  header[0] = static_cast<std::uint8_t>(c.vendor);
  header[1] = static_cast<std::uint8_t>(c.vendor >> 8);
  header[2] = static_cast<std::uint8_t>(c.device);
  header[3] = static_cast<std::uint8_t>(c.device >> 8);
  // The same ids go through the mac type, the header check and the ids check, which must agree on
  // whether the device is claimed.
  EXPECT_EQ(_OxaYeltGetMacTypeFromPci(header), c.mac_type);
  EXPECT_EQ(_OxaYeltIsDeviceSupported(header), c.mac_type != 0);
  OXA_PCI_IDS ids{c.vendor, c.device, 0, 0, 0};
  EXPECT_EQ(_OxaModule9IsDeviceIdSupported(&ids), c.mac_type != 0);
}

// Starting from the claimed pair, the other cases change one id at a time: two other device ids,
// then a foreign vendor. 0x90001 is how the adapter layer sees the family's own mac type 1.
INSTANTIATE_TEST_SUITE_P(Ids, YeltClaims,
                         ::testing::Values(ClaimCase{OXA_MAKER_VENDOR_ID, YELT_DEV_ID_UMBRITH, 0x90001},
                                           ClaimCase{OXA_MAKER_VENDOR_ID, 0x9A01, 0},
                                           ClaimCase{OXA_MAKER_VENDOR_ID, 0x8A00, 0},
                                           ClaimCase{0x1234, YELT_DEV_ID_UMBRITH, 0}));

TEST(YeltClaimLog, OnlyTheMakersIdsReachTheMacTypeDetection) {
  // Never opened here: the rig supplies the debug log that the counts are taken from.
  ModuleRig rig;
  std::uint8_t header[256] = {};
  header[0] = 0x34;
  header[1] = 0x12;
  header[2] = 0x00;
  header[3] = 0x9A;
  EXPECT_EQ(_OxaYeltGetMacTypeFromPci(header), 0u);
  // Vendor 0x1234 is turned away before yelt_set_mac_type logs anything, although the device id
  // 0x9A00 would match.
  EXPECT_EQ(Count(rig.Log(), "yelt_set_mac_type found mac_type"), 0u);
  header[0] = static_cast<std::uint8_t>(OXA_MAKER_VENDOR_ID);
  header[1] = static_cast<std::uint8_t>(OXA_MAKER_VENDOR_ID >> 8);
  header[2] = 0x01;
  EXPECT_EQ(_OxaYeltGetMacTypeFromPci(header), 0u);
  // With the maker's vendor id, device 0x9A01 does reach the detection, which logs type 0 and so
  // gives no claim.
  EXPECT_EQ(Count(rig.Log(), "yelt_set_mac_type found mac_type: 0\n"), 1u);
  header[2] = 0x00;
  EXPECT_EQ(_OxaYeltGetMacTypeFromPci(header), 0x90001u);
  EXPECT_EQ(Count(rig.Log(), "yelt_set_mac_type found mac_type: 1\n"), 1u);
}

class YeltModule : public ::testing::Test {
 protected:
  // Built closed: each test opens it with its own flags, or not at all.
  ModuleRig rig;
};

TEST_F(YeltModule, TheAdapterLayerFindsModuleNineAndItsProductName) {
  // A start value that is no expected answer, so the 9 below must come from the call.
  OXA_MODULE_NUMBER module = 99;
  ASSERT_TRUE(_OxaFindModuleForLocation(&rig.location(), &module));
  EXPECT_EQ(module, 9u);
  std::uint64_t mac_type = 0;
  EXPECT_EQ(_OxaModule9GetMacTypeFromLocation(&rig.location(), &mac_type), OXA_SUCCESS);
  EXPECT_EQ(mac_type, 0x90001u);
  EXPECT_FALSE(_OxaModule9IsDeviceIdInSpecialRange(&rig.location()));
  char name[96] = {};
  std::uint32_t length = sizeof name;
  ASSERT_EQ(_OxaModule9GetBrandingStringByLocation(&rig.location(), name, &length), OXA_SUCCESS);
  EXPECT_STREQ(name, "Torq Umbrith Network Connection");
}

TEST_F(YeltModule, OpenMapsTheThirdMemoryResourceAndFillsTheFamilyRecord) {
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  OXA_ADAPTER_STRUCTURE* record = rig.record();
  EXPECT_EQ(record->MacType, 0x90001u);
  EXPECT_EQ(OxaGetAdapterModuleNumber(rig.handle()), 9u);
  EXPECT_EQ(record->RegisterWindowPhysicalAddress, kBar2);
  EXPECT_EQ(record->SecondWindowAddress, 0u);
  const auto mappings = rig.machine().Mappings();
  // One mapping in all: the first two memory resources are listed in the device information but
  // are not mapped by the open.
  ASSERT_EQ(mappings.size(), 1u);
  EXPECT_EQ(mappings[0].physical_address, kBar2);
  EXPECT_EQ(mappings[0].length, 4096u);
  std::uint64_t physical = 0;
  // The virtual address is the return value and the physical one comes back through the pointer;
  // both must match what the open stored in the adapter record.
  EXPECT_EQ(_OxaYeltGetRegisterSetAddress(rig.handle(), &physical), reinterpret_cast<void*>(record->RegisterWindowAddress));
  EXPECT_EQ(physical, kBar2);

  const YELT_HW* hw = _OxaYeltHw(rig.handle());
  ASSERT_NE(hw, nullptr);
  // The family record points back to the adapter handle, and its register address is the same
  // mapping as the adapter record's window, not a second one.
  EXPECT_EQ(hw->back, rig.handle());
  EXPECT_EQ(reinterpret_cast<std::uint64_t>(hw->hw_addr), record->RegisterWindowAddress);
  EXPECT_EQ(hw->vendor_id, OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(hw->device_id, YELT_DEV_ID_UMBRITH);
  EXPECT_EQ(hw->subsystem_vendor_id, OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(hw->subsystem_device_id, 1u);
  EXPECT_EQ(hw->owner_id, 0u);  // yelt_init_hw is not called
  const std::string log = rig.Log();
  EXPECT_NE(log.find("Entering _OxaYeltInitializeAdapter\n"), std::string::npos);
  EXPECT_NE(log.find("Hardware physical address: 0x00000000'e0110000\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("yelt_init_hw"), std::string::npos);

  // The family has no queue, NVM or flash operations of its own.
  std::uint32_t words = 0;
  EXPECT_EQ(OxaInitializeAdminQ(rig.handle(), 8), kNotImplemented);
  EXPECT_EQ(OxaGetEepromSize(rig.handle(), &words), kNotImplemented);
  EXPECT_EQ(OxaStartAdapter(rig.handle()), kNotImplemented);
  // Reset reports success for this family, while start, admin queue and EEPROM size answer that
  // they are not implemented.
  EXPECT_EQ(OxaResetAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_TRUE(rig.model().stray_accesses().empty()) << rig.model().stray_accesses().front();
}

TEST_F(YeltModule, FlashFlagDescribesTheProtectedPartAndOnlyThen) {
  // Another flag bit alone must leave the flash description zeroed, compared byte by byte with an
  // empty record.
  ASSERT_EQ(rig.Open(0x08000000), OXA_SUCCESS);
  OXA_FLASH_INFO untouched{};
  EXPECT_EQ(std::memcmp(&rig.record()->FlashInfo, &untouched, sizeof untouched), 0);

  // Open closes the previous adapter first, so the record has to be fetched again after this call.
  ASSERT_EQ(rig.Open(0x40000000), OXA_SUCCESS);
  const OXA_FLASH_INFO& info = rig.record()->FlashInfo;
  EXPECT_EQ(info.JedecId, 0xFEFE);
  EXPECT_EQ(info.FlashSize, 0x100000u);
  EXPECT_EQ(info.ChipSize, 0x100000u);
  EXPECT_EQ(info.Identified, 0u);
  const OXA_FLASH_PART_ENTRY& part = info.AppliedPart;
  EXPECT_EQ(part.id, 0xFEFE);
  EXPECT_EQ(part.size, 0x100000u);
  EXPECT_EQ(part.small_sector, 0u);
  // 0x100000 bytes in sectors of 0x10000 make 16 large sectors; a small sector size of 0 means
  // that none is described.
  EXPECT_EQ(part.large_sector, 0x10000u);
  ASSERT_NE(part.name, nullptr);
  EXPECT_STREQ(part.name, "Protected Flash");
  EXPECT_EQ(part.strategy, OXA_FLASH_STRATEGY_PROTECTED);
  // The opcodes are joined by OR, so a single non-zero one among the five fails the check.
  EXPECT_EQ(part.chip_erase | part.small_erase | part.large_erase | part.read | part.program, 0);
  EXPECT_EQ(part.write_enable, 0);
  EXPECT_EQ(part.unprotect, 0);
  std::uint32_t size = 0;
  // The size comes from the description that the open filled in; no flash part was identified, as
  // Identified is 0.
  EXPECT_EQ(OxaGetFlashSize(rig.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 0x100000u);
}

// Offsets at and past the 4 KB window's end, through the public wrappers.
struct RegisterCase {
  std::uint32_t offset;
  // Expected from both the write and the read at this offset.
  OXA_STATUS status;
};

class YeltRegisters : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(YeltRegisters, AccessStaysInsideTheWindow) {
  const RegisterCase& c = GetParam();
  ModuleRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // The window's last dword, written from the device side, must not change
  // through a refused access.
  ASSERT_TRUE(rig.machine().WritePhysical(kBar2 + 4092, 4, 0x11223344u));
  // The write comes first so that, on success, the read has a known value to return and the model
  // can confirm that it reached the device.
  EXPECT_EQ(OxaWriteMacRegister32(rig.handle(), c.offset, 0xA5A5A5A5u), c.status);
  std::uint32_t value = 0;
  EXPECT_EQ(OxaReadMacRegister32(rig.handle(), c.offset, &value), c.status);
  if (c.status == OXA_SUCCESS) {
    EXPECT_EQ(value, 0xA5A5A5A5u);
    EXPECT_EQ(rig.model().Register(c.offset), 0xA5A5A5A5u);
  } else {
    // Watching the last dword catches a refused write that was clamped to the window's end or
    // reached partly into it: offset 4093 would overlap three of its bytes.
    EXPECT_EQ(rig.model().Register(4092), 0x11223344u);
  }
  // A missing output pointer gives the same status at valid and invalid offsets alike, so it takes
  // precedence over the range check.
  EXPECT_EQ(_OxaYeltReadMacRegister32(rig.handle(), c.offset, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(rig.model().stray_accesses().empty()) << rig.model().stray_accesses().front();
}

// A 4-byte access fits up to 4092, since 4092 + 4 = 4096; 4093 and 4095 would straddle the end.
// 0xFFFFFFFF + 4 wraps to 3 in 32 bits, so a range check that adds in that width would let it
// through.
INSTANTIATE_TEST_SUITE_P(Offsets, YeltRegisters,
                         ::testing::Values(RegisterCase{0x880, OXA_SUCCESS}, RegisterCase{4092, OXA_SUCCESS},
                                           RegisterCase{4093, kInvalidRegister}, RegisterCase{4095, kInvalidRegister},
                                           RegisterCase{4096, kInvalidRegister},
                                           RegisterCase{0xFFFFFFFFu, kInvalidRegister}));

TEST_F(YeltModule, ReadsComeFromTheThirdBar) {
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Written from the device side at the physical address, so the value can come back only if the
  // window really maps the third BAR.
  ASSERT_TRUE(rig.machine().WritePhysical(kBar2 + 0x884, 4, 0x0A0B0C0Du));
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadMacRegister32(rig.handle(), 0x884, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x0A0B0C0Du);
}

TEST_F(YeltModule, ReleaseCyclesLeaveNoMappingAndNoFamilyRecord) {
  OxaSetDebugPrintMask(0);  // the log of 200 opens is not looked at
  // Through the adapter layer: its release reaches the module's.
  for (int cycle = 0; cycle < 10; ++cycle) {
    ASSERT_EQ(rig.Open(0x40000000), OXA_SUCCESS) << cycle;
    ASSERT_EQ(rig.MappingCount(), 1u) << cycle;
    rig.Close();
    ASSERT_EQ(rig.MappingCount(), 0u) << cycle;
  }
  // The module's own open and release on one adapter record.
  ASSERT_EQ(rig.Open(0x40000000), OXA_SUCCESS);
  // The module's release gives back the family record and the mapping but keeps the adapter
  // record, so this pointer and the handle stay usable through all the cycles.
  OXA_ADAPTER_STRUCTURE* record = rig.record();
  OXA_ADAPTER_HANDLE handle = rig.handle();
  for (int cycle = 0; cycle < 200; ++cycle) {
    ASSERT_EQ(_OxaYeltReleaseAdapter(handle), OXA_SUCCESS);
    ASSERT_EQ(record->FamilyRecord, nullptr) << cycle;
    ASSERT_EQ(record->RegisterWindowAddress, 0u) << cycle;
    ASSERT_EQ(rig.MappingCount(), 0u) << cycle;
    // Works on the record that the handle already names and fills its family part anew; it takes
    // no new adapter record.
    ASSERT_EQ(_OxaYeltInitializeAdapter(&rig.location(), &rig.info(), &handle, 0x40000000), OXA_SUCCESS) << cycle;
    ASSERT_NE(record->FamilyRecord, nullptr) << cycle;
    ASSERT_EQ(rig.MappingCount(), 1u) << cycle;
  }
  // The last cycle ended with an open, so the adapter layer still has one mapping to give back.
  rig.Close();
  EXPECT_EQ(rig.MappingCount(), 0u);
}

TEST_F(YeltModule, FailedOpenWithoutRegisterWindowGivesEverythingBack) {
  // Must come before the open, which reads the resource list once to find its window.
  rig.DropRegisterResource();
  ASSERT_EQ(rig.Open(0x40000000), kInitFailed);
  EXPECT_NE(rig.Log().find("Register set address is NULL. Cannot continue init\n"), std::string::npos);
  // The handle is kept after a failed open, so the record can still be inspected here; the rig's
  // Close releases it later.
  EXPECT_EQ(rig.record()->FamilyRecord, nullptr);
  EXPECT_EQ(rig.record()->RegisterWindowAddress, 0u);
  EXPECT_EQ(rig.MappingCount(), 0u);
  OXA_FLASH_INFO untouched{};
  // The open asked for the flash description with 0x40000000, yet nothing of it may remain after
  // the failure.
  EXPECT_EQ(std::memcmp(&rig.record()->FlashInfo, &untouched, sizeof untouched), 0);
}

TEST_F(YeltModule, FailedOpenOfIdsWithoutMacTypeGivesTheRecordBack) {
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* record = rig.record();
  // Releases the module's part alone, so the adapter record stays taken and can be given to the
  // open routine again.
  ASSERT_EQ(_OxaYeltReleaseAdapter(rig.handle()), OXA_SUCCESS);
  // The open routine run on the record again, with ids of no yelt device.
  record->DeviceId = 0x9A01;
  OXA_ADAPTER_HANDLE handle = rig.handle();
  // The device information still carries the good ids. The failure shows that detection goes by
  // the ids in the adapter record.
  EXPECT_EQ(_OxaYeltInitializeAdapter(&rig.location(), &rig.info(), &handle, 0), kInitFailed);
  // The value left by the first, successful open must not survive the failed one.
  EXPECT_EQ(record->MacType, 0u);
  EXPECT_EQ(record->FamilyRecord, nullptr);
  EXPECT_EQ(rig.MappingCount(), 0u);
  EXPECT_EQ(_OxaYeltInitializeAdapter(&rig.location(), nullptr, &handle, 0), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaYeltInitializeAdapter(&rig.location(), &rig.info(), nullptr, 0), OXA_INVALID_PARAMETER);
  // A valid pointer to an empty handle gets a status of its own, different from the one for a null
  // pointer.
  OXA_ADAPTER_HANDLE none = nullptr;
  EXPECT_EQ(_OxaYeltInitializeAdapter(&rig.location(), &rig.info(), &none, 0), 0xC86A2001u);
}

}  // namespace
}  // namespace yelt_test
