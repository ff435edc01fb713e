// Generic flash writing and erasing.
#include "sdk/oxa/src/oxaflashwrite.h"

#include <algorithm>
#include <vector>

#include "sdk/oxa/src/oxa_flash_manufacturer_code.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashio_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSourceFile[] = "oxaflashwrite";
// Serves two purposes: the limit of one page-program command in _OxaAtmelSerialFlashWriteImage,
// and the length of one auto-increment run in _OxaSstSerialFlashWriteImage.
constexpr std::uint32_t kPageSize = 256;
constexpr int kWriteTries = 25;
// Counts whole erase passes, not sectors. One unit that never goes idle already costs 100 waits of
// 100 ms, so ten failing passes take 100 seconds or more.
constexpr int kEraseTries = 10;
constexpr int kProgramPolls = 1000;         // 5 us apart
constexpr int kSectorErasePolls = 100;      // 100 ms apart
constexpr int kChipErasePolls = 600;        // 100 ms apart: 60 s
constexpr std::uint32_t kSharedImageMinimum = 0x100000;
constexpr std::uint32_t kEepromModule = 0;
constexpr std::uint32_t kOptionRomModule = 7;
constexpr std::uint32_t kLastSharedModule = 26;

// Progress is optional: a null callback is accepted here, so the writers can report without
// testing it themselves.
void Report(OXA_FLASH_PROGRESS_CALLBACK progress, std::uint32_t percent) {
  if (progress != nullptr) progress(percent);
}

// Returns null when the handle is not accepted. The callers in this file test for that before they
// touch the record and turn it into a status.
OXA_ADAPTER_STRUCTURE* ValidRecord(OXA_ADAPTER_HANDLE handle) {
  return _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
}

// The id tables hold the manufacturer code in the high byte and the device code in the low byte,
// so 0x1F35 is maker 0x1F, device 0x35. The shift puts this maker's code in the same place for the
// two entries built from it below.
constexpr std::uint16_t kMaker = static_cast<std::uint16_t>(OXA_MAKER_FLASH_MANUFACTURER_CODE << 8);

// Parallel parts programmed with the program/verify command pair.
constexpr std::uint16_t kProgramVerifyIds[] = {0x012A, 0x2002, 0x31B4, 0x31B8, 0x31B9, 0x31BD,
                                               kMaker | 0xB4, kMaker | 0xBD};
// Parallel parts programmed a byte at a time after the unlock cycles.
constexpr std::uint16_t kByteWriteIds[] = {0x1F03, 0x1F05, 0x1F07, 0x1F13, 0x1F17, 0x1F3D,
                                           0x2027, 0xBFB4, 0xBFD4, 0xBFD5, 0xBFD6, 0xBFD7};
// Parallel parts programmed a page at a time after the unlock cycles.
constexpr std::uint16_t kPageWriteIds[] = {0x1F35, 0x1FBA, 0x1FDC, 0xBF3D};

// The array length is deduced from the argument, so a table can grow without a count to keep in
// step.
template <std::size_t N>
bool Listed(const std::uint16_t (&ids)[N], std::uint16_t id) {
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

// The program-poll loop of the bit-banged writers (5 us apart).
bool WaitForProgram(OXA_ADAPTER_STRUCTURE* record) {
  // The status is read before the first delay, so a part that has already finished costs no wait.
  // The delays add up to 5 ms (1000 times 5 us) before the caller is told that the part is still
  // busy.
  for (int i = 0; i < kProgramPolls; ++i) {
    if ((_OxaSerialFlashReadStatusRegister(record) & flashio::kStatusBusy) == 0) return true;
    OxaDelayMicroseconds(5);
  }
  return false;
}

// One erase command for one unit, then up to 100 waits of 100 ms for the busy bit.
OXA_STATUS EraseOneUnit(OXA_ADAPTER_STRUCTURE* record, std::uint8_t opcode, std::uint64_t position,
                        std::uint32_t unit) {
  OxaDebugPrint(flashio::kDebugFlash, "Erasing Sector cmd(%x) range %d-%d\n", opcode, static_cast<int>(position),
                static_cast<int>(position + unit));
  // Serial flash drops its write-enable latch after each erase or program, so it has to be set
  // again for each unit. Without it the part ignores the erase command.
  _OxaSerialFlashWriteEnable(record);
  _OxaSerialFlashSetChipSelect(record, 0);
  _OxaSerialFlashShiftOutByte(record, opcode);
  _OxaSerialFlashShiftOutAddress(record, static_cast<std::uint32_t>(position));
  // Releasing the part after the last address byte is what starts the erase; until then the opcode
  // and address are only being clocked in.
  _OxaSerialFlashSetChipSelect(record, 1);
  std::uint8_t status = 0;
  bool done = false;
  // Waits before each status read, so even a fast unit takes at least 100 ms: 16 units need 1.6
  // seconds or more. A unit that stays busy is given up after 10 seconds.
  for (int i = 0; i < kSectorErasePolls && !done; ++i) {
    OxaDelayMilliseconds(100);
    status = _OxaSerialFlashReadStatusRegister(record);
    done = (status & flashio::kStatusBusy) == 0;
  }
  OxaDebugPrint(flashio::kDebugFlash, "Status Register = %08X\n", status);
  if (!done) {
    OxaDebugPrint(flashio::kDebugFlash, "Timeout error on erase\n");
    return flashio::kTimeout;
  }
  return OXA_SUCCESS;
}

// Bit-banged writer of the applied strategy.
OXA_STATUS StrategyWrite(OXA_ADAPTER_HANDLE handle, OXA_ADAPTER_STRUCTURE* record, const std::uint8_t* data,
                         std::uint32_t length, std::uint32_t flash_offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  // The applied part entry decides which pin-level protocol is used. A part with any other
  // strategy gets kFlashIdUnknown, so it can be written only through the window or the byte
  // operations.
  switch (record->FlashInfo.AppliedPart.strategy) {
    case OXA_FLASH_STRATEGY_PAGE_PROGRAM:
      return _OxaAtmelSerialFlashWriteImage(handle, data, length, flash_offset, progress);
    case OXA_FLASH_STRATEGY_WORD_PROGRAM:
      return _OxaSstSerialFlashWriteImage(handle, data, length, flash_offset, progress);
    default:
      return flashio::kFlashIdUnknown;
  }
}

// Progress of the bit-banged writers at data position i.
std::uint32_t SerialProgress(std::uint32_t i, std::uint32_t length, std::uint32_t offset, std::uint32_t chip_size) {
  // Adds the share of the data already sent to the share of the chip that lies below the offset.
  // With i 2048, length 4096, offset 4096 and a 65536-byte chip this gives 2048 * 100 / 8192 = 25
  // plus 4096 * 100 / 65536 = 6, so 31. The 64-bit products cannot overflow, and chip_size must
  // not be 0, which both callers check first.
  const std::uint64_t whole = std::uint64_t{length} + offset;
  const std::uint64_t percent = (whole == 0 ? 0 : std::uint64_t{i} * 100 / whole) + std::uint64_t{offset} * 100 / chip_size;
  return static_cast<std::uint32_t>(percent % 256);
}

// Shared by the window and the byte-operation writers.
struct ByteWriter {
  // Plain function pointers, so only lambdas without captures fit. Whatever they need has to come
  // through the arguments, which is why the window pointer is passed even to the writer that
  // ignores it. settle_us is the pause between storing a byte and reading it back.
  OXA_STATUS (*store)(OXA_ADAPTER_HANDLE, volatile std::uint8_t*, std::uint32_t, std::uint8_t);
  OXA_STATUS (*load)(OXA_ADAPTER_HANDLE, volatile std::uint8_t*, std::uint32_t, std::uint8_t*);
  std::uint32_t settle_us;
};

}  // namespace

