// NVM versions, identifiers, part number and firmware log of a 100G adapter.
#include "sdk/oxa/adapters/module7/norl_eeprom_version.h"

#include <cstdio>

#include "sdk/oxa/adapters/module7/norl_eeprom.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Turns version and identity words of the NVM into texts and numbers, and also fetches the part
// number and firmware log and switches PXE mode off. The NVM version and ETrack readers have two
// sources: normally the Shadow RAM, but in recovery mode the flash bank marked valid, through
// ReadBankWord. The netlist version is parsed from a flash module, cut from a caller's image or
// read into a temporary buffer. Calls that take the tools queue release it on each path after the
// acquire succeeded.
constexpr const char kSource[] = "norl_eeprom_version.cpp";
constexpr std::uint32_t kMask = NORL_DEBUG_EEPROM;

constexpr std::uint32_t kNvmVersionWord = 0x18;
constexpr std::uint32_t kMapVersionWord = 0x29;
constexpr std::uint32_t kETrackLowWord = 0x2D;
constexpr std::uint32_t kETrackHighWord = 0x2E;
constexpr OXA_FLASH_MODULE_ID kNetlistModule = 13;
constexpr OXA_STATUS kPbaReadFailed = 0xC86A2029;

// Version words read from the flash's valid bank (recovery mode: the
// firmware's Shadow RAM is not there).
OXA_STATUS ReadBankWord(OXA_ADAPTER_HANDLE handle, std::uint32_t word, std::uint16_t* value) {
  std::uint32_t bank = 0;
  const OXA_STATUS status = _OxaNorlGetShadowRamValidBankOffset(handle, &bank);
  if (status != OXA_SUCCESS) return status;
  // The bank offset is in bytes and the word index is doubled to match, so word 0x18 is read at
  // bank + 0x30.
  return _OxaNorlReadFlash16(handle, bank + 2 * word, value);
}

// Joins four bytes, lowest first, starting at a 16-bit word offset. It does no bounds check;
// NetlistText checks the size before calling it.
std::uint32_t Dword(const std::uint8_t* module, std::uint32_t word) {
  const std::uint32_t at = 2 * word;
  return static_cast<std::uint32_t>(module[at]) | (static_cast<std::uint32_t>(module[at + 1]) << 8) |
         (static_cast<std::uint32_t>(module[at + 2]) << 16) | (static_cast<std::uint32_t>(module[at + 3]) << 24);
}

// The netlist version text of a netlist module held in memory.
OXA_STATUS NetlistText(const std::uint8_t* module, std::uint32_t size, char* text) {
  // The count is in bytes 6 and 7, so a shorter module cannot even be measured.
  if (size < 8) return NORL_OXA_FLASH_INDEX_BAD;
  const std::uint32_t count = static_cast<std::uint32_t>(module[6] | (module[7] << 8));
  // The count comes from the module and moves the version block: a count of 10 gives base 26, the
  // first value at byte 56, and a needed size of 2 * 36 = 72 bytes.
  const std::uint32_t base = 2 * count + 6;
  // The last value ends at word base + 10.
  if (static_cast<std::uint64_t>(size) < 2ull * (base + 10)) return NORL_OXA_FLASH_INDEX_BAD;
  // The third number comes from base + 8 and the fourth from base + 6, so the order in the text is
  // not the order in memory. Four signed 32-bit numbers with their dots need at most 48 characters
  // including the terminator, which fits the 64.
  std::snprintf(text, NORL_VERSION_TEXT_SIZE, "%d.%d.%d.%d", static_cast<int>(Dword(module, base + 2)),
                static_cast<int>(Dword(module, base + 4)), static_cast<int>(Dword(module, base + 8)),
                static_cast<int>(Dword(module, base + 6)));
  return OXA_SUCCESS;
}

}  // namespace

// Holds the tools queue around the device read; the null image makes the shared formatter read the
// adapter.
OXA_STATUS _OxaNorlGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* text) {
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return status;
  status = _OxaNorlGetNvmVersionStringFromBuffer(handle, nullptr, 0, text);
  (void)_OxaNorlReleaseToolsAq(handle);
  return status;
}

// Formats the two version words from an image or from the adapter. The text buffer must hold
// NORL_VERSION_TEXT_SIZE characters and is written only when both words were read.
OXA_STATUS _OxaNorlGetNvmVersionStringFromBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                                 std::uint32_t count, char* text) {
  if (text == nullptr) return OXA_INVALID_PARAMETER;
  const auto* words = reinterpret_cast<const std::uint16_t*>(image);
  std::uint16_t nvm = 0;
  std::uint16_t map = 0;
  OXA_STATUS status = OXA_SUCCESS;
  // An image is used as given even in recovery mode; only reads from the device have to switch to
  // the flash bank.
  if (image == nullptr && _OxaNorlIsInRecoveryMode(handle)) {
    status = ReadBankWord(handle, kNvmVersionWord, &nvm);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "ERROR: Read of NVM version from FLASH failed.\n");
      return status;
    }
    status = ReadBankWord(handle, kMapVersionWord, &map);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "ERROR: Read of NVM Map version from FLASH failed.\n");
      return status;
    }
  } else {
    status = _OxaNorlReadNvmWord(handle, kNvmVersionWord, &nvm, words, count);
    if (status == OXA_SUCCESS) status = _OxaNorlReadNvmWord(handle, kMapVersionWord, &map, words, count);
    if (status != OXA_SUCCESS) return status;
  }
  // The top four bits are the major number and the low byte the minor one, both in hexadecimal;
  // bits 8 to 11 are not shown. Words 0x4120 and 0x1005 give "4.20 MAP1.05".
  std::snprintf(text, NORL_VERSION_TEXT_SIZE, "%.1x.%02x MAP%.1x.%02x", (nvm >> 12) & 0xF, nvm & 0xFF,
                (map >> 12) & 0xF, map & 0xFF);
  return OXA_SUCCESS;
}

