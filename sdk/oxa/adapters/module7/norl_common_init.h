// Bringing a 100G function up from its PCI identity: classification, reset,
// control queues, NVM, capabilities, port records and switch configuration,
// device registers and pipeline field programming; the reset requests (core,
// global, EMP, PF) with their completion waits; and the tear-down.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

// Reset registers.
inline constexpr std::uint32_t NORL_GLGEN_RSTCTL = 0xB8180;     // bits 0-5: reset delay count
inline constexpr std::uint32_t NORL_GLGEN_RSTAT = 0xB8188;      // bits 0-1: reset in progress
inline constexpr std::uint32_t NORL_GLGEN_RTRIG = 0xB8190;      // bit 0 core, 1 global, 2 EMP
inline constexpr std::uint32_t NORL_GLGEN_STAT = 0xB612C;       // read to flush the trigger
inline constexpr std::uint32_t NORL_GLNVM_ULD = 0xB6008;        // bits 3, 4: loads done
inline constexpr std::uint32_t NORL_PFGEN_CTRL = 0x91000;       // bit 0: PF software reset
inline constexpr std::uint32_t NORL_PF_FUNC_RID = 0x9E880;      // bits 0-2: PF id
inline constexpr std::uint32_t NORL_GL_MODE_FIELDS = 0xB820C;   // bits 30-31
inline constexpr std::uint32_t NORL_RSTAT_IN_PROGRESS = 0x3;
inline constexpr std::uint32_t NORL_ULD_DONE = 0x18;
inline constexpr std::uint32_t NORL_RESET_POLL_MSEC = 100;
inline constexpr std::uint32_t NORL_RESET_DONE_POLLS = 2000000;

// Hardware reset kinds of norl_reset.
inline constexpr std::uint32_t NORL_RESET_CORE = 1;
inline constexpr std::uint32_t NORL_RESET_GLOBAL = 2;
inline constexpr std::uint32_t NORL_RESET_EMP = 3;
inline constexpr std::uint32_t NORL_RESET_PF = 4;

inline constexpr std::uint16_t NORL_FW_VSI_NONE = 255;
inline constexpr std::uint32_t NORL_ENA_LPORTS_BIT20 = 0x100000;

[[nodiscard]] NORL_STATUS norl_init_hw(NORL_HW* hw);
// Undoes norl_init_hw (and frees the VSI table); the number of table entries forgotten.
std::uint32_t norl_deinit_hw(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_reset(NORL_HW* hw, std::uint32_t type);
[[nodiscard]] NORL_STATUS norl_check_reset(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_pf_reset(NORL_HW* hw);
void norl_init_mode_fields(NORL_HW* hw);
// Register set-up; returns the TX/RX-mode flag.
std::uint8_t norl_init_device_regs(NORL_HW* hw);
void norl_init_profile_fields(NORL_HW* hw, std::uint32_t profile_id);
void norl_init_profile_flags(NORL_HW* hw, std::uint32_t profile_id);
// Frees the port records and clears the pointer.
void norl_free_port_info(NORL_HW* hw);
