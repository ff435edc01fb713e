// The 40G controller's I2C command engine and what the module reaches
// through it: words and bytes of I2C devices behind a port, the pluggable
// module's EEPROM (with the firmware's own I2C path on newer firmware), the
// module type, the board's PHY ID NVM; and the sideband register window.
#include <algorithm>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i_extphy.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// One register per port, four bytes apart: port 3 uses 0x881AC + 12 = 0x881B8 here and 0x881EC for
// the command. The port routines reject ports from 4 up because the address would leave the row.
constexpr std::uint32_t kI2cParameters = 0x881AC;  // + 4 x port
constexpr std::uint32_t kBitBang = 0x100;
// The same register carries the command and its answer: data in bits 0-15, the device's register
// in bits 16-23, the device field in bits 24-26, and the read, ready and error flags defined
// below.
constexpr std::uint32_t kI2cCommand = 0x881E0;     // + 4 x port
constexpr std::uint32_t kCommandRead = 1u << 27;
constexpr std::uint32_t kCommandReady = 1u << 29;
constexpr std::uint32_t kCommandError = 1u << 31;
// A hundred polls 100 microseconds apart give a command about 10 ms before it counts as timed out.
constexpr int kCommandPolls = 100;
constexpr std::uint32_t kCommandPollUs = 100;

constexpr std::uint32_t kSidebandCommand = 0xBE708;
// Holds the value to write or the value read; the command register beside it carries the address
// and the state.
constexpr std::uint32_t kSidebandData = 0xBE70C;
constexpr std::uint32_t kSidebandBusy = 1u << 31;
constexpr std::uint32_t kSidebandErrors = 3u << 18;
// A thousand polls at 10 microseconds, again about 10 ms for each wait. A full access waits twice.
constexpr int kSidebandPolls = 1000;
constexpr std::uint32_t kSidebandPollUs = 10;

constexpr std::uint8_t kModuleEeprom = 0xA0;
// Only bits 1-3 of the address reach the engine, so DeviceField turns 0xA8 into 4 << 24 =
// 0x04000000, while 0xA0 gives 0.
constexpr std::uint8_t kPhyIdNvm = 0xA8;
constexpr std::uint32_t kPhyIdNvmBytes = 256;
// Pause after each word of an image write; a full image of 128 words therefore spends at least
// 1.28 seconds waiting.
constexpr std::uint32_t kPhyIdNvmWordMs = 10;
constexpr std::uint8_t kI2cSelector = 2;

constexpr std::uint32_t kDebugEntry = 0x10000;
constexpr std::uint32_t kDebugError = 0x80;
constexpr std::uint32_t kDebugEeprom = 0x40000;
constexpr std::uint32_t kDebugInit = 0x200;

// The engine's device field: bits 1-3 of the 8-bit I2C address.
std::uint32_t DeviceField(std::uint8_t device) { return std::uint32_t{(device >> 1) & 7u} << 24; }

// Changes only the one bit and leaves the port's other parameters alone. It is best effort: no
// status comes back, and a port that stays in the wrong mode shows up only when the command fails.
void ClearBitBang(OXA_ADAPTER_HANDLE handle, std::uint32_t port) {
  std::uint32_t value = 0;
  if (OxaReadMacRegister32(handle, kI2cParameters + 4 * port, &value) == OXA_SUCCESS)
    (void)OxaWriteMacRegister32(handle, kI2cParameters + 4 * port, value & ~kBitBang);
}

// True when the caller already holds what keeps the firmware off the port.
bool CallerHolds(OXA_ADAPTER_HANDLE handle) {
  // Either ownership is enough, whichever one the operation would have taken itself. This lets a
  // read run inside a write without a second acquire and release.
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  return record->PhyInterfaceOwned != 0 || record->PhyFlashInfo.Owned != 0;
}

// Unless the caller holds it already, takes what keeps the firmware off the
// port (through acquire) and gives the port's lines to the engine; *taken
// says whether the caller gives it back.
OXA_STATUS TakeForEngine(OXA_ADAPTER_HANDLE handle, std::uint32_t port, OXA_STATUS (*acquire)(OXA_ADAPTER_HANDLE),
                         bool* taken) {
  *taken = false;
  // Nothing is done for a caller that holds ownership, not even clearing the bit-bang bit. Such a
  // caller has to hand the lines to the engine itself, as PhyIdNvmImage does.
  if (CallerHolds(handle)) return OXA_SUCCESS;
  const OXA_STATUS status = acquire(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugError, "ERROR: Failed to acquire PHY NVM ownership\n");
    return status;
  }
  *taken = true;
  // Done only after the ownership is held, since it changes how the port's lines are driven.
  ClearBitBang(handle, port);
  return OXA_SUCCESS;
}

