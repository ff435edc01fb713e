// The EEPROM PHY: byte and image access to its EEPROM, reload, detection,
// register mapping and firmware version (see varn_eeprom_phy.h).
#include "sdk/oxa/adapters/module3/varn_eeprom_phy.h"

#include <cstdio>

#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Reads and writes the PHY's EEPROM one byte at a time by loading an address, and for a write the
// data byte, into PHY registers, starting a command and polling for its end. Byte and image
// routines run these commands under the PHY flash ownership, taking it only when the adapter
// record does not show it as held. Detection looks for the chip id on I2C or MDIO and stores the
// bus address in the record, where the register mapping routines pick it up, so it has to run
// before them. The version code fetches its detection routine from the operation table that the
// installer at the end fills.
constexpr std::uint32_t kDebugVersion = 0x180;
constexpr std::uint16_t kCommandRead = 1;
constexpr std::uint16_t kCommandWrite = 2;
constexpr std::uint16_t kStatusDone = 0x0001;
// With kStatusPollMs between polls a command gets about 500 x 1 ms, half a second, plus the time
// of the register reads.
constexpr int kStatusPolls = 500;
constexpr std::uint32_t kStatusPollMs = 1;
constexpr std::uint32_t kReloadLeadMs = 100;
constexpr std::uint32_t kReloadSettleMs = 500;
// The 10G image paths let the firmware in for 5 ms every 512 bytes.
constexpr std::uint32_t kPauseEvery = 512;
constexpr std::uint32_t kPauseMs = 5;
constexpr std::uint32_t kProgressEvery = 256;
constexpr std::uint32_t kPhyNotFound = 0xC86A2019;

// Start one EEPROM controller command on a byte (with the byte to write,
// when given) and wait for its end.
OXA_STATUS RunCommand(OXA_ADAPTER_HANDLE handle, std::uint16_t address, std::uint16_t command,
                      OXA_STATUS timeout, const std::uint8_t* data) {
  // The address and the data byte must be in their registers before the command is written, since
  // the command starts the controller on whatever they hold. A failed register access ends the
  // sequence at once with its own status.
  OXA_STATUS status = OxaWritePhyRegister16(handle, EEPROM_PHY_ADDRESS, address);
  if (status != OXA_SUCCESS) return status;
  if (data != nullptr) {
    status = OxaWritePhyRegister16(handle, EEPROM_PHY_WRITE_DATA, *data);
    if (status != OXA_SUCCESS) return status;
  }
  status = OxaWritePhyRegister16(handle, EEPROM_PHY_COMMAND, command);
  if (status != OXA_SUCCESS) return status;
  // The status is read before the first delay, so a command that is already done costs no wait.
  for (int poll = 0; poll < kStatusPolls; ++poll) {
    std::uint16_t done = 0;
    status = OxaReadPhyRegister16(handle, EEPROM_PHY_STATUS, &done);
    if (status != OXA_SUCCESS) return status;
    if ((done & kStatusDone) != 0) return OXA_SUCCESS;
    OxaDelayMilliseconds(kStatusPollMs);
  }
  // The caller chooses this status, which is how a read that never finished and a write that never
  // finished stay distinguishable.
  return timeout;
}

// Takes the ownership for an image path: the Ex form in zemlo's build.
OXA_STATUS TakeImageOwnership(OXA_ADAPTER_HANDLE handle) {
#if OXA_PHY_OWNERSHIP_EX
  return OxaAcquirePhyFlashOwnershipEx(handle);
#else
  return OxaAcquirePhyFlashOwnership(handle);
#endif
}

// The ownership flag lives in the adapter record, so this tells whether the adapter holds the
// ownership at entry. The image routines ask once and keep the answer, because their own
// acquisition may change the flag.
bool CallerOwns(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle)->PhyFlashInfo.Owned == 1; }

// Gives the ownership back for 5 ms and takes it again, the image read in
// its own form (nothing to do while the caller holds it).
OXA_STATUS Pause(OXA_ADAPTER_HANDLE handle, bool caller_owns, bool image_read) {
  // Releasing here would drop an ownership that code further up still relies on.
  if (caller_owns) return OXA_SUCCESS;
  (void)OxaReleasePhyFlashOwnership(handle);
  OxaDelayMilliseconds(kPauseMs);
  // A failure here means the ownership is gone: the image loops then clear their held flag and
  // must not release it again.
  return image_read ? TakeImageOwnership(handle) : OxaAcquirePhyFlashOwnership(handle);
}

