// Module 2: the entries through which the adapter layer reaches the first 10G family.
#pragma once
#include "sdk/oxa/src/devicemodule_i.h"

// Gives the module's callers one set of functions for recognising, opening and naming a device,
// also gathered in a constant table. The open call and the branding lookup by location first run
// the support check by location, and return a wrong-module status when it fails.
BOOLEAN _OxaModule2IsLocationSupported(OXA_DEVICE_LOCATION* location);
BOOLEAN _OxaModule2IsDeviceIdSupported(OXA_PCI_IDS* ids);
OXA_STATUS _OxaModule2InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaModule2GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length);
// length carries the buffer size in and the name's length without terminator out, so a
// 10-character name needs 11 bytes.
OXA_STATUS _OxaModule2GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length);
BOOLEAN _OxaModule2IsModuleEnabled();
std::uint32_t _OxaModule2GetModuleSignature();
OXA_STATUS _OxaModule2Reserved(std::uint64_t first, std::uint64_t second);
OXA_STATUS _OxaModule2GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info);
OXA_STATUS _OxaModule2GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type);
BOOLEAN _OxaModule2IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location);

// Filled by position, so its order must follow the fields of OXA_MODULE_ENTRIES.
extern const OXA_MODULE_ENTRIES _OxaModule2Entries;
