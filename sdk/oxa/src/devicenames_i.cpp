// Product, flash and physical-layer names; firmware state; mPHY modes, AltRAM,
// sideband registers and UDP tunnels.
#include "sdk/oxa/src/devicenames_i.h"

#include <cstring>

#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashparts.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/pciexp_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/windevice_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {
// Turns device identity into readable names and carries per-adapter requests to the routines in an
// adapter's operation table. Name lookups reduce a location, id set or mask to a table row, copy
// the text into the caller's buffer and report the text's length through the same pointer that
// brought the buffer's size. The firmware, OTP, thermal, mPHY, AltRAM, sideband and tunnel calls
// check what they can here, then hand the handle, an arguments-valid flag and the arguments to a
// forwarding template. OTP and AltRAM calls first query presence, size or current content, because
// range and one-way-bit rules depend on those answers.
constexpr const char kSourceFile[] = "devicenames_i";

// Shared marker for an adapter with no flash: OxaGetFlashPartNameById answers it, and
// OxaGetFlashName recognises it to put a placeholder text in the buffer.
constexpr OXA_STATUS kFlashDoesNotExist = 0xC86A200D;
// A failed firmware query is logged under both flags, while a successful one carries the entry
// flag alone.
constexpr std::uint32_t kFirmwareFailureMask = OXA_DEBUG_INVALID_HANDLE | OXA_DEBUG_ENTRY;

// Answers of the groups whose invalid handle gives 1.
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kHandleOneAnswers = {
    OXA_INVALID_PARAMETER, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};

// Copies name into a buffer of size bytes, cut to fit and always terminated;
// answers 0 when it fitted whole, 0xC86A0002 when it was cut. A null buffer
// only asks for the length and always answers 0.
OXA_STATUS CopyName(char* buffer, std::uint32_t size, const char* name, std::uint32_t length) {
  // Tested before size, so a null buffer gives 0 even with size 0.
  if (buffer == nullptr) return OXA_SUCCESS;
  // Without this exit, size - 1 below would wrap to 0xFFFFFFFF and the copy would run past the
  // buffer.
  if (size == 0) return OXA_STATUS_BUFFER_TOO_SMALL;
  // length leaves out the terminator, so a name as long as the buffer does not fit. With length 9
  // and size 9, 8 characters are copied, the terminator goes to index 8 and the answer is too
  // small; with size 10 all 9 are copied.
  const std::uint32_t copied = length < size ? length : size - 1;
  std::memcpy(buffer, name, copied);
  buffer[copied] = '\0';
  return length < size ? OXA_SUCCESS : OXA_STATUS_BUFFER_TOO_SMALL;
}

// Counts characters without the terminator, so a caller that sizes a buffer from a reported length
// must add one byte.
std::uint32_t NameLength(const char* name) { return static_cast<std::uint32_t>(std::strlen(name)); }

// Ids of the function at a location: from its device information for a
// location in operating-system instance form, otherwise from the first 16
// dwords of its configuration header (both apply a forced device id). Ids that
// cannot be had stay 0, which selects the table's default row.
void ReadIdsOfLocation(OXA_DEVICE_LOCATION* location, OXA_PCI_IDS* ids) {
  *ids = {};
  // The two forms need different sources: an operating-system instance is looked up through its
  // device information, while any other location is read directly from configuration space.
  if (OxaIsOsInstanceLocation(location)) {
    auto* info = static_cast<OXA_DEVICE_INFO*>(
        OxaAllocateMemory(sizeof(OXA_DEVICE_INFO), kSourceFile, __LINE__));
    // The ids were zeroed on entry, so leaving here is the same as finding no ids; the caller gets
    // no error.
    if (info == nullptr) return;
    if (OxaGetDeviceInformation(location, info) == OXA_SUCCESS) {
      ids->VendorId = info->VendorId;
      ids->DeviceId = info->DeviceId;
      ids->SubsystemVendorId = info->SubsystemVendorId;
      ids->SubsystemId = info->SubsystemId;
      ids->RevisionId = info->Revision;
    }
    // Reached whether the query succeeded or failed, so the block is released on both paths.
    OxaFreeMemory(info, kSourceFile, __LINE__);
    return;
  }
  // Sixteen dwords are 64 bytes, the standard PCI configuration header, which holds every id
  // needed here.
  std::uint32_t header[16] = {};
  if (OxaReadPciConfigSpace(location, header, 16) != OXA_SUCCESS) return;
  // Dword 0 holds the vendor id in its low half and the device id in its high half: 0x12345678
  // gives vendor 0x5678 and device 0x1234.
  ids->VendorId = static_cast<std::uint16_t>(header[0]);
  ids->DeviceId = static_cast<std::uint16_t>(header[0] >> 16);
  // Dword 2 keeps the revision in its lowest byte with the class code above it, so the mask is
  // needed to drop the class bits.
  ids->RevisionId = static_cast<std::uint16_t>(header[2] & 0xFF);
  // Dword 11 is byte offset 0x2C, with the subsystem vendor id in the low half and the subsystem
  // id in the high half.
  ids->SubsystemVendorId = static_cast<std::uint16_t>(header[11]);
  ids->SubsystemId = static_cast<std::uint16_t>(header[11] >> 16);
}

