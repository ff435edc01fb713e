/*
 * Finds the PCI devices that Windows knows and gathers each one's ids, class, address and
 * resources from the registry. _OxaScanForDevices fills location records from the device tree;
 * _OxaFillDeviceStructure then takes one such record and builds the device information from its
 * instance id and registry keys. Resources come from the registry's resource list, or from PCI
 * configuration space when that list cannot be read. On systems flagged as translating addresses,
 * the parsed raw resources are finally swapped for the translated ones from the PnP manager's
 * resource map. Registry lists from either source pass through _OxaParseResourceList, which resets
 * the resource and interrupt fields before filling them.
 */
#include "sdk/oxa/src/winnt_wdm/library/winhwbus_i.h"

#include <cstdio>
#include <cstring>

#include "host/devicetree.h"
#include "host/errors.h"
#include "host/registry.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr std::uint32_t kIdSize = 256;
constexpr std::uint32_t kCompatibleIdsSize = 256;
constexpr std::uint32_t kValueNameSize = 256;
constexpr char kResourceMapKey[] = "Hardware\\Resourcemap\\PnP Manager\\PnpManager";

OXA_STATUS Error(std::uint32_t code, const char* text) {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, code, text);
}
// Doubles as a signal inside this code: _OxaFillDeviceStructure compares a status with this value
// to decide whether to retry with a larger buffer, so the code must stay distinct from the other
// failures.
OXA_STATUS NotEnoughSpace() { return Error(0x0002, "Not enough space"); }
OXA_STATUS IoFailure() { return Error(0x8002, "IO Failure"); }
OXA_STATUS AllocationFailed() { return Error(0x2013, "Resource allocation failed"); }
OXA_STATUS ResourceUnavailable() { return Error(0x2014, "Resource is unavailable"); }

// Assembles the value byte by byte, so p needs no alignment and the result does not depend on the
// host's byte order: 78 56 34 12 gives 0x12345678.
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

// Reads a value of an open key into buffer; *size in: capacity, out: the value's size.
std::uint32_t ReadValue(host::RegistryKeyHandle key, const char* name, void* buffer, std::uint32_t* size) {
  std::uint32_t type = 0;
  return host::RegQueryValueEx(key, name, &type, buffer, size);
}

// Walks the resource map's values named like a raw list ("…NTPNP….Raw") and
// calls visit with each one's base name (without ".Raw"); visit returns
// false to stop the walk.
template <typename Visit>
void WalkResourceMap(host::RegistryKeyHandle key, Visit visit) {
  // The index runs over all values of the key, not just the matching ones; the walk ends when the
  // enumeration reports an error or visit returns false.
  for (std::uint32_t index = 0;; ++index) {
    char name[kValueNameSize + 1] = {};
    std::uint32_t name_size = sizeof name;
    const std::uint32_t result = host::RegEnumValue(key, index, name, &name_size, nullptr, nullptr, nullptr);
    if (result != host::kErrorSuccess && result != host::kErrorMoreData) return;
    // The ".Translated" twin of a list lacks "Raw" in its name and is passed over, so a device's
    // pair of lists is visited once, through its raw half.
    if (std::strstr(name, "NTPNP") != nullptr && std::strstr(name, "Raw") != nullptr) {
      char* dot = nullptr;
      // Searches backwards for the last dot, because earlier parts of the name may hold dots too.
      // "\Device\NTPNP_PCI0001.Raw" is cut to "\Device\NTPNP_PCI0001", to which the callers append
      // the suffix they need.
      for (std::size_t i = std::strlen(name); i > 1; --i) {
        if (name[i - 1] == '.') {
          dot = &name[i - 1];
          break;
        }
      }
      if (dot != nullptr) {
        *dot = '\0';
        if (!visit(name)) return;
      }
    }
    if (result != host::kErrorSuccess) return;
  }
}

