// Raw flash work of the 40G module: in blank-flash mode (and flash debug
// mode) a whole image is written byte by byte, the device's MAC addresses
// are kept in it, and the Shadow RAM inside the flash is maintained directly
// (valid bank, section offsets, checksum, MAC addresses, immediate fields).
// The Roskim class reaches its flash through the crell command registers.
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_eeprom.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_preserve.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "fjelk_i_blank.cpp";
constexpr std::uint32_t kSector = 4096;
constexpr std::uint32_t kBankBytes = 0x10000;
// Word 63 of the bank, so the checksum calculation skips this address and the update patches it.
constexpr std::uint32_t kChecksumByte = 126;
// Length of the gap left out of the checksum at the VPD section and at the alternate auto-load
// section, 512 words for each.
constexpr std::uint32_t kExcludedBytes = 1024;
// Byte address of word 78 in the bank. It is used directly with the bank offset and not as a word
// index.
constexpr std::uint32_t kImmediatePointerByte = 156;
constexpr std::uint32_t kVpdSection = 9;
constexpr std::uint32_t kAltAutoLoadSection = 18;
constexpr std::uint32_t kEmptyProbeBytes = 10;
constexpr std::uint32_t kEraseTries = 10;
// Counted in bytes. The Crell image loop advances by 4, so this must stay a multiple of 4 or its
// progress test would match less often.
constexpr std::uint32_t kProgressStep = 10000;
constexpr std::uint32_t kCrellAttempts = 4;
// Must not exceed the 64 bytes that _OxaCrellWriteFlash accepts, and must divide the 4096-byte
// sector evenly, because the sector writer steps through its buffer in these pieces.
constexpr std::uint32_t kCrellPiece = 64;

// Indexed by section number; the entry is the word in the Shadow RAM bank that holds that
// section's pointer. Section 9 gives word 47, read at bank + 94. The position is the key, so
// inserting an entry in the middle would shift the later sections, including the two that the
// checksum excludes.
constexpr std::uint8_t kSectionWords[] = {6,  10, 13, 55, 40, 39, 22, 48, 49, 47, 23, 8,
                                          56, 60, 59, 74, 72, 7,  62, 3,  4,  9,  14, 15,
                                          70, 5,  11, 64, 66, 68, 75, 77, 73, 78};

// An adapter without a record counts as not Roskim, so callers then take the route of the other
// class.
bool IsRoskim(OXA_ADAPTER_HANDLE handle) {
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  return record != nullptr && record->MacType == FJELK_OXA_MAC_ROSKIM;
}

// True when the first bytes of the flash all read 0xFF.
bool FlashEmpty(OXA_ADAPTER_HANDLE handle) {
  // The bytes are ANDed together, so one cleared bit anywhere in the probe ends the result below
  // 0xFF. Each value starts at 0, so a failed read that stores nothing makes the flash count as
  // not empty, which leads the image writers to keep the MAC addresses.
  std::uint8_t all = 0xFF;
  for (std::uint32_t i = 0; i < kEmptyProbeBytes; ++i) {
    std::uint8_t value = 0;
    (void)OxaReadFlash8(handle, i, &value);
    all &= value;
  }
  return all == 0xFF;
}

// Carries the device's MAC addresses into the Shadow RAM module of an image.
OXA_STATUS KeepDeviceMacs(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                          const char* locate_failure) {
  // Finds the module inside the caller's image, lets _OxaFjelkWriteMacAddressToImage patch a copy
  // of it, and puts the copy back on success. The caller's image buffer is therefore modified in
  // place before anything is written to the flash. On failure the image keeps its old content.
  std::uint8_t* module = nullptr;
  std::uint32_t size = 0;
  OXA_STATUS status = _OxaFjelkGetModuleFromComboImage(handle, 0, image, length, &module, &size);
  // The module must lie wholly inside the image, since its address and size come from the image's
  // own contents and the copies below would otherwise run outside the buffer.
  if (status == OXA_SUCCESS &&
      (module == nullptr || module < image || module + size > image + length)) {
    status = FJELK_OXA_FLASH_IMAGE_BAD;
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s", locate_failure);
    return status;
  }
  // The module is a byte run of the caller's buffer; the words are copied
  // out and back so an odd position cannot break alignment.
  const std::uint32_t words = size / 2;
  // The two extra bytes keep the request above zero when the module holds no full word. With an
  // odd size the last byte is not copied and stays as it is in the image.
  auto* copy = static_cast<std::uint16_t*>(OxaAllocateMemory(words * 2 + 2, kSource, __LINE__));
  if (copy == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  std::memcpy(copy, module, words * 2);
  status = _OxaFjelkWriteMacAddressToImage(handle, copy, words);
  if (status == OXA_SUCCESS) {
    std::memcpy(module, copy, words * 2);
  } else {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Can not update image to write");
  }
  OxaFreeMemory(copy, kSource, __LINE__);
  return status;
}

// The buffer must hold 4096 bytes. The length is passed by address, so a local copy is used in
// place of the constant.
OXA_STATUS ReadSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector, std::uint8_t* buffer) {
  std::uint32_t length = kSector;
  return _OxaFjelkReadFlashSector(handle, sector, buffer, &length);
}

