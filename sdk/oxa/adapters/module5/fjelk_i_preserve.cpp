// Configuration preservation across 40G image updates: the protected-block
// table and its merge of the device's content into a new image, the
// keep-configuration image write, the preserved-fields area (PFA) of flat
// images, and the carrying of the PF allocation and feature configuration.
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_eeprom.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_basedriver.h"
#include "sdk/oxa/adapters/module5/fjelk_i_preserve.h"
#include "sdk/oxa/adapters/module5/fjelk_i_update.h"
#include "sdk/oxa/adapters/module5/fjelk_nvm.h"
#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Moves settings from the running device, or a copy of its content, into a new image. For block
// merging, regions are listed twice, sized from the new image and from the current content; sizes
// must agree before current words go where the new image's own pointers lead. For flat images, a
// type-length-value area is located and bounds-checked, then entries are overwritten in place with
// lengths unchanged. Some routines only edit the caller's buffer, while the flat transition also
// writes the edited area to the device and updates the checksum. The setup routine at the end
// installs the entry points, and its order of assignments matters.
constexpr const char kSource[] = "fjelk_i_preserve.cpp";
// Word that points to the preserved-fields area, used both in an image and on the device. The two
// values may differ, so data is edited at the image's position and written at the device's.
constexpr std::uint32_t kPfaPointerWord = 0x40;
constexpr std::uint32_t kPfSectionWord = 0x48;
constexpr std::uint32_t kPxeVersionWord = 0x32;
constexpr std::uint32_t kSaffrekWord = 0x33;
// TLV types searched for in the preserved-fields area. The end marker is never a valid search
// type, because the walk stops on it.
constexpr std::uint16_t kTlvFeatures = 0;
constexpr std::uint16_t kTlvImmediate = 1;
constexpr std::uint16_t kTlvLan = 15;
constexpr std::uint16_t kTlvManageability = 16;
constexpr std::uint16_t kTlvSan = 17;
constexpr std::uint16_t kTlvEnd = 0xFFFF;
// Boards of this subsystem vendor keep their own OEM technology word.
constexpr std::uint16_t kOemKeepsTechnologyVendor = 0x1590;

// Entries marked as pointers have size 0 here, which asks for the size to be worked out from the
// data they point to. Word 0x33 is the exception: it is the data itself, one word long. The full
// mask 0xFFFF means that preserved data replaces whole words.
constexpr FJELK_PROTECTED_BLOCK kProtectedBlocks[] = {
    {0x17, FJELK_BLOCK_GROUP_BOOT, 1, 0, 0, 0xFFFF, nullptr},
    {0x30, FJELK_BLOCK_GROUP_PXE, 1, 0, 0, 0xFFFF, nullptr},
    {0x31, FJELK_BLOCK_GROUP_PXE, 1, 0, 0, 0xFFFF, nullptr},
    {0x33, FJELK_BLOCK_GROUP_PXE, 0, 0, 1, 0xFFFF, nullptr},
    {0x37, FJELK_BLOCK_GROUP_1000, 1, 0, 0, 0xFFFF, nullptr},
};

// Two pointer values count as "no block" when a size is worked out. The listing and write routines
// test for 0xFFFF alone, so a block whose pointer is 0x7FFF is still listed, with size 0.
bool Absent(std::uint16_t pointer) { return pointer == 0xFFFF || pointer == 0x7FFF; }

// A non-null image selects the buffer and the device is not touched; a null image selects the
// device. Callers use this to run the same logic on either source.
FJELK_STATUS ImageOrDeviceWord(FJELK_HW* hw, std::uint32_t word, std::uint16_t* value,
                               const std::uint16_t* image, std::uint32_t words) {
  if (image != nullptr) {
    // An image pointer can hold a value beyond the buffer, so the index is checked here rather
    // than in each caller.
    if (word >= words) return FJELK_ERR_PARAM;
    *value = image[word];
    return FJELK_SUCCESS;
  }
  // The device read takes a 16-bit word address; without this check the cast would wrap 0x10000 to
  // word 0 and return unrelated data.
  if (word > 0xFFFF) return FJELK_ERR_PARAM;
  return __fjelk_read_nvm_word(hw, static_cast<std::uint16_t>(word), value);
}

