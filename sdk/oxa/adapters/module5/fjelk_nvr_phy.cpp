// The 40G side of the NVR PHY and the upload PHY: the NVR PHY's flash
// routines run at the PHY address that carries the flash and the adapter's
// PHY address is selected again afterwards; the flash search over the ports;
// the NVR PHY's ownership and reset; the upload PHY's reset and firmware
// upload into its memory.
#include "sdk/oxa/adapters/module5/fjelk_nvr_phy.h"

#include "sdk/oxa/adapters/module3/varn_aquantia.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t kMask = 0x180;
constexpr std::uint32_t kEntryMask = 0x10000;
// Among failed detections, this result alone means that no flash answers at the tried address, so
// _OxaFjelkDetectPhyFlash goes on to the next port; a different error ends the search.
constexpr OXA_STATUS kNotAvailable = 0xC86A200D;
constexpr OXA_STATUS kTimeout = 0xC86A0004;
constexpr OXA_STATUS kBadLength = 0xC86A2010;
constexpr OXA_STATUS kBadImage = 0xC86A2042;
// Base of a row of 32-bit select registers indexed by MDIO port number: number 2 gives 0x881C0 + 4
// * 2 = 0x881C8.
constexpr std::uint32_t kMdioSelect = 0x881C0;
// WaitUp compares the whole register with this value, so a read that still shows the reset bit
// 0x8000 does not pass.
constexpr std::uint16_t kPhyUp = 0x2040;

void Entering(const char* name) { OxaDebugPrint(kEntryMask, "Entering: %s\n", name); }

// Runs a PHY flash routine at the flash's PHY address and selects the
// adapter's own PHY address again.
template <typename Routine>
OXA_STATUS AtFlashAddress(OXA_ADAPTER_HANDLE handle, Routine routine) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  // Has to be read before the switch below; afterwards it would give the flash's address, and the
  // restore would leave the adapter on the wrong PHY.
  const std::int32_t remembered = OxaGetPhyAddress(handle);
  (void)OxaSetPhyAddress(handle, record->ExternalPhyBusAddress);
  // The status is kept instead of returned at once, so that the adapter's address is selected
  // again after a failure too. The routine takes no address itself and relies on the one selected
  // on the handle.
  const OXA_STATUS status = routine();
  if (status != OXA_SUCCESS) OxaDebugPrint(kMask, "Can't write PHY flash image.\n");
  (void)OxaSetPhyAddress(handle, static_cast<std::uint32_t>(remembered));
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Ownership

OXA_STATUS _OxaFjelkAqantiaAcquirePhyFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  Entering("_OxaFjelkAqantiaAcquirePhyFlashOwnership");
  // The plain ownership comes first because the prepare step works on the PHY flash and needs it
  // held. If it is refused, nothing has been taken and there is nothing to undo.
  OXA_STATUS status = _OxaFjelkAcquirePhyFlashOwnership(handle);
  if (status != OXA_SUCCESS) return status;
  status = _OxaAquantiaPreparePhyFlash(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Can't prepare PHY flash.\n");
    // A failed prepare gives back the NVM ownership and the PHY interface the
    // acquire took: the caller will not release what it was refused.
    (void)_OxaFjelkReleasePhyFlashOwnership(handle);
  }
  return status;
}

OXA_STATUS _OxaFjelkAqantiaReleasePhyFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  Entering("_OxaFjelkAqantiaReleasePhyFlashOwnership");
  // Undoes the acquire in reverse order. A failure here is only logged, because the plain
  // ownership must still be given back; the caller sees the status of that second release alone.
  if (_OxaAquantiaReleasePhyFlash(handle) != OXA_SUCCESS) OxaDebugPrint(kMask, "Releasing PHY flash failed.\n");
  return _OxaFjelkReleasePhyFlashOwnership(handle);
}

// ---------------------------------------------------------------------------
// Flash access at the flash's PHY address

