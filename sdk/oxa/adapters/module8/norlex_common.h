// The norlex hardware code above the admin queue: MAC type detection,
// hardware initialisation, the four reset types, the driver version and
// firmware resource ownership.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module8/norlex_adminq.h"
#include "sdk/oxa/adapters/module8/norlex_type.h"

// Reset registers.
inline constexpr std::uint32_t NORLEX_PFGEN_CTRL = 0x91000;       // bit 0 PF software reset
inline constexpr std::uint32_t NORLEX_GLGEN_RTRIG = 0xB8190;      // bit 0 core, 1 global, 2 EMP
inline constexpr std::uint32_t NORLEX_GLGEN_RSTCTL = 0xB8180;     // bits 0-5 reset delay count
inline constexpr std::uint32_t NORLEX_GLGEN_RSTAT = 0xB8188;      // bits 0-1 reset in progress
inline constexpr std::uint32_t NORLEX_GLNVM_ULD = 0xB6008;        // bits 3 and 4 loads done
inline constexpr std::uint32_t NORLEX_PF_FUNC_RID = 0x9E880;      // bits 0-2 PF number
inline constexpr std::uint32_t NORLEX_GLNVM_ULD_DONE = 0x18;
inline constexpr std::uint32_t NORLEX_PF_RESET_POLLS = 200;
inline constexpr std::uint32_t NORLEX_RESET_DONE_POLLS = 200;

// Reset types of norlex_reset.
inline constexpr std::uint32_t NORLEX_RESET_PFR = 1;
inline constexpr std::uint32_t NORLEX_RESET_CORER = 2;
inline constexpr std::uint32_t NORLEX_RESET_GLOBR = 3;
inline constexpr std::uint32_t NORLEX_RESET_EMPR = 4;

// Firmware resources and access types.
inline constexpr std::uint16_t NORLEX_NVM_RES_ID = 1;
inline constexpr std::uint32_t NORLEX_RES_READ = 1;
inline constexpr std::uint32_t NORLEX_RES_WRITE = 2;
// Firmware return codes this layer tests.
inline constexpr std::uint32_t NORLEX_AQ_RC_EBUSY = 12;
inline constexpr std::uint32_t NORLEX_AQ_RC_EEXIST = 13;

// Driver version record of norlex_aq_send_driver_ver.
struct NORLEX_DRIVER_VER {
  std::uint8_t major_ver;
  std::uint8_t minor_ver;
  std::uint8_t build_ver;
  std::uint8_t subbuild_ver;
  std::uint8_t driver_string[32];
};

[[nodiscard]] NORL_STATUS norlex_set_mac_type(NORLEX_HW* hw);
[[nodiscard]] NORL_STATUS norlex_init_hw(NORLEX_HW* hw);
[[nodiscard]] NORL_STATUS norlex_reset(NORLEX_HW* hw, std::uint32_t type);
[[nodiscard]] NORL_STATUS norlex_pf_reset(NORLEX_HW* hw);
[[nodiscard]] NORL_STATUS norlex_check_reset(NORLEX_HW* hw);

[[nodiscard]] NORL_STATUS norlex_aq_send_driver_ver(NORLEX_HW* hw, const NORLEX_DRIVER_VER* dv,
                                                    NORLEX_CMD_DETAILS* cd);
// Request (0x0008): timeout (optional) gets the answered time-out in ms, on
// success and on a busy answer (code 12).
[[nodiscard]] NORL_STATUS norlex_aq_req_res(NORLEX_HW* hw, std::uint16_t res, std::uint32_t access,
                                            std::uint8_t sdp_number, std::uint32_t* timeout,
                                            NORLEX_CMD_DETAILS* cd);
NORL_STATUS norlex_aq_release_res(NORLEX_HW* hw, std::uint16_t res, std::uint8_t sdp_number,
                                  NORLEX_CMD_DETAILS* cd);
// Takes a firmware resource, retrying every 10 ms within the answered time-out;
// -103 when the firmware says there is nothing to do (code 13).
[[nodiscard]] NORL_STATUS norlex_acquire_res(NORLEX_HW* hw, std::uint16_t res, std::uint32_t access);
void norlex_release_res(NORLEX_HW* hw, std::uint16_t res);