// Reports a percentage at each multiple of 256 bytes, for example i = 512 of count = 1024 gives
// 512 * 100 / 1024 = 50. count must not be 0; the loops calling this run only while i is below it.
// The 64-bit product cannot overflow.
void Progress(OXA_FLASH_PROGRESS_CALLBACK progress, std::uint32_t i, std::uint32_t count) {
  if (progress != nullptr && i % kProgressEvery == 0) {
    progress(static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) * 100 / count));
  }
}

// Stores what the rest of the code needs after a hit: the bus address for register mapping, and
// the size and detected mark. I2C and MDIO detection both end here, so the address is an I2C
// address or an MDIO port number depending on the board.
void Record(OXA_ADAPTER_HANDLE handle, std::uint32_t address) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  record->ExternalPhyBusAddress = address;
  record->PhyEepromInfo.Size = EEPROM_PHY_SIZE;
  record->PhyEepromInfo.Detected = 1;
  OxaDebugPrint(EEPROM_PHY_DEBUG_INIT, "Detected Cortina PHY at address 0x%04X\n", address);
}

// The low byte is enough for both buses: the I2C scan records at most 254 and the MDIO scan at
// most 31.
std::uint8_t BusAddress(OXA_ADAPTER_HANDLE handle) {
  return static_cast<std::uint8_t>(OxaGetAdapterStructure(handle)->ExternalPhyBusAddress & 0xFF);
}

}  // namespace

// ---------------------------------------------------------------------------
// Ownership

OXA_STATUS _OxaCortinaTakeOwnership(OXA_ADAPTER_HANDLE handle, bool* taken) {
  *taken = false;
  // taken stays false here, so the matching _OxaCortinaGiveOwnership leaves the earlier holder's
  // ownership in place.
  if (CallerOwns(handle)) return OXA_SUCCESS;
  const OXA_STATUS status = OxaAcquirePhyFlashOwnership(handle);
  *taken = status == OXA_SUCCESS;
  return status;
}

// Pass the flag that _OxaCortinaTakeOwnership filled in; with false this does nothing.
void _OxaCortinaGiveOwnership(OXA_ADAPTER_HANDLE handle, bool taken) {
  if (taken) (void)OxaReleasePhyFlashOwnership(handle);
}

// ---------------------------------------------------------------------------
// Bytes

OXA_STATUS _OxaCortinaReadPhyEeprom8Unlocked(OXA_ADAPTER_HANDLE handle, std::uint16_t address,
                                             std::uint8_t* value) {
  // The data register is read only after the controller reports done. On any failure value is left
  // untouched.
  const OXA_STATUS status = RunCommand(handle, address, kCommandRead, OXA_STATUS_EEPROM_READ_FAILED, nullptr);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t data = 0;
  const OXA_STATUS read = OxaReadPhyRegister16(handle, EEPROM_PHY_READ_DATA, &data);
  if (read != OXA_SUCCESS) return read;
  *value = static_cast<std::uint8_t>(data & 0xFF);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaCortinaWritePhyEeprom8Unlocked(OXA_ADAPTER_HANDLE handle, std::uint16_t address,
                                              std::uint8_t value) {
  return RunCommand(handle, address, kCommandWrite, OXA_STATUS_EEPROM_WRITE_FAILURE, &value);
}

OXA_STATUS _OxaCortinaReadPhyEeprom8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Entering: %s\n", "_OxaCortinaReadPhyEeprom8");
  // The controller takes a 16-bit address; without this check the cast below would wrap, and
  // offset 0x10000 would read byte 0.
  if (value == nullptr || offset > 0xFFFF) return OXA_INVALID_PARAMETER;
  bool taken = false;
  const OXA_STATUS owned = _OxaCortinaTakeOwnership(handle, &taken);
  if (owned != OXA_SUCCESS) return owned;
  const OXA_STATUS status = _OxaCortinaReadPhyEeprom8Unlocked(handle, static_cast<std::uint16_t>(offset), value);
  _OxaCortinaGiveOwnership(handle, taken);
  return status;
}