// One command of the engine: written, waited for, read back; false result
// with the error bit set.
OXA_STATUS RunCommand(OXA_ADAPTER_HANDLE handle, std::uint32_t port, std::uint32_t command,
                      std::uint32_t* result, const char* error_message) {
  // The register is read once more after the wait because the wait routine does not hand back the
  // value it saw. Ready means finished, not successful, so the error bit is tested separately;
  // *result is meaningful only on success.
  OXA_STATUS status = OxaWriteMacRegister32(handle, kI2cCommand + 4 * port, command);
  if (status != OXA_SUCCESS) return status;
  status = _OxaFjelkWaitForI2CCommand(handle, port);
  if (status != OXA_SUCCESS) return status;
  status = OxaReadMacRegister32(handle, kI2cCommand + 4 * port, result);
  if (status != OXA_SUCCESS) return status;
  if (*result & kCommandError) {
    if (error_message != nullptr) OxaDebugPrint(kDebugError, "%s", error_message);
    return FJELK_OXA_I2C_FAILED;
  }
  return OXA_SUCCESS;
}

// Both conditions are needed: firmware major version 6 or later and this one MAC type. Everything
// else drives the engine's registers directly.
bool FirmwareI2c(OXA_ADAPTER_HANDLE handle) {
  const FJELK_HW* hw = _OxaFjelkHw(handle);
  return hw->aq.fw_maj_ver >= 6 && OxaGetAdapterStructure(handle)->MacType == FJELK_OXA_MAC_DERVOSK;
}

// The port behind the function's MDIO interface (the retimer boards' devices
// sit one port on).
std::uint8_t BytePort(OXA_ADAPTER_HANDLE handle) {
  // The result is not range-checked here. A function on port 3 of a retimer board gets 4, which
  // the users of this port reject as an invalid parameter.
  const FJELK_HW* hw = _OxaFjelkHw(handle);
  std::uint32_t port = hw->func_caps.mdio_port_num;
  if (FjelkDeviceInGroup(FJELK_DEVICES_JEBRO, OxaGetAdapterStructure(handle)->DeviceId)) ++port;
  return static_cast<std::uint8_t>(port);
}

// For a write *byte is the input; for a read it is set only when the command succeeds. The tools
// queue is held just for the one command and given back before the result is judged, so both
// outcomes release it.
OXA_STATUS FirmwareByte(OXA_ADAPTER_HANDLE handle, bool write, std::uint8_t device, std::uint8_t reg,
                        std::uint8_t* byte) {
  const OXA_STATUS acquired = _OxaFjelkAcquireToolsAq(handle, 1);
  if (acquired != OXA_SUCCESS) return acquired;
  FJELK_HW* hw = _OxaFjelkHw(handle);
  FJELK_STATUS sc = FJELK_SUCCESS;
  if (write) {
    sc = fjelk_aq_set_phy_register(hw, kI2cSelector, device & 7, false, false, 0, reg, *byte, nullptr);
  } else {
    std::uint32_t value = 0;
    sc = fjelk_aq_get_phy_register(hw, kI2cSelector, device & 7, false, false, 0, reg, &value, nullptr);
    if (sc == FJELK_SUCCESS) *byte = static_cast<std::uint8_t>(value);
  }
  (void)_OxaFjelkReleaseToolsAq(handle);
  if (sc == FJELK_SUCCESS) return OXA_SUCCESS;
  OxaDebugPrint(kDebugError, write ? "ERROR: can't write PHY register via AQ command.\n"
                                   : "ERROR: can't read PHY register via AQ command.\n");
  return FJELK_OXA_PHY_REGISTER_COMMAND_FAILED;
}

}  // namespace

// Success means only that the engine has finished; the caller still has to look at the error bit.
// A failed register read ends the wait at once, and the timeout has its own status so it can be
// told from a refused command.
OXA_STATUS _OxaFjelkWaitForI2CCommand(OXA_ADAPTER_HANDLE handle, std::uint32_t port) {
  for (int i = 0; i < kCommandPolls; ++i) {
    std::uint32_t value = 0;
    const OXA_STATUS status = OxaReadMacRegister32(handle, kI2cCommand + 4 * port, &value);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugError, "Can't read data from I2C register.\n");
      return status;
    }
    if (value & kCommandReady) return OXA_SUCCESS;
    OxaDelayMicroseconds(kCommandPollUs);
  }
  return FJELK_OXA_I2C_TIMEOUT;
}

