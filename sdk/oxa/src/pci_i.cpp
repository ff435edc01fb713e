/*
 * Reads and writes PCI configuration registers by three routes and scans the bus on top of them.
 * The port functions select a register through 0xCF8 and move data through 0xCFC. The dword
 * functions ending in Ex ask the driver while g_driver_access is TRUE and otherwise go on to the
 * ECAM functions, which map a function's 4 KB window, copy, and unmap it again. WalkBus takes the
 * read function as a parameter, so one walk serves both the port and the extended scans. The calls
 * share g_driver_access: once a refused driver call clears it, it stays FALSE until
 * _OxaResetPciDriverAccess runs.
 */
#include "sdk/oxa/src/pci_i.h"

#include <cstring>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxabios.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// The address port selects a register; the data port then exposes its four bytes at 0xCFC to
// 0xCFF.
constexpr std::uint16_t kAddressPort = 0xCF8;
constexpr std::uint16_t kDataPort = 0xCFC;
// Upper bound on full scans while nothing is found; a scan that finds a function ends the retries
// at once.
constexpr int kScanAttempts = 5;

// TRUE until the driver answers a configuration request with 0xC86A4009.
BOOLEAN g_driver_access = TRUE;

// The Ex functions compare the driver's answer with this value, so its severity, facility and code
// must stay equal to what a refused request reports.
OXA_STATUS DriverCallFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x4009, "IO Driver Call failed");
}

// Also the normal answer of a count-only scan, so a caller that passes a null list must not take
// it for a failure.
OXA_STATUS NotEnoughSpace() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space");
}

// Builds the address port word: enable bit 31, bus from bit 16, device from bit 11, function from
// bit 8, then the byte offset of the register. Bus 1, device 2, function 3, dword 4 gives
// 0x80011310. The segment has no place in it. Callers check dword_index first, since 64 would
// spill into the function bits.
std::uint32_t PortAddress(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index) {
  const std::uint32_t word = location->LocationWord;
  return 0x80000000u | OxaLocationBus(word) << 16 | OxaLocationDevice(word) << 11 |
         OxaLocationFunction(word) << 8 | dword_index << 2;
}

// Zeroes the bytes whose mask bit is clear and leaves the others in place: 0x12345678 with mask 3
// becomes 0x00005678, with mask 12 it becomes 0x12340000.
std::uint32_t ClearUnselected(std::uint32_t value, std::uint32_t mask) {
  for (std::uint32_t k = 0; k < 4; ++k)
    if ((mask & (1u << k)) == 0) value &= ~(0xFFu << (8 * k));
  return value;
}

// The maker's vendor id and the forced device id over a header just read.
void ApplyForcedDeviceId(const OXA_DEVICE_LOCATION* location, std::uint32_t* buffer) {
  // Dword 0 holds the device id in its upper half and the vendor id in its lower half. Without a
  // forced id the value that was read stays.
  std::uint16_t forced = 0;
  if (_OxaGetForcedDeviceId(location, &forced) == OXA_SUCCESS)
    buffer[0] = static_cast<std::uint32_t>(forced) << 16 | OXA_MAKER_VENDOR_ID;
}

// Maps the whole configuration window of one function. After a success the caller must hand the
// same window and physical address to UnmapWindow; after a failure the callers return without
// unmapping.
OXA_STATUS MapWindow(const OXA_DEVICE_LOCATION* location, std::uint32_t* physical, void** window) {
  OXA_STATUS status = OxaGetPciExpressConfigAddress(location, physical);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t length = OXA_PCIEXP_CONFIG_SIZE;
  *window = nullptr;
  return OxaMapPhysicalMemory(window, *physical, &length);
}

void UnmapWindow(void* window, std::uint32_t physical) {
  (void)OxaUnmapPhysicalMemory(window, physical, OXA_PCIEXP_CONFIG_SIZE);
}

using Reader = OXA_STATUS (*)(const OXA_DEVICE_LOCATION*, std::uint32_t, std::uint32_t*);

// Present: dword 0 neither all-ones nor (for the extended walk) zero.
bool IsPresent(Reader read, const OXA_DEVICE_LOCATION* location, bool zero_is_absent) {
  // Starting from all-ones makes a read that fails without storing anything count as absent, so
  // the status can be ignored.
  std::uint32_t id = 0xFFFFFFFFu;
  (void)read(location, 0, &id);
  return id != 0xFFFFFFFFu && !(zero_is_absent && id == 0);
}

