// The 1G adapter module's flash identification and mapping, the serial
// interface description and its hooks, the flash query slots, and the flash
// read/write/erase paths that are not the chipset controller's: the I/O
// window, the write-enable pair, the whole-flash erase of the newer MACs, the
// Mirabo and Cuvat erase and write, the image-checksum fix-up and the verify
// start offset.
#include "sdk/oxa/adapters/module0/tolva_flash.h"

#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/tolva_flash_module.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashparts.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Tag handed, mostly with the line number, to the handle checks and to the allocation and free
// calls.
constexpr const char kSource[] = "tolva_flash";

// Registers.
constexpr std::uint32_t kCtrl = 0x0000;
constexpr std::uint32_t kEecd = 0x0010;
constexpr std::uint32_t kCtrlExt = 0x0018;
constexpr std::uint32_t kFla = 0x001C;
constexpr std::uint32_t kFlop = 0x103C;
// Both size registers share one layout: a size code in bits 10:8 and a flag in bit 13. Id 64 reads
// this one, the higher ids that need a declared size read the next.
constexpr std::uint32_t kFlashSizeLottu = 0x5BBC;
constexpr std::uint32_t kFlashSizeServer = 0x5BFC;
// Stands in for kFla on ids 68 and 70 in the serial interface setup and in the request and release
// hooks; those three must pick the same register for an id.
constexpr std::uint32_t kPembrixFla = 0x1201C;
constexpr std::uint32_t kPembrixFlashId = 0x12068;
constexpr std::uint32_t kFlswControl = 0x12048;
constexpr std::uint32_t kFlswData = 0x1204C;
constexpr std::uint32_t kFlswCount = 0x12050;

// EECD bits.
constexpr std::uint32_t kEecdWriteMask = 0x30;
constexpr std::uint32_t kEecdWriteDisable = 0x10;
constexpr std::uint32_t kEecdWriteEnable = 0x20;
constexpr std::uint32_t kEecdMiraboValid = 0x100;
constexpr std::uint32_t kEecdFlashPresent = 0x80000;
// When this bit is clear, IdentifyMirabo does not probe the part and
// _OxaTolvaEraseMiraboFlashImage refuses to erase.
constexpr std::uint32_t kEecdFlashOwned = 0x2000000;  // Mirabo: flash neither shared nor protected

// FLA bits.
constexpr std::uint32_t kFlaRequest = 0x10;
constexpr std::uint32_t kFlaGrant = 0x20;
constexpr std::uint32_t kFlaSecured = 0x40;
constexpr std::uint32_t kFlaBusy = 0x40000000;
constexpr std::uint32_t kFlaErase = 0x80000000;

// The identification window reaches the parallel id command's highest
// command offset, 0x5555, itself (a window of 0x5555 bytes ends just before it).
constexpr std::uint32_t kIdentifyWindow = 0x5556;
constexpr std::uint32_t k64K = 0x10000;
constexpr std::uint32_t k128K = 0x20000;
constexpr std::uint32_t k256K = 0x40000;
// Bytes at the start of the flash that the Cuvat erase and write must preserve: 8 KB, the same
// span as the two 4096-byte banks checked in _OxaTolvaVerifyMiraboCommit.
constexpr std::uint32_t kCuvatKept = 0x2000;
// Added to a flash offset before it goes to the I/O address port, so flash offset 0x100 is written
// there as 0x80100.
constexpr std::uint32_t kIoFlashBase = 0x80000;

constexpr std::uint32_t kDebugInit = 0x200;
constexpr std::uint32_t kDebugEntryInit = 0x10200;
constexpr std::uint32_t kDebugSizeZero = 0x4000;
constexpr std::uint32_t kDebugFlash = 0x80000;

OXA_ADAPTER_HANDLE Handle(OXA_ADAPTER_STRUCTURE* record) { return _OxaAdapterHandleFromStructure(record); }
OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }
// Just the low 16 bits of MacType take part in the id comparisons and ranges used throughout the
// code.
std::uint64_t Id(const OXA_ADAPTER_STRUCTURE* record) { return record->MacType & 0xFFFF; }
TOLVA_FAMILY_RECORD* Family(OXA_ADAPTER_STRUCTURE* record) {
  return static_cast<TOLVA_FAMILY_RECORD*>(record->FamilyRecord);
}
OMBEL_HW* Hw(OXA_ADAPTER_STRUCTURE* record) { return &Family(record)->Hw; }
// Also demands a family record, because Family and Hw dereference it. Entry points that touch only
// FlashInfo or registers make do with the plain handle check.
bool Valid(OXA_ADAPTER_HANDLE handle, int line) {
  return _OxaIsAdapterHandleValid(handle, kSource, line) && Record(handle)->FamilyRecord != nullptr;
}

// The register status is dropped and the value starts at zero, so a read that delivers nothing
// looks like a register with all bits clear. Callers cannot tell the two apart.
std::uint32_t Read(OXA_ADAPTER_STRUCTURE* record, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(Handle(record), offset, &value);
  return value;
}

void Write(OXA_ADAPTER_STRUCTURE* record, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(Handle(record), offset, value);
}

// 2^n x 64 KB.
std::uint32_t PowerSize(std::uint32_t n) { return k64K << (n & 7); }

// The usable size the flash-size register of ids 64 and above declares.
std::uint32_t ServerDeclaredSize(OXA_ADAPTER_STRUCTURE* record) {
  // Bits 10:8 give the power of two; bit 13 tells whether the whole size is usable. With 0x0300
  // the code is 3, so 512 KB, less 128 KB because bit 13 is clear: 0x60000. With 0x2300 the full
  // 0x80000 stands. Sizes under 256 KB are never reduced.
  const std::uint32_t v = Read(record, Id(record) == 64 ? kFlashSizeLottu : kFlashSizeServer);
  std::uint32_t limit = PowerSize(v >> 8);
  if ((v & 0x2000) == 0 && limit >= k256K) limit -= k128K;
  return limit;
}

// One word of the NVM; false when it cannot be read.
bool NvmWord(OXA_ADAPTER_STRUCTURE* record, std::uint32_t word, std::uint16_t* value) {
  *value = 0;
  return OxaReadEeprom16(Handle(record), word, value) == OXA_SUCCESS;
}

// Releases the current window and can be called again without effect, since a null window returns
// at once. FamilyLegacyWord1 holds the mapped length and is needed for the unmap call, so it is
// cleared only afterwards. FlashAddress and the size fields stay as they are, which lets the
// caller map again.
void Unmap(OXA_ADAPTER_STRUCTURE* record) {
  OXA_FLASH_INFO& info = record->FlashInfo;
  if (info.MappedWindow == nullptr) return;
  void* window = const_cast<std::uint8_t*>(info.MappedWindow);
  (void)OxaUnmapPhysicalMemory(window, info.FlashAddress, info.FamilyLegacyWord1);
  // The hardware code may hold the same pointer, set by MapChipsetController. It has to be dropped
  // together with the window, or that code would go on using an unmapped address.
  if (record->FamilyRecord != nullptr && Hw(record)->flash_address == window) Hw(record)->flash_address = nullptr;
  info.MappedWindow = nullptr;
  info.FamilyLegacyWord1 = 0;
}

