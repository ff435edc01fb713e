// Module 6 entries: the switch-controller family claims the PEPs (physical
// functions) and virtual functions whose ids give a MAC type and opens them
// through the family's own open routine.
#include "sdk/oxa/adapters/module6/module6.h"

#include <cstring>

#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/src/brandingtables.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Each entry point first turns a PCI location or a set of PCI ids into a configuration header
// image, then lets the family code decide from those bytes. For a location the image is read from
// the device dword by dword; for bare ids it is built with only the id fields filled in. Opening
// an adapter and naming it by location both pass the location check before they go on. The
// remaining entries give fixed answers, and the table at the end gathers all of them for the
// caller.
constexpr OXA_MODULE_NUMBER kSwivModuleNumber = 6;
constexpr const char kSwivModuleSource[] = "module6.cpp";
// Returned when the header buffer can't be allocated, which keeps that case apart from a failed
// configuration read.
constexpr OXA_STATUS kSwivNoWorkBuffer = 0xC86A4002;

// Reads the configuration header image of a location.
OXA_STATUS ReadHeader(const OXA_DEVICE_LOCATION* location, std::uint8_t* header) {
  // The driver call takes a dword index, not a byte offset, so header must have room for four
  // bytes per index. The first failed read ends the loop and leaves the later bytes as the caller
  // had them.
  for (std::uint32_t dword = 0; dword < OXA_PCI_HEADER_DWORDS; ++dword) {
    std::uint32_t value = 0;
    const OXA_STATUS status = _OxaDriverReadPciConfig32(location, dword, &value);
    if (status != OXA_SUCCESS) return status;
    // Bytes are stored lowest first, as in PCI configuration space, whatever the host's byte
    // order: 0x12345678 read at dword 2 puts 0x78 in header[8] and 0x12 in header[11].
    for (std::uint32_t b = 0; b < 4; ++b) header[dword * 4 + b] = static_cast<std::uint8_t>(value >> (8 * b));
  }
  return OXA_SUCCESS;
}

}  // namespace

// A null location or a failed configuration read gives FALSE, just as a foreign device does, so
// callers can't tell these cases apart.
BOOLEAN _OxaModule6IsLocationSupported(OXA_DEVICE_LOCATION* location) {
  if (location == nullptr) return FALSE;
  std::uint8_t header[OXA_PCI_HEADER_IMAGE_SIZE] = {};
  if (ReadHeader(location, header) != OXA_SUCCESS) return FALSE;
  return _OxaSwivIsDeviceSupported(header);
}

