// Generic pieces of the adapter layer: creation of adapter records, default
// operations and small utility functions.
#include "sdk/oxa/src/devicegen_i.h"

#include <cstring>

#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/ipsec_test_key.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/pciexp_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {
// Creates adapter records and supplies default ways to reach an adapter's registers, capabilities,
// OTP memory and descriptors. Most functions first turn the handle into its record and then work
// through the settings kept there, such as the device location, the window registers or the OTP
// layout. The OTP code builds on itself: the size gives the limit for reading, and the search for
// free space reads the data and lock bits in one go. The functions near the end forward a call to
// the family's operation table or read and change the IPsec table held in the record.
constexpr const char kSourceFile[] = "devicegen_i";
}  // namespace

// Puts a new record in the first free slot of the adapter table and copies the location into it.
// Callers must test *record as well as the status: when memory for the record itself runs out, the
// status is OXA_SUCCESS and *record is null.
OXA_STATUS _OxaAllocateAdapterStructure(const OXA_DEVICE_LOCATION* location,
                                        OXA_ADAPTER_STRUCTURE** record) {
  if (location == nullptr || record == nullptr) return OXA_INVALID_PARAMETER;

  // The scan ends either at an empty slot or at OXA_MAX_ADAPTERS, which means the table is full.
  std::uint32_t slot = 0;
  while (slot < OXA_MAX_ADAPTERS && _OxaAdapterTable[slot] != nullptr) ++slot;
  if (slot == OXA_MAX_ADAPTERS) {
    *record = nullptr;
    return OXA_STATUS_ADAPTER_INIT_FAILED;
  }

  auto* created = static_cast<OXA_ADAPTER_STRUCTURE*>(
      OxaAllocateMemory(sizeof(OXA_ADAPTER_STRUCTURE), kSourceFile, __LINE__));
  if (created == nullptr) {
    *record = nullptr;
    return OXA_SUCCESS;
  }
  // From here on the table refers to the record, so every later failure has to clear the slot
  // before freeing the memory.
  _OxaAdapterTable[slot] = created;

  created->PrivateOperations = static_cast<OXA_PRIVATE_OPERATIONS*>(
      OxaAllocateMemory(sizeof(OXA_PRIVATE_OPERATIONS), kSourceFile, __LINE__));
  if (created->PrivateOperations == nullptr) {
    // Give the slot back: a record without its private table is never handed out.
    _OxaAdapterTable[slot] = nullptr;
    OxaFreeMemory(created, kSourceFile, __LINE__);
    *record = nullptr;
    return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }

  created->DeviceLocation = *location;
  *record = created;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Default operations.

OXA_STATUS _OxaGenericReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page,
                                          std::uint32_t reg, std::uint16_t* value) {
  // Page and register are packed into one 16-bit address with the register in the low five bits:
  // page 2, register 0x11 becomes 0x51. Higher register bits are dropped, and the outer mask
  // leaves room for pages up to 2047.
  return OxaReadPhyRegister16(handle, ((page << 5) | (reg & 0x1F)) & 0xFFFF, value);
}

OXA_STATUS _OxaGenericWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page,
                                           std::uint32_t reg, std::uint16_t value) {
  // The packing must stay the same as in the read above, or a value would be written to a
  // different register than the one read back.
  return OxaWritePhyRegister16(handle, ((page << 5) | (reg & 0x1F)) & 0xFFFF, value);
}

// The index counts 32-bit registers, not bytes, so index 3 reads the four bytes at offset 12. The
// caller has to keep the index inside the mapped window, as only the base address is tested here.
OXA_STATUS _OxaGenericReadSecondWindowRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                                 std::uint32_t* value) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // A base address of 0 means the window was not mapped for this adapter.
  if (record->SecondWindowAddress == 0) return OXA_STATUS_FEATURE_NOT_ENABLED;
  auto* address = reinterpret_cast<volatile std::uint32_t*>(record->SecondWindowAddress) + index;
  *value = OxaReadMappedMemory32(address);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaGenericWriteSecondWindowRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                                  std::uint32_t value) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (record->SecondWindowAddress == 0) return OXA_STATUS_FEATURE_NOT_ENABLED;
  // The addition is on a 32-bit pointer, so it advances four bytes per index; volatile keeps the
  // device access from being treated as ordinary memory.
  auto* address = reinterpret_cast<volatile std::uint32_t*>(record->SecondWindowAddress) + index;
  (void)OxaWriteMappedMemory32(address, value);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Registers through the PCI I/O window.