// Refused in I2C topology mode, for images as well as for the device. Both sources end in
// NetlistText, which checks the module's size against its own count.
OXA_STATUS _OxaNorlGetFlashModuleVersionStringFromBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                                         std::uint32_t size, char* text) {
  if (text == nullptr) return OXA_INVALID_PARAMETER;
  if (_OxaNorlFamily(handle)->i2c_topology_mode) return NORL_OXA_NOT_SUPPORTED_IN_MODE;
  if (image != nullptr) {
    std::uint8_t* module = nullptr;
    std::uint32_t module_size = 0;
    const OXA_STATUS status =
        _OxaNorlGetModuleFromComboImage(handle, kNetlistModule, image, size, &module, &module_size);
    if (status != OXA_SUCCESS) return status;
    return NetlistText(module, module_size, text);
  }
  std::uint32_t module_size = 0;
  OXA_STATUS status = _OxaNorlGetFlashModuleSize(handle, kNetlistModule, &module_size);
  if (status != OXA_SUCCESS) return status;
  auto* module = static_cast<std::uint8_t*>(OxaAllocateMemory(module_size, kSource, __LINE__));
  if (module == nullptr) return NORL_OXA_BUFFER_TOO_SMALL;
  status = _OxaNorlReadFlashModule(handle, kNetlistModule, 0, module, module_size);
  if (status == OXA_SUCCESS) status = NetlistText(module, module_size, text);
  // Reached after a failed read as well as after parsing, so the temporary module is released in
  // both cases.
  OxaFreeMemory(module, kSource, __LINE__);
  return status;
}

// Joins two words, the low half from 0x2D and the high half from 0x2E: 0x5678 and 0x8000 give
// 0x80005678. The id is written only when both halves were read.
OXA_STATUS _OxaNorlReadETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id) {
  if (id == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  if (_OxaNorlIsInRecoveryMode(handle)) {
    OXA_STATUS status = ReadBankWord(handle, kETrackLowWord, &low);
    if (status == OXA_SUCCESS) status = ReadBankWord(handle, kETrackHighWord, &high);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "ERROR: Read of ETrack from FLASH failed.\n");
      return status;
    }
  } else {
    OXA_STATUS status = OxaReadEeprom16(handle, kETrackLowWord, &low);
    if (status == OXA_SUCCESS) status = OxaReadEeprom16(handle, kETrackHighWord, &high);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "ERROR: Read of ETrack from EEPROM failed.\n");
      return status;
    }
  }
  *id = static_cast<std::uint32_t>(low) | (static_cast<std::uint32_t>(high) << 16);
  return OXA_SUCCESS;
}

// Writes the low half, the high half and then the checksum, which has to come last because it
// covers the new words. The first failure ends the sequence, so no new checksum is made over a
// half-written id.
OXA_STATUS _OxaNorlWriteETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t id) {
  OXA_STATUS status = OxaWriteEeprom16(handle, kETrackLowWord, static_cast<std::uint16_t>(id));
  if (status == OXA_SUCCESS) status = OxaWriteEeprom16(handle, kETrackHighWord, static_cast<std::uint16_t>(id >> 16));
  if (status == OXA_SUCCESS) status = OxaUpdateEepromChecksum(handle);
  return status;
}

// The size is passed on as the limit of the caller's buffer. A failure of the read is reported
// with one status, whatever the cause.
OXA_STATUS _OxaNorlReadPbaString(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t size) {
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return status;
  if (norl_read_pba_string(_OxaNorlHw(handle), reinterpret_cast<std::uint8_t*>(buffer), size) != NORL_SUCCESS) {
    OxaDebugPrint(kMask, "ERROR: Failed to read Part Number string.\n");
    status = kPbaReadFailed;
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return status;
}

OXA_STATUS _OxaNorlGetFwLog(OXA_ADAPTER_HANDLE handle, std::uint32_t size, void* buffer) {
  OxaDebugPrint(NORL_DEBUG_ENTERING, "Entering %s\n", "_OxaNorlGetFwLog");
  // The command carries a 16-bit buffer size.
  if (buffer == nullptr || size > 0xFFFF) return OXA_INVALID_PARAMETER;
  if (norl_aq_get_fw_log(_OxaNorlHw(handle), static_cast<std::uint16_t>(size), buffer, nullptr) != NORL_SUCCESS) {
    return NORL_OXA_AQ_COMMAND_FAILED;
  }
  return OXA_SUCCESS;
}

// Only switching off is supported. A request to enable is refused before the handle is looked at,
// so it gives the not-supported status even with a null handle.
OXA_STATUS _OxaNorlSetPxeMode(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  if (enable) {
    OxaDebugPrint(kMask, "Cannot enable PXE mode - Feature not supported");
    return NORL_OXA_NOT_SUPPORTED_IN_MODE;
  }
  if (handle == nullptr) {
    OxaDebugPrint(kMask, "Cannot disable PXE mode - Handle is invalid");
    return OXA_INVALID_PARAMETER;
  }
  const OXA_STATUS status = _OxaNorlWriteMacRegister32(handle, NORL_PXE_DISABLE_REGISTER, 1);
  if (status != OXA_SUCCESS) {
    const char* text = OxaGetStatusCodeDescription(status);
    // The description may be null, and a null pointer must not reach the %s.
    OxaDebugPrint(kMask, "Cannot disable PXE mode - Write error %s", text != nullptr ? text : "");
  }
  return status;
}