// Visits every present function of segment 0; visit returns false to stop.
template <typename Visit>
void WalkBus(Reader read, bool zero_is_absent, Visit visit) {
  // Bus numbers are simply tried in turn, without following bridges, so a full walk probes
  // function 0 at 8192 places.
  for (std::uint32_t bus = 0; bus < 256; ++bus) {
    for (std::uint32_t device = 0; device < 32; ++device) {
      OXA_DEVICE_LOCATION location{};
      location.LocationWord = OxaPackLocationWord(0, bus, device, 0);
      // A PCI device that is present must implement function 0, so functions 1 to 7 are not tried
      // if it does not answer.
      if (!IsPresent(read, &location, zero_is_absent)) continue;
      if (!visit(location.LocationWord)) return;
      // Bit 23 of dword 3 is the multi-function flag, the top bit of the header type byte. Without
      // this test a single-function device that answers to all eight function numbers would be
      // listed eight times.
      std::uint32_t header = 0;
      (void)read(&location, 3, &header);
      if ((header & (1u << 23)) == 0) continue;
      for (std::uint32_t function = 1; function < 8; ++function) {
        location.LocationWord = OxaPackLocationWord(0, bus, device, function);
        if (IsPresent(read, &location, zero_is_absent) && !visit(location.LocationWord)) return;
      }
    }
  }
}

std::uint16_t CountFunctions(Reader read, bool zero_is_absent) {
  std::uint16_t count = 0;
  // Returning true keeps the walk going to the last bus.
  WalkBus(read, zero_is_absent, [&](std::uint32_t) {
    ++count;
    return true;
  });
  return count;
}

// Stores locations by rising bus, device and function and stops at capacity, so a longer list is
// cut off without an error. Only the location word of an entry is written.
void ListFunctions(Reader read, bool zero_is_absent, OXA_DEVICE_LOCATION* locations, std::uint32_t capacity,
                   std::uint32_t* listed) {
  std::uint32_t n = 0;
  WalkBus(read, zero_is_absent, [&](std::uint32_t word) {
    // Needed for a capacity of zero, where the test after the store would come too late.
    if (n >= capacity) return false;
    locations[n++].LocationWord = word;
    // Stopping as soon as the list is full saves probing the remaining buses.
    return n < capacity;
  });
  *listed = n;
}

// Has two modes. With a null list it puts the number of functions in *count and returns the
// not-enough-space status, as a size query. With a list it takes *count as the capacity and
// replaces it with the number stored. A scan that stays empty returns the same status as one that
// found something, so callers look at *count.
OXA_STATUS ScanBus(bool extended, OXA_DEVICE_LOCATION* locations, std::uint32_t* count) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  // Saved before the loop because *count is overwritten after each attempt; rereading it would
  // give the second attempt a capacity of zero.
  const std::uint32_t capacity = *count;
  OXA_STATUS status = OXA_SUCCESS;
  for (int attempt = 0; attempt < kScanAttempts; ++attempt) {
    std::uint32_t found = 0;
    if (locations == nullptr) {
      found = extended ? _OxaCountPciFunctionsEx() : _OxaCountPciFunctions();
      status = NotEnoughSpace();
    } else {
      if (extended) _OxaListPciFunctionsEx(locations, capacity, &found);
      else _OxaListPciFunctions(locations, capacity, &found);
      status = OXA_SUCCESS;
    }
    *count = found;
    if (found != 0) break;
    OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "Reattempting scan of PCI bus - no devices were located.\n");
  }
  return status;
}

}  // namespace

BOOLEAN _OxaIsPciDriverAccessEnabled() { return g_driver_access; }
void _OxaResetPciDriverAccess() { g_driver_access = TRUE; }

// ---------------------------------------------------------------------------
// Port family.

OXA_STATUS OxaReadPciConfig32(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index, std::uint32_t* value) {
  // Success says only that the arguments were valid. An absent device normally reads as all-ones,
  // so callers judge presence by the value.
  if (location == nullptr || value == nullptr || dword_index >= OXA_PCI_CONFIG_DWORDS) return OXA_INVALID_PARAMETER;
  (void)OxaWritePort32(kAddressPort, PortAddress(location, dword_index));
  *value = OxaReadPort32(kDataPort);
  return OXA_SUCCESS;
}

