// How the SDK names a PCI function (OXA_DEVICE_LOCATION) and what it knows
// about one (OXA_DEVICE_INFO). Both records travel whole inside the kernel
// driver's PCI requests, so their layouts are fixed byte by byte; they are
// declared packed so that a record may sit at any address of a request buffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/src/oxatypes.h"

// Marks a location in operating-system instance or virtual-function form, and
// a device information record (as opposed to a plain configuration header).
inline constexpr std::uint32_t OXA_DEVICE_LOCATION_MARKER = 0xA55A5AA5;
inline constexpr std::uint32_t OXA_DEVICE_INFO_MARKER = 0xA55A5AA5;

inline constexpr std::size_t OXA_DEVICE_INSTANCE_ID_SIZE = 256;
inline constexpr std::uint8_t OXA_VIRTUAL_FUNCTION_MARK = 1;

#pragma pack(push, 1)

// Bytes 4-259 of a location in virtual-function form.
struct OXA_VIRTUAL_FUNCTION_LOCATION {
  std::uint8_t Unused0[4];               // bytes 4-7
  std::uint32_t ParentLocationWord;      // byte 8: location word of the parent function
  std::uint16_t ModuleNumber;            // byte 12: family module that owns the function
  std::uint8_t VirtualFunctionMark;      // byte 14: OXA_VIRTUAL_FUNCTION_MARK
  std::uint8_t Unused15[245];            // bytes 15-259
};

// A PCI function, in one of three forms:
//  packed: only the location word is meaningful, every other byte is zero;
//  operating-system instance: location word, instance id and the marker;
//  virtual function: location word, the VirtualFunction view and the marker.
struct OXA_DEVICE_LOCATION {
  // Bits 0-7 bus, 8-12 device, 13-15 function, 16-23 zero, 24-31 segment.
  std::uint32_t LocationWord;
  union {
    // Device instance id without its enumerator prefix, zero-terminated.
    char InstanceId[OXA_DEVICE_INSTANCE_ID_SIZE];
    OXA_VIRTUAL_FUNCTION_LOCATION VirtualFunction;
  };
  // OXA_DEVICE_LOCATION_MARKER in the instance and virtual-function forms, else 0.
  std::uint32_t FormMarker;
};

// Resource kinds of OXA_DEVICE_RESOURCE.
inline constexpr std::uint32_t OXA_RESOURCE_NONE = 0;
inline constexpr std::uint32_t OXA_RESOURCE_IO = 1;
inline constexpr std::uint32_t OXA_RESOURCE_MEMORY = 2;
inline constexpr std::uint32_t OXA_DEVICE_RESOURCE_COUNT = 6;

struct OXA_DEVICE_RESOURCE {
  std::uint32_t Type;   // OXA_RESOURCE_*
  std::uint64_t Base;   // bus or translated address
};

// Identity, class and decoded resources of a PCI function.
struct OXA_DEVICE_INFO {
  std::uint32_t Marker;                  // OXA_DEVICE_INFO_MARKER
  std::uint16_t VendorId;
  std::uint16_t DeviceId;                // after any forced device id
  std::uint16_t SubsystemId;
  std::uint16_t SubsystemVendorId;
  std::uint8_t Revision;
  std::uint32_t Class;                   // base class code in the low byte
  std::uint8_t SubClass;
  std::uint32_t ResourceCount;           // valid entries of Resources, 0 to 6
  OXA_DEVICE_RESOURCE Resources[OXA_DEVICE_RESOURCE_COUNT];
  std::uint8_t InterruptPresent;         // 1 when the interrupt fields are valid
  std::uint32_t InterruptLine;
  std::uint32_t InterruptVector;
  std::uint32_t InterruptLevel;
  std::uint32_t InterruptAffinity;       // low 32 bits of the affinity
  std::uint32_t Reserved1;
  std::uint64_t Reserved2;
  OXA_DEVICE_LOCATION Location;
  std::uint8_t AllocatedConfiguration;   // 1: resources from the allocated configuration
};

#pragma pack(pop)

static_assert(sizeof(OXA_VIRTUAL_FUNCTION_LOCATION) == OXA_DEVICE_INSTANCE_ID_SIZE);
static_assert(sizeof(OXA_DEVICE_LOCATION) == 264);
static_assert(offsetof(OXA_DEVICE_LOCATION, InstanceId) == 4);
static_assert(offsetof(OXA_DEVICE_LOCATION, FormMarker) == 260);
static_assert(offsetof(OXA_DEVICE_LOCATION, VirtualFunction) +
                  offsetof(OXA_VIRTUAL_FUNCTION_LOCATION, ParentLocationWord) == 8);
static_assert(offsetof(OXA_DEVICE_LOCATION, VirtualFunction) +
                  offsetof(OXA_VIRTUAL_FUNCTION_LOCATION, ModuleNumber) == 12);
static_assert(offsetof(OXA_DEVICE_LOCATION, VirtualFunction) +
                  offsetof(OXA_VIRTUAL_FUNCTION_LOCATION, VirtualFunctionMark) == 14);

