// MAC address writes, the adapter's address, the preserved-field list and
// the immediate fields of a 100G adapter.
#include "sdk/oxa/adapters/module7/norl_eeprom_mac.h"

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common_phy.h"
#include "sdk/oxa/adapters/module7/norl_eeprom.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_flash_spi.h"
#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_mac.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Writes MAC addresses and immediate fields of an adapter's Shadow RAM and lists the record types
// of its preserved-field area. Changes go either through the firmware's NVM update or, in the Spi
// functions, through SectorEditor, which reads a whole flash sector, patches it and writes it back
// at an offset based on the valid bank. Shadow RAM offsets count 16-bit words while the update
// command and the flash take bytes, so offsets are doubled on the way. The Aq pair uses the
// firmware's MAC commands and needs no offset at all.
constexpr std::uint32_t kMask = NORL_DEBUG_EEPROM;
constexpr std::uint32_t kPfaPointerWord = 0x40;
// Byte offset of the pointer inside a bank, 2 * 0x4E = 0x9C; the bank's own offset must still be
// added.
constexpr std::uint32_t kImmediatePointerByte = 2 * NORL_IMMEDIATE_FIELD_POINTER_WORD;

// Zero counts as unset here, unlike in ImmediatePointerNotSet, which lets a zero pointer through.
bool PointerNotSet(std::uint16_t pointer) { return pointer == 0 || pointer == 0x7FFF || pointer == 0xFFFF; }
bool LengthNotSet(std::uint16_t length) { return length == 0 || length == 0xFFFF; }
bool ImmediatePointerNotSet(std::uint16_t pointer) { return pointer == 0x7FFF || pointer == 0xFFFF; }

// The word of the immediate-field module's pointer, in Shadow RAM words.
std::uint32_t ImmediateModuleWord(std::uint16_t pointer) {
  // With the top bit set the low 15 bits count flash sectors, and half the sector size turns them
  // into words: with 4 KB sectors, 0x8003 gives 3 * 2048 = word 6144. Without that bit the pointer
  // already is a word offset.
  if (pointer & 0x8000) return static_cast<std::uint32_t>(pointer & 0x7FFF) * (NORL_FLASH_SECTOR_SIZE / 2);
  return pointer;
}

// The index an address of a kind has for this function.
std::uint32_t OwnIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, bool reading) {
  // Kinds 0 and 1 are indexed by the physical function and kind 3 by the logical port. Kind 4 uses
  // the function only for reads; a write of kind 4 gets index 0, as do the remaining kinds and
  // kind 3 when there is no port_info.
  NORL_HW* hw = _OxaNorlHw(handle);
  if (kind == 0 || kind == 1 || (reading && kind == 4)) return hw->pf_id;
  if (kind == 3) return hw->port_info != nullptr ? hw->port_info->lport : 0;
  return 0;
}

// Read-modify-write of flash bytes a sector at a time over SPI.
class SectorEditor {
 public:
  // The buffer holds exactly one sector, so edits that cross a sector border must call WriteBack
  // before they Enter the next one.
  explicit SectorEditor(OXA_ADAPTER_HANDLE handle) : handle_(handle), data_(NORL_FLASH_SECTOR_SIZE) {}
  // Brings the sector holding address in; false (status set) on a failed read.
  bool Enter(std::uint32_t address, OXA_STATUS* status) {
    const std::uint32_t sector = address / NORL_FLASH_SECTOR_SIZE;
    // A sector already in the buffer is not read again, which keeps edits that have not been
    // written back. Entering a different sector overwrites the buffer and drops such edits.
    if (loaded_ && sector == sector_) return true;
    std::uint32_t length = NORL_FLASH_SECTOR_SIZE;
    *status = _OxaNorlSpiReadFlashSector(handle_, sector, data_.data(), &length);
    if (*status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "ERROR: Failed to read Flash sector\n");
      // The failed read may have left the buffer partly overwritten, so the old sector must not
      // count as loaded any more.
      loaded_ = false;
      return false;
    }
    sector_ = sector;
    loaded_ = true;
    return true;
  }
  // Only the offset within the sector is used: the address must lie in the sector last entered, or
  // the byte at the same place of the wrong sector is returned.
  std::uint8_t& At(std::uint32_t address) { return data_[address % NORL_FLASH_SECTOR_SIZE]; }
  // Replaces the whole sector last entered, so it is valid only after a successful Enter. The
  // buffer stays loaded, and further edits to that sector need another WriteBack.
  OXA_STATUS WriteBack() {
    const OXA_STATUS status = _OxaNorlSpiWriteFlashSector(handle_, sector_, data_.data(), NORL_FLASH_SECTOR_SIZE);
    if (status != OXA_SUCCESS) OxaDebugPrint(kMask, "ERROR: Failed to replace Flash sector\n");
    return status;
  }

 private:
  OXA_ADAPTER_HANDLE handle_;
  std::vector<std::uint8_t> data_;
  std::uint32_t sector_ = 0;
  bool loaded_ = false;
};

}  // namespace