OXA_STATUS _OxaCortinaWritePhyEeprom8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Entering: %s\n", "_OxaCortinaWritePhyEeprom8");
  // For a write, a wrapped offset would be worse than for a read: 0x10000 would overwrite byte 0,
  // the one that decides whether the microcode loads.
  if (offset > 0xFFFF) return OXA_INVALID_PARAMETER;
  bool taken = false;
  const OXA_STATUS owned = _OxaCortinaTakeOwnership(handle, &taken);
  if (owned != OXA_SUCCESS) return owned;
  const OXA_STATUS status = _OxaCortinaWritePhyEeprom8Unlocked(handle, static_cast<std::uint16_t>(offset), value);
  _OxaCortinaGiveOwnership(handle, taken);
  return status;
}

// Changes byte 0 alone, so the other bytes of the old image stay readable afterwards.
OXA_STATUS _OxaCortinaErasePhyEeprom(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Entering: %s\n", "_OxaCortinaErasePhyEeprom");
  return _OxaCortinaWritePhyEeprom8(handle, 0, 0);
}

// Waits 100 ms before the key is written and 500 ms after it. The second wait is skipped when the
// write failed, as no reload was started.
OXA_STATUS _OxaCortinaReloadPhyEeprom(OXA_ADAPTER_HANDLE handle) {
  OxaDelayMilliseconds(kReloadLeadMs);
  const OXA_STATUS status = OxaWritePhyRegister16(handle, EEPROM_PHY_RELOAD, EEPROM_PHY_RELOAD_KEY);
  if (status == OXA_SUCCESS) OxaDelayMilliseconds(kReloadSettleMs);
  return status;
}

// ---------------------------------------------------------------------------
// Images, 10G

OXA_STATUS _OxaCortinaReadPhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t count,
                                         OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Entering: %s\n", "_OxaCortinaReadPhyEepromImage");
  // The limit keeps i within 16 bits: the largest count, 0xFFFF, ends at address 0xFFFE. A count
  // of 0 passes, reads nothing and succeeds.
  if (buffer == nullptr || count > EEPROM_PHY_SIZE) return OXA_INVALID_PARAMETER;
  const bool caller_owns = CallerOwns(handle);
  if (!caller_owns) {
    const OXA_STATUS owned = TakeImageOwnership(handle);
    if (owned != OXA_SUCCESS) return owned;
  }
  OXA_STATUS status = OXA_SUCCESS;
  // Tracks whether the ownership is still ours to release; it turns false only when a pause could
  // not take it back.
  bool held = true;
  for (std::uint32_t i = 0; i < count; ++i) {
    status = _OxaCortinaReadPhyEeprom8Unlocked(handle, static_cast<std::uint16_t>(i), &buffer[i]);
    if (status != OXA_SUCCESS) break;
    Progress(progress, i, count);
    // True for i = 0 as well, so the first pause follows byte 0 and the next one byte 512. The
    // pause comes after a finished byte, never inside a controller command.
    if (i % kPauseEvery == 0) {
      status = Pause(handle, caller_owns, true);
      if (status != OXA_SUCCESS) {
        held = false;
        break;
      }
    }
  }
  if (held && !caller_owns) (void)OxaReleasePhyFlashOwnership(handle);
  return status;
}

