// The Pembrix and Zorpa module map: which modules exist, where they lie (a
// Shadow RAM pointer word, or the bank rule for the Shadow RAM itself), their
// sizes on the device and inside an image, the flash-ownership pair, module
// reads and updates (the firmware through the free provisioning area and the
// hardware's authentication), module extraction from a combo image, and the
// installers that give both parts their flash operation set.
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tolva_flash_module.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashswi.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Passed with __LINE__ to the handle check and to the allocate and free calls, so each of them is
// tagged with this source file.
const char kSourceFile[] = "tolva_flash_module.cpp";

// Status codes of the module map. kRegionEmpty and kPointersCorrupted must be kept apart: the
// first says that the module has no place here and can even accompany a filled-in result from the
// combo extraction, the second that a pointer or size word could not be read or made no sense.
constexpr OXA_STATUS kImageBad = 0xC86A2010;
constexpr OXA_STATUS kNoMemory = 0xC86A2013;
constexpr OXA_STATUS kRegionEmpty = 0xC86A2036;
constexpr OXA_STATUS kPointersCorrupted = 0xC86A2038;
constexpr OXA_STATUS kAuthFailed = 0xC86A2039;
// Covers both gates ahead of a firmware update: the done bit of the earlier update and the done
// bit of the Shadow RAM dump.
constexpr OXA_STATUS kPreviousUpdatePending = 0xC86A203A;
constexpr OXA_STATUS kAuthTimeout = 0xC86A203B;
constexpr OXA_STATUS kFlashReadFailed = 0xC86A2052;
constexpr OXA_STATUS kTimeout = 0xC86A0004;

constexpr std::uint32_t kDebugFlash = OXA_DEBUG_FLASH;
// Size words count units of 4 KB: a word of 0x7B means 0x7B * 0x1000 = 0x7B000 bytes. The largest
// 16-bit word gives 0x0FFFF000, so the product fits in 32 bits.
constexpr std::uint32_t kUnit = 0x1000;
// Flash sizes are compared so that exactly 0x100000 bytes still counts as the small flash; a part
// must be larger than this to have the modules that depend on it.
constexpr std::uint32_t kOneMegabyte = 0x100000;
// Start of the Pembrix option ROM. It is also the lower limit for a believable firmware or
// free-area pointer when the option ROM's size is worked out.
constexpr std::uint32_t kOptionRomOffset = 0x2000;
// A byte offset inside a bank, not a word index: byte 0x25 is the high byte of word 0x12.
constexpr std::uint32_t kBankValidByte = 0x25;
// Checked only when module 0 is taken out of a combo image.
constexpr std::uint32_t kMinimumComboImage = 8192;
// The two firmware sizes differ by exactly the option ROM size, 0xFB000 - 0x7B000 = 0x80000, and
// the two shifts below differ by the same amount, 0xA0000 - 0x20000 = 0x80000. A change to one of
// these values breaks that relation unless the others move with it.
constexpr std::uint32_t kZorpaFwWithOrom = 0xFB000;
constexpr std::uint32_t kZorpaFwWithoutOrom = 0x7B000;
constexpr std::uint32_t kZorpaOromSize = 0x80000;
constexpr std::uint32_t kZorpaOromShift = 0xA0000;
constexpr std::uint32_t kZorpaNoOromShift = 0x20000;

constexpr std::uint32_t kRegEecd = 0x10;
// Set when the second Shadow RAM bank is the active one.
constexpr std::uint32_t kEecdSecondBank = 1u << 25;
constexpr std::uint32_t kEecdDumpDone = 1u << 26;
constexpr std::uint32_t kRegUpdate = 0x12108;
// The request bit starts the installation, the done bit reports its end, and the bad bit has a
// meaning only once the done bit is set again.
constexpr std::uint32_t kUpdateRequest = 1u << 31;
constexpr std::uint32_t kUpdateBad = 1u << 30;
constexpr std::uint32_t kUpdateDone = 1u << 29;
// Poll step and limit of the authentication wait. The limit is a multiple of the step, so the last
// poll falls exactly on it.
constexpr std::uint32_t kAuthStepMs = 200;
constexpr std::uint32_t kAuthLimitMs = 5000;

constexpr std::uint32_t kAcquireTries = 10;
constexpr std::uint32_t kAcquirePauseMs = 800;

// Keeps the low 16 bits of the MAC type, the form in which the part constants are compared:
// 0x00050003 becomes 0x0003.
std::uint32_t MacId(OXA_ADAPTER_HANDLE handle) {
  return static_cast<std::uint32_t>(OxaGetMacType(handle) & 0xFFFF);
}

// Turns the library's BOOLEAN into a bool. The line number it reports is the one in this helper,
// whichever function asked.
bool Valid(OXA_ADAPTER_HANDLE handle) { return _OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__) != FALSE; }

// A failed size query becomes 0. The callers then see a small flash, so modules that need more
// than one megabyte are refused instead of being placed by guesswork.
std::uint32_t FlashSize(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t size = 0;
  if (OxaGetFlashSize(handle, &size) != OXA_SUCCESS) return 0;
  return size;
}

// Collects what the image parsers need to know about the device, so that they can work on a buffer
// without touching the hardware.
TOLVA_IMAGE_FACTS DeviceFacts(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part) {
  TOLVA_IMAGE_FACTS facts{};
  facts.Part = part;
  facts.FlashSize = FlashSize(handle);
  // The read status is stored next to the value and not acted on here. Only the lookup of module
  // 35 needs this word, so a read error must not spoil requests for other modules.
  if (part == TOLVA_PART_ZORPA) facts.Word4AStatus = OxaReadEeprom16(handle, TOLVA_WORD_OROM_POINTER, &facts.Word4A);
  // Starts as an error, so a module that is placed by the device's map is refused until a caller
  // has filled in both the status and the offset.
  facts.DeviceModuleStatus = OXA_INVALID_PARAMETER;
  return facts;
}

// A bank is valid when the top two bits of its marker byte are 01: 0x40 to 0x7F pass, while erased
// flash (0xFF) and zeroed data (0x00) fail. A bank whose marker lies beyond the image counts as
// invalid.
bool BankValid(const std::uint8_t* image, std::uint32_t length, std::uint32_t bank) {
  // The sum is made in 64 bits so that it cannot wrap and slip under the length check.
  const std::uint64_t at = std::uint64_t{bank} + kBankValidByte;
  return at < length && (image[at] & 0xC0) == 0x40;
}

// The device's active Shadow RAM bank.
std::uint32_t DeviceBank(OXA_ADAPTER_HANDLE handle) {
  // Preset to 0, so a failed register read that leaves it alone selects the first bank.
  std::uint32_t eecd = 0;
  (void)OxaReadMacRegister32(handle, kRegEecd, &eecd);
  return (eecd & kEecdSecondBank) != 0 ? TOLVA_SHADOW_RAM_BANK_BYTES : 0;
}

// Reads a Shadow RAM word; false on a read error.
bool ReadWord(OXA_ADAPTER_HANDLE handle, std::uint32_t word, std::uint16_t* value) {
  return OxaReadEeprom16(handle, word, value) == OXA_SUCCESS;
}

