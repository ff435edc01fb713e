// The 1G adapter module: family record, MAC ids, the adapter open and
// release, queue counts, supported offloads, the driver-loaded bit and the
// default link settings.
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_loopback.h"
#include "sdk/oxa/adapters/module0/tolva_i_fifo.h"
#include "sdk/oxa/adapters/module0/tolva_i_filter.h"

#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_flash_module.h"

namespace {

// Passed together with __LINE__ to the memory and handle-check calls below, so that a call carries
// its place of origin.
constexpr const char kSource[] = "tolva_i";

constexpr std::uint32_t kCtrlExt = 0x18;
constexpr std::uint32_t kDriverLoadedCtrlExt = 1u << 28;
constexpr std::uint32_t kDriverLoadedWuzel = 0x5820;  // ids 11, 13: bit 27
constexpr std::uint32_t kDriverLoadedSwsm = 0x5B50;   // ids 30, 31: bit 3
constexpr std::uint32_t kPowerManagementDword = 51;   // configuration offset 0xCC
constexpr std::uint32_t kGaspoMarvellPhyId = 0x01410C90;


OXA_ADAPTER_HANDLE Handle(OXA_ADAPTER_STRUCTURE* adapter) { return _OxaAdapterHandleFromStructure(adapter); }

// Puts a little-endian word together byte by byte, so neither the alignment of the image nor the
// host's byte order matters: bytes 34 12 give 0x1234. The caller guarantees that at + 1 is still
// inside the image.
std::uint16_t HeaderWord(const std::uint8_t* header, std::uint32_t at) {
  return static_cast<std::uint16_t>(header[at] | (header[at + 1] << 8));
}

// Inverse of HeaderWord: low byte first, so a word written here reads back unchanged there.
void PutHeaderWord(std::uint8_t* header, std::uint32_t at, std::uint16_t value) {
  header[at] = static_cast<std::uint8_t>(value);
  header[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Takes the address by reference and zeroes it, which turns a repeated call into a no-op; UndoOpen
// and a later release can therefore both go over the same adapter. The length has to be the one
// the window was mapped with.
void Unmap(std::uint64_t& address, std::uint64_t physical, std::uint32_t length) {
  if (address == 0) return;
  (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(address), physical, length);
  address = 0;
}

// Needs a non-null family record. One array may be null, as after an open where only one of the
// two allocations succeeded. The pointers are cleared but the queue counts stay, so a null
// pointer, not the count, tells that there are no records.
void FreeQueueRecords(TOLVA_FAMILY_RECORD* family) {
  OxaFreeMemory(family->TxQueues, kSource, __LINE__);
  OxaFreeMemory(family->RxQueues, kSource, __LINE__);
  family->TxQueues = nullptr;
  family->RxQueues = nullptr;
}

// A failed open leaves nothing of its own behind: the windows it mapped are
// unmapped and what it allocated is freed. The adapter layer keeps the record
// and may still release it; the release then finds no family record.
OXA_STATUS UndoOpen(OXA_ADAPTER_STRUCTURE* adapter, OXA_STATUS status) {
  OxaDebugPrint(TOLVA_DEBUG_INIT, "_OxaTolvaInitializeAdapter failed (0x%08X), undoing the open\n", status);
  Unmap(adapter->RegisterWindowAddress, adapter->RegisterWindowPhysicalAddress, TOLVA_REGISTER_WINDOW_SIZE);
  Unmap(adapter->SecondWindowAddress, adapter->SecondWindowPhysicalAddress, TOLVA_MSIX_WINDOW_SIZE);
  _OxaTolvaUnmapFlashWindow(adapter);
  OxaFreeMemory(adapter->SavedRegister, kSource, __LINE__);
  adapter->SavedRegister = nullptr;
  // The queue arrays hang off the family record, so they go first and the record after them.
  // Clearing FamilyRecord is what makes the release skip its hardware steps later.
  if (auto* family = static_cast<TOLVA_FAMILY_RECORD*>(adapter->FamilyRecord); family != nullptr) {
    FreeQueueRecords(family);
    OxaFreeMemory(family, kSource, __LINE__);
    adapter->FamilyRecord = nullptr;
  }
  // Hands the caller's status back unchanged, so that a failing step of the open can undo and
  // report in one return statement.
  return status;
}

// Register access through the adapter's installed accessor; 0 when it fails.
std::uint32_t ReadRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

TOLVA_FAMILY_RECORD* _OxaTolvaFamily(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return nullptr;
  return static_cast<TOLVA_FAMILY_RECORD*>(adapter->FamilyRecord);
}

OMBEL_HW* _OxaTolvaHw(OXA_ADAPTER_HANDLE handle) {
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  return family != nullptr ? &family->Hw : nullptr;
}

std::uint64_t _OxaTolvaMacId(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  // 0 is also what an unsupported device leaves in MacType, so a caller cannot tell that case from
  // an invalid handle.
  return adapter != nullptr ? adapter->MacType : 0;
}

std::uint32_t _OxaTolvaGetAdapterModuleNumber(OXA_ADAPTER_HANDLE) { return 0; }

// ---------------------------------------------------------------------------
// MAC ids

std::uint32_t _OxaTolvaMacIdFromMacType(std::int32_t mac_type) {
  // Index: hardware MAC type 1-37.
  static constexpr std::uint8_t kIds[] = {0,  1,  3,  6,  7,  8,  8,  8,  8,  11, 11, 13, 13,
                                          20, 20, 30, 31, 31, 40, 50, 51, 52, 53, 54, 55, 57,
                                          58, 59, 60, 62, 64, 65, 67, 68, 69, 70, 63, 66};
  // The entries are one byte wide, so sizeof is their count, 38. A hardware type added to the
  // enumeration stops the build here until it gets an id; the table is indexed directly, so the
  // new entry must sit at its type's position.
  static_assert(sizeof kIds == OMBEL_NUM_MACS);
  // The argument is signed, so negative values have to be turned away before indexing. Example:
  // type 16 gives id 31, type 36 gives 63, type 38 gives 0.
  if (mac_type <= 0 || mac_type >= OMBEL_NUM_MACS) return 0;
  return kIds[mac_type];
}

// Fills the PCI ids into a hardware record, lets ombel_set_mac_type derive the hardware type from
// them and maps that type to the id. A record passed in is overwritten even when the device turns
// out not to be supported.
std::uint32_t _OxaTolvaGetMacIdFromPci(const std::uint8_t* header, OMBEL_HW* hw) {
  OxaDebugPrint(TOLVA_DEBUG_ENTRY, "Entering _OxaTolvaGetMacIdFromPci\n");
  if (header == nullptr) return 0;
  OMBEL_HW* scratch = nullptr;
  // A caller that wants just the id passes no record; a temporary one stands in, because
  // ombel_set_mac_type works on a whole record.
  if (hw == nullptr) {
    scratch = static_cast<OMBEL_HW*>(OxaAllocateMemory(sizeof(OMBEL_HW), kSource, __LINE__));
    if (scratch == nullptr) {
      OxaDebugPrint(TOLVA_DEBUG_MEMORY, "Failed to allocate memory\n");
      return 0;
    }
    hw = scratch;
    // The temporary record is not cleared here, and the status of ombel_set_mac_type is dropped
    // below, so the type needs a defined value to start from.
    hw->mac.type = OMBEL_MAC_UNDEFINED;
  }
  hw->device_id = HeaderWord(header, OXA_PCI_HEADER_DEVICE_ID);
  hw->revision_id = header[OXA_PCI_HEADER_REVISION_ID];
  hw->vendor_id = HeaderWord(header, OXA_PCI_HEADER_VENDOR_ID);
  hw->subsystem_device_id = HeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_ID);
  hw->subsystem_vendor_id = HeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID);
  // Old steppings answer with another id than their MAC type's.
  for (std::size_t i = 0; i < std::size(TOLVA_REPLACED_DEVICE_IDS_FROM); ++i) {
    if (hw->device_id == TOLVA_REPLACED_DEVICE_IDS_FROM[i]) {
      // Only the hardware record gets the replacement id. The adapter record keeps the id the
      // device reported, and tests on adapter->DeviceId, such as the single-queue one, see that
      // one.
      hw->device_id = TOLVA_REPLACED_DEVICE_IDS_TO[i];
      // Stopping at the first match keeps a replacement id from being looked up and replaced a
      // second time.
      break;
    }
  }
  (void)ombel_set_mac_type(hw);
  // The type has to be read before the next line frees the record it may live in.
  const std::uint32_t id = _OxaTolvaMacIdFromMacType(hw->mac.type);
  // scratch is still null when the caller supplied the record, so a caller's record is not freed
  // here.
  OxaFreeMemory(scratch, kSource, __LINE__);
  return id;
}

// Rebuilds a header image from the ids cached in the adapter record, so that identification takes
// the same route as for a raw header. If a family record is attached, its hardware record receives
// the ids and the type; the open attaches one first for this reason. MacType is stored even when
// it is 0.
BOOLEAN _OxaTolvaSetMacTypeFromPciIds(OXA_ADAPTER_STRUCTURE* adapter) {
  if (adapter == nullptr) return FALSE;
  // Only the five ids that _OxaTolvaGetMacIdFromPci reads are filled in; the rest of the image
  // stays zero.
  std::uint8_t header[OXA_PCI_HEADER_IMAGE_SIZE] = {};
  PutHeaderWord(header, OXA_PCI_HEADER_VENDOR_ID, adapter->VendorId);
  PutHeaderWord(header, OXA_PCI_HEADER_DEVICE_ID, adapter->DeviceId);
  PutHeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID, adapter->SubsystemVendorId);
  PutHeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_ID, adapter->SubsystemId);
  header[OXA_PCI_HEADER_REVISION_ID] = adapter->RevisionId;
  auto* family = static_cast<TOLVA_FAMILY_RECORD*>(adapter->FamilyRecord);
  adapter->MacType = _OxaTolvaGetMacIdFromPci(header, family != nullptr ? &family->Hw : nullptr);
  return adapter->MacType != 0 ? TRUE : FALSE;
}

