// The NVR interface of the outside copper PHY on the 10G Aquantia boards:
// the pieces the 10G module's PHY flash routines and its PHY flash ownership
// need.
#include "sdk/oxa/adapters/module3/varn_aquantia.h"

#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Takes the PHY's NVR interface over for the host, reads the flash's status through it and hands
// it back, over MDIO device 30. A flash command is one write to the command register, made once
// the byte counts and any offset are in place. _OxaAquantiaPreparePhyFlash waits for an idle
// interface, acquires it and checks the DataFlash page size, and releases it again if a step after
// the wait fails. A status read replaces the shared byte counts, so the next transfer must set its
// own. DataFlash handling follows the DeviceId in the adapter record.
constexpr std::uint32_t kDevice = AQUANTIA_NVR_DEVICE;
constexpr std::uint32_t kStandardControl = 0x0000;
constexpr std::uint32_t kAddressHigh = 0x0102, kAddressLow = 0x0103;
constexpr std::uint32_t kGlobalControl2 = 0xC001;
constexpr std::uint32_t kGlobalResetControl = 0xC006;
constexpr std::uint32_t kConfiguration1 = 0xC450;
constexpr std::uint32_t kProvisioning2 = 0xC451;
constexpr std::uint32_t kProvisioning3 = 0xC452;
constexpr std::uint16_t kExecute = AQUANTIA_NVR_EXECUTE;
constexpr std::uint16_t kNvrBusy = AQUANTIA_NVR_BUSY;
constexpr std::uint16_t kHostOwns = 0x2000;
// The low byte is the flash opcode and bit 15 the execute bit: 0x8005 starts opcode 0x05, 0x80D7
// starts opcode 0xD7.
constexpr std::uint16_t kStatusCommand = 0x8005, kDataFlashStatusCommand = 0x80D7;
constexpr std::uint32_t kCommandPolls = AQUANTIA_COMMAND_POLLS;
constexpr OXA_STATUS kTimeout = AQUANTIA_TIMEOUT;
// Returned when the page size switch itself worked. It still counts as a failed prepare, since the
// part needs a power-on reset before use.
constexpr OXA_STATUS kPageSizeChanged = 0xC86A2051;

OXA_STATUS Read(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value) {
  return OxaReadPhyRegister16Ex(handle, kDevice, reg, value);
}

OXA_STATUS Write(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  return OxaWritePhyRegister16Ex(handle, kDevice, reg, value);
}

// Logs the message when the status is a failure; passes the status on.
OXA_STATUS Check(OXA_STATUS status, const char* message, std::uint32_t mask = AQUANTIA_DEBUG) {
  if (status != OXA_SUCCESS) OxaDebugPrint(mask, "%s", message);
  return status;
}

// Needs a handle that has an adapter record, as the pointer is used untested. The answer is false
// until DeviceId holds 0x2400.
bool DataFlash(OXA_ADAPTER_HANDLE handle) {
  return OxaGetAdapterStructure(handle)->PhyFlashInfo.DeviceId == AQUANTIA_DATAFLASH_DEVICE_ID;
}

}  // namespace

// Sets how many data, dummy and address bytes the next command transfers. It is a
// read-modify-write, so the register's other bits survive, and the counts stay in force until the
// next call.
OXA_STATUS _OxaAquantiaChangePhyNvrConfig(OXA_ADAPTER_HANDLE handle, std::uint32_t data, std::uint32_t dummy,
                                          std::uint32_t address) {
  std::uint16_t value = 0;
  OXA_STATUS status = Check(Read(handle, kConfiguration1, &value), "Can't read PHY NVR configuration register 1.\n");
  if (status != OXA_SUCCESS) return status;
  // 0xF88C clears bits 0-1, 4-6 and 8-10, where the three counts go. With 4 data, 1 dummy and 3
  // address bytes, a register of 0 becomes 0x0413. Larger counts are cut to their field by the
  // masks.
  value = static_cast<std::uint16_t>((value & 0xF88C) | (data & 7) << 8 | (dummy & 7) << 4 | (address & 3));
  return Check(Write(handle, kConfiguration1, value), "Can't write PHY NVR configuration register 1.\n");
}

// Splits the offset over two 16-bit registers: 0x00012345 is written as 0x0001 and then 0x2345. If
// the second write fails, the high word has already changed.
OXA_STATUS _OxaAquantiaSetPhyFlashOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  const OXA_STATUS status = Check(Write(handle, kAddressHigh, static_cast<std::uint16_t>(offset >> 16)),
                                  "Can't set required offset - high word.\n");
  if (status != OXA_SUCCESS) return status;
  return Check(Write(handle, kAddressLow, static_cast<std::uint16_t>(offset)), "Can't set required offset - low word.\n");
}