// Option ROM size from the firmware and free-area pointers, the lower one less
// the option ROM's start. A pointer into the Shadow RAM banks is corrupt.
OXA_STATUS OptionRomFromPointers(std::uint16_t fw, std::uint16_t fpa, std::uint32_t* size) {
  if (_OxaTolvaIsWordEmpty(fw)) {
    OxaDebugPrint(kDebugFlash, "Could not read correct FW pointer!\n");
    return kPointersCorrupted;
  }
  if (_OxaTolvaIsWordEmpty(fpa)) {
    OxaDebugPrint(kDebugFlash, "Could not read correct Free Area pointer!\n");
    return kPointersCorrupted;
  }
  const std::uint32_t a = _OxaTolvaDecodePointer(fw);
  const std::uint32_t b = _OxaTolvaDecodePointer(fpa);
  // The option ROM ends where the nearer of the two regions begins, whatever their order. With
  // decoded pointers 0x80000 and 0x100000 the size is 0x80000 - 0x2000 = 0x7E000.
  const std::uint32_t lower = a < b ? a : b;
  // Without this check the subtraction below would wrap to a huge unsigned size. A pointer of
  // exactly 0x2000 is accepted and gives size 0.
  if (lower < kOptionRomOffset) {
    OxaDebugPrint(kDebugFlash, "Could not read correct FW pointer!\n");
    return kPointersCorrupted;
  }
  *size = lower - kOptionRomOffset;
  return OXA_SUCCESS;
}

// The Zorpa size of the firmware-sized modules: chosen by word 0x4A.
std::uint32_t ZorpaModuleSize(std::uint16_t word_4a) {
  // The image and device size functions both come here, so that the two agree on the rule.
  return _OxaTolvaIsWordEmpty(word_4a) ? kZorpaFwWithoutOrom : kZorpaFwWithOrom;
}

}  // namespace

// ---------------------------------------------------------------------------
// Image parsers.

OXA_STATUS _OxaTolvaImageWord(const std::uint8_t* image, std::uint32_t length, std::uint32_t word,
                              std::uint16_t* value) {
  if (image == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  // Both bytes of the word must lie inside the image: word 0x4A occupies bytes 0x94 and 0x95 and
  // needs a length of at least 0x96. The bytes are then joined low byte first, so 0x34, 0x12 reads
  // as 0x1234.
  if (std::uint64_t{length} < 2ull * word + 2) return kImageBad;
  *value = static_cast<std::uint16_t>(image[2ull * word] | (image[2ull * word + 1] << 8));
  return OXA_SUCCESS;
}

// Finds the Shadow RAM inside an image by its markers, since the device's bank register says
// nothing about a buffer. Bank 0 wins when both banks look valid; the offset is not written when
// neither does.
OXA_STATUS _OxaTolvaImageShadowRamBank(const std::uint8_t* image, std::uint32_t length, std::uint32_t* offset) {
  if (image == nullptr || offset == nullptr) return OXA_INVALID_PARAMETER;
  if (BankValid(image, length, 0)) {
    *offset = 0;
  } else if (BankValid(image, length, TOLVA_SHADOW_RAM_BANK_BYTES)) {
    *offset = TOLVA_SHADOW_RAM_BANK_BYTES;
  } else {
    OxaDebugPrint(kDebugFlash, "No valid Shadow RAM bank found in image!\n");
    return kImageBad;
  }
  return OXA_SUCCESS;
}

// The same map as the device-side support functions, but answered from the collected facts and
// without a debug message.
BOOLEAN _OxaTolvaImageIsModuleSupported(const TOLVA_IMAGE_FACTS& facts, OXA_FLASH_MODULE_ID id) {
  switch (id) {
    case 0:
    case 20:
    case 29: return TRUE;
    // The option ROM is a module of its own only on Pembrix. The flash size tested is the
    // device's, not the length of the image.
    case 7: return facts.Part == TOLVA_PART_PEMBRIX && facts.FlashSize > kOneMegabyte ? TRUE : FALSE;
    case 35: return facts.Part == TOLVA_PART_ZORPA ? TRUE : FALSE;
    default: return FALSE;
  }
}

// Gives the index of the word that holds a module's pointer, not the pointer itself. Modules 0 and
// 7 have no such word and are refused even where they are supported.
OXA_STATUS _OxaTolvaImagePointerIndex(const TOLVA_IMAGE_FACTS& facts, OXA_FLASH_MODULE_ID id, std::uint16_t* index) {
  if (index == nullptr || !_OxaTolvaImageIsModuleSupported(facts, id)) return OXA_INVALID_PARAMETER;
  switch (id) {
    case 20: *index = TOLVA_WORD_FW_POINTER; return OXA_SUCCESS;
    case 29: *index = TOLVA_WORD_FPA_POINTER; return OXA_SUCCESS;
    case 35: break;
    default: return OXA_INVALID_PARAMETER;
  }
  // Only module 35 gets this far. The device's word 0x4A decides which of two words holds its
  // pointer, so the choice cannot be made when that word could not be read.
  if (facts.Word4AStatus != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Could not read correct OROM pointer!\n");
    return kPointersCorrupted;
  }
  *index = static_cast<std::uint16_t>(_OxaTolvaIsWordEmpty(facts.Word4A) ? TOLVA_WORD_SECURED_POINTER_ALT
                                                                         : TOLVA_WORD_OROM_POINTER);
  return OXA_SUCCESS;
}

// Finds where a module starts in an image: module 0 by the bank markers, the Pembrix option ROM at
// its fixed place, the rest through a pointer word read from the image. The offset is not checked
// against the image length here; the combo extraction does that once it knows the size.
OXA_STATUS _OxaTolvaImageModuleOffset(const TOLVA_IMAGE_FACTS& facts, OXA_FLASH_MODULE_ID id,
                                      const std::uint8_t* image, std::uint32_t length, std::uint32_t* offset) {
  if (offset == nullptr || image == nullptr || !_OxaTolvaImageIsModuleSupported(facts, id)) {
    return OXA_INVALID_PARAMETER;
  }
  if (id == 0) return _OxaTolvaImageShadowRamBank(image, length, offset);
  std::uint16_t index = 0;
  if (facts.Part == TOLVA_PART_PEMBRIX) {
    if (id == 7) {
      if (facts.FlashSize <= kOneMegabyte) return kRegionEmpty;
      *offset = kOptionRomOffset;
      return OXA_SUCCESS;
    }
    // Modules 0 and 7 have been dealt with above and the support check has removed the others, so
    // only 20 and 29 remain.
    index = static_cast<std::uint16_t>(id == 20 ? TOLVA_WORD_FW_POINTER : TOLVA_WORD_FPA_POINTER);
  } else {
    // Zorpa's module 20 is supported but has no answer here; its place is taken from the device's
    // map when it is extracted.
    if (id != 29 && id != 35) return OXA_INVALID_PARAMETER;
    const OXA_STATUS status = _OxaTolvaImagePointerIndex(facts, id, &index);
    if (status != OXA_SUCCESS) return status;
  }
  std::uint16_t pointer = 0;
  const OXA_STATUS status = _OxaTolvaImageWord(image, length, index, &pointer);
  if (status != OXA_SUCCESS) return status;
  // An empty pointer means that the image does not carry the module, which is reported differently
  // from a damaged image.
  if (_OxaTolvaIsWordEmpty(pointer)) {
    OxaDebugPrint(kDebugFlash, "Pointer for module %d is empty\n", static_cast<int>(id));
    return kRegionEmpty;
  }
  *offset = _OxaTolvaDecodePointer(pointer);
  return OXA_SUCCESS;
}

// Works out a module's size from the image's own words, except for module 0, whose size is fixed.
// Unlike the offset lookup it does not ask the support map, so it also answers for module 7 on
// Zorpa.
OXA_STATUS _OxaTolvaImageModuleSize(const TOLVA_IMAGE_FACTS& facts, OXA_FLASH_MODULE_ID id,
                                    const std::uint8_t* image, std::uint32_t length, std::uint32_t* size) {
  if (size == nullptr || image == nullptr) return OXA_INVALID_PARAMETER;
  if (id == 0) {
    *size = TOLVA_SHADOW_RAM_BANK_BYTES;
    return OXA_SUCCESS;
  }
  std::uint16_t word = 0;
  OXA_STATUS status = OXA_SUCCESS;
  if (facts.Part == TOLVA_PART_PEMBRIX) {
    if (id == 7) {
      std::uint16_t fw = 0;
      std::uint16_t fpa = 0;
      status = _OxaTolvaImageWord(image, length, TOLVA_WORD_FW_POINTER, &fw);
      if (status == OXA_SUCCESS) status = _OxaTolvaImageWord(image, length, TOLVA_WORD_FPA_POINTER, &fpa);
      if (status != OXA_SUCCESS) return status;
      // No size word exists for the Pembrix option ROM; its length is the gap up to the next
      // region.
      return OptionRomFromPointers(fw, fpa, size);
    }
    if (id != 20 && id != 29) return OXA_INVALID_PARAMETER;
    // The firmware and the free area share one size word, as the firmware is written to the free
    // area before it is installed.
    status = _OxaTolvaImageWord(image, length, TOLVA_WORD_FPA_SIZE, &word);
    if (status != OXA_SUCCESS) return status;
    if (_OxaTolvaIsWordEmpty(word)) {
      OxaDebugPrint(kDebugFlash, "Shadow RAM FPA size offset corrupted!\n");
      return kPointersCorrupted;
    }
    *size = static_cast<std::uint32_t>(word) * kUnit;
    return OXA_SUCCESS;
  }
  // Zorpa: the option ROM and the firmware-sized modules depend on image word 0x4A.
  switch (id) {
    case 7:
    case 20:
    case 29:
    case 35: break;
    default: return OXA_INVALID_PARAMETER;
  }
  // On Zorpa these words do not enter the result. They are read to reject an image whose firmware
  // pointer or free-area size is missing before a fixed size is returned for it.
  if (id == 20) {
    status = _OxaTolvaImageWord(image, length, TOLVA_WORD_FW_POINTER, &word);
    if (status != OXA_SUCCESS) return status;
    if (_OxaTolvaIsWordEmpty(word)) {
      OxaDebugPrint(kDebugFlash, "Could not read correct FW pointer!\n");
      return kPointersCorrupted;
    }
  } else if (id == 29) {
    status = _OxaTolvaImageWord(image, length, TOLVA_WORD_FPA_SIZE, &word);
    if (status != OXA_SUCCESS) return status;
    if (_OxaTolvaIsWordEmpty(word)) {
      OxaDebugPrint(kDebugFlash, "Shadow RAM FPA size offset corrupted!\n");
      return kPointersCorrupted;
    }
  }
  // This is word 0x4A of the image, while the pointer lookup for module 35 goes by the device's
  // copy of the word.
  std::uint16_t word_4a = 0;
  status = _OxaTolvaImageWord(image, length, TOLVA_WORD_OROM_POINTER, &word_4a);
  if (status != OXA_SUCCESS) return status;
  // Without an option ROM the answer is size 0 with success, not an error, so callers have to be
  // ready for zero. A filled word gives 0x80000.
  if (id == 7) {
    *size = _OxaTolvaIsWordEmpty(word_4a) ? 0 : kZorpaOromSize;
  } else {
    *size = ZorpaModuleSize(word_4a);
  }
  return OXA_SUCCESS;
}

// Points the caller at a module inside a combo image. The result refers into the caller's buffer
// and is no copy: it must not be freed on its own and is good only as long as the image is. The
// size is worked out first, then the place, and both are checked together against the image
// length.
OXA_STATUS _OxaTolvaImageModuleFromCombo(const TOLVA_IMAGE_FACTS& facts, OXA_FLASH_MODULE_ID id, std::uint8_t* image,
                                         std::uint32_t length, std::uint8_t** module, std::uint32_t* module_size) {
  // Cleared before any check, so a caller that ignores an early error holds null and not a stale
  // pointer. The size is not cleared by the early returns.
  if (module != nullptr) *module = nullptr;
  if (image == nullptr || module == nullptr || module_size == nullptr ||
      !_OxaTolvaImageIsModuleSupported(facts, id)) {
    return OXA_INVALID_PARAMETER;
  }
  std::uint32_t size = 0;
  OXA_STATUS status = _OxaTolvaImageModuleSize(facts, id, image, length, &size);
  if (status != OXA_SUCCESS) return status;
  if (id == 0 && length < kMinimumComboImage) {
    OxaDebugPrint(kDebugFlash, "Given image is too small!\n");
    return kImageBad;
  }
  std::uint32_t offset = 0;
  OXA_STATUS empty = OXA_SUCCESS;
  // These modules are placed by the device's own map and not by the image, so the handle-based
  // callers must look up the offset before they come here.
  const bool device_placed =
      (facts.Part == TOLVA_PART_PEMBRIX && id == 7) || (facts.Part == TOLVA_PART_ZORPA && id == 20);
  if (device_placed) {
    if (facts.DeviceModuleStatus != OXA_SUCCESS) return facts.DeviceModuleStatus;
    offset = facts.DeviceModuleOffset;
    std::uint16_t fw = 0;
    // With a firmware pointer of 0x8002 the module is still located and returned, but with
    // kRegionEmpty as the status. Callers therefore cannot take a non-null module pointer as proof
    // of success.
    if (_OxaTolvaImageWord(image, length, TOLVA_WORD_FW_POINTER, &fw) == OXA_SUCCESS && fw == 0x8002) {
      empty = kRegionEmpty;
    }
  } else {
    status = _OxaTolvaImageModuleOffset(facts, id, image, length, &offset);
    if (status != OXA_SUCCESS) return status;
  }
  // Added in 64 bits, since a large offset plus a size could wrap in 32 bits and pass. A module
  // that ends exactly at the end of the image is accepted.
  if (std::uint64_t{offset} + size > length) {
    *module_size = 0;
    OxaDebugPrint(kDebugFlash, "Corrupted image detected!\nModuleOffset + ModuleSize exceeds buffer size\n");
    return kImageBad;
  }
  *module = image + offset;
  *module_size = size;
  // Either success or kRegionEmpty; the pointer and the size are filled in for both.
  return empty;
}

// ---------------------------------------------------------------------------
// Module map on the device.

BOOLEAN _OxaPembrixIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  // An invalid handle is answered with FALSE and no message of this function, while an unsupported
  // module is logged below.
  if (!Valid(handle)) return FALSE;
  switch (id) {
    case 0:
    case 20:
    case 29: return TRUE;
    case 7:
      // A failed size query counts as 0 here, so the option ROM is then reported as unsupported.
      if (FlashSize(handle) > kOneMegabyte) return TRUE;
      break;
    default: break;
  }
  OxaDebugPrint(kDebugFlash, "Flash module not supported: %d\n", static_cast<int>(id));
  return FALSE;
}