BOOLEAN _OxaTolvaIsVirtualFunctionDeviceId(std::uint16_t device_id) {
  return OmbelDeviceInGroup(TOLVA_DEVICES_VF, device_id) ? TRUE : FALSE;
}

void _OxaTolvaInitPhyParamsIfNeeded(OXA_ADAPTER_STRUCTURE* adapter) {
  if (adapter == nullptr || adapter->FamilyRecord == nullptr) return;
  OMBEL_HW* hw = &static_cast<TOLVA_FAMILY_RECORD*>(adapter->FamilyRecord)->Hw;
  // Either sign of an unidentified PHY, unknown type or id 0, starts the set-up again. Its status
  // is dropped, so a caller has to look at phy.id or phy.type to learn whether it worked.
  if (hw->phy.type == ombel_phy_unknown || hw->phy.id == 0) (void)ombel_init_phy_params(hw);
}

// ---------------------------------------------------------------------------
// Windows

void _OxaTolvaMapRegisterSet(OXA_ADAPTER_STRUCTURE* adapter, const OXA_DEVICE_INFO* device_info) {
  const std::uint64_t physical = OxaGetDeviceResourceAddress(device_info, 0, OXA_RESOURCE_MEMORY);
  adapter->RegisterWindowPhysicalAddress = physical;
  // A window that is already mapped is kept, not mapped twice, but it still has to pass the
  // register test below.
  if (adapter->RegisterWindowAddress == 0 && physical != 0) {
    void* mapped = nullptr;
    std::uint32_t length = TOLVA_REGISTER_WINDOW_SIZE;
    if (OxaMapPhysicalMemory(&mapped, physical, &length) == OXA_SUCCESS && mapped != nullptr) {
      adapter->RegisterWindowAddress = reinterpret_cast<std::uint64_t>(mapped);
    }
  }
  if (adapter->RegisterWindowAddress == 0 || _OxaTolvaTestRegisterAccess(Handle(adapter)) != OXA_SUCCESS) {
    // A window the registers do not answer through is not kept mapped.
    Unmap(adapter->RegisterWindowAddress, physical, TOLVA_REGISTER_WINDOW_SIZE);
    // Failure is not reported as a status. The zero address is the signal by which the open turns
    // to the PCI I/O window or port I/O.
    adapter->RegisterWindowPhysicalAddress = 0;
  }
}

