// IEEE test modes 1-19 on copper PHYs of the 1G family (module 0, and the
// system-on-chip ports that carry an outside 1G PHY) and of the 10/100 family
// (module 1), and their stop. Each routine picks its PHY by the upper 16 bits
// of the identifier from OxaGetPhyId; the full identifier selects variants.
#pragma once
#include <cstdint>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/voskapi.h"

// Family setups called by IeeeSetupTest (node, test mode, parameter record).
OXA_STATUS _IeeeTolvaSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode,
                               IEEE_TEST_PARAMETERS* parameters);
OXA_STATUS _IeeePernikSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode,
                                IEEE_TEST_PARAMETERS* parameters);

// The module-0 PHY dispatch with the generic 1000BASE-T steps, and the PHY
// routines (node, record, done flag). A routine sets *done when it has fully
// set the mode, so that no generic step follows.
OXA_STATUS _IeeeTolvaSetupPhyTestMode(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                                      std::uint8_t* done);
OXA_STATUS _IeeeTolvaPhy02A8SetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                                      std::uint8_t* done);
OXA_STATUS _IeeeTolvaPhy0141SetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                                      std::uint8_t* done);
OXA_STATUS _IeeeTolvaPhy004DSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                                      std::uint8_t* done);
OXA_STATUS _IeeeTolvaPhy0154SetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                                      std::uint8_t* done);
OXA_STATUS _IeeePernikPhy004DSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                                       std::uint8_t* done);

// Writes the 1000BASE-T test bits of register 9 for modes 15-19; sets *done.
OXA_STATUS _IeeeSet1000BaseTTestMode(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                                     std::uint8_t* done);

// Clause 45 register write through the MMD control/data pair 13/14.
OXA_STATUS _IeeeWriteMmdRegister(VOSK_ADAPTER_NODE* node, std::uint32_t device,
                                 std::uint32_t reg, std::uint16_t value);

// The module-0 stop: clears every test setting of the PHY word; returns the
// result of OxaGetPhyId.
OXA_STATUS _IeeeTolvaStopTest(VOSK_ADAPTER_NODE* node);

// Clears the 10/100 PHY test bits; returns the result of OxaGetPhyId.
OXA_STATUS _IeeePernikClearTestMode(VOSK_ADAPTER_NODE* node);
