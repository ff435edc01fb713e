/*
 * Reaches the adapter's flash by several routes: a memory-mapped window, the admin queue,
 * bit-banged serial pins and a command register pair for byte writes. _OxaFjelkStoreFlashAddress
 * works out the physical address, _OxaFjelkMapAndIdFlash then settles the size and maps the
 * window, and the results stay in the adapter record's FlashInfo, which the getters and window
 * readers consult. Flash is also seen as numbered modules: a lookup checks that the module is
 * supported, picks the Shadow RAM word that points to it, finds its size and reads it in pieces
 * over the admin queue. Which words and sizes apply depends on the MAC type, the map version and
 * whether the flat or the structured layout is in effect. Ownership of the flash and the tools
 * queue is taken around admin queue reads and given back on each exit, and bit-banging needs blank
 * flash or debug mode.
 */
#include "sdk/oxa/adapters/module5/fjelk_flash.h"

#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_eeprom.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_basedriver.h"
#include "sdk/oxa/adapters/module5/fjelk_i_preserve.h"
#include "sdk/oxa/adapters/module5/fjelk_nvm.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashparts.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t kFlashId = 0xB6104;
constexpr std::uint32_t kRoskimFlashBusy = 0xB7020;
// Unit for the whole module layer: pointers with bit 15 set, area size words and read pieces all
// count in sectors of this size.
constexpr std::uint32_t kSectorSize = 4096;
// Bounds the retries for one piece of a module read. The last attempt fails without a wait, so a
// device that stays busy costs 159 waits of 50 ms, about 8 seconds, per piece.
constexpr std::uint32_t kBusyAttempts = 160;
constexpr std::uint32_t kBusyWaitMs = 50;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

bool IsRoskim(OXA_ADAPTER_HANDLE handle) { return Record(handle)->MacType == FJELK_OXA_MAC_ROSKIM; }
bool IsDervosk(OXA_ADAPTER_HANDLE handle) { return Record(handle)->MacType == FJELK_OXA_MAC_DERVOSK; }

std::uint32_t ReadRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  // Starts at 0 because the status of the read is dropped. If the call leaves it untouched, the
  // busy polls see an idle flash and the grant poll sees no grant.
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

// Pointer word, size of a fixed-size module, and FPA-area size words.
struct ModuleRow {
  std::uint32_t id;
  std::int32_t pointer;   // -1: none
  std::uint32_t size;     // 0: computed
};
// Defaults by module id. PointerWord overrides the pointer of modules 7, 9, 10 and 11, and each
// row with size 0 has its own case in _OxaFjelkGetFlashModuleSize. Rows may share a pointer word:
// 2 and 16 both use word 4, 14 and 32 both use word 66. So a word alone does not identify a
// module.
constexpr ModuleRow kModules[] = {
    {1, 3, 0x2000},   {2, 4, 0x2000},   {3, 9, 0x2000},    {5, 14, 0x2000},  {6, 15, 0x2000},
    {7, 5, 0},        {8, 12, 0},       {9, 79, 0},        {10, 61, 0x2000}, {11, 61, 0x2000},
    {12, 77, 0x20000}, {14, 66, 0},     {16, 4, 0x2000},   {17, 84, 0x2000}, {18, 86, 0x2000},
    {19, 87, 0x2000}, {20, 11, 0},      {29, 64, 0},       {30, 70, 0},      {31, 68, 0},
    {32, 66, 0},      {33, 80, 0},
};

// Returns null for ids without a row. Modules 0 and 37 are such ids and are handled separately by
// the callers.
const ModuleRow* FindModule(OXA_FLASH_MODULE_ID id) {
  for (const ModuleRow& row : kModules)
    if (row.id == id) return &row;
  return nullptr;
}

// The address counts 16-bit words, not bytes. The same word sits at byte 2 * word of a bank in an
// image.
bool ReadWord(OXA_ADAPTER_HANDLE handle, std::uint32_t word, std::uint16_t* value) {
  return OxaReadEeprom16(handle, word, value) == OXA_SUCCESS;
}

// Bits 7:6 must read 01. Both an erased word (0xFFFF, bits 11) and a zeroed word (bits 00) are
// therefore rejected.
bool BankValid(std::uint16_t control) { return (control & 0xC0) == 0x40; }

// Map version of the device's Shadow RAM.
OXA_STATUS MapVersion(OXA_ADAPTER_HANDLE handle, std::uint32_t* version) {
  return _OxaFjelkGetNvmMapVersion(handle, version, nullptr, nullptr, 0);
}

// Decides where modules 10 and 11 live. The version needed depends on the silicon revision: map
// version 0x1025 is enough on revision 1 but not on revision 0, which needs 0x1035, and other
// revisions do not qualify. The error output is written only on the Roskim path, so callers must
// set it to success beforehand.
bool MapRuleHolds(OXA_ADAPTER_HANDLE handle, OXA_STATUS* error) {
  if (IsDervosk(handle)) return true;
  if (!IsRoskim(handle)) return false;
  std::uint32_t version = 0;
  const OXA_STATUS status = MapVersion(handle, &version);
  if (error != nullptr) *error = status;
  // Whatever a failed call left in version is discarded, so a failure makes the rule false. A
  // caller that has to tell the two apart passes error.
  if (status != OXA_SUCCESS) version = 0;
  const std::uint8_t revision = Record(handle)->RevisionId;
  return (revision == 0 && version >= 0x1035) || (revision == 1 && version >= 0x1025);
}

// A layout transition (set by the whole-image update) inverts the device's layout.
bool TransitionRunning(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  // A handle without a family record counts as having no transition.
  return family != nullptr && family->layout_transition != 0;
}

bool FlatInEffect(OXA_ADAPTER_HANDLE handle) {
  // The two flags are compared as booleans, so the result is an exclusive or: flat and settled
  // gives true, flat with a transition running gives false, structured with a transition running
  // gives true.
  return (_OxaFjelkIsFlatNvm(handle, nullptr, 0) != 0) != TransitionRunning(handle);
}

// The device is structured and a transition to the flat layout runs.
bool TransitionToFlat(OXA_ADAPTER_HANDLE handle) {
  return TransitionRunning(handle) && _OxaFjelkIsFlatNvm(handle, nullptr, 0) == 0;
}

// Yields the index of the Shadow RAM word that holds the module's pointer, not the pointer itself,
// or -1 when the module has none. The error output changes only for modules 10 and 11, whose place
// depends on the map version.
std::int32_t PointerWord(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, OXA_STATUS* error) {
  const std::uint16_t device = Record(handle)->DeviceId;
  switch (id) {
    case 7:
      // The flat layout keeps this pointer in word 68, the structured one in word 5. During a
      // transition the target layout decides.
      return FlatInEffect(handle) ? 68 : 5;
    case 9:
      return FjelkDeviceInGroup(FJELK_DEVICE_BROADCOM_PHY, device) ? 82 : 79;
    case 10:
      // Modules 10 and 11 trade places. When the rule holds, 10 is found through word 83 and 11
      // through word 61. Otherwise 10 takes word 61 and 11 has no pointer.
      return MapRuleHolds(handle, error) ? 83 : 61;
    case 11:
      return MapRuleHolds(handle, error) ? 61 : -1;
    default: {
      const ModuleRow* row = FindModule(id);
      return row != nullptr ? row->pointer : -1;
    }
  }
}

// The size word counts sectors, so a word of 0x20 gives 0x20 * 4096 = 0x20000 bytes. The largest
// word still fits 32 bits. On a failed read the output is left untouched.
OXA_STATUS AreaSize(OXA_ADAPTER_HANDLE handle, std::uint32_t size_word, std::uint32_t* size) {
  std::uint16_t word = 0;
  if (!ReadWord(handle, size_word, &word)) return OXA_STATUS_EEPROM_READ_FAILED;
  *size = static_cast<std::uint32_t>(word) * kSectorSize;
  return OXA_SUCCESS;
}

// Both values are whole sectors: 0x138000 is 312 of them and 0x122000 is 290.
std::uint32_t ImageSize(OXA_ADAPTER_HANDLE handle) { return IsRoskim(handle) ? 0x138000 : 0x122000; }

// The first valid Shadow RAM bank's flash offset; FALSE when none is valid.
bool ValidBankOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t* offset, OXA_STATUS* status) {
  // Both control words are read before either is judged, so a failed read of the second bank fails
  // the lookup even when the first bank is valid. If both are valid, the first wins. If neither
  // is, the result is false while the status is success, so callers have to look at both.
  std::uint16_t first = 0, second = 0;
  *status = OxaReadFlash16(handle, 0, &first);
  if (*status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: ERROR - failed to read first basic bank control word\n",
                  "_OxaFjelkGetFlashModuleOffset");
    return false;
  }
  *status = OxaReadFlash16(handle, FJELK_SHADOW_RAM_BANK_SIZE, &second);
  if (*status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: ERROR - failed to read second basic bank control word\n",
                  "_OxaFjelkGetFlashModuleOffset");
    return false;
  }
  if (BankValid(first)) {
    *offset = 0;
    return true;
  }
  if (BankValid(second)) {
    *offset = FJELK_SHADOW_RAM_BANK_SIZE;
    return true;
  }
  return false;
}