// Module 35 takes the place that module 7 has on Pembrix. The flash size plays no part here;
// module 20 is tested against it later, in the offset lookup.
BOOLEAN _OxaZorpaIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  if (!Valid(handle)) return FALSE;
  return id == 0 || id == 20 || id == 29 || id == 35 ? TRUE : FALSE;
}

// The module number is tested first, so other modules are answered without the support check and
// its debug message.
BOOLEAN _OxaPembrixIsFlashModuleSigned(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  return id == 20 && _OxaPembrixIsFlashModuleSupported(handle, id) ? TRUE : FALSE;
}

namespace {

// Lets the shared read and update code below ask the right map for its part.
BOOLEAN Supported(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part, OXA_FLASH_MODULE_ID id) {
  return part == TOLVA_PART_PEMBRIX ? _OxaPembrixIsFlashModuleSupported(handle, id)
                                    : _OxaZorpaIsFlashModuleSupported(handle, id);
}

// Anything that is not Zorpa is treated as Pembrix, so this is meaningful only for handles of
// these two parts.
TOLVA_MODULE_PART PartOf(OXA_ADAPTER_HANDLE handle) {
  return MacId(handle) == TOLVA_OXA_MAC_ZORPA ? TOLVA_PART_ZORPA : TOLVA_PART_PEMBRIX;
}

}  // namespace

