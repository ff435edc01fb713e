// The 10/100 family module: probe, MAC type, open, operation table, start,
// stop, reset, release, the hardware reset, CSR access, LED, interrupts and
// the IPsec control bit.
#include "sdk/oxa/adapters/module1/pernik_i.h"

#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

// The manageability-CRC kind of the EEPROM (the family's slot 180).
OXA_OPERATION_SIGNATURE(Reserved180, std::uint32_t, std::uint16_t*, std::uint32_t);

namespace {

// Brings an adapter of this family from probe to release and holds its register access. The open
// attaches a PERNIK_ADAPTER to the generic record, maps the CSR window, fills the operation table
// and then, as the flags ask, sizes the EEPROM, maps the flash and allocates transmit and receive
// memory. Start resets the hardware if needed, builds the queues and sends the first command
// blocks; stop and reset work on the same state flags. The family's helpers reach registers
// through the operation table, so one change of table moves them between memory-mapped and port
// access. A failed open leaves its partial state in the record, where the release finds it.
constexpr const char kSource[] = "pernik_i.cpp";

// Plain lookup; callers test the result for null where the handle may be bad.
OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// Lookup that also hands over this file's name and the caller's line, so a bad handle can be
// traced to the routine that got it.
OXA_ADAPTER_STRUCTURE* Valid(OXA_ADAPTER_HANDLE handle, std::int32_t line) {
  return _OxaGetValidAdapterStructure(handle, kSource, line);
}

// Puts a little-endian PCI header field together byte by byte, so neither alignment nor host byte
// order matters: bytes 05 11 give 0x1105.
std::uint16_t HeaderWord(const std::uint8_t* header, std::uint32_t at) {
  return static_cast<std::uint16_t>(header[at] | header[at + 1] << 8);
}

// Counts in bytes from the mapped window. The caller has to check the offset with InsideWindow
// first.
volatile std::uint8_t* Csr(OXA_ADAPTER_STRUCTURE* record, std::uint32_t offset) {
  return reinterpret_cast<volatile std::uint8_t*>(record->RegisterWindowAddress) + offset;
}

// An access of `width` bytes at the offset stays inside the 32-byte window.
bool InsideWindow(std::uint32_t offset, std::uint32_t width) {
  // The first test keeps the sum from wrapping: offset 0xFFFFFFFE with width 4 would add up to 2
  // and pass the second test alone. At the end of the window, offset 28 with width 4 passes and 30
  // with width 4 does not. Alignment is not tested.
  return offset < PERNIK_CSR_WINDOW_SIZE && offset + width <= PERNIK_CSR_WINDOW_SIZE;
}

}  // namespace

// Null for a bad handle, and also before the open has attached the family record or after the
// release has freed it.
PERNIK_ADAPTER* _OxaPernikAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  return record != nullptr ? static_cast<PERNIK_ADAPTER*>(record->FamilyRecord) : nullptr;
}

// ---------------------------------------------------------------------------
// Probe and MAC type

BOOLEAN _OxaPernikFindDeviceIdEntry(std::uint16_t device_id, PERNIK_DEVICE_ID_ROW* row) {
  // Leaves row untouched when the id is not found, so callers that read it afterwards zero it
  // first. A null row just asks whether the id is known.
  for (const PERNIK_DEVICE_ID_ROW& entry : PERNIK_DEVICE_ID_ROWS) {
    if (entry.DeviceId != device_id) continue;
    if (row != nullptr) *row = entry;
    return TRUE;
  }
  return FALSE;
}

// Gives 0 for an id outside the table, which the open takes as an unsupported device.
std::uint64_t _OxaPernikMacTypeFromIds(std::uint16_t vendor_id, std::uint16_t device_id, std::uint8_t revision) {
  (void)vendor_id;  // the table lookup matches the device id alone
  PERNIK_DEVICE_ID_ROW row{};
  if (!_OxaPernikFindDeviceIdEntry(device_id, &row)) return 0;
  // Class 0 puts the revision into the low bits of the base type; the other classes share one
  // fixed type whatever their revision. So 0x1100 with revision 8 gives PERNIK_MAC_TYPE_BASE | 8,
  // and 0x1105 gives PERNIK_MAC_TYPE_FIXED.
  return row.Class != 0 ? PERNIK_MAC_TYPE_FIXED : PERNIK_MAC_TYPE_BASE | revision;
}

// Works on the raw configuration header, before a record is needed. The vendor is tested here
// because the table lookup does not look at it.
BOOLEAN _OxaPernikIsDeviceSupported(const std::uint8_t* header) {
  if (header == nullptr) return FALSE;
  if (HeaderWord(header, OXA_PCI_HEADER_VENDOR_ID) != OXA_MAKER_VENDOR_ID) return FALSE;
  return _OxaPernikFindDeviceIdEntry(HeaderWord(header, OXA_PCI_HEADER_DEVICE_ID), nullptr);
}

// Replaces the table's type by one that depends on the PHY, but just when register 27 can be read,
// has bit 15 set and the id is one of the five listed. In the other cases the type passed in comes
// back unchanged, so the call does no harm while the PHY is out of reach.
std::uint64_t _OxaPernikGetMacTypeFromPhy(OXA_ADAPTER_HANDLE handle, std::uint64_t table_mac_type) {
  std::uint16_t reg27 = 0;
  if (OxaReadPhyRegister16(handle, 27, &reg27) != OXA_SUCCESS || (reg27 & 0x8000) == 0) return table_mac_type;
  std::uint32_t id = 0;
  if (OxaGetPhyId(handle, &id) != OXA_SUCCESS) return table_mac_type;
  if (id == PERNIK_PHY_ID_TYPE_B_FIRST || id == PERNIK_PHY_ID_TYPE_B_SECOND || id == PERNIK_PHY_ID_THIRD)
    return 0x1000E;
  if (id == PERNIK_PHY_ID_FOURTH) return 0x1000F;
  if (id == PERNIK_PHY_ID_FIFTH) return 0x10010;
  return table_mac_type;
}