// The address must go out before the data, as the data port acts on the register selected last.
OXA_STATUS OxaWritePciConfig32(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index, std::uint32_t value) {
  if (location == nullptr || dword_index >= OXA_PCI_CONFIG_DWORDS) return OXA_INVALID_PARAMETER;
  (void)OxaWritePort32(kAddressPort, PortAddress(location, dword_index));
  (void)OxaWritePort32(kDataPort, value);
  return OXA_SUCCESS;
}

OXA_STATUS OxaReadPciConfig32Masked(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index,
                                    std::uint32_t byte_mask, std::uint32_t* value) {
  // The full dword is read and trimmed afterwards. On failure *value is not touched, which also
  // covers a null value pointer.
  const OXA_STATUS status = OxaReadPciConfig32(location, dword_index, value);
  if (status == OXA_SUCCESS) *value = ClearUnselected(*value, byte_mask);
  return status;
}

// Uses port writes of matching width, so unselected bytes are not written and no read has to come
// first. This matters for registers such as status bits that are cleared by writing 1 to them.
OXA_STATUS OxaWritePciConfig32Masked(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index,
                                     std::uint32_t byte_mask, std::uint32_t value) {
  if (location == nullptr || dword_index >= OXA_PCI_CONFIG_DWORDS) return OXA_INVALID_PARAMETER;
  const std::uint32_t address = PortAddress(location, dword_index);
  switch (byte_mask) {
    case OXA_PCI_MASK_DWORD:
      return OxaWritePciConfig32(location, dword_index, value);
    case OXA_PCI_MASK_LOW_HALF:
      (void)OxaWritePort32(kAddressPort, address);
      (void)OxaWritePort16(kDataPort, static_cast<std::uint16_t>(value));
      return OXA_SUCCESS;
    // The upper half sits two bytes into the data port, so bits 16 to 31 of value go to 0xCFE.
    case OXA_PCI_MASK_HIGH_HALF:
      (void)OxaWritePort32(kAddressPort, address);
      (void)OxaWritePort16(kDataPort + 2, static_cast<std::uint16_t>(value >> 16));
      return OXA_SUCCESS;
    default:
      // Other masks go byte by byte: mask 5 writes bits 0 to 7 to 0xCFC and bits 16 to 23 to
      // 0xCFE. Mask 0 writes nothing and still succeeds.
      for (std::uint32_t k = 0; k < 4; ++k) {
        if ((byte_mask & (1u << k)) == 0) continue;
        (void)OxaWritePort32(kAddressPort, address);
        (void)OxaWritePort8(kDataPort + k, static_cast<std::uint8_t>(value >> (8 * k)));
      }
      return OXA_SUCCESS;
  }
}

// Picks one half of the containing dword: offset 4 is the low half of dword 1, offset 6 its high
// half. A null location is caught by OxaReadPciConfig32.
OXA_STATUS OxaReadPciConfig16(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset, std::uint16_t* value) {
  if (value == nullptr || byte_offset > 255) return OXA_INVALID_PARAMETER;
  const bool high = (byte_offset & 3) != 0;
  std::uint32_t dword = 0;
  const OXA_STATUS status = OxaReadPciConfig32Masked(location, byte_offset / 4,
                                                     high ? OXA_PCI_MASK_HIGH_HALF : OXA_PCI_MASK_LOW_HALF, &dword);
  if (status == OXA_SUCCESS) *value = static_cast<std::uint16_t>(high ? dword >> 16 : dword);
  return status;
}

OXA_STATUS OxaWritePciConfig16(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset, std::uint16_t value) {
  if (byte_offset > 255) return OXA_INVALID_PARAMETER;
  const bool high = (byte_offset & 3) != 0;
  // The masked write expects each byte at its place in the dword, so 0xABCD for offset 6 is passed
  // as 0xABCD0000 with mask 12.
  return OxaWritePciConfig32Masked(location, byte_offset / 4, high ? OXA_PCI_MASK_HIGH_HALF : OXA_PCI_MASK_LOW_HALF,
                                   high ? static_cast<std::uint32_t>(value) << 16 : value);
}