// Installed for both parts, which is why it works out the part from the handle instead of assuming
// Pembrix. It yields the index of the pointer word, which the caller still has to read and decode.
OXA_STATUS _OxaPembrixGetFlashModulePointerOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                  std::uint32_t* word) {
  if (word == nullptr || !Supported(handle, PartOf(handle), id)) return OXA_INVALID_PARAMETER;
  if (id == 20) {
    *word = TOLVA_WORD_FW_POINTER;
  } else if (id == 29) {
    *word = TOLVA_WORD_FPA_POINTER;
  } else {
    // Supported modules without a word in this function, such as 0, 7 and 35, end here.
    return OXA_INVALID_PARAMETER;
  }
  return OXA_SUCCESS;
}

// Despite its name it serves modules 20 and 29 as well as 35. The answer is stored only on
// success, so the caller's variable is untouched by a failure.
OXA_STATUS _OxaZorpaGetOptionRomPointer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint16_t* word) {
  if (word == nullptr || !_OxaZorpaIsFlashModuleSupported(handle, id)) return OXA_INVALID_PARAMETER;
  std::uint16_t answer = 0;
  switch (id) {
    case 20: answer = TOLVA_WORD_FW_POINTER; break;
    case 29: answer = TOLVA_WORD_FPA_POINTER; break;
    case 35: answer = TOLVA_WORD_OROM_POINTER; break;
    default: return OXA_INVALID_PARAMETER;
  }
  // Only module 35 needs a look at the device. Modules 20 and 29 have fixed words and are answered
  // without a read.
  if (MacId(handle) == TOLVA_OXA_MAC_ZORPA && answer == TOLVA_WORD_OROM_POINTER) {
    std::uint16_t value = 0;
    if (!ReadWord(handle, TOLVA_WORD_OROM_POINTER, &value)) {
      OxaDebugPrint(kDebugFlash, "Could not read correct OROM pointer!\n");
      return kPointersCorrupted;
    }
    // An empty word 0x4A is a normal state: it means that module 35 has its pointer in the
    // alternative word.
    if (_OxaTolvaIsWordEmpty(value)) answer = TOLVA_WORD_SECURED_POINTER_ALT;
  }
  *word = answer;
  return OXA_SUCCESS;
}

namespace {

// Reads and decodes a pointer word of the device; 0xFFFF or a read error is corrupt.
OXA_STATUS DevicePointer(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* offset) {
  std::uint16_t value = 0;
  if (!ReadWord(handle, index, &value) || value == 0xFFFF) {
    OxaDebugPrint(kDebugFlash, "Shadow RAM FPA pointer corrupted!\n");
    return kPointersCorrupted;
  }
  *offset = _OxaTolvaDecodePointer(value);
  return OXA_SUCCESS;
}

}  // namespace

// Gives a module's byte offset in the device's flash. Module 0 depends on the active bank and so
// may answer differently once the banks have been switched.
OXA_STATUS _OxaPembrixGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* offset) {
  if (offset == nullptr || !_OxaPembrixIsFlashModuleSupported(handle, id)) return OXA_INVALID_PARAMETER;
  switch (id) {
    case 0: *offset = DeviceBank(handle); return OXA_SUCCESS;
    case 7:
      // The support check has asked for the flash size already; this second query also catches one
      // that fails in between, since a failure reads as 0.
      if (FlashSize(handle) <= kOneMegabyte) return kRegionEmpty;
      *offset = kOptionRomOffset;
      return OXA_SUCCESS;
    case 20: return DevicePointer(handle, TOLVA_WORD_FW_POINTER, offset);
    case 29: return DevicePointer(handle, TOLVA_WORD_FPA_POINTER, offset);
    default: return OXA_INVALID_PARAMETER;
  }
}

// As on Pembrix for module 0. The others go through their pointer word, and module 20 is then
// moved back by a fixed distance.
OXA_STATUS _OxaZorpaGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* offset) {
  if (offset == nullptr || !_OxaZorpaIsFlashModuleSupported(handle, id)) return OXA_INVALID_PARAMETER;
  if (id == 0) {
    *offset = DeviceBank(handle);
    return OXA_SUCCESS;
  }
  // Tested before any pointer is read, so a small flash gives kRegionEmpty whatever its pointer
  // words contain.
  if (id == 20 && FlashSize(handle) <= kOneMegabyte) return kRegionEmpty;
  std::uint16_t index = 0;
  OXA_STATUS status = _OxaZorpaGetOptionRomPointer(handle, id, &index);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t decoded = 0;
  status = DevicePointer(handle, index, &decoded);
  if (status != OXA_SUCCESS) return status;
  // Only the firmware pointer needs the correction; modules 29 and 35 start exactly where their
  // pointers say.
  if (id == 20) {
    std::uint16_t word_4a = 0;
    if (!ReadWord(handle, TOLVA_WORD_OROM_POINTER, &word_4a)) {
      OxaDebugPrint(kDebugFlash, "Could not read correct OROM pointer!\n");
      return kPointersCorrupted;
    }
    // The distance depends on whether word 0x4A is filled. A pointer decoded to 0xC0000 gives
    // 0xC0000 - 0xA0000 = 0x20000 with a filled word, and 0xC0000 - 0x20000 = 0xA0000 with an
    // empty one. The check that follows keeps the subtraction from wrapping.
    const std::uint32_t shift = _OxaTolvaIsWordEmpty(word_4a) ? kZorpaNoOromShift : kZorpaOromShift;
    // A firmware pointer below the shift cannot be right.
    if (decoded < shift) {
      OxaDebugPrint(kDebugFlash, "Shadow RAM FPA pointer corrupted!\n");
      return kPointersCorrupted;
    }
    decoded -= shift;
  }
  *offset = decoded;
  return OXA_SUCCESS;
}

// Takes the facts from the device but the pointers from the buffer, so the answer describes the
// image as it would apply to this adapter.
OXA_STATUS _OxaPembrixGetFlashModuleOffsetFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                     const std::uint8_t* image, std::uint32_t length,
                                                     std::uint32_t* offset) {
  if (!Valid(handle)) return OXA_INVALID_PARAMETER;
  return _OxaTolvaImageModuleOffset(DeviceFacts(handle, TOLVA_PART_PEMBRIX), id, image, length, offset);
}

// Modules 0, 29 and 35 can be found this way. Module 20 is refused by the parser, as its place is
// known only from the device.
OXA_STATUS _OxaZorpaGetFlashModuleOffsetFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                   const std::uint8_t* image, std::uint32_t length,
                                                   std::uint32_t* offset) {
  if (!Valid(handle)) return OXA_INVALID_PARAMETER;
  return _OxaTolvaImageModuleOffset(DeviceFacts(handle, TOLVA_PART_ZORPA), id, image, length, offset);
}

namespace {

// Device counterpart of the image parser's free-area size, with the same 4 KB units. A read error
// and an empty word are reported alike.
OXA_STATUS DeviceFpaSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  std::uint16_t word = 0;
  if (!ReadWord(handle, TOLVA_WORD_FPA_SIZE, &word) || _OxaTolvaIsWordEmpty(word)) {
    OxaDebugPrint(kDebugFlash, "Shadow RAM FPA size corrupted!\n");
    return kPointersCorrupted;
  }
  *size = static_cast<std::uint32_t>(word) * kUnit;
  return OXA_SUCCESS;
}

// Reads a non-empty pointer word of the device, with the caller's message.
bool ReadPointerWord(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint16_t* value, const char* message) {
  if (!ReadWord(handle, index, value) || _OxaTolvaIsWordEmpty(*value)) {
    // The message is passed as an argument and not as the format string, so a percent sign in it
    // would be printed as it stands.
    OxaDebugPrint(kDebugFlash, "%s", message);
    return false;
  }
  return true;
}

