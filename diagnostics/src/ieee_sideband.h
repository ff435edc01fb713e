// Serial test patterns of the system-on-chip ports (MAC types 0x30005,
// 0x30006, 0x50003): made by a retimer on the port's I2C bus when one answers,
// else by the SerDes behind the chip's sideband fabric.
#pragma once
#include <cstdint>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/voskapi.h"

// Looks for the retimer at I2C devices 0xBE then 0xB0 (register 0 reads
// 0x03E5): 0 and *address when found, else 0xC86A0003.
OXA_STATUS _IeeeFindInPhiRetimer(VOSK_ADAPTER_NODE* node, std::uint8_t* address);

// Pattern setups (node, test mode, parameter record).
OXA_STATUS _IeeeInPhiSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode,
                               IEEE_TEST_PARAMETERS* parameters);
OXA_STATUS _IeeeCindrelDravitSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode,
                                       IEEE_TEST_PARAMETERS* parameters);
OXA_STATUS _IeeeWelvanceDravit73SetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode,
                                          IEEE_TEST_PARAMETERS* parameters);

// Clears the target-2 sideband pattern registers; returns 0.
OXA_STATUS _IeeeCindrelStopTest(VOSK_ADAPTER_NODE* node);

// Loads a target-2 sideband pattern for the mode; returns 0.
OXA_STATUS _IeeeCindrelLoadSidebandPattern(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode);