// Returns two consecutive bytes, the one at reg in the low half. For port 1, device 0xA8 and
// register 0x10 the command is 0x00100000 | 0x04000000 | 0x08000000 = 0x0C100000, written to
// 0x881E4. *word is left untouched on failure.
OXA_STATUS _OxaFjelkReadI2CWordByMdioPort(OXA_ADAPTER_HANDLE handle, std::uint8_t port, std::uint8_t device,
                                          std::uint8_t reg, std::uint16_t* word) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaFjelkReadI2CWordByMdioPort");
  if (port >= 4) {
    OxaDebugPrint(kDebugError, "Invalid port number\n");
    return OXA_INVALID_PARAMETER;
  }
  if (word == nullptr) return OXA_INVALID_PARAMETER;
  bool take = false;
  // The port has been checked before this point because taking the lines already uses it to form a
  // register address. Reads take the flash ownership, writes the interface ownership.
  const OXA_STATUS taken = TakeForEngine(handle, port, OxaAcquirePhyFlashOwnership, &take);
  if (taken != OXA_SUCCESS) return taken;
  std::uint32_t result = 0;
  const OXA_STATUS status = RunCommand(handle, port, std::uint32_t{reg} << 16 | DeviceField(device) | kCommandRead,
                                       &result, "Can't read command to I2C (error on CMD CSR).\n");
  if (status == OXA_SUCCESS) *word = static_cast<std::uint16_t>(result & 0xFFFF);
  // Given back only if it was taken here, and on failure as well. The release status is dropped so
  // that the caller sees the outcome of the read.
  if (take) (void)OxaReleasePhyFlashOwnership(handle);
  return status;
}

// The counterpart of the word read, with the data in the low 16 bits and the read flag left clear.
// It does not wait for the device to store the word, so a caller writing several in a row has to
// pace them, as PhyIdNvmImage does.
OXA_STATUS _OxaFjelkWriteI2CWordByMdioPort(OXA_ADAPTER_HANDLE handle, std::uint8_t port, std::uint8_t device,
                                           std::uint8_t reg, std::uint16_t word) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaFjelkWriteI2CWordByMdioPort");
  if (port >= 4) {
    OxaDebugPrint(kDebugError, "Invalid port number\n");
    return OXA_INVALID_PARAMETER;
  }
  bool take = false;
  const OXA_STATUS taken = TakeForEngine(handle, port, OxaAcquirePhyInterfaceOwnership, &take);
  if (taken != OXA_SUCCESS) return taken;
  std::uint32_t result = 0;
  const OXA_STATUS status = RunCommand(handle, port, std::uint32_t{reg} << 16 | DeviceField(device) | word,
                                       &result, "Can't write command to I2C (error on CMD CSR).\n");
  if (take) (void)OxaReleasePhyInterfaceOwnership(handle);
  return status;
}

// Reads a whole word and keeps its low half, which belongs to reg itself for even and odd
// registers alike. The byte that follows is discarded.
OXA_STATUS _OxaFjelkReadI2CByteByMdioPort(OXA_ADAPTER_HANDLE handle, std::uint8_t port, std::uint8_t device,
                                          std::uint8_t reg, std::uint8_t* byte) {
  if (byte == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t word = 0;
  const OXA_STATUS status = _OxaFjelkReadI2CWordByMdioPort(handle, port, device, reg, &word);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugEeprom, "ERROR: Unable to read data.\n");
    return status;
  }
  *byte = static_cast<std::uint8_t>(word & 0xFF);
  return OXA_SUCCESS;
}

