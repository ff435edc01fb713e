// Flash access of the chipset-integrated 1G controllers (OXA MAC ids 50-59),
// whose NVM lies in the platform flash behind the chipset's flash controller:
// the bank-oriented accessors and erases over the hardware code, and the
// controller's software-sequenced SPI cycles (part id, byte read and write,
// erases, write enable/disable) with the flash-descriptor reader that
// installs them.
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_wobra.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashparts.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Reaches the NVM of the chipset-integrated controllers by two routes. The bank-oriented accessors
// hand offsets to the hardware code, while the serial ones drive cycles through registers in the
// block mapped at the hardware record's flash address. Those cycles go through RunCycle, which
// waits for idle, loads address and data, builds the control field, then starts and polls. A cycle
// names its opcode by menu index, so _OxaTolvaIdentifySpiFlash has to load the menu with the
// part's erase opcodes before an erase can work. The descriptor reader installs the serial set in
// the operation table when the controller reports no valid descriptor, and then takes the flash
// size from the descriptor.
constexpr const char kSource[] = "tolva_flash_chipset";

// Controller registers (offsets in the mapped block).
constexpr std::uint32_t kHwStatus = 0x04;
// Takes 24 address bits. RunCycle masks the offset to fit, so 0x1000010 would address 0x000010.
constexpr std::uint32_t kAddress = 0x08;
// Used in both directions: RunCycle loads it before a write, and the id and byte reads fetch their
// answer from it once the cycle is done.
constexpr std::uint32_t kData = 0x10;
// The status byte shares its dword with the control field in the next two bytes, so the width of
// an access decides which of the two it touches.
constexpr std::uint32_t kSwStatus = 0x90;
constexpr std::uint32_t kPrefix = 0x94;
constexpr std::uint32_t kOpcodeTypes = 0x96;
constexpr std::uint32_t kMenuLow = 0x98;
constexpr std::uint32_t kMenuHigh = 0x9C;

// While this bit of the status word at 0x04 is clear, the descriptor reader switches the operation
// table to the software-sequenced routines.
constexpr std::uint16_t kDescriptorValid = 0x4000;
constexpr std::uint8_t kInProgress = 0x1;
constexpr std::uint8_t kDone = 0x4;
constexpr std::uint8_t kError = 0x8;

// Cycle control.
constexpr std::uint16_t kGo = 0x2;
// Set for the program, erase and status-write cycles, which change the part and need a prefix
// opcode sent ahead of them.
constexpr std::uint16_t kAtomic = 0x4;
constexpr std::uint16_t kSecondPrefix = 0x8;
constexpr std::uint16_t kDataPhase = 0x4000;
// The bits RunCycle rebuilds for each cycle, 0x437C in total: data phase, byte count, menu index,
// second prefix and atomic. The go bit is left out because _OxaTolvaSpiRunCycle sets it in a
// separate write.
constexpr std::uint16_t kCycleFields = 0x4000 | 0x300 | 0x70 | 0x8 | 0x4;

constexpr std::uint16_t kTypes = 0xFA6F;
// Polls are 1 microsecond apart, so this allows about 5 ms.
constexpr std::uint32_t kDataPolls = 5000;
// With the same 1 microsecond step this allows at least 15 seconds for one sector erase.
constexpr std::uint32_t kErasePolls = 15'000'000;
constexpr std::uint32_t k4K = 0x1000;
// Read low byte first, so the flash holds 5A A5 F0 0F at offsets 0 to 3.
constexpr std::uint32_t kDescriptorSignature = 0x0FF0A55A;

constexpr std::uint32_t kDebugFlash = 0x80000;

// Menu indexes of the opcodes.
enum MenuIndex : std::uint16_t {
  // The values are byte positions in the opcode menu and go into bits 4-6 of the control field.
  // Changing the order here means changing kMenuLowValue and MenuHigh with it.
  kMenuWriteStatus = 0,
  kMenuProgram = 1,
  kMenuRead = 2,
  kMenuWriteDisable = 3,
  kMenuReadStatus = 4,
  // The opcode at this position changes with each identification try; the one that worked stays.
  kMenuId = 5,
  // This position and the next hold zero until a part is identified, so the erase cycles depend on
  // identification having run.
  kMenuSmallErase = 6,
  kMenuLargeErase = 7,
};

