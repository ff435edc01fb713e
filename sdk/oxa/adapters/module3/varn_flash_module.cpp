// The flash modules of the Yarvel and Mendo parts: which module ids exist and
// are signed, where each starts (a Shadow RAM pointer word), how large it is,
// how to read one from the device, and how to find one in an NVM image held
// in memory. Image buffers come from outside: every offset, pointer and
// length taken from them is checked against the buffer before use.
#include <cstring>

#include "sdk/oxa/adapters/module3/varn_flash.h"
#include "sdk/oxa/adapters/module3/varn_flash_hi.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Works out where a flash module starts and how large it is, either on the device or inside an
// image in memory. The adapter's MAC type picks a layout, and that layout decides the pointer
// words, bank size and supported ids. On the device, a read goes through the support check, the
// size and the module offset, and then uses mapped memory on Yarvel or the host interface
// elsewhere. For an image, the size is found first and then passed to the search, which picks a
// valid bank and follows the module's pointer. The exported entries at the end are mostly thin
// wrappers over shared helpers.
constexpr OXA_STATUS kPointersCorrupted = 0xC86A2038;
constexpr OXA_STATUS kRegionEmpty = 0xC86A2036;
constexpr OXA_STATUS kImageBad = 0xC86A2010;

constexpr std::uint32_t kDebugModeFailure = 0x840000;
constexpr std::uint32_t kDebugFlashFailure = 0x880000;

constexpr std::uint32_t kYarvelBank = 4096;
constexpr std::uint32_t kMendoBank = 0x4000;
constexpr std::uint32_t kYarvelMinimumImage = 8192;
constexpr std::uint32_t kMendoMinimumImage = 0x8000;
constexpr std::uint32_t kEecSecondBank = 0x2000000;
constexpr std::uint32_t kFpaSizeWord = 65;
constexpr std::uint32_t kUnit = 4096;
constexpr std::uint32_t kOptionRomSize = 0x80000;
constexpr std::uint32_t kYarvelModuleSize = 0x40000;
constexpr std::uint32_t kMendoModule12Size = 2048;
constexpr std::uint32_t kMendoModule21Size = 8192;
constexpr std::uint32_t kFirmwareRevisionOffset = 656;
constexpr std::uint32_t kTextSize = 64;
// Serves two searches: no pointer word for an id, and no valid bank in an image. Neither a word
// index nor a bank offset can reach this value.
constexpr std::uint32_t kNoPointer = 0xFFFFFFFF;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }
// Only the low 32 bits identify the MAC; the upper half of the field is dropped before comparing.
std::uint64_t MacType(OXA_ADAPTER_HANDLE handle) { return Record(handle)->MacType & 0xFFFFFFFFu; }

// Every MAC type that is neither Yarvel nor Mendo is treated as Mendoem, so a new type lands there
// unless it is added here.
VarnNvmLayout Layout(OXA_ADAPTER_HANDLE handle) {
  const std::uint64_t mac = MacType(handle);
  if (mac == VARN_OXA_MAC_YARVEL) return VarnNvmLayout::kYarvel;
  return mac == VARN_OXA_MAC_MENDO ? VarnNvmLayout::kMendo : VarnNvmLayout::kMendoem;
}

bool IsYarvel(VarnNvmLayout layout) { return layout == VarnNvmLayout::kYarvel; }

// Shadow RAM word of a module's pointer; kNoPointer when the id has none.
std::uint32_t PointerWord(VarnNvmLayout layout, std::uint32_t id) {
  switch (id) {
    case 7: return 5;
    case 9: return 4;
    case 12: return IsYarvel(layout) ? kNoPointer : 77;
    case 20: return IsYarvel(layout) ? 15 : 58;
    case 21: return IsYarvel(layout) ? kNoPointer : 64;
    case 29: return IsYarvel(layout) ? 62 : 64;
    default: return kNoPointer;
  }
}

// A pointer value in bytes: bit 15 set counts 4 KB units.
std::uint32_t PointerBytes(std::uint16_t value) {
  return (value & 0x8000) != 0 ? static_cast<std::uint32_t>(value & 0x7FFF) * kUnit : value;
}

std::uint32_t BankBytes(VarnNvmLayout layout) { return IsYarvel(layout) ? kYarvelBank : kMendoBank; }

