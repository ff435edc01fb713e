// The 100G adapter module's flash: module map, flash description, ownership
// and reads through the firmware.
#include "sdk/oxa/adapters/module7/norl_flash.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_flash_spi.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_status.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "norl_flash.cpp";
constexpr std::uint32_t kFlashMask = NORL_DEBUG_FLASH;
// Compared with two sources in ReadWasBusy: the upper half of the window status register and the
// admin queue's last send status.
constexpr std::uint32_t kBusyReturnCode = NORL_AQ_RC_EBUSY;
// Spacing in bytes of the progress reports. The dword reader hits every multiple, since 10000
// divides by 4; the page reader reports only where a page also starts on a multiple.
constexpr std::uint32_t kProgressStep = 10000;

// Where a flash module of the family is described in the Shadow RAM.
struct ModuleRow {
  OXA_FLASH_MODULE_ID id;
  // Word index, not a byte offset: in a Shadow RAM bank the word lies at twice this value, so 0x44
  // is byte 0x88.
  std::uint16_t pointer_word;
  // Index of the word that holds the size of one copy, counted in flash sectors.
  std::uint16_t size_word;
  std::uint16_t bank_bit;   // in word 0: the active copy is the second one
  // Used in debug output only; the leading blank lets it follow the id directly in the format
  // string.
  const char* name;
};

// The Shadow RAM has no row because it is not found through a pointer word. Functions that accept
// it handle its id before they look here.
constexpr ModuleRow kModules[] = {
    {7, 0x44, 0x45, 0x08, " (OROM)"},
    {13, 0x46, 0x47, 0x10, " (NETLIST)"},
    {14, 0x42, 0x43, 0x20, " (NVM)"},
};

// Returns a pointer into the static table, so nobody frees it, or nullptr for an id without a row.
const ModuleRow* RowOf(OXA_FLASH_MODULE_ID id) {
  for (const ModuleRow& row : kModules) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// Byte offset of a module's first copy from its pointer word.
std::uint32_t PointerToOffset(std::uint16_t pointer) {
  // Bit 15 selects the unit: set, the low 15 bits count sectors; clear, the value counts 16-bit
  // words. So 0x8010 is 0x10 sectors, while 0x0100 is byte 0x200.
  if (pointer & 0x8000) return static_cast<std::uint32_t>(pointer & 0x7FFF) * NORL_FLASH_SECTOR_SIZE;
  return static_cast<std::uint32_t>(pointer) * 2;
}

// Bits 7 and 6 must read 01. A low byte of 0x40 passes; 0x00, 0x80 and 0xC0 do not. The upper byte
// plays no part, which lets callers pass just the first byte of the control word.
bool BankValid(std::uint16_t control) { return (control & 0xC0) == 0x40; }

// A little-endian word of an image; false when it does not lie wholly inside.
bool ImageWord(const std::uint8_t* image, std::uint32_t size, std::uint64_t at, std::uint16_t* value) {
  // The position is 64 bits wide so that adding 2 cannot wrap for any offset built from 32-bit
  // parts. The last position accepted is size - 2, and on refusal the output is left alone.
  if (image == nullptr || at + 2 > size) return false;
  *value = static_cast<std::uint16_t>(image[at] | (image[at + 1] << 8));
  return true;
}

// Picks the Shadow RAM bank from the two control words. Exactly one may be valid; with two valid
// or none there is no basis for a choice, so the call fails and the offset is not written.
OXA_STATUS ChooseBank(std::uint16_t bank_a, std::uint16_t bank_b, std::uint32_t* offset) {
  const bool a = BankValid(bank_a);
  const bool b = BankValid(bank_b);
  if (a && !b) {
    *offset = 0;
    return OXA_SUCCESS;
  }
  if (b && !a) {
    *offset = NORL_SR_BANK_SIZE;
    return OXA_SUCCESS;
  }
  // Reached only when both answers agree, so testing one of them is enough to word the message.
  OxaDebugPrint(kFlashMask, "ERROR: both banks marked %s\n", a ? "valid" : "not valid");
  return NORL_OXA_FLASH_INDEX_BAD;
}

// Whether a failed read command was refused because the NVM was busy.
bool ReadWasBusy(NORL_FAMILY_RECORD* family) {
  // The answer concerns the last command sent, so this has to run straight after the failed read,
  // before releasing or taking ownership sends further commands.
  NORL_HW* hw = &family->hw;
  if (hw->tools_q_mode && family->command_window_mode) {
    std::uint32_t status = 0;
    (void)OxaReadMacRegister32(hw->back, NORL_WINDOW_STATUS, &status);
    // In window mode the return code sits in the upper 16 bits: a register value of 0x00050000
    // yields code 5.
    return (status >> 16) == kBusyReturnCode;
  }
  return hw->adminq.sq_last_status == kBusyReturnCode;
}

// Gives back ownership, pauses and takes read ownership again after a busy answer.
OXA_STATUS RetakeOwnership(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kFlashMask, "Reacquire NVM semaphore\n");
  (void)OxaReleaseFlashOwnership(handle);
  // The wait falls between the release and the new request, while ownership is given up, so
  // another user of the NVM can finish in the meantime.
  OxaDelayMilliseconds(NORL_READ_BUSY_PAUSE_MSEC);
  return OxaAcquireFlashOwnership(handle, FALSE);
}

