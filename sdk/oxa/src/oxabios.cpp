/*
 * Looks up firmware tables: the ACPI root pointer, MCFG and ASF, the SMBIOS entry point and table,
 * the PCI interrupt routing table and the iSCSI boot table. MCFG is requested from the operating
 * system; the others start from a signature search in mapped physical memory, which is copied
 * window by window into process memory and tested at 16-byte steps. Views are held by Mapping
 * objects, so pointers into them end with the enclosing block. The MCFG base is the one result
 * kept between calls, until _OxaResetMcfgCache drops it.
 */
#include "sdk/oxa/src/oxabios.h"

#include <cstring>

#include "host/firmware.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// The area ends at 0xE0000 + 0x20000 = 0x100000, the 1 MB mark.
constexpr std::uint64_t kBiosAreaStart = 0xE0000;
constexpr std::uint32_t kBiosAreaSize = 0x20000;
// Starts lower than the BIOS area but ends at the same mark: 0xA0000 + 0x60000 = 0x100000.
constexpr std::uint64_t kIscsiScanStart = 0xA0000;
constexpr std::uint32_t kIscsiScanSize = 0x60000;
constexpr std::uint64_t kLowMemoryEnd = 0x100000;
constexpr std::uint32_t kRsdtHeaderSize = 36;
// The 36-byte table header and 8 reserved bytes come before the first MCFG entry, which opens with
// its base address.
constexpr std::uint32_t kMcfgBaseOffset = 44;

// The MCFG base, kept from its first successful lookup.
std::uint32_t g_mcfg_base = 0;
// Set once a non-zero base was found; a failed lookup leaves it FALSE, so the next call tries
// again.
BOOLEAN g_mcfg_found = FALSE;

OXA_STATUS Error(std::uint32_t code, const char* text) {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, code, text);
}
OXA_STATUS RsdpNotFound() { return Error(0x1001, "RSDP BIOS Table was not found"); }
OXA_STATUS AcpiNotFound() { return Error(0x1002, "ACPI BIOS Table was not found"); }
OXA_STATUS NotEnoughSpace() { return Error(0x0002, "Not enough space"); }
OXA_STATUS NotImplemented() { return Error(0x0003, "Not Implemented"); }
OXA_STATUS AllocationFailed() { return Error(0x2013, "Resource allocation failed"); }

// A mapping of physical memory that is released when it goes out of scope.
class Mapping {
 public:
  // The length goes to the mapping call by pointer, so the destructor unmaps with whatever length
  // that call left in length_.
  Mapping(std::uint64_t physical, std::uint32_t length) : physical_(physical), length_(length) {
    status_ = OxaMapPhysicalMemory(&address_, physical, &length_);
    if (status_ != OXA_SUCCESS) address_ = nullptr;
  }
  ~Mapping() {
    if (address_ != nullptr) (void)OxaUnmapPhysicalMemory(address_, physical_, length_);
  }
  // A copy would unmap the same view a second time.
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  bool ok() const { return status_ == OXA_SUCCESS && address_ != nullptr; }
  // Success without an address is turned into a failure, so a caller that finds ok() false can
  // return status() as it is.
  OXA_STATUS status() const { return status_ == OXA_SUCCESS && address_ == nullptr ? 1u : status_; }
  // Checks neither the address nor the range: ok() must hold, and the offset must lie inside the
  // mapped length.
  std::uint8_t* at(std::uint32_t offset) const { return static_cast<std::uint8_t*>(address_) + offset; }
  void CopyOut(void* destination, std::uint32_t offset, std::uint32_t count) const {
    (void)OxaCopyFromMappedMemory(destination, at(offset), count);
  }

 private:
  std::uint64_t physical_;
  std::uint32_t length_;
  void* address_ = nullptr;
  OXA_STATUS status_ = 1;
};

