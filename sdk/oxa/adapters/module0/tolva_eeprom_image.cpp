// 1G EEPROM images: whole-image writes that keep the adapter's own MAC
// addresses and configuration blocks, the manageability checksums per
// controller generation, and the NVM MAC addresses, port number, version
// texts and ETrack id. Images are outside input: every image word is
// reached only below the image's word count.
#include <algorithm>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_pembrix.h"
#include "sdk/oxa/adapters/module0/tolva_eeprom.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/deviceapi_status_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Rewrites 1G NVM contents while carrying over what belongs to the individual adapter, and reads
// or writes the identity data held there. A direct image write changes the caller's image in place
// (address words, size word, flash description), stores the words that differ, and refreshes the
// checksums last, because they cover the final contents. The config-keeping write first copies the
// protected blocks into the image and then hands it to the ordinary image write. Nearly every
// choice of layout hangs on the MAC id, the low 16 bits of the record's MacType. Image words are
// bounded by the image's word count, since pointers inside an image may lead anywhere.
constexpr const char kSource[] = "tolva_eeprom_image.cpp";

constexpr std::uint32_t kMaskEntry = 0x10000;
constexpr std::uint32_t kMaskEeprom = 0x40000;

constexpr OXA_STATUS kMergeFailed = 0xC86A2037;

constexpr std::uint32_t kRegEecd = 0x10;
constexpr std::uint32_t kRegStatus = 0x8;
constexpr std::uint32_t kRegPembrixFlashState = 0x12010;
constexpr std::uint32_t kEecdLegacyFlashBit20 = 0x100000;

constexpr std::uint32_t kSizeWord = 0x12;
// Holds a word offset to the alternate MAC block, not an address itself. The invalidate and
// preserve paths follow it only when it passes IsPointer.
constexpr std::uint32_t kAltMacPointerWord = 0x37;
// Word offset of the second copy inside a full image. Pointers found in that copy are relative to
// it, so this offset is added to both the pointer's position and its target.
constexpr std::uint32_t kSecondImageBlock = 0x800;
constexpr std::uint32_t kVersionTextSize = 64;
// First of the three address words of each LAN function. There are four entries, so an index has
// to be a function count of at most 4 or a port masked with 3.
constexpr std::uint32_t kMacBases[] = {0x00, 0x80, 0xC0, 0x100};
constexpr std::uint32_t kZorpaKeptWords[] = {0x10, 0x40, 0x4A, 0x7F0, 0x7F1};

// The caller passes its own __LINE__, so the lookup receives the place of the call and not this
// helper's line. A null result means the handle was refused and has to be checked before any use.
OXA_ADAPTER_STRUCTURE* Valid(OXA_ADAPTER_HANDLE handle, std::int32_t line) {
  return _OxaGetValidAdapterStructure(handle, kSource, line);
}
// Drops the upper half of MacType. All id comparisons in this file rely on this reduced value.
std::uint32_t MacId(const OXA_ADAPTER_STRUCTURE* record) {
  return static_cast<std::uint32_t>(record->MacType & 0xFFFFu);
}
// Takes bits 13 to 15, giving 0 to 7. A LocationWord of 0x2000 gives function 1, and 0x6000 gives
// 3.
std::uint32_t PciFunction(const OXA_ADAPTER_STRUCTURE* record) {
  return (record->DeviceLocation.LocationWord >> 13) & 7u;
}
// 0 and 0xFFFF (erased NVM) both mean that the pointer word was never filled in.
bool IsPointer(std::uint16_t word) { return word != 0 && word != 0xFFFF; }

// LAN functions whose MAC address words an image write keeps.
std::uint32_t MacFunctionCount(std::uint32_t id) {
  // The result indexes kMacBases and must not exceed 4. Id 20 covers bases 0x00 and 0x80, the
  // single-function ids only 0x00, and the remaining ids all four bases.
  if (id == 20) return 2;
  if (id == 31 || (id >= 50 && id <= 55) || (id >= 57 && id <= 60) || id == 62 || id >= 68) return 1;
  return 4;
}

// Words of the alternate MAC block per function count of the device.
std::uint32_t AltBlockFunctions(std::uint32_t id) { return id < 68 ? 4 : 1; }

// Drops an index beyond the image silently. Callers pass offsets built from pointer words in the
// image, so a bad pointer costs some words of the block but cannot write past the buffer.
void SetImageWord(std::uint16_t* image, std::uint32_t words, std::uint32_t index, std::uint16_t value) {
  if (index < words) image[index] = value;
}

// Zero is answered up front because the loop would never meet a set bit. For a power of two the
// result is its base-2 logarithm: 4096 gives 12.
std::uint32_t TrailingZeros(std::uint32_t value) {
  if (value == 0) return 0;
  std::uint32_t n = 0;
  while ((value & 1u) == 0) {
    value >>= 1;
    ++n;
  }
  return n;
}

bool IsZorpaKeptWord(std::uint32_t index) {
  return std::find(std::begin(kZorpaKeptWords), std::end(kZorpaKeptWords), index) != std::end(kZorpaKeptWords);
}