// JEDEC ids with which no flash answered the identification.
constexpr std::uint16_t kNoFlashIds[] = {0x0000, 0x9090, 0x9292, 0xE700, 0xFFFF};

// One row pairs a complete mask with its text; mask is compared as a whole value and not tested
// bit by bit.
struct PhysicalLayerName {
  std::uint64_t mask;
  const char* name;
};

// Combinations need their own rows because nothing joins single names together. Mask 0x3 has a row
// for its pair, but 0x6 has none, although 0x2 and 0x4 do. The last two masks lie above bit 31, so
// the field must stay 64 bits wide.
constexpr PhysicalLayerName kPhysicalLayerNames[] = {
    {0x0, "Unknown"},
    {0x1, "10GBase-T"},
    {0x2, "1000Base-T"},
    {0x3, "10GBase-T / 1000Base-T"},
    {0x4, "100Base-TX"},
    {0x7, "10GBase-T / 1000Base-T / 100Base-TX"},
    {0x8, "SFP Plus CU"},
    {0x10, "10GBase-LR"},
    {0x20, "10GBase-LRM"},
    {0x40, "10GBase-SR"},
    {0x80, "10GBase-KX4"},
    {0x100, "10GBase-CX4"},
    {0x200, "1000Base-KX"},
    {0x280, "10GBase-KX4 / 1000Base-KX"},
    {0x400, "1000Base-BX"},
    {0x800, "10GBase-KR"},
    {0x880, "10GBase-KR / 10GBase-KX4"},
    {0xA80, "10GBase-KR / 10GBase-KX4 / 1000Base-KX"},
    {0x1000, "10GBase-XAUI"},
    {0x2000, "SFP Plus Active DA"},
    {0x4000, "40GBase-KR4"},
    {0x8000, "40GBase-CR4"},
    {0x10000, "10GBase-CR1"},
    {0x20000, "40GBase-SR4"},
    {0x40000, "40GBase-LR4"},
    {0x80000, "20GBase-KR2"},
    {0x100000, "1GBase-SGMII"},
    {0x200000, "10GBase-XFI"},
    {0x400000, "10GBase-SFI"},
    {0x800000, "40GBase-XLAUI"},
    {0x1000000, "40GBase-XLPPI"},
    {0x2000000, "25GBase-KR"},
    {0x4000000, "25GBase-CR"},
    {0x8000000, "25GBase-SR"},
    {0x10000000, "25GBase-LR"},
    {0x20000000, "10Base-T"},
    {0x40000000, "2.5GBASE-KX"},
    {0x80000000, "1000Base-SX"},
    {0x100000000, "2.5GBase-T"},
    {0x200000000, "5GBase-T"},
};

// The supported physical layers of the port; 0 when they cannot be had.
std::uint64_t SupportedPhysicalLayers(OXA_ADAPTER_HANDLE handle) {
  // A failed query and a port that reports no layers both come out as 0, which the name table
  // shows as "Unknown".
  std::uint64_t mask = 0;
  if (OxaGetSupportedPhysicalLayers(handle, &mask) != OXA_SUCCESS) return 0;
  return mask;
}

// TRUE when the adapter is the model whose EEPROM selects its second product name.
bool IsSecondVariant(OXA_ADAPTER_HANDLE handle, const OXA_ADAPTER_STRUCTURE& record) {
  const OXA_PCI_IDS& model = OXA_BRANDING_VARIANT_MODEL_IDS;
  // All four ids must match before anything else is looked at, so other models never cause the
  // EEPROM read below.
  if (record.VendorId != model.VendorId || record.DeviceId != model.DeviceId ||
      record.SubsystemVendorId != model.SubsystemVendorId ||
      record.SubsystemId != model.SubsystemId) {
    return false;
  }
  // The adapter's initialisation flag is a second gate, also tested before the EEPROM is touched.
  if ((record.InitFlags & OXA_BRANDING_VARIANT_INIT_FLAG) == 0) return false;
  std::uint16_t word = 0;
  // An unreadable EEPROM keeps the first name.
  if (OxaReadEeprom16(handle, OXA_BRANDING_VARIANT_EEPROM_WORD, &word) != OXA_SUCCESS) return false;
  // The sense is inverted: a clear bit selects the second name and a set bit keeps the first.
  return (word & OXA_BRANDING_VARIANT_EEPROM_BIT) == 0;
}

// Replaces a missing description with an empty text, because the result is passed to a %s
// conversion, which must not receive null.
const char* StatusText(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}

// Logs the outcome of a firmware query: what names the query ("version" ...),
// full_stop ends the success line with "." where that line has one.
void LogFirmwareQuery(OXA_STATUS status, const char* what, const char* full_stop) {
  // The status is only reported here; callers return it unchanged after logging.
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFirmwareFailureMask, "Firmware %s read failed with status code %d: %s\n", what,
                  static_cast<int>(status), StatusText(status));
  } else {
    OxaDebugPrint(OXA_DEBUG_ENTRY, "Firmware %s read successfully%s\n", what, full_stop);
  }
}

// The AltRAM size, 0 when it cannot be read.
std::uint32_t AltRamSizeOrZero(OXA_ADAPTER_HANDLE handle) {
  // A size of 0 makes address < size false for every unsigned address, so the AltRAM accessors
  // treat a failed size query as a bad argument and need no separate error path.
  std::uint32_t size = 0;
  if (OxaGetAltRamSize(handle, &size) != OXA_SUCCESS) return 0;
  return size;
}
}  // namespace