// Looks up the word offset of the address and sends its six bytes as one NVM update, then waits
// for the completion. The bracket is closed on success and on failure once it has been opened. The
// update is not marked as the last one, so this call alone does not ask for the commit to flash.
OXA_STATUS _OxaNorlWriteMacAddressByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint8_t* address,
                                          std::uint32_t index) {
  OxaDebugPrint(NORL_DEBUG_ENTERING, "Entering %s\n", "_OxaNorlWriteMacAddressByIndex");
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  NORL_ACCESS_BRACKET bracket{};
  OXA_STATUS status = _OxaNorlOpenAccessBracket(handle, TRUE, &bracket);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t offset = 0;
  status = _OxaNorlGetMacAddressOffset(handle, kind, index, &offset, nullptr, nullptr, 0);
  if (status == OXA_SUCCESS) {
    // Kind 5 is stored in reverse byte order, so 00 11 22 33 44 55 goes out as 55 44 33 22 11 00.
    // The swap is done in the caller's array, which stays reversed after the call.
    if (kind == 5) {
      for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint8_t b = address[i];
        address[i] = address[5 - i];
        address[5 - i] = b;
      }
    }
    if (norl_aq_update_nvm(_OxaNorlHw(handle), 0, 2 * offset, 6, address, false, false, 0, nullptr) != NORL_SUCCESS) {
      status = NORL_OXA_AQ_COMMAND_FAILED;
    } else {
      status = _OxaNorlWaitForNvmUpdateCompletion(handle, 0, 2 * offset, 6);
    }
  }
  _OxaNorlCloseAccessBracket(handle, &bracket);
  return status;
}

// Writes the address straight into the flash bank marked valid, without the firmware's update
// command. Kinds 1 and 8 are refused here, and the bytes are stored in the order given for every
// accepted kind.
OXA_STATUS _OxaNorlSpiWriteMacAddressByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint8_t* address,
                                             std::uint32_t index) {
  OxaDebugPrint(NORL_DEBUG_ENTERING, "Entering %s (MAC Address type: %d)\n", "_OxaNorlSpiWriteMacAddressByIndex",
                static_cast<int>(kind));
  if (address == nullptr || kind == 1 || kind == 8) return OXA_INVALID_PARAMETER;
  std::uint32_t offset = 0;
  OXA_STATUS status = _OxaNorlGetMacAddressOffset(handle, kind, index, &offset, nullptr, nullptr, 0);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "ERROR: Failed to get MAC address offset\n");
    return status;
  }
  std::uint32_t bank = 0;
  status = _OxaNorlSpiGetShadowRamValidBankOffset(handle, &bank);
  if (status != OXA_SUCCESS) return status;
  const std::uint32_t start = bank + 2 * offset;
  SectorEditor editor(handle);
  for (std::uint32_t i = 0; i < 6; ++i) {
    if (!editor.Enter(start + i, &status)) return status;
    editor.At(start + i) = address[i];
    // The buffer must go back before the loop enters another sector. With 4 KB sectors and start
    // 0x1FFE, bytes 0 and 1 end sector 1 and are written at i = 1, and the other four go to sector
    // 2 at i = 5. If the second write fails, the first sector has already been changed.
    const bool last_in_sector = i == 5 || (start + i + 1) / NORL_FLASH_SECTOR_SIZE != (start + i) / NORL_FLASH_SECTOR_SIZE;
    if (last_in_sector) {
      status = editor.WriteBack();
      if (status != OXA_SUCCESS) return status;
    }
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlReadMacAddressFromEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint8_t* address) {
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  return OxaGetMacAddressOffset(handle, kind, reinterpret_cast<std::uint32_t*>(address), OwnIndex(handle, kind, true));
}

