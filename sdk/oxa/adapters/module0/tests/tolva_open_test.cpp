// The 1G adapter open and release: MAC ids, the init-flag rules, the
// register-path fallback, what a failed open leaves behind, queue counts,
// supported offloads and the default link settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module0/module0.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sim/devices/tolva_model.h"
#include "sim/pci.h"

namespace {

using tolva_test::ModuleRig;

// Bit 29 of the init flags on its own. The tests pass it where an open should leave transmit and
// receive alone; a release after such an open frees its records without resetting the hardware.
constexpr std::uint32_t kEeprom = 0x20000000;
using tolva_test::kTxRx;

// Builds a zeroed PCI header image with only the two ids filled in, each stored low byte first as
// configuration space holds them: vendor 0x8086 becomes 0x86 at offset 0 and 0x80 at offset 1.
// Whatever a test does not set afterwards reads as zero. The image size must reach at least offset
// 47, because the hardware record test writes the subsystem ids there by plain indexing.
std::vector<std::uint8_t> Header(std::uint16_t vendor, std::uint16_t device) {
  std::vector<std::uint8_t> header(OXA_PCI_HEADER_IMAGE_SIZE, 0);
  header[0] = static_cast<std::uint8_t>(vendor);
  header[1] = static_cast<std::uint8_t>(vendor >> 8);
  header[2] = static_cast<std::uint8_t>(device);
  header[3] = static_cast<std::uint8_t>(device >> 8);
  return header;
}

// ---- MAC ids ----

// Hardware MAC type -> OXA id, as the family's id list gives it.
constexpr std::uint32_t kIdOfMacType[38] = {0,  1,  3,  6,  7,  8,  8,  8,  8,  11, 11, 13, 13,
                                            20, 20, 30, 31, 31, 40, 50, 51, 52, 53, 54, 55, 57,
                                            58, 59, 60, 62, 64, 65, 67, 68, 69, 70, 63, 66};

// The device table's own mac_type indexes kIdOfMacType without a range check, so a type above 37
// needs a longer table before it enters the family list. Several types share an id (5 to 8 all
// give 8), so an id cannot be turned back into its type.
TEST(TolvaMacId, EveryDeviceIdOfTheFamilyGivesTheIdOfItsMacType) {
  for (const OMBEL_DEVICE_ID_ENTRY& entry : OMBEL_DEVICE_ID_TABLE) {
    const auto header = Header(OXA_MAKER_VENDOR_ID, entry.device_id);
    // The null second argument asks for the id alone, and the function has to answer without a
    // hardware record to fill.
    EXPECT_EQ(_OxaTolvaGetMacIdFromPci(header.data(), nullptr), kIdOfMacType[entry.mac_type])
        << "device 0x" << std::hex << entry.device_id << " type " << std::dec << entry.mac_type;
  }
}

// The type is signed so that a row can also ask for -1, which lies below the valid range.
struct MacTypeCase {
  std::int32_t mac_type;
  std::uint32_t id;
};

class TolvaMacTypeMapping : public testing::TestWithParam<MacTypeCase> {};

TEST_P(TolvaMacTypeMapping, MapsTheHardwareMacType) {
  EXPECT_EQ(_OxaTolvaMacIdFromMacType(GetParam().mac_type), GetParam().id);
}

// These are the rows where the mapping does not simply climb. Types 5 to 8 collapse into id 8, and
// types 36 and 37 drop back to 63 and 66 after type 35 gave 70. 38 and -1 lie just outside the
// range 0 to 37 and give 0, the same answer as type 0, so 0 has to be read as "no id".
INSTANTIATE_TEST_SUITE_P(Edges, TolvaMacTypeMapping,
                         testing::Values(MacTypeCase{37, 66}, MacTypeCase{32, 67}, MacTypeCase{5, 8},
                                         MacTypeCase{6, 8}, MacTypeCase{7, 8}, MacTypeCase{8, 8},
                                         MacTypeCase{36, 63}, MacTypeCase{35, 70}, MacTypeCase{0, 0},
                                         MacTypeCase{38, 0}, MacTypeCase{-1, 0}));

TEST(TolvaMacId, TheHardwareRecordKeepsTheIdsAndTheMacType) {
  auto header = Header(OXA_MAKER_VENDOR_ID, OMBEL_DEV_ID_GASPO_SFP);
  header[8] = 3;      // revision
  // The low byte comes first again: 0x34 followed by 0x12 must read as 0x1234. Using different
  // bytes in each half makes a swapped order show up as 0x3412.
  header[44] = 0x34;  // subsystem vendor
  header[45] = 0x12;
  header[46] = 0x78;  // subsystem
  header[47] = 0x56;
  OMBEL_HW hw{};
  // One call does both jobs here: it returns the id and fills the record that the checks below
  // read.
  EXPECT_EQ(_OxaTolvaGetMacIdFromPci(header.data(), &hw), 67u);
  EXPECT_EQ(hw.mac.type, OMBEL_MAC_GASPO);
  EXPECT_EQ(hw.device_id, OMBEL_DEV_ID_GASPO_SFP);
  EXPECT_EQ(hw.revision_id, 3);
  EXPECT_EQ(hw.subsystem_vendor_id, 0x1234);
  EXPECT_EQ(hw.subsystem_device_id, 0x5678);
  EXPECT_EQ(hw.vendor_id, OXA_MAKER_VENDOR_ID);
}

TEST(TolvaMacId, ReplacedSteppingIdsTakeTheirNewIdsMacType) {
  // The two arrays are paired by position, so the replacement of entry i must stand at index i of
  // the second one. The bound comes from the first array alone; an id added there needs its
  // partner added too.
  for (std::size_t i = 0; i < std::size(TOLVA_REPLACED_DEVICE_IDS_FROM); ++i) {
    const auto header = Header(OXA_MAKER_VENDOR_ID, TOLVA_REPLACED_DEVICE_IDS_FROM[i]);
    const auto expected = Header(OXA_MAKER_VENDOR_ID, TOLVA_REPLACED_DEVICE_IDS_TO[i]);
    // Without this check two unknown ids would both give 0 and the comparison below would pass for
    // the wrong reason.
    EXPECT_NE(_OxaTolvaGetMacIdFromPci(header.data(), nullptr), 0u);
    EXPECT_EQ(_OxaTolvaGetMacIdFromPci(header.data(), nullptr), _OxaTolvaGetMacIdFromPci(expected.data(), nullptr));
  }
}

TEST(TolvaMacId, DeviceTestWantsTheMakersVendorAndAFamilyId) {
  // The temporary vector lives until the end of the full expression, so the pointer from data()
  // stays valid for the call but must not be kept beyond it.
  EXPECT_TRUE(_OxaTolvaIsDeviceSupported(Header(OXA_MAKER_VENDOR_ID, OMBEL_DEV_ID_HOSMI_COPPER).data()));
  EXPECT_FALSE(_OxaTolvaIsDeviceSupported(Header(0x8086, OMBEL_DEV_ID_HOSMI_COPPER).data()));
  // The generic function and an unassigned id stay unclaimed.
  EXPECT_FALSE(_OxaTolvaIsDeviceSupported(Header(OXA_MAKER_VENDOR_ID, 0x00FF).data()));
  EXPECT_FALSE(_OxaTolvaIsDeviceSupported(Header(OXA_MAKER_VENDOR_ID, 0x1AFF).data()));
  EXPECT_FALSE(_OxaTolvaIsDeviceSupported(nullptr));

  // The module-level test takes the ids one by one instead of a header image and has to agree with
  // the header test above: a family id is claimed, 0x00FF is not.
  OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, OMBEL_DEV_ID_PEMBRIX_COPPER, OXA_MAKER_VENDOR_ID, 1, 0};
  EXPECT_TRUE(_OxaModule0IsDeviceIdSupported(&ids));
  ids.DeviceId = 0x00FF;
  EXPECT_FALSE(_OxaModule0IsDeviceIdSupported(&ids));
}