// Reads by absolute flash offset, which is what module pointer 0 stands for here. The status of
// the admin queue is turned into this adapter's codes.
OXA_STATUS AqRead(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, void* data, std::uint16_t length) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // Ownership is taken only when nobody holds it for reading yet. Releasing it without this check
  // would end the ownership of an outer caller in the middle of its own sequence.
  const bool take = record->FlashInfo.ReadOwnershipHeld == 0;
  if (take) {
    const OXA_STATUS status = OxaAcquireFlashOwnership(handle, FALSE);
    if (status != OXA_SUCCESS) return status;
  }
  const FJELK_STATUS sc = fjelk_aq_read_nvm(_OxaFjelkHw(handle), 0, offset, length, data, true, nullptr);
  // Given back before the result is examined, so a failed read does not leave the flash owned.
  if (take) (void)OxaReleaseFlashOwnership(handle);
  if (sc == FJELK_SUCCESS) return OXA_SUCCESS;
  // The critical error keeps its own code because _OxaFjelkAqDiscoverFlashSize reads a plain read
  // failure as "beyond the end of the part" and stops on anything else.
  return sc == FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR ? FJELK_OXA_AQ_CRITICAL_ERROR
                                                    : FJELK_OXA_FLASH_READ_FAILED;
}

}  // namespace

// ---------------------------------------------------------------------------
// Mapping

void _OxaFjelkStoreFlashAddress(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering: %s\n", "_OxaFjelkStoreFlashAddress");
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // Bit 3 says that the flash is exposed in the register BAR. A size code of 7 in bits 8:6, or the
  // value 2 in bits 5:4, puts the window 8 MB into the BAR, otherwise it starts at 4 MB. A control
  // value of 0x1C8 has code 7 and adds 0x800000, while 0x188 has code 6 and adds 0x400000.
  const std::uint32_t control = ReadRegister(handle, FJELK_BAR_CONTROL);
  std::uint64_t address = 0;
  // Without the register BAR's address (PCI I/O mode: no memory resource)
  // the flash window has no address either; the reads go over the admin queue.
  if ((control & 0x8) && record->RegisterWindowPhysicalAddress != 0) {
    const std::uint32_t code = (control >> 6) & 0x7;
    address = record->RegisterWindowPhysicalAddress +
              ((code == 7 || ((control >> 4) & 0x3) == 2) ? 0x800000 : 0x400000);
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash Physical Address: %08X'%08X\n",
                  static_cast<std::uint32_t>(address >> 32), static_cast<std::uint32_t>(address));
  } else if (control & 0x8) {
    OxaDebugPrint(FJELK_DEBUG_FLASH,
                  "Flash Physical Address: 00000000'00000000 - the register BAR has no address.\n");
  } else {
    OxaDebugPrint(FJELK_DEBUG_FLASH,
                  "Flash Physical Address: 00000000'00000000 - we are in Protected Flash mode and "
                  "Flash is not exposed via BAR0/1.\n");
  }
  // Stored on every path. Zero is the marker for "no window", which the mapping code and the
  // getters test, so a stale address must not survive here.
  record->FlashInfo.FlashAddress = address;
}

// Describes the serial pins to the shared bit-bang code. Clock, chip select and both data lines
// are single bits of one register, so the control and data registers are the same offset.
void _OxaFjelkSetSerialFlashInterface(OXA_ADAPTER_HANDLE handle) {
  OXA_FLASH_INFO& info = Record(handle)->FlashInfo;
  info.ControlRegister = 0;
  info.ClockMask = info.ChipSelectMask = 0;
  info.DataRegister = info.DataInMask = info.DataOutMask = info.DataOutShift = 0;
  info.ControlRegister = FJELK_FLASH_CONTROL;
  info.DataRegister = FJELK_FLASH_CONTROL;
  info.ClockMask = 0x1;
  info.ChipSelectMask = 0x2;
  info.DataInMask = 0x4;
  info.DataOutMask = 0x8;
  // Must match DataOutMask: bit 3 masked with 0x8 and shifted right by 3 gives 0 or 1.
  info.DataOutShift = 3;
  // The hooks request flash access from the hardware before a serial sequence and withdraw the
  // request after it.
  info.PreAccessHook = _OxaFjelkSerialFlashPreAccess;
  info.PostAccessHook = _OxaFjelkSerialFlashPostAccess;
}

// Settles the flash size by one of several methods, fits it to the BAR window and maps it.
// _OxaFjelkStoreFlashAddress has to run first, since a FlashAddress of 0 means nothing gets
// mapped. Success does not prove that a window exists: driverless mode and unexposed flash also
// return success with MappedWindow still null.
OXA_STATUS _OxaFjelkMapAndIdFlash(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering: %s\n", "_OxaFjelkMapAndIdFlash");
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  OXA_FLASH_INFO& info = record->FlashInfo;
  // Makes repeated calls harmless: an existing mapping is kept and the size is not probed again.
  if (info.MappedWindow != nullptr) return OXA_SUCCESS;
  const bool forced = (record->InitFlags & FJELK_INIT_FORCED_BASE_DRIVER) != 0;
  if (IsRoskim(handle)) {
    if (_OxaIsDriverlessMode()) {
      // Seeded with the present size because the status of the probe is dropped. A probe that
      // writes nothing then leaves ChipSize as it was.
      std::uint32_t discovered = info.ChipSize;
      (void)_OxaCrellBaseDriverDiscoverFlashSize(handle, &discovered);
      info.ChipSize = discovered;
    } else if (_OxaFjelkIsBlankFlashMode(handle)) {
      // Blank flash: the crell interface probes how far the part reads.
      std::uint32_t discovered = info.ChipSize;
      (void)_OxaCrellDiscoverFlashSize(handle, &discovered);
      info.ChipSize = discovered;
    }
    // ChipSize is the size of the part, FlashSize the length that gets mapped and read as an
    // image. They start out equal, and the window check further down can make them differ.
    info.FlashSize = info.ChipSize;
    info.JedecId = FJELK_PROTECTED_FLASH_ID;
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash ID: 0x%04X Size: 0x%08X; read using SPI controller.\n",
                  info.JedecId, info.FlashSize);
  } else if (forced) {
    // The base driver reports the size (nothing when it cannot).
    info.ChipSize = 0;
    // Stays 0 when the base driver cannot report a size. The window check is skipped for the
    // forced driver, so that 0 then stands as the flash size.
    std::uint32_t reported = 0;
    if (_OxaFjelkBaseDriverGetFlashSize(handle, &reported) == OXA_SUCCESS) info.ChipSize = reported;
    info.FlashSize = info.ChipSize;
    info.JedecId = FJELK_PROTECTED_FLASH_ID;
    OxaDebugPrint(FJELK_DEBUG_FLASH,
                  "Flash ID: 0x%04X (0x%04X) Size: 0x%08X; read using FLASHID register.\n",
                  FJELK_PROTECTED_FLASH_ID, FJELK_PROTECTED_FLASH_ID, info.FlashSize);
  } else if (_OxaFjelkIsBlankFlashMode(handle)) {
    (void)_OxaIdentifyFlashPart(record);
    info.FlashSize = info.ChipSize;
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash ID: 0x%04X Size: 0x%08X; read using the serial interface.\n",
                  info.JedecId, info.FlashSize);
  } else {
    const std::uint32_t raw = ReadRegister(handle, kFlashId);
    // Swaps the two low bytes of the register to get the id in the order of the part table: a raw
    // value of 0x1234 becomes 0x3412.
    std::uint16_t part = static_cast<std::uint16_t>(((raw & 0xFF) << 8) | ((raw >> 8) & 0xFF));
    const OXA_FLASH_PART_ENTRY* row = nullptr;
    // The lookup takes its key by pointer, so it gets a copy and the id printed in the log below
    // remains the one read from the register.
    std::uint16_t lookup = part;
    // An id that is not in the table leaves ChipSize alone. If that is 0, the window check below
    // substitutes the window size.
    if (_OxaFindFlashPart(&lookup, &row) && row != nullptr) {
      (void)_OxaApplyFlashPartInfo(record, row, row->size);
    }
    // Clients of FlashInfo see this placeholder id, not the one just read. The real id is only
    // used for the table lookup and the log.
    info.JedecId = FJELK_PROTECTED_FLASH_ID;
    info.FlashSize = info.ChipSize;
    OxaDebugPrint(FJELK_DEBUG_FLASH,
                  "Flash ID: 0x%04X (0x%04X) Size: 0x%08X; read using FLASHID register.\n",
                  FJELK_PROTECTED_FLASH_ID, part, info.FlashSize);
  }
  if (!forced) {
    // The size code is a power of two over 64 KB: code 5 is 2 MB, code 6 is 4 MB and code 7 is 8
    // MB.
    const std::uint32_t window = 0x10000u << ((ReadRegister(handle, FJELK_BAR_CONTROL) >> 6) & 0x7);
    // Accesses past the window would not reach the flash, so FlashSize is limited to it. A 16 MB
    // part behind an 8 MB window keeps ChipSize at 16 MB but gets FlashSize 8 MB. An unknown size
    // of 0 is taken to be the window size for both.
    if (info.ChipSize == 0 || info.ChipSize > window) {
      if (info.ChipSize == 0) info.ChipSize = window;
      info.FlashSize = window;
      OxaDebugPrint(FJELK_DEBUG_FLASH,
                    "Physical Flash size is larger than NVM setting or we could not read the real "
                    "Flash size - setting flash size to 0x%08X (Flash BAR size).\n",
                    window);
    }
    // The opposite case: the part is smaller than its window. On Dervosk the window is shrunk to
    // the part, but only when the flash is exposed and registers are not reached through the OS
    // driver.
    if (info.FlashAddress != 0 && !_OxaIsDriverlessMode() && IsDervosk(handle) &&
        info.ChipSize < window) {
      std::uint32_t code = 0;
      // Inverse of the window formula above: 0x10000 << 5 is 2 MB. For another size the code stays
      // 0 and the register is not touched.
      switch (info.ChipSize) {
        case 2u << 20: code = 5; break;
        case 4u << 20: code = 6; break;
        case 8u << 20: code = 7; break;
        default: OxaDebugPrint(FJELK_DEBUG_FLASH, "Incorrect flash size.\n"); break;
      }
      if (code != 0) {
        // Only bits 8:6 are replaced. The other bits of the register, among them the one that
        // exposes the flash, keep their values.
        const std::uint32_t control = ReadRegister(handle, FJELK_BAR_CONTROL);
        (void)OxaWriteMacRegister32(handle, FJELK_BAR_CONTROL, (control & ~0x1C0u) | (code << 6));
        OxaDebugPrint(FJELK_DEBUG_FLASH,
                      "Physical Flash size (0x%08X) is smaller than BAR Flash size (0x%08X). Align "
                      "BAR flash size to physical flash size to avoid MMIO flash access issues.\n",
                      info.ChipSize, window);
        info.FlashSize = info.ChipSize;
        // The start of the window depends on the size code, so it has to be worked out again
        // before mapping. Going from code 7 to code 6, for instance, can move it from 8 MB to 4 MB
        // within the BAR.
        _OxaFjelkStoreFlashAddress(handle);
      }
    }
  }
  if (info.FlashAddress == 0 || _OxaIsDriverlessMode()) {
    OxaDebugPrint(FJELK_DEBUG_FLASH,
                  _OxaIsDriverlessMode()
                      ? "Flash was not mapped, due to Torq driverless mode. Flash will be accessed "
                        "via OS driver.\n"
                      : "Flash was not mapped, as it is not exposed on BAR0/1.\n");
    return OXA_SUCCESS;
  }
  void* mapped = nullptr;
  // The mapping call takes the length by pointer and may change it. The value it leaves is stored
  // in the family record, because unmapping has to use that length.
  std::uint32_t length = info.FlashSize;
  const OXA_STATUS status = OxaMapPhysicalMemory(&mapped, info.FlashAddress, &length);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Flash mapping failed.\n");
    return status;
  }
  info.MappedWindow = static_cast<volatile std::uint8_t*>(mapped);
  family->flash_mapped_size = length;
  OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash was mapped.\n");
  return OXA_SUCCESS;
}

