// Shadow RAM writes of the 100G adapter module: single words, whole images
// in 2048-word blocks (word by word where the firmware refuses a block), the
// checksum the firmware recomputes, and the commit of the working Shadow RAM
// to the flash.
#include <algorithm>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_eeprom.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_status.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Writes words or whole images to the Shadow RAM, has the firmware recompute the checksum and
// commits the result to flash. An image goes out block by block, falling back to
// _OxaNorlWriteShadowRam16 for a refused block, and the checksum step comes after the last word.
// _OxaNorlUpdateShadowRamSwChecksum then calls _OxaNorlDumpShadowRam for the commit. Functions
// that need flash ownership take it only when the family record does not show it as held, and a
// local flag makes them give back only what they took.
constexpr const char kSource[] = "norl_eeprom_write.cpp";
// Unit of one update command; its byte count, 4096 for 2048 words, fits the command's 16-bit
// length.
constexpr std::uint32_t kBlockWords = NORL_SR_SECTOR_SIZE_IN_WORDS;
// Type of the preserved-field record whose offset the commit fallback looks up to find a word it
// can rewrite.
constexpr std::uint16_t kMacTlv = 0x10F;

}  // namespace

// Writes one word and waits until the firmware reports the update as done. The tools queue is
// taken first and released last, around the flash ownership. The offset counts words and must be
// below sr_size. The word is not committed to flash here.
OXA_STATUS _OxaNorlWriteShadowRam16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return status;
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  NORL_HW* hw = &family->hw;
  if (offset >= hw->sr_size) {
    OxaDebugPrint(NORL_DEBUG_EEPROM, "ERROR: Incorect word offset \n");
    (void)_OxaNorlReleaseToolsAq(handle);
    return OXA_INVALID_PARAMETER;
  }
  OxaDebugPrint(NORL_DEBUG_EEPROM, "Working in the normal NVM programming mode\n");
  bool taken = false;
  // A caller may already hold ownership across several writes; it must then still hold it after
  // this call, so only ownership taken here is released below.
  if (!family->flash_ownership_held) {
    status = OxaAcquireFlashOwnership(handle, TRUE);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_FLASH, "ERROR: Failed to acquire flash ownership\n");
      (void)_OxaNorlReleaseToolsAq(handle);
      return status;
    }
    taken = true;
  }
  if (__norl_write_sr_word(hw, offset, &value) != NORL_SUCCESS) {
    // A read-only word gets its own status so that the image writer can skip it and go on, while
    // other failures stop the image.
    if (norl_last_fw_error(hw) == NORL_AQ_RC_EPERM) {
      OxaDebugPrint(NORL_DEBUG_EEPROM, "ERROR: Failed to write the Shadow RAM RO word 0x%x\n", offset);
      status = NORL_OXA_RO_WORD;
    } else {
      OxaDebugPrint(NORL_DEBUG_EEPROM, "ERROR: Failed to write the Shadow RAM word 0x%x\n", offset);
      status = NORL_OXA_AQ_COMMAND_FAILED;
    }
  } else {
    // The wait is given the range in bytes: two bytes at twice the word offset.
    status = _OxaNorlWaitForNvmUpdateCompletion(handle, 0, 2 * offset, 2);
  }
  if (taken) {
    (void)OxaReleaseFlashOwnership(handle);
    OxaDebugPrint(NORL_DEBUG_FLASH, "Releasing FLASH ownership\n");
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return status;
}

// Recomputes the checksum in the firmware and, only if that worked, commits the Shadow RAM to
// flash. A failed commit is returned as the status of the whole call, and the bracket is closed on
// each path after it was opened.
OXA_STATUS _OxaNorlUpdateShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle) {
  NORL_ACCESS_BRACKET bracket{};
  OXA_STATUS status = _OxaNorlOpenAccessBracket(handle, TRUE, &bracket);
  if (status != OXA_SUCCESS) return status;
  const NORL_STATUS shared = norl_aq_nvm_checksum(_OxaNorlHw(handle), true, nullptr);
  if (shared == NORL_ERR_NVM_CHECKSUM) {
    OxaDebugPrint(NORL_DEBUG_EEPROM, "ERROR: Failed to update checksum\n");
    status = NORL_OXA_FIRMWARE_CHECKSUM_FAILED;
  } else if (shared != NORL_SUCCESS) {
    OxaDebugPrint(NORL_DEBUG_EEPROM, "ERROR: AdminQ command failed\n");
    status = NORL_OXA_AQ_COMMAND_FAILED;
  } else {
    status = _OxaNorlDumpShadowRam(handle);
    if (status != OXA_SUCCESS) OxaDebugPrint(NORL_DEBUG_EEPROM, "ERROR: Failed to commit SR content fo flash\n");
  }
  _OxaNorlCloseAccessBracket(handle, &bracket);
  return status;
}

