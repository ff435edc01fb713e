/*
 * Moves 16-bit words between callers and the adapter's Shadow RAM, either through firmware calls
 * made under flash ownership or, in blank-flash mode, through a pair of control and data
 * registers. Offsets and counts are in words here, while the firmware update and its completion
 * wait take bytes, hence the factor 2 at those calls. Larger writes are checked against the EEPROM
 * size, cut into chunks in a staging buffer, and fall back to single-word writes when the firmware
 * refuses a chunk. Whole-image and ETrack id writes finish with a checksum update. The version
 * functions share one word reader that takes its data from an image, the EEPROM interface or raw
 * flash.
 */
#include "sdk/oxa/adapters/module5/fjelk_eeprom.h"

#include <cstdio>
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_nvm.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Takes read ownership, runs the read, gives ownership back: the read's status,
// or the release's when the read succeeded.
template <typename Read>
OXA_STATUS WithReadOwnership(OXA_ADAPTER_HANDLE handle, const char* failure, Read read) {
  OXA_STATUS status = OxaAcquireFlashOwnership(handle, FALSE);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s", failure);
    return status;
  }
  // The release happens whatever the read answers, so a failed read does not leave the ownership
  // held. Its own error is reported only when there is no read error to hide.
  status = read();
  const OXA_STATUS released = OxaReleaseFlashOwnership(handle);
  return status == OXA_SUCCESS ? released : status;
}

}  // namespace

OXA_STATUS _OxaFjelkGetShadowRamSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* words) {
  if (words == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // Without EEPROM initialization the answer is success with a size of 0, so a caller has to look
  // at the size as well as the status.
  if ((record->InitFlags & FJELK_INIT_EEPROM) == 0) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM,
                  "_OxaFjelkGetShadowRamSize: Access to the Shadow RAM (aka EEPROM) was not "
                  "initialized. Use the proper init level.\n");
    *words = 0;
    return OXA_SUCCESS;
  }
  *words = _OxaFjelkHw(handle)->nvm.sr_size;
  // Besides answering the caller, a successful query refreshes the EEPROM description kept in the
  // adapter structure.
  record->EepromInfo.SizeInWords = *words;
  record->EepromInfo.Kind = 2;
  record->EepromInfo.FamilyFlag1 = 1;
  record->EepromInfo.Sized = 1;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkReadShadowRam16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                    std::uint16_t* value) {
  FJELK_HW* hw = _OxaFjelkHw(handle);
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // Valid offsets run from 0 to sr_size - 1. The check comes before the ownership request, so a
  // bad offset costs no firmware traffic, and before the cast to 16 bits below, which would
  // otherwise fold a large offset onto a low word.
  if (offset >= hw->nvm.sr_size) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s: Offset is beyond Shadow RAM limit.\n",
                  "_OxaFjelkReadShadowRam16");
    return OXA_INVALID_PARAMETER;
  }
  return WithReadOwnership(
      handle, "_OxaFjelkReadShadowRam16: Failed to acquire NVM ownership\n", [&]() -> OXA_STATUS {
        if (__fjelk_read_nvm_word(hw, static_cast<std::uint16_t>(offset), value) != FJELK_SUCCESS) {
          OxaDebugPrint(FJELK_DEBUG_EEPROM,
                        "_OxaFjelkReadShadowRam16: Failed to read the Shadow RAM word 0x%x\n", offset);
          return OXA_STATUS_EEPROM_READ_FAILED;
        }
        return OXA_SUCCESS;
      });
}

OXA_STATUS _OxaFjelkReadShadowRamBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                          std::uint32_t words, std::uint16_t* buffer) {
  FJELK_HW* hw = _OxaFjelkHw(handle);
  // The last word touched is offset + words - 1. With sr_size 0x8000, offset 0x7FF0 and 16 words
  // end at 0x7FFF and pass, while 17 words end at 0x8000 and are refused. Zero words are refused
  // first, which also keeps the subtraction meaningful.
  if (buffer == nullptr || words == 0 || offset + words - 1 >= hw->nvm.sr_size) {
    return OXA_INVALID_PARAMETER;
  }
  return WithReadOwnership(
      handle, "_OxaFjelkReadShadowRamBuffer16: Failed to acquire NVM ownership\n",
      [&]() -> OXA_STATUS {
        // The count goes in by address, so it needs a 16-bit local of its own rather than the
        // caller's 32-bit value.
        std::uint16_t count = static_cast<std::uint16_t>(words);
        const FJELK_STATUS sc =
            __fjelk_read_nvm_buffer(hw, static_cast<std::uint16_t>(offset), &count, buffer);
        if (sc == FJELK_SUCCESS) return OXA_SUCCESS;
        // A read the hardware layer does not support is kept apart from one that failed, so a
        // caller can tell a missing feature from a device error.
        return sc == FJELK_NOT_SUPPORTED ? OXA_STATUS_NOT_IMPLEMENTED
                                         : OXA_STATUS_EEPROM_READ_FAILED;
      });
}

