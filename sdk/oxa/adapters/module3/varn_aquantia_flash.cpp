// The NVR PHY's flash over its NVR interface (MDIO device 30): detection of
// the flash part, byte, word and image access, chip erase, the firmware
// version words and the PHY reset. Register access goes through the adapter
// layer's PHY register operations at the adapter's current PHY address.
#include <cstdio>

#include "sdk/oxa/adapters/module3/varn_aquantia.h"
#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Detects, reads, programs and erases the flash behind the PHY, and also reads the firmware
// version and resets the PHY. A flash operation takes ownership unless the caller has it, sets the
// byte counts and any offset, starts a command through the command register, waits, and gives back
// what it took. After the first failure the remaining steps are skipped, but cleanup still runs.
// The adapter record's PhyFlashInfo is the shared state: detection fills in the ids and size,
// DeviceId selects the DataFlash path, and Owned prevents a second acquire. Write enables and
// status reads replace the byte counts, so these are set again before a transfer.
constexpr std::uint32_t kDevice = AQUANTIA_NVR_DEVICE;
constexpr std::uint32_t kMask = AQUANTIA_DEBUG_FLASH;
constexpr std::uint32_t kEntryMask = 0x10000;
constexpr std::uint16_t kExecute = AQUANTIA_NVR_EXECUTE;
constexpr std::uint16_t kNvrBusy = AQUANTIA_NVR_BUSY;
// In these command words the low byte is the flash opcode. The high byte is 0x80 where data is
// read back and 0xC0 where it is not, and both contain the execute bit.
constexpr std::uint16_t kReadId = 0x809F;
constexpr std::uint16_t kWriteEnable = 0xC006, kWriteDisable = 0xC004;
constexpr std::uint16_t kReadBytes = 0x800B;
// The byte write programs like the page writer does: opcode 0x02 (0x82 on the
// DataFlash part); 0x0B would be a read and program nothing.
constexpr std::uint16_t kProgram = 0xC002, kDataFlashProgram = 0xC082;
constexpr std::uint16_t kChipErase = 0xC0C7;
constexpr std::uint16_t kPageSizeSwitch = 0xC03D;
constexpr std::uint32_t kStandardControl = 0x0000;
constexpr std::uint32_t kFirmwareVersion = 0x0020;
constexpr std::uint32_t kAstomarB = 0xC885, kAstomarC = 0xC88F;
constexpr std::uint32_t kGlobalControl2 = 0xC001;
constexpr std::uint32_t kProvisioning3 = 0xC452;
constexpr std::uint32_t kPmaDevice = 1, kPmaControl = 0x0000;
// The image writer programs in steps of this size, and the image reader uses it to space its
// progress calls.
constexpr std::uint32_t kPageBytes = 256;
constexpr OXA_STATUS kTimeout = AQUANTIA_TIMEOUT;
// Detection returns this both when the id command times out and when the id has no known size.
constexpr OXA_STATUS kNotAvailable = 0xC86A200D;
constexpr OXA_STATUS kWriteStateFailed = 0xC86A0006;
constexpr OXA_STATUS kEraseError = 0xC86A2025;
constexpr std::uint32_t kValid = 0x80000000u;

OXA_STATUS Read(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value) {
  return OxaReadPhyRegister16Ex(handle, kDevice, reg, value);
}

OXA_STATUS Write(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  return OxaWritePhyRegister16Ex(handle, kDevice, reg, value);
}

OXA_STATUS Check(OXA_STATUS status, const char* message, std::uint32_t mask = kMask) {
  if (status != OXA_SUCCESS) OxaDebugPrint(mask, "%s", message);
  return status;
}

// Uses the record without testing it, so entry points that take a handle from outside test it for
// null first.
bool DataFlash(OXA_ADAPTER_HANDLE handle) {
  return OxaGetAdapterStructure(handle)->PhyFlashInfo.DeviceId == AQUANTIA_DATAFLASH_DEVICE_ID;
}

bool Owned(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle)->PhyFlashInfo.Owned == 1; }

