// Module 3 entries. The 10G family is not attached yet: the module claims no
// device, so the adapter layer never opens an adapter through it.
#include "sdk/oxa/adapters/module3/module3.h"

BOOLEAN _OxaModule3IsLocationSupported(OXA_DEVICE_LOCATION* location) {
  (void)location;
  return FALSE;
}

BOOLEAN _OxaModule3IsDeviceIdSupported(OXA_PCI_IDS* ids) {
  (void)ids;
  return FALSE;
}

OXA_STATUS _OxaModule3InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  (void)device_info;
  (void)handle;
  (void)init_flags;
  if (!_OxaModule3IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Reached once the family claims devices: the family's own routine goes here.
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

OXA_STATUS _OxaModule3GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length) {
  (void)buffer;
  (void)length;
  if (!_OxaModule3IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Reached once the family claims devices: the family's own routine goes here.
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

OXA_STATUS _OxaModule3GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length) {
  // No branding table yet: the module names no device.
  (void)ids;
  (void)buffer;
  (void)length;
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

BOOLEAN _OxaModule3IsModuleEnabled() { return TRUE; }

std::uint32_t _OxaModule3GetModuleSignature() { return OXA_MODULE3_SIGNATURE; }

OXA_STATUS _OxaModule3Reserved(std::uint64_t first, std::uint64_t second) {
  (void)first;
  (void)second;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule3GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info) {
  // The family's virtual functions are not attached yet.
  (void)location;
  (void)device_info;
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

OXA_STATUS _OxaModule3GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type) {
  if (location == nullptr || mac_type == nullptr) return OXA_INVALID_PARAMETER;
  // The family knows no device yet, so every header gives MAC type 0.
  *mac_type = 0;
  return OXA_SUCCESS;
}

BOOLEAN _OxaModule3IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location) {
  // The family knows no device yet.
  (void)location;
  return FALSE;
}

const OXA_MODULE_ENTRIES _OxaModule3Entries = {
    _OxaModule3IsLocationSupported,
    _OxaModule3IsDeviceIdSupported,
    _OxaModule3InitializeAdapter,
    _OxaModule3GetBrandingStringByLocation,
    _OxaModule3GetBrandingStringByIds,
    _OxaModule3IsModuleEnabled,
    _OxaModule3GetModuleSignature,
    _OxaModule3Reserved,
    _OxaModule3GetVirtualDeviceInformation,
    _OxaModule3GetMacTypeFromLocation,
    _OxaModule3IsDeviceIdInSpecialRange,
};