namespace {
// The three configuration accesses of one window access, under the window
// lock. The data step reads into value or writes it, by direction.
OXA_STATUS PciIoWindowAccess(OXA_ADAPTER_STRUCTURE* record, std::uint32_t offset,
                             std::uint32_t* value, bool write) {
  const std::uint32_t mask = write ? OXA_DEBUG_MAC_WRITE : OXA_DEBUG_MAC_READ;
  const OXA_DEVICE_LOCATION* location = &record->DeviceLocation;
  // The address and data registers are shared by all users of the window. Without the lock held
  // over all the steps, another access could change the address between them and the data would go
  // to the wrong register.
  OxaAcquireSpinLock(&record->PciIoWindowLock);
  // The chain below does its work inside the conditions: each one performs a step, and its branch
  // runs only if that step failed. The next step is reached only after the previous one returned
  // OXA_SUCCESS.
  OXA_STATUS status = OXA_SUCCESS;
  // All three settings must be present; a zero in any of them means the window was not set up, and
  // configuration space is not touched.
  if (record->PciIoAddressRegister == 0 || record->PciIoDataRegister == 0 ||
      record->PciIoEnableMask == 0) {
    OxaDebugPrint(mask, "Improper PCI I/O registers configuration\n");
    status = OXA_INVALID_PARAMETER;
  } else if ((status = OxaWritePciConfig32Ex(location, record->PciIoAddressRegister,
                                             record->PciIoEnableMask | offset)) != OXA_SUCCESS) {
    // The step before this combined the offset with the enable mask by OR, so an offset must not
    // use the bits of that mask.
    OxaDebugPrint(mask, "Setting address for the CSR register #%08X failed (#%08X)\n", offset,
                  status);
  } else if (!write && (status = OxaReadPciConfig32Ex(location, record->PciIoDataRegister,
                                                      value)) != OXA_SUCCESS) {
    OxaDebugPrint(mask, "Reading the CSR register #%08X value failed (#%08X)\n", offset, status);
  } else if (write && (status = OxaWritePciConfig32Ex(location, record->PciIoDataRegister,
                                                      *value)) != OXA_SUCCESS) {
    OxaDebugPrint(mask, "Setting new value for the CSR register #%08X failed (#%08X)\n", offset,
                  status);
  } else if ((status = OxaWritePciConfig32Ex(location, record->PciIoAddressRegister, offset)) !=
             OXA_SUCCESS) {
    OxaDebugPrint(mask, write ? "Clearing PCI I/O enable flag flaied (#%08X)\n"
                              : "Clearing PCI I/O enable flag failed (#%08X)\n",
                  status);
  }
  // Every branch comes through here, so the lock is released whatever happened. A return added
  // inside the chain would leave it held.
  OxaReleaseSpinLock(&record->PciIoWindowLock);
  return status;
}
}  // namespace

OXA_STATUS _OxaGenericReadMacRegister32ViaPciIo(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                                std::uint32_t* value) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // The window access stores through this pointer while the lock is held, so it is tested
  // beforehand.
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  return PciIoWindowAccess(record, offset, value, false);
}

OXA_STATUS _OxaGenericWriteMacRegister32ViaPciIo(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                                 std::uint32_t value) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // The address of the local parameter is enough, because the write direction only reads through
  // the pointer.
  return PciIoWindowAccess(record, offset, &value, true);
}

// ---------------------------------------------------------------------------
// MSI and MSI-X capabilities.

namespace {
// Capability numbers from the PCI standard: 0x05 is MSI and 0x11 is MSI-X.
constexpr std::uint8_t kMsiCapabilityId = 0x05;
constexpr std::uint8_t kMsixCapabilityId = 0x11;
// BAR registers start at configuration dword 4.
constexpr std::uint32_t kFirstBarDword = 4;

// The whole configuration space of the adapter and the offset of a capability
// in it (0: none). The answer is the status of the read.
OXA_STATUS FindCapability(OXA_ADAPTER_STRUCTURE* record, std::uint8_t id, std::uint32_t* space,
                          std::uint32_t* offset) {
  *offset = 0;
  const OXA_STATUS status =
      OxaReadPciConfigSpaceEx(&record->DeviceLocation, space, OXA_PCIEXP_CONFIG_DWORDS);
  if (status != OXA_SUCCESS) return status;
  // The finder's return value decides; clearing the offset again makes 0 a dependable sign that
  // there is no such capability, whatever the finder left in it.
  if (OxaFindPciCapabilityInHeader(space, id, offset) == nullptr) *offset = 0;
  return OXA_SUCCESS;
}

// The caller passes its own line so that the allocation is recorded under the place that asked for
// it, and has to free the buffer with OxaFreeMemory.
std::uint32_t* AllocateConfigSpace(std::int32_t line) {
  return static_cast<std::uint32_t*>(OxaAllocateMemory(OXA_PCIEXP_CONFIG_SIZE, kSourceFile, line));
}
}  // namespace