// Reads one 8, 16 or 32-bit value at a flat flash offset with a single firmware command, inside
// its own access bracket. The output is written only on success.
template <typename Value>
OXA_STATUS ReadFlashValue(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, Value* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  NORL_ACCESS_BRACKET bracket{};
  // A failed open has already undone its own steps, so returning here without a close leaks
  // nothing. From here on both outcomes run through the close at the end.
  OXA_STATUS status = _OxaNorlOpenAccessBracket(handle, FALSE, &bracket);
  if (status != OXA_SUCCESS) return status;
  std::uint8_t bytes[sizeof(Value)] = {};
  if (norl_aq_read_nvm(_OxaNorlHw(handle), 0, offset, sizeof(Value), bytes, true, false, nullptr) !=
      NORL_SUCCESS) {
    status = NORL_OXA_FLASH_READ_FAILED;
  } else {
    // Bytes are joined lowest first whatever the host's byte order: 0x4D followed by 0x45 gives
    // 0x454D.
    Value assembled = 0;
    for (std::uint32_t i = 0; i < sizeof(Value); ++i) {
      assembled = static_cast<Value>(assembled | (static_cast<Value>(bytes[i]) << (8 * i)));
    }
    *value = assembled;
  }
  _OxaNorlCloseAccessBracket(handle, &bracket);
  return status;
}

// One probe of the size discovery: the direct path outside protected mode,
// the firmware path in it.
bool ProbeRead(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, OXA_STATUS* status) {
  // The value read is thrown away; only whether the read succeeded matters to the search.
  std::uint32_t value = 0;
  *status = _OxaNorlGetFlashProtectionMode(handle) != NORL_FLASH_PROTECTED
                ? _OxaNorlSpiReadFlash32(handle, offset, &value)
                : _OxaNorlReadFlash32(handle, offset, &value);
  return *status == OXA_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Access bracket

OXA_STATUS _OxaNorlOpenAccessBracket(OXA_ADAPTER_HANDLE handle, BOOLEAN write,
                                     NORL_ACCESS_BRACKET* bracket) {
  *bracket = NORL_ACCESS_BRACKET{};
  // The tools queue comes first and flash ownership second. The bracket records which of the two
  // this call really took, so the close gives back just those and an outer holder keeps its
  // ownership.
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return status;
  bracket->tools_queue = true;
  if (!_OxaNorlFamily(handle)->flash_ownership_held) {
    status = OxaAcquireFlashOwnership(handle, write);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR: Failed to acquire flash ownership\n");
      (void)_OxaNorlReleaseToolsAq(handle);
      bracket->tools_queue = false;
      return status;
    }
    bracket->ownership = true;
  }
  return OXA_SUCCESS;
}

// Undoes the open in reverse order, because giving up ownership still needs the queue. Each flag
// is cleared once handled, so a second close has no effect.
void _OxaNorlCloseAccessBracket(OXA_ADAPTER_HANDLE handle, NORL_ACCESS_BRACKET* bracket) {
  if (bracket->ownership) {
    (void)OxaReleaseFlashOwnership(handle);
    OxaDebugPrint(kFlashMask, "Releasing FLASH ownership\n");
    bracket->ownership = false;
  }
  if (bracket->tools_queue) {
    (void)_OxaNorlReleaseToolsAq(handle);
    bracket->tools_queue = false;
  }
}

// ---------------------------------------------------------------------------
// Module map

BOOLEAN _OxaNorlIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  // Answered before the table lookup, since the Shadow RAM has no pointer or size word to check.
  if (id == OXA_FLASH_MODULE_SHADOW_RAM) return TRUE;
  const ModuleRow* row = RowOf(id);
  if (row == nullptr) return FALSE;
  // With the firmware guarding the flash, a module whose pointer or size word
  // says it is absent is not supported; a word that cannot be read leaves the
  // module supported.
  const std::uint32_t mode = _OxaNorlGetFlashProtectionMode(handle);
  // On a blank flash the words would carry no meaning, so having a row in the table is enough.
  if (mode != NORL_FLASH_PROTECTED && mode != NORL_FLASH_DEBUG) return TRUE;
  std::uint16_t pointer = 0;
  if (OxaReadEeprom16(handle, row->pointer_word, &pointer) == OXA_SUCCESS &&
      (pointer == 0 || pointer == 0x7FFF || pointer == 0xFFFF)) {
    return FALSE;
  }
  std::uint16_t size = 0;
  if (OxaReadEeprom16(handle, row->size_word, &size) == OXA_SUCCESS && size == 0) return FALSE;
  return TRUE;
}

BOOLEAN _OxaNorlIsFlashModuleSigned(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  // Of the table's modules only the netlist, 13, is reported as unsigned. An unsupported module is
  // never reported as signed.
  return OxaIsFlashModuleSupported(handle, id) && (id == 7 || id == 14) ? TRUE : FALSE;
}

// Returns the index of the pointer word, not what that word contains, and does not touch the
// hardware. _OxaNorlReadFlashModule hands this index to the firmware as the module's id.
OXA_STATUS _OxaNorlGetFlashModulePointerOffset(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID id,
                                               std::uint32_t* pointer) {
  const ModuleRow* row = RowOf(id);
  if (row == nullptr || pointer == nullptr) return OXA_INVALID_PARAMETER;
  *pointer = row->pointer_word;
  return OXA_SUCCESS;
}

// Gives the size of one copy in bytes. The Shadow RAM has a fixed size; for the others the size
// word is read and multiplied by the sector size, so a word of 3 means three sectors. On failure
// the output is not written.
OXA_STATUS _OxaNorlGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                      std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  if (id == OXA_FLASH_MODULE_SHADOW_RAM) {
    *size = NORL_SR_MODULE_SIZE;
    return OXA_SUCCESS;
  }
  const ModuleRow* row = RowOf(id);
  if (row == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t word = 0;
  const OXA_STATUS status = OxaReadEeprom16(handle, row->size_word, &word);
  if (status != OXA_SUCCESS) return status;
  *size = static_cast<std::uint32_t>(word) * NORL_FLASH_SECTOR_SIZE;
  return OXA_SUCCESS;
}

