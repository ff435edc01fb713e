/*
 * Lists the PCI functions of the machine, describes them as OXA_DEVICE_INFO records and turns ids
 * or location words into full locations. The lookups share one path: count the functions, allocate
 * a list, fill it, take the first match and free the list. A process-wide table of forced device
 * ids is filled by OxaSetForcedDeviceId and consulted at the end of OxaGetDeviceInformation, so
 * searches by id see the forced value. Records decoded from configuration space can be turned back
 * into a plain header image, with the resources laid out again as BARs.
 */
#include "sdk/oxa/src/hwbus_i.h"

#include <cstring>

#include "sdk/oxa/adapters/module0/module0.h"
#include "sdk/oxa/adapters/module3/module3.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/module4_vendor_id.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winhwbus_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Callers of OxaConvertDeviceInfoToPciHeader must supply this many bytes, because the whole range
// is zeroed before the fields go in.
constexpr std::uint32_t kPciHeaderSize = 256;
constexpr std::uint16_t kModule0 = 0;
constexpr std::uint16_t kModule3 = 3;

// Entries fill from the front and are freed all at once by the clear function, so no used entry
// ever lies behind a free one.
OXA_FORCED_DEVICE_ID_ENTRY g_forced_ids[OXA_FORCED_DEVICE_ID_ENTRIES];

// OxaGetDeviceCount compares the scan's status with this value, so the code built here must stay
// equal to what _OxaScanForDevices returns for a count-only call.
OXA_STATUS NotEnoughSpace() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space");
}
OXA_STATUS NotValidSlot() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x4006, "Not a valid PCI slot");
}

// Reads a little-endian word byte by byte, so the header needs no alignment: bytes 5A 1F give
// 0x1F5A.
std::uint16_t Get16(const void* image, std::uint32_t offset) {
  const auto* b = static_cast<const std::uint8_t*>(image);
  return static_cast<std::uint16_t>(b[offset] | b[offset + 1] << 8);
}
void Put16(void* image, std::uint32_t offset, std::uint16_t value) {
  auto* b = static_cast<std::uint8_t*>(image);
  b[offset] = static_cast<std::uint8_t>(value);
  b[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(void* image, std::uint32_t offset, std::uint32_t value) {
  Put16(image, offset, static_cast<std::uint16_t>(value));
  Put16(image, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// The vendor id changes along with the device id, so that the pair names a device of the maker; a
// module-4 vendor id is the exception and stays.
void ApplyForcedId(OXA_DEVICE_INFO* info, std::uint16_t forced) {
  info->DeviceId = forced;
  if (info->VendorId != OXA_MODULE4_VENDOR_ID) info->VendorId = OXA_MAKER_VENDOR_ID;
}

// Lists all functions of the device tree into a fresh zeroed array; null
// when there are none or the listing fails.
OXA_DEVICE_LOCATION* ListAll(std::uint32_t* count, OXA_STATUS* failure) {
  *count = OxaGetDeviceCount();
  if (*count == 0) {
    *failure = NotValidSlot();
    return nullptr;
  }
  // The count from above sizes the array and is then passed on as its capacity. On success the
  // caller owns the array and must release it with OxaFreeMemory.
  auto* list = static_cast<OXA_DEVICE_LOCATION*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(*count * sizeof(OXA_DEVICE_LOCATION)), __FILE__, __LINE__));
  if (list == nullptr) {
    *failure = NotEnoughSpace();
    return nullptr;
  }
  if (_OxaGetDeviceList(list, count) != OXA_SUCCESS) {
    OxaFreeMemory(list, __FILE__, __LINE__);
    *failure = NotValidSlot();
    return nullptr;
  }
  return list;
}

}  // namespace

void _OxaClearForcedDeviceIdTable() { std::memset(g_forced_ids, 0, sizeof g_forced_ids); }

OXA_STATUS _OxaGetDeviceList(OXA_DEVICE_LOCATION* locations, std::uint32_t* count) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = _OxaScanForDevices(locations, count);
  // A non-zero count outweighs the scan's status: functions were found, so the call succeeds. The
  // status reaches the caller when the count is 0.
  return *count != 0 ? OXA_SUCCESS : status;
}