// Fails only on a read error. An empty word is handed back as a valid answer, since it tells the
// callers that there is no option ROM.
OXA_STATUS ZorpaWord4A(OXA_ADAPTER_HANDLE handle, std::uint16_t* value) {
  if (!ReadWord(handle, TOLVA_WORD_OROM_POINTER, value)) {
    OxaDebugPrint(kDebugFlash, "Could not read correct OROM pointer!\n");
    return kPointersCorrupted;
  }
  return OXA_SUCCESS;
}

}  // namespace

// The sizes come from the device's Shadow RAM by the same rules as for an image. Modules 20 and 29
// share one size word, and the option ROM's size follows from both pointers.
OXA_STATUS _OxaPembrixGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* size) {
  if (size == nullptr || !Valid(handle)) return OXA_INVALID_PARAMETER;
  switch (id) {
    case 0: *size = TOLVA_SHADOW_RAM_BANK_BYTES; return OXA_SUCCESS;
    case 7: {
      std::uint32_t index = 0;
      std::uint16_t fw = 0;
      std::uint16_t fpa = 0;
      // Failures of the index lookup and of the word read are both turned into kPointersCorrupted,
      // so the caller cannot tell which step went wrong.
      if (_OxaPembrixGetFlashModulePointerOffset(handle, 20, &index) != OXA_SUCCESS ||
          !ReadPointerWord(handle, index, &fw, "Could not read correct FW pointer!\n")) {
        return kPointersCorrupted;
      }
      if (_OxaPembrixGetFlashModulePointerOffset(handle, 29, &index) != OXA_SUCCESS) {
        OxaDebugPrint(kDebugFlash, "Could not read correct FW pointer!\n");
        return kPointersCorrupted;
      }
      if (!ReadPointerWord(handle, index, &fpa, "Could not read correct Free Area pointer!\n")) {
        return kPointersCorrupted;
      }
      return OptionRomFromPointers(fw, fpa, size);
    }
    case 20:
    case 29: return DeviceFpaSize(handle, size);
    default: return OXA_INVALID_PARAMETER;
  }
}

// Module 0 has a fixed size and module 7 is either 0 or 0x80000. The others have their words
// checked first and then share the size chosen by word 0x4A.
OXA_STATUS _OxaZorpaGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* size) {
  if (size == nullptr || !Valid(handle)) return OXA_INVALID_PARAMETER;
  std::uint16_t word_4a = 0;
  OXA_STATUS status = OXA_SUCCESS;
  switch (id) {
    case 0: *size = TOLVA_SHADOW_RAM_BANK_BYTES; return OXA_SUCCESS;
    case 7:
      status = ZorpaWord4A(handle, &word_4a);
      if (status != OXA_SUCCESS) return status;
      *size = _OxaTolvaIsWordEmpty(word_4a) ? 0 : kZorpaOromSize;
      return OXA_SUCCESS;
    // The two words are read only to be sure that they are filled. Their values are dropped, the
    // second read even reuses the variable, and the size comes from word 0x4A below.
    case 20: {
      std::uint16_t pointer = 0;
      if (!ReadPointerWord(handle, TOLVA_WORD_FW_POINTER, &pointer, "Could not read correct FW pointer!\n") ||
          !ReadPointerWord(handle, TOLVA_WORD_FPA_POINTER, &pointer, "Could not read correct Free Area pointer!\n")) {
        return kPointersCorrupted;
      }
      break;
    }
    case 29:
    case 35: {
      // The free-area size is fetched as a check and then dropped: a missing size word must fail
      // here although the returned size does not depend on its value.
      std::uint32_t fpa = 0;
      status = DeviceFpaSize(handle, &fpa);
      if (status != OXA_SUCCESS) return status;
      break;
    }
    default: return OXA_INVALID_PARAMETER;
  }
  // Common end of modules 20, 29 and 35: 0xFB000 bytes when word 0x4A is filled, 0x7B000 when it
  // is empty.
  status = ZorpaWord4A(handle, &word_4a);
  if (status != OXA_SUCCESS) return status;
  *size = ZorpaModuleSize(word_4a);
  return OXA_SUCCESS;
}

// The length is in bytes although the image comes as a pointer to 16-bit words. It is passed on
// unchanged to a parser that counts bytes, so a caller giving a word count would have half the
// image ignored.
OXA_STATUS _OxaPembrixGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                   std::uint16_t* image, std::uint32_t length, std::uint32_t* size) {
  if (!Valid(handle)) return OXA_INVALID_PARAMETER;
  return _OxaTolvaImageModuleSize(DeviceFacts(handle, TOLVA_PART_PEMBRIX), id,
                                  reinterpret_cast<const std::uint8_t*>(image), length, size);
}

// As for Pembrix, with the length in bytes. The size follows word 0x4A of the buffer, not that of
// the device.
OXA_STATUS _OxaZorpaGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                 std::uint16_t* image, std::uint32_t length, std::uint32_t* size) {
  if (!Valid(handle)) return OXA_INVALID_PARAMETER;
  return _OxaTolvaImageModuleSize(DeviceFacts(handle, TOLVA_PART_ZORPA), id,
                                  reinterpret_cast<const std::uint8_t*>(image), length, size);
}

// ---------------------------------------------------------------------------
// Ownership.

OXA_STATUS _OxaPembrixAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN for_write) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // Reads do not take the semaphore, so a caller that asks with FALSE gets success without any
  // exclusive hold on the flash.
  if (!for_write) return OXA_SUCCESS;
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  // Hardware code without an acquire hook has nothing to lock, which counts as success.
  if (hw->nvm.ops.acquire == nullptr) return OXA_SUCCESS;
  // Ten attempts with a pause before each but the first, so a semaphore that stays busy costs 9 *
  // 800 = 7200 ms of pauses before the timeout is returned. Callers must be able to block that
  // long.
  for (std::uint32_t attempt = 0; attempt < kAcquireTries; ++attempt) {
    if (attempt != 0) OxaDelayMilliseconds(kAcquirePauseMs);
    if (hw->nvm.ops.acquire(hw) == 0) return OXA_SUCCESS;
  }
  OxaDebugPrint(kDebugFlash, "Error: Unable to acquire SW semaphore\n");
  return kTimeout;
}

// A missing release hook is no error, in line with the acquire side.
OXA_STATUS _OxaPembrixReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw->nvm.ops.release != nullptr) hw->nvm.ops.release(hw);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Module read.