OXA_STATUS OxaReadPciConfigSpace(const OXA_DEVICE_LOCATION* location, std::uint32_t* buffer, std::uint32_t count) {
  if (location == nullptr || buffer == nullptr || count == 0 || count > OXA_PCI_CONFIG_DWORDS)
    return OXA_INVALID_PARAMETER;
  std::memset(buffer, 0, count * sizeof *buffer);
  for (std::uint32_t i = 0; i < count; ++i) (void)OxaReadPciConfig32(location, i, &buffer[i]);
  // Has to follow the loop, which would otherwise overwrite the patched dword 0. The check that
  // count is not zero guarantees that this dword exists.
  ApplyForcedDeviceId(location, buffer);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Extended family.

OXA_STATUS OxaReadPciConfig32Ex(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index, std::uint32_t* value) {
  if (location == nullptr || value == nullptr || dword_index >= OXA_PCIEXP_CONFIG_DWORDS) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_SUCCESS;
  if (g_driver_access) {
    status = _OxaDriverReadPciConfig32(location, dword_index, value);
    // Only this status turns the driver route off for later calls, writes included. After another
    // failure just this access falls through to ECAM, and the next call asks the driver again.
    if (status == DriverCallFailed()) g_driver_access = FALSE;
  }
  // The flag is tested along with the status because status is still success when the driver was
  // not asked at all.
  if (!g_driver_access || status != OXA_SUCCESS) return OxaReadPciExConfig32(location, dword_index, value);
  return OXA_SUCCESS;
}

// Takes the same route as the read and shares its flag. A write that the driver reports as failed
// is issued again through ECAM.
OXA_STATUS OxaWritePciConfig32Ex(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index, std::uint32_t value) {
  if (location == nullptr || dword_index >= OXA_PCIEXP_CONFIG_DWORDS) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_SUCCESS;
  if (g_driver_access) {
    status = _OxaDriverWritePciConfig32(location, dword_index, value);
    if (status == DriverCallFailed()) g_driver_access = FALSE;
  }
  if (!g_driver_access || status != OXA_SUCCESS) return OxaWritePciExConfig32(location, dword_index, value);
  return OXA_SUCCESS;
}

OXA_STATUS OxaReadPciConfig32MaskedEx(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index,
                                      std::uint32_t byte_mask, std::uint32_t* value) {
  if (value == nullptr || dword_index >= OXA_PCIEXP_CONFIG_DWORDS) return OXA_INVALID_PARAMETER;
  // The mask is applied whatever the status, so *value can change even when the read fails; check
  // the status before using it.
  const OXA_STATUS status = OxaReadPciConfig32Ex(location, dword_index, value);
  *value = ClearUnselected(*value, byte_mask);
  return status;
}

// Only the full mask can take the driver route. Partial masks become 16-bit or 8-bit ECAM writes:
// for dword 3, mask 12 is a 16-bit write at offset 14 with the upper half of value.
OXA_STATUS OxaWritePciConfig32MaskedEx(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index,
                                       std::uint32_t byte_mask, std::uint32_t value) {
  if (dword_index >= OXA_PCIEXP_CONFIG_DWORDS) return OXA_INVALID_PARAMETER;
  const std::uint32_t offset = dword_index * 4;
  switch (byte_mask) {
    case OXA_PCI_MASK_DWORD:
      return OxaWritePciConfig32Ex(location, dword_index, value);
    case OXA_PCI_MASK_LOW_HALF:
      return OxaWritePciConfig16Ex(location, offset, static_cast<std::uint16_t>(value));
    case OXA_PCI_MASK_HIGH_HALF:
      return OxaWritePciConfig16Ex(location, offset + 2, static_cast<std::uint16_t>(value >> 16));
    default: {
      OXA_STATUS status = OXA_SUCCESS;
      // Mask 9 on dword 2 writes byte 8 from bits 0 to 7 and byte 11 from bits 24 to 31.
      for (std::uint32_t k = 0; k < 4; ++k)
        if ((byte_mask & (1u << k)) != 0)
          status = OxaWritePciConfig8Ex(location, offset + k, static_cast<std::uint8_t>(value >> (8 * k)));
      return status;
    }
  }
}

OXA_STATUS OxaWritePciConfig16Ex(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset, std::uint16_t value) {
  // The last valid offset is 4094, since both bytes must lie inside the 4096-byte space.
  if (byte_offset > OXA_PCIEXP_CONFIG_SIZE - 2) return OXA_INVALID_PARAMETER;
  // Configuration space is little-endian, so 0xABCD is sent as CD, AB.
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  return OxaWritePciConfigBytesEx(location, byte_offset, 2, bytes);
}

OXA_STATUS OxaWritePciConfig8Ex(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset, std::uint8_t value) {
  if (byte_offset > OXA_PCIEXP_CONFIG_SIZE - 1) return OXA_INVALID_PARAMETER;
  return OxaWritePciConfigBytesEx(location, byte_offset, 1, &value);
}

// The buffer is zeroed first and each dword passes through a local variable. After a failure at
// dword i the buffer therefore holds the values before i and zeros from there on, except that a
// forced device id is still put into dword 0.
OXA_STATUS OxaReadPciConfigSpaceEx(const OXA_DEVICE_LOCATION* location, std::uint32_t* buffer, std::uint32_t count) {
  if (location == nullptr || buffer == nullptr || count == 0 || count > OXA_PCIEXP_CONFIG_DWORDS)
    return OXA_INVALID_PARAMETER;
  std::memset(buffer, 0, count * sizeof *buffer);
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t value = 0;
    status = OxaReadPciConfig32Ex(location, i, &value);
    if (status != OXA_SUCCESS) break;
    buffer[i] = value;
  }
  ApplyForcedDeviceId(location, buffer);
  return status;
}