OXA_STATUS _OxaNorlWriteShadowRamImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t count,
                                       BOOLEAN keep, std::uint16_t* previous) {
  return OxaWriteSharedEepromImage(handle, image, count, keep, 0, previous);
}

// Writes at most the device's size, so a longer image is cut. If keep is false, the image in the
// caller's memory is first changed by _OxaNorlWriteMacAddressToImage. A non-null previous must
// hold as many words as are written, since it is indexed like the image.
OXA_STATUS _OxaNorlWriteSharedShadowRamImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                             std::uint32_t count, BOOLEAN keep, std::uint32_t,
                                             std::uint16_t* previous) {
  if (image == nullptr) return OXA_INVALID_PARAMETER;
  auto* block = static_cast<std::uint8_t*>(OxaAllocateMemory(2 * kBlockWords, kSource, __LINE__));
  if (block == nullptr) return NORL_OXA_BUFFER_TOO_SMALL;
  // Each return after the allocation goes through this, so the block buffer is freed exactly once.
  auto done = [&](OXA_STATUS status) {
    OxaFreeMemory(block, kSource, __LINE__);
    return status;
  };
  if ((OxaGetAdapterStructure(handle)->InitFlags & NORL_INIT_EEPROM) == 0) {
    OxaDebugPrint(NORL_DEBUG_EEPROM,
                  "ERROR: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the proper init "
                  "level.\n");
    return done(NORL_OXA_RESOURCE_UNAVAILABLE);
  }
  OXA_STATUS status = OXA_SUCCESS;
  if (!keep) {
    status = _OxaNorlWriteMacAddressToImage(handle, image, count);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_EEPROM, "ERROR: Can not update image to write");
      return done(status);
    }
  }
  std::uint32_t size = 0;
  status = OxaGetEepromSize(handle, &size);
  if (status != OXA_SUCCESS) return done(status);
  count = std::min(count, size);
  status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return done(status);

  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  NORL_HW* hw = &family->hw;
  bool taken = false;
  // For 5000 words the blocks start at 0, 2048 and 4096, and the last has 904 words. A failure in
  // a block ends the loop through the status test.
  for (std::uint32_t base = 0; base < count && status == OXA_SUCCESS; base += kBlockWords) {
    const std::uint32_t words = std::min(kBlockWords, count - base);
    for (std::uint32_t i = 0; i < words; ++i) {
      // The command takes bytes, low byte first, so the words are split by hand and do not depend
      // on the host's byte order.
      block[2 * i] = static_cast<std::uint8_t>(image[base + i]);
      block[2 * i + 1] = static_cast<std::uint8_t>(image[base + i] >> 8);
    }
    // Checked for each block, since the word-by-word path below gives up ownership and the next
    // block then has to take it again.
    if (!family->flash_ownership_held) {
      if (OxaAcquireFlashOwnership(handle, TRUE) != OXA_SUCCESS) {
        OxaDebugPrint(NORL_DEBUG_FLASH, "ERROR: Failed to acquire flash ownership\n");
        status = NORL_OXA_OWNERSHIP_FAILED;
        break;
      }
      taken = true;
    }
    if (norl_aq_update_nvm(hw, 0, 2 * base, static_cast<std::uint16_t>(2 * words), block, false, false, 0,
                           nullptr) == NORL_SUCCESS) {
      status = _OxaNorlWaitForNvmUpdateCompletion(handle, 0, 2 * base, 2 * words);
      continue;
    }
    // The firmware refused the block (a read-only word in it, for one):
    // the words go one at a time and read-only ones are left as they are.
    if (taken) {
      (void)OxaReleaseFlashOwnership(handle);
      // Each single-word write manages ownership itself, and clearing the flag keeps the cleanup
      // from releasing it twice. Ownership held by the caller stays untouched.
      taken = false;
    }
    for (std::uint32_t w = base; w < base + words; ++w) {
      // The previous content only spares single-word writes; blocks are sent whole without
      // comparing.
      if (previous != nullptr && previous[w] == image[w]) continue;
      // The tools queue is already held here and is taken again inside the call, so its acquire
      // and release have to nest.
      const OXA_STATUS written = _OxaNorlWriteShadowRam16(handle, w, image[w]);
      if (written != OXA_SUCCESS && written != NORL_OXA_RO_WORD) {
        status = written;
        break;
      }
    }
  }
  // A Shadow RAM left half-written keeps its old checksum and is not
  // committed: a fresh checksum would make the partial image look sound.
  if (status == OXA_SUCCESS) status = OxaUpdateEepromChecksum(handle);
  if (taken) {
    (void)OxaReleaseFlashOwnership(handle);
    OxaDebugPrint(NORL_DEBUG_FLASH, "Releasing FLASH ownership\n");
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return done(status);
}

