// The OTP (integrated NVM) of Pembrix and Zorpa: geometry, dword reads and
// programming, lock bits and the protection status, and the load of a whole
// image into the Shadow RAM of a flashless part.
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tolva_flash_module.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

const char kSourceFile[] = "tolva_otp.cpp";

constexpr OXA_STATUS kOtpAccessFailed = 0xC86A1009;
constexpr std::uint32_t kDebugOtp = 0x40000;

constexpr std::uint32_t kRegOtpData = 0x12120;
constexpr std::uint32_t kRegOtpLock = 0x12220;
constexpr std::uint32_t kRegOtpProtection = 0x12114;
constexpr std::uint32_t kRegOtpControl = 0x12324;
constexpr std::uint32_t kRegShadowRamWrite = 0x12018;

constexpr std::uint8_t kUnitBytes = 4;
constexpr std::uint16_t kUnits = 64;
constexpr std::uint8_t kUnitsPerLockBit = 2;
constexpr std::uint32_t kBitTimeoutUs = 10;
// A dword takes at most 1.2 x 32 bit times, one bit 1.2 bit times.
constexpr std::uint32_t kDwordLimitUs = kBitTimeoutUs * 32 * 12 / 10;
// This gives 12 us for a bit and 384 us for the dword above. Multiplying before dividing keeps the
// factor of 1.2 in integer arithmetic.
constexpr std::uint32_t kBitLimitUs = kBitTimeoutUs * 12 / 10;
constexpr std::uint32_t kStatusStepUs = 5;
// Ready means bit 0 set and bit 2 clear, as both bits are compared.
constexpr std::uint32_t kStatusMask = 5;
constexpr std::uint32_t kStatusReady = 1;
constexpr std::uint32_t kProgramAttempts = 10;

constexpr std::uint32_t kShadowRamWords = 2048;
constexpr std::uint32_t kShadowRamPolls = 100;
constexpr std::uint32_t kShadowRamPollUs = 5;

bool Valid(OXA_ADAPTER_HANDLE handle) { return _OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__) != FALSE; }

// One lock bit covers 4 * 2 = 8 bytes, so byte offset 20 belongs to lock bit 2. While the geometry
// is still zero, the constants stand in and avoid a division by zero. The handle must already have
// been checked.
std::uint32_t LockIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  const OXA_OTP_INFO& info = OxaGetAdapterStructure(handle)->OtpInfo;
  const std::uint32_t bytes = std::uint32_t{info.AccessUnitSizeInBytes} * info.AccessUnitsPerLockBit;
  return offset / (bytes != 0 ? bytes : std::uint32_t{kUnitBytes} * kUnitsPerLockBit);
}

}  // namespace

// Describes 64 units of 4 bytes, 256 bytes in all, with one lock bit for every two units and so 32
// lock bits. LockIndex works from these fields.
OXA_STATUS _OxaPembrixInitializeOtp(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  OXA_OTP_INFO& info = OxaGetAdapterStructure(handle)->OtpInfo;
  info.AccessUnitSizeInBytes = kUnitBytes;
  info.SizeInAccessUnits = kUnits;
  info.AccessUnitsPerLockBit = kUnitsPerLockBit;
  info.OneBitWriteTimeoutUs = kBitTimeoutUs;
  OxaDebugPrint(kDebugOtp,
                "_OxaPembrixInitializeOtp:\n\tAccessUnitSizeInBytes\t\t= %08X\n\tAccessUnitsPerLockBit\t\t=%08X\n"
                "\tSizeInAccessUnits\t\t= %08X\n\tOneBitWriteTimeoutUs\t\t=%08X\n\n",
                static_cast<std::uint32_t>(info.AccessUnitSizeInBytes),
                static_cast<std::uint32_t>(info.AccessUnitsPerLockBit),
                static_cast<std::uint32_t>(info.SizeInAccessUnits), info.OneBitWriteTimeoutUs);
  return OXA_SUCCESS;
}

// No register is consulted: any valid handle gets TRUE.
OXA_STATUS _OxaTolvaIsOtpAvailable(OXA_ADAPTER_HANDLE handle, BOOLEAN* available) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (available == nullptr) return OXA_INVALID_PARAMETER;
  *available = TRUE;
  return OXA_SUCCESS;
}

