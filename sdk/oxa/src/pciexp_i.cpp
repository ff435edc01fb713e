/*
 * Finds PCI Express capabilities and the bridges above an adapter, and uses them to query slots,
 * match payload sizes and switch slot power. A bridge is located by comparing its secondary bus
 * number with the adapter's bus; slot changes then read its capability block, alter SlotControl
 * and write the block back. Powering off can save the functions below the slot in g_store and
 * record their locations in g_stored, and powering on walks that list from its end to restore
 * them. A power-off with store 1 must therefore come before a power-on with restore 1.
 */
#include "sdk/oxa/src/pciexp_i.h"

#include <cstring>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxabios.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Offset 0x34 of the standard header, the byte that holds the offset of the first capability.
constexpr std::uint32_t kCapabilityPointer = 52;
// Value of the base class, the top byte of dword 2, that marks a bridge.
constexpr std::uint32_t kBaseClassBridge = 6;
// Bridge levels one climb passes at most (one per bus number).
constexpr std::uint32_t kClimbLimit = 256;

// One saved configuration image per function. An entry is free while the first dword of its image
// is zero.
OXA_PCIEXP_CONFIG_STORE_ENTRY g_store[OXA_PCIEXP_CONFIG_STORE_ENTRIES];
// Locations passed by a storing climb: the starting function first, the one just below the slot's
// bridge last. Only the first g_stored_count entries are valid.
OXA_DEVICE_LOCATION g_stored[OXA_PCIEXP_CONFIG_STORE_ENTRIES];
std::uint32_t g_stored_count = 0;

OXA_STATUS Error(std::uint32_t code, const char* text) {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, code, text);
}
OXA_STATUS CapabilityNotFound() { return Error(0x4008, "PCI Capability not found"); }
// Comes from OxaFindVirtualBridgeAssociatedWithTheSlot, whereas InvalidSlot comes from
// OxaFindUpstreamBridge and the hot-plug climb.
OXA_STATUS NotValidSlot() { return Error(0x4006, "Not a valid PCI slot"); }
OXA_STATUS InvalidSlot() { return Error(0x4002, "Invalid PCI Slot"); }
OXA_STATUS AllocationFailed() { return Error(0x2013, "Resource allocation failed"); }
OXA_STATUS NotImplemented() { return Error(0x0003, "Not Implemented"); }
OXA_STATUS NotEnoughSpace() { return Error(0x0002, "Not enough space"); }
OXA_STATUS InvalidHandle() { return Error(0x2001, "Adapter handle is invalid"); }

// The text goes in as an argument of %s, so a percent sign in it would be printed and not taken as
// a format.
void Log(const char* format) { OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "%s", format); }

// The location word alone when the location is in the operating-system form.
OXA_DEVICE_LOCATION WorkingCopy(const OXA_DEVICE_LOCATION* location) {
  // Zeroed first, so that in the operating-system form nothing but the location word is carried
  // over.
  OXA_DEVICE_LOCATION copy{};
  if (OxaIsOsInstanceLocation(location)) copy.LocationWord = location->LocationWord;
  else copy = *location;
  return copy;
}

OXA_DEVICE_LOCATION Packed(std::uint32_t word) {
  OXA_DEVICE_LOCATION l{};
  l.LocationWord = word;
  return l;
}

// Reads the containing dword and shifts the wanted byte down: offset 53 is dword 13, bits 8 to 15.
// *value is set even when the read fails, so callers check the status first.
OXA_STATUS ReadByteEx(const OXA_DEVICE_LOCATION* location, std::uint32_t offset, std::uint8_t* value) {
  std::uint32_t dword = 0;
  const OXA_STATUS status = OxaReadPciConfig32Ex(location, offset / 4, &dword);
  *value = static_cast<std::uint8_t>(dword >> (8 * (offset & 3)));
  return status;
}

// Replaces the whole block, not just SlotControl, so callers read it first and write it back with
// their change. The transfer uses ECAM and not the driver.
OXA_STATUS WriteBlock(const OXA_DEVICE_LOCATION* bridge, std::uint32_t offset, const OXA_PCIEXP_CAP_BLOCK* block) {
  return OxaWritePciConfigBytesEx(bridge, offset, OXA_PCIEXP_CAP_BLOCK_SIZE, block);
}

OXA_STATUS ReadBlock(const OXA_DEVICE_LOCATION* bridge, std::uint32_t offset, OXA_PCIEXP_CAP_BLOCK* block) {
  return OxaReadPciConfigBytesEx(bridge, offset, OXA_PCIEXP_CAP_BLOCK_SIZE, block);
}

