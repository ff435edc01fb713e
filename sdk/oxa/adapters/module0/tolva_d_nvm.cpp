// The 1G NVM test: checksum, size word, the configuration word's signature
// bits of each controller generation and the controller's own NVM-present
// bit. The chipset-integrated LAN parts (ids 50-59), whose NVM lives in the
// platform's SPI flash, also write and restore one word; when that fails the
// chipset's flash configuration (VSCC, found through the chipset's LPC
// bridge) is checked for the log.
#include <cstdint>

#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_checks.h"
#include "sdk/oxa/adapters/module0/tolva_d_loopback.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/chipset_bridge_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashparts.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Checks the NVM in stages, each entered only while the result is still success: checksum and size
// word, signature by MAC type, presence bit, and for chipset parts a trial write. The trial
// borrows one word and puts it back, updating the checksum both times. If it fails, the flash
// configuration check runs for its log output and its status is dropped. That check gets the VSCC
// value by listing the PCI devices, mapping the first chipset bridge's register window and
// releasing it again, with an all-ones value meaning that nothing could be read.
constexpr const char kSource[] = "tolva_d_nvm.cpp";

// NVM words.
constexpr std::uint32_t kWordInitControl1 = 0x0A;
constexpr std::uint32_t kWordInitControl3 = 0x12;
constexpr std::uint32_t kWordChipsetSignature = 0x13;
constexpr std::uint32_t kWordWriteTarget = 0x30;   // boot-agent area
// Keeps bits 15:14, where 0x4000 stands for 01 and 0x8000 for 10. A word of 0x4A3F masks to 0x4000
// and matches the 01 signature.
constexpr std::uint16_t kSignatureMask = 0xC000;
constexpr std::uint16_t kSignature01 = 0x4000;
constexpr std::uint16_t kSignature10 = 0x8000;
constexpr std::uint16_t kWritePattern = 0xDEAD;
constexpr std::uint32_t kWriteSettleMs = 100;

// EEPROM control: the controller found a valid NVM.
constexpr std::uint32_t kEec = 0x10;
constexpr std::uint32_t kEecPresent = 0x100;

// The chipset bridge and its flash controller registers.
constexpr std::uint32_t kBridgeBaseDword = 60;     // byte offset 0xF0
// Has to cover the highest register read below: 0x38C8 plus 4 bytes ends at 0x38CC, inside 0x4000.
constexpr std::uint32_t kBridgeWindowBytes = 0x4000;
constexpr std::uint32_t kVscc = 0x30E0;
constexpr std::uint32_t kLvscc = 0x38C4;
constexpr std::uint32_t kUvscc = 0x38C8;
// Doubles as the answer for no bridge, no mapping and an unhandled MAC type, so callers must test
// for it before looking at single bits.
constexpr std::uint32_t kVsccUnreadable = 0xFFFFFFFF;
constexpr std::uint32_t kFlashStatus = 4;
constexpr std::uint16_t kFlashStatusValid = 0x4000;
constexpr std::uint32_t kVsccWriteStatus = 0x8;
constexpr std::uint8_t kMakerSst = 0xBF;
constexpr std::uint8_t kMakerMacronix = 0xC2;

// Hardware MAC types of the chipset generations.
constexpr std::int32_t kHwWobra8 = 19;
constexpr std::int32_t kHwWobra9 = 20;
constexpr std::int32_t kHwWobra10 = 21;
constexpr std::int32_t kHwStelp = 22;

OXA_STATUS EepromFailed() { return _VoskMakeStatus(VOSK_CODE_EEPROM_TEST_FAILED); }
OXA_STATUS Unconfigured() { return _VoskMakeStatus(VOSK_CODE_EEPROM_UNCONFIGURED); }
OXA_STATUS FlashConfigurationError() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x701E, "WOBRA Flash Configuration Error.");
}

void Failure(const char* line) { OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "%s", line); }

