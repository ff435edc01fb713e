// Module 3 entries: the 10G family claims every function whose ids give a
// 10G MAC type (virtual functions included) and opens physical functions
// through the family's own open routine.
#include "sdk/oxa/adapters/module3/module3.h"


#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_virt.h"
#include "sdk/oxa/src/brandingtables.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Answers the questions put to a device module for the 10G family: does it support a location or a
// set of ids, which branding text and MAC type belong to it, and how is its adapter opened.
// Physical functions are judged by their PCI header image, read from the device or built from ids,
// which the family's own classifier then checks. Virtual functions are judged by the module number
// in their location instead. Opening and the branding lookup by location run the support test
// first, and the table at the end collects the entries. The code keeps no state between calls.
constexpr OXA_MODULE_NUMBER kModuleNumber = 3;
constexpr const char kSource[] = "module3.cpp";
constexpr OXA_STATUS kNoWorkBuffer = 0xC86A4002;

// Reads the configuration header image of a location.
OXA_STATUS ReadHeader(const OXA_DEVICE_LOCATION* location, std::uint8_t* header) {
  // Fills the image one 32-bit read at a time and stops at the first failure, so after an error
  // the rest of the image is unwritten and must not be used. The buffer must hold four bytes for
  // each of the OXA_PCI_HEADER_DWORDS reads.
  for (std::uint32_t dword = 0; dword < OXA_PCI_HEADER_DWORDS; ++dword) {
    std::uint32_t value = 0;
    const OXA_STATUS status = _OxaDriverReadPciConfig32(location, dword, &value);
    if (status != OXA_SUCCESS) return status;
    // Stores the low byte first, whatever the host's byte order, because PCI configuration space
    // is little-endian: 0x12345678 read as dword 2 gives header[8] = 0x78 up to header[11] = 0x12.
    for (std::uint32_t b = 0; b < 4; ++b) header[dword * 4 + b] = static_cast<std::uint8_t>(value >> (8 * b));
  }
  return OXA_SUCCESS;
}

}  // namespace

BOOLEAN _OxaModule3IsLocationSupported(OXA_DEVICE_LOCATION* location) {
  // Has to come first, since the virtual-function branch reads through the pointer. The entries
  // that call this test get their null check from here.
  if (location == nullptr) return FALSE;
  // A virtual-function location names its module itself.
  if (_OxaVarnIsVirtualFunction(location)) return location->VirtualFunction.ModuleNumber == kModuleNumber;
  std::uint8_t header[OXA_PCI_HEADER_IMAGE_SIZE] = {};
  // A failed configuration read counts as "not supported"; the read's own status is lost to the
  // caller.
  if (ReadHeader(location, header) != OXA_SUCCESS) return FALSE;
  return _OxaVarnIsDeviceSupported(header);
}

BOOLEAN _OxaModule3IsDeviceIdSupported(OXA_PCI_IDS* ids) {
  if (ids == nullptr) return FALSE;
  // Builds a header image from the ids so that both support tests share one classifier and cannot
  // drift apart. Bytes that no id covers stay zero.
  std::uint8_t header[OXA_PCI_HEADER_IMAGE_SIZE] = {};
  // Writes a 16-bit field low byte first, the layout ReadHeader produces: 0x5CFF becomes 0xFF at
  // the offset and 0x5C after it.
  auto put16 = [&header](std::uint32_t at, std::uint16_t value) {
    header[at] = static_cast<std::uint8_t>(value);
    header[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  put16(OXA_PCI_HEADER_VENDOR_ID, ids->VendorId);
  put16(OXA_PCI_HEADER_DEVICE_ID, ids->DeviceId);
  put16(OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID, ids->SubsystemVendorId);
  put16(OXA_PCI_HEADER_SUBSYSTEM_ID, ids->SubsystemId);
  header[OXA_PCI_HEADER_REVISION_ID] = static_cast<std::uint8_t>(ids->RevisionId);
  return _OxaVarnIsDeviceSupported(header);
}

OXA_STATUS _OxaModule3InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  // Also turns away a null location and a virtual function that names another module, so neither
  // open routine below sees them.
  if (!_OxaModule3IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  if (_OxaVarnIsVirtualFunction(location)) return _OxaVarnVirtInitializeAdapter(location, device_info, handle, init_flags);
  return _OxaVarnInitializeAdapter(location, device_info, handle, init_flags);
}

OXA_STATUS _OxaModule3GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length) {
  if (!_OxaModule3IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Held in a local so that the data pointer and size passed on stay valid until the lookup
  // returns.
  const auto table = _OxaGetModuleBrandingTable(kModuleNumber);
  return _OxaGetBrandingStringFromTable(location, buffer, length, table.data(),
                                        static_cast<std::uint32_t>(table.size()));
}

OXA_STATUS _OxaModule3GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length) {
  const auto table = _OxaGetModuleBrandingTable(kModuleNumber);
  return _OxaGetBrandingStringByIdsFromTable(ids, buffer, length, table.data(),
                                             static_cast<std::uint32_t>(table.size()));
}

BOOLEAN _OxaModule3IsModuleEnabled() { return TRUE; }

std::uint32_t _OxaModule3GetModuleSignature() { return OXA_MODULE3_SIGNATURE; }

OXA_STATUS _OxaModule3Reserved(std::uint64_t first, std::uint64_t second) {
  (void)first;
  (void)second;
  return OXA_SUCCESS;
}

// Forwards directly, without the support test that the open and branding entries make first.
OXA_STATUS _OxaModule3GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info) {
  return _OxaVarnVirtGetDeviceInformation(location, device_info);
}

OXA_STATUS _OxaModule3GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type) {
  if (location == nullptr || mac_type == nullptr) return OXA_INVALID_PARAMETER;
  auto* header = static_cast<std::uint8_t*>(OxaAllocateMemory(OXA_PCI_HEADER_IMAGE_SIZE, kSource, __LINE__));
  // On this return and on the parameter error above, *mac_type is left untouched; after a failed
  // header read it is set to 0.
  if (header == nullptr) return kNoWorkBuffer;
  const OXA_STATUS status = ReadHeader(location, header);
  *mac_type = status == OXA_SUCCESS ? _OxaVarnGetMacTypeFromPci(header) : 0;
  // Reached after a good and a failed read alike, so the work buffer is released on both paths;
  // the status was saved before.
  OxaFreeMemory(header, kSource, __LINE__);
  return status;
}

BOOLEAN _OxaModule3IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location) {
  // No device of this family is in the special range.
  (void)location;
  return FALSE;
}

// Filled by position, so the order must follow the members of OXA_MODULE_ENTRIES. The first and
// last functions have the same signature, so the compiler would not notice if those two were
// swapped.
const OXA_MODULE_ENTRIES _OxaModule3Entries = {
    _OxaModule3IsLocationSupported,
    _OxaModule3IsDeviceIdSupported,
    _OxaModule3InitializeAdapter,
    _OxaModule3GetBrandingStringByLocation,
    _OxaModule3GetBrandingStringByIds,
    _OxaModule3IsModuleEnabled,
    _OxaModule3GetModuleSignature,
    _OxaModule3Reserved,
    _OxaModule3GetVirtualDeviceInformation,
    _OxaModule3GetMacTypeFromLocation,
    _OxaModule3IsDeviceIdInSpecialRange,
};
