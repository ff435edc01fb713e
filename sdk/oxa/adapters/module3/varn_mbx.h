// The PF/VF mailbox: the generic entry points that check sizes and wait for
// answers, the PF primitives that address a VF by number, the VF primitives
// that reach the VF's own mailbox registers, and the parameter routines that
// install either set.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

// Message words a mailbox holds per VF.
inline constexpr std::uint16_t VARN_MBX_SIZE = 16;

VARN_STATUS varn_read_mbx(VARN_HW* hw, std::uint32_t* msg, std::uint16_t size, std::uint16_t id);
VARN_STATUS varn_write_mbx(VARN_HW* hw, const std::uint32_t* msg, std::uint16_t size,
                           std::uint16_t id);
VARN_STATUS varn_read_posted_mbx(VARN_HW* hw, std::uint32_t* msg, std::uint16_t size,
                                 std::uint16_t id);
VARN_STATUS varn_write_posted_mbx(VARN_HW* hw, const std::uint32_t* msg, std::uint16_t size,
                                  std::uint16_t id);
VARN_STATUS varn_check_for_msg(VARN_HW* hw, std::uint16_t id);
VARN_STATUS varn_check_for_ack(VARN_HW* hw, std::uint16_t id);
VARN_STATUS varn_check_for_rst(VARN_HW* hw, std::uint16_t id);
VARN_STATUS varn_clear_mbx(VARN_HW* hw, std::uint16_t id);

// Installs only the two posted operations (no caller uses it).
void varn_init_mbx_ops_generic(VARN_HW* hw);

// PF parameters: size 16, no polling, the PF primitives; counters zeroed.
// Only Frandle, Yarvel, Mendo and MendoEM have a PF mailbox; for any other
// MAC type it does nothing.
VARN_STATUS varn_init_mbx_params_pf(VARN_HW* hw);

// VF parameters: size 16, 500 us between polls (no polling until the VF
// reset sets a count), the VF primitives, no clear; counters zeroed.
VARN_STATUS varn_init_mbx_params_vf(VARN_HW* hw);