// Little-endian word at a byte offset; false when it does not fit the image.
bool ImageWord(const std::uint8_t* image, std::uint32_t length, std::uint64_t byte_offset, std::uint16_t* value) {
  if (byte_offset + 2 > length) return false;
  *value = static_cast<std::uint16_t>(image[byte_offset] | (image[byte_offset + 1] << 8));
  return true;
}

// The word counts 4 KB units: 100 gives 409600 bytes. Zero and 0xFFFF, the value of erased flash,
// are refused, and *size is then left unchanged.
OXA_STATUS FpaSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  std::uint16_t word = 0;
  const OXA_STATUS status = OxaReadEeprom16(handle, kFpaSizeWord, &word);
  if (status != OXA_SUCCESS) return status;
  if (word == 0 || word == 0xFFFF) {
    OxaDebugPrint(VARN_DEBUG_FLASH, "Shadow RAM FPA size corrupted!\n");
    return kPointersCorrupted;
  }
  *size = static_cast<std::uint32_t>(word) * kUnit;
  return OXA_SUCCESS;
}

// Module offset on the device (any layout).
OXA_STATUS ModuleOffset(OXA_ADAPTER_HANDLE handle, VarnNvmLayout layout, std::uint32_t id, std::uint32_t* offset) {
  if (offset == nullptr) return OXA_INVALID_PARAMETER;
  // Id 0 is the Shadow RAM bank in use, which a register bit selects: offset 0, or one bank
  // further when the bit is set (4096 on Yarvel, 0x4000 otherwise).
  if (id == 0) {
    VARN_HW* hw = _OxaVarnHw(handle);
    std::uint32_t eec = 0;
    (void)OxaReadMacRegister32(handle, varn_reg(hw, VARN_REG_EEC), &eec);
    *offset = (eec & kEecSecondBank) != 0 ? BankBytes(layout) : 0;
    return OXA_SUCCESS;
  }
  const std::uint32_t word = PointerWord(layout, id);
  // Id 21 has a pointer word, but this function gives no device offset for it. It can be sized
  // here and found in an image, while a device read of it ends with OXA_INVALID_PARAMETER.
  if (word == kNoPointer || id == 21) return OXA_INVALID_PARAMETER;
  std::uint16_t value = 0;
  const OXA_STATUS status = OxaReadEeprom16(handle, word, &value);
  if (status != OXA_SUCCESS) return status;
  // 0xFFFF is refused for every layout, zero only for Yarvel.
  if (value == 0xFFFF || (IsYarvel(layout) && value == 0)) {
    OxaDebugPrint(VARN_DEBUG_FLASH, "Shadow RAM pointer corrupted!\n");
    return kPointersCorrupted;
  }
  *offset = PointerBytes(value);
  return OXA_SUCCESS;
}

// Ids 0, 20 and 29 exist in every layout. Id 7 depends on the device: its pointer is read on each
// call, so the answer can change after a flash update. The other ids depend on the layout alone.
BOOLEAN Supported(OXA_ADAPTER_HANDLE handle, VarnNvmLayout layout, OXA_FLASH_MODULE_ID id) {
  std::uint32_t offset = 0;
  switch (id) {
    case 0:
    case 20:
    case 29: return TRUE;
    case 7: return ModuleOffset(handle, layout, id, &offset) == OXA_SUCCESS ? TRUE : FALSE;
    case 9: return layout != VarnNvmLayout::kMendoem ? TRUE : FALSE;
    case 12: return layout == VarnNvmLayout::kMendo ? TRUE : FALSE;
    case 21: return layout == VarnNvmLayout::kMendoem ? TRUE : FALSE;
    default: return FALSE;
  }
}

// Takes the layout from the adapter, where the other overload takes it from its caller.
BOOLEAN Supported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  const VarnNvmLayout layout = Layout(handle);
  // Yarvel always has an option ROM slot; the Mendo parts only a readable one.
  if (IsYarvel(layout) && id == 7) return TRUE;
  return Supported(handle, layout, id);
}