// Maps `length` bytes at the flash address; the mapped length, 0 on failure.
std::uint32_t Map(OXA_ADAPTER_STRUCTURE* record, std::uint32_t length) {
  // An existing window is not released here, and its pointer would be overwritten on success;
  // callers unmap first or check that MappedWindow is null. On failure the window fields are left
  // alone.
  OXA_FLASH_INFO& info = record->FlashInfo;
  void* mapped = nullptr;
  // In and out: the mapping call may change the length, and the value it leaves is what gets
  // stored as the bound of the window and returned.
  std::uint32_t mapped_length = length;
  if (OxaMapPhysicalMemory(&mapped, info.FlashAddress, &mapped_length) != OXA_SUCCESS || mapped == nullptr) {
    return 0;
  }
  info.MappedWindow = static_cast<volatile std::uint8_t*>(mapped);
  info.FamilyLegacyWord1 = mapped_length;
  return mapped_length;
}

// The description of an adapter without flash.
void NoFlash(OXA_FLASH_INFO& info) {
  // The id 0xFFFF with zero sizes marks absence. FlashAddress and MappedWindow are not touched.
  info.FlashSize = 0;
  info.ChipSize = 0;
  info.JedecId = 0xFFFF;
  info.FamilyWord = 0;
  info.AppliedPart.id = 0xFFFF;
}

// The chipset controllers: the controller's register block is the window.
OXA_STATUS MapChipsetController(OXA_ADAPTER_STRUCTURE* record) {
  // No part is identified on this path: the size comes from the controller's region register and
  // the id is a fixed value. The window stays mapped on success, so later calls to
  // _OxaTolvaMapAndIdFlash return early.
  OXA_FLASH_INFO& info = record->FlashInfo;
  OxaDebugPrint(kDebugInit, "Flash Address: %08X'%08X\n", static_cast<std::uint32_t>(info.FlashAddress >> 32),
                static_cast<std::uint32_t>(info.FlashAddress));
  if (info.FlashAddress == 0) return TOLVA_OXA_FLASH_NOT_PRESENT;
  OxaDebugPrint(kDebugInit, "Mapping WOBRA8 Flash Controller\n");
  void* mapped = nullptr;
  std::uint32_t length = TOLVA_CHIPSET_FLASH_WINDOW_SIZE;
  const OXA_STATUS status = OxaMapPhysicalMemory(&mapped, info.FlashAddress, &length);
  if (status != OXA_SUCCESS || mapped == nullptr) return status != OXA_SUCCESS ? status : TOLVA_OXA_FLASH_NOT_PRESENT;
  info.MappedWindow = static_cast<volatile std::uint8_t*>(mapped);
  info.FamilyLegacyWord1 = length;
  OMBEL_HW* hw = Hw(record);
  // The hardware code reaches the controller through its own pointer, so this must be set before
  // the register read below. Map does not do it; only this path shares the window.
  hw->flash_address = mapped;
  OxaDebugPrint(kDebugInit, "WOBRA8 Flash Controller Registers Mapped to: %8.8x",
                static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(mapped)));
  OxaDebugPrint(kDebugInit, "Reading flash size from WOBRA8 flash controller register 0\n");
  const std::uint32_t region = ombel_read_flash_reg32(hw, mapped, 0);
  // Base and limit are 13-bit numbers of 4 KB blocks, and the limit is inclusive. A region value
  // of 0x07FF0600 has base 0x600 and limit 0x7FF, which gives 0x200 blocks or 0x200000 bytes.
  const std::uint32_t base = region & 0x1FFF;
  const std::uint32_t limit = (region >> 16) & 0x1FFF;
  // A limit below the base describes no region.
  const std::uint32_t size = limit >= base ? (limit - base + 1) * 4096 : 0;
  OxaDebugPrint(kDebugInit, "Flash Size = 0x%08x\n", size);
  info.FlashSize = size;
  info.ChipSize = size;
  info.JedecId = 0xA086;
  info.FamilyWord = 0;
  info.AppliedPart.id = 0xFFFF;
  return OXA_SUCCESS;
}

// Ids 30 and 31 whose serial identification failed; true with the found size.
bool IdentifyMirabo(OXA_ADAPTER_STRUCTURE* record, std::uint32_t* found) {
  OXA_FLASH_INFO& info = record->FlashInfo;
  const std::uint32_t eecd = Read(record, kEecd);
  // An owned flash may be probed, after its protection is lifted. Whether the EEPROM is valid
  // decides between the configured lookup and the direct one. Otherwise nothing is sent to the
  // part from here: the size is taken as 512 KB and the shared lookup works from the registers.
  if ((eecd & kEecdFlashOwned) != 0) {
    info.AppliedPart.unprotect = 1;
    _OxaSerialFlashUnprotect(Handle(record));
    std::uint32_t size = 0;
    std::uint16_t id = 0;
    const OXA_STATUS status = _OxaTolvaIsEepromValid(record)
                                  ? _OxaTolvaGetConfiguredMiraboFlashIdAndSize(record, &size, &id)
                                  : _OxaTolvaGetMiraboFlashIdAndSize(record, &size, &id);
    *found = size;
    return status == OXA_SUCCESS;
  }
  // Shared and protected flash: what the registers say.
  info.JedecId = OXA_MAKER_VENDOR_ID;
  *found = 0x80000;
  info.FlashSize = 0;
  info.Identified = 0;
  OxaDebugPrint(kDebugInit, "Shared and protected flash. Reading configuration data from register set\n");
  (void)_OxaTolvaGetSharedMiraboFlashIdAndSize(record);
  std::uint32_t words = 0;
  (void)OxaGetEepromSize(Handle(record), &words);
  OxaDebugPrint(kDebugInit, "Validating and correcting EEPROM checksum\n");
  (void)ombel_validate_nvm_checksum(Hw(record));
  return true;
}