// Waits while any of `bits` of the command register is set: 3000 polls 10 us
// apart (the execute bit has no bound of its own); a failed read's status or
// 0xC86A0004.
OXA_STATUS WaitCommand(OXA_ADAPTER_HANDLE handle, std::uint16_t bits, std::uint32_t polls = AQUANTIA_COMMAND_POLLS,
                       std::uint32_t pause_us = 10) {
  // The test comes before the pause, so a finished command costs no delay. The default bound is 30
  // ms of pauses; detection passes 500 polls of 1000 us, or 500 ms.
  for (std::uint32_t poll = 0; poll < polls; ++poll) {
    std::uint16_t value = 0;
    const OXA_STATUS status = Read(handle, AQUANTIA_NVR_COMMAND, &value);
    if (status != OXA_SUCCESS) return status;
    if ((value & bits) == 0) return OXA_SUCCESS;
    OxaDelayMicroseconds(pause_us);
  }
  return kTimeout;
}

// Waits until the flash has finished what it was given: up to `tests` status
// reads `pause_us` apart.
OXA_STATUS WaitFlashReady(OXA_ADAPTER_HANDLE handle, std::uint32_t tests, std::uint32_t pause_us) {
  // Each test sends a status command, which resets the byte counts and overwrites the data low
  // register. A failed status read counts as busy and so ends as a timeout. The byte write allows
  // 60 pauses of 100 us, 6 ms in all; the erase allows 150 of 100 ms, 15 seconds.
  for (std::uint32_t test = 0; test < tests; ++test) {
    if (!_OxaAquantiaIsPhyFlashBusy(handle)) return OXA_SUCCESS;
    OxaDelayMicroseconds(pause_us);
  }
  return kTimeout;
}

// Takes PHY flash ownership unless the caller holds it; *took says whether
// this call took it.
OXA_STATUS TakeOwnership(OXA_ADAPTER_HANDLE handle, bool* took) {
  *took = false;
  // took stays false here, so the matching GiveOwnership leaves the outer hold alone. A caller can
  // therefore own the flash once around many byte accesses.
  if (Owned(handle)) return OXA_SUCCESS;
  const OXA_STATUS status = OxaAcquirePhyFlashOwnership(handle);
  *took = status == OXA_SUCCESS;
  return status;
}

// Gives back what TakeOwnership took; the first failure wins over the release.
OXA_STATUS GiveOwnership(OXA_ADAPTER_HANDLE handle, bool took, OXA_STATUS status) {
  if (!took) return status;
  const OXA_STATUS released = OxaReleasePhyFlashOwnership(handle);
  return status != OXA_SUCCESS ? status : released;
}

// Works out the size in bytes from the ids, with 0 for a part it does not know. For 0x1F the code
// is in bits 8-12 of the device id: 0x2400 gives 4, hence 0x80000. For the other three
// manufacturers it is the low byte, and 0x13 and 0x15 equal a 1 shifted left by that many bits.
std::uint32_t SizeOf(std::uint32_t manufacturer, std::uint32_t device_id) {
  if (manufacturer == 0x1F) {
    switch ((device_id >> 8) & 0x1F) {
      case 3: return 0x40000;
      case 4: return 0x80000;
      case 5: return 0x100000;
      case 6: return 0x200000;
      default: return 0;
    }
  }
  if (manufacturer == 0x20 || manufacturer == 0xC2 || manufacturer == 0xEF) {
    const std::uint32_t capacity = device_id & 0xFF;
    if (capacity == 0xFF || capacity == 0x15) return 0x200000;
    if (capacity == 0x13) return 0x80000;
  }
  return 0;
}

void Progress(OXA_FLASH_PROGRESS_CALLBACK progress, std::uint64_t done, std::uint32_t length) {
  // done is 64 bits wide so that the multiplication by 100 cannot overflow for a 32-bit length.
  // The length test avoids a division by zero. 256 of 1024 bytes reports 25.
  if (progress != nullptr && length != 0) progress(static_cast<std::uint8_t>(done * 100 / length));
}

}  // namespace