std::uint32_t _OxaPernikGetAdapterModuleNumber(OXA_ADAPTER_HANDLE) { return 1; }

// ---------------------------------------------------------------------------
// CSR access

void* _OxaPernikGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical) {
  // Hands out the raw window for callers that access registers themselves; the checks of the
  // routines below do not apply to such accesses.
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) {
    // The physical address is cleared too, so the caller does not go on with an old value.
    if (physical != nullptr) *physical = 0;
    return nullptr;
  }
  if (physical != nullptr) *physical = record->RegisterWindowPhysicalAddress;
  return reinterpret_cast<void*>(record->RegisterWindowAddress);
}

std::uint64_t _OxaPernikGetIoBarAddress(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // Zero stands both for an unknown handle and for an adapter without an I/O resource.
  return record != nullptr ? record->IoBarAddress : 0;
}

// Memory-mapped access. The checks run in a fixed order, handle, then offset, then pointer, so a
// bad offset is reported even when value is null too. On failure value is not written.
OXA_STATUS _OxaPernikReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (!InsideWindow(offset, 4)) return PERNIK_OXA_INVALID_MAC_REGISTER;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  *value = OxaReadMappedMemory32(Csr(record, offset));
  return OXA_SUCCESS;
}

// Same order of checks with a width of 2, so the last offset accepted is 30.
OXA_STATUS _OxaPernikReadMacRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (!InsideWindow(offset, 2)) return PERNIK_OXA_INVALID_MAC_REGISTER;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  *value = OxaReadMappedMemory16(Csr(record, offset));
  return OXA_SUCCESS;
}

// With a width of 1, offsets 0 to 31 are accepted.
OXA_STATUS _OxaPernikReadMacRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (!InsideWindow(offset, 1)) return PERNIK_OXA_INVALID_MAC_REGISTER;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  *value = OxaReadMappedMemory8(Csr(record, offset));
  return OXA_SUCCESS;
}

// The bounds check comes before the pointer is formed, since a write past the 32 bytes would land
// in whatever is mapped behind them.
OXA_STATUS _OxaPernikWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (!InsideWindow(offset, 4)) return PERNIK_OXA_INVALID_MAC_REGISTER;
  (void)OxaWriteMappedMemory32(Csr(record, offset), value);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikWriteMacRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (!InsideWindow(offset, 2)) return PERNIK_OXA_INVALID_MAC_REGISTER;
  (void)OxaWriteMappedMemory16(Csr(record, offset), value);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikWriteMacRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (!InsideWindow(offset, 1)) return PERNIK_OXA_INVALID_MAC_REGISTER;
  (void)OxaWriteMappedMemory8(Csr(record, offset), value);
  return OXA_SUCCESS;
}

// The port counterpart of the memory read, with the same signature so that either one fits the
// operation slot. It answers a missing record with OXA_INVALID_PARAMETER, where the memory version
// returns OXA_STATUS_INVALID_ADAPTER_HANDLE.
OXA_STATUS _OxaPernikReadIoRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  // The same 32-byte bound holds for ports: the registers have the same offsets in both spaces.
  if (!InsideWindow(offset, 4)) return PERNIK_OXA_INVALID_MAC_REGISTER;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  *value = OxaReadPort32(static_cast<std::uintptr_t>(record->IoBarAddress + offset));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikReadIoRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  if (!InsideWindow(offset, 2)) return PERNIK_OXA_INVALID_MAC_REGISTER;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  *value = OxaReadPort16(static_cast<std::uintptr_t>(record->IoBarAddress + offset));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikReadIoRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  if (!InsideWindow(offset, 1)) return PERNIK_OXA_INVALID_MAC_REGISTER;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  *value = OxaReadPort8(static_cast<std::uintptr_t>(record->IoBarAddress + offset));
  return OXA_SUCCESS;
}

// Port address is the I/O base plus the CSR offset; with base 0xE000, offset 8 goes to port
// 0xE008.
OXA_STATUS _OxaPernikWriteIoRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  if (!InsideWindow(offset, 4)) return PERNIK_OXA_INVALID_MAC_REGISTER;
  (void)OxaWritePort32(static_cast<std::uintptr_t>(record->IoBarAddress + offset), value);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikWriteIoRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  if (!InsideWindow(offset, 2)) return PERNIK_OXA_INVALID_MAC_REGISTER;
  (void)OxaWritePort16(static_cast<std::uintptr_t>(record->IoBarAddress + offset), value);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikWriteIoRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  if (!InsideWindow(offset, 1)) return PERNIK_OXA_INVALID_MAC_REGISTER;
  (void)OxaWritePort8(static_cast<std::uintptr_t>(record->IoBarAddress + offset), value);
  return OXA_SUCCESS;
}

// The family's own CSR accesses go through the routines the set-up installed,
// so the port-I/O path serves them too.
std::uint8_t _OxaPernikCsrRead8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  // Stays 0 when no routine is installed or the read is refused, so callers see a zero register
  // and no error. The handle has to be a valid one, since the record is used without a test.
  std::uint8_t value = 0;
  // Looked up on each call and not kept, so a change of access method takes effect with the next
  // access.
  const auto read = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister8>(Record(handle)->Operations);
  if (read != nullptr) (void)read(handle, offset, &value);
  return value;
}

std::uint16_t _OxaPernikCsrRead16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint16_t value = 0;
  const auto read = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister16>(Record(handle)->Operations);
  if (read != nullptr) (void)read(handle, offset, &value);
  return value;
}

std::uint32_t _OxaPernikCsrRead32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  const auto read = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(Record(handle)->Operations);
  if (read != nullptr) (void)read(handle, offset, &value);
  return value;
}