// ---------------------------------------------------------------------------
// Product names.

const char* _OxaFindBrandingName(const OXA_PCI_IDS* ids, std::uint32_t* length,
                                 const OXA_BRANDING_ENTRY* table, std::uint32_t rows) {
  // Null is the answer only for unusable input; with a table of at least one row some row is
  // always chosen.
  if (ids == nullptr || table == nullptr || rows == 0) return nullptr;
  // The last row is the default and stays chosen when no row matches, so new rows must go before
  // it.
  const OXA_BRANDING_ENTRY* found = &table[rows - 1];
  // Only the low byte of the revision takes part in the comparison.
  const auto revision = static_cast<std::uint8_t>(ids->RevisionId & 0xFF);
  // The first match wins. A row with wildcards must therefore stand after the more specific rows
  // for the same device, or it would hide them.
  for (std::uint32_t index = 0; index < rows; ++index) {
    const OXA_BRANDING_ENTRY& row = table[index];
    if (row.VendorId != ids->VendorId || row.DeviceId != ids->DeviceId) continue;
    // A row passes on either its wildcard value or an exact match; the two subsystem tests below
    // follow the same pattern independently of each other.
    if (row.RevisionId != OXA_BRANDING_ANY_REVISION && row.RevisionId != revision) continue;
    if (row.SubsystemVendorId != OXA_BRANDING_ANY_SUBSYSTEM &&
        row.SubsystemVendorId != ids->SubsystemVendorId) {
      continue;
    }
    if (row.SubsystemId != OXA_BRANDING_ANY_SUBSYSTEM && row.SubsystemId != ids->SubsystemId) {
      continue;
    }
    found = &row;
    break;
  }
  // The length is optional, and it is also set when the default row was used.
  if (length != nullptr) *length = NameLength(found->ProductName);
  return found->ProductName;
}

// Unlike the location form, this one takes ids the caller already has and reads no hardware. On
// return length holds the full name's length even when the text was cut.
OXA_STATUS _OxaGetBrandingStringByIdsFromTable(OXA_PCI_IDS* ids, char* buffer, std::uint32_t* length,
                                               const OXA_BRANDING_ENTRY* table, std::uint32_t rows) {
  if (ids == nullptr || buffer == nullptr || length == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t name_length = 0;
  const char* name = _OxaFindBrandingName(ids, &name_length, table, rows);
  if (name == nullptr) return OXA_INVALID_PARAMETER;
  // The name is cut to the buffer and the buffer's last byte always ends it;
  // a buffer with no room for the terminator is reported too small, so a cut
  // name never passes for the whole one.
  const std::uint32_t size = *length;
  // With size 0 nothing may be written, and size - 1 would wrap; the call still reports the length
  // and answers too small.
  if (size != 0) {
    // Up to size characters are copied and the last byte is then overwritten. A 5-character name
    // in a 5-byte buffer ends as 4 characters and a terminator; in a 6-byte buffer all 5 stay and
    // index 5 ends the text.
    const std::uint32_t copied = name_length < size ? name_length : size;
    std::memcpy(buffer, name, copied);
    if (copied < size) buffer[copied] = '\0';
    buffer[size - 1] = '\0';
  }
  *length = name_length;
  // Equality counts as too small because the terminator needs a byte of its own.
  return size <= name_length ? OXA_STATUS_BUFFER_TOO_SMALL : OXA_SUCCESS;
}

// Finds the ids first and then searches the given table. A null buffer is refused, so a caller
// that only wants the length passes a real pointer with size 0, gets the too-small answer and
// reads the length.
OXA_STATUS _OxaGetBrandingStringFromTable(OXA_DEVICE_LOCATION* location, char* buffer,
                                          std::uint32_t* length, const OXA_BRANDING_ENTRY* table,
                                          std::uint32_t rows) {
  if (location == nullptr || buffer == nullptr || length == nullptr || table == nullptr ||
      rows == 0) {
    return OXA_INVALID_PARAMETER;
  }
  OXA_PCI_IDS ids{};
  // No status comes back from this step, so a device that cannot be read still receives a name and
  // not an error.
  ReadIdsOfLocation(location, &ids);
  std::uint32_t name_length = 0;
  const char* name = _OxaFindBrandingName(&ids, &name_length, table, rows);
  // The size must be read from length before the next statement replaces it with the name's
  // length.
  const OXA_STATUS status = CopyName(buffer, *length, name, name_length);
  *length = name_length;
  return status;
}

OXA_STATUS OxaGetBrandingStringFromLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                            std::uint32_t* length) {
  if (location == nullptr || buffer == nullptr || length == nullptr) return OXA_INVALID_PARAMETER;
  OXA_MODULE_NUMBER module = 0;
  // A module that recognises the device supplies the name itself; the generic table serves only
  // devices that no module claims.
  if (_OxaFindModuleForLocation(location, &module)) {
    return _OxaModuleGetBrandingStringByLocation(location, buffer, length, module);
  }
  const auto table = _OxaGetGenericBrandingTable();
  return _OxaGetBrandingStringFromTable(location, buffer, length, table.data(),
                                        static_cast<std::uint32_t>(table.size()));
}