// All functions of the device tree in a fresh zeroed array (null on failure).
OXA_DEVICE_LOCATION* ListFunctions(std::uint32_t* count, bool* allocation_failed) {
  *allocation_failed = false;
  *count = OxaGetDeviceCount();
  // An empty device tree and a failed listing both give null with allocation_failed still false,
  // so the caller can tell them from a lack of memory. A returned list belongs to the caller, who
  // frees it with OxaFreeMemory.
  if (*count == 0) return nullptr;
  auto* list = static_cast<OXA_DEVICE_LOCATION*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(*count * sizeof(OXA_DEVICE_LOCATION)), __FILE__, __LINE__));
  if (list == nullptr) {
    *allocation_failed = true;
    return nullptr;
  }
  if (_OxaGetDeviceList(list, count) != OXA_SUCCESS) {
    OxaFreeMemory(list, __FILE__, __LINE__);
    return nullptr;
  }
  return list;
}

void Wait(std::uint32_t milliseconds) { OxaDelayMilliseconds(milliseconds); }

// Bytes are printed in stored order, low byte first, so a vendor id of 0x1234 shows as 3412.
void LogVendorDevice(const std::uint8_t* image) {
  OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "about to write vendor id %x%x, device id %x%x\n", image[0], image[1], image[2],
                image[3]);
}