TEST(TolvaMacId, VirtualFunctionIdsAreTheFourOfTheFamily) {
  int count = 0;
  for (const OMBEL_DEVICE_ID_ENTRY& entry : OMBEL_DEVICE_ID_TABLE) {
    const bool vf = _OxaTolvaIsVirtualFunctionDeviceId(entry.device_id) != 0;
    // Types 36 and 37 are the ones that map to ids 63 and 66, so the predicate on the device id
    // and the type in the table must tell the same story for each row.
    EXPECT_EQ(vf, entry.mac_type == 36 || entry.mac_type == 37) << std::hex << entry.device_id;
    count += vf ? 1 : 0;
  }
  // The loop alone would not notice a row dropped from the table, since a missing row is simply
  // never compared. The total catches that.
  EXPECT_EQ(count, 4);
}

TEST(TolvaModuleEntries, EveryFamilyIdIsClaimedAndBranded) {
  for (const OMBEL_DEVICE_ID_ENTRY& entry : OMBEL_DEVICE_ID_TABLE) {
    OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, entry.device_id, OXA_MAKER_VENDOR_ID, 0x0001, 0};
    EXPECT_TRUE(_OxaModule0IsDeviceIdSupported(&ids)) << std::hex << entry.device_id;
    char name[128] = {};
    // The length goes in holding the size of the buffer, so it is set again for each id rather
    // than carried over from the call before.
    std::uint32_t length = sizeof name;
    ASSERT_EQ(_OxaModule0GetBrandingStringByIds(&ids, name, &length), OXA_SUCCESS);
    // A success status alone does not show that the id has a name of its own, so the text is
    // searched for the generic name as well.
    EXPECT_EQ(std::string(name).find("Unknown Device"), std::string::npos) << std::hex << entry.device_id;
  }
}