// Makes the same choice between module and generic table as the location form, but works from ids
// alone and so needs no access to the device.
OXA_STATUS OxaGetBrandingStringFromIds(OXA_PCI_IDS* ids, char* buffer, std::uint32_t* length) {
  if (ids == nullptr || buffer == nullptr || length == nullptr) return OXA_INVALID_PARAMETER;
  OXA_MODULE_NUMBER module = 0;
  if (_OxaFindModuleForDeviceIds(ids, &module)) {
    return _OxaModuleGetBrandingStringByIds(ids, buffer, length, module);
  }
  const auto table = _OxaGetGenericBrandingTable();
  std::uint32_t name_length = 0;
  const char* name = _OxaFindBrandingName(ids, &name_length, table.data(),
                                          static_cast<std::uint32_t>(table.size()));
  // CopyName consumes the caller's size here, before length is overwritten with the full name
  // length.
  const OXA_STATUS status = CopyName(buffer, *length, name, name_length);
  *length = name_length;
  return status;
}

OXA_STATUS OxaGetBrandingStringFromPciHeader(const void* header, char* buffer,
                                             std::uint32_t* length) {
  if (header == nullptr || buffer == nullptr || length == nullptr) return OXA_INVALID_PARAMETER;
  OXA_DEVICE_LOCATION location{};
  // The header only serves to find a location; the name is then looked up from that location. If
  // no location is found, that status is returned and neither buffer nor length has been changed
  // here.
  const OXA_STATUS status = OxaGetLocationFromDeviceIds(header, &location);
  if (status != OXA_SUCCESS) return status;
  return OxaGetBrandingStringFromLocation(&location, buffer, length);
}

// Adds no check of its own and leaves the handling of null arguments to the routine it calls.
OXA_STATUS OxaGetAdapterConnectionName(const OXA_DEVICE_LOCATION* location, char* buffer,
                                       std::uint32_t* length) {
  return _OxaGetAdapterConnectionName(location, buffer, length);
}

OXA_STATUS OxaGetAdapterBrandingString(OXA_ADAPTER_HANDLE handle, char* buffer,
                                       std::uint32_t* length) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || length == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t size = *length;   // the lookup replaces it with the name's length
  // Writes the ordinary name first, which the second variant's name later overwrites. A null
  // buffer is refused inside this call, so the code below can rely on a real one.
  const OXA_STATUS status = OxaGetBrandingStringFromLocation(&record->DeviceLocation, buffer, length);
  if (status != OXA_SUCCESS) return status;
  // Tested only after the ordinary lookup has succeeded; for every other adapter the name already
  // in the buffer is final.
  if (!IsSecondVariant(handle, *record)) return OXA_SUCCESS;

  const std::uint32_t name_length = NameLength(OXA_BRANDING_VARIANT_NAME);
  // This only logs. The copy below still runs, cuts the name and gives the too-small answer, while
  // length reports what the full name needs.
  if (name_length >= size) {
    OxaDebugPrint(OXA_DEBUG_INVALID_HANDLE,
                  "OxaGetAdapterBrandingString: Buffer is too small (%d>=%d)\n",
                  static_cast<int>(name_length), static_cast<int>(size));
  }
  // Uses the saved size, because length now holds the ordinary name's length and no longer the
  // buffer's capacity.
  const OXA_STATUS copied = CopyName(buffer, size, OXA_BRANDING_VARIANT_NAME, name_length);
  *length = name_length;
  return copied;
}

// ---------------------------------------------------------------------------
// Flash and physical-layer names.

OXA_STATUS OxaGetFlashPartNameById(std::uint16_t id, const char** name) {
  // Cleared before any exit, so a caller never reads a stale pointer after the no-flash answer.
  // The name pointer itself may be null when only the status matters.
  if (name != nullptr) *name = nullptr;
  // These ids must be caught before the table lookup, which would otherwise give them the generic
  // part's name.
  for (const std::uint16_t none : kNoFlashIds) {
    if (id == none) return kFlashDoesNotExist;
  }
  const OXA_FLASH_PART_ENTRY* row = nullptr;
  // The lookup takes the id by pointer, so it works on a local copy.
  std::uint16_t looked_up = id;
  (void)_OxaFindFlashPart(&looked_up, &row);   // an unknown id gives the generic row
  if (name != nullptr && row != nullptr) *name = row->name;
  return OXA_SUCCESS;
}