// A byte is written as the word at the even register with the other byte kept.
OXA_STATUS _OxaFjelkWriteI2CByteByMdioPort(OXA_ADAPTER_HANDLE handle, std::uint8_t port, std::uint8_t device,
                                           std::uint8_t reg, std::uint8_t byte) {
  // Clearing bit 0 finds the word that contains the byte: registers 4 and 5 both use the word at
  // 4.
  const auto even = static_cast<std::uint8_t>(reg & ~1u);
  std::uint16_t word = 0;
  OXA_STATUS status = _OxaFjelkReadI2CWordByMdioPort(handle, port, device, even, &word);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugEeprom, "ERROR: Unable to read data.\n");
    return status;
  }
  // With the word 0x1234 and the new byte 0xAB, register 5 gives 0xAB34 and register 4 gives
  // 0x12AB.
  word = (reg & 1) ? static_cast<std::uint16_t>((word & 0x00FF) | byte << 8)
                   : static_cast<std::uint16_t>((word & 0xFF00) | byte);
  // The read above and this write each take and return ownership on their own unless the caller
  // already holds it, so a caller that needs both under one ownership has to acquire it first.
  status = _OxaFjelkWriteI2CWordByMdioPort(handle, port, device, even, word);
  if (status != OXA_SUCCESS) OxaDebugPrint(kDebugEeprom, "ERROR: Unable to write data.\n");
  return status;
}

OXA_STATUS _OxaFjelkReadI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t device, std::uint8_t reg,
                                std::uint8_t* byte) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaFjelkReadI2CByte");
  // Checked before the path is chosen, because FirmwareByte stores through the pointer without a
  // check of its own.
  if (byte == nullptr) return OXA_INVALID_PARAMETER;
  if (FirmwareI2c(handle)) return FirmwareByte(handle, false, device, reg, byte);
  return _OxaFjelkReadI2CByteByMdioPort(handle, BytePort(handle), device, reg, byte);
}

// Unlike _OxaFjelkWriteI2CByteByMdioPort this does not round the register down to an even one: the
// word written starts at reg and takes in the byte after it, which is read first so that it can be
// put back.
OXA_STATUS _OxaFjelkWriteI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t device, std::uint8_t reg,
                                 std::uint8_t byte) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaFjelkWriteI2CByte");
  if (FirmwareI2c(handle)) return FirmwareByte(handle, true, device, reg, &byte);
  const std::uint8_t port = BytePort(handle);
  // Has to come before TakeForEngine, which would otherwise clear a bit in a register beyond the
  // four ports.
  if (port >= 4) {
    OxaDebugPrint(kDebugError, "Invalid port number\n");
    return OXA_INVALID_PARAMETER;
  }
  bool take = false;
  const OXA_STATUS taken = TakeForEngine(handle, port, OxaAcquirePhyInterfaceOwnership, &take);
  if (taken != OXA_SUCCESS) return taken;
  // The engine writes two bytes: the one after the register goes back as it was.
  std::uint8_t next = 0;
  std::uint32_t command = 0;
  // Runs while the ownership is held, so that the byte is fetched and put back under the same
  // hold. If it cannot be read, nothing is written.
  OXA_STATUS status = OxaReadI2CByte(handle, device, static_cast<std::uint8_t>(reg + 1), &next);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugError, "Can't read next byte from eeprom.\n");
  } else if ((status = OxaReadMacRegister32(handle, kI2cCommand + 4u * port, &command)) != OXA_SUCCESS) {
    OxaDebugPrint(kDebugError, "Can't read from I2C register.\n");
  } else {
    // The top four bits go back as read, and the lower 28 are rebuilt. That also clears the read
    // flag left by the preceding read, without which this would be another read. Register 0x7F,
    // byte 0x55, next byte 0x12 and device 0xA0 give 0x007F1255 in those bits.
    command = (command & ~0x0FFFFFFFu) | byte | std::uint32_t{next} << 8 | std::uint32_t{reg} << 16 | DeviceField(device);
    // A refused command is a failed write too, not only a failed register write.
    std::uint32_t result = 0;
    // No message is passed because the line below prints one that names the register, for every
    // kind of failure.
    status = RunCommand(handle, port, command, &result, nullptr);
    if (status != OXA_SUCCESS) OxaDebugPrint(kDebugError, "Can't write data to I2C eeprom at address %d.\n", int{reg});
  }
  if (take) (void)OxaReleasePhyInterfaceOwnership(handle);
  return status;
}

// The offset is 8 bits wide, so only the 256 bytes visible at this device address can be reached;
// nothing here selects a page.
OXA_STATUS _OxaFjelkReadI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t* byte) {
  return _OxaFjelkReadI2CByte(handle, kModuleEeprom, offset, byte);
}

OXA_STATUS _OxaFjelkWriteI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t byte) {
  return _OxaFjelkWriteI2CByte(handle, kModuleEeprom, offset, byte);
}

