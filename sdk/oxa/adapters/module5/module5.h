// Module 5: the entries through which the adapter layer reaches the 40G family.
#pragma once
#include "sdk/oxa/src/devicemodule_i.h"

// Offers the family's entries both as plain functions and through one table of pointers to them.
// Callers start from either a device location or a set of PCI ids; the support test by ids needs
// no location. Entries that return a status hand their results back through pointer arguments.
BOOLEAN _OxaModule5IsLocationSupported(OXA_DEVICE_LOCATION* location);
BOOLEAN _OxaModule5IsDeviceIdSupported(OXA_PCI_IDS* ids);
OXA_STATUS _OxaModule5InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaModule5GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length);
OXA_STATUS _OxaModule5GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length);
BOOLEAN _OxaModule5IsModuleEnabled();
std::uint32_t _OxaModule5GetModuleSignature();
OXA_STATUS _OxaModule5Reserved(std::uint64_t first, std::uint64_t second);
OXA_STATUS _OxaModule5GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info);
OXA_STATUS _OxaModule5GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type);
BOOLEAN _OxaModule5IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location);

// The extern matters: a const object at namespace scope is otherwise local to its source file, so
// the defining file must see this declaration for others to link to the table.
extern const OXA_MODULE_ENTRIES _OxaModule5Entries;