// Leaves the interface set to one data byte and no address bytes, and the status in the data low
// register. A caller in the middle of preparing a transfer must therefore set up its counts,
// offset and data after this call, not before.
OXA_STATUS _OxaAquantiaGetPhyFlashControl(OXA_ADAPTER_HANDLE handle, std::uint16_t* status_word) {
  if (status_word == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = Check(_OxaAquantiaChangePhyNvrConfig(handle, 1, 0, 0), "Can't change NVR configuration.\n");
  if (status != OXA_SUCCESS) return status;
  const std::uint16_t command = DataFlash(handle) ? kDataFlashStatusCommand : kStatusCommand;
  status = Check(Write(handle, AQUANTIA_NVR_COMMAND, command), "Can't write command to external PHY.\n");
  if (status != OXA_SUCCESS) return status;
  // The execute bit has no bound of its own; 30 ms are many commands' worth.
  for (std::uint32_t poll = 0; poll < kCommandPolls; ++poll) {
    std::uint16_t value = 0;
    if (Check(Read(handle, AQUANTIA_NVR_COMMAND, &value), "Can't read data from PHY.\n") != OXA_SUCCESS) break;
    if ((value & kExecute) == 0) break;
    OxaDelayMicroseconds(10);
  }
  return Check(Read(handle, AQUANTIA_NVR_DATA_LOW, status_word),
               "Can't read flash status register from external PHY.\n");
}

bool _OxaAquantiaIsPhyFlashBusy(OXA_ADAPTER_HANDLE handle) {
  std::uint16_t status = 0;
  if (_OxaAquantiaGetPhyFlashControl(handle, &status) != OXA_SUCCESS) {
    OxaDebugPrint(AQUANTIA_DEBUG, "Can't read PHY flash control register.\n");
    return true;
  }
  // The two kinds of part signal in opposite senses: DataFlash sets bit 7 when ready, the others
  // set bit 0 while busy. A status of 0x00 is thus busy on DataFlash and idle elsewhere.
  return DataFlash(handle) ? (status & 0x80) == 0 : (status & 0x01) != 0;
}

// Tests the interface, not the flash behind it; _OxaAquantiaIsPhyFlashBusy asks the flash. A
// failed register read counts as busy.
bool _OxaAquantiaIsPhyNvrBusy(OXA_ADAPTER_HANDLE handle) {
  std::uint16_t value = 0;
  if (Read(handle, AQUANTIA_NVR_COMMAND, &value) != OXA_SUCCESS) {
    OxaDebugPrint(AQUANTIA_DEBUG, "Can't read PHY global control 2 register.\n");
    return true;
  }
  return (value & kNvrBusy) != 0;
}

OXA_STATUS _OxaAquantiaWaitForNvr(OXA_ADAPTER_HANDLE handle) {
  // The pauses add up to 3 seconds. As a failed read counts as busy, a PHY that cannot be read
  // also ends in the timeout status rather than in the read's own error.
  for (std::uint32_t test = 0; test < 300; ++test) {
    if (!_OxaAquantiaIsPhyNvrBusy(handle)) return OXA_SUCCESS;
    OxaDelayMilliseconds(10);
  }
  OxaDebugPrint(AQUANTIA_DEBUG, "Timeout, PHY NVR is busy.\n");
  return kTimeout;
}

// Runs the takeover as a fixed series of register steps and stops at the first failure without
// undoing earlier ones. _OxaAquantiaPreparePhyFlash does the undoing by calling the release.
OXA_STATUS _OxaAquantiaAcquirePhyFlash(OXA_ADAPTER_HANDLE handle) {
  OXA_STATUS s = Check(Write(handle, kProvisioning3, 3), "Can't write PHY provisioning 3 register.\n");
  if (s != OXA_SUCCESS) return s;
  std::uint16_t v = 0;
  if ((s = Check(Read(handle, AQUANTIA_NVR_COMMAND, &v), "Can't read PHY NVR control register.\n")) != OXA_SUCCESS) return s;
  // The register is read first so that setting bit 13 keeps its other bits.
  if ((s = Check(Write(handle, AQUANTIA_NVR_COMMAND, static_cast<std::uint16_t>(v | kHostOwns)),
                 "Can't write PHY NVR control register.\n")) != OXA_SUCCESS)
    return s;
  const char* global2 = "Can't write PHY global control 2 register.\n";
  if ((s = Check(Read(handle, kGlobalControl2, &v), global2)) != OXA_SUCCESS) return s;
  if ((s = Check(Write(handle, kGlobalControl2, static_cast<std::uint16_t>(v | 0x0041)), global2)) != OXA_SUCCESS) return s;
  if ((s = Check(Read(handle, kGlobalResetControl, &v), "Can't read PHY NVR global reset control register.\n")) != OXA_SUCCESS)
    return s;
  // The write is due only if the register reads 0. Otherwise the && stops early and s keeps the
  // success of the read before it, so the sequence goes on; the conditional writes below work the
  // same way.
  if (v == 0 && (s = Check(Write(handle, kGlobalResetControl, 0x4000),
                           "Can't write PHY NVR global reset control register.\n")) != OXA_SUCCESS)
    return s;
  if ((s = Check(Read(handle, kStandardControl, &v), "Can't read PHY standard control register.\n")) != OXA_SUCCESS) return s;
  if ((s = Check(Write(handle, kStandardControl, static_cast<std::uint16_t>(v | 0x8000)),
                 "Can't write PHY NVR standard control register.\n")) != OXA_SUCCESS)
    return s;
  if ((s = Check(Read(handle, kStandardControl, &v), "Can't read PHY NVR standard control register.\n")) != OXA_SUCCESS)
    return s;
  // Bit 15 was set just above. It is cleared by hand only if it still reads as set.
  if ((v & 0x8000) != 0 && (s = Check(Write(handle, kStandardControl, static_cast<std::uint16_t>(v & ~0x8000)),
                                      "Can't write PHY NVR standard control register.\n")) != OXA_SUCCESS)
    return s;
  OxaDelayMilliseconds(100);
  if ((s = Check(Read(handle, kGlobalResetControl, &v), "Can't read PHY NVR global reset control register.\n")) != OXA_SUCCESS)
    return s;
  // Takes back the 0x4000 written above, or found there, unless the register has dropped it during
  // the 100 ms pause.
  if ((v & 0x4000) != 0 && (s = Check(Write(handle, kGlobalResetControl, static_cast<std::uint16_t>(v & ~0x4000)),
                                      "Can't write PHY NVR global reset control register.\n")) != OXA_SUCCESS)
    return s;
  return Check(Write(handle, kProvisioning2, 0x01FF), "Can't write PHY NVR provisioning 2 register.\n");
}

OXA_STATUS _OxaAquantiaPreparePhyFlash(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(0x10000, "Entering: %s\n", "_OxaAquantiaPreparePhyFlash");
  OXA_STATUS status = Check(_OxaAquantiaWaitForNvr(handle), "Waiting for NVR interface timeout.\n");
  // Nothing has been acquired yet, so this exit skips the release at the end.
  if (status != OXA_SUCCESS) return status;
  status = Check(_OxaAquantiaAcquirePhyFlash(handle), "Can't acquire PHY flash.\n");
  if (status == OXA_SUCCESS && DataFlash(handle)) {
    std::uint16_t flash_status = 0;
    status = _OxaAquantiaGetPhyFlashControl(handle, &flash_status);
    // Bit 0 of the DataFlash status tells whether the page size suits this code: 0x81 goes on,
    // 0x80 leads to the switch. The status read needs the interface, hence its place after the
    // acquire.
    if (status == OXA_SUCCESS && (flash_status & 1) == 0) {
      OxaDebugPrint(AQUANTIA_DEBUG, "PHY flash page size is not supported.\n");
      status = _OxaAquantiaSetPhyFlashPageSize(handle);
      if (status == OXA_SUCCESS) {
        OxaDebugPrint(AQUANTIA_DEBUG, "PHY flash page size is changed.\n");
        OxaDebugPrint(AQUANTIA_DEBUG, "PowerOn reset is required.\n");
        status = kPageSizeChanged;
      }
    }
  }
  // A failed prepare gives the interface back to the PHY's processor: the
  // caller holds no ownership it would release.
  if (status != OXA_SUCCESS) (void)_OxaAquantiaReleasePhyFlash(handle);
  return status;
}

// Lets go of the interface by pulsing bit 15 of global control 2 and then clearing the bits the
// takeover set there. The register is read once and g carries its value through the later writes.
// From 0x0000 the writes are 0x0041, 0x8041, 0x0040 and 0x0000.
OXA_STATUS _OxaAquantiaReleasePhyFlash(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(0x10000, "Entering: %s\n", "_OxaAquantiaReleasePhyFlash");
  const char* global2 = "Can't write PHY global control 2 register.\n";
  std::uint16_t g = 0;
  OXA_STATUS s = Check(Read(handle, kGlobalControl2, &g), global2);
  if (s != OXA_SUCCESS) return s;
  // Bit 15 is written low first so that the next write is a real change from 0 to 1, even if the
  // bit was found set.
  g = static_cast<std::uint16_t>((g & ~0x8000) | 0x0041);
  if ((s = Check(Write(handle, kGlobalControl2, g), global2)) != OXA_SUCCESS) return s;
  g = static_cast<std::uint16_t>(g | 0x8000);
  if ((s = Check(Write(handle, kGlobalControl2, g), global2)) != OXA_SUCCESS) return s;
  OxaDelayMilliseconds(250);
  // Drops bit 15 and bit 0 together but keeps 0x0040, which is cleared last, after provisioning 3
  // is back at 0 and 200 ms have passed.
  g = static_cast<std::uint16_t>(g & ~0x8001);
  if ((s = Check(Write(handle, kGlobalControl2, g), global2)) != OXA_SUCCESS) return s;
  std::uint16_t v = 0;
  if ((s = Check(Read(handle, AQUANTIA_NVR_COMMAND, &v), "Can't read PHY NVR control register.\n")) != OXA_SUCCESS) return s;
  if ((s = Check(Write(handle, AQUANTIA_NVR_COMMAND, v), "Can't write PHY NVR control register.\n")) != OXA_SUCCESS) return s;
  if ((s = Check(Write(handle, kProvisioning3, 0), "Can't write PHY NVR provisioning 3 register.\n")) != OXA_SUCCESS) return s;
  OxaDelayMilliseconds(200);
  g = static_cast<std::uint16_t>(g & ~0x0040);
  return Check(Write(handle, kGlobalControl2, g), global2);
}