// Builds the value from single bytes, so fields at unaligned table offsets can be read directly.
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Visits the paragraphs (16-byte steps) of mapped memory below limit, each
// with at least need bytes readable, through a window in process memory: one
// copy request per window instead of one per paragraph. Gives the offset of
// the first paragraph visit takes, or size when it takes none.
constexpr std::uint32_t kScanWindow = 0x4000;
// Spare room behind the window, so that a paragraph near its end is still seen whole: with need
// 64, the one at 0x3FF0 reads up to 0x4030, beyond the 0x4000 bytes of the window.
constexpr std::uint32_t kScanNeedMax = 64;

template <typename Visit>
std::uint32_t ScanParagraphs(const void* mapped, std::uint32_t size, std::uint32_t limit, std::uint32_t need,
                             Visit visit) {
  std::uint8_t window[kScanWindow + kScanNeedMax];
  const auto* area = static_cast<const std::uint8_t*>(mapped);
  // A larger need would not fit the spare room, so it is answered like a search without a hit.
  if (need > kScanNeedMax) return size;
  for (std::uint32_t base = 0; base < limit && base < size; base += kScanWindow) {
    // The last copy is trimmed to the mapped size; the test on count below then passes over
    // paragraphs whose needed bytes would reach past it.
    const std::uint32_t count = size - base < kScanWindow + need ? size - base : kScanWindow + need;
    (void)OxaCopyFromMappedMemory(window, area + base, count);
    for (std::uint32_t at = 0; at < kScanWindow && base + at < limit; at += 16)
      if (at + need <= count && visit(base + at, window + at)) return base + at;
  }
  // An accepted offset lies below size, so size can stand for no hit.
  return size;
}

}  // namespace

void _OxaResetMcfgCache() {
  g_mcfg_base = 0;
  g_mcfg_found = FALSE;
}

// Adds bus, device and function to the MCFG base as bits 20-27, 15-19 and 12-14. Example: base
// 0xE0000000 with bus 3, device 2, function 1 gives 0xE0000000 | 0x300000 | 0x10000 | 0x1000 =
// 0xE0311000. The fields are ORed in, so the low 28 bits of the base must be clear.
OXA_STATUS OxaGetPciExpressConfigAddress(const OXA_DEVICE_LOCATION* location, std::uint32_t* address) {
  if (location == nullptr || address == nullptr) return OXA_INVALID_PARAMETER;
  if (g_mcfg_found) {
    OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "Mcfg ACPI table Base Address was already found = %X\n", g_mcfg_base);
  } else {
    const std::uint32_t base = _OxaGetMcfgBaseAddress();
    if (base == 0) {
      OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "Mcfg ACPI table not found\n");
      return AcpiNotFound();
    }
    OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "Mcfg ACPI table Base Address = %X\n", base);
    g_mcfg_base = base;
    g_mcfg_found = TRUE;
  }
  // Segment, segment group and start bus are not used: the base alone.
  const std::uint32_t word = location->LocationWord;
  *address = g_mcfg_base | OxaLocationBus(word) << 20 | OxaLocationDevice(word) << 15 |
             OxaLocationFunction(word) << 12;
  OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "PCI-E Base Address for current adapter = %X\n", *address);
  return OXA_SUCCESS;
}

std::uint32_t _OxaGetMcfgBaseAddress() {
  const std::uint32_t size =
      host::GetSystemFirmwareTable(host::kFirmwareProviderAcpi, host::kAcpiTableMcfg, nullptr, 0);
  // The call without a buffer asks for the table's size. A result of 0 from this method covers a
  // missing table, failed memory and a table too short for an entry.
  if (size == 0) return 0;
  auto* table = static_cast<std::uint8_t*>(OxaAllocateMemory(size, __FILE__, __LINE__));
  if (table == nullptr) return 0;
  std::uint32_t base = 0;
  // At least 48 bytes are needed for the four read at offset 44. They are the low half of the
  // entry's 64-bit base address.
  if (host::GetSystemFirmwareTable(host::kFirmwareProviderAcpi, host::kAcpiTableMcfg, table, size) != 0 &&
      size >= kMcfgBaseOffset + 4)
    base = Le32(table + kMcfgBaseOffset);
  OxaFreeMemory(table, __FILE__, __LINE__);
  return base;
}

