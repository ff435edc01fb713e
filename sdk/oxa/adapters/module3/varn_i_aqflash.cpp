// The 10G module's Aquantia PHY flash image read and NVR page writer: the NVR
// transactions straight over MDIO device 30 while the module holds the PHY's
// software/firmware semaphore, which keeps the firmware and the other port
// off the shared PHY.
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_aquantia.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Moves flash data four bytes at a time through a pair of 16-bit data registers and one command
// register. The page writer loads the pair, issues the command and waits for it to finish; the
// image read issues the command first, waits, then collects the pair. PollCommand is the gate
// after each command, and its failure ends the transfer. Both paths need the PHY semaphore around
// this traffic. The read also takes flash ownership, sets the NVR configuration and rewinds the
// offset to 0, while the page writer does none of these and relies on its caller for the flash
// position.
constexpr std::uint32_t kDevice = AQUANTIA_NVR_DEVICE;
constexpr std::uint32_t kMask = AQUANTIA_DEBUG_FLASH;
constexpr std::uint32_t kPhyToken = 0x40000000;
constexpr std::uint16_t kExecute = AQUANTIA_NVR_EXECUTE;
constexpr std::uint16_t kNvrBusy = AQUANTIA_NVR_BUSY;
constexpr std::uint16_t kBurst = 0x0400;
constexpr std::uint16_t kProgram = 0xC002, kDataFlashProgram = 0xC082;
constexpr std::uint16_t kRead = 0x800B;
constexpr std::uint32_t kPageBytes = 256;
constexpr std::uint32_t kCommandPolls = AQUANTIA_COMMAND_POLLS;
constexpr std::uint32_t kBusyTests = 60;
constexpr std::uint32_t kSemaphorePauseBytes = 1024;
constexpr OXA_STATUS kSemaphoreBusy = 0xC86A0009;
constexpr OXA_STATUS kNvrFailed = 0xC86A2007;
constexpr OXA_STATUS kTimeout = AQUANTIA_TIMEOUT;
// The hardware code's semaphore failure (-16), as the image read returns it.
constexpr OXA_STATUS kSemaphoreRetakeFailed = 0xFFFFFFF0u;

// Take and give both build their mask here, so what is released is what was acquired.
std::uint32_t SemaphoreMask(const VARN_HW* hw) { return hw->phy.semaphore_mask | kPhyToken; }

// A missing acquire routine counts as a failure, so no transaction starts without the semaphore.
bool TakeSemaphore(VARN_HW* hw) {
  return hw->mac.ops.acquire_swfw_sync != nullptr && hw->mac.ops.acquire_swfw_sync(hw, SemaphoreMask(hw)) == VARN_SUCCESS;
}

void GiveSemaphore(VARN_HW* hw) {
  if (hw->mac.ops.release_swfw_sync != nullptr) hw->mac.ops.release_swfw_sync(hw, SemaphoreMask(hw));
}

bool WriteNvr(VARN_HW* hw, std::uint32_t reg, std::uint16_t value) {
  return varn_write_phy_reg_mdi(hw, reg, kDevice, value) == VARN_SUCCESS;
}

// Polls the command register every 10 us while any of `bits` is set: 0, the
// failed read's 0xC86A2007 or, after 3000 polls, 0xC86A0004.
OXA_STATUS PollCommand(VARN_HW* hw, std::uint16_t bits) {
  // The pause follows each busy poll, so the limit amounts to about 30 ms plus the time of the
  // MDIO reads. A failed read ends the wait at once.
  for (std::uint32_t poll = 0; poll < kCommandPolls; ++poll) {
    std::uint16_t value = 0;
    if (varn_read_phy_reg_mdi(hw, AQUANTIA_NVR_COMMAND, kDevice, &value) != VARN_SUCCESS) return kNvrFailed;
    if ((value & bits) == 0) return OXA_SUCCESS;
    OxaDelayMicroseconds(10);
  }
  return kTimeout;
}

// The image byte at an offset; bytes at or past the image's end read as 0xFF.
std::uint16_t ImageByte(const std::uint8_t* image, std::uint32_t length, std::uint64_t at) {
  return at < length ? image[at] : 0xFF;
}

// Sends one page as 64 groups of four bytes. Both data registers must be loaded before the command
// that programs them. The first failure stops in mid-page, and groups already sent are not undone.
OXA_STATUS WritePage(VARN_HW* hw, const std::uint8_t* image, std::uint32_t length, std::uint32_t start,
                     std::uint16_t base) {
  for (std::uint32_t group = 0; group < kPageBytes; group += 4) {
    // The sum is 64 bits wide so that a start near the 32-bit limit cannot wrap round to the front
    // of the image instead of giving 0xFF padding.
    const std::uint64_t p = static_cast<std::uint64_t>(start) + group;
    // The lower address goes into the lower byte: image bytes 11 22 33 44 become low 0x2211 and
    // high 0x4433.
    const auto low = static_cast<std::uint16_t>(ImageByte(image, length, p) | ImageByte(image, length, p + 1) << 8);
    const auto high = static_cast<std::uint16_t>(ImageByte(image, length, p + 2) | ImageByte(image, length, p + 3) << 8);
    if (!WriteNvr(hw, AQUANTIA_NVR_DATA_LOW, low)) {
      OxaDebugPrint(kMask, "Can't DataLow command to NVR.");
      return kNvrFailed;
    }
    if (!WriteNvr(hw, AQUANTIA_NVR_DATA_HIGH, high)) {
      OxaDebugPrint(kMask, "Can't DataHi command to NVR.");
      return kNvrFailed;
    }
    // The burst bit tells the last group from the rest: with base 0xC002, groups 0 to 62 send
    // 0xC402 and group 63 sends 0xC002.
    const bool last = group + 4 == kPageBytes;
    if (!WriteNvr(hw, AQUANTIA_NVR_COMMAND, static_cast<std::uint16_t>(last ? base : base | kBurst))) {
      OxaDebugPrint(kMask, "Can't write command to NVR.");
      return kNvrFailed;
    }
    const OXA_STATUS status = PollCommand(hw, kExecute);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "NVR command error.");
      return status;
    }
  }
  return OXA_SUCCESS;
}

}  // namespace