// Replaces a full 4096-byte sector, so callers first read the sector, change their bytes and then
// hand the whole buffer back. The Roskim route erases and reprograms through the command
// registers.
OXA_STATUS WriteSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector, std::uint8_t* buffer) {
  if (IsRoskim(handle)) return _OxaCrellWriteFlashSector(handle, sector, buffer, kSector);
  return _OxaFjelkWriteFlashSector(handle, sector, buffer, kSector);
}

}  // namespace

// ---------------------------------------------------------------------------
// Raw image write (Dervosk class)

OXA_STATUS _OxaFjelkWriteFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                      std::uint32_t length, std::uint32_t flags,
                                      OXA_FLASH_PROGRESS_CALLBACK progress) {
  // Flag bit 0 skips the erase and bit 1 skips keeping the MAC addresses; flags of 0 do both
  // steps. The image must be writable, because the addresses are merged into it before the flash
  // is touched.
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkWriteFlashImageEx");
  if (image == nullptr || length == 0) return OXA_INVALID_PARAMETER;
  // Has to be sampled before the erase below, after which the flash would look empty and the
  // device's addresses would be lost. An empty flash has no addresses to keep, so the image is
  // then written with its own.
  const bool empty = FlashEmpty(handle);
  const bool keep_macs = !empty && (flags & 0x2) == 0;
  OXA_STATUS status = OXA_SUCCESS;
  // A failure here returns while the old flash content is still intact, since neither the erase
  // nor the first write has happened.
  if (keep_macs) {
    status = KeepDeviceMacs(handle, image, length, "ERROR: Problem geting SR module pointer\n");
    if (status != OXA_SUCCESS) return status;
  }
  if (!IsRoskim(handle)) _OxaFjelkUnprotectFlash(handle);
  if ((flags & 0x1) == 0) {
    // Stops at the first erase that succeeds. If all ten tries fail, the last status is returned
    // and no byte of the image is written.
    for (std::uint32_t attempt = 0; attempt < kEraseTries; ++attempt) {
      status = OxaEraseFlashImage(handle);
      if (status == OXA_SUCCESS) break;
    }
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Flash erase failed\n");
      return status;
    }
    OxaDelayMicroseconds(100);
  }
  std::uint8_t first = 0;
  (void)OxaReadFlash8(handle, 0, &first);
  (void)OxaFlashWriteEnable(handle);
  for (std::uint32_t offset = 0; offset < length; ++offset) {
    // Percentages are computed in 64 bits because offset * 100 would overflow 32 bits from about
    // 43 MB. For a 40000-byte image the calls report 0, 25, 50 and 75; this loop does not report
    // 100.
    if (progress != nullptr && offset % kProgressStep == 0) {
      progress(static_cast<std::uint32_t>(static_cast<std::uint64_t>(offset) * 100 / length));
    }
    // Erased flash already reads 0xFF, so such bytes need no programming. With the erase skipped
    // by flag bit 0, the old content stays at these positions.
    if (image[offset] == 0xFF) continue;
    // Leaves the loop with break and not with return, so that the write-disable after the loop
    // still runs.
    if (_OxaFjelkEmpWriteFlash8(handle, offset, image[offset]) != OXA_SUCCESS) {
      status = FJELK_OXA_FLASH_WRITE_FAILED;
      break;
    }
  }
  (void)OxaFlashWriteDisable(handle);
  // A checksum over a partly written image would make it look whole: only a
  // complete write gets one, and then its failure is the result.
  if (!keep_macs || status != OXA_SUCCESS) return status;
  // Merging the MAC addresses changed words of the Shadow RAM, so the checksum that came with the
  // image no longer fits. It is recalculated from the flash itself and not from the buffer.
  status = _OxaFjelkBlankFlashUpdateChecksum(handle);
  if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to update checksum\n");
  return status;
}

// Flags of 0 select the full sequence: erase first, and keep the device's MAC addresses unless the
// flash is empty.
OXA_STATUS _OxaFjelkWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                    std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress) {
  return _OxaFjelkWriteFlashImageEx(handle, image, length, 0, progress);
}

// ---------------------------------------------------------------------------
// Shadow RAM in the flash

OXA_STATUS _OxaFjelkGetAutoGeneratedPointerIndex(std::uint32_t section, std::uint8_t* index) {
  // The table's size sets the valid range, sections 0 to 33. The result is a word index, so
  // callers double it to get a byte offset.
  if (index == nullptr || section >= std::size(kSectionWords)) return OXA_INVALID_PARAMETER;
  *index = kSectionWords[section];
  return OXA_SUCCESS;
}

// Tells the two pointer forms apart for the caller. A pointer of 0x8012 yields sector 0x12; a
// pointer of 0x0200 yields 0, meaning that the section lies in the bank at that word offset. The
// return status reports only a null argument, not where the section is.
OXA_STATUS _OxaFjelkBlankFlashIsSectionInShadowRam(std::uint16_t pointer, std::uint32_t* sector) {
  if (sector == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: invalid parameter\n", "_OxaFjelkBlankFlashIsSectionInShadowRam");
    return OXA_INVALID_PARAMETER;
  }
  *sector = (pointer & 0x8000) != 0 ? (pointer & 0x7FFFu) : 0;
  return OXA_SUCCESS;
}

