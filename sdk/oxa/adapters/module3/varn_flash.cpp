// The 10G adapter module's flash identification, size, protection and
// recovery modes, ownership, the Yarvel erase through the flash access
// register, and the flash operations the Mendo parts get once their flash
// is identified.
#include "sdk/oxa/adapters/module3/varn_flash.h"

#include <cstring>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_flash_hi.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_update.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashparts.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"


namespace {

// Passed with the line number to the handle validity check in _OxaVarnGetFlashMemoryAddress.
constexpr const char kSource[] = "varn_flash";

// Returned by _OxaVarnAcquireFlashOwnership once all ten of its attempts have failed.
constexpr OXA_STATUS kTimeout = 0xC86A0004;

constexpr std::uint32_t kFlop = 0x1013C;
constexpr std::uint32_t kFlashSizeFrandle = 0x110F4;
constexpr std::uint32_t kFlashSizeMendo = 0x11048;

// These two bits form one field: 0x20 enables writes, 0x10 disables them, and the erase code
// clears both. Clear the whole mask before setting a value, or the old bit stays set beside the
// new one.
constexpr std::uint32_t kEecWriteMask = 0x30;
constexpr std::uint32_t kEecWriteEnable = 0x20;
constexpr std::uint32_t kEecWriteDisable = 0x10;
constexpr std::uint32_t kEecPresent = 0x100;
constexpr std::uint32_t kFlaClock = 0x1;
constexpr std::uint32_t kFlaChipSelect = 0x2;
constexpr std::uint32_t kFlaDataIn = 0x4;
constexpr std::uint32_t kFlaDataOut = 0x8;
// Software sets the request bit and then polls the grant bit; releasing the serial lines clears
// only the request.
constexpr std::uint32_t kFlaRequest = 0x10;
constexpr std::uint32_t kFlaGrant = 0x20;
constexpr std::uint32_t kFlaSecured = 0x40;
// The field is nine bits wide, so its largest value is 511, which matches kLastSector. A larger
// sector shifted by 20 would spill into the erase and busy bits above it.
constexpr std::uint32_t kFlaSectorMask = 0x1FF00000;
constexpr std::uint32_t kFlaSectorShift = 20;
constexpr std::uint32_t kFlaSectorErase = 0x20000000;
constexpr std::uint32_t kFlaBusy = 0x40000000;
constexpr std::uint32_t kFlaDeviceErase = 0x80000000;
constexpr std::uint32_t kFwsmValid = 0x8000;
constexpr std::uint32_t kFwsmRecovery = 0x20;
constexpr std::uint32_t kReloadShadowRam = 0x40;

constexpr std::uint32_t kSmallWindow = 0x5555;
constexpr std::uint32_t kSectorBytes = 4096;
constexpr std::uint32_t kLastSector = 511;
// Lies outside the sector range on purpose, so it cannot collide with a real sector number.
constexpr std::uint32_t kWholeDevice = 0xFFFFFFFF;
constexpr std::uint32_t k64K = 0x10000;
constexpr std::uint32_t k128K = 0x20000;
constexpr std::uint32_t k256K = 0x40000;
// The id _OxaMendoIdentifyFlashByFirmware reports when the firmware gives no id of its own.
constexpr std::uint16_t kProtectedFlashId = 0xFAFA;
constexpr std::uint32_t kNvmSync = 0x1;

constexpr std::uint32_t kDebugFlashFailure = 0x880000;

OXA_ADAPTER_HANDLE Handle(OXA_ADAPTER_STRUCTURE* record) { return _OxaAdapterHandleFromStructure(record); }
OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }
VARN_ADAPTER* Family(OXA_ADAPTER_STRUCTURE* record) { return static_cast<VARN_ADAPTER*>(record->FamilyRecord); }
VARN_HW* Hw(OXA_ADAPTER_STRUCTURE* record) { return &Family(record)->Hw; }
// Compares only the low 32 bits of the stored type. The family tests in this code also use
// less-than and greater-than, so they depend on the numeric order of the VARN_OXA_MAC constants.
std::uint64_t MacType(OXA_ADAPTER_STRUCTURE* record) { return record->MacType & 0xFFFFFFFFu; }
bool IsMendoPart(OXA_ADAPTER_STRUCTURE* record) { return MacType(record) > VARN_OXA_MAC_YARVEL; }

// The access status is dropped. Because value starts at 0, a read that fails without storing
// anything comes back as 0.
std::uint32_t Read(OXA_ADAPTER_STRUCTURE* record, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(Handle(record), offset, &value);
  return value;
}