// First word of a block: its pointer's value plus the offset, or the word itself.
FJELK_STATUS BlockStart(FJELK_HW* hw, const FJELK_PROTECTED_BLOCK* block, std::uint32_t* start,
                        std::uint16_t* pointer, const std::uint16_t* image, std::uint32_t words) {
  *pointer = 0;
  // A direct block needs no read. The pointer is reported as 0, which cannot be mistaken for the
  // 0xFFFF that the write routine refuses.
  if (!block->is_pointer) {
    *start = block->word;
    return FJELK_SUCCESS;
  }
  // The pointer comes from the same source as the data, so a block may start at different words in
  // two images. The sum is formed in 64 bits; a negative result becomes a huge start, which the
  // callers' range checks reject.
  const FJELK_STATUS status = ImageOrDeviceWord(hw, block->word, pointer, image, words);
  if (status != FJELK_SUCCESS) return status;
  *start = static_cast<std::uint32_t>(static_cast<std::int64_t>(*pointer) + block->offset);
  return FJELK_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Protected blocks

FJELK_STATUS fjelk_get_protected_block_size(FJELK_HW* hw, FJELK_PROTECTED_BLOCK* block,
                                            const std::uint16_t* image, std::uint32_t words) {
  // Fills in block->size in words. With an image, both the pointer and the length word are taken
  // from that image, so the result describes the image's layout and not the device's.
  if (block == nullptr) return FJELK_ERR_PARAM;
  // A size that is already set is kept, and a direct block has no length word to read, so its
  // table size stands.
  if (block->size != 0 || !block->is_pointer) return FJELK_SUCCESS;
  std::uint16_t pointer = 0;
  FJELK_STATUS status = ImageOrDeviceWord(hw, block->word, &pointer, image, words);
  if (status != FJELK_SUCCESS) return status;
  // An absent block is a success with size 0. The keep-configuration write relies on this: it
  // allocates nothing for such a block and still compares its size with the other list.
  if (Absent(pointer)) {
    block->size = 0;
    return FJELK_SUCCESS;
  }
  std::uint16_t value = 0;
  // In these groups the first word counts the words after it, and the block includes that word
  // too. A count of 7 gives a size of 8.
  if (block->group == FJELK_BLOCK_GROUP_PXE || block->group == FJELK_BLOCK_GROUP_1000) {
    status = ImageOrDeviceWord(hw, pointer, &value, image, words);
    if (status == FJELK_SUCCESS) block->size = value + 1u;
  } else if (block->group == FJELK_BLOCK_GROUP_BOOT) {
    // Boot blocks keep their length in the second word, at twice the number of words. A value of
    // 0x200 gives a size of 0x100 words.
    status = ImageOrDeviceWord(hw, pointer + 1u, &value, image, words);
    if (status == FJELK_SUCCESS) block->size = value >> 1;
  } else {
    // A group without a known length rule is refused, so a new pointer entry in the table needs
    // either one of the groups above or a rule of its own here.
    status = FJELK_ERR_PARAM;
  }
  return status;
}

// Works in two modes. With no output array it only counts the matching entries; with one, count
// gives the capacity on entry and the number filled on return. On an error count keeps its old
// value, though some entries may already be written.
FJELK_STATUS fjelk_get_protected_blocks_from_table(FJELK_HW* hw, const FJELK_PROTECTED_BLOCK* table,
                                                   std::uint32_t table_length,
                                                   FJELK_PROTECTED_BLOCK* blocks,
                                                   std::uint16_t* count, std::uint32_t group_mask,
                                                   const std::uint16_t* image, std::uint32_t words) {
  if (table == nullptr || count == nullptr) return FJELK_ERR_PARAM;
  // The capacity is saved up front because count is also the output. In counting mode it has no
  // effect.
  const std::uint32_t room = *count;
  std::uint32_t listed = 0;
  for (std::uint32_t i = 0; i < table_length; ++i) {
    // Group values act as bits, so one mask can select several groups at once.
    if ((table[i].group & group_mask) == 0) continue;
    if (table[i].is_pointer) {
      // The device decides whether a block exists, even when an image is given.
      std::uint16_t pointer = 0;
      const FJELK_STATUS status = __fjelk_read_nvm_word(hw, static_cast<std::uint16_t>(table[i].word), &pointer);
      if (status != FJELK_SUCCESS) return status;
      // Skipping depends on the device pointer alone, so listing an image and listing the current
      // content with the same mask select the same entries, which keeps the two lists matched by
      // index.
      if (pointer == 0xFFFF) continue;
    }
    if (blocks != nullptr) {
      // Checked before the store, so an array that is too short is reported and not overrun.
      if (listed >= room) return FJELK_ERR_RECORD_LIST_SHORT;
      // The size is computed in a copy, which leaves the table reusable for a listing of another
      // image. The copy's data pointer is the table's, null for the built-in table, and the caller
      // must supply storage before reading.
      FJELK_PROTECTED_BLOCK entry = table[i];
      const FJELK_STATUS status = fjelk_get_protected_block_size(hw, &entry, image, words);
      if (status != FJELK_SUCCESS) return status;
      blocks[listed] = entry;
    }
    ++listed;
  }
  *count = static_cast<std::uint16_t>(listed);
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_get_protected_blocks(FJELK_HW* hw, FJELK_PROTECTED_BLOCK* blocks,
                                        std::uint16_t* count, std::uint32_t group_mask,
                                        const std::uint16_t* image, std::uint32_t words) {
  if (count == nullptr) return FJELK_ERR_PARAM;
  // The listing runs on a local copy of the constant table, so nothing done during a call can
  // carry over to the next one.
  FJELK_PROTECTED_BLOCK table[std::size(kProtectedBlocks)];
  std::memcpy(table, kProtectedBlocks, sizeof table);
  return fjelk_get_protected_blocks_from_table(hw, table, std::size(kProtectedBlocks), blocks, count,
                                               group_mask, image, words);
}

// Copies one block into block->data, which the caller must have allocated for block->size words.
// The size has to be worked out beforehand; it is not derived here.
FJELK_STATUS fjelk_read_protected_block(FJELK_HW* hw, FJELK_PROTECTED_BLOCK* block,
                                        const std::uint16_t* image, std::uint32_t words) {
  if (block == nullptr || block->data == nullptr) return FJELK_ERR_PARAM;
  std::uint32_t start = 0;
  std::uint16_t pointer = 0;
  FJELK_STATUS status = BlockStart(hw, block, &start, &pointer, image, words);
  if (status != FJELK_SUCCESS) return status;
  // An empty block reads nothing, and returning here keeps its start, which may come from an
  // absent pointer, out of the range checks.
  if (block->size == 0) return FJELK_SUCCESS;
  if (image != nullptr) {
    // The sum is widened to 64 bits so that a large start cannot wrap round and pass. A block
    // ending exactly at the last image word is accepted.
    if (static_cast<std::uint64_t>(start) + block->size > words) return FJELK_ERR_PARAM;
    std::memcpy(block->data, image + start, block->size * sizeof(std::uint16_t));
    return FJELK_SUCCESS;
  }
  // Two limits apply. A start of 0xFFF0 with size 0x10 ends exactly at 0x10000 and passes. A size
  // of 0x10000 from word 0 would also pass the first test, but as a 16-bit length it would become
  // 0, so the second test refuses it.
  if (static_cast<std::uint64_t>(start) + block->size > 0x10000u || block->size > 0xFFFF) return FJELK_ERR_PARAM;
  std::uint16_t length = static_cast<std::uint16_t>(block->size);
  return __fjelk_read_nvm_buffer(hw, static_cast<std::uint16_t>(start), &length, block->data);
}

FJELK_STATUS fjelk_read_protected_blocks(FJELK_HW* hw, FJELK_PROTECTED_BLOCK* blocks,
                                         std::uint32_t count, const std::uint16_t* image,
                                         std::uint32_t words) {
  // A null array is accepted only together with a count of zero.
  if (blocks == nullptr && count != 0) return FJELK_ERR_PARAM;
  // All records are checked before the first read, so a record without storage fails the call
  // before any buffer is changed.
  for (std::uint32_t i = 0; i < count; ++i)
    if (blocks[i].data == nullptr) return FJELK_ERR_PARAM;
  for (std::uint32_t i = 0; i < count; ++i) {
    const FJELK_STATUS status = fjelk_read_protected_block(hw, &blocks[i], image, words);
    if (status != FJELK_SUCCESS) return status;
  }
  return FJELK_SUCCESS;
}

// Writes block->data to the place that the destination's own pointer gives: into the image if one
// is passed, otherwise straight to the device. That is how preserved content follows a block that
// has moved in the new image.
FJELK_STATUS fjelk_write_protected_block(FJELK_HW* hw, FJELK_PROTECTED_BLOCK* block,
                                         std::uint16_t* image, std::uint32_t words) {
  if (block == nullptr || block->data == nullptr) return FJELK_ERR_PARAM;
  std::uint32_t start = 0;
  std::uint16_t pointer = 0;
  FJELK_STATUS status = BlockStart(hw, block, &start, &pointer, image, words);
  if (status != FJELK_SUCCESS) return status;
  // Without a pointer in the destination there is nowhere to put the block. This is a
  // configuration error and not a skip, so the caller learns that the settings were not carried
  // over.
  if (block->is_pointer && pointer == 0xFFFF) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s: Error. Cannot merge record %d\n", "fjelk_write_protected_block",
                  block->word);
    return FJELK_ERR_CONFIG;
  }
  // Checked for the whole block before the loop, so an image that is too small is refused before
  // any of its words change.
  if (image != nullptr && static_cast<std::uint64_t>(start) + block->size > words) return FJELK_ERR_PARAM;
  for (std::uint32_t i = 0; i < block->size; ++i) {
    const std::uint32_t at = start + i;
    // The device is read at this address even when the target is an image, so the 16-bit limit
    // applies in both cases.
    if (at > 0xFFFF) return FJELK_ERR_PARAM;
    std::uint16_t device = 0;
    status = __fjelk_read_nvm_word(hw, static_cast<std::uint16_t>(at), &device);
    if (status != FJELK_SUCCESS) return status;
    // Mask bits that are set take the preserved data, and clear bits take the device's word at the
    // same address. With mask 0x00FF, device 0x1234 and data 0xABCD the result is 0x12CD. With
    // mask 0xFFFF the data replaces the word.
    std::uint16_t merged = static_cast<std::uint16_t>((device & ~block->preserve_mask) |
                                                      (block->data[i] & block->preserve_mask));
    if (image != nullptr) {
      image[at] = merged;
    } else {
      // Device words are written one at a time, so a failure partway leaves the earlier words of
      // the block already written.
      status = __fjelk_write_nvm_word(hw, at, &merged);
      if (status != FJELK_SUCCESS) return status;
    }
  }
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_write_protected_blocks(FJELK_HW* hw, FJELK_PROTECTED_BLOCK* blocks,
                                          std::uint32_t count, std::uint16_t* image,
                                          std::uint32_t words) {
  if (blocks == nullptr && count != 0) return FJELK_ERR_PARAM;
  // Checking all records first matters more here than for reads: a bad record late in the list
  // would otherwise be found after earlier blocks had been written.
  for (std::uint32_t i = 0; i < count; ++i)
    if (blocks[i].data == nullptr) return FJELK_ERR_PARAM;
  for (std::uint32_t i = 0; i < count; ++i) {
    const FJELK_STATUS status = fjelk_write_protected_block(hw, &blocks[i], image, words);
    if (status != FJELK_SUCCESS) return status;
  }
  return FJELK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Keep-configuration image write

namespace {

// Lists the blocks of one image (or the device) into a fresh array.
OXA_STATUS ListBlocks(FJELK_HW* hw, std::uint32_t group_mask, const std::uint16_t* image,
                      std::uint32_t words, FJELK_PROTECTED_BLOCK** blocks, std::uint16_t* count,
                      bool zero_is_failure, const char* failure) {
  // The first pass only counts, which gives the size of the array that the second pass fills.
  std::uint16_t counted = 0;
  if (fjelk_get_protected_blocks(hw, nullptr, &counted, group_mask, image, words) != FJELK_SUCCESS ||
      (zero_is_failure && counted == 0)) {
    return OXA_STATUS_NOT_IMPLEMENTED;
  }
  *count = counted;
  // Reached only if the caller allows an empty list; the output pointer is left as it was.
  if (counted == 0) return OXA_SUCCESS;
  *blocks = static_cast<FJELK_PROTECTED_BLOCK*>(
      OxaAllocateMemory(sizeof(FJELK_PROTECTED_BLOCK) * counted, kSource, __LINE__));
  if (*blocks == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  // On failure the array stays in the output pointer. The caller owns it from the moment it is
  // allocated and must free it on the error path as well.
  if (fjelk_get_protected_blocks(hw, *blocks, count, group_mask, image, words) != FJELK_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s", failure);
    return FJELK_OXA_EEPROM_READ_FAILED;
  }
  return OXA_SUCCESS;
}

}  // namespace

// Merges the current content into image and, for some update types, writes the result out. The
// current content comes from the buffer current, which must be as long as image, or from the
// device if current is null. Records supplied by the caller serve as both lists; otherwise two
// lists are built here and freed at the end.
OXA_STATUS _OxaFjelkWriteShadowRamImageKeepConfig(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                  std::uint32_t words, BOOLEAN write,
                                                  std::uint16_t* current, std::uint32_t group_mask,
                                                  void* records, std::uint32_t record_count) {
  if (image == nullptr) return FJELK_OXA_EEPROM_IMAGE_BAD;
  std::uint32_t type = 0;
  // The helper takes the image as bytes, hence twice the word count.
  OXA_STATUS status = _OxaFjelkGetRequiredUpdateType(handle, &type, reinterpret_cast<std::uint8_t*>(image),
                                                     words * 2);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't retrieve required update type.\n");
    return status;
  }
  // Type 1 ends here with success: image is neither merged nor written, and flash ownership is
  // never taken.
  if (type == 1) return OXA_SUCCESS;
  // Ownership is held across listing, reading and merging, since these read the device. From here
  // to the release there must be no early return; errors travel in status and the later steps test
  // it.
  status = OxaAcquireFlashOwnership(handle, TRUE);
  if (status != OXA_SUCCESS) return status;

  FJELK_HW* hw = _OxaFjelkHw(handle);
  auto* caller_blocks = static_cast<FJELK_PROTECTED_BLOCK*>(records);
  // With caller records both names refer to the same array, so the size comparison below compares
  // each record with itself and the data pointers are already shared.
  FJELK_PROTECTED_BLOCK* new_blocks = caller_blocks;
  FJELK_PROTECTED_BLOCK* current_blocks = caller_blocks;
  std::uint16_t new_count = static_cast<std::uint16_t>(record_count);
  std::uint16_t current_count = static_cast<std::uint16_t>(record_count);
  bool own_new = false, own_current = false;
  if (caller_blocks == nullptr) {
    // Set before the call, because the list may have been allocated even if the call then fails.
    own_new = true;
    status = ListBlocks(hw, group_mask, image, words, &new_blocks, &new_count, false,
                        "Error: Cannot read new EEPROM blocks!\n");
    if (status == OXA_SUCCESS) {
      own_current = true;
      // An empty list counts as a failure here, so a mask that selects no existing block ends with
      // the not-implemented status and no image write. The new image's list is allowed to be
      // empty, which leaves that decision to this call.
      status = ListBlocks(hw, group_mask, current, current != nullptr ? words : 0, &current_blocks,
                          &current_count, true, "Error: Cannot read current EEPROM blocks!\n");
    }
  }
  // The lists are paired by index from here on, so their counts must match before any element is
  // compared.
  if (status == OXA_SUCCESS && new_count != current_count) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Cannot merge config data with new EEPROM image!\n");
    status = FJELK_OXA_CANNOT_MERGE;
  }
  for (std::uint32_t i = 0; status == OXA_SUCCESS && i < current_count; ++i) {
    // A preserved block must fill its new place exactly. If the image has room for 8 words and the
    // current block has 12, copying would run over whatever follows, so the whole merge is given
    // up before the image changes.
    if (new_blocks[i].size != current_blocks[i].size) {
      OxaDebugPrint(FJELK_DEBUG_EEPROM, "Block size mismatch at block %d!\n", i);
      status = FJELK_OXA_CANNOT_MERGE;
    }
  }
  // Data arrays this routine allocates; caller records keep theirs.
  std::uint16_t** allocated = nullptr;
  // This array is the owner of the data buffers. Records only borrow from it, so one loop at the
  // end can release them, whichever step failed.
  if (status == OXA_SUCCESS && current_count != 0) {
    allocated = static_cast<std::uint16_t**>(
        OxaAllocateMemory(sizeof(std::uint16_t*) * current_count, kSource, __LINE__));
    if (allocated == nullptr) status = OXA_STATUS_BUFFER_TOO_SMALL;
  }
  for (std::uint32_t i = 0; status == OXA_SUCCESS && i < current_count; ++i) {
    // Empty blocks get no buffer of their own; they receive the shared placeholder further down.
    if (current_blocks[i].size == 0) continue;
    allocated[i] = static_cast<std::uint16_t*>(
        OxaAllocateMemory(sizeof(std::uint16_t) * current_blocks[i].size, kSource, __LINE__));
    if (allocated[i] == nullptr) status = OXA_STATUS_BUFFER_TOO_SMALL;
    current_blocks[i].data = allocated[i];
  }
  if (status == OXA_SUCCESS) {
    // Empty blocks get a placeholder so the all-records-have-data rule holds.
    static std::uint16_t empty = 0;
    // The batch read and write refuse a record with null data even if its size is 0. One shared
    // word is enough, because a block of size 0 never reads or writes it.
    for (std::uint32_t i = 0; i < current_count; ++i)
      if (current_blocks[i].data == nullptr) current_blocks[i].data = &empty;
    // Locations come from the current content here, and from the new image in the write that
    // follows.
    if (fjelk_read_protected_blocks(hw, current_blocks, current_count, current,
                                    current != nullptr ? words : 0) != FJELK_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_EEPROM, "Error: Cannot read current EEPROM blocks content!\n");
      status = FJELK_OXA_EEPROM_READ_FAILED;
    }
  }
  if (status == OXA_SUCCESS) {
    // This hand-over is the merge itself: the new records keep the new image's positions and sizes
    // but now supply the current content. The buffers are shared, so they must outlive the write.
    for (std::uint32_t i = 0; i < current_count; ++i) new_blocks[i].data = current_blocks[i].data;
    if (fjelk_write_protected_blocks(hw, new_blocks, new_count, image, words) != FJELK_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_EEPROM, "Error: Cannot write current EEPROM blocks content!\n");
      status = FJELK_OXA_EEPROM_READ_FAILED;
    }
  }
  (void)OxaReleaseFlashOwnership(handle);

  // Ownership has already been released at this point, so the steps below run without this routine
  // holding it.
  if (status == OXA_SUCCESS) {
    // Type 3 edits further fields in the image buffer and does not write it out, whatever the
    // write argument says.
    if (type == 3) {
      // Runs after the block merge and on the same buffer, with the same group mask deciding
      // whether it does anything.
      status = _OxaFjelkKeepConfigInTransitionToFlat(handle, image, words, current, group_mask);
    } else if (write == 1 && type != 4) {
      status = OxaWriteSharedEepromImage(handle, image, words, FALSE, 1, current);
    }
  }

  if (allocated != nullptr) {
    // The loop uses the count of the current list, the same value that sized the owner array.
    for (std::uint32_t i = 0; i < current_count; ++i) OxaFreeMemory(allocated[i], kSource, __LINE__);
    OxaFreeMemory(allocated, kSource, __LINE__);
  }
  if (caller_blocks == nullptr) {
    // Records built here do not outlive the call.
    if (own_new && new_blocks != nullptr) OxaFreeMemory(new_blocks, kSource, __LINE__);
    // The two lists are separate allocations if built here. Their data pointers need no freeing of
    // their own, because the buffers were released through the owner array above.
    if (own_current && current_blocks != nullptr) OxaFreeMemory(current_blocks, kSource, __LINE__);
  } else {
    // Caller records keep no pointer to the arrays freed above.
    for (std::uint32_t i = 0; i < current_count; ++i) caller_blocks[i].data = nullptr;
  }
  return status;
}

