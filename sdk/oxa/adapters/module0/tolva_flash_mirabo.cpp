// Flash-part discovery of the Mirabo parts (OXA MAC ids 30 and 31), whose
// EEPROM is a Shadow RAM the MAC keeps in one of two 4 KB banks at the start
// of the flash and writes back itself with the erase opcodes of its FLOP
// register. When the serial read-out does not name the part it is found from
// the opcodes a valid NVM configures, by trying the known opcode sets with a
// test image, or (shared and protected flash) from FLOP alone.
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashparts.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "tolva_flash_mirabo";

constexpr std::uint32_t kEecd = 0x0010;
constexpr std::uint32_t kFlop = 0x103C;
constexpr std::uint32_t kEecdCommit = 0x80000;
constexpr std::uint32_t kEecdBit20 = 0x100000;

constexpr std::uint32_t kShadowWords = 2048;
constexpr std::uint32_t kCommitWaitMs = 10000;
constexpr std::uint32_t kTrialSize = 0x100000;
constexpr std::uint32_t kSharedSize = 0x80000;
constexpr std::uint32_t kProbeBank0 = 0x46;
constexpr std::uint32_t kProbeBank1 = 0x1046;
constexpr std::uint32_t kWordSectorErase = 0x11;
constexpr std::uint32_t kWordSectorSize = 0x12;
constexpr std::uint32_t kWordChipErase = 0x4A;

constexpr OXA_STATUS kResourceUnavailable = 0xC86A2014;
constexpr std::uint32_t kDebugEntryInit = 0x10200;
constexpr std::uint32_t kDebugFlash = 0x80000;

// The first 80 words of the test image; the rest of the 2048 words are 0xFFFF.
// Word 0x23 (flash bytes 0x46 and 0x47 of a bank) is the probe.
constexpr std::uint16_t V = OXA_MAKER_VENDOR_ID;
constexpr std::uint16_t kTestImage[80] = {
    0x8888, 0x8888, 0x8887, 0x0B30, 0xFFFF, 0x00AB, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
    0x226B, 0x0000, V, OMBEL_DEV_ID_BRENLO_COPPER, V, 0x9D5E, 0x0001, 0x2000, 0x7E14, 0x0000,
    0x0000, 0x0008, 0x0000, 0x0700, 0x6CC9, 0x3150, 0x070E, 0x040B, 0x0984, 0x0000,
    0xC100, 0x0706, 0x1000, 0x0000, 0x0F04, 0xFFFF, 0x4D01, 0xFFFF, 0xFFFF, 0xFFFF,
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x0100, 0x4000,
    0x0001, 0x4007, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x8000, 0x8000, OMBEL_DEV_ID_BRENLO_FIBER, OMBEL_DEV_ID_BRENLO_SERDES,
    OMBEL_DEV_ID_CUVAT_COPPER, 0x0000,
    0x0000, 0x0000, 0x00F0, 0x0EC0, 0x6000, 0x0000, 0xE000, 0x0000, 0x0701, 0x000C,
};

struct OpcodeSet {
  std::uint8_t chip_erase;
  std::uint8_t sector_erase;
  std::uint32_t sector_size;
  std::uint8_t flag;  // 1 for parts that are not SST
  std::uint16_t part;
};
constexpr OpcodeSet kOpcodeSets[] = {
    {0x60, 0x20, 0x1000, 0, 0xBF86},
    {0xC7, 0xD7, 0x1000, 1, 0x9D86},
    {0x00, 0xDB, 0x100, 1, 0x2086},
};

OXA_ADAPTER_HANDLE Handle(OXA_ADAPTER_STRUCTURE* record) { return _OxaAdapterHandleFromStructure(record); }

std::uint32_t Read(OXA_ADAPTER_STRUCTURE* record, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(Handle(record), offset, &value);
  return value;
}

void Write(OXA_ADAPTER_STRUCTURE* record, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(Handle(record), offset, value);
}

OXA_STATUS ApplyById(OXA_ADAPTER_STRUCTURE* record, std::uint16_t id, std::uint32_t size) {
  const OXA_FLASH_PART_ENTRY* row = nullptr;
  (void)_OxaFindFlashPart(&id, &row);
  return _OxaApplyFlashPartInfo(record, row, size);
}