// Byte access to the identification window, bounded by its mapped length;
// it asks nothing of the flash slots, which identification is still filling.
OXA_STATUS IdWindowRead8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  const OXA_FLASH_INFO& info = Record(handle)->FlashInfo;
  // The bound is the length really mapped, which may differ from the one asked for. With the full
  // 0x5556 bytes, offset 0x5555 is still accepted and 0x5556 is refused.
  if (value == nullptr || info.MappedWindow == nullptr || offset >= info.FamilyLegacyWord1) return OXA_INVALID_PARAMETER;
  *value = OxaReadMappedMemory8(info.MappedWindow + offset);
  return OXA_SUCCESS;
}
OXA_STATUS IdWindowWrite8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  const OXA_FLASH_INFO& info = Record(handle)->FlashInfo;
  if (info.MappedWindow == nullptr || offset >= info.FamilyLegacyWord1) return OXA_INVALID_PARAMETER;
  OxaWriteMappedMemory8(info.MappedWindow + offset, value);
  return OXA_SUCCESS;
}

// The parallel id command goes to the part through the window just mapped
// for it: the table's byte accessors were chosen before there was a window
// (they bit-bang a serial part), so the window's byte access stands in for
// them during the command and the table gets its accessors back afterwards.
OXA_STATUS ParallelIdThroughWindow(OXA_ADAPTER_STRUCTURE* record, std::uint32_t* size, std::uint16_t* part) {
  using O = OXA_ADAPTER_OPERATIONS;
  O& ops = record->Operations;
  // Both accessors are saved before either is replaced, so the table can be put back exactly as it
  // was.
  const auto read8 = _OxaGetOperation<&O::ReadFlash8>(ops);
  const auto write8 = _OxaGetOperation<&O::WriteFlash8>(ops);
  // If the window could not be mapped, the command runs with the accessors already in the table.
  if (record->FlashInfo.MappedWindow != nullptr) {
    _OxaSetOperation<&O::ReadFlash8>(ops, IdWindowRead8);
    _OxaSetOperation<&O::WriteFlash8>(ops, IdWindowWrite8);
  }
  const OXA_STATUS status = _OxaGetFlashIdAndSize(Handle(record), size, part);
  // Restored on failure as well. The window is unmapped soon after identification, and the
  // temporary accessors would then refuse each access.
  _OxaSetOperation<&O::ReadFlash8>(ops, read8);
  _OxaSetOperation<&O::WriteFlash8>(ops, write8);
  return status;
}

// Identification proper; the found (physical) size.
std::uint32_t Identify(OXA_ADAPTER_STRUCTURE* record, std::uint32_t mode) {
  // Three routes lead to the size. Id 7 and ids from 11 up go through the part table, or from 68
  // up in mode 0 through the protected entry; the remaining ids use the parallel id command; ids
  // 30 and 31 have a further fallback. The result is 0 when none of them finds a part.
  OXA_FLASH_INFO& info = record->FlashInfo;
  OXA_ADAPTER_HANDLE handle = Handle(record);
  const std::uint64_t id = Id(record);
  std::uint32_t found = 0;
  if (id == 7 || id >= 11) {
    bool identified = false;
    if (id >= 68 && mode == 0) {
      identified = _OxaTolvaGetProtectedFlashIdAndSize(record) == OXA_SUCCESS;
    } else {
      identified = _OxaIdentifyFlashPart(record) == OXA_SUCCESS;
      // Id 40 alone gets a second try with the id command through the table's own accessors. A
      // size of 0 is not accepted as an answer, so the part then stays unidentified.
      if (!identified && id == 40) {
        std::uint32_t size = 0;
        std::uint16_t part = 0;
        if (_OxaGetFlashIdAndSize(handle, &size, &part) == OXA_SUCCESS && size != 0) {
          info.JedecId = part;
          info.ChipSize = size;
          info.AppliedPart.id = part;
          identified = true;
        }
      }
    }
    if (identified) found = info.ChipSize;
    // The erase opcodes come from the applied part, so they can be programmed only once
    // identification has succeeded.
    if (identified && id >= 60) (void)_OxaTolvaSetFlashOpcodesInRegisterSet(record);
    // For ids 30 and 31 a failed identification goes to IdentifyMirabo. When the part was found
    // but the EEPROM is not valid, the opcodes are programmed from the found part instead; with a
    // valid EEPROM the register is left as it is.
    if (id == 30 || id == 31) {
      if (!identified) {
        (void)IdentifyMirabo(record, &found);
      } else if (!_OxaTolvaIsEepromValid(record)) {
        (void)_OxaTolvaSetFlashOpcodesInRegisterSet(record);
      }
    }
  } else {
    std::uint32_t size = 0;
    std::uint16_t part = 0;
    if (ParallelIdThroughWindow(record, &size, &part) == OXA_SUCCESS) {
      info.JedecId = part;
      info.ChipSize = size;
      info.AppliedPart.id = part;
      found = size;
    }
  }
  // Written on each route, so a failed identification leaves a size of 0 here and not one from an
  // earlier attempt.
  info.AppliedPart.size = found;
  return found;
}

OXA_STATUS WriteEnableBits(OXA_ADAPTER_HANDLE handle, std::uint32_t bit) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // Clears both write bits before setting the wanted one and keeps the rest of EECD. Going from
  // enabled to disabled turns 0x20 into 0x10, not 0x30.
  Write(record, kEecd, (Read(record, kEecd) & ~kEecdWriteMask) | bit);
  return OXA_SUCCESS;
}

// The I/O window: the flash offset goes to the address port, the data moves
// at base + 4 on the byte lanes the offset names.
OXA_ADAPTER_STRUCTURE* IoPrepare(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uintptr_t* data_port) {
  // Each I/O access goes through here. Identification is tried first, then the offset is latched
  // in the address port, and only after that may the data port be used. The pair is not locked
  // here, so another access in between would redirect the data move.
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  (void)_OxaTolvaMapAndIdFlash(record);
  const auto base = static_cast<std::uintptr_t>(record->IoBarAddress);
  (void)OxaWritePort32(base, offset + kIoFlashBase);
  *data_port = base + 4;
  return record;
}

}  // namespace

// ---------------------------------------------------------------------------
// Location, serial interface, hooks