// ---------------------------------------------------------------------------
// Module type

namespace {
// Link types that settle the answer without touching the module. The two lists share no value; a
// type in neither, such as 5, is decided by the module's identifier byte.
constexpr std::uint8_t kPluggableTypes[] = {1, 2, 3, 4, 12, 13, 20, 21, 25, 26, 27, 28, 29, 30, 31, 33, 34, 35};
constexpr std::uint8_t kFixedTypes[] = {10, 11, 17, 18, 19, 22, 23, 24, 32, 36, 48, 49};
// Compared with byte 0 of the module's EEPROM, not with the link type.
constexpr std::uint8_t kQsfpIdentifiers[] = {0x03, 0x0C, 0x0D};

// The length is deduced from the array, so a list can grow without a count to update. The value is
// compared at its full 32 bits, so one above 255 matches nothing.
template <std::size_t N>
bool In(const std::uint8_t (&list)[N], std::uint32_t value) {
  for (std::uint8_t v : list)
    if (v == value) return true;
  return false;
}
}  // namespace

// Asks the firmware for the link type first and reads the module only when that is not conclusive.
// Every failure on the way is reported as the unknown type, so a caller cannot tell an unreadable
// module from an unrecognised one.
std::uint32_t _OxaFjelkGetSfpType(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaFjelkGetSfpType");
  if (_OxaFjelkAcquireToolsAq(handle, 1) != OXA_SUCCESS) return FJELK_MODULE_TYPE_UNKNOWN;
  FJELK_LINK_INFO info{};
  const FJELK_STATUS sc = fjelk_aq_get_link_info(_OxaFjelkHw(handle), false, &info, nullptr);
  (void)_OxaFjelkReleaseToolsAq(handle);
  if (sc != FJELK_SUCCESS) return FJELK_MODULE_TYPE_UNKNOWN;
  // The tools queue has been released by now, which matters for the EEPROM read below: on newer
  // firmware that read may take the queue for itself.
  if (In(kPluggableTypes, info.phy_type)) return FJELK_MODULE_TYPE_PLUGGABLE;
  if (In(kFixedTypes, info.phy_type)) return FJELK_MODULE_TYPE_FIXED;
  std::uint8_t identifier = 0;
  if (OxaReadI2CEeprom8(handle, 0, &identifier) != OXA_SUCCESS) return FJELK_MODULE_TYPE_UNKNOWN;
  return In(kQsfpIdentifiers, identifier) ? FJELK_MODULE_TYPE_QSFP : FJELK_MODULE_TYPE_UNKNOWN;
}

// ---------------------------------------------------------------------------
// Sideband register window

OXA_STATUS _OxaFjelkWaitForSbGemdrak(OXA_ADAPTER_HANDLE handle, std::uint32_t* command) {
  for (int i = 0; i < kSidebandPolls; ++i) {
    const OXA_STATUS status = OxaReadMacRegister32(handle, kSidebandCommand, command);
    if (status != OXA_SUCCESS) return status;
    if ((*command & kSidebandBusy) == 0) return OXA_SUCCESS;
    OxaDelayMicroseconds(kSidebandPollUs);
  }
  OxaDebugPrint(kDebugError, "ERROR: timeout on SB GEMDRAK\n");
  return FJELK_OXA_SIDEBAND_FAILED;
}

namespace {

OXA_STATUS Sideband(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t target, bool write,
                    std::uint32_t* value) {
  // These limits keep the fields of the command apart: 16 bits of offset, and a target in bits
  // 28-30 that cannot spill into the busy bit.
  if (offset >= 0x10000 || target >= 8 || value == nullptr) return OXA_INVALID_PARAMETER;
  // Offset 0x1234 on an odd port with target 2 gives 0x1234 | 0x10000 | 0x20000000 = 0x20011234.
  // Only the lowest bit of the port number is used.
  const std::uint32_t command =
      offset | std::uint32_t{_OxaFjelkHw(handle)->port & 1u} << 16 | target << 28;
  std::uint32_t state = 0;
  // The window may still be working on an earlier access, and a new command must not overwrite it.
  OXA_STATUS status = _OxaFjelkWaitForSbGemdrak(handle, &state);
  if (status != OXA_SUCCESS) return status;
  status = OxaWriteMacRegister32(handle, kSidebandCommand, command);
  // The command word is the same for both directions; a write differs by following it with the
  // data register.
  if (status == OXA_SUCCESS && write) status = OxaWriteMacRegister32(handle, kSidebandData, *value);
  if (status != OXA_SUCCESS) return status;
  // The second wait covers this access itself and brings back the state whose bits 18 and 19
  // report an error.
  status = _OxaFjelkWaitForSbGemdrak(handle, &state);
  if (status != OXA_SUCCESS) return status;
  if (state & kSidebandErrors) {
    OxaDebugPrint(kDebugError, write ? "ERROR: register write through SB GEMDRAK failed"
                                     : "ERROR: register read through SB GEMDRAK failed");
    return FJELK_OXA_SIDEBAND_FAILED;
  }
  // The data register is read only once the window is idle and free of errors, so a failed read
  // leaves the caller's value as it was.
  return write ? OXA_SUCCESS : OxaReadMacRegister32(handle, kSidebandData, value);
}

}  // namespace