// Finds the active copy on the adapter. The second copy starts right behind the first, so the
// result is the first copy's offset plus one module size when the module's bank bit is set in word
// 0. For module 14 with pointer 0x8010, size word 0x20 and bit 0x20 set, that is sector 0x10 +
// 0x20 = 0x30.
OXA_STATUS _OxaNorlGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                        std::uint32_t* offset) {
  if (offset == nullptr || !OxaIsFlashModuleSupported(handle, id)) return OXA_INVALID_PARAMETER;
  if (id == OXA_FLASH_MODULE_SHADOW_RAM) {
    const OXA_STATUS status = _OxaNorlGetShadowRamValidBankOffset(handle, offset);
    if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "ERROR: Failed to get Shadow Ram offset.\n");
    return status;
  }
  // Using the row without a null check relies on the support check above having refused every id
  // that is not in the table.
  const ModuleRow* row = RowOf(id);
  std::uint16_t pointer = 0;
  OXA_STATUS status = OxaReadEeprom16(handle, row->pointer_word, &pointer);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to read module (%d) pointer\n", static_cast<int>(id));
    return status;
  }
  std::uint16_t control = 0;
  status = OxaReadEeprom16(handle, 0, &control);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to read NVM Control Word.\n");
    return status;
  }
  std::uint32_t size = 0;
  status = OxaGetFlashModuleSize(handle, id, &size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to read Module size.\n");
    return status;
  }
  *offset = PointerToOffset(pointer) + ((control & row->bank_bit) ? size : 0u);
  return OXA_SUCCESS;
}

// Makes the same choice as _OxaNorlGetShadowRamValidBankOffset, but from an image in memory,
// without reading the adapter.
OXA_STATUS _OxaNorlGetShadowRamValidBankOffsetFromImage(OXA_ADAPTER_HANDLE, const std::uint8_t* image,
                                                        std::uint32_t image_size,
                                                        std::uint32_t* offset) {
  if (offset == nullptr) {
    OxaDebugPrint(kFlashMask, "ERROR: Invalid parameter\n");
    return OXA_INVALID_PARAMETER;
  }
  // Both control words must lie inside the image.
  if (image == nullptr || image_size < NORL_IMAGE_MIN_FOR_BANKS) return OXA_INVALID_PARAMETER;
  // Only the low byte of each control word is passed; the validity bits are bits 6 and 7, so the
  // high byte is not needed.
  return ChooseBank(image[0], image[NORL_SR_BANK_SIZE], offset);
}

// Reads the size word from the valid Shadow RAM bank of an image. The bank is settled before the
// id is looked at, so an image without exactly one valid bank fails for the Shadow RAM too.
OXA_STATUS _OxaNorlGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                std::uint16_t* image, std::uint32_t image_size,
                                                std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  // Working on bytes makes the result independent of the host's byte order. The image is only
  // read, although the parameter is not const.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image);
  std::uint32_t bank = 0;
  const OXA_STATUS status = _OxaNorlGetShadowRamValidBankOffsetFromImage(handle, bytes, image_size, &bank);
  if (status != OXA_SUCCESS) return status;
  if (id == OXA_FLASH_MODULE_SHADOW_RAM) {
    *size = NORL_SR_MODULE_SIZE;
    return OXA_SUCCESS;
  }
  const ModuleRow* row = RowOf(id);
  if (row == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t word = 0;
  // Word indices are relative to the valid bank: for module 14 the size word 0x43 lies at bank +
  // 0x86. The 2ull factor keeps the sum in 64 bits.
  if (!ImageWord(bytes, image_size, bank + 2ull * row->size_word, &word)) {
    return NORL_OXA_EEPROM_INDEX_OUT_OF_RANGE;
  }
  *size = static_cast<std::uint32_t>(word) * NORL_FLASH_SECTOR_SIZE;
  return OXA_SUCCESS;
}

// Image counterpart of _OxaNorlGetFlashModuleOffset: pointer, control word and size all come from
// the image's valid bank. Only the support check asks the adapter, so a module the adapter lacks
// is refused even when the image carries it.
OXA_STATUS _OxaNorlGetFlashModuleOffsetFromImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* image,
                                                 std::uint32_t image_size, OXA_FLASH_MODULE_ID id,
                                                 std::uint32_t* offset) {
  if (offset == nullptr || !OxaIsFlashModuleSupported(handle, id)) return OXA_INVALID_PARAMETER;
  std::uint32_t bank = 0;
  OXA_STATUS status = _OxaNorlGetShadowRamValidBankOffsetFromImage(handle, image, image_size, &bank);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to get Shadow Ram offset from image.\n");
    return status;
  }
  if (id == OXA_FLASH_MODULE_SHADOW_RAM) {
    *offset = bank;
    return OXA_SUCCESS;
  }
  const ModuleRow* row = RowOf(id);
  std::uint16_t pointer = 0;
  std::uint16_t control = 0;
  if (!ImageWord(image, image_size, bank + 2ull * row->pointer_word, &pointer) ||
      !ImageWord(image, image_size, bank, &control)) {
    return NORL_OXA_EEPROM_INDEX_OUT_OF_RANGE;
  }
  // This is the first copy's offset, and it is also what the debug line prints; the bank bit is
  // applied only after the size is known.
  const std::uint32_t first = PointerToOffset(pointer);
  OxaDebugPrint(kFlashMask, "Module 0x%X%s offset in image: 0x%X\n", static_cast<unsigned>(id), row->name,
                first);
  std::uint32_t size = 0;
  // The cast drops const just to fit the parameter type; the callee does not write to the image.
  status = _OxaNorlGetFlashModuleSizeFromBuffer(handle, id,
                                                reinterpret_cast<std::uint16_t*>(const_cast<std::uint8_t*>(image)),
                                                image_size, &size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to read Module size from image.\n");
    return status;
  }
  *offset = first + ((control & row->bank_bit) ? size : 0u);
  return OXA_SUCCESS;
}