OXA_STATUS OxaIsMcfgTablePresent() {
  // The MCFG lookup does not use the root pointer; the search for it gives a missing ACPI root its
  // own status. The base found below is not put in the cache.
  if (OxaFindRsdp(kBiosAreaStart) == 0) return RsdpNotFound();
  if (_OxaGetMcfgBaseAddress() != 0) return OXA_SUCCESS;
  OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "Mcfg table not found\n");
  return AcpiNotFound();
}

std::uint64_t OxaFindRsdp(std::uint64_t start) {
  // The area is read through one mapping; where it cannot be mapped whole,
  // paragraph by paragraph.
  {
    Mapping m(start, kBiosAreaSize);
    if (m.ok()) {
      const std::uint32_t offset =
          ScanParagraphs(m.at(0), kBiosAreaSize, kBiosAreaSize, 8,
                         [](std::uint32_t, const std::uint8_t* p) { return std::memcmp(p, "RSD PTR ", 8) == 0; });
      // A mapped area without the signature ends the search here; the loop below is for an area
      // that could not be mapped whole.
      return offset < kBiosAreaSize ? start + offset : 0;
    }
  }
  for (std::uint64_t address = start; address < start + kBiosAreaSize; address += 16) {
    Mapping m(address, 8);
    // One paragraph that cannot be mapped does not end the search.
    if (!m.ok()) continue;
    char signature[8];
    m.CopyOut(signature, 0, 8);
    if (std::memcmp(signature, "RSD PTR ", 8) == 0) return address;
  }
  return 0;
}

std::uint32_t OxaFindAsfTable(std::uint32_t* length, std::uint64_t start) {
  const std::uint64_t rsdp = OxaFindRsdp(start);
  if (rsdp == 0) return 0;
  OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "Rsdp entry found in SMBIOS table, address 0x%x!!\n",
                static_cast<std::uint32_t>(rsdp));
  std::uint32_t rsdt = 0;
  {
    // Offset 16 of the root pointer holds the 32-bit physical address of the RSDT.
    Mapping m(rsdp + 16, 4);
    if (!m.ok()) return 0;
    rsdt = _OxaReadMappedDword(m.at(0));
  }
  OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "the physical addres for RSD table is 0x%x\n", rsdt);
  std::uint8_t header[kRsdtHeaderSize];
  {
    // The header is mapped by itself first, because the length of the whole table is written in
    // it.
    Mapping m(rsdt, kRsdtHeaderSize);
    if (!m.ok()) return 0;
    m.CopyOut(header, 0, kRsdtHeaderSize);
  }
  if (std::memcmp(header, "RSDT", 4) != 0) return 0;
  const std::uint32_t table_length = Le32(header + 4);
  // A smaller length would make the unsigned subtraction below wrap to a huge entry count.
  if (table_length < kRsdtHeaderSize) return 0;
  // Each entry is a 32-bit physical address: a length of 76 gives (76 - 36) / 4 = 10 entries.
  const std::uint32_t entries = (table_length - kRsdtHeaderSize) / 4;
  OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "max entries 0x%x\n", entries);
  std::uint32_t found = 0;
  {
    // The length is the table's word: the table is mapped before its copy is
    // allocated, so a length past any memory allocates nothing.
    Mapping m(rsdt, table_length);
    if (!m.ok()) return 0;
    auto* table = static_cast<std::uint8_t*>(OxaAllocateMemory(table_length, __FILE__, __LINE__));
    if (table == nullptr) return 0;
    {
      m.CopyOut(table, 0, table_length);
      for (std::uint32_t i = 0; i < entries && found == 0; ++i) {
        const std::uint32_t entry = Le32(table + kRsdtHeaderSize + 4 * i);
        OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "The physical address of Entry no. %d is %08x\n", static_cast<int>(i),
                      entry);
        // Four bytes are enough to compare the signature. An entry that cannot be mapped is passed
        // over and the search goes on.
        Mapping e(entry, 4);
        if (!e.ok()) continue;
        char signature[4];
        e.CopyOut(signature, 0, 4);
        if (signature[0] == 0) continue;
        OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "Some signature found\n");
        if (std::memcmp(signature, "ASF!", 4) == 0) {
          found = entry;
        } else {
          OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "ASF signature doesnt match.\n");
        }
      }
    }
    OxaFreeMemory(table, __FILE__, __LINE__);
  }
  // The table's length is the dword behind its signature. When the table is missing or this
  // mapping fails, *length keeps its old value, so the return value must be checked first.
  if (found != 0 && length != nullptr) {
    Mapping m(static_cast<std::uint64_t>(found) + 4, 4);
    if (m.ok()) m.CopyOut(length, 0, 4);
  }
  return found;
}