// ---------------------------------------------------------------------------
// Writes

namespace {

constexpr std::uint32_t kEntryMask = 0x50000;
constexpr std::uint32_t kSrPollBudgetUs = 5000;
constexpr std::uint32_t kSrPollStepUs = 10;
constexpr const char kSource[] = "fjelk_eeprom.cpp";

std::uint32_t ReadRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  // The value starts at 0, so a register read that stores nothing looks like a cleared done bit
  // and WaitSrDone keeps polling.
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

// Polls the Shadow RAM control register for its done bit: 5 ms in 10 us steps.
bool WaitSrDone(OXA_ADAPTER_HANDLE handle) {
  // The budget is signed so that the countdown can end at or below zero. 5000 us in steps of 10
  // give up to 500 polls, with a delay after each unsuccessful one; the time spent in the register
  // reads is not counted.
  for (std::int32_t budget = kSrPollBudgetUs; budget > 0; budget -= kSrPollStepUs) {
    if (ReadRegister(handle, FJELK_SR_CONTROL) & FJELK_SR_CONTROL_DONE) return true;
    OxaDelayMicroseconds(kSrPollStepUs);
  }
  return false;
}

// One word through the Shadow RAM registers (blank-flash mode, no ownership).
OXA_STATUS SrRegWriteWord(OXA_ADAPTER_HANDLE handle, const char* caller, std::uint32_t offset,
                          std::uint16_t value) {
  // The previous operation has to be finished before the data register is loaded for this one.
  if (!WaitSrDone(handle)) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s: Failed to write the Shadow RAM word (timeout) 0x%x\n",
                  caller, offset);
    return OXA_STATUS_EEPROM_WRITE_FAILURE;
  }
  (void)OxaWriteMacRegister32(handle, FJELK_SR_DATA, value);
  // The address field 0x1FFFC000 is 15 bits wide and starts at bit 14, so 0x7FFF is the highest
  // word it can hold. A larger offset would lose its top bits in the mask and start a write to
  // another word.
  if (offset > 0x7FFF) return OXA_STATUS_EEPROM_WRITE_FAILURE;
  // The address is replaced and the remaining control bits are carried over. The data register is
  // already loaded, because the start bit sets the write off. For word 0x18 the address part is
  // 0x18 << 14 = 0x60000, and with start and write added the new bits are 0x60060000.
  const std::uint32_t control = ReadRegister(handle, FJELK_SR_CONTROL);
  (void)OxaWriteMacRegister32(handle, FJELK_SR_CONTROL,
                              (control & ~FJELK_SR_CONTROL_ADDRESS) |
                                  ((offset << 14) & FJELK_SR_CONTROL_ADDRESS) |
                                  FJELK_SR_CONTROL_START | FJELK_SR_CONTROL_WRITE);
  // The second wait is for this write itself, so success means that the done bit came back after
  // the start.
  if (!WaitSrDone(handle)) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s: Failed to write the Shadow RAM word (timeout) 0x%x\n",
                  caller, offset);
    return OXA_STATUS_EEPROM_WRITE_FAILURE;
  }
  return OXA_SUCCESS;
}

// Runs the event wait with zero arguments and no output, ignoring the result. The firmware writes
// here call it after taking ownership and before sending their command, so that events already
// waiting are handled ahead of the completion they are about to wait for.
void DrainEvents(OXA_ADAPTER_HANDLE handle) { (void)_OxaFjelkWaitForAqEvent(handle, 0, 0, nullptr, 0); }