// Does nothing when no window is mapped. FlashAddress must still hold the address that was mapped,
// so unmap before calling _OxaFjelkStoreFlashAddress with a changed BAR setup.
void _OxaFjelkUnmapFlash(OXA_ADAPTER_HANDLE handle) {
  OXA_FLASH_INFO& info = Record(handle)->FlashInfo;
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (info.MappedWindow == nullptr) return;
  (void)OxaUnmapPhysicalMemory(const_cast<std::uint8_t*>(info.MappedWindow), info.FlashAddress,
                               family != nullptr ? family->flash_mapped_size : info.FlashSize);
  // The null pointer is what lets _OxaFjelkMapAndIdFlash map again and makes the readers and
  // getters refuse meanwhile.
  info.MappedWindow = nullptr;
}

// Adopts a new flash size and renews the mapping to that length. There is no result to check: if
// mapping fails, MappedWindow stays null and later window reads are refused.
void _OxaFjelkRemapFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t size) {
  OXA_FLASH_INFO& info = Record(handle)->FlashInfo;
  const bool was_mapped = info.MappedWindow != nullptr;
  _OxaFjelkUnmapFlash(handle);
  // The sizes change only after the unmap, which falls back to the old FlashSize as its length
  // when there is no family record.
  info.ChipSize = size;
  info.FlashSize = size;
  // A device that had no window before does not gain one here, only its sizes are updated.
  if (!was_mapped || info.FlashAddress == 0) return;
  void* mapped = nullptr;
  std::uint32_t length = size;
  if (OxaMapPhysicalMemory(&mapped, info.FlashAddress, &length) == OXA_SUCCESS) {
    info.MappedWindow = static_cast<volatile std::uint8_t*>(mapped);
    _OxaFjelkFamily(handle)->flash_mapped_size = length;
  }
}

// Finds the end of the flash by a binary search with one-byte reads, for parts up to 8 MB. On a 4
// MB part the probe at 0x400000 fails, the one at 0x200000 works, and the steps then add up to
// 0x3FF000. That last sector reads, so the size is 0x3FF000 + 0x1000 = 0x400000. The result is the
// status of the last probe, and the size is written in every case.
OXA_STATUS _OxaFjelkAqDiscoverFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkAqDiscoverFlashSize");
  std::uint32_t probe = 0;
  std::uint32_t step = 0x400000;
  OXA_STATUS status = OXA_SUCCESS;
  bool first = true;
  for (;;) {
    // The first round has no earlier result to go by and simply moves to the middle of the 8 MB
    // range.
    if (first || status == OXA_SUCCESS) {
      probe += step;
    } else if (status == FJELK_OXA_FLASH_READ_FAILED) {
      probe -= step;
    } else {
      // Neither success nor a plain read failure, so the outcome says nothing about the size and
      // the search ends.
      break;
    }
    first = false;
    std::uint8_t byte = 0;
    status = _OxaFjelkAqReadFlash8(handle, probe, &byte);
    // Tested after the read and before halving, so the one-sector step is still probed and the
    // result is exact to a sector.
    if (step == kSectorSize) break;
    step /= 2;
  }
  // A readable last probe is the start of the final sector, whose length is added. An unreadable
  // one is already the first offset beyond the end.
  if (status == OXA_SUCCESS) {
    // On an 8 MB part every probe works, ending at 0x7FF000, and this addition gives 0x800000.
    probe += kSectorSize;
  } else if (probe == kSectorSize) {
    // Even the lowest probed sector failed, so the flash is reported as empty.
    probe = 0;
  }
  *size = probe;
  return status;
}

// ---------------------------------------------------------------------------
// Operations

std::uint32_t _OxaFjelkIsBlankFlashMode(OXA_ADAPTER_HANDLE handle) {
  // Blank mode changes the rules elsewhere: ownership calls become no-ops and bit-banging is
  // allowed. Without a hardware record the answer is 0.
  FJELK_HW* hw = _OxaFjelkHw(handle);
  return hw != nullptr && hw->nvm.blank_nvm_mode ? 1 : 0;
}

// Needs a mapped window, except in driverless mode, where the flash is never mapped here yet
// _OxaFjelkMapAndIdFlash has filled in the size. On failure the output is not written. The two
// getters below apply the same test.
OXA_STATUS _OxaFjelkGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  const OXA_FLASH_INFO& info = Record(handle)->FlashInfo;
  if ((info.FlashAddress == 0 || info.MappedWindow == nullptr) && !_OxaIsDriverlessMode()) {
    return FJELK_OXA_FLASH_NOT_PRESENT;
  }
  *size = info.FlashSize;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetFlashId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id) {
  const OXA_FLASH_INFO& info = Record(handle)->FlashInfo;
  if ((info.FlashAddress == 0 || info.MappedWindow == nullptr) && !_OxaIsDriverlessMode()) {
    return FJELK_OXA_FLASH_NOT_MAPPED;
  }
  *id = info.JedecId;
  return OXA_SUCCESS;
}

// Hands out a snapshot. It contains the window pointer, so a copy taken before an unmap or a remap
// must not be used for access afterwards.
OXA_STATUS _OxaFjelkGetFlashInfoStructure(OXA_ADAPTER_HANDLE handle, OXA_FLASH_INFO* out) {
  const OXA_FLASH_INFO& info = Record(handle)->FlashInfo;
  if ((info.FlashAddress == 0 || info.MappedWindow == nullptr) && !_OxaIsDriverlessMode()) {
    return FJELK_OXA_FLASH_NOT_MAPPED;
  }
  std::memcpy(out, &info, sizeof(info));
  return OXA_SUCCESS;
}

// Waits for the flash to become idle and returns TRUE only when it is still busy at the timeout.
// Zero selects the defaults of 500 ms and 10 ms, so a caller cannot ask for a single look without
// waiting. With the defaults a busy flash is read 51 times.
BOOLEAN _OxaFjelkIsFlashBusy(OXA_ADAPTER_HANDLE handle, std::uint32_t timeout_ms,
                             std::uint32_t poll_ms) {
  if (timeout_ms == 0) timeout_ms = 500;
  if (poll_ms == 0) poll_ms = 10;
  std::uint32_t waited = 0;
  for (;;) {
    bool busy = false;
    if (IsRoskim(handle)) {
      busy = (ReadRegister(handle, kRoskimFlashBusy) & 0x80000000u) != 0;
    } else {
      // All three bits have to be set together. A register value of 0x40000000 alone counts as
      // idle.
      busy = (ReadRegister(handle, FJELK_FLASH_CONTROL) & 0x40000030u) == 0x40000030u;
    }
    if (!busy) return FALSE;
    // The timeout is checked after the register, so the last delay is still followed by a read.
    if (waited >= timeout_ms) return TRUE;
    OxaDelayMilliseconds(poll_ms);
    waited += poll_ms;
  }
}

