// The Frandle generation: operation set-up, start, the EEPROM reads that
// choose between EERD and bit-banging, and Skimmet flow steering.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

VARN_STATUS varn_init_ops_frandle(VARN_HW* hw);
VARN_STATUS varn_start_hw_frandle(VARN_HW* hw);
VARN_STATUS varn_start_hw_rev0_frandle(VARN_HW* hw);
VARN_STATUS varn_enable_rx_dma_frandle(VARN_HW* hw, std::uint32_t value);
VARN_STATUS varn_read_eeprom_frandle(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data);
VARN_STATUS varn_read_eeprom_buffer_frandle(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                            std::uint16_t* data);
VARN_STATUS varn_get_protected_blocks_frandle(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t* count,
                                              std::uint32_t type_mask, std::uint16_t* image,
                                              std::uint32_t image_words);
VARN_STATUS varn_reset_hw_frandle(VARN_HW* hw);
// Bit 15 of the LESM state word reached through the NVM pointer chain.
bool varn_verify_lesm_fw_enabled_frandle(VARN_HW* hw);
// Fiber ports need a pass-through patch version above 5: 0 or -24.
VARN_STATUS varn_verify_fw_version_frandle(VARN_HW* hw);
void varn_stop_mac_link_on_d3_frandle(VARN_HW* hw);
// 8-bit analog registers through the core control register 0x14F00.
VARN_STATUS varn_read_analog_reg8_frandle(VARN_HW* hw, std::uint32_t reg, std::uint8_t* value);
VARN_STATUS varn_write_analog_reg8_frandle(VARN_HW* hw, std::uint32_t reg, std::uint8_t value);

// ---- PHY init and the link (varn_frandle_link.cpp) ----

// Identifies the PHY, else the module: 0, a PHY/module status or -19.
VARN_STATUS varn_identify_phy_frandle(VARN_HW* hw);
// PHY slot init: identifies, then chooses the link operations for what it found.
VARN_STATUS varn_init_phy_ops_frandle(VARN_HW* hw);
void varn_init_mac_link_ops_frandle(VARN_HW* hw);
std::uint32_t varn_get_media_type_frandle(VARN_HW* hw);
VARN_STATUS varn_get_link_capabilities_frandle(VARN_HW* hw, std::uint32_t* speed, bool* autoneg);
std::uint64_t varn_get_supported_physical_layer_frandle(VARN_HW* hw);
VARN_STATUS varn_setup_mac_link_frandle(VARN_HW* hw, std::uint32_t speeds, bool wait);
VARN_STATUS varn_setup_mac_link_brastel(VARN_HW* hw, std::uint32_t speeds, bool wait);
VARN_STATUS varn_start_mac_link_frandle(VARN_HW* hw, bool wait);
VARN_STATUS varn_setup_copper_link_frandle(VARN_HW* hw, std::uint32_t speeds, bool wait);
// Restarts auto-negotiation with the link mode flipped and back, so a new
// control value takes effect: 0 or -15.
VARN_STATUS varn_reset_pipeline_frandle(VARN_HW* hw);
VARN_STATUS varn_read_autoneg_control_frandle(VARN_HW* hw, bool* locked, std::uint32_t* value);
VARN_STATUS varn_write_autoneg_control_frandle(VARN_HW* hw, std::uint32_t value, bool locked);
void varn_tx_laser_disable_multispeed_fiber(VARN_HW* hw);
void varn_tx_laser_enable_multispeed_fiber(VARN_HW* hw);
void varn_flap_tx_laser_multispeed_fiber(VARN_HW* hw);
void varn_set_hard_rate_select_speed(VARN_HW* hw, std::uint32_t speed);
VARN_STATUS varn_setup_sfp_modules_frandle(VARN_HW* hw);

// ---- Skimmet flow steering (varn_frandle_skimt.cpp) ----