// ---------------------------------------------------------------------------
// Preserved-fields area

OXA_STATUS _OxaFjelkLocatePfa(const std::uint16_t* image, std::uint32_t words, std::uint16_t** pfa,
                              std::uint32_t* pfa_words) {
  // The test is <= because word 0x40 itself must exist: an image needs at least 0x41 words.
  if (image == nullptr || words <= kPfaPointerWord) return FJELK_OXA_EEPROM_IMAGE_BAD;
  const std::uint32_t at = image[kPfaPointerWord];
  // The order matters: the length word may be read only after the position is known to lie inside
  // the image. The length includes its own word, so with 0x1000 image words and an area at 0xF00,
  // a length of 0x100 just fits and 0x101 is refused.
  if (at == 0 || at >= words || static_cast<std::uint64_t>(at) + image[at] > words || image[at] == 0) {
    return FJELK_OXA_EEPROM_IMAGE_BAD;
  }
  *pfa = const_cast<std::uint16_t*>(image) + at;
  *pfa_words = image[at];
  return OXA_SUCCESS;
}

// Returns the offset of the entry's type word, counted from the start of the area. The length word
// follows it and the data starts at position + 2, which the callers in this group rely on. A type
// that is not found and a damaged area give different status codes.
OXA_STATUS _OxaFjelkFindPfaTlv(std::uint16_t type, const std::uint16_t* pfa, std::uint32_t pfa_words,
                               std::uint32_t* position, std::uint32_t* length) {
  if (type == kTlvEnd || pfa == nullptr || position == nullptr || length == nullptr) return OXA_INVALID_PARAMETER;
  // The smaller of the stored length and the caller's length bounds the walk, so neither alone can
  // lead it past the end.
  const std::uint32_t limit = pfa[0] < pfa_words ? pfa[0] : pfa_words;
  std::uint32_t at = 1;
  // Word 0 is the area's length, so entries start at 1. Both header words, type and length, must
  // lie inside the limit before they are read.
  while (at + 1 < limit) {
    const std::uint16_t tlv_type = pfa[at];
    if (tlv_type == kTlvEnd) return OXA_INVALID_PARAMETER;
    const std::uint16_t tlv_length = pfa[at + 1];
    // An empty entry, or one as long as the whole area, means that the chain cannot be followed,
    // so the area is reported as bad and not as lacking the type.
    if (tlv_length == 0 || tlv_length >= limit) return FJELK_OXA_EEPROM_IMAGE_BAD;
    if (tlv_type == type) {
      // The data must lie inside the area.
      if (at + 2u + tlv_length > limit) return FJELK_OXA_EEPROM_IMAGE_BAD;
      *position = at;
      *length = tlv_length;
      return OXA_SUCCESS;
    }
    // Skips the two header words and the data. An entry at 1 with length 4 occupies words 1 to 6,
    // so the next starts at 7.
    at += tlv_length + 2u;
  }
  return OXA_INVALID_PARAMETER;
}

