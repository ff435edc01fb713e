// The PCI configuration displays: a function's header space (64 dwords)
// or its extended space (1024 dwords) shown in the memory buffer view; the
// dwords that differ from what was read are written back in index order.
#include <cstring>

#include "console/src/tovicontl.h"
#include "console/src/tovicontl_memory.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/pciexp_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Shows the configuration space of a PCI function as editable dwords and puts the edits back on
// the device. Both displays take the same path: allocate two equal buffers, zero the first and
// fill it from the device, copy it to the second, let the view edit the first, then compare the
// two. The copy has to be taken before the view runs, or no edit could be told from the value
// read. The extended display first searches for the PCI Express capability. Neither function
// returns a status, so the problems they report appear as message boxes.
constexpr std::uint32_t kPciHeaderDwords = 64;
constexpr std::uint32_t kPciExpressDwords = 1024;
constexpr std::uint32_t kPciViewRows = 16;
constexpr std::uint32_t kPciRawFlags = 0x2408;      // 8 address digits, 4 per row, centred
constexpr std::uint32_t kPciExpressFlags = 0x2484;  // 4 address digits, 4 per row with addresses, centred
constexpr OXA_STATUS kPciNoMappingTable = 0xC86A1002;
constexpr OXA_STATUS kPciNoExpressCapability = 0xC86A4008;
constexpr char kPciNoMapping[] = "This System does not support OS independent memory mapping for PCI Express";

void PciMessage(const char* text) { (void)ToviMessageBox(text, TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW); }

// The size is given in dwords and turned into bytes here: 1024 dwords ask for 4096 bytes.
std::uint32_t* PciAllocate(std::uint32_t dwords) {
  return static_cast<std::uint32_t*>(OxaAllocateMemory(dwords * 4, __FILE__, __LINE__));
}

// Either pointer may be null, so the failure path can call this when only one of the two
// allocations succeeded.
void PciFree(std::uint32_t* a, std::uint32_t* b) {
  if (a != nullptr) OxaFreeMemory(a, __FILE__, __LINE__);
  if (b != nullptr) OxaFreeMemory(b, __FILE__, __LINE__);
}

}  // namespace

void ToviShowPciRawRegisters(OXA_DEVICE_LOCATION* location, std::uint8_t noCommit) {
  std::uint32_t* current = PciAllocate(kPciHeaderDwords);
  std::uint32_t* read = PciAllocate(kPciHeaderDwords);
  if (current == nullptr || read == nullptr) {
    PciFree(current, read);
    PciMessage("Error allocating memory for PCI Device Read");
    return;
  }
  // Dwords that the read does not fill then show as 0 instead of old heap contents.
  std::memset(current, 0, kPciHeaderDwords * 4);
  // A failing read shows what it left in the buffer.
  (void)OxaReadPciConfigSpace(location, current, kPciHeaderDwords);
  std::memcpy(read, current, kPciHeaderDwords * 4);
  std::uint8_t changed = 0;
  const std::uint32_t flags = kPciRawFlags;
  const OXA_STATUS status = ToviShowMemoryBuffer32(current, kPciHeaderDwords, 0, kPciViewRows, noCommit,
                                                   "PCI Raw Register Display", &flags, &changed);
  if (status != OXA_SUCCESS) {
    PciMessage("Error attempting to show the PCI Raw Registers");
  } else if (changed == 1) {
    for (std::uint32_t i = 0; i < kPciHeaderDwords; ++i) {
      // The register is named by its dword index, so i = 4 is byte offset 0x10. Skipping equal
      // dwords matters on PCI, where writing a status register back unchanged can clear its
      // write-1-to-clear bits.
      if (current[i] != read[i]) (void)OxaWritePciConfig32(location, i, current[i]);
    }
  }
  PciFree(current, read);
}

void ToviShowPciExpressRegisters(OXA_DEVICE_LOCATION* location, std::uint8_t noCommit) {
  const OXA_STATUS found = OxaFindPciExpressCapability(location);
  if (found == kPciNoMappingTable) {
    PciMessage(kPciNoMapping);
    return;
  }
  if (found == kPciNoExpressCapability) {
    // There is no return here: after the warning the space is still read and shown.
    PciMessage("Warning: This Adapter does not contain PCI-Express capability, possibly a PCI adapter");
  } else if (found != OXA_SUCCESS) {
    PciMessage("Cannot read PCI Express Config Space");
    return;
  }
  std::uint32_t* current = PciAllocate(kPciExpressDwords);
  std::uint32_t* read = PciAllocate(kPciExpressDwords);
  if (current == nullptr || read == nullptr) {
    PciFree(current, read);
    PciMessage("Error allocating memory for PCI Express Device Read");
    return;
  }
  std::memset(current, 0, kPciExpressDwords * 4);
  // The read can report the missing mapping table too, and both buffers are released before
  // leaving. Another failing status does not stop the display, which then shows what the buffer
  // holds.
  if (OxaReadPciConfigBytesEx(location, 0, kPciExpressDwords * 4, current) == kPciNoMappingTable) {
    PciMessage(kPciNoMapping);
    PciFree(current, read);
    return;
  }
  std::memcpy(read, current, kPciExpressDwords * 4);
  std::uint8_t changed = 0;
  const std::uint32_t flags = kPciExpressFlags;
  const OXA_STATUS status = ToviShowMemoryBuffer32(current, kPciExpressDwords, 0, kPciViewRows, noCommit,
                                                   "PCI Express Raw Display", &flags, &changed);
  if (status != OXA_SUCCESS) {
    PciMessage("Error attempting to show the PCI Express Registers");
  } else if (changed == 1) {
    for (std::uint32_t i = 0; i < kPciExpressDwords; ++i) {
      // The index counts dwords, whereas the read above takes its start and length in bytes.
      if (current[i] != read[i]) (void)OxaWritePciConfig32Ex(location, i, current[i]);
    }
  }
  PciFree(current, read);
}