// Sends the write enable or disable opcode and then reads the flash status to prove that it took
// effect. The status read leaves the counts at one data byte and no address, so callers set their
// own counts afterwards.
OXA_STATUS _OxaAquantiaEnablePhyFlashWrite(OXA_ADAPTER_HANDLE handle, std::uint8_t enable) {
  // The opcode travels alone: no data, dummy or address bytes.
  OXA_STATUS status = _OxaAquantiaChangePhyNvrConfig(handle, 0, 0, 0);
  if (status != OXA_SUCCESS) return status;
  status = Check(Write(handle, AQUANTIA_NVR_COMMAND, enable ? kWriteEnable : kWriteDisable), "Can't write command.\n",
                 AQUANTIA_DEBUG);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t flash_status = 0;
  status = Check(_OxaAquantiaGetPhyFlashControl(handle, &flash_status), "Can't read PHY flash control word.\n",
                 AQUANTIA_DEBUG);
  if (status != OXA_SUCCESS) return status;
  const bool latch = (flash_status & 0x02) != 0;
  // Bit 1 of the status is the write latch. Enabling with a status of 0x02 succeeds, while 0x00
  // gives kWriteStateFailed; disabling is the reverse. Any nonzero enable counts as on.
  if (latch != (enable != 0)) {
    OxaDebugPrint(AQUANTIA_DEBUG, "Can't change flash write state.\n");
    return kWriteStateFailed;
  }
  return OXA_SUCCESS;
}

// Sends opcode 0x3D followed by the three data bytes 0x2A, 0x80 and 0xA6, low byte first from the
// two data registers. It takes no ownership, so the interface must already be acquired, as it is
// in _OxaAquantiaPreparePhyFlash.
OXA_STATUS _OxaAquantiaSetPhyFlashPageSize(OXA_ADAPTER_HANDLE handle) {
  OXA_STATUS status = Check(_OxaAquantiaChangePhyNvrConfig(handle, 3, 0, 0), "Can't change NVR configuration.\n",
                            AQUANTIA_DEBUG);
  if (status == OXA_SUCCESS) status = Check(Write(handle, AQUANTIA_NVR_DATA_LOW, 0x802A), "Can't write data low word.\n", AQUANTIA_DEBUG);
  if (status == OXA_SUCCESS) status = Check(Write(handle, AQUANTIA_NVR_DATA_HIGH, 0x00A6), "Can't write data low word.\n", AQUANTIA_DEBUG);
  // Must come last: the execute bit in this word starts the transfer, so counts and data have to
  // be in place.
  if (status == OXA_SUCCESS) status = Check(Write(handle, AQUANTIA_NVR_COMMAND, kPageSizeSwitch), "Can't write command.\n", AQUANTIA_DEBUG);
  return status;
}

// Reads the flash's id bytes and records manufacturer, device id and size for the other methods.
// Detected is set only for a part whose size is known; a failure leaves it as it was.
OXA_STATUS _OxaAquantiaDetectPhyFlash(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kEntryMask, "Entering: %s\n", "_OxaAquantiaDetectPhyFlash");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  bool took = false;
  OXA_STATUS status = TakeOwnership(handle, &took);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Waiting for NVR interface timeout.");
    return status;
  }
  status = _OxaAquantiaChangePhyNvrConfig(handle, 4, 0, 0);
  if (status == OXA_SUCCESS) status = Check(Write(handle, AQUANTIA_NVR_COMMAND, kReadId), "Can't write PHY NVR control register.\n");
  if (status == OXA_SUCCESS) {
    // Waits for the interface's busy bit as well as the execute bit, because the data registers
    // are read next.
    status = WaitCommand(handle, kExecute | kNvrBusy, 500, 1000);
    // Only a timeout is turned into kNotAvailable. A failed register read keeps its own status.
    if (status == kTimeout) {
      OxaDebugPrint(kMask, "NVR command timed out.\n");
      status = kNotAvailable;
    }
    if (status != OXA_SUCCESS) OxaDebugPrint(kMask, "Can't execute NVR command.\n");
  }
  std::uint16_t low = 0, high = 0;
  if (status == OXA_SUCCESS) status = Check(Read(handle, AQUANTIA_NVR_DATA_LOW, &low), "Can't read PHY NVR data low register.\n");
  if (status == OXA_SUCCESS) status = Check(Read(handle, AQUANTIA_NVR_DATA_HIGH, &high), "Can't read PHY NVR data low register.\n");
  if (status == OXA_SUCCESS) {
    OXA_PHY_FLASH_INFO& info = record->PhyFlashInfo;
    info.ManufacturerId = low & 0xFFu;
    // The device id joins the second byte of the low word with the first of the high word. low
    // 0x241F and high 0x0000 give manufacturer 0x1F and device 0x2400, the DataFlash part; low
    // 0x2020 and high 0x0013 give 0x20 and 0x2013. SizeOf yields 0x80000 for both.
    info.DeviceId = (low & 0xFF00u) | (high & 0x00FFu);
    info.Size = SizeOf(info.ManufacturerId, info.DeviceId);
    if (info.Size == 0) {
      OxaDebugPrint(kMask, "PHY flash is not available.\n");
      status = kNotAvailable;
    } else {
      info.Detected = 1;
    }
  }
  return GiveOwnership(handle, took, status);
}

