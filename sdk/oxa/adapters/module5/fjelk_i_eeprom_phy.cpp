// The 40G board's EEPROM PHY: its detection over the ports' bit-banged I2C
// lines and its EEPROM image read and write. The byte access, reload, version
// and register mapping are the ones the 10G boards use
// (module3/varn_eeprom_phy.h); registers go through the 40G module's own
// PHY register operations of that board.
#include "sdk/oxa/adapters/module3/varn_eeprom_phy.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/deviceapi_status_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// One register per port, four bytes apart, so port 3 is read at 0x881CC.
constexpr std::uint32_t kPortSelectRegister = 0x881C0;
constexpr std::uint32_t kPortLinesAreI2c = 0x1;
constexpr std::uint32_t kNoPort = 0xFFFF;
constexpr std::uint32_t kDiscoveryLeadMs = 100;
// Attempts are spaced kRetryMs apart, so 100 failures add up to about ten seconds of waiting
// before the image routines give up.
constexpr int kRetries = 100;
constexpr std::uint32_t kRetryMs = 100;
constexpr std::uint32_t kProgressEvery = 256;

// The product is taken in 64 bits because i * 100 would overflow 32 bits for very large values.
// With i = 512 and count = 2048 the callback gets 25. A count of zero would divide by zero; both
// callers call this only inside loops where i < count.
void Progress(OXA_FLASH_PROGRESS_CALLBACK progress, std::uint32_t i, std::uint32_t count) {
  if (progress != nullptr && i % kProgressEvery == 0) {
    progress(static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) * 100 / count));
  }
}

}  // namespace

// Success does not prove that a PHY was found: it is also returned when the search is skipped and
// when no port has its lines in I2C mode. An error comes from the ownership request or from the
// scan of the last port tried.
OXA_STATUS _OxaFjelkCortinaDetectI2CPhyEeprom(OXA_ADAPTER_HANDLE handle) {
  static const char kName[] = "_OxaFjelkCortinaDetectI2CPhyEeprom";
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Entering: %s\n", kName);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // Found before, or not to be searched for (forced base-driver mode).
  if (record->PhyEepromInfo.Detected == 1 || record->CortinaPhyFound == 1) {
    OxaDebugPrint(EEPROM_PHY_DEBUG_INIT,
                  "Cortina PHY already detected at port 0x%X. Skipping detection - using previous values.\n",
                  record->I2cBitBangPort);
    return OXA_SUCCESS;
  }
  // The caller's PHY interface ownership stays the caller's.
  const bool caller_owns = record->PhyInterfaceOwned == 1;
  OXA_STATUS status = OxaAcquirePhyInterfaceOwnership(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(EEPROM_PHY_DEBUG_INIT, "Can't acquire PHY interface during Cortina PHY discovery\n");
    return status;
  }
  OxaDelayMilliseconds(kDiscoveryLeadMs);
  const std::uint8_t own_port = _OxaFjelkHw(handle)->port;
  bool tried = false;
  std::uint32_t last = kNoPort;
  for (std::uint32_t n = 0; n < 4; ++n) {
    // Scanning starts at the end of the range nearer the board's own port: own ports 0 and 1 give
    // the order 0, 1, 2, 3, while own ports 2 and 3 give 3, 2, 1, 0.
    const std::uint32_t port = own_port >= 2 ? 3 - n : n;
    std::uint32_t select = 0;
    // An unreadable select register only rules out its own port; the error is not kept in status.
    if (OxaReadMacRegister32(handle, kPortSelectRegister + 4 * port, &select) != OXA_SUCCESS) continue;
    if ((select & kPortLinesAreI2c) == 0) continue;
    // The scan receives just the handle, so the port to drive has to be in the record first. After
    // a hit the field names the PHY's port; after a failed search it keeps the last port tried.
    record->I2cBitBangPort = port;
    tried = true;
    last = port;
    status = _OxaCortinaScanI2C(handle);
    if (status == OXA_SUCCESS) {
      OxaDebugPrint(EEPROM_PHY_DEBUG_INIT, "Detected Cortina PHY at port 0x%X\n", port);
      break;
    }
  }
  if (!tried) {
    status = OXA_SUCCESS;
  } else if (status != OXA_SUCCESS) {
    OxaDebugPrint(EEPROM_PHY_DEBUG_INIT, "Can't detected Cortina PHY at port 0x%X\n", last);
  }
  // The release result is dropped so that the caller sees the outcome of the search.
  if (!caller_owns) (void)OxaReleasePhyInterfaceOwnership(handle);
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Leaving: %s with status 0x%X\n", kName, status);
  return status;
}