// Hands out a pointer into the caller's image, not a copy, so the result lives only as long as
// that buffer. Failures to work out size or offset are all reported as an image mismatch; the
// outputs are set only at the end.
OXA_STATUS _OxaNorlGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                           std::uint8_t* image, std::uint32_t image_size,
                                           std::uint8_t** module, std::uint32_t* module_size) {
  if (image == nullptr || module == nullptr || module_size == nullptr) return OXA_INVALID_PARAMETER;
  if (!OxaIsFlashModuleSupported(handle, id)) return OXA_INVALID_PARAMETER;
  std::uint32_t size = 0;
  if (_OxaNorlGetFlashModuleSizeFromBuffer(handle, id, reinterpret_cast<std::uint16_t*>(image), image_size,
                                           &size) != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to read Module size from image.\n");
    return NORL_OXA_FLASH_IMAGE_MISMATCH;
  }
  std::uint32_t offset = 0;
  if (_OxaNorlGetFlashModuleOffsetFromImage(handle, image, image_size, id, &offset) != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to read Module offset from image.\n");
    return NORL_OXA_FLASH_IMAGE_MISMATCH;
  }
  // The sum is taken in 64 bits: offset 0xFFFFF000 plus size 0x2000 would wrap to 0x1000 in 32
  // bits and pass. A module that ends exactly at the image's end is accepted.
  if (static_cast<std::uint64_t>(offset) + size > image_size) {
    OxaDebugPrint(kFlashMask, "ERROR: Module offset = %x exceeds buf size = %x\n", offset, image_size);
    return OXA_INVALID_PARAMETER;
  }
  *module = image + offset;
  *module_size = size;
  return OXA_SUCCESS;
}

// Reads the control word of each bank from its flat flash offset. Both are always needed, because
// the second one decides whether the first being valid is conclusive.
OXA_STATUS _OxaNorlGetShadowRamValidBankOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t* offset) {
  if (offset == nullptr) {
    OxaDebugPrint(kFlashMask, "ERROR: Invalid parameter\n");
    return OXA_INVALID_PARAMETER;
  }
  std::uint16_t bank_a = 0;
  OXA_STATUS status = OxaReadFlash16(handle, 0, &bank_a);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Flash read failed\n");
    return status;
  }
  std::uint16_t bank_b = 0;
  status = OxaReadFlash16(handle, NORL_SR_BANK_SIZE, &bank_b);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: flash read failed\n");
    return status;
  }
  return ChooseBank(bank_a, bank_b, offset);
}

// Sorts an image by the little-endian signature at bytes 16 to 19 and by the 16 bytes before it:
// no signature gives 2, a signature after all zeros gives 1, a signature after anything else gives
// 3.
OXA_STATUS _OxaNorlGetFlashImageType(std::uint8_t* image, std::uint32_t size, std::uint32_t* type) {
  if (image == nullptr || type == nullptr || size < NORL_IMAGE_TYPE_HEADER) return OXA_INVALID_PARAMETER;
  bool zero = true;
  // A single nonzero byte among the first 16 clears the flag for good.
  for (std::uint32_t i = 0; i < 16; ++i) zero = zero && image[i] == 0;
  const std::uint32_t signature = static_cast<std::uint32_t>(image[16]) | (static_cast<std::uint32_t>(image[17]) << 8) |
                                  (static_cast<std::uint32_t>(image[18]) << 16) |
                                  (static_cast<std::uint32_t>(image[19]) << 24);
  if (signature != NORL_IMAGE_SIGNATURE) {
    *type = 2;
  } else {
    *type = zero ? 1 : 3;
  }
  return OXA_SUCCESS;
}

// Tells where a comparison of flash and image should begin: one sector in for type 1, at the start
// for types 2 and 3.
OXA_STATUS _OxaNorlGetFlashVerifyStartOffset(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                             std::uint32_t size, std::uint32_t* offset) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return NORL_OXA_INVALID_HANDLE;
  if (image == nullptr || size == 0 || offset == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t type = 0;
  const OXA_STATUS status = OxaGetFlashImageType(handle, image, size, &type);
  if (status != OXA_SUCCESS) return status;
  *offset = type == 1 ? NORL_FLASH_SECTOR_SIZE : 0u;
  return OXA_SUCCESS;
}

// Blank wins over debug, and without a family record the answer is protected. The choice steers
// ownership, the support check and the probes of the size discovery, so it depends on the flags
// that _OxaNorlReadDebugFlashInfo stores.
std::uint32_t _OxaNorlGetFlashProtectionMode(OXA_ADAPTER_HANDLE handle) {
  const NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr) return NORL_FLASH_PROTECTED;
  if (family->blank_flash) return NORL_FLASH_BLANK;
  return family->flash_debug_mode ? NORL_FLASH_DEBUG : NORL_FLASH_PROTECTED;
}

// ---------------------------------------------------------------------------
// Flash description