OXA_STATUS OxaReadPciConfigBytesEx(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset,
                                   std::uint32_t byte_count, void* buffer) {
  // Goes to ECAM whatever g_driver_access says; the range is checked there.
  return OxaReadPciExConfigspace(location, byte_offset, byte_count, buffer);
}

OXA_STATUS OxaWritePciConfigBytesEx(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset,
                                    std::uint32_t byte_count, const void* buffer) {
  return OxaWritePCiExConfigSpace(location, byte_offset, byte_count, buffer);
}

// ---------------------------------------------------------------------------
// ECAM.

OXA_STATUS OxaReadPciExConfig32(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index, std::uint32_t* value) {
  if (location == nullptr || value == nullptr || dword_index >= OXA_PCIEXP_CONFIG_DWORDS) return OXA_INVALID_PARAMETER;
  std::uint32_t physical = 0;
  void* window = nullptr;
  // Each call maps and unmaps its own window, so reading many dwords this way costs one mapping
  // per dword. OxaReadPciExConfigspace needs one for a whole range.
  const OXA_STATUS status = MapWindow(location, &physical, &window);
  if (status != OXA_SUCCESS) return status;
  OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "OxaReadPciExConfig32\n");
  (void)OxaCopyFromMappedMemory(value, static_cast<std::uint8_t*>(window) + dword_index * 4, 4);
  UnmapWindow(window, physical);
  return status;
}

OXA_STATUS OxaWritePciExConfig32(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index, std::uint32_t value) {
  if (location == nullptr || dword_index >= OXA_PCIEXP_CONFIG_DWORDS) return OXA_INVALID_PARAMETER;
  std::uint32_t physical = 0;
  void* window = nullptr;
  const OXA_STATUS status = MapWindow(location, &physical, &window);
  if (status != OXA_SUCCESS) return status;
  // The figure printed as PCI-E Base is the low 32 bits of the mapped window's address; Phys is
  // the physical address of the register.
  OxaDebugPrint(OXA_DEBUG_PCI_CONFIG,
                "PCI-E write 0x%08x to DWORD 0x%04x, Phys: 0x%08x - PCI-E Base: 0x%08x, PCI-E Byte Offset: 0x%08x\n",
                value, dword_index, physical + dword_index * 4,
                static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window)), dword_index * 4);
  (void)OxaCopyToMappedMemory(static_cast<std::uint8_t*>(window) + dword_index * 4, &value, 4);
  UnmapWindow(window, physical);
  return status;
}

OXA_STATUS OxaReadPciExConfigspace(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset,
                                   std::uint32_t byte_count, void* buffer) {
  OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, " FUNC: OxaReadPciExConfigspace\n");
  // Testing the offset first keeps the subtraction from wrapping. Offset 4092 with 4 bytes passes;
  // with 8 bytes it fails, as only 4 remain. A count of zero is accepted and copies nothing.
  if (location == nullptr || buffer == nullptr || byte_offset >= OXA_PCIEXP_CONFIG_SIZE ||
      byte_count > OXA_PCIEXP_CONFIG_SIZE - byte_offset)
    return OXA_INVALID_PARAMETER;
  std::uint32_t physical = 0;
  void* window = nullptr;
  const OXA_STATUS status = MapWindow(location, &physical, &window);
  if (status != OXA_SUCCESS) return status;
  auto* source = static_cast<std::uint8_t*>(window) + byte_offset;
  auto* out = static_cast<std::uint8_t*>(buffer);
  // Aligned ranges are handed over one dword per call, other ranges in a single call.
  if (byte_offset % 4 == 0 && byte_count % 4 == 0) {
    for (std::uint32_t i = 0; i < byte_count; i += 4) (void)OxaCopyFromMappedMemory(out + i, source + i, 4);
  } else {
    (void)OxaCopyFromMappedMemory(out, source, byte_count);
  }
  UnmapWindow(window, physical);
  return status;
}