// Without an installed routine the write is dropped without a report.
void _OxaPernikCsrWrite8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  const auto write = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister8>(Record(handle)->Operations);
  if (write != nullptr) (void)write(handle, offset, value);
}

void _OxaPernikCsrWrite32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  const auto write = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister32>(Record(handle)->Operations);
  if (write != nullptr) (void)write(handle, offset, value);
}

// Turns the method and kind into open flags and fills the whole table again with them. Any slot
// that was replaced after the open goes back to the family's routine.
OXA_STATUS _OxaPernikSetRegisterAccessMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method, std::uint32_t kind) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  std::uint32_t flags = 0;
  // Method 1 selects port access. The set-up tests this flag alone, so the other methods end with
  // the memory-mapped routines.
  if (method == 1) flags = PERNIK_INIT_IO_ACCESS;
  if (method == 2) flags = 0x1;
  if (kind == 2) flags |= 0x100;
  if (kind == 1) flags |= 0x200;
  (void)_OxaPernikSetupFunctionPointers(record, flags);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Interrupts, IPsec bit, LED

OXA_STATUS _OxaPernikSetInterrupts(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  std::uint8_t mask = _OxaPernikCsrRead8(handle, PERNIK_CSR_SCB_INTERRUPT_MASK);
  // Bit 0 of the mask register blocks interrupts when set, so enabling clears it. Just the value 1
  // enables; any other value masks. The remaining bits keep their state.
  mask = enable == 1 ? static_cast<std::uint8_t>(mask & ~1u) : static_cast<std::uint8_t>(mask | 1u);
  _OxaPernikCsrWrite8(handle, PERNIK_CSR_SCB_INTERRUPT_MASK, mask);
  return OXA_SUCCESS;
}

BOOLEAN _OxaPernikIsInterruptActive(OXA_ADAPTER_HANDLE handle) {
  // Gives a just-raised interrupt time to show up in the status byte.
  OxaDelayMicroseconds(20);
  // Any cause bit counts as active. The causes are not acknowledged here, as nothing is written
  // back.
  return _OxaPernikCsrRead8(handle, PERNIK_CSR_SCB_STAT_ACK) != 0 ? TRUE : FALSE;
}

namespace {

// Sets or clears bit 2 of the general control register for the two public routines below.
void ChangeIpSecBit(OXA_ADAPTER_HANDLE handle, bool set) {
  const std::uint8_t control = _OxaPernikCsrRead8(handle, PERNIK_CSR_GENERAL_CONTROL);
  // Nothing is written, and no time is spent waiting, when the bit already has the wanted state.
  if (((control & 0x04) != 0) == set) return;
  // Waits for the command unit to go idle (status 0) before the bit changes, at most 100 times 100
  // microseconds, or 10 milliseconds. After that the write goes ahead in either case.
  for (int i = 0; i < 100 && _OxaPernikGetCommandUnitStatus(handle) != 0; ++i) OxaDelayMicroseconds(100);
  _OxaPernikCsrWrite8(handle, PERNIK_CSR_GENERAL_CONTROL,
                      set ? static_cast<std::uint8_t>(control | 0x04) : static_cast<std::uint8_t>(control & ~0x04));
}

}  // namespace

void _OxaPernikSetIpSecControlBit(OXA_ADAPTER_HANDLE handle) { ChangeIpSecBit(handle, true); }
void _OxaPernikClearIpSecControlBit(OXA_ADAPTER_HANDLE handle) { ChangeIpSecBit(handle, false); }

