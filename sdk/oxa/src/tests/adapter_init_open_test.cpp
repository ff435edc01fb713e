// Opening and releasing adapters through the public functions, with a test
// family module standing in for module 0 and claiming one simulated function.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/files.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/winnt_wdm/library/windevice_i.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/netdriver.h"
#include "sim/temp_machine.h"

namespace {

using nlohmann::json;

constexpr std::uint32_t kClaimedWord = 0x00000002;  // bus 2, device 0, function 0

// What the test family saw and does.
struct TestFamily {
  int initialize_calls = 0;
  int release_calls = 0;
  // The flags as the family receives them, which can differ from those stored in the record.
  std::uint32_t flags_seen = 0;
  // A nonzero value makes InitializeAdapter fail after it has filled in only its release entry.
  OXA_STATUS initialize_result = 0;
  // Copied from the record and not from the caller's argument, so it also shows that the ids are
  // filled in before the family is called.
  OXA_PCI_IDS ids_seen{};
};
// Global because the module entries are plain functions. SetUp puts it back to its defaults.
TestFamily g_open_family;

// The claim rests on the location alone, since IsDeviceIdSupported answers FALSE for every id.
BOOLEAN IsLocationSupported(OXA_DEVICE_LOCATION* location) {
  return location != nullptr && OxaIsSameLocationWord(location->LocationWord, kClaimedWord);
}
BOOLEAN IsDeviceIdSupported(OXA_PCI_IDS*) { return FALSE; }
OXA_STATUS ReleaseAdapter(OXA_ADAPTER_HANDLE) {
  ++g_open_family.release_calls;
  return 0;
}
// The offset is visible in the answer, for example 0x10 gives 0xA5000010, so a test can tell that
// this entry was reached.
OXA_STATUS ReadMacRegister32(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t* value) {
  *value = 0xA5000000u | offset;
  return 0;
}
// The release entry is set before the result is looked at, so releasing a handle whose
// initialization failed still reaches ReleaseAdapter. The register read is added only on success,
// which leaves a half-filled table after a failure.
OXA_STATUS InitializeAdapter(OXA_DEVICE_LOCATION*, OXA_DEVICE_INFO*, OXA_ADAPTER_HANDLE* handle,
                             std::uint32_t flags) {
  ++g_open_family.initialize_calls;
  g_open_family.flags_seen = flags;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(*handle);
  g_open_family.ids_seen = {record->VendorId, record->DeviceId, record->SubsystemVendorId, record->SubsystemId,
                       record->RevisionId};
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReleaseAdapter>(record->Operations, ReleaseAdapter);
  if (g_open_family.initialize_result == 0)
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(record->Operations, ReadMacRegister32);
  return g_open_family.initialize_result;
}
OXA_STATUS GetBrandingStringByLocation(OXA_DEVICE_LOCATION*, char*, std::uint32_t*) { return 0xC86A0003; }
OXA_STATUS GetBrandingStringByIds(OXA_PCI_IDS*, char*, std::uint32_t*) { return 0xC86A0003; }
BOOLEAN IsModuleEnabled() { return TRUE; }
// Taken from slot 0 of the signature table, because these entries are installed as module 0.
std::uint32_t GetModuleSignature() { return OXA_MODULE_SIGNATURE_TABLE[0]; }
OXA_STATUS Reserved(std::uint64_t, std::uint64_t) { return 0; }
OXA_STATUS GetVirtualDeviceInformation(OXA_DEVICE_LOCATION*, OXA_DEVICE_INFO*) { return 1; }
OXA_STATUS GetMacTypeFromLocation(OXA_DEVICE_LOCATION*, std::uint64_t* mac_type) {
  *mac_type = OxaMakeMacType(0, 1);
  return 0;
}
BOOLEAN IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION*) { return FALSE; }

// The initializers are positional, so their order has to follow the members of OXA_MODULE_ENTRIES.
constexpr OXA_MODULE_ENTRIES kTestFamily = {
    IsLocationSupported, IsDeviceIdSupported, InitializeAdapter,           GetBrandingStringByLocation,
    GetBrandingStringByIds, IsModuleEnabled,  GetModuleSignature,          Reserved,
    GetVirtualDeviceInformation, GetMacTypeFromLocation, IsDeviceIdInSpecialRange};

