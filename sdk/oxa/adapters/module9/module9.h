// Module 9: the entries through which the adapter layer reaches the module-9 family.
#pragma once
#include "sdk/oxa/src/devicemodule_i.h"

BOOLEAN _OxaModule9IsLocationSupported(OXA_DEVICE_LOCATION* location);
BOOLEAN _OxaModule9IsDeviceIdSupported(OXA_PCI_IDS* ids);
OXA_STATUS _OxaModule9InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaModule9GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length);
// On entry length is the buffer's size in bytes; on return it is the full name's length without
// the terminator. A 31-character name therefore needs 32 bytes: with less, the text is cut to fit
// and OXA_STATUS_BUFFER_TOO_SMALL comes back.
OXA_STATUS _OxaModule9GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length);
BOOLEAN _OxaModule9IsModuleEnabled();
std::uint32_t _OxaModule9GetModuleSignature();
OXA_STATUS _OxaModule9Reserved(std::uint64_t first, std::uint64_t second);
OXA_STATUS _OxaModule9GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info);
// A null argument is refused and leaves mac_type as it was, while a location without a function of
// this family sets it to 0. Check the status before using the value.
OXA_STATUS _OxaModule9GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type);
BOOLEAN _OxaModule9IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location);

extern const OXA_MODULE_ENTRIES _OxaModule9Entries;
