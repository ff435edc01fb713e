// The 100G adapter module's Shadow RAM reads and checksum.
#include "sdk/oxa/adapters/module7/norl_eeprom.h"

#include <algorithm>
#include <iterator>

#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr const char kSource[] = "norl_eeprom.cpp";

// The entries are not in ascending order (0x132 sits between 0x16 and 0x27), so a lookup has to
// scan them linearly; a binary search could miss some.
constexpr std::uint16_t kPointerWords[] = {
    0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x16, 0x132, 0x27, 0x28, 0x2F,
    0x30, 0x31, 0x37, 0x38, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x40, 0x41, 0x42, 0x44, 0x48, 0x4D, 0x4E};
static_assert(std::size(kPointerWords) == 32);

// Words of one run read: the hardware code counts them in 16 bits.
constexpr std::uint32_t kRunWords = 0x8000;

}  // namespace

// Success alone does not mean there is a Shadow RAM to read: without the EEPROM init level the
// call still returns OXA_SUCCESS, with a size of 0. Callers must look at the size too.
OXA_STATUS _OxaNorlGetShadowRamSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if ((record->InitFlags & NORL_INIT_EEPROM) == 0) {
    OxaDebugPrint(NORL_DEBUG_EEPROM,
                  "ERROR: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the proper init "
                  "level.\n");
    *size = 0;
    return OXA_SUCCESS;
  }
  *size = _OxaNorlHw(handle)->sr_size;
  // The size, counted in 16-bit words, is also kept in the adapter record. This happens only on
  // the initialized path, so the early return above leaves EepromInfo untouched.
  record->EepromInfo.SizeInWords = *size;
  record->EepromInfo.Kind = 2;
  record->EepromInfo.FamilyFlag1 = 1;
  record->EepromInfo.Sized = 1;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlReadShadowRam16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  NORL_HW* hw = _OxaNorlHw(handle);
  // Checked before the bracket opens, so a bad offset returns with nothing to release. The 16-bit
  // cast below loses nothing as long as sr_size is at most 0x10000.
  if (offset >= hw->sr_size) {
    OxaDebugPrint(NORL_DEBUG_EEPROM, "ERROR: Offset is beyond Shadow RAM limit.\n");
    return OXA_INVALID_PARAMETER;
  }
  NORL_ACCESS_BRACKET bracket{};
  OXA_STATUS status = _OxaNorlOpenAccessBracket(handle, FALSE, &bracket);
  if (status != OXA_SUCCESS) return status;
  if (norl_read_sr_word(hw, static_cast<std::uint16_t>(offset), value) != NORL_SUCCESS) {
    OxaDebugPrint(NORL_DEBUG_EEPROM, "ERROR: Failed to read the Shadow RAM word 0x%x\n", offset);
    // Only records the error and falls through, because the bracket is open by now and must be
    // closed on this path too.
    status = NORL_OXA_EEPROM_READ_FAILED;
  }
  _OxaNorlCloseAccessBracket(handle, &bracket);
  return status;
}