namespace {

// Walks the (id, value) pairs of TLV 1 and sets the value of a matching id.
OXA_STATUS SetImmediate(std::uint16_t* pfa, std::uint32_t position, std::uint32_t length,
                        std::uint16_t field, std::uint16_t value) {
  // The pairs lie behind the type word, the length word and one leading word that holds the amount
  // in use.
  std::uint16_t* data = pfa + position + 2;
  // The first data word counts the words in use, itself included, and is capped by the entry's
  // length. With 5 in use, pairs sit at words 1-2 and 3-4 and the loop ends at 5.
  const std::uint32_t used = data[0] < length ? data[0] : length;
  for (std::uint32_t k = 1; k + 1 < used; k += 2) {
    // An id of 0xFFFF marks the first unused pair. Nothing after it is searched, so an id stored
    // further on counts as missing.
    if (data[k] == 0xFFFF) {
      OxaDebugPrint(FJELK_DEBUG_EEPROM, "Immediate field area is not fully filled.\n");
      break;
    }
    if (data[k] == field) {
      // Only an existing pair is updated. Adding one would change the lengths, which the rest of
      // the area depends on.
      data[k + 1] = value;
      return OXA_SUCCESS;
    }
  }
  OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can't find apropriate Immediate Field for MAC address.\n");
  return OXA_INVALID_PARAMETER;
}

// Gives the entry type and the number of words per address. A stride of 0 means that the address
// is not a table row but is spread over immediate fields, one per word.
bool MacTlv(std::uint32_t kind, std::uint16_t* type, std::uint32_t* stride) {
  switch (kind) {
    case FJELK_MAC_SAN: *type = kTlvSan; *stride = 3; return true;
    case FJELK_MAC_MANAGEABILITY: *type = kTlvManageability; *stride = 3; return true;
    case FJELK_MAC_LAN: *type = kTlvLan; *stride = 4; return true;
    case FJELK_MAC_PORT:
    case FJELK_MAC_PCIE_SERIAL: *type = kTlvImmediate; *stride = 0; return true;
    default: return false;
  }
}

}  // namespace

