/*
 * Performs small hardware operations of the adapter and hooks them into its operation table. I2C,
 * sideband and NVM configuration calls go through shared helpers steered by a write flag or a
 * variant. Admin queue commands are bracketed by taking and releasing the tools queue, and the NVM
 * configuration commands also hold flash ownership inside that bracket. Sideband access is opened
 * through an enable register instead, while the interrupt switch works on PCI configuration space
 * and a MAC register. The set-up function at the end picks the slots to fill from the flags stored
 * in the record.
 */
#include "sdk/oxa/adapters/module7/norl_i_misc.h"

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_common_more.h"
#include "sdk/oxa/adapters/module7/norl_eeprom.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_mac.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Goes with __LINE__ into the handle check and the located debug print, so keep it in step with
// the file's name.
constexpr const char kSource[] = "norl_i_misc.cpp";
constexpr std::uint32_t kDebugI2c = 0x10000;
constexpr std::uint32_t kDebugI2cError = 0x100;
// Combines 0x800000, 0x10000 and 0x80, so it shares bits with kDebugAltRam and kDebugEntry.
constexpr std::uint32_t kDebugSideband = 0x810080;
constexpr std::uint32_t kDebugAltRamSize = 0x1;
constexpr std::uint32_t kDebugAltRam = 0x800000;
constexpr std::uint32_t kDebugFlashOwnership = 0x80000;
constexpr std::uint32_t kDebugEntry = 0x10000;

// The port record the port-addressed commands use (the function's first).
NORL_PORT_INFO* FunctionPort(NORL_HW* hw) { return hw != nullptr ? hw->port_info : nullptr; }

// The link topology handle of the I2C commands for the function's port.
void TopologyHandle(NORL_HW* hw, std::uint8_t* topology) {
  // A missing port record is no error here: the first byte falls back to 0 and the other five are
  // fixed. The array must hold at least six bytes.
  const NORL_PORT_INFO* port = FunctionPort(hw);
  topology[0] = port != nullptr ? port->virt_port : 0;
  topology[1] = 1;
  topology[2] = 0x26;
  topology[3] = 0;
  topology[4] = 0;
  topology[5] = 0;
}

// One I2C byte either way; read: byte is filled (0 when the command failed).
OXA_STATUS I2cByte(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t device_address, std::uint8_t* byte,
                   bool write) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr) return OXA_INVALID_PARAMETER;
  NORL_HW* hw = &family->hw;
  // The tools queue is taken even while the admin queue is set up: an opened
  // adapter holds no reference on it, so in ring mode its registers have been
  // given back and a command sent without taking it would go unanswered.
  const OXA_STATUS taken = _OxaNorlAcquireToolsAq(handle);
  // Both early exits come before anything needs giving back, and they leave a read's output byte
  // untouched, unlike a failed command, which sets it to 0.
  if (taken != OXA_SUCCESS) return taken;
  const NORL_PORT_INFO* port = FunctionPort(hw);
  if (!write) {
    OxaDebugPrint(kDebugI2c, "%s lport:%X\n", "_OxaNorlReadI2CByte", port != nullptr ? port->virt_port : 0u);
  }
  NORL_STATUS status = NORL_SUCCESS;
  // The command works on a local copy, so the caller's byte is written in one place, once the
  // outcome is known.
  std::uint8_t data = write ? *byte : 0;
  // With topology addressing the device address goes out unchanged; the small values treated as
  // pages in the other branch get no such meaning here.
  if (family->i2c_topology_mode) {
    std::uint8_t topology[NORL_LINK_TOPO_BYTES];
    TopologyHandle(hw, topology);
    status = write ? norl_aq_write_i2c(hw, topology, device_address, offset, NORL_I2C_WRITE_SIZE, &data, nullptr)
                   : norl_aq_read_i2c(hw, topology, device_address, offset, NORL_I2C_READ_SIZE, &data, nullptr);
  } else {
    // Device addresses up to 4 name a page of the module EEPROM.
    std::uint16_t page = 0;
    std::uint16_t bank = 0;
    std::uint16_t device = device_address;
    // For example, device address 2 with offset 0x10 becomes device 0xA0, page 2, bank 1, offset
    // 0x10, while 0xA2 is sent as it is with page and bank 0. Address 0 also takes this path and
    // gives page 0 with bank 1.
    if (device_address <= NORL_I2C_PAGE_LIMIT) {
      page = device_address;
      bank = 1;
      device = NORL_MODULE_EEPROM_ADDRESS;
    }
    // One command serves both directions here: the length is one byte and write selects the
    // direction.
    status = norl_aq_sff_eeprom(hw, 0, device, offset, page, bank, &data, 1, write, nullptr);
  }
  OXA_STATUS result = OXA_SUCCESS;
  if (status != NORL_SUCCESS) {
    // Whatever a failed command left in the buffer is dropped, so a caller who overlooks the
    // status reads 0 and not a stray value.
    data = 0;
    OxaDebugPrint(kDebugI2cError, write ? "ERROR: can't write PHY register via AQ command.\n"
                                        : "ERROR: can't read PHY register via AQ command.\n");
    result = NORL_OXA_AQ_COMMAND_FAILED;
  }
  if (!write) *byte = data;
  (void)_OxaNorlReleaseToolsAq(handle);
  // The release's own status is dropped: the caller gets the command's result, and the queue is
  // given back after a failed command too.
  return result;
}

