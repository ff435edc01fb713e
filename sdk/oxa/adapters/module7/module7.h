// Module 7: the entries through which the adapter layer reaches the 100G family.
#pragma once
#include "sdk/oxa/src/devicemodule_i.h"

// Gives FALSE for every location without reading it. _OxaModule7InitializeAdapter and
// _OxaModule7GetBrandingStringByLocation ask it first and refuse with
// OXA_STATUS_WRONG_MODULE_FOR_DEVICE, so their output arguments stay untouched.
BOOLEAN _OxaModule7IsLocationSupported(OXA_DEVICE_LOCATION* location);
BOOLEAN _OxaModule7IsDeviceIdSupported(OXA_PCI_IDS* ids);
OXA_STATUS _OxaModule7InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaModule7GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length);
OXA_STATUS _OxaModule7GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length);
BOOLEAN _OxaModule7IsModuleEnabled();
std::uint32_t _OxaModule7GetModuleSignature();
OXA_STATUS _OxaModule7Reserved(std::uint64_t first, std::uint64_t second);
// OXA_SUCCESS here does not mean that device_info was filled in.
OXA_STATUS _OxaModule7GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info);
// A null location or mac_type gives OXA_INVALID_PARAMETER and stores nothing.
OXA_STATUS _OxaModule7GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type);
BOOLEAN _OxaModule7IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location);

// Filled by position, so its initializer must keep the member order of OXA_MODULE_ENTRIES.
extern const OXA_MODULE_ENTRIES _OxaModule7Entries;