// For setting a single field. Callers that already hold the position of the immediate entry use
// the inner routine directly and save the search.
OXA_STATUS _OxaFjelkSetPfaImmediateField(std::uint16_t* pfa, std::uint32_t pfa_words,
                                         std::uint16_t field, std::uint16_t value) {
  std::uint32_t position = 0, length = 0;
  const OXA_STATUS status = _OxaFjelkFindPfaTlv(kTlvImmediate, pfa, pfa_words, &position, &length);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can't find Immediate field in specified PFA module.\n");
    return status;
  }
  return SetImmediate(pfa, position, length, field, value);
}

OXA_STATUS _OxaFjelkWriteMacToPfa(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                  std::uint32_t index, std::uint16_t* pfa, std::uint32_t pfa_words) {
  std::uint16_t type = 0;
  std::uint32_t stride = 0;
  // Kinds without a place in the area are refused before the device is read.
  if (!MacTlv(kind, &type, &stride)) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "There is no place in PFA for selected MAC address.\n");
    return OXA_INVALID_PARAMETER;
  }
  std::uint32_t position = 0, length = 0;
  OXA_STATUS status = _OxaFjelkFindPfaTlv(type, pfa, pfa_words, &position, &length);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "There is no such section in PFA.\n");
    return status;
  }
  std::uint8_t address[6] = {};
  // The address is read only after its destination entry is known to exist, and the area is still
  // unchanged if the read fails.
  status = _OxaFjelkReadMacByIndex(handle, kind, address, index);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can't read selected MAC address.\n");
    return status;
  }
  std::uint16_t words[4] = {};
  // The first byte goes into the low half of each word, so bytes 00 11 give 0x1100. The fourth
  // word stays 0 and serves as padding for the 4-word rows.
  for (std::uint32_t i = 0; i < 3; ++i) words[i] = static_cast<std::uint16_t>(address[2 * i] | address[2 * i + 1] << 8);
  if (stride == 0) {
    const std::uint16_t base = kind == FJELK_MAC_PORT ? FJELK_IMMEDIATE_PORT_MAC : FJELK_IMMEDIATE_SERIAL_MAC;
    for (std::uint32_t i = 0; i < 3; ++i) {
      // The id is formed from the base, the address index and the word number, so one address
      // needs three matching pairs. If a later pair is missing, the earlier words have already
      // been replaced.
      status = SetImmediate(pfa, position, length, FjelkImmediateMacFieldId(base, index, i), words[i]);
      if (status != OXA_SUCCESS) return status;
    }
    return OXA_SUCCESS;
  }
  // The last word of the row must lie inside the entry. For index 1 and stride 4 that is word 7,
  // so a length of at least 8 is needed. The 64-bit product keeps a large index from wrapping into
  // range.
  const std::uint64_t last = static_cast<std::uint64_t>(index) * stride + stride - 1;
  if (last >= length) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Pointed MAC address is out of TLV.\n");
    return OXA_INVALID_PARAMETER;
  }
  // Rows follow each other without gaps after the two header words. A 4-word row ends with the
  // zero padding word.
  for (std::uint32_t i = 0; i < stride; ++i) pfa[position + 2 + index * stride + i] = words[i];
  return OXA_SUCCESS;
}

// Copies a whole address table in one read, unlike the routine above, which places one address. It
// serves the kinds for which the address helper can give a table position on the device.
OXA_STATUS _OxaFjelkCopyMacTableToPfa(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                      std::uint16_t* pfa, std::uint32_t pfa_words) {
  std::uint16_t type = 0;
  std::uint32_t stride = 0;
  if (!MacTlv(kind, &type, &stride)) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "There is no place in PFA for selected MAC address.\n");
    return OXA_INVALID_PARAMETER;
  }
  std::uint32_t position = 0, length = 0;
  OXA_STATUS status = _OxaFjelkFindPfaTlv(type, pfa, pfa_words, &position, &length);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "There is no such section in PFA.\n");
    return status;
  }
  std::uint32_t table = 0;
  status = _OxaFjelkGetMacAddressWordOffset(handle, kind, 0, &table, nullptr, nullptr, 0);
  // Position 0 is refused as well as a failed lookup, because the length word is read from the
  // word before the table.
  if (status != OXA_SUCCESS || table == 0) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can't get MAC address table ofset from device.\n");
    return status != OXA_SUCCESS ? status : FJELK_OXA_EEPROM_IMAGE_BAD;
  }
  std::uint16_t table_length = 0;
  status = OxaReadEeprom16(handle, table - 1, &table_length);
  if (status != OXA_SUCCESS) return status;
  // The device's table must be exactly as long as the image's entry. A longer one would run into
  // the next entry, and a shorter one would leave image values mixed with device values.
  if (table_length != length) return FJELK_OXA_EEPROM_IMAGE_BAD;
  return OxaReadEepromBuffer16(handle, table, length, pfa + position + 2);
}