OXA_STATUS _OxaAquantiaWritePhyFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  OxaDebugPrint(kEntryMask, "Entering: %s\n", "_OxaAquantiaWritePhyFlash8");
  if (OxaGetAdapterStructure(handle) == nullptr) return OXA_INVALID_PARAMETER;
  const bool dataflash = DataFlash(handle);
  bool took = false;
  OXA_STATUS status = TakeOwnership(handle, &took);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "ERROR: Failed to acquire PHY NVM ownership\n");
    if (!dataflash) (void)_OxaAquantiaEnablePhyFlashWrite(handle, 0);
    return status;
  }
  status = Check(_OxaAquantiaChangePhyNvrConfig(handle, 1, 0, 3), "Can't change NVR configuration.\n");
  std::uint32_t size = 0;
  if (status == OXA_SUCCESS) status = Check(OxaGetPhyFlashSize(handle, &size), "Can't get flash size.\n");
  // The last valid offset is size - 1: with a size of 0x80000, 0x7FFFF passes and 0x80000 is
  // refused before anything is programmed.
  if (status == OXA_SUCCESS && offset >= size) {
    OxaDebugPrint(kMask, "Specified offset is not in range of flash.\n");
    status = OXA_INVALID_PARAMETER;
  }
  // The DataFlash part has no write-enable latch (as the image write and the
  // erase know): it is sent none.
  if (status == OXA_SUCCESS && !dataflash)
    status = Check(_OxaAquantiaEnablePhyFlashWrite(handle, 1), "Can't enable write in PHY flash.\n");
  // The write enable leaves its own byte counts: the program needs one data
  // byte and three address bytes.
  if (status == OXA_SUCCESS) status = Check(_OxaAquantiaChangePhyNvrConfig(handle, 1, 0, 3), "Can't change NVR configuration.\n");
  if (status == OXA_SUCCESS) status = Check(_OxaAquantiaSetPhyFlashOffset(handle, offset), "Can't set required offset for write.\n");
  if (status == OXA_SUCCESS) status = Check(Write(handle, AQUANTIA_NVR_DATA_LOW, value), "Can't set data to write - low word.\n");
  if (status == OXA_SUCCESS)
    status = Check(Write(handle, AQUANTIA_NVR_COMMAND, dataflash ? kDataFlashProgram : kProgram), "Command write to NVR failed.\n");
  // This only waits until the interface has sent the command. The flash's own programming time is
  // covered by WaitFlashReady below.
  if (status == OXA_SUCCESS) status = Check(WaitCommand(handle, kExecute), "Can't read PHY NVR control register.\n");
  // The program runs on in the flash; what follows must wait for it.
  if (status == OXA_SUCCESS) status = WaitFlashReady(handle, 60, 100);
  // Runs after a failure too, so that an enabled latch is not left on. Its own status is reported
  // only if the write had succeeded.
  if (!dataflash) {
    const OXA_STATUS disabled = _OxaAquantiaEnablePhyFlashWrite(handle, 0);
    if (status == OXA_SUCCESS) status = disabled;
  }
  return GiveOwnership(handle, took, status);
}

OXA_STATUS _OxaAquantiaReadPhyFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  OxaDebugPrint(kEntryMask, "Entering: %s\n", "_OxaAquantiaReadPhyFlash8");
  if (OxaGetAdapterStructure(handle) == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  bool took = false;
  OXA_STATUS status = TakeOwnership(handle, &took);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Waiting for NVR interface timeout.\n");
    return status;
  }
  // One data byte, one dummy byte and three address bytes: opcode 0x0B expects a dummy byte
  // between address and data.
  status = _OxaAquantiaChangePhyNvrConfig(handle, 1, 1, 3);
  if (status == OXA_SUCCESS) status = Check(_OxaAquantiaSetPhyFlashOffset(handle, offset), "Can't set required offset for read.\n");
  if (status == OXA_SUCCESS) status = Check(Write(handle, AQUANTIA_NVR_COMMAND, kReadBytes), "Command write to NVR failed.\n");
  if (status == OXA_SUCCESS) status = WaitCommand(handle, kExecute | kNvrBusy);
  std::uint16_t low = 0;
  if (status == OXA_SUCCESS) status = Check(Read(handle, AQUANTIA_NVR_DATA_LOW, &low), "Can't read data from NVR interface.\n");
  // The caller's byte is written only when the whole read succeeded.
  if (status == OXA_SUCCESS) *value = static_cast<std::uint8_t>(low);
  return GiveOwnership(handle, took, status);
}