// Writes the image words [first, count) that differ from the present
// contents; the first failure ends the loop.
OXA_STATUS WriteDifferingWords(OXA_ADAPTER_HANDLE handle, const std::uint16_t* image, std::uint32_t first,
                               std::uint32_t count, const std::uint16_t* present, std::uint32_t skip_a,
                               bool zorpa) {
  // count must not exceed the length of image, nor that of present when it is given, because
  // neither is checked here. Words stored before a failure stay stored.
  for (std::uint32_t word = first; word < count; ++word) {
    // Skipping equal words saves NVM write cycles. Without present contents there is nothing to
    // compare with, and the whole range is written.
    if (present != nullptr && present[word] == image[word]) continue;
    // Callers with nothing to skip pass 0xFFFFFFFF, a value word never reaches because it stays
    // below count.
    if (word == skip_a) continue;
    if (zorpa && IsZorpaKeptWord(word)) continue;
    const OXA_STATUS status = _OxaTolvaWriteEeprom16(handle, word, image[word]);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

// Releases the buffers and then the list that holds them. Each data field within count must be
// null or an owned allocation, which is why the config-keeping write nulls all of them before it
// allocates the first.
void FreeBlocks(OMBEL_PROTECTED_BLOCK* blocks, std::uint32_t count) {
  if (blocks == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    OxaFreeMemory(blocks[i].data, kSource, __LINE__);
    blocks[i].data = nullptr;
  }
  OxaFreeMemory(blocks, kSource, __LINE__);
}

// The kind-2 address word of ids below 64; false when the id has none.
bool Kind2Word(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint32_t port, std::uint32_t* word,
               OXA_STATUS* status) {
  *status = OXA_SUCCESS;
  // The return value says whether the id has such a word at all, while status says whether finding
  // it worked. Callers need both checks: for id 62 the result can be true with a failed status,
  // and word is then not usable.
  switch (id) {
    case 20:
    case 40:
      *word = port == 1 ? 0x52 : 0x42;
      return true;
    case 11:
      *word = 0x9B;
      return true;
    case 30:
      *word = 0x80;
      return true;
    // Here the position is not fixed: word 0x56, or 0x59 for port 1, points to a block whose
    // address starts nine words in. A pointer of 0x100 gives word 0x109.
    case 62: {
      std::uint16_t pointer = 0;
      *status = OxaReadEeprom16(handle, port == 1 ? 0x59 : 0x56, &pointer);
      *word = static_cast<std::uint32_t>(pointer) + 9u;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Image writing

void _OxaTolvaPreserveMacAddressWords(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr || image == nullptr) return;
  const std::uint32_t id = MacId(record);
  const std::uint32_t functions = MacFunctionCount(id);
  // Replaces the image's address words with the device's, so a later write leaves them unchanged.
  // For id 20 and an image of 0x81 words, words 0, 1, 2 and 0x80 are taken over, and 0x81 and 0x82
  // are passed over as out of range.
  for (std::uint32_t f = 0; f < functions; ++f) {
    for (std::uint32_t j = 0; j < 3; ++j) {
      const std::uint32_t index = kMacBases[f] + j;
      if (index >= words) continue;
      // A failed read leaves the image word as it was.
      std::uint16_t value = image[index];
      (void)OxaReadEeprom16(handle, index, &value);
      image[index] = value;
    }
  }
  // The limit 55 is word 0x37, so the pointer is read only when the image holds it. The block is
  // located through the image's own pointer and blanked, so that alternate addresses shipped in
  // the image do not reach the adapter. Ids 65 to 67 blank 12 words, ids from 68 on blank 3.
  if (id >= 65 && words > 55 && IsPointer(image[kAltMacPointerWord])) {
    const std::uint32_t block = image[kAltMacPointerWord];
    for (std::uint32_t i = 0; i < 3 * functions; ++i) SetImageWord(image, words, block + i, 0xFFFF);
  }
}

// Changes image in place and returns at the first failed word, before the checksums are refreshed.
// present, when given, must hold at least as many words as are written, that is the smaller of
// words and the NVM size.
OXA_STATUS _OxaTolvaWriteEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                     BOOLEAN write_mac, std::uint16_t* present) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (image == nullptr) return OXA_STATUS_EEPROM_IMAGE_BAD;
  // Starts at 0 so that a size query that fills in nothing leads to a count of 0, and no image
  // word is then written.
  std::uint32_t size = 0;
  (void)OxaGetEepromSize(handle, &size);
  const std::uint32_t id = MacId(record);
  // Has to run before the word loop, which would otherwise store the image's own addresses.
  if (write_mac == 0) _OxaTolvaPreserveMacAddressWords(handle, image, words);
  const std::uint32_t count = std::min(words, size);

  // Faddo may hold word 0x12 locked: it is written now, through the
  // firmware when need be, and left out of the loop.
  std::uint32_t skip = 0xFFFFFFFF;
  // Ids 30 and 31 are left out because their size word is settled further down, depending on
  // whether the EEPROM is emulated in flash.
  if (id != 30 && id != 31) {
    (void)_OxaTolvaUpdateEepromSizeWordEx(handle, image, count, nullptr);
    std::uint16_t device_word = 0;
    (void)OxaReadEeprom16(handle, kSizeWord, &device_word);
    // The firmware path is taken only for id 20, with an EEPROM present, a word 0x12 that is not
    // blank and a value that really differs. In the other cases the ordinary loop handles the
    // word.
    if (kSizeWord < count && device_word != image[kSizeWord] && _OxaTolvaIsEepromPresent(handle) != 0 &&
        device_word != 0xFFFF && id == 20) {
      const OXA_STATUS status = _OxaTolvaWriteSizeWordWithFwPatch(handle, image[kSizeWord], size);
      if (status != OXA_SUCCESS) return status;
      // The word was just stored through the firmware patch. A plain write of it in the loop could
      // meet the lock and end the whole image write.
      skip = kSizeWord;
    }
  }

  if (id == 30 || id == 31) {
    // With emulation, some image words describe the flash part behind it. They are filled from the
    // part identified on this board, since an image built for another part would carry the wrong
    // values.
    if (_OxaTolvaIsEepromEmulatedInFlash(record)) {
      (void)_OxaTolvaMapAndIdFlash(record);
      OXA_FLASH_INFO flash = {};
      (void)OxaGetFlashInfoStructure(handle, &flash);
      const OXA_FLASH_PART_ENTRY& part = flash.AppliedPart;
      if (0x11 < count) {
        // Only the high byte is replaced. Image word 0x1234 with a small_erase of 0x20 becomes
        // 0x2034.
        image[0x11] = static_cast<std::uint16_t>((image[0x11] & 0x00FF) | (part.small_erase << 8));
      }
      if (kSizeWord < count) {
        // Bits 0, 1, 4 and 6 survive from the image and the rest are rebuilt. An image word of
        // 0xFFFF gives 0x7E53, a 4096 small sector makes it 0x7E57, and id 31 makes it 0x7ED7.
        std::uint16_t word = static_cast<std::uint16_t>((image[kSizeWord] & 0x0053) | 0x7E00);
        if (part.small_sector == 4096) word |= 0x0004;
        if (id == 31) word |= 0x0090;
        image[kSizeWord] = word;
      }
      if (id == 31 && count > 15) {
        // Encodes the flash size as a power of two in units of 128, placed in bits 8 to 11. A
        // FlashSize of 524288 gives 4096, so the code is 12 and the field reads 0x0C00. A size
        // below 128 gives code 0.
        const std::uint32_t code = TrailingZeros(flash.FlashSize / 128u);
        image[0x0F] = static_cast<std::uint16_t>((image[0x0F] & ~0x0F00u) | ((code & 0xFu) << 8));
      }
      // The limit 74 is word 0x4A. The low byte is cleared here, unlike in word 0x11, where the
      // image's low byte is kept.
      if (count > 74) image[0x4A] = static_cast<std::uint16_t>(part.chip_erase << 8);
    } else {
      (void)_OxaTolvaUpdateEepromSizeWordEx(handle, image, count, nullptr);
    }
    const OXA_EEPROM_INFO* info = OxaGetEepromInformation(handle);
    // Clears bit 20 of EECD before the words are written and puts the other bits back as they were
    // read.
    if (info != nullptr && info->Kind == 2) {
      std::uint32_t eecd = 0;
      (void)OxaReadMacRegister32(handle, kRegEecd, &eecd);
      (void)OxaWriteMacRegister32(handle, kRegEecd, eecd & ~kEecdLegacyFlashBit20);
    }
  }

  OXA_STATUS status = WriteDifferingWords(handle, image, 0, count, present, skip, false);
  if (status != OXA_SUCCESS) return status;
  // Runs after the loop because the checksums depend on the words just stored. Its status is the
  // function's result, and a failed reload below does not change it.
  status = OxaUpdateAllEepromChecksums(handle);
  std::uint16_t word0 = 0;
  (void)OxaReadEeprom16(handle, 0, &word0);
  if (record->EepromInfo.Kind == 1) (void)_OxaTolvaReloadEeprom(handle);
  return status;
}

// A shorter form of the image write: no flash description and no firmware path for the size word.
// It too changes image in place and stops at the first failed word.
OXA_STATUS _OxaTolvaWriteEepromImageEx(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                       BOOLEAN write_mac, std::uint16_t* present) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (image == nullptr) return OXA_STATUS_EEPROM_IMAGE_BAD;
  std::uint32_t size = 0;
  (void)OxaGetEepromSize(handle, &size);
  std::uint32_t first = 0;
  if (write_mac == 0) {
    _OxaTolvaPreserveMacAddressWords(handle, image, words);
    // Words 0 to 2 are not even compared when the addresses are kept. The address words of the
    // other functions still pass through the loop, but by now they hold the device's values.
    first = 3;
  }
  const std::uint32_t count = std::min(words, size);
  (void)_OxaTolvaUpdateEepromSizeWordEx(handle, image, count, nullptr);
  // Id 70 additionally leaves the words of kZorpaKeptWords as the device has them. This happens
  // without an error, so the caller is not told that those image words were skipped.
  OXA_STATUS status = WriteDifferingWords(handle, image, first, count, present, 0xFFFFFFFF, MacId(record) == 70);
  if (status != OXA_SUCCESS) return status;
  status = OxaUpdateAllEepromChecksums(handle);
  if (record->EepromInfo.Kind == 1) (void)_OxaTolvaReloadEeprom(handle);
  return status;
}

// Produces in memory what an image write would leave. source is changed as well, through the
// address and size word steps, and destination words beyond the shorter of the two lengths keep
// their contents.
OXA_STATUS _OxaTolvaWriteEepromImageToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* source,
                                             std::uint32_t source_words, std::uint32_t write_mac,
                                             std::uint16_t* destination, std::uint32_t destination_words) {
  if (Valid(handle, __LINE__) == nullptr) return OXA_INVALID_PARAMETER;
  if (source == nullptr || destination == nullptr) return OXA_STATUS_EEPROM_IMAGE_BAD;
  if (write_mac == 0) _OxaTolvaPreserveMacAddressWords(handle, source, source_words);
  const std::uint32_t count = std::min(source_words, destination_words);
  (void)OxaUpdateEepromSizeWord(handle, source, source_words, 0);
  // Without the MAC flag the other functions' address words stay as well.
  const auto other_mac_word = [](std::uint32_t w) {
    return (w >= 0x80 && w < 0x83) || (w >= 0xC0 && w < 0xC3) || (w >= 0x100 && w < 0x103);
  };
  // With write_mac 0 and a count of 0x90, words 3 to 0x7F and 0x83 to 0x8F are copied. The gaps
  // keep what destination held before.
  for (std::uint32_t word = write_mac != 0 ? 0 : 3; word < count; ++word) {
    if (write_mac == 0 && other_mac_word(word)) continue;
    destination[word] = source[word];
  }
  return OXA_SUCCESS;
}