// ---------------------------------------------------------------------------
// Image and region writers.

OXA_STATUS OxaGenericWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                     OXA_FLASH_PROGRESS_CALLBACK progress) {
  return OxaGenericWriteFlashImageEx(handle, image, length, OXA_FLASH_WRITE_NO_PRESERVE, progress);
}

// Checks the request, erases from address 0 unless told not to, then picks one of four writers by
// the JEDEC id. MAC address preservation is not offered here, so a caller must pass
// OXA_FLASH_WRITE_NO_PRESERVE or gets kNotImplemented before anything is touched.
OXA_STATUS OxaGenericWriteFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                       std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) {
    OxaDebugPrint(flashio::kDebugFlash, "ERROR: Invalid adapter handle.\n");
    return flashio::kInvalidHandle;
  }
  if ((flags & OXA_FLASH_WRITE_NO_PRESERVE) == 0) {
    OxaDebugPrint(flashio::kDebugFlash, "MAC address preservation not supported in generic function.\n");
    return flashio::kNotImplemented;
  }
  std::uint32_t capacity = 0;
  (void)OxaGetFlashSize(handle, &capacity);
  // For an identified part the size of the chip replaces the reported flash size. An image may
  // therefore be longer than the mapped window, and _OxaSerialFlashWriteImage sends the part
  // beyond it over the pins.
  if (record->FlashInfo.Identified != 0) capacity = record->FlashInfo.ChipSize;
  if (image == nullptr || length > capacity) {
    OxaDebugPrint(flashio::kDebugFlash, "ERROR: Bad flash image.\n");
    return flashio::kFlashImageBad;
  }
  if ((flags & OXA_FLASH_WRITE_NO_ERASE) == 0) {
    // The failing start value only serves to enter the loop; the first successful pass ends it,
    // and after ten failures the status of the last one is returned. Erasing works in whole
    // sectors, so bytes behind the image in its last sector are lost as well.
    OXA_STATUS erased = flashio::kTimeout;
    for (int attempt = 0; attempt < kEraseTries && erased != OXA_SUCCESS; ++attempt) {
      erased = _OxaSerialFlashEraseSize(handle, length);
    }
    if (erased != OXA_SUCCESS) {
      OxaDebugPrint(flashio::kDebugFlash, "ERROR: Flash erase failed\n");
      return erased;
    }
    OxaDelayMicroseconds(100);
  }
  std::uint8_t discarded = 0;
  (void)OxaReadFlash8(handle, 0, &discarded);
  (void)OxaFlashWriteEnable(handle);
  // The three parallel writers do not enable flash writes themselves and rely on the enable and
  // disable calls around this choice. An id found in none of the tables is treated as a serial
  // part.
  const std::uint16_t id = record->FlashInfo.JedecId;
  OXA_STATUS status;
  if (Listed(kProgramVerifyIds, id)) {
    status = _OxaParallelFlashProgramVerifyImage(handle, image, length, progress);
  } else if (Listed(kByteWriteIds, id)) {
    status = _OxaParallelFlashByteWriteImage(handle, image, length, progress);
  } else if (Listed(kPageWriteIds, id)) {
    status = _OxaParallelFlashPageWriteImage(handle, image, length, progress);
  } else {
    status = _OxaSerialFlashWriteImage(handle, image, length, 0, progress);
  }
  (void)OxaFlashWriteDisable(handle);
  return status;
}

// Passes flags of 0, so the region is erased before it is written.
OXA_STATUS OxaGenericWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t length,
                                      std::uint32_t flash_offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  return OxaGenericEraseFlashRegion(handle, data, length, flash_offset, 0, progress);
}