// Words and dwords are stored big-endian: the high half at the offset.
OXA_STATUS _OxaWritePhyFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  // 0x1234 at offset 0x100 puts 0x12 at 0x100 and 0x34 at 0x101. If the second byte fails, the
  // first is already in the flash.
  OXA_STATUS status = Check(OxaWritePhyFlash8(handle, offset, static_cast<std::uint8_t>(value >> 8)),
                            "Can't write data to PHY flash - high byte.\n");
  if (status != OXA_SUCCESS) return status;
  return Check(OxaWritePhyFlash8(handle, offset + 1, static_cast<std::uint8_t>(value)),
               "Can't write data to PHY flash - low byte.\n");
}

// Built from two 16-bit writes, high half first: 0x11223344 at 0x200 is stored as 11 22 33 44 from
// 0x200 to 0x203. A failure can leave part of the value written.
OXA_STATUS _OxaWritePhyFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  OXA_STATUS status = Check(OxaWritePhyFlash16(handle, offset, static_cast<std::uint16_t>(value >> 16)),
                            "Can't write data to PHY flash - high word.\n");
  if (status != OXA_SUCCESS) return status;
  return Check(OxaWritePhyFlash16(handle, offset + 2, static_cast<std::uint16_t>(value)),
               "Can't write data to PHY flash - low word.\n");
}

OXA_STATUS _OxaReadPhyFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint8_t high = 0, low = 0;
  OXA_STATUS status = Check(OxaReadPhyFlash8(handle, offset, &high), "Can't read data from PHY flash - high byte.\n");
  if (status != OXA_SUCCESS) return status;
  status = Check(OxaReadPhyFlash8(handle, offset + 1, &low), "Can't read data from PHY flash - low byte.\n");
  // Joins the bytes in the order _OxaWritePhyFlash16 stores them. Both reads must succeed before
  // the caller's value changes.
  if (status == OXA_SUCCESS) *value = static_cast<std::uint16_t>(high << 8 | low);
  return status;
}

OXA_STATUS _OxaReadPhyFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t high = 0, low = 0;
  OXA_STATUS status = Check(OxaReadPhyFlash16(handle, offset, &high), "Can't read data from PHY flash - high word.\n");
  if (status != OXA_SUCCESS) return status;
  status = Check(OxaReadPhyFlash16(handle, offset + 2, &low), "Can't read data from PHY flash - low word.\n");
  // The high half is widened to unsigned 32 bits before the shift; a plain uint16_t would be
  // promoted to int, and a set top bit would run into the sign.
  if (status == OXA_SUCCESS) *value = std::uint32_t{high} << 16 | low;
  return status;
}