// The first dword holds the vendor and device ids, which are not both zero for a real function. It
// is copied out because a byte array need not be aligned for a dword read.
bool InUse(const OXA_PCIEXP_CONFIG_STORE_ENTRY& e) {
  std::uint32_t first = 0;
  std::memcpy(&first, e.Image, 4);
  return first != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Capabilities.

OXA_STATUS OxaFindPciCapability(const OXA_DEVICE_LOCATION* location, std::uint8_t id, std::uint32_t* offset) {
  if (location == nullptr) return OXA_INVALID_PARAMETER;
  // The walk reads the device itself and does not look at the capability-list bit of the status
  // register. A failed read returns its own status, which keeps it apart from the not-found code.
  // A null offset makes this a plain presence test.
  const OXA_DEVICE_LOCATION copy = WorkingCopy(location);
  std::uint32_t pointer_at = kCapabilityPointer;
  // Bounded: a list that points back into itself ends as "not found".
  for (std::uint32_t step = 0; step < OXA_PCI_CAPABILITY_WALK_LIMIT; ++step) {
    // pointer_at is where the next offset is read: first byte 52, later the byte after a
    // capability's id. If byte 52 holds 0x40, byte 0x40 another id and byte 0x41 the value 0x50,
    // the second step tests byte 0x50.
    std::uint8_t pointer = 0;
    OXA_STATUS status = ReadByteEx(&copy, pointer_at, &pointer);
    if (status != OXA_SUCCESS) return status;
    // Zero ends the list; 0xFF is what reads of an absent device return.
    if (pointer == 0 || pointer == 0xFF) return CapabilityNotFound();
    std::uint8_t capability = 0;
    status = ReadByteEx(&copy, pointer, &capability);
    if (status != OXA_SUCCESS) return status;
    if (capability == id) {
      if (offset != nullptr) *offset = pointer;
      return OXA_SUCCESS;
    }
    pointer_at = pointer + 1u;
  }
  return CapabilityNotFound();
}

OXA_STATUS OxaFindPciExpressCapability(const OXA_DEVICE_LOCATION* location) {
  return OxaFindPciCapability(location, OXA_PCI_CAPABILITY_EXPRESS, nullptr);
}

// Does the walk on a header that was already read. The header must span 256 bytes, because its
// one-byte offsets can point anywhere in that range. The result points into the caller's buffer
// and lives no longer than it.
std::uint8_t* OxaFindPciCapabilityInHeader(void* header, std::uint8_t id, std::uint32_t* offset) {
  if (header == nullptr || id == 0) return nullptr;
  auto* image = static_cast<std::uint8_t*>(header);
  // Bit 4 of the status register at offset 6 says whether a capability list exists; without it
  // byte 52 is not a list start.
  if ((image[6] & 0x10) == 0) return nullptr;
  std::uint8_t pointer = image[kCapabilityPointer];
  for (std::uint32_t step = 0; step < OXA_PCI_CAPABILITY_WALK_LIMIT && pointer != 0 && pointer != 0xFF; ++step) {
    if (image[pointer] == id) {
      if (offset != nullptr) *offset = pointer;
      return image + pointer;
    }
    pointer = image[(pointer + 1) & 0xFF];
  }
  return nullptr;
}

// Takes a 256-byte snapshot through the ports and searches that. An absent device gives a snapshot
// of all-ones, so the first pointer is 0xFF and the answer is FALSE.
BOOLEAN OxaIsPciCapabilityPresent(const OXA_DEVICE_LOCATION* location, std::uint8_t id, std::uint32_t* offset) {
  if (location == nullptr) return FALSE;
  const OXA_DEVICE_LOCATION copy = WorkingCopy(location);
  std::uint32_t header[64] = {};
  if (OxaReadPciConfigSpace(&copy, header, 64) != OXA_SUCCESS) return FALSE;
  return OxaFindPciCapabilityInHeader(header, id, offset) != nullptr ? TRUE : FALSE;
}

BOOLEAN OxaIsPciXCapable(const OXA_DEVICE_LOCATION* location) {
  return OxaIsPciCapabilityPresent(location, OXA_PCI_CAPABILITY_PCI_X, nullptr);
}

// Tests the top bit of the header type byte. A failed read, a null location included, gives the
// same FALSE as a single-function device.
BOOLEAN OxaIsMultiFunctionDevice(const OXA_DEVICE_LOCATION* location) {
  std::uint32_t dword = 0;
  if (OxaReadPciConfig32Ex(location, 3, &dword) != OXA_SUCCESS) return FALSE;
  return (dword & (1u << 23)) != 0 ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Bridges and slot registers.

OXA_STATUS OxaFindVirtualBridgeAssociatedWithTheSlot(const OXA_DEVICE_LOCATION* location, std::uint32_t* bridge_word) {
  Log(" FUNC: OxaFindVirtualBridgeAssociatedWithTheSlot \n");
  if (location == nullptr || bridge_word == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t count = 0;
  bool allocation_failed = false;
  OXA_DEVICE_LOCATION* list = ListFunctions(&count, &allocation_failed);
  if (list == nullptr) {
    // Both causes end in the same status; only the log tells them apart.
    Log(allocation_failed ? "Unable to allocate memory for scanning the bus\n" : "Unable to scan the bus\n");
    Log("Bridge was not found\n");
    return NotValidSlot();
  }
  OXA_STATUS status = NotValidSlot();
  const std::uint32_t bus = OxaLocationBus(location->LocationWord);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t id = 0, header = 0, buses = 0;
    if (OxaReadPciConfig32Ex(&list[i], 0, &id) != OXA_SUCCESS) {
      Log("Error: PciEx header reading failed!\n");
      continue;
    }
    (void)OxaReadPciConfig32Ex(&list[i], 3, &header);
    (void)OxaReadPciConfig32Ex(&list[i], 6, &buses);
    if ((id & 0xFFFF) == 0xFFFF || (id >> 16) == 0xFFFF) continue;
    // Header type 1 is the bridge layout, the one where dword 6 holds bus numbers, with the
    // secondary bus in bits 8 to 15. A dword 6 of 0x00050400 names secondary bus 4 and matches a
    // location on bus 4. The mask 0xF leaves out the multi-function flag.
    if (((header >> 16) & 0xF) != 1 || ((buses >> 8) & 0xFF) != bus) continue;
    const std::uint32_t w = list[i].LocationWord;
    OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "The Virtual Bridge  Bus %x, Dev %x and Function %x\n", OxaLocationBus(w),
                  OxaLocationDevice(w), OxaLocationFunction(w));
    // Only bus, device and function are replaced and the other bits of *bridge_word stay, so the
    // caller must set the word before the call.
    constexpr std::uint32_t kBdf = OXA_LOCATION_BUS_MASK | OXA_LOCATION_DEVICE_MASK | OXA_LOCATION_FUNCTION_MASK;
    *bridge_word = (*bridge_word & ~kBdf) | (w & kBdf);
    status = OXA_SUCCESS;
    break;
  }
  if (status != OXA_SUCCESS) Log("Bridge was not found\n");
  OxaFreeMemory(list, __FILE__, __LINE__);
  return status;
}

// Differs from the virtual bridge search in asking for a PCI Express capability and the bridge
// base class besides the matching secondary bus. The first match wins. bridge gets the complete
// list entry, not just the location word, and is left alone if nothing matches.
OXA_STATUS OxaFindUpstreamBridge(const OXA_DEVICE_LOCATION* location, OXA_DEVICE_LOCATION* bridge) {
  if (location == nullptr || bridge == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t count = 0;
  bool allocation_failed = false;
  OXA_DEVICE_LOCATION* list = ListFunctions(&count, &allocation_failed);
  // Here a lack of memory has its own status, unlike in the virtual bridge search.
  if (list == nullptr) return allocation_failed ? AllocationFailed() : InvalidSlot();
  OXA_STATUS status = InvalidSlot();
  const std::uint32_t bus = OxaLocationBus(location->LocationWord);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t header[64] = {};
    (void)OxaReadPciConfigSpace(&list[i], header, 64);
    if (OxaFindPciCapability(&list[i], OXA_PCI_CAPABILITY_EXPRESS, nullptr) != OXA_SUCCESS) continue;
    if ((header[2] >> 24) != kBaseClassBridge) continue;
    const std::uint32_t w = list[i].LocationWord;
    OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "%d.%d.%d has PCI Express Capability\n", static_cast<int>(OxaLocationBus(w)),
                  static_cast<int>(OxaLocationDevice(w)), static_cast<int>(OxaLocationFunction(w)));
    if (((header[6] >> 8) & 0xFF) != bus) continue;
    std::memcpy(bridge, &list[i], sizeof *bridge);
    status = OXA_SUCCESS;
    break;
  }
  OxaFreeMemory(list, __FILE__, __LINE__);
  return status;
}