// Like the two narrower reads below, waits up to 500 ms for the flash to become idle and leaves
// the window alone if it does not. The output is then unchanged.
OXA_STATUS _OxaFjelkMemReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                   std::uint32_t* value) {
  if (_OxaFjelkIsFlashBusy(handle, 0, 0)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "FLASH mem-mapped read failed - it seems the FLASH is busy.\n");
    return FJELK_OXA_FLASH_READ_FAILED;
  }
  return OxaMemReadFlash32(handle, offset, value);
}
OXA_STATUS _OxaFjelkMemReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                   std::uint16_t* value) {
  if (_OxaFjelkIsFlashBusy(handle, 0, 0)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "FLASH mem-mapped read failed - it seems the FLASH is busy.\n");
    return FJELK_OXA_FLASH_READ_FAILED;
  }
  return OxaMemReadFlash16(handle, offset, value);
}
OXA_STATUS _OxaFjelkMemReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                  std::uint8_t* value) {
  if (_OxaFjelkIsFlashBusy(handle, 0, 0)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "FLASH mem-mapped read failed - it seems the FLASH is busy.\n");
    return FJELK_OXA_FLASH_READ_FAILED;
  }
  return OxaMemReadFlash8(handle, offset, value);
}

// Fetches raw bytes and joins them with the lowest address as the lowest byte, whatever the byte
// order of the host: 78 56 34 12 becomes 0x12345678. The output is written only on success.
OXA_STATUS _OxaFjelkAqReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                  std::uint32_t* value) {
  std::uint8_t bytes[4] = {};
  const OXA_STATUS status = AqRead(handle, offset, bytes, 4);
  if (status == OXA_SUCCESS) {
    *value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  }
  return status;
}
OXA_STATUS _OxaFjelkAqReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                  std::uint16_t* value) {
  std::uint8_t bytes[2] = {};
  const OXA_STATUS status = AqRead(handle, offset, bytes, 2);
  if (status == OXA_SUCCESS) *value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  return status;
}
OXA_STATUS _OxaFjelkAqReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                 std::uint8_t* value) {
  return AqRead(handle, offset, value, 1);
}

// Copies the whole flash through the mapped window. Calling with a null buffer or too small a
// length is the way to ask for the size: the needed length is stored and a "too small" status
// returned. The length pointer itself must not be null. On success the length is left as passed
// in.
OXA_STATUS _OxaFjelkReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                   std::uint32_t* length, OXA_FLASH_PROGRESS_CALLBACK progress) {
  const OXA_FLASH_INFO& info = Record(handle)->FlashInfo;
  if (buffer == nullptr || *length < info.FlashSize) {
    *length = info.FlashSize;
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  // FlashSize can be set although nothing is mapped, so the size test above does not cover this
  // case.
  if (info.MappedWindow == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "FLASH mem-mapped read failed - it seems the FLASH in not MM.\n");
    return FJELK_OXA_FLASH_READ_FAILED;
  }
  if (_OxaFjelkIsFlashBusy(handle, 0, 0)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "FLASH mem-mapped read failed - it seems the FLASH is busy.\n");
    return FJELK_OXA_FLASH_READ_FAILED;
  }
  // Each pass stores 4 bytes, so FlashSize has to be a multiple of 4 for the last store to stay
  // within the length checked above. The busy state was tested once, before the loop, to keep the
  // loop short.
  for (std::uint32_t offset = 0; offset < info.FlashSize; offset += 4) {
    std::uint32_t value = 0;
    const OXA_STATUS status = OxaReadFlash32(handle, offset, &value);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Read flash failed.\n", status);
      return status;
    }
    std::memcpy(buffer + offset, &value, 4);
    // Progress is reported at every 10000 bytes, beginning with 0. The product is 64 bits wide
    // because offset * 100 passes 32 bits from about 43 MB on. The offset stays below FlashSize,
    // so the callback never gets 100.
    if (progress != nullptr && offset % 10000 == 0) {
      progress(static_cast<std::uint32_t>(static_cast<std::uint64_t>(offset) * 100 / info.FlashSize));
    }
  }
  return OXA_SUCCESS;
}

// Takes two things in order, the tools admin queue and then the NVM resource for reading or
// writing. _OxaFjelkReleaseFlashOwnership gives them back in reverse. With blank flash neither is
// used and the call succeeds at once.
OXA_STATUS _OxaFjelkAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN for_write) {
  if (_OxaFjelkIsBlankFlashMode(handle)) return OXA_SUCCESS;
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  OXA_STATUS status = _OxaFjelkAcquireToolsAq(handle, 1);
  if (status == OXA_SUCCESS) {
    if (fjelk_acquire_nvm(&family->hw, for_write ? FJELK_RESOURCE_WRITE : FJELK_RESOURCE_READ) !=
        FJELK_SUCCESS) {
      status = FJELK_OXA_AQ_COMMAND_FAILED;
    }
    // In debug mode a refused NVM request is tolerated so that work can go on. The tools queue is
    // then kept, since the call reports success.
    if (status != OXA_SUCCESS && family->debug_mode && status != FJELK_OXA_RESOURCE_UNAVAILABLE) {
      status = OXA_SUCCESS;
    }
    // A failed call must leave nothing held, because the caller will not release after an error.
    if (status != OXA_SUCCESS) (void)_OxaFjelkReleaseToolsAq(handle);
    return status;
  }
  // The same tolerance for the first step, except when the queue is reported as unavailable.
  if (family->debug_mode && status != FJELK_OXA_RESOURCE_UNAVAILABLE) return OXA_SUCCESS;
  return status;
}

OXA_STATUS _OxaFjelkReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  if (_OxaFjelkIsBlankFlashMode(handle)) return OXA_SUCCESS;
  // The NVM resource goes first, while the tools queue is still held.
  fjelk_release_nvm(_OxaFjelkHw(handle));
  (void)_OxaFjelkReleaseToolsAq(handle);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Flash modules

BOOLEAN _OxaFjelkIsFlatNvm(OXA_ADAPTER_HANDLE handle, const std::uint8_t* image,
                           std::uint32_t length) {
  // Answers for an image when one is given and for the device otherwise, by bit 12 of the valid
  // control word. Dervosk does not have the flat layout. Every failure also returns FALSE, so a
  // caller cannot tell "structured" from "could not be determined".
  if (IsDervosk(handle)) return FALSE;
  std::uint16_t control = 0;
  if (image != nullptr) {
    // An image too short to hold a control word gets 0 in its place, which BankValid rejects, so
    // the buffer is not read past its end.
    const std::uint16_t first = length >= 2 ? static_cast<std::uint16_t>(image[0] | (image[1] << 8)) : 0;
    const std::uint16_t second =
        length >= FJELK_SHADOW_RAM_BANK_SIZE + 2
            ? static_cast<std::uint16_t>(image[FJELK_SHADOW_RAM_BANK_SIZE] |
                                         (image[FJELK_SHADOW_RAM_BANK_SIZE + 1] << 8))
            : 0;
    // The first bank takes precedence when both are valid, the same order as in ValidBankOffset.
    if (BankValid(first)) {
      control = first;
    } else if (BankValid(second)) {
      control = second;
    } else {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Both SR basic banks are invalid.\n");
      return FALSE;
    }
  } else if (!ReadWord(handle, 0, &control)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can't read NVM control word from device.\n");
    return FALSE;
  }
  return (control & 0x1000) != 0 ? TRUE : FALSE;
}

// Returns the version with the major number in the upper half and the minor in the lower,
// whichever source is used: the admin queue's fields on a flat device, module 20 otherwise.
OXA_STATUS _OxaFjelkGetFwVersion(OXA_ADAPTER_HANDLE handle, std::uint32_t* version) {
  FJELK_HW* hw = _OxaFjelkHw(handle);
  if (_OxaFjelkIsFlatNvm(handle, nullptr, 0)) {
    *version = (static_cast<std::uint32_t>(hw->aq.fw_maj_ver) << 16) | hw->aq.fw_min_ver;
    return OXA_SUCCESS;
  }
  std::uint8_t bytes[4] = {};
  const OXA_STATUS status = _OxaFjelkReadFlashModule(handle, 20, 968, bytes, 4);
  if (status != OXA_SUCCESS) return status;
  // The bytes hold the major number first, so the halves are swapped: 04 00 16 00 reads as
  // 0x00160004 and turns into 0x00040016. In that form versions compare as plain integers.
  const std::uint32_t raw = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                            (static_cast<std::uint32_t>(bytes[3]) << 24);
  *version = (raw << 16) | (raw >> 16);
  return OXA_SUCCESS;
}

