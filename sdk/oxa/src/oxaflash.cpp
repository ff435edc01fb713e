// Public flash API over the adapter operation table.
#include "sdk/oxa/src/oxaflash.h"

#include <cstring>

#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {
// Calls on an adapter handle are turned into calls through that adapter's operation table. The
// shared forwarder gets the handle, this name with __LINE__, a flag saying whether the arguments
// passed the checks made here, and then the arguments themselves. Where an adapter lacks an
// operation, some calls fall back to the stored flash description, to byte reads or to a more
// general verifier. That stored description also carries the read and write ownership marks, which
// the acquire and release calls keep in step with the hardware operations.
constexpr const char kSourceFile[] = "oxaflash";

// Plays two parts: the 16-bit and 32-bit reads take it as the cue to retry byte by byte, and
// OxaEraseFlashRegion returns it for a region past the erase limit.
constexpr OXA_STATUS kFlashIndexOutOfRange = 0xC86A200F;
// The only part-lookup status that keeps OxaGetFlashInfoStructure from handing out the stored
// description.
constexpr OXA_STATUS kFlashDoesNotExist = 0xC86A200D;
constexpr OXA_STATUS kFlashChipNotSupported = 0xC86A2053;

// The part that the module and shared-image updates cannot drive, and the
// largest region it can be erased in.
constexpr std::uint16_t kUnsupportedUpdatePartId = 0x0120;
// Compared with the end of the region, offset plus size, and not with the size alone. 0x20000 is
// 128 KB.
constexpr std::uint64_t kUnsupportedPartEraseLimit = 0x20000;

// Answers of the two boolean module questions.
constexpr OXA_FORWARD_ANSWERS<BOOLEAN> kBooleanAnswers = {FALSE, FALSE, FALSE};

// The stored description of a valid handle (callers have checked the handle).
OXA_FLASH_INFO& StoredFlashInfo(OXA_ADAPTER_HANDLE handle) {
  // Returns a reference into the adapter structure, so writes through it, such as the ownership
  // marks, last beyond the call.
  return OxaGetAdapterStructure(handle)->FlashInfo;
}

// Status of the identification fallbacks for the stored JEDEC id.
OXA_STATUS StoredPartStatus(OXA_ADAPTER_HANDLE handle) {
  // Only the status of the lookup is wanted here, so no place for the name is passed.
  return OxaGetFlashPartNameById(StoredFlashInfo(handle).JedecId, nullptr);
}

// Refuses the update paths on the part they cannot drive; 0 lets them go on.
OXA_STATUS CheckUpdatablePart(OXA_ADAPTER_HANDLE handle) {
  // Goes through the public query, so an adapter with its own GetFlashInfoStructure operation is
  // judged by the id that operation reports, not by the stored one. A failed query also stops the
  // update, with the status of the query.
  OXA_FLASH_INFO info{};
  const OXA_STATUS status = OxaGetFlashInfoStructure(handle, &info);
  if (status != OXA_SUCCESS) return status;
  if (info.JedecId == kUnsupportedUpdatePartId) return kFlashChipNotSupported;
  return OXA_SUCCESS;
}

// Reads count bytes from offset up with OxaReadFlash8 and assembles them
// little-endian; value is written only when every read succeeded.
template <typename Value>
OXA_STATUS ReadFlashBytewise(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, Value* value) {
  Value assembled = 0;
  // The byte at the lowest offset lands in the lowest bits: for a 16-bit value, bytes 0x34 and
  // 0x12 give 0x34 | (0x12 << 8) = 0x1234. The first failing read ends the loop and its status is
  // returned, with the caller's value left untouched.
  for (std::uint32_t index = 0; index < sizeof(Value); ++index) {
    std::uint8_t byte = 0;
    const OXA_STATUS status = OxaReadFlash8(handle, offset + index, &byte);
    if (status != OXA_SUCCESS) return status;
    assembled = static_cast<Value>(assembled | (static_cast<Value>(byte) << (8 * index)));
  }
  *value = assembled;
  return OXA_SUCCESS;
}
}  // namespace