TEST(TolvaModuleEntries, LocationOfAHosmiIsModuleZerosWithItsMacIdAndName) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  OXA_DEVICE_LOCATION location = rig.Location();
  EXPECT_TRUE(_OxaModule0IsLocationSupported(&location));
  std::uint64_t mac_type = 0;
  EXPECT_EQ(_OxaModule0GetMacTypeFromLocation(&location, &mac_type), OXA_SUCCESS);
  EXPECT_EQ(mac_type, TOLVA_OXA_MAC_HOSMI);
  char name[128] = {};
  std::uint32_t length = sizeof name;
  EXPECT_EQ(_OxaModule0GetBrandingStringByLocation(&location, name, &length), OXA_SUCCESS);
  EXPECT_STREQ(name, "Torq Hosmi 1G Copper Network Connection");
  // A virtual-function location is claimed by its module field and goes to
  // the VF module, which wants the adapter record the adapter layer made.
  OXA_DEVICE_LOCATION vf{};
  // The location word is taken from the real device, so this location differs from the first one
  // in its virtual-function fields and not in where it points.
  vf.LocationWord = location.LocationWord;
  vf.VirtualFunction.VirtualFunctionMark = OXA_VIRTUAL_FUNCTION_MARK;
  vf.VirtualFunction.ModuleNumber = 0;
  vf.FormMarker = OXA_DEVICE_LOCATION_MARKER;
  EXPECT_TRUE(_OxaModule0IsLocationSupported(&vf));
  EXPECT_TRUE(_OxaTolvaIsVirtualFunction(&vf));
  OXA_DEVICE_INFO info = rig.DeviceInfo();
  OXA_ADAPTER_HANDLE handle = nullptr;
  // Being claimed is not enough to be opened: the handle is null and stands for no adapter record,
  // which gives 0xC86A2001, the status a bad handle also gets from the physical-function open.
  EXPECT_EQ(_OxaModule0InitializeAdapter(&vf, &info, &handle, 0), 0xC86A2001);
  // Only the module number changes, from 0 to 3, so the refusal below can come from that field
  // alone.
  vf.VirtualFunction.ModuleNumber = 3;
  EXPECT_FALSE(_OxaModule0IsLocationSupported(&vf));
}

// ---- open and release through the adapter layer ----

TEST(TolvaOpen, HosmiOpensStoppedWithItsRecordsAndReleasesEverything) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, {{"nvm", {{"words", 4096}, {"spi_address_bits", 16}}}});
  // Counted before the open, so that mappings the rig itself holds do not disturb the comparison
  // after Close.
  const std::size_t mappings = rig.Mappings();
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* record = rig.record();
  TOLVA_FAMILY_RECORD* family = rig.family();
  ASSERT_NE(family, nullptr);
  EXPECT_EQ(OxaGetMacType(rig.handle()), TOLVA_OXA_MAC_HOSMI);
  // An open ends with the adapter stopped and its transmit/receive byte clear; leaving that state
  // is the job of OxaStartAdapter.
  EXPECT_EQ(record->Stopped, 1);
  EXPECT_EQ(record->TxRxReady, 0);
  EXPECT_EQ(record->RegisterWindowPhysicalAddress, rig.Bar0());
  EXPECT_NE(record->IoBarAddress, 0u);
  // The hardware record is the family record's first part and points back.
  EXPECT_EQ(static_cast<void*>(rig.hw()), static_cast<void*>(family));
  EXPECT_EQ(rig.hw()->back, rig.handle());
  EXPECT_EQ(rig.hw()->hw_addr, reinterpret_cast<void*>(record->RegisterWindowAddress));
  // The hardware record holds the I/O base in 32 bits, so the wider address of the adapter record
  // is narrowed before the comparison.
  EXPECT_EQ(rig.hw()->io_base, static_cast<std::uint32_t>(record->IoBarAddress));
  EXPECT_EQ(rig.hw()->mac.type, OMBEL_MAC_HOSMI);
  EXPECT_EQ(family->TxQueueCount, 4u);
  EXPECT_EQ(family->RxQueueCount, 4u);
  EXPECT_NE(family->TxQueues, nullptr);
  EXPECT_NE(family->RxQueues, nullptr);
  EXPECT_EQ(record->MaximumFrameSize, 0x4000u);
  // Register reads go through the installed accessor to the device.
  std::uint32_t status = 0;
  EXPECT_EQ(OxaReadMacRegister32(rig.handle(), 0x8, &status), OXA_SUCCESS);
  EXPECT_EQ(status, rig.Register(0x8));
  // Shows that the open really mapped something. Otherwise the equal counts after Close would
  // prove nothing.
  EXPECT_GT(rig.Mappings(), mappings);

  rig.Close();
  EXPECT_EQ(rig.Mappings(), mappings);
}