// The Shadow RAM words the MAC takes the erase opcodes from.
void WriteOpcodeWords(OXA_ADAPTER_HANDLE handle, const OpcodeSet& set) {
  const std::uint16_t four_k = set.sector_size == 0x1000 ? 1 : 0;
  (void)OxaWriteEeprom16(handle, kWordSectorErase, static_cast<std::uint16_t>(set.sector_erase << 8));
  (void)OxaWriteEeprom16(handle, kWordSectorSize, static_cast<std::uint16_t>(0x7E10 | four_k << 2));
  (void)OxaWriteEeprom16(handle, kWordChipErase, static_cast<std::uint16_t>(set.chip_erase << 8 | set.flag << 5));
}

// The probe bytes go through the identification window while it is mapped
// (the operation table gets its window accessors only after identification).
OXA_STATUS ProbeRead(OXA_ADAPTER_STRUCTURE* record, std::uint32_t offset, std::uint8_t* value) {
  if (record->FlashInfo.MappedWindow != nullptr) return OxaMemReadFlash8(Handle(record), offset, value);
  return OxaReadFlash8(Handle(record), offset, value);
}

OXA_STATUS ProbeWrite(OXA_ADAPTER_STRUCTURE* record, std::uint32_t offset, std::uint8_t value) {
  if (record->FlashInfo.MappedWindow != nullptr) return OxaMemWriteFlash8(Handle(record), offset, value);
  return OxaWriteFlash8(Handle(record), offset, value);
}

// Has the MAC commit the Shadow RAM to the flash. The bit reads 1 while an
// earlier commit still runs, and a request then would be lost.
void Commit(OXA_ADAPTER_STRUCTURE* record) {
  for (std::uint32_t i = 0; i < kCommitWaitMs && (Read(record, kEecd) & kEecdCommit) != 0; ++i) {
    OxaDelayMilliseconds(1);
  }
  Write(record, kEecd, Read(record, kEecd) | kEecdCommit);
  OxaDelayMilliseconds(200);
}

}  // namespace

OXA_STATUS _OxaTolvaGetConfiguredMiraboFlashIdAndSize(OXA_ADAPTER_STRUCTURE* record, std::uint32_t* size,
                                                      std::uint16_t* id) {
  OxaDebugPrint(kDebugEntryInit,
                "Entering _OxaTolvaGetConfiguredMiraboFlashIdAndSize - reading and setting flash ID and size from "
                "the NVM\n");
  if (record == nullptr || size == nullptr || id == nullptr) return OXA_INVALID_PARAMETER;
  *size = 128u << ((Read(record, kEecd) >> 11) & 0xF);
  switch (Read(record, kFlop) & 0xFF) {
    case 0x62:
      *id = 0x1F86;
      break;
    case 0x60:
      *id = 0xBF86;
      break;
    case 0xC7:
      *id = 0x9D86;
      break;
    case 0x00:
      *id = 0x2086;
      break;
    default:
      *id = 0;
      break;
  }
  return ApplyById(record, *id, *size);
}

OXA_STATUS _OxaTolvaFillAndCommitShadowRam(OXA_ADAPTER_STRUCTURE* record, std::uint8_t chip_erase,
                                           std::uint8_t sector_erase, std::uint32_t sector_size, std::uint8_t flag) {
  OxaDebugPrint(kDebugEntryInit,
                "Entering _OxaTolvaFillAndCommitShadowRam - Filling and committing shadow RAM with test image\n");
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = Handle(record);
  const std::uint32_t four_k = sector_size == 0x1000 ? 1 : 0;
  Write(record, kFlop,
        static_cast<std::uint32_t>(flag) << 18 | four_k << 16 | static_cast<std::uint32_t>(sector_erase) << 8 |
            chip_erase);
  WriteOpcodeWords(handle, {chip_erase, sector_erase, sector_size, flag, 0});
  Commit(record);
  std::uint8_t bank0 = 0;
  std::uint8_t bank1 = 0;
  (void)ProbeRead(record, kProbeBank0, &bank0);
  (void)ProbeRead(record, kProbeBank1, &bank1);
  // The MAC erased and rewrote a bank with these opcodes when a probe byte
  // carries the test image's 0xFF again.
  if (bank0 == 0xFF || bank1 == 0xFF) return OXA_SUCCESS;
  return TOLVA_OXA_FLASH_WRITE_FAILED;
}

