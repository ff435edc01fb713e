// Module 0 entries: the 1G family claims every function whose ids give a 1G
// MAC id (the generic function stays unclaimed) and opens physical
// functions through the family's own open routine.
#include "sdk/oxa/adapters/module0/module0.h"


#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_virt.h"
#include "sdk/oxa/src/brandingtables.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr OXA_MODULE_NUMBER kModuleNumber = 0;
// Source tag handed with the line number to both the allocation and the release of the header
// buffers.
constexpr const char kSource[] = "module0.cpp";
// Returned when _OxaModule0GetMacTypeFromLocation cannot allocate its header buffer; the support
// check answers FALSE in the same situation.
constexpr OXA_STATUS kNoWorkBuffer = 0xC86A4002;

// Reads the configuration header image of a location.
OXA_STATUS ReadHeader(const OXA_DEVICE_LOCATION* location, std::uint8_t* header) {
  // The configuration space is read by dword index, not byte offset, and the caller's buffer must
  // hold four bytes for each dword. The first failing read ends the loop and leaves the header
  // partly filled, so callers use it only on success.
  for (std::uint32_t dword = 0; dword < OXA_PCI_HEADER_DWORDS; ++dword) {
    std::uint32_t value = 0;
    const OXA_STATUS status = _OxaDriverReadPciConfig32(location, dword, &value);
    if (status != OXA_SUCCESS) return status;
    // Bytes are stored lowest first, as PCI configuration space orders them. A first dword whose
    // upper half is device id 0x1A80 puts 0x80 in byte 2 and 0x1A in byte 3.
    for (std::uint32_t b = 0; b < 4; ++b) header[dword * 4 + b] = static_cast<std::uint8_t>(value >> (8 * b));
  }
  return OXA_SUCCESS;
}

// The mark is examined only once the location is known to be in OS-instance form. The pointer must
// not be null; both callers test it first.
bool IsVirtualFunctionForm(const OXA_DEVICE_LOCATION* location) {
  return OxaIsOsInstanceLocation(location) &&
         location->VirtualFunction.VirtualFunctionMark == OXA_VIRTUAL_FUNCTION_MARK;
}

}  // namespace

BOOLEAN _OxaTolvaIsVirtualFunction(const OXA_DEVICE_LOCATION* location) {
  return location != nullptr && IsVirtualFunctionForm(location) ? TRUE : FALSE;
}

// Decides whether this module claims a location. A virtual-function location is settled by its
// module number alone, without a header; otherwise a header image is obtained and judged by the
// family's id check. A null location, a failed allocation and a failed read all answer FALSE, so a
// caller cannot tell them from a foreign device.
BOOLEAN _OxaModule0IsLocationSupported(OXA_DEVICE_LOCATION* location) {
  if (location == nullptr) return FALSE;
  // A virtual-function location names its module itself.
  if (IsVirtualFunctionForm(location)) return location->VirtualFunction.ModuleNumber == kModuleNumber;
  auto* header = static_cast<std::uint8_t*>(OxaAllocateMemory(OXA_PCI_HEADER_IMAGE_SIZE, kSource, __LINE__));
  if (header == nullptr) return FALSE;
  OXA_STATUS status = OXA_SUCCESS;
  // An OS-instance location gets its header rebuilt from the device information, while other
  // locations are read directly from configuration space. Both branches fill the same image, so
  // one id check serves both.
  if (OxaIsOsInstanceLocation(location)) {
    OXA_DEVICE_INFO info{};
    status = OxaGetDeviceInformation(location, &info);
    if (status == OXA_SUCCESS) status = OxaConvertDeviceInfoToPciHeader(&info, header);
  } else {
    status = ReadHeader(location, header);
  }
  // The header is judged only when it was filled completely; the buffer is released afterwards on
  // success and failure alike.
  const BOOLEAN supported = status == OXA_SUCCESS ? _OxaTolvaIsDeviceSupported(header) : FALSE;
  OxaFreeMemory(header, kSource, __LINE__);
  return supported;
}