// Resolves a section number to a byte offset in the flash in three steps: find the valid bank,
// read the pointer word that the table names, then decode the pointer. The output is stored only
// when all three succeed.
OXA_STATUS _OxaFjelkBlankFlashGetSectionPointer(OXA_ADAPTER_HANDLE handle, std::uint32_t section,
                                                std::uint32_t* offset) {
  static constexpr const char kName[] = "_OxaFjelkBlankFlashGetSectionPointer";
  if (offset == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: invalid parameter\n", kName);
    return OXA_INVALID_PARAMETER;
  }
  std::uint32_t bank = 0;
  OXA_STATUS status = _OxaFjelkBlankFlashGetShadowRamBank(handle, &bank);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: failed to get Shadow RAM pointer\n", kName);
    return status;
  }
  std::uint8_t index = 0;
  status = _OxaFjelkGetAutoGeneratedPointerIndex(section, &index);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: failed to get Auto Generated Pointers module pointer\n", kName);
    return status;
  }
  std::uint16_t pointer = 0;
  // The table counts words and the flash is addressed in bytes, hence the doubling: section 18
  // maps to word 62 and is read at bank + 124.
  status = OxaReadFlash16(handle, bank + index * 2u, &pointer);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: flash read failed\n", kName);
    return status;
  }
  std::uint32_t sector = 0;
  status = _OxaFjelkBlankFlashIsSectionInShadowRam(pointer, &sector);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: error recognizing module pointer\n", kName);
    return status;
  }
  *offset = sector != 0 ? sector * kSector : bank + pointer * 2u;
  return OXA_SUCCESS;
}

// Sums the 16-bit words of the valid 64 KB bank and returns the value that brings the total to
// 0xBABA modulo 65536. It reads the flash and writes nothing; storing the result is left to
// _OxaFjelkBlankFlashUpdateChecksum.
OXA_STATUS _OxaFjelkBlankFlashCalculateChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkBlankFlashCalculateChecksum");
  if (checksum == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t bank = 0, vpd = 0, alt = 0;
  OXA_STATUS status = _OxaFjelkBlankFlashGetShadowRamBank(handle, &bank);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Failed to get Shadow RAM pointer\n");
    return status;
  }
  status = _OxaFjelkBlankFlashGetSectionPointer(handle, kVpdSection, &vpd);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Failed to get VPD pointer\n");
    return status;
  }
  status = _OxaFjelkBlankFlashGetSectionPointer(handle, kAltAutoLoadSection, &alt);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Failed to get PCIe ALT Auto-Load pointer\n");
    return status;
  }
  std::uint16_t sum = 0;
  const std::uint32_t end = bank + kBankBytes;
  std::uint32_t at = bank;
  while (at < end) {
    // Jumps over an excluded section in one move when the scan reaches its start. A section stored
    // outside this bank has an offset the scan does not meet, so nothing is skipped for it. The
    // continue makes the loop test the new address against the end and against the other section
    // before reading.
    if (at == vpd || at == alt) {
      at += kExcludedBytes;
      continue;
    }
    // The stored checksum must stay out of its own sum, otherwise the result would depend on the
    // previous value.
    if (at != bank + kChecksumByte) {
      std::uint16_t word = 0;
      status = OxaReadFlash16(handle, at, &word);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, "Failed to read flash at offset: %x\n", at);
        break;
      }
      // The cast keeps the sum modulo 65536. With a sum of 0xC000, 0xBABA - 0xC000 wraps to
      // 0xFABA, and adding the two gives 0xBABA again in 16 bits. After a failed read the output
      // holds a partial result, so callers must check the status first.
      sum = static_cast<std::uint16_t>(sum + word);
    }
    at += 2;
  }
  *checksum = static_cast<std::uint16_t>(0xBABA - sum);
  return status;
}

// Run this after the bank's contents have been changed, since it sums what the flash holds at that
// moment. The new word is stored by rewriting the whole sector around it, and a failed calculation
// returns before that sector is touched.
OXA_STATUS _OxaFjelkBlankFlashUpdateChecksum(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkBlankFlashUpdateChecksum");
  std::uint32_t bank = 0;
  OXA_STATUS status = _OxaFjelkBlankFlashGetShadowRamBank(handle, &bank);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to get ShadowRam pointer\n");
    return status;
  }
  std::uint16_t checksum = 0;
  status = _OxaFjelkBlankFlashCalculateChecksum(handle, &checksum);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed calculate checksum\n");
    return status;
  }
  auto* sector = static_cast<std::uint8_t*>(OxaAllocateMemory(kSector, kSource, __LINE__));
  if (sector == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  const std::uint32_t at = bank + kChecksumByte;
  // The sector is read first because flash is erased in whole sectors; writing back just the two
  // checksum bytes would lose the other 4094.
  status = ReadSector(handle, at / kSector, sector);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to read flash sector\n");
  } else {
    // The mask 0xFFE gives the even byte position inside the 4 KB sector. For a bank that starts
    // on a sector boundary this is 126, with the low byte there and the high byte at 127.
    sector[at & 0xFFE] = static_cast<std::uint8_t>(checksum & 0xFF);
    sector[(at & 0xFFE) + 1] = static_cast<std::uint8_t>(checksum >> 8);
    status = WriteSector(handle, at / kSector, sector);
    if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to write new checksum\n");
  }
  OxaFreeMemory(sector, kSource, __LINE__);
  return status;
}