// TRUE when word `offset` reads and its bits 15:14 are `signature`.
bool SignatureIs(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t signature) {
  // A failed read returns false like a wrong signature, so the caller reports both as an
  // unconfigured NVM.
  std::uint16_t word = 0;
  if (OxaReadEeprom16(handle, offset, &word) != OXA_SUCCESS) return false;
  return (word & kSignatureMask) == signature;
}

// Writes `value` to word 0x30, commits it with the checksum, waits and
// answers what the NVM holds there afterwards.
std::uint16_t WriteAndReadBack(OXA_ADAPTER_HANDLE handle, std::uint16_t value) {
  (void)OxaWriteEeprom16(handle, kWordWriteTarget, value);
  (void)OxaUpdateEepromChecksum(handle);
  // The read-back waits so that it sees the committed word and not a write still in progress.
  OxaDelayMilliseconds(kWriteSettleMs);
  // The complement can never equal the value written, so a failed read shows up as a mismatch: for
  // 0xDEAD it is 0x2152. It is set again after a failure in case the read changed the variable.
  std::uint16_t read = static_cast<std::uint16_t>(~value);
  if (OxaReadEeprom16(handle, kWordWriteTarget, &read) != OXA_SUCCESS) read = static_cast<std::uint16_t>(~value);
  return read;
}

// The flash controller's dwords of the first chipset bridge, by the
// hardware MAC type; kVsccUnreadable when there is none.
std::uint32_t ReadBridgeVscc(OMBEL_HW* hw, const OXA_DEVICE_LOCATION* location, const OXA_DEVICE_INFO& info) {
  std::uint32_t base = 0;
  (void)OxaReadPciConfig32(location, kBridgeBaseDword, &base);
  // Values 0 and 1 carry no address once bit 0 is dropped, so there is nothing to map.
  if (base < 2) {
    Failure("WOBRA8 SPIBAR not found - cannot read VSCC register\n");
    return kVsccUnreadable;
  }
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS,
                "Found WOBRA8 - Mapping SPI BAR 0x%08X at DW offset 60 of Device 0x%04X: 0x%04X\n", base,
                info.VendorId, info.DeviceId);
  OxaDelayMilliseconds(1);
  // Bit 0 is not part of the address: 0xFED1C001 maps at 0xFED1C000.
  const std::uint64_t physical = base & ~1u;
  void* window = nullptr;
  // Passed by pointer and checked afterwards, because a mapping shorter than the window would
  // leave the register offsets below outside it.
  std::uint32_t length = kBridgeWindowBytes;
  if (OxaMapPhysicalMemory(&window, physical, &length) != OXA_SUCCESS || window == nullptr ||
      length < kBridgeWindowBytes) {
    // A mapping that exists but is rejected must still be released here, as the normal release
    // further down is not reached.
    if (window != nullptr) (void)OxaUnmapPhysicalMemory(window, physical, length);
    Failure("WOBRA8 SPIBAR could not be mapped - cannot read VSCC register\n");
    return kVsccUnreadable;
  }
  auto* bytes = static_cast<volatile std::uint8_t*>(window);
  std::uint32_t value = kVsccUnreadable;
  // Without a hardware structure the type becomes 0, which matches no generation and ends in the
  // invalid-id message.
  const std::int32_t type = hw != nullptr ? hw->mac.type : 0;
  if (type == kHwWobra8) {
    // After the shift, the byte the caller takes as erase opcode (bits 15:8) comes from register
    // bits 23:16, and its write status bit 3 from register bit 11.
    value = OxaReadMappedMemory32(bytes + kVscc) >> 8;
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "\nWOBRA8 Raw VSCC Register Value: %8.8X\n", value);
  } else if (type == kHwWobra9 || type == kHwWobra10) {
    // Only LVSCC is returned for validation; UVSCC goes to the log.
    value = OxaReadMappedMemory32(bytes + kLvscc);
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "\nWOBRA9 Raw LVSCC Register Value: %8.8X\n", value);
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "\nWOBRA9 Raw UVSCC Register Value: %8.8X\n",
                  OxaReadMappedMemory32(bytes + kUvscc));
  } else if (type != kHwStelp) {
    // Not reached for kHwStelp, which keeps the unreadable value without a message. In both cases
    // the window is still unmapped below.
    Failure("\nInvalid MAC Device Id\n");
  }
  (void)OxaUnmapPhysicalMemory(window, physical, length);
  return value;
}

}  // namespace