// Decides which modules exist on this device, and the other module functions ask before doing
// anything. Each failed version query counts as "not supported".
BOOLEAN _OxaFjelkIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  if (FlatInEffect(handle)) {
    // With the flat layout in effect only these three exist. While a structured device is on its
    // way to flat, 20 and 29 remain reachable as well.
    if (id == 0 || id == 7 || id == 14) return TRUE;
    return (id == 20 || id == 29) && TransitionToFlat(handle) ? TRUE : FALSE;
  }
  const std::uint16_t device = Record(handle)->DeviceId;
  auto map_at_least_1088 = [&]() {
    std::uint32_t version = 0;
    return IsRoskim(handle) && MapVersion(handle, &version) == OXA_SUCCESS && version >= 0x1088;
  };
  // Can read module 20 through _OxaFjelkReadFlashModule, which asks in turn whether module 20 is
  // supported. The answer for 20 must therefore not depend on the firmware version, or the calls
  // would go round in circles.
  auto fw_version = [&](std::uint32_t* version) {
    if (_OxaFjelkGetFwVersion(handle, version) != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't read flash module.\n");
      return false;
    }
    return true;
  };
  switch (id) {
    case 0: case 3: case 5: case 6: case 7: case 20: case 29: case 30: case 31: case 32:
      return TRUE;
    case 1: case 2:
      return IsDervosk(handle) ? TRUE : FALSE;
    case 8: case 10:
      return IsRoskim(handle) ? TRUE : FALSE;
    case 9:
      return FjelkDeviceInGroup(FJELK_DEVICES_JEBRO, device) ||
                     FjelkDeviceInGroup(FJELK_DEVICE_BROADCOM_PHY, device)
                 ? TRUE
                 : FALSE;
    case 11:
      return MapRuleHolds(handle, nullptr) ? TRUE : FALSE;
    case 12: {
      if (IsRoskim(handle)) return TRUE;
      std::uint32_t version = 0;
      if (!fw_version(&version)) return FALSE;
      FJELK_HW* hw = _OxaFjelkHw(handle);
      OxaDebugPrint(FJELK_DEBUG_FLASH, "FW version from: structure: %X, flash: %X.\n",
                    (static_cast<std::uint32_t>(hw->aq.fw_maj_ver) << 16) | hw->aq.fw_min_ver, version);
      // Major 4, minor 0x16 is the first version accepted. Older firmware gets FALSE on every MAC
      // type, and only Dervosk logs the reason.
      if (version >= 0x40016) return TRUE;
      if (IsDervosk(handle)) {
        OxaDebugPrint(FJELK_DEBUG_FLASH,
                      "WARNING: FW do not support ANVM images skipping Metadata module update.\n");
      }
      return FALSE;
    }
    case 16: case 17: case 18: case 19:
      return map_at_least_1088() ? TRUE : FALSE;
    case 33:
      return FjelkDeviceInGroup(FJELK_DEVICE_BROADCOM_PHY, device) ? TRUE : FALSE;
    case 37: {
      if (!IsDervosk(handle)) return FALSE;
      std::uint32_t version = 0;
      return fw_version(&version) && version >= 0x60000 ? TRUE : FALSE;
    }
    default:
      return FALSE;
  }
}

BOOLEAN _OxaFjelkIsFlashModuleSigned(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  // An unsupported module is reported as unsigned, so FALSE by itself does not say that the module
  // exists.
  if (!OxaIsFlashModuleSupported(handle, id)) return FALSE;
  switch (id) {
    case 1: case 2:
      return IsDervosk(handle) ? TRUE : FALSE;
    case 7: case 8: case 14: case 20: case 37:
      return TRUE;
    case 16: case 17: case 18: case 19:
      return IsRoskim(handle) ? TRUE : FALSE;
    default:
      return FALSE;
  }
}

OXA_STATUS _OxaFjelkGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                       std::uint32_t* size) {
  // Sizes come from three sources: constants, the area size words in Shadow RAM and the module
  // table. Support is not checked here, so callers do that themselves where it matters.
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint16_t device = Record(handle)->DeviceId;
  switch (id) {
    case 0:
      *size = FJELK_SHADOW_RAM_BANK_SIZE;
      return OXA_SUCCESS;
    case 7:
      // While moving to the flat layout the size is a constant, 0x96000 or 150 sectors, and no
      // word of the device is consulted. Module 14 does likewise with 0x1F9000, which is 505
      // sectors.
      if (TransitionToFlat(handle)) {
        *size = 0x96000;
        return OXA_SUCCESS;
      }
      // Only a settled flat device keeps this size in word 69. A flat device that is changing to
      // the structured layout gets the structured image size instead.
      if (_OxaFjelkIsFlatNvm(handle, nullptr, 0) && !TransitionRunning(handle)) return AreaSize(handle, 69, size);
      *size = ImageSize(handle);
      return OXA_SUCCESS;
    case 8: case 20:
      *size = ImageSize(handle);
      return OXA_SUCCESS;
    case 9:
      *size = FjelkDeviceInGroup(FJELK_DEVICE_BROADCOM_PHY, device) ? 0x40000 : 0x20000;
      return OXA_SUCCESS;
    case 14:
      if (TransitionToFlat(handle)) {
        *size = 0x1F9000;
        return OXA_SUCCESS;
      }
      return AreaSize(handle, 67, size);
    case 29: return AreaSize(handle, 65, size);
    case 30: return AreaSize(handle, 71, size);
    case 31: return AreaSize(handle, 69, size);
    case 32: return AreaSize(handle, 67, size);
    case 33: return AreaSize(handle, 81, size);
    case 37:
      *size = 0x2000;
      return OXA_SUCCESS;
    default: {
      const ModuleRow* row = FindModule(id);
      // Covers unknown ids. Rows with size 0 have a case above, and a new row of that kind needs
      // one too, or it ends up here as an invalid parameter.
      if (row == nullptr || row->size == 0) return OXA_INVALID_PARAMETER;
      *size = row->size;
      return OXA_SUCCESS;
    }
  }
}

OXA_STATUS _OxaFjelkGetFlashModulePointer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                          std::uint32_t* pointer) {
  // Module 0 is the Shadow RAM itself and 37 has no pointer word, so neither can be looked up. The
  // result is a word index for ReadWord or for the admin queue, not a flash address.
  if (pointer == nullptr || id == 0 || id == 37) return OXA_INVALID_PARAMETER;
  if (!OxaIsFlashModuleSupported(handle, id)) return OXA_INVALID_PARAMETER;
  OXA_STATUS error = OXA_SUCCESS;
  const std::int32_t word = PointerWord(handle, id, &error);
  // Tested before the word is used: when the map version cannot be read, PointerWord still returns
  // 61 for module 10, which may be the wrong place.
  if (error != OXA_SUCCESS) return error;
  if (word < 0) return OXA_INVALID_PARAMETER;
  *pointer = static_cast<std::uint32_t>(word);
  return OXA_SUCCESS;
}

// Turns a module into a byte offset in the flash. Success does not mean that the output was
// written: it is left alone when neither Shadow RAM bank is valid and when the pointer has bit 15
// clear. Callers should preset it to a value they can recognise.
OXA_STATUS _OxaFjelkGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                         std::uint32_t* offset) {
  if (offset == nullptr || !OxaIsFlashModuleSupported(handle, id)) return OXA_INVALID_PARAMETER;
  if (id == 0) {
    OXA_STATUS status = OXA_SUCCESS;
    std::uint32_t bank = 0;
    if (ValidBankOffset(handle, &bank, &status)) *offset = bank;
    return status;
  }
  std::uint32_t word = 0;
  OXA_STATUS status = _OxaFjelkGetFlashModulePointer(handle, id, &word);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t value = 0;
  if (!ReadWord(handle, word, &value)) return OXA_STATUS_EEPROM_READ_FAILED;
  // With bit 15 set, the rest counts sectors: 0x8123 gives 0x123 * 4096 = 0x123000.
  if (value & 0x8000) *offset = static_cast<std::uint32_t>(value & 0x7FFF) * kSectorSize;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                    std::uint32_t offset, std::uint8_t* buffer,
                                    std::uint32_t length) {
  // Modules other than 0 are read by handing their pointer word to the firmware along with an
  // offset inside the module. Module 0 is read with pointer 0 and an absolute offset. A length of
  // 0 succeeds without reading.
  if (buffer == nullptr || !OxaIsFlashModuleSupported(handle, id)) return OXA_INVALID_PARAMETER;
  if (id == 37) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Read of RO Update Module from Flash not supported.\n");
    return FJELK_OXA_NOT_SUPPORTED_IN_MODE;
  }
  // Held over the whole read, while flash ownership is taken and released for every attempt. All
  // paths below run on to the single release at the end.
  OXA_STATUS status = _OxaFjelkAcquireToolsAq(handle, 1);
  if (status != OXA_SUCCESS) return status;
  FJELK_HW* hw = _OxaFjelkHw(handle);
  std::uint32_t size = 0;
  std::uint32_t pointer = 0;
  status = _OxaFjelkGetFlashModuleSize(handle, id, &size);
  // The sum is made in 64 bits. In 32 bits an offset of 0xFFFFFFF0 plus 0x20 bytes would wrap to
  // 0x10 and pass the test.
  if (status == OXA_SUCCESS && static_cast<std::uint64_t>(offset) + length > size) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Requested Offset+BufferSize overlaps module size.\n");
    status = OXA_INVALID_PARAMETER;
  }
  if (status == OXA_SUCCESS) {
    if (id == 0) {
      std::uint32_t bank = 0;
      OXA_STATUS read = OXA_SUCCESS;
      // With no valid bank the read falls back to the first one, so damaged contents can still be
      // looked at. A failed control word read does end the call, through the status.
      if (!ValidBankOffset(handle, &bank, &read)) bank = 0;
      status = read;
      // Added only after the bounds check, which compares the caller's offset with the size of one
      // bank.
      offset += bank;
    } else {
      status = _OxaFjelkGetFlashModulePointer(handle, id, &pointer);
    }
  }
  if (status == OXA_SUCCESS) {
    // Bytes that are not reached because of an error look like erased flash instead of old buffer
    // contents.
    std::memset(buffer, 0xFF, length);
    std::uint32_t done = 0;
    std::uint32_t waited_ms = 0;
    while (done < length && status == OXA_SUCCESS) {
      const std::uint32_t at = offset + done;
      // A piece ends at the next sector boundary, so one command never spans two sectors. An
      // offset of 0xF00 with length 0x300 is split into 0x100 bytes and then 0x200 bytes. It also
      // keeps the length within the 16 bits passed on.
      std::uint32_t piece = kSectorSize - (at % kSectorSize);
      if (piece > length - done) piece = length - done;
      // Only the final piece carries this flag to the firmware.
      const bool last = done + piece == length;
      for (std::uint32_t attempt = 0; attempt < kBusyAttempts; ++attempt) {
        // Taken afresh for each attempt, so the flash is not kept owned during the waits between
        // retries.
        if (OxaAcquireFlashOwnership(handle, FALSE) != OXA_SUCCESS) {
          status = FJELK_OXA_RESOURCE_UNAVAILABLE;
          break;
        }
        const FJELK_STATUS sc = fjelk_aq_read_nvm(hw, static_cast<std::uint8_t>(pointer), at,
                                                  static_cast<std::uint16_t>(piece), buffer + done,
                                                  last, nullptr);
        (void)OxaReleaseFlashOwnership(handle);
        if (sc == FJELK_SUCCESS) break;
        // Only "not ready" is worth another try. Any other error, or the last attempt, ends the
        // read.
        if (sc != FJELK_ERR_NOT_READY || attempt + 1 == kBusyAttempts) {
          status = FJELK_OXA_FLASH_READ_FAILED;
          break;
        }
        OxaDelayMilliseconds(kBusyWaitMs);
        waited_ms += kBusyWaitMs;
      }
      // Advances after a failure as well, but the loop then stops on the status.
      done += piece;
    }
    if (waited_ms != 0) OxaDebugPrint(FJELK_DEBUG_FLASH, "Device was busy for %d ms.\n", waited_ms);
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: _OxaFjelkReadFlashModule returned %x\n", status);
  }
  (void)_OxaFjelkReleaseToolsAq(handle);
  return status;
}