// One device for the open and release round trip. The model text is parsed anew for each run, and
// "{}" leaves the simulated device at the rig's defaults.
struct DeviceCase {
  const char* name;
  std::uint16_t device_id;
  const char* model;  // JSON of the model's extra fields
  std::uint64_t id;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// DeviceCase. Failures then show the case name instead of the raw bytes of the struct.
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class TolvaOpenRelease : public testing::TestWithParam<DeviceCase> {};

// With and without the EEPROM flag, an open and a release read the NVM but
// change none of it, and give back every window they mapped.
TEST_P(TolvaOpenRelease, LeavesTheNvmFileByteIdenticalAndNoMapping) {
  const DeviceCase& c = GetParam();
  // Each flag value gets a new rig, so the second open does not start from what the first one left
  // behind.
  for (const std::uint32_t flags : {kEeprom, 0u}) {
    SCOPED_TRACE(flags);
    ModuleRig rig(c.device_id, nlohmann::json::parse(c.model));
    const std::size_t mappings = rig.Mappings();
    const std::vector<std::uint8_t> before = rig.NvmBytes();
    // Two empty images would compare equal, so an NVM that is really there is a precondition of
    // the byte comparison.
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(rig.Open(flags), OXA_SUCCESS);
    EXPECT_EQ(OxaGetMacType(rig.handle()), c.id);
    rig.Close();
    EXPECT_EQ(rig.NvmBytes(), before);
    EXPECT_EQ(rig.Mappings(), mappings);
  }
}

// The last number of each row is the expected OXA id. The lambda makes the case name part of the
// test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Devices, TolvaOpenRelease,
    testing::Values(DeviceCase{"Hosmi", OMBEL_DEV_ID_HOSMI_COPPER, R"({"nvm": {"words": 4096, "spi_address_bits": 16}})", 60},
                    DeviceCase{"Pembrix", OMBEL_DEV_ID_PEMBRIX_COPPER,
                               R"({"fwsm": "0x8000", "shadow_ram": {"flash_size": 65536}})", 68},
                    DeviceCase{"Wobra10", OMBEL_DEV_ID_WOBRA10_LM, "{}", 52},
                    DeviceCase{"Faddo", OMBEL_DEV_ID_FADDO_COPPER, "{}", 20}),
    [](const testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

TEST(TolvaOpen, TransmitReceiveBringsFlashAndTheReleaseGivesEverythingBack) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  const std::size_t mappings = rig.Mappings();
  ASSERT_EQ(rig.Open(kTxRx), OXA_SUCCESS);
  // 0x80000000 alone is stored as 0xC0000000: the flash comes with it.
  EXPECT_EQ(rig.record()->InitFlags, 0xC0000000u);
  EXPECT_NE(rig.Log().find("FLASH init specified. Detecting FLASH registers\n"), std::string::npos);
  // The driver-loaded bit is set for the transmit/receive open.
  EXPECT_NE(rig.Register(0x18) & (1u << 28), 0u);
  // The start allocates the rings and the pool; the release resets the
  // hardware and frees them (the leak check sees what stays).
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->Stopped, 0);
  EXPECT_NE(rig.family()->TxQueues[0].Ring, nullptr);
  rig.Close();
  EXPECT_EQ(rig.Mappings(), mappings);
}