// Makes the sideband targets reachable: the low byte of the enable register must read 0xFF.
OXA_STATUS EnableSideband(OXA_ADAPTER_HANDLE handle) {
  // Starting at 0 makes a read that fills nothing count as not enabled, which leads to the write
  // below.
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, NORL_SB_ACCESS_ENABLE, &value);
  // The write is made only when needed: a register reading 0x1FF, for instance, already has 0xFF
  // in its low byte and is left alone.
  if ((value & 0xFF) != 0xFF) {
    (void)OxaWriteMacRegister32(handle, NORL_SB_ACCESS_ENABLE, 0xFF);
    // The read-back starts from 0 again, so a read that fills nothing ends in the failure below.
    value = 0;
    (void)OxaReadMacRegister32(handle, NORL_SB_ACCESS_ENABLE, &value);
  }
  // The status of the write is not looked at; the value read back decides whether access is open.
  if ((value & 0xFF) != 0xFF) {
    OxaDebugPrint(kDebugSideband, "Could not enable RW to SB_GEMDRAK targets!");
    return NORL_OXA_GEMDRAK_ACCESS_FAILED;
  }
  return OXA_SUCCESS;
}

// Shared path of sideband reads and writes: it checks the arguments, opens access and sends one
// message. The destination must be 0 to 15, and value may not be null in either direction. On
// failure *value keeps what it held.
OXA_STATUS SidebandAccess(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t destination,
                          std::uint32_t* value, bool write) {
  if (destination >= NORL_SB_DESTINATIONS || value == nullptr) return OXA_INVALID_PARAMETER;
  NORL_HW* hw = _OxaNorlHw(handle);
  if (hw == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS enabled = EnableSideband(handle);
  if (enabled != OXA_SUCCESS) return enabled;
  NORL_SBQ_MSG_INPUT message{};
  message.dest_dev = static_cast<std::uint8_t>(destination);
  message.opcode = write ? NORL_SBQ_MSG_WRITE : NORL_SBQ_MSG_READ;
  // The 32-bit address travels in two parts: 0x00123456 gives the low part 0x3456 and the high
  // part 0x0012.
  message.msg_addr_low = static_cast<std::uint16_t>(address);
  message.msg_addr_high = address >> 16;
  message.data = write ? *value : 0;
  if (norl_sbq_rw_reg(hw, &message) != NORL_SUCCESS) {
    OxaDebugPrint(kDebugSideband, "Error reading from SB GEMDRAK");
    return NORL_OXA_GEMDRAK_ACCESS_FAILED;
  }
  // The message is input and output at once: after a read its data field holds the register's
  // value.
  if (!write) *value = message.data;
  return OXA_SUCCESS;
}

// The alternate RAM's size through the adapter layer; failed: the caller's code.
OXA_STATUS AltRamSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size, OXA_STATUS failed) {
  *size = 0;
  // The caller supplies the failure code, so alternate RAM reads and writes each report their own
  // and not the layer's status.
  if (OxaGetAltRamSize(handle, size) != OXA_SUCCESS) {
    OxaDebugPrint(kDebugAltRamSize, "Failed to get AltRam size\n");
    return failed;
  }
  return OXA_SUCCESS;
}