// ---------------------------------------------------------------------------
// Bit-banged access

namespace {

bool DebugMode(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  return family != nullptr && family->debug_mode != 0;
}

// Gate for driving the serial pins directly, which bypasses the firmware's ownership scheme. Open
// only for blank flash or in debug mode.
bool RawAccessAllowed(OXA_ADAPTER_HANDLE handle) {
  return _OxaFjelkIsBlankFlashMode(handle) != 0 || DebugMode(handle);
}

// Takes bit-bang access, runs the read, gives access back.
template <typename Read>
OXA_STATUS BitBangRead(OXA_ADAPTER_HANDLE handle, Read read) {
  if (_OxaFjelkAcquireSerialFlashAccess(handle) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "FLASH bit banging read failed - FLASH access was not granted.\n");
    return FJELK_OXA_FLASH_READ_FAILED;
  }
  // The status is kept across the release, so a failed read gives access back too.
  const OXA_STATUS status = read();
  _OxaFjelkReleaseSerialFlashAccess(handle);
  return status;
}

// True means that the caller should give up. The check itself already waits up to the default 500
// ms. The message goes through "%s" so that it is not taken as a format.
bool FlashBusyForWrite(OXA_ADAPTER_HANDLE handle, const char* message) {
  if (!_OxaFjelkIsFlashBusy(handle, 0, 0)) return false;
  OxaDebugPrint(FJELK_DEBUG_FLASH, "%s", message);
  return true;
}

constexpr const char kEraseBusy[] =
    "Flash is busy (or you are in the normal programming mode)and is not clearing. Erase did not "
    "succeed.\n";

// Polls FL_BUSY every 10 ms until it clears; false after the given number of polls.
bool WaitFlashIdle(OXA_ADAPTER_HANDLE handle, std::uint32_t polls) {
  for (std::uint32_t i = 0; i < polls; ++i) {
    if ((ReadRegister(handle, FJELK_FLASH_CONTROL) & FJELK_FLA_BUSY) == 0) return true;
    OxaDelayMilliseconds(10);
  }
  // One more look after the last delay, which would otherwise be wasted. 200 polls thus allow
  // about 2 seconds.
  return (ReadRegister(handle, FJELK_FLASH_CONTROL) & FJELK_FLA_BUSY) == 0;
}

// The multi-byte writers and the erase and region functions call this first. Nested calls repeat
// it, but the status register is written only when a protect bit is found.
void UnprotectIfDervosk(OXA_ADAPTER_HANDLE handle) {
  if (IsDervosk(handle)) _OxaFjelkUnprotectFlash(handle);
}

// Joins two bytes, low byte first. The caller must have checked that byte_offset + 1 lies inside
// the image.
std::uint16_t ImageWord16(const std::uint8_t* image, std::uint32_t byte_offset) {
  return static_cast<std::uint16_t>(image[byte_offset] | (image[byte_offset + 1] << 8));
}

}  // namespace

OXA_STATUS _OxaFjelkAcquireSerialFlashAccess(OXA_ADAPTER_HANDLE handle) {
  // Refused before any register is touched, so no request has to be withdrawn on this path.
  if (!RawAccessAllowed(handle)) return FJELK_OXA_RESOURCE_UNAVAILABLE;
  const std::uint32_t control = ReadRegister(handle, FJELK_FLASH_CONTROL);
  (void)OxaWriteMacRegister32(handle, FJELK_FLASH_CONTROL, control | FJELK_FLA_REQUEST);
  // Ten looks with 10 microseconds between them, about 100 microseconds in total.
  for (int i = 0; i < 10; ++i) {
    if (ReadRegister(handle, FJELK_FLASH_CONTROL) & FJELK_FLA_GRANT) return OXA_SUCCESS;
    OxaDelayMicroseconds(10);
  }
  // Not granted: the request is withdrawn so that it does not stay pending.
  _OxaFjelkReleaseSerialFlashAccess(handle);
  return FJELK_OXA_RESOURCE_UNAVAILABLE;
}

// Clears just the request bit and keeps the rest of the register. Also used by the failed acquire
// above, so it must work without a grant.
void _OxaFjelkReleaseSerialFlashAccess(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t control = ReadRegister(handle, FJELK_FLASH_CONTROL);
  (void)OxaWriteMacRegister32(handle, FJELK_FLASH_CONTROL, control & ~FJELK_FLA_REQUEST);
}

void _OxaFjelkSerialFlashPreAccess(OXA_ADAPTER_STRUCTURE* record) {
  (void)_OxaFjelkAcquireSerialFlashAccess(_OxaAdapterHandleFromStructure(record));
  // Puts the pins into a defined start state: chip select 1, data in 0, clock low. The hook
  // returns nothing, so code that has to know whether access was granted acquires it itself, as
  // BitBangRead does.
  _OxaSerialFlashSetChipSelect(record, 1);
  _OxaSerialFlashSetDataIn(record, 0);
  _OxaSerialFlashLowerClock(record);
}

void _OxaFjelkSerialFlashPostAccess(OXA_ADAPTER_STRUCTURE* record) {
  _OxaFjelkReleaseSerialFlashAccess(_OxaAdapterHandleFromStructure(record));
}

OXA_STATUS _OxaFjelkBitBangReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                       std::uint32_t* value) {
  return BitBangRead(handle, [&] { return _OxaSerialFlashReadFlash32(handle, offset, value); });
}
OXA_STATUS _OxaFjelkBitBangReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                       std::uint16_t* value) {
  return BitBangRead(handle, [&] { return _OxaSerialFlashReadFlash16(handle, offset, value); });
}
OXA_STATUS _OxaFjelkBitBangReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint8_t* value) {
  return BitBangRead(handle, [&] { return _OxaSerialFlashReadFlash8(handle, offset, value); });
}

// ---------------------------------------------------------------------------
// Raw writes and erases

void _OxaFjelkUnprotectFlash(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  _OxaSerialFlashPreAccess(record);
  const std::uint8_t status = _OxaSerialFlashReadStatusRegister(record);
  _OxaSerialFlashPostAccess(record);
  // Acts only if one of bits 7 and 5:2 is set. Otherwise nothing is written, which makes repeated
  // calls cheap. The delay gives the status write time to finish before the caller goes on.
  if ((status & 0xBC) != 0) {
    (void)_OxaSerialFlashWriteStatusRegister(handle, 1);
    OxaDelayMilliseconds(15);
  }
}

// Writes one byte after waiting for the flash to be idle. It does not lift protection, which the
// 16 and 32 bit writers do once before their first byte.
OXA_STATUS _OxaFjelkMemWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                   std::uint8_t value) {
  if (FlashBusyForWrite(handle, "FLASH mem-mapped write failed - it seems the FLASH is busy.\n")) {
    return FJELK_OXA_FLASH_WRITE_FAILED;
  }
  const OXA_STATUS status = OxaMemWriteFlash8(handle, offset, value);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "8 bit FLASH mem-mapped write error on address 0x%x.", offset);
  }
  return status;
}

// Stores the low byte first: 0x1234 puts 0x34 at offset and 0x12 at offset + 1. It stops at the
// first failing byte, so the bytes before it are already in flash. The 32 bit version works the
// same way.
OXA_STATUS _OxaFjelkMemWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                    std::uint16_t value) {
  UnprotectIfDervosk(handle);
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t i = 0; i < 2 && status == OXA_SUCCESS; ++i)
    status = _OxaFjelkMemWriteFlash8(handle, offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
  return status;
}

OXA_STATUS _OxaFjelkMemWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                    std::uint32_t value) {
  UnprotectIfDervosk(handle);
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t i = 0; i < 4 && status == OXA_SUCCESS; ++i)
    status = _OxaFjelkMemWriteFlash8(handle, offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
  return status;
}