OXA_STATUS OxaGetPciExpCapRegSetOfVBridge(const OXA_DEVICE_LOCATION* location, std::uint8_t skip_own_check,
                                          OXA_PCIEXP_CAP_BLOCK* block, std::uint32_t* bridge_word,
                                          std::uint32_t* capability_offset) {
  Log(" FUNC: OxaGetPciExpCapRegSetOfVBridge \n");
  if (location == nullptr || block == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_SUCCESS;
  // Zero asks for a check that the adapter itself is PCI Express capable; other values go straight
  // to the bridge.
  if (skip_own_check == 0) {
    status = OxaFindPciCapability(location, OXA_PCI_CAPABILITY_EXPRESS, nullptr);
    if (status != OXA_SUCCESS) {
      const std::uint32_t w = location->LocationWord;
      OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "Adapter at %d.%d.%d not PCI Express Capable\n",
                    static_cast<int>(OxaLocationBus(w)), static_cast<int>(OxaLocationDevice(w)),
                    static_cast<int>(OxaLocationFunction(w)));
      return status;
    }
  }
  // Starts at zero because the search keeps the bits it does not set.
  std::uint32_t word = 0;
  status = OxaFindVirtualBridgeAssociatedWithTheSlot(location, &word);
  if (status != OXA_SUCCESS) {
    Log("Could not find Virtual Bridge associated with slot\n");
    return status;
  }
  // Handed out before steps that can still fail, so it may be set even when an error is returned.
  if (bridge_word != nullptr) *bridge_word = word;
  const OXA_DEVICE_LOCATION bridge = Packed(word);
  std::uint32_t offset = 0;
  status = OxaFindPciCapability(&bridge, OXA_PCI_CAPABILITY_EXPRESS, &offset);
  if (status != OXA_SUCCESS) return status;
  status = ReadBlock(&bridge, offset, block);
  if (capability_offset != nullptr) *capability_offset = offset;
  return status;
}

std::uint32_t OxaGetPhysicalSlotNumber(const OXA_DEVICE_LOCATION* location) {
  Log(" FUNC: OxaGetPhysicalSlotNumber \n");
  OXA_PCIEXP_CAP_BLOCK block{};
  if (OxaGetPciExpCapRegSetOfVBridge(location, 0, &block, nullptr, nullptr) != OXA_SUCCESS) return 0xFFFFFFFFu;
  if (block.SlotCapabilities == 0) return 0xFFFFFFFFu;
  // The slot number is in bits 19 to 31, so 0x00280000 gives slot 5. The all-ones result stands
  // for a failed lookup or a register of zero.
  return block.SlotCapabilities >> 19;
}

BOOLEAN OxaIsCardPresent(const OXA_DEVICE_LOCATION* location) {
  Log(" FUNC: OxaIsCardPresent \n");
  if (location == nullptr) return FALSE;
  OXA_PCIEXP_CAP_BLOCK block{};
  // The presence bit belongs to the bridge, but the lookup first asks the adapter for its own
  // capability. An adapter that does not answer gives FALSE before that bit is read.
  if (OxaGetPciExpCapRegSetOfVBridge(location, 0, &block, nullptr, nullptr) != OXA_SUCCESS) return FALSE;
  return (block.SlotStatus & OXA_SLOT_STATUS_PRESENCE) != 0 ? TRUE : FALSE;
}

// Climbs towards bus 0. bridge is optional and is overwritten at each level reached, so it can be
// filled even when the result is FALSE.
BOOLEAN OxaIsHotplugCapable(const OXA_DEVICE_LOCATION* location, OXA_DEVICE_LOCATION* bridge) {
  Log(" FUNC: OxaIsHotplugCapable \n");
  if (location == nullptr) return FALSE;
  OXA_DEVICE_LOCATION current = *location;
  for (std::uint32_t level = 0; level < kClimbLimit && OxaLocationBus(current.LocationWord) != 0; ++level) {
    OXA_DEVICE_LOCATION above{};
    if (OxaFindUpstreamBridge(&current, &above) != OXA_SUCCESS) break;
    if (bridge != nullptr) *bridge = above;
    OXA_PCIEXP_CAP_BLOCK block{};
    if (OxaGetPciExpCapRegSetOfVBridge(location, 0, &block, nullptr, nullptr) == OXA_SUCCESS &&
        (block.SlotCapabilities & OXA_SLOT_CAP_HOT_PLUG_CAPABLE) != 0)
      return TRUE;
    current = above;
  }
  return FALSE;
}