// Reduces the list of current blocks to those the new image also has, matched by address.
// block_count is both input and output, and the list may already be shortened when an error is
// returned. An image without protected blocks empties the list and still counts as success.
OXA_STATUS _OxaTolvaMergeEepromConfigBlocks(OXA_ADAPTER_HANDLE handle, void* block_list, std::uint16_t* block_count,
                                            std::uint16_t* image, std::uint32_t words) {
  auto* current = static_cast<OMBEL_PROTECTED_BLOCK*>(block_list);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (current == nullptr || block_count == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t fresh_count = 0;
  OXA_STATUS status = OXA_SUCCESS;
  OMBEL_PROTECTED_BLOCK* fresh = nullptr;
  // A first call without an array only yields the count. The second call fills an array of exactly
  // that size.
  if (ombel_get_protected_blocks(hw, nullptr, &fresh_count, 0xFFFFFFFF, image, words) != OMBEL_SUCCESS) {
    status = OXA_STATUS_NOT_IMPLEMENTED;
  } else if (fresh_count != 0 &&
             (fresh = static_cast<OMBEL_PROTECTED_BLOCK*>(OxaAllocateMemory(
                  static_cast<std::uint32_t>(fresh_count * sizeof(OMBEL_PROTECTED_BLOCK)), kSource, __LINE__))) ==
                 nullptr) {
    status = OXA_STATUS_BUFFER_TOO_SMALL;
  } else if (fresh_count != 0 &&
             ombel_get_protected_blocks(hw, fresh, &fresh_count, 0xFFFFFFFF, image, words) != OMBEL_SUCCESS) {
    OxaDebugPrint(kMaskEeprom, "Error: Cannot read new EEPROM blocks!\n");
    status = OXA_STATUS_EEPROM_READ_FAILED;
  } else {
    std::uint16_t i = 0;
    // i moves on only after a match. When an entry is dropped, its successor slides into slot i
    // and must be examined there: with blocks at 0x40 and 0x100 and an image that has only 0x100,
    // the count falls to 1 and 0x100 ends up in slot 0.
    while (i < *block_count) {
      const OMBEL_PROTECTED_BLOCK* match = nullptr;
      for (std::uint16_t k = 0; k < fresh_count; ++k) {
        if (fresh[k].address == current[i].address) {
          match = &fresh[k];
          break;
        }
      }
      if (match == nullptr) {
        // The new image has no such block: it is dropped from the list.
        for (std::uint16_t k = i; k + 1 < *block_count; ++k) current[k] = current[k + 1];
        // The slot past the new end still holds a copy of the last entry. The list must therefore
        // own no data buffers when it is merged, or one buffer could be reachable twice and a
        // dropped one lost.
        --*block_count;
        continue;
      }
      // A block of a different length cannot be laid over the new one without cutting it short or
      // spilling into neighbouring words, so the whole merge is given up.
      if (match->size_words != current[i].size_words) {
        OxaDebugPrint(kMaskEeprom, "Cannot merge EEPROM images\n");
        status = kMergeFailed;
        break;
      }
      ++i;
    }
  }
  if (status != OXA_SUCCESS) OxaDebugPrint(kMaskEeprom, "Cannot merge config data with new EEPROM image!\n");
  OxaFreeMemory(fresh, kSource, __LINE__);
  return status;
}

// Works in the order list, merge, read, overlay and optional write. A list passed by the caller is
// used as it stands: kind_mask and the merge then play no part. image receives the kept blocks
// even when nothing is written to the device, so with write 0 the caller gets the merged image
// back.
OXA_STATUS _OxaTolvaWriteEepromImageKeepConfig(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                               std::uint32_t words, BOOLEAN write, std::uint16_t* present,
                                               std::uint32_t kind_mask, void* block_list,
                                               std::uint32_t block_count) {
  OxaDebugPrint(kMaskEntry, "Entering _OxaTolvaWriteEepromImageKeepConfig\n");
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (image == nullptr) return OXA_STATUS_EEPROM_IMAGE_BAD;
  auto* blocks = static_cast<OMBEL_PROTECTED_BLOCK*>(block_list);
  // The present contents, when given, are an image of the same length.
  const std::uint32_t present_words = present != nullptr ? words : 0;
  // The NVM routines take a 16-bit count, so a larger number is capped instead of being cut to its
  // low half.
  std::uint16_t count = static_cast<std::uint16_t>(std::min<std::uint32_t>(block_count, 0xFFFF));
  OXA_STATUS status = OXA_SUCCESS;

  if (blocks == nullptr) {
    // Counting comes first with no array. If nothing matches kind_mask, blocks stays null, the
    // later steps fall through, and the image is written as it came.
    count = 0;
    if (ombel_get_protected_blocks(hw, nullptr, &count, kind_mask, present, present_words) != OMBEL_SUCCESS) {
      return OXA_STATUS_NOT_IMPLEMENTED;
    }
    if (count != 0) {
      blocks = static_cast<OMBEL_PROTECTED_BLOCK*>(
          OxaAllocateMemory(static_cast<std::uint32_t>(count * sizeof(OMBEL_PROTECTED_BLOCK)), kSource, __LINE__));
      if (blocks == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
      if (ombel_get_protected_blocks(hw, blocks, &count, kind_mask, present, present_words) != OMBEL_SUCCESS) {
        OxaDebugPrint(kMaskEeprom, "Error: Cannot read current EEPROM blocks!\n");
        status = OXA_STATUS_EEPROM_READ_FAILED;
      } else {
        status = _OxaTolvaMergeEepromConfigBlocks(handle, blocks, &count, image, words);
        if (status != OXA_SUCCESS) OxaDebugPrint(kMaskEeprom, "Cannot merge config data with new EEPROM image!\n");
      }
    }
  }

  // Each kept block gets a buffer of its own; none is carried in.
  for (std::uint16_t i = 0; blocks != nullptr && i < count; ++i) blocks[i].data = nullptr;
  // Stops at the first failure through the status test. Entries not reached still have null data,
  // so the cleanup at the end can run over the full count.
  for (std::uint16_t i = 0; status == OXA_SUCCESS && i < count; ++i) {
    // No block is larger than the largest NVM the module addresses.
    if (blocks[i].size_words > 0x10000u) {
      status = OXA_STATUS_BUFFER_TOO_SMALL;
      break;
    }
    blocks[i].data = static_cast<std::uint16_t*>(
        OxaAllocateMemory(static_cast<std::uint32_t>(blocks[i].size_words * sizeof(std::uint16_t)), kSource, __LINE__));
    // A block of zero words may come back without a buffer. That is not treated as running out of
    // memory.
    if (blocks[i].data == nullptr && blocks[i].size_words != 0) status = OXA_STATUS_BUFFER_TOO_SMALL;
  }
  // The current contents must be in the buffers before the image is touched, since the next step
  // copies from these buffers over the image's blocks.
  if (status == OXA_SUCCESS && count != 0 &&
      ombel_read_protected_blocks(hw, blocks, count, present, present_words) != OMBEL_SUCCESS) {
    OxaDebugPrint(kMaskEeprom, "Error: Cannot read current EEPROM blocks content!\n");
    status = OXA_STATUS_EEPROM_READ_FAILED;
  }
  if (status == OXA_SUCCESS && count != 0 &&
      ombel_write_protected_blocks(hw, blocks, count, image, words) != OMBEL_SUCCESS) {
    OxaDebugPrint(kMaskEeprom, "Error: Cannot write current EEPROM blocks content!\n");
    status = OXA_STATUS_EEPROM_READ_FAILED;
  }
  // Only the exact value 1 writes; another nonzero value does not. The write_mac argument is 1, so
  // the image's address words are written as they stand instead of being replaced by the device's.
  if (status == OXA_SUCCESS && write == 1) status = OxaWriteEepromImage(handle, image, words, 1, present);

  // The list (the caller's too) and every block buffer are freed here.
  FreeBlocks(blocks, count);
  return status;
}

// Overwrites the alternate addresses on the device with 0xFFFF. Ids below 65 succeed without any
// access.
OXA_STATUS _OxaTolvaInvalidateAltMacAddresses(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const std::uint32_t id = MacId(record);
  if (id < 65) return OXA_SUCCESS;
  std::uint16_t pointer = 0;
  OXA_STATUS status = OxaReadEeprom16(handle, kAltMacPointerWord, &pointer);
  // A failed read returns its error, while a blank pointer returns success because there is no
  // block to invalidate.
  if (status != OXA_SUCCESS || !IsPointer(pointer)) return status;
  // Three words per function: with a pointer of 0x120, id 65 blanks words 0x120 to 0x12B and id 68
  // only 0x120 to 0x122. The first failed write leaves the rest of the block as it was.
  for (std::uint32_t i = 0; i < 3 * AltBlockFunctions(id); ++i) {
    status = OxaWriteEeprom16(handle, pointer + i, 0xFFFF);
    if (status != OXA_SUCCESS) break;
  }
  return status;
}

// The in-memory counterpart: it touches the image alone and handles both copies a full image may
// hold. Block words beyond the image are skipped.
std::uint32_t _OxaTolvaInvalidateAltMacAddressesInImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                        std::uint32_t words) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr || image == nullptr) return 0;
  const std::uint32_t id = MacId(record);
  if (id < 65) return 0;
  const std::uint32_t per_block = 3 * AltBlockFunctions(id);
  if (kAltMacPointerWord < words && IsPointer(image[kAltMacPointerWord])) {
    const std::uint32_t block = image[kAltMacPointerWord];
    for (std::uint32_t i = 0; i < per_block; ++i) SetImageWord(image, words, block + i, 0xFFFF);
  }
  // The second copy's pointer sits at word 0x837. If it holds 0x120, the block to blank starts at
  // 0x920, not at 0x120.
  const std::uint32_t second_pointer = kSecondImageBlock + kAltMacPointerWord;
  if (second_pointer < words && IsPointer(image[second_pointer])) {
    const std::uint32_t block = kSecondImageBlock + image[second_pointer];
    for (std::uint32_t i = 0; i < per_block; ++i) SetImageWord(image, words, block + i, 0xFFFF);
  }
  return per_block;
}