// ---------------------------------------------------------------------------
// Identification, size and mode.

OXA_STATUS OxaGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetFlashSize>(
      handle, kSourceFile, __LINE__, size != nullptr, size);
  // Any other status, success included, is final. The write through size below relies on the
  // forwarder answering a bad handle or a null size with something other than
  // OXA_STATUS_NOT_IMPLEMENTED; keep that in mind when changing the forwarder.
  if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;
  *size = StoredFlashInfo(handle).FlashSize;
  // The size has been written by now even if the part lookup fails, so a caller can receive a
  // value together with an error status.
  return StoredPartStatus(handle);
}

// Has no operation behind it: the chip size comes straight from the stored description, which is
// why the pointer is checked here and not by the forwarder.
OXA_STATUS OxaGetFlashChipSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) return OXA_SUCCESS;
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  *size = StoredFlashInfo(handle).ChipSize;
  return StoredPartStatus(handle);
}

// Works like OxaGetFlashSize: the operation first, then the stored id, with the status telling
// whether that id belongs to a known part.
OXA_STATUS OxaGetFlashId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetFlashId>(
      handle, kSourceFile, __LINE__, id != nullptr, id);
  if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;
  *id = StoredFlashInfo(handle).JedecId;
  return StoredPartStatus(handle);
}

OXA_STATUS OxaGetFlashInfoStructure(OXA_ADAPTER_HANDLE handle, OXA_FLASH_INFO* info) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetFlashInfoStructure>(
      handle, kSourceFile, __LINE__, info != nullptr, info);
  if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;
  // Less strict than the size and id queries: only kFlashDoesNotExist is passed on here. With any
  // other lookup failure the description is still copied and the call succeeds, so success does
  // not prove that the part was recognised.
  if (StoredPartStatus(handle) == kFlashDoesNotExist) return kFlashDoesNotExist;
  // The caller gets a snapshot that includes the ownership marks as they stand now. Later acquires
  // and releases do not show in it, and changing it does not change the adapter.
  std::memcpy(info, &StoredFlashInfo(handle), sizeof(OXA_FLASH_INFO));
  return OXA_SUCCESS;
}

std::uint32_t OxaGetFlashProtectionMode(OXA_ADAPTER_HANDLE handle) {
  // The result is a plain mode with no status beside it, so the fixed answers have to be mode
  // values too. The third slot, which holds OXA_STATUS_NOT_IMPLEMENTED in other answer lists here,
  // is 3. A caller cannot tell a fixed answer from the same value reported by the operation.
  constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {1, 1, 3};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetFlashProtectionMode>(
      answers, handle, kSourceFile, __LINE__, true);
}

// The constant true means that no argument is checked at this level; both pointers reach the
// operation as they are. The same holds for the other calls here that pass true.
OXA_STATUS OxaGetFlashMemoryAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* address,
                                    std::uint32_t* size) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetFlashMemoryAddress>(
      handle, kSourceFile, __LINE__, true, address, size);
}

OXA_STATUS OxaGetBaseDriverFlashOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t* offset) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetBaseDriverFlashOffset>(
      handle, kSourceFile, __LINE__, true, offset);
}

OXA_STATUS OxaUpdateImageBufferChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* image) {
  // The entry does not take the handle, but the handle names the table it is
  // read from, so it is checked like everywhere else.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  // The table is read only after the handle check above, because the adapter structure is found
  // through the handle. The entry is fetched by hand since it takes the image alone.
  const auto routine = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::UpdateImageBufferChecksum>(
      OxaGetAdapterStructure(handle)->Operations);
  // A table may leave the entry empty, so this test has to stay ahead of the call.
  if (routine == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  return routine(image);
}

OXA_STATUS OxaOemPostUpdate(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::OemPostUpdate>(handle, kSourceFile,
                                                                      __LINE__, true);
}

// ---------------------------------------------------------------------------
// Flash modules.

BOOLEAN OxaIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsFlashModuleSupported>(
      kBooleanAnswers, handle, kSourceFile, __LINE__, _OxaIsFlashModuleIdValid(id), id);
}

