// Register dialogs of the console library: read and write one register of
// an open adapter by hand; the mPHY mode menu.
#pragma once
#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/oxatypes.h"

// 0 after Escape, or 0xC86C0009 when the fields cannot be allocated.
OXA_STATUS ToviShowPhyRegisterDialog(OXA_ADAPTER_HANDLE adapter);
OXA_STATUS ToviShowMphyRegisterDialog(OXA_ADAPTER_HANDLE adapter);
OXA_STATUS ToviShowSidebandRegisterDialog(OXA_ADAPTER_HANDLE adapter);
OXA_STATUS ToviShowI2CCombinedRegisterDialog(OXA_ADAPTER_HANDLE adapter);
OXA_STATUS ToviShowAnalogRegisterDialog(OXA_ADAPTER_HANDLE adapter);
// Shows the mode menu until it is cancelled; 0.
OXA_STATUS ToviShowMphyModeMenu(OXA_ADAPTER_HANDLE adapter);