// One cycle as the tables give it.
struct Cycle {
  MenuIndex index;
  // At most 4, because RunCycle stores the count less one in two bits: 3 bytes become 2 in bits
  // 8-9.
  std::uint32_t bytes;  // 0: no data phase
  bool atomic;
  bool second_prefix;
};
constexpr Cycle kByteRead{kMenuRead, 1, false, false};
constexpr Cycle kByteWrite{kMenuProgram, 1, true, false};
// Fetches three bytes, of which _OxaTolvaReadSpiFlashId uses the first two.
constexpr Cycle kIdRead{kMenuId, 3, false, false};
// The one cycle in the table that selects the second prefix opcode.
constexpr Cycle kStatusWrite{kMenuWriteStatus, 1, true, true};
constexpr Cycle kWriteDisable{kMenuWriteDisable, 0, false, false};
constexpr Cycle kLargeErase{kMenuLargeErase, 0, true, false};
constexpr Cycle kSmallErase{kMenuSmallErase, 0, true, false};

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }
std::uint64_t Id(const OXA_ADAPTER_STRUCTURE* record) { return record->MacType & 0xFFFF; }
// Follows the family record without a check, so Valid has to pass first.
OMBEL_HW* Hw(OXA_ADAPTER_HANDLE handle) {
  return &static_cast<TOLVA_FAMILY_RECORD*>(Record(handle)->FamilyRecord)->Hw;
}
// Tests the handle before it follows the record, and also demands a family record, since Hw and
// Base read through it. The line is a parameter so that the handle check gets the caller's line.
bool Valid(OXA_ADAPTER_HANDLE handle, int line) {
  return _OxaIsAdapterHandleValid(handle, kSource, line) && Record(handle)->FamilyRecord != nullptr;
}
// Can be null when no block is mapped; identification and the descriptor reader test for that
// before they run a cycle.
void* Base(OXA_ADAPTER_HANDLE handle) { return Hw(handle)->flash_address; }

// The menu: bytes 0-4 the fixed opcodes, 5 the id opcode, 6 and 7 the
// identified part's small- and large-sector erase opcodes.
std::uint32_t MenuHigh(std::uint8_t id_opcode, std::uint8_t small_erase, std::uint8_t large_erase) {
  // The fixed 0x05 is the read-status opcode at index 4. With id opcode 0x9F and erase opcodes
  // 0x20 and 0xD8 the result is 0xD8209F05.
  return 0x05u | static_cast<std::uint32_t>(id_opcode) << 8 | static_cast<std::uint32_t>(small_erase) << 16 |
         static_cast<std::uint32_t>(large_erase) << 24;
}
// Lowest byte first: 01 write status, 02 program, 03 read, 04 write disable, matching menu indexes
// 0 to 3.
constexpr std::uint32_t kMenuLowValue = 0x04030201;

// Runs one cycle at the offset; `data` is sent when the cycle carries data
// towards the part.
OXA_STATUS RunCycle(OXA_ADAPTER_HANDLE handle, const Cycle& cycle, std::uint32_t offset, const std::uint32_t* data,
                    std::uint32_t polls) {
  // Besides waiting, this clears the done and error flags of the cycle before; otherwise the poll
  // at the end could take an old flag for the new result.
  OXA_STATUS status = _OxaTolvaSpiWaitForIdle(handle);
  if (status != OXA_SUCCESS) return status;
  OMBEL_HW* hw = Hw(handle);
  (void)ombel_write_flash_reg32(hw, Base(handle), kAddress, offset & 0xFFFFFF);
  // The data has to be in the register before the go bit is set. Read cycles pass null and leave
  // the register for the answer.
  if (data != nullptr) (void)ombel_write_flash_reg32(hw, Base(handle), kData, *data);
  std::uint16_t control = 0;
  (void)_OxaTolvaSpiReadControl(handle, &control);
  // Bits outside the cycle fields are kept as read, while the fields of the previous cycle are
  // dropped so that its index or byte count cannot mix with the new one.
  control = static_cast<std::uint16_t>(control & ~kCycleFields);
  control = static_cast<std::uint16_t>(control | (cycle.index & 7) << 4);
  // A byte write gives index 1 as 0x10, data phase 0x4000, count 0 and atomic 0x4, together
  // 0x4014. The three-byte id read gives 0x4250.
  if (cycle.bytes != 0) control = static_cast<std::uint16_t>(control | kDataPhase | ((cycle.bytes - 1) & 3) << 8);
  if (cycle.atomic) control = static_cast<std::uint16_t>(control | kAtomic);
  if (cycle.second_prefix) control = static_cast<std::uint16_t>(control | kSecondPrefix);
  (void)_OxaTolvaSpiWriteControl(handle, control);
  // Started only after the complete control field is written; this call adds the go bit and
  // returns failure or timeout to the caller.
  return _OxaTolvaSpiRunCycle(handle, polls);
}