// Looks up the field id in the immediate-field module and replaces the value word next to it. The
// module starts with a length word, followed by pairs of id and value. A device or map without
// such a module, or without the id, gives FJELK_OXA_MODE_UNSUPPORTED, which the MAC address writer
// treats as nothing to do.
OXA_STATUS _OxaFjelkBlankFlashWriteImmediateField(OXA_ADAPTER_HANDLE handle, std::uint16_t field,
                                                  std::uint16_t value) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkBlankFlashWriteImmediateField");
  if (!IsRoskim(handle)) return FJELK_OXA_MODE_UNSUPPORTED;
  std::uint16_t structure = 0;
  OXA_STATUS status = _OxaFjelkGetNvmMapVersion(handle, nullptr, &structure, nullptr, 0);
  if (status != OXA_SUCCESS) return status;
  if (structure <= 0x3FFF) return FJELK_OXA_MODE_UNSUPPORTED;
  // The module pointer is read from the valid bank; bit 15 counts 4 KB units.
  std::uint32_t bank = 0;
  status = _OxaFjelkBlankFlashGetShadowRamBank(handle, &bank);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t pointer = 0;
  status = OxaReadFlash16(handle, bank + kImmediatePointerByte, &pointer);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to get Immediate Fiels module offset\n");
    return status;
  }
  // Both values mark an absent module. They must be caught before decoding: 0xFFFF would otherwise
  // be taken as sector 0x7FFF, and 0x7FFF as the last word of the bank.
  if (pointer == 0xFFFF || pointer == 0x7FFF) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Invalid Immediate Field module pointer\n");
    return FJELK_OXA_MODE_UNSUPPORTED;
  }
  const std::uint32_t module = (pointer & 0x8000) != 0 ? (pointer & 0x7FFFu) * kSector : bank + pointer * 2u;
  std::uint16_t length = 0;
  status = OxaReadFlash16(handle, module, &length);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to get Immediate Fiels module size\n");
    return status;
  }
  auto* sector = static_cast<std::uint8_t*>(OxaAllocateMemory(kSector, kSource, __LINE__));
  if (sector == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  // Cannot match a real sector number, because a 32-bit byte address divided by 4096 is at most
  // 0xFFFFF. The first lookup therefore loads the buffer.
  std::uint32_t held = 0xFFFFFFFF;  // sector in the buffer
  // Reads one little-endian word through the one-sector buffer, so walking the pairs costs a
  // sector read only when the address enters another sector.
  auto word_at = [&](std::uint32_t byte, std::uint16_t* out) -> OXA_STATUS {
    if (byte / kSector != held) {
      const OXA_STATUS read = ReadSector(handle, byte / kSector, sector);
      if (read != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to read Flash sector\n");
        return read;
      }
      held = byte / kSector;
    }
    const std::uint32_t in = byte % kSector;
    // A word that straddles two sectors takes its high byte from the next one.
    if (in + 1 < kSector) {
      *out = static_cast<std::uint16_t>(sector[in] | sector[in + 1] << 8);
      return OXA_SUCCESS;
    }
    // The single byte is fetched directly, so the buffered sector stays in place and still matches
    // its recorded number.
    std::uint8_t high = 0;
    const OXA_STATUS read = OxaReadFlash8(handle, byte + 1, &high);
    *out = static_cast<std::uint16_t>(sector[in] | high << 8);
    return read;
  };
  std::uint32_t found = 0;
  // Counts in words after the length word and moves one pair at a time. For k = 2 the id is at
  // module + 6 and its value at module + 8. The test k + 1 < length requires a complete pair, so
  // lengths of 0 and 1 give no pass at all.
  for (std::uint32_t k = 0; k + 1 < length && status == OXA_SUCCESS; k += 2) {
    std::uint16_t id = 0;
    status = word_at(module + 2 + 2 * k, &id);
    if (status == OXA_SUCCESS && id == field) {
      found = module + 4 + 2 * k;
      break;
    }
  }
  // Zero can stand for "not found" because a value word lies at least 4 bytes past the start of
  // the module.
  if (status == OXA_SUCCESS && found == 0) {
    // No pair carries the id: nothing is written.
    status = FJELK_OXA_MODE_UNSUPPORTED;
  }
  // The value is patched within one sector buffer, so a word whose high byte would fall into the
  // next sector is refused before anything is written.
  if (status == OXA_SUCCESS && (found % kSector) + 1 >= kSector) status = FJELK_OXA_FLASH_INDEX_BAD;
  if (status == OXA_SUCCESS) {
    // Read again even though the search filled the buffer: when the id is the last word of a
    // sector, its value is in the following one, and the buffer holds the wrong sector.
    status = ReadSector(handle, found / kSector, sector);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to read Flash sector\n");
    } else {
      sector[found % kSector] = static_cast<std::uint8_t>(value & 0xFF);
      sector[found % kSector + 1] = static_cast<std::uint8_t>(value >> 8);
      status = WriteSector(handle, found / kSector, sector);
      if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to replace Flash sector\n");
    }
  }
  OxaFreeMemory(sector, kSource, __LINE__);
  return status;
}