// Writes one byte through a data and a command register instead of the window. Two phases can fail
// with different codes: "unavailable" when the interface does not get ready, "write failed" when
// the command does not complete.
OXA_STATUS _OxaFjelkEmpWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                   std::uint8_t value) {
  // Ready needs bit 31 set and bits 30 and 27 clear.
  auto ready = [&] {
    const std::uint32_t command = ReadRegister(handle, FJELK_EMP_FLASH_COMMAND);
    return (command & 0x80000000u) != 0 && (command & 0x48000000u) == 0;
  };
  OXA_STATUS status = FJELK_OXA_RESOURCE_UNAVAILABLE;
  // Up to 100 looks 5 microseconds apart, about half a millisecond.
  for (int i = 0; i < 100; ++i) {
    if (ready()) {
      status = OXA_SUCCESS;
      break;
    }
    OxaDelayMicroseconds(5);
  }
  // The data goes in before the command that uses it. The command carries a 24 bit address, so
  // offsets have to stay below 16 MB: higher bits are cut off.
  if (status == OXA_SUCCESS) {
    (void)OxaWriteMacRegister32(handle, FJELK_EMP_FLASH_DATA, value);
    (void)OxaWriteMacRegister32(handle, FJELK_EMP_FLASH_COMMAND,
                                (offset & 0xFFFFFFu) | 0x1000000u | 0x4000000u);
    // Assumed until bit 31 comes back, which is allowed about 4 ms (200 looks, 20 microseconds
    // apart).
    status = FJELK_OXA_FLASH_WRITE_FAILED;
    for (int i = 0; i < 200; ++i) {
      if (ReadRegister(handle, FJELK_EMP_FLASH_COMMAND) & 0x80000000u) {
        status = OXA_SUCCESS;
        break;
      }
      OxaDelayMicroseconds(20);
    }
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: ERROR 0x%X - failed to write flash at offset: 0x%X\n",
                  "_OxaFjelkEmpWriteFlash8", status, offset);
  }
  return status;
}

// Stores the high byte first, the reverse of _OxaFjelkMemWriteFlash16: 0x1234 puts 0x12 at offset
// and 0x34 at offset + 1. The two routes are therefore not interchangeable for multi-byte values.
OXA_STATUS _OxaFjelkEmpWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                    std::uint16_t value) {
  UnprotectIfDervosk(handle);
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t i = 0; i < 2 && status == OXA_SUCCESS; ++i)
    status = _OxaFjelkEmpWriteFlash8(handle, offset + i, static_cast<std::uint8_t>(value >> (8 * (1 - i))));
  return status;
}

// High byte first here as well: 0x11223344 lands as 11 22 33 44 in rising addresses.
OXA_STATUS _OxaFjelkEmpWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                    std::uint32_t value) {
  UnprotectIfDervosk(handle);
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t i = 0; i < 4 && status == OXA_SUCCESS; ++i)
    status = _OxaFjelkEmpWriteFlash8(handle, offset + i, static_cast<std::uint8_t>(value >> (8 * (3 - i))));
  return status;
}

// Takes a sector index, not a byte offset. The index fills bits 28:18 of the register, so sector 3
// becomes 0xC0000. Eleven bits hold 2048 sectors or 8 MB, and a larger index would wrap onto a low
// sector.
OXA_STATUS _OxaFjelkEraseFlashSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector) {
  if (FlashBusyForWrite(handle, kEraseBusy)) return FJELK_OXA_FLASH_WRITE_FAILED;
  UnprotectIfDervosk(handle);
  (void)OxaWriteMacRegister32(handle, FJELK_FLASH_CONTROL,
                              ((sector << 18) & 0x1FFC0000u) | FJELK_FLA_SECTOR_ERASE);
  // The erase runs in the hardware after the write above. About 2 seconds are allowed for it to
  // finish.
  return WaitFlashIdle(handle, 200) ? OXA_SUCCESS : FJELK_OXA_FLASH_WRITE_FAILED;
}

// Erases the whole part. The busy check comes first, because a new command must not be given while
// another operation runs.
OXA_STATUS _OxaFjelkEraseFlashImage(OXA_ADAPTER_HANDLE handle) {
  if (FlashBusyForWrite(handle, kEraseBusy)) return FJELK_OXA_FLASH_WRITE_FAILED;
  UnprotectIfDervosk(handle);
  const std::uint32_t control = ReadRegister(handle, FJELK_FLASH_CONTROL);
  (void)OxaWriteMacRegister32(handle, FJELK_FLASH_CONTROL, control | FJELK_FLA_BULK_ERASE);
  // 40000 polls of 10 ms, so this call can block for about 400 seconds.
  if (!WaitFlashIdle(handle, 400000 / 10)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH,
                  "FL_BUSY bit indicates Flash is busy and is not clearing. Erase did not succeed.\n");
    return FJELK_OXA_FLASH_WRITE_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint32_t size) {
  UnprotectIfDervosk(handle);
  return _OxaSerialFlashEraseFlashRegion(handle, offset, size);
}

OXA_STATUS _OxaFjelkWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                     std::uint32_t length, std::uint32_t flash_offset,
                                     OXA_FLASH_PROGRESS_CALLBACK progress) {
  UnprotectIfDervosk(handle);
  return _OxaFjelkWriteFlashRegionEx(handle, data, length, flash_offset, 0, progress);
}

OXA_STATUS _OxaFjelkWriteFlashRegionEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                       std::uint32_t length, std::uint32_t flash_offset,
                                       std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress) {
  // Repeated here because callers may come in directly and not through _OxaFjelkWriteFlashRegion,
  // which passes flags of 0.
  UnprotectIfDervosk(handle);
  return OxaGenericEraseFlashRegion(handle, data, length, flash_offset, flags, progress);
}

OXA_STATUS _OxaFjelkReadFlashSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector,
                                    std::uint8_t* buffer, std::uint32_t* length) {
  if (buffer == nullptr || length == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "_OxaFjelkReadFlashSector error: Invalid argument\n");
    return OXA_INVALID_PARAMETER;
  }
  // The length is both input and output: it must offer at least one sector and comes back as 4096,
  // after a failed read too. The status alone tells whether the buffer is complete.
  if (*length < kSectorSize) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "_OxaFjelkReadFlashSector error: buffer too small\n");
    return FJELK_OXA_FLASH_READ_FAILED;
  }
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t i = 0; i < kSectorSize; ++i) {
    status = OxaReadFlash8(handle, sector * kSectorSize + i, &buffer[i]);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "_OxaFjelkReadFlashSector error: flash read failed");
      break;
    }
  }
  *length = kSectorSize;
  return status;
}

