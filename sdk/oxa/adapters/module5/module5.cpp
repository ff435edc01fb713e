// Module 5 entries: the 40G family claims every function whose ids give a
// 40G MAC type (virtual functions included) and opens it through the
// family's own open routine.
#include "sdk/oxa/adapters/module5/module5.h"


#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/brandingtables.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaioctllib.h"

namespace {

// Answers questions about a PCI function by building a configuration header image, read from a
// location or assembled from given ids, and handing it to the family's own checks. Opening an
// adapter and the branding lookup by location first pass the same support test, so a foreign
// function is turned away before either goes further. No state is kept between calls, and the
// table at the end publishes the entries.
constexpr OXA_MODULE_NUMBER kModuleNumber = 5;

// The configuration header image of a location; false when it cannot be read.
bool ReadHeader(const OXA_DEVICE_LOCATION* location, std::uint8_t* header) {
  if (location == nullptr) return false;
  // Each dword is split low byte first, whatever the host's byte order: 0x11223344 read as dword 2
  // puts 0x44 at byte 8 and 0x11 at byte 11. The buffer must hold four bytes per dword, and a
  // failed read leaves it partly filled, so use it only when the answer is true.
  for (std::uint32_t dword = 0; dword < OXA_PCI_HEADER_DWORDS; ++dword) {
    std::uint32_t value = 0;
    if (_OxaDriverReadPciConfig32(location, dword, &value) != OXA_SUCCESS) return false;
    for (std::uint32_t b = 0; b < 4; ++b) header[dword * 4 + b] = static_cast<std::uint8_t>(value >> (8 * b));
  }
  return true;
}

}  // namespace

BOOLEAN _OxaModule5IsLocationSupported(OXA_DEVICE_LOCATION* location) {
  std::uint8_t header[OXA_PCI_HEADER_IMAGE_SIZE] = {};
  if (!ReadHeader(location, header)) return FALSE;
  return _OxaFjelkIsDeviceSupported(header);
}

BOOLEAN _OxaModule5IsDeviceIdSupported(OXA_PCI_IDS* ids) {
  if (ids == nullptr) return FALSE;
  // All but the five fields set below stay zero, so the family's check can decide here only on the
  // ids and the revision.
  std::uint8_t header[OXA_PCI_HEADER_IMAGE_SIZE] = {};
  // Same byte order as ReadHeader: 0x1234 put at offset 2 becomes 0x34 at 2 and 0x12 at 3.
  auto put16 = [&header](std::uint32_t at, std::uint16_t value) {
    header[at] = static_cast<std::uint8_t>(value);
    header[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  put16(OXA_PCI_HEADER_VENDOR_ID, ids->VendorId);
  put16(OXA_PCI_HEADER_DEVICE_ID, ids->DeviceId);
  put16(OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID, ids->SubsystemVendorId);
  put16(OXA_PCI_HEADER_SUBSYSTEM_ID, ids->SubsystemId);
  header[OXA_PCI_HEADER_REVISION_ID] = static_cast<std::uint8_t>(ids->RevisionId);
  return _OxaFjelkIsDeviceSupported(header);
}

OXA_STATUS _OxaModule5InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  if (!_OxaModule5IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  return _OxaFjelkInitializeAdapter(location, device_info, handle, init_flags);
}

OXA_STATUS _OxaModule5GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length) {
  if (!_OxaModule5IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  const auto table = _OxaGetModuleBrandingTable(kModuleNumber);
  return _OxaGetBrandingStringFromTable(location, buffer, length, table.data(),
                                        static_cast<std::uint32_t>(table.size()));
}

OXA_STATUS _OxaModule5GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length) {
  // Unlike the lookup by location, no support test comes first: the ids, null included, go
  // straight to the table lookup, which decides the answer.
  const auto table = _OxaGetModuleBrandingTable(kModuleNumber);
  return _OxaGetBrandingStringByIdsFromTable(ids, buffer, length, table.data(),
                                             static_cast<std::uint32_t>(table.size()));
}

BOOLEAN _OxaModule5IsModuleEnabled() { return TRUE; }

std::uint32_t _OxaModule5GetModuleSignature() { return OXA_MODULE5_SIGNATURE; }

OXA_STATUS _OxaModule5Reserved(std::uint64_t first, std::uint64_t second) {
  (void)first;
  (void)second;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule5GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info) {
  // This family has no virtual functions: nothing is written.
  (void)location;
  (void)device_info;
  return OXA_SUCCESS;
}

// An unreadable header still gives success, with a MAC type of 0, so callers must look at the
// value as well as the status. With a null argument nothing is written.
OXA_STATUS _OxaModule5GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type) {
  if (location == nullptr || mac_type == nullptr) return OXA_INVALID_PARAMETER;
  std::uint8_t header[OXA_PCI_HEADER_IMAGE_SIZE] = {};
  *mac_type = ReadHeader(location, header) ? _OxaFjelkGetMacTypeFromPci(header) : 0;
  return OXA_SUCCESS;
}

BOOLEAN _OxaModule5IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location) {
  OXA_DEVICE_INFO info{};
  // Goes by the device id that the general device query reports, not by a header image; a null
  // location or a failed query counts as outside the range.
  if (location == nullptr || OxaGetDeviceInformation(location, &info) != OXA_SUCCESS) return FALSE;
  return FjelkDeviceInGroup(FJELK_DEVICES_SPECIAL_RANGE, info.DeviceId) ? TRUE : FALSE;
}

// Filled by position, so the order must follow the fields of OXA_MODULE_ENTRIES. The first and
// last entries share one signature, and swapping them would still compile.
const OXA_MODULE_ENTRIES _OxaModule5Entries = {
    _OxaModule5IsLocationSupported,
    _OxaModule5IsDeviceIdSupported,
    _OxaModule5InitializeAdapter,
    _OxaModule5GetBrandingStringByLocation,
    _OxaModule5GetBrandingStringByIds,
    _OxaModule5IsModuleEnabled,
    _OxaModule5GetModuleSignature,
    _OxaModule5Reserved,
    _OxaModule5GetVirtualDeviceInformation,
    _OxaModule5GetMacTypeFromLocation,
    _OxaModule5IsDeviceIdInSpecialRange,
};