TEST(TolvaOpen, WithoutMemoryBarTheOpenFallsBackToPortIo) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  rig.DropMemoryResources();
  const std::size_t mappings = rig.Mappings();
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Id 60 has no PCI I/O configuration window: the port I/O path won.
  EXPECT_EQ(rig.record()->InitFlags & 6u, 4u);
  // With no window address the status read below cannot have gone through mapped memory, so its
  // correct value proves the port path.
  EXPECT_EQ(rig.record()->RegisterWindowAddress, 0u);
  std::uint32_t status = 0;
  ASSERT_EQ(OxaReadMacRegister32(rig.handle(), 0x8, &status), OXA_SUCCESS);
  EXPECT_EQ(status, rig.Register(0x8));
  EXPECT_NE(rig.Log().find("Device could not get mapped memory address"), std::string::npos);
  rig.Close();
  EXPECT_EQ(rig.Mappings(), mappings);
}

TEST(TolvaOpen, WithoutMemoryBarLottuTakesThePciIoConfigurationWindow) {
  ModuleRig rig(OMBEL_DEV_ID_LOTTU_COPPER);
  rig.DropMemoryResources();
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // The same missing BAR as in the Hosmi test, but this device has the window, and the open
  // prefers it to port I/O: the path bits are 2 here and 4 there.
  EXPECT_EQ(rig.record()->InitFlags & 6u, 2u);
  EXPECT_EQ(rig.record()->PciIoAddressRegister, 38u);
  EXPECT_EQ(rig.record()->PciIoDataRegister, 39u);
  std::uint32_t status = 0;
  ASSERT_EQ(OxaReadMacRegister32(rig.handle(), 0x8, &status), OXA_SUCCESS);
  EXPECT_EQ(status, rig.Register(0x8));
  EXPECT_NE(rig.Log().find("Access to the CSR via PCI I/O Configuration Space - enabled\n"), std::string::npos);
}

TEST(TolvaOpen, AWindowThatReadsZeroCountsAsNoAccess) {
  // Without the window the data dword reads 0: port I/O takes over.
  ModuleRig rig(OMBEL_DEV_ID_LOTTU_COPPER, {{"pci_io_window", false}});
  rig.DropMemoryResources();
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->InitFlags & 6u, 4u);
  EXPECT_NE(rig.Log().find("CSR via PCI I/O: STATUS RD error"), std::string::npos);
}

TEST(TolvaOpen, ForcedFlashAccessMapsTheRegistersAndLeavesTheWindowPath) {
  ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, {{"fwsm", "0x8000"}, {"shadow_ram", {{"flash_size", 65536}}}});
  // Counted before the memory resources are dropped. The release must bring the count back to this
  // value even though the registers are mapped only after the open.
  const std::size_t mappings = rig.Mappings();
  rig.DropMemoryResources();
  ASSERT_EQ(rig.Open(0x40000000), OXA_SUCCESS);
  // Preconditions of the forced call: the open must have ended on the window path with nothing
  // mapped, or there would be nothing for the call to change.
  ASSERT_EQ(rig.record()->InitFlags & 6u, 2u);
  ASSERT_EQ(rig.record()->RegisterWindowAddress, 0u);
  // The slot is looked up by operation name, so the comparison below does not depend on the order
  // of the operations table.
  const std::uint32_t read = _OxaFindOperationPosition("ReadMacRegister32");
  EXPECT_EQ(_OxaWembricForceAccessToFlashByRegisters(nullptr, 0), OXA_INVALID_PARAMETER);
  // The device information of the location lists the memory BAR again.
  EXPECT_EQ(_OxaWembricForceAccessToFlashByRegisters(rig.handle(), rig.record()->InitFlags), OXA_SUCCESS);
  EXPECT_NE(rig.record()->RegisterWindowAddress, 0u);
  // Storing the new window address is not enough. The installed read entry must also be the memory
  // accessor, or register reads would keep going through the configuration window.
  EXPECT_EQ(*_OxaOperationAt(rig.record()->Operations, read),
            reinterpret_cast<OXA_OPERATION_ENTRY>(&_OxaTolvaReadMacRegister32));
  std::uint32_t status = 0;
  ASSERT_EQ(OxaReadMacRegister32(rig.handle(), 0x8, &status), OXA_SUCCESS);
  EXPECT_EQ(status, rig.Register(0x8));
  rig.Close();
  EXPECT_EQ(rig.Mappings(), mappings);
}