OXA_STATUS ModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  const VarnNvmLayout layout = Layout(handle);
  if (!Supported(handle, id)) return OXA_INVALID_PARAMETER;
  // Yarvel sizes are constants except for id 7, whose fixed 512 KB slot may run past the end of
  // the chip.
  if (IsYarvel(layout)) {
    if (id == 0) {
      *size = kYarvelBank;
      return OXA_SUCCESS;
    }
    if (id != 7) {
      *size = kYarvelModuleSize;
      return OXA_SUCCESS;
    }
    std::uint32_t offset = 0;
    const OXA_STATUS status = ModuleOffset(handle, layout, id, &offset);
    if (status != OXA_SUCCESS) return status;
    const std::uint32_t part = Record(handle)->FlashInfo.ChipSize;
    std::uint32_t rom = kOptionRomSize;
    // With a 0x80000-byte chip and a pointer of 0x10000 the end would be 0x90000, so the size
    // becomes 0x70000. A pointer at or past the end gives size 0 with success, and ReadModule then
    // refuses any offset into it.
    if (std::uint64_t{offset} + rom > part) {
      rom = part > offset ? part - offset : 0;
      OxaDebugPrint(VARN_DEBUG_FLASH, "Warning! OROM size decreased to 0x%x\n", rom);
    }
    *size = rom;
    return OXA_SUCCESS;
  }
  switch (id) {
    case 0: *size = kMendoBank; return OXA_SUCCESS;
    case 12: *size = kMendoModule12Size; return OXA_SUCCESS;
    case 21: *size = kMendoModule21Size; return OXA_SUCCESS;
    // Ids 7, 9, 20 and 29 share the one size stored in Shadow RAM.
    default: return FpaSize(handle, size);
  }
}

OXA_STATUS ReadModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset, std::uint8_t* buffer,
                      std::uint32_t count, const char* name) {
  const VarnNvmLayout layout = Layout(handle);
  std::uint32_t size = 0;
  // The support check comes before the size, and the size before the offset test, which needs it.
  // Because offset must be below size, at least one byte remains after the count is cut.
  if (buffer == nullptr || count == 0 || !Supported(handle, id) || ModuleSize(handle, id, &size) != OXA_SUCCESS ||
      offset >= size) {
    return OXA_INVALID_PARAMETER;
  }
  // The caller's full count is filled before it is cut, so bytes past the module's end read as
  // erased flash. For a 2048-byte module, offset 2000 and count 100 read 48 bytes and leave 52 at
  // 0xFF, and the call still succeeds.
  std::memset(buffer, 0xFF, count);
  if (std::uint64_t{offset} + count > size) {
    count = size - offset;
    OxaDebugPrint(VARN_DEBUG_FLASH,
                  "Warning: Requested Offset+BufferSize overlaps module size.\nRead size reduced to %d\n", count);
  }
  std::uint32_t module_offset = 0;
  OXA_STATUS status = ModuleOffset(handle, layout, id, &module_offset);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(VARN_DEBUG_FLASH, "Requested to read Module=%d of size=0x%X from offset=0x%X\n", id, size,
                  module_offset);
    // The size starts at zero, so if the query leaves it there, the check below refuses the read.
    std::uint32_t flash_size = 0;
    (void)OxaGetFlashSize(handle, &flash_size);
    // A read may end exactly at the end of the flash.
    if (std::uint64_t{offset} + module_offset + count > flash_size) {
      OxaDebugPrint(VARN_DEBUG_FLASH, "Error: Requested read region overlaps flash size!\n");
      status = OXA_INVALID_PARAMETER;
    }
  }
  // Cannot wrap when it is used: the 64-bit check above has shown that the range ends within the
  // 32-bit flash size. After a failure the value is not used.
  const std::uint32_t start = module_offset + offset;
  if (status == OXA_SUCCESS && IsYarvel(layout)) {
    status = OxaMemReadFlashData(handle, start, count, buffer, nullptr);
  } else if (status == OXA_SUCCESS) {
    // The host-interface read takes only multiples of 4, so the rest goes byte by byte: a count of
    // 10 is one read of 8 and two single bytes. The loop stops at the first failure.
    const std::uint32_t whole = count & ~3u;
    if (whole != 0) status = _OxaVarnHostIfReadFlashData(handle, start, whole, buffer, nullptr);
    for (std::uint32_t i = whole; status == OXA_SUCCESS && i < count; ++i) {
      status = _OxaVarnHostIfReadFlash8(handle, start + i, buffer + i);
    }
  }
  if (status != OXA_SUCCESS) OxaDebugPrint(VARN_DEBUG_FLASH, "Error: %s returned %x\n", name, status);
  return status;
}