// The three size checks of the buffer writes.
OXA_STATUS CheckBufferRange(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t words) {
  std::uint32_t size = 0;
  if (OxaGetEepromSize(handle, &size) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Error: Can not retrieve Eeprom size.\n");
    return FJELK_OXA_EEPROM_SIZE_INCORRECT;
  }
  // A run longer than the whole Shadow RAM is an invalid parameter; one that would fit but starts
  // too far up is reported below as an index error.
  if (words > size) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Error: Buffer to write is bigger than Shadow RAM size.\n");
    return OXA_INVALID_PARAMETER;
  }
  // The sum is made in 64 bits so that a large offset cannot wrap around to a small end. With size
  // 0x8000, offset 0x7FFF and 2 words end at 0x8001 and are refused. An offset equal to the size
  // fails even for zero words.
  if (offset >= size || static_cast<std::uint64_t>(offset) + words > size) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Error: Offset is beyond Eeprom limit.\n");
    return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
  }
  return OXA_SUCCESS;
}

// Writes words through the firmware in chunks of at most 2048 words, each
// under write ownership and followed by its completion event; a chunk the
// firmware refuses is written word by word, skipping read-only words and
// (with a reference image) words that already hold the new value.
OXA_STATUS WriteChunks(OXA_ADAPTER_HANDLE handle, const char* caller, std::uint16_t* staging,
                       std::uint32_t offset, std::uint32_t words, const std::uint16_t* data,
                       const std::uint16_t* reference, OXA_STATUS ownership_failure) {
  FJELK_HW* hw = _OxaFjelkHw(handle);
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t done = 0; done < words && status == OXA_SUCCESS;) {
    // For offset 100 and 5000 words the chunks are 2048, 2048 and 904 words. The second one starts
    // at word 2148, which is byte 4296 for the firmware.
    const std::uint32_t count =
        words - done < FJELK_SR_CHUNK_WORDS ? words - done : FJELK_SR_CHUNK_WORDS;
    const std::uint32_t at = offset + done;
    std::memcpy(staging, data + done, count * sizeof(std::uint16_t));
    status = OxaAcquireFlashOwnership(handle, TRUE);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s: Failed to acquire NVM ownership\n", caller);
      // OXA_SUCCESS as ownership_failure means that the caller wants the acquire's own status;
      // another value replaces it.
      if (ownership_failure != OXA_SUCCESS) status = ownership_failure;
      break;
    }
    DrainEvents(handle);
    const FJELK_STATUS sc = fjelk_aq_update_nvm(hw, 0, 2 * at, static_cast<std::uint16_t>(2 * count),
                                                staging, false, 0, nullptr);
    if (sc == FJELK_SUCCESS) {
      // The wait runs while ownership is still held and must name the same byte offset and length
      // as the update. A failed wait ends the loop, and chunks written before it stay written.
      status = _OxaFjelkWaitForNvmUpdateCompletion(handle, 0, 0, 2 * at,
                                                   static_cast<std::uint16_t>(2 * count));
      (void)OxaReleaseFlashOwnership(handle);
    } else {
      (void)OxaReleaseFlashOwnership(handle);
      // Ownership was given back first because these writes go one by one through the EEPROM
      // interface, and _OxaFjelkWriteShadowRam16 takes write ownership itself for a word.
      for (std::uint32_t i = 0; i < count && status == OXA_SUCCESS; ++i) {
        // The reference is indexed by absolute Shadow RAM word and data from the start of the run,
        // so the two indexes agree only when offset is 0. The reference must reach as far as the
        // last word written.
        if (reference != nullptr && reference[at + i] == data[done + i]) continue;
        status = OxaWriteEeprom16(handle, at + i, data[done + i]);
        // A read-only word counts as done, so the rest of the chunk is still written; other errors
        // stop both loops.
        if (status == FJELK_OXA_RO_WORD_WRITE) status = OXA_SUCCESS;
      }
    }
    done += count;
  }
  return status;
}

std::uint16_t* AllocateStaging() {
  // Holds exactly one full chunk, 2048 words or 4096 bytes. The result may be null, and the caller
  // frees it with OxaFreeMemory.
  return static_cast<std::uint16_t*>(
      OxaAllocateMemory(FJELK_SR_CHUNK_WORDS * sizeof(std::uint16_t), kSource, __LINE__));
}