static_assert(sizeof(OXA_DEVICE_RESOURCE) == 12);
static_assert(sizeof(OXA_DEVICE_INFO) == 388);
static_assert(offsetof(OXA_DEVICE_INFO, VendorId) == 4);
static_assert(offsetof(OXA_DEVICE_INFO, DeviceId) == 6);
static_assert(offsetof(OXA_DEVICE_INFO, SubsystemId) == 8);
static_assert(offsetof(OXA_DEVICE_INFO, SubsystemVendorId) == 10);
static_assert(offsetof(OXA_DEVICE_INFO, Revision) == 12);
static_assert(offsetof(OXA_DEVICE_INFO, Class) == 13);
static_assert(offsetof(OXA_DEVICE_INFO, SubClass) == 17);
static_assert(offsetof(OXA_DEVICE_INFO, ResourceCount) == 18);
static_assert(offsetof(OXA_DEVICE_INFO, Resources) == 22);
static_assert(offsetof(OXA_DEVICE_INFO, InterruptPresent) == 94);
static_assert(offsetof(OXA_DEVICE_INFO, InterruptLine) == 95);
static_assert(offsetof(OXA_DEVICE_INFO, InterruptAffinity) == 107);
static_assert(offsetof(OXA_DEVICE_INFO, Reserved1) == 111);
static_assert(offsetof(OXA_DEVICE_INFO, Reserved2) == 115);
static_assert(offsetof(OXA_DEVICE_INFO, Location) == 123);
static_assert(offsetof(OXA_DEVICE_INFO, AllocatedConfiguration) == 387);

// The location word.
inline constexpr std::uint32_t OXA_LOCATION_BUS_MASK = 0x000000FF;
inline constexpr std::uint32_t OXA_LOCATION_DEVICE_MASK = 0x00001F00;
inline constexpr std::uint32_t OXA_LOCATION_FUNCTION_MASK = 0x0000E000;
inline constexpr std::uint32_t OXA_LOCATION_SEGMENT_MASK = 0xFF000000;

// Packs bus, device (0-31), function (0-7) and segment; higher bits of each
// field are dropped.
constexpr std::uint32_t OxaPackLocationWord(std::uint32_t segment, std::uint32_t bus,
                                            std::uint32_t device, std::uint32_t function) {
  return (bus & 0xFF) | ((device & 0x1F) << 8) | ((function & 0x7) << 13) |
         ((segment & 0xFF) << 24);
}
constexpr std::uint32_t OxaLocationBus(std::uint32_t word) { return word & 0xFF; }
constexpr std::uint32_t OxaLocationDevice(std::uint32_t word) { return (word >> 8) & 0x1F; }
constexpr std::uint32_t OxaLocationFunction(std::uint32_t word) { return (word >> 13) & 0x7; }
constexpr std::uint32_t OxaLocationSegment(std::uint32_t word) { return (word >> 24) & 0xFF; }

// Bus, device, function and segment fields of two words are equal.
constexpr bool OxaIsSameLocationWord(std::uint32_t a, std::uint32_t b) {
  constexpr std::uint32_t fields = OXA_LOCATION_BUS_MASK | OXA_LOCATION_DEVICE_MASK |
                                   OXA_LOCATION_FUNCTION_MASK | OXA_LOCATION_SEGMENT_MASK;
  return (a & fields) == (b & fields);
}

// ---------------------------------------------------------------------------
// Enumeration, device information and forced device ids.

// 128 entries of forced device ids, process-wide; an id of 0 marks a free entry.
inline constexpr std::uint32_t OXA_FORCED_DEVICE_ID_ENTRIES = 128;

#pragma pack(push, 1)
struct OXA_FORCED_DEVICE_ID_ENTRY {
  std::uint16_t ForcedDeviceId;
  OXA_DEVICE_LOCATION Location;
};
#pragma pack(pop)

// Lists the PCI functions of the operating system's device tree (count: in
// capacity, out number found; no array: count only, 0xC86A0002).
OXA_STATUS _OxaScanForDevices(OXA_DEVICE_LOCATION* locations, std::uint32_t* count);
OXA_STATUS _OxaGetDeviceList(OXA_DEVICE_LOCATION* locations, std::uint32_t* count);
std::uint32_t OxaGetDeviceCount();
OXA_STATUS OxaGetDeviceInformation(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* info);
OXA_STATUS _OxaFillDeviceInfoFromConfigSpace(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* info);
OXA_STATUS OxaConvertDeviceInfoToPciHeader(const OXA_DEVICE_INFO* info, void* header);
BOOLEAN OxaIsDeviceInfoExtended(const void* record);
BOOLEAN OxaIsOsInstanceLocation(const OXA_DEVICE_LOCATION* location);
OXA_STATUS OxaGetLocationFromDeviceInfo(const OXA_DEVICE_INFO* info, OXA_DEVICE_LOCATION* location);
OXA_STATUS OxaGetLocationFromDeviceIds(const void* header, OXA_DEVICE_LOCATION* location);
OXA_STATUS OxaGetFullDeviceLocation(const OXA_DEVICE_LOCATION* location, OXA_DEVICE_LOCATION* full);
OXA_STATUS OxaGetDeviceLocationFromPciExpressSlot(std::uint32_t location_word, OXA_DEVICE_LOCATION* location);
std::uint64_t OxaGetDeviceResourceAddress(const OXA_DEVICE_INFO* info, std::uint32_t index, std::uint32_t type);
OXA_STATUS OxaSetForcedDeviceId(const OXA_DEVICE_LOCATION* location, std::uint16_t device_id, void* record);
OXA_STATUS _OxaGetForcedDeviceId(const OXA_DEVICE_LOCATION* location, std::uint16_t* device_id);
OXA_STATUS OxaIsBar0Wide(OXA_DEVICE_LOCATION* location, BOOLEAN* wide);
BOOLEAN _OxaIsSameLocation(const OXA_DEVICE_LOCATION* a, const OXA_DEVICE_LOCATION* b);
// Start-up: empties the forced device-id table.
void _OxaClearForcedDeviceIdTable();