OXA_STATUS _OxaTolvaLocateFlash(OXA_ADAPTER_STRUCTURE* record, const OXA_DEVICE_INFO* info) {
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  // Finds where the flash sits in physical memory but maps nothing. The address is stored even
  // when it is 0, and _OxaTolvaMapAndIdFlash later takes 0 as no flash, except for ids 68 and 70,
  // which may go on without one.
  const std::uint64_t id = Id(record);
  const std::uint64_t first = OxaGetDeviceResourceAddress(info, 0, OXA_RESOURCE_MEMORY);
  const std::uint64_t second = OxaGetDeviceResourceAddress(info, 1, OXA_RESOURCE_MEMORY);
  // Behind BAR0 when the flash-size register declares a flash.
  auto declared = [&](std::uint32_t reg) -> std::uint64_t {
    const std::uint32_t v = Read(record, reg);
    // Size code 0 together with a clear bit 13 means no flash is declared. Code 0 with bit 13 set
    // still counts as a flash. The window then starts 0x20000 bytes into BAR0, provided BAR0
    // itself has an address.
    if (((v >> 8) & 7) == 0 && (v & 0x2000) == 0) return 0;
    return first != 0 ? first + 0x20000 : 0;
  };
  std::uint64_t address = 0;
  if (id >= 68) {
    const std::uint32_t v = Read(record, kPembrixFlashId);
    // All ones in the low byte or in the upper 24 bits is taken as no id. The address then stays 0
    // and the function reports no flash.
    if ((v & 0xFF) == 0xFF || (v >> 8) == 0xFFFFFF) {
      record->FlashInfo.JedecId = 0xFFFF;
    } else {
      const std::uint32_t maker = (v >> 8) & 0xFF;
      // The maker is in bits 15:8. The device is normally in bits 23:16, but for maker 0xBF it is
      // taken from the top byte: 0x4125BF01 gives id 0xBF41, while 0x4125EF01 gives 0xEF25.
      const std::uint32_t device = maker == 0xBF ? v >> 24 : (v >> 16) & 0xFF;
      record->FlashInfo.JedecId = static_cast<std::uint16_t>(maker << 8 | device);
      address = declared(kFlashSizeServer);
    }
  } else if ((id >= 60 && id <= 63) || id == 31) {
    // On these ids the second memory resource counts as flash only when a third one exists too.
    // Without the third, the address stays 0.
    if (OxaGetDeviceResourceAddress(info, 2, OXA_RESOURCE_MEMORY) != 0) address = second;
  } else if (id >= 64 && id <= 67) {
    address = declared(id == 64 ? kFlashSizeLottu : kFlashSizeServer);
  } else if (id >= 57 && id <= 59) {
    address = first;
  } else {
    address = second;
  }
  record->FlashInfo.FlashAddress = address;
  return address != 0 ? OXA_SUCCESS : TOLVA_OXA_FLASH_NOT_PRESENT;
}

// Describes to the shared serial code which register bits act as clock, chip select and data, and
// installs the hooks that obtain and give back the pins. It only fills in FlashInfo; no register
// is touched. The fields are cleared first, and the hooks are set last, after the pins they drive
// have been described.
void _OxaTolvaSetupSerialFlashInterface(OXA_ADAPTER_STRUCTURE* record) {
  OXA_FLASH_INFO& info = record->FlashInfo;
  info.ControlRegister = info.ClockMask = info.ChipSelectMask = 0;
  info.DataRegister = info.DataInMask = info.DataOutMask = info.DataOutShift = 0;
  info.PreAccessHook = nullptr;
  info.PostAccessHook = nullptr;
  const std::uint64_t id = Id(record);
  if (id == 7) {
    info.ControlRegister = kCtrlExt;
    info.ClockMask = 0x40;
    info.ChipSelectMask = 0x80;
    info.DataRegister = kCtrl;
    info.DataInMask = 0x80000;
    info.DataOutMask = 0x40000;
    // Must match DataOutMask: 0x40000 is bit 18 here, and 0x8 is bit 3 in the other branch.
    info.DataOutShift = 18;
  } else {
    const std::uint32_t reg = id == 68 || id == 70 ? kPembrixFla : kFla;
    info.ControlRegister = reg;
    info.ClockMask = 0x1;
    info.ChipSelectMask = 0x2;
    info.DataRegister = reg;
    info.DataInMask = 0x4;
    info.DataOutMask = 0x8;
    info.DataOutShift = 3;
  }
  info.PreAccessHook = _OxaTolvaRequestSerialFlashAccess;
  info.PostAccessHook = _OxaTolvaReleaseSerialFlashAccess;
}

void _OxaTolvaSetupFlswRegisters(OXA_ADAPTER_STRUCTURE* record) {
  OXA_FLASH_INFO& info = record->FlashInfo;
  // Zero offsets remain for ids other than 68 and 70, so code using these fields can tell that no
  // such registers were set up.
  info.SwControlRegister = info.SwDataRegister = info.SwCountRegister = 0;
  const std::uint64_t id = Id(record);
  if (id == 68 || id == 70) {
    info.SwControlRegister = kFlswControl;
    info.SwDataRegister = kFlswData;
    info.SwCountRegister = kFlswCount;
  }
}

// Pre-access hook: obtains the pins and leaves them idle, with chip select at 1, data at 0 and the
// clock low. It relies on the pin description from _OxaTolvaSetupSerialFlashInterface, so that has
// to run first.
void _OxaTolvaRequestSerialFlashAccess(OXA_ADAPTER_STRUCTURE* record) {
  const std::uint64_t id = Id(record);
  if (id == 7) {
    // On id 7 there is no grant to wait for. The idle levels are set before the control registers
    // are switched over, and the 0x10 bit comes last; the release hook clears that bit first.
    _OxaSerialFlashSetChipSelect(record, 1);
    _OxaSerialFlashSetDataIn(record, 0);
    _OxaSerialFlashLowerClock(record);
    Write(record, kCtrl, (Read(record, kCtrl) & ~0x400000u) | 0x800000u);
    Write(record, kCtrlExt, Read(record, kCtrlExt) | 0xC00u);
    Write(record, kCtrlExt, Read(record, kCtrlExt) | 0x10u);
    return;
  }
  const std::uint32_t reg = id == 68 || id == 70 ? kPembrixFla : kFla;
  Write(record, reg, Read(record, reg) | kFlaRequest);
  // Waits for the grant with up to 10000 polls 100 microseconds apart, which bounds the wait to
  // about one second plus the register reads.
  for (int i = 0; i < 10000; ++i) {
    if ((Read(record, reg) & kFlaGrant) != 0) break;
    OxaDelayMicroseconds(100);
  }
  // Here the idle levels come after the request, because the pins share a register with the
  // request and grant bits.
  _OxaSerialFlashSetChipSelect(record, 1);
  _OxaSerialFlashSetDataIn(record, 0);
  _OxaSerialFlashLowerClock(record);
}

void _OxaTolvaReleaseSerialFlashAccess(OXA_ADAPTER_STRUCTURE* record) {
  const std::uint64_t id = Id(record);
  if (id == 7) {
    // The lines go back to idle while the pins are still under software control; only then are the
    // control bits withdrawn.
    _OxaSerialFlashSetChipSelect(record, 1);
    _OxaSerialFlashSetDataIn(record, 0);
    _OxaSerialFlashLowerClock(record);
    Write(record, kCtrlExt, Read(record, kCtrlExt) & ~0x10u);
    Write(record, kCtrl, Read(record, kCtrl) & ~0x800000u);
    Write(record, kCtrlExt, Read(record, kCtrlExt) & ~0xC00u);
    return;
  }
  const std::uint32_t reg = id == 68 || id == 70 ? kPembrixFla : kFla;
  // Dropping the request bit ends the access. It must follow each request, or the flash stays
  // claimed by this side.
  Write(record, reg, Read(record, reg) & ~kFlaRequest);
}