class AdapterOpenTest : public testing::Test {
 protected:
  // The description must be complete before the machine is built from it, and the machine must
  // exist before the OS layer starts. The function added at bus 2, device 0, function 0 is the one
  // kClaimedWord names.
  void SetUp() override {
    g_open_family = TestFamily{};
    json d = sim::DefaultDescription();
    d["pci"]["functions"].push_back(json::parse(R"({
      "name": "nic0", "bus": 2, "device": 0, "function": 0,
      "vendor_id": "0x1F5A", "device_id": "0x1502", "subsystem_vendor_id": "0x1F5B",
      "subsystem_id": "0x0042", "revision": 3, "class_code": "0x020000",
      "bars": [{"index": 0, "kind": "memory32", "base": "0xF1000000", "size": "0x20000"}]
    })"));
    // Tied to the PCI function by the name nic0, which nic() also uses to find the driver.
    d["network_drivers"] = json::array({{{"function", "nic0"},
                                         {"interface_guid", "{11111111-2222-3333-4444-555555555555}"},
                                         {"friendly_name", "Ethernet Port 1"}}});
    machine_ = std::make_unique<sim::TempMachine>(d);
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
    _OxaReplaceModuleEntries(0, &kTestFamily);
  }
  // Adapters are released first, while the OS layer and the test family are still there to serve
  // the release. The machine goes last, because the steps before it still use it.
  void TearDown() override {
    for (OXA_ADAPTER_HANDLE h : open_) (void)OxaReleaseAdapter(h);
    _OxaReplaceModuleEntries(0, nullptr);
    (void)OxaExitOsLayer();
    // The driver handle outlives a single test, so it is closed and then set to the invalid value;
    // otherwise the next test would start with a handle from a machine that is gone.
    if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
    _OxaSetDriverHandle(host::kInvalidHandle);
    machine_.reset();
  }

  // Only the location word is set. The other fields stay zero, FormMarker among them, unlike the
  // location built in the virtual function test.
  static OXA_DEVICE_LOCATION Packed(std::uint32_t word = kClaimedWord) {
    OXA_DEVICE_LOCATION l{};
    l.LocationWord = word;
    return l;
  }
  // The device information of the claimed function, as marked record.
  OXA_DEVICE_INFO Info(std::uint8_t allocated) {
    OXA_DEVICE_INFO i{};
    // The marker tells this record apart from a raw configuration header, which can be passed
    // through the same argument.
    i.Marker = OXA_DEVICE_INFO_MARKER;
    i.VendorId = 0x1F5A;
    i.DeviceId = 0x1502;
    i.SubsystemVendorId = 0x1F5B;
    i.SubsystemId = 0x0042;
    i.Revision = 3;
    i.Location = Packed();
    // The tests for the virtual function, the exclusive open and the family failure pass 1; the
    // others pass 0.
    i.AllocatedConfiguration = allocated;
    return i;
  }
  // A failed open can still leave a valid handle, so the handle is judged by its validity and not
  // by the status, and TearDown releases it. The caller has to initialize *handle, because an
  // early refusal leaves it unwritten and it is checked all the same.
  OXA_STATUS Open(OXA_DEVICE_LOCATION location, OXA_DEVICE_INFO* info, std::uint32_t flags,
                  OXA_ADAPTER_HANDLE* handle) {
    const OXA_STATUS status = OxaInitializeAdapter(&location, info, handle, flags);
    if (_OxaIsAdapterHandleValid(*handle, __FILE__, __LINE__)) open_.push_back(*handle);
    return status;
  }
  // Needed after a test releases a handle itself, or TearDown would release it a second time.
  void Forget(OXA_ADAPTER_HANDLE handle) { std::erase(open_, handle); }

  sim::NetworkAdapterDriver& nic() { return *sim::NetworkDrivers(machine_->machine()).FindByFunction("nic0"); }
  sim::Driver& driver() { return machine_->machine().driver(); }

  // Held by pointer so that TearDown can destroy the machine at a fixed point, after everything
  // that uses it.
  std::unique_ptr<sim::TempMachine> machine_;
  std::vector<OXA_ADAPTER_HANDLE> open_;
};

TEST_F(AdapterOpenTest, TestFamilyEntriesAreReachedThroughThePublicFunctions) {
  OXA_DEVICE_INFO info = Info(0);
  OXA_ADAPTER_HANDLE handle = nullptr;
  ASSERT_EQ(Open(Packed(), &info, 0x20000000, &handle), 0u);
  EXPECT_EQ(g_open_family.initialize_calls, 1);
  std::uint32_t value = 0;
  EXPECT_EQ(OxaReadMacRegister32(handle, 0x10, &value), 0u);
  EXPECT_EQ(value, 0xA5000010u);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // The stored signature must equal the one computed from the handle again.
  EXPECT_EQ(record->HandleSignature, _OxaComputeAdapterHandleSignature(handle));
  EXPECT_EQ(record->VendorId, 0x1F5A);
  EXPECT_EQ(record->SubsystemId, 0x0042);
  EXPECT_EQ(record->RevisionId, 3);
  EXPECT_EQ(record->CachedLinkSettings.AdvertisedSpeedDuplex, 0xFFFFu);

  EXPECT_EQ(OxaReleaseAdapter(handle), 0u);
  Forget(handle);
  EXPECT_EQ(g_open_family.release_calls, 1);
  EXPECT_FALSE(_OxaIsAdapterHandleValid(handle, __FILE__, __LINE__));
  // The first release made the handle invalid, so a second one is refused and does not reach the
  // family again.
  EXPECT_EQ(OxaReleaseAdapter(handle), 0xC86A2001u);
}