// Tries the family's own routine first, then the identified part in the adapter record, then a
// lookup by id.
OXA_STATUS OxaGetFlashName(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t* length) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (length == nullptr) return OXA_INVALID_PARAMETER;

  // The caller's buffer size, whatever a family that has no name left in length.
  const std::uint32_t size = *length;
  // A null entry and a routine that answers not implemented are treated alike: both fall through
  // to the common path. Any other answer, including an error, is final.
  const auto routine = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashName>(record->Operations);
  if (routine != nullptr) {
    const OXA_STATUS status = routine(handle, buffer, length);
    if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;
  }

  std::uint16_t id = 0;
  // The id query must succeed before the record's flash information is used.
  OXA_STATUS status = OxaGetFlashId(handle, &id);
  const char* name = nullptr;
  if (status == OXA_SUCCESS) {
    // An identified part's recorded name takes precedence over the table lookup by id.
    if (record->FlashInfo.Identified != 0) {
      name = record->FlashInfo.AppliedPart.name;
      // An identified part without a name is reported as no flash, so null never reaches the
      // length count from this branch.
      status = name != nullptr ? OXA_SUCCESS : kFlashDoesNotExist;
    } else {
      status = OxaGetFlashPartNameById(id, &name);
    }
  }
  // The id query, a nameless identified part and the id lookup can all lead here, and all three
  // get the same placeholder.
  if (status == kFlashDoesNotExist) {
    static constexpr char kNoFlash[] = "No FLASH";
    *length = size;
    (void)CopyName(buffer, size, kNoFlash, NameLength(kNoFlash));
    // The copy's result is ignored, so the no-flash answer stands even when the placeholder was
    // cut. Unlike on the success path, length then holds the caller's buffer size, not the text's
    // length.
    return kFlashDoesNotExist;
  }
  // Other failures leave through here before anything is copied, because no name was obtained.
  if (status != OXA_SUCCESS) return status;
  const std::uint32_t name_length = NameLength(name);
  status = CopyName(buffer, size, name, name_length);
  *length = name_length;
  return status;
}

// Needs an exact match: 0x7 finds its three-speed row, while 0x6 matches nothing and gives "None".
// That differs from mask 0, which has a row and gives "Unknown".
const char* _OxaGetPhysicalLayerNameFromMask(std::uint64_t mask) {
  for (const PhysicalLayerName& row : kPhysicalLayerNames) {
    if (row.mask == mask) return row.name;
  }
  return "None";
}

// Does not check the handle itself. If the layer query fails the mask is 0, so the caller receives
// "Unknown" with a normal copy status. A null buffer is allowed and returns just the length.
OXA_STATUS OxaGetPhysicalLayerName(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t* length) {
  if (length == nullptr) return OXA_INVALID_PARAMETER;
  const char* name = _OxaGetPhysicalLayerNameFromMask(SupportedPhysicalLayers(handle));
  const std::uint32_t name_length = NameLength(name);
  const OXA_STATUS status = CopyName(buffer, *length, name, name_length);
  *length = name_length;
  return status;
}

// ---------------------------------------------------------------------------
// Firmware state.

OXA_STATUS OxaGetFirmwareVersion(OXA_ADAPTER_HANDLE handle, char* version) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetFirmwareVersion>(
      handle, kSourceFile, __LINE__, version != nullptr, version);
  LogFirmwareQuery(status, "version", "");
  return status;
}

// A null pointer is not answered here but turned into the forwarding call's arguments-valid flag,
// so that failure is logged like any other.
OXA_STATUS OxaGetFirmwareStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* firmware_status) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetFirmwareStatus>(
      handle, kSourceFile, __LINE__, firmware_status != nullptr, firmware_status);
  LogFirmwareQuery(status, "status", ".");
  return status;
}

// Follows the same path as the status query: forward, log the outcome, return the status
// unchanged.
OXA_STATUS OxaGetFirmwareRecoveryMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetFirmwareRecoveryMode>(
      handle, kSourceFile, __LINE__, mode != nullptr, mode);
  LogFirmwareQuery(status, "recovery mode", ".");
  return status;
}

// ---------------------------------------------------------------------------
// OTP memory and thermal data.

namespace {
// The closing line of an OTP function whose answer is not 0.
OXA_STATUS OtpResult(OXA_STATUS status) {
  // OTP functions call one another and each passes its own result through here, so one low-level
  // failure can be logged once per level on its way up.
  if (status != OXA_SUCCESS) {
    const char* text = OxaGetStatusCodeDescription(status);
    OxaDebugPrint(OXA_DEBUG_EEPROM, "%08x - %s\n", static_cast<unsigned>(status),
                  text != nullptr ? text : "");
  }
  return status;
}

// 0 with the OTP present; 0xC86A0005 when it is not; a failing query's status.
OXA_STATUS RequireOtp(OXA_ADAPTER_HANDLE handle) {
  BOOLEAN available = FALSE;
  const OXA_STATUS status = OxaIsOtpAvailable(handle, &available);
  // A failed query keeps its own status, so callers can tell it from an OTP that is known to be
  // absent.
  if (status != OXA_SUCCESS) return status;
  return available == TRUE ? OXA_SUCCESS : OXA_STATUS_FEATURE_NOT_ENABLED;
}

// Lock entries that cover the whole OTP (none when the family gave no block size).
std::uint32_t LockBlockCount(const OXA_OTP_INFO& info) {
  // Guards the division; the resulting count of 0 makes any lock buffer length acceptable in the
  // bulk functions.
  if (info.AccessUnitsPerLockBit == 0) return 0;
  // With 4096 access units and 32 units per lock bit, 128 entries are needed.
  return info.SizeInAccessUnits / info.AccessUnitsPerLockBit;
}

// Argument rule of the bulk functions: data and its length, and the lock
// buffer and its length together or not at all.
bool BulkArgumentsValid(const std::uint8_t* data, const std::uint32_t* data_length,
                        const std::uint8_t* locks, const std::uint32_t* lock_length) {
  // Comparing the two null tests accepts both pointers present or both null and refuses one
  // without the other. Data and its length are mandatory.
  return data != nullptr && data_length != nullptr && (locks == nullptr) == (lock_length == nullptr);
}
}  // namespace