void Write(OXA_ADAPTER_STRUCTURE* record, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(Handle(record), offset, value);
}

// Eec and Fla return register offsets looked up for this hardware, not register contents. Pass the
// result to Read or Write.
std::uint32_t Eec(OXA_ADAPTER_STRUCTURE* record) { return varn_reg(Hw(record), VARN_REG_EEC); }
std::uint32_t Fla(OXA_ADAPTER_STRUCTURE* record) { return varn_reg(Hw(record), VARN_REG_FLA); }

// One NVM word through the hardware code (any failure reads as 0).
std::uint16_t NvmWord(OXA_ADAPTER_STRUCTURE* record, std::uint32_t word) {
  std::uint16_t value = 0;
  if (varn_read_eeprom(Hw(record), static_cast<std::uint16_t>(word), &value) != VARN_SUCCESS) return 0;
  return value;
}

// 2^code x 64 KB.
std::uint32_t PowerSize(std::uint32_t code) { return k64K << (code & 7); }

// Mendo parts: the size the flash size register declares. Bit 2 clear takes
// 256 KB off; a size that small is kept as it is rather than wrapped.
std::uint32_t MendoDeclaredSize(OXA_ADAPTER_STRUCTURE* record) {
  const std::uint32_t v = Read(record, kFlashSizeMendo);
  // PowerSize keeps only three bits, so higher bits of v do not disturb the code. With v = 0x140
  // the code is 5, giving 2 MB, and the clear bit 2 brings it down to 0x1C0000. With v = 0x80 the
  // code is 2, giving exactly 256 KB, which stays.
  std::uint32_t size = PowerSize(v >> 6);
  if ((v & 0x4) == 0 && size > k256K) size -= k256K;
  return size;
}

// Gives the configured limit that _OxaVarnMapAndIdFlash compares with the size of the identified
// chip. One family takes it from NVM words, the others from a register whose layout differs by
// family.
std::uint32_t DeclaredSize(OXA_ADAPTER_STRUCTURE* record) {
  const std::uint64_t mac = MacType(record);
  if (mac == VARN_OXA_MAC_SULVEK) {
    // The size code is reached through a pointer held in the NVM, so neither is followed unless
    // the checksum holds. Otherwise the smallest size PowerSize can give is used.
    if (!_OxaVarnIsEepromChecksumValid(Handle(record))) return k64K;
    // Word 6 holds a word offset, and the size code sits seven words past it in bits 8 to 10. A
    // word of 0x0300 gives code 3, or 512 KB.
    const std::uint16_t w = NvmWord(record, NvmWord(record, 6) + 7u);
    return PowerSize(w >> 8);
  }
  if (mac == VARN_OXA_MAC_FRANDLE || mac == VARN_OXA_MAC_YARVEL) {
    const std::uint32_t v = Read(record, kFlashSizeFrandle);
    std::uint32_t size = PowerSize(v >> 8);
    // Bit 13 clear takes 128 KB off, so v = 0x300 gives 512 KB less 128 KB, or 384 KB. A size of
    // 64 or 128 KB is left alone, so the result cannot reach zero or wrap.
    if ((v & 0x2000) == 0 && size > k128K) size -= k128K;
    return size;
  }
  return MendoDeclaredSize(record);
}

// The window that the identification keeps or drops.
void Unmap(OXA_ADAPTER_STRUCTURE* record, std::uint32_t length) {
  OXA_FLASH_INFO& info = record->FlashInfo;
  // A null window means nothing is mapped, which makes repeated calls harmless. The length passed
  // in has to be the one the mapping call reported, kept in FlashMappedLength.
  if (info.MappedWindow == nullptr) return;
  (void)OxaUnmapPhysicalMemory(const_cast<std::uint8_t*>(info.MappedWindow), info.FlashAddress, length);
  info.MappedWindow = nullptr;
  Family(record)->Nvm.FlashMappedLength = 0;
}

// Overwrites the recorded window without releasing it, so an earlier window must go through Unmap
// first. On failure the recorded pointer and length are left unchanged.
bool Map(OXA_ADAPTER_STRUCTURE* record, std::uint32_t length) {
  OXA_FLASH_INFO& info = record->FlashInfo;
  void* mapped = nullptr;
  // The mapping call gets this by address and may change it. The value it leaves is what gets
  // recorded, not the length that was asked for.
  std::uint32_t mapped_length = length;
  if (OxaMapPhysicalMemory(&mapped, info.FlashAddress, &mapped_length) != OXA_SUCCESS || mapped == nullptr) {
    return false;
  }
  info.MappedWindow = static_cast<volatile std::uint8_t*>(mapped);
  Family(record)->Nvm.FlashMappedLength = mapped_length;
  return true;
}