// Writes one six-byte address to its places in the flash. Port and PCIe serial addresses go first
// to the immediate fields, where the device has them, and then to the Shadow RAM words. The
// checksum is not recalculated here; that is the separate step _OxaFjelkBlankFlashUpdateChecksum.
OXA_STATUS _OxaFjelkBlankFlashWriteMacAddressByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                                     std::uint8_t* address, std::uint32_t index) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s (MAC Address type: %d)\n",
                "_OxaFjelkBlankFlashWriteMacAddressByIndex", kind);
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_SUCCESS;
  if (kind == FJELK_MAC_PORT || kind == FJELK_MAC_PCIE_SERIAL) {
    const std::uint16_t base = kind == FJELK_MAC_PORT ? FJELK_IMMEDIATE_PORT_MAC : FJELK_IMMEDIATE_SERIAL_MAC;
    // The address is stored as three consecutive fields, two bytes per field with the earlier byte
    // low. Bytes 00 11 22 33 44 55 become 0x1100, 0x3322 and 0x5544.
    for (std::uint16_t i = 0; i < 3; ++i) {
      status = _OxaFjelkBlankFlashWriteImmediateField(
          handle, static_cast<std::uint16_t>(base + i),
          static_cast<std::uint16_t>(address[2 * i] | address[2 * i + 1] << 8));
      // Missing immediate fields are normal for some devices, so they must not stop the Shadow RAM
      // update below. Other failures end the call, possibly with some of the three fields already
      // written.
      if (status == FJELK_OXA_MODE_UNSUPPORTED) status = OXA_SUCCESS;
      if (status != OXA_SUCCESS) return status;
    }
  }
  std::uint32_t first = 0, second = 0;
  // A second offset is requested only for the port address, whose last two bytes are stored apart
  // from the first four. The other kinds lie in one run of six bytes.
  status = _OxaFjelkGetMacAddressWordOffset(handle, kind, index, &first,
                                            kind == FJELK_MAC_PORT ? &second : nullptr, nullptr, 0);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to get MAC address offset\n");
    return status;
  }
  // The words lie in the valid bank of the flash.
  std::uint32_t bank = 0;
  status = _OxaFjelkBlankFlashGetShadowRamBank(handle, &bank);
  if (status != OXA_SUCCESS) return status;
  auto* sector = static_cast<std::uint8_t*>(OxaAllocateMemory(kSector, kSource, __LINE__));
  if (sector == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  std::uint32_t held = 0xFFFFFFFF;
  for (std::uint32_t i = 0; i < 6 && status == OXA_SUCCESS; ++i) {
    // Offsets are in words from the start of the bank. For a port address, bytes 0 to 3 go to
    // first * 2 onward and bytes 4 and 5 to second * 2 and the byte after it; for other kinds all
    // six follow the first offset.
    const std::uint32_t byte = kind == FJELK_MAC_PORT && i >= 4 ? bank + second * 2 + (i - 4)
                                                                : bank + first * 2 + i;
    // Changes collect in the buffer while the bytes stay in one sector. On moving to another
    // sector the modified one is written out before the buffer is reused, or its changes would be
    // lost.
    if (byte / kSector != held) {
      if (held != 0xFFFFFFFF) {
        status = WriteSector(handle, held, sector);
        if (status != OXA_SUCCESS) {
          OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to replace Flash sector\n");
          break;
        }
      }
      status = ReadSector(handle, byte / kSector, sector);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to read Flash sector\n");
        break;
      }
      held = byte / kSector;
    }
    sector[byte % kSector] = address[i];
  }
  // The loop writes a sector only when it leaves it, so the last one is still pending here. After
  // an error it is not written, though a sector finished earlier keeps its new bytes.
  if (status == OXA_SUCCESS) {
    status = WriteSector(handle, held, sector);
    if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to replace Flash sector\n");
  }
  OxaFreeMemory(sector, kSource, __LINE__);
  return status;
}

// ---------------------------------------------------------------------------
// Crell flash (Roskim class)

namespace {

constexpr std::uint32_t kCrellRead = 0x11000;
constexpr std::uint32_t kCrellWrite = 0x21000;
constexpr std::uint32_t kCrellErase = 0x41000;
constexpr std::uint32_t kCrellStart = 0xC0000003;
constexpr std::uint32_t kCrellReadStart = 0x80000003;
constexpr std::uint32_t kStatusError = 0x80000000;
constexpr std::uint32_t kStatusSizeMismatch = 0x40000000;

FJELK_HW* Hw(OXA_ADAPTER_HANDLE handle) { return _OxaFjelkHw(handle); }

}  // namespace

