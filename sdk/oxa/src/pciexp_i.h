// PCI Express capabilities, bridges and slot status, and the hot-plug slot
// power control with its store of saved configuration spaces.
#pragma once
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxatypes.h"

inline constexpr std::uint8_t OXA_PCI_CAPABILITY_PCI_X = 0x07;
inline constexpr std::uint8_t OXA_PCI_CAPABILITY_EXPRESS = 0x10;
// Capability structures one walk visits at most: 192 bytes of capability
// space hold no more, so a list that loops back on itself ends there.
inline constexpr std::uint32_t OXA_PCI_CAPABILITY_WALK_LIMIT = 48;

// The first 28 bytes of a port's PCI Express capability.
inline constexpr std::uint32_t OXA_PCIEXP_CAP_BLOCK_SIZE = 28;
#pragma pack(push, 1)
struct OXA_PCIEXP_CAP_BLOCK {
  std::uint8_t CapabilityId;
  std::uint8_t NextPointer;
  std::uint16_t Capabilities;
  std::uint32_t DeviceCapabilities;
  std::uint16_t DeviceControl;
  std::uint16_t DeviceStatus;
  std::uint32_t LinkCapabilities;
  std::uint16_t LinkControl;
  std::uint16_t LinkStatus;
  std::uint32_t SlotCapabilities;
  std::uint16_t SlotControl;
  std::uint16_t SlotStatus;
};
#pragma pack(pop)
static_assert(sizeof(OXA_PCIEXP_CAP_BLOCK) == OXA_PCIEXP_CAP_BLOCK_SIZE);

inline constexpr std::uint32_t OXA_SLOT_CAP_POWER_CONTROLLER = 1u << 1;
inline constexpr std::uint32_t OXA_SLOT_CAP_POWER_INDICATOR = 1u << 4;
inline constexpr std::uint32_t OXA_SLOT_CAP_HOT_PLUG_CAPABLE = 1u << 6;
inline constexpr std::uint16_t OXA_SLOT_CTRL_HOT_PLUG_INTERRUPT = 1u << 5;
inline constexpr std::uint16_t OXA_SLOT_CTRL_POWER_CONTROLLER = 1u << 10;
inline constexpr std::uint16_t OXA_SLOT_STATUS_PRESENCE = 1u << 6;

OXA_STATUS OxaFindPciCapability(const OXA_DEVICE_LOCATION* location, std::uint8_t id, std::uint32_t* offset);
OXA_STATUS OxaFindPciExpressCapability(const OXA_DEVICE_LOCATION* location);
std::uint8_t* OxaFindPciCapabilityInHeader(void* header, std::uint8_t id, std::uint32_t* offset);
BOOLEAN OxaIsPciCapabilityPresent(const OXA_DEVICE_LOCATION* location, std::uint8_t id, std::uint32_t* offset);
BOOLEAN OxaIsPciXCapable(const OXA_DEVICE_LOCATION* location);
BOOLEAN OxaIsMultiFunctionDevice(const OXA_DEVICE_LOCATION* location);
OXA_STATUS OxaFindVirtualBridgeAssociatedWithTheSlot(const OXA_DEVICE_LOCATION* location, std::uint32_t* bridge_word);
OXA_STATUS OxaFindUpstreamBridge(const OXA_DEVICE_LOCATION* location, OXA_DEVICE_LOCATION* bridge);
OXA_STATUS OxaGetPciExpCapRegSetOfVBridge(const OXA_DEVICE_LOCATION* location, std::uint8_t skip_own_check,
                                          OXA_PCIEXP_CAP_BLOCK* block, std::uint32_t* bridge_word,
                                          std::uint32_t* capability_offset);
std::uint32_t OxaGetPhysicalSlotNumber(const OXA_DEVICE_LOCATION* location);
BOOLEAN OxaIsCardPresent(const OXA_DEVICE_LOCATION* location);
BOOLEAN OxaIsHotplugCapable(const OXA_DEVICE_LOCATION* location, OXA_DEVICE_LOCATION* bridge);
OXA_STATUS OxaAlignPciExpressMaxPayload(const OXA_DEVICE_LOCATION* location);
OXA_STATUS OxaGetPciExpressBaseAddress(std::uint32_t* address);

// Hot-plug slot power and the configuration store.
inline constexpr std::uint32_t OXA_PCIEXP_CONFIG_STORE_ENTRIES = 32;
#pragma pack(push, 1)
struct OXA_PCIEXP_CONFIG_STORE_ENTRY {
  OXA_DEVICE_LOCATION Location;
  std::uint8_t Image[4096];  // in use when its first dword is non-zero
};
#pragma pack(pop)

OXA_STATUS _OxaFindHotplugSlotBridge(const OXA_DEVICE_LOCATION* location, OXA_DEVICE_LOCATION* bridge,
                                     OXA_PCIEXP_CAP_BLOCK* block, std::uint32_t* capability_offset,
                                     std::uint8_t store);
OXA_STATUS OxaInitHotPlug(const OXA_DEVICE_LOCATION* bridge);
OXA_STATUS OxaPowerOffSlot(const OXA_DEVICE_LOCATION* location, std::uint8_t store);
OXA_STATUS OxaPowerOnSlot(const OXA_DEVICE_LOCATION* location, std::uint8_t restore);
OXA_STATUS OxaFlashSlotLeds(const OXA_DEVICE_LOCATION* location);
OXA_STATUS _OxaStoreConfigSpace(const OXA_DEVICE_LOCATION* location);
std::int32_t OxaFindStorageForConfigSpace(const OXA_DEVICE_LOCATION* location, std::uint8_t* missing);
OXA_STATUS _OxaRestoreConfigSpace(const OXA_DEVICE_LOCATION* location);
// Start-up: empties the store and the stored-location list.
void _OxaClearPciExpConfigStore();
// The functions the last storing climbs saved, in the order stored.
std::uint32_t _OxaGetStoredLocationCount();
const OXA_DEVICE_LOCATION* _OxaGetStoredLocation(std::uint32_t index);