// Erases the region and then writes the data to it; with OXA_FLASH_WRITE_NO_ERASE it only writes.
// It works only on an identified part, because the sector size for the alignment check comes from
// the part entry.
OXA_STATUS OxaGenericEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t length,
                                      std::uint32_t flash_offset, std::uint32_t flags,
                                      OXA_FLASH_PROGRESS_CALLBACK progress) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  const OXA_FLASH_INFO& f = record->FlashInfo;
  if (f.Identified == 0) return flashio::kNotImplemented;
  if (flash_offset > f.ChipSize) {
    OxaDebugPrint(flashio::kDebugFlash, "Incorrect Region Offset 0x%X\n", flash_offset);
    return flashio::kFlashIndexBad;
  }
  // The offset is known not to exceed ChipSize here, so the subtraction cannot wrap, whereas
  // offset plus length could overflow 32 bits. For a 0x80000-byte chip and offset 0x7F000, at most
  // 0x1000 bytes are accepted.
  if (data == nullptr || f.ChipSize - flash_offset < length) return flashio::kFlashImageBad;
  const std::uint32_t unit = f.AppliedPart.small_sector != 0 ? f.AppliedPart.small_sector : f.AppliedPart.large_sector;
  // With no sector size known, a region cannot be erased on its own, so only a write that starts
  // at 0 is let through.
  if (unit == 0 && flash_offset != 0) {
    OxaDebugPrint(flashio::kDebugFlash,
                  "Flash sector erase not supported on this hardware.  Unable to program flash at region offset "
                  "0x%X\n",
                  flash_offset);
    return flashio::kFlashIndexBad;
  }
  // An erase clears whole sectors, so a start inside one would wipe the data in front of the
  // region. With a unit of 0x1000, offset 0x1800 leaves 0x800 and is refused. Only the start is
  // checked, not the length.
  if (unit != 0 && flash_offset % unit != 0) {
    OxaDebugPrint(flashio::kDebugFlash,
                  "Flash region offset does not align to Flash sector size.  Sector size = 0x%X and requested Region "
                  "Offset = 0x%X\n",
                  unit, flash_offset);
    return flashio::kFlashIndexBad;
  }
  if ((flags & OXA_FLASH_WRITE_NO_ERASE) == 0) {
    OXA_STATUS erased = flashio::kTimeout;
    for (int attempt = 0; attempt < kEraseTries && erased != OXA_SUCCESS; ++attempt) {
      erased = OxaEraseFlashRegion(handle, flash_offset, length);
    }
    if (erased != OXA_SUCCESS) {
      OxaDebugPrint(flashio::kDebugFlash, "Flash erase error\n");
      return erased;
    }
    OxaDelayMicroseconds(100);
  }
  std::uint8_t discarded = 0;
  (void)OxaReadFlash8(handle, 0, &discarded);
  (void)OxaFlashWriteEnable(handle);
  const OXA_STATUS status = _OxaSerialFlashWriteImage(handle, data, length, flash_offset, progress);
  (void)OxaFlashWriteDisable(handle);
  return status;
}

OXA_STATUS OxaGenericWriteSharedFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                           OXA_FLASH_PROGRESS_CALLBACK progress) {
  return OxaGenericWriteSharedFlashImageEx(handle, image, length, 0, progress);
}

// Updates the checksums inside the combined image, then takes it apart and writes each supported
// module with its own routine. The caller's image is modified. A failure stops the run, and
// modules written before it stay in their new state.
OXA_STATUS OxaGenericWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                             std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(flashio::kDebugEntry, "Entering OxaGenericWriteSharedFlashImageEx. \n");
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  if (image == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_EEPROM_INFO* eeprom = OxaGetEepromInformation(handle);
  // Goes on when there is no EEPROM information, when its size is 0 words, or when its kind is 2.
  // Any other kind is refused before the image is changed.
  if (eeprom != nullptr && eeprom->SizeInWords != 0 && eeprom->Kind != 2) return flashio::kNotImplemented;
  // Starts at 0 so that, if the size query leaves it alone, the length check below rejects the
  // image instead of comparing with garbage.
  std::uint32_t flash_size = 0;
  (void)OxaGetFlashSize(handle, &flash_size);
  if (length < kSharedImageMinimum || length > flash_size) return flashio::kFlashImageBad;

  // The manageability checksums are brought up to date in the caller's image.
  std::vector<std::uint16_t> words(length / 2);
  // Builds little-endian words byte by byte, so neither the alignment of the image nor the byte
  // order of the host matters: bytes 0x34, 0x12 become 0x1234. With an odd length the last byte is
  // in no word and keeps its value.
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::uint16_t>(image[2 * i] | image[2 * i + 1] << 8);
  OXA_STATUS status =
      OxaUpdateManageabilityChecksumsInImage(handle, words.data(), static_cast<std::uint32_t>(words.size()));
  // The update worked on the copy, so on failure the caller's image still has its old bytes and no
  // module has been written.
  if (status != OXA_SUCCESS) return status;
  for (std::size_t i = 0; i < words.size(); ++i) {
    image[2 * i] = static_cast<std::uint8_t>(words[i]);
    image[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
  }

  std::vector<std::uint32_t> modules;
  // Collects the supported ids first, because the progress figure needs their number before the
  // first module is written.
  for (std::uint32_t id = 0; id <= kLastSharedModule; ++id)
    if (OxaIsFlashModuleSupported(handle, id)) modules.push_back(id);

  for (std::size_t k = 0; k < modules.size() && status == OXA_SUCCESS; ++k) {
    // Counts modules, not bytes: on starting the third of eight the value is 2 * 100 / 8 = 25. A
    // skipped module still counts.
    Report(progress, static_cast<std::uint32_t>(k * 100 / modules.size()));
    const std::uint32_t id = modules[k];
    if (id == kOptionRomModule && (flags & OXA_FLASH_WRITE_SKIP_MODULE_7) != 0) continue;
    std::uint8_t* module = nullptr;
    std::uint32_t module_size = 0;
    // A supported module that cannot be found in the image ends the whole update with
    // kFlashImageBad; it is not passed over.
    if (OxaGetModuleFromComboImage(handle, id, image, length, &module, &module_size) != OXA_SUCCESS ||
        module == nullptr) {
      status = flashio::kFlashImageBad;
      break;
    }
    // Module 0 goes to the EEPROM writer, which takes 16-bit words, so its bytes are packed low
    // byte first as above. The caller's OXA_FLASH_WRITE_NO_PRESERVE flag is handed on, and any
    // error of that writer is reported as kEepromWriteFailure.
    if (id == kEepromModule) {
      std::vector<std::uint16_t> module_words(module_size / 2);
      for (std::size_t i = 0; i < module_words.size(); ++i)
        module_words[i] = static_cast<std::uint16_t>(module[2 * i] | module[2 * i + 1] << 8);
      if (OxaWriteSharedEepromImage(handle, module_words.data(), static_cast<std::uint32_t>(module_words.size()),
                                    (flags & OXA_FLASH_WRITE_NO_PRESERVE) != 0 ? TRUE : FALSE, 1,
                                    nullptr) != OXA_SUCCESS) {
        status = flashio::kEepromWriteFailure;
      }
    } else {
      status = OxaUpdateFlashModule(handle, id, module, module_size);
    }
  }
  // Reported after a failure too, so 100 means that the run has ended, not that it worked. Only
  // the status tells that.
  Report(progress, 100);
  return status;
}

// ---------------------------------------------------------------------------
// Serial write path.

OXA_STATUS _OxaSerialFlashWriteImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data, std::uint32_t length,
                                     std::uint32_t flash_offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  // Tries the routes in order: the mapped window, then single-byte operations if the first answers
  // kNotImplemented, then the pins. The first two read each byte back, while the pin writers only
  // wait for the busy bit to clear.
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  if (record->FlashInfo.Identified == 0) return flashio::kFlashIdUnknown;
  OXA_STATUS status = _OxaSerialFlashUsingBarsWriteImage(handle, data, length, flash_offset, progress);
  // Only this status leads to the byte writer. An unmapped window gives OXA_INVALID_PARAMETER
  // instead and so goes straight to the pins.
  if (status == flashio::kNotImplemented) {
    status = _OxaSerialFlashWriteImageByBytes(handle, data, length, flash_offset, progress);
  }
  // The pin writer starts again at the beginning of the data, whatever the failed route had
  // already written. Programming a byte with the value it already holds changes nothing.
  if (status != OXA_SUCCESS) {
    status = StrategyWrite(handle, record, data, length, flash_offset, progress);
  } else {
    // WriteBytesVerified cuts the data at the end of the flash size and still returns success, so
    // the rest has to be found here. With offset 0, length 0x180000 and a window of 0x100000,
    // start becomes 0x100000 and 0x80000 bytes go over the pins. The split relies on
    // OxaGetFlashSize giving the same size as FlashSize.
    const std::uint64_t end = std::uint64_t{flash_offset} + length;
    const std::uint32_t window = record->FlashInfo.FlashSize;
    if (end > window) {
      // The window ends before the region: the rest goes over the pins.
      const std::uint32_t start = std::max(flash_offset, window);
      status = StrategyWrite(handle, record, data + (start - flash_offset), static_cast<std::uint32_t>(end - start),
                             start, progress);
    }
  }
  if (status == OXA_SUCCESS) Report(progress, 100);
  return status;
}