// Lowers the larger of the two maximum payload settings, so that neither side sends packets above
// what the other is set to accept. At most one of the two devices is written.
OXA_STATUS OxaAlignPciExpressMaxPayload(const OXA_DEVICE_LOCATION* location) {
  OXA_DEVICE_LOCATION bridge{};
  OXA_STATUS status = OxaFindUpstreamBridge(location, &bridge);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t nic[64] = {};
  status = OxaReadPciConfigSpaceEx(location, nic, 64);
  if (status != OXA_SUCCESS) {
    Log("PCIe Init Error: cannot get PCI device information\n");
    return status;
  }
  std::uint32_t nic_cap = 0;
  // Without a capability there is no setting to align, so this ends as success with nothing
  // changed.
  if (OxaFindPciCapabilityInHeader(nic, OXA_PCI_CAPABILITY_EXPRESS, &nic_cap) == nullptr) {
    Log("PCIe Init Error: cannot get PCI capability structure\n");
    return OXA_SUCCESS;
  }
  std::uint32_t port[64] = {};
  status = OxaReadPciConfigSpaceEx(&bridge, port, 64);
  if (status != OXA_SUCCESS) {
    Log("PCIe Init Error: cannot get Bridge device information\n");
    return status;
  }
  std::uint32_t port_cap = 0;
  if (OxaFindPciCapabilityInHeader(port, OXA_PCI_CAPABILITY_EXPRESS, &port_cap) == nullptr) {
    Log("PCIe Init Error: cannot get Bridge capability structure\n");
    return OXA_SUCCESS;
  }
  // Device control lies 8 bytes into the capability, hence two dwords on, and bits 5 to 7 hold the
  // payload code. Both fields sit at the same bits and can be compared unshifted. With 0x40 for
  // the adapter and 0x20 for the bridge, the adapter is lowered to 0x20.
  std::uint32_t nic_control = nic[nic_cap / 4 + 2];
  std::uint32_t port_control = port[port_cap / 4 + 2];
  const std::uint32_t nic_field = nic_control & 0xE0;
  const std::uint32_t port_field = port_control & 0xE0;
  if (nic_field == port_field) return OXA_SUCCESS;
  OxaDebugPrint(OXA_DEBUG_PCI_CONFIG,
                "PCIe Init: MAX Payload misalignment found (Bridge: 0x%X, NIC: 0x%X). Align to lower value.\n",
                port_field >> 5, nic_field >> 5);
  if (nic_field > port_field) {
    nic_control = (nic_control & ~0xE0u) | port_field;
    return OxaWritePciConfig32Ex(location, nic_cap / 4 + 2, nic_control);
  }
  port_control = (port_control & ~0xE0u) | nic_field;
  return OxaWritePciConfig32Ex(&bridge, port_cap / 4 + 2, port_control);
}

OXA_STATUS OxaGetPciExpressBaseAddress(std::uint32_t* address) {
  // The window of bus 0, device 0, function 0 lies at the start of the ECAM region, so its address
  // is the base.
  const OXA_DEVICE_LOCATION root{};
  return OxaGetPciExpressConfigAddress(&root, address);
}

// ---------------------------------------------------------------------------
// Hot-plug slot power and the configuration store.

void _OxaClearPciExpConfigStore() {
  // A zeroed image marks a free entry, so this also makes the whole table available again.
  std::memset(g_store, 0, sizeof g_store);
  std::memset(g_stored, 0, sizeof g_stored);
  g_stored_count = 0;
}

std::uint32_t _OxaGetStoredLocationCount() { return g_stored_count; }

// Index 0 is the function where the climb started. The pointer refers to the table itself, so a
// later climb or clear can change what it shows.
const OXA_DEVICE_LOCATION* _OxaGetStoredLocation(std::uint32_t index) {
  return index < g_stored_count ? &g_stored[index] : nullptr;
}

