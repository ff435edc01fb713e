// The 1G family's device checks: the NVM tests with the chipset flash
// configuration check (tolva_d_nvm.cpp), the thermal alarm walk and the
// Shadow RAM commit test (tolva_d_thermal.cpp).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// ---- NVM (tolva_d_nvm.cpp) ----
OXA_STATUS _VoskTolvaTestEeprom(VOSK_ADAPTER_NODE* node);
// Writes 0xDEAD into word 0x30, reads it back, and puts the saved word back.
OXA_STATUS _VoskTolvaTestEepromWrite(VOSK_ADAPTER_NODE* node);
// The chipset's VSCC (first generation) or LVSCC value; 0xFFFFFFFF when it
// cannot be read.
std::uint32_t _VoskTolvaReadWobraVsccRegister(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskTolvaValidateWobraFlashConfiguration(VOSK_ADAPTER_NODE* node);

// ---- thermal and Shadow RAM (tolva_d_thermal.cpp) ----
OXA_STATUS _VoskTolvaTestOverheatingAlarms(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskPembrixTestShadowRam(VOSK_ADAPTER_NODE* node);