namespace {

// The loop shared by the window and byte-operation writers: store a byte, let it settle, read it
// back, and repeat on a mismatch. The writer argument supplies the access and the settling time;
// with_ownership tells whether the flash must be acquired around the loop.
OXA_STATUS WriteBytesVerified(OXA_ADAPTER_HANDLE handle, volatile std::uint8_t* window, const std::uint8_t* data,
                              std::uint32_t length, std::uint32_t flash_offset, OXA_FLASH_PROGRESS_CALLBACK progress,
                              bool with_ownership, const ByteWriter& writer) {
  std::uint32_t flash_size = 0;
  OXA_STATUS status = OxaGetFlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(flashio::kDebugFlash, "OxaGetFlashSize failed");
    return status;
  }
  // Data beyond the flash size is cut off without an error. With a size of 0x100000, offset
  // 0xFFF00 and length 0x200, count becomes 0x100; an offset at or past the end writes nothing and
  // succeeds. The caller has to deal with the remainder.
  std::uint32_t count = length;
  if (flash_offset >= flash_size) {
    count = 0;
  } else if (std::uint64_t{flash_offset} + length > flash_size) {
    count = flash_size - flash_offset;
  }
  if (with_ownership) {
    status = OxaAcquireFlashOwnership(handle, TRUE);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(flashio::kDebugFlash, "OxaAcquireFlashOwnership failed");
      return status;
    }
  }
  for (std::uint32_t j = 0; j < count && status == OXA_SUCCESS; ++j) {
    // The product is formed in 64 bits because j * 100 would overflow 32 bits beyond about 42.9
    // million bytes. The division is sound because the loop runs only if count, and so length, is
    // above 0.
    if (j % 1024 == 0) Report(progress, static_cast<std::uint32_t>(std::uint64_t{j} * 100 / length));
    // Gives the flash up for 5 ms after each 4096 bytes so that other users of it get a turn
    // during a long write. The test for 0 avoids a pointless release right after the first
    // acquire.
    if (with_ownership && j != 0 && j % 4096 == 0) {
      (void)OxaReleaseFlashOwnership(handle);
      OxaDelayMilliseconds(5);
      status = OxaAcquireFlashOwnership(handle, TRUE);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(flashio::kDebugFlashError, "Lost flash access!\n");
        break;
      }
    }
    const std::uint32_t offset = flash_offset + j;
    bool written = false;
    // Writing is enabled only around the single store and disabled again before the read-back. The
    // status of the store is ignored because the value read back decides.
    for (int attempt = 0; attempt < kWriteTries && !written; ++attempt) {
      (void)OxaFlashWriteEnable(handle);
      (void)writer.store(handle, window, offset, data[j]);
      OxaDelayMicroseconds(writer.settle_us);
      (void)OxaFlashWriteDisable(handle);
      std::uint8_t back = 0;
      // The load has to succeed as well as match. Otherwise a failed read that left back at 0
      // would pass for a data byte of 0.
      written = writer.load(handle, window, offset, &back) == OXA_SUCCESS && back == data[j];
      if (!written) OxaDelayMicroseconds(100);
    }
    if (!written) {
      OxaDebugPrint(flashio::kDebugFlash, "_OxaSerialFlashUsingBarsWriteImage: Flash write failed for offset 0x%x\n",
                    offset);
      // Ends the loop through its condition instead of returning, so that the ownership is still
      // released below.
      status = flashio::kFlashWriteFailed;
    }
  }
  // A re-acquire that timed out holds nothing to give back.
  if (with_ownership && status != flashio::kTimeout) (void)OxaReleaseFlashOwnership(handle);
  return status;
}

}  // namespace