// The LED hangs on the PHY, so the PHY id picks the register. An id that cannot be read stays 0
// and is handled as type A.
OXA_STATUS _OxaPernikSetAdapterLed(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  std::uint32_t id = 0;
  (void)_OxaPernikGetPhyId(handle, &id);
  // Type-B PHYs take the LED control in register 25, the others in register 27.
  if (_OxaPernikIsTypeBPhy(id)) {
    (void)_OxaPernikWritePhyRegister16(handle, 25, on ? 0x55 : 0);
    return OXA_SUCCESS;
  }
  // For type A the value for off depends on the MAC type: 7 below PERNIK_MAC_TYPE_REVISION_8 and 5
  // from there on. The value for on is 4 for both.
  const std::uint16_t off = Record(handle)->MacType < PERNIK_MAC_TYPE_REVISION_8 ? 7 : 5;
  (void)_OxaPernikWritePhyRegister16(handle, 27, on ? 4 : off);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Operation table

OXA_STATUS _OxaPernikSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags) {
  using O = OXA_ADAPTER_OPERATIONS;
  // Fills the table in the record. It runs at the open and again whenever the access method
  // changes, so it has to stay free of side effects beyond the slots.
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  _OxaSetOperation<&O::SetupFunctionPointers>(ops, _OxaPernikSetupFunctionPointers);
  _OxaSetOperation<&O::InitializeAdapter>(ops, OxaPernikInitializeAdapter);
  _OxaSetOperation<&O::ReleaseAdapter>(ops, _OxaPernikReleaseAdapter);
  _OxaSetOperation<&O::StartAdapter>(ops, OxaPernikStartAdapter);
  _OxaSetOperation<&O::StopAdapter>(ops, OxaPernikStopAdapter);
  _OxaSetOperation<&O::ResetAdapter>(ops, _OxaPernikResetAdapter);
  _OxaSetOperation<&O::SetRegisterAccessMethod>(ops, _OxaPernikSetRegisterAccessMethod);
  _OxaSetOperation<&O::SetAdapterLed>(ops, _OxaPernikSetAdapterLed);
  _OxaSetOperation<&O::GetRegisterSetAddress>(ops, _OxaPernikGetRegisterSetAddress);
  _OxaSetOperation<&O::GetIoBarAddress>(ops, _OxaPernikGetIoBarAddress);
  // This is the single choice in the table: the six CSR slots get either the port or the
  // memory-mapped set, never a mix. The PHY, EEPROM and link code need no variants, since they go
  // through these slots.
  if ((init_flags & PERNIK_INIT_IO_ACCESS) != 0) {
    _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaPernikReadIoRegister32);
    _OxaSetOperation<&O::ReadMacRegister16>(ops, _OxaPernikReadIoRegister16);
    _OxaSetOperation<&O::ReadMacRegister8>(ops, _OxaPernikReadIoRegister8);
    _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaPernikWriteIoRegister32);
    _OxaSetOperation<&O::WriteMacRegister16>(ops, _OxaPernikWriteIoRegister16);
    _OxaSetOperation<&O::WriteMacRegister8>(ops, _OxaPernikWriteIoRegister8);
  } else {
    _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaPernikReadMacRegister32);
    _OxaSetOperation<&O::ReadMacRegister16>(ops, _OxaPernikReadMacRegister16);
    _OxaSetOperation<&O::ReadMacRegister8>(ops, _OxaPernikReadMacRegister8);
    _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaPernikWriteMacRegister32);
    _OxaSetOperation<&O::WriteMacRegister16>(ops, _OxaPernikWriteMacRegister16);
    _OxaSetOperation<&O::WriteMacRegister8>(ops, _OxaPernikWriteMacRegister8);
  }
  _OxaSetOperation<&O::GetPhyAddress>(ops, _OxaPernikGetPhyAddress);
  _OxaSetOperation<&O::GetPhyId>(ops, _OxaPernikGetPhyId);
  _OxaSetOperation<&O::ReadPhyRegister16>(ops, _OxaPernikReadPhyRegister16);
  _OxaSetOperation<&O::WritePhyRegister16>(ops, _OxaPernikWritePhyRegister16);
  // The extended PHY access has no family version and uses the generic one.
  _OxaSetOperation<&O::ReadPhyRegister16Ex>(ops, _OxaGenericReadPhyRegister16Ex);
  _OxaSetOperation<&O::WritePhyRegister16Ex>(ops, _OxaGenericWritePhyRegister16Ex);
  _OxaSetOperation<&O::AllocateTransmitResources>(ops, _OxaPernikAllocateTransmitResources);
  _OxaSetOperation<&O::AllocateReceiveResources>(ops, _OxaPernikAllocateReceiveResources);
  _OxaSetOperation<&O::FreeTransmitResources>(ops, _OxaPernikFreeTransmitResources);
  _OxaSetOperation<&O::FreeReceiveResources>(ops, _OxaPernikFreeReceiveResources);
  _OxaSetOperation<&O::SetTransmitUnit>(ops, _OxaPernikSetTransmitUnit);
  _OxaSetOperation<&O::SetReceiveUnit>(ops, _OxaPernikSetReceiveUnit);
  _OxaSetOperation<&O::SetInterrupts>(ops, _OxaPernikSetInterrupts);
  _OxaSetOperation<&O::TransmitData>(ops, _OxaPernikTransmitData);
  _OxaSetOperation<&O::TransmitDataAndConfirm>(ops, _OxaPernikTransmitDataAndConfirm);
  // The generic receive slot takes a queue number, hence the OnQueue variant.
  _OxaSetOperation<&O::ReceiveData>(ops, _OxaPernikReceiveDataOnQueue);
  _OxaSetOperation<&O::LoadPackets>(ops, _OxaPernikLoadPackets);
  _OxaSetOperation<&O::TransmitPackets>(ops, _OxaPernikTransmitPackets);
  _OxaSetOperation<&O::GetTransmitResourceCount>(ops, _OxaPernikGetTransmitResourceCountOnQueue);
  _OxaSetOperation<&O::GetReceiveResourceCount>(ops, _OxaPernikGetReceiveResourceCountOnQueue);
  _OxaSetOperation<&O::GetTransmitQueueRecord>(ops, _OxaPernikGetTransmitQueueRecord);
  _OxaSetOperation<&O::GetReceiveQueueRecord>(ops, _OxaPernikGetReceiveQueueRecord);
  _OxaSetOperation<&O::GetTransmitDescriptorCount>(ops, _OxaPernikGetTransmitDescriptorCount);
  _OxaSetOperation<&O::GetReceiveDescriptorCount>(ops, _OxaPernikGetReceiveDescriptorCount);
  // Written as null on purpose, so that a refill leaves no older routine behind in the slot.
  _OxaSetOperation<&O::GetTransmitQueueRecordOnQueue>(ops, nullptr);
  _OxaSetOperation<&O::GetReceiveQueueRecordOnQueue>(ops, nullptr);
  _OxaSetOperation<&O::ResetLink>(ops, _OxaPernikResetLink);
  _OxaSetOperation<&O::GetLinkState>(ops, _OxaPernikGetLinkState);
  _OxaSetOperation<&O::GetLinkSettings>(ops, _OxaPernikGetLinkSettings);
  _OxaSetOperation<&O::GetLinkCapabilities>(ops, _OxaPernikGetLinkCapabilities);
  _OxaSetOperation<&O::IsLinkStatusChanged>(ops, _OxaPernikIsLinkStatusChanged);
  _OxaSetOperation<&O::GetFlowControlPauseTime>(ops, _OxaPernikGetFlowControlPauseTime);
  _OxaSetOperation<&O::SetFlowControlPauseTime>(ops, _OxaPernikSetFlowControlPauseTime);
  // The media question comes down to whether this is the fibre board.
  _OxaSetOperation<&O::GetMediaType>(ops, _OxaPernikIsFiberAdapter);
  _OxaSetOperation<&O::ReadAdapterMacAddress>(ops, _OxaPernikReadAdapterMacAddress);
  _OxaSetOperation<&O::GetEepromSize>(ops, _OxaPernikGetEepromSize);
  _OxaSetOperation<&O::ReadEeprom16>(ops, _OxaPernikReadEeprom16);
  _OxaSetOperation<&O::WriteEeprom16>(ops, _OxaPernikWriteEeprom16);
  _OxaSetOperation<&O::UpdateEepromChecksum>(ops, _OxaPernikUpdateEepromChecksum);
  _OxaSetOperation<&O::CalculateEepromChecksum>(ops, _OxaPernikCalculateEepromChecksum);
  _OxaSetOperation<&O::WriteEepromImage>(ops, _OxaPernikWriteEepromImage);
  _OxaSetOperation<&O::UpdateManageabilityChecksums>(ops, _OxaPernikUpdateManageabilityChecksums);
  // Gives the manageability code its CRC kind, 1 from class 5 on and 0 below.
  _OxaSetOperation<&O::Reserved180>(ops, _OxaPernikGetManageabilityCrcType);
  _OxaSetOperation<&O::GetNvmVersionString>(ops, _OxaPernikGetNvmVersionString);
  _OxaSetOperation<&O::WriteEepromImageToBuffer>(ops, _OxaGenericWriteEepromImageToBuffer);
  _OxaSetOperation<&O::GetAdapterStatistics>(ops, _OxaPernikGetAdapterStatistics);
  _OxaSetOperation<&O::ClearAdapterStatistics>(ops, _OxaPernikClearAdapterStatistics);
  _OxaSetOperation<&O::UpdatePacketCounters>(ops, _OxaPernikUpdatePacketCounters);
  _OxaSetOperation<&O::GetHwStatFailures>(ops, _OxaPernikGetHwStatFailures);
  // Flash reads and writes use the generic window routines, which work on the mapping in FlashInfo
  // and take their limit from the GetFlashSize slot.
  _OxaSetOperation<&O::ReadFlash32>(ops, OxaMemReadFlash32);
  _OxaSetOperation<&O::ReadFlash16>(ops, OxaMemReadFlash16);
  _OxaSetOperation<&O::ReadFlash8>(ops, OxaMemReadFlash8);
  _OxaSetOperation<&O::WriteFlash32>(ops, OxaMemWriteFlash32);
  _OxaSetOperation<&O::WriteFlash16>(ops, OxaMemWriteFlash16);
  _OxaSetOperation<&O::WriteFlash8>(ops, OxaMemWriteFlash8);
  _OxaSetOperation<&O::GetFlashSize>(ops, _OxaPernikGetFlashSize);
  _OxaSetOperation<&O::EraseFlashImage>(ops, _OxaParallelFlashEraseImage);
  _OxaSetOperation<&O::WriteFlashImage>(ops, OxaGenericWriteFlashImage);
  _OxaSetOperation<&O::VerifyFlash>(ops, _OxaGenericVerifyFlash);
  _OxaSetOperation<&O::WriteFlashStatusRegister>(ops, _OxaSerialFlashWriteStatusRegister);
  // The two enable slots are the family's own, because the control bits sit in its CSR window.
  _OxaSetOperation<&O::FlashWriteEnable>(ops, _OxaPernikFlashWriteEnable);
  _OxaSetOperation<&O::FlashWriteDisable>(ops, _OxaPernikFlashWriteDisable);
  _OxaSetOperation<&O::GetConfigurationByteMap>(ops, _OxaPernikGetConfigurationByteMap);
  _OxaSetOperation<&O::SetConfigurationByteMap>(ops, _OxaPernikSetConfigurationByteMap);
  _OxaSetOperation<&O::GetAdapterModuleNumber>(ops, _OxaPernikGetAdapterModuleNumber);
  _OxaSetOperation<&O::GetFirmwareVersion>(ops, nullptr);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Open