// Here start selects bytes of the image only; it is not sent to the flash. With length 258 and
// start 256 the page holds two image bytes and 254 bytes of 0xFF.
OXA_STATUS _OxaVarnWriteAquantiaPhyFlashPage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                             std::uint32_t start) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering: %s\n", "_OxaVarnWriteAquantiaPhyFlashPage");
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, "varn_i", __LINE__);
  VARN_HW* hw = _OxaVarnHw(handle);
  if (record == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (image == nullptr && length != 0) return OXA_INVALID_PARAMETER;
  const std::uint16_t base =
      record->PhyFlashInfo.DeviceId == AQUANTIA_DATAFLASH_DEVICE_ID ? kDataFlashProgram : kProgram;
  OXA_STATUS status = OXA_SUCCESS;
  if (!TakeSemaphore(hw)) {
    OxaDebugPrint(kMask, "Can't acquire PHY semaphore.\n");
    status = kSemaphoreBusy;
  } else {
    status = WritePage(hw, image, length, start, base);
    GiveSemaphore(hw);
  }
  // In every case the flash has to finish what it was given.
  for (std::uint32_t test = 0; test < kBusyTests; ++test) {
    if (!_OxaAquantiaIsPhyFlashBusy(handle)) return status;
    OxaDelayMicroseconds(100);
  }
  return kTimeout;
}

OXA_STATUS _OxaVarnReadAquantiaPhyFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t length,
                                             void (*progress)(std::uint32_t percent)) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering: %s\n", "_OxaVarnReadAquantiaPhyFlashImage");
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (buffer == nullptr && length != 0) return OXA_INVALID_PARAMETER;
  // A caller that holds PHY flash ownership keeps it.
  const bool caller_owns = OxaGetAdapterStructure(handle)->PhyFlashInfo.Owned != 0;
  OXA_STATUS status = OxaAcquirePhyFlashOwnership(handle);
  // Tracks the semaphore, not flash ownership. It goes false when a retake fails, so the exit path
  // does not release a semaphore the module no longer has.
  bool held = false;
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Waiting for NVR interface timeout.\n");
  } else if ((status = _OxaAquantiaChangePhyNvrConfig(handle, 4, 1, 3)) != OXA_SUCCESS) {
  } else if ((status = _OxaAquantiaSetPhyFlashOffset(handle, 0)) != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Can't set required offset for write.\n");
  } else if (!TakeSemaphore(hw)) {
    OxaDebugPrint(kMask, "Can't acquire PHY semaphore.\n");
    status = kSemaphoreBusy;
  } else {
    held = true;
    // No address is sent in the loop: the offset was set to 0 once and each read command delivers
    // the next four bytes, so a skipped or repeated command would shift the rest of the image.
    for (std::uint32_t i = 0; i < length && status == OXA_SUCCESS; i += 4) {
      if (!WriteNvr(hw, AQUANTIA_NVR_COMMAND, kRead)) {
        OxaDebugPrint(kMask, "Can't write command to NVR.");
        status = kNvrFailed;
        break;
      }
      // A read waits for the busy bit as well as the execute bit, since the data registers are
      // collected right afterwards.
      if ((status = PollCommand(hw, kExecute | kNvrBusy)) != OXA_SUCCESS) {
        OxaDebugPrint(kMask, "PHY flash read error.");
        break;
      }
      std::uint16_t low = 0, high = 0;
      if (varn_read_phy_reg_mdi(hw, AQUANTIA_NVR_DATA_LOW, kDevice, &low) != VARN_SUCCESS ||
          varn_read_phy_reg_mdi(hw, AQUANTIA_NVR_DATA_HIGH, kDevice, &high) != VARN_SUCCESS) {
        OxaDebugPrint(kMask, "Can't read data from PHY flash.");
        status = kNvrFailed;
        break;
      }
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(low >> 8),
                                     static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(high >> 8)};
      // The hardware delivers four bytes even at the tail: with length 6, the pass at i = 4 stores
      // two bytes and drops two.
      for (std::uint32_t b = 0; b < 4 && i + b < length; ++b) buffer[i + b] = bytes[b];
      // Every kilobyte the firmware gets the PHY for a while.
      if (i % kSemaphorePauseBytes == 0) {
        GiveSemaphore(hw);
        OxaDelayMilliseconds(50);
        if (!TakeSemaphore(hw)) {
          held = false;
          status = kSemaphoreRetakeFailed;
          break;
        }
      }
      // The 64-bit product keeps i * 100 from overflowing on images above about 42 MB. For length
      // 1024, i = 512 reports 50; 100 is reported only after a complete read.
      if (i % kPageBytes == 0 && progress != nullptr)
        progress(static_cast<std::uint8_t>(static_cast<std::uint64_t>(i) * 100 / length));
    }
  }
  if (held) GiveSemaphore(hw);
  if (held && status == OXA_SUCCESS && progress != nullptr) progress(100);
  if (!caller_owns) (void)OxaReleasePhyFlashOwnership(handle);
  return status;
}