OXA_STATUS _OxaFjelkReadSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t target,
                                          std::uint32_t* value) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaFjelkReadSbGemdrakRegister");
  return Sideband(handle, offset, target, false, value);
}

OXA_STATUS _OxaFjelkWriteSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t target,
                                           std::uint32_t value) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaFjelkWriteSbGemdrakRegister");
  // The address of the by-value parameter is passed so that both directions share one routine; on
  // a write the value is only read.
  return Sideband(handle, offset, target, true, &value);
}

// ---------------------------------------------------------------------------
// PHY ID NVM

OXA_STATUS _OxaFjelkGetPhyIdNvmConfiguration(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaFjelkGetPhyIdNvmConfiguration");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // Cleared before the MAC check so that an early return cannot leave a yes from an earlier probe.
  record->PhyIdNvmSupported = 0;
  if (record->MacType != FJELK_OXA_MAC_ROSKIM) {
    OxaDebugPrint(kDebugEeprom, "INFO: Skip getting PHY ID NVMR configuration for this device.\n");
    return OXA_INVALID_PARAMETER;
  }
  record->PhyIdNvmI2cAddress = kPhyIdNvm;
  record->PhyIdNvmSize = kPhyIdNvmBytes;
  record->PhyIdNvmSupported = 1;
  // Port 1 is tried before port 3 and the first one that answers wins. A successful read of byte 0
  // is enough; its value is not examined.
  for (const std::uint8_t port : {std::uint8_t{1}, std::uint8_t{3}}) {
    // The port that answered stays in the record, and the byte and image routines take it from
    // there. After an unsuccessful probe it holds 3, which means nothing without the supported
    // flag.
    record->PhyIdNvmPort = port;
    std::uint8_t byte = 0;
    if (_OxaFjelkReadI2CByteByMdioPort(handle, port, kPhyIdNvm, 0, &byte) == OXA_SUCCESS) {
      OxaDebugPrint(kDebugEeprom, port == 1 ? "INFO: PHY ID NVM detected on port 1.\n"
                                            : "INFO: PHY ID NVM detected on port 3.\n");
      return OXA_SUCCESS;
    }
  }
  record->PhyIdNvmSupported = 0;
  OxaDebugPrint(kDebugEeprom, "INFO: PHY ID NVM not detected.\n");
  return OXA_SUCCESS;
}

// Probes again on every call, which costs I2C traffic and rewrites the port in the record. On a
// MAC type that is not probed the flag has been cleared, so the answer is FALSE.
BOOLEAN _OxaFjelkIsPhyIdNvmSupported(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaFjelkIsPhyIdNvmSupported");
  if (_OxaFjelkGetPhyIdNvmConfiguration(handle) != OXA_SUCCESS)
    OxaDebugPrint(kDebugInit, "ERROR: Unable to get OCP Phy Id Configuration\n");
  return OxaGetAdapterStructure(handle)->PhyIdNvmSupported != 0 ? TRUE : FALSE;
}

// Offsets past the NVM's 256 bytes would wrap onto its first ones.
OXA_STATUS _OxaFjelkReadPhyIdNvm8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* byte) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaFjelkReadPhyIdNvm8");
  if (offset >= kPhyIdNvmBytes || byte == nullptr) return OXA_INVALID_PARAMETER;
  // Relies on an earlier probe having set PhyIdNvmPort; nothing here checks the supported flag.
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  const OXA_STATUS status = _OxaFjelkReadI2CByteByMdioPort(handle, record->PhyIdNvmPort, kPhyIdNvm,
                                                           static_cast<std::uint8_t>(offset), byte);
  if (status != OXA_SUCCESS) OxaDebugPrint(kDebugEeprom, "ERROR: Phy Id NVM byte read failed.\n");
  return status;
}