OXA_STATUS OxaIsAsfTablePresent() {
  // OxaFindAsfTable repeats this search, but its 0 does not say whether the root pointer or the
  // table was missing.
  if (OxaFindRsdp(kBiosAreaStart) == 0) return RsdpNotFound();
  if (OxaFindAsfTable(nullptr, kBiosAreaStart) == 0) return AcpiNotFound();
  return OXA_SUCCESS;
}

std::uint64_t OxaFindSmbiosEntryPoint() {
  Mapping m(kBiosAreaStart, kBiosAreaSize);
  if (!m.ok()) return 0;
  const std::uint32_t offset = ScanParagraphs(m.at(0), kBiosAreaSize, kBiosAreaSize, 4,
                                              [](std::uint32_t, const std::uint8_t* p) {
                                                // The bytes 5F 53 4D 5F, read as a little-endian
                                                // dword.
                                                return Le32(p) == 0x5F4D535Fu;  // "_SM_"
                                              });
  return offset < kBiosAreaSize ? kBiosAreaStart + offset : 0;
}

// With buffer and size both null the call delivers the entry point alone. With a size but no
// buffer, or too small a one, it sets *size to the needed length and returns not-enough-space, so
// a caller can ask first and fetch afterwards. The entry point is copied out before these checks.
OXA_STATUS OxaGetSmbiosTable(void* entry_point, void* buffer, std::uint32_t* size) {
  const std::uint64_t address = OxaFindSmbiosEntryPoint();
  if (address == 0) return NotImplemented();
  if (entry_point == nullptr) return OXA_INVALID_PARAMETER;
  {
    Mapping m(address, OXA_SMBIOS_ENTRY_POINT_SIZE);
    if (!m.ok()) return m.status();
    m.CopyOut(entry_point, 0, OXA_SMBIOS_ENTRY_POINT_SIZE);
  }
  const auto* ep = static_cast<const std::uint8_t*>(entry_point);
  // The entry point holds the table's 16-bit length at offset 22 and its 32-bit physical address
  // at offset 24.
  const std::uint32_t table_length = Le16(ep + 22);
  const std::uint32_t table_address = Le32(ep + 24);
  if (buffer == nullptr && size == nullptr) return OXA_SUCCESS;
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  if (buffer == nullptr || *size < table_length) {
    *size = table_length;
    return NotEnoughSpace();
  }
  // Passed by pointer, so the copy, the reported size and the unmapping below go by the length the
  // mapping call leaves here.
  std::uint32_t mapped = table_length;
  void* table = nullptr;
  const OXA_STATUS status = OxaMapPhysicalMemory(&table, table_address, &mapped);
  if (status != OXA_SUCCESS) return status;
  if (*size >= mapped) (void)OxaCopyFromMappedMemory(buffer, table, mapped);
  *size = mapped;
  (void)OxaUnmapPhysicalMemory(table, table_address, mapped);
  return OXA_SUCCESS;
}