// Stands in for both write enable and write disable on the Mendo parts, so callers of those
// operations get success and no register is touched.
OXA_STATUS NoFlashWriteSwitch(OXA_ADAPTER_HANDLE handle) {
  (void)handle;
  return OXA_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Serial lines

void _OxaVarnSetupSerialFlashInterface(OXA_ADAPTER_STRUCTURE* record) {
  OXA_FLASH_INFO& info = record->FlashInfo;
  info.ControlRegister = 0;
  info.ClockMask = info.ChipSelectMask = 0;
  info.DataRegister = info.DataInMask = info.DataOutMask = info.DataOutShift = 0;
  info.PreAccessHook = nullptr;
  info.PostAccessHook = nullptr;
  // The control and data lines share one register here, so both fields receive the same offset.
  info.ControlRegister = Fla(record);
  info.ClockMask = kFlaClock;
  info.ChipSelectMask = kFlaChipSelect;
  info.DataRegister = Fla(record);
  info.DataInMask = kFlaDataIn;
  info.DataOutMask = kFlaDataOut;
  // Must match kFlaDataOut: 0x8 shifted right by 3 turns the sampled bit into 0 or 1.
  info.DataOutShift = 3;
  // The hooks work as a pair: the first takes ownership and requests the lines, the second undoes
  // both.
  info.PreAccessHook = _OxaVarnAcquireSerialFlashAccess;
  info.PostAccessHook = _OxaVarnReleaseSerialFlashAccess;
}

void _OxaVarnAcquireSerialFlashAccess(OXA_ADAPTER_STRUCTURE* record) {
  OXA_FLASH_INFO& info = record->FlashInfo;
  // Sampled before the acquire call below, so that it describes an outer holder and not the
  // ownership this hook is about to take.
  const bool held = info.ReadOwnershipHeld != 0 || info.WriteOwnershipHeld != 0;
  const OXA_STATUS owned = OxaAcquireFlashOwnership(Handle(record), FALSE);
  // An adapter without an ownership operation may still go on. Any other failure leaves before the
  // request bit is set or a line is driven.
  if (owned != OXA_SUCCESS && owned != VARN_OXA_NOT_IMPLEMENTED) return;
  // The release hook gives ownership back only when this hook took it: an
  // outer holder keeps what it holds.
  info.FamilyByte = owned == OXA_SUCCESS && !held ? 1 : 0;
  const std::uint32_t fla = Fla(record);
  Write(record, fla, Read(record, fla) | kFlaRequest);
  // Polls at most 10000 times with 100 microseconds between polls, so the delays add up to about
  // one second.
  for (int i = 0; i < 10000; ++i) {
    if ((Read(record, fla) & kFlaGrant) != 0) break;
    OxaDelayMicroseconds(100);
  }
  _OxaSerialFlashSetChipSelect(record, 1);
  _OxaSerialFlashSetDataIn(record, 0);
  _OxaSerialFlashLowerClock(record);
}

void _OxaVarnReleaseSerialFlashAccess(OXA_ADAPTER_STRUCTURE* record) {
  const std::uint32_t fla = Fla(record);
  // The request is withdrawn while ownership is still held, the reverse of the order in which the
  // acquire hook took them.
  Write(record, fla, Read(record, fla) & ~kFlaRequest);
  if (record->FlashInfo.FamilyByte != 0) {
    // Cleared before the release so that a second call of this hook does not give ownership back
    // twice.
    record->FlashInfo.FamilyByte = 0;
    (void)OxaReleaseFlashOwnership(Handle(record));
  }
}

// ---------------------------------------------------------------------------
// Identification

void _OxaVarnWriteFlopRegister(OXA_ADAPTER_STRUCTURE* record) {
  const OXA_FLASH_PART_ENTRY& part = record->FlashInfo.AppliedPart;
  // Yarvel and later parts take the small erase opcode, earlier ones the large. Both opcodes come
  // from AppliedPart, so identification has to run first.
  const std::uint8_t second = MacType(record) >= VARN_OXA_MAC_YARVEL ? part.small_erase : part.large_erase;
  // The chip erase opcode goes in the second byte. For example, 0x60 and 0xD8 combine to 0x60D8.
  const std::uint32_t value = (static_cast<std::uint32_t>(part.chip_erase) << 8) | second;
  if (Read(record, kFlop) == value) return;
  Write(record, kFlop, value);
  OxaDebugPrint(VARN_DEBUG_FLASH, "Wrote %X to FLOP register\n", value);
}

OXA_STATUS _OxaMendoIdentifyFlashByFirmware(OXA_ADAPTER_STRUCTURE* record) {
  // An array of 32-bit words keeps the buffer aligned for the host interface, while the byte view
  // builds the request and decodes the reply, which arrives in the same storage.
  std::uint32_t buffer[3] = {};
  auto* bytes = reinterpret_cast<std::uint8_t*>(buffer);
  bytes[0] = 0x37;
  bytes[3] = 0xFF;
  VARN_HW* hw = Hw(record);
  std::uint32_t size = 0;
  // If the command fails or the reply carries no id, this id and a size of 0 go on to the part
  // lookup.
  std::uint16_t id = kProtectedFlashId;
  if (varn_host_interface_command(hw, buffer, sizeof(buffer), 500, true) == VARN_SUCCESS &&
      varn_get_hi_status(hw, nullptr) == VARN_SUCCESS) {
    // The size arrives with its high byte first: bytes 00 40 00 00 make 0x00400000, or 4 MB.
    size = static_cast<std::uint32_t>(bytes[4]) << 24 | static_cast<std::uint32_t>(bytes[5]) << 16 |
           static_cast<std::uint32_t>(bytes[6]) << 8 | bytes[7];
    // Bit 7 of byte 8 marks the id in the next two bytes as present.
    if ((bytes[8] & 0x80) != 0) id = static_cast<std::uint16_t>(bytes[9] << 8 | bytes[10]);
  }
  const OXA_FLASH_PART_ENTRY* row = nullptr;
  // The lookup receives a copy by address, so id keeps its value whatever the lookup does to its
  // argument.
  std::uint16_t lookup = id;
  (void)_OxaFindFlashPart(&lookup, &row);
  if (row != nullptr) (void)_OxaApplyFlashPartInfo(record, row, size);
  // Stored after the part row is applied, so the id reported here stands even when the row carries
  // another one or no row was found.
  record->FlashInfo.JedecId = id;
  record->FlashInfo.AppliedPart.id = id;
  return OXA_SUCCESS;
}

// Identifies the flash through a small temporary window, then maps the usable size. Afterwards the
// window either stays, for non-Mendo parts and mode 4, or is dropped in favour of the installed
// operations. The getters below call this freely, since the early returns make most repeated calls
// cheap.
OXA_STATUS _OxaVarnMapAndIdFlash(OXA_ADAPTER_STRUCTURE* record) {
  OXA_FLASH_INFO& info = record->FlashInfo;
  if ((record->InitFlags & VARN_INIT_FLASH) == 0) {
    info.FlashSize = 0;
    info.ChipSize = 0;
    info.JedecId = 0xFFFF;
    info.AppliedPart.id = 0xFFFF;
    return VARN_OXA_FLASH_NOT_PRESENT;
  }
  // An existing window means identification has already run; going on would map a second one over
  // it.
  if (info.MappedWindow != nullptr) return OXA_SUCCESS;
  OXA_ADAPTER_HANDLE handle = Handle(record);
  const bool mendo = IsMendoPart(record);
  // Only Mendo parts are asked for their mode. The others get 1, which steers them to direct
  // identification.
  std::uint32_t mode = mendo ? _OxaMendoGetFlashProtectionMode(handle) : 1;
  // These parts usually end without a window, so a nonzero FlashSize serves as the sign of an
  // earlier identification. Mode 2 is excepted and is identified afresh.
  if (mendo && mode != 2 && info.FlashSize != 0) return OXA_SUCCESS;

  OxaDebugPrint(VARN_DEBUG_FLASH_INIT, "Flash Address: %08X'%08X\n", static_cast<std::uint32_t>(info.FlashAddress >> 32),
                static_cast<std::uint32_t>(info.FlashAddress));
  if (info.FlashAddress == 0) return VARN_OXA_FLASH_NOT_PRESENT;
  if (!Map(record, kSmallWindow)) return VARN_OXA_FLASH_NOT_PRESENT;
  // Saved now because the window must later be unmapped with the length it was really given.
  const std::uint32_t small_length = Family(record)->Nvm.FlashMappedLength;

  // In mode 0, and on this one MAC type in any mode, the id comes from firmware instead of from
  // the part itself.
  if ((mendo && mode == 0) || MacType(record) == VARN_OXA_MAC_MENDOEM_A) {
    (void)_OxaMendoIdentifyFlashByFirmware(record);
  } else {
    (void)_OxaIdentifyFlashPart(record);
  }
  OxaDebugPrint(VARN_DEBUG_FLASH_INIT, "Flash ID: %04X Size: %08X\n", info.JedecId, info.ChipSize);
  _OxaVarnWriteFlopRegister(record);
  // The small window has to go before the larger mapping, because Map replaces the recorded
  // pointer.
  Unmap(record, small_length);

  // The usable size is the smaller of chip and configuration. A 4 MB chip with a declared size of
  // 0x1C0000 gets a window of 0x1C0000 bytes.
  std::uint32_t usable = info.ChipSize;
  const std::uint32_t declared = DeclaredSize(record);
  if (declared < usable) {
    OxaDebugPrint(VARN_DEBUG_FLASH_INIT, "Physical flash size is larger than EEPROM setting - setting flash size to %d\n",
                  declared);
    usable = declared;
  }
  // Stays 0 when the chip size is unknown or the mapping fails.
  info.FlashSize = 0;
  if (usable != 0 && Map(record, usable)) info.FlashSize = Family(record)->Nvm.FlashMappedLength;

  if (!mendo || mode == 4) return OXA_SUCCESS;
  // From here access goes through the installed operations, so the window is released and
  // FlashSize becomes the whole chip, no longer limited by the declared size.
  _OxaVarnInstallFlashOperations(record);
  Unmap(record, Family(record)->Nvm.FlashMappedLength);
  info.FlashSize = info.ChipSize;
  return OXA_SUCCESS;
}

void _OxaVarnUnmapFlash(OXA_ADAPTER_STRUCTURE* record) {
  // Accepts a record whose family data is not set up, since Unmap needs that data to clear the
  // mapped length.
  if (record == nullptr || record->FamilyRecord == nullptr) return;
  Unmap(record, Family(record)->Nvm.FlashMappedLength);
}

// ---------------------------------------------------------------------------
// Size, id, address, information

OXA_STATUS _OxaVarnGetFlashMemoryAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* mapped, std::uint32_t* length) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return VARN_OXA_INVALID_HANDLE;
  if (mapped == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  (void)_OxaVarnMapAndIdFlash(record);
  const OXA_FLASH_INFO& info = record->FlashInfo;
  // The identification status is ignored and the resulting state tested instead. On Mendo parts
  // outside mode 4 the window has been dropped, so the flash is reported as not present.
  if (info.JedecId == 0 || info.FlashAddress == 0 || info.MappedWindow == nullptr) return VARN_OXA_FLASH_NOT_PRESENT;
  *mapped = reinterpret_cast<std::uint64_t>(info.MappedWindow);
  if (length != nullptr) *length = Family(record)->Nvm.FlashMappedLength;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  VARN_ADAPTER* family = Family(record);
  OXA_STATUS status = OXA_SUCCESS;
  // The flag is set only after identification succeeds and the id is a known part. An unknown part
  // is therefore tried again on each call, and the size is stored even when the status is a
  // failure.
  if (!family->Nvm.FlashIdentified) {
    status = _OxaVarnMapAndIdFlash(record);
    if (status == OXA_SUCCESS) {
      status = OxaGetFlashPartNameById(record->FlashInfo.JedecId, nullptr);
      if (status == OXA_SUCCESS) family->Nvm.FlashIdentified = true;
    }
  }
  *size = record->FlashInfo.FlashSize;
  return status;
}