std::uint32_t OxaGetDeviceCount() {
  std::uint32_t count = 0;
  // Without an array the scan reports not-enough-space as its normal answer, and that is the sign
  // that count is good. With another status the result is 0.
  return _OxaScanForDevices(nullptr, &count) == NotEnoughSpace() ? count : 0;
}

OXA_STATUS OxaGetDeviceInformation(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* info) {
  if (info == nullptr || location == nullptr) return OXA_INVALID_PARAMETER;
  // Stays the result when a virtual function names a module other than 0 or 3.
  OXA_STATUS status = OXA_INVALID_PARAMETER;
  // This byte overlays character 10 of an instance id. The value 1 is not a printable character,
  // so an ordinary id is not taken for a virtual function.
  if (location->VirtualFunction.VirtualFunctionMark == OXA_VIRTUAL_FUNCTION_MARK) {
    // The module works on a copy, so whatever it writes there does not reach the caller's
    // location.
    OXA_DEVICE_LOCATION copy = *location;
    if (location->VirtualFunction.ModuleNumber == kModule0)
      status = _OxaModule0GetVirtualDeviceInformation(&copy, info);
    else if (location->VirtualFunction.ModuleNumber == kModule3)
      status = _OxaModule3GetVirtualDeviceInformation(&copy, info);
  } else {
    status = _OxaFillDeviceStructure(location, info);
  }
  std::uint16_t forced = 0;
  // Must come after the fill, which would otherwise overwrite the forced ids with the device's
  // own.
  if (_OxaGetForcedDeviceId(location, &forced) == OXA_SUCCESS) ApplyForcedId(info, forced);
  return status;
}