OXA_STATUS _OxaSerialFlashUsingBarsWriteImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data,
                                              std::uint32_t length, std::uint32_t flash_offset,
                                              OXA_FLASH_PROGRESS_CALLBACK progress) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  // A window is a precondition of this route. The failure is an ordinary status that makes
  // _OxaSerialFlashWriteImage fall back to the pins.
  if (record->FlashInfo.MappedWindow == nullptr) {
    OxaDebugPrint(flashio::kDebugFlash, "Flash not mapped!");
    return OXA_INVALID_PARAMETER;
  }
  // Both lambdas report success without exception, since a mapped access yields no status. Only
  // the comparison in WriteBytesVerified can show that a byte was not stored.
  static constexpr ByteWriter kWindow = {
      [](OXA_ADAPTER_HANDLE, volatile std::uint8_t* window, std::uint32_t offset, std::uint8_t value) {
        (void)OxaWriteMappedMemory8(window + offset, value);
        return OXA_SUCCESS;
      },
      [](OXA_ADAPTER_HANDLE, volatile std::uint8_t* window, std::uint32_t offset, std::uint8_t* value) {
        *value = OxaReadMappedMemory8(window + offset);
        return OXA_SUCCESS;
      },
      20};
  return WriteBytesVerified(handle, record->FlashInfo.MappedWindow, data, length, flash_offset, progress, true,
                            kWindow);
}

OXA_STATUS _OxaSerialFlashWriteImageByBytes(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data,
                                            std::uint32_t length, std::uint32_t flash_offset,
                                            OXA_FLASH_PROGRESS_CALLBACK progress) {
  // The window argument is ignored and passed as null: these lambdas go through the flash
  // operations by handle. This route does not take the flash ownership around its loop.
  static constexpr ByteWriter kOperations = {
      [](OXA_ADAPTER_HANDLE h, volatile std::uint8_t*, std::uint32_t offset, std::uint8_t value) {
        return OxaWriteFlash8(h, offset, value);
      },
      [](OXA_ADAPTER_HANDLE h, volatile std::uint8_t*, std::uint32_t offset, std::uint8_t* value) {
        return OxaReadFlash8(h, offset, value);
      },
      15};
  return WriteBytesVerified(handle, nullptr, data, length, flash_offset, progress, false, kOperations);
}

OXA_STATUS _OxaAtmelSerialFlashWriteImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data, std::uint32_t length,
                                          std::uint32_t flash_offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  // A size of 0 is refused here also because SerialProgress divides by it.
  const std::uint32_t chip_size = record->FlashInfo.ChipSize;
  if (chip_size == 0) {
    OxaDebugPrint(flashio::kDebugFlash, "Failed to read flash chip size\n");
    return flashio::kFlashDoesNotExist;
  }
  // Pairs with the PostAccess call at the end. Errors inside the loop therefore use break, not
  // return.
  _OxaSerialFlashPreAccess(record);
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t i = 0;
  // Progress once per 1024 bytes of data, also when the pages do not start on them.
  std::uint64_t next_report = 0;
  while (i < length) {
    // Pages may not fall on multiples of 1024, so the test is for having passed the next mark.
    // With offset 0x80 the chunks end at 128, 384, 640, 896 and 1152; after the report at 0 the
    // next comes at 1152, and then next_report is 2048.
    if (i >= next_report) {
      Report(progress, SerialProgress(i, length, flash_offset, chip_size));
      next_report = (std::uint64_t{i} / 1024 + 1) * 1024;
    }
    // A program command must not cross a page of the part: the address would wrap within it.
    const std::uint32_t address = flash_offset + i;
    // Takes the smaller of the room left in the page and the data left. At address 0x1F0 there are
    // 256 - 240 = 16 bytes of room, so 16 bytes are sent and the next command starts aligned at
    // 0x200.
    const std::uint32_t chunk = std::min(kPageSize - address % kPageSize, length - i);
    _OxaSerialFlashWriteEnable(record);
    (void)_OxaSerialFlashPageProgramStart(handle, address, data[i]);
    // Starts at 1 because _OxaSerialFlashPageProgramStart has already sent the first byte. The
    // part is still selected and takes these bytes as the same command.
    for (std::uint32_t k = 1; k < chunk; ++k) _OxaSerialFlashShiftOutByte(record, data[i + k]);
    // Deselecting the part ends the command and starts the programming, so the busy bit means
    // something only after this.
    _OxaSerialFlashSetChipSelect(record, 1);
    if (!WaitForProgram(record)) {
      OxaDebugPrint(flashio::kDebugFlash, "_OxaAtmelSerialFlashWriteImage: Flash write failed for offset 0x%x\n", i);
      status = flashio::kFlashWriteFailed;
      break;
    }
    i += chunk;
  }
  _OxaSerialFlashPostAccess(record);
  return status;
}

OXA_STATUS _OxaSstSerialFlashWriteImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data, std::uint32_t length,
                                        std::uint32_t flash_offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  const std::uint32_t chip_size = record->FlashInfo.ChipSize;
  if (chip_size == 0) {
    OxaDebugPrint(flashio::kDebugFlash, "Failed to read flash chip size\n");
    return flashio::kFlashDoesNotExist;
  }
  // An odd length ends with a half word; its second byte is sent as 0xFF, which programs nothing.
  const auto word_at = [&](std::uint32_t position) {
    // The byte at the lower address goes into the low half, which is sent first. With length 5,
    // position 4 yields the last byte as low and 0xFF as high.
    const std::uint8_t low = data[position];
    const std::uint8_t high = position + 1 < length ? data[position + 1] : 0xFF;
    return static_cast<std::uint16_t>(high << 8 | low);
  };
  _OxaSerialFlashPreAccess(record);
  OXA_STATUS status = OXA_SUCCESS;
  // Each block is one auto-increment run of up to 128 words: it is enabled, started with an
  // address, continued without one, and ended by the write-disable. The busy bit is checked once
  // per block.
  for (std::uint32_t block = 0; block < length; block += kPageSize) {
    if (block % 1024 == 0) Report(progress, SerialProgress(block, length, flash_offset, chip_size));
    const std::uint32_t block_end = std::min(block + kPageSize, length);
    _OxaSerialFlashWriteEnable(record);
    (void)_OxaSerialFlashAaiWordStart(handle, flash_offset + block, word_at(block));
    // A fixed pause takes the place of a status poll between the words of a run; the next word
    // must not be sent while the part is still programming this one.
    OxaDelayMicroseconds(21);
    // Begins two bytes in because the start command carried the first word along with the address.
    for (std::uint32_t position = block + 2; position < block_end; position += 2) {
      _OxaSerialFlashAaiWordNext(record, word_at(position));
      OxaDelayMicroseconds(21);
    }
    // Write-disable is what takes the part out of auto-increment mode. Until then it would not
    // accept the ordinary commands that start the next block.
    _OxaSerialFlashWriteDisable(record);
    if (!WaitForProgram(record)) {
      OxaDebugPrint(flashio::kDebugFlash, "_OxaSstSerialFlashWriteImage: Flash write failed for offset 0x%x\n",
                    flash_offset + block);
      status = flashio::kFlashWriteFailed;
      break;
    }
  }
  _OxaSerialFlashPostAccess(record);
  return status;
}

