// Status values, debug masks and serial opcodes shared by the flash
// identification, writing, access and software-interface code.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/oxatypes.h"

namespace flashio {

inline constexpr OXA_STATUS kBufferTooSmall = 0xC86A0002;
inline constexpr OXA_STATUS kNotImplemented = 0xC86A0003;
inline constexpr OXA_STATUS kTimeout = 0xC86A0004;
inline constexpr OXA_STATUS kInvalidHandle = 0xC86A2001;
inline constexpr OXA_STATUS kFlashDoesNotExist = 0xC86A200D;
inline constexpr OXA_STATUS kFlashIdUnknown = 0x086A200E;   // severity bits clear
inline constexpr OXA_STATUS kFlashIndexBad = 0xC86A200F;
inline constexpr OXA_STATUS kFlashImageBad = 0xC86A2010;
inline constexpr OXA_STATUS kResourceAllocationFailed = 0xC86A2013;
inline constexpr OXA_STATUS kEepromWriteFailure = 0xC86A200C;
inline constexpr OXA_STATUS kFlashRegionEmpty = 0xC86A2036;
inline constexpr OXA_STATUS kFlashWriteFailed = 0xC86A2051;
inline constexpr OXA_STATUS kFlashReadFailed = 0xC86A2052;
inline constexpr OXA_STATUS kIoFailure = 0xC86A8002;

inline constexpr std::uint32_t kDebugEntry = 0x10000;
inline constexpr std::uint32_t kDebugEntryInit = 0x10200;
inline constexpr std::uint32_t kDebugFlash = 0x80000;
inline constexpr std::uint32_t kDebugFlashError = 0x880000;

// Serial opcodes the adapter layer sends itself.
inline constexpr std::uint8_t kWriteStatus = 0x01;
inline constexpr std::uint8_t kPageProgram = 0x02;
inline constexpr std::uint8_t kRead = 0x03;
inline constexpr std::uint8_t kWriteDisable = 0x04;
inline constexpr std::uint8_t kReadStatus = 0x05;
inline constexpr std::uint8_t kWriteEnable = 0x06;
inline constexpr std::uint8_t kEnableWriteStatus = 0x50;
inline constexpr std::uint8_t kReadJedecId = 0x9F;
inline constexpr std::uint8_t kReadId90 = 0x90;
inline constexpr std::uint8_t kReadIdAb = 0xAB;
inline constexpr std::uint8_t kReadId15 = 0x15;
// Status bit 0: a program or erase is in progress.
inline constexpr std::uint8_t kStatusBusy = 0x01;

}  // namespace flashio
