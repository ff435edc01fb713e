// The Jebro retimer's 64 KB EEPROM, reached through the retimer's EEPROM
// controller once the host holds the NVM, the firmware is kept off the PHY
// and the retimer is put into its EEPROM state (0xF418 bit 0, 0xF404 =
// 0x2000).
#include "sdk/oxa/adapters/module5/fjelk_jebro.h"

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t kMessages = 0x180;
constexpr std::uint32_t kEntry = 0x10000;
constexpr std::uint32_t kDevice = 31;

constexpr std::uint32_t kResetControl = 0xF404;
constexpr std::uint32_t kAccessControl = 0xF418;
constexpr std::uint32_t kPresence = 0xF428;
constexpr std::uint32_t kCommand = 0xF848;
constexpr std::uint32_t kAddress = 0xF849;
constexpr std::uint32_t kStatus = 0xF84A;
constexpr std::uint32_t kData = 0xF84B;

constexpr std::uint32_t kEepromBytes = 0x10000;
// Progress is reported at every 200th byte, which makes 328 calls for a full image, at bytes 0,
// 200 and so on up to 65400.
constexpr std::uint32_t kProgressStep = 200;
// Bits of jebro_eeprom_taken. They record what the preparation acquired itself, so that the
// release gives back exactly that and not what the caller already held.
constexpr std::uint8_t kTookNvm = 1;
constexpr std::uint8_t kTookInterface = 2;

OXA_STATUS Read(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value) {
  return OxaReadPhyRegister16Ex(handle, kDevice, reg, value);
}

OXA_STATUS Write(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  return OxaWritePhyRegister16Ex(handle, kDevice, reg, value);
}

OXA_STATUS Logged(OXA_STATUS status, const char* message) {
  if (status != OXA_SUCCESS) OxaDebugPrint(kMessages, "%s", message);
  return status;
}

// The flag is set as the last step of the preparation and cleared as the last step of the release,
// so 1 means that the retimer is in its EEPROM state.
bool Prepared(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle)->PhyFlashInfo.Owned == 1; }

// Gives back what the preparation took, the PHY interface first.
void GiveBack(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  // Results are dropped because this runs on failure paths, where the error that led here is the
  // one to return.
  if (family->jebro_eeprom_taken & kTookInterface) (void)OxaReleasePhyInterfaceOwnership(handle);
  if (family->jebro_eeprom_taken & kTookNvm) (void)OxaReleaseFlashOwnership(handle);
  family->jebro_eeprom_taken = 0;
}

// Image and erase operations run inside a preparation the caller holds, and
// prepare and release around themselves otherwise.
template <typename Work>
OXA_STATUS Bracketed(OXA_ADAPTER_HANDLE handle, const char* prepare_message, Work work) {
  // With a preparation already held, the work runs alone and leaves the release to whoever
  // prepared. This lets a caller group several operations without resetting the retimer between
  // them.
  if (Prepared(handle)) return work();
  OXA_STATUS status = Logged(_OxaFjelkJebroPrepareEepromAccess(handle), prepare_message);
  if (status != OXA_SUCCESS) return status;
  status = work();
  // The release runs even when the work failed, otherwise the firmware would stay locked out of
  // the PHY. The error of the work takes precedence over one from the release.
  const OXA_STATUS released = _OxaFjelkJebroReleaseEepromAccess(handle);
  return status != OXA_SUCCESS ? status : released;
}

}  // namespace