// ---------------------------------------------------------------------------
// Serial sub-steps.

OXA_STATUS _OxaSerialFlashPageProgramStart(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint8_t first_byte) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  // The caller must have sent write-enable before this, and must deselect the part after the last
  // data byte.
  _OxaSerialFlashSetChipSelect(record, 0);
  _OxaSerialFlashShiftOutByte(record, flashio::kPageProgram);
  _OxaSerialFlashShiftOutAddress(record, address);
  _OxaSerialFlashShiftOutByte(record, first_byte);
  return OXA_SUCCESS;  // the part stays selected for the rest of the page
}

// Sends a complete command, from select to deselect: opcode, address, then the first word with its
// low byte first. The opcode comes from the applied part entry. Unlike the page-program start, it
// leaves nothing open for the caller to finish.
OXA_STATUS _OxaSerialFlashAaiWordStart(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint16_t word) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  _OxaSerialFlashSetChipSelect(record, 0);
  _OxaSerialFlashShiftOutByte(record, record->FlashInfo.AppliedPart.program);
  _OxaSerialFlashShiftOutAddress(record, address);
  _OxaSerialFlashShiftOutByte(record, static_cast<std::uint8_t>(word));
  _OxaSerialFlashShiftOutByte(record, static_cast<std::uint8_t>(word >> 8));
  _OxaSerialFlashSetChipSelect(record, 1);
  return OXA_SUCCESS;
}

// Repeats the opcode but sends no address, because the part advances its own by two after each
// word. It is valid only after _OxaSerialFlashAaiWordStart and before the write-disable.
void _OxaSerialFlashAaiWordNext(OXA_ADAPTER_STRUCTURE* record, std::uint16_t word) {
  _OxaSerialFlashSetChipSelect(record, 0);
  _OxaSerialFlashShiftOutByte(record, record->FlashInfo.AppliedPart.program);
  _OxaSerialFlashShiftOutByte(record, static_cast<std::uint8_t>(word));
  _OxaSerialFlashShiftOutByte(record, static_cast<std::uint8_t>(word >> 8));
  _OxaSerialFlashSetChipSelect(record, 1);
}

void _OxaSerialFlashWriteDisable(OXA_ADAPTER_STRUCTURE* record) {
  _OxaSerialFlashSetChipSelect(record, 0);
  _OxaSerialFlashShiftOutByte(record, flashio::kWriteDisable);
  _OxaSerialFlashSetChipSelect(record, 1);
}

// ---------------------------------------------------------------------------
// Serial erasers.

OXA_STATUS _OxaSerialFlashEraseImage(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  const OXA_FLASH_INFO& f = record->FlashInfo;
  // Without a part and without a chip-erase opcode the size-wise eraser would
  // fall back to the whole-erase operation, which is this routine again.
  if (f.Identified == 0 && f.AppliedPart.chip_erase == 0) return flashio::kFlashIdUnknown;
  _OxaSerialFlashPreAccess(record);
  // A chip-erase opcode needs no address and clears everything with one command. Without one, the
  // whole chip is cleared sector by sector through _OxaSerialFlashEraseSize.
  if (f.AppliedPart.chip_erase != 0) {
    _OxaSerialFlashWriteEnable(record);
    _OxaSerialFlashSetChipSelect(record, 0);
    _OxaSerialFlashShiftOutByte(record, f.AppliedPart.chip_erase);
    _OxaSerialFlashSetChipSelect(record, 1);
  } else {
    const OXA_STATUS erased = _OxaSerialFlashEraseSize(handle, f.ChipSize);
    if (erased != OXA_SUCCESS) {
      _OxaSerialFlashPostAccess(record);
      return erased;
    }
  }
  bool done = false;
  for (int i = 0; i < kChipErasePolls && !done; ++i) {
    OxaDelayMilliseconds(100);
    done = (_OxaSerialFlashReadStatusRegister(record) & flashio::kStatusBusy) == 0;
  }
  _OxaSerialFlashPostAccess(record);
  return done ? OXA_SUCCESS : flashio::kTimeout;
}

// Erases from address 0 in whole units, so more than byte_count bytes may be cleared. An
// unidentified part has no known sectors and goes to the whole-image erase, where byte_count plays
// no role.
OXA_STATUS _OxaSerialFlashEraseSize(OXA_ADAPTER_HANDLE handle, std::uint32_t byte_count) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  const OXA_FLASH_INFO& f = record->FlashInfo;
  if (f.Identified == 0) return OxaEraseFlashImage(handle);
  const OXA_FLASH_PART_ENTRY& part = f.AppliedPart;
  _OxaSerialFlashPreAccess(record);
  OXA_STATUS status;
  // Large sectors are used when there is no small erase, or when there is a large one and the
  // count exceeds one small sector. With sectors of 4096 and 65536 bytes, 4096 bytes take one
  // small erase, while 5000 bytes clear a full 65536. If the part has neither, the range routine
  // refuses the zero opcode.
  if (part.small_erase == 0 || (part.large_erase != 0 && byte_count > part.small_sector)) {
    OxaDebugPrint(flashio::kDebugFlash, "Running large sector erase\n");
    status = _OxaSerialFlashEraseSectorRange(record, byte_count, part.large_erase, part.large_sector);
  } else {
    OxaDebugPrint(flashio::kDebugFlash, "Running small sector erase\n");
    status = _OxaSerialFlashEraseSectorRange(record, byte_count, part.small_erase, part.small_sector);
  }
  _OxaSerialFlashPostAccess(record);
  return status;
}

