// Module 1 entries: the 10/100 family claims the maker's functions whose
// device id is in its table and opens them through the family's own routine.
#include "sdk/oxa/adapters/module1/module1.h"

#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/src/brandingtables.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaioctllib.h"

namespace {

// Selects the branding table for both lookups below, by location and by ids.
constexpr OXA_MODULE_NUMBER kModuleNumber = 1;

// Reads the configuration header image of a location.
OXA_STATUS ReadHeader(const OXA_DEVICE_LOCATION* location, std::uint8_t* header) {
  // The configuration space is addressed by dword index, not by byte offset. The first failed read
  // ends the loop, leaving the rest of the header as the caller set it up.
  for (std::uint32_t dword = 0; dword < OXA_PCI_HEADER_DWORDS; ++dword) {
    std::uint32_t value = 0;
    const OXA_STATUS status = _OxaDriverReadPciConfig32(location, dword, &value);
    if (status != OXA_SUCCESS) return status;
    // Stores the low byte first whatever the host's byte order: 0x12345678 read as dword 1 puts
    // 78, 56, 34 and 12 in bytes 4 to 7.
    for (std::uint32_t b = 0; b < 4; ++b) header[dword * 4 + b] = static_cast<std::uint8_t>(value >> (8 * b));
  }
  return OXA_SUCCESS;
}

}  // namespace

// A device whose configuration cannot be read is answered like an unsupported one, so FALSE does
// not prove that the id is missing from the table.
BOOLEAN _OxaModule1IsLocationSupported(OXA_DEVICE_LOCATION* location) {
  if (location == nullptr) return FALSE;
  std::uint8_t header[OXA_PCI_HEADER_IMAGE_SIZE] = {};
  if (ReadHeader(location, header) != OXA_SUCCESS) return FALSE;
  return _OxaPernikIsDeviceSupported(header);
}

// Builds a header image holding nothing but the two ids, so that the same matching routine serves
// here and for a real device. The other bytes, the revision among them, are zero.
BOOLEAN _OxaModule1IsDeviceIdSupported(OXA_PCI_IDS* ids) {
  if (ids == nullptr) return FALSE;
  std::uint8_t header[OXA_PCI_HEADER_IMAGE_SIZE] = {};
  // Low byte first, as in a real header: 0x1234 is stored as 34 and then 12.
  header[OXA_PCI_HEADER_VENDOR_ID] = static_cast<std::uint8_t>(ids->VendorId);
  header[OXA_PCI_HEADER_VENDOR_ID + 1] = static_cast<std::uint8_t>(ids->VendorId >> 8);
  header[OXA_PCI_HEADER_DEVICE_ID] = static_cast<std::uint8_t>(ids->DeviceId);
  header[OXA_PCI_HEADER_DEVICE_ID + 1] = static_cast<std::uint8_t>(ids->DeviceId >> 8);
  return _OxaPernikIsDeviceSupported(header);
}

OXA_STATUS _OxaModule1InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  // Asked first, so a device of another module is turned away before the family's routine runs,
  // with handle and device_info untouched. A null location ends here too.
  if (!_OxaModule1IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  return OxaPernikInitializeAdapter(location, device_info, handle, init_flags);
}

// Reads the device first and refuses a location this module does not claim, before the branding
// table is consulted.
OXA_STATUS _OxaModule1GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length) {
  if (!_OxaModule1IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  const auto table = _OxaGetModuleBrandingTable(kModuleNumber);
  return _OxaGetBrandingStringFromTable(location, buffer, length, table.data(),
                                        static_cast<std::uint32_t>(table.size()));
}

// Unlike the lookup by location, this makes no support check of its own; the result is whatever
// the table lookup returns.
OXA_STATUS _OxaModule1GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length) {
  const auto table = _OxaGetModuleBrandingTable(kModuleNumber);
  return _OxaGetBrandingStringByIdsFromTable(ids, buffer, length, table.data(),
                                             static_cast<std::uint32_t>(table.size()));
}

BOOLEAN _OxaModule1IsModuleEnabled() { return TRUE; }

std::uint32_t _OxaModule1GetModuleSignature() { return OXA_MODULE1_SIGNATURE; }

OXA_STATUS _OxaModule1Reserved(std::uint64_t first, std::uint64_t second) {
  (void)first;
  (void)second;
  // Both arguments are ignored, so a call has no effect.
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule1GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info) {
  // This family has no virtual functions: nothing is written.
  (void)location;
  (void)device_info;
  return OXA_SUCCESS;
}

// The type is set to 0 before the device is judged, so callers never see an old value once the
// arguments have passed.
OXA_STATUS _OxaModule1GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type) {
  if (location == nullptr || mac_type == nullptr) return OXA_INVALID_PARAMETER;
  std::uint8_t header[OXA_PCI_HEADER_IMAGE_SIZE] = {};
  const OXA_STATUS status = ReadHeader(location, header);
  *mac_type = 0;
  // Covers two cases: a failed read returns its error, and a readable but unsupported device
  // returns OXA_SUCCESS with type 0. A caller must therefore look at the type as well as the
  // status.
  if (status != OXA_SUCCESS || !_OxaPernikIsDeviceSupported(header)) return status;
  *mac_type = _OxaPernikMacTypeFromIds(
      static_cast<std::uint16_t>(header[OXA_PCI_HEADER_VENDOR_ID] | header[OXA_PCI_HEADER_VENDOR_ID + 1] << 8),
      static_cast<std::uint16_t>(header[OXA_PCI_HEADER_DEVICE_ID] | header[OXA_PCI_HEADER_DEVICE_ID + 1] << 8),
      header[OXA_PCI_HEADER_REVISION_ID]);
  return OXA_SUCCESS;
}

BOOLEAN _OxaModule1IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location) {
  // No device of this family is in the special range.
  (void)location;
  return FALSE;
}

// Filled by position, so the order must follow the members of OXA_MODULE_ENTRIES. The compiler
// cannot catch every mix-up: the first and last routines have the same signature and could be
// exchanged unnoticed.
const OXA_MODULE_ENTRIES _OxaModule1Entries = {
    _OxaModule1IsLocationSupported,
    _OxaModule1IsDeviceIdSupported,
    _OxaModule1InitializeAdapter,
    _OxaModule1GetBrandingStringByLocation,
    _OxaModule1GetBrandingStringByIds,
    _OxaModule1IsModuleEnabled,
    _OxaModule1GetModuleSignature,
    _OxaModule1Reserved,
    _OxaModule1GetVirtualDeviceInformation,
    _OxaModule1GetMacTypeFromLocation,
    _OxaModule1IsDeviceIdInSpecialRange,
};