// An adapter without the capability is not an error: the status is success and present is 0. In
// that case cause_mask and capability_offset are left as the caller had them, so they may be used
// only when present is 1.
OXA_STATUS _OxaGenericGetMsixCapability(OXA_ADAPTER_HANDLE handle, std::int32_t* cause_mask,
                                        std::uint64_t* table_bar, std::int32_t* table_offset,
                                        std::int32_t* capability_offset, std::uint8_t* present) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (cause_mask == nullptr || table_bar == nullptr || table_offset == nullptr ||
      capability_offset == nullptr || present == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
  *table_bar = 0;
  *table_offset = 0;
  *present = 0;
  std::uint32_t* space = AllocateConfigSpace(__LINE__);
  if (space == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  std::uint32_t offset = 0;
  const OXA_STATUS status = FindCapability(record, kMsixCapabilityId, space, &offset);
  if (status == OXA_SUCCESS && offset != 0) {
    *capability_offset = static_cast<std::int32_t>(offset);
    // The dword after the capability header: BAR indicator in bits 0-2, table
    // offset in bits 3-31.
    const std::uint32_t table = space[offset / 4 + 1];
    // For a table dword of 0x2003 the indicator is 3, which gives configuration dword 7, and the
    // table offset is 0x2000.
    const std::uint32_t bar_dword = kFirstBarDword + (table & 0x7);
    std::uint64_t bar = space[bar_dword];
    // A nonzero type field is taken as a 64-bit BAR, whose upper half is in the next dword:
    // 0xF000000C followed by 1 gives 0x1F000000C. The low flag bits stay in the result, so a
    // caller that needs a plain address must mask them.
    if ((bar & 0x6) != 0) bar |= static_cast<std::uint64_t>(space[bar_dword + 1]) << 32;
    *table_bar = bar;
    *table_offset = static_cast<std::int32_t>(table & ~0x7u);
    *present = 1;
    *cause_mask = static_cast<std::int32_t>(OxaGetInterruptCauseMask(handle));
  }
  // Reached on failure too, since the capability is handled inside the condition and not by an
  // early return.
  OxaFreeMemory(space, kSourceFile, __LINE__);
  return status;
}

// Both answers are cleared before the configuration space is read, so a failed allocation or read
// leaves the capability marked as absent.
OXA_STATUS _OxaGenericGetMsiCapability(OXA_ADAPTER_HANDLE handle, std::int32_t* capability_offset,
                                       std::uint8_t* present) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (capability_offset == nullptr || present == nullptr) return OXA_INVALID_PARAMETER;
  *capability_offset = 0;
  *present = 0;
  std::uint32_t* space = AllocateConfigSpace(__LINE__);
  if (space == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  std::uint32_t offset = 0;
  const OXA_STATUS status = FindCapability(record, kMsiCapabilityId, space, &offset);
  if (status == OXA_SUCCESS && offset != 0) {
    *capability_offset = static_cast<std::int32_t>(offset);
    *present = 1;
  }
  OxaFreeMemory(space, kSourceFile, __LINE__);
  return status;
}

// ---------------------------------------------------------------------------
// OTP memory.

namespace {
// The read and write code assembles words of exactly this size and refuses an OTP with another
// access unit.
constexpr std::uint32_t kOtpWordBytes = 4;
// The search for free space leaves out the last bytes of the OTP.
constexpr std::uint32_t kOtpReservedTail = 16;

// Logs a failure and hands the status straight back, so a return statement can wrap any status in
// it; success passes without output. The description may be null and is replaced by an empty text
// before printing.
OXA_STATUS OtpFailure(OXA_STATUS status) {
  if (status != OXA_SUCCESS) {
    const char* text = OxaGetStatusCodeDescription(status);
    OxaDebugPrint(OXA_DEBUG_EEPROM, "%08x - %s\n", static_cast<unsigned>(status),
                  text != nullptr ? text : "");
  }
  return status;
}

// Bytes of one lock block; 0 when the family gave no block size.
std::uint32_t LockBlockBytes(const OXA_OTP_INFO& info) {
  // With 8 access units per lock bit and 4 bytes per unit, one lock covers 32 bytes.
  return info.AccessUnitsPerLockBit * static_cast<std::uint32_t>(info.AccessUnitSizeInBytes);
}
}  // namespace

// The size is in bytes. An unknown handle is reported as an invalid parameter here, not as an
// invalid handle.
OXA_STATUS _OxaGetOtpSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter _OxaGetOtpSize funtion\n");
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || size == nullptr) return OXA_INVALID_PARAMETER;
  BOOLEAN available = FALSE;
  // A failed query and a missing OTP are kept apart: the first returns the query's own status, the
  // second OXA_STATUS_FEATURE_NOT_ENABLED.
  const OXA_STATUS status = OxaIsOtpAvailable(handle, &available);
  if (status != OXA_SUCCESS) return status;
  if (available != TRUE) return OXA_STATUS_FEATURE_NOT_ENABLED;
  *size = std::uint32_t{record->OtpInfo.SizeInAccessUnits} * record->OtpInfo.AccessUnitSizeInBytes;
  return OXA_SUCCESS;
}