OXA_STATUS _VoskTolvaTestEepromWrite(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(TOLVA_DIAG_DEBUG_ENTRY | TOLVA_DIAG_DEBUG_PROGRESS,
                "Entering _VoskTolvaTestEepromWrite to test EEPROM writes for WOBRA\n");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  std::uint16_t saved = 0;
  // Returns before anything is written, since without the original word there would be nothing to
  // restore.
  if (OxaReadEeprom16(handle, kWordWriteTarget, &saved) != OXA_SUCCESS) {
    Failure("Eeprom write test failed. The word to write could not be read\n");
    return EepromFailed();
  }
  OXA_STATUS status = OXA_SUCCESS;
  const std::uint16_t pattern = WriteAndReadBack(handle, kWritePattern);
  if (pattern != kWritePattern) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Eeprom write test failed. Wrote 0x%04x and read 0x%04x\n",
                  kWritePattern, pattern);
    // Recorded rather than returned, so the restore below still runs. A good restore does not turn
    // this failure back into success.
    status = EepromFailed();
  }
  // The saved word goes back whatever the first write did.
  const std::uint16_t restored = WriteAndReadBack(handle, saved);
  // Checked separately because a failure here means that the NVM may have lost its original word,
  // which the log line says.
  if (restored != saved) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE,
                  "Eeprom write test failed. Wrote 0x%04x and read 0x%04x. Eeprom PXE word 0x%04x may be corrupted.\n",
                  saved, restored, kWordWriteTarget);
    status = EepromFailed();
  }
  return status;
}