void _OxaTolvaMapMsixBar(OXA_ADAPTER_STRUCTURE* adapter, const OXA_DEVICE_INFO* device_info) {
  const std::uint64_t id = adapter->MacType;
  // Id 55, for instance, leaves here, while 31 and 62 go on. MacType must be set before this call.
  if (id != TOLVA_OXA_MAC_CUVAT && id < TOLVA_OXA_MAC_HOSMI) return;
  std::uint64_t physical = OxaGetDeviceResourceAddress(device_info, 2, OXA_RESOURCE_MEMORY);
  // Resource 1 is the second choice, used only when resource 2 has no address.
  if (physical == 0) physical = OxaGetDeviceResourceAddress(device_info, 1, OXA_RESOURCE_MEMORY);
  if (physical == 0 || adapter->SecondWindowAddress != 0) return;
  void* mapped = nullptr;
  std::uint32_t length = TOLVA_MSIX_WINDOW_SIZE;
  if (OxaMapPhysicalMemory(&mapped, physical, &length) != OXA_SUCCESS || mapped == nullptr) return;
  // The physical address is stored only with a successful mapping, so it belongs to the mapped one
  // when Unmap gets both. A failure is silent: SecondWindowAddress stays 0 and the open continues.
  adapter->SecondWindowPhysicalAddress = physical;
  adapter->SecondWindowAddress = reinterpret_cast<std::uint64_t>(mapped);
}

// ---------------------------------------------------------------------------
// Queue counts, offloads, driver loaded

void _OxaTolvaSetQueueCounts(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t flags) {
  auto* family = static_cast<TOLVA_FAMILY_RECORD*>(adapter->FamilyRecord);
  if (family == nullptr) return;
  const std::uint64_t id = adapter->MacType;
  // One queue each way is the result for ids without a rule below: those under 20, and 63 and 66.
  std::uint32_t tx = 1;
  std::uint32_t rx = 1;
  if (id == TOLVA_OXA_MAC_WOBRA8 || id == TOLVA_OXA_MAC_WOBRA9) {
    // The count of ids 50 and 51 depends on a PHY register, so without the transmit/receive flag
    // they stay at one queue. The accessors and phy.type must be set up before this call.
    if ((flags & TOLVA_INIT_TXRX) != 0 && family->Hw.phy.type != ombel_phy_zulmo) {
      // The read status is dropped; a value left at 0 matches neither pattern and keeps one queue.
      std::uint16_t value = 0;
      (void)OxaReadPhyRegister16Ex(Handle(adapter), 0x308, 19, &value);
      if (value == 0x3C7 || value == 0x1FF) tx = rx = 2;
    }
  } else if (id >= 20 && id <= 59) {
    // Ids 50 and 51 were handled above, although they lie in this range. The others get two
    // transmit queues, and the switch decides about the second receive queue: id 40 ends with 2
    // and 1, id 55 with 2 and 2.
    tx = 2;
    switch (id) {
      case 31: case 52: case 53: case 54: case 55: case 57: case 58: case 59:
        rx = 2;
        break;
      default:
        break;
    }
    // Comes after the switch because it overrides it: a device in this group falls back to one
    // queue each way whatever its MAC id.
    if (OmbelDeviceInGroup(TOLVA_DEVICES_SINGLE_QUEUE, adapter->DeviceId)) tx = rx = 1;
  } else if (id == 60 || id == 68 || id == 70) {
    tx = rx = 4;
  } else if (id == 62) {
    tx = rx = 16;
  } else if (id == 64 || id == 65 || id == 67) {
    tx = rx = 8;
  } else if (id == 69) {
    tx = rx = 2;
  }
  // The open sizes the queue arrays from these two counts, so they must be final before the
  // allocation and must not change while the arrays exist.
  family->TxQueueCount = tx;
  family->RxQueueCount = rx;
}

