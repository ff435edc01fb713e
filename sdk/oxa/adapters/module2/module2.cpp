// Module 2 entries: the first 10G family claims the maker's functions with
// one of its four device ids and opens them through the family's own open
// routine.
#include "sdk/oxa/adapters/module2/module2.h"

#include <cstring>

#include "sdk/oxa/adapters/module2/kavra_i.h"
#include "sdk/oxa/src/brandingtables.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaioctllib.h"

namespace {

constexpr OXA_MODULE_NUMBER kModule2Number = 2;

bool Module2ReadIds(const OXA_DEVICE_LOCATION* location, std::uint16_t* vendor, std::uint16_t* device) {
  std::uint32_t value = 0;
  if (_OxaDriverReadPciConfig32(location, 0, &value) != OXA_SUCCESS) return false;
  *vendor = static_cast<std::uint16_t>(value);
  *device = static_cast<std::uint16_t>(value >> 16);
  return true;
}

}  // namespace

BOOLEAN _OxaModule2IsLocationSupported(OXA_DEVICE_LOCATION* location) {
  if (location == nullptr) return FALSE;
  std::uint16_t vendor = 0;
  std::uint16_t device = 0;
  if (!Module2ReadIds(location, &vendor, &device)) return FALSE;
  return _OxaKavraIsDeviceSupported(vendor, device);
}

BOOLEAN _OxaModule2IsDeviceIdSupported(OXA_PCI_IDS* ids) {
  if (ids == nullptr) return FALSE;
  return _OxaKavraIsDeviceSupported(ids->VendorId, ids->DeviceId);
}

OXA_STATUS _OxaModule2InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  if (!_OxaModule2IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  return _OxaKavraInitializeAdapter(location, device_info, handle, init_flags);
}

OXA_STATUS _OxaModule2GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length) {
  if (!_OxaModule2IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  const auto table = _OxaGetModuleBrandingTable(kModule2Number);
  return _OxaGetBrandingStringFromTable(location, buffer, length, table.data(),
                                        static_cast<std::uint32_t>(table.size()));
}

OXA_STATUS _OxaModule2GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length) {
  if (ids == nullptr || buffer == nullptr || length == nullptr) return OXA_INVALID_PARAMETER;
  const auto table = _OxaGetModuleBrandingTable(kModule2Number);
  std::uint32_t name_length = 0;
  const char* name = _OxaFindBrandingName(ids, &name_length, table.data(),
                                          static_cast<std::uint32_t>(table.size()));
  if (name == nullptr) return OXA_INVALID_PARAMETER;
  // The name is cut to the buffer and the buffer's last byte always ends it;
  // a buffer with no room for the terminator is reported too small.
  const std::uint32_t size = *length;
  if (size != 0) {
    const std::uint32_t copied = name_length < size ? name_length : size;
    std::memcpy(buffer, name, copied);
    if (copied < size) buffer[copied] = '\0';
    buffer[size - 1] = '\0';
  }
  *length = name_length;
  return size <= name_length ? OXA_STATUS_BUFFER_TOO_SMALL : OXA_SUCCESS;
}

BOOLEAN _OxaModule2IsModuleEnabled() { return TRUE; }

std::uint32_t _OxaModule2GetModuleSignature() { return OXA_MODULE2_SIGNATURE; }

OXA_STATUS _OxaModule2Reserved(std::uint64_t first, std::uint64_t second) {
  (void)first;
  (void)second;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule2GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info) {
  // This family has no virtual functions: nothing is written.
  (void)location;
  (void)device_info;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule2GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type) {
  // Every device of this family has the same MAC type; nothing is read.
  (void)location;
  if (mac_type == nullptr) return OXA_INVALID_PARAMETER;
  *mac_type = OxaMakeMacType(2, 1);
  return OXA_SUCCESS;
}

BOOLEAN _OxaModule2IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location) {
  // No device of this family is in the special range.
  (void)location;
  return FALSE;
}

const OXA_MODULE_ENTRIES _OxaModule2Entries = {
    _OxaModule2IsLocationSupported,
    _OxaModule2IsDeviceIdSupported,
    _OxaModule2InitializeAdapter,
    _OxaModule2GetBrandingStringByLocation,
    _OxaModule2GetBrandingStringByIds,
    _OxaModule2IsModuleEnabled,
    _OxaModule2GetModuleSignature,
    _OxaModule2Reserved,
    _OxaModule2GetVirtualDeviceInformation,
    _OxaModule2GetMacTypeFromLocation,
    _OxaModule2IsDeviceIdInSpecialRange,
};