// Answers without touching hardware. Header fields other than the five ids stay zero, so the
// family check can rely only on those ids here.
BOOLEAN _OxaModule6IsDeviceIdSupported(OXA_PCI_IDS* ids) {
  if (ids == nullptr) return FALSE;
  std::uint8_t header[OXA_PCI_HEADER_IMAGE_SIZE] = {};
  // Writes low byte first to match the layout ReadHeader produces; 0x1234 becomes 0x34 followed by
  // 0x12.
  auto put16 = [&header](std::uint32_t at, std::uint16_t value) {
    header[at] = static_cast<std::uint8_t>(value);
    header[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  put16(OXA_PCI_HEADER_VENDOR_ID, ids->VendorId);
  put16(OXA_PCI_HEADER_DEVICE_ID, ids->DeviceId);
  put16(OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID, ids->SubsystemVendorId);
  put16(OXA_PCI_HEADER_SUBSYSTEM_ID, ids->SubsystemId);
  header[OXA_PCI_HEADER_REVISION_ID] = static_cast<std::uint8_t>(ids->RevisionId);
  return _OxaSwivIsDeviceSupported(header);
}

OXA_STATUS _OxaModule6InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  // A null or unreadable location also ends here with the wrong-module status. The other arguments
  // are passed on unchecked.
  if (!_OxaModule6IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  return _OxaSwivInitializeAdapter(location, device_info, handle, init_flags);
}

OXA_STATUS _OxaModule6GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length) {
  if (!_OxaModule6IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  const auto table = _OxaGetModuleBrandingTable(kSwivModuleNumber);
  return _OxaGetBrandingStringFromTable(location, buffer, length, table.data(),
                                        static_cast<std::uint32_t>(table.size()));
}

// Works from the ids and the branding table alone, with no check that the family supports the
// device; ids without a table entry give OXA_INVALID_PARAMETER and leave buffer and length
// untouched.
OXA_STATUS _OxaModule6GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length) {
  if (ids == nullptr || buffer == nullptr || length == nullptr) return OXA_INVALID_PARAMETER;
  const auto table = _OxaGetModuleBrandingTable(kSwivModuleNumber);
  std::uint32_t name_length = 0;
  const char* name = _OxaFindBrandingName(ids, &name_length, table.data(),
                                          static_cast<std::uint32_t>(table.size()));
  if (name == nullptr) return OXA_INVALID_PARAMETER;
  // The name is cut to the buffer and the buffer's last byte always ends it;
  // a buffer with no room for the terminator is reported too small.
  const std::uint32_t size = *length;
  // For a 10-character name, size 11 copies 10 and ends it at buffer[10]. Size 10 also copies 10,
  // but the last one is then overwritten by the terminator, leaving 9. Size 0 writes nothing, so
  // it can be used to ask for the length.
  if (size != 0) {
    const std::uint32_t copied = name_length < size ? name_length : size;
    std::memcpy(buffer, name, copied);
    if (copied < size) buffer[copied] = '\0';
    buffer[size - 1] = '\0';
  }
  *length = name_length;
  // Equality counts as too small because name_length leaves out the terminator.
  return size <= name_length ? OXA_STATUS_BUFFER_TOO_SMALL : OXA_SUCCESS;
}

BOOLEAN _OxaModule6IsModuleEnabled() { return TRUE; }

std::uint32_t _OxaModule6GetModuleSignature() { return OXA_MODULE6_SIGNATURE; }

OXA_STATUS _OxaModule6Reserved(std::uint64_t first, std::uint64_t second) {
  (void)first;
  (void)second;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule6GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info) {
  // The family's virtual functions are PCI functions of their own: nothing
  // is written.
  (void)location;
  (void)device_info;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule6GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type) {
  if (location == nullptr || mac_type == nullptr) return OXA_INVALID_PARAMETER;
  // The buffer isn't cleared, so its bytes may be used only after ReadHeader succeeds. If the
  // allocation fails, *mac_type is left unwritten; after a failed read it is set to 0.
  auto* header = static_cast<std::uint8_t*>(OxaAllocateMemory(OXA_PCI_HEADER_IMAGE_SIZE, kSwivModuleSource, __LINE__));
  if (header == nullptr) return kSwivNoWorkBuffer;
  const OXA_STATUS status = ReadHeader(location, header);
  *mac_type = status == OXA_SUCCESS ? _OxaSwivGetMacTypeFromPci(header) : 0;
  OxaFreeMemory(header, kSwivModuleSource, __LINE__);
  return status;
}

BOOLEAN _OxaModule6IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location) {
  // No device of this family is in the special range.
  (void)location;
  return FALSE;
}

// The initializers are positional, so their order must follow the fields of OXA_MODULE_ENTRIES.
// The location-supported and special-range entries share a signature, and swapping them would
// still compile.
const OXA_MODULE_ENTRIES _OxaModule6Entries = {
    _OxaModule6IsLocationSupported,
    _OxaModule6IsDeviceIdSupported,
    _OxaModule6InitializeAdapter,
    _OxaModule6GetBrandingStringByLocation,
    _OxaModule6GetBrandingStringByIds,
    _OxaModule6IsModuleEnabled,
    _OxaModule6GetModuleSignature,
    _OxaModule6Reserved,
    _OxaModule6GetVirtualDeviceInformation,
    _OxaModule6GetMacTypeFromLocation,
    _OxaModule6IsDeviceIdInSpecialRange,
};