// The offset is in bytes and is rounded down to its dword, so offset 6 reads the register at
// 0x12124. It is not checked against the size of the OTP.
OXA_STATUS _OxaPembrixReadOtp32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = OxaReadMacRegister32(handle, kRegOtpData + (offset / 4) * 4, value);
  OxaDebugPrint(kDebugOtp, "_OxaPembrixReadOtp32:\n\tByteOffset\t\t= %08X\n\t*Buffer\t\t=%08X\n\n", offset, *value);
  return status;
}

// The limit counts the delays asked for, not measured time. The register is read before the first
// delay and once more after the last: a limit of 12 with steps of 5 gives four reads, at 0, 5, 10
// and 15.
OXA_STATUS _OxaPembrixWaitOtpStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t mask, std::uint32_t wanted,
                                    std::uint32_t limit_us, std::uint32_t step_us) {
  std::uint32_t spent = 0;
  for (;;) {
    std::uint32_t value = 0;
    (void)OxaReadMacRegister32(handle, kRegOtpControl, &value);
    if ((value & mask) == wanted) return OXA_SUCCESS;
    if (spent >= limit_us) return kOtpAccessFailed;
    OxaDelayMicroseconds(step_us);
    // A step of 0 still counts as 1, otherwise the loop might never end.
    spent += step_us != 0 ? step_us : 1;
  }
}

// Programs a dword and confirms it by reading back, between an unlock word and a 0 written to the
// control register. Both ways out of the loop pass through that final write, so a return added
// inside the loop would leave the control register unlocked.
OXA_STATUS _OxaPembrixWriteOtp32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  (void)OxaWriteMacRegister32(handle, kRegOtpControl, TOLVA_OTP_UNLOCK_WORD);
  OXA_STATUS status = kOtpAccessFailed;
  std::uint32_t last = 0;
  for (std::uint32_t attempt = 0; attempt < kProgramAttempts; ++attempt) {
    status = OxaReadOtp32(handle, offset, &last);
    // The comparison comes before programming, so a dword that already holds the value is not
    // programmed again.
    if (status == OXA_SUCCESS && last == value) break;
    status = _OxaPembrixWaitOtpStatus(handle, kStatusMask, kStatusReady, kDwordLimitUs, kStatusStepUs);
    if (status != OXA_SUCCESS) break;
    (void)OxaWriteMacRegister32(handle, kRegOtpData + (offset / 4) * 4, value);
    (void)_OxaPembrixWaitOtpStatus(handle, kStatusMask, kStatusReady, kDwordLimitUs, kStatusStepUs);
    // The attempt counts as failed until the read at the top of the next round finds the value.
    status = kOtpAccessFailed;
  }
  (void)OxaWriteMacRegister32(handle, kRegOtpControl, 0);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugOtp,
                  "_OxaPembrixWriteOtp32:\t%s\n\tByteOffset\t\t= %08X\n\tBuffer\t\t=%08X\n\t\tReg32Value\t\t=%08X\n\n",
                  OxaGetStatusCodeDescription(status), offset, value, last);
  }
  return status;
}

// Each lock bit has a register of its own, 4 bytes apart, with the state in bit 0. Offset 20 has
// index 2 and is read at 0x12228.
OXA_STATUS _OxaPembrixGetOtpLockBit(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* lock) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (lock == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t index = LockIndex(handle, offset);
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, kRegOtpLock + 4 * index, &value);
  *lock = static_cast<std::uint8_t>(value & 1);
  OxaDebugPrint(kDebugOtp, "_OxaPembrixGetOtpLockBit:\n\tLockBitIndex\t\t= %08X\n\t*LockBit\t\t=%08X\n", index,
                static_cast<std::uint32_t>(*lock));
  return OXA_SUCCESS;
}

