// Module 1: the entries through which the adapter layer reaches the 10/100 family.
#pragma once
#include "sdk/oxa/src/devicemodule_i.h"

// Declares how the adapter layer recognises a 10/100 controller, initialises its adapter and asks
// for its branding string, MAC type or virtual device information. Support and branding queries
// come in two forms, one taking a device location and one taking bare PCI ids. The functions stand
// beside one constant object of type OXA_MODULE_ENTRIES.
BOOLEAN _OxaModule1IsLocationSupported(OXA_DEVICE_LOCATION* location);
BOOLEAN _OxaModule1IsDeviceIdSupported(OXA_PCI_IDS* ids);
OXA_STATUS _OxaModule1InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaModule1GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length);
OXA_STATUS _OxaModule1GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length);
BOOLEAN _OxaModule1IsModuleEnabled();
std::uint32_t _OxaModule1GetModuleSignature();
OXA_STATUS _OxaModule1Reserved(std::uint64_t first, std::uint64_t second);
OXA_STATUS _OxaModule1GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info);
OXA_STATUS _OxaModule1GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type);
BOOLEAN _OxaModule1IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location);

// A namespace-scope const has internal linkage by default in C++, so extern is needed for
// including files to share one object.
extern const OXA_MODULE_ENTRIES _OxaModule1Entries;