// Reads "<base>.<suffix>" of the resource map into buffer and parses it into record.
bool ReadMapList(host::RegistryKeyHandle key, const char* base, const char* suffix, std::uint8_t* buffer,
                 OXA_DEVICE_INFO* record) {
  // The base has at most 255 characters once its dot is cut off, so the 16 extra bytes leave room
  // for ".Translated" (11 characters) and the terminator.
  char name[kValueNameSize + 16];
  std::snprintf(name, sizeof name, "%s.%s", base, suffix);
  // buffer must hold OXA_RESOURCE_MAP_VALUE_SIZE bytes. A larger value makes the read fail, and
  // the callers then go on to the next device.
  std::uint32_t size = OXA_RESOURCE_MAP_VALUE_SIZE;
  if (ReadValue(key, name, buffer, &size) != host::kErrorSuccess) return false;
  (void)_OxaParseResourceList(record, buffer, size);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Device tree scan.

OXA_STATUS _OxaScanForDevices(OXA_DEVICE_LOCATION* locations, std::uint32_t* count) {
  // Works in two passes: with locations null it only counts, reports the number in *count and
  // returns the "Not enough space" status; with an array, *count is the capacity going in and the
  // number of filled entries coming out. When no device is found the status stays
  // OXA_INVALID_PARAMETER.
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering _OxaScanForDevices\n");
  if (count == nullptr) {
    OxaDebugPrint(OXA_DEBUG_ENTRY, "Exiting _OxaScanForDevices\n");
    return OXA_INVALID_PARAMETER;
  }
  const std::uint32_t capacity = *count;
  *count = 0;
  OXA_STATUS status = OXA_INVALID_PARAMETER;
  host::DeviceInfoSet set =
      host::SetupDiGetClassDevs(nullptr, "PCI", host::kDigcfPresent | host::kDigcfAllClasses);
  if (set == host::kInvalidDeviceInfoSet) {
    OxaDebugPrint(OXA_DEBUG_ENTRY, "Exiting _OxaScanForDevices\n");
    return status;
  }
  host::DeviceInfoData data{};
  // The setup API checks this size field to recognise the structure version, so it must be set
  // before the first enumeration call.
  data.size = sizeof data;
  for (std::uint32_t index = 0; host::SetupDiEnumDeviceInfo(set, index, &data); ++index) {
    char id[kIdSize] = {};
    if (!host::SetupDiGetDeviceInstanceId(set, &data, id, sizeof id, nullptr)) continue;
    // The counting pass does not look at the location text, so its number can exceed what the
    // filling pass stores, but it is enough as a capacity if the device tree has not changed in
    // between.
    if (locations == nullptr) {
      ++*count;
      status = NotEnoughSpace();
      continue;
    }
    // Tested only when a further device exists, so an exactly fitting array still succeeds. With
    // capacity 2 and 3 devices, two entries are filled, *count is 2 and the status is "Not enough
    // space".
    if (*count >= capacity) {
      status = NotEnoughSpace();
      break;
    }
    OXA_DEVICE_LOCATION* entry = &locations[*count];
    const std::size_t length = std::strlen(id);
    // Drops the enumerator prefix "PCI\" (4 characters); the fixed offsets and registry paths in
    // _OxaFillDeviceStructure rely on the id starting at "VEN_".
    if (length > 4) std::strncpy(entry->InstanceId, id + 4, OXA_DEVICE_INSTANCE_ID_SIZE - 1);
    char text[kIdSize] = {};
    std::uint32_t type = 0;
    // A device without location text has no usable address. *count is not advanced, so the next
    // device overwrites the same slot. The zeroed buffer and the reduced size keep the text
    // terminated.
    if (!host::SetupDiGetDeviceRegistryProperty(set, &data, host::kSpdrpLocationInformation, &type, text,
                                                sizeof text - 1, nullptr))
      continue;
    _OxaParseLocationInformation(text, entry);
    entry->FormMarker = OXA_DEVICE_LOCATION_MARKER;
    ++*count;
    status = OXA_SUCCESS;
  }
  host::SetupDiDestroyDeviceInfoList(set);
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Exiting _OxaScanForDevices\n");
  return status;
}

// ---------------------------------------------------------------------------
// Device information from the registry.

OXA_STATUS _OxaFillDeviceStructure(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* info) {
  if (location == nullptr || info == nullptr) return OXA_INVALID_PARAMETER;
  const char* id = location->InstanceId;
  // location must not lie inside info: this clears info before the instance id is copied out of
  // location.
  std::memset(info, 0, sizeof *info);
  info->Marker = OXA_DEVICE_INFO_MARKER;
  // One byte longer than the id field and zeroed, so the text is terminated even when the id fills
  // its whole field.
  char padded[OXA_DEVICE_INSTANCE_ID_SIZE + 1] = {};
  std::memcpy(padded, id, OXA_DEVICE_INSTANCE_ID_SIZE);
  // The ids sit at fixed offsets in "VEN_vvvv&DEV_dddd&SUBSYS_ssssmmmm&REV_rr": vendor at 4,
  // device at 13, subsystem at 25, subsystem vendor at 29 and revision at 38. An id of another
  // shape gives wrong numbers, not an error.
  info->VendorId = static_cast<std::uint16_t>(_OxaHexTextToValue(padded + 4, 4));
  info->DeviceId = static_cast<std::uint16_t>(_OxaHexTextToValue(padded + 13, 4));
  info->SubsystemId = static_cast<std::uint16_t>(_OxaHexTextToValue(padded + 25, 4));
  info->SubsystemVendorId = static_cast<std::uint16_t>(_OxaHexTextToValue(padded + 29, 4));
  info->Revision = static_cast<std::uint8_t>(_OxaHexTextToValue(padded + 38, 2));
  OXA_STATUS status = IoFailure();

  char key_path[OXA_DEVICE_INSTANCE_ID_SIZE + 64];
  std::snprintf(key_path, sizeof key_path, "System\\CurrentControlSet\\Enum\\PCI\\%s", padded);
  host::RegistryKeyHandle key = nullptr;
  std::uint32_t error = host::RegOpenKeyEx(host::RegistryHive::kLocalMachine, key_path, host::kKeyRead, &key);
  if (error != host::kErrorSuccess) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "_OxaFillDeviceStructure: Fallback for WCOS\n");
    std::snprintf(key_path, sizeof key_path, "Devices\\CurrentControlSet\\Enum\\PCI\\%s", padded);
    error = host::RegOpenKeyEx(host::RegistryHive::kLocalMachine, key_path, host::kKeyRead, &key);
    if (error != host::kErrorSuccess) {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER,
                    "_OxaFillDeviceStructure: Register open failed: %#x, KeyToOpen = %s, PrimaryKey = %s\n", error,
                    key_path, padded);
      return IoFailure();
    }
  }

  char compatible[kCompatibleIdsSize] = {};
  std::uint32_t compatible_size = sizeof compatible;
  // A missing or oversized value is no failure; the class fields then keep the zeros from the
  // clearing above.
  if (ReadValue(key, "CompatibleIDs", compatible, &compatible_size) == host::kErrorSuccess)
    _OxaParseClassCode(info, compatible, compatible_size < kCompatibleIdsSize ? compatible_size : kCompatibleIdsSize);

  std::uint32_t size = OXA_RESOURCE_LIST_FIRST_SIZE;
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(size, __FILE__, __LINE__));
  if (buffer == nullptr) {
    status = AllocationFailed();
  } else {
    status = _OxaReadResourceList(info, padded, buffer, &size);
    // The failed read has left the needed size in size, so one retry with a buffer of that size is
    // normally enough. If the retry fails as well, the configuration space path below takes over.
    if (status == NotEnoughSpace()) {
      OxaFreeMemory(buffer, __FILE__, __LINE__);
      buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(size, __FILE__, __LINE__));
      status = buffer == nullptr ? AllocationFailed() : _OxaReadResourceList(info, padded, buffer, &size);
    }
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Unable to read PCI resources from OS, use PCI Config Space instead\n");
    // Preset to all ones, which is also what PCI returns for an absent function. The configuration
    // space is used only if the first register reads as something else; otherwise the error status
    // stays.
    std::uint32_t dword0 = 0xFFFFFFFFu;
    (void)OxaReadPciConfig32(location, 0, &dword0);
    if (dword0 != 0xFFFFFFFFu) status = _OxaFillDeviceInfoFromConfigSpace(location, info);
  } else {
    status = _OxaParseResourceList(info, buffer, size);
  }
  // Lack of resources does not fail the call: the ids and the class are still useful, so the
  // caller gets success with a resource count of zero.
  if (status != OXA_SUCCESS) {
    status = OXA_SUCCESS;
    info->ResourceCount = 0;
  } else if (_OxaIsTranslatedResourceSystemFlag() && _OxaGetTranslatedResources(info) == OXA_SUCCESS) {
    // Reached only after the raw resources were replaced by translated ones. When the map has no
    // match, info keeps the resources parsed before and the status is still success.
    const std::uint32_t word = location->LocationWord;
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Resources for device %04x%04x at %d/%d/%d:\n", info->VendorId,
                  info->DeviceId, static_cast<int>(OxaLocationBus(word)), static_cast<int>(OxaLocationDevice(word)),
                  static_cast<int>(OxaLocationFunction(word)));
    for (std::uint32_t i = 0; i < info->ResourceCount && i < OXA_DEVICE_RESOURCE_COUNT; ++i) {
      const std::uint64_t base = info->Resources[i].Base;
      OxaDebugPrint(OXA_DEBUG_OS_LAYER, "  Resource %d: %08X'%08X\n", static_cast<int>(i),
                    static_cast<std::uint32_t>(base >> 32), static_cast<std::uint32_t>(base));
    }
  }
  std::memcpy(&info->Location, location, sizeof info->Location);
  host::RegCloseKey(key);
  OxaFreeMemory(buffer, __FILE__, __LINE__);
  return status;
}