OXA_STATUS OxaPernikInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                      OXA_ADAPTER_HANDLE* handle_place, std::uint32_t init_flags) {
  OxaDebugPrint(PERNIK_DEBUG_INIT_ENTRY, "Entering OxaPernikInitializeAdapter\n");
  // Both pointers are needed before the first use: the handle is read from its place, and the
  // device information gives the BAR addresses.
  if (handle_place == nullptr || device_info == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(PERNIK_DEBUG_INIT, "  DeviceInfo      = 0x%p\n", static_cast<void*>(device_info));
  OxaDebugPrint(PERNIK_DEBUG_INIT, "  Handle          = 0x%p\n", static_cast<void*>(handle_place));
  OxaDebugPrint(PERNIK_DEBUG_INIT, "  InitFlags       = 0x%08X\n", init_flags);
  // The handle already names a record made by the caller. The open fills this record in and does
  // not create one.
  OXA_ADAPTER_HANDLE handle = *handle_place;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // A second open of an open record gives the first family record back.
  if (record->FamilyRecord != nullptr) {
    // The old block is freed and its pointer cleared before the new allocation, so a failed
    // allocation does not leave the record pointing at freed memory.
    OxaFreeMemory(record->FamilyRecord, kSource, __LINE__);
    record->FamilyRecord = nullptr;
  }
  auto* adapter = static_cast<PERNIK_ADAPTER*>(OxaAllocateMemory(sizeof(PERNIK_ADAPTER), kSource, __LINE__));
  if (adapter == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  // Attached at once, because the helpers called below find the family record through the handle
  // and the release frees it from there.
  record->FamilyRecord = adapter;
  // The release gives back what a failed open took, also before the table is
  // filled.
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReleaseAdapter>(record->Operations, _OxaPernikReleaseAdapter);

  // The MAC type from the table. The PHY cannot be reached yet (no window,
  // empty table), so the PHY-based refinement leaves it as it is.
  record->MacType = _OxaPernikMacTypeFromIds(record->VendorId, record->DeviceId, record->RevisionId);
  // The class is kept in the family record, since the manageability CRC depends on it later.
  PERNIK_DEVICE_ID_ROW row{};
  if (_OxaPernikFindDeviceIdEntry(record->DeviceId, &row)) adapter->DeviceClass = row.Class;
  record->MacType = _OxaPernikGetMacTypeFromPhy(handle, record->MacType);
  // Zero can come just from an id that is not in the table. The open ends here, before the device
  // itself is touched.
  if (record->MacType == 0) {
    OxaDebugPrint(PERNIK_DEBUG_INIT, "Device not supported by Tarnel interface\n");
    return OXA_STATUS_ADAPTER_INIT_FAILED;
  }
  // Comes ahead of the mapping and the first CSR access, so the device is set up for them.
  if ((init_flags & PERNIK_INIT_PCI_COMMAND) != 0) {
    OxaDebugPrint(PERNIK_DEBUG_INIT, "Setting up PCI command register\n");
    (void)OxaUpdatePciCommandRegister(location, TRUE);
  }
  const std::uint64_t physical = OxaGetDeviceResourceAddress(device_info, 0, OXA_RESOURCE_MEMORY);
  record->RegisterWindowPhysicalAddress = physical;
  // A window that is already mapped is kept. A device without a memory resource gives physical
  // address 0 and is not mapped, and the test further down then ends the open.
  if (record->RegisterWindowAddress == 0 && physical != 0) {
    void* mapped = nullptr;
    std::uint32_t length = PERNIK_CSR_WINDOW_SIZE;
    if (OxaMapPhysicalMemory(&mapped, physical, &length) == OXA_SUCCESS && mapped != nullptr)
      record->RegisterWindowAddress = reinterpret_cast<std::uint64_t>(mapped);
  }
  // Port addresses on the PC have 16 bits, so the upper part of the resource value is cut off.
  record->IoBarAddress = OxaGetDeviceResourceAddress(device_info, 0, OXA_RESOURCE_IO) & 0xFFFF;
  // Flash detection reads EEPROM word 3, so asking for the flash asks for the EEPROM as well.
  if ((init_flags & PERNIK_INIT_FLASH) != 0) init_flags |= PERNIK_INIT_EEPROM;
  // The memory window is required even when port access was asked for.
  if (record->RegisterWindowAddress == 0) {
    OxaDebugPrint(PERNIK_DEBUG_INIT, "Failed to memory map the specified Fressok adapter.\n");
    return OXA_STATUS_ADAPTER_INIT_FAILED;
  }
  (void)_OxaPernikSetupFunctionPointers(record, init_flags);
  // From here on the table is filled and CSR access works; the steps below depend on that.
  adapter->Statistics = {};
  _OxaPernikSetDefaultLinkSettings(record);

  if ((init_flags & PERNIK_INIT_EEPROM) != 0) {
    OxaDebugPrint(PERNIK_DEBUG_INIT, "Getting EEPROM size (several EEPROM bit-clocks)\n");
    // Needs the CSR routines just installed. Without this flag the size is found on the first word
    // access instead.
    adapter->EepromSize = static_cast<std::uint16_t>(_OxaPernikDetectEepromSize(handle));
    OxaDebugPrint(PERNIK_DEBUG_INIT, "Adapter has %d word EEPROM.\n", adapter->EepromSize);
  }
  if ((init_flags & PERNIK_INIT_FLASH) != 0) {
    OxaDebugPrint(PERNIK_DEBUG_INIT, "Detecting and mapping FLASH ROM...\n");
    // A board without flash still opens: the result is not passed on, and mapping is tried just
    // when an address was found.
    if (_OxaPernikDetectFlash(record, device_info) == OXA_SUCCESS) (void)_OxaPernikMapAndIdFlash(record);
  }
  OxaDebugPrint(PERNIK_DEBUG_INIT, "  Memory BAR = 0x%08X'%08X\n",
                static_cast<std::uint32_t>(record->RegisterWindowPhysicalAddress >> 32),
                static_cast<std::uint32_t>(record->RegisterWindowPhysicalAddress));
  OxaDebugPrint(PERNIK_DEBUG_INIT, "  IO BAR     = 0x%04X\n", static_cast<std::uint32_t>(record->IoBarAddress));
  OxaDebugPrint(PERNIK_DEBUG_INIT, "  FLASH BAR  = 0x%08X'%08X\n",
                static_cast<std::uint32_t>(record->FlashInfo.FlashAddress >> 32),
                static_cast<std::uint32_t>(record->FlashInfo.FlashAddress));
  if ((init_flags & PERNIK_INIT_TXRX) != 0) {
    OxaDebugPrint(PERNIK_DEBUG_INIT, "Allocating receive resources\n");
    // Receive memory comes first, then transmit, then statistics. A failure returns at once
    // without undoing the earlier steps; the release frees whatever is there, so the caller has to
    // run it after a failed open too.
    OXA_STATUS status = _OxaPernikAllocateReceiveResources(handle, 0, nullptr);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(PERNIK_DEBUG_INIT, "OxaPernikInitializeAdapter failed to allocate RU resources\n");
      return status;
    }
    OxaDebugPrint(PERNIK_DEBUG_INIT, "Allocating transmit resources\n");
    status = _OxaPernikAllocateTransmitResources(handle, 0, nullptr);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(PERNIK_DEBUG_INIT, "OxaPernikInitializeAdapter failed to allocate CU resources\n");
      return status;
    }
    // Set just when the adapter is opened for traffic; the plain defaults above apply to the other
    // opens.
    _OxaPernikSetDefaultAutoNegLinkSettings(record);
    // The device writes its counters into this memory when asked for a dump, so it is needed
    // before the start.
    status = _OxaPernikAllocateStatisticsMemory(handle);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(PERNIK_DEBUG_INIT, "OxaPernikInitializeAdapter failed to allocate stats memory\n");
      return status;
    }
  }
  const std::uint32_t largest = OxaGetMaximumContiguousAllocationSize();
  // A frame has to fit one contiguous buffer, so the smaller of the family's limit and the largest
  // possible allocation counts.
  record->MaximumFrameSize = largest < PERNIK_MAX_FRAME ? largest : PERNIK_MAX_FRAME;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Life cycle