// Replaces one sector. Only the first 4096 bytes of the buffer are used, even if length is larger.
OXA_STATUS _OxaFjelkWriteFlashSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector,
                                     std::uint8_t* buffer, std::uint32_t length) {
  if (buffer == nullptr || length < kSectorSize) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "_OxaFjelkWriteFlashSector: InvalidParameter\n");
    return OXA_INVALID_PARAMETER;
  }
  // Flash programming can only clear bits, so the sector is erased to all ones first. From here on
  // the old contents are gone, and a failed byte write leaves the sector partly filled.
  OXA_STATUS status = _OxaFjelkEraseFlashSector(handle, sector);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "_OxaFjelkWriteFlashSector: error erasing sector: 0x%X\n", sector);
    return status;
  }
  for (std::uint32_t i = 0; i < kSectorSize; ++i) {
    status = OxaWriteFlash8(handle, sector * kSectorSize + i, buffer[i]);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "_OxaFjelkWriteFlashSector: error writing sector: 0x%X, byte: 0x%X\n",
                    sector, i);
      return status;
    }
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetFlashMemoryAddress(OXA_ADAPTER_HANDLE handle, volatile std::uint8_t** window,
                                          std::uint64_t* physical) {
  if (window == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_FLASH_INFO& info = Record(handle)->FlashInfo;
  // Unlike the size and id getters, there is no exception for driverless mode: the caller wants a
  // pointer, and without a mapping there is none. The physical address is optional.
  if (info.FlashAddress == 0 || info.MappedWindow == nullptr) return FJELK_OXA_FLASH_NOT_PRESENT;
  *window = info.MappedWindow;
  if (physical != nullptr) *physical = info.FlashAddress;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Flash modules in images, FPA areas, completion events

OXA_STATUS _OxaFjelkGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                 std::uint16_t* image, std::uint32_t length,
                                                 std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  // The words are the ones _OxaFjelkGetFlashModuleSize reads from the device. Modules without an
  // area size word get their size from there, and the image is then not needed.
  std::uint32_t word = 0;
  switch (id) {
    case 14: word = 67; break;
    case 29: word = 65; break;
    case 30: word = 71; break;
    case 31: word = 69; break;
    case 32: word = 67; break;
    case 33: word = 81; break;
    default: return _OxaFjelkGetFlashModuleSize(handle, id, size);
  }
  // The length counts bytes although the image is typed as words: word 67 needs 67 * 2 + 2 = 136
  // bytes. The word is taken from the start of the buffer, so the image has to begin with the
  // Shadow RAM bank that counts.
  if (image == nullptr || static_cast<std::uint64_t>(word) * 2 + 2 > length) return OXA_INVALID_PARAMETER;
  std::uint16_t value = 0;
  std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(image) + 2 * word, sizeof(value));
  *size = static_cast<std::uint32_t>(value) * kSectorSize;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                            std::uint8_t* image, std::uint32_t length,
                                            std::uint8_t** module, std::uint32_t* size) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkGetModuleFromComboImage");
  // Finds a module inside a complete flash image. The result points into the caller's buffer, with
  // no copy made, so it lives only as long as the image. Both outputs are written only on success.
  if (image == nullptr || module == nullptr || size == nullptr) return OXA_INVALID_PARAMETER;
  if (!OxaIsFlashModuleSupported(handle, id)) return OXA_INVALID_PARAMETER;
  if (id == 37) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Read of RO Update Module from combo image not supported\n");
    return FJELK_OXA_NOT_SUPPORTED_IN_MODE;
  }
  std::uint32_t bank = 0;
  // The length is tested before each control word is touched. As on the device, the first valid
  // bank wins.
  if (length >= 2 && BankValid(ImageWord16(image, 0))) {
    bank = 0;
  } else if (length >= FJELK_SHADOW_RAM_BANK_SIZE + 2 &&
             BankValid(ImageWord16(image, FJELK_SHADOW_RAM_BANK_SIZE))) {
    bank = FJELK_SHADOW_RAM_BANK_SIZE;
  } else {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Both SR basic banks are invalid. Status: %x\n",
                  FJELK_OXA_FLASH_IMAGE_BAD);
    return FJELK_OXA_FLASH_IMAGE_BAD;
  }
  // Already the answer for module 0, which is the bank itself. For other modules it is replaced by
  // the decoded pointer.
  std::uint32_t offset = bank;
  std::uint32_t module_size = 0;
  OXA_STATUS status = OXA_SUCCESS;
  if (id == 0) {
    status = _OxaFjelkGetFlashModuleSize(handle, 0, &module_size);
  } else {
    // Words of the image's Shadow RAM that lie inside the image.
    const std::uint32_t sr_words = (length - bank) / 2 < FJELK_SHADOW_RAM_BANK_SIZE / 2
                                       ? (length - bank) / 2
                                       : FJELK_SHADOW_RAM_BANK_SIZE / 2;
    // Refuses words beyond the bank or beyond the end of a short image, so the lookups below need
    // no length checks of their own.
    auto sr_word = [&](std::uint32_t word, std::uint16_t* value) {
      if (word >= sr_words) return false;
      *value = ImageWord16(image, bank + 2 * word);
      return true;
    };
    std::uint32_t pointer_word = 0;
    // Which word to look at is decided by the connected device and its layout. The pointer in that
    // word is then taken from the image.
    status = _OxaFjelkGetFlashModulePointer(handle, id, &pointer_word);
    if (status != OXA_SUCCESS) return status;
    bool second_copy = false;
    const std::uint16_t control = ImageWord16(image, bank);
    // Bit 5 of the image's control word selects the second of two copies of module 14 that lie
    // back to back.
    if (id == 14 && (control & 0x20) != 0) second_copy = true;
    if (id == 7 && _OxaFjelkIsFlatNvm(handle, image, length)) {
      std::uint16_t word5 = 0;
      std::uint16_t rom = 0;
      // In a flat image module 7 also has two copies, and the second is meant when word 5 differs
      // from the word the device's layout names. If that word is 5 itself, the two are equal and
      // the first copy is used.
      if (sr_word(5, &word5) && sr_word(pointer_word, &rom) && word5 != rom) second_copy = true;
    }
    // Preset to the invalid marker, so a pointer word outside the image ends in the same error as
    // an unset pointer.
    std::uint16_t value = 0xFFFF;
    (void)sr_word(pointer_word, &value);
    if (value == 0xFFFF || value == 0x7FFF) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Invalid module pointer. Status: %x\n", FJELK_OXA_FLASH_INDEX_BAD);
      return FJELK_OXA_FLASH_INDEX_BAD;
    }
    // A word pointer lies inside the Shadow RAM bank the image holds.
    offset = (value & 0x8000) ? static_cast<std::uint32_t>(value & 0x7FFF) * kSectorSize
                              : bank + static_cast<std::uint32_t>(value) * 2;
    // With the bank at 0, a pointer of 0x8010 has given 0x10 * 4096 = 0x10000 and one of 0x0400
    // has given 0x800.
    if (offset > length) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Module offset exceeds buffer size. Status: %x\n",
                    OXA_INVALID_PARAMETER);
      return OXA_INVALID_PARAMETER;
    }
    status = _OxaFjelkGetFlashModuleSize(handle, id, &module_size);
    // The second copy directly follows the first, one module size further on. The size comes from
    // the device, not from the image.
    if (status == OXA_SUCCESS && second_copy) offset += module_size;
  }
  if (status != OXA_SUCCESS) return status;
  // The module (or its second copy) must lie wholly inside the image.
  if (static_cast<std::uint64_t>(offset) + module_size > length) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Module offset exceeds buffer size. Status: %x\n",
                  FJELK_OXA_FLASH_IMAGE_BAD);
    return FJELK_OXA_FLASH_IMAGE_BAD;
  }
  *module = image + offset;
  *size = module_size;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetFlashModuleFpa(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                      std::uint32_t* area) {
  // Maps a module to the id of the flash area that contains it.
  if (area == nullptr || !OxaIsFlashModuleSupported(handle, id)) return OXA_INVALID_PARAMETER;
  const std::uint16_t device = Record(handle)->DeviceId;
  switch (id) {
    // Module 0 belongs to no area: the call succeeds and the output keeps the caller's value.
    case 0: return OXA_SUCCESS;
    case 1: case 2: case 3: case 5: case 6: case 10: case 11: case 16: case 17: case 18: case 19:
    case 37:
      *area = 30;
      return OXA_SUCCESS;
    // In the flat layout the module is its own area, as module 14 is in both layouts.
    case 7: *area = FlatInEffect(handle) ? 7 : 29; return OXA_SUCCESS;
    case 8: case 20: *area = 29; return OXA_SUCCESS;
    case 9: *area = FjelkDeviceInGroup(FJELK_DEVICE_BROADCOM_PHY, device) ? 33 : 31; return OXA_SUCCESS;
    case 12: *area = 31; return OXA_SUCCESS;
    case 14: *area = 14; return OXA_SUCCESS;
    default: return OXA_INVALID_PARAMETER;
  }
}

BOOLEAN _OxaFjelkIsFlashModulePointer(OXA_ADAPTER_HANDLE handle, std::uint32_t firmware_version,
                                      std::uint32_t word) {
  // Tells whether a Shadow RAM word holds a module pointer. The firmware version has no influence
  // on Roskim, and all other MAC types use the Dervosk list.
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s.\n", "_OxaFjelkIsFlashModulePointer");
  static constexpr std::uint8_t kDervosk[] = {3, 4, 5, 9, 11, 12, 14, 15, 61, 64, 66, 70};
  static constexpr std::uint8_t kRoskim[] = {4, 5, 9, 11, 12, 14, 15, 61, 64, 66, 68, 70, 77};
  if (IsRoskim(handle)) {
    for (std::uint8_t w : kRoskim)
      if (w == word) return TRUE;
    return FALSE;
  }
  for (std::uint8_t w : kDervosk)
    if (w == word) return TRUE;
  // These two words count as pointers only for firmware newer than 0x40016. That version itself
  // does not qualify.
  return (word == 68 || word == 77) && firmware_version > 0x40016 ? TRUE : FALSE;
}

OXA_STATUS _OxaFjelkWaitForNvmUpdateCompletion(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                               std::uint8_t module_pointer, std::uint32_t offset,
                                               std::uint16_t length) {
  // Waits for the event that ends an NVM update and checks that it belongs to the command given.
  // The pointer, offset and length must be the ones used in that command.
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_AQ_DESC desc = {};
  OXA_STATUS status = _OxaFjelkWaitForAqEvent(handle, 0x0703, family->hw.slow_platform ? 200000 : 80000,
                                              &desc, sizeof(desc));
  if (status == OXA_SUCCESS) {
    const std::uint8_t* b = fjelk_desc_bytes(&desc);
    // Multi-byte fields of the descriptor are little-endian and are put together by hand: length
    // in bytes 18 and 19, offset in bytes 20 to 23.
    const std::uint16_t event_length = static_cast<std::uint16_t>(b[18] | (b[19] << 8));
    const std::uint32_t event_offset = b[20] | (b[21] << 8) | (b[22] << 16) |
                                       (static_cast<std::uint32_t>(b[23]) << 24);
    // Any difference means that the event reports some other update, so this one is not taken as
    // completed.
    if (b[17] != module_pointer || event_offset != offset || event_length != length) {
      status = FJELK_OXA_AQ_COMMAND_FAILED;
    } else if (id == 14) {
      // Recorded only for module 14 and a matching event. Byte 16 decides the level: 0 gives 1, 1
      // gives 2, and other values give 0.
      family->required_reset_level = b[16] == 0 ? 1 : b[16] == 1 ? 2 : 0;
    }
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Function %s returned error 0x%X - %s\n",
                  "_OxaFjelkWaitForNvmUpdateCompletion", status, OxaGetStatusCodeDescription(status));
  }
  return status;
}

// Stricter than ValidBankOffset: exactly one bank has to be valid, because with two valid banks
// there is no telling which one counts. The offset is written only on success.
OXA_STATUS _OxaFjelkBlankFlashGetShadowRamBank(OXA_ADAPTER_HANDLE handle, std::uint32_t* offset) {
  if (offset == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Invalid parameter\n");
    return OXA_INVALID_PARAMETER;
  }
  std::uint16_t first = 0;
  std::uint16_t second = 0;
  OXA_STATUS status = OxaReadFlash16(handle, 0, &first);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Flash read failed\n");
    return status;
  }
  status = OxaReadFlash16(handle, FJELK_SHADOW_RAM_BANK_SIZE, &second);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: flash read failed\n");
    return status;
  }
  // Equal answers cover both bad cases, two valid banks and none. Control words of 0x0040 and
  // 0xFFFF differ in validity and select the bank at 0.
  if (BankValid(first) == BankValid(second)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: both banks marked %s\n", BankValid(first) ? "valid" : "not valid");
    return FJELK_OXA_FLASH_INDEX_BAD;
  }
  *offset = BankValid(first) ? 0 : FJELK_SHADOW_RAM_BANK_SIZE;
  return OXA_SUCCESS;
}