OXA_STATUS _OxaFillDeviceInfoFromConfigSpace(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* info) {
  if (location == nullptr || info == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t header[16] = {};
  // The header is held as dwords, so header[n] is the register at byte 4 * n: BARs at 4 to 9,
  // subsystem ids at 11, interrupt line at 15.
  const OXA_STATUS status = OxaReadPciConfigSpace(location, header, 16);
  if (status != OXA_SUCCESS) return status;
  // Cleared after the read has succeeded, so a failed read leaves the caller's record as it was.
  std::memset(info, 0, sizeof *info);
  info->Marker = OXA_DEVICE_INFO_MARKER;
  info->VendorId = static_cast<std::uint16_t>(header[0]);
  info->DeviceId = static_cast<std::uint16_t>(header[0] >> 16);
  info->Revision = static_cast<std::uint8_t>(header[2]);
  info->Class = (header[2] >> 24) & 0xFF;
  info->SubClass = static_cast<std::uint8_t>(header[2] >> 16);
  info->SubsystemVendorId = static_cast<std::uint16_t>(header[11]);
  info->SubsystemId = static_cast<std::uint16_t>(header[11] >> 16);
  info->InterruptPresent = 1;
  info->InterruptLine = header[15] & 0xFF;
  std::memcpy(&info->Location, location, sizeof info->Location);
  info->ResourceCount = 0;
  // Resources are stored without gaps, so their index is not a BAR number. BAR 0 gets an entry
  // even when it reads zero; later zero BARs are left out.
  for (std::uint32_t bar = 0; bar < 6; ++bar) {
    const std::uint32_t value = header[4 + bar];
    if (value == 0 && bar != 0) continue;
    OXA_DEVICE_RESOURCE resource{};
    if ((value & 1) != 0) {
      resource.Type = OXA_RESOURCE_IO;
      resource.Base = value & ~0xFu;
    } else if (((value >> 1) & 3) == 2) {
      // A 64-bit BAR keeps its upper half in the next register, and BAR 5 has no BAR behind it.
      if (bar == 5) continue;
      resource.Type = OXA_RESOURCE_MEMORY;
      // Example: BAR 0 = 0xF000000C has type 2 in bits 1-2, and with BAR 1 = 0x1 the base is
      // 0x1F0000000. The extra step then keeps BAR 1 from being decoded as an I/O BAR of its own.
      resource.Base = static_cast<std::uint64_t>(header[4 + bar + 1]) << 32 | (value & ~0xFu);
      ++bar;
    } else {
      resource.Type = OXA_RESOURCE_MEMORY;
      resource.Base = value & ~0xFu;
    }
    info->Resources[info->ResourceCount++] = resource;
  }
  return OXA_SUCCESS;
}

OXA_STATUS OxaConvertDeviceInfoToPciHeader(const OXA_DEVICE_INFO* info, void* header) {
  if (info == nullptr || header == nullptr || !OxaIsDeviceInfoExtended(info)) return OXA_INVALID_PARAMETER;
  auto* image = static_cast<std::uint8_t*>(header);
  std::memset(image, 0, kPciHeaderSize);
  Put16(image, 0, info->VendorId);
  Put16(image, 2, info->DeviceId);
  image[8] = info->Revision;
  image[10] = info->SubClass;
  image[11] = static_cast<std::uint8_t>(info->Class);
  Put16(image, 44, info->SubsystemVendorId);
  Put16(image, 46, info->SubsystemId);
  image[60] = info->InterruptPresent == 1 ? static_cast<std::uint8_t>(info->InterruptLine) : 0;
  std::uint16_t command = 0x4;  // Bus Master
  // Capped so that a larger count in the record cannot lead the loop past the end of Resources.
  const std::uint32_t count =
      info->ResourceCount < OXA_DEVICE_RESOURCE_COUNT ? info->ResourceCount : OXA_DEVICE_RESOURCE_COUNT;
  bool wide = false;
  for (std::uint32_t i = 0; i < count; ++i)
    wide = wide || (info->Resources[i].Type != OXA_RESOURCE_NONE && info->Resources[i].Base > 0xFFFFFFFFull);
  // In the wide layout every resource takes a BAR pair, so the BAR index
  // moves on by two for each resource.
  const std::uint32_t step = wide ? 2 : 1;
  // Goes through the whole array, not just the counted entries, so unused ones must be
  // OXA_RESOURCE_NONE to give zero BARs. In the wide layout bar runs 0, 2, 4: entry 1 lands at
  // byte 16 + 4 * 2 = 24, and entries from the fourth on find no room.
  for (std::uint32_t bar = 0, r = 0; bar < 6 && r < OXA_DEVICE_RESOURCE_COUNT; bar += step, ++r) {
    const OXA_DEVICE_RESOURCE& resource = info->Resources[r];
    const std::uint32_t reg = 16 + 4 * bar;
    switch (resource.Type) {
      case OXA_RESOURCE_MEMORY:
        command |= 0x2;
        // Bit 2 marks a 64-bit BAR, the same type value that _OxaFillDeviceInfoFromConfigSpace
        // tests for when it joins two registers.
        Put32(image, reg, static_cast<std::uint32_t>(resource.Base) | (wide ? 0x4u : 0u));
        if (wide && bar + 1 < 6) Put32(image, reg + 4, static_cast<std::uint32_t>(resource.Base >> 32));
        break;
      case OXA_RESOURCE_IO:
        command |= 0x1;
        Put32(image, reg, static_cast<std::uint32_t>(resource.Base) | 0x1u);
        if (wide && bar + 1 < 6) Put32(image, reg + 4, 0);
        break;
      default:
        Put32(image, reg, 0);
        break;
    }
  }
  // Written last because the loop gathers the memory and I/O enable bits on its way.
  Put16(image, 4, command);
  return OXA_SUCCESS;
}

BOOLEAN OxaIsDeviceInfoExtended(const void* record) {
  if (record == nullptr) return FALSE;
  std::uint32_t marker = 0;
  // Copied out because a record may lie at an unaligned address. In a plain header these four
  // bytes are the vendor and device ids, which is how the two kinds are told apart.
  std::memcpy(&marker, record, sizeof marker);
  return marker == OXA_DEVICE_INFO_MARKER ? TRUE : FALSE;
}

BOOLEAN OxaIsOsInstanceLocation(const OXA_DEVICE_LOCATION* location) {
  // Also true for a location in virtual-function form, which carries the same marker.
  return location != nullptr && location->FormMarker == OXA_DEVICE_LOCATION_MARKER ? TRUE : FALSE;
}

OXA_STATUS OxaGetLocationFromDeviceInfo(const OXA_DEVICE_INFO* info, OXA_DEVICE_LOCATION* location) {
  if (info == nullptr || location == nullptr) return OXA_INVALID_PARAMETER;
  if (!OxaIsDeviceInfoExtended(info)) return NotValidSlot();
  std::memcpy(location, &info->Location, sizeof *location);
  return OXA_SUCCESS;
}

OXA_STATUS OxaGetLocationFromDeviceIds(const void* header, OXA_DEVICE_LOCATION* location) {
  if (header == nullptr || location == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t count = OxaGetDeviceCount();
  if (count == 0) return NotValidSlot();
  auto* list = static_cast<OXA_DEVICE_LOCATION*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(count * sizeof(OXA_DEVICE_LOCATION)), __FILE__, __LINE__));
  if (list == nullptr) return NotEnoughSpace();
  OXA_STATUS status = NotValidSlot();
  if (_OxaGetDeviceList(list, &count) == OXA_SUCCESS) {
    const auto* image = static_cast<const std::uint8_t*>(header);
    for (std::uint32_t i = 0; i < count; ++i) {
      OXA_DEVICE_INFO info{};
      if (OxaGetDeviceInformation(&list[i], &info) != OXA_SUCCESS) break;
      // The ids in info already include a forced device id. Identical adapters cannot be told
      // apart here, so the first in list order wins. The header must hold at least 48 bytes.
      if (info.DeviceId == Get16(image, 2) && info.VendorId == Get16(image, 0) &&
          info.SubsystemVendorId == Get16(image, 44) && info.SubsystemId == Get16(image, 46) &&
          info.Revision == image[8]) {
        std::memcpy(location, &list[i], sizeof *location);
        status = OXA_SUCCESS;
        break;
      }
    }
  }
  OxaFreeMemory(list, __FILE__, __LINE__);
  return status;
}

