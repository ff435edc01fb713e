// IEEE test modes of the 10G family (module 3) and of the MendoEM_x and
// MendoEM_a ports with the 10G copper PHYs: serial test patterns from the
// MAC's pattern generator or the SerDes (modes 53-68), the PMA test modes of
// clause-45 copper PHYs (1000BASE-T 15-19, 10GBASE-T 20-52, 100 Mb/s 10-14),
// and the four lane-control flags of MAC register 0x42B8.
#pragma once
#include <cstdint>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/voskapi.h"

// Sets up a test mode on a 10G port; clears every test setting first.
OXA_STATUS _IeeeVarnSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE test_mode,
                              IEEE_TEST_PARAMETERS* parameters);
// Clears every test setting of a 10G port (pattern control, PHY test bits),
// keeping the lane-control flags.
OXA_STATUS _IeeeVarnStopTest(VOSK_ADAPTER_NODE* node);

// The lane-control flags 0-3 (bits 25-28 of 0x42B8): byte i of flags is 1
// when flag i is set. 0xC86A0003 for adapters outside module 3.
OXA_STATUS IeeeGetLaneControlBits(VOSK_ADAPTER_NODE* node, std::uint8_t* flags);
// Sets flag i when byte i of flags (least significant first) is non-zero and
// clears it otherwise. 0xC86A0003 for adapters outside module 3.
OXA_STATUS IeeeSetLaneControlBits(VOSK_ADAPTER_NODE* node, std::uint32_t flags);