// ---------------------------------------------------------------------------
// NVM facts

bool _OxaTolvaIsEepromEmulatedInFlash(OXA_ADAPTER_STRUCTURE* record) {
  // Tolerates a null record or a missing family record, so its callers can use it before checking
  // either themselves.
  if (record == nullptr || record->FamilyRecord == nullptr) return false;
  const std::uint64_t id = Id(record);
  return (id == 30 || id == 31) && Hw(record)->nvm.type == OMBEL_NVM_FLASH;
}

OXA_STATUS _OxaTolvaVerifyMiraboCommit(OXA_ADAPTER_STRUCTURE* record) {
  // Compares the bank in flash with the hardware code's view of the NVM, word by word. It applies
  // only when the EEPROM is emulated in flash; for other adapters there is nothing to compare, and
  // success is returned.
  if (!_OxaTolvaIsEepromEmulatedInFlash(record)) return OXA_SUCCESS;
  OXA_FLASH_INFO& info = record->FlashInfo;
  // Without a flash window the copy cannot be seen (nor is there a part
  // that could refuse it).
  if (info.FlashAddress == 0) return OXA_SUCCESS;
  constexpr std::uint32_t kBankBytes = 4096;
  constexpr std::uint32_t kBankWords = kBankBytes / 2;
  constexpr std::uint32_t kSignatureByte = 0x25;  // high byte of word 0x12: bits 7:6 = 01
  std::uint16_t shadow[kBankWords];
  if (ombel_read_nvm(Hw(record), 0, kBankWords, shadow) != OMBEL_SUCCESS) return TOLVA_OXA_FLASH_READ_FAILED;
  // Remembers who made the window. One mapped here is released at the end, while one that was
  // already there belongs to the earlier path and stays mapped.
  const bool mapped_here = info.MappedWindow == nullptr;
  // Both banks must be visible, 8192 bytes in all, since the second is read at offsets from
  // 0x1000. A shorter mapping is released and reported as a read failure.
  if (mapped_here && Map(record, 2 * kBankBytes) < 2 * kBankBytes) {
    Unmap(record);
    return TOLVA_OXA_FLASH_READ_FAILED;
  }
  volatile std::uint8_t* window = info.MappedWindow;
  // The bank the MAC loads at power-up: bank 0 when it is valid, else bank 1.
  std::uint32_t base = kBankBytes;
  // The top two bits must be exactly 01. An erased byte, 0xFF, gives 0xC0 and fails the test, so
  // the code moves on to bank 1 and looks at offset 0x1025.
  if ((OxaReadMappedMemory8(window + kSignatureByte) & 0xC0) == 0x40) base = 0;
  OXA_STATUS status = OXA_SUCCESS;
  // This matters when bank 1 was chosen by default: if it has no signature either, neither bank is
  // valid, and the status set here also skips the comparison loop.
  if ((OxaReadMappedMemory8(window + base + kSignatureByte) & 0xC0) != 0x40) status = TOLVA_OXA_FLASH_WRITE_FAILED;
  for (std::uint32_t i = 0; i < kBankWords && status == OXA_SUCCESS; ++i) {
    if (OxaReadMappedMemory16(window + base + 2 * i) != shadow[i]) {
      OxaDebugPrint(kDebugInit, "Flash update left word 0x%X = 0x%04X, Shadow RAM 0x%04X\n", i,
                    OxaReadMappedMemory16(window + base + 2 * i), shadow[i]);
      status = TOLVA_OXA_FLASH_WRITE_FAILED;
    }
  }
  if (mapped_here) Unmap(record);
  return status;
}

bool _OxaTolvaIsEepromValid(OXA_ADAPTER_STRUCTURE* record) {
  OxaDebugPrint(kDebugInit, "Entering _OxaTolvaIsEepromValid\n");
  // With emulation a hardware status bit decides and no checksum is calculated. Otherwise the
  // calculated checksum must equal word 0x3F, and a failed calculation or read counts as not
  // valid.
  if (_OxaTolvaIsEepromEmulatedInFlash(record)) return (Read(record, kEecd) & kEecdMiraboValid) != 0;
  OxaDebugPrint(kDebugInit, "Validating EEPROM checksum\n");
  std::uint16_t checksum = 0;
  if (OxaCalculateEepromChecksum(Handle(record), &checksum) != OXA_SUCCESS) return false;
  std::uint16_t stored = 0;
  if (!NvmWord(record, 0x3F, &stored)) return false;
  return checksum == stored;
}