// Climbs from the location to the first bridge whose slot is hot-plug capable. For an adapter
// below bridge A below hot-plug bridge B it returns B, and with store 1 it appends the adapter and
// then A to the list. bridge and capability_offset are written only on success; block may be
// filled by a bridge that was passed.
OXA_STATUS _OxaFindHotplugSlotBridge(const OXA_DEVICE_LOCATION* location, OXA_DEVICE_LOCATION* bridge,
                                     OXA_PCIEXP_CAP_BLOCK* block, std::uint32_t* capability_offset,
                                     std::uint8_t store) {
  if (location == nullptr || bridge == nullptr || block == nullptr || capability_offset == nullptr)
    return OXA_INVALID_PARAMETER;
  OXA_DEVICE_LOCATION current = *location;
  OXA_STATUS status = InvalidSlot();
  // Bounded: bridge settings that loop end the climb as "no slot".
  for (std::uint32_t level = 0; level < kClimbLimit; ++level) {
    OXA_DEVICE_LOCATION above{};
    status = OxaFindUpstreamBridge(&current, &above);
    if (status != OXA_SUCCESS) break;
    // Runs before the bridge above is tested, so the function right below the slot is saved and
    // the slot's own bridge is not. When the list is full, further locations are not recorded but
    // the climb goes on.
    if (store == 1) {
      (void)_OxaStoreConfigSpace(&current);
      if (g_stored_count < OXA_PCIEXP_CONFIG_STORE_ENTRIES) g_stored[g_stored_count++] = current;
    }
    std::uint32_t offset = 0;
    if (OxaFindPciCapability(&above, OXA_PCI_CAPABILITY_EXPRESS, &offset) != OXA_SUCCESS) {
      current = above;
      continue;
    }
    status = ReadBlock(&above, offset, block);
    if (status != OXA_SUCCESS) break;
    if ((block->SlotCapabilities & OXA_SLOT_CAP_HOT_PLUG_CAPABLE) != 0) {
      *bridge = above;
      *capability_offset = offset;
      return OXA_SUCCESS;
    }
    current = above;
    // Set back for the next level, because the block read above left it at success and running out
    // of levels must end as a failure.
    status = InvalidSlot();
  }
  // A failed climb empties the location list, even when this call was not storing. The images in
  // g_store stay.
  g_stored_count = 0;
  return status;
}

OXA_STATUS OxaInitHotPlug(const OXA_DEVICE_LOCATION* bridge) {
  Log(" FUNC: OxaInitHotPlug \n");
  std::uint32_t offset = 0;
  OXA_STATUS status = OxaFindPciCapability(bridge, OXA_PCI_CAPABILITY_EXPRESS, &offset);
  if (status != OXA_SUCCESS) return status;
  OXA_PCIEXP_CAP_BLOCK block{};
  status = ReadBlock(bridge, offset, &block);
  if (status != OXA_SUCCESS) return status;
  // Switches the interrupt off; nothing is enabled here.
  block.SlotControl = static_cast<std::uint16_t>(block.SlotControl & ~OXA_SLOT_CTRL_HOT_PLUG_INTERRUPT);
  (void)WriteBlock(bridge, offset, &block);
  Wait(500);
  return OXA_SUCCESS;
}

OXA_STATUS OxaPowerOffSlot(const OXA_DEVICE_LOCATION* location, std::uint8_t store) {
  Log(" FUNC: OxaPowerOffSlot \n");
  OXA_DEVICE_LOCATION bridge{};
  OXA_PCIEXP_CAP_BLOCK block{};
  std::uint32_t offset = 0;
  // With store 1 the climb also saves the functions below the slot, which must happen now, while
  // they still have power.
  OXA_STATUS status = _OxaFindHotplugSlotBridge(location, &bridge, &block, &offset, store);
  if (status != OXA_SUCCESS) return status;
  Log("we need to turn off Hotplug interrupt, since the card is Hotplug capable\n");
  status = OxaInitHotPlug(&bridge);
  if (status != OXA_SUCCESS) return status;
  Log("Found Virtual bridge\n");
  // Without a power controller the call ends here, with the hot-plug interrupt already off.
  if ((block.SlotCapabilities & OXA_SLOT_CAP_POWER_CONTROLLER) == 0) {
    Log("The slot does not have Power controller present, cannot switch off power\n");
    return NotImplemented();
  }
  Log((block.SlotControl & OXA_SLOT_CTRL_POWER_CONTROLLER) != 0 ? "power is already off\n" : "power is on!!!!!\n");
  // block was read before OxaInitHotPlug ran and may still carry the interrupt bit; left in, it
  // would switch the interrupt on again. Setting the power controller bit means power off.
  block.SlotControl = static_cast<std::uint16_t>((block.SlotControl & ~OXA_SLOT_CTRL_HOT_PLUG_INTERRUPT) |
                                                 OXA_SLOT_CTRL_POWER_CONTROLLER);
  (void)WriteBlock(&bridge, offset, &block);
  Log("Wrote 1 to turn off power\n");
  Wait(200);
  (void)ReadBlock(&bridge, offset, &block);
  // The register was read back after the wait; a bit that did not stick shows that the slot did
  // not take the request.
  if ((block.SlotControl & OXA_SLOT_CTRL_POWER_CONTROLLER) == 0) {
    Log("power is still on!!!!!\n");
    return NotImplemented();
  }
  return OXA_SUCCESS;
}