// Reads a word of an image that may not be 16-bit aligned.
std::uint16_t ImageWord(const void* image, std::uint32_t word) {
  std::uint16_t value = 0;
  // Copying bytes avoids a misaligned 16-bit load when the image began as a byte buffer. The
  // 64-bit factor keeps the byte offset from wrapping for large word numbers.
  std::memcpy(&value, static_cast<const std::uint8_t*>(image) + 2ull * word, sizeof(value));
  return value;
}

bool IsRoskim(OXA_ADAPTER_HANDLE handle) {
  return OxaGetAdapterStructure(handle)->MacType == FJELK_OXA_MAC_ROSKIM;
}

// Pointer words above the contiguous low range that _OxaFjelkIsShadowRamPointerWord tests by
// itself. The list is not sorted, so it needs a full scan.
constexpr std::uint8_t kSharedPointerWords[] = {0x16, 0x17, 0x27, 0x28, 0x2F, 0x30, 0x31,
                                                0x37, 0x38, 0x3A, 0x3B, 0x3C, 0x40, 0x46,
                                                0x44, 0x42, 0x48, 0x49, 0x4D, 0x4E};
// Words copied from the device into an image. Word 0x03 is left out because it depends on the MAC
// type and is handled in _OxaFjelkWritePointersToImage.
constexpr std::uint8_t kImagePointerWords[] = {0x04, 0x05, 0x09, 0x0B, 0x0C,
                                               0x0E, 0x0F, 0x40, 0x46};

// Formats words 0x18 and 0x29 as hexadecimal major and minor parts, dropping bits 8 to 11 of each.
// 0x8015 and 0x3012 give "8.15 MAP3.12". A null image makes the word reader use the device, and
// text stays untouched when a read fails.
OXA_STATUS VersionString(OXA_ADAPTER_HANDLE handle, const std::uint16_t* image,
                         std::uint32_t words, char* text) {
  if (text == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t version = 0;
  std::uint16_t map_word = 0;
  OXA_STATUS status = _OxaFjelkReadWordFromImageOrDevice(handle, 0x18, &version, image, words);
  if (status == OXA_SUCCESS)
    status = _OxaFjelkReadWordFromImageOrDevice(handle, 0x29, &map_word, image, words);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t map = map_word;
  // The value 0xFAFA says that the map version is held in two other words. With 0x0012 in word
  // 0x22 and 0x0034 in word 0x21 the map becomes 0x12034, printed as "MAP12.34"; the wider mask
  // keeps all 16 bits of the major part.
  if (map_word == 0xFAFA) {
    std::uint16_t high = 0;
    std::uint16_t low = 0;
    status = _OxaFjelkReadWordFromImageOrDevice(handle, 0x22, &high, image, words);
    if (status == OXA_SUCCESS)
      status = _OxaFjelkReadWordFromImageOrDevice(handle, 0x21, &low, image, words);
    if (status != OXA_SUCCESS) return status;
    map = ((static_cast<std::uint32_t>(high) << 12) & 0xFFFF000u) | (low & 0xFFu);
  }
  std::snprintf(text, 64, "%.1x.%02x MAP%.1x.%02x", (version >> 12) & 0xFu, version & 0xFFu,
                (map & 0xFFFF000u) >> 12, map & 0xFFu);
  return OXA_SUCCESS;
}

}  // namespace

OXA_STATUS _OxaFjelkWriteShadowRam16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint16_t value) {
  static constexpr const char kName[] = "_OxaFjelkWriteShadowRam16";
  FJELK_HW* hw = _OxaFjelkHw(handle);
  if (offset >= hw->nvm.sr_size) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s: word offset \n", kName);
    return OXA_INVALID_PARAMETER;
  }
  // Blank-flash mode skips ownership, events and firmware altogether; the word goes straight
  // through the registers.
  if (_OxaFjelkIsBlankFlashMode(handle)) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s: working in the blank NVM programming mode\n", kName);
    return SrRegWriteWord(handle, kName, offset, value);
  }
  OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s: working in the normal NVM programming mode\n", kName);
  OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s: Failed to aquire NVM ownership\n", kName);
    return status;
  }
  DrainEvents(handle);
  if (__fjelk_write_nvm_word(hw, offset, &value) != FJELK_SUCCESS) {
    // The admin queue status is looked at right after the failed write, while it still belongs to
    // that command. Status 1 becomes the read-only result, which WriteChunks relies on to skip the
    // word instead of giving up.
    if (hw->aq.asq_last_status == 1) {
      OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s: Failed to write the Shadow RAM RO word 0x%x\n", kName,
                    offset);
      status = FJELK_OXA_RO_WORD_WRITE;
    } else {
      OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s: Failed to write the Shadow RAM word 0x%x\n", kName,
                    offset);
      status = OXA_STATUS_EEPROM_WRITE_FAILURE;
    }
  } else {
    status = _OxaFjelkWaitForNvmUpdateCompletion(handle, 0, 0, 2 * offset, 2);
  }
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

