// The bypass operations of the 10G bypass boards (PCI function 0 only): the
// action for each bypass event, the watchdog and the controller's event log,
// through the hardware code's exchange with the bypass controller.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_i.h"

// The five bypass slots before ClearBypassLog, by role.
OXA_OPERATION_SIGNATURE(BypassOperation1, OXA_STATUS, std::uint32_t, std::uint32_t);    // SetBypassEventAction
OXA_OPERATION_SIGNATURE(BypassOperation2, OXA_STATUS, std::uint32_t);                   // SetBypassWatchdogTimeout
OXA_OPERATION_SIGNATURE(BypassOperation3, OXA_STATUS, BOOLEAN);                         // EnableBypassWatchdog
OXA_OPERATION_SIGNATURE(BypassOperation4, OXA_STATUS, std::uint32_t, std::uint32_t*);   // GetBypassEventAction
OXA_OPERATION_SIGNATURE(BypassOperation5, OXA_STATUS, std::uint8_t*, std::uint32_t*);   // GetBypassWatchdog
OXA_OPERATION_SIGNATURE(ClearBypassLog, OXA_STATUS);

OXA_STATUS _OxaVarnSetBypassEventAction(OXA_ADAPTER_HANDLE handle, std::uint32_t event, std::uint32_t action);
OXA_STATUS _OxaVarnSetBypassWatchdogTimeout(OXA_ADAPTER_HANDLE handle, std::uint32_t code);
OXA_STATUS _OxaVarnEnableBypassWatchdog(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaVarnGetBypassEventAction(OXA_ADAPTER_HANDLE handle, std::uint32_t event, std::uint32_t* action);
OXA_STATUS _OxaVarnGetBypassWatchdog(OXA_ADAPTER_HANDLE handle, std::uint8_t* enabled, std::uint32_t* code);
OXA_STATUS _OxaVarnClearBypassLog(OXA_ADAPTER_HANDLE handle);

// Installs the six operations.
void _OxaVarnSetupBypassOperations(OXA_ADAPTER_STRUCTURE* adapter);