// Follows the same unlock, compare, program and relock sequence as _OxaPembrixWriteOtp32. The lock
// argument must be 0 or 1, since it is compared with a state that comes from a single bit.
OXA_STATUS _OxaPembrixSetOtpLockBit(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t lock) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const std::uint32_t index = LockIndex(handle, offset);
  (void)OxaWriteMacRegister32(handle, kRegOtpControl, TOLVA_OTP_UNLOCK_WORD);
  OXA_STATUS status = kOtpAccessFailed;
  std::uint8_t current = 0;
  std::uint32_t last = 0;
  std::uint32_t limit = kDwordLimitUs;
  for (std::uint32_t attempt = 0; attempt < kProgramAttempts; ++attempt) {
    status = OxaGetOtpLockBit(handle, offset, &current);
    last = current;
    if (status == OXA_SUCCESS && current == lock) break;
    status = _OxaPembrixWaitOtpStatus(handle, kStatusMask, kStatusReady, limit, kStatusStepUs);
    // The first wait allows a full dword time, enough for a dword still being programmed. After
    // that only this function's own single-bit writes are waited for.
    limit = kBitLimitUs;
    if (status != OXA_SUCCESS) break;
    (void)OxaWriteMacRegister32(handle, kRegOtpLock + 4 * index, lock);
    (void)_OxaPembrixWaitOtpStatus(handle, kStatusMask, kStatusReady, kBitLimitUs, kStatusStepUs);
    status = kOtpAccessFailed;
  }
  (void)OxaWriteMacRegister32(handle, kRegOtpControl, 0);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugOtp,
                  "_OxaPembrixSetOtpLockBit:\t%s\n\tLockBitIndex\t\t= %08X\n\tLockBit\t\t=%08X\n\t\tReg32Value\t\t=%08X\n\n",
                  OxaGetStatusCodeDescription(status), index, static_cast<std::uint32_t>(lock), last);
  }
  return status;
}

OXA_STATUS _OxaPembrixGetOtpProtectionStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* protection) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (protection == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, kRegOtpProtection, &value);
  *protection = value & 1;
  OxaDebugPrint(kDebugOtp, "_OxaPembrixGetOtpProtectionStatus:\n\tProtectingEnabled\t\t= %08X\n", *protection);
  return OXA_SUCCESS;
}

// One write carries the data in the upper 16 bits, the word address from bit 2 on and a 1 in bit
// 0. Word 3 with the value 0xABCD is written as 0xABCD000D. Bit 1 then signals completion and is
// polled up to 100 times, 5 us apart. The address must stay below 0x4000 or it would run into the
// data.
OXA_STATUS _OxaTolvaWriteShadowRamWord(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint16_t value) {
  (void)OxaWriteMacRegister32(handle, kRegShadowRamWrite,
                              (static_cast<std::uint32_t>(value) << 16) | (address << 2) | 1);
  for (std::uint32_t poll = 0; poll < kShadowRamPolls; ++poll) {
    std::uint32_t reg = 0;
    (void)OxaReadMacRegister32(handle, kRegShadowRamWrite, &reg);
    if ((reg & 2) != 0) return OXA_SUCCESS;
    OxaDelayMicroseconds(kShadowRamPollUs);
  }
  return OXA_STATUS_INVALID_ADAPTER_HANDLE;
}

OXA_STATUS _OxaTolvaFinishOtpWrite(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const std::uint32_t words = length / 2;
  // At most 4096 bytes fit. This is tested before anything is cleared, so a rejected image leaves
  // the Shadow RAM as it was. A null image is accepted when there are no words to copy, and the
  // call then only clears.
  if (words > kShadowRamWords || (image == nullptr && words != 0)) return OXA_INVALID_PARAMETER;
  // All 2048 words are zeroed first, so nothing of an earlier, longer image remains behind a short
  // one. An error here or in the copy below returns at once and leaves the Shadow RAM partly
  // written.
  for (std::uint32_t address = 0; address < kShadowRamWords; ++address) {
    const OXA_STATUS status = _OxaTolvaWriteShadowRamWord(handle, address, 0);
    if (status != OXA_SUCCESS) return status;
  }
  for (std::uint32_t address = 0; address < words; ++address) {
    // The image is little-endian: the bytes 0x34, 0x12 become the word 0x1234.
    const auto value = static_cast<std::uint16_t>(image[2 * address] | (image[2 * address + 1] << 8));
    const OXA_STATUS status = _OxaTolvaWriteShadowRamWord(handle, address, value);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}
