// Module 2 entries. The first 10G family is not attached yet: the module claims no
// device, so the adapter layer never opens an adapter through it.
#include "sdk/oxa/adapters/module2/module2.h"

BOOLEAN _OxaModule2IsLocationSupported(OXA_DEVICE_LOCATION* location) {
  (void)location;
  return FALSE;
}

BOOLEAN _OxaModule2IsDeviceIdSupported(OXA_PCI_IDS* ids) {
  (void)ids;
  return FALSE;
}

OXA_STATUS _OxaModule2InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  (void)device_info;
  (void)handle;
  (void)init_flags;
  if (!_OxaModule2IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Reached once the family claims devices: the family's own routine goes here.
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

OXA_STATUS _OxaModule2GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length) {
  (void)buffer;
  (void)length;
  if (!_OxaModule2IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Reached once the family claims devices: the family's own routine goes here.
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
}

OXA_STATUS _OxaModule2GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length) {
  // No branding table yet: the module names no device.
  (void)ids;
  (void)buffer;
  (void)length;
  return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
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
  // The family knows no device yet.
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