TEST_F(AdapterOpenTest, ForcedBaseDriverBitIsNeverStoredNorPassedOn) {
  OXA_DEVICE_INFO info = Info(0);
  OXA_ADAPTER_HANDLE handle = nullptr;
  const std::uint32_t flags = 0x60002800u;
  ASSERT_EQ(Open(Packed(), &info, flags, &handle), 0u);
  std::uint32_t stored = 0;
  ASSERT_EQ(OxaGetAdapterInitFlags(handle, &stored), 0u);
  // 0x60002800 without 0x2000 is 0x60000800, both in the record and in what the family sees.
  EXPECT_EQ(stored, flags & ~0x2000u);
  EXPECT_EQ(g_open_family.flags_seen, flags & ~0x2000u);  // unlisted 0x800 passes unchanged
}

// Of 0x12002000, the record keeps 0x12000000 and the family sees only 0x02000000. The stop flag
// 0x10000000 has no effect here: the network driver keeps running and no in-use mark is set.
TEST_F(AdapterOpenTest, VirtualFunctionKeepsTheStopFlagStoredButNotPassedOn) {
  OXA_DEVICE_LOCATION vf{};
  vf.LocationWord = kClaimedWord;
  vf.VirtualFunction.ParentLocationWord = 0x00000001;
  vf.VirtualFunction.ModuleNumber = 0;
  vf.VirtualFunction.VirtualFunctionMark = OXA_VIRTUAL_FUNCTION_MARK;
  // This marker and the virtual function mark are both set, so the location is taken as that of a
  // virtual function and not as a bare location word.
  vf.FormMarker = OXA_DEVICE_LOCATION_MARKER;
  OXA_DEVICE_INFO info = Info(1);
  OXA_ADAPTER_HANDLE handle = nullptr;
  ASSERT_EQ(Open(vf, &info, 0x12002000u, &handle), 0u);
  std::uint32_t stored = 0;
  ASSERT_EQ(OxaGetAdapterInitFlags(handle, &stored), 0u);
  EXPECT_EQ(stored, 0x10000000u | 0x02000000u);
  EXPECT_EQ(g_open_family.flags_seen, 0x02000000u);
  EXPECT_TRUE(driver().in_use_marks().empty());
  EXPECT_TRUE(nic().running);
}

// The binding belongs to the first holder. It stops the driver and sets one in-use mark, and only
// the release of that holder undoes both.
TEST_F(AdapterOpenTest, ExclusiveOpenStopsTheNetworkDriverAndReleaseStartsIt) {
  OXA_DEVICE_INFO info = Info(1);
  OXA_ADAPTER_HANDLE first = nullptr;
  ASSERT_EQ(Open(Packed(), &info, 0x10000000u, &first), 0u);
  EXPECT_FALSE(nic().running);
  EXPECT_EQ(driver().in_use_marks().size(), 1u);

  // A second holder: refused by the binding, yet its handle is valid until released.
  OXA_ADAPTER_HANDLE second = nullptr;
  EXPECT_EQ(Open(Packed(), &info, 0x10000000u, &second), 0xC86A201Au);
  ASSERT_TRUE(_OxaIsAdapterHandleValid(second, __FILE__, __LINE__));
  // The count is still 1, so the refusal came before the family was called for the second handle.
  EXPECT_EQ(g_open_family.initialize_calls, 1);
  EXPECT_EQ(OxaReleaseAdapter(second), 0u);
  Forget(second);
  // Releasing the refused handle must not start the driver or clear the mark while the first
  // holder is still open.
  EXPECT_FALSE(nic().running);
  EXPECT_EQ(driver().in_use_marks().size(), 1u);

  EXPECT_EQ(OxaReleaseAdapter(first), 0u);
  Forget(first);
  EXPECT_TRUE(nic().running);
  EXPECT_TRUE(driver().in_use_marks().empty());
}

