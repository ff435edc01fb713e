// Manageability of the 1G controllers: the host-interface command and
// firmware load through the host-interface RAM, the DHCP information
// command, the manageability cookie, the mode and pass-through checks and
// the flexible manageability RAM.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// 1792 bytes are 448 words of 32 bits. The command below takes its buffer as 32-bit words but its
// length as a plain number, so check which unit a call uses before comparing it with this limit.
inline constexpr std::uint32_t OMBEL_HI_MAX_COMMAND_BYTES = 1792;
// Eight bytes below OMBEL_HI_MAX_COMMAND_BYTES; the two limits belong together, so a change to one
// needs a look at the other.
inline constexpr std::uint32_t OMBEL_HI_MAX_WRITE_END = 1784;
// 0x10000 is 65536, one more than a 16-bit length can hold; ombel_load_firmware takes a 32-bit
// length, so the full size can be passed.
inline constexpr std::uint32_t OMBEL_FW_IMAGE_MAX_BYTES = 0x10000;
inline constexpr std::uint32_t OMBEL_FLEX_RAM_BYTES = 2048;
inline constexpr std::uint8_t OMBEL_MNG_DHCP_COMMAND = 0x40;

// The buffer is not const, unlike the firmware image below, so a caller must not count on its
// contents surviving the call.
OMBEL_STATUS ombel_host_interface_command(OMBEL_HW* hw, std::uint32_t* buffer, std::uint32_t length);
OMBEL_STATUS ombel_load_firmware(OMBEL_HW* hw, const std::uint32_t* image, std::uint32_t length);
OMBEL_STATUS ombel_mng_enable_host_if_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_mng_host_if_write_generic(OMBEL_HW* hw, const std::uint8_t* buffer, std::uint16_t length,
                                             std::uint16_t offset, std::uint8_t* sum);
OMBEL_STATUS ombel_mng_write_cmd_header_generic(OMBEL_HW* hw, OMBEL_MNG_COMMAND_HEADER* header);
OMBEL_STATUS ombel_mng_write_dhcp_info_generic(OMBEL_HW* hw, const std::uint8_t* buffer, std::uint16_t length);
std::uint8_t ombel_calculate_checksum(const std::uint8_t* buffer, std::uint32_t length);
bool ombel_enable_tx_pkt_filtering_generic(OMBEL_HW* hw);
// The result is a plain bool, so a caller gets no status that would tell a failed access from a
// mode that is off.
bool ombel_check_mng_mode_generic(OMBEL_HW* hw);
bool ombel_enable_mng_pass_thru(OMBEL_HW* hw);
OMBEL_STATUS ombel_flex_read(OMBEL_HW* hw, std::uint32_t offset, std::uint8_t* data, std::uint32_t length);
OMBEL_STATUS ombel_flex_write(OMBEL_HW* hw, std::uint32_t offset, const std::uint8_t* data,
                              std::uint32_t length);

// Forwarders of the public API.
bool ombel_enable_tx_pkt_filtering(OMBEL_HW* hw);
OMBEL_STATUS ombel_mng_enable_host_if(OMBEL_HW* hw);
OMBEL_STATUS ombel_mng_host_if_write(OMBEL_HW* hw, const std::uint8_t* buffer, std::uint16_t length,
                                     std::uint16_t offset, std::uint8_t* sum);
OMBEL_STATUS ombel_mng_write_cmd_header(OMBEL_HW* hw, OMBEL_MNG_COMMAND_HEADER* header);
OMBEL_STATUS ombel_mng_write_dhcp_info(OMBEL_HW* hw, const std::uint8_t* buffer, std::uint16_t length);