OXA_STATUS _OxaReadResourceList(OXA_DEVICE_INFO* info, const char* instance_id, void* buffer, std::uint32_t* size) {
  if (info == nullptr || instance_id == nullptr || buffer == nullptr || size == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = IoFailure();
  // Becomes 1 only when the list comes from AllocConfig, so a caller can tell the current
  // assignment from the boot configuration.
  info->AllocatedConfiguration = 0;
  // The first query may overwrite *size, so the capacity is kept to restore it before the second
  // query.
  const std::uint32_t capacity = *size;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  char key_path[OXA_DEVICE_INSTANCE_ID_SIZE + 64];
  host::RegistryKeyHandle key = nullptr;
  std::snprintf(key_path, sizeof key_path, "System\\CurrentControlSet\\Enum\\PCI\\%s\\Control", instance_id);
  if (host::RegOpenKeyEx(host::RegistryHive::kLocalMachine, key_path, host::kKeyRead, &key) == host::kErrorSuccess) {
    bytes[0] = 0;
    const std::uint32_t result = ReadValue(key, "AllocConfig", buffer, size);
    if (result == host::kErrorMoreData) {
      status = NotEnoughSpace();
    } else if (result == host::kErrorSuccess) {
      status = OXA_SUCCESS;
      info->AllocatedConfiguration = 1;
    }
    host::RegCloseKey(key);
  }
  // BootConfig is only a substitute for an unreadable AllocConfig. An AllocConfig that is merely
  // too large must return here, with its needed size still in *size, so that the caller can retry
  // for it.
  if (info->AllocatedConfiguration == 1 || status == NotEnoughSpace()) return status;
  std::snprintf(key_path, sizeof key_path, "System\\CurrentControlSet\\Enum\\PCI\\%s\\LogConf", instance_id);
  if (host::RegOpenKeyEx(host::RegistryHive::kLocalMachine, key_path, host::kKeyRead, &key) == host::kErrorSuccess) {
    *size = capacity;
    bytes[0] = 0;
    const std::uint32_t result = ReadValue(key, "BootConfig", buffer, size);
    if (result == host::kErrorMoreData) status = NotEnoughSpace();
    else if (result == host::kErrorSuccess) status = OXA_SUCCESS;
    host::RegCloseKey(key);
  }
  return status;
}

// Walks a CM_RESOURCE_LIST: a count, then full descriptors, each a header with its number of
// partial descriptors at offset 12, followed by those descriptors. Ports and memory ranges go to
// Resources in list order; only type and base are kept, not the length.
OXA_STATUS _OxaParseResourceList(OXA_DEVICE_INFO* info, const void* list, std::uint32_t size) {
  if (info == nullptr) return OXA_INVALID_PARAMETER;
  std::memset(info->Resources, 0, sizeof info->Resources);
  info->ResourceCount = 0;
  info->InterruptPresent = 0;
  info->InterruptLine = 0;
  info->InterruptVector = 0;
  info->InterruptLevel = 0;
  info->InterruptAffinity = 0;
  // A missing or very short list counts as a device without resources, not as an error; the fields
  // are already reset at this point.
  if (list == nullptr || size < 4) return OXA_SUCCESS;
  const auto* bytes = static_cast<const std::uint8_t*>(list);
  const std::uint32_t full_count = Le32(bytes);
  std::uint32_t at = 4;
  // Every read stays within the value read: a list claiming more descriptors
  // than it holds ends where the data ends.
  for (std::uint32_t f = 0; f < full_count && at + OXA_CM_FULL_DESCRIPTOR_HEADER_SIZE <= size; ++f) {
    const std::uint32_t partial_count = Le32(bytes + at + 12);
    at += OXA_CM_FULL_DESCRIPTOR_HEADER_SIZE;
    for (std::uint32_t p = 0; p < partial_count && at + OXA_CM_PARTIAL_DESCRIPTOR_SIZE <= size; ++p) {
      const std::uint8_t* d = bytes + at;
      // Advanced before the switch, so descriptors of kinds that are not handled are stepped over
      // as well.
      at += OXA_CM_PARTIAL_DESCRIPTOR_SIZE;
      switch (d[0]) {
        case OXA_CM_RESOURCE_PORT:
        case OXA_CM_RESOURCE_MEMORY:
          // Ranges beyond the array are dropped, but the walk goes on so that an interrupt
          // descriptor further back is still found.
          if (info->ResourceCount < OXA_DEVICE_RESOURCE_COUNT) {
            OXA_DEVICE_RESOURCE& r = info->Resources[info->ResourceCount++];
            r.Type = d[0] == OXA_CM_RESOURCE_PORT ? OXA_RESOURCE_IO : OXA_RESOURCE_MEMORY;
            r.Base = Le64(d + 4);
          }
          break;
        case OXA_CM_RESOURCE_INTERRUPT:
          // With several interrupt descriptors the last one wins, as each overwrites these fields.
          // The line is set to the vector, not to a separate value.
          info->InterruptLevel = Le32(d + 4);
          info->InterruptVector = Le32(d + 8);
          info->InterruptAffinity = Le32(d + 12);
          info->InterruptLine = info->InterruptVector;
          info->InterruptPresent = 1;
          info->Reserved1 = 0;
          info->Reserved2 = 0;
          break;
        default:
          break;
      }
    }
  }
  return OXA_SUCCESS;
}

void _OxaParseClassCode(OXA_DEVICE_INFO* info, const char* text, std::uint32_t length) {
  if (info == nullptr) return;
  info->Class = 0;
  info->SubClass = 0;
  if (text == nullptr || length < 7) return;
  // CompatibleIDs holds several strings separated by nulls, so the search runs by length and does
  // not stop at a null. The first "CC_" decides: "PCI\CC_0200" gives class 0x02 and subclass 0x00.
  // The bound asks for one character after the four digits, which the string's terminator
  // supplies.
  for (std::uint32_t i = 0; i + 8 <= length; ++i) {
    if (text[i] == 'C' && text[i + 1] == 'C' && text[i + 2] == '_') {
      info->Class = _OxaHexTextToValue(text + i + 3, 2);
      info->SubClass = static_cast<std::uint8_t>(_OxaHexTextToValue(text + i + 5, 2));
      return;
    }
  }
}

void _OxaParseLocationInformation(const char* text, OXA_DEVICE_LOCATION* location) {
  if (text == nullptr || location == nullptr) return;
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "LocationInformation from registry = '%s'\n", text);
  std::uint32_t numbers[4] = {};
  std::uint32_t runs = 0;
  // Collects up to four runs of digits and ignores the words between them, so the result does not
  // depend on the language of the text, only on the order of its numbers.
  for (const char* p = text; *p != '\0' && runs < 4;) {
    if (!_OxaIsDecimalDigit(*p)) {
      ++p;
      continue;
    }
    std::uint32_t value = 0;
    while (_OxaIsDecimalDigit(*p)) value = value * 10 + static_cast<std::uint32_t>(*p++ - '0');
    numbers[runs++] = value;
  }
  std::uint32_t word = location->LocationWord;
  const std::uint32_t* bdf = numbers;
  // Four numbers mean that a segment comes before bus, device and function; with fewer, the
  // segment is cleared. "PCI bus 3, device 4, function 1" gives 3 | 4 << 8 | 1 << 13 = 0x2403;
  // with a leading segment 2 it becomes 0x02002403.
  if (runs == 4) {
    word = (word & ~OXA_LOCATION_SEGMENT_MASK) | (numbers[0] & 0xFF) << 24;
    bdf = numbers + 1;
    runs = 3;
  } else {
    word &= ~OXA_LOCATION_SEGMENT_MASK;
  }
  // Each field is replaced only if its number was found; otherwise the bits already in the word
  // remain.
  if (runs >= 1) word = (word & ~OXA_LOCATION_BUS_MASK) | (bdf[0] & 0xFF);
  if (runs >= 2) word = (word & ~OXA_LOCATION_DEVICE_MASK) | (bdf[1] & 0x1F) << 8;
  if (runs >= 3) word = (word & ~OXA_LOCATION_FUNCTION_MASK) | (bdf[2] & 0x7) << 13;
  location->LocationWord = word;
}