// The line comes from the calling stub, so the log entry points at the function that was called
// and not at this helper.
OXA_STATUS PhyNotReachable(std::int32_t line) {
  OxaDebugPrintWithLocation(OXA_DEBUG_ALL, kSource, line, "Cannot access PHY, function is not implemented\n");
  return NORL_OXA_NOT_IMPLEMENTED;
}

// Takes the flash ownership for the NVM configuration commands unless the
// adapter already holds it; taken tells whether it must be given back.
OXA_STATUS TakeOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN write, bool* taken) {
  *taken = false;
  // Ownership held since before the call is used as it is: taken stays false, so GiveOwnership
  // leaves it to its holder. The handle must have a family record.
  if (_OxaNorlFamily(handle)->flash_ownership_held) return OXA_SUCCESS;
  const OXA_STATUS status = OxaAcquireFlashOwnership(handle, write);
  // On failure taken is still false, and the caller has nothing to give back.
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlashOwnership, "ERROR: Failed to acquire flash ownership\n");
    return status;
  }
  *taken = true;
  return OXA_SUCCESS;
}

// Counterpart of TakeOwnership: pass the flag it set, after the command and before the tools queue
// is released.
void GiveOwnership(OXA_ADAPTER_HANDLE handle, bool taken) {
  if (!taken) return;
  (void)OxaReleaseFlashOwnership(handle);
  OxaDebugPrint(kDebugFlashOwnership, "Releasing FLASH ownership\n");
}

}  // namespace

// ---- I2C and module EEPROM ----

OXA_STATUS _OxaNorlReadI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t device_address,
                               std::uint8_t* byte) {
  // The helper stores through this pointer in its read path, even after a failed command, so null
  // is refused first.
  if (byte == nullptr) return OXA_INVALID_PARAMETER;
  return I2cByte(handle, offset, device_address, byte, false);
}

OXA_STATUS _OxaNorlWriteI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t device_address,
                                std::uint8_t value) {
  // The helper takes a pointer in both directions; for a write it gets the address of this
  // parameter and only reads from it.
  return I2cByte(handle, offset, device_address, &value, true);
}

OXA_STATUS _OxaNorlReadI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t* byte) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaNorlReadI2CEeprom8");
  // 0xA0 lies above the page limit of 4, so outside topology mode the access goes out with page
  // and bank 0.
  return _OxaNorlReadI2CByte(handle, offset, NORL_MODULE_EEPROM_ADDRESS, byte);
}

OXA_STATUS _OxaNorlWriteI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t value) {
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", "_OxaNorlWriteI2CEeprom8");
  // Takes the same route as the EEPROM read, again with page and bank 0 outside topology mode.
  return _OxaNorlWriteI2CByte(handle, offset, NORL_MODULE_EEPROM_ADDRESS, value);
}

// ---- sideband registers ----

OXA_STATUS _OxaNorlReadSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                                         std::uint32_t destination, std::uint32_t* value) {
  // A null value pointer is refused in the shared path.
  return SidebandAccess(handle, address, destination, value, false);
}

OXA_STATUS _OxaNorlWriteSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                                          std::uint32_t destination, std::uint32_t value) {
  // value is this function's own copy, so its address can go to the shared path, which needs a
  // pointer for writes as well.
  return SidebandAccess(handle, address, destination, &value, true);
}

// ---- alternate RAM ----