// A count of zero is accepted: the EEPROM is still probed, but the buffer is left alone. If a byte
// fails midway, the bytes before it are already in the buffer and the error is returned.
OXA_STATUS _OxaFjelkCortinaReadPhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t count,
                                              OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Entering: %s\n", "_OxaFjelkCortinaReadPhyEepromImage");
  if (buffer == nullptr || count > EEPROM_PHY_SIZE) return OXA_INVALID_PARAMETER;
  bool taken = false;
  OXA_STATUS status = _OxaCortinaTakeOwnership(handle, &taken);
  if (status != OXA_SUCCESS) return status;
  // The EEPROM answers once the PHY has let go of it.
  std::uint8_t first = 0;
  // Preset for the case where the attempts run out; the errors of the single attempts are not
  // passed on.
  status = OXA_STATUS_TIMEOUT_ERROR;
  for (int attempt = 0; attempt < kRetries; ++attempt) {
    if (_OxaCortinaReadPhyEeprom8Unlocked(handle, 0, &first) == OXA_SUCCESS) {
      status = OXA_SUCCESS;
      break;
    }
    OxaDelayMilliseconds(kRetryMs);
  }
  for (std::uint32_t i = 0; status == OXA_SUCCESS && i < count; ++i) {
    // The offset is narrowed to 16 bits, so EEPROM_PHY_SIZE must not exceed 0x10000 or the
    // addresses would wrap.
    status = _OxaCortinaReadPhyEeprom8Unlocked(handle, static_cast<std::uint16_t>(i), &buffer[i]);
    if (status == OXA_SUCCESS) Progress(progress, i, count);
  }
  // Each path after a successful take has to come through here, with the flag that the take filled
  // in.
  _OxaCortinaGiveOwnership(handle, taken);
  return status;
}

OXA_STATUS _OxaFjelkCortinaWritePhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                               BOOLEAN erase, OXA_FLASH_PROGRESS_CALLBACK progress) {
  (void)erase;
  OxaDebugPrint(EEPROM_PHY_DEBUG_ENTRY, "Entering: %s\n", "_OxaFjelkCortinaWritePhyEepromImage");
  if (image == nullptr || length == 0 || length > EEPROM_PHY_SIZE) return OXA_INVALID_PARAMETER;
  bool taken = false;
  OXA_STATUS status = _OxaCortinaTakeOwnership(handle, &taken);
  if (status != OXA_SUCCESS) return status;
  status = OXA_STATUS_TIMEOUT_ERROR;
  for (int attempt = 0; attempt < kRetries; ++attempt) {
    // Write mode is requested until the PHY accepts the register write; no data byte is sent
    // before that.
    if (OxaWritePhyRegister16(handle, EEPROM_PHY_WRITE_MODE, 1) == OXA_SUCCESS) {
      status = OXA_SUCCESS;
      break;
    }
    OxaDelayMilliseconds(kRetryMs);
  }
  if (status == OXA_SUCCESS) {
    // Byte 0 last: an interrupted write leaves an EEPROM the PHY does not load.
    (void)_OxaCortinaWritePhyEeprom8Unlocked(handle, 0, 0);
    for (std::uint32_t i = 1; status == OXA_SUCCESS && i < length; ++i) {
      status = _OxaCortinaWritePhyEeprom8Unlocked(handle, static_cast<std::uint16_t>(i), image[i]);
      if (status == OXA_SUCCESS) Progress(progress, i, length);
    }
    // Reached with success only when the bytes from 1 up are written. For a length of 1 the loop
    // does nothing and this is the whole image.
    if (status == OXA_SUCCESS) status = _OxaCortinaWritePhyEeprom8Unlocked(handle, 0, image[0]);
  }
  // Reported on failure too and ahead of the reload, so it marks the end of the byte writes; only
  // the return value tells whether they worked.
  if (progress != nullptr) progress(100);
  // Write mode is switched off and the done key written even after an error, so the PHY is not
  // left in write mode by an early failure. The first error is the one returned: a timeout from
  // above is not replaced by a later result.
  const OXA_STATUS mode_off = OxaWritePhyRegister16(handle, EEPROM_PHY_WRITE_MODE, 0);
  if (status == OXA_SUCCESS) status = mode_off;
  const OXA_STATUS done = OxaWritePhyRegister16(handle, EEPROM_PHY_WRITE_DONE, EEPROM_PHY_WRITE_DONE_KEY);
  if (status == OXA_SUCCESS) status = done;
  // The PHY is told to reload only after every checked step has succeeded.
  if (status == OXA_SUCCESS) status = _OxaCortinaReloadPhyEeprom(handle);
  _OxaCortinaGiveOwnership(handle, taken);
  return status;
}

// Image read, image write and detection point to the routines above; the remaining slots take the
// shared Cortina ones directly.
void _OxaFjelkSetupEepromPhyOperations(OXA_ADAPTER_STRUCTURE* record) {
  using O = OXA_ADAPTER_OPERATIONS;
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  _OxaSetOperation<&O::GetPhyAddress>(ops, _OxaCortinaGetPhyAddress);
  _OxaSetOperation<&O::GetPhyFirmwareVersion>(ops, _OxaCortinaGetPhyFirmwareVersion);
  _OxaSetOperation<&O::GetPhyFirmwareVersionEx>(ops, _OxaCortinaGetPhyFirmwareVersionEx);
  _OxaSetOperation<&O::GetPhyFirmwareVersionString>(ops, _OxaCortinaGetPhyFirmwareVersionString);
  _OxaSetOperation<&O::WritePhyEeprom8>(ops, _OxaCortinaWritePhyEeprom8);
  _OxaSetOperation<&O::WritePhyEepromImage>(ops, _OxaFjelkCortinaWritePhyEepromImage);
  _OxaSetOperation<&O::ReadPhyEeprom8>(ops, _OxaCortinaReadPhyEeprom8);
  _OxaSetOperation<&O::ReadPhyEepromImage>(ops, _OxaFjelkCortinaReadPhyEepromImage);
  _OxaSetOperation<&O::ErasePhyEeprom>(ops, _OxaCortinaErasePhyEeprom);
  _OxaSetOperation<&O::DetectPhyEeprom>(ops, _OxaFjelkCortinaDetectI2CPhyEeprom);
}