OXA_STATUS _OxaNorlReadShadowRamBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                         std::uint32_t count, std::uint16_t* buffer) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return NORL_OXA_INVALID_HANDLE;
  std::uint32_t size = 0;
  OXA_STATUS status = OxaGetEepromSize(handle, &size);
  if (status != OXA_SUCCESS) return status;
  // The last word read is offset + count - 1, summed in 64 bits so that it cannot wrap. With size
  // 0x8000 and offset 0x7FFF, a count of 1 ends at 0x7FFF and passes, while a count of 2 ends at
  // 0x8000 and is refused. Zero counts are refused first, which keeps the subtraction meaningful.
  if (buffer == nullptr || count == 0 || offset >= size || count > size ||
      static_cast<std::uint64_t>(offset) + count - 1 >= size) {
    return OXA_INVALID_PARAMETER;
  }
  NORL_ACCESS_BRACKET bracket{};
  status = _OxaNorlOpenAccessBracket(handle, FALSE, &bracket);
  if (status != OXA_SUCCESS) return status;
  NORL_HW* hw = _OxaNorlHw(handle);
  std::uint32_t done = 0;
  // Splits the read into runs that fit the 16-bit count: 0x9000 words become one run of 0x8000 and
  // one of 0x1000. All runs share one bracket.
  while (done < count) {
    std::uint16_t words = static_cast<std::uint16_t>(std::min(count - done, kRunWords));
    const NORL_STATUS shared =
        norl_read_sr_buf_aq(hw, static_cast<std::uint16_t>(offset + done), &words, buffer + done);
    if (shared != NORL_SUCCESS) {
      status = shared == NORL_ERR_NOT_SUPPORTED ? NORL_OXA_NOT_IMPLEMENTED : NORL_OXA_EEPROM_READ_FAILED;
      // Leaves the loop rather than the function, so that the bracket is closed. Words from
      // earlier runs stay in the caller's buffer, which must not be taken as complete on an error.
      break;
    }
    // Advances by the value words holds after the call, since it was passed by address.
    done += words;
  }
  _OxaNorlCloseAccessBracket(handle, &bracket);
  return status;
}

// Computes the checksum without comparing it to a stored one.
OXA_STATUS _OxaNorlCalculateShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum) {
  if (checksum == nullptr) return OXA_INVALID_PARAMETER;
  NORL_ACCESS_BRACKET bracket{};
  OXA_STATUS status = _OxaNorlOpenAccessBracket(handle, FALSE, &bracket);
  if (status != OXA_SUCCESS) return status;
  if (norl_calc_sr_checksum(_OxaNorlHw(handle), checksum) != NORL_SUCCESS) status = NORL_OXA_CHECKSUM_FAILED;
  _OxaNorlCloseAccessBracket(handle, &bracket);
  return status;
}

OXA_STATUS _OxaNorlVerifyShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle) {
  NORL_ACCESS_BRACKET bracket{};
  OXA_STATUS status = _OxaNorlOpenAccessBracket(handle, FALSE, &bracket);
  if (status != OXA_SUCCESS) return status;
  const NORL_STATUS shared = norl_nvm_validate_checksum(_OxaNorlHw(handle));
  // A checksum error gets its own status, so callers can tell it from a check that could not be
  // carried out.
  if (shared == NORL_ERR_NVM_CHECKSUM) {
    status = NORL_OXA_FIRMWARE_CHECKSUM_FAILED;
  } else if (shared != NORL_SUCCESS) {
    status = NORL_OXA_AQ_COMMAND_FAILED;
  }
  _OxaNorlCloseAccessBracket(handle, &bracket);
  return status;
}

// The handle is ignored: the same table answers for every adapter.
BOOLEAN _OxaNorlIsShadowRamPointerWord(OXA_ADAPTER_HANDLE, std::uint32_t offset) {
  return std::find(std::begin(kPointerWords), std::end(kPointerWords), offset) != std::end(kPointerWords)
             ? TRUE
             : FALSE;
}

// Picks one of three sources for the word: the caller's image if given, otherwise the EEPROM read,
// or flash directly when the protection mode is NORL_FLASH_BLANK.
OXA_STATUS _OxaNorlReadNvmWord(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint16_t* value,
                               const std::uint16_t* image, std::uint32_t image_count) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  if (image != nullptr) {
    // image_count is in words, and an image read never touches the adapter.
    if (index >= image_count) return NORL_OXA_EEPROM_INDEX_OUT_OF_RANGE;
    *value = image[index];
    return OXA_SUCCESS;
  }
  if (OxaGetFlashProtectionMode(handle) != NORL_FLASH_BLANK) return OxaReadEeprom16(handle, index, value);
  std::uint32_t bank = 0;
  const OXA_STATUS status = _OxaNorlGetShadowRamValidBankOffset(handle, &bank);
  if (status != OXA_SUCCESS) return status;
  // Flash is addressed in bytes, so the word index is doubled: index 0x10 in a bank at 0x2000
  // reads from 0x2020.
  return OxaReadFlash16(handle, bank + 2 * index, value);
}