OXA_STATUS _OxaNorlReadDebugFlashInfo(OXA_ADAPTER_HANDLE handle) {
  if (!_OxaIsAdapterHandleSignatureValid(Record(handle), kSource, __LINE__)) {
    OxaDebugPrint(kFlashMask, "Adapter handle is not valid!\n");
    return NORL_OXA_INVALID_HANDLE;
  }
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr) {
    OxaDebugPrint(kFlashMask, "NORL INTERFACE is NULL!\n");
    return NORL_OXA_INVALID_HANDLE;
  }
  std::uint32_t status_register = 0;
  OXA_STATUS status = OxaReadMacRegister32(handle, NORL_NVM_STATUS_REGISTER, &status_register);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Cannot read flash status register: %X\n", status);
    return status;
  }
  auto yes = [](bool value) { return value ? "YES" : "NO"; };
  family->nvm_present = (status_register & 0x1) != 0;
  // Bits 5 to 7 hold the size as a power of two in KB: 0xC0 gives 6, hence 64 * 1024 = 65536
  // bytes. The possible range is 1 KB to 128 KB.
  family->shadow_ram_bytes = (1u << ((status_register >> 5) & 0x7)) * 1024u;
  family->bank1_valid = (status_register & 0x100) != 0;
  family->alt_structure_enabled = (status_register & 0x800000) != 0;
  family->shadow_ram_ready = (status_register & 0x2000000) != 0;
  OxaDebugPrint(kFlashMask, "NVM Present           : %s\n", yes(family->nvm_present));
  OxaDebugPrint(kFlashMask, "Shadow RAM Size       : %d Bytes\n", static_cast<int>(family->shadow_ram_bytes));
  OxaDebugPrint(kFlashMask, "Bank 1 Valid          : %s\n", yes(family->bank1_valid));
  OxaDebugPrint(kFlashMask, "ALT Structure Enabled : %s\n", yes(family->alt_structure_enabled));
  OxaDebugPrint(kFlashMask, "Shadow RAM Ready      : %s\n", yes(family->shadow_ram_ready));
  std::uint32_t access = 0;
  status = OxaReadMacRegister32(handle, NORL_FLASH_ACCESS_REGISTER, &access);
  // On this exit the fields from the status register are already updated, while blank_flash keeps
  // its earlier value.
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Cannot read flash access register: %X\n", status);
    return status;
  }
  // The sense is inverted: a clear bit 6 means blank. From here on _OxaNorlGetFlashProtectionMode
  // answers accordingly.
  family->blank_flash = (access & 0x40) == 0;
  OxaDebugPrint(kFlashMask, "Blank Flash Detected  : %s\n", yes(family->blank_flash));
  return OXA_SUCCESS;
}

// Has to run before _OxaNorlMapAndIdFlash and after the register window's physical address is
// known, as the flash address is derived from the one and used by the other.
void _OxaNorlStoreFlashAddress(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  std::uint32_t exposed = 0;
  (void)OxaReadMacRegister32(handle, NORL_FLASH_EXPOSED_REGISTER, &exposed);
  if (exposed & 0x8) {
    record->FlashInfo.FlashAddress = record->RegisterWindowPhysicalAddress + NORL_FLASH_WINDOW_OFFSET;
    OxaDebugPrint(kFlashMask, "Flash Physical Address: %08X'%08X\n",
                  static_cast<std::uint32_t>(record->FlashInfo.FlashAddress >> 32),
                  static_cast<std::uint32_t>(record->FlashInfo.FlashAddress));
  } else {
    // Zero serves as the mark for a flash that is not exposed; the mapping code and
    // _OxaNorlGetFlashAddress test for it.
    record->FlashInfo.FlashAddress = 0;
    OxaDebugPrint(kFlashMask,
                  "Flash Physical Address: 00000000'00000000 - we are in Protected Flash mode and Flash is "
                  "not exposed via BAR0/1.\n");
  }
}

// Settles the flash size and ids, then maps the flash if it is exposed. An existing mapping counts
// as proof that the work is done; without one, each call runs the discovery again.
OXA_STATUS _OxaNorlMapAndIdFlash(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  OXA_FLASH_INFO& info = record->FlashInfo;
  if (info.MappedWindow != nullptr) return OXA_SUCCESS;
  // Preset because the discovery leaves the value as it is when it cannot get ownership.
  std::uint32_t size = NORL_FLASH_DEFAULT_SIZE;
  OXA_STATUS status = _OxaNorlDiscoverFlashSize(handle, &size);
  info.ChipSize = size;
  info.FlashSize = size;
  info.JedecId = NORL_FLASH_ID_PROTECTED;
  info.AppliedPart.id = NORL_FLASH_ID_PROTECTED;
  OxaDebugPrint(kFlashMask, "Flash ID: 0x%04X Size: 0x%08X; read using SPI controller.\n", info.JedecId,
                info.FlashSize);
  if (info.FlashAddress != 0 && _OxaNorlFamily(handle)->register_window_mapped) {
    void* mapped = nullptr;
    // A copy is passed, so the mapping call cannot alter the stored FlashSize, which the unmap
    // needs later.
    std::uint32_t length = info.FlashSize;
    status = OxaMapPhysicalMemory(&mapped, info.FlashAddress, &length);
    if (status == OXA_SUCCESS && mapped != nullptr) {
      info.MappedWindow = static_cast<volatile std::uint8_t*>(mapped);
      OxaDebugPrint(kFlashMask, "Flash was mapped.");
    } else {
      // A success without an address would look like a usable window to the caller, so it is
      // turned into an error.
      if (status == OXA_SUCCESS) status = NORL_OXA_FLASH_NOT_PRESENT;
      OxaDebugPrint(kFlashMask, "ERROR: Flash mapping failed.");
    }
  } else {
    // The status is still the discovery's, which returns success on both of its exits, so an
    // unexposed flash does not fail the call.
    OxaDebugPrint(kFlashMask, "ERROR: Flash was not mapped.");
  }
  return status;
}

// Must be called while FlashAddress and FlashSize still hold the values used for mapping. Clearing
// the pointer makes a repeat call harmless and lets _OxaNorlMapAndIdFlash map again.
void _OxaNorlUnmapFlash(OXA_ADAPTER_HANDLE handle) {
  OXA_FLASH_INFO& info = Record(handle)->FlashInfo;
  if (info.MappedWindow == nullptr) return;
  (void)OxaUnmapPhysicalMemory(const_cast<std::uint8_t*>(info.MappedWindow), info.FlashAddress, info.FlashSize);
  info.MappedWindow = nullptr;
}