// Looks for one device whose raw and translated lists differ, which shows that bus addresses are
// not the addresses the processor uses. A failed allocation or an unreadable map gives FALSE, the
// same answer as a system without translation.
BOOLEAN _OxaIsTranslatedResourceSystem() {
  auto* raw_buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(OXA_RESOURCE_MAP_VALUE_SIZE, __FILE__, __LINE__));
  auto* translated_buffer =
      static_cast<std::uint8_t*>(OxaAllocateMemory(OXA_RESOURCE_MAP_VALUE_SIZE, __FILE__, __LINE__));
  auto* raw = static_cast<OXA_DEVICE_INFO*>(OxaAllocateMemory(sizeof(OXA_DEVICE_INFO), __FILE__, __LINE__));
  auto* translated = static_cast<OXA_DEVICE_INFO*>(OxaAllocateMemory(sizeof(OXA_DEVICE_INFO), __FILE__, __LINE__));
  BOOLEAN answer = FALSE;
  host::RegistryKeyHandle key = nullptr;
  if (raw_buffer != nullptr && translated_buffer != nullptr && raw != nullptr && translated != nullptr &&
      host::RegOpenKeyEx(host::RegistryHive::kLocalMachine, kResourceMapKey, host::kKeyRead, &key) ==
          host::kErrorSuccess) {
    WalkResourceMap(key, [&](const char* base) {
      // A device with only one readable list proves nothing, so the walk moves on to the next.
      if (!ReadMapList(key, base, "Raw", raw_buffer, raw)) return true;
      if (!ReadMapList(key, base, "Translated", translated_buffer, translated)) return true;
      if (!_OxaAreResourcesEqual(raw, translated)) {
        answer = TRUE;
        return false;
      }
      return true;
    });
    host::RegCloseKey(key);
  }
  OxaFreeMemory(raw_buffer, __FILE__, __LINE__);
  OxaFreeMemory(translated_buffer, __FILE__, __LINE__);
  OxaFreeMemory(raw, __FILE__, __LINE__);
  OxaFreeMemory(translated, __FILE__, __LINE__);
  return answer;
}

