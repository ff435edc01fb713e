// Module 6: the entries through which the adapter layer reaches the switch-controller family.
#pragma once
#include "sdk/oxa/src/devicemodule_i.h"

// These functions share the signatures of a common entry table, so the adapter layer can ask
// whether a device belongs to the family, open it, name it or get its MAC type without knowing the
// family's own types. The support checks come first: opening and naming by location repeat them
// and refuse other devices.
BOOLEAN _OxaModule6IsLocationSupported(OXA_DEVICE_LOCATION* location);
BOOLEAN _OxaModule6IsDeviceIdSupported(OXA_PCI_IDS* ids);
OXA_STATUS _OxaModule6InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaModule6GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length);
// On entry *length is the buffer size in bytes; on return it is the full name length without the
// terminator, even when the name was cut.
OXA_STATUS _OxaModule6GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length);
BOOLEAN _OxaModule6IsModuleEnabled();
std::uint32_t _OxaModule6GetModuleSignature();
OXA_STATUS _OxaModule6Reserved(std::uint64_t first, std::uint64_t second);
OXA_STATUS _OxaModule6GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info);
OXA_STATUS _OxaModule6GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type);
BOOLEAN _OxaModule6IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location);

// The extern here gives the const table external linkage; without it the definition would be
// private to its source file.
extern const OXA_MODULE_ENTRIES _OxaModule6Entries;