BOOLEAN OxaIsFlashModuleSigned(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsFlashModuleSigned>(
      kBooleanAnswers, handle, kSourceFile, __LINE__, _OxaIsFlashModuleIdValid(id), id);
}

OXA_STATUS OxaGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                 std::uint32_t* size) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetFlashModuleSize>(
      handle, kSourceFile, __LINE__, _OxaIsFlashModuleIdValid(id), id, size);
}

OXA_STATUS OxaGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                           std::uint16_t* image, std::uint32_t image_size,
                                           std::uint32_t* size) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetFlashModuleSizeFromBuffer>(
      handle, kSourceFile, __LINE__, _OxaIsFlashModuleIdValid(id), id, image, image_size, size);
}

OXA_STATUS OxaGetFlashModulePointerOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                          std::uint32_t* offset) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetFlashModulePointerOffset>(
      handle, kSourceFile, __LINE__, _OxaIsFlashModuleIdValid(id), id, offset);
}

OXA_STATUS OxaGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                   std::uint32_t* offset) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetFlashModuleOffset>(
      handle, kSourceFile, __LINE__, _OxaIsFlashModuleIdValid(id), id, offset);
}

// The id is a plain 32-bit number here, not an OXA_FLASH_MODULE_ID, and it is not put through
// _OxaIsFlashModuleIdValid; only the image pointer is checked before forwarding.
OXA_STATUS OxaGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                      std::uint8_t* image, std::uint32_t image_size,
                                      std::uint8_t** module, std::uint32_t* module_size) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetModuleFromComboImage>(
      handle, kSourceFile, __LINE__, image != nullptr, id, image, image_size, module, module_size);
}

OXA_STATUS OxaReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                              std::uint32_t offset, std::uint8_t* buffer, std::uint32_t size) {
  // Checked ahead of the support question, which answers FALSE for a bad handle; without this step
  // the caller would be told that the module is wrong for the device.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  // An adapter without an IsFlashModuleSupported operation also ends here, so reading modules
  // takes both operations. The support test comes before the buffer test: a null buffer for an
  // unsupported module yields OXA_STATUS_WRONG_MODULE_FOR_DEVICE.
  if (!OxaIsFlashModuleSupported(handle, id)) {
    OxaDebugPrint(OXA_DEBUG_FLASH, "Error: FLASH Module %d is not supported by this device.\n",
                  static_cast<int>(id));
    return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  }
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadFlashModule>(
      handle, kSourceFile, __LINE__, buffer != nullptr && size != 0, id, offset, buffer, size);
}

OXA_STATUS OxaUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                std::uint8_t* buffer, std::uint32_t size) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  // The part is judged before the arguments, so on the part with id 0x0120 even a call with a null
  // buffer or zero size gets kFlashChipNotSupported.
  const OXA_STATUS guard = CheckUpdatablePart(handle);
  if (guard != OXA_SUCCESS) return guard;
  const bool valid = buffer != nullptr && size != 0 && _OxaIsFlashModuleIdValid(id);
  // The operation takes one more number between the id and the buffer than callers of this
  // function can set; it is fixed at 0, here and in OxaUpdateFlashModuleEx.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::UpdateFlashModule>(
      handle, kSourceFile, __LINE__, valid, id, std::uint32_t{0}, buffer, size);
}

// Same guard and argument rules as OxaUpdateFlashModule, but it needs its own table entry. An
// adapter may offer one and not the other, and neither call falls back to its sibling.
OXA_STATUS OxaUpdateFlashModuleEx(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                  std::uint8_t* buffer, std::uint32_t size, std::uint32_t flags) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  const OXA_STATUS guard = CheckUpdatablePart(handle);
  if (guard != OXA_SUCCESS) return guard;
  const bool valid = buffer != nullptr && size != 0 && _OxaIsFlashModuleIdValid(id);
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::UpdateFlashModuleEx>(
      handle, kSourceFile, __LINE__, valid, id, std::uint32_t{0}, buffer, size, flags);
}