TEST(TolvaOpen, BothRegisterPathBitsAreRefused) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  const std::size_t mappings = rig.Mappings();
  // 6 is 2 | 4, so the caller asks for both fallback paths at once. The open has to refuse this
  // before it leaves a family record or a mapping behind.
  EXPECT_EQ(rig.Open(6), OXA_INVALID_PARAMETER);
  EXPECT_EQ(rig.record()->FamilyRecord, nullptr);
  EXPECT_EQ(rig.Mappings(), mappings);
}

TEST(TolvaOpen, CopperZorpaAdvertises2500FullCodedForTheHardwareRecord) {
  ModuleRig rig(OMBEL_DEV_ID_ZORPA_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  const OXA_LINK_SETTINGS& settings = rig.record()->CachedLinkSettings;
  EXPECT_EQ(settings.Size, 36u);
  EXPECT_EQ(settings.AutoNegotiation, 1u);
  EXPECT_EQ(settings.AdvertisedSpeedDuplex, 1071u);
  // The defaults are 0xFFFF and not 0 because 0 is a value in its own right: as a loopback mode it
  // asks to leave loopback.
  EXPECT_EQ(settings.ForcedSpeedDuplex, 0xFFFFu);
  EXPECT_EQ(settings.LoopbackMode, 0xFFFFu);
  // The hardware record codes 2500 full differently. In the settings it is bit 10 and in the
  // record bit 7, while the lower bits stay as they are: 1071 = 1024 + 47 becomes 128 + 47 = 175.
  EXPECT_EQ(rig.hw()->phy.autoneg_advertised, 175);
  EXPECT_TRUE(rig.hw()->mac.autoneg_enabled);
}

TEST(TolvaOpen, ReleaseWithoutTransmitReceiveDoesNotResetTheHardware) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS);
  // Drops the lines of the open, so the searches below see only what the release logs.
  rig.ClearLog();
  rig.Close();
  const std::string log = rig.Log();
  // The line that must be there comes first: it shows that the release was logged at all, which
  // gives the two absent lines their meaning.
  EXPECT_NE(log.find("Freeing tx/rx resources\n"), std::string::npos);
  EXPECT_EQ(log.find("Resetting the hardware\n"), std::string::npos);
  EXPECT_EQ(log.find("Stopping the adapter\n"), std::string::npos);
}

TEST(TolvaOpen, DriverLoadedBitFollowsTheSwitch) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Both directions are checked, because a bit that was set already would make the first check
  // pass by itself.
  _OxaTolvaSetDriverLoaded(rig.handle(), TRUE);
  EXPECT_NE(rig.Register(0x18) & (1u << 28), 0u);
  _OxaTolvaSetDriverLoaded(rig.handle(), FALSE);
  EXPECT_EQ(rig.Register(0x18) & (1u << 28), 0u);
}

// ---- failed opens on a bare record ----

// An adapter record of the adapter layer's table without a device behind it.
class BareRecord {
 public:
  // A failed allocation leaves the pointer null, which the destructor tests before it frees
  // anything.
  BareRecord() {
    OXA_DEVICE_LOCATION location{};
    if (_OxaAllocateAdapterStructure(&location, &record_) != OXA_SUCCESS) record_ = nullptr;
  }
  // The family record is freed first, because the only pointer to it lies in the adapter record
  // that goes next. Code under test that frees the family record itself must therefore clear the
  // pointer.
  ~BareRecord() {
    if (record_ != nullptr) {
      OxaFreeMemory(record_->FamilyRecord, "test", __LINE__);
      (void)_OxaFreeAdapterStructure(record_);
    }
  }
  OXA_ADAPTER_STRUCTURE* operator->() const { return record_; }
  OXA_ADAPTER_STRUCTURE* get() const { return record_; }
  OXA_ADAPTER_HANDLE handle() const { return _OxaAdapterHandleFromStructure(record_); }
  // A zeroed family record as the open allocates it.
  TOLVA_FAMILY_RECORD* AddFamily() {
    auto* family = static_cast<TOLVA_FAMILY_RECORD*>(OxaAllocateMemory(sizeof(TOLVA_FAMILY_RECORD), "test", 1));
    record_->FamilyRecord = family;
    return family;
  }

 private:
  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
};