OXA_STATUS OxaGetFullDeviceLocation(const OXA_DEVICE_LOCATION* location, OXA_DEVICE_LOCATION* full) {
  if (location == nullptr || full == nullptr) return OXA_INVALID_PARAMETER;
  if (OxaIsOsInstanceLocation(location)) {
    // The two pointers may name the same record, which memcpy would not allow.
    std::memmove(full, location, sizeof *full);
    return OXA_SUCCESS;
  }
  std::uint32_t count = 0;
  OXA_STATUS status = NotValidSlot();
  OXA_DEVICE_LOCATION* list = ListAll(&count, &status);
  if (list == nullptr) return status == NotEnoughSpace() ? NotValidSlot() : status;
  status = NotValidSlot();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (OxaIsSameLocationWord(list[i].LocationWord, location->LocationWord)) {
      std::memcpy(full, &list[i], sizeof *full);
      status = OXA_SUCCESS;
      break;
    }
  }
  OxaFreeMemory(list, __FILE__, __LINE__);
  return status;
}

OXA_STATUS OxaGetDeviceLocationFromPciExpressSlot(std::uint32_t location_word, OXA_DEVICE_LOCATION* location) {
  if (location == nullptr) return NotValidSlot();
  std::uint32_t count = 0;
  OXA_STATUS status = NotValidSlot();
  OXA_DEVICE_LOCATION* list = ListAll(&count, &status);
  if (list == nullptr) return NotValidSlot();
  constexpr std::uint32_t kBdf = OXA_LOCATION_BUS_MASK | OXA_LOCATION_DEVICE_MASK | OXA_LOCATION_FUNCTION_MASK;
  status = NotValidSlot();
  for (std::uint32_t i = 0; i < count; ++i) {
    // The segment is left out of the comparison: 0x01000003 matches a function whose word is
    // 0x00000003.
    if ((list[i].LocationWord & kBdf) == (location_word & kBdf)) {
      std::memcpy(location, &list[i], sizeof *location);
      status = OXA_SUCCESS;
      break;
    }
  }
  OxaFreeMemory(list, __FILE__, __LINE__);
  return status;
}