OXA_STATUS OxaUpdateFlashModuleChecksum(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::UpdateFlashModuleChecksum>(
      handle, kSourceFile, __LINE__, _OxaIsFlashModuleIdValid(id), id);
}

// ---------------------------------------------------------------------------
// Preserved-field area submodules.

OXA_STATUS OxaFindPfaSubmoduleOffsetInBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t type,
                                             std::uint16_t* image, std::uint16_t words,
                                             std::uint16_t* offset) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::FindPfaSubmoduleOffsetInBuffer>(
      handle, kSourceFile, __LINE__, image != nullptr && offset != nullptr && words != 0, type,
      image, words, offset);
}

OXA_STATUS OxaFindPfaSubmoduleInBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t type,
                                       std::uint16_t* image, std::uint16_t words,
                                       std::uint16_t** submodule, std::uint32_t* size) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::FindPfaSubmoduleInBuffer>(
      handle, kSourceFile, __LINE__, submodule != nullptr && size != nullptr && words != 0, type,
      image, words, submodule, size);
}

// Only the result pointer is checked; image and words go on to the operation unexamined, as they
// also do in OxaReadPfaSubmodule, OxaGetPfaSubmoduleList and OxaGetPfaOffsetAndSize.
OXA_STATUS OxaGetPfaSubmoduleOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t type,
                                    std::uint16_t* image, std::uint32_t words,
                                    std::uint32_t* offset) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetPfaSubmoduleOffset>(
      handle, kSourceFile, __LINE__, offset != nullptr, type, image, words, offset);
}

OXA_STATUS OxaReadPfaSubmodule(OXA_ADAPTER_HANDLE handle, std::uint32_t type, std::uint16_t* image,
                               std::uint32_t words, std::uint16_t* submodule) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadPfaSubmodule>(
      handle, kSourceFile, __LINE__, submodule != nullptr, type, image, words, submodule);
}

// The check covers count alone, so a null list is passed on and its meaning is up to the
// operation.
OXA_STATUS OxaGetPfaSubmoduleList(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                  std::uint32_t words, std::uint32_t* count, std::uint32_t* list) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetPfaSubmoduleList>(
      handle, kSourceFile, __LINE__, count != nullptr, image, words, count, list);
}

OXA_STATUS OxaGetPfaOffsetAndSize(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                  std::uint32_t words, std::uint16_t* offset, std::uint16_t* size) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetPfaOffsetAndSize>(
      handle, kSourceFile, __LINE__, offset != nullptr, image, words, offset, size);
}

// ---------------------------------------------------------------------------
// Access, images and regions.

OXA_STATUS OxaReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash8>(
      handle, kSourceFile, __LINE__, value != nullptr, offset, value);
}

OXA_STATUS OxaReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash16>(
      handle, kSourceFile, __LINE__, value != nullptr, offset, value);
  // Only an out-of-range answer leads to the byte reads; other failures, a missing operation among
  // them, are returned at once. If a byte read fails as well, the caller sees the status of that
  // read.
  if (status != kFlashIndexOutOfRange) return status;
  return ReadFlashBytewise(handle, offset, value);
}

OXA_STATUS OxaReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash32>(
      handle, kSourceFile, __LINE__, value != nullptr, offset, value);
  if (status != kFlashIndexOutOfRange) return status;
  // Four byte reads from offset up: 0x78, 0x56, 0x34, 0x12 come out as 0x12345678.
  return ReadFlashBytewise(handle, offset, value);
}

// The writes have no byte-wise retry like the one in the wider reads: an out-of-range answer from
// the operation goes straight back to the caller.
OXA_STATUS OxaWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash8>(handle, kSourceFile, __LINE__,
                                                                    true, offset, value);
}