// Compares base addresses without regard to their order, together with the interrupt vector; types
// are not compared. Bases {A, B} and {B, A} are equal under the same vector. If neither side has
// resources, the loop does not run and the answer is TRUE.
BOOLEAN _OxaAreResourcesEqual(const OXA_DEVICE_INFO* a, const OXA_DEVICE_INFO* b) {
  if (a == nullptr || b == nullptr) return FALSE;
  if (a->ResourceCount > OXA_DEVICE_RESOURCE_COUNT || a->ResourceCount != b->ResourceCount) return FALSE;
  for (std::uint32_t i = 0; i < a->ResourceCount; ++i) {
    std::uint32_t j = 0;
    bool found = false;
    // A differing vector keeps this loop from running at all, so the first resource counts as not
    // found and the records as different.
    for (; j < b->ResourceCount && a->InterruptVector == b->InterruptVector; ++j) {
      if (b->Resources[j].Base == a->Resources[i].Base) {
        found = true;
        break;
      }
    }
    if (!found) {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Resources differ Raw=%d, Trans=%d, Resource=%x\n", static_cast<int>(i),
                    static_cast<int>(j), static_cast<unsigned>(a->Resources[i].Base));
      return FALSE;
    }
  }
  return TRUE;
}

// Uses the resources already in info as the search key: it finds the raw list equal to them and
// overwrites info from the translated list of the same base name. info must therefore hold raw
// values on entry, and it stays unchanged unless success is returned.
OXA_STATUS _OxaGetTranslatedResources(OXA_DEVICE_INFO* info) {
  OXA_STATUS status = ResourceUnavailable();
  if (info == nullptr) return status;
  auto* raw_buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(OXA_RESOURCE_MAP_VALUE_SIZE, __FILE__, __LINE__));
  auto* translated_buffer =
      static_cast<std::uint8_t*>(OxaAllocateMemory(OXA_RESOURCE_MAP_VALUE_SIZE, __FILE__, __LINE__));
  auto* scratch = static_cast<OXA_DEVICE_INFO*>(OxaAllocateMemory(sizeof(OXA_DEVICE_INFO), __FILE__, __LINE__));
  host::RegistryKeyHandle key = nullptr;
  if (raw_buffer != nullptr && translated_buffer != nullptr && scratch != nullptr &&
      host::RegOpenKeyEx(host::RegistryHive::kLocalMachine, kResourceMapKey, host::kKeyRead, &key) ==
          host::kErrorSuccess) {
    WalkResourceMap(key, [&](const char* base) {
      // scratch is not cleared here; the parser behind this call sets the fields that the
      // comparison reads.
      if (!ReadMapList(key, base, "Raw", raw_buffer, scratch)) return true;
      if (!_OxaAreResourcesEqual(scratch, info)) return true;
      char name[kValueNameSize + 16];
      std::snprintf(name, sizeof name, "%s.Translated", base);
      std::uint32_t size = OXA_RESOURCE_MAP_VALUE_SIZE;
      if (ReadValue(key, name, translated_buffer, &size) == host::kErrorSuccess) {
        OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Found a matching translated resource. Filling\n");
        (void)_OxaParseResourceList(info, translated_buffer, size);
        status = OXA_SUCCESS;
      }
      // The first matching raw list ends the search even if its translated twin could not be read;
      // the status then remains "Resource is unavailable".
      return false;
    });
    host::RegCloseKey(key);
  }
  OxaFreeMemory(raw_buffer, __FILE__, __LINE__);
  OxaFreeMemory(translated_buffer, __FILE__, __LINE__);
  OxaFreeMemory(scratch, __FILE__, __LINE__);
  return status;
}