namespace {

// Reads part of a module into the caller's buffer. The offset counts from the start of the module,
// and the module's own place in the flash is added here. A request that runs past the module is
// cut short, yet still succeeds.
OXA_STATUS ReadModule(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part, OXA_FLASH_MODULE_ID id,
                      std::uint32_t offset, std::uint8_t* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0 || !Supported(handle, part, id)) return OXA_INVALID_PARAMETER;
  std::uint32_t module_size = 0;
  // An offset at or past the end is refused, so at least one byte is left to read and the
  // subtraction below cannot wrap.
  if (OxaGetFlashModuleSize(handle, id, &module_size) != OXA_SUCCESS || offset >= module_size) {
    return OXA_INVALID_PARAMETER;
  }
  // The whole buffer is filled with the erased-flash value first, so bytes past the end of the
  // module read as 0xFF and not as leftovers. With a module of 0x1000 bytes, an offset of 0xFF0
  // and a size of 0x20, 0x10 bytes are read and the other 0x10 stay 0xFF.
  std::memset(buffer, 0xFF, size);
  std::uint32_t count = size;
  if (module_size - offset < size) {
    count = module_size - offset;
    OxaDebugPrint(kDebugFlash, "Warning: Requested Offset+BufferSize overlaps module size.\nRead size reduced to %d\n",
                  static_cast<int>(count));
  }
  std::uint32_t module_offset = 0;
  OXA_STATUS status = part == TOLVA_PART_PEMBRIX ? _OxaPembrixGetFlashModuleOffset(handle, id, &module_offset)
                                                 : _OxaZorpaGetFlashModuleOffset(handle, id, &module_offset);
  if (status != OXA_SUCCESS) return status;
  OxaDebugPrint(kDebugFlash, "Requested to read Module=%d of size=0x%X from offset=0x%X\n", static_cast<int>(id),
                module_size, module_offset);
  std::uint32_t flash_size = 0;
  // A read may end exactly at the end of the flash.
  if (OxaGetFlashSize(handle, &flash_size) != OXA_SUCCESS ||
      std::uint64_t{module_offset} + offset + count > flash_size) {
    OxaDebugPrint(kDebugFlash, "Error: Requested read region overlaps flash size!\n");
    return OXA_INVALID_PARAMETER;
  }
  status = OxaAcquireFlashOwnership(handle, FALSE);
  if (status != OXA_SUCCESS) return status;
  // Cannot wrap in 32 bits, because the whole range has just been checked against the flash size.
  const std::uint32_t start = module_offset + offset;
  std::uint32_t done = 0;
  // Reads four bytes at a time and leaves the rest to the byte loop: 7 bytes take one 32-bit read
  // and three single ones. The word is split low byte first, so the buffer has the same order on
  // any host.
  while (status == OXA_SUCCESS && count - done >= 4) {
    std::uint32_t value = 0;
    if (OxaReadFlash32(handle, start + done, &value) != OXA_SUCCESS) {
      // The cause reported by the read is replaced by one common code. Bytes read before the
      // failure stay in the buffer, so its contents must not be used unless the call succeeds.
      status = kFlashReadFailed;
      break;
    }
    for (std::uint32_t i = 0; i < 4; ++i) buffer[done + i] = static_cast<std::uint8_t>(value >> (8 * i));
    done += 4;
  }
  while (status == OXA_SUCCESS && done < count) {
    if (OxaReadFlash8(handle, start + done, &buffer[done]) != OXA_SUCCESS) {
      status = kFlashReadFailed;
      break;
    }
    ++done;
  }
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

}  // namespace

// Adds only the part's name to the failure message; the work is shared with Zorpa.
OXA_STATUS _OxaPembrixReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                      std::uint8_t* buffer, std::uint32_t size) {
  const OXA_STATUS status = ReadModule(handle, TOLVA_PART_PEMBRIX, id, offset, buffer, size);
  if (status != OXA_SUCCESS) OxaDebugPrint(kDebugFlash, "Error: _OxaPembrixReadFlashModule returned %x\n", status);
  return status;
}

// Same shared reader, but with Zorpa's support map and its shifted firmware offset.
OXA_STATUS _OxaZorpaReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                    std::uint8_t* buffer, std::uint32_t size) {
  const OXA_STATUS status = ReadModule(handle, TOLVA_PART_ZORPA, id, offset, buffer, size);
  if (status != OXA_SUCCESS) OxaDebugPrint(kDebugFlash, "Error: _OxaZorpaReadFlashModule returned %x\n", status);
  return status;
}

// ---------------------------------------------------------------------------
// Module write and update.

namespace {

// The firmware (or secured module) update: the image goes to the free area and
// the hardware authenticates and installs it.
OXA_STATUS WriteFirmware(OXA_ADAPTER_HANDLE handle, std::uint32_t flash_offset, std::uint8_t* image,
                         std::uint32_t size) {
  OxaDebugPrint(kDebugFlash, "Upgrading EMP Image - redirecting writes to 1st free area\n");
  // Preset to 0, so a failed read leaves the done bit clear and the update is refused instead of
  // being started blindly.
  std::uint32_t update = 0;
  (void)OxaReadMacRegister32(handle, kRegUpdate, &update);
  if ((update & kUpdateDone) == 0) {
    OxaDebugPrint(kDebugFlash, "Previous FW update not succeeded.\n");
    return kPreviousUpdatePending;
  }
  OxaDebugPrint(kDebugFlash, "Previous FW update succeeded.\n");
  std::uint32_t eecd = 0;
  (void)OxaReadMacRegister32(handle, kRegEecd, &eecd);
  if ((eecd & kEecdDumpDone) == 0) {
    // Nothing is written: the caller must not take this for a finished update.
    OxaDebugPrint(kDebugFlash, "Previous EEPROM dump not succeeded.\n");
    return kPreviousUpdatePending;
  }
  OxaDebugPrint(kDebugFlash, "Previous EEPROM dump succeeded.\n");
  OxaDebugPrint(kDebugFlash, "Storing current MAC address.\n");
  // The address is saved before the flash is written, because the new image can bring its own. If
  // it cannot be read, nothing is written, as there would be nothing to put back.
  std::uint8_t mac[6] = {};
  OXA_STATUS status = OxaReadMacAddressFromEeprom(handle, 0, mac);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error: Cannot read MAC address!\n");
    return status;
  }
  OxaDebugPrint(kDebugFlash, "Writing new image to free area\n");
  // The image must be in the free area completely before the request bit is set, or the hardware
  // would be told to install a partial image.
  status = OxaWriteFlashRegion(handle, image, size, flash_offset, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Writing flash region failed.\n");
    return status;
  }
  OxaDebugPrint(kDebugFlash, "Triggering the update\n");
  (void)OxaReadMacRegister32(handle, kRegUpdate, &update);
  (void)OxaWriteMacRegister32(handle, kRegUpdate, (update | kUpdateRequest) & ~kUpdateDone);
  // The done bit was cleared together with the request, so finding it set again below marks the
  // end of this update and not of the previous one. From a register value of 0x20000000 the write
  // sends 0x80000000.
  OxaDelayMilliseconds(kAuthStepMs);
  OxaDebugPrint(kDebugFlash, "Waiting for authentication\n");
  bool done = false;
  // Polls at 0, 200 and so on up to 5000, which makes 26 reads with 25 pauses between them. With
  // the pause above, a hardware that never answers is given up after about 5200 ms.
  for (std::uint32_t waited = 0; waited <= kAuthLimitMs; waited += kAuthStepMs) {
    (void)OxaReadMacRegister32(handle, kRegUpdate, &update);
    if ((update & kUpdateDone) != 0) {
      done = true;
      break;
    }
    // No pause after the last poll, as no read would follow it.
    if (waited < kAuthLimitMs) OxaDelayMilliseconds(kAuthStepMs);
  }
  if (!done) {
    OxaDebugPrint(kDebugFlash, "FW authentication timeout.\n");
    return kAuthTimeout;
  }
  OxaDebugPrint(kDebugFlash, "FW Image authentication finished.\n");
  // Looked at only after the done bit, since the result is not final before that. The value tested
  // is the one that ended the loop.
  if ((update & kUpdateBad) != 0) {
    OxaDebugPrint(kDebugFlash, "Bad FW image!\n");
    return kAuthFailed;
  }
  OxaDebugPrint(kDebugFlash, "FW image authenticated.\n");
  OxaDebugPrint(kDebugFlash, "Reverting MAC Address\n");
  // Done only after a good authentication. The checksums follow because the address is part of the
  // EEPROM contents they cover; stopping between the two steps would leave them out of date.
  status = OxaWriteMacAddressToEeprom(handle, 0, mac);
  if (status == OXA_SUCCESS) status = OxaUpdateAllEepromChecksums(handle);
  return status;
}

}  // namespace