// Updates features that the image already lists with the device's settings. Features known only to
// the device are dropped, and those known only to the image keep the image's values.
OXA_STATUS _OxaFjelkCopyFeatureConfigFromDeviceToPfaBuffer(OXA_ADAPTER_HANDLE handle,
                                                           std::uint16_t* pfa,
                                                           std::uint32_t pfa_words) {
  std::uint32_t position = 0, length = 0;
  OXA_STATUS status = _OxaFjelkFindPfaTlv(kTlvFeatures, pfa, pfa_words, &position, &length);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can't find Feature Config in PFA from image.\n");
    return status;
  }
  std::uint32_t count = 0;
  // Called without a buffer, the routine supplies just the count; the second call below fills the
  // allocated list.
  status = _OxaFjelkReadFeatureConfigList(handle, nullptr, &count);
  // A device without feature configuration has nothing to carry over, so this counts as success
  // and the image's settings remain.
  if (status == FJELK_OXA_FEATURE_NOT_ENABLED) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "No features to preserve.\n");
    return OXA_SUCCESS;
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "No preservation of Feature Configuration on device.\n");
    return status;
  }
  if (count == 0) return OXA_SUCCESS;
  auto* items = static_cast<std::uint8_t*>(OxaAllocateMemory(4 * count, kSource, __LINE__));
  if (items == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  status = _OxaFjelkReadFeatureConfigList(handle, items, &count);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can' read feature configuration from device.\n");
  } else {
    // An entry takes two words, and four words of the length are left out of the search. A length
    // of 24 gives 10 entries. Below 4 the result is 0, since the unsigned subtraction would wrap
    // to a huge number.
    const std::uint32_t entries = length >= 4 ? (length - 4) / 2 : 0;
    auto* data = reinterpret_cast<std::uint8_t*>(pfa + position + 2);
    for (std::uint32_t i = 0; i < count; ++i) {
      for (std::uint32_t e = 0; e < entries; ++e) {
        // Each item is 4 bytes and the first two are its id. Copying all four below leaves the id
        // as it was and replaces the setting after it. The search stops at the first match.
        if (std::memcmp(data + 4 * e, items + 4 * i, 2) == 0) {
          std::memcpy(data + 4 * e, items + 4 * i, 4);
          break;
        }
      }
    }
  }
  // Reached on both the failed read and the finished merge, so the list is released once in either
  // case.
  OxaFreeMemory(items, kSource, __LINE__);
  return status;
}

// Puts two words that used to have fixed places into immediate fields of a flat image. Only the
// image buffer changes. A value comes from current if that buffer covers the word, otherwise from
// the device.
OXA_STATUS _OxaFjelkKeepConfigInTransitionToFlat(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                 std::uint32_t words, const std::uint16_t* current,
                                                 std::uint32_t group_mask) {
  // Both words belong to the PXE group, so a caller that does not keep this group gets success and
  // an unchanged image.
  if ((group_mask & FJELK_BLOCK_GROUP_PXE) == 0) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Don't preserve PXE version and SAFFREK capabilities.\n");
    return OXA_SUCCESS;
  }
  std::uint16_t* pfa = nullptr;
  std::uint32_t pfa_words = 0;
  OXA_STATUS status = _OxaFjelkLocatePfa(image, words, &pfa, &pfa_words);
  if (status != OXA_SUCCESS) return status;
  const struct {
    std::uint32_t word;
    std::uint16_t field;
    const char* failure;
  } kFields[] = {{kPxeVersionWord, FJELK_PFA_PXE_VERSION_FIELD, "Can't read PXE version from device.\n"},
                 {kSaffrekWord, FJELK_PFA_SAFFREK_FIELD, "Can't read SAFFREK capabilities from device.\n"}};
  // Both fields must already exist in the image's area. A missing one stops the loop, and a field
  // handled before it keeps its new value.
  for (const auto& f : kFields) {
    std::uint16_t value = 0;
    if (current != nullptr && f.word < words) {
      value = current[f.word];
    } else {
      status = OxaReadEeprom16(handle, f.word, &value);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s", f.failure);
        return status;
      }
    }
    status = _OxaFjelkSetPfaImmediateField(pfa, pfa_words, f.field, value);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

// First edits the area inside the caller's image, then writes that area alone to the device. Each
// step has to succeed before the next, so a failed lookup or copy returns before anything is
// written to the device.
OXA_STATUS _OxaFjelkPreserveFieldsInTransitionToFlat(OXA_ADAPTER_HANDLE handle,
                                                     std::uint32_t options, std::uint16_t* image,
                                                     std::uint32_t words) {
  std::uint16_t* pfa = nullptr;
  std::uint32_t pfa_words = 0;
  OXA_STATUS status = _OxaFjelkLocatePfa(image, words, &pfa, &pfa_words);
  if (status != OXA_SUCCESS) return status;
  // Addresses are kept unless the caller opts out. Without preservation the image's own address
  // fields go to the device with the rest of the area.
  if ((options & FJELK_UPDATE_NO_MAC_PRESERVATION) == 0) {
    status = _OxaFjelkWriteMacToPfa(handle, FJELK_MAC_PCIE_SERIAL, 0, pfa, pfa_words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can't preserve Serial MAC address.\n");
      return status;
    }
    // Four port addresses are required; if the image lacks the fields for one of them, the
    // transition is abandoned.
    for (std::uint32_t port = 0; port < 4; ++port) {
      status = _OxaFjelkWriteMacToPfa(handle, FJELK_MAC_PORT, port, pfa, pfa_words);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can't preserve Port MAC addresses.\n");
        return status;
      }
    }
    status = _OxaFjelkCopyMacTableToPfa(handle, FJELK_MAC_LAN, pfa, pfa_words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can't preserve PF MAC addresses.\n");
      return status;
    }
    status = _OxaFjelkCopyMacTableToPfa(handle, FJELK_MAC_MANAGEABILITY, pfa, pfa_words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't preserve Manageability MAC addresses.\n");
      return status;
    }
    status = _OxaFjelkCopyMacTableToPfa(handle, FJELK_MAC_SAN, pfa, pfa_words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can't preserve SAN MAC addresses.\n");
      return status;
    }
  }
  // Independent of the address option: either part can be left out by itself, and the area is
  // still written afterwards.
  if ((options & FJELK_UPDATE_NO_FEATURE_CONFIG) == 0) {
    status = _OxaFjelkCopyFeatureConfigFromDeviceToPfaBuffer(handle, pfa, pfa_words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can't preserve Feature Configuration.\n");
      return status;
    }
  }
  // The area goes where the device's word 0x40 points, and must fit in its
  // Shadow RAM.
  std::uint16_t device_pfa = 0;
  status = OxaReadEeprom16(handle, kPfaPointerWord, &device_pfa);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can't read PFA offset from device.\n");
    return status;
  }
  std::uint32_t shadow_words = 0;
  status = OxaGetEepromSize(handle, &shadow_words);
  if (status != OXA_SUCCESS) return status;
  // The values 0 and 0xFFFF do not count as usable pointers. The area must also fit completely:
  // 0x1000 words at 0x7000 just fit a Shadow RAM of 0x8000 words.
  if (device_pfa == 0 || device_pfa == 0xFFFF ||
      static_cast<std::uint64_t>(device_pfa) + pfa_words > shadow_words) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can't write PFA to Shadow RAM.\n");
    return FJELK_OXA_EEPROM_IMAGE_BAD;
  }
  status = OxaWriteEepromBuffer16(handle, device_pfa, pfa_words, pfa);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can't write PFA to Shadow RAM.\n");
    return status;
  }
  // Must follow the area write, since the words just written change the content that the checksum
  // is computed over.
  status = OxaUpdateEepromChecksum(handle);
  if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_EEPROM, "Can't commit Shadowe RAM with PFA to flash.\n");
  return status;
}