// Takes no further argument, so the arguments-valid flag is simply true.
OXA_STATUS OxaDetectOtp(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaDetectOtp function\n");
  return OtpResult(_OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::DetectOtp>(
      kHandleOneAnswers, handle, kSourceFile, __LINE__, true));
}

// The base of the presence rule: RequireOtp and OxaGetOtpInfoStructure both rely on its answer.
OXA_STATUS OxaIsOtpAvailable(OXA_ADAPTER_HANDLE handle, BOOLEAN* available) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaIsOtpAvailable function\n");
  return OtpResult(_OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsOtpAvailable>(
      kHandleOneAnswers, handle, kSourceFile, __LINE__, available != nullptr, available));
}

// Supplies the limit for the offset checks and for the bulk buffer checks below.
OXA_STATUS OxaGetOtpSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaGetOtpSize function\n");
  return OtpResult(_OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetOtpSize>(
      kHandleOneAnswers, handle, kSourceFile, __LINE__, size != nullptr, size));
}

OXA_STATUS OxaGetOtpInfoStructure(OXA_ADAPTER_HANDLE handle, OXA_OTP_INFO* info) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaGetOtpInfoStructure function\n");
  // The record itself is needed, not just a valid handle, because the information comes from the
  // copy stored in it and not from a family routine.
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || info == nullptr) return OtpResult(OXA_INVALID_PARAMETER);
  BOOLEAN available = FALSE;
  const OXA_STATUS status = OxaIsOtpAvailable(handle, &available);
  if (status != OXA_SUCCESS || available != TRUE) return OtpResult(status);
  *info = record->OtpInfo;
  return OXA_SUCCESS;
}

OXA_STATUS OxaReadOtp32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaReadOtp32 function\n");
  // Offsets are byte offsets of 32-bit words, so 0, 4 and 8 pass while 6 is refused before the
  // device is asked anything.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__) || value == nullptr ||
      offset % 4 != 0) {
    return OtpResult(OXA_INVALID_PARAMETER);
  }
  // Presence is settled before size, so an absent OTP is reported as not enabled and not as a bad
  // offset.
  OXA_STATUS status = RequireOtp(handle);
  if (status != OXA_SUCCESS) return OtpResult(status);
  std::uint32_t size = 0;
  status = OxaGetOtpSize(handle, &size);
  if (status != OXA_SUCCESS) return OtpResult(status);
  // With a size of 0x2000, 0x1FFC is the last aligned offset accepted.
  if (offset >= size) return OtpResult(OXA_INVALID_PARAMETER);
  return OtpResult(_OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadOtp32>(
      handle, kSourceFile, __LINE__, true, offset, value));
}

OXA_STATUS OxaWriteOtp32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaWriteOtp32 function\n");
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__) || offset % 4 != 0) {
    return OtpResult(OXA_INVALID_PARAMETER);
  }
  OXA_STATUS status = RequireOtp(handle);
  if (status != OXA_SUCCESS) return OtpResult(status);
  std::uint32_t current = 0;
  // Reading first gives the value for the one-way check and also applies the offset range check,
  // which is why none is repeated here.
  status = OxaReadOtp32(handle, offset, &current);
  if (status != OXA_SUCCESS) return OtpResult(status);
  // An equal value needs no programming, so the family routine is not called.
  if (value == current) return OXA_SUCCESS;
  // OTP bits only go from 0 to 1.
  if ((current & ~value) != 0) return OtpResult(OXA_STATUS_OTP_CANNOT_BE_UPDATED);
  return OtpResult(_OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteOtp32>(
      handle, kSourceFile, __LINE__, true, offset, value));
}

OXA_STATUS OxaGetOtpLockBit(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* lock) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaGetOtpLockBit function\n");
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__) || lock == nullptr) {
    return OtpResult(OXA_INVALID_PARAMETER);
  }
  std::uint32_t size = 0;
  const OXA_STATUS status = OxaGetOtpSize(handle, &size);
  if (status != OXA_SUCCESS) return OtpResult(status);
  // The offset is measured against the OTP size, so it names a place in the OTP and is not an
  // index into the lock entries.
  if (offset >= size) return OtpResult(OXA_INVALID_PARAMETER);
  return OtpResult(_OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetOtpLockBit>(
      handle, kSourceFile, __LINE__, true, offset, lock));
}

OXA_STATUS OxaSetOtpLockBit(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t lock) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaSetOtpLockBit function\n");
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OtpResult(OXA_INVALID_PARAMETER);
  }
  std::uint8_t current = 0;
  // Also does the range check for this function through its own size query.
  const OXA_STATUS status = OxaGetOtpLockBit(handle, offset, &current);
  if (status != OXA_SUCCESS) return OtpResult(status);
  // Repeating the present state succeeds without a write.
  if (lock == current) return OXA_SUCCESS;
  // A lock cannot be taken back, so this request is refused before it reaches the family routine.
  if (current == 1 && lock == 0) return OtpResult(OXA_STATUS_OTP_CANNOT_BE_UPDATED);
  if (current != 0 || lock != 1) return OXA_SUCCESS;
  // Reached only when the entry is 0 and the request is 1, the single transition that is passed on
  // for programming.
  return OtpResult(_OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetOtpLockBit>(
      handle, kSourceFile, __LINE__, true, offset, lock));
}