// Writes a prepared buffer for either part; the updates of both end here. The offset is a flash
// address and not relative to the module, and the size is only read, never changed, although it
// comes as a pointer.
OXA_STATUS _OxaPembrixWriteFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t flash_offset,
                                       std::uint8_t* image, std::uint32_t* size) {
  if (!Valid(handle) || image == nullptr || size == nullptr || !Supported(handle, PartOf(handle), id)) {
    OxaDebugPrint(kDebugFlash, "Flash module not supported.\n");
    return OXA_INVALID_PARAMETER;
  }
  OXA_STATUS status = OXA_SUCCESS;
  // The module number alone picks the path: 20 and 35 need the hardware's authentication, and the
  // others are written straight to their place.
  if (id != 20 && id != 35) {
    status = OxaWriteFlashRegion(handle, image, *size, flash_offset, nullptr);
    if (status != OXA_SUCCESS) OxaDebugPrint(kDebugFlash, "Writing flash region failed.\n");
  } else {
    status = WriteFirmware(handle, flash_offset, image, *size);
  }
  if (status != OXA_SUCCESS) OxaDebugPrint(kDebugFlash, "Error: _OxaPembrixWriteFlashModule returned %x\n", status);
  return status;
}

namespace {

// Updates a module from its start or patches it in the middle. Both ways end with a private buffer
// that is written from the start of the target and freed before returning, so the caller's image
// is not handed to the write functions.
OXA_STATUS UpdateModule(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part, OXA_FLASH_MODULE_ID id,
                        std::uint32_t offset, std::uint8_t* image, std::uint32_t size) {
  if (!Supported(handle, part, id)) {
    OxaDebugPrint(kDebugFlash, "Error: Flash module not supported.\n");
    return OXA_INVALID_PARAMETER;
  }
  if (image == nullptr || size == 0) return OXA_INVALID_PARAMETER;
  std::uint8_t* copy = nullptr;
  std::uint32_t write_size = size;
  OXA_STATUS status = OXA_SUCCESS;
  // An update from the start writes just the bytes given. Nothing is read back, and the rest of
  // the module is not part of the write.
  if (offset == 0) {
    copy = static_cast<std::uint8_t*>(OxaAllocateMemory(size, kSourceFile, __LINE__));
    if (copy == nullptr) return kNoMemory;
    std::memcpy(copy, image, size);
  } else {
    // A patch needs the module's present contents, as the write begins at the module's start. For
    // a module of 0x1000 bytes, 0x100 bytes at offset 0x200 are laid over a full copy and all
    // 0x1000 bytes are written.
    std::uint32_t module_size = 0;
    status = OxaGetFlashModuleSize(handle, id, &module_size);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Error reading module size.\n");
      return status;
    }
    // The patch must lie inside the module; the whole patched module is written.
    if (std::uint64_t{offset} + size > module_size) {
      OxaDebugPrint(kDebugFlash, "Error: Requested Offset is bigger than BufferSize.\n");
      return OXA_INVALID_PARAMETER;
    }
    copy = static_cast<std::uint8_t*>(OxaAllocateMemory(module_size, kSourceFile, __LINE__));
    if (copy == nullptr) return kNoMemory;
    std::memset(copy, 0xFF, module_size);
    status = OxaReadFlashModule(handle, id, 0, copy, module_size);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Error reading module %d.\n", static_cast<int>(id));
      // This early return has to free the copy itself, since it leaves before the common free at
      // the end.
      OxaFreeMemory(copy, kSourceFile, __LINE__);
      return status;
    }
    std::memcpy(copy + offset, image, size);
    write_size = module_size;
  }
  // The firmware-class modules land in the free provisioning area.
  const bool to_fpa = id == 20 || (part == TOLVA_PART_ZORPA && id == 35);
  std::uint32_t target = 0;
  status = part == TOLVA_PART_PEMBRIX ? _OxaPembrixGetFlashModuleOffset(handle, to_fpa ? 29 : id, &target)
                                      : _OxaZorpaGetFlashModuleOffset(handle, to_fpa ? 29 : id, &target);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Could not get flash module offset.\n");
  } else {
    status = _OxaPembrixWriteFlashModule(handle, id, target, copy, &write_size);
    if (status != OXA_SUCCESS) OxaDebugPrint(kDebugFlash, "Error writing module %d.\n", static_cast<int>(id));
  }
  // Reached whether the offset lookup or the write failed or not, so the copy is freed once on
  // each of these ways out.
  OxaFreeMemory(copy, kSourceFile, __LINE__);
  return status;
}

}  // namespace

// Reports a bad handle with its own status, unlike the module lookups, which answer
// OXA_INVALID_PARAMETER.
OXA_STATUS _OxaPembrixUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                        std::uint8_t* image, std::uint32_t size) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const OXA_STATUS status = UpdateModule(handle, TOLVA_PART_PEMBRIX, id, offset, image, size);
  if (status != OXA_SUCCESS) OxaDebugPrint(kDebugFlash, "Error: _OxaPembrixUpdateFlashModule returned %x\n", status);
  return status;
}

// Differs from Pembrix in the map and in module 35, which is also sent through the free area.
OXA_STATUS _OxaZorpaUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                      std::uint8_t* image, std::uint32_t size) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const OXA_STATUS status = UpdateModule(handle, TOLVA_PART_ZORPA, id, offset, image, size);
  if (status != OXA_SUCCESS) OxaDebugPrint(kDebugFlash, "Error: _OxaZorpaUpdateFlashModule returned %x\n", status);
  return status;
}

// ---------------------------------------------------------------------------
// Combo image.

OXA_STATUS _OxaPembrixGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint8_t* image,
                                              std::uint32_t length, std::uint8_t** module,
                                              std::uint32_t* module_size) {
  // Cleared here as well, because a bad handle returns before the shared extraction gets to do it.
  if (module != nullptr) *module = nullptr;
  if (!Valid(handle)) return OXA_INVALID_PARAMETER;
  TOLVA_IMAGE_FACTS facts = DeviceFacts(handle, TOLVA_PART_PEMBRIX);
  // Only the option ROM is placed by the device on Pembrix. The pointers are tested first to spare
  // the device reads when the extraction is going to refuse the call anyway.
  if (id == 7 && image != nullptr && module != nullptr && _OxaPembrixIsFlashModuleSupported(handle, id)) {
    facts.DeviceModuleStatus = _OxaPembrixGetFlashModuleOffset(handle, id, &facts.DeviceModuleOffset);
  }
  const OXA_STATUS status = _OxaTolvaImageModuleFromCombo(facts, id, image, length, module, module_size);
  // kRegionEmpty is logged as an error too, even when the module pointer and size have been filled
  // in.
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error: _OxaPembrixGetModuleFromComboImage returned %x\n", status);
  }
  return status;
}

OXA_STATUS _OxaZorpaGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint8_t* image,
                                            std::uint32_t length, std::uint8_t** module, std::uint32_t* module_size) {
  if (module != nullptr) *module = nullptr;
  if (!Valid(handle)) return OXA_INVALID_PARAMETER;
  TOLVA_IMAGE_FACTS facts = DeviceFacts(handle, TOLVA_PART_ZORPA);
  // On Zorpa it is the firmware that the device places, so its shifted offset must be looked up
  // before the image is parsed.
  if (id == 20 && image != nullptr && module != nullptr) {
    facts.DeviceModuleStatus = _OxaZorpaGetFlashModuleOffset(handle, id, &facts.DeviceModuleOffset);
  }
  const OXA_STATUS status = _OxaTolvaImageModuleFromCombo(facts, id, image, length, module, module_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error: _OxaZorpaGetModuleFromComboImage returned %x\n", status);
  }
  return status;
}

// ---------------------------------------------------------------------------
// Installers.