OXA_STATUS _OxaFjelkWriteShadowRamBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                           std::uint32_t words, std::uint16_t* buffer) {
  static constexpr const char kName[] = "_OxaFjelkWriteShadowRamBuffer16";
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = CheckBufferRange(handle, offset, words);
  if (status == OXA_SUCCESS) {
    std::uint16_t* staging = AllocateStaging();
    if (staging == nullptr) {
      status = OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
    } else {
      // No reference is given, so the word-by-word fallback writes each word of a refused chunk.
      // The software checksum is not updated here and remains the caller's task.
      status = WriteChunks(handle, kName, staging, offset, words, buffer, nullptr, OXA_SUCCESS);
      OxaFreeMemory(staging, kSource, __LINE__);
    }
  }
  OxaDebugPrint(kEntryMask, "Exiting %s - status 0x%08X\n", kName, status);
  return status;
}

OXA_STATUS _OxaFjelkSrRegWriteShadowRamBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                                std::uint32_t words, std::uint16_t* buffer) {
  static constexpr const char kName[] = "_OxaFjelkSrRegWriteShadowRamBuffer16";
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = CheckBufferRange(handle, offset, words);
  // Takes no ownership and stops at the first failing word, leaving the earlier ones written. A
  // failed range check skips the loop through the same status test.
  for (std::uint32_t i = 0; i < words && status == OXA_SUCCESS; ++i) {
    status = SrRegWriteWord(handle, kName, offset + i, buffer[i]);
  }
  OxaDebugPrint(kEntryMask, "Exiting %s - status 0x%08X\n", kName, status);
  return status;
}