OXA_STATUS OxaPernikStartAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(PERNIK_DEBUG_LINK_ENTRY, "Entering OxaPernikStartAdapter\n");
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  // A second start of a running adapter returns success and leaves the queues alone; building them
  // again would pull the rings away from the hardware.
  if (adapter->AdapterStarted) return OXA_SUCCESS;
  // The configuration bytes have to be there before the configure command at the end sends them to
  // the device.
  _OxaPernikSetupDefaultConfigByteMap(handle);
  // The reset runs on the first start. After a stop the flag is still set, so a later start goes
  // without it; _OxaPernikResetAdapter resets explicitly.
  if (!adapter->HardwareResetDone) (void)_OxaPernikResetHardware(handle);
  OxaDebugPrint(PERNIK_DEBUG_LINK, "Setup transmit and receive structures\n");
  // Both rings are laid out in memory before the command unit gets its first block, since the unit
  // starts from there.
  _OxaPernikSetupTransmitStructures(handle);
  _OxaPernikSetupReceiveStructures(handle);
  OXA_STATUS status = OXA_SUCCESS;
  bool first_block_failed = false;
  // Status 0 means idle. The first command block is issued just in that state; a unit that is
  // already at work goes on with its list.
  if (_OxaPernikGetCommandUnitStatus(handle) == 0) {
    OxaDebugPrint(PERNIK_DEBUG_LINK, "Command unit is idle, issue first CB\n");
    status = _OxaPernikIssueFirstCb(handle);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(PERNIK_DEBUG_LINK, "_OxaPernikIssueFirstCb failed.\n");
      first_block_failed = true;
    }
  }
  // The address and configure commands go through the same command unit, so they are left out when
  // the first block failed, and that failure is what the caller gets.
  if (!first_block_failed) {
    OxaDebugPrint(PERNIK_DEBUG_LINK, "Reading MAC address\n");
    std::uint8_t address[6] = {};
    status = OxaReadAdapterMacAddress(handle, address);
    if (status != OXA_SUCCESS) OxaDebugPrint(PERNIK_DEBUG_LINK, "OxaPernikStartAdapter: OxaReadAdapterMacAddress failed.\n");
    // Loads the station address read from the EEPROM into the device, by a command block that
    // _OxaPernikFillIaSetupCb fills in.
    status = _OxaPernikExecuteCb(handle, address, sizeof address, _OxaPernikFillIaSetupCb);
    if (status != OXA_SUCCESS) OxaDebugPrint(PERNIK_DEBUG_LINK, "_OxaPernikSetupMacAddress failed.\n");
    status = _OxaPernikExecuteConfigure(handle);
  }
  adapter->AdapterStarted = 1;
  // Cleared last, so that the set-up commands above do not show up in the counters.
  OxaDebugPrint(PERNIK_DEBUG_LINK, "Clearing adapter stats\n");
  (void)_OxaPernikClearAdapterStatistics(handle);
  return status;
}