// Takes the NVM, then the PHY interface, then switches the retimer over; a failure at any step
// undoes the earlier ones in reverse. The caller pairs a success with
// _OxaFjelkJebroReleaseEepromAccess.
OXA_STATUS _OxaFjelkJebroPrepareEepromAccess(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroPrepareEepromAccess");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  // Prepared already: preparing again would save 0xF418 with bit 0 set.
  if (record->PhyFlashInfo.Owned == 1) return OXA_SUCCESS;
  // Starts from an empty record, so that a flag left by an earlier round can't make the release
  // give back something this round did not take.
  family->jebro_eeprom_taken = 0;
  // The caller's own NVM ownership and PHY interface stay the caller's.
  if (record->FlashInfo.WriteOwnershipHeld == 0 && record->FlashInfo.ReadOwnershipHeld == 0) {
    const OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
    if (status != OXA_SUCCESS)
      return Logged(status, "ERROR: Failed to get NVM ownership (to arbitrate PHY flash access).\n");
    family->jebro_eeprom_taken |= kTookNvm;
  }
  if (record->PhyInterfaceOwned == 0) {
    const OXA_STATUS status = OxaAcquirePhyInterfaceOwnership(handle);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMessages, "ERROR: Failed to turn off FW link management.\n");
      // Only the NVM can have been taken at this point, and it goes back only if its flag is set.
      GiveBack(handle);
      return status;
    }
    family->jebro_eeprom_taken |= kTookInterface;
  }
  std::uint16_t access = 0;
  OXA_STATUS status = Read(handle, kAccessControl, &access);
  if (status == OXA_SUCCESS) status = Write(handle, kAccessControl, static_cast<std::uint16_t>(access | 1));
  if (status != OXA_SUCCESS) {
    GiveBack(handle);
    return status;
  }
  // Kept in the family record because the release, which writes it back, is a separate call. It is
  // the value from before bit 0 was set.
  family->jebro_saved_eeprom_access = access;
  OxaDelayMilliseconds(200);
  // Bit 12 is pulsed for 50 ms while bit 13 stays set: 0x3000 first, then 0x2000, which is the
  // value held for as long as the EEPROM is in use.
  status = Write(handle, kResetControl, 0x3000);
  if (status == OXA_SUCCESS) {
    OxaDelayMilliseconds(50);
    status = Write(handle, kResetControl, 0x2000);
  }
  // Both registers are put back before ownership is returned, so that the firmware doesn't find
  // the retimer in its EEPROM state.
  if (status != OXA_SUCCESS) {
    (void)Write(handle, kAccessControl, access);
    (void)Write(handle, kResetControl, 0);
    GiveBack(handle);
    return status;
  }
  // Set only now, since every earlier exit has undone its own work and a later call must be free
  // to prepare again.
  record->PhyFlashInfo.Owned = 1;
  return OXA_SUCCESS;
}

// Undoes the preparation: the access register first, then 200 ms of settling, the reset control,
// the PHY interface and finally the NVM, which was taken first.
OXA_STATUS _OxaFjelkJebroReleaseEepromAccess(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroReleaseEepromAccess");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (record->PhyFlashInfo.Owned != 1) {
    OxaDebugPrint(kMessages, "Warning. Resources for JEBRO EEPROM access are already released.\n");
    return OXA_SUCCESS;
  }
  // An early return here or below leaves Owned at 1, so a repeated call starts again from this
  // write instead of stopping at the warning above.
  OXA_STATUS status = Write(handle, kAccessControl, family->jebro_saved_eeprom_access);
  if (status != OXA_SUCCESS) return status;
  OxaDelayMilliseconds(200);
  status = Write(handle, kResetControl, 0);
  if (status != OXA_SUCCESS) return status;
  if (family->jebro_eeprom_taken & kTookInterface) {
    status = Logged(OxaReleasePhyInterfaceOwnership(handle), "ERROR: Failed to turn off FW link management.\n");
    if (status != OXA_SUCCESS) return status;
    // The flag is dropped as soon as the interface is back. If releasing the NVM then fails, a
    // repeated call won't release the interface twice.
    family->jebro_eeprom_taken = static_cast<std::uint8_t>(family->jebro_eeprom_taken & ~kTookInterface);
  }
  if (family->jebro_eeprom_taken & kTookNvm) {
    status = Logged(OxaReleaseFlashOwnership(handle),
                    "ERROR: Failed to get NVM ownership (to arbitrate PHY flash access).\n");
    if (status != OXA_SUCCESS) return status;
    family->jebro_eeprom_taken = static_cast<std::uint8_t>(family->jebro_eeprom_taken & ~kTookNvm);
  }
  record->PhyFlashInfo.Owned = 0;
  return OXA_SUCCESS;
}

// Polls the status register until its code leaves 2. The delays add up to at most 100 + 200 * 200
// = 40100 microseconds, on top of the time the register reads take.
OXA_STATUS _OxaFjelkJebroWaitForEepromOperationCompletion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data) {
  OxaDelayMicroseconds(100);
  std::uint16_t value = 0;
  std::uint16_t code = 2;
  for (int i = 0; i < 200; ++i) {
    const OXA_STATUS status = Read(handle, kStatus, &value);
    if (status != OXA_SUCCESS) return status;
    // Bits 8 to 10 are the code and the low byte is the data: a status of 0x01A5 means code 1 with
    // data 0xA5.
    code = static_cast<std::uint16_t>((value >> 8) & 0x7);
    if (code != 2) {
      OxaDebugPrint(kMessages, "Operation completed with status code %d.\n", code);
      break;
    }
    OxaDelayMicroseconds(200);
  }
  // Stored before the code is judged, so the byte has meaning only when the call succeeds.
  if (data != nullptr) *data = static_cast<std::uint8_t>(value & 0xFF);
  // Codes 0 and 1 count as done. Code 2, left when the polls run out, and the codes 3 to 7 all
  // come back as a timeout; the debug message tells the latter apart.
  return code == 0 || code == 1 ? OXA_SUCCESS : OXA_STATUS_TIMEOUT_ERROR;
}