// Passes the range on in one copy whatever its alignment, unlike the read. The mapping steps are
// those of MapWindow, with a log line in between.
OXA_STATUS OxaWritePCiExConfigSpace(const OXA_DEVICE_LOCATION* location, std::uint32_t byte_offset,
                                    std::uint32_t byte_count, const void* buffer) {
  if (location == nullptr || buffer == nullptr || byte_offset >= OXA_PCIEXP_CONFIG_SIZE ||
      byte_count > OXA_PCIEXP_CONFIG_SIZE - byte_offset)
    return OXA_INVALID_PARAMETER;
  std::uint32_t physical = 0;
  OXA_STATUS status = OxaGetPciExpressConfigAddress(location, &physical);
  if (status != OXA_SUCCESS) return status;
  OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "OxaWritePCiExConfigSpace\n");
  void* window = nullptr;
  std::uint32_t length = OXA_PCIEXP_CONFIG_SIZE;
  status = OxaMapPhysicalMemory(&window, physical, &length);
  if (status != OXA_SUCCESS) return status;
  (void)OxaCopyToMappedMemory(static_cast<std::uint8_t*>(window) + byte_offset, buffer, byte_count);
  UnmapWindow(window, physical);
  return status;
}

// ---------------------------------------------------------------------------
// Bus walks.

std::uint16_t _OxaCountPciFunctions() { return CountFunctions(OxaReadPciConfig32, false); }

// This walk takes only an all-ones id as absent.
void _OxaListPciFunctions(OXA_DEVICE_LOCATION* locations, std::uint32_t capacity, std::uint32_t* listed) {
  ListFunctions(OxaReadPciConfig32, false, locations, capacity, listed);
}

// Here an id of zero also means absent, so the port and extended counts can differ on one machine.
std::uint16_t _OxaCountPciFunctionsEx() { return CountFunctions(OxaReadPciConfig32Ex, true); }

void _OxaListPciFunctionsEx(OXA_DEVICE_LOCATION* locations, std::uint32_t capacity, std::uint32_t* listed) {
  ListFunctions(OxaReadPciConfig32Ex, true, locations, capacity, listed);
}

OXA_STATUS _OxaScanPciBus(OXA_DEVICE_LOCATION* locations, std::uint32_t* count) {
  return ScanBus(false, locations, count);
}

OXA_STATUS _OxaScanPciBusEx(OXA_DEVICE_LOCATION* locations, std::uint32_t* count) {
  return ScanBus(true, locations, count);
}

OXA_STATUS OxaGetHighestFunctionNumber(const OXA_DEVICE_LOCATION* location, std::uint32_t* function_number) {
  if (location == nullptr || function_number == nullptr) return OXA_INVALID_PARAMETER;
  // The first scan only sizes the list, and its not-enough-space status is expected. The second
  // takes count as its capacity and may lower it, so a bus that changed in between cannot overrun
  // the list.
  std::uint32_t count = 0;
  (void)_OxaScanPciBus(nullptr, &count);
  auto* list = static_cast<OXA_DEVICE_LOCATION*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(count * sizeof(OXA_DEVICE_LOCATION)), __FILE__, __LINE__));
  if (list == nullptr) return NotEnoughSpace();
  (void)_OxaScanPciBus(list, &count);
  // The result is a function number, not a count: functions 0, 1 and 3 give 3. A device that is
  // not in the list gives 0 with success, the same as a device with function 0 alone.
  std::uint32_t highest = 0;
  const std::uint32_t word = location->LocationWord;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t w = list[i].LocationWord;
    // The scan covers segment 0, so a location in another segment matches nothing.
    if (OxaLocationSegment(w) == OxaLocationSegment(word) && OxaLocationBus(w) == OxaLocationBus(word) &&
        OxaLocationDevice(w) == OxaLocationDevice(word) && OxaLocationFunction(w) > highest)
      highest = OxaLocationFunction(w);
  }
  *function_number = highest;
  OxaFreeMemory(list, __FILE__, __LINE__);
  return OXA_SUCCESS;
}