OXA_STATUS _OxaVarnGetFlashId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id) {
  if (id == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  (void)_OxaVarnMapAndIdFlash(record);
  *id = record->FlashInfo.JedecId;
  // With no name buffer the lookup serves only to tell whether the id is known. The id has already
  // been stored, so the caller gets it either way.
  return OxaGetFlashPartNameById(*id, nullptr);
}

OXA_STATUS _OxaVarnGetFlashInfoStructure(OXA_ADAPTER_HANDLE handle, OXA_FLASH_INFO* out) {
  if (out == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  (void)_OxaVarnMapAndIdFlash(record);
  // A flat copy: its MappedWindow is the adapter's own mapping and stops being usable once the
  // flash is unmapped.
  std::memcpy(out, &record->FlashInfo, sizeof(*out));
  return OxaGetFlashPartNameById(record->FlashInfo.JedecId, nullptr);
}

// Works out the size from NVM words even where DeclaredSize reads a register, so the two can be
// compared. Mendo parts still take the bit for the 256 KB reduction from the register.
std::uint32_t _OxaVarnGetEepromFlashSize(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  const std::uint64_t mac = MacType(record);
  if (mac < VARN_OXA_MAC_YARVEL) {
    if (!_OxaVarnIsEepromChecksumValid(handle)) return k64K;
    const std::uint16_t w = NvmWord(record, NvmWord(record, 6) + 7u);
    std::uint32_t size = PowerSize(w >> 8);
    // Only Frandle applies the bit 13 reduction here; the other early family takes the size code
    // as it is.
    if (mac == VARN_OXA_MAC_FRANDLE && (w & 0x2000) == 0 && size > k128K) size -= k128K;
    return size;
  }
  // From Yarvel on, the code is in word 0. A word of 0x0400 gives code 4, or 1 MB, which on Yarvel
  // becomes 896 KB if bit 13 of the word behind the pointer is clear.
  std::uint32_t size = PowerSize(NvmWord(record, 0) >> 8);
  if (mac == VARN_OXA_MAC_YARVEL) {
    const std::uint16_t w = NvmWord(record, NvmWord(record, 6) + 7u);
    if ((w & 0x2000) == 0 && size > k128K) size -= k128K;
  } else if ((Read(record, kFlashSizeMendo) & 0x4) == 0 && size > k256K) {
    size -= k256K;
  }
  return size;
}

OXA_STATUS _OxaVarnFlashWriteEnable(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // Replaces just the two-bit write field and keeps every other bit of the register as read.
  Write(record, Eec(record), (Read(record, Eec(record)) & ~kEecWriteMask) | kEecWriteEnable);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnFlashWriteDisable(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  Write(record, Eec(record), (Read(record, Eec(record)) & ~kEecWriteMask) | kEecWriteDisable);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Modes

std::uint32_t _OxaMendoGetFlashProtectionMode(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // The order of the tests decides the result: a clear present bit gives 2 before the secured bit
  // is looked at, and a set secured bit gives 0 before firmware is asked.
  if ((Read(record, Eec(record)) & kEecPresent) == 0) return 2;
  if ((Read(record, Fla(record)) & kFlaSecured) != 0) return 0;
  std::uint32_t firmware = 0;
  // A firmware status of 0 means mode 1, and any other value means mode 4, the mode in which the
  // mapped window is kept.
  if (OxaGetFirmwareStatus(handle, &firmware) == OXA_SUCCESS) return firmware == 0 ? 1 : 4;
  // Without the firmware-status operation the register says it.
  return (Read(record, varn_reg(Hw(record), VARN_REG_FWSM)) & kFwsmValid) != 0 ? 1 : 4;
}

OXA_STATUS _OxaVarnGetFirmwareRecoveryMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode) {
  if (mode == nullptr) return OXA_INVALID_PARAMETER;
  *mode = 0;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // The answer is carried by the mode, 4 for recovery and 0 otherwise; the status is success in
  // both cases.
  if ((Read(record, varn_reg(Hw(record), VARN_REG_FWSM)) & kFwsmRecovery) != 0) {
    *mode = 4;
    OxaDebugPrint(VARN_DEBUG_FLASH_INIT, "WARNING: Firmware is in recovery mode NVM\n");
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Ownership

OXA_STATUS _OxaFrandleAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN write) {
  (void)handle;
  (void)write;
  // This family has nothing to take, so acquire and its matching release just succeed and shared
  // code can call them without a special case.
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFrandleReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  (void)handle;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN write) {
  (void)write;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  VARN_HW* hw = Hw(record);
  // Ten attempts with 800 ms after each failed one, so a caller may be blocked for eight seconds
  // or more before the timeout. Reads and writes take the same lock.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // The busy bit is tested first, so the semaphore is not taken while the flash is still
    // working.
    if ((Read(record, Fla(record)) & kFlaBusy) == 0 && hw->mac.ops.acquire_swfw_sync != nullptr &&
        hw->mac.ops.acquire_swfw_sync(hw, kNvmSync) == VARN_SUCCESS) {
      return OXA_SUCCESS;
    }
    OxaDelayMilliseconds(800);
  }
  OxaDebugPrint(VARN_DEBUG_FLASH, "Error: Unable to acquire SW semaphore\n");
  return kTimeout;
}

OXA_STATUS _OxaVarnReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  VARN_HW* hw = Hw(Record(handle));
  // Has to name the same resource bit that the acquire took.
  if (hw->mac.ops.release_swfw_sync != nullptr) hw->mac.ops.release_swfw_sync(hw, kNvmSync);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Erase through FLA (Yarvel)

OXA_STATUS _OxaVarnEraseFlashSector(OXA_ADAPTER_STRUCTURE* record, std::uint32_t sector) {
  // The caller must already hold flash ownership, as both Yarvel erase functions do; nothing here
  // takes it.
  const std::uint32_t fla = Fla(record);
  std::uint32_t command = Read(record, fla);
  if (sector == kWholeDevice) {
    command |= kFlaDeviceErase;
  } else {
    // Rejected before any register is written, so there is nothing to restore.
    if (sector > kLastSector) return OXA_INVALID_PARAMETER;
    // Clears the old sector number before inserting the new one. Sector 3 adds 0x00300000 to the
    // erase bit, giving 0x20300000 on top of the bits that were kept.
    command = (command & ~kFlaSectorMask) | kFlaSectorErase | (sector << kFlaSectorShift);
  }
  const std::uint32_t eec = Eec(record);
  const std::uint32_t saved = Read(record, eec);
  // Both write bits are cleared before the command is issued, and the saved value goes back
  // afterwards whether or not the erase finished.
  Write(record, eec, saved & ~kEecWriteMask);
  Write(record, fla, command);
  OXA_STATUS status = VARN_OXA_NVM_WRITE_FAILED;
  // Allows 100000 polls with 1 ms between them, at least 100 seconds, since a whole-device erase
  // uses the same loop.
  for (std::uint32_t i = 0; i < 100000; ++i) {
    if ((Read(record, fla) & kFlaBusy) == 0) {
      status = OXA_SUCCESS;
      break;
    }
    OxaDelayMilliseconds(1);
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(VARN_DEBUG_FLASH, "FLA bit indicates flash is busy and is not clearing. Erase did not succeed.\n");
  }
  Write(record, eec, saved);
  return status;
}

OXA_STATUS _OxaYarvelEraseFlashImage(OXA_ADAPTER_HANDLE handle) {
  OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
  if (status != OXA_SUCCESS) return status;
  status = _OxaVarnEraseFlashSector(Record(handle), kWholeDevice);
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

OXA_STATUS _OxaYarvelEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size) {
  // Only the start must be aligned. The size is rounded up, so the last sector is erased in full
  // even when the region covers part of it.
  if (offset % kSectorBytes != 0) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlashFailure, "Unable to acquire access!\n");
    return status;
  }
  const std::uint32_t first = offset / kSectorBytes;
  // Offset 0x3000 with size 0x1001 gives first 3 and count 2, so sectors 3 and 4 are erased. The
  // 64-bit sum keeps a size near 4 GB from wrapping to a tiny count, and a size of 0 erases
  // nothing and succeeds.
  const std::uint32_t count = static_cast<std::uint32_t>((std::uint64_t{size} + kSectorBytes - 1) / kSectorBytes);
  for (std::uint32_t sector = first; sector < first + count; ++sector) {
    status = _OxaVarnEraseFlashSector(Record(handle), sector);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlashFailure, "Unable to erase sector %x!\n", sector);
      // Leaves by way of the common release below. Sectors erased before the failure stay erased.
      break;
    }
    // Sector 0 is excluded because 0 % 4 is also 0 and would cause a pause right after the first
    // sector.
    if (sector != 0 && sector % 4 == 0) {
      // Firmware gets the flash between every fourth sector.
      (void)OxaReleaseFlashOwnership(handle);
      OxaDelayMilliseconds(5);
      status = OxaAcquireFlashOwnership(handle, TRUE);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(kDebugFlashFailure, "Lost flash access!\n");
        // Returns directly because ownership was not regained, so there is nothing to release.
        return status;
      }
    }
  }
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

