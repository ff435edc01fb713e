// A test family module for adapter-list tests: it claims the maker's
// functions with two device ids of a range no real family claims, records
// how it was opened and released, and answers a virtual-function list the
// test sets. Machines of generic functions for it are built with Function().
// Shared by the diagnostics tests and the console's selection-screen tests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/machine_loader.h"

namespace adapter_list_family {

using nlohmann::json;

constexpr std::uint16_t kForeignVendor = 0x1B00;
constexpr std::uint16_t kClaimedDevice = 0x6E01;  // no family module claims 0x6Exx
constexpr std::uint16_t kSecondClaimedDevice = 0x6E02;
constexpr std::uint16_t kUnclaimedDevice = 0x00FF;
constexpr OXA_MODULE_NUMBER kTestModule = 0;

// How the test family answers, and what it was asked.
struct TestFamily {
  OXA_STATUS open_status = OXA_SUCCESS;   // answer of its open routine
  std::uint16_t special_device = 0;       // device id it puts in the special range
  std::vector<std::uint32_t> open_flags;  // init flags of every open
  int releases = 0;                       // calls of its release operation
  int statistics_clears = 0;              // calls of its statistics-clearing operation
  std::vector<OXA_DEVICE_LOCATION> virtual_functions;   // its virtual-function list
  int virtual_list_queries = 0;           // calls of its virtual-function list operation
  std::uint32_t mac_local_id = 1;         // family-local part of the MAC type it reports
  std::uint32_t media_type = 0;           // answer of its media-type operation
  int blink_calls = 0;                    // calls of its LED blink operation
  int led_test_calls = 0;                 // calls of its LED test operation
};
inline TestFamily g_family;

inline bool Claims(const OXA_PCI_IDS& ids) {
  return ids.VendorId == OXA_MAKER_VENDOR_ID &&
         (ids.DeviceId == kClaimedDevice || ids.DeviceId == kSecondClaimedDevice);
}

inline bool ReadIds(OXA_DEVICE_LOCATION* location, OXA_PCI_IDS* ids) {
  OXA_DEVICE_INFO info{};
  if (location == nullptr || OxaGetDeviceInformation(location, &info) != OXA_SUCCESS) return false;
  return OxaGetPciIdsFromDeviceInfo(&info, ids) == OXA_SUCCESS;
}

inline BOOLEAN FamilyIsLocationSupported(OXA_DEVICE_LOCATION* location) {
  OXA_PCI_IDS ids{};
  return ReadIds(location, &ids) && Claims(ids);
}
inline BOOLEAN FamilyIsDeviceIdSupported(OXA_PCI_IDS* ids) { return ids != nullptr && Claims(*ids); }

inline OXA_STATUS FamilyRelease(OXA_ADAPTER_HANDLE) {
  ++g_family.releases;
  return OXA_SUCCESS;
}

constexpr std::uint8_t kFamilyMac[6] = {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCC};

inline OXA_STATUS FamilyReadMac(OXA_ADAPTER_HANDLE, std::uint8_t* mac_address) {
  std::memcpy(mac_address, kFamilyMac, sizeof kFamilyMac);
  return OXA_SUCCESS;
}
constexpr std::uint32_t kFamilyRxQueues = 4;
inline std::uint32_t FamilyRxQueueCount(OXA_ADAPTER_HANDLE) { return kFamilyRxQueues; }

inline OXA_STATUS FamilyClearStatistics(OXA_ADAPTER_HANDLE) {
  ++g_family.statistics_clears;
  return OXA_SUCCESS;
}

// Gives the count, and with an array the locations; without one the answer is
// "buffer too small" with the count, as the families do.
inline OXA_STATUS FamilyVirtualDeviceList(OXA_ADAPTER_HANDLE, OXA_DEVICE_LOCATION* list,
                                   std::uint32_t* count) {
  ++g_family.virtual_list_queries;
  *count = static_cast<std::uint32_t>(g_family.virtual_functions.size());
  if (list == nullptr) return 0xC86A0002;
  for (std::size_t i = 0; i < g_family.virtual_functions.size(); ++i) {
    list[i] = g_family.virtual_functions[i];
  }
  return OXA_SUCCESS;
}

inline std::uint32_t FamilyMediaType(OXA_ADAPTER_HANDLE) { return g_family.media_type; }
inline OXA_STATUS FamilyBlinkLeds(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t) {
  ++g_family.blink_calls;
  return OXA_SUCCESS;
}
inline OXA_STATUS FamilyTestLeds(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t) {
  ++g_family.led_test_calls;
  return OXA_SUCCESS;
}

inline OXA_STATUS FamilyInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO*,
                                   OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  if (!FamilyIsLocationSupported(location)) return 0xC86A201F;
  g_family.open_flags.push_back(init_flags);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(*handle);
  // The release entry goes in first: an open that fails later still has it.
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReleaseAdapter>(record->Operations, &FamilyRelease);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadAdapterMacAddress>(record->Operations,
                                                                    &FamilyReadMac);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetRxQueueCount>(record->Operations,
                                                              &FamilyRxQueueCount);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ClearAdapterStatistics>(record->Operations,
                                                                     &FamilyClearStatistics);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetVirtualDeviceList>(record->Operations,
                                                                   &FamilyVirtualDeviceList);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetMediaType>(record->Operations, &FamilyMediaType);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::BlinkAdapterLeds>(record->Operations, &FamilyBlinkLeds);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::TestAdapterLeds>(record->Operations, &FamilyTestLeds);
  record->MacType = OxaMakeMacType(kTestModule, g_family.mac_local_id);
  return g_family.open_status;
}
// The product name of every claimed function.
inline constexpr char kFamilyProductName[] = "Torq Test Family Adapter";
inline OXA_STATUS FamilyBrandingByLocation(OXA_DEVICE_LOCATION*, char* buffer, std::uint32_t* length) {
  if (buffer != nullptr && length != nullptr && *length >= sizeof kFamilyProductName) {
    std::memcpy(buffer, kFamilyProductName, sizeof kFamilyProductName);
    *length = sizeof kFamilyProductName - 1;
  }
  return 0;
}
inline OXA_STATUS FamilyBrandingByIds(OXA_PCI_IDS*, char*, std::uint32_t*) { return 0; }
inline BOOLEAN FamilyIsEnabled() { return TRUE; }
inline std::uint32_t FamilySignature() { return OXA_MODULE_SIGNATURE_TABLE[kTestModule]; }
inline OXA_STATUS FamilyReserved(std::uint64_t, std::uint64_t) { return 0; }
inline OXA_STATUS FamilyVirtualDeviceInformation(OXA_DEVICE_LOCATION*, OXA_DEVICE_INFO*) {
  return 0xC86A201F;
}
inline OXA_STATUS FamilyMacType(OXA_DEVICE_LOCATION*, std::uint64_t* mac_type) {
  *mac_type = OxaMakeMacType(kTestModule, 1);
  return 0;
}
inline BOOLEAN FamilyIsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location) {
  OXA_PCI_IDS ids{};
  return ReadIds(location, &ids) && g_family.special_device != 0 &&
         ids.DeviceId == g_family.special_device;
}

