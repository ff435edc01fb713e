// Module 4: the entries through which the adapter layer reaches the module-4 family.
#pragma once
#include "sdk/oxa/src/devicemodule_i.h"

// Declares the module's entries and the table that collects them, in the order the table's
// initializer lists them. A caller asks the location or id check first; initialization and the
// branding lookup by location repeat the location check themselves and answer
// OXA_STATUS_WRONG_MODULE_FOR_DEVICE when it fails.
BOOLEAN _OxaModule4IsLocationSupported(OXA_DEVICE_LOCATION* location);
BOOLEAN _OxaModule4IsDeviceIdSupported(OXA_PCI_IDS* ids);
OXA_STATUS _OxaModule4InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaModule4GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length);
// On entry length holds the buffer size, on return the name's length without its terminator, even
// when the name was cut.
OXA_STATUS _OxaModule4GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length);
BOOLEAN _OxaModule4IsModuleEnabled();
std::uint32_t _OxaModule4GetModuleSignature();
OXA_STATUS _OxaModule4Reserved(std::uint64_t first, std::uint64_t second);
OXA_STATUS _OxaModule4GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info);
OXA_STATUS _OxaModule4GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type);
BOOLEAN _OxaModule4IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location);

extern const OXA_MODULE_ENTRIES _OxaModule4Entries;