OXA_STATUS OxaWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash16>(handle, kSourceFile, __LINE__,
                                                                     true, offset, value);
}

OXA_STATUS OxaWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash32>(handle, kSourceFile, __LINE__,
                                                                     true, offset, value);
}

// No mark is kept for write enable, unlike flash ownership, so repeated or unpaired calls all
// reach the operation and pairing them is up to the caller.
OXA_STATUS OxaFlashWriteEnable(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::FlashWriteEnable>(handle, kSourceFile,
                                                                         __LINE__, true);
}

OXA_STATUS OxaFlashWriteDisable(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::FlashWriteDisable>(handle, kSourceFile,
                                                                          __LINE__, true);
}

OXA_STATUS OxaReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* size,
                             OXA_FLASH_PROGRESS_CALLBACK progress) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadFlashImage>(
      handle, kSourceFile, __LINE__, true, buffer, size, progress);
}

OXA_STATUS OxaWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                              OXA_FLASH_PROGRESS_CALLBACK progress) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashImage>(
      handle, kSourceFile, __LINE__, image != nullptr, image, size, progress);
}

OXA_STATUS OxaWriteFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashImageEx>(
      handle, kSourceFile, __LINE__, image != nullptr, image, size, flags, progress);
}

OXA_STATUS OxaWriteSharedFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                    std::uint32_t size, OXA_FLASH_PROGRESS_CALLBACK progress) {
  // Going through the extended call with flags 0 keeps the part check and the closing progress
  // report the same for both.
  return OxaWriteSharedFlashImageEx(handle, image, size, 0, progress);
}

OXA_STATUS OxaWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                      std::uint32_t size, std::uint32_t flags,
                                      OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  const OXA_STATUS guard = CheckUpdatablePart(handle);
  if (guard != OXA_SUCCESS) return guard;
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteSharedFlashImageEx>(
      handle, kSourceFile, __LINE__, image != nullptr, image, size, flags, progress);
  // Sent from here only after success, so a failed write does not get a closing 100 from this
  // function. A callback must accept 100 twice, in case the operation has already reported it.
  if (status == OXA_SUCCESS && progress != nullptr) progress(100);
  return status;
}

// Size comes before the flash offset, while OxaEraseFlashRegion takes the offset first. Both are
// 32-bit numbers, so the compiler does not catch a swap.
OXA_STATUS OxaWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t size,
                               std::uint32_t flash_offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashRegion>(
      handle, kSourceFile, __LINE__, buffer != nullptr, buffer, size, flash_offset, progress);
}

OXA_STATUS OxaWriteFlashRegionEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                 std::uint32_t size, std::uint32_t flash_offset,
                                 std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashRegionEx>(
      handle, kSourceFile, __LINE__, buffer != nullptr, buffer, size, flash_offset, flags,
      progress);
}

OXA_STATUS OxaEraseFlashImage(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::EraseFlashImage>(handle, kSourceFile,
                                                                        __LINE__, true);
}

OXA_STATUS OxaEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                               std::uint32_t size) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  OXA_FLASH_INFO info{};
  // The part id is needed before the region can be judged, so a failed query means that nothing is
  // erased.
  const OXA_STATUS status = OxaGetFlashInfoStructure(handle, &info);
  if (status != OXA_SUCCESS) return status;
  // Summed in 64 bits so that a region wrapping past 4 GB is not taken as small.
  if (info.JedecId == kUnsupportedUpdatePartId &&
      std::uint64_t{offset} + size > kUnsupportedPartEraseLimit) {
    // What counts is where the region ends. Offset 0x10000 with size 0x10000 ends at exactly
    // 0x20000 and passes, while offset 0x1FFFF with size 2 ends at 0x20001 and is refused. Offset
    // 0xFFFFF000 with size 0x2000 sums to 0x100001000 and is refused, where a 32-bit sum would
    // give 0x1000.
    return kFlashIndexOutOfRange;
  }
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::EraseFlashRegion>(
      handle, kSourceFile, __LINE__, true, offset, size);
}