// The counterpart for structured images needs no area lookup. Only addresses are carried here,
// into the image buffer, and an opt-out leaves the buffer untouched.
OXA_STATUS _OxaFjelkPreserveFieldsInTransitionToStructured(OXA_ADAPTER_HANDLE handle,
                                                           std::uint32_t options,
                                                           std::uint16_t* image,
                                                           std::uint32_t words) {
  if ((options & FJELK_UPDATE_NO_MAC_PRESERVATION) != 0) return OXA_SUCCESS;
  const OXA_STATUS status = _OxaFjelkWriteMacAddressToImage(handle, image, words);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "%s: Can not update image to write",
                  "_OxaFjelkPreserveFieldsInTransitionToStructured");
  }
  return status;
}

// ---------------------------------------------------------------------------
// PF allocation, OEM technology word and feature configuration

OXA_STATUS _OxaFjelkPreserveMfpConfiguration(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                             std::uint32_t words) {
  // Preservation reads the current allocation from the device, which this mode does not support,
  // so the call ends before the image is examined.
  if (_OxaFjelkIsBlankFlashMode(handle)) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM,
                  "Error: MFP configuration preservation not supported in Flash Blank mode.\n");
    return FJELK_OXA_FEATURE_NOT_ENABLED;
  }
  OxaDebugPrint(FJELK_DEBUG_EEPROM, "Preserving PF Allocation and OEM Technology fields.\n");
  if (image == nullptr || words <= kPfSectionWord) return FJELK_OXA_EEPROM_IMAGE_BAD;
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  std::uint16_t device_section = 0;
  OXA_STATUS status = OxaReadEeprom16(handle, kPfSectionWord, &device_section);
  if (status != OXA_SUCCESS) return status;
  const std::uint32_t image_section = image[kPfSectionWord];
  // Both conditions must hold for the image to keep its own technology word; a match on the vendor
  // alone is not enough.
  const bool oem_keeps = record->MacType == FJELK_OXA_MAC_DERVOSK &&
                         record->SubsystemVendorId == kOemKeepsTechnologyVendor;
  if (!oem_keeps) {
    if (image_section + 4 >= words) return FJELK_OXA_EEPROM_IMAGE_BAD;
    // The word sits 4 words into the section. Image and device may place the section differently,
    // so each side uses its own section pointer.
    status = OxaReadEeprom16(handle, device_section + 4u, &image[image_section + 4]);
    if (status != OXA_SUCCESS) return status;
  }
  if (image_section + 5 >= words) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Error: Incorrect pointer to PF allocations.\n");
    return FJELK_OXA_EEPROM_IMAGE_BAD;
  }
  // The value at section + 5 is relative to its own position. With the section at 0x100 and 0x20
  // stored at 0x105, the list starts at 0x125.
  const std::uint32_t image_list = image_section + 5 + image[image_section + 5];
  // The list begins with its length, so length + 1 words must fit. The position is checked first,
  // because the length is read from it.
  if (image_list >= words || static_cast<std::uint64_t>(image_list) + image[image_list] + 1 > words) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Error: Incorrect pointer to PF allocations.\n");
    return FJELK_OXA_EEPROM_IMAGE_BAD;
  }
  std::uint16_t relative = 0, device_length = 0;
  status = OxaReadEeprom16(handle, device_section + 5u, &relative);
  // Resolved in the same self-relative way as the image's list, but from the device's section. The
  // value is used only if the read before it succeeded.
  const std::uint32_t device_list = device_section + 5u + relative;
  if (status == OXA_SUCCESS) status = OxaReadEeprom16(handle, device_list, &device_length);
  if (status != OXA_SUCCESS) return status;
  // Entries are copied only between lists of equal length, so the image's length word stays valid.
  // On a mismatch the image keeps its own list, and the status is still success.
  if (image[image_list] == device_length) {
    if (device_length != 0) {
      status = OxaReadEepromBuffer16(handle, device_list + 1, device_length, &image[image_list + 1]);
    }
  } else {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Error: Can not preserve PF allocations, size mismatch.\n");
  }
  return status;
}

// Merges settings by feature id into the list held by the image: the device's list is read, then
// the image's, matching entries are changed in a work copy, and the copy is written back to the
// buffer. The device is only read.
OXA_STATUS _OxaFjelkPreserveFeatureConfig(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                          std::uint32_t words) {
  std::uint32_t device_count = 0;
  OXA_STATUS status = _OxaFjelkReadFeatureConfigList(handle, nullptr, &device_count);
  // Here the status is passed on, so the caller can tell that the device has no feature
  // configuration; the routine that fills the preserved-fields area reports success instead.
  if (status == FJELK_OXA_FEATURE_NOT_ENABLED) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Info: Feature Configuration pointer not set on device.\n");
    return status;
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Error: Read of Feature Configuration on device fail.\n");
    return status;
  }
  if (device_count == 0) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Warning: Empty list of Feature Configuration on device.\n");
    return OXA_SUCCESS;
  }
  auto* device_items = static_cast<std::uint8_t*>(OxaAllocateMemory(4 * device_count, kSource, __LINE__));
  if (device_items == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  std::uint8_t* image_items = nullptr;
  std::uint32_t image_count = 0;
  // From here on errors are kept in status instead of returned, so that both lists reach the
  // release at the end.
  status = _OxaFjelkReadFeatureConfigList(handle, device_items, &device_count);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_EEPROM, "Error: Cannot read ANVM Feature Configuration from device.\n");
  }
  if (status == OXA_SUCCESS) {
    status = _OxaFjelkReadFeatureConfigListFromBuffer(handle, image, words, nullptr, &image_count);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_EEPROM, "No preservation of Feature Configuration in image.\n");
      const FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
      // An image without the list is normally an error. During a layout transition it is accepted:
      // the zero count skips the merge and the image stays as it is.
      if (family != nullptr && family->layout_transition != 0) {
        OxaDebugPrint(FJELK_DEBUG_EEPROM, "But there can be no such feature during transition.\n");
        image_count = 0;
        status = OXA_SUCCESS;
      }
    }
  }
  if (status == OXA_SUCCESS && image_count != 0) {
    image_items = static_cast<std::uint8_t*>(OxaAllocateMemory(4 * image_count, kSource, __LINE__));
    if (image_items == nullptr) status = OXA_STATUS_BUFFER_TOO_SMALL;
    if (status == OXA_SUCCESS) {
      status = _OxaFjelkReadFeatureConfigListFromBuffer(handle, image, words, image_items, &image_count);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_EEPROM, "Error: Cannot read ANVM Feature Configuration from image.\n");
      }
    }
    if (status == OXA_SUCCESS) {
      for (std::uint32_t d = 0; d < device_count; ++d) {
        for (std::uint32_t i = 0; i < image_count; ++i) {
          // Items are matched on their first two bytes, and only the last two are copied. An item
          // with id 5 in both lists takes the device's setting; ids that only one side has cause
          // no change.
          if (std::memcmp(image_items + 4 * i, device_items + 4 * d, 2) == 0) {
            std::memcpy(image_items + 4 * i + 2, device_items + 4 * d + 2, 2);
            break;
          }
        }
      }
      // The list goes back with the image's own count, so its size is the same as before the
      // merge.
      status = _OxaFjelkWriteFeatureConfigListToBuffer(handle, image, words, image_items, image_count);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_EEPROM, "Error: Feature Configuration preservation failed.\n");
      }
    }
  }
  OxaFreeMemory(image_items, kSource, __LINE__);
  OxaFreeMemory(device_items, kSource, __LINE__);
  return status;
}

