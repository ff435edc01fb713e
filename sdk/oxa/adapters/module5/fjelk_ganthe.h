// GANTHE profiles: packages that change the controller's packet processing at
// run time. A package holds segments; the 40G segment is a profile whose
// sections carry register writes for the firmware (MMIO), admin queue commands
// run by the host (AQ) and their roll-back counterparts. The routines find
// segments and sections in a package image, check a profile against the
// device and the direction, apply or roll it back through the firmware and
// register its identity in the firmware's list.
//
// A package is outside input: every routine takes the number of bytes it may
// read, and every offset and count read from the image is checked against it
// (-5, FJELK_ERR_PARAM, or a null result for the finders) before it is used.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_type.h"

inline constexpr std::uint32_t FJELK_GANTHE_SEGMENT_PROFILE = 0x11;

inline constexpr std::uint32_t FJELK_GANTHE_SECTION_MMIO = 0x0800;
inline constexpr std::uint32_t FJELK_GANTHE_SECTION_AQ = 0x0801;
inline constexpr std::uint32_t FJELK_GANTHE_SECTION_RB_MMIO = 0x1800;
inline constexpr std::uint32_t FJELK_GANTHE_SECTION_RB_AQ = 0x1801;
inline constexpr std::uint32_t FJELK_GANTHE_SECTION_INFO = 0x0010;

inline constexpr std::uint32_t FJELK_GANTHE_INVALID_TRACK_ID = 0xFFFFFFFF;

// Sizes of the fixed parts.
inline constexpr std::uint32_t FJELK_GANTHE_PACKAGE_HEADER_SIZE = 8;
inline constexpr std::uint32_t FJELK_GANTHE_SECTION_HEADER_SIZE = 16;
inline constexpr std::uint32_t FJELK_GANTHE_PROFILE_FIXED_SIZE = 84;  // up to the device table
inline constexpr std::uint32_t FJELK_GANTHE_AQ_HEADER_SIZE = 22;      // opcode .. data length
inline constexpr std::uint32_t FJELK_GANTHE_PINFO_SIZE = 64;

// Positions inside a profile segment.
inline constexpr std::uint32_t FJELK_GANTHE_PROFILE_VERSION = 44;
inline constexpr std::uint32_t FJELK_GANTHE_PROFILE_NAME = 48;
inline constexpr std::uint32_t FJELK_GANTHE_NAME_SIZE = 32;
inline constexpr std::uint32_t FJELK_GANTHE_DEVICE_COUNT = 80;

// Firmware opcodes.
inline constexpr std::uint16_t FJELK_AQC_WRITE_GANTHE = 0x0270;
inline constexpr std::uint16_t FJELK_AQC_GET_GANTHE_LIST = 0x0271;

// The first segment (in offset-table order) of the given type, or null; on
// success *segment_size (when given) receives the bytes from the segment's
// start to the end of the package.
std::uint8_t* fjelk_find_segment_in_package(std::uint32_t segment_type, std::uint8_t* package,
                                            std::uint32_t package_size,
                                            std::uint32_t* segment_size);

// The first section of the given type of a profile segment (type 0x11), or
// null; on success *section_size (when given) receives the bytes from the
// section's start to the end of the profile.
std::uint8_t* fjelk_find_section_in_profile(std::uint32_t section_type, std::uint8_t* profile,
                                            std::uint32_t profile_size,
                                            std::uint32_t* section_size);

FJELK_STATUS fjelk_validate_profile(FJELK_HW* hw, const std::uint8_t* profile,
                                    std::uint32_t profile_size, std::uint32_t track_id,
                                    bool rollback);
// Runs the AQ sections (their type becomes 0x1801 in the image) and sends the
// MMIO sections; stops at the first failure.
FJELK_STATUS fjelk_write_profile(FJELK_HW* hw, std::uint8_t* profile, std::uint32_t profile_size,
                                 std::uint32_t track_id);
FJELK_STATUS fjelk_rollback_profile(FJELK_HW* hw, std::uint8_t* profile,
                                    std::uint32_t profile_size, std::uint32_t track_id);
// Fills the 64-byte profile information section in the caller's buffer and
// sends it.
FJELK_STATUS fjelk_add_pinfo_to_list(FJELK_HW* hw, const std::uint8_t* profile,
                                     std::uint32_t profile_size, std::uint8_t* pinfo_buffer,
                                     std::uint32_t track_id);
// Runs one AQ section; data points at byte 16 of the section, size is the
// number of bytes from there that may be read.
FJELK_STATUS fjelk_ganthe_exec_aq_section(FJELK_HW* hw, std::uint8_t* data, std::uint32_t size);

FJELK_STATUS fjelk_aq_write_ganthe(FJELK_HW* hw, void* buffer, std::uint16_t buffer_size,
                                   std::uint32_t track_id, std::uint32_t* error_offset,
                                   std::uint32_t* error_info, FJELK_ASQ_CMD_DETAILS* details);
FJELK_STATUS fjelk_aq_get_ganthe_list(FJELK_HW* hw, void* buffer, std::uint16_t buffer_size,
                                      std::uint8_t flags, FJELK_ASQ_CMD_DETAILS* details);