// Rounds up to the 4 KB erase unit without wrapping.
std::uint64_t RoundUp4K(std::uint64_t value) { return (value + (k4K - 1)) / k4K * k4K; }

}  // namespace

// ---------------------------------------------------------------------------
// Bank-oriented access through the hardware code

OXA_STATUS _OxaTolvaWobraReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  if (!Valid(handle, __LINE__) || value == nullptr) return OXA_INVALID_PARAMETER;
  if (ombel_read_flash_byte_wobra8lan(Hw(handle), offset, value) != OMBEL_SUCCESS) return TOLVA_OXA_FLASH_WRITE_FAILED;
  return OXA_SUCCESS;
}

// The hardware code counts words; the slots count bytes.
OXA_STATUS _OxaTolvaWobraReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  if (!Valid(handle, __LINE__)) return OXA_INVALID_PARAMETER;
  // Halving drops the lowest bit, so byte offsets 4 and 5 both read word 2.
  if (ombel_read_flash_word_wobra8lan(Hw(handle), offset / 2, value) != OMBEL_SUCCESS) {
    return TOLVA_OXA_FLASH_READ_FAILED;
  }
  return OXA_SUCCESS;
}

// Built from two word reads, low half first: offset 0x10 reads words 8 and 9. The caller's value
// is written only when both succeed.
OXA_STATUS _OxaTolvaWobraReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (!Valid(handle, __LINE__) || value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  OMBEL_HW* hw = Hw(handle);
  if (ombel_read_flash_word_wobra8lan(hw, offset / 2, &low) != OMBEL_SUCCESS ||
      ombel_read_flash_word_wobra8lan(hw, offset / 2 + 1, &high) != OMBEL_SUCCESS) {
    return TOLVA_OXA_FLASH_WRITE_FAILED;
  }
  *value = static_cast<std::uint32_t>(high) << 16 | low;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaWobraWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  if (!Valid(handle, __LINE__)) return OXA_INVALID_PARAMETER;
  // The byte routine gets the byte offset unchanged, unlike the word routines, which get half of
  // it.
  if (ombel_write_flash_byte_wobra8lan(Hw(handle), offset, value) != OMBEL_SUCCESS) return TOLVA_OXA_FLASH_WRITE_FAILED;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaWobraWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  if (!Valid(handle, __LINE__)) return OXA_INVALID_PARAMETER;
  if (ombel_write_flash_word_wobra8lan(Hw(handle), offset / 2, value) != OMBEL_SUCCESS) {
    return TOLVA_OXA_FLASH_WRITE_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaWobraWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  if (!Valid(handle, __LINE__)) return OXA_INVALID_PARAMETER;
  OMBEL_HW* hw = Hw(handle);
  // The low half goes first. When the high half fails, the low half has already been handed over
  // and is not taken back here.
  if (ombel_write_flash_word_wobra8lan(hw, offset / 2, static_cast<std::uint16_t>(value)) != OMBEL_SUCCESS ||
      ombel_write_flash_word_wobra8lan(hw, offset / 2 + 1, static_cast<std::uint16_t>(value >> 16)) != OMBEL_SUCCESS) {
    return TOLVA_OXA_FLASH_WRITE_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaWobraEraseFlashImage(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle, __LINE__)) return OXA_INVALID_PARAMETER;
  (void)_OxaTolvaMapAndIdFlash(Record(handle));
  OMBEL_HW* hw = Hw(handle);
  OXA_STATUS status = OXA_SUCCESS;
  // A failed bank does not end the loop: the other bank is still erased, and the failure is kept
  // for the return value.
  for (std::uint32_t bank = 0; bank < 2; ++bank) {
    if (ombel_erase_flash_bank_wobra8lan(hw, bank) != OMBEL_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Erasing NVM bank %u failed\n", bank);
      status = TOLVA_OXA_FLASH_WRITE_FAILED;
    }
  }
  return status;
}

OXA_STATUS _OxaTolvaWobraEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size) {
  if (!Valid(handle, __LINE__)) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  (void)_OxaTolvaMapAndIdFlash(record);
  // The region in whole 4 KB units, from the unit of its first byte to the
  // unit of its last.
  const std::uint64_t start = offset & ~std::uint64_t{k4K - 1};
  // Offset 0x1800 with size 0x1000 ends at 0x2800 and rounds up to 0x3000, while the start drops
  // to 0x1000. The 64-bit sum keeps a large offset plus size from wrapping past the check below.
  const std::uint64_t end = RoundUp4K(std::uint64_t{offset} + size);
  // The flash size comes from the flash description, so the mapping call has to run before this
  // comparison.
  if (end > record->FlashInfo.FlashSize) return OXA_INVALID_PARAMETER;
  // The bank is the erase unit: every bank the region touches is erased whole.
  OMBEL_HW* hw = Hw(handle);
  // The bank size is counted in words, hence the doubling.
  const std::uint64_t bank_bytes = std::uint64_t{hw->nvm.flash_bank_size} * 2;
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t bank = 0; bank < 2; ++bank) {
    const std::uint64_t bank_start = bank * bank_bytes;
    // Both ranges exclude their end. With banks of 0x2000 bytes, a region from 0x1000 to 0x3000
    // touches both, while one ending exactly at 0x2000 leaves bank 1 alone.
    if (start >= bank_start + bank_bytes || end <= bank_start) continue;
    if (ombel_erase_flash_bank_wobra8lan(hw, bank) != OMBEL_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Erasing NVM bank %u failed\n", bank);
      status = TOLVA_OXA_FLASH_WRITE_FAILED;
    }
  }
  return status;
}