// Reads exactly count characters and does not stop at a terminator, so the caller must provide
// that many. A character that is not a hex digit counts as 0 in its place: "1G2B" gives 0x102B.
std::uint32_t _OxaHexTextToValue(const char* text, std::uint32_t count) {
  if (text == nullptr) return 0;
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const char c = text[i];
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
    const std::uint32_t shift = 4 * (count - 1 - i);
    // Shifting a 32-bit value by 32 or more is undefined, so with more than 8 characters the
    // leading ones are dropped and the last 8 count.
    if (shift < 32) value += digit << shift;
  }
  return value;
}

std::uint32_t _OxaDigitTextToValue(const char* text, std::uint32_t count) {
  if (text == nullptr) return 0;
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < count; ++i)
    if (_OxaIsDecimalDigit(text[i]) && 4 * (count - 1 - i) < 32)
      value += static_cast<std::uint32_t>(text[i] - '0') << (4 * (count - 1 - i));
  return value;
}

std::uint32_t _OxaWideTextToNarrow(const std::uint16_t* wide, char* narrow, std::uint32_t count) {
  if (wide == nullptr || narrow == nullptr) return 0;
  std::uint32_t n = 0;
  for (; n < count && wide[n] != 0; ++n) narrow[n] = static_cast<char>(wide[n] >> 8);
  // Written behind the last copied character, so narrow needs room for count + 1 characters. If
  // either pointer is null, nothing is written, not even the terminator.
  narrow[n] = '\0';
  return n;
}

BOOLEAN _OxaIsDecimalDigit(char c) { return c >= '0' && c <= '9' ? TRUE : FALSE; }