// ---------------------------------------------------------------------------
// Operation table

void _OxaFjelkSetupPreservationOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t /*init_flags*/) {
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(record);
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  using O = OXA_ADAPTER_OPERATIONS;
  // The flags come from the record; the parameter is not used.
  const std::uint32_t flags = record->InitFlags;
  const bool eeprom = (flags & FJELK_INIT_EEPROM) != 0;
  const bool flash = (flags & FJELK_INIT_FLASH) != 0;
  const bool blank = _OxaFjelkIsBlankFlashMode(handle) != 0;
  const FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  // The family record may be missing, which counts as debug mode off.
  const bool debug = family != nullptr && family->debug_mode != 0;
  const bool roskim = record->MacType == FJELK_OXA_MAC_ROSKIM;

  if (eeprom) {
    _OxaSetOperation<&O::ReadMacAddressFromEeprom>(ops, _OxaFjelkReadMacAddressFromEeprom);
    _OxaSetOperation<&O::WriteMacAddressToEeprom>(ops, _OxaFjelkWriteMacAddressToEeprom);
    _OxaSetOperation<&O::GetMacAddressOffset>(ops, _OxaFjelkReadMacAddressByIndex);
    _OxaSetOperation<&O::WriteMacAddressByIndex>(
        ops, blank ? _OxaFjelkBlankFlashWriteMacAddressByIndex : _OxaFjelkWriteMacAddressByIndex);
    _OxaSetOperation<&O::WriteEepromImageKeepConfig>(ops, _OxaFjelkWriteShadowRamImageKeepConfig);
    // Installed only in blank mode. The base-driver block further down assigns the same slot again
    // if that mode is active.
    if (blank) _OxaSetOperation<&O::UpdateEepromChecksum>(ops, _OxaFjelkBlankFlashUpdateChecksum);
  }
  // Direct flash writers are installed only in blank or debug mode; otherwise these slots are left
  // as they were.
  if (flash && (blank || debug)) {
    // This chip has its own routines for size, erase and write. The other chips get only the write
    // routines here and keep the size and erase slots already in the table.
    if (roskim) {
      _OxaSetOperation<&O::GetFlashSize>(ops, _OxaCrellGetFlashSize);
      _OxaSetOperation<&O::EraseFlashImage>(ops, _OxaCrellEraseFlashImage);
      _OxaSetOperation<&O::WriteFlashImage>(ops, _OxaCrellWriteFlashImage);
      _OxaSetOperation<&O::WriteFlashImageEx>(ops, _OxaCrellWriteFlashImageEx);
      // Outside blank mode the normal image writer keeps this slot.
      if (blank) _OxaSetOperation<&O::WriteSharedFlashImageEx>(ops, _OxaCrellWriteFlashImageEx);
    } else {
      _OxaSetOperation<&O::WriteFlashImage>(ops, _OxaFjelkWriteFlashImage);
      _OxaSetOperation<&O::WriteFlashImageEx>(ops, _OxaFjelkWriteFlashImageEx);
      if (blank) _OxaSetOperation<&O::WriteSharedFlashImageEx>(ops, _OxaFjelkWriteFlashImageEx);
    }
  }
  // In base-driver mode the operating system's driver does every NVM access:
  // its routines end the EEPROM and flash rows, whatever the NVM state.
  if (_OxaFjelkIsBaseDriverMode(handle)) {
    if (eeprom) {
      _OxaSetOperation<&O::ReadEeprom16>(ops, _OxaFjelkBaseDriverReadEeprom16);
      _OxaSetOperation<&O::ReadEepromBuffer16>(ops, _OxaFjelkBaseDriverReadEepromBuffer16);
      _OxaSetOperation<&O::WriteEeprom16>(ops, _OxaFjelkBaseDriverWriteEeprom16);
      _OxaSetOperation<&O::WriteEepromBuffer16>(ops, _OxaFjelkBaseDriverWriteShadowRamBuffer16);
      _OxaSetOperation<&O::UpdateEepromChecksum>(ops, _OxaFjelkBaseDriverUpdateEepromChecksum);
      _OxaSetOperation<&O::VerifyEepromChecksum>(ops, _OxaFjelkBaseDriverVerifyShadowRamSwChecksum);
      _OxaSetOperation<&O::WriteSharedEepromImage>(ops, _OxaFjelkBaseDriverWriteSharedEepromImage);
    }
    if (flash) {
      _OxaSetOperation<&O::ReadFlash32>(ops, _OxaFjelkBaseDriverReadFlash32);
      _OxaSetOperation<&O::ReadFlash16>(ops, _OxaFjelkBaseDriverReadFlash16);
      _OxaSetOperation<&O::ReadFlash8>(ops, _OxaFjelkBaseDriverReadFlash8);
      _OxaSetOperation<&O::ReadFlashImage>(ops, _OxaFjelkBaseDriverReadFlashImage);
      _OxaSetOperation<&O::ReadFlashModule>(ops, _OxaFjelkBaseDriverReadFlashModule);
      // The chip distinction is repeated here because this assignment follows the one in the block
      // above and would otherwise lose the chip's own size routine.
      _OxaSetOperation<&O::GetFlashSize>(ops, roskim ? _OxaCrellBaseDriverGetFlashSize : _OxaFjelkBaseDriverGetFlashSize);
      _OxaSetOperation<&O::AcquireFlashOwnership>(ops, _OxaFjelkBaseDriverAcquireFlashOwnership);
      _OxaSetOperation<&O::ReleaseFlashOwnership>(ops, _OxaFjelkBaseDriverReleaseFlashOwnership);
      _OxaSetOperation<&O::ReadFlashThroughBaseDriver>(ops, _OxaFjelkBaseDriverReadInfo);
      _OxaSetOperation<&O::UpdateFlashModule>(ops, _OxaFjelkBaseDriverUpdateFlashModule);
    }
  }
  // The private table is optional and is filled regardless of the EEPROM and flash flags.
  if (OXA_PRIVATE_OPERATIONS* priv = record->PrivateOperations) {
    _OxaSetOperation<&OXA_PRIVATE_OPERATIONS::PreserveFeatureConfiguration>(*priv, _OxaFjelkPreserveFeatureConfig);
  }
}