// Picks the index that belongs to this function or port and leaves the write to the indexed call;
// OwnIndex is told that this is a write, which matters for kind 4.
OXA_STATUS _OxaNorlWriteMacAddressToEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint8_t* address) {
  OxaDebugPrint(NORL_DEBUG_ENTERING, "Entering %s\n", "_OxaNorlWriteMacAddressToEeprom");
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  return OxaWriteMacAddressByIndex(handle, kind, address, OwnIndex(handle, kind, false));
}

OXA_STATUS _OxaNorlReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address) {
  OxaDebugPrint(NORL_DEBUG_ENTERING, "Entering %s\n", "_OxaNorlReadAdapterMacAddress");
  return OxaReadMacAddressFromEeprom(handle, 0, address);
}

// Sets the kind 0 address, the same kind _OxaNorlReadAdapterMacAddress reads. The unnamed number
// is ignored.
OXA_STATUS _OxaNorlSetAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t, std::uint8_t* address) {
  return OxaWriteMacAddressToEeprom(handle, 0, address);
}

// Asks the firmware for the address while holding the tools queue. The answer is taken from
// port_info's lan_addr, not from the records buffer, so a missing port_info counts as a hardware
// failure. The caller's array is written only on success.
OXA_STATUS _OxaNorlReadAdapterMacAddressAq(OXA_ADAPTER_HANDLE handle, std::uint8_t* address) {
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return status;
  NORL_HW* hw = _OxaNorlHw(handle);
  std::uint8_t records[16] = {};
  if (norl_aq_manage_mac_read(hw, records, sizeof records, nullptr) != NORL_SUCCESS || hw->port_info == nullptr) {
    status = NORL_OXA_HARDWARE_FAILURE;
  } else {
    // The firmware's byte order: the first two bytes swapped, the last four reversed.
    std::uint8_t* lan = hw->port_info->lan_addr;
    // Bytes b0 b1 b2 b3 b4 b5 become b1 b0 b5 b4 b3 b2. The swaps change lan_addr itself, so later
    // readers of port_info see the new order too.
    std::uint8_t b = lan[0];
    lan[0] = lan[1];
    lan[1] = b;
    b = lan[2];
    lan[2] = lan[5];
    lan[5] = b;
    b = lan[3];
    lan[3] = lan[4];
    lan[4] = b;
    std::memcpy(address, lan, 6);
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return status;
}

// Hands the six bytes to the firmware as they are, without the reordering that the read does. The
// tools queue is released whether or not the command succeeds.
OXA_STATUS _OxaNorlSetAdapterMacAddressAq(OXA_ADAPTER_HANDLE handle, std::uint32_t, std::uint8_t* address) {
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return status;
  NORL_HW* hw = _OxaNorlHw(handle);
  const std::uint8_t port = hw->port_info != nullptr ? hw->port_info->lport : 0;
  if (norl_aq_manage_mac_write(hw, address, port, port, nullptr) != NORL_SUCCESS) status = NORL_OXA_HARDWARE_FAILURE;
  (void)_OxaNorlReleaseToolsAq(handle);
  return status;
}

OXA_STATUS _OxaNorlGetPortNumberOfIndex(OXA_ADAPTER_HANDLE, std::uint32_t index, std::uint32_t* port) {
  if (port == nullptr) return OXA_INVALID_PARAMETER;
  *port = index;
  return OXA_SUCCESS;
}

// The Shadow RAM word that names a MAC address kind: 60 for the port
// address, 61 for the PCIe serial address, 1 for every other kind.
OXA_STATUS _OxaNorlGetMacAddressWord(OXA_ADAPTER_HANDLE, std::uint32_t kind, std::uint32_t* word) {
  if (word == nullptr) return OXA_INVALID_PARAMETER;
  *word = kind == 3 ? 60u : kind == 5 ? 61u : 1u;
  return OXA_SUCCESS;
}

// Follows the pointer word to the area, copies the area into memory and walks its records. With a
// null image the words come from the device. A caller can pass null types to learn the count
// first; the types array is not bounds-checked and must hold one entry for each record, at most
// (length - 1) / 2 of them. The number is written only on success.
OXA_STATUS _OxaNorlGetPfaSubmoduleList(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t count,
                                       std::uint32_t* number, std::uint32_t* types) {
  if (number == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t pointer = 0;
  OXA_STATUS status = _OxaNorlReadNvmWord(handle, kPfaPointerWord, &pointer, image, count);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "ERROR: Can't read PFA offset from device\n");
    return status;
  }
  if (PointerNotSet(pointer)) {
    OxaDebugPrint(kMask, "ERROR: PFA pointer is not set\n");
    return NORL_OXA_EEPROM_IMAGE_BAD;
  }
  std::uint16_t length = 0;
  status = _OxaNorlReadNvmWord(handle, pointer, &length, image, count);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "ERROR: Can't read PFA size from device\n");
    return status;
  }
  if (LengthNotSet(length)) {
    OxaDebugPrint(kMask, "ERROR: PFA size is not set\n");
    return NORL_OXA_EEPROM_IMAGE_BAD;
  }
  // The length counts its own word, so pfa[0] is the length again and the records start at index
  // 1.
  std::vector<std::uint16_t> pfa(length);
  for (std::uint32_t w = 0; w < length; ++w) {
    status = _OxaNorlReadNvmWord(handle, pointer + w, &pfa[w], image, count);
    if (status != OXA_SUCCESS) return status;
  }
  // Records from word 1: type, length, data; a record whose length word lies outside ends the list.
  std::uint32_t found = 0;
  for (std::uint32_t at = 1; at + 1 < length;) {
    if (types != nullptr) types[found] = pfa[at];
    ++found;
    // Two header words plus the data length lead to the next record. With length 10, a record at 1
    // with 3 data words moves to 6, and one there with 2 data words moves to 10, which ends the
    // list with two found. Each step advances by at least 2, so zero-length records cannot stall
    // the loop.
    at += 2u + pfa[at + 1];
  }
  *number = found;
  return OXA_SUCCESS;
}

