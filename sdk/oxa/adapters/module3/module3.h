// Module 3: the entries through which the adapter layer reaches the 10G family.
#pragma once
#include "sdk/oxa/src/devicemodule_i.h"

// Declares the functions that make up the 10G module and the constant table that holds pointers to
// them. A caller can go through the table or call an entry by name; both reach the same code. The
// entries work on a device location or on a bare set of PCI ids, and hand back results through
// pointer arguments beside a status.
BOOLEAN _OxaModule3IsLocationSupported(OXA_DEVICE_LOCATION* location);
BOOLEAN _OxaModule3IsDeviceIdSupported(OXA_PCI_IDS* ids);
OXA_STATUS _OxaModule3InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaModule3GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length);
OXA_STATUS _OxaModule3GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length);
BOOLEAN _OxaModule3IsModuleEnabled();
std::uint32_t _OxaModule3GetModuleSignature();
OXA_STATUS _OxaModule3Reserved(std::uint64_t first, std::uint64_t second);
OXA_STATUS _OxaModule3GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info);
OXA_STATUS _OxaModule3GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type);
BOOLEAN _OxaModule3IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location);

// This extern declaration gives the table external linkage. A const object at namespace scope is
// otherwise private to its source file, so the defining file has to include this header.
extern const OXA_MODULE_ENTRIES _OxaModule3Entries;
