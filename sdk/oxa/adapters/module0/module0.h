// Module 0: the entries through which the adapter layer reaches the 1G family.
#pragma once
#include "sdk/oxa/src/devicemodule_i.h"

// May read the device's header; a virtual-function location is decided by its module number alone.
// FALSE also covers null and failed reads.
BOOLEAN _OxaModule0IsLocationSupported(OXA_DEVICE_LOCATION* location);
BOOLEAN _OxaModule0IsDeviceIdSupported(OXA_PCI_IDS* ids);
// Refuses unclaimed locations with OXA_STATUS_WRONG_MODULE_FOR_DEVICE, then picks the virtual or
// physical open routine.
OXA_STATUS _OxaModule0InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaModule0GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length);
// Works from ids alone and does not check first that the family supports them.
OXA_STATUS _OxaModule0GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length);
BOOLEAN _OxaModule0IsModuleEnabled();
std::uint32_t _OxaModule0GetModuleSignature();
// Ignores both arguments and reports success.
OXA_STATUS _OxaModule0Reserved(std::uint64_t first, std::uint64_t second);
OXA_STATUS _OxaModule0GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info);
// With valid pointers, mac_type is set to 0 before the header is read, so a failure leaves 0
// there.
OXA_STATUS _OxaModule0GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type);
BOOLEAN _OxaModule0IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location);

// TRUE for a location in virtual-function form (the family's virtual
// functions are opened through their parent).
BOOLEAN _OxaTolvaIsVirtualFunction(const OXA_DEVICE_LOCATION* location);

// Function table holding the entries above, in the member order of OXA_MODULE_ENTRIES.
extern const OXA_MODULE_ENTRIES _OxaModule0Entries;