OXA_STATUS _OxaFjelkUpdateShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle) {
  FJELK_HW* hw = _OxaFjelkHw(handle);
  // Write ownership is held from the first calculation to the last commit, so both calculations
  // and all writes belong to one session.
  OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t checksum = 0;
  // Writes the checksum word and waits for its completion.
  auto write = [&](const char* write_error, const char* wait_error) -> OXA_STATUS {
    // The lambda captures checksum by reference, so each call writes the value calculated last.
    DrainEvents(handle);
    if (fjelk_write_nvm_aq(hw, 0, FJELK_SR_SW_CHECKSUM_WORD, 1, &checksum, true) != FJELK_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s", write_error);
      return OXA_STATUS_EEPROM_WRITE_FAILURE;
    }
    const OXA_STATUS waited =
        _OxaFjelkWaitForNvmUpdateCompletion(handle, 0, 0, 2 * FJELK_SR_SW_CHECKSUM_WORD, 2);
    if (waited != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s", wait_error);
    return waited;
  };
  if (fjelk_calc_nvm_checksum(hw, &checksum) != FJELK_SUCCESS) {
    status = OXA_STATUS_EEPROM_WRITE_FAILURE;
  } else {
    status = write("ERROR: Failed to update checksum\n", "ERROR: Failed to update completion checksum\n");
    // A failed commit may still have been carried out (its answer or its
    // completion event lost); one more commit settles it: once its
    // completion arrives, the flash holds the Shadow RAM.
    if (status != OXA_SUCCESS) {
      status = write("ERROR: Failed to update checksum\n", "ERROR: Failed to update completion checksum\n");
    }
  }
  if (status == OXA_SUCCESS) {
    // The checksum is calculated again after the commit to catch content that changed in between.
    // If 0x1234 was written and the second calculation gives 0x1300, then 0x1300 is committed too,
    // this time without a retry or a third calculation.
    const std::uint16_t written = checksum;
    if (fjelk_calc_nvm_checksum(hw, &checksum) != FJELK_SUCCESS) {
      status = OXA_STATUS_EEPROM_WRITE_FAILURE;
    } else if (checksum != written) {
      status = write("ERROR: Failed to update recalculated checksum\n",
                     "ERROR: Failed to update completion recalculate checksum\n");
    }
  }
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

OXA_STATUS _OxaFjelkCalculateShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum) {
  if (checksum == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = OxaAcquireFlashOwnership(handle, FALSE);
  if (status != OXA_SUCCESS) return status;
  // Calculates without storing the result in the Shadow RAM, so read ownership is enough. A failed
  // calculation is reported with the same code as a failed verification.
  const FJELK_STATUS sc = fjelk_calc_nvm_checksum(_OxaFjelkHw(handle), checksum);
  (void)OxaReleaseFlashOwnership(handle);
  return sc == FJELK_SUCCESS ? OXA_SUCCESS : OXA_STATUS_MANAGEABILITY_CRC_FAILED;
}

OXA_STATUS _OxaFjelkVerifyShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle) {
  const OXA_STATUS status = OxaAcquireFlashOwnership(handle, FALSE);
  if (status != OXA_SUCCESS) return status;
  // The null argument stands for the calculated checksum, which is not needed because only the
  // verdict counts here.
  const FJELK_STATUS sc = fjelk_validate_nvm_checksum(_OxaFjelkHw(handle), nullptr);
  (void)OxaReleaseFlashOwnership(handle);
  return sc == FJELK_SUCCESS ? OXA_SUCCESS : OXA_STATUS_MANAGEABILITY_CRC_FAILED;
}

OXA_STATUS _OxaFjelkWriteSharedShadowRamImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                              std::uint32_t words, BOOLEAN keep_mac,
                                              std::uint32_t keep_pointers,
                                              std::uint16_t* reference) {
  static constexpr const char kName[] = "_OxaFjelkWriteSharedShadowRamImage";
  if (image == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t* staging = AllocateStaging();
  if (staging == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  OXA_STATUS status = OXA_SUCCESS;
  // A failure from here on is carried in status instead of returned, so that the staging buffer is
  // freed at one place below.
  if ((OxaGetAdapterStructure(handle)->InitFlags & FJELK_INIT_EEPROM) == 0) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM,
                  "%s: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the proper "
                  "init level.\n",
                  kName);
    status = FJELK_OXA_RESOURCE_UNAVAILABLE;
  }
  // A keep_mac of zero means that the device's addresses are copied into the image; nonzero writes
  // the image's own. The caller's image is changed in place, and this must happen before the
  // chunks are copied out of it.
  if (status == OXA_SUCCESS && !keep_mac) {
    status = _OxaFjelkWriteMacAddressToImage(handle, image, words);
    if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s: Can not update image to write", kName);
  }
  // Zero keep_pointers likewise puts the device's pointer words into the caller's image, so that
  // the write leaves those words as they are on the device.
  if (status == OXA_SUCCESS && keep_pointers == 0) _OxaFjelkWritePointersToImage(handle, image, words);
  std::uint32_t size = 0;
  if (status == OXA_SUCCESS) status = OxaGetEepromSize(handle, &size);
  if (status == OXA_SUCCESS) {
    // An image longer than the Shadow RAM is written only as far as it goes.
    const std::uint32_t count = words < size ? words : size;
    // The write starts at word 0, so image and reference share their indexes. A refused ownership
    // is reported to the caller as a failed flash write.
    status = WriteChunks(handle, kName, staging, 0, count, image, reference, FJELK_OXA_FLASH_WRITE_FAILED);
  }
  OxaFreeMemory(staging, kSource, __LINE__);
  if (status != OXA_SUCCESS) return status;
  // The checksum is updated only after the whole image went in; after a failed write the old
  // checksum word is not refreshed.
  return OxaUpdateEepromChecksum(handle);
}

OXA_STATUS _OxaFjelkWriteShadowRamImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                        std::uint32_t words, BOOLEAN keep_mac,
                                        std::uint16_t* reference) {
  // The zero is keep_pointers, so this form takes the pointer words from the device.
  return OxaWriteSharedEepromImage(handle, image, words, keep_mac, 0, reference);
}