OXA_STATUS _OxaTolvaSetFlashOpcodesInRegisterSet(OXA_ADAPTER_STRUCTURE* record) {
  OxaDebugPrint(kDebugInit, "Entering _OxaTolvaSetFlashOpcodesInRegisterSet - programming FLOP register\n");
  const OXA_FLASH_PART_ENTRY& part = record->FlashInfo.AppliedPart;
  const std::uint64_t id = Id(record);
  std::uint32_t value = 0;
  // The small-sector erase opcode goes in bits 15:8 and the chip erase opcode in bits 7:0. Opcodes
  // 0x20 and 0xC7 give 0x20C7. AppliedPart must already describe the part.
  if (id >= 60) {
    value = static_cast<std::uint32_t>(part.small_erase) << 8 | part.chip_erase;
    Write(record, kFlop, value);
  } else if (id == 30 || id == 31) {
    // Ids 30 and 31 carry two extra flags: bit 18 for a maker other than 0xBF and bit 16 for 4 KB
    // sectors. With both set and opcodes 0x20 and 0xC7 the value is 0x520C7.
    const std::uint32_t not_sst = (part.id >> 8) == 0xBF ? 0 : 1;
    const std::uint32_t four_k = part.small_sector == 0x1000 ? 1 : 0;
    value = not_sst << 18 | four_k << 16 | static_cast<std::uint32_t>(part.small_erase) << 8 | part.chip_erase;
    Write(record, kFlop, value);
  }
  OxaDebugPrint(kDebugInit, "Wrote 0x%08X to FLOP offset 0x%08X register\n", value, kFlop);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaGetProtectedFlashIdAndSize(OXA_ADAPTER_STRUCTURE* record) {
  std::uint16_t id = OXA_FLASH_ID_PROTECTED;
  const OXA_FLASH_PART_ENTRY* row = nullptr;
  (void)_OxaFindFlashPart(&id, &row);
  std::uint32_t size = row != nullptr ? row->size : 0;
  // With no table row, or a row without a size, the size comes from bits 19:17 of FLA. A code of 4
  // there means 64 KB shifted left by 4, which is 1 MB.
  if (size == 0) {
    record->FlashInfo.JedecId = OXA_FLASH_ID_PROTECTED;
    size = PowerSize(Read(record, kFla) >> 17);
  }
  (void)_OxaApplyFlashPartInfo(record, row, size);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Identification and mapping

OXA_STATUS _OxaTolvaMapAndIdFlash(OXA_ADAPTER_STRUCTURE* record) {
  // Most of the query and access functions here call this first, so repeated calls must be cheap
  // and harmless. A first run maps a short window, identifies the part, drops that window, limits
  // the size, and maps again at the final size. The early returns below depend on state left by
  // previous runs, so their order matters.
  if (record == nullptr || record->FamilyRecord == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = Id(record);
  OxaDebugPrint(kDebugEntryInit, "Entering OxaTolvaMapAndIdFlash, MacType: %x\n", static_cast<std::uint32_t>(id));
  OXA_FLASH_INFO& info = record->FlashInfo;
  OXA_ADAPTER_HANDLE handle = Handle(record);
  // The chipset controllers keep their NVM behind the controller block, which
  // the EEPROM needs mapped as much as the flash does.
  const bool chipset = TolvaIsChipsetId(id) && !Hw(record)->flash_path_nvm;
  // Chipset ids go on even without the flash init flag, because their NVM needs the same mapping.
  // Id 67 is treated as having no flash whatever the flag says.
  if (id == 67 || (!chipset && (record->InitFlags & TOLVA_INIT_FLASH) == 0)) {
    NoFlash(info);
    return TOLVA_OXA_FLASH_NOT_PRESENT;
  }
  const bool module_part = id == 68 || id == 70;
  // Ids below 68 are given mode 1 without asking, so the tests for modes 0 and 2 concern only the
  // newer ids.
  const std::uint32_t mode = id >= 68 ? OxaGetFlashProtectionMode(handle) : 1;
  // Ids 68 and 70 end identification unmapped, so the window cannot show that it is done; a
  // nonzero FlashSize does. The other ids rely on the window test that follows.
  if (module_part && mode != 2 && info.FlashSize != 0) return OXA_SUCCESS;
  if (info.MappedWindow != nullptr) return OXA_SUCCESS;
  // Mode 2 is what _OxaPembrixGetFlashProtectionMode returns when EECD shows no flash. That is
  // reported as success with an empty description, not as an error.
  if (id == 68 && mode == 2) {
    NoFlash(info);
    return OXA_SUCCESS;
  }
  // When the NVM is not emulated in flash, these ids have no flash to describe. The id is set to
  // 0, which _OxaTolvaGetFlashMemoryAddress checks for as absent.
  if ((id == 30 || id == 31) && !_OxaTolvaIsEepromEmulatedInFlash(record)) {
    info.JedecId = 0;
    info.FlashSize = 0;
    info.ChipSize = 0;
    return OXA_SUCCESS;
  }
  if (chipset) return MapChipsetController(record);

  OxaDebugPrint(kDebugInit, "Flash Address: %08X'%08X\n", static_cast<std::uint32_t>(info.FlashAddress >> 32),
                static_cast<std::uint32_t>(info.FlashAddress));
  if (info.FlashAddress == 0 && !module_part) return TOLVA_OXA_FLASH_NOT_PRESENT;
  // FlashSize holds the length of the identification window for the time being, and the real size
  // replaces it below. For ids 68 and 70 without an address, identification runs with no window at
  // all.
  if (info.FlashAddress != 0) info.FlashSize = Map(record, kIdentifyWindow);

  const std::uint32_t found = Identify(record, mode);

  if (info.FlashAddress != 0) {
    OxaDebugPrint(kDebugInit, "Flash ID: %04X Size: %08X\n", info.JedecId, found);
    Unmap(record);
  }

  // The upper limit on the usable size has a different source per family: ids 30 and 31 are not
  // limited, ids from 64 up use the flash-size register, and the others use the EEPROM setting.
  std::uint32_t limit = 0;
  if (id == 30 || id == 31) {
    limit = found;
  } else if (id >= 64) {
    limit = ServerDeclaredSize(record);
  } else {
    limit = _OxaTolvaGetEepromFlashSize(handle);
  }
  // ChipSize keeps the physical size while FlashSize gets the limited one. A 1 MB part with a 512
  // KB limit ends with ChipSize 0x100000 and FlashSize 0x80000.
  info.ChipSize = found;
  std::uint32_t size = found;
  if (found > limit) {
    OxaDebugPrint(kDebugInit, "Physical flash size is larger than EEPROM setting - setting flash size to %d\n",
                  static_cast<int>(limit));
    size = limit;
  }
  // Reached when no part was found or the limit is 0. Clearing FlashAddress as well makes later
  // calls stop at the address check for ids other than 68 and 70, instead of probing again.
  if (size == 0) {
    info.FlashSize = 0;
    info.ChipSize = 0;
    info.FlashAddress = 0;
    info.JedecId = 0;
    Unmap(record);
    OxaDebugPrint(kDebugSizeZero, "_OxaTolvaMapAndIdFlash: Cannot detect flash size (it is 0!)\n");
    return TOLVA_OXA_FLASH_NOT_PRESENT;
  }
  if (info.FlashAddress != 0) (void)Map(record, size);
  info.FlashSize = size;
  info.FamilyWord = 0;
  // Id 64 gets one throwaway read whose value is only logged. It needs the final window and size
  // in place, so it cannot move above them.
  if (id == 64 && info.MappedWindow != nullptr) {
    std::uint8_t first = 0;
    const OXA_STATUS status = OxaReadFlash8(handle, 0, &first);
    OxaDebugPrint(kDebugInit, "Workaround for first FLASH read: value 0x%02X (0x%08x)\n", first, status);
  }
  // Ids 68 and 70 get their own flash operations and do not keep a window. FlashSize goes back to
  // the physical size, so the limit worked out above does not apply to them.
  if (module_part) {
    if (id == 68) {
      _OxaPembrixSetupFlashOperations(handle);
    } else {
      _OxaZorpaSetupFlashOperations(handle);
    }
    Unmap(record);
    info.FlashSize = info.ChipSize;
  }
  return OXA_SUCCESS;
}

void _OxaTolvaUnmapFlashWindow(OXA_ADAPTER_STRUCTURE* record) {
  if (record == nullptr) return;
  Unmap(record);
}

// ---------------------------------------------------------------------------
// Query slots

OXA_STATUS _OxaTolvaGetFlashMemoryAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* window,
                                          std::uint32_t* physical) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (window == nullptr) return OXA_INVALID_PARAMETER;
  // The mapping status is dropped and the resulting state is checked instead. Ids 68 and 70 end up
  // as not present here, because identification leaves them without a window.
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  (void)_OxaTolvaMapAndIdFlash(record);
  const OXA_FLASH_INFO& info = record->FlashInfo;
  if (info.JedecId == 0 || info.FlashAddress == 0 || info.MappedWindow == nullptr) return TOLVA_OXA_FLASH_NOT_PRESENT;
  *window = reinterpret_cast<std::uint64_t>(info.MappedWindow);
  // Only the low 32 bits of the physical address are returned; the output is optional.
  if (physical != nullptr) *physical = static_cast<std::uint32_t>(info.FlashAddress);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  TOLVA_FAMILY_RECORD* family = Family(record);
  OXA_STATUS status = OXA_SUCCESS;
  // Identification is repeated until it succeeds once. The latch is set whatever the name lookup
  // returns, so the status of that lookup reaches only the call that did the identification; later
  // calls return success with the stored size. The size is written on failure too.
  if (family->FlashIdentified == 0) {
    status = _OxaTolvaMapAndIdFlash(record);
    if (status == OXA_SUCCESS) {
      status = OxaGetFlashPartNameById(record->FlashInfo.JedecId, nullptr);
      family->FlashIdentified = 1;
    }
  }
  *size = record->FlashInfo.FlashSize;
  return status;
}

OXA_STATUS _OxaTolvaGetFlashId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (id == nullptr) return OXA_INVALID_PARAMETER;
  // The returned status comes from looking the id up by name, not from mapping. The id is written
  // even if the lookup does not know it.
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  (void)_OxaTolvaMapAndIdFlash(record);
  *id = record->FlashInfo.JedecId;
  return OxaGetFlashPartNameById(*id, nullptr);
}