std::uint64_t OxaGetDeviceResourceAddress(const OXA_DEVICE_INFO* info, std::uint32_t index, std::uint32_t type) {
  if (info == nullptr || !OxaIsDeviceInfoExtended(info)) return 0;
  std::uint32_t seen = 0;
  for (std::uint32_t i = 0; i < info->ResourceCount && i < OXA_DEVICE_RESOURCE_COUNT; ++i) {
    if (info->Resources[i].Type != type) continue;
    // The index counts entries of the wanted type: with memory, I/O, memory, index 1 of type
    // memory gives the third entry.
    if (seen++ == index) return info->Resources[i].Base;
  }
  return 0;
}

OXA_STATUS OxaSetForcedDeviceId(const OXA_DEVICE_LOCATION* location, std::uint16_t device_id, void* record) {
  // An id of 0 is refused because it marks a free entry.
  if (location == nullptr || device_id == 0) return OXA_INVALID_PARAMETER;
  OXA_FORCED_DEVICE_ID_ENTRY* entry = nullptr;
  for (OXA_FORCED_DEVICE_ID_ENTRY& e : g_forced_ids) {
    // An entry already held by this location comes before the first free one, so setting an id
    // again replaces it and takes no second entry.
    if (e.ForcedDeviceId == 0 || OxaIsSameLocationWord(e.Location.LocationWord, location->LocationWord)) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) return NotEnoughSpace();
  entry->ForcedDeviceId = device_id;
  std::memcpy(&entry->Location, location, sizeof entry->Location);
  if (record != nullptr) {
    if (OxaIsDeviceInfoExtended(record)) {
      ApplyForcedId(static_cast<OXA_DEVICE_INFO*>(record), device_id);
    } else {
      // A plain header is changed in its first four bytes, and its vendor id becomes the maker's
      // whatever it was.
      Put16(record, 2, device_id);
      Put16(record, 0, OXA_MAKER_VENDOR_ID);
    }
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaGetForcedDeviceId(const OXA_DEVICE_LOCATION* location, std::uint16_t* device_id) {
  if (location == nullptr || device_id == nullptr) return OXA_INVALID_PARAMETER;
  for (const OXA_FORCED_DEVICE_ID_ENTRY& e : g_forced_ids) {
    // The 8 bytes are the location word and the four behind it, which hold the start of the
    // instance id or the Unused0 bytes of a virtual function.
    if (e.ForcedDeviceId != 0 && std::memcmp(&e.Location, location, 8) == 0) {
      *device_id = e.ForcedDeviceId;
      return OXA_SUCCESS;
    }
  }
  return NotValidSlot();
}

OXA_STATUS OxaIsBar0Wide(OXA_DEVICE_LOCATION* location, BOOLEAN* wide) {
  // The 4 is a dword index, byte 16 of the header. Bit 2 tells a 64-bit BAR: 0xF000000C gives
  // TRUE. On a failed read wide keeps its old value.
  std::uint32_t bar0 = 0;
  const OXA_STATUS status = OxaReadPciConfig32(location, 4, &bar0);
  if (status == OXA_SUCCESS && wide != nullptr) *wide = (bar0 & 0x4) != 0 ? TRUE : FALSE;
  return status;
}

BOOLEAN _OxaIsSameLocation(const OXA_DEVICE_LOCATION* a, const OXA_DEVICE_LOCATION* b) {
  return a != nullptr && b != nullptr && std::memcmp(a, b, 8) == 0 ? TRUE : FALSE;
}