OXA_STATUS _OxaNorlGetAltRamSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  (void)handle;
  // The size is a constant, so answering needs neither the handle nor the tools queue.
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  *size = NORL_ALT_RAM_SIZE;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlReadAltRam32(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t size = 0;
  const OXA_STATUS sized = AltRamSize(handle, &size, NORL_OXA_ALT_RAM_READ_FAILED);
  if (sized != OXA_SUCCESS) return sized;
  // Valid addresses run from 0 to size - 1, so one equal to size is refused. The check comes
  // before the queue is taken, so this exit has nothing to release.
  if (address >= size) {
    OxaDebugPrint(kDebugAltRam, "_OxaNorlReadAltRam32: address: %x is beyond AltRAM size\n", address);
    return NORL_OXA_ALT_RAM_READ_FAILED;
  }
  const OXA_STATUS taken = _OxaNorlAcquireToolsAq(handle);
  if (taken != OXA_SUCCESS) return taken;
  OXA_STATUS result = OXA_SUCCESS;
  // A failed command is recorded and not returned at once, so that the release below still runs.
  if (norl_aq_alternate_read(_OxaNorlHw(handle), address, value, 0xFFFFFFFFu, nullptr) != NORL_SUCCESS) {
    OxaDebugPrint(kDebugAltRam, "_OxaNorlReadAltRam32: read failed at address: %x\n", address);
    result = NORL_OXA_ALT_RAM_READ_FAILED;
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return result;
}

// Mirrors the read, with the write's own failure code for the size query, the range check and the
// command. A failure to take the tools queue is passed on unchanged.
OXA_STATUS _OxaNorlWriteAltRam32(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t value) {
  std::uint32_t size = 0;
  const OXA_STATUS sized = AltRamSize(handle, &size, NORL_OXA_ALT_RAM_WRITE_FAILED);
  if (sized != OXA_SUCCESS) return sized;
  if (address >= size) {
    OxaDebugPrint(kDebugAltRam, "_OxaNorlWriteAltRam32: address: %x is beyond AltRAM size\n", address);
    return NORL_OXA_ALT_RAM_WRITE_FAILED;
  }
  const OXA_STATUS taken = _OxaNorlAcquireToolsAq(handle);
  if (taken != OXA_SUCCESS) return taken;
  OXA_STATUS result = OXA_SUCCESS;
  if (norl_aq_alternate_write(_OxaNorlHw(handle), address, value, 0xFFFFFFFFu, 0) != NORL_SUCCESS) {
    OxaDebugPrint(kDebugAltRam, "_OxaNorlWriteAltRam32: write failed at address: %x\n", address);
    result = NORL_OXA_ALT_RAM_WRITE_FAILED;
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return result;
}

// ---- PHY registers ----

OXA_STATUS _OxaNorlReadPhyRegister16(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint16_t*) {
  // The stub uses neither the handle nor the value pointer, so the caller's output stays unset.
  return PhyNotReachable(__LINE__);
}
OXA_STATUS _OxaNorlReadPhyRegister16Ex(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t, std::uint16_t*) {
  return PhyNotReachable(__LINE__);
}
OXA_STATUS _OxaNorlWritePhyRegister16(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint16_t) {
  // Writes are refused in the same way, and the value goes nowhere.
  return PhyNotReachable(__LINE__);
}
OXA_STATUS _OxaNorlWritePhyRegister16Ex(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t, std::uint16_t) {
  return PhyNotReachable(__LINE__);
}

// ---- identification LED ----

OXA_STATUS _OxaNorlBlinkAdapterLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t seconds, std::uint32_t ignored) {
  (void)ignored;
  // A bad handle gets its own code, distinct from a missing port record, which is reported as an
  // unavailable resource.
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return NORL_OXA_INVALID_HANDLE;
  NORL_HW* hw = _OxaNorlHw(handle);
  NORL_PORT_INFO* port = FunctionPort(hw);
  // Covers a missing hardware record as well as one without a port, since FunctionPort returns
  // null for either.
  if (port == nullptr) {
    OxaDebugPrint(kDebugEntry, "Cannot access shared structures.\n");
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  const OXA_STATUS taken = _OxaNorlAcquireToolsAq(handle);
  if (taken != OXA_SUCCESS) return taken;
  OXA_STATUS result = OXA_SUCCESS;
  // The argument false starts the identification and true ends it. If the start fails, the delay
  // and the second command are skipped.
  if (norl_aq_set_port_id_led(port, false, nullptr) != NORL_SUCCESS) {
    result = NORL_OXA_AQ_SEND_FAILED;
  } else {
    // Blocks the caller for the whole time, 5 seconds being 5000 ms, and the tools queue stays
    // held until the closing command has been sent.
    OxaDelayMilliseconds(seconds * 1000u);
    if (norl_aq_set_port_id_led(port, true, nullptr) != NORL_SUCCESS) result = NORL_OXA_AQ_SEND_FAILED;
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return result;
}

// ---- NVM configuration ----

OXA_STATUS _OxaNorlWriteNvmConfig(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint16_t buffer_size,
                                  std::uint16_t element_count, std::uint8_t variant) {
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  // Two resources nest here, the tools queue outside and flash ownership inside. They are given
  // back in reverse order, and a failure to get the second still releases the first.
  const OXA_STATUS queue = _OxaNorlAcquireToolsAq(handle);
  if (queue != OXA_SUCCESS) return queue;
  bool taken = false;
  // TRUE asks for ownership for writing; the read path passes FALSE.
  OXA_STATUS result = TakeOwnership(handle, TRUE, &taken);
  if (result == OXA_SUCCESS) {
    // Variant 1 sends the flag value 2, and other variants send 0.
    const std::uint8_t flags = variant == 1 ? 2 : 0;
    if (norl_aq_write_nvm_cfg(_OxaNorlHw(handle), flags, buffer, buffer_size, element_count, nullptr) !=
        NORL_SUCCESS)
      result = NORL_OXA_AQ_COMMAND_FAILED;
    // Runs after a failed command too, and does nothing when ownership was already held before
    // this call.
    GiveOwnership(handle, taken);
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return result;
}

// Nests the queue and the ownership as the write does. The command receives element_count as a
// pointer, so it is required just like the buffer.
OXA_STATUS _OxaNorlReadNvmConfig(OXA_ADAPTER_HANDLE handle, std::uint32_t field_id, void* buffer,
                                 std::uint16_t buffer_size, std::uint16_t* element_count, std::uint8_t variant) {
  if (buffer == nullptr || element_count == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS queue = _OxaNorlAcquireToolsAq(handle);
  if (queue != OXA_SUCCESS) return queue;
  bool taken = false;
  OXA_STATUS result = TakeOwnership(handle, FALSE, &taken);
  if (result == OXA_SUCCESS) {
    std::uint8_t flags = variant == 1 ? 2 : 0;
    // Field 0 adds bit 0 to the variant's flag: variant 1 gives 3 for field 0 and 2 for field 5,
    // while variant 0 gives 1 and 0.
    if (field_id == 0) flags |= 1;
    if (norl_aq_read_nvm_cfg(_OxaNorlHw(handle), flags, static_cast<std::uint16_t>(field_id), buffer, buffer_size,
                             element_count, nullptr) != NORL_SUCCESS)
      result = NORL_OXA_AQ_COMMAND_FAILED;
    GiveOwnership(handle, taken);
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return result;
}

OXA_STATUS _OxaNorlWriteNvmFeatureConfig(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint16_t buffer_size,
                                         std::uint16_t element_count) {
  // Variant 0 sends the command with flags 0.
  return _OxaNorlWriteNvmConfig(handle, buffer, buffer_size, element_count, 0);
}

OXA_STATUS _OxaNorlWriteNvmConfiguration(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint16_t buffer_size,
                                         std::uint16_t element_count) {
  // Variant 1 sends the command with flags 2.
  return _OxaNorlWriteNvmConfig(handle, buffer, buffer_size, element_count, 1);
}

OXA_STATUS _OxaNorlReadNvmConfiguration(OXA_ADAPTER_HANDLE handle, std::uint32_t field_id, void* buffer,
                                        std::uint16_t buffer_size, std::uint16_t* element_count) {
  // Variant 0 leaves bit 1 clear, so the flags are 1 for field 0 and 0 for other fields.
  return _OxaNorlReadNvmConfig(handle, field_id, buffer, buffer_size, element_count, 0);
}

OXA_STATUS _OxaNorlReadNvmConfigurationEx(OXA_ADAPTER_HANDLE handle, std::uint32_t field_id, void* buffer,
                                          std::uint16_t buffer_size, std::uint16_t* element_count) {
  // Variant 1 sets bit 1. The set-up below puts this function in the ReadNvmDefaultConfiguration
  // slot.
  return _OxaNorlReadNvmConfig(handle, field_id, buffer, buffer_size, element_count, 1);
}

// ---- end of manufacturing, interrupts, PF id ----

OXA_STATUS _OxaNorlIsEomDone(OXA_ADAPTER_HANDLE handle, BOOLEAN* done) {
  OxaDebugPrint(kDebugEntry, "Entering %s.\n", "_OxaNorlIsEomDone");
  if (done == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t word = 0;
  // The check takes two reads: this word locates the factory settings sector, and the marker is
  // then read from the flash. *done is written only when both succeed.
  OXA_STATUS status = _OxaNorlReadShadowRamBuffer16(handle, NORL_FACTORY_SETTINGS_WORD, 1, &word);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugEntry, "Could not read Factory Settings word.\n");
    return status;
  }
  // Bit 15 is masked off, the rest counts 4 KB sectors, and the marker sits 4 bytes in. A word of
  // 0x8123 gives 0x123 * 0x1000 + 4 = 0x123004. The largest result, 0x7FFF004, fits in 32 bits.
  const std::uint32_t offset = (static_cast<std::uint32_t>(word) & 0x7FFFu) * 4096u + 4u;
  std::uint16_t marker = 0;
  status = OxaReadFlash16(handle, offset, &marker);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugEntry, "Could not read Password word from the flash.\n");
    return status;
  }
  *done = marker == NORL_EOM_MARKER ? TRUE : FALSE;
  OxaDebugPrint(kDebugEntry, "Password word: 0x%x\n", marker);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlSetInterrupts(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  NORL_HW* hw = _OxaNorlHw(handle);
  // Both are needed: the record holds the PCI location, and the hardware record gives the PF
  // number for the error message.
  if (record == nullptr || hw == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t command = 0;
  // Offset 4 is the command register of PCI configuration space. It is read first so that its
  // other bits survive the write.
  OXA_STATUS status = OxaReadPciConfig16(&record->DeviceLocation, 4, &command);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugEntry, "ERROR: Couldn't read command register from pci config space \n");
    return status;
  }
  std::uint32_t control = 0;
  (void)OxaReadMacRegister32(handle, NORL_INTERRUPT_CONTROL, &control);
  if (enable) {
    // The PCI bit has the inverse sense, set meaning that legacy interrupts are off: enabling
    // turns 0x0406 into 0x0006, and disabling turns it back. The bit in control is direct, set
    // meaning enabled. The cast narrows the result after promotion to int.
    command = static_cast<std::uint16_t>(command & ~NORL_PCI_INTERRUPT_DISABLE);
    control |= NORL_INTERRUPT_ENABLE_BIT;
  } else {
    command = static_cast<std::uint16_t>(command | NORL_PCI_INTERRUPT_DISABLE);
    control &= ~NORL_INTERRUPT_ENABLE_BIT;
  }
  // The PCI side is written first, and if that fails the control register is not written at all.
  status = OxaWritePciConfig16(&record->DeviceLocation, 4, command);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugEntry, "ERROR: Failed to enable legacy interrupts in pci config space \n");
    return status;
  }
  status = OxaWriteMacRegister32(handle, NORL_INTERRUPT_CONTROL, control);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugEntry, "ERROR: Failed to enable MSI interrupts for PF %x\n", hw->pf_id);
    return status;
  }
  return OXA_SUCCESS;
}