OXA_STATUS _OxaSerialFlashEraseSectorRange(OXA_ADAPTER_STRUCTURE* record, std::uint32_t byte_count,
                                           std::uint8_t opcode, std::uint32_t sector_size) {
  if (record == nullptr) return flashio::kInvalidHandle;
  // A unit of 0 bytes would never advance, an opcode of 0 would erase nothing.
  if (sector_size == 0 || opcode == 0) return flashio::kFlashIndexBad;
  // An empty range is answered with kTimeout rather than success, as it is in
  // _OxaSerialFlashEraseSectors.
  if (byte_count == 0) return flashio::kTimeout;
  // Rounds the count up to whole units: 10000 bytes with 4096-byte sectors erase at 0, 4096 and
  // 8192. The 64-bit position cannot wrap when the count is close to 4 GiB. The caller does the
  // pre- and post-access calls.
  for (std::uint64_t position = 0; position < byte_count; position += sector_size) {
    const OXA_STATUS status = EraseOneUnit(record, opcode, position, sector_size);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSerialFlashEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t flash_offset, std::uint32_t size) {
  return _OxaSerialFlashEraseSectors(handle, flash_offset, size);
}

OXA_STATUS _OxaSerialFlashEraseSectors(OXA_ADAPTER_HANDLE handle, std::uint32_t flash_offset, std::uint32_t size) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kTimeout;
  const OXA_FLASH_PART_ENTRY& part = record->FlashInfo.AppliedPart;
  // Prefers the small sector however large the region is, unlike _OxaSerialFlashEraseSize, so that
  // as little as possible outside the region is cleared.
  std::uint32_t unit = part.small_sector;
  std::uint8_t opcode = part.small_erase;
  if (unit == 0) {
    unit = part.large_sector;
    opcode = part.large_erase;
  }
  if (unit == 0 || opcode == 0) return flashio::kFlashIndexBad;
  const std::uint64_t end = std::uint64_t{flash_offset} + size;
  // True only for a size of 0, since end is computed in 64 bits and cannot wrap.
  if (flash_offset >= end) return flashio::kTimeout;
  _OxaSerialFlashPreAccess(record);
  OXA_STATUS status = OXA_SUCCESS;
  // Steps from the offset as given; alignment is not checked here. Offset 0x2000 and size 0x1800
  // with a unit of 0x1000 erase at 0x2000 and 0x3000, so everything up to 0x4000 is cleared. The
  // first failing unit ends the loop, and the post-access call still follows.
  for (std::uint64_t position = flash_offset; position < end && status == OXA_SUCCESS; position += unit) {
    status = EraseOneUnit(record, opcode, position, unit);
  }
  _OxaSerialFlashPostAccess(record);
  return status;
}

// ---------------------------------------------------------------------------
// Parallel writers and erasers.

OXA_STATUS _OxaParallelFlashWaitToggle(OXA_ADAPTER_HANDLE handle) {
  for (int i = 0; i < 1000; ++i) {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    (void)OxaReadFlash8(handle, 0, &first);
    (void)OxaReadFlash8(handle, 0, &second);
    // While a parallel part is busy, bit 6 flips on each read. Two reads such as 0x40 and 0x00
    // differ in it and mean busy; equal bits mean that the operation has ended. The delays add up
    // to 10 ms before giving up.
    if (((first ^ second) & 0x40) == 0) return OXA_SUCCESS;
    OxaDelayMicroseconds(10);
  }
  return flashio::kFlashWriteFailed;
}

namespace {
// The JEDEC unlock: two fixed writes, then the command at the first address again. The part
// accepts a command only after this exact sequence, so nothing may be written in between. Flash
// writes must already be enabled.
void Unlock(OXA_ADAPTER_HANDLE handle, std::uint8_t command) {
  (void)OxaWriteFlash8(handle, 0x5555, 0xAA);
  (void)OxaWriteFlash8(handle, 0x2AAA, 0x55);
  (void)OxaWriteFlash8(handle, 0x5555, command);
}
}  // namespace

// For each byte, 0x40 announces the program operation and the next write carries address and data;
// 0xC0 then switches the part to verify before the read-back. A mismatch repeats the whole pair,
// up to 25 times, and a byte that still differs ends the image.
OXA_STATUS _OxaParallelFlashProgramVerifyImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* image,
                                               std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress) {
  for (std::uint32_t i = 0; i < length; ++i) {
    if (i % 1024 == 0) Report(progress, static_cast<std::uint32_t>(std::uint64_t{i} * 100 / length));
    bool written = false;
    for (int attempt = 0; attempt < kWriteTries && !written; ++attempt) {
      (void)OxaWriteFlash8(handle, 0, 0x40);
      (void)OxaWriteFlash8(handle, i, image[i]);
      OxaDelayMicroseconds(20);
      (void)OxaWriteFlash8(handle, 0, 0xC0);
      OxaDelayMicroseconds(10);
      std::uint8_t back = 0;
      written = OxaReadFlash8(handle, i, &back) == OXA_SUCCESS && back == image[i];
    }
    if (!written) return flashio::kFlashWriteFailed;
  }
  return OXA_SUCCESS;
}