// The result points into region, so it is usable just as long as the caller's mapping. The region
// must span kBiosAreaSize bytes.
const std::uint8_t* _OxaFindPirTable(const void* region) {
  if (region == nullptr) return nullptr;
  const auto* base = static_cast<const std::uint8_t*>(region);
  // The limit is exclusive; the + 1 still admits the last offset at which a whole header fits.
  const std::uint32_t limit = kBiosAreaSize - OXA_PIR_HEADER_SIZE + 1;
  const std::uint32_t offset = ScanParagraphs(region, kBiosAreaSize, limit, 8, [](std::uint32_t at,
                                                                                const std::uint8_t* p) {
    if (Le32(p) != 0x52495024u) return false;  // "$PIR"
    // The smallest size that passes is 48, a 32-byte header with one 16-byte slot entry: 32 fails
    // the lower bound and 50 is no multiple of 16.
    const std::uint32_t table_size = Le16(p + 6);
    // A table that would run past the BIOS area is not one: it is copied whole.
    if (table_size < 33 || table_size % 16 != 0 || table_size > kBiosAreaSize - at) {
      OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "IRQ table size of %d bytes not valid.\n", static_cast<int>(table_size));
      // Refusing the paragraph lets the scan go on to a later signature.
      return false;
    }
    return true;
  });
  return offset < kBiosAreaSize ? base + offset : nullptr;
}

// Once a table is found, a null size is an invalid parameter, and a size too small is set to the
// needed length with not-enough-space. A null buffer with a sufficient size also gets the length,
// but with invalid parameter as the status.
OXA_STATUS OxaGetPciIrqRoutingTable(void* buffer, std::uint32_t* size) {
  auto* header = static_cast<std::uint8_t*>(OxaAllocateMemory(OXA_PIR_HEADER_SIZE, __FILE__, __LINE__));
  if (header == nullptr) return AllocationFailed();
  OXA_STATUS status = OXA_SUCCESS;
  {
    // The table pointer found below leads into this mapping, so both copies are made before the
    // block ends.
    Mapping m(kBiosAreaStart, kBiosAreaSize);
    if (!m.ok()) {
      status = m.status();
    } else if (const std::uint8_t* table = _OxaFindPirTable(m.at(0)); table == nullptr) {
      status = NotImplemented();
    } else {
      (void)OxaCopyFromMappedMemory(header, table, OXA_PIR_HEADER_SIZE);
      const std::uint32_t table_size = Le16(header + 6);
      if (size == nullptr) {
        status = OXA_INVALID_PARAMETER;
      } else if (*size < table_size) {
        *size = table_size;
        status = NotEnoughSpace();
      } else if (buffer == nullptr) {
        *size = table_size;
        status = OXA_INVALID_PARAMETER;
      } else {
        *size = table_size;
        (void)OxaCopyFromMappedMemory(buffer, table, table_size);
      }
    }
  }
  OxaFreeMemory(header, __FILE__, __LINE__);
  return status;
}

std::uint64_t OxaFindIscsiBootTable() {
  std::uint32_t chunk = kIscsiScanSize;
  bool mapped = false;
  while (!mapped) {
    // Tries 0x60000 bytes, then 0x30000, 0x18000 and so on until a mapping succeeds. The trial
    // view is released at the end of its round, before the search maps the memory again.
    Mapping trial(kIscsiScanStart, chunk);
    if (trial.ok()) {
      mapped = true;
    } else if (chunk > OXA_IBFT_READ_SIZE) {
      chunk /= 2;
    } else {
      break;
    }
  }
  OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "Scanning low mem for iBFT table in %d byte chunks\n", static_cast<int>(chunk));
  if (!mapped) {
    OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "OxaMmapFailed, cannot look for iSCSI table\n");
    return 0;
  }
  // Moves on by the chunk size that could be mapped and stops once no more than OXA_IBFT_READ_SIZE
  // bytes remain below 1 MB.
  for (std::uint64_t start = kIscsiScanStart; start < kLowMemoryEnd - OXA_IBFT_READ_SIZE; start += chunk) {
    const std::uint64_t found = _OxaSearchIscsiBootTable(start, chunk);
    if (found != 0) {
      OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "Found iSCSI table at address 0x%08x\n", static_cast<std::uint32_t>(found));
      return found;
    }
  }
  return 0;
}

