// Module 7 entries. The 100G family is not attached yet: the module claims no
// device, so the adapter layer never opens an adapter through it.
#include "sdk/oxa/adapters/module7/module7.h"

BOOLEAN _OxaModule7IsLocationSupported(OXA_DEVICE_LOCATION* location) {
  (void)location;
  return FALSE;
}

BOOLEAN _OxaModule7IsDeviceIdSupported(OXA_PCI_IDS* ids) {
  (void)ids;
  return FALSE;
}

OXA_STATUS _OxaModule7InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  (void)device_info;
  (void)handle;
  (void)init_flags;
  if (!_OxaModule7IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Reached once the family claims devices: the family's own routine goes here.
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

OXA_STATUS _OxaModule7GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length) {
  (void)buffer;
  (void)length;
  if (!_OxaModule7IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Reached once the family claims devices: the family's own routine goes here.
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

OXA_STATUS _OxaModule7GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length) {
  // No branding table yet: the module names no device.
  (void)ids;
  (void)buffer;
  (void)length;
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

BOOLEAN _OxaModule7IsModuleEnabled() { return TRUE; }

std::uint32_t _OxaModule7GetModuleSignature() { return OXA_MODULE7_SIGNATURE; }

OXA_STATUS _OxaModule7Reserved(std::uint64_t first, std::uint64_t second) {
  (void)first;
  (void)second;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule7GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info) {
  // This family has no virtual functions: nothing is written.
  (void)location;
  (void)device_info;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule7GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type) {
  if (location == nullptr || mac_type == nullptr) return OXA_INVALID_PARAMETER;
  // The family knows no device yet, so every header gives MAC type 0.
  *mac_type = 0;
  return OXA_SUCCESS;
}

BOOLEAN _OxaModule7IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location) {
  // Every device of this family is in the special range.
  (void)location;
  return TRUE;
}

const OXA_MODULE_ENTRIES _OxaModule7Entries = {
    _OxaModule7IsLocationSupported,
    _OxaModule7IsDeviceIdSupported,
    _OxaModule7InitializeAdapter,
    _OxaModule7GetBrandingStringByLocation,
    _OxaModule7GetBrandingStringByIds,
    _OxaModule7IsModuleEnabled,
    _OxaModule7GetModuleSignature,
    _OxaModule7Reserved,
    _OxaModule7GetVirtualDeviceInformation,
    _OxaModule7GetMacTypeFromLocation,
    _OxaModule7IsDeviceIdInSpecialRange,
};