// Outside Yarvel the size comes from the image or from constants. Yarvel uses ModuleSize for every
// id but 7, whose slot is limited by the image length instead of the chip size.
OXA_STATUS SizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, const std::uint8_t* image,
                          std::uint32_t length, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  const VarnNvmLayout layout = Layout(handle);
  if (!IsYarvel(layout)) return _OxaVarnImageModuleSize(layout, id, image, length, size);
  if (id != 7) return ModuleSize(handle, id, size);
  std::uint32_t offset = 0;
  const OXA_STATUS status = ModuleOffset(handle, layout, id, &offset);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t rom = kOptionRomSize;
  // An image of 0x60000 bytes with the module at 0x10000 cuts the 0x80000 slot to 0x50000. The
  // 64-bit sum keeps a large offset from wrapping.
  if (std::uint64_t{offset} + rom > length) {
    rom = length > offset ? length - offset : 0;
    OxaDebugPrint(VARN_DEBUG_FLASH, "Warning! OROM size decreased to 0x%x\n", rom);
  }
  *size = rom;
  return OXA_SUCCESS;
}

OXA_STATUS ComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint8_t* image, std::uint32_t length,
                      std::uint8_t** module, std::uint32_t* module_length, const char* name) {
  // These checks come before *module is cleared, so a call refused here leaves both outputs as
  // they were. Failures after this point leave *module null.
  if (!_OxaIsFlashModuleIdValid(id) || !Supported(handle, id) || module == nullptr || module_length == nullptr ||
      image == nullptr) {
    OxaDebugPrint(VARN_DEBUG_FLASH, "Error: %s returned %x\n", name, OXA_INVALID_PARAMETER);
    return OXA_INVALID_PARAMETER;
  }
  *module = nullptr;
  std::uint32_t size = 0;
  // The size must be known before the search, which uses it to check that the module fits in the
  // image.
  OXA_STATUS status = SizeFromBuffer(handle, id, image, length, &size);
  const std::uint8_t* found = nullptr;
  if (status == OXA_SUCCESS) {
    *module_length = size;
    status = _OxaVarnFindModuleInImage(Layout(handle), id, image, length, size, &found, module_length);
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(VARN_DEBUG_FLASH, "Error: %s returned %x\n", name, status);
    return status;
  }
  *module = const_cast<std::uint8_t*>(found);
  return OXA_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Image helpers

OXA_STATUS _OxaVarnImageModuleSize(VarnNvmLayout layout, std::uint32_t id, const std::uint8_t* image,
                                   std::uint32_t length, std::uint32_t* size) {
  // Yarvel is refused because its sizes do not come from an image.
  if (size == nullptr || IsYarvel(layout)) return OXA_INVALID_PARAMETER;
  switch (id) {
    // Ids 0 and 21 have fixed sizes and are answered without touching the image, so a null image
    // is accepted for them.
    case 0: *size = kMendoBank; return OXA_SUCCESS;
    case 21: *size = kMendoModule21Size; return OXA_SUCCESS;
    case 7:
    case 9:
    case 12:
    case 20:
    case 29: break;
    default: return OXA_INVALID_PARAMETER;
  }
  std::uint16_t word = 0;
  // Word 65 is bytes 130 and 131, counted from the start of the image. An image too short to hold
  // them is reported as bad, which is kept apart from a size word that is present but empty.
  if (image == nullptr || !ImageWord(image, length, 2u * kFpaSizeWord, &word)) return kImageBad;
  if (word == 0 || word == 0xFFFF) {
    OxaDebugPrint(VARN_DEBUG_FLASH, "Shadow RAM FPA size offset corrupted!\n");
    return kPointersCorrupted;
  }
  *size = static_cast<std::uint32_t>(word) * kUnit;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnFindModuleInImage(VarnNvmLayout layout, std::uint32_t id, const std::uint8_t* image,
                                     std::uint32_t length, std::uint32_t module_length, const std::uint8_t** module,
                                     std::uint32_t* found_length) {
  if (image == nullptr || module == nullptr || found_length == nullptr) return OXA_INVALID_PARAMETER;
  *module = nullptr;
  // The minimum is two banks in each layout. That keeps the first byte of both candidate banks,
  // and a whole bank returned for id 0, inside the image.
  const std::uint32_t minimum = IsYarvel(layout) ? kYarvelMinimumImage : kMendoMinimumImage;
  if (length < minimum) {
    OxaDebugPrint(VARN_DEBUG_FLASH, "Given image is too small!\n");
    return kImageBad;
  }
  const std::uint32_t bank_bytes = BankBytes(layout);
  std::uint32_t bank = kNoPointer;
  // A bank is valid when the top two bits of its first byte are 01: 0x5A passes, erased 0xFF does
  // not. The first bank wins when both are valid.
  for (std::uint32_t candidate : {0u, bank_bytes}) {
    if ((image[candidate] & 0xC0) == 0x40) {
      bank = candidate;
      break;
    }
  }
  if (bank == kNoPointer) {
    OxaDebugPrint(VARN_DEBUG_FLASH, "No valid Shadow RAM bank found in image!\n");
    return kImageBad;
  }
  // The bank is the module, so its length is the bank size and the module_length argument is not
  // used.
  if (id == 0) {
    *module = image + bank;
    *found_length = bank_bytes;
    return OXA_SUCCESS;
  }
  const std::uint32_t word = PointerWord(layout, id);
  if (word == kNoPointer) return OXA_INVALID_PARAMETER;
  // The Mendo parts' module 21 pointer lies at the start of the image.
  const std::uint64_t pointer_at = (!IsYarvel(layout) && id == 21 ? 0u : bank) + 2ull * word;
  std::uint16_t pointer = 0;
  // The pointer word is checked against the length again because the search relies on this read
  // alone, not on the minimum size, for its bounds.
  if (!ImageWord(image, length, pointer_at, &pointer)) return kImageBad;
  // An empty pointer gives its own status, so a caller can tell a module that is absent from an
  // image that is damaged.
  if (pointer == 0 || pointer == 0xFFFF) {
    OxaDebugPrint(VARN_DEBUG_FLASH, "Pointer for module %d is empty\n", id);
    *found_length = 0;
    return kRegionEmpty;
  }
  const std::uint32_t offset = PointerBytes(pointer);
  // Pointer and size may both come from the image, so their sum is taken in 64 bits before any
  // pointer is formed. A module ending exactly at the end of the image is accepted.
  if (std::uint64_t{offset} + module_length > length) {
    OxaDebugPrint(VARN_DEBUG_FLASH, "Corrupted image detected!\nModuleOffset + ModuleSize exceeds buffer size\n");
    *found_length = 0;
    return kImageBad;
  }
  // Word 16 is bytes 32 and 33 of the bank, so its bit 11 is bit 3 (0x08) of byte 33.
  if (!IsYarvel(layout)) {
    // Bit 11 of Shadow RAM word 16: no option ROM.
    if (id == 7 && (image[bank + 33] & 0x08) != 0) return kRegionEmpty;
    // With a module length of zero, the range check above lets offset equal length; testing offset
    // here keeps image[offset] inside the buffer. A first byte of 0xFF marks an erased module.
    if (id == 21 && (offset >= length || image[offset] == 0xFF)) {
      OxaDebugPrint(VARN_DEBUG_FLASH, "Pointer for module %d is empty\n", id);
      *found_length = 0;
      return kRegionEmpty;
    }
  }
  *module = image + offset;
  *found_length = module_length;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Entries

BOOLEAN _OxaYarvelIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  return Supported(handle, id);
}
// This entry and the next fix the layout themselves instead of taking it from the adapter, which
// matters for ids 9, 12 and 21.
BOOLEAN _OxaMendoIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  return Supported(handle, VarnNvmLayout::kMendo, id);
}
BOOLEAN _OxaMendoemIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  return Supported(handle, VarnNvmLayout::kMendoem, id);
}

