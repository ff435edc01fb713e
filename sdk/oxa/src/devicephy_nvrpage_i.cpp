// One 256-byte page write to the outside PHY's NVR (its flash interface behind
// MDIO device 30). The adapter layer falls back to it when a family has no NVR
// command operation of its own.
#include "sdk/oxa/adapters/module3/varn_aquantia.h"
#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/deviceapi_status_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {
constexpr std::uint32_t kPhyFlashDebugMask = 0x80180;
constexpr std::uint32_t kNvrDevice = 30;
constexpr std::uint32_t kNvrCommandRegister = 0x0100;
constexpr std::uint32_t kNvrDataHighRegister = 0x0104;
constexpr std::uint32_t kNvrDataLowRegister = 0x0105;
constexpr std::uint16_t kNvrExecuteBit = 0x8000;
constexpr std::uint16_t kNvrBurstBit = 0x0400;
// Program commands: the DataFlash part (device id 0x2400) has its own opcode.
constexpr std::uint16_t kProgramCommand = 0xC002;
constexpr std::uint16_t kDataFlashProgramCommand = 0xC082;
constexpr std::uint32_t kDataFlashDeviceId = 0x2400;
constexpr std::uint32_t kPageSize = 256;
constexpr std::uint32_t kCommandPolls = 3000;
constexpr std::uint32_t kCommandPollMicroseconds = 10;
constexpr std::uint32_t kFlashBusyTests = 60;
constexpr std::uint32_t kFlashBusyTestMicroseconds = 100;

// The image byte at an offset; bytes at or past the image's end read as 0xFF.
std::uint16_t ImageByte(const std::uint8_t* data, std::uint32_t length, std::uint64_t at) {
  return at < length ? data[at] : 0xFF;
}

// Waits for the PHY to clear the execute bit of the command it was given.
OXA_STATUS WaitForNvrCommand(OXA_ADAPTER_HANDLE handle) {
  for (std::uint32_t poll = 0; poll < kCommandPolls; ++poll) {
    std::uint16_t command = 0;
    const OXA_STATUS status =
        OxaReadPhyRegister16Ex(handle, kNvrDevice, kNvrCommandRegister, &command);
    if (status != OXA_SUCCESS) return status;
    if ((command & kNvrExecuteBit) == 0) return OXA_SUCCESS;
    OxaDelayMicroseconds(kCommandPollMicroseconds);
  }
  return OXA_STATUS_TIMEOUT_ERROR;
}

// The 64 four-byte groups of one page, the burst bit on all but the last.
OXA_STATUS WritePage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data, std::uint32_t length,
                     std::uint32_t offset, std::uint16_t base) {
  for (std::uint32_t group = 0; group < kPageSize; group += 4) {
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + group;
    const auto low = static_cast<std::uint16_t>(ImageByte(data, length, at) |
                                                ImageByte(data, length, at + 1) << 8);
    const auto high = static_cast<std::uint16_t>(ImageByte(data, length, at + 2) |
                                                 ImageByte(data, length, at + 3) << 8);
    const bool last = group + 4 == kPageSize;
    const auto command = static_cast<std::uint16_t>(last ? base : (base | kNvrBurstBit));

    OXA_STATUS status = OxaWritePhyRegister16Ex(handle, kNvrDevice, kNvrDataLowRegister, low);
    if (status == OXA_SUCCESS) {
      status = OxaWritePhyRegister16Ex(handle, kNvrDevice, kNvrDataHighRegister, high);
    }
    if (status == OXA_SUCCESS) {
      status = OxaWritePhyRegister16Ex(handle, kNvrDevice, kNvrCommandRegister, command);
    }
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kPhyFlashDebugMask, "Can't write command to NVR.");
      return status;
    }
    status = WaitForNvrCommand(handle);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kPhyFlashDebugMask, "NVR command error.");
      return status;
    }
  }
  return OXA_SUCCESS;
}
}  // namespace

OXA_STATUS _OxaAquantiaWritePhyFlashPage(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                         std::uint32_t length, std::uint32_t offset) {
  if (!_OxaIsAdapterHandleValid(handle, "device_priv_i", __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  if (data == nullptr && length != 0) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  const std::uint16_t base = record->PhyFlashInfo.DeviceId == kDataFlashDeviceId
                                 ? kDataFlashProgramCommand
                                 : kProgramCommand;

  const OXA_STATUS status = WritePage(handle, data, length, offset, base);
  // In every case the flash has to finish what it was given before the next
  // command: up to 60 tests, 100 us apart. A page that failed keeps its own
  // status.
  for (std::uint32_t test = 0; test < kFlashBusyTests; ++test) {
    if (!_OxaAquantiaIsPhyFlashBusy(handle)) return status;
    OxaDelayMicroseconds(kFlashBusyTestMicroseconds);
  }
  return status != OXA_SUCCESS ? status : OXA_STATUS_TIMEOUT_ERROR;
}
