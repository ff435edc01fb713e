// Module 6 entries. The switch-controller family is not attached yet: the module claims no
// device, so the adapter layer never opens an adapter through it.
#include "sdk/oxa/adapters/module6/module6.h"

BOOLEAN _OxaModule6IsLocationSupported(OXA_DEVICE_LOCATION* location) {
  (void)location;
  return FALSE;
}

BOOLEAN _OxaModule6IsDeviceIdSupported(OXA_PCI_IDS* ids) {
  (void)ids;
  return FALSE;
}

OXA_STATUS _OxaModule6InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  (void)device_info;
  (void)handle;
  (void)init_flags;
  if (!_OxaModule6IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Reached once the family claims devices: the family's own routine goes here.
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

OXA_STATUS _OxaModule6GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length) {
  (void)buffer;
  (void)length;
  if (!_OxaModule6IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Reached once the family claims devices: the family's own routine goes here.
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

OXA_STATUS _OxaModule6GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length) {
  // No branding table yet: the module names no device.
  (void)ids;
  (void)buffer;
  (void)length;
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

BOOLEAN _OxaModule6IsModuleEnabled() { return TRUE; }

std::uint32_t _OxaModule6GetModuleSignature() { return OXA_MODULE6_SIGNATURE; }

OXA_STATUS _OxaModule6Reserved(std::uint64_t first, std::uint64_t second) {
  (void)first;
  (void)second;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule6GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info) {
  // This family has no virtual functions: nothing is written.
  (void)location;
  (void)device_info;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule6GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type) {
  if (location == nullptr || mac_type == nullptr) return OXA_INVALID_PARAMETER;
  // The family knows no device yet, so every header gives MAC type 0.
  *mac_type = 0;
  return OXA_SUCCESS;
}

BOOLEAN _OxaModule6IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location) {
  // The family knows no device yet.
  (void)location;
  return FALSE;
}

const OXA_MODULE_ENTRIES _OxaModule6Entries = {
    _OxaModule6IsLocationSupported,
    _OxaModule6IsDeviceIdSupported,
    _OxaModule6InitializeAdapter,
    _OxaModule6GetBrandingStringByLocation,
    _OxaModule6GetBrandingStringByIds,
    _OxaModule6IsModuleEnabled,
    _OxaModule6GetModuleSignature,
    _OxaModule6Reserved,
    _OxaModule6GetVirtualDeviceInformation,
    _OxaModule6GetMacTypeFromLocation,
    _OxaModule6IsDeviceIdInSpecialRange,
};