// Writes bytes 1 to length - 1 first and byte 0 last, then has the PHY reload. The erase argument
// has no effect, since bytes are written singly without an erase step. The image is not read back
// for comparison.
OXA_STATUS _OxaCortinaWritePhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                          BOOLEAN erase, OXA_FLASH_PROGRESS_CALLBACK progress) {
  (void)erase;
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Entering: %s\n", "_OxaCortinaWritePhyEepromImage");
  // An empty image has no byte 0 to write last.
  if (image == nullptr || length == 0 || length > EEPROM_PHY_SIZE) return OXA_INVALID_PARAMETER;
  // Sampled before acquiring, for the same reason as in the image read: afterwards the flag would
  // no longer tell whose ownership it is.
  const bool caller_owns = CallerOwns(handle);
  if (!caller_owns) {
    const OXA_STATUS owned = OxaAcquirePhyFlashOwnership(handle);
    if (owned != OXA_SUCCESS) return owned;
  }
  bool held = true;
  // If write mode cannot be switched on, no byte is written, but the closing steps below still
  // run.
  OXA_STATUS status = OxaWritePhyRegister16(handle, EEPROM_PHY_WRITE_MODE, 1);
  if (status == OXA_SUCCESS) {
    // Byte 0 stays 0 until every other byte is in: an interrupted write
    // leaves an EEPROM the PHY does not load.
    (void)_OxaCortinaWritePhyEeprom8Unlocked(handle, 0, 0);
    // Starting at 1 leaves byte 0 for the end. A one-byte image skips this loop, and the first
    // pause comes after byte 512.
    for (std::uint32_t i = 1; i < length; ++i) {
      status = _OxaCortinaWritePhyEeprom8Unlocked(handle, static_cast<std::uint16_t>(i), image[i]);
      if (status != OXA_SUCCESS) break;
      Progress(progress, i, length);
      if (i % kPauseEvery == 0) {
        status = Pause(handle, caller_owns, false);
        if (status != OXA_SUCCESS) {
          held = false;
          break;
        }
      }
    }
    // Reached with success only when the loop wrote its whole range, so a valid byte 0 stands for
    // a complete image.
    if (status == OXA_SUCCESS) status = _OxaCortinaWritePhyEeprom8Unlocked(handle, 0, image[0]);
  }
  if (progress != nullptr) progress(100);
  // From here on each step runs whatever happened before, and status keeps the first error: a
  // later one is returned only if all went well until then.
  const OXA_STATUS mode_off = OxaWritePhyRegister16(handle, EEPROM_PHY_WRITE_MODE, 0);
  if (status == OXA_SUCCESS) status = mode_off;
  const OXA_STATUS done = OxaWritePhyRegister16(handle, EEPROM_PHY_WRITE_DONE, EEPROM_PHY_WRITE_DONE_KEY);
  if (status == OXA_SUCCESS) status = done;
  if (held && !caller_owns) {
    const OXA_STATUS released = OxaReleasePhyFlashOwnership(handle);
    if (status == OXA_SUCCESS) status = released;
  }
  // The reload needs a complete image, so it is skipped after any error. It runs after our own
  // ownership has been given back.
  if (status != OXA_SUCCESS) return status;
  return _OxaCortinaReloadPhyEeprom(handle);
}

// ---------------------------------------------------------------------------
// Detection

OXA_STATUS _OxaCortinaScanI2C(OXA_ADAPTER_HANDLE handle) {
  std::uint16_t id = 0;
  // The usual address is tried first to spare the scan. A successful transfer is not enough, as
  // another device may answer; the id must match too.
  if (OxaReadI2CCombined(handle, EEPROM_PHY_CHIP_ID, &id, EEPROM_PHY_I2C_ADDRESS) == OXA_SUCCESS &&
      id == EEPROM_PHY_ID) {
    Record(handle, EEPROM_PHY_I2C_ADDRESS);
    return OXA_SUCCESS;
  }
  // Steps by 2 because the low bit of an address byte on the I2C bus is the direction bit. 0xBE
  // comes up a second time here, which costs one more read. The lowest matching address wins.
  for (std::uint32_t address = 0; address <= 254; address += 2) {
    id = 0;
    if (OxaReadI2CCombined(handle, EEPROM_PHY_CHIP_ID, &id, static_cast<std::uint8_t>(address)) == OXA_SUCCESS &&
        id == EEPROM_PHY_ID) {
      Record(handle, address);
      return OXA_SUCCESS;
    }
  }
  OxaDebugPrint(EEPROM_PHY_DEBUG_INIT, "Unable to detect Cortina PHY!\n");
  return kPhyNotFound;
}

OXA_STATUS _OxaCortinaDetectI2CPhyEeprom(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Entering: %s\n", "_OxaCortinaDetectI2CPhyEeprom");
  return _OxaCortinaScanI2C(handle);
}

// Tries the PHY address selected at the moment, then the 32 addresses an MDIO bus can have. When
// the scan finds the chip, its address stays selected, so a following register access reaches it.
OXA_STATUS _OxaCortinaDetectMdioPhyEeprom(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Entering: %s\n", "_OxaCortinaDetectMdioPhyEeprom");
  std::uint16_t id = 0;
  const OXA_STATUS first = OxaReadPhyRegister16Ex(handle, 0, EEPROM_PHY_CHIP_ID, &id);
  if (first == OXA_SUCCESS && id == EEPROM_PHY_ID) {
    Record(handle, static_cast<std::uint32_t>(OxaGetPhyAddress(handle)));
    return OXA_SUCCESS;
  }
  for (std::uint32_t address = 0; address <= 31; ++address) {
    // An address that cannot be selected is skipped; reading anyway would query the one selected
    // before and record the wrong number.
    if (OxaSetPhyAddress(handle, address) != OXA_SUCCESS) continue;
    id = 0;
    if (OxaReadPhyRegister16Ex(handle, 0, EEPROM_PHY_CHIP_ID, &id) == OXA_SUCCESS && id == EEPROM_PHY_ID) {
      Record(handle, address);
      return OXA_SUCCESS;
    }
  }
  OxaDebugPrint(EEPROM_PHY_DEBUG_INIT, "Unable to detect Cortina PHY!\n");
  // An error of the very first read is more telling than "not found", so it takes precedence;
  // results of the scan's reads are dropped.
  return first != OXA_SUCCESS ? first : kPhyNotFound;
}