OXA_STATUS OxaPowerOnSlot(const OXA_DEVICE_LOCATION* location, std::uint8_t restore) {
  Log(" FUNC: OxaPowerOnSlot \n");
  OXA_DEVICE_LOCATION bridge{};
  OXA_PCIEXP_CAP_BLOCK block{};
  std::uint32_t offset = 0;
  // store is 0 so that the list recorded at power-off is not extended. The first step needs only
  // the bus number of the location, so an unpowered adapter does not have to answer.
  OXA_STATUS status = _OxaFindHotplugSlotBridge(location, &bridge, &block, &offset, 0);
  if (status != OXA_SUCCESS) return status;
  block.SlotControl = static_cast<std::uint16_t>(block.SlotControl & ~OXA_SLOT_CTRL_POWER_CONTROLLER);
  (void)WriteBlock(&bridge, offset, &block);
  // The slot needs time after the power change before the bit is checked and the restore touches
  // the functions behind it.
  Wait(1000);
  Log("Wrote 0 to turn on power\n");
  (void)ReadBlock(&bridge, offset, &block);
  if ((block.SlotControl & OXA_SLOT_CTRL_POWER_CONTROLLER) != 0) {
    Log("power is still off!!!!!\n");
    return NotImplemented();
  }
  Log("power is back and on\n");
  status = OXA_SUCCESS;
  if (restore == 1) {
    // Works from the end of the list, because a bridge needs its bus numbers back before anything
    // behind it can be reached. With the adapter and then bridge A in the list, A is restored
    // first. An entry is dropped only after its restore succeeded, so a failure leaves it and the
    // ones before it.
    while (g_stored_count > 0) {
      status = _OxaRestoreConfigSpace(&g_stored[g_stored_count - 1]);
      OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "Status from restore config space %d\n", static_cast<int>(status));
      if (status != OXA_SUCCESS) break;
      Wait(1000);
      --g_stored_count;
    }
  }
  return status;
}

OXA_STATUS OxaFlashSlotLeds(const OXA_DEVICE_LOCATION* location) {
  Log(" FUNC: OxaFlashSlotLeds \n");
  OXA_PCIEXP_CAP_BLOCK block{};
  std::uint32_t word = 0;
  std::uint32_t offset = 0;
  OXA_STATUS status = OxaGetPciExpCapRegSetOfVBridge(location, 0, &block, &word, &offset);
  if (status != OXA_SUCCESS) return status;
  if ((block.SlotCapabilities & OXA_SLOT_CAP_POWER_INDICATOR) == 0) return NotImplemented();
  const OXA_DEVICE_LOCATION bridge = Packed(word);
  // Bits 8 and 9 of slot control set the power indicator: 2 makes it blink, 3 turns it off. Both
  // are cleared before 2 is put in.
  block.SlotControl = static_cast<std::uint16_t>((block.SlotControl & 0xFCFF) | 0x200);
  (void)WriteBlock(&bridge, offset, &block);
  // Blocks the caller for ten seconds. The indicator is then left off, whatever it showed before.
  Wait(10000);
  block.SlotControl = static_cast<std::uint16_t>(block.SlotControl | 0x300);
  (void)WriteBlock(&bridge, offset, &block);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaStoreConfigSpace(const OXA_DEVICE_LOCATION* location) {
  Log(" FUNC: _OxaStoreConfigSpace \n");
  if (location == nullptr) return OXA_INVALID_PARAMETER;
  // Stays the answer if no function gets an entry, for example when the table is full.
  OXA_STATUS status = NotEnoughSpace();
  const bool multi = OxaIsMultiFunctionDevice(location) != FALSE;
  if (multi) Log("Multiport adapter\n");
  // A multi-function device is saved whole, whichever function was passed in, since its functions
  // lose power together.
  const std::uint32_t first = multi ? 0 : OxaLocationFunction(location->LocationWord);
  const std::uint32_t last = multi ? 7 : first;
  for (std::uint32_t function = first; function <= last; ++function) {
    OXA_DEVICE_LOCATION target = *location;
    // The function number starts at bit 13 of the location word; the old number is cleared first.
    target.LocationWord = (location->LocationWord & ~OXA_LOCATION_FUNCTION_MASK) | function << 13;
    if (multi) {
      // All-ones means that this function number is not implemented; it also stays in place if the
      // read stores nothing.
      std::uint32_t id = 0xFFFFFFFFu;
      (void)OxaReadPciConfig32Ex(&target, 0, &id);
      if (id == 0xFFFFFFFFu) continue;
      OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "Function %d is implemented\n", static_cast<int>(function));
    }
    // A function saved earlier gets its old entry back, so saving again replaces the image.
    const std::int32_t index = OxaFindStorageForConfigSpace(&target, nullptr);
    OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "Index returned from OxaFindStorageForConfigSpace %d\n", index);
    if (index < 0) continue;
    OXA_PCIEXP_CONFIG_STORE_ENTRY& entry = g_store[index];
    // The read works in dwords, so the image is collected here and then copied into the byte
    // array. After a failed read the part not reached is zero.
    std::uint32_t image[OXA_PCIEXP_CONFIG_DWORDS] = {};
    status = OxaReadPciConfigSpaceEx(&target, image, OXA_PCIEXP_CONFIG_DWORDS);
    std::memcpy(entry.Image, image, sizeof entry.Image);
    entry.Location = target;
    OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "Status returned from oxagetPciExdevInfo %d\n", static_cast<int>(status));
  }
  return status;
}