OXA_STATUS _OxaFjelkWriteShadowRamImageToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* source,
                                                std::uint32_t source_words, std::uint32_t keep_mac,
                                                std::uint16_t* destination,
                                                std::uint32_t destination_words) {
  if (source == nullptr || destination == nullptr) return OXA_STATUS_EEPROM_IMAGE_BAD;
  // The addresses are put into the source itself, so the caller's source image changes along with
  // the destination.
  if (keep_mac == 0 && _OxaFjelkWriteMacAddressToImage(handle, source, source_words) != OXA_SUCCESS) {
    return FJELK_OXA_EEPROM_PRESERVATION_FAILED;
  }
  const std::uint32_t count = source_words < destination_words ? source_words : destination_words;
  // The shorter length wins and destination words past it keep their content. memmove allows the
  // two buffers to overlap.
  std::memmove(destination, source, count * sizeof(std::uint16_t));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkReadETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t* etrack) {
  if (etrack == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  (void)OxaReadEeprom16(handle, FJELK_SR_NVM_EETRACK_LO, &low);
  (void)OxaReadEeprom16(handle, FJELK_SR_NVM_EETRACK_HI, &high);
  *etrack = static_cast<std::uint32_t>(high) << 16 | low;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkWriteETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t etrack) {
  // The id in force is kept to be put back: a write or a checksum commit that
  // reports a failure may still have been carried out (its answer or its
  // completion event lost), and a failure must leave the old id in the NVM.
  std::uint16_t old_low = 0;
  std::uint16_t old_high = 0;
  // Both old halves must be known before anything is written; if either read fails, the function
  // returns with the NVM unchanged.
  OXA_STATUS status = OxaReadEeprom16(handle, FJELK_SR_NVM_EETRACK_LO, &old_low);
  if (status == OXA_SUCCESS) status = OxaReadEeprom16(handle, FJELK_SR_NVM_EETRACK_HI, &old_high);
  if (status != OXA_SUCCESS) return status;
  // For 0x80001234 the low word receives 0x1234 and the high word 0x8000. The checksum update
  // follows once both are in.
  status = OxaWriteEeprom16(handle, FJELK_SR_NVM_EETRACK_LO, static_cast<std::uint16_t>(etrack));
  if (status == OXA_SUCCESS)
    status = OxaWriteEeprom16(handle, FJELK_SR_NVM_EETRACK_HI, static_cast<std::uint16_t>(etrack >> 16));
  if (status == OXA_SUCCESS) status = OxaUpdateEepromChecksum(handle);
  if (status != OXA_SUCCESS) {
    // Both halves go back, whatever each write answers (its completion event
    // may be lost after it was carried out), and are committed once the
    // Shadow RAM reads back the old id: a commit never saves the new one here.
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Write ETrackId failed, the previous id 0x%04X%04X goes back.\n", old_high,
                  old_low);
    (void)OxaWriteEeprom16(handle, FJELK_SR_NVM_EETRACK_LO, old_low);
    (void)OxaWriteEeprom16(handle, FJELK_SR_NVM_EETRACK_HI, old_high);
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    if (OxaReadEeprom16(handle, FJELK_SR_NVM_EETRACK_LO, &low) == OXA_SUCCESS &&
        OxaReadEeprom16(handle, FJELK_SR_NVM_EETRACK_HI, &high) == OXA_SUCCESS && low == old_low &&
        high == old_high) {
      (void)OxaUpdateEepromChecksum(handle);
    }
  }
  // The first failure is returned even when the old id was put back, so the caller still learns
  // that the new id is not in force.
  return status;
}

OXA_STATUS _OxaFjelkGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* text) {
  return VersionString(handle, nullptr, 0, text);
}

OXA_STATUS _OxaFjelkGetNvmVersionStringFromBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                                  std::uint32_t words, char* text) {
  if (image == nullptr) return OXA_INVALID_PARAMETER;
  // The image arrives as bytes but words counts 16-bit units. The cast is workable for odd
  // addresses because ImageWord copies bytes.
  return VersionString(handle, reinterpret_cast<const std::uint16_t*>(image), words, text);
}