// Runs one read through the command registers: wait for idle, load opcode, offset and size, start,
// wait again, check the status, then collect the data. The buffer is filled in whole dwords, so it
// needs room for the size rounded up to a multiple of 4.
OXA_STATUS _OxaCrellReadFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* buffer,
                              std::uint8_t size) {
  if (buffer == nullptr || (size > 64 && size % 4 != 0)) return OXA_INVALID_PARAMETER;
  if (_OxaFjelkIsFlashBusy(handle, 500, 1)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Flash is busy. Read did not succeed.\n");
    return FJELK_OXA_RESOURCE_UNAVAILABLE;
  }
  FJELK_HW* hw = Hw(handle);
  fjelk_wr32(hw, FJELK_CRELL_OPCODE, kCrellRead);
  fjelk_wr32(hw, FJELK_CRELL_OFFSET, offset);
  fjelk_wr32(hw, FJELK_CRELL_SIZE, size);
  // Written last because it starts the operation with the values loaded above. The dword count
  // goes in from bit 8: a 4-byte read gives 0x80000103, a 64-byte read 0x80001003.
  fjelk_wr32(hw, FJELK_CRELL_COMMAND, kCrellReadStart | (static_cast<std::uint32_t>(size / 4) << 8));
  if (_OxaFjelkIsFlashBusy(handle, 500, 1)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Flash is busy. Read flash dword failed (Offset: 0x%X).\n", offset);
    return FJELK_OXA_FLASH_READ_FAILED;
  }
  // Meaningful only after the busy wait has ended. Both error bits are tested before the data
  // register is read, so the buffer is untouched when a read fails.
  const std::uint32_t status = fjelk_rd32(hw, FJELK_CRELL_STATUS);
  if (status & kStatusSizeMismatch) {
    OxaDebugPrint(FJELK_DEBUG_FLASH,
                  "ERROR: Read flash dword failed, expected data size mismatch (Offset: 0x%X).\n", offset);
    return FJELK_OXA_FLASH_READ_FAILED;
  }
  if (status & kStatusError) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Read flash dword failed (Offset: 0x%X).\n", offset);
    return FJELK_OXA_FLASH_READ_FAILED;
  }
  // The same register is read repeatedly, and successive reads fill successive dwords. A size of 6
  // takes two reads and stores 8 bytes.
  for (std::uint32_t i = 0; i < (size + 3u) / 4; ++i) buffer[i] = fjelk_rd32(hw, FJELK_CRELL_READ_DATA);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaCrellReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  return _OxaCrellReadFlash(handle, offset, value, 4);
}

// Fetches a full dword at the given offset and keeps the low half, which is the word at that
// offset in little-endian order. The output is left alone on failure.
OXA_STATUS _OxaCrellReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t word = 0;
  const OXA_STATUS status = _OxaCrellReadFlash(handle, offset, &word, 4);
  if (status == OXA_SUCCESS) *value = static_cast<std::uint16_t>(word & 0xFFFF);
  return status;
}

// Also uses a 4-byte read and keeps the lowest byte, so the device is asked for three bytes beyond
// the one wanted.
OXA_STATUS _OxaCrellReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t word = 0;
  const OXA_STATUS status = _OxaCrellReadFlash(handle, offset, &word, 4);
  if (status == OXA_SUCCESS) *value = static_cast<std::uint8_t>(word & 0xFF);
  return status;
}

// Programs up to 64 bytes with one command and does not erase, so the target range should already
// be erased. Sizes of 1 to 4 are accepted, and above that only multiples of 4: 3 and 8 pass, 6 is
// rejected.
OXA_STATUS _OxaCrellWriteFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, const std::uint8_t* data,
                               std::uint32_t size) {
  if (data == nullptr || size == 0 || size > 64 || (size > 4 && size % 4 != 0)) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(FJELK_DEBUG_FLASH, "Write flash: offset 0x%X, size %dB.\n", offset, size);
  if (_OxaFjelkIsFlashBusy(handle, 500, 1)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Write flash not started - flash is busy.\n");
    return FJELK_OXA_RESOURCE_UNAVAILABLE;
  }
  FJELK_HW* hw = Hw(handle);
  fjelk_wr32(hw, FJELK_CRELL_OPCODE, kCrellWrite);
  fjelk_wr32(hw, FJELK_CRELL_OFFSET, offset);
  fjelk_wr32(hw, FJELK_CRELL_SIZE, size);
  for (std::uint32_t i = 0; i < size; i += 4) {
    // A short last dword is filled with 0xFF, which leaves erased flash bits as they are. A 3-byte
    // write thus sends its data in the low three bytes and 0xFF on top.
    std::uint8_t word[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(word, data + i, size - i < 4 ? size - i : 4);
    // The top byte is converted to unsigned before the shift; as a plain int, a byte of 0x80 or
    // more would be shifted into the sign bit.
    fjelk_wr32(hw, FJELK_CRELL_WRITE_DATA,
               static_cast<std::uint32_t>(word[0] | word[1] << 8 | word[2] << 16) |
                   static_cast<std::uint32_t>(word[3]) << 24);
  }
  // The data is loaded before this command starts the write. Unlike the read command, the value
  // carries no dword count.
  fjelk_wr32(hw, FJELK_CRELL_COMMAND, kCrellStart);
  if (_OxaFjelkIsFlashBusy(handle, 500, 1)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Write flash failed - flash is busy.\n");
    return FJELK_OXA_FLASH_READ_FAILED;
  }
  const std::uint32_t status = fjelk_rd32(hw, FJELK_CRELL_STATUS);
  if (status & kStatusSizeMismatch) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Write flash failed - expected data size mismatch.\n");
    return FJELK_OXA_FLASH_READ_FAILED;
  }
  if (status & kStatusError) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Write flash failed - error on SPI.\n");
    return FJELK_OXA_FLASH_READ_FAILED;
  }
  return OXA_SUCCESS;
}