OXA_STATUS _OxaFjelkReadPhyFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  Entering("_OxaFjelkReadPhyFlash8");
  // The wrapper depends on ExternalPhyBusAddress already holding the address of the PHY with the
  // flash, which _OxaFjelkDetectPhyFlash stores when it finds one. Ownership is not taken here, so
  // the caller has to hold it.
  return AtFlashAddress(handle, [&] { return _OxaAquantiaReadPhyFlash8(handle, offset, value); });
}

OXA_STATUS _OxaFjelkWritePhyFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  Entering("_OxaFjelkWritePhyFlash8");
  return AtFlashAddress(handle, [&] { return _OxaAquantiaWritePhyFlash8(handle, offset, value); });
}

OXA_STATUS _OxaFjelkReadPhyFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t length,
                                      OXA_FLASH_PROGRESS_CALLBACK progress) {
  Entering("_OxaFjelkReadPhyFlashImage");
  // Progress calls made by the routine happen while the flash's PHY address is still selected, so
  // a callback must not count on the adapter's own address.
  return AtFlashAddress(handle, [&] { return _OxaAquantiaReadPhyFlashImage(handle, buffer, length, progress); });
}

OXA_STATUS _OxaFjelkWritePhyFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                       BOOLEAN erase_first, OXA_FLASH_PROGRESS_CALLBACK progress) {
  Entering("_OxaFjelkWritePhyFlashImage");
  // One address switch spans the whole operation, including the erase when erase_first is set, and
  // the adapter's address comes back only after the last byte or the first error.
  return AtFlashAddress(
      handle, [&] { return _OxaAquantiaWritePhyFlashImage(handle, image, length, erase_first, progress); });
}

OXA_STATUS _OxaFjelkErasePhyFlash(OXA_ADAPTER_HANDLE handle) {
  Entering("_OxaFjelkErasePhyFlash");
  return AtFlashAddress(handle, [&] { return _OxaAquantiaErasePhyFlash(handle); });
}

OXA_STATUS _OxaFjelkAstomarGetPhyFirmwareVersionEx(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                                   std::uint32_t* version) {
  Entering("_OxaFjelkAstomarGetPhyFirmwareVersionEx");
  // Version queries need the same switch: they have to be answered by the PHY that carries the
  // flash, which can differ from the PHY of this adapter's port.
  return AtFlashAddress(handle, [&] { return _OxaAstomarGetPhyFirmwareVersionEx(handle, selector, version); });
}

OXA_STATUS _OxaFjelkAstomarGetPhyFirmwareVersionString(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                                       char* buffer, std::uint32_t size) {
  Entering("_OxaFjelkAstomarGetPhyFirmwareVersionString");
  return AtFlashAddress(handle,
                        [&] { return _OxaAstomarGetPhyFirmwareVersionString(handle, selector, buffer, size); });
}

OXA_STATUS _OxaFjelkDetectPhyFlash(OXA_ADAPTER_HANDLE handle) {
  Entering("_OxaFjelkDetectPhyFlash");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  // Serves twice: as the flash address if the first attempt succeeds, and as the address to select
  // again after the search.
  const std::int32_t remembered = OxaGetPhyAddress(handle);
  // The first attempt runs at the address already selected, so the early returns below have no
  // address to restore.
  OXA_STATUS status = _OxaAquantiaDetectPhyFlash(handle);
  if (status == kNotAvailable) {
    OxaDebugPrint(kMask, "Can't detect PHY flash on current PHY port.\n");
  } else if (status != OXA_SUCCESS) {
    return status;
  } else {
    // The flash sits behind the adapter's own PHY address, so AtFlashAddress will later switch to
    // the address that is already in use.
    record->ExternalPhyBusAddress = static_cast<std::uint32_t>(remembered);
  }
  // The search is skipped only when the record marks the flash as detected; a successful status
  // without that mark still leads into the loop.
  if (record->PhyFlashInfo.Detected == 1) return OXA_SUCCESS;
  OxaDebugPrint(kMask, "Searching for flash on other PHY port.\n");
  // Tries the four port addresses in order and stops at the first success or the first real error.
  // If no port answers, status still holds kNotAvailable from port 3 and that is what the caller
  // gets.
  for (std::uint32_t port = 0; port < 4; ++port) {
    (void)OxaSetPhyAddress(handle, record->ExternalPhyAddresses[port]);
    status = _OxaAquantiaDetectPhyFlash(handle);
    if (status == kNotAvailable) {
      OxaDebugPrint(kMask, "Can't detect PHY flash on PHY port %d.\n", static_cast<int>(port));
      continue;
    }
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "Error occurer during searching for PHY flash on port %d.\n", static_cast<int>(port));
      break;
    }
    OxaDebugPrint(kMask, "PHY flash fount on port %d.\n", static_cast<int>(port));
    // This is the result of the search: the flash wrappers read the address from here, while the
    // adapter's own selection is restored below.
    record->ExternalPhyBusAddress = record->ExternalPhyAddresses[port];
    break;
  }
  (void)OxaSetPhyAddress(handle, static_cast<std::uint32_t>(remembered));
  return status;
}