// A byte the controller reports back different from the one written did not
// get written.
OXA_STATUS _OxaFjelkJebroWritePhyEepromByte(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint8_t value) {
  // Address and data must be in their registers before the command is written. Each step runs only
  // if the one before it succeeded, and the single exit logs the outcome.
  OXA_STATUS status = Logged(Write(handle, kAddress, static_cast<std::uint16_t>(address)),
                             "Can't write address to I2C interface.\n");
  std::uint16_t reg = 0;
  if (status == OXA_SUCCESS) {
    status = Read(handle, kData, &reg);
    // Only the low byte carries the data, and the high byte is preserved: 0x12FF with a value of
    // 0x5A becomes 0x125A.
    if (status == OXA_SUCCESS) status = Write(handle, kData, static_cast<std::uint16_t>((reg & 0xFF00) | value));
    Logged(status, "Can't write data to I2C interface.\n");
  }
  if (status == OXA_SUCCESS) {
    status = Read(handle, kCommand, &reg);
    // Bit 8 of the command register is the direction, clear for a write and set for a read.
    // Writing the register starts the operation, even if its value doesn't change.
    if (status == OXA_SUCCESS) status = Write(handle, kCommand, static_cast<std::uint16_t>(reg & ~0x100));
    Logged(status, "Can't execute I2C command.\n");
  }
  if (status == OXA_SUCCESS) {
    std::uint8_t written = 0;
    status = _OxaFjelkJebroWaitForEepromOperationCompletion(handle, &written);
    // The low status byte after a write echoes the byte the controller handled, which gives a
    // check without a separate read.
    if (status == OXA_SUCCESS && written != value) {
      OxaDebugPrint(kMessages,
                    "Write should be successful at address 0x%04X but values wanted (0x%X) and written (0x%X) "
                    "differs.\n",
                    address, value, written);
      status = OXA_STATUS_EEPROM_WRITE_FAILURE;
    }
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMessages, "Write fgailed at address 0x%04X.\n", address);
  } else {
    OxaDebugPrint(kMessages, "Successful write to address 0x%04X.\n", address);
  }
  return status;
}

// Same sequence as the write without the data register: address, command with bit 8 set, then the
// wait, which delivers the byte.
OXA_STATUS _OxaFjelkJebroReadPhyEepromByte(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint8_t* value) {
  OXA_STATUS status = Logged(Write(handle, kAddress, static_cast<std::uint16_t>(address)),
                             "Can't write address to I2C interface.\n");
  std::uint16_t reg = 0;
  if (status == OXA_SUCCESS) status = Read(handle, kCommand, &reg);
  if (status == OXA_SUCCESS) status = Write(handle, kCommand, static_cast<std::uint16_t>(reg | 0x100));
  // The wait stores into `value` on a timeout too, so callers must look at the status before using
  // the byte.
  if (status == OXA_SUCCESS) status = _OxaFjelkJebroWaitForEepromOperationCompletion(handle, value);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMessages, "Read fgailed at address 0x%04X.\n", address);
  } else {
    OxaDebugPrint(kMessages, "Successful read reom address 0x%04X.\n", address);
  }
  return status;
}

OXA_STATUS _OxaFjelkJebroReadPhyEeprom8(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint8_t* value) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroReadPhyEeprom8");
  // The range is checked on the full 32-bit address, because the controller would take 0x10000 as
  // address 0.
  if (address >= kEepromBytes || value == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = Bracketed(handle, "Can't prepare EEPROM access.\n",
                                      [&] { return _OxaFjelkJebroReadPhyEepromByte(handle, address, value); });
  OxaDebugPrint(kEntry, "Exiting: %s\n", "_OxaFjelkJebroReadPhyEeprom8");
  return status;
}

OXA_STATUS _OxaFjelkJebroWritePhyEeprom8(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint8_t value) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroWritePhyEeprom8");
  if (address >= kEepromBytes) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = Bracketed(handle, "Can't disable link manageability.\n",
                                      [&] { return _OxaFjelkJebroWritePhyEepromByte(handle, address, value); });
  OxaDebugPrint(kEntry, "Exiting: %s\n", "_OxaFjelkJebroWritePhyEeprom8");
  return status;
}

OXA_STATUS _OxaFjelkJebroWritePhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t length,
                                             BOOLEAN /*erase*/, OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroWritePhyEepromImage");
  if (buffer == nullptr || length > kEepromBytes) return OXA_INVALID_PARAMETER;
  return Bracketed(handle, "Can't disable link manageability.\n", [&] {
    // Stops at the first byte that fails; the bytes before it are already written. A length of
    // zero writes nothing and succeeds.
    for (std::uint32_t i = 0; i < length; ++i) {
      const OXA_STATUS status = _OxaFjelkJebroWritePhyEepromByte(handle, i, buffer[i]);
      if (status != OXA_SUCCESS) return Logged(status, "Can't write byte to JEBROs EEPROM.\n");
      // The division is safe from a zero length because the loop body doesn't run then. For a full
      // image the last report is 65400 * 100 / 65536 = 99, so the callback does not see 100.
      if (progress != nullptr && i % kProgressStep == 0) progress(static_cast<std::uint32_t>(std::uint64_t{i} * 100 / length));
    }
    return OXA_SUCCESS;
  });
}