// Erases the chip for a caller that already owns the flash. On parts other than DataFlash it turns
// the write latch on but not off, so the caller sends the write disable afterwards.
OXA_STATUS _OxaAquantiaErasePhyFlashWithoutPreparing(OXA_ADAPTER_HANDLE handle) {
  OXA_STATUS status = OXA_SUCCESS;
  if (DataFlash(handle)) {
    // On DataFlash the erase opcode 0xC7 is followed by the three data bytes 0x94, 0x80 and 0x9A,
    // again taken low byte first.
    status = _OxaAquantiaChangePhyNvrConfig(handle, 3, 0, 0);
    if (status == OXA_SUCCESS) status = Check(Write(handle, AQUANTIA_NVR_DATA_LOW, 0x8094), "Can't write data low word.\n");
    if (status == OXA_SUCCESS) status = Check(Write(handle, AQUANTIA_NVR_DATA_HIGH, 0x009A), "Can't write data low word.\n");
  } else {
    status = _OxaAquantiaEnablePhyFlashWrite(handle, 1);
    // The write enable ended with a status read that left one data byte configured. The erase
    // opcode must go out alone, so the counts return to zero.
    if (status == OXA_SUCCESS) status = _OxaAquantiaChangePhyNvrConfig(handle, 0, 0, 0);
  }
  if (status == OXA_SUCCESS) status = Check(Write(handle, AQUANTIA_NVR_COMMAND, kChipErase), "Can't write command.\n");
  if (status == OXA_SUCCESS) status = WaitCommand(handle, kExecute);
  if (status == OXA_SUCCESS) status = WaitFlashReady(handle, 150, 100'000);
  std::uint16_t flash_status = 0;
  if (status == OXA_SUCCESS)
    status = Check(_OxaAquantiaGetPhyFlashControl(handle, &flash_status), "Can't read PHY flash control register.\n");
  // The flash being ready does not mean that the erase worked; bit 5 of the status is tested for
  // that.
  if (status == OXA_SUCCESS && (flash_status & 0x20) != 0) {
    OxaDebugPrint(kMask, "Erase error.\n");
    status = kEraseError;
  }
  return status;
}

// Wraps the shared erase in ownership and the closing write disable. An erase failure takes
// precedence over a failure in either of those.
OXA_STATUS _OxaAquantiaErasePhyFlash(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kEntryMask, "Entering: %s\n", "_OxaAquantiaErasePhyFlash");
  if (OxaGetAdapterStructure(handle) == nullptr) return OXA_INVALID_PARAMETER;
  bool took = false;
  OXA_STATUS status = TakeOwnership(handle, &took);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Waiting for NVR interface timeout.");
    return status;
  }
  status = _OxaAquantiaErasePhyFlashWithoutPreparing(handle);
  const OXA_STATUS disabled = _OxaAquantiaEnablePhyFlashWrite(handle, 0);
  if (status == OXA_SUCCESS) status = disabled;
  return GiveOwnership(handle, took, status);
}

// Programs the image from flash offset 0 in pages of 256 bytes. A failure ends the loop, and pages
// already programmed stay in the flash. A length of 0 programs nothing and still reports 100
// percent.
OXA_STATUS _OxaAquantiaWritePhyFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                          BOOLEAN erase_first, OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(kEntryMask, "Entering: %s\n", "_OxaAquantiaWritePhyFlashImage");
  if (OxaGetAdapterStructure(handle) == nullptr || (image == nullptr && length != 0)) return OXA_INVALID_PARAMETER;
  bool took = false;
  OXA_STATUS status = TakeOwnership(handle, &took);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Waiting for NVR interface timeout.\n");
    return status;
  }
  const bool dataflash = DataFlash(handle);
  // The erase runs only for the exact value 1. It is the variant without ownership handling, since
  // this method already holds the flash.
  if (erase_first == 1) status = Check(_OxaAquantiaErasePhyFlashWithoutPreparing(handle), "Can't erase PHY flash.\n");
  // Rounds up so that a short last page is counted: 600 bytes give 855 / 256 = 3 pages, starting
  // at 0, 256 and 512. The 64-bit sum cannot wrap for lengths near the 32-bit limit.
  const std::uint64_t pages = (std::uint64_t{length} + kPageBytes - 1) / kPageBytes;
  for (std::uint64_t page = 0; page < pages && status == OXA_SUCCESS; ++page) {
    const auto start = static_cast<std::uint32_t>(page * kPageBytes);
    // Repeated for each page because such flash parts clear their write latch after a program. It
    // also replaces the byte counts, so the next step has to follow it.
    if (!dataflash) status = Check(_OxaAquantiaEnablePhyFlashWrite(handle, 1), "Can't enable write in PHY flash.\n");
    if (status == OXA_SUCCESS) status = _OxaAquantiaChangePhyNvrConfig(handle, 4, 0, 3);
    if (status == OXA_SUCCESS) status = Check(_OxaAquantiaSetPhyFlashOffset(handle, start), "Can't set required offset for write.\n");
    if (status == OXA_SUCCESS) {
      // The page writer is handed the whole image and its length along with the page's start, not
      // a pointer to the page.
      status = OxaWritePhyNvrCommand(handle, image, length, start);
      if (status != OXA_SUCCESS) OxaDebugPrint(kMask, "Can't set write PHY flash page 0x%X.\n", static_cast<unsigned>(page));
    }
    // Reports the start of the page just written, so 600 bytes give 0, 42 and 85. The final 100 is
    // sent separately after the loop.
    if (status == OXA_SUCCESS) Progress(progress, std::uint64_t{start}, length);
  }
  if (status == OXA_SUCCESS && progress != nullptr) progress(100);
  if (!dataflash) {
    const OXA_STATUS disabled = _OxaAquantiaEnablePhyFlashWrite(handle, 0);
    if (status == OXA_SUCCESS) status = disabled;
  }
  return GiveOwnership(handle, took, status);
}

