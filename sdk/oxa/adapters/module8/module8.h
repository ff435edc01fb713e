// Module 8: the entries through which the adapter layer reaches the norlex family.
#pragma once
#include "sdk/oxa/src/devicemodule_i.h"

BOOLEAN _OxaModule8IsLocationSupported(OXA_DEVICE_LOCATION* location);
BOOLEAN _OxaModule8IsDeviceIdSupported(OXA_PCI_IDS* ids);
// Passes the location through _OxaModule8IsLocationSupported first; while that answers FALSE the
// result is OXA_STATUS_WRONG_MODULE_FOR_DEVICE, and handle and device_info are left unwritten.
OXA_STATUS _OxaModule8InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaModule8GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length);
OXA_STATUS _OxaModule8GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length);
BOOLEAN _OxaModule8IsModuleEnabled();
std::uint32_t _OxaModule8GetModuleSignature();
OXA_STATUS _OxaModule8Reserved(std::uint64_t first, std::uint64_t second);
// Reports success without writing device_info, so a caller must not read fresh data out of it.
OXA_STATUS _OxaModule8GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info);
// A null location or mac_type gives OXA_INVALID_PARAMETER; otherwise the location's contents are
// not looked at.
OXA_STATUS _OxaModule8GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type);
BOOLEAN _OxaModule8IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location);

// The definition fills this table by position, so its order must follow the member order of
// OXA_MODULE_ENTRIES.
extern const OXA_MODULE_ENTRIES _OxaModule8Entries;
