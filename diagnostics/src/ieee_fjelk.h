// IEEE test modes of the 40G family (module 5): serial test patterns from the
// port's pattern generator behind the indirect register window (modes
// 53-73), the PMA test modes of outside copper PHYs (1000BASE-T 15-19,
// 10GBASE-T 20-30, 100 Mb/s 10-14), and the programming of a port's link
// mode and lanes.
#pragma once
#include <cstdint>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/voskapi.h"

// Sets up a test mode on a 40G port; clears every test setting first.
OXA_STATUS _IeeeFjelkSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE test_mode,
                               IEEE_TEST_PARAMETERS* parameters);
// Clears every test setting of a 40G port.
OXA_STATUS _IeeeFjelkStopTest(VOSK_ADAPTER_NODE* node);

// Field [high:low] of an indirect register, read through the window
// 0xA4038 (address) / 0xA403C (data).
OXA_STATUS _IeeeFjelkReadIndirectField(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                                       std::uint32_t high, std::uint32_t low,
                                       std::uint32_t* value);
// Writes field [high:low] of an indirect register; a narrower field is merged
// into the register as read. 0xC86A2006 when that read never saw the window
// take the address (nothing is then written).
OXA_STATUS _IeeeFjelkWriteIndirectField(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                                        std::uint32_t high, std::uint32_t low,
                                        std::uint32_t value);
// Programs the port's link-mode register and lanes for a link-mode code; code
// 0 ("Unknown") changes nothing. 0xC86A0003 for a code without a setting.
OXA_STATUS _IeeeFjelkSetLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t link_mode,
                                 std::uint32_t port);