OXA_STATUS OxaWriteActivate(OXA_ADAPTER_HANDLE handle, std::uint32_t flags) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteActivate>(handle, kSourceFile,
                                                                      __LINE__, true, flags);
}

OXA_STATUS OxaSaveFactorySettings(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SaveFactorySettings>(handle, kSourceFile,
                                                                            __LINE__, true);
}

// No length goes along with the buffer, so the caller has to know beforehand how much room the
// chosen selector needs.
OXA_STATUS OxaGetFwLog(OXA_ADAPTER_HANDLE handle, std::uint32_t selector, void* buffer) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetFwLog>(handle, kSourceFile, __LINE__,
                                                                 true, selector, buffer);
}

OXA_STATUS OxaReservedFlashOperation1(OXA_ADAPTER_HANDLE handle, void* argument) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReservedFlashOperation1>(
      handle, kSourceFile, __LINE__, argument != nullptr, argument);
}

OXA_STATUS OxaReservedFlashOperation2(OXA_ADAPTER_HANDLE handle, std::uint32_t argument) {
  // The first fixed answer is OXA_SUCCESS, so success from this call does not prove that the
  // operation ran.
  constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> answers = {OXA_SUCCESS, OXA_INVALID_PARAMETER,
                                                       OXA_STATUS_NOT_IMPLEMENTED};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReservedFlashOperation2>(
      answers, handle, kSourceFile, __LINE__, true, argument);
}

// ---------------------------------------------------------------------------
// Ownership.

OXA_STATUS OxaAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN write) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering OxaAcquireFlashOwnership\n");
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  // A reference, not a copy: the marks set below must land in the adapter, where the next acquire
  // or release looks for them.
  OXA_FLASH_INFO& info = StoredFlashInfo(handle);
  const bool want_write = write != FALSE;
  // Any nonzero write counts as a request for write ownership. Both marks are read before the
  // release below can clear them.
  const std::uint8_t same_kind = want_write ? info.WriteOwnershipHeld : info.ReadOwnershipHeld;
  const std::uint8_t other_kind = want_write ? info.ReadOwnershipHeld : info.WriteOwnershipHeld;
  // Ownership is a mark and not a count: a second acquire of the same kind succeeds without
  // calling the operation, and a single release undoes both.
  if (same_kind != 0) {
    OxaDebugPrint(OXA_DEBUG_FLASH, "Warning! Trying to reacquire FLASH ownership!\n");
    return OXA_SUCCESS;
  }
  // Read and write ownership are exchanged, not stacked. With read held, a write request releases
  // first (marks 0 and 0) and then acquires (read 0, write 1). If the acquire fails after a good
  // release, the caller is left with neither kind.
  if (other_kind != 0) {
    OxaDebugPrint(OXA_DEBUG_FLASH, "Warning! Trying to reacquire FLASH ownership!\n");
    // The acquire below decides the outcome; a failed release leaves the marks.
    (void)OxaReleaseFlashOwnership(handle);
  }
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::AcquireFlashOwnership>(
      handle, kSourceFile, __LINE__, true, write);
  if (status != OXA_SUCCESS) return status;
  // Marked only after the operation succeeded; marking earlier would make the next acquire report
  // success for ownership that was never gained.
  if (want_write) {
    info.WriteOwnershipHeld = 1;
  } else {
    info.ReadOwnershipHeld = 1;
  }
  return OXA_SUCCESS;
}

