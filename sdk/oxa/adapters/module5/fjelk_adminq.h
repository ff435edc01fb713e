// The 40G admin queue engine: the send ring (ASQ) and receive ring (ARQ) in
// host DMA memory on the PF, tools or VF register set, the single send entry
// through which every firmware command goes, events, resume after resets and
// shutdown; also the feature flags derived from the firmware's API version.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_type.h"

// Register offsets of the three register sets.
inline constexpr std::uint32_t FJELK_PF_ATQBAL = 0x80000;
inline constexpr std::uint32_t FJELK_PF_ATQBAH = 0x80100;
inline constexpr std::uint32_t FJELK_PF_ATQLEN = 0x80200;
inline constexpr std::uint32_t FJELK_PF_ATQH = 0x80300;
inline constexpr std::uint32_t FJELK_PF_ATQT = 0x80400;
inline constexpr std::uint32_t FJELK_PF_ARQBAL = 0x80080;
inline constexpr std::uint32_t FJELK_PF_ARQBAH = 0x80180;
inline constexpr std::uint32_t FJELK_PF_ARQLEN = 0x80280;
inline constexpr std::uint32_t FJELK_PF_ARQH = 0x80380;
inline constexpr std::uint32_t FJELK_PF_ARQT = 0x80480;
// The tools set is the PF set plus this in every register.
inline constexpr std::uint32_t FJELK_TOOLS_AQ_OFFSET = 0x40;
inline constexpr std::uint32_t FJELK_VF_ATQBAL = 0x7C00;
inline constexpr std::uint32_t FJELK_VF_ATQBAH = 0x7800;
inline constexpr std::uint32_t FJELK_VF_ATQLEN = 0x6800;
inline constexpr std::uint32_t FJELK_VF_ATQH = 0x6400;
inline constexpr std::uint32_t FJELK_VF_ATQT = 0x8400;
inline constexpr std::uint32_t FJELK_VF_ARQBAL = 0x6C00;
inline constexpr std::uint32_t FJELK_VF_ARQBAH = 0x6000;
inline constexpr std::uint32_t FJELK_VF_ARQLEN = 0x8000;
inline constexpr std::uint32_t FJELK_VF_ARQH = 0x7400;
inline constexpr std::uint32_t FJELK_VF_ARQT = 0x7000;

inline constexpr std::uint32_t FJELK_AQ_LEN_ENABLE = 0x80000000;
inline constexpr std::uint32_t FJELK_AQ_LEN_CRITICAL = 0x40000000;
inline constexpr std::uint32_t FJELK_AQ_LEN_CLAIMED = 0xF0000000;
inline constexpr std::uint32_t FJELK_ARQ_HEAD_MASK = 0x3FF;

inline constexpr std::uint32_t FJELK_ASQ_CMD_TIMEOUT = 500000;
inline constexpr std::uint32_t FJELK_ASQ_CMD_TIMEOUT_SLOW = 40000000;

// Clears the descriptor, writes the opcode and sets flag 0x2000.
void fjelk_fill_default_direct_cmd_desc(FJELK_AQ_DESC* desc, std::uint16_t opcode);

bool fjelk_is_vf(const FJELK_HW* hw);
void fjelk_adminq_init_regs(FJELK_HW* hw);

[[nodiscard]] FJELK_STATUS fjelk_init_adminq(FJELK_HW* hw);
FJELK_STATUS fjelk_shutdown_adminq(FJELK_HW* hw);
[[nodiscard]] FJELK_STATUS fjelk_init_asq(FJELK_HW* hw);
[[nodiscard]] FJELK_STATUS fjelk_init_arq(FJELK_HW* hw);
FJELK_STATUS fjelk_shutdown_asq(FJELK_HW* hw);
FJELK_STATUS fjelk_shutdown_arq(FJELK_HW* hw);
FJELK_STATUS fjelk_alloc_adminq_asq_ring(FJELK_HW* hw);
FJELK_STATUS fjelk_alloc_adminq_arq_ring(FJELK_HW* hw);
FJELK_STATUS fjelk_alloc_asq_bufs(FJELK_HW* hw);
FJELK_STATUS fjelk_alloc_arq_bufs(FJELK_HW* hw);
void fjelk_free_adminq_asq(FJELK_HW* hw);
void fjelk_free_adminq_arq(FJELK_HW* hw);
void fjelk_free_asq_bufs(FJELK_HW* hw);
void fjelk_free_arq_bufs(FJELK_HW* hw);
FJELK_STATUS fjelk_config_asq_regs(FJELK_HW* hw);
FJELK_STATUS fjelk_config_arq_regs(FJELK_HW* hw);
void fjelk_resume_aq(FJELK_HW* hw);
void fjelk_disable_adminq(FJELK_HW* hw);

[[nodiscard]] FJELK_STATUS fjelk_asq_send_command(FJELK_HW* hw, FJELK_AQ_DESC* desc, void* buffer,
                                                  std::uint16_t buffer_size,
                                                  FJELK_ASQ_CMD_DETAILS* details);
[[nodiscard]] FJELK_STATUS fjelk_asq_ring_send_command(FJELK_HW* hw, FJELK_AQ_DESC* desc,
                                                       void* buffer, std::uint16_t buffer_size,
                                                       FJELK_ASQ_CMD_DETAILS* details);
[[nodiscard]] FJELK_STATUS fjelk_clean_arq_element(FJELK_HW* hw, FJELK_ARQ_EVENT_INFO* event,
                                                   std::uint16_t* pending);
std::uint16_t fjelk_clean_asq(FJELK_HW* hw);
bool fjelk_asq_done(FJELK_HW* hw);

void fjelk_set_hw_flags(FJELK_HW* hw);

void fjelk_debug_aq(FJELK_HW* hw, std::uint32_t mask, const FJELK_AQ_DESC* desc,
                    const void* buffer, std::uint16_t buffer_length);