OXA_STATUS _OxaFjelkAquantiaResetPhy(OXA_ADAPTER_HANDLE handle) {
  Entering("_OxaFjelkAquantiaResetPhy");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  const std::int32_t remembered = OxaGetPhyAddress(handle);
  // Sampled before the acquire, since afterwards the mark no longer tells who took the interface.
  // A caller that already owned it keeps it when this routine ends.
  const bool took = record->PhyInterfaceOwned == 0;
  OXA_STATUS status = OxaAcquirePhyInterfaceOwnership(handle);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t select = 0;
  status = OxaReadMacRegister32(handle, kMdioSelect + 4 * _OxaFjelkHw(handle)->func_caps.mdio_port_num, &select);
  // The first failed reset ends the loop through its condition, so later ports are left without a
  // reset. A failed read of the select register skips the loop altogether.
  for (std::uint32_t port = 0; port < 4 && status == OXA_SUCCESS; ++port) {
    // Bit 0 is not a port; the ports start at bit 1. With select = 0x0A, bits 1 and 3 are set, so
    // ports 0 and 2 are reset and ports 1 and 3 are passed over.
    if ((select & (1u << (port + 1))) == 0) continue;
    (void)OxaSetPhyAddress(handle, record->ExternalPhyAddresses[port]);
    const OXA_STATUS reset = _OxaAquantiaResetPhy(handle);
    if (reset != OXA_SUCCESS && status == OXA_SUCCESS) status = reset;
  }
  (void)OxaSetPhyAddress(handle, static_cast<std::uint32_t>(remembered));
  if (took) (void)OxaReleasePhyInterfaceOwnership(handle);
  // The settling time runs after the interface is released and also after a failed reset, so once
  // the interface was acquired the call takes at least half a second.
  OxaDelayMilliseconds(500);
  return status;
}

// ---------------------------------------------------------------------------
// The upload PHY