// The buffer holds the whole EEPROM; bytes past it are not read (its
// addresses would alias).
OXA_STATUS _OxaFjelkJebroReadPhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t count,
                                            OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroReadPhyEepromImage");
  if (buffer == nullptr || count < kEepromBytes) return OXA_INVALID_PARAMETER;
  return Bracketed(handle, "Can't disable link manageability.\n", [&] {
    // Lets an operation still in progress finish before the first address is written; no data is
    // wanted, hence the null pointer.
    OXA_STATUS status = Logged(_OxaFjelkJebroWaitForEepromOperationCompletion(handle, nullptr),
                               "Timeout in waiting for JEBROs I2C interface.\n");
    if (status != OXA_SUCCESS) return status;
    for (std::uint32_t i = 0; i < kEepromBytes; ++i) {
      status = _OxaFjelkJebroReadPhyEepromByte(handle, i, &buffer[i]);
      if (status != OXA_SUCCESS) return Logged(status, "Can't read byte from JEBROs EEPROM.\n");
      // 32 bits are enough here, as the largest product is 65400 * 100 = 6540000.
      if (progress != nullptr && i % kProgressStep == 0) progress(i * 100 / kEepromBytes);
    }
    return OXA_SUCCESS;
  });
}

OXA_STATUS _OxaFjelkJebroErasePhyEeprom(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroErasePhyEeprom");
  return Bracketed(handle, "Can't disable link manageability.\n", [&] {
    // Each zero is verified through the echo like any other write, so success means that the
    // controller confirmed all 65536 bytes.
    for (std::uint32_t i = 0; i < kEepromBytes; ++i) {
      const OXA_STATUS status = _OxaFjelkJebroWritePhyEepromByte(handle, i, 0);
      if (status != OXA_SUCCESS) return Logged(status, "Can't erase byte in JEBROs EEPROM.\n");
    }
    return OXA_SUCCESS;
  });
}

OXA_STATUS _OxaFjelkJebroDetectPhyEeprom(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroDetectPhyEeprom");
  std::uint16_t presence = 0;
  OXA_STATUS status = Logged(Read(handle, kPresence, &presence), "Can't read EEPROM status.\n");
  if (status != OXA_SUCCESS) return status;
  // Bit 1 of the presence register is enough by itself. Only when it is clear is the EEPROM probed
  // by reading byte 0, which may reset the retimer, as a preparation is made if none is held.
  bool found = (presence & 0x2) != 0;
  if (!found) {
    std::uint8_t byte = 0;
    status = _OxaFjelkJebroReadPhyEeprom8(handle, 0, &byte);
    found = status == OXA_SUCCESS;
  }
  if (found) {
    OxaDebugPrint(kMessages, "JEBRO EEPROM detected..\n");
    OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
    // Size and flag are set only on detection. Otherwise the record is left alone and the error of
    // the probe read is returned.
    record->PhyEepromInfo.Size = kEepromBytes;
    record->PhyEepromInfo.Detected = 1;
  }
  return status;
}

// Spreads the three values over registers that take one byte each, high byte first: `c` to 0xF860
// and 0xF861, `b` to 0xF862 and 0xF863, `a` to 0xF864 and 0xF865. A failing write stops the
// sequence and leaves the earlier registers changed.
OXA_STATUS _OxaFjelkJebroSetEepromAccessParameters(OXA_ADAPTER_HANDLE handle, std::uint32_t a, std::uint32_t b,
                                                   std::uint32_t c) {
  auto byte = [](std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFF); };
  OXA_STATUS status = Write(handle, 0xF860, byte(c >> 8));
  if (status == OXA_SUCCESS) status = Write(handle, 0xF861, byte(c));
  // The two registers for `b` hold 16 bits, so a larger value is signalled in 0xF866. For 0x12345
  // the writes are 1 to 0xF866, 0x23 to 0xF862 and 0x45 to 0xF863.
  if (status == OXA_SUCCESS && b > 0xFFFF) status = Logged(Write(handle, 0xF866, 1), "Can't write data to PLOTH RAM.\n");
  if (status == OXA_SUCCESS) status = Write(handle, 0xF862, byte(b >> 8));
  if (status == OXA_SUCCESS) status = Write(handle, 0xF863, byte(b));
  if (status == OXA_SUCCESS) status = Write(handle, 0xF864, byte(a >> 8));
  if (status == OXA_SUCCESS) status = Write(handle, 0xF865, byte(a));
  return status;
}