BOOLEAN _OxaFjelkIsShadowRamPointerWord(OXA_ADAPTER_HANDLE handle, std::uint32_t word) {
  // Word 0x03 is a pointer word except on the Roskim MAC type. Words up to 0x0F follow without a
  // gap; 0x10 is not a pointer word, while 0x16 comes from the list.
  const std::uint32_t first = IsRoskim(handle) ? 0x04 : 0x03;
  if (word >= first && word <= 0x0F) return TRUE;
  for (std::uint8_t listed : kSharedPointerWords)
    if (word == listed) return TRUE;
  return FALSE;
}

OXA_STATUS _OxaFjelkGetNvmMapVersion(OXA_ADAPTER_HANDLE handle, std::uint32_t* map_version,
                                     std::uint16_t* second, const std::uint16_t* image,
                                     std::uint32_t words) {
  // Either output may be null when the caller does not want it, but not both.
  if (map_version == nullptr && second == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "ERROR %s: invalid input parameter\n", "_OxaFjelkGetNvmMapVersion");
    return OXA_INVALID_PARAMETER;
  }
  std::uint16_t word = 0;
  OXA_STATUS status = OXA_SUCCESS;
  if (map_version != nullptr) {
    status = _OxaFjelkReadWordFromImageOrDevice(handle, 0x29, &word, image, words);
    // An all-ones map word is an error, whereas the same value in the second version word is
    // turned into 0 further down.
    if (status == OXA_SUCCESS && word == 0xFFFF) status = FJELK_OXA_FLASH_INDEX_BAD;
    if (status == OXA_SUCCESS && word == 0xFAFA) {
      std::uint16_t high = 0;
      std::uint16_t low = 0;
      status = _OxaFjelkReadWordFromImageOrDevice(handle, 0x22, &high, image, words);
      if (status == OXA_SUCCESS) status = _OxaFjelkReadWordFromImageOrDevice(handle, 0x21, &low, image, words);
      // Same layout as in VersionString: high 0x0012 and low 0x0034 give 0x12034. A plain map word
      // is handed out unchanged, including bits 8 to 11.
      if (status == OXA_SUCCESS) *map_version = static_cast<std::uint32_t>(high) << 12 | (low & 0xFFu);
    } else if (status == OXA_SUCCESS) {
      *map_version = word;
    }
  }
  // Skipped after a map failure. If this read fails instead, map_version has already been stored
  // although the function reports an error.
  if (status == OXA_SUCCESS && second != nullptr) {
    status = _OxaFjelkReadWordFromImageOrDevice(handle, 0x2B, &word, image, words);
    if (status == OXA_SUCCESS) *second = word == 0xFFFF ? 0 : word;
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to read recognize NVM map version\n");
  }
  return status;
}

OXA_STATUS _OxaFjelkReadWordFromImageOrDevice(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                              std::uint16_t* value, const std::uint16_t* image,
                                              std::uint32_t words) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // An image takes priority over the device, and words bounds only this case; device reads ignore
  // it.
  if (image != nullptr) {
    if (offset >= words) return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
    *value = ImageWord(image, offset);
    return OXA_SUCCESS;
  }
  if (!_OxaFjelkIsBlankFlashMode(handle)) return OxaReadEeprom16(handle, offset, value);
  std::uint32_t bank = 0;
  const OXA_STATUS status = _OxaFjelkBlankFlashGetShadowRamBank(handle, &bank);
  if (status != OXA_SUCCESS) return status;
  // In blank-flash mode the word is read from raw flash, where the bank start is a byte address. A
  // bank at 0x2000 puts word 0x18 at 0x2030.
  return OxaReadFlash16(handle, bank + 2 * offset, value);
}

void _OxaFjelkWritePointersToImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                   std::uint32_t words) {
  if (image == nullptr) return;
  // A word beyond the end of the image, or one that the device cannot deliver, leaves the image's
  // own value in place, so short images are accepted.
  auto carry = [&](std::uint32_t word) {
    std::uint16_t value = 0;
    if (word < words && OxaReadEeprom16(handle, word, &value) == OXA_SUCCESS) image[word] = value;
  };
  if (!IsRoskim(handle)) carry(0x03);
  for (std::uint8_t word : kImagePointerWords) carry(word);
}