OXA_STATUS _OxaFjelkWritePhyIdNvm8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t byte) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaFjelkWritePhyIdNvm8");
  if (offset >= kPhyIdNvmBytes) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // Goes through the word at the even offset, so each byte written costs one word read and one
  // word write. For whole images PhyIdNvmImage writes the words directly.
  const OXA_STATUS status = _OxaFjelkWriteI2CByteByMdioPort(handle, record->PhyIdNvmPort, kPhyIdNvm,
                                                            static_cast<std::uint8_t>(offset), byte);
  if (status != OXA_SUCCESS) OxaDebugPrint(kDebugEeprom, "ERROR: Phy Id NVM byte write failed.\n");
  return status;
}

namespace {

// Whole-image access, one word per two bytes (low byte at the even offset).
OXA_STATUS PhyIdNvmImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t length,
                         OXA_FLASH_PROGRESS_CALLBACK progress, bool write) {
  // Only whole words are moved, so an odd length is refused. A length of 0 is accepted and
  // succeeds without moving anything, and since the loop body never runs the division by length is
  // not reached.
  if (buffer == nullptr || length % 2 != 0 || length > kPhyIdNvmBytes) return OXA_INVALID_PARAMETER;
  // A caller's ownership is left to the caller.
  const bool take = OxaGetAdapterStructure(handle)->PhyFlashInfo.Owned == 0;
  // Holding the flash ownership across the loop spares the word routines from taking and returning
  // it for every word.
  OXA_STATUS status = take ? OxaAcquirePhyFlashOwnership(handle) : OXA_SUCCESS;
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugError, "ERROR: Failed to acquire PHY NVM ownership\n");
    return status;
  }
  const std::uint8_t port = OxaGetAdapterStructure(handle)->PhyIdNvmPort;
  // The word routines skip this step when ownership is already held, so it has to be done once
  // here.
  ClearBitBang(handle, port);
  // Every tenth of the length, on a word boundary.
  const std::uint32_t step = std::max<std::uint32_t>(2, (length / 10 + 1) & ~1u);
  for (std::uint32_t i = 0; i < length; i += 2) {
    const auto reg = static_cast<std::uint8_t>(i);
    if (write) {
      status = _OxaFjelkWriteI2CWordByMdioPort(handle, port, kPhyIdNvm, reg,
                                               static_cast<std::uint16_t>(buffer[i] | buffer[i + 1] << 8));
      OxaDelayMilliseconds(kPhyIdNvmWordMs);
    } else {
      std::uint16_t word = 0;
      status = _OxaFjelkReadI2CWordByMdioPort(handle, port, kPhyIdNvm, reg, &word);
      if (status == OXA_SUCCESS) {
        // The word 0x1234 is stored as 34 12, the order in which the write branch puts words
        // together, so an image read can be written back unchanged.
        buffer[i] = static_cast<std::uint8_t>(word & 0xFF);
        buffer[i + 1] = static_cast<std::uint8_t>(word >> 8);
      }
    }
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugEeprom, "ERROR: Phy Id NVM byte read failed.\n");
      // Leaves the loop rather than returning, so that the ownership is still given back. Words
      // already transferred stay in the buffer or in the NVM.
      break;
    }
    // Reported after the word has been moved, but computed from its starting offset: a full image
    // gives 0, 10, 20 and so on up to 91. The value 100 is not reported from here.
    if (progress != nullptr && i % step == 0) progress(i * 100 / length);
  }
  if (take) (void)OxaReleasePhyFlashOwnership(handle);
  return status;
}

}  // namespace

OXA_STATUS _OxaFjelkReadPhyIdNvmImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t length,
                                      OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaFjelkReadPhyIdNvmImage");
  return PhyIdNvmImage(handle, buffer, length, progress, false);
}

// Needs the same earlier probe as the byte routines. The words are not read back for comparison,
// so a caller that wants proof has to read the image again.
OXA_STATUS _OxaFjelkWritePhyIdNvmImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t length,
                                       OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaFjelkWritePhyIdNvmImage");
  return PhyIdNvmImage(handle, buffer, length, progress, true);
}