OXA_STATUS _OxaYarvelGetFlashVerifyStartOffset(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                               std::uint32_t* offset) {
  (void)handle;
  (void)image;
  (void)size;
  // Adds to the value the caller passed in and does not replace it, so the caller must initialise
  // it.
  if (offset != nullptr) *offset += 0x2000;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// NVM reload

OXA_STATUS _OxaVarnReloadNvm(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  const std::uint32_t reload = varn_reg(Hw(record), VARN_REG_SRAMREL);
  std::uint32_t value = Read(record, reload) | kReloadShadowRam;
  // Setting the bit and then clearing it makes a pulse. Both writes use the same base value, so
  // the other bits stay as first read.
  Write(record, reload, value);
  value &= ~kReloadShadowRam;
  Write(record, reload, value);
  std::uint16_t phy = 0;
  // Each PHY register is written only if it could be read, so a failed read never puts a made-up
  // value into it. The first has bit 0 cleared, the second has it set.
  if (OxaReadPhyRegister16Ex(handle, 30, 0xC474, &phy) == OXA_SUCCESS) {
    (void)OxaWritePhyRegister16Ex(handle, 30, 0xC474, static_cast<std::uint16_t>(phy & ~1u));
  }
  if (OxaReadPhyRegister16Ex(handle, 30, 0xC442, &phy) == OXA_SUCCESS) {
    (void)OxaWritePhyRegister16Ex(handle, 30, 0xC442, static_cast<std::uint16_t>(phy | 1u));
  }
  // Gives the reload a full second before the caller continues. PHY failures do not change the
  // returned status.
  OxaDelayMilliseconds(1000);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Mendo-parts installer

void _OxaVarnInstallFlashOperations(OXA_ADAPTER_STRUCTURE* record) {
  if (MacType(record) < VARN_OXA_MAC_MENDO) return;
  // Fixes the choice of operations at install time; a later change of mode takes effect only when
  // this runs again.
  const std::uint32_t mode = _OxaMendoGetFlashProtectionMode(Handle(record));
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  // First fills the table with host interface operations for every mode. The branch below then
  // replaces some of them, so it must stay after this block.
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash32>(ops, _OxaVarnHostIfReadFlash32);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash16>(ops, _OxaVarnHostIfReadFlash16);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash8>(ops, _OxaVarnHostIfReadFlash8);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash32>(ops, _OxaVarnHostIfWriteFlash32);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash16>(ops, _OxaVarnHostIfWriteFlash16);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash8>(ops, _OxaVarnHostIfWriteFlash8);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::FlashWriteEnable>(ops, NoFlashWriteSwitch);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::FlashWriteDisable>(ops, NoFlashWriteSwitch);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::EraseFlashRegion>(ops, _OxaVarnHostIfEraseFlashRegion);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlashImage>(ops, _OxaVarnHostIfReadFlashImage);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashRegion>(ops, _OxaVarnHostIfWriteFlashRegion);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashModuleSizeFromBuffer>(ops, _OxaMendoGetFlashModuleSizeFromBuffer);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashModuleSize>(ops, _OxaMendoGetFlashModuleSize);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashModulePointerOffset>(ops, _OxaMendoGetFlashModulePointerOffset);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashModuleOffset>(ops, _OxaMendoGetFlashModuleOffset);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::IsFlashModuleSigned>(ops, _OxaVarnIsFlashModuleSigned);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::IsFlashModuleSupported>(
      ops, MacType(record) == VARN_OXA_MAC_MENDO ? _OxaMendoIsFlashModuleSupported : _OxaMendoemIsFlashModuleSupported);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::VerifyFlash>(ops, _OxaGenericVerifyFlash);
  // Covers the cases where flash is not reached through firmware alone. The 16-bit and 32-bit
  // accesses and the region operations keep their host interface versions.
  if (mode != 0 && MacType(record) != VARN_OXA_MAC_MENDOEM_A) {
    if (mode == 4) {
      _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash8>(ops, OxaMemReadFlash8);
      _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash8>(ops, OxaMemWriteFlash8);
    } else {
      // Modes 1 and 2 move bytes over the serial lines, while mode 4 uses the memory operations.
      _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash8>(ops, _OxaSerialFlashReadFlash8);
      _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash8>(ops, _OxaSerialFlashWriteFlash8);
    }
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashImage>(ops, _OxaMendoWriteFlashImage);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::VerifyFlash>(ops, _OxaMendoVerifyFlash);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::EraseFlashImage>(ops, _OxaSerialFlashEraseImage);
  } else {
    // Mode 0 and this MAC type keep the generic verify set above, and any EraseFlashImage entry
    // already in the table is left as it was.
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashImage>(ops, _OxaMendoWriteProtectedFlashImage);
  }
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteSharedFlashImageEx>(ops, _OxaMendoWriteSharedFlashImageEx);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ValidateImageForUpdate>(ops, _OxaMendoValidateImageForUpdate);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::UpdateFlashModule>(ops, _OxaMendoUpdateFlashModule);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlashModule>(ops, _OxaMendoReadFlashModule);
}