namespace {

// The processor's start-up code and the hold of its memory word 0xC3000000,
// written before the image.
constexpr FJELK_PHY_REGISTER_WRITE kPreUpload[] = {
    {30, 0x418C, 0x0000}, {30, 0x4188, 0x48F0}, {30, 0x4186, 0x8000}, {30, 0x4181, 0x017C}, {30, 0x4181, 0x0040},
#define FJELK_MEMORY_WRITE(address, data)                                                                   \
  {1, 0xA819, (address) & 0xFFFF}, {1, 0xA81A, (address) >> 16}, {1, 0xA81B, (data) & 0xFFFF},              \
      {1, 0xA81C, (data) >> 16}, {1, 0xA817, 0x0009}
    FJELK_MEMORY_WRITE(0xC3000000u, 0x00000010u), FJELK_MEMORY_WRITE(0xFFFF0000u, 0xE59F1018u),
    FJELK_MEMORY_WRITE(0xFFFF0004u, 0xEE091F11u), FJELK_MEMORY_WRITE(0xFFFF0008u, 0xE3A00000u),
    FJELK_MEMORY_WRITE(0xFFFF000Cu, 0xE3A01806u), FJELK_MEMORY_WRITE(0xFFFF0010u, 0xE8A00002u),
    FJELK_MEMORY_WRITE(0xFFFF0014u, 0xE1500001u), FJELK_MEMORY_WRITE(0xFFFF0018u, 0x3AFFFFFCu),
    FJELK_MEMORY_WRITE(0xFFFF001Cu, 0xEAFFFFFEu), FJELK_MEMORY_WRITE(0xFFFF0020u, 0x00040021u),
    {30, 0x4181, 0x0000}, {1, 0xA81A, 0x0000}, {1, 0xA819, 0x0000}, {1, 0xA817, 0x0038},
};
// Ends the stream, releases the hold and starts the processor.
constexpr FJELK_PHY_REGISTER_WRITE kPostUpload[] = {
    {1, 0xA817, 0x0000}, FJELK_MEMORY_WRITE(0xC3000000u, 0x00000000u), {30, 0x8004, 0x5555},
    {1, 0xA003, 0x0000}, {1, 0x0000, 0x8000},
#undef FJELK_MEMORY_WRITE
};
// Each memory write expands to five register writes. The first table is 5 + 10 * 5 + 4 = 59
// entries and the second 1 + 5 + 3 = 9, so a dropped or added entry stops the build.
static_assert(std::size(kPreUpload) == 59 && std::size(kPostUpload) == 9);

// Reads the register up to 2000 times, 1 ms apart, until it reads 0x2040.
OXA_STATUS WaitUp(OXA_ADAPTER_HANDLE handle, std::uint32_t device) {
  for (std::uint32_t poll = 0; poll < 2000; ++poll) {
    std::uint16_t value = 0;
    // A failed read counts as not ready yet and is tried again, so a PHY that does not answer
    // during its reset is no error until the polls run out. The caller then gets kTimeout, not the
    // read's own status.
    if (OxaReadPhyRegister16Ex(handle, device, 0x0000, &value) == OXA_SUCCESS && value == kPhyUp) return OXA_SUCCESS;
    OxaDelayMilliseconds(1);
  }
  return kTimeout;
}

}  // namespace