OXA_STATUS OxaReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering OxaReleaseFlashOwnership\n");
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  OXA_FLASH_INFO& info = StoredFlashInfo(handle);
  // With no mark set the operation is not called, so releasing twice is harmless to the caller and
  // still reports success.
  if (info.ReadOwnershipHeld == 0 && info.WriteOwnershipHeld == 0) {
    OxaDebugPrint(OXA_DEBUG_FLASH,
                  "Warning! Trying to release FLASH ownership that was not acquired!\n");
    return OXA_SUCCESS;
  }
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReleaseFlashOwnership>(
      handle, kSourceFile, __LINE__, true);
  // The operation is not told which kind to give up, so both marks go together. After a failure
  // they stay, and a later release tries the operation again instead of stopping at the check
  // above.
  if (status == OXA_SUCCESS) {
    info.ReadOwnershipHeld = 0;
    info.WriteOwnershipHeld = 0;
  }
  return status;
}

// ---------------------------------------------------------------------------
// Verification.

OXA_STATUS OxaVerifyFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t argument, std::uint8_t* image,
                          std::uint32_t image_size, std::uint32_t* mismatch_offset,
                          OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaVerifyFlash function\n");
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::VerifyFlash>(
      handle, kSourceFile, __LINE__, image != nullptr, argument, image, image_size,
      mismatch_offset, progress);
}

std::uint32_t OxaGetEepromFlashSize(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaGetEepromFlashSize function\n");
  // Sizes and fixed answers share one 32-bit result. The third one is the status code
  // OXA_STATUS_NOT_IMPLEMENTED, so callers must compare against it before using the result as a
  // size; 0 stands for the other two cases.
  constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, OXA_STATUS_NOT_IMPLEMENTED};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetEepromFlashSize>(
      answers, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaVerifyNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t image_size,
                        std::uint32_t* failed_module, std::uint32_t* error_offset,
                        OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaVerifyNvm function\n");
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  // Tested here and not through the forwarder's flag, so that the message names this function and
  // the fallback below starts with a usable image pointer.
  if (image == nullptr) {
    OxaDebugPrint(OXA_DEBUG_EEPROM | OXA_DEBUG_FLASH, "%s error: invalid input parameter.\n",
                  "OxaVerifyNvm");
    return OXA_INVALID_PARAMETER;
  }
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::VerifyNvm>(
      handle, kSourceFile, __LINE__, true, image, image_size, failed_module, error_offset,
      progress);
  // The fallback runs whether the entry is missing or the operation itself answers
  // OXA_STATUS_NOT_IMPLEMENTED; OxaVerifyNvmModule tells these two cases apart.
  if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;

  // No module-wise verifier: compare the whole flash.
  const OXA_STATUS whole = OxaVerifyFlash(handle, 0, image, image_size, error_offset, progress);
  // failed_module is optional and is written here only when the comparison ran into a failure. If
  // whole-flash verification is missing too, nothing was compared, so no module is blamed. On
  // success it keeps its old value.
  if (whole != OXA_SUCCESS && whole != OXA_STATUS_NOT_IMPLEMENTED && failed_module != nullptr) {
    *failed_module = OXA_FLASH_MODULE_WHOLE_FLASH;
  }
  return whole;
}

OXA_STATUS OxaVerifyNvmModule(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                              std::uint32_t image_size, OXA_FLASH_MODULE_ID module,
                              std::uint32_t* error_offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::VerifyNvmModule>(
      handle, kSourceFile, __LINE__, true, image, image_size, module, error_offset, progress);
  // OXA_STATUS_NOT_IMPLEMENTED alone is ambiguous, so the table is looked up again: if the entry
  // exists, the answer came from the operation and is final. Only a missing entry leads to the
  // generic verifier.
  if (status != OXA_STATUS_NOT_IMPLEMENTED ||
      _OxaGetAdapterOperation<&OXA_ADAPTER_OPERATIONS::VerifyNvmModule>(handle, kSourceFile,
                                                                        __LINE__) != nullptr) {
    return status;
  }
  // Gets the same arguments as the operation would. Neither the image pointer nor the module id
  // has been checked at this level by then.
  return _OxaGenericVerifyNvmModule(handle, image, image_size, module, error_offset, progress);
}