// Reads the whole OTP from its start, one 32-bit word at a time, and on request one lock value per
// block. Both counts go in as room and come back as the number of entries filled. If the room runs
// out, what was read so far stays valid: with 16 bytes of OTP and room for 10, ten bytes are
// delivered together with OXA_STATUS_BUFFER_TOO_SMALL.
OXA_STATUS _OxaReadOtp(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t* bytes_read,
                       std::uint8_t* locks, std::uint32_t* locks_read) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter _OxaReadOtp funtion\n");
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  // The lock buffer and its count must be given together or both left out; comparing the two null
  // tests catches a call with only one of them.
  if (record == nullptr || data == nullptr || bytes_read == nullptr ||
      (locks == nullptr) != (locks_read == nullptr)) {
    return OtpFailure(OXA_INVALID_PARAMETER);
  }
  std::uint32_t size = 0;
  OXA_STATUS status = OxaGetOtpSize(handle, &size);
  if (status != OXA_SUCCESS) return OtpFailure(status);
  if (record->OtpInfo.AccessUnitSizeInBytes != kOtpWordBytes) {
    return OtpFailure(OXA_STATUS_FEATURE_NOT_ENABLED);
  }
  const std::uint32_t block = LockBlockBytes(record->OtpInfo);
  // The caller's counts give the room of its buffers.
  const std::uint32_t data_room = *bytes_read;
  // The room has to be saved before the counts are reset, because they serve as progress counters
  // from then on.
  const std::uint32_t lock_room = locks != nullptr ? *locks_read : 0;
  *bytes_read = 0;
  if (locks != nullptr) *locks_read = 0;
  std::uint32_t word = 0;
  for (std::uint32_t i = 0; i < size && status == OXA_SUCCESS; ++i) {
    if (i >= data_room) {
      status = OXA_STATUS_BUFFER_TOO_SMALL;
      break;
    }
    // A word is fetched at its first byte and kept for the next three.
    if (i % kOtpWordBytes == 0) {
      status = OxaReadOtp32(handle, i, &word);
      if (status != OXA_SUCCESS) break;
    }
    // The lowest byte of the word comes first, so 0x44332211 is delivered as 0x11, 0x22, 0x33,
    // 0x44.
    data[i] = static_cast<std::uint8_t>(word >> (8 * (i % kOtpWordBytes)));
    *bytes_read = i + 1;
    // The lock is read at the first byte of each block. A block size of 0 is excluded first, as
    // the remainder would otherwise divide by zero.
    if (locks != nullptr && block != 0 && i % block == 0) {
      if (*locks_read >= lock_room) {
        status = OXA_STATUS_BUFFER_TOO_SMALL;
        break;
      }
      status = OxaGetOtpLockBit(handle, i, &locks[*locks_read]);
      // Only a lock that was really read is counted; after a failure the loop condition ends the
      // walk.
      if (status == OXA_SUCCESS) ++*locks_read;
    }
  }
  return OtpFailure(status);
}