// Needs both an exposed address and a live mapping. The physical address is optional; the debug
// lines show only the low 32 bits, while the outputs carry the full values.
OXA_STATUS _OxaNorlGetFlashAddress(OXA_ADAPTER_HANDLE handle, volatile std::uint8_t** mapped,
                                   std::uint64_t* physical) {
  if (mapped == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_FLASH_INFO& info = Record(handle)->FlashInfo;
  if (info.FlashAddress == 0 || info.MappedWindow == nullptr) return NORL_OXA_FLASH_NOT_PRESENT;
  *mapped = info.MappedWindow;
  OxaDebugPrint(kFlashMask, "Flash address (Virtual): 0x%X\n",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(info.MappedWindow)));
  if (physical != nullptr) {
    *physical = info.FlashAddress;
    OxaDebugPrint(kFlashMask, "Flash address (Physical): 0x%X\n", static_cast<unsigned>(info.FlashAddress));
  }
  return OXA_SUCCESS;
}

// Returns the stored size. In debug mode the first call measures the flash again and renews the
// mapping, since the size found earlier may have been probed by the other read path.
OXA_STATUS _OxaNorlSpiGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  OXA_FLASH_INFO& info = Record(handle)->FlashInfo;
  if (family->flash_debug_mode && !family->flash_size_rediscovered) {
    // Seeded with the current size, which therefore survives if the discovery cannot take
    // ownership.
    std::uint32_t discovered = info.ChipSize;
    (void)_OxaNorlDiscoverFlashSize(handle, &discovered);
    info.ChipSize = discovered;
    OxaDebugPrint(kFlashMask, "Flash size updated to: 0x%X (debug mode ON).\n", discovered);
    // Set whatever the outcome, so the search and the remapping happen once at most per family
    // record.
    family->flash_size_rediscovered = 1;
    // The old mapping goes before FlashSize changes, because unmapping uses the size it was made
    // with.
    _OxaNorlUnmapFlash(handle);
    info.FlashSize = discovered;
    if (info.FlashAddress != 0 && family->register_window_mapped) {
      void* mapped = nullptr;
      std::uint32_t length = info.FlashSize;
      // If mapping fails, the window stays null from the unmap and _OxaNorlGetFlashAddress reports
      // no flash; the size is still returned.
      if (OxaMapPhysicalMemory(&mapped, info.FlashAddress, &length) == OXA_SUCCESS) {
        info.MappedWindow = static_cast<volatile std::uint8_t*>(mapped);
      }
    }
    OxaDebugPrint(kFlashMask, "%s: Flash was re-mapped.\n", "_OxaNorlSpiGetFlashSize");
  }
  *size = info.FlashSize;
  OxaDebugPrint(kFlashMask, "Usable flash size: 0x%X\n", *size);
  return OXA_SUCCESS;
}

// The size is both input and output: the caller presets an estimate, and it is kept, with a
// success status, when ownership cannot be had. Otherwise it is replaced by the measured size.
OXA_STATUS _OxaNorlDiscoverFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  bool taken = false;
  if (!family->flash_ownership_held) {
    if (OxaAcquireFlashOwnership(handle, TRUE) != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR: Failed to acquire flash ownership\n");
      OxaDebugPrint(kFlashMask, "Estimated flash size: 0x%X\n", *size);
      return OXA_SUCCESS;
    }
    taken = true;
  }
  // A binary search for the end of the flash: probes past it fail.
  std::uint32_t estimate = 0;
  // Say the first step is 16 sectors and the flash has 5. Probes at 16 and 8 fail, 4 succeeds, 6
  // and 5 fail, and the result is 5. With 6 sectors the probe at 5 succeeds instead, and one more
  // sector is added. If every probe succeeds the sum is 31, so 32 sectors is the most that can be
  // reported.
  std::uint32_t step = NORL_FLASH_DEFAULT_SIZE;
  bool readable = true;
  do {
    estimate = readable ? estimate + step : estimate - step;
    OXA_STATUS status = OXA_SUCCESS;
    readable = ProbeRead(handle, estimate, &status);
    step /= 2;
    OxaDebugPrint(kFlashMask, "%s (0x%X) 0x%X/0x%X\n", readable ? "Read OK" : "Read failed", status,
                  estimate, step);
  } while (step >= NORL_FLASH_SECTOR_SIZE);
  // The last probe read the start of the last readable sector, so the end lies one sector further.
  // After a failed probe the estimate already is the end.
  if (readable) {
    estimate += NORL_FLASH_SECTOR_SIZE;
  } else if (estimate == NORL_FLASH_SECTOR_SIZE) {
    estimate = 0;
  }
  *size = estimate;
  if (taken) (void)OxaReleaseFlashOwnership(handle);
  OxaDebugPrint(kFlashMask, "Estimated flash size: 0x%X\n", *size);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Ownership and reads