// ---------------------------------------------------------------------------
// Manageability checksums

namespace {

constexpr std::uint32_t kModeEnhanced = 0x200;

// Bundles the arguments every check needs, so that the layouts below name only word positions. It
// owns nothing and must not outlive the image. update is handed on unchanged to the checks; Word
// only reads.
struct Regions {
  OXA_ADAPTER_HANDLE handle;
  std::uint16_t* image;
  std::uint32_t words;
  std::uint8_t update;

  OXA_STATUS Word(std::uint32_t index, std::uint16_t* value) const {
    return _OxaGenericGetEepromWord(handle, index, image, words, value);
  }
  OXA_STATUS Crc(std::uint32_t pointer) const {
    return _OxaGenericCheckManageabilityCrc(handle, image, words, pointer, update);
  }
  OXA_STATUS Checksum(std::uint32_t pointer) const {
    return _OxaGenericCheckSectionCrc(handle, image, words, pointer, update);
  }
  // The sized form's CRC word (0xB7 + length) of a blank length word lies
  // beyond any NVM: it is refused rather than wrapped onto word 0xB6.
  OXA_STATUS Asf1(std::uint32_t crc_word, std::uint32_t start_byte) const {
    if (crc_word > 0xFFFF) return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
    return _OxaGenericCheckAsf1Crc(handle, image, words, static_cast<std::uint16_t>(crc_word), start_byte, update);
  }
  // The same place the sized form reaches with a length of 0x40: 0xB7 + 0x40 is 0xF7, and twice
  // 0x40 is byte 128.
  OXA_STATUS Asf1Fixed() const { return Asf1(0xF7, 128); }
  OXA_STATUS Asf2() const { return _OxaGenericCheckAsf2Checksum(handle, image, words, 0, 0, update); }
};

template <std::size_t N>
OXA_STATUS CrcChain(const Regions& r, const std::uint32_t (&pointers)[N]) {
  // Order matters on failure: regions after the first failing one are neither checked nor updated.
  for (std::uint32_t pointer : pointers) {
    const OXA_STATUS status = r.Crc(pointer);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

// Compares the whole three-bit field, bits 8 to 10, and not just bit 9. 0x1200 qualifies, 0x0300
// does not.
bool Enhanced(std::uint16_t mode) { return (mode & 0x0700) == kModeEnhanced; }

// Faddo (20) and Quenzal (40): mode in word 0x13.
OXA_STATUS FaddoRegions(const Regions& r) {
  std::uint16_t mode = 0;
  OXA_STATUS status = r.Word(0x13, &mode);
  if (status != OXA_SUCCESS) return status;
  status = r.Asf1Fixed();
  if (status != OXA_SUCCESS) return status;
  status = CrcChain(r, {0xFA, 0xFB});
  // One return serves two cases: an error is passed on, and a mode that is not enhanced ends here
  // with success. Regions 0xFC and 0xFD exist only in enhanced mode.
  if (status != OXA_SUCCESS || !Enhanced(mode)) return status;
  return CrcChain(r, {0xFC, 0xFD});
}

OXA_STATUS QuenzalRegions(const Regions& r) {
  std::uint16_t mode = 0;
  OXA_STATUS status = r.Word(0x13, &mode);
  if (status != OXA_SUCCESS) return status;
  // Word 0x44 has two uses. Outside enhanced mode it is the ASF1 length, in enhanced mode it is
  // one of the region pointers checked at the end, so the mode must be known before it is read as
  // a length.
  if (!Enhanced(mode)) {
    std::uint16_t length = 0;
    status = r.Word(0x44, &length);
    if (status != OXA_SUCCESS) return status;
    // Zero means there is no ASF1 area. A length of 0x50 puts the CRC word at 0x107 and the start
    // at byte 160.
    if (length != 0) {
      status = r.Asf1(0xB7u + length, 2u * length);
      if (status != OXA_SUCCESS) return status;
    }
  }
  status = r.Crc(0x45);
  if (status != OXA_SUCCESS || !Enhanced(mode)) return status;
  return CrcChain(r, {0x48, 0x44, 0x40, 0x46, 0x47});
}

// Hosmi and Jarnel (60-63): mode in word 0x54.
OXA_STATUS HosmiRegions(const Regions& r) {
  std::uint16_t mode = 0;
  OXA_STATUS status = r.Word(0x54, &mode);
  if (status != OXA_SUCCESS) return status;
  // Same scheme as for Quenzal with other words: 0x56 is the ASF1 length here and a region pointer
  // in enhanced mode. Regions 0x50 and 0x57 are checked in both modes.
  if (!Enhanced(mode)) {
    std::uint16_t length = 0;
    status = r.Word(0x56, &length);
    if (status != OXA_SUCCESS) return status;
    if (length != 0) {
      status = r.Asf1(0xB7u + length, 2u * length);
      if (status != OXA_SUCCESS) return status;
    }
  }
  status = CrcChain(r, {0x50, 0x57});
  if (status != OXA_SUCCESS || !Enhanced(mode)) return status;
  return CrcChain(r, {0x56, 0x58, 0x59, 0x5B});
}

// Outside enhanced mode there is nothing to check and the result is success. The pointers 0x11,
// 0x91, 0xD1 and 0x111 lie 0x11 words above the four bases in kMacBases. These sections go through
// the section check, not the manageability CRC.
OXA_STATUS LottuRegions(const Regions& r) {
  std::uint16_t mode = 0;
  OXA_STATUS status = r.Word(0x54, &mode);
  if (status != OXA_SUCCESS || !Enhanced(mode)) return status;
  for (std::uint32_t pointer : {0x57u, 0x11u, 0x91u, 0xD1u, 0x111u}) {
    status = r.Checksum(pointer);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

// Fennet, Gaspo, Pembrix, Zorpa: the firmware regions behind word 0x51;
// failures are collected, the last one wins.
OXA_STATUS FirmwareRegions(const Regions& r) {
  std::uint16_t base = 0;
  // An unreadable or blank base word counts as having no firmware regions, which is success and
  // not an error.
  if (r.Word(0x51, &base) != OXA_SUCCESS || base == 0xFFFF) return OXA_SUCCESS;
  const std::uint32_t p = base;
  OXA_STATUS kept = OXA_SUCCESS;
  OXA_STATUS status = r.Crc(p + 3);
  if (status != OXA_SUCCESS) kept = status;
  // Unlike its neighbours, this region may be unreadable without spoiling the result. The section
  // at p + 15 gets the same tolerance.
  status = r.Crc(p + 7);
  if (status != OXA_SUCCESS && status != OXA_STATUS_EEPROM_READ_FAILED) kept = status;
  status = r.Crc(p + 11);
  if (status != OXA_SUCCESS) kept = status;

  status = OXA_SUCCESS;
  // Walks three consecutive pointers that start at the table named by word p + 12. With a base of
  // 0x100 the table word is 0x10C, and a table of 0x200 gives pointers 0x200, 0x201 and 0x202. A
  // blank table ends the loop with status still success.
  for (std::uint32_t i = 0; i < 3; ++i) {
    std::uint16_t table = 0;
    status = r.Word(p + 12, &table);
    if (status != OXA_SUCCESS || table == 0xFFFF) break;
    status = r.Crc(static_cast<std::uint32_t>(table) + i);
    if (status != OXA_SUCCESS) break;
  }
  if (status != OXA_SUCCESS) kept = status;

  status = r.Checksum(p + 15);
  if (status != OXA_SUCCESS && status != OXA_STATUS_EEPROM_READ_FAILED) kept = status;

  std::uint16_t v = 0;
  // The mode is two steps away: word p + 3 leads to a region, and the word after that region's
  // first holds the mode. A failed read on this way is returned directly instead of being
  // collected in kept.
  status = r.Word(p + 3, &v);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t mode = 0;
  status = r.Word(static_cast<std::uint32_t>(v) + 1, &mode);
  if (status != OXA_SUCCESS) return status;
  if (Enhanced(mode)) {
    for (std::uint32_t offset : {6u, 5u, 8u, 13u, 14u}) {
      status = r.Crc(p + offset);
      if (status != OXA_SUCCESS) kept = status;
    }
  }
  return kept;
}

}  // namespace

// Chooses the layout by MAC id and passes update on to each check. An id without a case here
// succeeds with nothing looked at.
OXA_STATUS _OxaTolvaUpdateManageabilityChecksums(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                 std::uint32_t words, BOOLEAN update) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const Regions r{handle, image, words, update};
  const std::uint32_t id = MacId(record);
  switch (id) {
    case 7:
    case 8:
      return r.Asf1Fixed();
    case 11:
    case 13: {
      const OXA_STATUS status = r.Asf1Fixed();
      // The ASF2 checksum is attempted only once the ASF1 CRC has succeeded.
      return status != OXA_SUCCESS ? status : r.Asf2();
    }
    case 20:
      return FaddoRegions(r);
    case 30: {
      std::uint16_t word = 0;
      const OXA_STATUS status = r.Word(0x10, &word);
      if (status != OXA_SUCCESS) return status;
      // Bit 0 of word 0x10 selects the larger area. Its numbers match a length of 0x80 in the
      // sized form: 0xB7 + 0x80 is 0x137, and twice 0x80 is 256.
      return (word & 1u) != 0 ? r.Asf1(0x137, 256) : r.Asf1Fixed();
    }
    case 40:
      return QuenzalRegions(r);
    case 60:
    case 61:
    case 62:
    case 63:
      return HosmiRegions(r);
    case 64:
      return LottuRegions(r);
    case 65:
    case 67:
    case 68:
    case 70:
      return FirmwareRegions(r);
    default:
      return OXA_SUCCESS;
  }
}

std::uint32_t _OxaTolvaGetManageabilityKind(OXA_ADAPTER_HANDLE handle, std::uint16_t*, std::uint32_t) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  // A refused handle gives the same 0 as an id without manageability, so the caller cannot tell
  // the two apart.
  if (record == nullptr) return 0;
  switch (MacId(record)) {
    case 7:
    case 8:
    case 30:
    case 31:
      return 1;
    case 11:
    case 13:
    case 20:
    case 40:
    case 60:
    case 62:
      return 2;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// MAC addresses, port number, versions, ETrack

std::uint32_t _OxaTolvaGetPortNumber(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return 0;
  const std::uint32_t id = MacId(record);
  std::uint32_t port = 0;
  // From id 64 on the port comes from bits 2 and 3 of the status register, so a value of 0x4 means
  // port 1. Below that it is the PCI function, except for ids 53 to 59, which report port 0.
  if (id >= 64) {
    std::uint32_t status = 0;
    (void)OxaReadMacRegister32(handle, kRegStatus, &status);
    port = (status >> 2) & 3u;
  } else {
    port = (id >= 53 && id <= 59) ? 0 : PciFunction(record);
  }
  // The swap bit, 0x1000 in word 0x21, takes effect for id 20 and ids 60 to 63. If the read fills
  // in nothing, word stays 0 and the port is not swapped.
  if (id == 20 || id > 59) {
    std::uint16_t word = 0;
    (void)OxaReadEeprom16(handle, 0x21, &word);
    // The board swaps its two ports.
    if ((word & 0x1000) != 0 && id < 64) port = port == 0 ? 1 : 0;
  }
  return port;
}

OXA_STATUS _OxaTolvaReadMacAddressFromEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint8_t* address) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t id = MacId(record);
  const std::uint32_t port = _OxaTolvaGetPortNumber(handle);
  std::uint32_t first = 0;
  OXA_STATUS status = OXA_SUCCESS;
  // One address is stored for both ports. It starts at word 0, and port 1's address is derived
  // from it at the end.
  if (kind == 0) {
    first = 0;
  } else if (kind == 2) {
    // Two separate outcomes: an id without a kind-2 address is a bad parameter, while a failed
    // pointer read keeps its own status.
    if (!Kind2Word(handle, id, port, &first, &status)) return OXA_INVALID_PARAMETER;
    if (status != OXA_SUCCESS) return status;
  } else if (kind == 6) {
    std::uint16_t pointer = 0;
    status = OxaReadEeprom16(handle, kAltMacPointerWord, &pointer);
    if (status != OXA_SUCCESS) return status;
    first = pointer;
  } else {
    return OXA_INVALID_PARAMETER;
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    std::uint16_t word = 0;
    status = OxaReadEeprom16(handle, first + i, &word);
    if (status != OXA_SUCCESS) return status;
    // The low byte comes first: a stored word of 0x1100 yields the bytes 00 11. A read that fails
    // midway leaves the earlier bytes already filled in.
    address[2 * i] = static_cast<std::uint8_t>(word & 0xFF);
    address[2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  // Flips the lowest bit of the last byte, so a stored address ending in 0x54 is reported as 0x55
  // on port 1. Kind 2 is left alone because its address is used as stored.
  if ((kind == 0 || kind == 6) && port == 1) address[5] ^= 1u;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaWriteMacAddressToEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint8_t* address) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t id = MacId(record);
  const std::uint32_t port = _OxaTolvaGetPortNumber(handle);
  std::uint32_t first = 0;
  OXA_STATUS status = OXA_SUCCESS;
  if (kind == 0) {
    // The reverse of the flip on reading: port 1 given an address ending in 0x55 stores 0x54, so
    // that reading it back on port 1 gives 0x55 again. The change is made in the caller's buffer.
    if (port == 1) address[5] ^= 1u;
  } else if (kind == 2) {
    if (!Kind2Word(handle, id, port, &first, &status)) return OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED;
    if (status != OXA_SUCCESS) return status;
  } else {
    return OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED;
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    const auto word = static_cast<std::uint16_t>(address[2 * i] | (address[2 * i + 1] << 8));
    status = OxaWriteEeprom16(handle, first + i, word);
  }
  return status;
}

// This layout stores a separate address for each port, so the bytes are returned as they are, with
// no bit flipped for port 1.
OXA_STATUS _OxaTolvaReadMacAddressFromEepromEx(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                               std::uint8_t* address) {
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  // The mask keeps the index within the four entries of kMacBases.
  const std::uint32_t port = _OxaTolvaGetPortNumber(handle) & 3u;
  std::uint32_t first = 0;
  OXA_STATUS status = OXA_SUCCESS;
  if (kind == 0) {
    first = kMacBases[port];
  } else if (kind == 6) {
    std::uint16_t pointer = 0;
    status = OxaReadEeprom16(handle, kAltMacPointerWord, &pointer);
    if (status != OXA_SUCCESS) return status;
    // The alternate block holds three words per port, one after the other. Port 2 with a pointer
    // of 0x120 reads from word 0x126.
    first = static_cast<std::uint32_t>(pointer) + 3u * port;
  } else {
    return OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED;
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    std::uint16_t word = 0;
    status = OxaReadEeprom16(handle, first + i, &word);
    if (status != OXA_SUCCESS) return status;
    address[2 * i] = static_cast<std::uint8_t>(word & 0xFF);
    address[2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaWriteMacAddressToEepromEx(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                              std::uint8_t* address) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  if (kind != 0) return OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED;
  const std::uint32_t id = MacId(record);
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t flash_state = 0;
  if (id == 68) (void)OxaReadMacRegister32(handle, kRegPembrixFlashState, &flash_state);
  // For id 68 with bit 0x40 of the flash state register clear, the address goes byte by byte to
  // flash offsets 0 to 5. In the other cases it goes as three words to the port's base.
  if (id == 68 && (flash_state & 0x40u) == 0) {
    for (std::uint32_t i = 0; i < 6; ++i) status = OxaWriteFlash8(handle, i, address[i]);
  } else {
    const std::uint32_t first = kMacBases[_OxaTolvaGetPortNumber(handle) & 3u];
    for (std::uint32_t i = 0; i < 3; ++i) {
      status = OxaWriteEeprom16(handle, first + i,
                                static_cast<std::uint16_t>(address[2 * i] | (address[2 * i + 1] << 8)));
    }
  }
  // From id 65 on the address is also copied into the alternate block when the pointer is usable.
  // This copy is an extra: its failure does not alter the returned status.
  if (id >= 65) {
    std::uint16_t pointer = 0;
    if (OxaReadEeprom16(handle, kAltMacPointerWord, &pointer) == OXA_SUCCESS && IsPointer(pointer)) {
      const std::uint32_t first = static_cast<std::uint32_t>(pointer) + 3u * PciFunction(record);
      for (std::uint32_t i = 0; i < 3; ++i) {
        (void)OxaWriteEeprom16(handle, first + i,
                               static_cast<std::uint16_t>(address[2 * i] | (address[2 * i + 1] << 8)));
      }
    }
  }
  return status;
}

OXA_STATUS _OxaTolvaGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* text) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr || text == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t w3 = 0;
  std::uint16_t w8 = 0;
  std::uint16_t w9 = 0;
  std::uint16_t w5 = 0;
  // The reads are chained so that the first failure skips the rest and returns before text is
  // touched.
  OXA_STATUS status = OxaReadEeprom16(handle, 0x03, &w3);
  if (status == OXA_SUCCESS) status = OxaReadEeprom16(handle, 0x08, &w8);
  if (status == OXA_SUCCESS) status = OxaReadEeprom16(handle, 0x09, &w9);
  if (status == OXA_SUCCESS) status = OxaReadEeprom16(handle, 0x05, &w5);
  if (status != OXA_SUCCESS) return status;

  const std::uint32_t id = MacId(record);
  // Takes bits 12 to 14 and bits 4 to 11 of word 5 as decimal numbers: 0x3250 gives "3.37", since
  // 0x25 is 37. A blank word means that no version is stored.
  const auto short_form = [&]() -> OXA_STATUS {
    if (w5 == 0xFFFF) return OXA_STATUS_NOT_IMPLEMENTED;
    (void)OxaPrintStringFormattedSafe(text, kVersionTextSize, "%d.%d", (w5 >> 12) & 0x7, (w5 >> 4) & 0xFF);
    return OXA_SUCCESS;
  };
  // The id tests run from high to low, so each branch also relies on those above having failed.
  // This form prints hexadecimal digits and ignores bits 8 to 11: 0x3025 gives "3.25".
  if (id >= 65) {
    if (w5 == 0xFFFF) return OXA_STATUS_NOT_IMPLEMENTED;
    (void)OxaPrintStringFormattedSafe(text, kVersionTextSize, "%x.%x", (w5 >> 12) & 0xF, w5 & 0xFF);
    return OXA_SUCCESS;
  }
  if (id >= 50) return short_form();
  if (id >= 11) {
    // Bit 0x0800 of word 3 selects the dotted form from word 8, where 0x5123 gives "5.18.3".
    // Without the bit, words 8 and 9 are printed as eight hex digits, so 0x1234 and 0x00AB give
    // "123400ab".
    if ((w3 & 0x0800) != 0) {
      // Both words blank means the dotted version was never stored, and word 5 is tried instead.
      if (w8 == 0xFFFF && w9 == 0xFFFF) return short_form();
      (void)OxaPrintStringFormattedSafe(text, kVersionTextSize, "%d.%d.%d", (w8 >> 12) & 0xF, (w8 >> 4) & 0xFF,
                                        w8 & 0xF);
      return OXA_SUCCESS;
    }
    (void)OxaPrintStringFormattedSafe(text, kVersionTextSize, "%04x%04x", w8, w9);
    return OXA_SUCCESS;
  }
  return OXA_STATUS_NOT_IMPLEMENTED;
}

OXA_STATUS _OxaTolvaGetInvmVersionString(OXA_ADAPTER_HANDLE handle, char* text) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (text == nullptr) return OXA_INVALID_PARAMETER;
  OMBEL_FW_VERSION version = {};
  const OMBEL_STATUS status = ombel_read_invm_version(hw, &version);
  // The hardware code's status is passed on as a number, not translated, so a caller may see
  // values outside the OXA codes. On success the major byte is printed as two separate nibbles:
  // 0x12 appears as "12".
  if (status != OMBEL_SUCCESS) return static_cast<OXA_STATUS>(status);
  (void)OxaPrintStringFormattedSafe(text, kVersionTextSize, "%d%d.%d-%d", version.invm_major >> 4,
                                    version.invm_major & 0xF, version.invm_minor, version.invm_image_type);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaReadETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (id == nullptr) return OXA_INVALID_PARAMETER;
  // Zeroed first, so an id the hardware code does not fill in is reported as 0.
  OMBEL_FW_VERSION version = {};
  ombel_get_fw_version(hw, &version);
  *id = version.etrack_id;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaWriteETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t id) {
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // The low half goes to word 0x42 and the high half to 0x43: 0x800012AB is stored as 0x12AB and
  // 0x8000. The high half is written only after the low one succeeded, so a failure at the start
  // does not leave halves of two different ids.
  if (OxaWriteEeprom16(handle, 0x42, static_cast<std::uint16_t>(id & 0xFFFF)) == OXA_SUCCESS) {
    (void)OxaWriteEeprom16(handle, 0x43, static_cast<std::uint16_t>(id >> 16));
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaPrivateOperation26(std::uint32_t* value) {
  // A null pointer is accepted, and the call still succeeds.
  if (value != nullptr) *value = 0;
  return OXA_SUCCESS;
}