// Runs detection for its side effect on the record. Its result is ignored, so after a failed
// search the address recorded earlier is returned.
std::int32_t _OxaCortinaGetPhyAddress(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Entering: %s\n", "_OxaCortinaGetPhyAddress");
  OXA_PHY_EEPROM_INFO info = {};
  (void)OxaDetectPhyEeprom(handle, &info);
  return static_cast<std::int32_t>(OxaGetAdapterStructure(handle)->ExternalPhyBusAddress);
}

// ---------------------------------------------------------------------------
// Firmware version

namespace {

OXA_STATUS ReadVersionWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* word) {
  // Taken from the table rather than called by name, so the same code serves I2C and MDIO boards.
  // Detection must precede the read, as it sets the address the read depends on.
  const auto detect = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::DetectPhyEeprom>(
      OxaGetAdapterStructure(handle)->Operations);
  if (detect == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = detect(handle);
  if (status == OXA_SUCCESS) status = OxaReadPhyRegister16Ex(handle, 0, EEPROM_PHY_VERSION, word);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugVersion, "ERROR: Can't read PHY global control 2 register.\n");
  }
  return status;
}

}  // namespace

// Hands out the raw 16-bit word, not split into fields; on failure version is left untouched.
OXA_STATUS _OxaCortinaGetPhyFirmwareVersion(OXA_ADAPTER_HANDLE handle, std::uint32_t* version) {
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Entering: %s\n", "_OxaCortinaGetPhyFirmwareVersion");
  if (version == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t word = 0;
  const OXA_STATUS status = ReadVersionWord(handle, &word);
  if (status == OXA_SUCCESS) *version = word;
  return status;
}

// version must have room for five entries. They are written together after a successful read, so a
// failure leaves the array as it was.
OXA_STATUS _OxaCortinaGetPhyFirmwareVersionEx(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                              std::uint32_t* version) {
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Entering: %s\n", "_OxaCortinaGetPhyFirmwareVersionEx");
  if (selector != 0 || version == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t word = 0;
  const OXA_STATUS status = ReadVersionWord(handle, &word);
  if (status != OXA_SUCCESS) return status;
  // The top bit marks a field as filled in. Word 0x1234 gives 0x80000001, 0x80000002 and
  // 0x80000034; the last two entries stay plain 0, without the mark.
  constexpr std::uint32_t kValid = 0x80000000u;
  version[0] = kValid | (word >> 12);
  version[1] = kValid | ((word >> 8) & 0xFu);
  version[2] = kValid | (word & 0xFFu);
  version[3] = 0;
  version[4] = 0;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaCortinaGetPhyFirmwareVersionString(OXA_ADAPTER_HANDLE handle, std::uint32_t selector, char* buffer,
                                                  std::uint32_t size) {
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Entering: %s\n", "_OxaCortinaGetPhyFirmwareVersionString");
  std::uint32_t fields[5] = {};
  // When no version can be read the buffer is not touched and the call still succeeds, so a caller
  // should put a default text in it beforehand.
  if (_OxaCortinaGetPhyFirmwareVersionEx(handle, selector, fields) != OXA_SUCCESS) return OXA_SUCCESS;
  if (buffer != nullptr && size > 0) {
    // Masks off the top bit and prints in hexadecimal: word 0x1234 becomes "1.2.34". snprintf cuts
    // the text to size - 1 characters and terminates it.
    std::snprintf(buffer, size, "%X.%X.%X", fields[0] & 0x7FFFFFFFu, fields[1] & 0x7FFFFFFFu,
                  fields[2] & 0x7FFFFFFFu);
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Register mapping

OXA_STATUS _OxaCortinaReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value) {
  // Uses the recorded address, so it reaches the PHY only after a successful detection. Register
  // numbers are cut to 16 bits.
  return OxaReadI2CCombined(handle, static_cast<std::uint16_t>(reg), value, BusAddress(handle));
}

OXA_STATUS _OxaCortinaWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  return OxaWriteI2CCombined(handle, static_cast<std::uint16_t>(reg), value, BusAddress(handle));
}

// The device number is ignored: the I2C transfer carries just a register number, so both forms
// address the same registers.
OXA_STATUS _OxaCortinaReadI2CPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t, std::uint32_t reg,
                                             std::uint16_t* value) {
  return _OxaCortinaReadPhyRegister16(handle, reg, value);
}

OXA_STATUS _OxaCortinaWriteI2CPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t, std::uint32_t reg,
                                              std::uint16_t value) {
  return _OxaCortinaWritePhyRegister16(handle, reg, value);
}

OXA_STATUS _OxaCortinaReadMdioPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value) {
  // The access below takes no PHY address, so the recorded one is selected each time; otherwise
  // the access would go to whatever address was selected last.
  const OXA_STATUS selected = OxaSetPhyAddress(handle, BusAddress(handle));
  if (selected != OXA_SUCCESS) return selected;
  return OxaReadPhyRegister16Ex(handle, 0, reg, value);
}