OXA_STATUS _OxaTolvaGetMiraboFlashIdAndSize(OXA_ADAPTER_STRUCTURE* record, std::uint32_t* size, std::uint16_t* id) {
  OxaDebugPrint(kDebugEntryInit,
                "Entering _OxaTolvaGetMiraboFlashIdAndSize - using protected flash trial and error mechanism to "
                "detect the flash\n");
  if (record == nullptr || size == nullptr || id == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = Handle(record);
  *size = kTrialSize;
  // The test image followed by the Shadow RAM as it was: the search
  // overwrites the Shadow RAM, which goes back afterwards.
  auto* buffer = static_cast<std::uint16_t*>(OxaAllocateMemory(2 * kShadowWords * 2, kSource, __LINE__));
  if (buffer == nullptr) return kResourceUnavailable;
  std::uint16_t* image = buffer;
  std::uint16_t* saved = buffer + kShadowWords;
  for (std::uint32_t i = 0; i < kShadowWords; ++i) image[i] = 0xFFFF;
  std::memcpy(image, kTestImage, sizeof(kTestImage));
  for (std::uint32_t i = 0; i < kShadowWords; ++i) {
    const OXA_STATUS status = OxaReadEeprom16(handle, i, &saved[i]);
    if (status != OXA_SUCCESS) {
      // Without a copy the search would destroy what it cannot put back.
      OxaDebugPrint(kDebugFlash, "Shadow RAM word 0x%X cannot be read (0x%08X); no trial\n", i, status);
      OxaFreeMemory(buffer, kSource, __LINE__);
      *id = 0xFFFF;
      *size = 0;
      return status;
    }
  }

  Write(record, kEecd, Read(record, kEecd) & ~kEecdBit20);
  (void)_OxaTolvaFlashWriteEnable(handle);
  (void)ProbeWrite(record, kProbeBank0, 0);
  OxaDelayMilliseconds(100);
  (void)ProbeWrite(record, kProbeBank1, 0);
  (void)_OxaTolvaFlashWriteDisable(handle);
  OxaDelayMilliseconds(100);
  // Probes that did not take the 0 would pass any opcode set.
  std::uint8_t probe0 = 0xFF;
  std::uint8_t probe1 = 0xFF;
  (void)ProbeRead(record, kProbeBank0, &probe0);
  (void)ProbeRead(record, kProbeBank1, &probe1);
  if (probe0 != 0 || probe1 != 0) {
    OxaDebugPrint(kDebugFlash, "Flash probe bytes cannot be cleared; no trial\n");
    OxaFreeMemory(buffer, kSource, __LINE__);
    *id = 0xFFFF;
    *size = 0;
    return TOLVA_OXA_FLASH_WRITE_FAILED;
  }

  for (std::uint32_t i = 0; i < kShadowWords; ++i) (void)OxaWriteEeprom16(handle, i, image[i]);

  OXA_STATUS status = TOLVA_OXA_FLASH_WRITE_FAILED;
  const OpcodeSet* working = nullptr;
  for (const OpcodeSet& set : kOpcodeSets) {
    *id = set.part;
    status = _OxaTolvaFillAndCommitShadowRam(record, set.chip_erase, set.sector_erase, set.sector_size, set.flag);
    if (status == OXA_SUCCESS) {
      working = &set;
      break;
    }
  }

  // Back goes the Shadow RAM; FLOP keeps the working opcodes, and so do the
  // Shadow RAM words the MAC reloads them from.
  for (std::uint32_t i = 0; i < kShadowWords; ++i) (void)OxaWriteEeprom16(handle, i, saved[i]);
  if (working != nullptr) WriteOpcodeWords(handle, *working);
  Commit(record);
  OxaFreeMemory(buffer, kSource, __LINE__);

  if (working == nullptr) {
    *id = 0xFFFF;
    *size = 0;
    return status;
  }
  (void)ApplyById(record, *id, kTrialSize);
  return status;
}

OXA_STATUS _OxaTolvaGetSharedMiraboFlashIdAndSize(OXA_ADAPTER_STRUCTURE* record) {
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t id = 0;
  switch ((Read(record, kFlop) >> 8) & 0xFF) {
    case 0x20:
      id = 0xBF00;
      break;
    case 0xD7:
      id = 0x9D00;
      break;
    case 0xDB:
      id = 0x2000;
      break;
    default:
      return TOLVA_OXA_FLASH_NOT_PRESENT;
  }
  return ApplyById(record, id, kSharedSize);
}