// Writes from the start of the OTP, gathering bytes into 32-bit words. OTP cells are programmed
// once, so the counts matter on failure: they come back as the number of bytes and locks that had
// been written before the step that failed.
OXA_STATUS _OxaWriteOtp(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                        std::uint32_t* bytes_written, std::uint8_t* locks,
                        std::uint32_t* locks_written) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter _OxaWriteOtp funtion\n");
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || data == nullptr || bytes_written == nullptr ||
      (locks == nullptr) != (locks_written == nullptr)) {
    return OtpFailure(OXA_INVALID_PARAMETER);
  }
  if (record->OtpInfo.AccessUnitSizeInBytes != kOtpWordBytes) {
    return OtpFailure(OXA_STATUS_FEATURE_NOT_ENABLED);
  }
  const std::uint32_t block = LockBlockBytes(record->OtpInfo);
  // On entry this count is the number of bytes to write; it is saved because the variable then
  // reports progress.
  const std::uint32_t length = *bytes_written;
  const std::uint32_t lock_count = locks != nullptr ? *locks_written : 0;
  *bytes_written = 0;
  if (locks != nullptr) *locks_written = 0;
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t word = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint32_t shift = 8 * (i % kOtpWordBytes);
    // The byte is placed in the same order as in the read: the first byte of a word goes into its
    // lowest bits.
    word = (word & ~(0xFFu << shift)) | (std::uint32_t{data[i]} << shift);
    const bool last_of_word = i % kOtpWordBytes == kOtpWordBytes - 1;
    if (!last_of_word && i + 1 == length) {
      // A trailing partial word keeps the bytes the OTP already holds beyond
      // the data instead of being left unwritten.
      std::uint32_t current = 0;
      status = OxaReadOtp32(handle, i & ~3u, &current);
      if (status != OXA_SUCCESS) break;
      // With 6 bytes of data the last one is i = 5, so shift is 8 and given is 0xFFFF: the two new
      // bytes are taken from the data and the upper two from the OTP.
      const std::uint32_t given = (shift == 24) ? 0xFFFFFFFFu : ((1u << (shift + 8)) - 1);
      word = (word & given) | (current & ~given);
    }
    if (last_of_word || i + 1 == length) {
      // Clearing the low two bits of i gives the byte address of the word that holds it, such as 4
      // for i = 7.
      status = OxaWriteOtp32(handle, i & ~3u, word);
      if (status != OXA_SUCCESS) break;
      *bytes_written = i + 1;
      word = 0;
    }
    // The lock follows the last byte of its block. Block sizes are multiples of 4 here, so that
    // byte's word has already been written above. A block that the data fills only in part is not
    // locked.
    if (locks != nullptr && block != 0 && i % block == block - 1 && *locks_written < lock_count) {
      // The lock is addressed by the first byte of its block: with 32-byte blocks, i = 31 gives
      // address 0 and i = 63 gives 32.
      status = OxaSetOtpLockBit(handle, i - (block - 1), locks[*locks_written]);
      if (status != OXA_SUCCESS) break;
      ++*locks_written;
    }
  }
  return OtpFailure(status);
}

// Reports the length in bytes of the first run of free words, neither the total free space nor the
// longest run. A word counts as free when its block is not locked and all its bytes are 0. For 64
// bytes of OTP the search covers the first 48; if bytes 16 to 39 are free and the words on both
// sides are taken, the answer is 24.
OXA_STATUS _OxaGetAvailableOtpSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "_Enter OxaGetAvailableOtpSize funtion\n");
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || size == nullptr) return OtpFailure(OXA_INVALID_PARAMETER);
  *size = 0;
  std::uint32_t otp_size = 0;
  if (OxaGetOtpSize(handle, &otp_size) != OXA_SUCCESS || otp_size == 0) {
    return OtpFailure(OXA_STATUS_FEATURE_NOT_ENABLED);
  }
  const OXA_OTP_INFO& info = record->OtpInfo;
  const std::uint32_t units_per_lock = info.AccessUnitsPerLockBit;
  // A layout without lock blocks gives 0 locks, and the search then goes by the data alone.
  std::uint32_t lock_count = units_per_lock != 0 ? info.SizeInAccessUnits / units_per_lock : 0;
  auto* data = static_cast<std::uint8_t*>(OxaAllocateMemory(otp_size, kSourceFile, __LINE__));
  // At least one byte is requested, so that a null result means a failed allocation even when
  // there are no locks.
  auto* locks = static_cast<std::uint8_t*>(
      OxaAllocateMemory(lock_count != 0 ? lock_count : 1, kSourceFile, __LINE__));
  OXA_STATUS status = OXA_SUCCESS;
  if (data == nullptr || locks == nullptr) {
    status = OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  } else {
    std::uint32_t data_length = otp_size;
    // lock_count goes in as the room in the buffer and comes back as the number of locks read,
    // which is the limit the search uses below.
    status = OxaReadOtp(handle, data, &data_length, locks, &lock_count);
  }
  // The comparison also keeps the subtraction below from wrapping on a very small OTP; in that
  // case the size stays 0.
  if (status == OXA_SUCCESS && otp_size > kOtpReservedTail) {
    const std::uint32_t searched = otp_size - kOtpReservedTail;
    const std::uint32_t word_bytes = info.AccessUnitSizeInBytes;
    std::uint32_t run = 0;
    for (std::uint32_t offset = 0; offset + word_bytes <= searched; offset += word_bytes) {
      // Offset to word to lock block: with 4-byte words and 8 words per lock, offset 40 is word 10
      // and belongs to lock 1.
      const std::uint32_t lock_index = units_per_lock != 0 ? offset / word_bytes / units_per_lock : 0;
      bool taken = lock_index < lock_count && locks[lock_index] != 0;
      for (std::uint32_t b = 0; b < word_bytes && !taken; ++b) taken = data[offset + b] != 0;
      if (!taken) {
        run += word_bytes;
      } else if (run != 0) {
        break;   // the first run of free words ends here
      }
    }
    *size = run;
  }
  OxaFreeMemory(data, kSourceFile, __LINE__);
  OxaFreeMemory(locks, kSourceFile, __LINE__);
  return OtpFailure(status);
}