constexpr OXA_MODULE_ENTRIES kTestFamilyEntries = {
    FamilyIsLocationSupported,  FamilyIsDeviceIdSupported,
    FamilyInitializeAdapter,    FamilyBrandingByLocation,
    FamilyBrandingByIds,        FamilyIsEnabled,
    FamilySignature,            FamilyReserved,
    FamilyVirtualDeviceInformation, FamilyMacType,
    FamilyIsDeviceIdInSpecialRange,
};

inline json Function(const char* name, unsigned segment, unsigned bus, unsigned device, unsigned function,
              std::uint16_t vendor, std::uint16_t device_id, std::uint32_t class_code) {
  return json{{"name", name},
              {"segment", segment},
              {"bus", bus},
              {"device", device},
              {"function", function},
              {"vendor_id", vendor},
              {"device_id", device_id},
              {"subsystem_vendor_id", vendor},
              {"subsystem_id", 1},
              {"class_code", class_code},
              {"bars", json::array({{{"index", 0}, {"kind", "memory32"},
                                     {"base", 0xF0000000u + (bus << 20) + (device << 16) +
                                                  (function << 12)},
                                     {"size", 0x1000}}})}};
}

// Two segments, listed out of order, with a foreign-vendor function and a
// function that is no network controller among them.
inline json MixedMachine() {
  json d = sim::DefaultDescription();
  d["pci"]["functions"] = json::array({
      Function("seg1_bus2", 1, 2, 0, 0, OXA_MAKER_VENDOR_ID, kClaimedDevice, 0x020000),
      Function("bus5_fn1", 0, 5, 0, 1, OXA_MAKER_VENDOR_ID, kSecondClaimedDevice, 0x020000),
      Function("foreign", 0, 1, 0, 0, kForeignVendor, kClaimedDevice, 0x020000),
      Function("bus5_fn0", 0, 5, 0, 0, OXA_MAKER_VENDOR_ID, kClaimedDevice, 0x020000),
      Function("not_network", 0, 4, 0, 0, OXA_MAKER_VENDOR_ID, kUnclaimedDevice, 0xFF0000),
      Function("bus3_dev2", 0, 3, 2, 0, OXA_MAKER_VENDOR_ID, kClaimedDevice, 0x020000),
  });
  return d;
}

inline std::uint32_t Word(unsigned segment, unsigned bus, unsigned device, unsigned function) {
  return OxaPackLocationWord(segment, bus, device, function);
}

inline std::uint32_t OpenAdapterSlots() {
  std::uint32_t count = 0;
  for (OXA_ADAPTER_STRUCTURE* record : _OxaAdapterTable) count += record != nullptr ? 1 : 0;
  return count;
}

// The operating system's location of the function at the location word.
inline OXA_DEVICE_LOCATION OsLocation(std::uint32_t word) {
  std::uint32_t count = OxaGetDeviceCount();
  std::vector<OXA_DEVICE_LOCATION> all(count);
  EXPECT_EQ(_OxaGetDeviceList(all.data(), &count), OXA_SUCCESS);
  for (std::uint32_t i = 0; i < count; ++i) {
    if ((all[i].LocationWord & 0xFF00FFFF) == word) return all[i];
  }
  ADD_FAILURE() << "no function at " << std::hex << word;
  return OXA_DEVICE_LOCATION{};
}

}  // namespace adapter_list_family