namespace {

// Tells whether a device takes the whole-image write instead of the module functions.
bool ListedForWholeImage(std::uint16_t device_id) {
  for (std::uint16_t listed : TOLVA_DEVICES_WHOLE_IMAGE_WRITE) {
    if (listed == device_id) return true;
  }
  return false;
}

// Fills the adapter's operation table in layers: first the full set, then the removals for a
// device without flash, then the whole-image devices, and last the limits for secured flash. Later
// layers overwrite earlier ones, so their order matters.
void Install(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part) {
  const std::uint32_t mode = OxaGetFlashProtectionMode(handle);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  const std::uint32_t wanted = part == TOLVA_PART_PEMBRIX ? TOLVA_OXA_MAC_PEMBRIX : TOLVA_OXA_MAC_ZORPA;
  // A handle of the other part leaves the table as it was, so calling the wrong installer changes
  // nothing.
  if (record == nullptr || MacId(handle) != wanted) return;
  using O = OXA_ADAPTER_OPERATIONS;
  O& ops = record->Operations;
  const bool pembrix = part == TOLVA_PART_PEMBRIX;
  _OxaSetOperation<&O::ReadFlash32>(ops, _OxaFlswReadFlash32);
  _OxaSetOperation<&O::ReadFlash16>(ops, _OxaFlswReadFlash16);
  _OxaSetOperation<&O::ReadFlash8>(ops, _OxaFlswReadFlash8);
  _OxaSetOperation<&O::WriteFlash32>(ops, _OxaFlswWriteFlash32);
  _OxaSetOperation<&O::WriteFlash16>(ops, _OxaFlswWriteFlash16);
  _OxaSetOperation<&O::WriteFlash8>(ops, _OxaFlswWriteFlash8);
  _OxaSetOperation<&O::FlashWriteEnable>(ops, _OxaNullFlashWriteEnable);
  _OxaSetOperation<&O::FlashWriteDisable>(ops, _OxaNullFlashWriteDisable);
  _OxaSetOperation<&O::ReadFlashImage>(ops, _OxaFlswReadFlashImage);
  _OxaSetOperation<&O::EraseFlashImage>(ops, _OxaPembrixEraseFlashImage);
  _OxaSetOperation<&O::EraseFlashRegion>(ops, OxaFlswEraseFlashRegion);
  _OxaSetOperation<&O::WriteFlashImage>(ops, _OxaPembrixWriteFlashImageNoPreserve);
  // The plain region write is the default; secured flash replaces it with a guarded one at the
  // end.
  _OxaSetOperation<&O::WriteFlashRegion>(ops, _OxaFlswWriteFlashRegion);
  _OxaSetOperation<&O::WriteSharedFlashImageEx>(
      ops, pembrix ? _OxaPembrixWriteSharedFlashImageEx : _OxaZorpaWriteSharedFlashImageEx);
  _OxaSetOperation<&O::VerifyFlash>(ops, pembrix ? _OxaGenericVerifyFlash : _OxaZorpaVerifyFlash);
  _OxaSetOperation<&O::VerifyNvm>(ops, pembrix ? _OxaPembrixVerifyNvm : _OxaZorpaVerifyNvm);
  _OxaSetOperation<&O::VerifyNvmModule>(ops, _OxaGenericVerifyNvmModule);
  _OxaSetOperation<&O::IsFlashModuleSupported>(
      ops, pembrix ? _OxaPembrixIsFlashModuleSupported : _OxaZorpaIsFlashModuleSupported);
  // Set for Pembrix only. On Zorpa the entry keeps whatever it held before, and the same goes for
  // GetOptionRomPointer on Pembrix.
  if (pembrix) _OxaSetOperation<&O::IsFlashModuleSigned>(ops, _OxaPembrixIsFlashModuleSigned);
  _OxaSetOperation<&O::GetFlashModuleSize>(ops, pembrix ? _OxaPembrixGetFlashModuleSize : _OxaZorpaGetFlashModuleSize);
  _OxaSetOperation<&O::GetFlashModuleSizeFromBuffer>(
      ops, pembrix ? _OxaPembrixGetFlashModuleSizeFromBuffer : _OxaZorpaGetFlashModuleSizeFromBuffer);
  // Shared by both parts, as the function works out the part by itself.
  _OxaSetOperation<&O::GetFlashModulePointerOffset>(ops, _OxaPembrixGetFlashModulePointerOffset);
  if (!pembrix) _OxaSetOperation<&O::GetOptionRomPointer>(ops, _OxaZorpaGetOptionRomPointer);
  _OxaSetOperation<&O::GetFlashModuleOffset>(
      ops, pembrix ? _OxaPembrixGetFlashModuleOffset : _OxaZorpaGetFlashModuleOffset);
  _OxaSetOperation<&O::ReadFlashModule>(ops, pembrix ? _OxaPembrixReadFlashModule : _OxaZorpaReadFlashModule);
  _OxaSetOperation<&O::UpdateFlashModule>(ops, pembrix ? _OxaPembrixUpdateFlashModule : _OxaZorpaUpdateFlashModule);
  // Both parts use the same semaphore code, which depends on the hardware hooks and not on the
  // part.
  _OxaSetOperation<&O::AcquireFlashOwnership>(ops, _OxaPembrixAcquireFlashOwnership);
  _OxaSetOperation<&O::ReleaseFlashOwnership>(ops, _OxaPembrixReleaseFlashOwnership);

  // Clearing has to come after the full set has been installed, or the assignments above would
  // fill these entries again.
  if (mode == 2) {
    // No flash: nothing to read, write or verify.
    for (OXA_OPERATION_ENTRY* entry :
         {&ops.ReadFlash32, &ops.ReadFlash16, &ops.ReadFlash8, &ops.FlashWriteEnable, &ops.FlashWriteDisable,
          &ops.WriteFlash32, &ops.WriteFlash16, &ops.WriteFlash8, &ops.EraseFlashImage, &ops.EraseFlashRegion,
          &ops.WriteFlashImage, &ops.WriteFlashRegion, &ops.WriteSharedFlashImageEx, &ops.IsFlashModuleSupported,
          &ops.GetFlashModuleSize, &ops.ReadFlashModule, &ops.UpdateFlashModule, &ops.VerifyFlash, &ops.VerifyNvm,
          &ops.VerifyNvmModule}) {
      *entry = nullptr;
    }
  }
  // Comes after the mode 2 clearing on purpose of the result: a listed device gets its
  // shared-image write back even in mode 2, while its module and verify entries are removed in
  // every mode.
  if (ListedForWholeImage(record->DeviceId)) {
    for (OXA_OPERATION_ENTRY* entry : {&ops.IsFlashModuleSupported, &ops.GetFlashModuleSize, &ops.ReadFlashModule,
                                       &ops.UpdateFlashModule, &ops.VerifyFlash, &ops.VerifyNvm, &ops.VerifyNvmModule}) {
      *entry = nullptr;
    }
    _OxaSetOperation<&O::WriteSharedFlashImageEx>(ops, _OxaPembrixWriteFlashImage);
    // Leaves before the secured-flash changes, so those do not apply to the listed devices.
    return;
  }
  // Only mode 0 goes on to the restrictions; other modes keep the set as it stands.
  if (mode != 0) return;
  // Secured flash: no whole-flash erase or write; region writes are guarded.
  ops.EraseFlashImage = nullptr;
  ops.WriteFlashImage = nullptr;
  // Replaces the plain write and the verify function installed above with the versions for secured
  // flash, chosen by part.
  _OxaSetOperation<&O::WriteFlashRegion>(ops, pembrix ? _OxaPembrixWriteFlashRegion : _OxaZorpaWriteFlashRegion);
  _OxaSetOperation<&O::VerifyFlash>(ops, pembrix ? _OxaPembrixVerifyFlash : _OxaZorpaVerifyFlash);
}

}  // namespace

// The handle is checked before Install, which asks for the protection mode and the adapter record
// right away.
void _OxaPembrixSetupFlashOperations(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle)) return;
  Install(handle, TOLVA_PART_PEMBRIX);
}

// Does nothing on an invalid handle or on an adapter that is not Zorpa, and reports neither.
void _OxaZorpaSetupFlashOperations(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle)) return;
  Install(handle, TOLVA_PART_ZORPA);
}