OXA_STATUS _OxaNorlAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN write) {
  if (!_OxaIsAdapterHandleSignatureValid(Record(handle), kSource, __LINE__)) {
    OxaDebugPrint(kFlashMask, "Adapter handle is not correct: %p\n", static_cast<void*>(handle));
    return NORL_OXA_INVALID_HANDLE;
  }
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  // Ownership is a flag, not a count: one release ends it however many acquires succeeded. That is
  // why callers test the flag first and remember whether they took it themselves.
  if (family->flash_ownership_held) {
    OxaDebugPrint(kFlashMask, "Flash ownership already taken - skipping\n");
    return OXA_SUCCESS;
  }
  // Success is returned without setting the flag, so the matching release finds nothing held and
  // does nothing.
  if (_OxaNorlGetFlashProtectionMode(handle) == NORL_FLASH_BLANK) {
    OxaDebugPrint(kFlashMask, "Blank flash mode detected - flash ownership is not required\n");
    return OXA_SUCCESS;
  }
  // The queue is needed only for the request itself and is returned on both outcomes below; the
  // ownership outlasts it.
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Acquiring Tools Q failed.");
    return status;
  }
  NORL_HW* hw = &family->hw;
  const NORL_STATUS shared = norl_acquire_nvm(hw, write ? NORL_RES_WRITE : NORL_RES_READ);
  if (shared != NORL_SUCCESS) {
    // Fetched before the queue is released, while it still belongs to the failed request.
    const std::uint32_t code = norl_last_fw_error(hw);
    OxaDebugPrint(kFlashMask, "norl_acquire_nvm failed - NORL STATUS: '%s', last SQ status: '%s'\n",
                  _OxaNorlGetStatusString(shared), _OxaNorlGetAqErrorString(code));
    // A refusal for lack of permission is reported as a busy resource, so callers can tell it from
    // a command that failed for another reason.
    status = code == NORL_AQ_RC_EPERM ? NORL_OXA_RESOURCE_BUSY : NORL_OXA_AQ_COMMAND_FAILED;
  } else {
    OxaDebugPrint(kFlashMask, "FLASH ownership succesfully acquired (%s) \n", write ? "Write" : "Read");
    family->flash_ownership_held = 1;
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return status;
}

OXA_STATUS _OxaNorlReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  if (!_OxaIsAdapterHandleSignatureValid(Record(handle), kSource, __LINE__)) {
    OxaDebugPrint(kFlashMask, "Adapter handle is not correct: %p\n", static_cast<void*>(handle));
    return NORL_OXA_INVALID_HANDLE;
  }
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  // Releasing what is not held succeeds, so cleanup paths may call this without checking first.
  if (!family->flash_ownership_held) {
    OxaDebugPrint(kFlashMask, "Flash ownership not taken - skipping\n");
    return OXA_SUCCESS;
  }
  if (_OxaNorlGetFlashProtectionMode(handle) == NORL_FLASH_BLANK) {
    OxaDebugPrint(kFlashMask, "Blank flash mode detected - flash ownership is not required\n");
    return OXA_SUCCESS;
  }
  const OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  // The flag stays set here, since the firmware has not been told; a later release can try again.
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Acquiring Tools Q failed.");
    return status;
  }
  norl_release_nvm(&family->hw);
  family->flash_ownership_held = 0;
  OxaDebugPrint(kFlashMask, "FLASH ownership released\n");
  (void)_OxaNorlReleaseToolsAq(handle);
  return OXA_SUCCESS;
}

// This and the two wider reads each run in a bracket of their own. A loop that does not hold
// ownership itself therefore takes and releases it for every value.
OXA_STATUS _OxaNorlReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  return ReadFlashValue(handle, offset, value);
}

OXA_STATUS _OxaNorlReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  return ReadFlashValue(handle, offset, value);
}

OXA_STATUS _OxaNorlReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  return ReadFlashValue(handle, offset, value);
}

// Reads part of a module in chunks, repeating a chunk when the NVM was busy. Ownership is taken
// only if nobody holds it, and a length of 0 succeeds without taking it at all.
OXA_STATUS _OxaNorlReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                   std::uint8_t* buffer, std::uint32_t length) {
  if (!OxaIsFlashModuleSupported(handle, id)) return OXA_INVALID_PARAMETER;
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  NORL_HW* hw = &family->hw;
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return status;

  bool taken = false;
  // Every return after the queue was acquired must go through here. It gives back ownership only
  // when this call took it, and does so before the queue.
  auto finish = [&](OXA_STATUS result) {
    if (result != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "ERROR: NVM Module read failed (0x%X)\n", result);
    if (taken) {
      (void)OxaReleaseFlashOwnership(handle);
      OxaDebugPrint(kFlashMask, "Releasing FLASH ownership\n");
    }
    (void)_OxaNorlReleaseToolsAq(handle);
    return result;
  };

  std::uint32_t size = 0;
  status = OxaGetFlashModuleSize(handle, id, &size);
  if (status != OXA_SUCCESS) return finish(status);
  if (offset >= size) return finish(OXA_INVALID_PARAMETER);
  // Written as a subtraction because offset + length could wrap: 0x10 + 0xFFFFFFF8 is 8 in 32
  // bits. The check before guarantees that size - offset is at least 1.
  if (length > size - offset) {
    OxaDebugPrint(kFlashMask, "ERROR: Requested Offset+BufferSize overlaps module size.\n");
    return finish(OXA_INVALID_PARAMETER);
  }
  // Module 0 is the Shadow RAM as the firmware works on it, addressed from
  // its start; the others are named by their pointer word and addressed
  // within the active copy.
  std::uint32_t module_id = 0;
  if (id != OXA_FLASH_MODULE_SHADOW_RAM) {
    status = OxaGetFlashModulePointerOffset(handle, id, &module_id);
    if (status != OXA_SUCCESS) return finish(status);
  }
  // Done after all argument checks, so a refused call leaves the buffer untouched. Chunks not
  // reached after a failure then read as 0xFF, not as old contents.
  std::memset(buffer, 0xFF, length);

  std::uint32_t done = 0;
  std::uint32_t retries = 0;
  bool last = false;
  while (done < length) {
    if (!family->flash_ownership_held) {
      if (OxaAcquireFlashOwnership(handle, FALSE) != OXA_SUCCESS) {
        OxaDebugPrint(kFlashMask, "ERROR: Failed to acquire flash ownership\n");
        return finish(NORL_OXA_RESOURCE_UNAVAILABLE);
      }
      taken = true;
    }
    // The first chunk is cut so that later ones start on a chunk boundary. Were the chunk 0x1000,
    // a read of 0x1200 bytes at 0x1F00 would go as 0x100, 0x1000 and 0x100.
    const std::uint32_t in_sector = offset % NORL_FLASH_READ_CHUNK;
    std::uint32_t chunk = in_sector != 0 ? NORL_FLASH_READ_CHUNK - in_sector : NORL_FLASH_READ_CHUNK;
    if (chunk > length - done) chunk = length - done;
    // Tells the firmware that no further command of this read follows. It stays set when the final
    // chunk is repeated.
    if (done + chunk >= length) last = true;
    const NORL_STATUS shared = norl_aq_read_nvm(hw, static_cast<std::uint16_t>(module_id), offset,
                                                static_cast<std::uint16_t>(chunk), buffer + done, last, true,
                                                nullptr);
    if (shared == NORL_SUCCESS) {
      // The count covers failures in a row for one chunk; any success starts it afresh.
      retries = 0;
      offset += chunk;
      done += chunk;
      continue;
    }
    OxaDebugPrint(kFlashMask, "ERROR: Read module failed\n");
    // The test comes before the increment: with a limit of 3, a chunk that stays busy is tried
    // five times, with four pauses, before the read gives up.
    if (retries > NORL_READ_BUSY_RETRIES) {
      OxaDebugPrint(kFlashMask, "ERROR: AQ 0x0701 failed\n");
      return finish(NORL_OXA_AQ_COMMAND_FAILED);
    }
    // Only a busy answer is worth repeating; other failures end the read at once.
    if (!ReadWasBusy(family)) return finish(NORL_OXA_AQ_COMMAND_FAILED);
    // Ownership an outer operation held is taken again for it, not for this read.
    status = RetakeOwnership(handle);
    if (status != OXA_SUCCESS) return finish(status);
    ++retries;
  }
  return finish(OXA_SUCCESS);
}

