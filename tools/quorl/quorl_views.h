// What quorl prints in columns: the default and branding tables of the
// devices, the option tables of the get loop, and a debug dump.
#pragma once
#include <cstdint>

#include "tools/quorl/lib/src/quorl_device.h"

QUORL_STATUS QuorlPrintDevicesListView(QUORL_LIST* devices, std::uint32_t branding);
QUORL_STATUS QuorlPrintDevicesListDefaultView(QUORL_LIST* devices);
QUORL_STATUS QuorlPrintDevicesListBrandingView(QUORL_LIST* devices);
QUORL_STATUS QuorlPrintDevicesOptions(QUORL_LIST* devices);
void QuorlDumpDevicesList(QUORL_LIST* devices);
void QuorlPrintDeviceLocation(QUORL_LIST* ports);