OXA_STATUS _OxaAquantiaReadPhyFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t length,
                                         OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(kEntryMask, "Entering: %s\n", "_OxaAquantiaReadPhyFlashImage");
  if (OxaGetAdapterStructure(handle) == nullptr || (buffer == nullptr && length != 0)) return OXA_INVALID_PARAMETER;
  bool took = false;
  OXA_STATUS status = TakeOwnership(handle, &took);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Waiting for NVR interface timeout.\n");
    return status;
  }
  status = _OxaAquantiaChangePhyNvrConfig(handle, 4, 1, 3);
  // The offset is set once. The loop relies on the interface moving on by four bytes with each
  // read command, so nothing in it may change the address or the byte counts.
  if (status == OXA_SUCCESS) status = Check(_OxaAquantiaSetPhyFlashOffset(handle, 0), "Can't set required offset for write.\n");
  for (std::uint64_t i = 0; i < length && status == OXA_SUCCESS; i += 4) {
    status = Check(Write(handle, AQUANTIA_NVR_COMMAND, kReadBytes), "Can't write command to NVR.");
    if (status == OXA_SUCCESS) status = Check(WaitCommand(handle, kExecute | kNvrBusy), "PHY flash read error.");
    std::uint16_t low = 0, high = 0;
    if (status == OXA_SUCCESS) status = Check(Read(handle, AQUANTIA_NVR_DATA_LOW, &low), "Can't read data from PHY flash.");
    if (status == OXA_SUCCESS) status = Check(Read(handle, AQUANTIA_NVR_DATA_HIGH, &high), "Can't read data from PHY flash.");
    if (status != OXA_SUCCESS) break;
    // The data registers hold the flash bytes low byte first: low 0x2211 and high 0x4433 become 11
    // 22 33 44.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(low >> 8),
                                   static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(high >> 8)};
    // The second bound keeps the last round inside the buffer. With a length of 6, the round at i
    // = 4 copies two bytes and drops the other two.
    for (std::uint64_t b = 0; b < 4 && i + b < length; ++b) buffer[i + b] = bytes[b];
    // i grows by 4 and 256 is a multiple of 4, so this is met once per 256 bytes.
    if (i % kPageBytes == 0) Progress(progress, i, length);
  }
  if (status == OXA_SUCCESS && progress != nullptr) progress(100);
  return GiveOwnership(handle, took, status);
}