// ---------------------------------------------------------------------------
// EEPROM image.

OXA_STATUS _OxaGenericWriteEepromImageToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                               std::uint32_t image_words, std::uint32_t flags,
                                               std::uint16_t* buffer, std::uint32_t buffer_words) {
  if (handle == nullptr) return OXA_INVALID_PARAMETER;
  if (image == nullptr || buffer == nullptr) return OXA_STATUS_EEPROM_IMAGE_BAD;
  // The shorter of the two lengths limits the copy, so neither array is accessed beyond its end.
  const std::uint32_t words = image_words < buffer_words ? image_words : buffer_words;
  (void)OxaUpdateEepromSizeWord(handle, image, words, 0);
  // Without the flag the buffer keeps its first three words (the MAC address).
  for (std::uint32_t index = (flags & 0xFF) != 0 ? 0 : 3; index < words; ++index) {
    // Only the low byte of flags was looked at, so a value such as 0x100 counts as no flag. An
    // image of three words or fewer then copies nothing.
    buffer[index] = image[index];
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Utility functions.

std::uint8_t* OxaGetDescriptorAddress(std::uint8_t* descriptor) { return descriptor; }

// Sizes other than 16 bytes are printed as four 64-bit parts. The descriptor must not be larger
// than the 32 bytes of the local array.
void OxaDumpDescriptor(const std::uint8_t* descriptor, std::uint32_t type) {
  if (descriptor == nullptr) return;
  std::uint32_t dwords[8] = {};
  // Copying first avoids reading 32-bit values through a byte pointer that may not be aligned for
  // them; the zeroed array covers whatever the descriptor does not fill.
  std::memcpy(dwords, descriptor, OxaDescriptorSize(type));
  if (OxaDescriptorSize(type) == 16) {
    OxaDebugPrint(OXA_DEBUG_DESCRIPTOR, " LowPart.LowDword:\t%08X LowPart.HighDword:\t%08X\n",
                  dwords[0], dwords[1]);
    OxaDebugPrint(OXA_DEBUG_DESCRIPTOR, " HighPart.LowDword:\t%08X HighPart.HighDword:\t%08X\n",
                  dwords[2], dwords[3]);
    return;
  }
  OxaDebugPrint(OXA_DEBUG_DESCRIPTOR, " PartOne.LowDword:\t%08X LowPart.HighDword:\t%08X\n",
                dwords[0], dwords[1]);
  OxaDebugPrint(OXA_DEBUG_DESCRIPTOR, " PartTwo.LowDword:\t%08X HighPart.HighDword:\t%08X\n",
                dwords[2], dwords[3]);
  OxaDebugPrint(OXA_DEBUG_DESCRIPTOR, " PartThree.LowDword:\t%08X PartThree.HighDword:\t%08X\n",
                dwords[4], dwords[5]);
  OxaDebugPrint(OXA_DEBUG_DESCRIPTOR, " PartFour.LowDword:\t%08X PartFour.HighDword:\t%08X\n",
                dwords[6], dwords[7]);
}

// Callers must go on with the returned pointer and not with local: in driverless mode with direct
// set to 1 the descriptor itself is returned and local is not filled.
std::uint8_t* OxaReadDescriptor(std::uint8_t* descriptor, std::uint8_t* local, std::uint32_t type,
                                std::uint8_t direct) {
  if (direct == 1 && OxaIsDriverlessMode()) return descriptor;
  (void)OxaCopyFromMappedMemory(local, descriptor, OxaDescriptorSize(type));
  return local;
}

void OxaWriteDescriptor(std::uint8_t* descriptor, std::uint8_t* local, std::uint32_t type,
                        std::uint8_t direct) {
  // In direct mode the caller has been working on the descriptor itself, so there is nothing to
  // copy back. This only fits if the matching OxaReadDescriptor call was given the same direct
  // value.
  if (direct == 1 && OxaIsDriverlessMode()) return;
  (void)OxaCopyToMappedMemory(descriptor, OxaGetDescriptorAddress(local), OxaDescriptorSize(type));
}

// An unknown handle gives 0, because the bytes start cleared, and a caller cannot tell that from a
// register that holds 0.
std::uint16_t OxaReadAdapterPciConfig16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  std::uint8_t bytes[2] = {};
  if (record != nullptr) (void)OxaReadPciConfigBytesEx(&record->DeviceLocation, offset, 2, bytes);
  // The byte at the lower offset is the low half: 0x34 followed by 0x12 gives 0x1234.
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

OXA_STATUS OxaWriteAdapterPciConfig16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint16_t value) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  return OxaWritePciConfig16Ex(&record->DeviceLocation, offset, value);
}