OXA_STATUS OxaPernikStopAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(PERNIK_DEBUG_LINK_ENTRY, "Entering OxaPernikStopAdapter\n");
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  // The counters are fetched while the units are still in the state they ran in; afterwards there
  // is nothing left to count.
  OxaDebugPrint(PERNIK_DEBUG_LINK, "Updating stats one last time\n");
  (void)_OxaPernikUpdatePacketCounters(handle, 0, 0);
  OxaDebugPrint(PERNIK_DEBUG_LINK, "Disabling transmitter, receiver, and interrupts\n");
  // The units are stopped just when their flag says they run, so a stop on an idle adapter leaves
  // them alone. Reception goes first, so no new frames arrive while the transmit side shuts down.
  if (adapter->ReceiveUnitEnabled) (void)_OxaPernikSetReceiveUnit(handle, FALSE);
  if (adapter->CommandUnitRunning) (void)_OxaPernikSetTransmitUnit(handle, FALSE);
  (void)_OxaPernikSetInterrupts(handle, FALSE);
  // Cleared here whatever the calls above did, so the next start begins from a known state.
  // AdapterStarted has to drop, or that start would return at once.
  adapter->ReceiveUnitEnabled = 0;
  adapter->CommandUnitRunning = 0;
  adapter->AdapterStarted = 0;
  return OXA_SUCCESS;
}

// Stops, resets the hardware, renews the statistics memory and starts again, in this order: the
// stop works on the running units, and the start expects a device that has been reset. Interrupts
// are masked on return, so a caller that uses them has to enable them again.
OXA_STATUS _OxaPernikResetAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(PERNIK_DEBUG_ENTRY, "Entering _OxaPernikResetAdapter\n");
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  (void)OxaPernikStopAdapter(handle);
  (void)_OxaPernikResetHardware(handle);
  _OxaPernikFreeStatisticsMemory(handle);
  (void)_OxaPernikAllocateStatisticsMemory(handle);
  (void)OxaPernikStartAdapter(handle);
  (void)_OxaPernikSetInterrupts(handle, FALSE);
  return OXA_SUCCESS;
}

