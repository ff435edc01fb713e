// Module 0 entries. The 1G family is not attached yet: the module claims no
// device, so the adapter layer never opens an adapter through it.
#include "sdk/oxa/adapters/module0/module0.h"

BOOLEAN _OxaModule0IsLocationSupported(OXA_DEVICE_LOCATION* location) {
  (void)location;
  return FALSE;
}

BOOLEAN _OxaModule0IsDeviceIdSupported(OXA_PCI_IDS* ids) {
  (void)ids;
  return FALSE;
}

OXA_STATUS _OxaModule0InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  (void)device_info;
  (void)handle;
  (void)init_flags;
  if (!_OxaModule0IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Reached once the family claims devices: the family's own routine goes here.
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

OXA_STATUS _OxaModule0GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length) {
  (void)buffer;
  (void)length;
  if (!_OxaModule0IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Reached once the family claims devices: the family's own routine goes here.
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

OXA_STATUS _OxaModule0GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length) {
  // No branding table yet: the module names no device.
  (void)ids;
  (void)buffer;
  (void)length;
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

BOOLEAN _OxaModule0IsModuleEnabled() { return TRUE; }

std::uint32_t _OxaModule0GetModuleSignature() { return OXA_MODULE0_SIGNATURE; }

OXA_STATUS _OxaModule0Reserved(std::uint64_t first, std::uint64_t second) {
  (void)first;
  (void)second;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule0GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info) {
  // The family's virtual functions are not attached yet.
  (void)location;
  (void)device_info;
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

OXA_STATUS _OxaModule0GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type) {
  if (location == nullptr || mac_type == nullptr) return OXA_INVALID_PARAMETER;
  // The family knows no device yet, so every header gives MAC type 0.
  *mac_type = 0;
  return OXA_SUCCESS;
}

BOOLEAN _OxaModule0IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location) {
  // The family knows no device yet.
  (void)location;
  return FALSE;
}

const OXA_MODULE_ENTRIES _OxaModule0Entries = {
    _OxaModule0IsLocationSupported,
    _OxaModule0IsDeviceIdSupported,
    _OxaModule0InitializeAdapter,
    _OxaModule0GetBrandingStringByLocation,
    _OxaModule0GetBrandingStringByIds,
    _OxaModule0IsModuleEnabled,
    _OxaModule0GetModuleSignature,
    _OxaModule0Reserved,
    _OxaModule0GetVirtualDeviceInformation,
    _OxaModule0GetMacTypeFromLocation,
    _OxaModule0IsDeviceIdInSpecialRange,
};