TEST(TolvaOpenFailure, NotAOneGigDeviceFreesTheFamilyRecord) {
  BareRecord record;
  ASSERT_NE(record.get(), nullptr);
  record->VendorId = OXA_MAKER_VENDOR_ID;
  record->DeviceId = 0x00FF;
  OXA_DEVICE_INFO info{};
  // This handle belongs to a real record of the adapter layer, so the open passes its handle check
  // and fails later, on the device id.
  OXA_ADAPTER_HANDLE handle = record.handle();
  EXPECT_EQ(_OxaTolvaInitializeAdapter(&record->DeviceLocation, &info, &handle, kEeprom), 0xC86A2002);
  // The pointer must be cleared as well as the memory freed, since the destructor of BareRecord
  // frees whatever it still finds here.
  EXPECT_EQ(record->FamilyRecord, nullptr);
  EXPECT_EQ(record->MacType, 0u);
}

TEST(TolvaOpenFailure, ArgumentsAndHandleAreCheckedFirst) {
  BareRecord record;
  OXA_DEVICE_INFO info{};
  OXA_ADAPTER_HANDLE handle = record.handle();
  // The location is null in all three opens. The third one still gets as far as the handle check,
  // so the first two are refused for the missing handle pointer and the missing device
  // information, not for the location.
  EXPECT_EQ(_OxaTolvaInitializeAdapter(nullptr, &info, nullptr, 0), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaTolvaInitializeAdapter(nullptr, nullptr, &handle, 0), OXA_INVALID_PARAMETER);
  // A non-null address of a live object that is no adapter record. A mere null test would let it
  // through.
  OXA_ADAPTER_HANDLE bogus = reinterpret_cast<OXA_ADAPTER_HANDLE>(&info);
  EXPECT_EQ(_OxaTolvaInitializeAdapter(nullptr, &info, &bogus, 0), 0xC86A2001);
  EXPECT_EQ(_OxaTolvaReleaseAdapter(bogus), 0xC86A2001);
  // The two accessors have no status to return, so a handle they do not accept gives a null
  // pointer, which callers have to test.
  EXPECT_EQ(_OxaTolvaFamily(bogus), nullptr);
  EXPECT_EQ(_OxaTolvaHw(bogus), nullptr);
  EXPECT_EQ(_OxaTolvaFamily(nullptr), nullptr);
}

// Both the id and the device id are given because some devices get a count of their own within an
// id.
struct QueueCase {
  std::uint64_t id;
  std::uint16_t device_id;
  std::uint32_t tx, rx;
};

class TolvaQueueCounts : public testing::TestWithParam<QueueCase> {};

TEST_P(TolvaQueueCounts, FollowTheId) {
  BareRecord record;
  // The counts are written into the family record, so it has to be attached before the call.
  TOLVA_FAMILY_RECORD* family = record.AddFamily();
  record->MacType = GetParam().id;
  record->DeviceId = GetParam().device_id;
  _OxaTolvaSetQueueCounts(record.get(), 0);
  EXPECT_EQ(family->TxQueueCount, GetParam().tx);
  EXPECT_EQ(family->RxQueueCount, GetParam().rx);
}

// Rows with unequal counts, such as 2 transmit and 1 receive for id 20, would expose swapped
// fields. Id 56 belongs to no hardware type in the table above and still gets 2 and 1. The
// virtual-function ids 63 and 66 get a single pair.
INSTANTIATE_TEST_SUITE_P(
    Ids, TolvaQueueCounts,
    testing::Values(QueueCase{1, OMBEL_DEV_ID_MOBRY, 1, 1}, QueueCase{13, OMBEL_DEV_ID_WUZEL, 1, 1},
                    QueueCase{20, OMBEL_DEV_ID_FADDO_COPPER, 2, 1}, QueueCase{31, OMBEL_DEV_ID_CUVAT_COPPER, 2, 2},
                    QueueCase{40, OMBEL_DEV_ID_QUENZAL_COPPER, 2, 1},
                    QueueCase{50, OMBEL_DEV_ID_WOBRA8_LM, 1, 1},
                    QueueCase{51, OMBEL_DEV_ID_WOBRA9_V, 1, 1},
                    QueueCase{51, OMBEL_DEV_ID_WOBRA9_LM, 1, 1},
                    QueueCase{52, OMBEL_DEV_ID_WOBRA10_LM, 2, 2},
                    QueueCase{53, OMBEL_DEV_ID_STELP_V, 1, 1},  // one of the single-queue ids
                    QueueCase{56, 0x1A99, 2, 1}, QueueCase{59, OMBEL_DEV_ID_HINDRAK3_LM, 2, 2},
                    QueueCase{60, OMBEL_DEV_ID_HOSMI_COPPER, 4, 4}, QueueCase{62, OMBEL_DEV_ID_JARNEL_COPPER, 16, 16},
                    QueueCase{63, OMBEL_DEV_ID_JARNEL_VF, 1, 1}, QueueCase{64, OMBEL_DEV_ID_LOTTU_COPPER, 8, 8},
                    QueueCase{66, OMBEL_DEV_ID_FENNET_VF, 1, 1}, QueueCase{67, OMBEL_DEV_ID_GASPO_SFP, 8, 8},
                    QueueCase{68, OMBEL_DEV_ID_PEMBRIX_COPPER, 4, 4}, QueueCase{69, OMBEL_DEV_ID_SIBBEL_COPPER, 2, 2},
                    QueueCase{70, OMBEL_DEV_ID_ZORPA_COPPER, 4, 4}));