// Asks for a bank activation first. If that fails, it rewrites one existing word with its own
// value as an update marked last, which makes the firmware commit without changing the data.
OXA_STATUS _OxaNorlDumpShadowRam(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  bool taken = false;
  if (!family->flash_ownership_held) {
    const OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_FLASH, "ERROR: Failed to acquire flash ownership\n");
      return status;
    }
    taken = true;
  }
  OXA_STATUS status = _OxaNorlWriteActivate(handle, 0);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(NORL_DEBUG_EEPROM, "AQ 0x707 failed, trying to read and write Shadow RAM word\n");
    std::uint32_t offset = 0;
    status = OxaGetPfaSubmoduleOffset(handle, kMacTlv, nullptr, 0, &offset);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_EEPROM, "ERROR 0x%X: Cannot get TLV offset\n", status);
    } else {
      std::uint16_t value = 0;
      status = OxaReadFlash16(handle, 2 * offset, &value);
      std::uint32_t bank = 0;
      std::uint16_t control = 0;
      // The valid bank is noted before the update is sent. If it cannot be read, there is nothing
      // to compare with later and a failed wait stays a failure.
      const bool known = status == OXA_SUCCESS && _OxaNorlReadFlashValidBank(handle, &bank, &control);
      if (status == OXA_SUCCESS) {
        std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
        const NORL_STATUS sent =
            norl_aq_update_nvm(&family->hw, 0, 2 * offset, 2, bytes, true, false, 0, nullptr);
        if (sent != NORL_SUCCESS) {
          OxaDebugPrint(NORL_DEBUG_EEPROM, "Admin Queue command failed: %s (%s)\n", _OxaNorlGetStatusString(sent),
                        _OxaNorlGetAqErrorString(norl_last_fw_error(&family->hw)));
          status = NORL_OXA_AQ_COMMAND_FAILED;
        } else {
          // The update marked last is the commit: its completion says
          // whether it was done; without one, the flash says whether the
          // Shadow RAM went into the other bank (marked valid last).
          status = _OxaNorlWaitForNvmUpdateCompletion(handle, 0, 2 * offset, 2);
          std::uint32_t now = 0;
          // Success is assumed only if the valid bank was known before, can be read now and has
          // changed; otherwise the status of the wait is returned.
          if (status != OXA_SUCCESS && known && _OxaNorlReadFlashValidBank(handle, &now, &control) && now != bank) {
            OxaDebugPrint(NORL_DEBUG_EEPROM, "The flash shows the commit: its completion was not confirmed\n");
            status = OXA_SUCCESS;
          }
        }
      }
    }
  }
  if (taken) {
    (void)OxaReleaseFlashOwnership(handle);
    OxaDebugPrint(NORL_DEBUG_FLASH, "Releasing FLASH ownership\n");
  }
  return status;
}