OXA_STATUS _OxaTolvaSetSupportedOffloads(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = adapter->MacType;
  // Ids below 20 leave SupportedOffloads as it was; the open ignores this status and carries on.
  if (id < 20) return TOLVA_OXA_NOT_IMPLEMENTED;
  // The mask starts from the bits common to ids 20 and up, and each rule only adds to it. Example:
  // id 62 collects 0x4000, 0x88000 and 0x8010000 and ends at 0x809E055; id 64 collects 0x8010000,
  // 0x5600000 and 0x40000 and ends at 0xD652055.
  std::uint32_t mask = 0x2055;
  if (id == 52 || id == 53 || id == 54 || id == 62) mask |= 0x4000;
  if (id == 62) mask |= 0x88000;
  if (id == 31 || id == 52) mask |= 0x10000;
  if (id == 62 || id >= 64) mask |= 0x8010000;
  if (id >= 64) mask |= 0x5600000;
  if (id == 64 || id == 65 || id == 67) mask |= 0x40000;
  adapter->SupportedOffloads = mask;
  return OXA_SUCCESS;
}

// Sets or clears one bit by read, modify and write, so the register's other bits keep the values
// read. The open sets it for transmit/receive use and the release clears it; both need working
// register access at that moment.
void _OxaTolvaSetDriverLoaded(OXA_ADAPTER_HANDLE handle, BOOLEAN loaded) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return;
  const std::uint64_t id = adapter->MacType;
  std::uint32_t offset = kCtrlExt;
  std::uint32_t bit = kDriverLoadedCtrlExt;
  switch (id) {
    case 1: case 3: case 6: case 7: case 8:
      // For these ids no register is touched at all.
      return;
    case 11: case 13:
      offset = kDriverLoadedWuzel;
      bit = 1u << 27;
      break;
    case 30: case 31:
      offset = kDriverLoadedSwsm;
      bit = 1u << 3;
      break;
    // The remaining ids, such as 20, 40 and those from 50 up, use bit 28 of register 0x18.
    default:
      break;
  }
  std::uint32_t value = ReadRegister(handle, offset);
  value = loaded ? (value | bit) : (value & ~bit);
  (void)OxaWriteMacRegister32(handle, offset, value);
}

// ---------------------------------------------------------------------------
// Link settings

void _OxaTolvaGetDefaultLinkSettings(OXA_ADAPTER_STRUCTURE* adapter, OXA_LINK_SETTINGS* settings) {
  if (adapter == nullptr || settings == nullptr) return;
  OXA_ADAPTER_HANDLE handle = Handle(adapter);
  settings->Size = sizeof(OXA_LINK_SETTINGS);
  settings->AutoNegotiation = 1;
  settings->FlowControl = 0;
  settings->LoopbackMode = 0xFFFF;
  settings->Reserved[0] = 0;  // wait for link
  if (OxaGetMediaType(handle) != 0) {
    // Starts at 0 so that a failed query selects speed 8 below.
    std::uint32_t capabilities = 0;
    (void)OxaGetLinkCapabilities(handle, &capabilities);
    // Bit 0x20 of the capabilities and the setting 32 are the same value. This speed becomes both
    // the advertised and the forced one, whereas the other branch forces none.
    const std::uint32_t speed = (capabilities & 0x20) != 0 ? 32 : 8;
    settings->AdvertisedSpeedDuplex = speed;
    settings->ForcedSpeedDuplex = speed;
  } else {
    // 47 is 0x2F. 1071 is 0x42F, the same set plus 0x400 for 2500 full.
    settings->AdvertisedSpeedDuplex = adapter->MacType == TOLVA_OXA_MAC_ZORPA ? 1071 : 47;
    settings->ForcedSpeedDuplex = 0xFFFF;
  }
}

void _OxaTolvaStoreForcedSpeedDuplex(OMBEL_HW* hw, std::uint32_t speed_duplex) {
  // Only the low eight bits fit the field: 32 stays 32, 0xFFFF becomes 0xFF.
  if (hw != nullptr) hw->mac.forced_link_mode = static_cast<std::uint8_t>(speed_duplex);
}

// Changes only the hardware record; no register is written here. _OxaTolvaGetLinkSettingsFromHw is
// the way back, so a field or code added to one belongs in the other too.
void _OxaTolvaApplyLinkSettings(const OXA_LINK_SETTINGS* settings, OMBEL_HW* hw) {
  if (settings == nullptr || hw == nullptr) return;
  hw->mac.autoneg_enabled = settings->AutoNegotiation != 0;
  hw->fc.configured_mode = settings->FlowControl;
  // The hardware record codes 2500 full as 0x80 instead of 0x400.
  std::uint32_t advertised = settings->AdvertisedSpeedDuplex;
  // 0x42F becomes 0xAF (175) and, on the next line, 0x40F becomes 0x8F (143). The masks are
  // compared as whole values, and any other value passes through unchanged.
  if (advertised == 1071) advertised = 175;
  if (advertised == 1039) advertised = 143;
  hw->phy.autoneg_advertised = static_cast<std::uint16_t>(advertised);
  hw->phy.wait_for_autoneg = settings->Reserved[0] != 0;
  _OxaTolvaStoreForcedSpeedDuplex(hw, settings->ForcedSpeedDuplex);
}