struct OffloadCase {
  std::uint64_t id;
  OXA_STATUS status;
  std::uint32_t mask;
};

class TolvaSupportedOffloads : public testing::TestWithParam<OffloadCase> {};

TEST_P(TolvaSupportedOffloads, FollowTheId) {
  BareRecord record;
  record->MacType = GetParam().id;
  // A marker that no row expects after success. For id 13 the call fails and must leave the mask
  // alone, so that row expects 0xDEAD again.
  record->SupportedOffloads = 0xDEAD;
  EXPECT_EQ(_OxaTolvaSetSupportedOffloads(record.handle()), GetParam().status);
  EXPECT_EQ(record->SupportedOffloads, GetParam().mask);
}

// The masks build on each other. Id 60 has 0x2055; id 54 adds 0x4000 and gives 0x6055; id 31 adds
// 0x10000 and gives 0x12055; id 52 has both, 0x16055. Ids 64 and 68 differ only in 0x40000.
INSTANTIATE_TEST_SUITE_P(Ids, TolvaSupportedOffloads,
                         testing::Values(OffloadCase{13, 0xC86A0003, 0xDEAD}, OffloadCase{20, 0, 0x2055},
                                         OffloadCase{31, 0, 0x12055}, OffloadCase{52, 0, 0x16055},
                                         OffloadCase{54, 0, 0x6055}, OffloadCase{60, 0, 0x2055},
                                         OffloadCase{62, 0, 0x809E055}, OffloadCase{64, 0, 0xD652055},
                                         OffloadCase{68, 0, 0xD612055}));

TEST(TolvaLinkSettings, HardwareRecordCodes2500FullAndTheReverseUndoesIt) {
  struct Case {
    std::uint32_t advertised;
    std::uint16_t coded;
  };
  // The first two rows carry bit 10 and are recoded: 1039 = 1024 + 15 becomes 128 + 15 = 143. The
  // last two lack it and pass through unchanged.
  for (const Case c : {Case{1071, 175}, Case{1039, 143}, Case{47, 47}, Case{32, 32}}) {
    OXA_LINK_SETTINGS settings{};
    settings.AutoNegotiation = 1;
    settings.FlowControl = 3;
    settings.AdvertisedSpeedDuplex = c.advertised;
    // The hardware record keeps only the low byte of the forced mode: 0x1234 becomes 0x34, and the
    // way back yields 0x34, so this field does not survive the round trip when its upper bits are
    // set.
    settings.ForcedSpeedDuplex = 0x1234;
    // The first reserved word carries the request to wait for autonegotiation; it ends up in the
    // hardware record's wait flag and is rebuilt from there.
    settings.Reserved[0] = 1;
    OMBEL_HW hw{};
    _OxaTolvaApplyLinkSettings(&settings, &hw);
    EXPECT_EQ(hw.phy.autoneg_advertised, c.coded);
    EXPECT_TRUE(hw.mac.autoneg_enabled);
    EXPECT_EQ(hw.fc.configured_mode, 3u);
    EXPECT_EQ(hw.mac.forced_link_mode, 0x34);
    EXPECT_TRUE(hw.phy.wait_for_autoneg);

    OXA_LINK_SETTINGS back{};
    _OxaTolvaGetLinkSettingsFromHw(&hw, &back);
    EXPECT_EQ(back.Size, 36u);
    EXPECT_EQ(back.AdvertisedSpeedDuplex, c.advertised);
    EXPECT_EQ(back.ForcedSpeedDuplex, 0x34u);
    // The loopback mode went in as 0 and comes back as 0xFFFF: the reverse does not recover it
    // from the hardware record, so a caller must keep it elsewhere.
    EXPECT_EQ(back.LoopbackMode, 0xFFFFu);
    EXPECT_EQ(back.Reserved[0], 1u);
  }
}

}  // namespace