std::uint32_t _OxaNorlGetPfId(OXA_ADAPTER_HANDLE handle) {
  const NORL_HW* hw = _OxaNorlHw(handle);
  // A missing hardware record also gives 0, which is a valid PF number, so the result alone does
  // not show whether the handle was good.
  return hw != nullptr ? hw->pf_id : 0;
}

// ---- set-up ----

void _OxaNorlSetupMiscOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags) {
  (void)init_flags;
  using O = OXA_ADAPTER_OPERATIONS;
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  // The groups follow the flags stored in the record; the parameter has no influence.
  const std::uint32_t flags = record->InitFlags;
  _OxaSetOperation<&O::SetInterrupts>(ops, _OxaNorlSetInterrupts);
  _OxaSetOperation<&O::BlinkAdapterLeds>(ops, _OxaNorlBlinkAdapterLeds);
  // Test and blink share one function, so an LED test also blocks for the given number of seconds.
  _OxaSetOperation<&O::TestAdapterLeds>(ops, _OxaNorlBlinkAdapterLeds);
  _OxaSetOperation<&O::IsEomDone>(ops, _OxaNorlIsEomDone);
  if (flags & NORL_INIT_QUEUE_USERS) {
    _OxaSetOperation<&O::WriteNvmFeatureConfig>(ops, _OxaNorlWriteNvmFeatureConfig);
    _OxaSetOperation<&O::ReadNvmConfiguration>(ops, _OxaNorlReadNvmConfiguration);
    _OxaSetOperation<&O::WriteNvmConfiguration>(ops, _OxaNorlWriteNvmConfiguration);
    _OxaSetOperation<&O::ReadNvmDefaultConfiguration>(ops, _OxaNorlReadNvmConfigurationEx);
  }
  // A missing family record counts as no command window, so in driverless mode the alternate RAM
  // slots are then not set here.
  const auto* family = static_cast<const NORL_FAMILY_RECORD*>(record->FamilyRecord);
  const bool window = family != nullptr && family->command_window_mode;
  if (flags != 0 && (!OxaIsDriverlessMode() || window)) {
    _OxaSetOperation<&O::ReadAltRam32>(ops, _OxaNorlReadAltRam32);
    _OxaSetOperation<&O::WriteAltRam32>(ops, _OxaNorlWriteAltRam32);
    _OxaSetOperation<&O::GetAltRamSize>(ops, _OxaNorlGetAltRamSize);
  }
  // These slots get the stubs, so a PHY access through the table is answered with this module's
  // not-implemented code.
  _OxaSetOperation<&O::ReadPhyRegister16>(ops, _OxaNorlReadPhyRegister16);
  _OxaSetOperation<&O::WritePhyRegister16>(ops, _OxaNorlWritePhyRegister16);
  _OxaSetOperation<&O::ReadPhyRegister16Ex>(ops, _OxaNorlReadPhyRegister16Ex);
  _OxaSetOperation<&O::WritePhyRegister16Ex>(ops, _OxaNorlWritePhyRegister16Ex);
  _OxaSetOperation<&O::ReadI2CByte>(ops, _OxaNorlReadI2CByte);
  _OxaSetOperation<&O::WriteI2CByte>(ops, _OxaNorlWriteI2CByte);
  _OxaSetOperation<&O::ReadI2CEeprom8>(ops, _OxaNorlReadI2CEeprom8);
  _OxaSetOperation<&O::WriteI2CEeprom8>(ops, _OxaNorlWriteI2CEeprom8);
  _OxaSetOperation<&O::ReadSbGemdrakRegister>(ops, _OxaNorlReadSbGemdrakRegister);
  _OxaSetOperation<&O::WriteSbGemdrakRegister>(ops, _OxaNorlWriteSbGemdrakRegister);
}
