// Module 4 entries: the module-4 family claims both functions of its
// two-port controller (its own vendor id and two device ids) and opens them
// through the family's own open routine.
#include "sdk/oxa/adapters/module4/module4.h"

#include <cstring>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/src/brandingtables.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaioctllib.h"

namespace {

constexpr OXA_MODULE_NUMBER kModuleNumber = 4;

// Reads the configuration header image of a location.
OXA_STATUS ReadHeader(const OXA_DEVICE_LOCATION* location, std::uint8_t* header) {
  for (std::uint32_t dword = 0; dword < OXA_PCI_HEADER_DWORDS; ++dword) {
    std::uint32_t value = 0;
    const OXA_STATUS status = _OxaDriverReadPciConfig32(location, dword, &value);
    if (status != OXA_SUCCESS) return status;
    for (std::uint32_t b = 0; b < 4; ++b) header[dword * 4 + b] = static_cast<std::uint8_t>(value >> (8 * b));
  }
  return OXA_SUCCESS;
}

}  // namespace

BOOLEAN _OxaModule4IsLocationSupported(OXA_DEVICE_LOCATION* location) {
  if (location == nullptr) return FALSE;
  std::uint8_t header[OXA_PCI_HEADER_IMAGE_SIZE] = {};
  if (ReadHeader(location, header) != OXA_SUCCESS) return FALSE;
  return _OxaDunmoIsDeviceSupported(header);
}

BOOLEAN _OxaModule4IsDeviceIdSupported(OXA_PCI_IDS* ids) {
  if (ids == nullptr) return FALSE;
  return _OxaDunmoGetMacTypeFromIds(ids) != 0 ? TRUE : FALSE;
}

OXA_STATUS _OxaModule4InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  if (!_OxaModule4IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  return _OxaDunmoInitializeAdapter(location, device_info, handle, init_flags);
}

OXA_STATUS _OxaModule4GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length) {
  if (!_OxaModule4IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  const auto table = _OxaGetModuleBrandingTable(kModuleNumber);
  return _OxaGetBrandingStringFromTable(location, buffer, length, table.data(),
                                        static_cast<std::uint32_t>(table.size()));
}

OXA_STATUS _OxaModule4GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length) {
  if (ids == nullptr || buffer == nullptr || length == nullptr) return OXA_INVALID_PARAMETER;
  const auto table = _OxaGetModuleBrandingTable(kModuleNumber);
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

BOOLEAN _OxaModule4IsModuleEnabled() { return TRUE; }

std::uint32_t _OxaModule4GetModuleSignature() { return OXA_MODULE4_SIGNATURE; }

OXA_STATUS _OxaModule4Reserved(std::uint64_t first, std::uint64_t second) {
  (void)first;
  (void)second;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule4GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info) {
  // This family has no virtual functions: nothing is written.
  (void)location;
  (void)device_info;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule4GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type) {
  // Every device of this family has the same MAC type; nothing is read.
  (void)location;
  if (mac_type == nullptr) return OXA_INVALID_PARAMETER;
  *mac_type = OxaMakeMacType(4, 1);
  return OXA_SUCCESS;
}

BOOLEAN _OxaModule4IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location) {
  // No device of this family is in the special range.
  (void)location;
  return FALSE;
}

const OXA_MODULE_ENTRIES _OxaModule4Entries = {
    _OxaModule4IsLocationSupported,
    _OxaModule4IsDeviceIdSupported,
    _OxaModule4InitializeAdapter,
    _OxaModule4GetBrandingStringByLocation,
    _OxaModule4GetBrandingStringByIds,
    _OxaModule4IsModuleEnabled,
    _OxaModule4GetModuleSignature,
    _OxaModule4Reserved,
    _OxaModule4GetVirtualDeviceInformation,
    _OxaModule4GetMacTypeFromLocation,
    _OxaModule4IsDeviceIdInSpecialRange,
};