// Returns the version register unsplit in the low 16 bits. _OxaAstomarGetPhyFirmwareVersionEx
// splits the same register into its first two fields.
OXA_STATUS _OxaAquantiaGetExternalPhyFirmwareVersion(OXA_ADAPTER_HANDLE handle, std::uint32_t* version) {
  if (version == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t value = 0;
  const OXA_STATUS status =
      Check(Read(handle, kFirmwareVersion, &value), "Can't read PHY global control 2 register.\n", AQUANTIA_DEBUG);
  if (status == OXA_SUCCESS) *version = value;
  return status;
}

OXA_STATUS _OxaAstomarGetPhyFirmwareVersionEx(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                              std::uint32_t* version) {
  OxaDebugPrint(kEntryMask, "Entering: %s\n", "_OxaAstomarGetPhyFirmwareVersionEx");
  // Only selector 0 is accepted.
  if (selector != 0 || version == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t a = 0, b = 0, c = 0;
  OXA_STATUS status = Read(handle, kFirmwareVersion, &a);
  if (status == OXA_SUCCESS) status = Read(handle, kAstomarB, &b);
  if (status == OXA_SUCCESS) status = Read(handle, kAstomarC, &c);
  if (status != OXA_SUCCESS) return status;
  // With a = 0x0205, b = 0x0043 and c = 0x0012 the fields are 2, 5, 4, 3 and 0x12. All three
  // registers are read before the caller's array is touched, so a failed read changes none of it.
  const std::uint32_t fields[OXA_PHY_FW_VERSION_FIELDS] = {static_cast<std::uint32_t>(a >> 8), a & 0xFFu,
                                                           (b >> 4) & 0xFu, b & 0xFu, c & 0xFFu};
  // The valid flag tells a field that is really 0, stored as 0x80000000, from one that was never
  // filled in.
  for (std::uint32_t i = 0; i < OXA_PHY_FW_VERSION_FIELDS; ++i) version[i] = fields[i] | kValid;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaAstomarGetPhyFirmwareVersionString(OXA_ADAPTER_HANDLE handle, std::uint32_t selector, char* buffer,
                                                  std::uint32_t size) {
  OxaDebugPrint(kEntryMask, "Entering: %s\n", "_OxaAstomarGetPhyFirmwareVersionString");
  std::uint32_t version[OXA_PHY_FW_VERSION_FIELDS] = {};
  // A version that cannot be read leaves the buffer as it was.
  if (_OxaAstomarGetPhyFirmwareVersionEx(handle, selector, version) != OXA_SUCCESS) return OXA_SUCCESS;
  if (buffer == nullptr || size == 0) return OXA_SUCCESS;
  // Strips the valid flags and prints in hexadecimal, so the fields 2, 5, 4, 3 and 0x12 read
  // "2.5.4.3.12". snprintf cuts the text to size and terminates it.
  std::snprintf(buffer, size, "%X.%X.%X.%X.%X", version[0] & ~kValid, version[1] & ~kValid, version[2] & ~kValid,
                version[3] & ~kValid, version[4] & ~kValid);
  return OXA_SUCCESS;
}

// Resets in two stages, first through global control 2 and then through the standard control
// register, and waits for the PMA to report that it is done. It takes no flash ownership.
OXA_STATUS _OxaAquantiaResetPhy(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kEntryMask, "Entering: %s\n", "_OxaAquantiaResetPhy");
  const char* cant_read = "Can't read control register.\n";
  const char* cant_write = "Can't write control register.\n";
  std::uint16_t v = 0;
  OXA_STATUS s = Check(Read(handle, kProvisioning3, &v), cant_read);
  // Sets bit 0 and clears bit 1 for the first stage, leaving the other bits alone: 0x0002 becomes
  // 0x0001. Both bits are cleared once the 250 ms have passed.
  if (s == OXA_SUCCESS) s = Check(Write(handle, kProvisioning3, static_cast<std::uint16_t>((v | 1) & ~2)), cant_write);
  if (s == OXA_SUCCESS) s = Check(Read(handle, kGlobalControl2, &v), cant_read);
  if (s == OXA_SUCCESS) s = Check(Write(handle, kGlobalControl2, static_cast<std::uint16_t>(v | 0x8000)), cant_write);
  // Leaves before the delay, so a failed register access does not cost the 250 ms.
  if (s != OXA_SUCCESS) return s;
  OxaDelayMilliseconds(250);
  if (s == OXA_SUCCESS) s = Check(Read(handle, kProvisioning3, &v), cant_read);
  if (s == OXA_SUCCESS) s = Check(Write(handle, kProvisioning3, static_cast<std::uint16_t>(v & ~3)), cant_write);
  if (s == OXA_SUCCESS) s = Check(Read(handle, kStandardControl, &v), cant_read);
  if (s == OXA_SUCCESS) s = Check(Write(handle, kStandardControl, static_cast<std::uint16_t>(v | 0x8000)), cant_write);
  if (s != OXA_SUCCESS) return s;
  // Up to 15 polls 100 ms apart, about 1.5 seconds. Unlike the busy tests, a failed read ends the
  // wait at once with its own status.
  for (std::int32_t left = 15; left > 0; --left) {
    std::uint16_t control = 0;
    // Calls the register read directly because Read is tied to device 30 and this register belongs
    // to device 1.
    s = Check(OxaReadPhyRegister16Ex(handle, kPmaDevice, kPmaControl, &control), cant_read);
    if (s != OXA_SUCCESS) return s;
    // Bit 15 of PMA control 1 is the standard reset bit, which reads 1 until the reset is
    // complete.
    if ((control & 0x8000) == 0) {
      OxaDelayMilliseconds(500);
      OxaDebugPrint(kMask, "GlobalControlRegister check: PHY reset is done after %d ms.\n",
                    static_cast<int>(2000 - 100 * left));
      return OXA_SUCCESS;
    }
    OxaDelayMilliseconds(100);
  }
  return kTimeout;
}