OXA_STATUS OxaReadOtp(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t* data_length,
                      std::uint8_t* locks, std::uint32_t* lock_length) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaReadOtp function\n");
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || !BulkArgumentsValid(data, data_length, locks, lock_length)) {
    return OtpResult(OXA_INVALID_PARAMETER);
  }
  std::uint32_t size = 0;
  const OXA_STATUS status = OxaGetOtpSize(handle, &size);
  if (status != OXA_SUCCESS) return OtpResult(status);
  // Both buffers must hold the whole OTP, as there is no partial read: with a size of 8192, a data
  // length of 8191 is refused. The required lock count comes from the adapter record.
  if ((lock_length != nullptr && *lock_length < LockBlockCount(record->OtpInfo)) ||
      *data_length < size) {
    return OtpResult(OXA_STATUS_BUFFER_TOO_SMALL);
  }
  return OtpResult(_OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadOtp>(
      handle, kSourceFile, __LINE__, true, data, data_length, locks, lock_length));
}

OXA_STATUS OxaWriteOtp(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t* data_length,
                       std::uint8_t* locks, std::uint32_t* lock_length) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaWriteOtp function\n");
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || !BulkArgumentsValid(data, data_length, locks, lock_length)) {
    return OtpResult(OXA_INVALID_PARAMETER);
  }
  std::uint32_t size = 0;
  OXA_STATUS status = OxaGetOtpSize(handle, &size);
  if (status != OXA_SUCCESS) return OtpResult(status);
  // The last 8 bytes are not written by this function.
  const std::uint32_t writable = size > 8 ? size - 8 : 0;
  // Here the data length is the amount to write, so it is limited from above, the reverse of the
  // read. A size of 8192 allows at most 8184 bytes; a size of 8 or less allows only a length of 0.
  if ((lock_length != nullptr && *lock_length < LockBlockCount(record->OtpInfo)) ||
      *data_length > writable) {
    return OtpResult(OXA_STATUS_BUFFER_TOO_SMALL);
  }
  status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteOtp>(
      handle, kSourceFile, __LINE__, true, data, data_length, locks, lock_length);
  // The finishing step runs only after the main write succeeded.
  if (status == OXA_SUCCESS) {
    const auto finish = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::FinishOtpWrite>(record->Operations);
    // Its status replaces the write's, so the whole call fails if finishing fails. It receives the
    // length as it stands after the write routine has run. A family without this step keeps the
    // write's answer.
    if (finish != nullptr) status = finish(handle, data, *data_length);
  }
  return OtpResult(status);
}

OXA_STATUS OxaGetOtpProtectionStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* protection) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaGetOtpProtectionStatus function\n");
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__) || protection == nullptr) {
    return OtpResult(OXA_INVALID_PARAMETER);
  }
  // Every failure of the presence check becomes not enabled here, even a failed query whose own
  // status the 32-bit accessors would pass on.
  if (RequireOtp(handle) != OXA_SUCCESS) return OtpResult(OXA_STATUS_FEATURE_NOT_ENABLED);
  return OtpResult(_OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetOtpProtectionStatus>(
      handle, kSourceFile, __LINE__, true, protection));
}

OXA_STATUS OxaGetAvailableOtpSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaGetAvailableOtpSize function\n");
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__) || size == nullptr) {
    return OtpResult(OXA_INVALID_PARAMETER);
  }
  // Collapses presence failures into one answer in the same way as the protection query.
  if (RequireOtp(handle) != OXA_SUCCESS) return OtpResult(OXA_STATUS_FEATURE_NOT_ENABLED);
  return OtpResult(_OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetAvailableOtpSize>(
      handle, kSourceFile, __LINE__, true, size));
}

// Returns the status directly, without the closing failure line that the OTP functions log.
OXA_STATUS OxaReadThermalData(OXA_ADAPTER_HANDLE handle, void* data) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaReadThermalData function\n");
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadThermalData>(
      kHandleOneAnswers, handle, kSourceFile, __LINE__, data != nullptr, data);
}

// ---------------------------------------------------------------------------
// mPHY modes. All three log the GbE-mode entry line.