// ---------------------------------------------------------------------------
// Software-sequenced cycles: steps

OXA_STATUS _OxaTolvaSpiReadStatus8(OXA_ADAPTER_HANDLE handle, std::uint8_t* status) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (status == nullptr) return OXA_INVALID_PARAMETER;
  *status = ombel_read_flash_reg8(Hw(handle), Base(handle), kSwStatus);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSpiWriteStatus8(OXA_ADAPTER_HANDLE handle, std::uint8_t status) {
  // A byte-wide write, so the control field in the same dword is not rewritten.
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  (void)ombel_write_flash_reg8(Hw(handle), Base(handle), kSwStatus, status);
  return OXA_SUCCESS;
}

// The control field sits in bytes 1-2 of the dword at the status byte.
OXA_STATUS _OxaTolvaSpiReadControl(OXA_ADAPTER_HANDLE handle, std::uint16_t* control) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (control == nullptr) return OXA_INVALID_PARAMETER;
  *control = static_cast<std::uint16_t>(ombel_read_flash_reg32(Hw(handle), Base(handle), kSwStatus) >> 8);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSpiWriteControl(OXA_ADAPTER_HANDLE handle, std::uint16_t control) {
  // The dword write puts zeros into the status byte. Clearing the done and error flags takes ones,
  // as _OxaTolvaSpiWaitForIdle writes them.
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  (void)ombel_write_flash_reg32(Hw(handle), Base(handle), kSwStatus, static_cast<std::uint32_t>(control) << 8);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSpiWriteOpcodeMenu(OXA_ADAPTER_HANDLE handle, std::uint16_t types) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  (void)ombel_write_flash_reg16(Hw(handle), Base(handle), kOpcodeTypes, types);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSpiWriteOpcodes(OXA_ADAPTER_HANDLE handle, std::uint32_t low, std::uint32_t high) {
  // The low dword carries menu indexes 0-3 and the high one 4-7, so both have to be written for a
  // complete menu.
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  (void)ombel_write_flash_reg32(Hw(handle), Base(handle), kMenuLow, low);
  (void)ombel_write_flash_reg32(Hw(handle), Base(handle), kMenuHigh, high);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSpiWaitForIdle(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  std::uint8_t status = 0;
  (void)_OxaTolvaSpiReadStatus8(handle, &status);
  // With an error flag left from an earlier cycle the wait is skipped and the flag is cleared
  // straight away below.
  if ((status & kError) == 0) {
    std::uint32_t polls = 0;
    while ((status & kInProgress) != 0) {
      // Gives up after 5000 delays of 1 microsecond, and then leaves the flags as they are.
      if (++polls > 5000) return TOLVA_OXA_TIMEOUT;
      OxaDelayMicroseconds(1);
      (void)_OxaTolvaSpiReadStatus8(handle, &status);
    }
  }
  // Writing ones to the done and error bits clears them, so that the next poll sees only the flags
  // of its own cycle.
  return _OxaTolvaSpiWriteStatus8(handle, static_cast<std::uint8_t>(status | kDone | kError));
}

OXA_STATUS _OxaTolvaSpiRunCycle(OXA_ADAPTER_HANDLE handle, std::uint32_t poll_limit) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  // The go bit is added to the control field as it stands, so the fields must have been written
  // beforehand.
  std::uint16_t control = 0;
  (void)_OxaTolvaSpiReadControl(handle, &control);
  (void)_OxaTolvaSpiWriteControl(handle, static_cast<std::uint16_t>(control | kGo));
  for (std::uint32_t i = 0; i < poll_limit; ++i) {
    std::uint8_t status = 0;
    (void)_OxaTolvaSpiReadStatus8(handle, &status);
    // Tested before the done flag, so a cycle that ends with both set counts as failed.
    if ((status & kError) != 0) return TOLVA_OXA_HARDWARE_FAILURE;
    if ((status & kDone) != 0) return OXA_SUCCESS;
    OxaDelayMicroseconds(1);
  }
  // The cycle may still be running at this point; the wait at the start of the next one deals with
  // that.
  return TOLVA_OXA_TIMEOUT;
}

OXA_STATUS _OxaTolvaSpiUnprotect(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  std::uint8_t status = 0;
  (void)_OxaTolvaSpiReadStatus8(handle, &status);
  // With neither flag set, success is returned without running a cycle.
  if ((status & (kDone | kError)) == 0) return OXA_SUCCESS;
  OxaDelayMilliseconds(1);
  const std::uint32_t value = status & 0x32u;
  return RunCycle(handle, kStatusWrite, 0, &value, kDataPolls);
}

// ---------------------------------------------------------------------------
// Identification and the descriptor

OXA_STATUS _OxaTolvaReadSpiFlashId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (id == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = RunCycle(handle, kIdRead, 0, nullptr, kDataPolls);
  if (status != OXA_SUCCESS) return status;
  const std::uint32_t v = ombel_read_flash_reg32(Hw(handle), Base(handle), kData);
  // The first byte received becomes the high half: data 0x004125BF gives id 0xBF25, and the third
  // byte is dropped.
  std::uint16_t value = static_cast<std::uint16_t>((v & 0xFF) << 8 | ((v >> 8) & 0xFF));
  // A part that repeats its maker byte answers with its device byte alone.
  // All ones is no answer at all and stays the no-flash id.
  if (value != 0 && value != 0xFFFF && (value >> 8) == (value & 0xFF)) {
    value = static_cast<std::uint16_t>(0xEF00 | (value & 0xFF));
  }
  *id = value;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaIdentifySpiFlash(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (!TolvaIsChipsetId(Id(record)) || Base(handle) == nullptr) return TOLVA_OXA_FLASH_IMAGE_BAD;
  // Tried in this order until the part table knows the id that comes back.
  static constexpr std::uint8_t kIdOpcodes[] = {0x90, 0xAB, 0x15, 0x9F};
  std::uint16_t id = 0;
  bool found = false;
  std::uint8_t used = 0;
  for (const std::uint8_t opcode : kIdOpcodes) {
    (void)_OxaTolvaSpiWriteOpcodes(handle, kMenuLowValue, MenuHigh(opcode, 0, 0));
    (void)_OxaTolvaSpiWriteOpcodeMenu(handle, kTypes);
    const OXA_STATUS status = _OxaTolvaReadSpiFlashId(handle, &id);
    // Only an unknown id leads to the next opcode; a cycle that fails or times out ends the
    // search.
    if (status != OXA_SUCCESS) return status;
    if (OxaGetFlashPartNameById(id, nullptr) != TOLVA_OXA_FLASH_NOT_PRESENT) {
      found = true;
      used = opcode;
      break;
    }
    OxaDebugPrint(kDebugFlash, "FlashId 0x%04x is not recognized, trying another method to ID\n", id);
  }
  if (!found) return TOLVA_OXA_FLASH_IMAGE_BAD;
  const OXA_FLASH_PART_ENTRY* row = nullptr;
  // The lookup gets a copy by pointer, so the id used in the message below stays as it was read.
  std::uint16_t lookup = id;
  (void)_OxaFindFlashPart(&lookup, &row);
  (void)_OxaApplyFlashPartInfo(record, row, 0);
  // A reference into the record, so the size set below is the one the whole-flash erase later
  // divides by its sector size.
  OXA_FLASH_PART_ENTRY& part = record->FlashInfo.AppliedPart;
  (void)_OxaTolvaSpiWriteOpcodes(handle, kMenuLowValue, MenuHigh(used, part.small_erase, part.large_erase));
  (void)ombel_write_flash_reg16(Hw(handle), Base(handle), kPrefix, part.write_enable);
  // The row is applied without a chip size; the part's own size is the row's.
  part.size = row != nullptr ? row->size : 0;
  // Covers a missing row as well as a row without a size; either way the part counts as 64 KB.
  if (part.size == 0) {
    OxaDebugPrint(kDebugFlash, "Flash 0x%04x not in table, setting size to 64k default\n", id);
    part.size = 0x10000;
  }
  return OXA_SUCCESS;
}

void _OxaTolvaSetupSoftwareSequencingOps(OXA_ADAPTER_STRUCTURE* record) {
  using O = OXA_ADAPTER_OPERATIONS;
  // Six entries are replaced. The 16- and 32-bit accessors are not touched and stay whatever was
  // installed before.
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  _OxaSetOperation<&O::ReadFlash8>(ops, _OxaTolvaSpiReadFlash8);
  _OxaSetOperation<&O::WriteFlash8>(ops, _OxaTolvaSpiWriteFlash8);
  _OxaSetOperation<&O::FlashWriteEnable>(ops, _OxaTolvaSpiFlashWriteEnable);
  _OxaSetOperation<&O::FlashWriteDisable>(ops, _OxaTolvaSpiFlashWriteDisable);
  _OxaSetOperation<&O::EraseFlashImage>(ops, _OxaTolvaSpiEraseFlashImage);
  _OxaSetOperation<&O::EraseFlashRegion>(ops, _OxaTolvaSpiEraseFlashRegion);
}

OXA_STATUS _OxaTolvaReadFlashDescriptor(OXA_ADAPTER_STRUCTURE* record) {
  if (record == nullptr || record->FamilyRecord == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(record);
  if (Base(handle) == nullptr) return TOLVA_OXA_FLASH_IMAGE_BAD;
  // Has to come before the reads below, because they go through the operation table and would
  // otherwise use the earlier routine.
  if ((ombel_read_flash_reg16(Hw(handle), Base(handle), kHwStatus) & kDescriptorValid) == 0) {
    _OxaTolvaSetupSoftwareSequencingOps(record);
  }
  std::uint32_t signature = 0;
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::uint8_t byte = 0;
    if (OxaReadFlash8(handle, i, &byte) != OXA_SUCCESS) return TOLVA_OXA_FLASH_IMAGE_BAD;
    // Assembled low byte first, whatever the byte order of the host.
    signature |= static_cast<std::uint32_t>(byte) << (8 * i);
  }
  if (signature != kDescriptorSignature) return TOLVA_OXA_FLASH_IMAGE_BAD;
  std::uint8_t map = 0;
  if (OxaReadFlash8(handle, 4, &map) != OXA_SUCCESS) return TOLVA_OXA_FLASH_IMAGE_BAD;
  // The byte at offset 4 counts in units of 16 bytes: 3 places the component section at 0x30.
  const std::uint32_t component = static_cast<std::uint32_t>(map) * 16;
  std::uint8_t bytes[3] = {};
  // All three bytes must be readable, although the size needs just the first.
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (OxaReadFlash8(handle, component + i, &bytes[i]) != OXA_SUCCESS) return TOLVA_OXA_FLASH_IMAGE_BAD;
  }
  // The low three bits are a power of two over 512 KB: 5 gives 16 MB, and the largest value, 7,
  // gives 64 MB.
  const std::uint32_t size = 0x80000u << (bytes[0] & 7);
  OXA_FLASH_INFO& info = record->FlashInfo;
  // All three size fields get the same value, so the range check and the erase count agree.
  info.AppliedPart.size = size;
  info.ChipSize = size;
  info.FlashSize = size;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Software-sequenced operation set

OXA_STATUS _OxaTolvaSpiReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // The byte comes back in the lowest byte of the data register, which is valid only after the
  // cycle has succeeded.
  const OXA_STATUS status = RunCycle(handle, kByteRead, offset, nullptr, kDataPolls);
  if (status != OXA_SUCCESS) return status;
  *value = static_cast<std::uint8_t>(ombel_read_flash_reg32(Hw(handle), Base(handle), kData));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSpiWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint32_t data = value;
  // Programming flash can only clear bits, so the target byte should have been erased beforehand.
  return RunCycle(handle, kByteWrite, offset, &data, kDataPolls);
}

OXA_STATUS _OxaTolvaSpiFlashWriteEnable(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  // Only parts with maker byte 0xBF in the id need the status write; for the others there is
  // nothing to do.
  if ((Record(handle)->FlashInfo.AppliedPart.id >> 8) != 0xBF) return OXA_SUCCESS;
  return _OxaTolvaSpiUnprotect(handle);
}

OXA_STATUS _OxaTolvaSpiFlashWriteDisable(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  return RunCycle(handle, kWriteDisable, 0, nullptr, kDataPolls);
}

OXA_STATUS _OxaTolvaSpiEraseFlashImage(OXA_ADAPTER_HANDLE handle) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  const OXA_FLASH_PART_ENTRY& part = Record(handle)->FlashInfo.AppliedPart;
  // A part row without a large sector gives no erase unit to step by.
  if (part.large_sector == 0) return TOLVA_OXA_FLASH_IMAGE_BAD;
  // A 0x100000-byte part with 0x10000-byte sectors takes 16 erases. A remainder smaller than one
  // sector is not covered.
  const std::uint32_t count = part.size / part.large_sector;
  for (std::uint32_t i = 0; i < count; ++i) {
    OXA_STATUS status = RunCycle(handle, kLargeErase, i * part.large_sector, nullptr, kErasePolls);
    if (status == OXA_SUCCESS) status = _OxaTolvaSpiWaitForIdle(handle);
    // Stops at the first failure; sectors already erased stay erased.
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSpiEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size) {
  if (!Valid(handle, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  // The status write comes first, and when it fails no sector is erased.
  OXA_STATUS status = _OxaTolvaSpiUnprotect(handle);
  if (status != OXA_SUCCESS) return status;
  const std::uint64_t end = std::uint64_t{offset} + size;
  // Steps from the offset itself, so the caller should pass a multiple of 4 KB. Offset 0x4000 with
  // size 0x1800 erases at 0x4000 and 0x5000, and size 0 erases nothing. The 64-bit counter keeps a
  // range near the 32-bit limit from wrapping.
  for (std::uint64_t at = offset; at < end; at += k4K) {
    status = RunCycle(handle, kSmallErase, static_cast<std::uint32_t>(at), nullptr, kErasePolls);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}