// Each byte is programmed once, after its own unlock. Bytes of 0xFF are neither written nor read
// back, so the image is complete only if the flash was erased beforehand.
OXA_STATUS _OxaParallelFlashByteWriteImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* image,
                                           std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress) {
  for (std::uint32_t i = 0; i < length; ++i) {
    if (i % 1024 == 0) Report(progress, static_cast<std::uint32_t>(std::uint64_t{i} * 100 / length));
    if (image[i] == 0xFF) continue;  // erased bytes already hold it
    Unlock(handle, 0xA0);
    (void)OxaWriteFlash8(handle, i, image[i]);
    OxaDelayMicroseconds(50);
    // Allows about two seconds, 200 rounds of up to 10 ms plus 50 us. Running out is no error in
    // itself, because the read-back below decides.
    for (int wait = 0; wait < 200 && _OxaParallelFlashWaitToggle(handle) != OXA_SUCCESS; ++wait)
      OxaDelayMicroseconds(50);
    bool written = false;
    // These attempts only read again; the byte is not programmed a second time.
    for (int attempt = 0; attempt < kWriteTries && !written; ++attempt) {
      std::uint8_t back = 0;
      written = OxaReadFlash8(handle, i, &back) == OXA_SUCCESS && back == image[i];
      if (!written) OxaDelayMicroseconds(50);
    }
    if (!written) return flashio::kFlashWriteFailed;
  }
  Report(progress, 100);
  std::uint8_t discarded = 0;
  (void)OxaReadFlash8(handle, 0, &discarded);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaParallelFlashPageWriteImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* image,
                                           std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  const std::uint16_t id = record->FlashInfo.JedecId;
  // Of the ids listed for this writer, 0x1FBA has 256-byte pages and 0x1FDC 64-byte pages; the
  // other two use 128. Each size divides 1024, so the progress test below hits every 1024 bytes.
  const std::uint32_t page = id == 0x1FBA ? 256 : id == 0x1FDC ? 64 : 128;
  for (std::uint32_t start = 0; start < length; start += page) {
    if (start % 1024 == 0) Report(progress, static_cast<std::uint32_t>(std::uint64_t{start} * 100 / length));
    const std::uint32_t end = std::min(start + page, length);
    Unlock(handle, 0xA0);
    OxaDelayMicroseconds(10);
    // One unlock covers the whole page, so its bytes follow each other without further commands or
    // delays. The last page may be short.
    for (std::uint32_t i = start; i < end; ++i) (void)OxaWriteFlash8(handle, i, image[i]);
    OxaDelayMicroseconds(50);
    // The wait does its work in the condition, up to 100 rounds of about 10 ms. Its outcome is not
    // kept; the comparison below decides.
    for (int wait = 0; wait < 100 && _OxaParallelFlashWaitToggle(handle) != OXA_SUCCESS; ++wait) {
    }
    bool matched = false;
    // Compares the page up to ten times, stopping each pass at the first difference. It gives a
    // slow part more time but does not program the page again.
    for (int pass = 0; pass < 10 && !matched; ++pass) {
      matched = true;
      for (std::uint32_t i = start; i < end && matched; ++i) {
        std::uint8_t back = 0;
        matched = OxaReadFlash8(handle, i, &back) == OXA_SUCCESS && back == image[i];
      }
    }
    if (!matched) return flashio::kFlashWriteFailed;
  }
  return OXA_SUCCESS;
}

// Reads from address 0 and stops at the first byte that is not 0xFF, so only a blank flash costs a
// full read.
bool _OxaParallelFlashNeedsErase(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t flash_size = 0;
  (void)OxaGetFlashSize(handle, &flash_size);
  for (std::uint32_t i = 0; i < flash_size; ++i) {
    std::uint8_t value = 0xFF;
    (void)OxaReadFlash8(handle, i, &value);
    if (value != 0xFF) return true;
  }
  return false;
}

OXA_STATUS _OxaParallelFlashEraseImage(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  // A blank flash is left alone, which saves a slow erase. Otherwise the parts with the
  // program/verify pair need their own erase and verify commands, and the rest take the unlocked
  // chip erase.
  if (!_OxaParallelFlashNeedsErase(handle)) return OXA_SUCCESS;
  if (Listed(kProgramVerifyIds, record->FlashInfo.JedecId)) return _OxaParallelFlashEraseVerify(handle);
  return _OxaParallelFlashChipErase(handle);
}

OXA_STATUS _OxaParallelFlashEraseVerify(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t flash_size = 0;
  (void)OxaGetFlashSize(handle, &flash_size);
  (void)OxaFlashWriteEnable(handle);
  OXA_STATUS status = flashio::kIoFailure;
  // Two writes of 0x20 set up and start one erase pulse. Then each address gets the verify command
  // 0xA0 before it is read. The first byte that is not 0xFF ends the pass and leads to another
  // pulse, after which checking starts again at 0.
  for (int attempt = 0; attempt < 10 && status != OXA_SUCCESS; ++attempt) {
    (void)OxaWriteFlash8(handle, 0, 0x20);
    (void)OxaWriteFlash8(handle, 0, 0x20);
    OxaDelayMilliseconds(20);
    status = OXA_SUCCESS;
    for (std::uint32_t i = 0; i < flash_size && status == OXA_SUCCESS; ++i) {
      (void)OxaWriteFlash8(handle, i, 0xA0);
      OxaDelayMicroseconds(10);
      std::uint8_t value = 0;
      (void)OxaReadFlash8(handle, i, &value);
      if (value != 0xFF) status = flashio::kIoFailure;
    }
  }
  (void)OxaFlashWriteDisable(handle);
  return status;
}

OXA_STATUS _OxaParallelFlashChipErase(OXA_ADAPTER_HANDLE handle) {
  (void)OxaFlashWriteEnable(handle);
  // Together the two calls form the six-write chip-erase sequence: unlock with 0x80, then unlock
  // with 0x10. The erase starts only after the last write.
  Unlock(handle, 0x80);
  Unlock(handle, 0x10);
  bool settled = false;
  // Each round adds 50 us to the up to 10 ms spent inside the toggle wait, so a chip erase that
  // takes many seconds still fits.
  for (int i = 0; i < 100000 && !settled; ++i) {
    OxaDelayMicroseconds(50);
    settled = _OxaParallelFlashWaitToggle(handle) == OXA_SUCCESS;
  }
  (void)OxaFlashWriteDisable(handle);
  if (settled) return OXA_SUCCESS;
  OxaDebugPrint(flashio::kDebugFlash, "Flash polling didnt work. Checking flash manually\n");
  std::uint32_t flash_size = 0;
  (void)OxaGetFlashSize(handle, &flash_size);
  // When the toggle bit never settles, the contents decide: the erase counts as done if every byte
  // reads 0xFF. The value starts at 0 so that a read which stores nothing does not look erased.
  for (std::uint32_t i = 0; i < flash_size; ++i) {
    std::uint8_t value = 0;
    (void)OxaReadFlash8(handle, i, &value);
    if (value != 0xFF) {
      OxaDebugPrint(flashio::kDebugFlash, "Byte %d did not erase. Contains: %02x\n", static_cast<int>(i), value);
      return flashio::kFlashWriteFailed;
    }
  }
  return OXA_SUCCESS;
}

// Leaves the flash untouched and answers kTimeout for any arguments, so a caller cannot take the
// region for erased.
OXA_STATUS _OxaParallelFlashEraseRegion(OXA_ADAPTER_HANDLE /*handle*/, std::uint32_t /*offset*/,
                                        std::uint32_t /*size*/) {
  return flashio::kTimeout;
}