// Searches the module's pairs for the id and replaces the value of the first match. With an image
// only the caller's memory changes; otherwise one EEPROM word is written, and the checksum is left
// to the caller. An id that is absent gives the same status as an unset pointer.
OXA_STATUS _OxaNorlWriteImmediateField(OXA_ADAPTER_HANDLE handle, std::uint16_t id, std::uint16_t value,
                                       std::uint16_t* image, std::uint32_t count) {
  OxaDebugPrint(NORL_DEBUG_ENTERING, "Entering %s.\n", "_OxaNorlWriteImmediateField");
  std::uint16_t pointer = 0;
  OXA_STATUS status = _OxaNorlReadNvmWord(handle, NORL_IMMEDIATE_FIELD_POINTER_WORD, &pointer, image, count);
  if (status != OXA_SUCCESS) return status;
  if (ImmediatePointerNotSet(pointer)) {
    OxaDebugPrint(kMask, "ERROR: Invalid Immediate Field module pointer\n");
    return NORL_OXA_NOT_SUPPORTED_IN_MODE;
  }
  const std::uint32_t module = ImmediateModuleWord(pointer);
  std::uint16_t length = 0;
  status = _OxaNorlReadNvmWord(handle, module, &length, image, count);
  if (status != OXA_SUCCESS) return status;
  // The length counts itself; pairs {id, value} follow it.
  for (std::uint32_t at = module + 1; at + 1 < module + length; at += 2) {
    std::uint16_t field = 0;
    status = _OxaNorlReadNvmWord(handle, at, &field, image, count);
    if (status != OXA_SUCCESS) return status;
    if (field != id) continue;
    if (image != nullptr) {
      // The id may be the last word of a short image, so the value's index needs its own check
      // before the store.
      if (at + 1 >= count) return NORL_OXA_EEPROM_INDEX_OUT_OF_RANGE;
      image[at + 1] = value;
      return OXA_SUCCESS;
    }
    return OxaWriteEeprom16(handle, at + 1, value);
  }
  OxaDebugPrint(kMask, "ERROR: Did not found requested Immediate Field ID (0x%X)\n", id);
  return NORL_OXA_NOT_SUPPORTED_IN_MODE;
}