OXA_STATUS _OxaTolvaGetFlashInfoStructure(OXA_ADAPTER_HANDLE handle, OXA_FLASH_INFO* out) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (out == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  (void)_OxaTolvaMapAndIdFlash(record);
  const OXA_STATUS status = OxaGetFlashPartNameById(record->FlashInfo.JedecId, nullptr);
  // The whole description is copied whatever the status. The window pointer in the copy is
  // borrowed: it stops being valid once the adapter's window is unmapped, and the caller must not
  // unmap it.
  std::memcpy(out, &record->FlashInfo, sizeof(*out));
  return status;
}

std::uint32_t _OxaPembrixGetFlashProtectionMode(OXA_ADAPTER_HANDLE handle) {
  // The order of the checks decides the mode: 1 for a bad handle, 2 when no flash is present, 0
  // when the secured bit is set. Only then is the firmware asked: status 0 gives 1, and a nonzero
  // status or a failed query gives 4.
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return 1;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if ((Read(record, kEecd) & kEecdFlashPresent) == 0) return 2;
  if ((Read(record, kFla) & kFlaSecured) != 0) return 0;
  std::uint32_t firmware = 1;
  if (OxaGetFirmwareStatus(handle, &firmware) != OXA_SUCCESS) firmware = 1;
  return firmware == 0 ? 1 : 4;
}

std::uint32_t _OxaTolvaGetEepromFlashSize(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle, __LINE__)) return 0;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // An EEPROM that fails validation cannot be relied on for a size, so the smallest one, 64 KB, is
  // returned.
  if (!_OxaTolvaIsEepromValid(record)) return k64K;
  const std::uint64_t id = Id(record);
  std::uint16_t word = 0;
  std::uint32_t size = 0;
  // The size code moves with the id: word 0x28 bits 3:1 for 65, word 0x11 bits 2:0 from 68 up, and
  // word 0x0F otherwise, with bits 10:9 below id 20 and bits 10:8 above. For id 12, word 0x0F =
  // 0x0400 gives code 2, so 256 KB.
  if (id == 65) {
    (void)NvmWord(record, 0x28, &word);
    size = PowerSize((word >> 1) & 7);
  } else if (id >= 68) {
    (void)NvmWord(record, 0x11, &word);
    const std::uint32_t n = word & 7;
    // From id 68 up, codes 0 to 2 all mean 64 KB; doubling starts at code 3, which is 512 KB.
    size = n < 3 ? k64K : PowerSize(n);
  } else {
    (void)NvmWord(record, 0x0F, &word);
    size = PowerSize(id < 20 ? (word >> 9) & 3 : (word >> 8) & 7);
  }
  // The same 128 KB reduction as in ServerDeclaredSize, with the flag read from the NVM. On id 65,
  // word 0x28 = 0x0006 has code 3 and a clear bit 0, so 512 KB becomes 384 KB; 0x0007 keeps 512
  // KB.
  if (id >= 64) {
    bool full = false;
    std::uint16_t flags = 0;
    if (id == 64) {
      (void)NvmWord(record, 0x0F, &flags);
      full = (flags & 0x20) != 0;
    } else {
      (void)NvmWord(record, 0x28, &flags);
      full = (flags & 0x1) != 0;
    }
    if (!full && size >= k256K) size -= k128K;
  }
  return size;
}

// ---------------------------------------------------------------------------
// Write enable, I/O window

OXA_STATUS _OxaTolvaFlashWriteEnable(OXA_ADAPTER_HANDLE handle) { return WriteEnableBits(handle, kEecdWriteEnable); }

OXA_STATUS _OxaTolvaFlashWriteDisable(OXA_ADAPTER_HANDLE handle) {
  return WriteEnableBits(handle, kEecdWriteDisable);
}

OXA_STATUS _OxaTolvaIoReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // The full 32-bit move uses the data port as it is, without lane selection, so the low two
  // offset bits are not applied to the port.
  std::uintptr_t data = 0;
  (void)IoPrepare(handle, offset, &data);
  *value = OxaReadPort32(data);
  return OXA_SUCCESS;
}

// The 16-bit lane follows bit 1 of the offset: offset 0x1236 moves through the port at base + 6,
// offset 0x1234 through base + 4.
OXA_STATUS _OxaTolvaIoReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uintptr_t data = 0;
  (void)IoPrepare(handle, offset, &data);
  *value = OxaReadPort16(data + (offset & 2));
  return OXA_SUCCESS;
}

// The byte lane follows the low two offset bits, so offset 0x1237 is read at base + 7.
OXA_STATUS _OxaTolvaIoReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uintptr_t data = 0;
  (void)IoPrepare(handle, offset, &data);
  *value = OxaReadPort8(data + (offset & 3));
  return OXA_SUCCESS;
}

// The port status is not passed on, so success here and in the narrower writes means only that the
// handle was valid. These functions do not set the write-enable bits either;
// _OxaTolvaFlashWriteEnable does that separately.
OXA_STATUS _OxaTolvaIoWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  std::uintptr_t data = 0;
  (void)IoPrepare(handle, offset, &data);
  (void)OxaWritePort32(data, value);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaIoWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  std::uintptr_t data = 0;
  (void)IoPrepare(handle, offset, &data);
  (void)OxaWritePort16(data + (offset & 2), value);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaIoWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  std::uintptr_t data = 0;
  (void)IoPrepare(handle, offset, &data);
  (void)OxaWritePort8(data + (offset & 3), value);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Erases and the Cuvat writer