// Splits the value lowest byte first, matching the order in which _OxaCrellWriteFlash reassembles
// it, so the result does not depend on the host's byte order.
OXA_STATUS _OxaCrellWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t data) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(data), static_cast<std::uint8_t>(data >> 8),
                                 static_cast<std::uint8_t>(data >> 16), static_cast<std::uint8_t>(data >> 24)};
  return _OxaCrellWriteFlash(handle, offset, bytes, 4);
}

// Makes one erase attempt and reports the outcome; repeating it is up to the caller. The sector
// number is checked against the flash size before any register is written.
OXA_STATUS _OxaCrellEraseFlashSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector) {
  // Computed in 64 bits so that a large sector number cannot wrap past the range check. Sector
  // 0x100000 gives 0x100000000, which is rejected; in 32 bits it would become 0 and erase the
  // first sector.
  const std::uint64_t offset = static_cast<std::uint64_t>(sector) * kSector;
  std::uint32_t size = 0;
  OXA_STATUS status = OxaGetFlashSize(handle, &size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Get flash size failed.\n");
    return status;
  }
  if (offset >= size) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Offset out of flash size.\n");
    return OXA_INVALID_PARAMETER;
  }
  if (_OxaFjelkIsFlashBusy(handle, 500, 10)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Flash is busy. Erase did not succeed.\n");
    return FJELK_OXA_FLASH_ERASE_FAILED;
  }
  FJELK_HW* hw = Hw(handle);
  fjelk_wr32(hw, FJELK_CRELL_OPCODE, kCrellErase);
  fjelk_wr32(hw, FJELK_CRELL_OFFSET, static_cast<std::uint32_t>(offset));
  fjelk_wr32(hw, FJELK_CRELL_SIZE, 16);
  fjelk_wr32(hw, FJELK_CRELL_COMMAND, kCrellStart);
  if (_OxaFjelkIsFlashBusy(handle, 500, 10)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH,
                  "ERROR: Flash is busy. Erase failed in the middle of operation (Offset: 0x%X).\n",
                  static_cast<std::uint32_t>(offset));
    return FJELK_OXA_FLASH_ERASE_FAILED;
  }
  if (fjelk_rd32(hw, FJELK_CRELL_STATUS) & kStatusError) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Erase flash sector failed, try one more time (Offset: 0x%X).\n",
                  static_cast<std::uint32_t>(offset));
    return FJELK_OXA_FLASH_ERASE_FAILED;
  }
  return OXA_SUCCESS;
}

// Erases sector by sector and stops at the first failure, leaving the sectors before it erased.
// The closing message is printed in both cases, so the returned status is what tells success.
OXA_STATUS _OxaCrellEraseFlashImage(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaCrellEraseFlashImage");
  std::uint32_t size = 0;
  OXA_STATUS status = OxaGetFlashSize(handle, &size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Get flash size failed.\n");
    return status;
  }
  OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash erase started.\n");
  for (std::uint32_t sector = 0; sector < size / kSector && status == OXA_SUCCESS; ++sector) {
    status = _OxaCrellEraseFlashSector(handle, sector);
  }
  OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash erase done.\n");
  return status;
}

// Erases the sector and then programs it in 64 pieces of 64 bytes. Only the first 4096 bytes of
// the data are used, even if the length is larger. A failure after the erase leaves the sector
// erased or partly written, so the caller's buffer is then the remaining copy of its contents.
OXA_STATUS _OxaCrellWriteFlashSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector,
                                     const std::uint8_t* data, std::uint32_t length) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaCrellWriteFlashSector");
  if (data == nullptr || length < kSector) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: InvalidParameter\n");
    return OXA_INVALID_PARAMETER;
  }
  // Besides preparing the cells, this rejects a sector beyond the flash size, so the 32-bit
  // products of sector and 4096 below stay in range once it succeeds.
  OXA_STATUS status = _OxaCrellEraseFlashSector(handle, sector);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: failed to erase sector: 0x%X\n", sector * kSector);
    return status;
  }
  for (std::uint32_t piece = 0; piece < kSector; piece += kCrellPiece) {
    status = _OxaCrellWriteFlash(handle, sector * kSector + piece, data + piece, kCrellPiece);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: failed to write sector: 0x%X, byte: 0x%X\n", sector * kSector,
                    piece);
      return status;
    }
  }
  return OXA_SUCCESS;
}