void _OxaTolvaGetLinkSettingsFromHw(const OMBEL_HW* hw, OXA_LINK_SETTINGS* settings) {
  if (hw == nullptr || settings == nullptr) return;
  // Clears the whole structure first, so fields that are not filled below come back as 0 and not
  // as the caller's old contents.
  std::memset(settings, 0, sizeof *settings);
  settings->Size = sizeof(OXA_LINK_SETTINGS);
  settings->AutoNegotiation = hw->mac.autoneg_enabled ? 1 : 0;
  settings->FlowControl = hw->fc.configured_mode;
  std::uint32_t advertised = hw->phy.autoneg_advertised;
  if (advertised == 175) advertised = 1071;
  if (advertised == 143) advertised = 1039;
  settings->AdvertisedSpeedDuplex = advertised;
  settings->ForcedSpeedDuplex = hw->mac.forced_link_mode;
  settings->LoopbackMode = 0xFFFF;
  settings->Reserved[0] = hw->phy.wait_for_autoneg ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Open

OXA_STATUS _OxaTolvaInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                      OXA_ADAPTER_HANDLE* handle_variable, std::uint32_t init_flags) {
  OxaDebugPrint(TOLVA_DEBUG_ENTRY_INIT, "Entering _OxaTolvaInitializeAdapter\n");
  // These checks, and the others before the family record is attached, return directly because
  // there is nothing to undo yet.
  if (handle_variable == nullptr || device_info == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(TOLVA_DEBUG_INIT, "  DeviceInfo      = 0x%p\n", static_cast<void*>(device_info));
  OxaDebugPrint(TOLVA_DEBUG_INIT, "  Handle          = 0x%p\n", static_cast<void*>(handle_variable));
  OxaDebugPrint(TOLVA_DEBUG_INIT, "  InitFlags       = 0x%08X\n", init_flags);

  std::uint32_t flags = init_flags;
  // A virtual function gets no EEPROM, flash, transmit/receive or
  // command-register work.
  if (_OxaTolvaIsVirtualFunctionDeviceId(device_info->DeviceId)) flags &= 0xFF;

  // The handle is an input here: the adapter record must already exist, and the open only fills it
  // in.
  OXA_ADAPTER_HANDLE handle = *handle_variable;
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // The two path bits, 0x2 and 0x4, exclude each other. One alone asks for that path; both
  // together are refused.
  if ((flags & TOLVA_INIT_REGISTER_PATH) == TOLVA_INIT_REGISTER_PATH) return OXA_INVALID_PARAMETER;
  const OXA_DEVICE_LOCATION* where = location != nullptr ? location : &adapter->DeviceLocation;

  auto* family =
      static_cast<TOLVA_FAMILY_RECORD*>(OxaAllocateMemory(sizeof(TOLVA_FAMILY_RECORD), kSource, __LINE__));
  if (family == nullptr) {
    OxaDebugPrint(TOLVA_DEBUG_INIT, "Failed to allocate memory for adapter interface\n");
    return TOLVA_OXA_ALLOCATION_FAILED;
  }
  // The zeroed record gives UndoOpen null queue pointers until the arrays are allocated, and gives
  // the identification a cleared hardware record.
  std::memset(family, 0, sizeof *family);
  // Attached before the identification, which writes the PCI ids and the type through this
  // pointer. From here on a failure has to leave through UndoOpen, or the record would stay
  // allocated.
  adapter->FamilyRecord = family;
  OMBEL_HW* hw = &family->Hw;

  if (!_OxaTolvaSetMacTypeFromPciIds(adapter)) {
    OxaDebugPrint(TOLVA_DEBUG_INIT, "Device appears to not be a supported 1gb device\n");
    return UndoOpen(adapter, TOLVA_OXA_ADAPTER_INIT_FAILED);
  }
  const std::uint64_t id = adapter->MacType;

  if (id == TOLVA_OXA_MAC_GARVO) {
    std::uint32_t power = 0;
    (void)OxaReadPciConfig32Ex(where, kPowerManagementDword, &power);
    // The low two bits of this dword are the PCI power state, and 0 is D0, the fully working
    // state. The test comes before the mapping because a function outside D0 does not answer
    // memory accesses. A failed read leaves 0 and counts as D0.
    if ((power & 3) != 0) {
      OxaDebugPrint(TOLVA_DEBUG_INIT, "Resources not available - D3 state\n");
      return UndoOpen(adapter, TOLVA_OXA_LOW_POWER_STATE);
    }
  }

  if ((flags & TOLVA_INIT_PCI_COMMAND) != 0) {
    OxaDebugPrint(TOLVA_DEBUG_INIT, "Setting up command register through PCI\n");
    // I/O space is requested only where port I/O is available, and not for ids 1 and 3.
    const bool io_space = OxaIsPortIoSupported() && id >= 6;
    (void)OxaUpdatePciCommandRegister(where, io_space ? TRUE : FALSE);
  }

  _OxaTolvaMapRegisterSet(adapter, device_info);
  OxaGetIoBaseFromDeviceInfo(handle, device_info, &adapter->IoBarAddress);
  _OxaTolvaMapMsixBar(adapter, device_info);

  // Register path: memory-mapped unless no window answers or another path
  // was asked for; then the PCI I/O configuration window, else port I/O.
  const bool base_driver = (flags & TOLVA_INIT_FORCED_BASE_DRIVER) != 0 ||
                           (adapter->OsCapable == 1 && (flags & TOLVA_INIT_BASE_DRIVER) != 0);
  // The base driver flags switch this fallback off, even when no window could be mapped.
  if ((adapter->RegisterWindowAddress == 0 || (flags & TOLVA_INIT_REGISTER_PATH) != 0) && !base_driver) {
    OxaDebugPrint(TOLVA_DEBUG_INIT,
                  "Device could not get mapped memory address or access CSR via PCI I/O or Port I/O was forced\n");
    // Exactly one path bit is kept: flags 0x80000004 become 0x80000002 here and 0x80000004 again
    // if the window check fails. The operation table is set up anew each time, so that the check
    // that follows runs with the path it is meant to try.
    flags = (flags & ~TOLVA_INIT_IO_PORTS) | TOLVA_INIT_PCI_IO_WINDOW;
    (void)_OxaTolvaSetupFunctionPointers(adapter, flags);
    if (OxaCheckCsrAccessViaPciIo(handle)) {
      adapter->InitFlags = flags;
    } else {
      flags = (flags & ~TOLVA_INIT_PCI_IO_WINDOW) | TOLVA_INIT_IO_PORTS;
      (void)_OxaTolvaSetupFunctionPointers(adapter, flags);
      const std::uint64_t io_base = adapter->IoBarAddress;
      // The order matters, since the test stops at the first failure: no port is touched unless
      // port I/O is supported and there is a base address. This is the last path, so failing here
      // ends the open.
      if (!OxaIsPortIoSupported() || io_base == 0 || OxaOsSpecificNoOp(static_cast<std::uintptr_t>(io_base)) != 0 ||
          _OxaTolvaTestRegisterPortIoAccess(handle) != OXA_SUCCESS) {
        return UndoOpen(adapter, TOLVA_OXA_ADAPTER_INIT_FAILED);
      }
      adapter->InitFlags = flags;
    }
  }

  OxaDebugPrint(TOLVA_DEBUG_INIT, "Setting up default function mappings ...\n");
  (void)_OxaTolvaSetupFunctionPointers(adapter, flags);

  (void)_OxaTolvaLocateFlash(adapter, device_info);
  (void)OxaDetectOtp(handle);
  family->FirstFailureCount = 0;
  family->SecondFailureCount = 0;
  std::memset(family->Statistics, 0, sizeof family->Statistics);
  // The accessors work from the handle, while the hardware code only has this record; the link
  // back joins the two.
  hw->back = handle;
  // Null when no register window answered.
  hw->hw_addr = reinterpret_cast<void*>(adapter->RegisterWindowAddress);
  hw->io_base = static_cast<std::uint32_t>(adapter->IoBarAddress);
  hw->mac.link_check_pending = false;
  std::memset(hw->mac.current_address, 0, sizeof hw->mac.current_address);
  if (id == TOLVA_OXA_MAC_MOBRY && (flags & TOLVA_INIT_PCI_COMMAND) != 0) {
    std::uint32_t command = 0;
    (void)OxaReadPciConfig32Ex(where, 1, &command);
    // Configuration dword 1 holds the command register in its low half and the status register in
    // its high half; the cast keeps the command.
    hw->bus.pci_command = static_cast<std::uint16_t>(command);
  }

  // The open leaves the adapter stopped; the start brings up the rings.
  adapter->Stopped = 1;
  if ((flags & TOLVA_INIT_TXRX) != 0) {
    // Transmit/receive always brings the flash initialisation with it.
    flags |= TOLVA_INIT_FLASH;
    // The release reads InitFlags, not the caller's argument, to decide whether it must stop and
    // reset the hardware.
    adapter->InitFlags = flags;
  }

  // Ids 50 to 59 reach their EEPROM through the flash controller window, so it must be mapped
  // before the steps below that need the EEPROM. Unlike the MSI-X window, a failure here ends the
  // open.
  if (TolvaIsChipsetId(id) && (flags & (TOLVA_INIT_EEPROM | TOLVA_INIT_TXRX)) != 0) {
    const OXA_STATUS mapped = _OxaTolvaMapAndIdFlash(adapter);
    if (mapped != OXA_SUCCESS) return UndoOpen(adapter, mapped);
  }

  (void)_OxaTolvaSetupSharedCode(handle, flags);
  (void)_OxaTolvaReadBusInfo(handle, 0);

  // Tested after the shared-code set-up, as phy.id has to be known by then.
  if ((flags & TOLVA_INIT_TXRX) != 0 && id == TOLVA_OXA_MAC_GASPO && hw->phy.id == kGaspoMarvellPhyId) {
    std::uint16_t value = 0;
    (void)OxaReadPhyRegister16Ex(handle, 2, 16, &value);
    // Takes bits 7 to 9: 0x0080 gives mode 1, which is refused, and 0x0100 gives mode 2, which is
    // passed on as the media type. Modes 0 and 4 to 7 leave the media as it is, and so does a
    // failed read, with value still 0.
    const std::uint32_t mode = (value >> 7) & 7;
    if (mode == 1) return UndoOpen(adapter, TOLVA_OXA_MEDIA_MODE_UNSUPPORTED);
    if (mode == 2 || mode == 3) {
      const OXA_STATUS media = _OxaTolvaSetPhyMediaTypeFromPhy(handle, mode);
      if (media != OXA_SUCCESS) return UndoOpen(adapter, media);
    }
  }

  // Comes after the media choice above, because the defaults depend on the media type. The cached
  // settings and the hardware record are filled from the same values and so start in agreement.
  _OxaTolvaGetDefaultLinkSettings(adapter, &adapter->CachedLinkSettings);
  _OxaTolvaApplyLinkSettings(&adapter->CachedLinkSettings, hw);

  if (TolvaIsChipsetId(id) && (flags & TOLVA_INIT_TXRX) != 0) {
    std::uint32_t words = 0;
    (void)OxaGetEepromSize(handle, &words);  // makes the EEPROM known
  }

  if ((flags & TOLVA_INIT_FLASH) != 0) {
    OxaDebugPrint(TOLVA_DEBUG_INIT, "FLASH init specified. Detecting FLASH registers\n");
    _OxaTolvaSetupSerialFlashInterface(adapter);
    _OxaTolvaSetupFlswRegisters(adapter);
    std::uint32_t flash_size = 0;
    (void)OxaGetFlashSize(handle, &flash_size);
    // The flash accessors depend on what was found.
    (void)_OxaTolvaSetupFunctionPointers(adapter, flags);
    // The set-up of the operation table overwrites slots, so these id-specific flash operations
    // have to be installed after its last run.
    if (id == TOLVA_OXA_MAC_PEMBRIX) _OxaPembrixSetupFlashOperations(handle);
    if (id == TOLVA_OXA_MAC_ZORPA) _OxaZorpaSetupFlashOperations(handle);
  } else {
    const std::uint64_t flash = adapter->FlashInfo.FlashAddress;
    OxaDebugPrint(TOLVA_DEBUG_INIT, "Skipping flash identification. FLASH BAR = 0x%08X'%08X.\n",
                  static_cast<std::uint32_t>(flash >> 32), static_cast<std::uint32_t>(flash));
    // The chipset controllers keep their flash-controller window: their
    // EEPROM is reached through it. Any other window is given back rather
    // than forgotten.
    if (!TolvaIsChipsetId(id)) {
      _OxaTolvaUnmapFlashWindow(adapter);
      adapter->FlashInfo.MappedWindow = nullptr;
      adapter->FlashInfo.FamilyLegacyWord1 = 0;
    }
    // Without identification the flash is recorded as unknown and of size 0, so no values from an
    // earlier open remain.
    adapter->FlashInfo.JedecId = 0;
    adapter->FlashInfo.FlashSize = 0;
    adapter->FlashInfo.ChipSize = 0;
  }

  // Placed this late because ids 50 and 51 read a PHY register and test phy.type. It has to
  // precede the two allocations, which use the counts.
  _OxaTolvaSetQueueCounts(adapter, flags);
  family->TxQueues = static_cast<OXA_TX_QUEUE_RECORD*>(
      OxaAllocateMemory(family->TxQueueCount * static_cast<std::uint32_t>(sizeof(OXA_TX_QUEUE_RECORD)), kSource,
                        __LINE__));
  family->RxQueues = static_cast<OXA_RX_QUEUE_RECORD*>(
      OxaAllocateMemory(family->RxQueueCount * static_cast<std::uint32_t>(sizeof(OXA_RX_QUEUE_RECORD)), kSource,
                        __LINE__));
  // One array may have succeeded; UndoOpen frees whichever exists.
  if (family->TxQueues == nullptr || family->RxQueues == nullptr) {
    return UndoOpen(adapter, TOLVA_OXA_ALLOCATION_FAILED);
  }

  const std::uint64_t registers = adapter->RegisterWindowPhysicalAddress;
  const std::uint64_t flash = adapter->FlashInfo.FlashAddress;
  OxaDebugPrint(TOLVA_DEBUG_INIT, "  PCI-X mode = %s\n", adapter->PciX ? "TRUE" : "FALSE");
  OxaDebugPrint(TOLVA_DEBUG_INIT, "  Memory BAR = 0x%08X'%08X\n", static_cast<std::uint32_t>(registers >> 32),
                static_cast<std::uint32_t>(registers));
  OxaDebugPrint(TOLVA_DEBUG_INIT, "  IO BAR     = 0x%04X\n", static_cast<std::uint32_t>(adapter->IoBarAddress));
  OxaDebugPrint(TOLVA_DEBUG_INIT, "  Flash BAR  = 0x%08X'%08X\n", static_cast<std::uint32_t>(flash >> 32),
                static_cast<std::uint32_t>(flash));

  const std::uint32_t contiguous = OxaGetMaximumContiguousAllocationSize();
  // The frame size is limited by what can be allocated in one piece, at most 0x4000: a limit of
  // 0x2000 gives 0x2000, one of 0x10000 gives 0x4000.
  adapter->MaximumFrameSize = contiguous < 0x4000 ? contiguous : 0x4000;

  if ((flags & TOLVA_INIT_TXRX) != 0) {
    // The rings themselves are allocated and set up by the adapter start.
    _OxaTolvaSetDriverLoaded(handle, TRUE);
    OxaDebugPrint(TOLVA_DEBUG_INIT, "TXRX init flag specified. Repartitioning FIFO\n");
    // Receives the level from the push and hands it to the pop, so the two calls must stay paired
    // around the packet buffer step.
    std::uint32_t level = 0;
    (void)OxaPushDebugPrintMask(TOLVA_DEBUG_INIT, 4, &level, FALSE);
    (void)_OxaTolvaSetPacketBufferAllocation(handle, TOLVA_PBA_DEFAULT);
    (void)OxaPopDebugPrintMask(TOLVA_DEBUG_INIT, level);
    if (id == TOLVA_OXA_MAC_QUENZAL) {
      OxaDebugPrint(TOLVA_DEBUG_INIT, "Storing EXT Status register for Belvane loopback restoration\n");
      adapter->SavedRegister = OxaAllocateMemory(8, kSource, __LINE__);
      if (adapter->SavedRegister == nullptr) return UndoOpen(adapter, TOLVA_OXA_ALLOCATION_FAILED);
      // The buffer has 8 bytes but the read fills 4; clearing it gives the rest, and a failed
      // read, a defined value.
      std::memset(adapter->SavedRegister, 0, 8);
      (void)OxaReadMacRegister32(handle, 0x18, static_cast<std::uint32_t*>(adapter->SavedRegister));
    }
    (void)_OxaTolvaSetSupportedOffloads(handle);
    _OxaTolvaInitializeOffloadDefaults(handle);
    if (id == TOLVA_OXA_MAC_GASPO) {
      // GbE mode of the mPHY, then the PHY out of power down.
      constexpr std::uint16_t kPhyPowerDown = 0x0800;
      (void)_OxaTolvaSetMphyGbeMode(handle);
      std::uint16_t control = 0;
      // The write depends on the read: with control still 0 after a failure it would clear the
      // whole register, not just the power-down bit. Example: 0x1940 is written back as 0x1140.
      if (_OxaTolvaReadPhyRegister16Ex(handle, 0, 0, &control) == OXA_SUCCESS)
        (void)_OxaTolvaWritePhyRegister16Ex(handle, 0, 0, static_cast<std::uint16_t>(control & ~kPhyPowerDown));
    }
  }

  if (id == TOLVA_OXA_MAC_GASPO) adapter->SidebandAccess = 1;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Release

OXA_STATUS _OxaTolvaReleaseAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(TOLVA_DEBUG_RELEASE, "_OxaTolvaReleaseAdapter: Begin ");
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // Null after a failed open, so the steps that use the family record are guarded while the others
  // run regardless.
  auto* family = static_cast<TOLVA_FAMILY_RECORD*>(adapter->FamilyRecord);
  const std::uint64_t id = adapter->MacType;

  Unmap(adapter->SecondWindowAddress, adapter->SecondWindowPhysicalAddress, TOLVA_MSIX_WINDOW_SIZE);

  // Only a transmit/receive open needs the hardware quietened. The order is stop, wait, PHY reset,
  // hardware reset, driver-loaded bit, and all of it must happen while the register window is
  // still mapped.
  if (family != nullptr && (adapter->InitFlags & TOLVA_INIT_TXRX) != 0) {
    OxaDebugPrint(TOLVA_DEBUG_RELEASE, "Stopping the adapter\n");
    (void)_OxaTolvaStopAdapter(handle);
    OxaDelayMilliseconds(10);
    // An id of 0 means no PHY was identified, so there is nothing to reset.
    if (family->Hw.phy.id != 0) {
      OxaDebugPrint(TOLVA_DEBUG_RELEASE, "Resetting the PHY\n");
      (void)ombel_phy_hw_reset(&family->Hw);
    }
    OxaDebugPrint(TOLVA_DEBUG_RELEASE, "Resetting the hardware\n");
    (void)_OxaTolvaPerformHardwareReset(adapter, TRUE);
    adapter->TxRxReady = 0;
    // Goes through the registers, so it cannot move below the unmapping.
    _OxaTolvaSetDriverLoaded(handle, FALSE);
    if (id == TOLVA_OXA_MAC_JARNEL) ombel_shutdown_serdes_link(&family->Hw);
  }

  OxaDebugPrint(TOLVA_DEBUG_RELEASE, "Freeing tx/rx resources\n");
  // The transmit and receive resources are released while the queue records and the family record
  // still exist; FreeQueueRecords follows only afterwards.
  if (family != nullptr) {
    (void)OxaFreeTransmitResources(handle);
    (void)OxaFreeReceiveResources(handle);
  }
  OxaFreeMemory(adapter->TupleFilters.Filters, kSource, __LINE__);
  // The adapter record outlives this call, so the pointers freed here are cleared to keep a later
  // release from freeing them again.
  adapter->TupleFilters.Filters = nullptr;
  if (family != nullptr) FreeQueueRecords(family);

  OxaDebugPrint(TOLVA_DEBUG_RELEASE, "Unmapping registerset and flash\n");
  Unmap(adapter->RegisterWindowAddress, adapter->RegisterWindowPhysicalAddress, TOLVA_REGISTER_WINDOW_SIZE);
  _OxaTolvaUnmapFlashWindow(adapter);

  // Freed only after its last use above; it may be null here.
  OxaFreeMemory(family, kSource, __LINE__);
  adapter->FamilyRecord = nullptr;
  OxaFreeMemory(adapter->IpSecSaTable.Entries, kSource, __LINE__);
  adapter->IpSecSaTable.Entries = nullptr;
  OxaDebugPrint(TOLVA_DEBUG_RELEASE, "Freed up IpSec SA Info structures.\n");
  OxaFreeMemory(adapter->SavedRegister, kSource, __LINE__);
  adapter->SavedRegister = nullptr;

  // The lock is taken down only when the enable mask is nonzero, and last, after the register
  // accesses of this routine.
  if (adapter->PciIoEnableMask != 0) OxaUninitializeSpinLock(&adapter->PciIoWindowLock);
  return OXA_SUCCESS;
}