OXA_STATUS OxaSetMphyGbeMode(OXA_ADAPTER_HANDLE handle) {
  // Logged before the handle is checked, so the line appears for failed calls too.
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaSetMphyGbeMode function\n");
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetMphyGbeMode>(
      kHandleOneAnswers, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaSetMphySapisMode(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaSetMphyGbeMode function\n");
  // Differs from the other two mode setters only in the operation it selects; with no argument
  // besides the handle, the valid flag is constant.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetMphySapisMode>(
      kHandleOneAnswers, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaSetMphySapisLoopbackMode(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaSetMphyGbeMode function\n");
  // Uses the same invalid-handle answers as the other mode setters.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetMphySapisLoopbackMode>(
      kHandleOneAnswers, handle, kSourceFile, __LINE__, true);
}

// ---------------------------------------------------------------------------
// AltRAM.

OXA_STATUS OxaReadAltRam32(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t* value) {
  OxaDebugPrint(OXA_DEBUG_MAC_READ, "Enter OxaReadAltRam32 function, Address: %x\n", address);
  // The size is asked for on every access and not cached, so each transfer costs an extra family
  // call before the real one.
  const std::uint32_t size = AltRamSizeOrZero(handle);
  // Address and size are compared in the same unit: for a size of 0x1000, 0xFFF passes and 0x1000
  // does not. A null value pointer clears the same flag.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadAltRam32>(
      kHandleOneAnswers, handle, kSourceFile, __LINE__, value != nullptr && address < size,
      address, value);
}

OXA_STATUS OxaWriteAltRam32(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t value) {
  OxaDebugPrint(OXA_DEBUG_MAC_WRITE, "Enter OxaWriteAltRam32 function, Address: %x, Value: %x\n",
                address, value);
  // If the size cannot be read, it becomes 0 and the write is refused as a bad argument, not with
  // the size query's status.
  const std::uint32_t size = AltRamSizeOrZero(handle);
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::WriteAltRam32>(
      kHandleOneAnswers, handle, kSourceFile, __LINE__, address < size, address, value);
}

OXA_STATUS OxaReadAltRam(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                         std::uint32_t buffer_size, std::uint32_t* buffer) {
  OxaDebugPrint(OXA_DEBUG_MAC_READ, "Enter OxaReadAltRam function, Address: %x, BufferSize: %x\n",
                address, buffer_size);
  const std::uint32_t size = AltRamSizeOrZero(handle);
  // A null buffer and an unreadable size both end up in the one arguments-valid flag, so the
  // caller cannot tell them apart by the answer.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadAltRam>(
      kHandleOneAnswers, handle, kSourceFile, __LINE__, buffer != nullptr && address < size,
      address, buffer_size, buffer);
}

OXA_STATUS OxaWriteAltRam(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                          std::uint32_t buffer_size, std::uint32_t* buffer) {
  OxaDebugPrint(OXA_DEBUG_MAC_WRITE, "Enter OxaWriteAltRam function, Address: %x, BufferSize: %x\n",
                address, buffer_size);
  const std::uint32_t size = AltRamSizeOrZero(handle);
  // Buffer and start address are judged as in the bulk read; the transfer length goes to the
  // family routine as given.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::WriteAltRam>(
      kHandleOneAnswers, handle, kSourceFile, __LINE__, buffer != nullptr && address < size,
      address, buffer_size, buffer);
}

// Every AltRAM accessor depends on this operation: a family that does not answer it has all its
// reads and writes refused.
OXA_STATUS OxaGetAltRamSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetAltRamSize>(
      kHandleOneAnswers, handle, kSourceFile, __LINE__, size != nullptr, size);
}

// ---------------------------------------------------------------------------
// Sideband registers and UDP tunnels. The families fill the sideband entries
// only for the adapters that have sideband access, so the entry decides.

OXA_STATUS OxaReadSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                    std::uint32_t target, std::uint32_t* value) {
  // The handle is checked before the value pointer, so when both are bad the caller gets the
  // invalid-handle answer.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadSbGemdrakRegister>(
      handle, kSourceFile, __LINE__, true, offset, target, value);
  if (status == OXA_SUCCESS) {
    // The value is read back for the log only on success, when the family routine has reported a
    // result.
    OxaDebugPrint(OXA_DEBUG_PHY_READ, "Read SB GEMDRAK Register offset 0x%08x = 0x%08x\n", offset,
                  *value);
  } else {
    OxaDebugPrint(OXA_DEBUG_PHY_READ, "FAILED to read SB GEMDRAK Register offset 0x%08x\n", offset);
  }
  return status;
}

OXA_STATUS OxaWriteSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint32_t target, std::uint32_t value) {
  // Checked here, so an invalid handle returns without the failure line that a failed write logs.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteSbGemdrakRegister>(
      handle, kSourceFile, __LINE__, true, offset, target, value);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_PHY_WRITE, "Written SB GEMDRAK Register offset 0x%08x = 0x%08x\n",
                  offset, value);
  } else {
    // Logs only the offset, as the requested value did not reach the register; the status still
    // goes back to the caller.
    OxaDebugPrint(OXA_DEBUG_PHY_WRITE, "FAILED to write SB GEMDRAK Register offset 0x%08x\n",
                  offset);
  }
  return status;
}

OXA_STATUS OxaAddUdpTunnel(OXA_ADAPTER_HANDLE handle, std::uint16_t port, std::uint8_t protocol,
                           std::uint8_t* filter_index) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaAddUdpTunnel function\n");
  // The valid flag is constant because no argument is judged here; port, protocol and index
  // pointer go on to the family routine unchanged.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::AddUdpTunnel>(
      handle, kSourceFile, __LINE__, true, port, protocol, filter_index);
}

OXA_STATUS OxaDelUdpTunnel(OXA_ADAPTER_HANDLE handle, std::uint8_t filter_index) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Enter OxaDelUdpTunnel function\n");
  // The index is passed on without a range check, so its limits are the family routine's concern.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::DelUdpTunnel>(handle, kSourceFile, __LINE__,
                                                                     true, filter_index);
}

// Forwards only the port and, unlike the two tunnel calls above, logs no entry line.
OXA_STATUS _OxaConfigureVxlanUdpPortHandle(OXA_ADAPTER_HANDLE handle, std::uint16_t port) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ConfigureVxlanUdpPortHandle>(
      handle, kSourceFile, __LINE__, true, port);
}