// The status is dropped for the sake of a plain return value. Where a failed read must be noticed,
// OxaReadMacRegister32 has to be called directly.
std::uint32_t OxaReadMacRegister32Value(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

// Joins two 32-bit reads, the low half at offset and the high half four bytes on. They are
// separate accesses, so a register that changes between them can give a mixed value.
std::uint64_t OxaReadMacRegister64Value(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  const std::uint64_t low = OxaReadMacRegister32Value(handle, offset);
  const std::uint64_t high = OxaReadMacRegister32Value(handle, offset + 4);
  return (high << 32) | low;
}

// Fills entry 0 with the built-in test key and hands the table to the adapter. Success is also
// returned when the adapter has no table or memory runs out, so it does not prove that a table was
// set.
OXA_STATUS _OxaInitializeIpSecSaTable(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t entries = OxaGetIpSecSaTableSize(handle);
  if (entries == 0) return OXA_SUCCESS;
  auto* table = static_cast<OXA_IPSEC_SA_ENTRY*>(
      OxaAllocateMemory(entries * sizeof(OXA_IPSEC_SA_ENTRY), kSourceFile, __LINE__));
  if (table == nullptr) return OXA_SUCCESS;
  for (std::uint32_t word = 0; word < 4; ++word) table[0].Key[word] = OXA_IPSEC_TEST_KEY[word];
  table[0].SaltSpi = 0x9A0E6C1B;
  table[0].Index = -1;
  table[0].Value1 = 1;
  table[0].Value2 = 0;
  OXA_IPSEC_SA_TABLE description = {table, 1, 0, {1, 1, 0, 0}, 0};
  const OXA_STATUS status = OxaSetIpSecSaTable(handle, &description);
  OxaFreeMemory(table, kSourceFile, __LINE__);   // the record keeps its own copy
  return status;
}

// Returns the current index and, if entry is given, copies that table entry into it; the buffer
// must hold a whole OXA_IPSEC_SA_ENTRY. The index is returned even if nothing was copied, and an
// unknown handle gives 0, the same as the first entry.
std::uint8_t OxaGetCurrentIpSecSa(OXA_ADAPTER_HANDLE handle, std::uint8_t* entry) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return 0;
  const OXA_IPSEC_SA_TABLE& table = record->IpSecSaTable;
  if (entry != nullptr && table.Entries != nullptr &&
      table.CurrentIndex < OxaGetIpSecSaTableSize(handle)) {
    std::memcpy(entry, &table.Entries[table.CurrentIndex], sizeof(OXA_IPSEC_SA_ENTRY));
  }
  return table.CurrentIndex;
}

// Makes an entry the current one and copies it out. Success is returned even when nothing is
// selected, and entry is then left unchanged.
OXA_STATUS OxaSelectIpSecSa(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint8_t* entry) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || entry == nullptr) return OXA_SUCCESS;
  OXA_IPSEC_SA_TABLE& table = record->IpSecSaTable;
  // Only the low byte of the index counts, so 0x102 selects entry 2. The range test has to use
  // this shortened value, because it is the one that indexes the table.
  const auto selected = static_cast<std::uint8_t>(index);
  // An index beyond the table would read past it: nothing is selected then.
  if (table.Entries == nullptr || selected >= OxaGetIpSecSaTableSize(handle)) return OXA_SUCCESS;
  table.CurrentIndex = selected;
  std::memcpy(entry, &table.Entries[selected], sizeof(OXA_IPSEC_SA_ENTRY));
  return OXA_SUCCESS;
}