// Does the same search as _OxaNorlWriteImmediateField, but on flash bytes: a pair takes four
// bytes, low byte first, and a match is written back as a whole sector.
OXA_STATUS _OxaNorlSpiWriteImmediateField(OXA_ADAPTER_HANDLE handle, std::uint16_t id, std::uint16_t value) {
  OxaDebugPrint(NORL_DEBUG_ENTERING, "Entering %s\n", "_OxaNorlSpiWriteImmediateField");
  // The pointer is read from the bank the flash marks valid: after a commit
  // it may be the second one.
  std::uint32_t bank = 0;
  OXA_STATUS status = _OxaNorlSpiGetShadowRamValidBankOffset(handle, &bank);
  std::uint16_t pointer = 0;
  if (status == OXA_SUCCESS) status = OxaReadFlash16(handle, bank + kImmediatePointerByte, &pointer);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "ERROR: Failed to get Immediate Fiels module offset\n");
    return status;
  }
  if (ImmediatePointerNotSet(pointer)) {
    OxaDebugPrint(kMask, "ERROR: Invalid Immediate Field module pointer\n");
    return NORL_OXA_NOT_SUPPORTED_IN_MODE;
  }
  // A word pointer counts inside the bank, a 4 KB one from the start of the flash.
  const std::uint32_t module =
      (pointer & 0x8000) ? 2 * ImmediateModuleWord(pointer) : bank + 2 * static_cast<std::uint32_t>(pointer);
  std::uint16_t length = 0;
  status = OxaReadFlash16(handle, module, &length);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "ERROR: Failed to get Immediate Fiels module size\n");
    return status;
  }
  SectorEditor editor(handle);
  // Byte form of the pair loop: with length 5 the ids are at module + 2 and module + 6, and module
  // + 10 ends it.
  for (std::uint32_t at = module + 2; at + 2 < module + 2u * length; at += 4) {
    if (!editor.Enter(at, &status)) return status;
    const std::uint16_t field = static_cast<std::uint16_t>(editor.At(at) | (editor.At(at + 1) << 8));
    if (field != id) continue;
    // The value can start in the sector after the one that holds its id. Nothing has been edited
    // yet, so changing sectors here loses nothing.
    if (!editor.Enter(at + 2, &status)) return status;
    editor.At(at + 2) = static_cast<std::uint8_t>(value);
    editor.At(at + 3) = static_cast<std::uint8_t>(value >> 8);
    return editor.WriteBack();
  }
  OxaDebugPrint(kMask, "ERROR: Did not found requested Immediate Field ID (0x%X)\n", id);
  return NORL_OXA_NOT_SUPPORTED_IN_MODE;
}