OXA_STATUS _VoskTolvaTestEeprom(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint64_t m = OxaGetMacType(handle);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  // Starts as failed, so a missing hardware structure counts the same as a bad checksum.
  OXA_STATUS result = EepromFailed();
  if (hw != nullptr && ombel_validate_nvm_checksum(hw) == 0) result = OXA_SUCCESS;

  if (result != OXA_SUCCESS) {
    Failure("EEPROM Checksum check failed\n");
  } else {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "EEPROM Checksum check passed\n");
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Validating EEPROM size word and signature where applicable\n");
    const OXA_STATUS size = OxaVerifyEepromSizeWord(handle);
    // A part without a size word check answers not implemented; that is accepted, and the
    // signature stage still follows.
    if (size != OXA_SUCCESS && size != OXA_STATUS_NOT_IMPLEMENTED) {
      Failure("EEPROM configuration check failed (size word failed)\n");
      result = Unconfigured();
    }
  }

  if (result == OXA_SUCCESS) {
    if (m == TOLVA_OXA_MAC_MOBRY) {
      OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "EEPROM configuration check skipped on Mobry adapters\n");
    } else if (m >= 3 && m <= 19) {
      // Ids 3 to 19 carry the signature in word 0x0A as bits 01.
      if (!SignatureIs(handle, kWordInitControl1, kSignature01)) {
        Failure("EEPROM configuration check failed (word 0x0A had invalid siguature bits 15:14)\n");
        result = Unconfigured();
      }
    } else if (m == TOLVA_OXA_MAC_BRENLO || m == TOLVA_OXA_MAC_CUVAT) {
      // No signature word on these two: their flash-emulated NVM has a
      // configuration check of its own, whose result stands instead.
      result = _VoskTolvaCheckEepromConfiguration(node);
    } else if (TolvaIsChipsetId(m)) {
      // Chipset parts use word 0x13 and the opposite pattern 10: 0x9D05 masks to 0x8000 and
      // passes, 0x5D05 masks to 0x4000 and fails.
      if (!SignatureIs(handle, kWordChipsetSignature, kSignature10)) {
        Failure("EEPROM configuration check failed (word 0x13 had invalid siguature bits 15:14)\n");
        result = Unconfigured();
      }
    } else if (!SignatureIs(handle, kWordInitControl3, kSignature01)) {
      // The remaining ids end here, with 01 expected in word 0x12. The tests before this one are
      // ordered so that exceptions are taken out first.
      Failure("EEPROM configuration check failed (word 0x12 had invalid siguature bits 15:14)\n");
      result = Unconfigured();
    }
  }

  // Ids up to 10 and the chipset parts skip the presence bit.
  if (result == OXA_SUCCESS && m > 10 && !TolvaIsChipsetId(m)) {
    // Preset to 0, so a read that stores nothing fails the test instead of passing by chance.
    std::uint32_t eec = 0;
    (void)OxaReadMacRegister32(handle, kEec, &eec);
    if ((eec & kEecPresent) == 0) {
      Failure("Hardware does not believe EEPROM is present/valid in EEC bit 8. Failing test\n");
      result = EepromFailed();
    }
  }

  // The chipset parts also write a word; only over a valid checksum and
  // signature, since the write test recomputes the checksum and would
  // otherwise cover what was found.
  if (TolvaIsChipsetId(m) && result == OXA_SUCCESS) {
    result = _VoskTolvaTestEepromWrite(node);
    // The status is discarded: the result stays the write failure, and the call just adds the
    // likely flash setup problem to the log.
    if (result != OXA_SUCCESS) (void)_VoskTolvaValidateWobraFlashConfiguration(node);
  }
  return result;
}

// Walks the device list to the first matching chipset bridge and hands it to ReadBridgeVscc. Every
// way out without a register value gives kVsccUnreadable.
std::uint32_t _VoskTolvaReadWobraVsccRegister(VOSK_ADAPTER_NODE* node) {
  const std::uint32_t count = OxaGetDeviceCount();
  if (count == 0) return kVsccUnreadable;
  auto* locations = static_cast<OXA_DEVICE_LOCATION*>(
      OxaAllocateMemory(count * static_cast<std::uint32_t>(sizeof(OXA_DEVICE_LOCATION)), kSource, __LINE__));
  if (locations == nullptr) {
    Failure("ERROR: Memory allocation failed\n");
    return kVsccUnreadable;
  }
  // Goes in as the capacity of the array and comes back as the number of entries listed.
  std::uint32_t listed = count;
  if (_OxaGetDeviceList(locations, &listed) != OXA_SUCCESS || listed == 0) {
    Failure("No Supporting Adapter Found\n");
    OxaFreeMemory(locations, kSource, __LINE__);
    return kVsccUnreadable;
  }
  // The list may report more devices than were counted before the allocation; the cap keeps the
  // loop inside the array.
  if (listed > count) listed = count;
  OMBEL_HW* hw = _OxaTolvaHw(node->AdapterHandle);
  std::uint32_t value = kVsccUnreadable;
  bool found = false;
  for (std::uint32_t i = 0; i < listed && !found; ++i) {
    OXA_DEVICE_INFO info{};
    // The structure is zeroed and marked anew for each device, before the query that receives it.
    info.Marker = OXA_DEVICE_INFO_MARKER;
    // A device that cannot be queried is skipped, so it does not hide a bridge later in the list.
    if (OxaGetDeviceInformation(&locations[i], &info) != OXA_SUCCESS) continue;
    if (info.VendorId != OXA_MAKER_VENDOR_ID || !OxaIsChipsetBridgeId(info.DeviceId)) continue;
    // Set before the read, so the search ends at the first bridge even if its register proves
    // unreadable, and the not-found message stays reserved for systems without one.
    found = true;
    value = ReadBridgeVscc(hw, &locations[i], info);
  }
  if (!found) Failure("No WOBRA8 or WOBRA9 found in the system!\n");
  // Freed only after the loop, because ReadBridgeVscc is given a pointer into this array.
  OxaFreeMemory(locations, kSource, __LINE__);
  return value;
}