// All the fallback answers are 0, so a result of 0 can be a real index or the lack of one.
std::uint32_t OxaGetIpSecRxSaIndex(OXA_ADAPTER_HANDLE handle) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 0};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetIpSecRxSaIndex>(
      answers, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaSetDefaultOffloadValue(OXA_ADAPTER_HANDLE handle) {
  // The setter takes a pointer, so the constant needs a variable whose address can be passed.
  const std::uint32_t value = OXA_DEFAULT_OFFLOAD_VALUE;
  return OxaSetOffloadValue(handle, &value);
}

// The caller's buffer must be at least as large as the record's TxOffloadParameters, which are
// copied in full.
OXA_STATUS OxaGetTxOffloadParameters(OXA_ADAPTER_HANDLE handle, std::uint8_t* parameters) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (parameters == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(parameters, record->TxOffloadParameters, sizeof(record->TxOffloadParameters));
  return OXA_SUCCESS;
}

// Makes further addresses from one base address by adding n to its third byte; the other five stay
// the same. The sum wraps within that byte without a carry, so 0xFE with n = 3 becomes 0x01. Each
// n from 0 to 254 gives a different address, and 0 gives the base itself. The two buffers must not
// overlap, as memcpy is used.
OXA_STATUS OxaDeriveMacAddress(const std::uint8_t* mac_address, std::uint32_t n, std::uint8_t* out) {
  if (n > 254 || out == nullptr || mac_address == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(out, mac_address, 6);
  out[2] = static_cast<std::uint8_t>(out[2] + n);
  return OXA_SUCCESS;
}

// Works in place, so the text must be writable and end with a zero byte. Only the letters a to z
// are changed, independent of the locale.
void OxaStringToUpper(char* text) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

// The fallback answers are nonzero here, so a nonzero result alone does not show that the family's
// operation ran.
std::uint8_t OxaIsPhyPageSelectRegister(OXA_ADAPTER_HANDLE handle, std::uint16_t reg,
                                        std::uint16_t* value) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint8_t> answers = {1, 1, 3};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsPhyPageSelectRegister>(
      answers, handle, kSourceFile, __LINE__, true, reg, value);
}

OXA_STATUS OxaGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                std::uint32_t* count) {
  static constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> answers = {0, OXA_INVALID_PARAMETER,
                                                              OXA_STATUS_NOT_IMPLEMENTED};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetTransmitDescriptorCountOnQueue>(
      answers, handle, kSourceFile, __LINE__, true, queue, count);
}

// The constant true stands where OxaLoadFirmware passes its argument check: vector and rate are
// not tested here and reach the family's operation as given.
OXA_STATUS OxaSetInterruptThrottleRate(OXA_ADAPTER_HANDLE handle, std::uint32_t vector,
                                       std::uint32_t rate) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetInterruptThrottleRate>(
      handle, kSourceFile, __LINE__, true, vector, rate);
}

// Neither pointer is tested here, so a family's operation has to deal with null itself.
OXA_STATUS OxaGetRssHwSpecs(OXA_ADAPTER_HANDLE handle, std::uint32_t* first, std::uint32_t* second) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetRssHwSpecs>(handle, kSourceFile, __LINE__,
                                                                       true, first, second);
}

OXA_STATUS OxaSetupRss(OXA_ADAPTER_HANDLE handle, std::uint8_t setting) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetupRss>(handle, kSourceFile, __LINE__, true,
                                                                  setting);
}

// As with the receive SA index, 0 is also the answer when no entry could be fetched.
std::uint32_t OxaGetRssLookupTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 0};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetRssLookupTableEntry>(
      answers, handle, kSourceFile, __LINE__, true, index);
}

OXA_STATUS OxaEnableFifoAccess(OXA_ADAPTER_HANDLE handle, std::uint8_t enable) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::EnableFifoAccess>(handle, kSourceFile,
                                                                          __LINE__, true, enable);
}

// A null image is reported to the forwarding helper as a failed argument check. The outcome is
// logged either way and the status is returned unchanged; size is passed on without a test.
OXA_STATUS OxaLoadFirmware(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::LoadFirmware>(
      handle, kSourceFile, __LINE__, image != nullptr, image, size);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_ENTRY, "Firmware loaded successfully.");
  } else {
    const char* text = OxaGetStatusCodeDescription(status);
    OxaDebugPrint(OXA_DEBUG_ENTRY | OXA_DEBUG_INVALID_HANDLE, "Firmware load failed with status code %d: %s",
                  static_cast<int>(status), text != nullptr ? text : "");
  }
  return status;
}