// A flow, or the mask of one: 56 bytes, 14 words. Multi-byte fields are in
// network byte order, except the bucket hash (host order, low byte first).
struct VARN_SKIMT_FLOW_INPUT {
  std::uint8_t pool;
  std::uint8_t flow_type;  // bits 1:0 layer 4 (0 none, 1 UDP, 2 TCP, 3 SCTP), bit 2 IPv6, bit 4 tunnelled
  std::uint8_t vlan[2];
  std::uint8_t dst_addr[16];  // IPv4 in the first four bytes
  std::uint8_t src_addr[16];
  std::uint8_t inner_mac[6];
  std::uint8_t tunnel_type[2];
  std::uint8_t tunnel_id[4];
  std::uint8_t src_port[2];
  std::uint8_t dst_port[2];
  std::uint8_t flex_bytes[2];
  std::uint8_t bucket_hash[2];
};
static_assert(sizeof(VARN_SKIMT_FLOW_INPUT) == 56);

inline constexpr std::uint8_t VARN_SKIMT_L4_NONE = 0;
inline constexpr std::uint8_t VARN_SKIMT_L4_UDP = 1;
inline constexpr std::uint8_t VARN_SKIMT_L4_TCP = 2;
inline constexpr std::uint8_t VARN_SKIMT_L4_SCTP = 3;
inline constexpr std::uint8_t VARN_SKIMT_IPV6 = 0x4;
inline constexpr std::uint8_t VARN_SKIMT_TUNNELLED = 0x10;

// The hash keys: the software hashes use them and the enable routine writes
// them to the table's key registers, so both sides hash alike.
inline constexpr std::uint32_t VARN_SKIMT_BUCKET_KEY = 0x5A7C3E19;
inline constexpr std::uint32_t VARN_SKIMT_SIGNATURE_KEY = 0x2D95B4C6;

// Word i (0-13) of a record as a little-endian load of its bytes.
std::uint32_t varn_skimt_word(const VARN_SKIMT_FLOW_INPUT* record, unsigned index);
// XOR of words 1 to 13: the common word of a signature filter.
std::uint32_t varn_skimt_common_word(const VARN_SKIMT_FLOW_INPUT* record);

VARN_STATUS varn_init_skimt_signature_frandle(VARN_HW* hw, std::uint32_t allocation);
VARN_STATUS varn_init_skimt_perfect_frandle(VARN_HW* hw, std::uint32_t allocation, bool cloud_mode);
void varn_skimt_enable_frandle(VARN_HW* hw, std::uint32_t control);
VARN_STATUS varn_reinit_skimt_tables_frandle(VARN_HW* hw);
void varn_set_skimt_drop_queue_frandle(VARN_HW* hw, std::uint8_t queue);
VARN_STATUS varn_skimt_set_input_mask_frandle(VARN_HW* hw, const VARN_SKIMT_FLOW_INPUT* mask, bool cloud_mode);
void varn_skimt_add_signature_filter_frandle(VARN_HW* hw, std::uint32_t input_word, std::uint32_t common_word,
                                             std::uint8_t queue);
VARN_STATUS varn_skimt_add_perfect_filter_frandle(VARN_HW* hw, VARN_SKIMT_FLOW_INPUT* flow,
                                                  VARN_SKIMT_FLOW_INPUT* mask, std::uint16_t soft_id,
                                                  std::uint8_t queue, bool cloud_mode);
VARN_STATUS varn_skimt_write_perfect_filter_frandle(VARN_HW* hw, const VARN_SKIMT_FLOW_INPUT* flow,
                                                    std::uint16_t soft_id, std::uint8_t queue, bool cloud_mode);
VARN_STATUS varn_skimt_erase_perfect_filter_frandle(VARN_HW* hw, const VARN_SKIMT_FLOW_INPUT* flow,
                                                    std::uint16_t soft_id);
VARN_STATUS varn_skimt_poll_command_frandle(VARN_HW* hw, std::uint32_t* command);

// Signature in bits 30:16, bucket in bits 14:0 (no register access).
std::uint32_t varn_skimt_compute_signature_hash_frandle(std::uint32_t input_word, std::uint32_t common_word);
// Masks the flow in place and stores its 13-bit bucket hash in it.
void varn_skimt_compute_bucket_hash_frandle(VARN_SKIMT_FLOW_INPUT* flow, const VARN_SKIMT_FLOW_INPUT* mask);
// The port masks in the bit order of the port-mask registers.
std::uint32_t varn_skimt_reverse_port_mask_frandle(const VARN_SKIMT_FLOW_INPUT* mask);