// Searches the whole table for the function before taking a free entry, so that a function does
// not end up with two. missing tells the cases apart: 0 for a match, 1 for a free entry. With a
// full table the result is -1 and missing keeps the caller's value. Nothing is reserved; an entry
// counts as used once its image is filled.
std::int32_t OxaFindStorageForConfigSpace(const OXA_DEVICE_LOCATION* location, std::uint8_t* missing) {
  Log(" FUNC: OxaFindStorageForConfigSpace \n");
  if (location == nullptr) return -1;
  constexpr std::uint32_t kBdf = OXA_LOCATION_BUS_MASK | OXA_LOCATION_DEVICE_MASK | OXA_LOCATION_FUNCTION_MASK;
  std::int32_t index = -1;
  for (std::uint32_t i = 0; i < OXA_PCIEXP_CONFIG_STORE_ENTRIES; ++i) {
    if (InUse(g_store[i]) && (g_store[i].Location.LocationWord & kBdf) == (location->LocationWord & kBdf)) {
      Log("found a match in PciExpConfigStore\n");
      if (missing != nullptr) *missing = 0;
      index = static_cast<std::int32_t>(i);
      break;
    }
  }
  if (index < 0) {
    Log("Now we will try to find an empty spot in PciExpConfigStore\n");
    for (std::uint32_t i = 0; i < OXA_PCIEXP_CONFIG_STORE_ENTRIES; ++i) {
      if (!InUse(g_store[i])) {
        if (missing != nullptr) *missing = 1;
        index = static_cast<std::int32_t>(i);
        break;
      }
    }
  }
  OxaDebugPrint(OXA_DEBUG_PCI_CONFIG, "Index at the end of OxafindStorageForConfigSpace %d\n", index);
  return index;
}

OXA_STATUS _OxaRestoreConfigSpace(const OXA_DEVICE_LOCATION* location) {
  Log(" FUNC: _OxaRestoreConfigSpace \n");
  if (location == nullptr) return OXA_INVALID_PARAMETER;
  // Starts at 1 because the search leaves it alone when the table is full.
  std::uint8_t missing = 1;
  const std::int32_t index = OxaFindStorageForConfigSpace(location, &missing);
  if (missing != 0 || index < 0) {
    Log("The Config space is missing in the store, cannot be restored\n");
    return InvalidHandle();
  }
  const OXA_PCIEXP_CONFIG_STORE_ENTRY& entry = g_store[index];
  LogVendorDevice(entry.Image);
  OXA_STATUS status = OxaWritePciConfigBytesEx(location, 0, sizeof entry.Image, entry.Image);
  // Asks the device itself, not the saved image. One call thus brings back the saved functions of
  // the whole device, and the location list needs just one entry for it.
  if (OxaIsMultiFunctionDevice(location)) {
    Log("Multiport device, need to write back config for all other functions !!\n");
    const std::uint32_t own = OxaLocationFunction(location->LocationWord);
    for (std::uint32_t function = 0; function < 8; ++function) {
      if (function == own) {
        Log("skipping the original function this time");
        continue;
      }
      OXA_DEVICE_LOCATION other = *location;
      other.LocationWord = (location->LocationWord & ~OXA_LOCATION_FUNCTION_MASK) | function << 13;
      std::uint8_t other_missing = 1;
      const std::int32_t other_index = OxaFindStorageForConfigSpace(&other, &other_missing);
      // A function without a saved image is passed over without an error, as saving skips numbers
      // that are not implemented.
      if (other_missing != 0 || other_index < 0) continue;
      LogVendorDevice(g_store[other_index].Image);
      status = OxaWritePciConfigBytesEx(&other, 0, sizeof g_store[other_index].Image, g_store[other_index].Image);
    }
  }
  return status;
}