TEST_F(AdapterOpenTest, FamilyFailureLeavesAValidHandleAndUndoesTheBinding) {
  // Set before the open, so the family fails at a point where the network driver has already been
  // bound.
  g_open_family.initialize_result = 0xC86A2002;
  OXA_DEVICE_INFO info = Info(1);
  OXA_ADAPTER_HANDLE handle = nullptr;
  EXPECT_EQ(Open(Packed(), &info, 0x10000000u, &handle), 0xC86A2002u);
  ASSERT_TRUE(_OxaIsAdapterHandleValid(handle, __FILE__, __LINE__));
  // The failed open undoes the binding itself, without waiting for the release: the driver runs
  // again, the mark is gone and OsDetails is null.
  EXPECT_TRUE(nic().running);
  EXPECT_TRUE(driver().in_use_marks().empty());
  EXPECT_EQ(OxaGetAdapterStructure(handle)->OsDetails, nullptr);
  std::uint32_t value = 0;
  EXPECT_EQ(OxaReadMacRegister32(handle, 0, &value), 0xC86A0003u);  // half-filled table
  EXPECT_EQ(OxaReleaseAdapter(handle), 0u);
  Forget(handle);
  // The family set its release entry before it failed, so the release reaches it once.
  EXPECT_EQ(g_open_family.release_calls, 1);
  EXPECT_FALSE(_OxaIsAdapterHandleValid(handle, __FILE__, __LINE__));
}

TEST_F(AdapterOpenTest, ReleaseAnswersZeroWithoutAFamilyReleaseEntry) {
  g_open_family.initialize_result = 0xC86A2002;
  OXA_ADAPTER_HANDLE handle = nullptr;
  OXA_DEVICE_INFO info = Info(0);
  (void)Open(Packed(), &info, 0, &handle);
  ASSERT_TRUE(_OxaIsAdapterHandleValid(handle, __FILE__, __LINE__));
  // Empties the whole table, including the release entry that the family had set. The release must
  // still succeed and give the record back.
  _OxaClearAdapterOperations(OxaGetAdapterStructure(handle));
  EXPECT_EQ(OxaReleaseAdapter(handle), 0u);
  Forget(handle);
}

TEST_F(AdapterOpenTest, EarlyRefusals) {
  OXA_DEVICE_INFO info = Info(0);
  OXA_DEVICE_LOCATION location = Packed();
  EXPECT_EQ(OxaInitializeAdapter(&location, &info, nullptr, 0), 1u);
  // A recognizable non-null address, so the test can tell an untouched handle from one that was
  // set to null.
  OXA_ADAPTER_HANDLE handle = reinterpret_cast<OXA_ADAPTER_HANDLE>(&info);
  // bus 1: the machine's generic function, which no module claims.
  EXPECT_EQ(Open(Packed(0x00000001), nullptr, 0, &handle), 0xC86A201Fu);
  EXPECT_EQ(handle, reinterpret_cast<OXA_ADAPTER_HANDLE>(&info));
  EXPECT_EQ(g_open_family.initialize_calls, 0);
}

TEST_F(AdapterOpenTest, TheHundredAndTwentyNinthOpenLeavesTheHandleAlone) {
  OXA_DEVICE_INFO info = Info(0);
  // Open() keeps each handle in open_, so TearDown can release them all. No handle is forgotten
  // here, which fills the table of OXA_MAX_ADAPTERS entries.
  for (std::uint32_t i = 0; i < OXA_MAX_ADAPTERS; ++i) {
    OXA_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(Open(Packed(), &info, 0, &handle), 0u) << i;
  }
  OXA_ADAPTER_HANDLE untouched = reinterpret_cast<OXA_ADAPTER_HANDLE>(&info);
  OXA_DEVICE_LOCATION location = Packed();
  EXPECT_EQ(OxaInitializeAdapter(&location, &info, &untouched, 0), 0xFFFFFFFFu);
  EXPECT_EQ(untouched, reinterpret_cast<OXA_ADAPTER_HANDLE>(&info));
  // Releasing one frees a slot for the next open.
  ASSERT_EQ(OxaReleaseAdapter(open_.front()), 0u);
  // Removed by hand in place of Forget(), so that TearDown does not release it again.
  open_.erase(open_.begin());
  OXA_ADAPTER_HANDLE again = nullptr;
  EXPECT_EQ(Open(Packed(), &info, 0, &again), 0u);
}

TEST_F(AdapterOpenTest, ConfigurationHeaderArgumentTakesTheIdsFromTheLocation) {
  // Without the marker that Info() sets, the argument is taken as a configuration header. Its
  // first two bytes read as vendor id 0x1234 in little-endian order, yet the ids expected below
  // are those of the simulated function.
  std::uint8_t header[64] = {};
  header[0] = 0x34;  // ids that must not be used
  header[1] = 0x12;
  OXA_ADAPTER_HANDLE handle = nullptr;
  ASSERT_EQ(Open(Packed(), reinterpret_cast<OXA_DEVICE_INFO*>(header), 0, &handle), 0u);
  EXPECT_EQ(g_open_family.ids_seen.VendorId, 0x1F5A);
  EXPECT_EQ(g_open_family.ids_seen.DeviceId, 0x1502);
  EXPECT_EQ(g_open_family.ids_seen.SubsystemVendorId, 0x1F5B);
  EXPECT_EQ(g_open_family.ids_seen.SubsystemId, 0x0042);
}

}  // namespace