// Takes the device back to a known state through the PHY, both units and the SCB. It makes no
// check of the handle: the adapter has to be open, with its family record attached and its window
// mapped.
OXA_STATUS _OxaPernikResetHardware(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  OxaDebugPrint(PERNIK_DEBUG_LINK, "Resetting the hardware\n");
  std::uint32_t id = 0;
  (void)_OxaPernikGetPhyId(handle, &id);
  // Type-B PHYs first get a pulse on bit 3 of the general control register, held for 100
  // milliseconds, with another 100 to recover. The register is read once, and the other bits are
  // written back as they were.
  if (_OxaPernikIsTypeBPhy(id)) {
    const std::uint8_t control = _OxaPernikCsrRead8(handle, PERNIK_CSR_GENERAL_CONTROL);
    _OxaPernikCsrWrite8(handle, PERNIK_CSR_GENERAL_CONTROL, static_cast<std::uint8_t>(control | 0x08));
    OxaDelayMilliseconds(100);
    _OxaPernikCsrWrite8(handle, PERNIK_CSR_GENERAL_CONTROL, static_cast<std::uint8_t>(control & ~0x08));
    OxaDelayMilliseconds(100);
  }
  // Register 0 takes 0x9000: bit 15 resets the PHY and bit 12 keeps auto-negotiation enabled.
  OxaDebugPrint(PERNIK_DEBUG_LINK, "Resetting the PHY\n");
  (void)_OxaPernikWritePhyRegister16(handle, 0, 0x9000);
  OxaDebugPrint(PERNIK_DEBUG_LINK, "Put CU and RU into selective reset\n");
  // The selective reset (2) quiets both units before the full software reset (0) follows through
  // the same port register.
  _OxaPernikCsrWrite32(handle, PERNIK_CSR_PORT, 2);
  OxaDelayMicroseconds(20);
  OxaDebugPrint(PERNIK_DEBUG_LINK, "Write the software reset port command to CSR register\n");
  _OxaPernikCsrWrite32(handle, PERNIK_CSR_PORT, 0);
  // Gives the device time to finish the reset before the next register access.
  OxaDelayMicroseconds(20);
  // With both bases at 0, the addresses handed to the units later are plain 32-bit physical
  // addresses and not offsets.
  OxaDebugPrint(PERNIK_DEBUG_LINK, "Issue CUC load base and RUC load base commands\n");
  (void)_OxaPernikIssueScbCommand(handle, PERNIK_SCB_LOAD_CU_BASE, 0);
  (void)_OxaPernikIssueScbCommand(handle, PERNIK_SCB_LOAD_RU_BASE, 0);
  OxaDebugPrint(PERNIK_DEBUG_LINK, "Setup MDI/MDI-X mode\n");
  // Comes after the PHY reset, which puts the PHY registers back to their defaults and would undo
  // this setting.
  _OxaPernikSetupMdiMode(record);
  OxaDebugPrint(PERNIK_DEBUG_LINK, "Mask off interrupts - they were enabled after reset\n");
  (void)_OxaPernikSetInterrupts(handle, FALSE);
  // The software reset stopped both units and forgot the dump address.
  adapter->CommandUnitRunning = 0;
  adapter->ReceiveUnitEnabled = 0;
  // A reset before the statistics memory exists has no address to load. The command takes 32 bits,
  // so the dump memory has to lie below 4 GiB.
  if (adapter->StatisticsDump != nullptr)
    (void)_OxaPernikIssueScbCommand(handle, PERNIK_SCB_LOAD_DUMP_ADDRESS,
                                    static_cast<std::uint32_t>(adapter->StatisticsDumpPhysical));
  adapter->LoopbackMode = 0;
  // Lets the next start skip this reset.
  adapter->HardwareResetDone = 1;
  return OXA_SUCCESS;
}

// Undoes the open, and also copes with one that stopped halfway: each step tests what is there.
// The order matters, as the device has to be quiet before its memory is freed, and the CSR window
// has to stay mapped until the last register access.
OXA_STATUS _OxaPernikReleaseAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(PERNIK_DEBUG_RELEASE, "_OxaPernikReleaseAdapter: Begin \n");
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  // A record without family data was never opened or is already released, so a second call does
  // nothing and still reports success.
  if (record != nullptr && record->FamilyRecord != nullptr) {
    // The PHY reset and the stop need registers, and they matter just for an adapter opened for
    // traffic.
    if ((record->InitFlags & PERNIK_INIT_TXRX) != 0 && record->RegisterWindowAddress != 0) {
      OxaDebugPrint(PERNIK_DEBUG_RELEASE, "Reset the PHY\n");
      (void)_OxaPernikWritePhyRegister16(handle, 0, 0x8000);
      // Comes before the buffers are freed, since a running unit would go on reading and writing
      // them.
      OxaDebugPrint(PERNIK_DEBUG_RELEASE, "Stopping the adapter\n");
      (void)OxaPernikStopAdapter(handle);
    }
    OxaDebugPrint(PERNIK_DEBUG_RELEASE, "Freeing tx/rx resources\n");
    (void)_OxaPernikFreeTransmitResources(handle);
    (void)_OxaPernikFreeReceiveResources(handle);
    OxaDebugPrint(PERNIK_DEBUG_RELEASE, "Freeing stats memory\n");
    _OxaPernikFreeStatisticsMemory(handle);
    OxaDebugPrint(PERNIK_DEBUG_RELEASE, "Unmapping register set and FLASH\n");
    if (record->RegisterWindowAddress != 0) {
      (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->RegisterWindowAddress),
                                   record->RegisterWindowPhysicalAddress, PERNIK_CSR_WINDOW_SIZE);
      // Zero tells a later open that it has to map the window again.
      record->RegisterWindowAddress = 0;
    }
    // Works through PCI configuration space and the flash mapping, so it can follow the unmapping
    // of the registers.
    _OxaPernikReleaseFlash(record);
    // Freed last, because the steps above find their resources through it. The cleared pointer
    // makes _OxaPernikAdapter return null from now on.
    OxaFreeMemory(record->FamilyRecord, kSource, __LINE__);
    record->FamilyRecord = nullptr;
  }
  OxaDebugPrint(PERNIK_DEBUG_RELEASE, "_OxaPernikReleaseAdapter: End \n");
  return OXA_SUCCESS;
}