OXA_STATUS _OxaCortinaWriteMdioPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  const OXA_STATUS selected = OxaSetPhyAddress(handle, BusAddress(handle));
  if (selected != OXA_SUCCESS) return selected;
  return OxaWritePhyRegister16Ex(handle, 0, reg, value);
}

// ---------------------------------------------------------------------------
// Installation on the 10G boards

void _OxaVarnSetupEepromPhyOperations(OXA_ADAPTER_STRUCTURE* adapter, bool i2c) {
  using O = OXA_ADAPTER_OPERATIONS;
  OXA_ADAPTER_OPERATIONS& ops = adapter->Operations;
  _OxaSetOperation<&O::WritePhyEeprom8>(ops, _OxaCortinaWritePhyEeprom8);
  _OxaSetOperation<&O::WritePhyEepromImage>(ops, _OxaCortinaWritePhyEepromImage);
  _OxaSetOperation<&O::ReadPhyEeprom8>(ops, _OxaCortinaReadPhyEeprom8);
  _OxaSetOperation<&O::ReadPhyEepromImage>(ops, _OxaCortinaReadPhyEepromImage);
  _OxaSetOperation<&O::ErasePhyEeprom>(ops, _OxaCortinaErasePhyEeprom);
  _OxaSetOperation<&O::GetPhyFirmwareVersion>(ops, _OxaCortinaGetPhyFirmwareVersion);
  _OxaSetOperation<&O::GetPhyFirmwareVersionEx>(ops, _OxaCortinaGetPhyFirmwareVersionEx);
  _OxaSetOperation<&O::GetPhyFirmwareVersionString>(ops, _OxaCortinaGetPhyFirmwareVersionString);
  // On I2C the plain and the Ex register slots are both replaced, so the code above works with
  // either form.
  if (i2c) {
    _OxaSetOperation<&O::ReadPhyRegister16>(ops, _OxaCortinaReadPhyRegister16);
    _OxaSetOperation<&O::WritePhyRegister16>(ops, _OxaCortinaWritePhyRegister16);
    _OxaSetOperation<&O::ReadPhyRegister16Ex>(ops, _OxaCortinaReadI2CPhyRegister16Ex);
    _OxaSetOperation<&O::WritePhyRegister16Ex>(ops, _OxaCortinaWriteI2CPhyRegister16Ex);
    _OxaSetOperation<&O::GetPhyAddress>(ops, _OxaCortinaGetPhyAddress);
    _OxaSetOperation<&O::DetectPhyEeprom>(ops, _OxaCortinaDetectI2CPhyEeprom);
  } else {
    // The Ex slots and GetPhyAddress keep their entries on MDIO: the two register routines
    // installed here are themselves built on the Ex access.
    _OxaSetOperation<&O::ReadPhyRegister16>(ops, _OxaCortinaReadMdioPhyRegister16);
    _OxaSetOperation<&O::WritePhyRegister16>(ops, _OxaCortinaWriteMdioPhyRegister16);
    _OxaSetOperation<&O::DetectPhyEeprom>(ops, _OxaCortinaDetectMdioPhyEeprom);
  }
}