// FALSE means either unsigned or not supported, so callers that need to tell these apart must ask
// for support first. Ids 7 and 20 are signed on both layouts other than Yarvel, id 9 on Mendo
// alone.
BOOLEAN _OxaVarnIsFlashModuleSigned(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering function %s\n", "_OxaVarnIsFlashModuleSigned");
  if (!Supported(handle, id)) return FALSE;
  const VarnNvmLayout layout = Layout(handle);
  switch (id) {
    case 7: return IsYarvel(layout) ? FALSE : TRUE;
    case 9: return layout == VarnNvmLayout::kMendo ? TRUE : FALSE;
    case 20: return IsYarvel(layout) ? FALSE : TRUE;
    default: return FALSE;
  }
}

// The Yarvel and Mendo size entries run the same code; the adapter's layout decides the result,
// not the entry called.
OXA_STATUS _OxaYarvelGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* size) {
  return ModuleSize(handle, id, size);
}
OXA_STATUS _OxaMendoGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* size) {
  return ModuleSize(handle, id, size);
}

// Returns a word index, not a byte offset, and does not check support: id 9 on Mendoem still gives
// 4. Ids without a pointer word, such as 0, are refused and *word is left alone.
OXA_STATUS _OxaYarvelGetFlashModulePointerOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                 std::uint32_t* word) {
  if (word == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t pointer = PointerWord(Layout(handle), id);
  if (pointer == kNoPointer) return OXA_INVALID_PARAMETER;
  *word = pointer;
  return OXA_SUCCESS;
}
OXA_STATUS _OxaMendoGetFlashModulePointerOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                std::uint32_t* word) {
  return _OxaYarvelGetFlashModulePointerOffset(handle, id, word);
}

