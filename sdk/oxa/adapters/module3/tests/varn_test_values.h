// Register offsets, open flags and status codes as the 10G tests see them
// (their own copy, written apart from the hardware code's), and the record of
// a flash operation's progress.
#pragma once
#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module3/varn_i.h"

namespace varn_test {

// Registers.
inline constexpr std::uint32_t kCtrl = 0x0;
inline constexpr std::uint32_t kEsdp = 0x20;
inline constexpr std::uint32_t kAutoc = 0x42A0;
inline constexpr std::uint32_t kLinks = 0x42A4;
inline constexpr std::uint32_t kAutoc2 = 0x42A8;
inline constexpr std::uint32_t kEec = 0x10010;
inline constexpr std::uint32_t kSwsm = 0x10140;
inline constexpr std::uint32_t kSync = 0x10160;
inline constexpr std::uint32_t kHiBuffer = 0x15800;
inline constexpr std::uint32_t kHiControl = 0x15F00;

// MAC types of the images.
inline constexpr std::uint64_t kYarvel = 0x30003;
inline constexpr std::uint64_t kMendo = 0x30004;

// Open flags.
inline constexpr std::uint32_t kEeprom = VARN_INIT_EEPROM;
inline constexpr std::uint32_t kNvm = VARN_INIT_EEPROM | VARN_INIT_FLASH;

// Status codes.
inline constexpr OXA_STATUS kTimeout = 0xC86A0004;
inline constexpr OXA_STATUS kImageBad = 0xC86A2010;
inline constexpr OXA_STATUS kUnsupported = 0xC86A2026;
inline constexpr OXA_STATUS kPointersCorrupted = 0xC86A2038;

// The percentages a flash operation reported through its progress callback
// (the fixtures clear them before each test).
inline std::vector<std::uint32_t> g_progress;
inline void Progress(std::uint32_t percent) { g_progress.push_back(percent); }

}  // namespace varn_test