// Answers for bare ids without touching a device, by placing them in an otherwise zero header
// image so that the same check as for a real location applies. Only the vendor, device, subsystem
// and revision fields carry data, and the revision is cut to its low 8 bits.
BOOLEAN _OxaModule0IsDeviceIdSupported(OXA_PCI_IDS* ids) {
  if (ids == nullptr) return FALSE;
  std::uint8_t header[OXA_PCI_HEADER_IMAGE_SIZE] = {};
  // Writes low byte first to match the layout ReadHeader produces: 0x1A80 becomes 0x80, then 0x1A.
  auto put16 = [&header](std::uint32_t at, std::uint16_t value) {
    header[at] = static_cast<std::uint8_t>(value);
    header[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  put16(OXA_PCI_HEADER_VENDOR_ID, ids->VendorId);
  put16(OXA_PCI_HEADER_DEVICE_ID, ids->DeviceId);
  put16(OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID, ids->SubsystemVendorId);
  put16(OXA_PCI_HEADER_SUBSYSTEM_ID, ids->SubsystemId);
  header[OXA_PCI_HEADER_REVISION_ID] = static_cast<std::uint8_t>(ids->RevisionId);
  return _OxaTolvaIsDeviceSupported(header);
}

// The support check comes first, so a null location or a virtual function naming another module is
// refused before either open routine runs.
OXA_STATUS _OxaModule0InitializeAdapter(OXA_DEVICE_LOCATION* location,
                                         OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  if (!_OxaModule0IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  // Virtual functions are opened through their parent by the VF module.
  if (_OxaTolvaIsVirtualFunction(location))
    return _OxaTolvaVirtInitializeAdapter(location, device_info, handle, init_flags);
  return _OxaTolvaInitializeAdapter(location, device_info, handle, init_flags);
}

// Unlike the lookup by ids below, this one first confirms that the module claims the location,
// which can involve reading the device.
OXA_STATUS _OxaModule0GetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                   std::uint32_t* length) {
  if (!_OxaModule0IsLocationSupported(location)) return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  const auto table = _OxaGetModuleBrandingTable(kModuleNumber);
  return _OxaGetBrandingStringFromTable(location, buffer, length, table.data(),
                                        static_cast<std::uint32_t>(table.size()));
}

// The ids go straight to the table lookup; they are not checked against the family first.
OXA_STATUS _OxaModule0GetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer,
                                              std::uint32_t* length) {
  const auto table = _OxaGetModuleBrandingTable(kModuleNumber);
  return _OxaGetBrandingStringByIdsFromTable(ids, buffer, length, table.data(),
                                             static_cast<std::uint32_t>(table.size()));
}

BOOLEAN _OxaModule0IsModuleEnabled() { return TRUE; }

std::uint32_t _OxaModule0GetModuleSignature() { return OXA_MODULE0_SIGNATURE; }

OXA_STATUS _OxaModule0Reserved(std::uint64_t first, std::uint64_t second) {
  (void)first;
  (void)second;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaModule0GetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                   OXA_DEVICE_INFO* device_info) {
  return _OxaTolvaVirtGetDeviceInformation(location, device_info);
}

// Reads the header through configuration space and derives the MAC id from it. With valid pointers
// the output is cleared before anything can fail, so it is 0 on a failed allocation or read; a
// null argument returns before any write.
OXA_STATUS _OxaModule0GetMacTypeFromLocation(OXA_DEVICE_LOCATION* location,
                                              std::uint64_t* mac_type) {
  if (location == nullptr || mac_type == nullptr) return OXA_INVALID_PARAMETER;
  *mac_type = 0;
  auto* header = static_cast<std::uint8_t*>(OxaAllocateMemory(OXA_PCI_HEADER_IMAGE_SIZE, kSource, __LINE__));
  if (header == nullptr) return kNoWorkBuffer;
  const OXA_STATUS status = ReadHeader(location, header);
  if (status == OXA_SUCCESS) *mac_type = _OxaTolvaGetMacIdFromPci(header, nullptr);
  OxaFreeMemory(header, kSource, __LINE__);
  return status;
}

BOOLEAN _OxaModule0IsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location) {
  // No device of this family is in the special range.
  (void)location;
  return FALSE;
}

// Filled by position, so the order must follow the members of OXA_MODULE_ENTRIES. The first and
// last entries have the same signature, and swapping them would still compile.
const OXA_MODULE_ENTRIES _OxaModule0Entries = {
    _OxaModule0IsLocationSupported,
    _OxaModule0IsDeviceIdSupported,
    _OxaModule0InitializeAdapter,
    _OxaModule0GetBrandingStringByLocation,
    _OxaModule0GetBrandingStringByIds,
    _OxaModule0IsModuleEnabled,
    _OxaModule0GetModuleSignature,
    _OxaModule0Reserved,
    _OxaModule0GetVirtualDeviceInformation,
    _OxaModule0GetMacTypeFromLocation,
    _OxaModule0IsDeviceIdInSpecialRange,
};