// Same flags as the byte-wise writer: bit 0 skips the erase, bit 1 skips keeping the MAC
// addresses. This one writes dwords, retries a failed dword, and holds flash ownership from the
// erase through the checksum update.
OXA_STATUS _OxaCrellWriteFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                      std::uint32_t length, std::uint32_t flags,
                                      OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaCrellWriteFlashImageEx");
  if (data == nullptr || length == 0) return OXA_INVALID_PARAMETER;
  // Evaluated before the erase, while the flash still shows whether it holds an image whose
  // addresses can be kept.
  const bool empty = FlashEmpty(handle);
  const bool keep_macs = !empty && (flags & 0x2) == 0;
  OXA_STATUS status = OXA_SUCCESS;
  if (keep_macs) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Valid image found in flash - preserve MAC addresses\n");
    status = KeepDeviceMacs(handle, data, length, "ERROR: Problem getting SR module pointer\n");
    if (status != OXA_SUCCESS) return status;
  }
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // Ownership that is already held belongs to an outer caller. It is neither acquired again nor
  // released here, so the caller still has it afterwards.
  const bool take_ownership = record->FlashInfo.WriteOwnershipHeld == 0;
  if (take_ownership) {
    status = OxaAcquireFlashOwnership(handle, TRUE);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to acquire flash ownership\n");
      return status;
    }
  }
  if ((flags & 0x1) == 0) {
    // A failed erase skips the write block but not the release at the end, which an early return
    // would miss.
    status = OxaEraseFlashImage(handle);
    if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Flash erase failed\n");
  }
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash write started.\n");
    for (std::uint32_t i = 0; i < length && status == OXA_SUCCESS; i += 4) {
      if (progress != nullptr && i % kProgressStep == 0) {
        progress(static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) * 100 / length) & 0xFF);
      }
      // The last dword of an image whose length is not a multiple of 4 is padded with 0xFF. For a
      // length of 6, the second dword holds bytes 4 and 5 followed by two bytes of 0xFF.
      std::uint8_t word[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      std::memcpy(word, data + i, length - i < 4 ? length - i : 4);
      // A dword of four 0xFF bytes matches erased flash and needs no command. One other byte is
      // enough to have the whole dword written.
      if (word[0] == 0xFF && word[1] == 0xFF && word[2] == 0xFF && word[3] == 0xFF) continue;
      // Gives each dword up to four attempts. When the fourth fails, its status ends the outer
      // loop through the loop condition.
      for (std::uint32_t attempt = 0; attempt < kCrellAttempts; ++attempt) {
        status = _OxaCrellWriteFlash(handle, i, word, 4);
        if (status == OXA_SUCCESS) break;
      }
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Flash write failed on offset 0x%X (Status: 0x%X).\n", i, status);
      }
    }
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash write done.\n");
    // Only a complete image gets a checksum.
    if (status == OXA_SUCCESS && keep_macs) {
      status = _OxaFjelkBlankFlashUpdateChecksum(handle);
      if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to update checksum\n");
    }
    // 100 is reported only after the data and any needed checksum have been written, so a caller
    // that does not see it must look at the status.
    if (status == OXA_SUCCESS && progress != nullptr) progress(100);
  }
  if (take_ownership) (void)OxaReleaseFlashOwnership(handle);
  return status;
}

OXA_STATUS _OxaCrellWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                    std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress) {
  return _OxaCrellWriteFlashImageEx(handle, data, length, 0, progress);
}

// Binary search over probe addresses, relying on reads beyond the end of the flash to fail. Failed
// probes are search results and not errors, so a valid argument leads to OXA_SUCCESS even when
// nothing could be read. The largest size it can report is 8 MB.
OXA_STATUS _OxaCrellDiscoverFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaCrellDiscoverFlashSize");
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t found = 0;
  bool last_ok = true;
  for (std::uint32_t step = 0x400000; step >= kSector; step /= 2) {
    // Moves up after a readable address and down after an unreadable one, by half the previous
    // distance. With 4 MB of flash, 0x400000 fails, 0x200000 reads, 0x300000 reads, and so on up
    // to 0x3FF000.
    found = last_ok ? found + step : found - step;
    std::uint32_t value = 0;
    last_ok = _OxaCrellReadFlash32(handle, found, &value) == OXA_SUCCESS;
  }
  // A readable last probe is the start of the last 4 KB block, so one block is added: 0x3FF000
  // becomes 0x400000. An unreadable last probe is already the first address past the end and
  // serves as the size.
  if (last_ok) {
    found += kSector;
  } else if (found == kSector) {
    found = 0;
  }
  *size = found;
  return OXA_SUCCESS;
}

// In debug mode the first successful call measures the flash and remaps it; later calls skip the
// search. Without a family record or outside debug mode, the size already in the adapter record is
// returned.
OXA_STATUS _OxaCrellGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  OXA_STATUS status = OXA_SUCCESS;
  if (family != nullptr && family->debug_mode != 0 && family->flash_size_discovered == 0) {
    std::uint32_t discovered = 0;
    status = _OxaCrellDiscoverFlashSize(handle, &discovered);
    if (status == OXA_SUCCESS) {
      record->FlashInfo.ChipSize = discovered;
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash size updated to: 0x%X (debug mode ON).\n", discovered);
      // Set before the remap, so a size query made while remapping would not start a second
      // search.
      family->flash_size_discovered = 1;
      _OxaFjelkRemapFlash(handle, discovered);
      OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: Flash was re-mapped.\n", "_OxaCrellGetFlashSize");
    }
  }
  *size = record->FlashInfo.FlashSize;
  return status;
}