// Reads the whole flash by flat offset, page by page, straight through the firmware. A buffer that
// is too small gets the needed size back in length; on success length is unchanged.
OXA_STATUS _OxaNorlReadFlashImageByPages(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                         std::uint32_t* length, OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (buffer == nullptr || length == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t size = 0;
  OXA_STATUS status = OxaGetFlashSize(handle, &size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to getting Flash Size\n");
    return status;
  }
  if (*length < size) {
    *length = size;
    return NORL_OXA_BUFFER_TOO_SMALL;
  }
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to acquire Tools Queue\n");
    return status;
  }
  bool taken = false;
  if (!family->flash_ownership_held) {
    status = OxaAcquireFlashOwnership(handle, FALSE);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR: Failed to acquire flash ownership\n");
      (void)_OxaNorlReleaseToolsAq(handle);
      return status;
    }
    taken = true;
  }
  std::uint32_t retries = 0;
  // The offset moves only after a good read, so a busy page is requested again at the same place.
  for (std::uint32_t offset = 0; offset < size;) {
    const std::uint32_t page = size - offset < NORL_FLASH_READ_CHUNK ? size - offset : NORL_FLASH_READ_CHUNK;
    const NORL_STATUS shared = norl_aq_read_nvm(&family->hw, 0, offset, static_cast<std::uint16_t>(page),
                                                buffer + offset, true, false, nullptr);
    if (shared != NORL_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR: Read module failed\n");
      if (retries > NORL_READ_BUSY_RETRIES) {
        OxaDebugPrint(kFlashMask, "ERROR: AQ 0x0701 failed\n");
        status = NORL_OXA_AQ_COMMAND_FAILED;
        // Failures leave the loop instead of returning, so that ownership and queue are given back
        // below. Pages read so far remain in the buffer.
        break;
      }
      if (!ReadWasBusy(family)) {
        OxaDebugPrint(kFlashMask, "ERROR: Read flash failed (0x%X)\n", static_cast<std::uint32_t>(shared));
        status = NORL_OXA_AQ_COMMAND_FAILED;
        break;
      }
      status = RetakeOwnership(handle);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(kFlashMask, "ERROR: Failed to acquire flash ownership\n");
        break;
      }
      ++retries;
      continue;
    }
    retries = 0;
    if (progress != nullptr && offset % kProgressStep == 0) {
      // The product is formed in 64 bits, as an offset of 48 MB times 100 exceeds 32 bits. The
      // percentage is that of the page's start, so 100 is never reported.
      progress(static_cast<std::uint8_t>(static_cast<std::uint64_t>(offset) * 100 / size));
    }
    offset += page;
  }
  if (taken) {
    (void)OxaReleaseFlashOwnership(handle);
    OxaDebugPrint(kFlashMask, "Releasing FLASH ownership\n");
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return status;
}

// Reads the whole flash as 32-bit values through the generic read call. Passing a null buffer is a
// way to ask for the needed size, which comes back in length with the too-small status.
OXA_STATUS _OxaNorlReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* length,
                                  OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (length == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t size = 0;
  const OXA_STATUS sized = OxaGetFlashSize(handle, &size);
  if (buffer == nullptr || sized != OXA_SUCCESS || *length < size) {
    *length = size;
    return NORL_OXA_BUFFER_TOO_SMALL;
  }
  for (std::uint32_t offset = 0; offset + 4 <= size; offset += 4) {
    std::uint32_t value = 0;
    const OXA_STATUS status = OxaReadFlash32(handle, offset, &value);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR: Read flash failed (0x%X)\n", status);
      return status;
    }
    // Splits the value lowest byte first, so the buffer has flash order on any host: 0x44332211 is
    // stored as 11 22 33 44.
    for (std::uint32_t b = 0; b < 4; ++b) buffer[offset + b] = static_cast<std::uint8_t>(value >> (8 * b));
    if (progress != nullptr && offset % kProgressStep == 0) {
      progress(static_cast<std::uint8_t>(static_cast<std::uint64_t>(offset) * 100 / size));
    }
  }
  return OXA_SUCCESS;
}