std::uint64_t _OxaSearchIscsiBootTable(std::uint64_t start, std::uint32_t chunk_size) {
  // The scan limit below is chunk_size less this size, which would wrap for a smaller chunk.
  if (chunk_size <= OXA_IBFT_READ_SIZE) return 0;
  Mapping m(start, chunk_size);
  if (!m.ok()) return 0;
  // The limit stops short of the chunk's end, so that the OXA_IBFT_READ_SIZE bytes from a hit
  // onward lie inside the mapping.
  const std::uint32_t offset =
      ScanParagraphs(m.at(0), chunk_size, chunk_size - OXA_IBFT_READ_SIZE, OXA_IBFT_HEADER_SIZE,
                     [](std::uint32_t, const std::uint8_t* header) {
                       if (Le32(header) != 0x54464269u) return false;  // "iBFT"
                       OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT,
                                     "Found a match for the table's signature. Checking for VEMRA OEM ID\n");
                       // The OEM id stands at offset 10 of the table header, and its first five
                       // characters decide. A table with another id does not end the scan.
                       if (std::memcmp(header + 10, "VEMRA", 5) == 0) {
                         OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "OEM ID Matched. Returning address of the table.\n");
                         return true;
                       }
                       // The 8-character table id has no terminator of its own; the ninth byte
                       // supplies it for the print.
                       char table_id[9] = {};
                       std::memcpy(table_id, header + 16, 8);
                       OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "OEM ID did not match (%s)\n", table_id);
                       return false;
                     });
  return offset < chunk_size ? start + offset : 0;
}

BOOLEAN OxaIsIscsiBootAdapter(const OXA_DEVICE_LOCATION* location) {
  auto* table = static_cast<std::uint8_t*>(OxaAllocateMemory(OXA_IBFT_READ_SIZE, __FILE__, __LINE__));
  if (table == nullptr) return FALSE;
  OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "Testing adapter for iSCSI boot\n");
  const std::uint64_t address = OxaFindIscsiBootTable();
  BOOLEAN found = FALSE;
  // A null location is answered with FALSE, as is a missing table.
  if (address != 0 && location != nullptr) {
    OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "Table was found. Comparing bus/dev/funcs.\n");
    Mapping m(address, OXA_IBFT_READ_SIZE);
    if (m.ok()) {
      m.CopyOut(table, 0, OXA_IBFT_READ_SIZE);
      const std::uint32_t word = location->LocationWord;
      // Both words are taken at fixed offsets, so OXA_IBFT_READ_SIZE must cover at least 410
      // bytes.
      const std::uint8_t* nics[2] = {table + 248, table + 408};
      for (int i = 0; i < 2 && !found; ++i) {
        // The bus is in the high byte here, unlike in the location word: 0x0311 is bus 3, device
        // 2, function 1, which a location word holds as 0x2203. The fields are therefore compared
        // one by one, and the segment is not looked at.
        const std::uint16_t nic = Le16(nics[i]);
        OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, i == 0 ? "Testing against nic 1 @ b/d/f = %d/%d/%d\n"
                                                     : "Testing against nic 2 @ b/d/f = %d/%d/%d\n",
                      nic >> 8, (nic >> 3) & 0x1F, nic & 7);
        found = (nic >> 8) == OxaLocationBus(word) && ((nic >> 3) & 0x1Fu) == OxaLocationDevice(word) &&
                (nic & 7u) == OxaLocationFunction(word);
      }
      OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "iSCSI table was %s\n", found ? "Found" : "Not Found");
    }
  }
  OxaFreeMemory(table, __FILE__, __LINE__);
  return found;
}

std::uint32_t _OxaReadMappedDword(const void* address) {
  if (address == nullptr) return 0;
  // Starts at 0, so a copy that writes nothing reads the same as a dword of 0.
  std::uint32_t value = 0;
  (void)OxaCopyFromMappedMemory(&value, address, 4);
  return value;
}