OXA_STATUS _OxaFjelkWritePhyRegisterTable(OXA_ADAPTER_HANDLE handle, const FJELK_PHY_REGISTER_WRITE* table,
                                          std::uint32_t count) {
  // A null table is accepted with a count of 0 and then succeeds without a write.
  if (table == nullptr && count != 0) return OXA_INVALID_PARAMETER;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries go out strictly in table order, because the upload tables set address and data
    // registers before the command register that uses them. On a failure the earlier writes stay
    // in effect; nothing is rolled back.
    const OXA_STATUS status = OxaWritePhyRegister16Ex(handle, table[i].Device, table[i].Register,
                                                      static_cast<std::uint16_t>(table[i].Value));
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkBcmResetPhy(OXA_ADAPTER_HANDLE handle) {
  Entering("_OxaFjelkBcmResetPhy");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  // Remembers whether this call is the one taking the interface, so that the release below does
  // not end an outer holder's ownership.
  const bool took = record->PhyInterfaceOwned == 0;
  OXA_STATUS status = OxaAcquirePhyInterfaceOwnership(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Can't disable link management.\n");
    OxaDebugPrint(kMask, "Can't Reset PHY.\n");
    return status;
  }
  // From here each step runs only while status is still good, and control always reaches the
  // release at the end; an early return would keep the interface owned.
  status = OxaWritePhyRegister16Ex(handle, 30, 0x4191, 1);
  if (status == OXA_SUCCESS) OxaDelayMilliseconds(1);
  // Both devices are told to reset before either is waited for. The waits then run one after the
  // other, each with its own limit of 2000 polls.
  if (status == OXA_SUCCESS) status = OxaWritePhyRegister16Ex(handle, 1, 0x0000, 0x8000);
  if (status == OXA_SUCCESS) status = OxaWritePhyRegister16Ex(handle, 3, 0x0000, 0x8000);
  if (status == OXA_SUCCESS) status = WaitUp(handle, 1);
  if (status == OXA_SUCCESS) status = WaitUp(handle, 3);
  if (took) (void)OxaReleasePhyInterfaceOwnership(handle);
  if (status != OXA_SUCCESS) OxaDebugPrint(kMask, "Can't Reset PHY.\n");
  return status;
}

OXA_STATUS _OxaFjelkBcmUploadFirmware(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                      OXA_FLASH_PROGRESS_CALLBACK progress) {
  Entering("_OxaFjelkBcmUploadFirmware");
  if (image == nullptr || length == 0) return OXA_INVALID_PARAMETER;
  // The image is sent as whole 32-bit words, so a length such as 1022 is refused before the PHY is
  // touched. This also keeps image[at + 3] inside the buffer.
  if (length % 4 != 0) return kBadLength;
  const char* failed = "Could not upload PHY firmaware image.\n";
  // Has to come before the image: its last entries set the memory address to 0 and open the stream
  // that the loop feeds. PHY interface ownership is expected from the caller, as in
  // _OxaFjelkBcmUploadFirmwareModule.
  OXA_STATUS status = _OxaFjelkWritePhyRegisterTable(handle, kPreUpload, std::size(kPreUpload));
  for (std::uint32_t at = 0; at < length && status == OXA_SUCCESS; at += 4) {
    // Builds the word from little-endian bytes whatever the host's byte order: 78 56 34 12 becomes
    // 0x12345678, sent as 0x1234 to 0xA81C and then 0x5678 to 0xA81B. No address is written for
    // each word, unlike in the tables.
    const std::uint32_t word = std::uint32_t{image[at]} | std::uint32_t{image[at + 1]} << 8 |
                               std::uint32_t{image[at + 2]} << 16 | std::uint32_t{image[at + 3]} << 24;
    status = OxaWritePhyRegister16Ex(handle, 1, 0xA81C, static_cast<std::uint16_t>(word >> 16));
    if (status == OXA_SUCCESS) status = OxaWritePhyRegister16Ex(handle, 1, 0xA81B, static_cast<std::uint16_t>(word));
    // Reports once every 64 words. With a length of 1024 the callback gets 0, 25, 50 and 75; 100
    // is never reported, as at stays below length. The 64-bit product keeps at * 100 from
    // overflowing for large images.
    if (status == OXA_SUCCESS && at % 256 == 0 && progress != nullptr)
      progress(static_cast<std::uint8_t>(std::uint64_t{at} * 100 / length));
  }
  // Sent only after a complete image, so a broken transfer does not start the processor on partial
  // contents.
  if (status == OXA_SUCCESS) status = _OxaFjelkWritePhyRegisterTable(handle, kPostUpload, std::size(kPostUpload));
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "%s", failed);
    return status;
  }
  // The last entry of the closing table resets device 1, so its return to 0x2040 is awaited before
  // the firmware's own status is read.
  if (WaitUp(handle, 1) != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "PHY processor not running after firmware upload\n");
    return kTimeout;
  }
  std::uint16_t firmware = 0;
  // Success needs bit 15 clear and bit 14 set: 0x4000 passes, while 0xC000 and 0x0000 are both
  // refused. A failed read is reported as a bad image as well.
  if (OxaReadPhyRegister16Ex(handle, 30, 0x400D, &firmware) != OXA_SUCCESS || (firmware & 0x8000) != 0 ||
      (firmware & 0x4000) == 0) {
    OxaDebugPrint(kMask, "PHY firmware uploaded with CRC error\n");
    return kBadImage;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkBcmUploadFirmwareModule(OXA_ADAPTER_HANDLE handle, std::uint32_t type, std::uint8_t* image,
                                            std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress) {
  Entering("_OxaFjelkBcmUploadFirmwareModule");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  const bool took = record->PhyInterfaceOwned == 0;
  OXA_STATUS status = OxaAcquirePhyInterfaceOwnership(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Can't disable link management.\n");
    return status;
  }
  // Type 0 is the only module accepted. Another type is refused here, with the interface already
  // held, so it passes through the same message and release as a failed upload.
  status = type != 0 ? OXA_INVALID_PARAMETER : _OxaFjelkBcmUploadFirmware(handle, image, length, progress);
  if (status != OXA_SUCCESS) OxaDebugPrint(kMask, "Can't upload PHY FW module.\n");
  if (took) (void)OxaReleasePhyInterfaceOwnership(handle);
  return status;
}

// ---------------------------------------------------------------------------
// Installation by board model

void _OxaFjelkSetupNvrPhyOperations(OXA_ADAPTER_STRUCTURE* record) {
  using O = OXA_ADAPTER_OPERATIONS;
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  const std::uint16_t device = record->DeviceId;
  // The groups are tested independently, so a board can collect operations from several blocks;
  // operations that no block names are left as they were.
  if (FjelkDeviceInGroup(FJELK_DEVICES_AQUANTIA_PHY, device)) {
    _OxaSetOperation<&O::AcquirePhyFlashOwnership>(ops, _OxaFjelkAqantiaAcquirePhyFlashOwnership);
    _OxaSetOperation<&O::ReleasePhyFlashOwnership>(ops, _OxaFjelkAqantiaReleasePhyFlashOwnership);
    _OxaSetOperation<&O::ReadPhyFlash8>(ops, _OxaFjelkReadPhyFlash8);
    _OxaSetOperation<&O::ReadPhyFlash16>(ops, _OxaReadPhyFlash16);
    _OxaSetOperation<&O::ReadPhyFlash32>(ops, _OxaReadPhyFlash32);
    _OxaSetOperation<&O::WritePhyFlash8>(ops, _OxaFjelkWritePhyFlash8);
    _OxaSetOperation<&O::WritePhyFlash16>(ops, _OxaWritePhyFlash16);
    _OxaSetOperation<&O::WritePhyFlash32>(ops, _OxaWritePhyFlash32);
    _OxaSetOperation<&O::ReadPhyFlashImage>(ops, _OxaFjelkReadPhyFlashImage);
    _OxaSetOperation<&O::WritePhyFlashImage>(ops, _OxaFjelkWritePhyFlashImage);
    _OxaSetOperation<&O::ErasePhyFlash>(ops, _OxaFjelkErasePhyFlash);
    _OxaSetOperation<&O::DetectPhyFlash>(ops, _OxaFjelkDetectPhyFlash);
    _OxaSetOperation<&O::ResetPhy>(ops, _OxaFjelkAquantiaResetPhy);
  }
  if (FjelkDeviceInGroup(FJELK_DEVICES_ASTOMAR_FIRMWARE, device)) {
    _OxaSetOperation<&O::GetPhyFirmwareVersionEx>(ops, _OxaFjelkAstomarGetPhyFirmwareVersionEx);
    _OxaSetOperation<&O::GetPhyFirmwareVersionString>(ops, _OxaFjelkAstomarGetPhyFirmwareVersionString);
  }
  // An exclusion, not a membership test: a board outside all the other groups gets this version
  // routine too.
  if (!FjelkDeviceInGroup(FJELK_DEVICE_CORTINA_PHY, device))
    _OxaSetOperation<&O::GetPhyFirmwareVersion>(ops, _OxaAquantiaGetExternalPhyFirmwareVersion);
  if (FjelkDeviceInGroup(FJELK_DEVICE_BROADCOM_PHY, device)) {
    _OxaSetOperation<&O::ResetPhy>(ops, _OxaFjelkBcmResetPhy);
    _OxaSetOperation<&O::UploadPhyFirmwareModule>(ops, _OxaFjelkBcmUploadFirmwareModule);
  }
}
