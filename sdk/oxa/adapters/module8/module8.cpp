// Module 8 entries. The second 100G-class family is not attached yet: the module claims no
// device, so the adapter layer never opens an adapter through it.
#include "sdk/oxa/adapters/module8/module8.h"

BOOLEAN _OxaModule8IsLocationSupported(OXA_DEVICE_LOCATION* location) {
  (void)location;
  return FALSE;
}

BOOLEAN _OxaModule8IsDeviceIdSupported(OXA_PCI_IDS* ids) {
  (void)ids;
  return FALSE;
}

OXA_STATUS _OxaModule8InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  (void)device_info;
  (void)handle;
  (void)init_flags;
  if (!_OxaModule8IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Reached once the family claims devices: the family's own routine goes here.
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

OXA_STATUS _OxaModule8GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length) {
  (void)buffer;
  (void)length;
  if (!_OxaModule8IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Reached once the family claims devices: the family's own routine goes here.
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

OXA_STATUS _OxaModule8GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length) {
  // No branding table yet: the module names no device.
  (void)ids;
  (void)buffer;
  (void)length;
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

BOOLEAN _OxaModule8IsModuleEnabled() { return TRUE; }

std::uint32_t _OxaModule8GetModuleSignature() { return OXA_MODULE8_SIGNATURE; }

OXA_STATUS _OxaModule8Reserved(std::uint64_t first, std::uint64_t second) {
  (void)first;
  (void)second;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule8GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info) {
  // This family has no virtual functions: nothing is written.
  (void)location;
  (void)device_info;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule8GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type) {
  if (location == nullptr || mac_type == nullptr) return OXA_INVALID_PARAMETER;
  // The family knows no device yet, so every header gives MAC type 0.
  *mac_type = 0;
  return OXA_SUCCESS;
}

BOOLEAN _OxaModule8IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location) {
  // The family knows no device yet.
  (void)location;
  return FALSE;
}

const OXA_MODULE_ENTRIES _OxaModule8Entries = {
    _OxaModule8IsLocationSupported,
    _OxaModule8IsDeviceIdSupported,
    _OxaModule8InitializeAdapter,
    _OxaModule8GetBrandingStringByLocation,
    _OxaModule8GetBrandingStringByIds,
    _OxaModule8IsModuleEnabled,
    _OxaModule8GetModuleSignature,
    _OxaModule8Reserved,
    _OxaModule8GetVirtualDeviceInformation,
    _OxaModule8GetMacTypeFromLocation,
    _OxaModule8IsDeviceIdInSpecialRange,
};