// Gives a byte offset in the flash, with the pointer already converted from its unit form.
OXA_STATUS _OxaYarvelGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* offset) {
  return ModuleOffset(handle, Layout(handle), id, offset);
}
OXA_STATUS _OxaMendoGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* offset) {
  return ModuleOffset(handle, Layout(handle), id, offset);
}

// The offset is relative to the module's start. The name passed along serves only the debug
// message.
OXA_STATUS _OxaYarvelReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                     std::uint8_t* buffer, std::uint32_t count) {
  return ReadModule(handle, id, offset, buffer, count, "_OxaYarvelReadFlashModule");
}
OXA_STATUS _OxaMendoReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                    std::uint8_t* buffer, std::uint32_t count) {
  return ReadModule(handle, id, offset, buffer, count, "_OxaMendoReadFlashModule");
}

// The length is in bytes although the image is typed as 16-bit words.
OXA_STATUS _OxaYarvelGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                  std::uint16_t* image, std::uint32_t length, std::uint32_t* size) {
  return SizeFromBuffer(handle, id, reinterpret_cast<const std::uint8_t*>(image), length, size);
}
OXA_STATUS _OxaMendoGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                 std::uint16_t* image, std::uint32_t length, std::uint32_t* size) {
  return SizeFromBuffer(handle, id, reinterpret_cast<const std::uint8_t*>(image), length, size);
}

// On success *module points into the caller's image, so it stays valid only as long as that
// buffer, and nothing is to be freed.
OXA_STATUS _OxaYarvelGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint8_t* image,
                                             std::uint32_t length, std::uint8_t** module,
                                             std::uint32_t* module_length) {
  return ComboImage(handle, id, image, length, module, module_length, "_OxaYarvelGetModuleFromComboImage");
}
OXA_STATUS _OxaMendoGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint8_t* image,
                                            std::uint32_t length, std::uint8_t** module,
                                            std::uint32_t* module_length) {
  return ComboImage(handle, id, image, length, module, module_length, "_OxaMendoGetModuleFromComboImage");
}

// The caller's text buffer must hold at least 64 bytes, the size given to the formatter. It is
// written only on success.
OXA_STATUS _OxaMendoGetFirmwareVersion(OXA_ADAPTER_HANDLE handle, char* text) {
  if (text == nullptr) return OXA_INVALID_PARAMETER;
  // Mode 2 is answered as no flash, before any Shadow RAM or flash read is tried.
  if (_OxaMendoGetFlashProtectionMode(handle) == 2) {
    OxaDebugPrint(kDebugModeFailure, "Flash not present\n");
    return VARN_OXA_FLASH_NOT_PRESENT;
  }
  std::uint32_t offset = 0;
  OXA_STATUS status = ModuleOffset(handle, Layout(handle), 20, &offset);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugModeFailure, "Error reading EEPROM\n");
    return status;
  }
  std::uint16_t revision = 0;
  // The revision lies 656 bytes into module 20, so the module's offset must be resolved first. The
  // high byte is printed before the dot and the low byte after it, both in decimal: 0x0123 gives
  // REV:1.35.
  status = OxaReadFlash16(handle, offset + kFirmwareRevisionOffset, &revision);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlashFailure, "Error reading FLASH\n");
    return status;
  }
  (void)OxaPrintStringFormattedSafe(text, kTextSize, "REV:%d.%d", revision >> 8, revision & 0xFF);
  return OXA_SUCCESS;
}