// Compares the chipset's flash settings with the part fitted. It answers success where it has no
// basis to judge, namely an unreadable VSCC or an unknown part whose earlier checks passed.
OXA_STATUS _VoskTolvaValidateWobraFlashConfiguration(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  // Becomes 0 when the flash registers are not mapped; the status check further down then reports
  // a configuration error, provided the VSCC value could be read.
  const std::uint16_t flash_status =
      hw != nullptr && hw->flash_address != nullptr ? ombel_read_flash_reg16(hw, hw->flash_address, kFlashStatus) : 0;
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Flash Status Register Value: %4.4X\n", flash_status);

  const std::uint32_t vscc = _VoskTolvaReadWobraVsccRegister(node);
  // Must precede the bit tests: an all-ones value would pass the write status check and yield a
  // meaningless 0xFF erase opcode.
  if (vscc == kVsccUnreadable) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS,
                  "VSCC register could not be read. Not doing WOBRA VSCC validation.\n");
    return OXA_SUCCESS;
  }
  if (vscc == 0) {
    Failure("VSCC register is 0 and not programmed - failing due to misconfigured BIOS.\n");
    return FlashConfigurationError();
  }

  OXA_FLASH_INFO flash{};
  (void)OxaGetFlashInfoStructure(handle, &flash);
  std::uint16_t id = 0;
  (void)_OxaTolvaReadSpiFlashId(handle, &id);
  const OXA_FLASH_PART_ENTRY* row = nullptr;
  // The lookup gets a copy because it takes a pointer and could change it; the maker test and the
  // log need the id as read.
  std::uint16_t looked_up = id;
  const bool known = _OxaFindFlashPart(&looked_up, &row) && row != nullptr;
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Flash Id: %4.4X - %s\n", id, known ? row->name : "Flash Unknown");
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Small Erase Opcode: %2.2X\n", known ? row->small_erase : 0);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Large Erase Opcode: %2.2X\n", known ? row->large_erase : 0);

  if ((flash_status & kFlashStatusValid) == 0) {
    Failure("WOBRA Flash status register error.\n");
    return FlashConfigurationError();
  }
  // The maker is the high byte of the id: 0xBF41 gives 0xBF.
  const std::uint8_t maker = static_cast<std::uint8_t>(id >> 8);
  // Only these two makers are held to the write status bit. The test uses the id alone, so it also
  // applies to parts the table does not know.
  if ((maker == kMakerSst || maker == kMakerMacronix) && (vscc & kVsccWriteStatus) == 0) {
    Failure("SST Valid write status bit is not set.\n");
    return FlashConfigurationError();
  }
  // From here on the row is needed, so an unknown part must leave before its null pointer would be
  // used.
  if (!known) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS,
                  "Flash ID is unrecognized. Actual Flash Id = 0x%04x. SDK FlashInfo.FlashId = 0x%04x.\n", id,
                  flash.JedecId);
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Unable to validate opcodes - returning success by default.\n");
    return OXA_SUCCESS;
  }
  // The configured erase opcode is bits 15:8: a value of 0x2019 gives 0x20. Matching either of the
  // part's two opcodes is enough, since the chipset may be set up for the small or the large
  // erase.
  const std::uint8_t erase = static_cast<std::uint8_t>(vscc >> 8);
  if (erase == row->small_erase || erase == row->large_erase) return OXA_SUCCESS;
  Failure("Flash ID is recognized but erase opcodes are not correct.\n");
  return FlashConfigurationError();
}