OXA_STATUS _OxaTolvaEraseFlashImage(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // Kept whole so that the write bits return to their earlier state on success and on timeout
  // alike.
  const std::uint32_t saved = Read(record, kEecd);
  Write(record, kEecd, saved & ~kEecdWriteMask);
  Write(record, kFla, kFlaErase);
  OXA_STATUS status = TOLVA_OXA_FLASH_WRITE_FAILED;
  // Polls the busy bit up to 100000 times with 1 ms between, so the wait can last 100 seconds or
  // more before the erase is reported as failed.
  for (std::uint32_t i = 0; i < 100000; ++i) {
    if ((Read(record, kFla) & kFlaBusy) == 0) {
      status = OXA_SUCCESS;
      break;
    }
    OxaDelayMilliseconds(1);
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "FLA bit indicates flash is busy and is not clearing. Erase did not succeed.\n");
  }
  Write(record, kEecd, saved);
  return status;
}

OXA_STATUS _OxaTolvaEraseMiraboFlashImage(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle, __LINE__)) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  (void)_OxaTolvaMapAndIdFlash(record);
  const std::uint32_t eecd = Read(record, kEecd);
  const std::uint16_t part = record->FlashInfo.JedecId;
  // Refuses when the flash is shared or protected. OXA_MAKER_VENDOR_ID is the id IdentifyMirabo
  // stores in that case, and the EECD bit is read afresh as a second test.
  if (part == OXA_MAKER_VENDOR_ID || (eecd & kEecdFlashOwned) == 0) return TOLVA_OXA_FLASH_WRITE_FAILED;
  // These three ids are erased through the FLA erase bit, with a fixed wait of 3 seconds in place
  // of polling, and end with writes disabled. Other parts go through the serial erase command.
  if (part == 0x9D86 || part == 0xBF86 || part == 0x1F86) {
    Write(record, kEecd, Read(record, kEecd) & ~kEecdWriteMask);
    Write(record, kFla, Read(record, kFla) | kFlaErase);
    OxaDelayMilliseconds(3000);
    (void)_OxaTolvaFlashWriteDisable(handle);
    return OXA_SUCCESS;
  }
  return _OxaSerialFlashEraseImage(handle);
}

OXA_STATUS _OxaTolvaEraseCuvatFlashImage(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  // Starts zeroed, so if the query fills in nothing, ChipSize is 0 and the check below ends the
  // erase.
  OXA_FLASH_INFO info{};
  (void)OxaGetFlashInfoStructure(handle, &info);
  // Also keeps the unsigned subtraction below from wrapping. For a 0x80000-byte chip the erase
  // starts at 0x2000 and covers 0x7E000 bytes.
  if (info.ChipSize <= kCuvatKept) return TOLVA_OXA_FLASH_NOT_PRESENT;
  return _OxaSerialFlashEraseSectors(handle, kCuvatKept, info.ChipSize - kCuvatKept);
}

OXA_STATUS _OxaTolvaWriteCuvatFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                         OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // The sum is made in 64 bits, because in 32 bits a size of 0xFFFFFFFF would wrap to 0x1FFF and
  // pass. ChipSize must be known already: nothing here starts identification, and a ChipSize of 0
  // rejects any image.
  if (image == nullptr || std::uint64_t{size} + kCuvatKept > record->FlashInfo.ChipSize) {
    return TOLVA_OXA_FLASH_IMAGE_BAD;
  }
  const std::uint32_t total = size + kCuvatKept;
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(total, kSource, __LINE__));
  if (buffer == nullptr) return TOLVA_OXA_ALLOCATION_FAILED;
  // The emulated EEPROM goes back as it is; a byte that cannot be read ends
  // the write before anything is erased.
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t i = 0; i < kCuvatKept && status == OXA_SUCCESS; ++i) status = OxaReadFlash8(handle, i, &buffer[i]);
  if (status == OXA_SUCCESS) {
    // The image lands behind the preserved bytes, so its first byte goes to flash offset 0x2000.
    // The writer gets the combined buffer and therefore writes the preserved part back as well.
    std::memcpy(buffer + kCuvatKept, image, size);
    status = OxaGenericWriteFlashImage(handle, buffer, total, progress);
  }
  // Reached on failure too, so the buffer is released on each path after the allocation.
  OxaFreeMemory(buffer, kSource, __LINE__);
  return status;
}

// ---------------------------------------------------------------------------
// Image checksum, verify start

OXA_STATUS _OxaPembrixUpdateImageBufferChecksum(std::uint16_t* image) {
  if (image == nullptr) return OXA_INVALID_PARAMETER;
  // Words 0 to 62 are summed and word 63 receives the checksum, so the caller's buffer must hold
  // at least 128 bytes. Only bytes 126 and 127 are changed.
  constexpr std::uint32_t kWords = 63;
  auto* copy = static_cast<std::uint8_t*>(OxaAllocateMemory(kWords * 2, kSource, __LINE__));
  if (copy == nullptr) return TOLVA_OXA_ALLOCATION_FAILED;
  auto* bytes = reinterpret_cast<std::uint8_t*>(image);
  std::memcpy(copy, bytes, kWords * 2);
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < kWords; ++i) {
    // Words are put together low byte first, so the result does not depend on the host's byte
    // order. The sum is kept to 16 bits and wraps.
    sum = static_cast<std::uint16_t>(sum + (copy[2 * i] | copy[2 * i + 1] << 8));
  }
  OxaFreeMemory(copy, kSource, __LINE__);
  // Chosen so that all 64 words add up to 0xBABA modulo 0x10000. A sum of 0xC000 gives 0xFABA, and
  // the two together wrap back to 0xBABA.
  const auto checksum = static_cast<std::uint16_t>(0xBABA - sum);
  bytes[2 * kWords] = static_cast<std::uint8_t>(checksum);
  bytes[2 * kWords + 1] = static_cast<std::uint8_t>(checksum >> 8);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaGetFlashVerifyStartOffset(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                              std::uint32_t* offset) {
  (void)image;
  (void)size;
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (offset == nullptr) return OXA_INVALID_PARAMETER;
  // Adds to the caller's value instead of replacing it, so the offset must be initialized
  // beforehand. On id 31 an offset of 0 becomes 0x2000, which skips the bytes the Cuvat writer
  // preserves; other ids leave it as it is.
  if (Id(Record(handle)) == 31) *offset += kCuvatKept;
  return OXA_SUCCESS;
}
