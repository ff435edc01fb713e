// The 100G adapter module: records, device predicates, register access and
// the adapter life cycle.
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_flash_write.h"

#include <cstdio>
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_common_init.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_dcb.h"
#include "sdk/oxa/adapters/module7/norl_eeprom_version.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_flex_pipe.h"
#include "sdk/oxa/adapters/module7/norl_flex_tables.h"
#include "sdk/oxa/adapters/module7/norl_link.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_sched.h"
#include "sdk/oxa/adapters/module7/norl_switch_fltr.h"
#include "sdk/oxa/adapters/module7/norl_switch_rule.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Opens, starts, stops, resets and releases an adapter of this module, and gives access to its
// records and registers. The open hangs a family record, which contains the NORL_HW, on the
// adapter structure, picks a mode from the init flags, brings up the control queues and, for
// transmit/receive, starts the adapter. Release and a failed open undo this in an order that
// matters: queues are shut down while the register window is still mapped, and the family record
// is freed last. A transmit/receive reset also restores the scheduler and switch rules before it
// starts the adapter again.
constexpr const char kSource[] = "norl_i.cpp";

constexpr std::uint32_t kPciHeaderBytes = 64;
constexpr std::uint32_t kQueueEntries = 32;
constexpr std::uint16_t kQueueBufferSize = 4096;
// Bits 0 to 10, which must all be set before a global reset counts as finished.
constexpr std::uint32_t kModulesReady = 0x7FF;
constexpr std::uint32_t kGlobalResetTrigger = 0xB8190;
constexpr std::uint32_t kPfIdRegister = 0x9E880;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

bool BaseDriverLoaded(const OXA_ADAPTER_STRUCTURE* record) {
  // The index is read as signed, so 0xFFFFFFFF counts as -1 and means that no driver is loaded.
  return static_cast<std::int32_t>(record->OsInstanceIndex) >= 0;
}

// Drops the read status, so callers cannot tell a failed access from a register value; code that
// must know calls _OxaNorlReadMacRegister32 itself.
std::uint32_t ReadRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

OXA_STATUS HookAcquire(OXA_ADAPTER_HANDLE handle) { return _OxaNorlAcquireToolsAq(handle); }
OXA_STATUS HookRelease(OXA_ADAPTER_HANDLE handle) { return _OxaNorlReleaseToolsAq(handle); }

void HookSetRequiredReset(OXA_ADAPTER_HANDLE handle, std::uint32_t kind) {
  if (NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle)) family->required_reset = kind;
}

void PutHeader16(std::uint8_t* header, std::uint32_t at, std::uint16_t value) {
  // Low byte first, as PCI configuration space is laid out: 0x1234 is stored as 0x34, 0x12.
  // HeaderWord reads it back in the same way.
  header[at] = static_cast<std::uint8_t>(value);
  header[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t HeaderWord(const std::uint8_t* header, std::uint32_t at) {
  return static_cast<std::uint16_t>(header[at] | (header[at + 1] << 8));
}

// Shuts down every control queue whose rings still exist, whatever the
// running flags say (in recovery mode the queue shut-down of the hardware
// code leaves them open), so that no ring stays programmed over freed memory.
void ShutdownRemainingQueues(NORL_HW* hw) {
  for (NORL_CTL_Q_INFO* cq : {&hw->adminq, &hw->sbq, &hw->mailboxq, &hw->ctlq_type6, &hw->ctlq_type7,
                              &hw->ctlq_type8, &hw->ctlq_type9}) {
    // A non-zero ring count shows that the rings exist. norl_shutdown_ctrlq is told the queue by
    // its type, so one without a type is passed over.
    if ((cq->sq.count != 0 || cq->rq.count != 0) && cq->qtype != 0) norl_shutdown_ctrlq(hw, cq->qtype);
  }
}

// Gives back every reference this adapter still holds on the tools queue.
void GiveBackToolsQueue(OXA_ADAPTER_HANDLE handle, NORL_FAMILY_RECORD* family) {
  // The count is copied first, so the loop ends after that many releases whatever happens to the
  // counter meanwhile: three references give at most three calls, and the first failure stops it.
  for (std::int32_t held = family->tools_queue_references; held > 0; --held) {
    if (_OxaNorlReleaseToolsAq(handle) != OXA_SUCCESS) break;
  }
}

void UnmapRegisterWindow(OXA_ADAPTER_STRUCTURE* record) {
  // Zero means not mapped; it is set again below, so a second call does nothing.
  if (record->RegisterWindowAddress == 0) return;
  (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->RegisterWindowAddress),
                               record->RegisterWindowPhysicalAddress, NORL_REGISTER_WINDOW_SIZE);
  record->RegisterWindowAddress = 0;
}

constexpr std::uint32_t kQueueInitRegisterCount = 2048;
constexpr std::uint32_t kQueueInitValue = 0x100;
constexpr std::uint32_t kQueueAllocValid = 0x80000000u;

// The ring record arrays of transmit/receive mode (their rings are freed by
// the stop before).
void FreeRingArrays(NORL_FAMILY_RECORD* family) {
  OxaFreeMemory(family->tx_rings, kSource, __LINE__);
  OxaFreeMemory(family->rx_rings, kSource, __LINE__);
  family->tx_rings = nullptr;
  family->rx_rings = nullptr;
}

// Must come last in a clean-up: the NORL_HW lies inside the family record, so pointers to it die
// here. The pipeline tables and the package copy are reached through that NORL_HW and have to be
// freed before it.
void FreeFamily(OXA_ADAPTER_STRUCTURE* record, NORL_FAMILY_RECORD* family) {
  FreeRingArrays(family);
  // The pipeline tables and the private copy of a written package.
  norl_release_hw_tables(&family->hw);
  norl_free_pkg_copy(&family->hw);
  OxaFreeMemory(family, kSource, __LINE__);
  record->FamilyRecord = nullptr;
}

// The scheduler trees, aggregators and switch bookkeeping of a transmit/
// receive open (they hang off the port records, which go next).
void FreeSchedulerAndSwitch(NORL_HW* hw) {
  if (hw->txrx_mode) norl_cleanup_fltr_mgmt_struct(hw);
  norl_sched_cleanup_all(hw);
  norl_sched_free_agg_list(hw);
}

// A reset takes the scheduler elements and switch rules the function added.
// The software tree starts again from the firmware's default topology, as at
// the open; the switch bookkeeping keeps the rules that were in force, so
// that they can be added again once the function's VSI is back.
NORL_STATUS ReloadScheduler(NORL_HW* hw) {
  norl_sched_cleanup_all(hw);
  norl_sched_free_agg_list(hw);
  NORL_STATUS status = norl_sched_init_layer_props(hw);
  // In switch mode the trees of all ports are loaded, otherwise just that of the first port
  // record.
  const std::uint32_t ports = hw->switch_mode ? hw->num_ports : 1u;
  for (std::uint32_t i = 0; i < ports && status == NORL_SUCCESS; ++i) {
    status = norl_sched_load_port_topology(&hw->port_info[i]);
  }
  // An existing switch_info is left in place, since ReplaySwitchRules needs the rules it holds.
  if (status == NORL_SUCCESS && hw->switch_info == nullptr) status = norl_init_fltr_mgmt_struct(hw);
  return status;
}

// Adds again the switch rules that the function had in force before a reset
// (the firmware forgot them): set aside, replayed for the function's VSI,
// then what no VSI took back is freed. The replay preparation belongs to
// handle 0; the function's VSI may have another handle.
NORL_STATUS ReplaySwitchRules(NORL_HW* hw) {
  const std::uint16_t vsi = hw->fw_vsi_num;
  // Preparation is called here only for a non-zero handle. If it fails the replay is skipped, but
  // norl_replay_finish still runs to free what was set aside.
  NORL_STATUS status = vsi != 0 ? norl_replay_prepare(hw) : NORL_SUCCESS;
  if (status == NORL_SUCCESS) status = norl_replay_vsi_config(hw, vsi);
  norl_replay_finish(hw);
  return status;
}

// Undoes whatever a failed open did: the tools queue it holds, the rings it
// programmed, the records it allocated and the windows it mapped.
OXA_STATUS UndoOpen(OXA_ADAPTER_HANDLE handle, NORL_FAMILY_RECORD* family, OXA_STATUS status) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  NORL_HW* hw = &family->hw;
  // Queue references and rings are given back first, while the register window is still mapped;
  // the window and the family record follow at the end. The steps also run when the open failed
  // early, so each has to cope with things that were never set up. The status passed in is
  // returned unchanged, which lets the open fail in one statement.
  GiveBackToolsQueue(handle, family);
  ShutdownRemainingQueues(hw);
  FreeSchedulerAndSwitch(hw);
  norl_free_port_info(hw);
  (void)norl_forget_all_vsi_ctx(hw);
  _OxaNorlUnmapFlash(handle);
  UnmapRegisterWindow(record);
  FreeFamily(record, family);
  return status;
}

std::uint32_t ResetKindFor(std::uint32_t kind) {
  // The callers' kinds 4 to 7 have a hardware reset behind them. Others, including kind 9 for
  // firmware activation, give 0, and _OxaNorlResetAdapterEx decides what to do with that.
  switch (kind) {
    case 4: return NORL_RESET_EMP;
    case 5: return NORL_RESET_GLOBAL;
    case 6: return NORL_RESET_CORE;
    case 7: return NORL_RESET_PF;
    default: return 0;
  }
}

OXA_STATUS MapResetStatus(NORL_STATUS status) {
  if (status == NORL_SUCCESS) return OXA_SUCCESS;
  // Only NORL_ERR_RESET_FAILED is reported as a failed reset; other errors are passed on as a bad
  // request.
  return status == NORL_ERR_RESET_FAILED ? NORL_OXA_RESET_FAILED : OXA_INVALID_PARAMETER;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records and hooks

NORL_FAMILY_RECORD* _OxaNorlFamily(OXA_ADAPTER_HANDLE handle) {
  // The result is null before an open has attached the record and after the release. Start and
  // stop use it unchecked, so they need an open adapter.
  if (handle == nullptr) return nullptr;
  return static_cast<NORL_FAMILY_RECORD*>(Record(handle)->FamilyRecord);
}

NORL_HW* _OxaNorlHw(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  return family != nullptr ? &family->hw : nullptr;
}

BOOLEAN _OxaNorlIsBaseDriverMode(OXA_ADAPTER_HANDLE handle) {
  const NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  return family != nullptr && family->base_driver_mode && BaseDriverLoaded(Record(handle)) ? TRUE : FALSE;
}

void _OxaNorlInstallModuleHooks() {
  // The hooks get the adapter handle on each call, so one set serves all adapters and installing
  // it again at the next open changes nothing.
  NORL_MODULE_HOOKS hooks = {};
  hooks.acquire_tools_aq = HookAcquire;
  hooks.release_tools_aq = HookRelease;
  hooks.set_required_reset = HookSetRequiredReset;
  hooks.is_base_driver_mode = _OxaNorlIsBaseDriverMode;
  norl_set_module_hooks(&hooks);
}

// Keeps three failures apart: no answer in time, a command that the queue reports as failed, and
// everything else as a send failure. The descriptor is used only for the printed return value and
// may be null.
OXA_STATUS _OxaNorlMapAqStatus(NORL_STATUS status, const NORL_AQ_DESC* desc) {
  switch (status) {
    case NORL_SUCCESS:
      return OXA_SUCCESS;
    case NORL_ERR_AQ_TIMEOUT:
      OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Send Admin Queue timeout\n");
      return NORL_OXA_AQ_TIMEOUT;
    case NORL_ERR_AQ_ERROR:
      OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Admin Queue command failed (AQ retval: 0x%X)\n",
                    desc != nullptr ? desc->retval : 0u);
      return NORL_OXA_AQ_COMMAND_FAILED;
    default:
      OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Send Admin Queue command failed (HW error 0x%X)\n",
                    static_cast<std::uint32_t>(status));
      return NORL_OXA_AQ_SEND_FAILED;
  }
}

// ---------------------------------------------------------------------------
// Predicates

std::uint64_t _OxaNorlGetMacTypeFromPci(const std::uint8_t* header) {
  if (header == nullptr) return 0;
  // A temporary NORL_HW is filled from the header because norl_set_mac_type takes its input from
  // there. Zero is returned for a null header, lack of memory and an unknown device alike.
  auto* hw = static_cast<NORL_HW*>(OxaAllocateMemory(sizeof(NORL_HW), kSource, __LINE__));
  if (hw == nullptr) return 0;
  hw->vendor_id = HeaderWord(header, OXA_PCI_HEADER_VENDOR_ID);
  hw->device_id = HeaderWord(header, OXA_PCI_HEADER_DEVICE_ID);
  hw->subsystem_vendor_id = HeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID);
  hw->subsystem_device_id = HeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_ID);
  hw->revision_id = header[OXA_PCI_HEADER_REVISION_ID];
  std::uint64_t mac_type = 0;
  if (norl_set_mac_type(hw) == NORL_SUCCESS) {
    // Hardware types 1 and 2 are treated as one; a type outside these three leaves the result at
    // 0, which means unsupported.
    if (hw->mac_type == NORL_MAC_TYPE_1 || hw->mac_type == NORL_MAC_TYPE_2) {
      mac_type = NORL_OXA_MAC_TYPE_1_2;
    } else if (hw->mac_type == NORL_MAC_TYPE_3) {
      mac_type = NORL_OXA_MAC_TYPE_3;
    }
  }
  OxaFreeMemory(hw, kSource, __LINE__);
  return mac_type;
}

BOOLEAN _OxaNorlIsDeviceSupported(const std::uint8_t* header) {
  return _OxaNorlGetMacTypeFromPci(header) != 0 ? TRUE : FALSE;
}

BOOLEAN _OxaNorlSetMacTypeFromAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // Builds a header image from the stored ids, so the adapter is classified by the same code as a
  // raw PCI header. The bytes not filled in stay zero and are not read there.
  std::uint8_t header[kPciHeaderBytes] = {};
  PutHeader16(header, OXA_PCI_HEADER_VENDOR_ID, record->VendorId);
  PutHeader16(header, OXA_PCI_HEADER_DEVICE_ID, record->DeviceId);
  PutHeader16(header, OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID, record->SubsystemVendorId);
  PutHeader16(header, OXA_PCI_HEADER_SUBSYSTEM_ID, record->SubsystemId);
  header[OXA_PCI_HEADER_REVISION_ID] = record->RevisionId;
  record->MacType = _OxaNorlGetMacTypeFromPci(header);
  return record->MacType != 0 ? TRUE : FALSE;
}

std::uint32_t _OxaNorlGetAdapterModuleNumber(OXA_ADAPTER_HANDLE) { return 7; }

// ---------------------------------------------------------------------------
// Registers

void* _OxaNorlGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (physical != nullptr) *physical = record->RegisterWindowPhysicalAddress;
  return reinterpret_cast<void*>(record->RegisterWindowAddress);
}

OXA_STATUS _OxaNorlReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  if (offset >= NORL_REGISTER_WINDOW_SIZE) {
    OxaDebugPrintWithLocation(NORL_DEBUG_REGISTER_ERROR, "_OxaNorlReadMacRegister32", __LINE__,
                              "Cannot access register 0x%08X - Offset is out of the range\n", offset);
    return NORL_OXA_INVALID_MAC_REGISTER;
  }
  // Without a mapped window the read gives 0 and still reports success, so a zero may also mean
  // that there is no window. Writes without a window are dropped and succeed in the same way.
  const std::uint64_t base = Record(handle)->RegisterWindowAddress;
  *value = base != 0 ? OxaReadMappedMemory32(reinterpret_cast<volatile std::uint8_t*>(base) + offset) : 0;
  // This value is taken as a failed access, not as register contents; the caller's variable still
  // holds it when the error is returned.
  if (*value == 0xDEADBEEF) {
    OxaDebugPrintWithLocation(NORL_DEBUG_REGISTER_ERROR, "_OxaNorlReadMacRegister32", __LINE__,
                              "Cannot access register 0x%08X - (Register returned 0xDEADBEEF value)\n",
                              offset);
    return NORL_OXA_INVALID_MAC_REGISTER;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint32_t value) {
  if (offset >= NORL_REGISTER_WINDOW_SIZE) return NORL_OXA_INVALID_MAC_REGISTER;
  const std::uint64_t base = Record(handle)->RegisterWindowAddress;
  if (base != 0) {
    (void)OxaWriteMappedMemory32(reinterpret_cast<volatile std::uint8_t*>(base) + offset, value);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlGetFirmwareRecoveryMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode) {
  if (mode == nullptr) return OXA_INVALID_PARAMETER;
  // The state sits in bits 16 to 23: a register value of 0x00300000 gives 0x30, so mode 1.
  const std::uint32_t state = (ReadRegister(handle, NORL_FW_STATE_REGISTER) >> 16) & 0xFF;
  switch (state) {
    case 0x0B:
    case 0x30:
      *mode = 1;
      break;
    case 0x0C:
    case 0x31:
      *mode = 2;
      break;
    case 0x33:
      *mode = 4;
      break;
    default: {
      // The second register is asked only when the state matches none of the cases above. Bit 2
      // wins over bit 1: 0x6 gives mode 5, 0x2 gives mode 6, and with neither bit set the mode is
      // 0.
      const std::uint32_t refine = ReadRegister(handle, NORL_FW_RECOVERY_REGISTER);
      *mode = (refine & 0x4) != 0 ? 5 : (refine & 0x2) != 0 ? 6 : 0;
      break;
    }
  }
  return OXA_SUCCESS;
}

BOOLEAN _OxaNorlIsInRecoveryMode(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t mode = 0;
  (void)_OxaNorlGetFirmwareRecoveryMode(handle, &mode);
  // Mode 5 is reported by _OxaNorlGetFirmwareRecoveryMode but does not count as recovery here.
  return mode != 0 && mode != 5 ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Open

void _OxaNorlGetMemoryAddress(OXA_ADAPTER_HANDLE handle, const OXA_DEVICE_INFO* device_info,
                              std::uint64_t* mapped_address, std::uint64_t* physical_address) {
  (void)handle;
  OxaDebugPrint(NORL_DEBUG_ENTRY_INIT, "Entering %s.\n", "_OxaNorlGetMemoryAddress");
  *physical_address = device_info != nullptr ? OxaGetDeviceResourceAddress(device_info, 0, OXA_RESOURCE_MEMORY) : 0;
  // An existing mapping is kept; only a zero address is mapped. If mapping fails it stays zero,
  // which is how the open notices.
  if (*mapped_address == 0 && *physical_address != 0) {
    void* mapped = nullptr;
    std::uint32_t length = NORL_REGISTER_WINDOW_SIZE;
    if (OxaMapPhysicalMemory(&mapped, *physical_address, &length) == OXA_SUCCESS) {
      *mapped_address = reinterpret_cast<std::uint64_t>(mapped);
    }
  }
  OxaDebugPrint(NORL_DEBUG_INIT, "PhysicalAddress=%p (0x%lx), VirtualAddress=0x%lx\n",
                reinterpret_cast<void*>(*physical_address), static_cast<unsigned long>(*physical_address),
                static_cast<unsigned long>(*mapped_address));
}

OXA_STATUS _OxaNorlInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                     OXA_ADAPTER_HANDLE* handle_place, std::uint32_t init_flags) {
  OxaDebugPrint(NORL_DEBUG_ENTRY_INIT, "Entering %s: PF%d\n", "_OxaNorlInitializeAdapter",
                location != nullptr ? static_cast<int>(OxaLocationFunction(location->LocationWord)) : 0);
  if (init_flags & (NORL_INIT_PCI_IO_WINDOW | NORL_INIT_IO_PORTS)) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(NORL_DEBUG_INIT, "FPGA support defined!\n");
  OXA_ADAPTER_HANDLE handle = handle_place != nullptr ? *handle_place : nullptr;
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) {
    OxaDebugPrint(NORL_DEBUG_INIT, "Invalid adapter handle\n");
    return NORL_OXA_INVALID_HANDLE;
  }
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  _OxaNorlInstallModuleHooks();
  // UndoOpen reads fields that the open may not have reached yet, for example the tools queue
  // references, so the record has to start out zeroed.
  auto* family = static_cast<NORL_FAMILY_RECORD*>(
      OxaAllocateMemory(sizeof(NORL_FAMILY_RECORD), kSource, __LINE__));
  if (family == nullptr) {
    OxaDebugPrint(NORL_DEBUG_INIT, "Failed to allocate adapter interface\n");
    return NORL_OXA_ALLOCATION_FAILED;
  }
  // Attached early because the helpers below reach the family record and its NORL_HW through the
  // handle.
  record->FamilyRecord = family;
  family->completion_counter_limit = NORL_COMPLETION_COUNTER_LIMIT;
  NORL_HW* hw = &family->hw;
  // From here on every failure leaves through this, so that the record just attached is freed
  // again.
  auto fail = [&](OXA_STATUS status) { return UndoOpen(handle, family, status); };

  if (init_flags & NORL_INIT_PCI_COMMAND) (void)OxaUpdatePciCommandRegister(location, TRUE);
  if (init_flags & (NORL_INIT_EEPROM | NORL_INIT_FLASH)) {
    // Either flag brings in the other. The result is stored in the record because later steps test
    // record->InitFlags rather than the argument.
    init_flags |= NORL_INIT_EEPROM | NORL_INIT_FLASH;
    record->InitFlags = init_flags;
  }
  if (!_OxaNorlSetMacTypeFromAdapter(handle)) {
    OxaDebugPrint(NORL_DEBUG_INIT, "Mac not supported\n");
    return fail(NORL_OXA_ADAPTER_INIT_FAILED);
  }
  // Base driver mode is chosen when it is forced, or when driver registers are allowed, the driver
  // is loaded and driverless mode is on. In that case no window is mapped here.
  const bool base_driver = (init_flags & NORL_INIT_FORCED_BASE_DRIVER) != 0 ||
                           ((init_flags & NORL_INIT_BASE_DRIVER_REGISTERS) != 0 &&
                            BaseDriverLoaded(record) && OxaIsDriverlessMode());
  if (!base_driver) {
    family->register_window_mapped = 1;
    _OxaNorlGetMemoryAddress(handle, device_info, &record->RegisterWindowAddress,
                             &record->RegisterWindowPhysicalAddress);
    if (record->RegisterWindowAddress == 0) {
      OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: No PCIe resources assigned\n");
      return fail(NORL_OXA_ADAPTER_INIT_FAILED);
    }
  }
  // Forcing the mode skipped the mapping above, so without a driver there would be no way to the
  // registers.
  if ((init_flags & NORL_INIT_FORCED_BASE_DRIVER) && !BaseDriverLoaded(record)) {
    OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Base driver mode was forced when base driver is not loaded.\n");
    return fail(NORL_OXA_DRIVER_CONNECTION_FAILED);
  }
  (void)_OxaNorlSetupFunctionPointers(record, init_flags);

  (void)_OxaNorlReadDebugFlashInfo(handle);
  // Decides two things below: with a blank flash transmit/receive is ruled out, and the control
  // queues are not brought up.
  const bool blank = family->blank_flash != 0;
  OxaDebugPrint(NORL_DEBUG_INIT, "Hardware physical address: 0x%08x'%08x\n",
                static_cast<std::uint32_t>(record->RegisterWindowPhysicalAddress >> 32),
                static_cast<std::uint32_t>(record->RegisterWindowPhysicalAddress));

  hw->back = handle;
  hw->vendor_id = record->VendorId;
  hw->device_id = record->DeviceId;
  hw->subsystem_vendor_id = record->SubsystemVendorId;
  hw->subsystem_device_id = record->SubsystemId;
  hw->revision_id = record->RevisionId;
  // The location word holds the device in bits 8 to 12 and the function in bits 13 to 15: 0x2300
  // is device 3, function 1.
  hw->pci_device = static_cast<std::uint8_t>((record->DeviceLocation.LocationWord >> 8) & 0x1F);
  hw->pci_function = static_cast<std::uint8_t>((record->DeviceLocation.LocationWord >> 13) & 0x7);
  hw->debug_mask = ~0ull;
  // Sizes for the two rings of each control queue. They must be in place before norl_init_hw,
  // which brings the queues up.
  for (NORL_CTL_Q_INFO* cq : {&hw->adminq, &hw->sbq, &hw->mailboxq, &hw->ctlq_type6, &hw->ctlq_type7,
                              &hw->ctlq_type8, &hw->ctlq_type9}) {
    cq->num_rq_entries = kQueueEntries;
    cq->num_sq_entries = kQueueEntries;
    cq->rq_buf_size = kQueueBufferSize;
    cq->sq_buf_size = kQueueBufferSize;
  }
  std::memset(family->queue_running, 0, sizeof family->queue_running);

  // Transmit/receive needs its init flag and a flash that is not blank;
  // without it the function is not reset.
  if ((record->InitFlags & NORL_INIT_TXRX) != 0 && !blank) {
    hw->txrx_mode = 1;
  } else {
    hw->txrx_mode = 0;
    hw->skip_reset = 1;
  }
  // EEPROM and flash access goes through the tools queue unless the caller asked to stop the OS
  // driver. The reset is then skipped even when transmit/receive is asked for as well.
  if ((record->InitFlags & (NORL_INIT_EEPROM | NORL_INIT_FLASH)) != 0 &&
      (record->InitFlags & NORL_INIT_STOP_OS_DRIVER) == 0) {
    OxaDebugPrint(NORL_DEBUG_INIT, "Switch to Tools AQ for EEPROM/NVM access\n");
    hw->tools_q_mode = 1;
    hw->skip_reset = 1;
    if (record->RevisionId >= 1) family->command_window_mode = 1;
  }
  if (_OxaNorlIsInRecoveryMode(handle)) hw->recovery_mode = 1;

  OXA_STATUS result = OXA_SUCCESS;
  bool brought_up = true;
  // No queues on this path: the MAC type is set directly and the PF number is the low three bits
  // of its register.
  if (record->InitFlags == 0 || blank) {
    if (norl_set_mac_type(hw) != NORL_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Set MAC Type failed.\n");
      return fail(NORL_OXA_ADAPTER_INIT_FAILED);
    }
    hw->pf_id = static_cast<std::uint8_t>(ReadRegister(handle, kPfIdRegister) & 0x7);
  } else {
    // The tools queue may already carry another agent's ring: it is never
    // overwritten, and the open fails as a failed bring-up.
    NORL_STATUS shared = _OxaNorlToolsQueueHeldElsewhere(handle) ? NORL_ERR_IN_USE : norl_init_hw(hw);
    if (shared != NORL_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_INIT, "SharedStatus: %d\n", shared);
      result = NORL_OXA_ADAPTER_INIT_FAILED;
      brought_up = false;
    } else {
      // These flags steer later calls: a reset shuts down and restores only the queues marked
      // here, and the release calls the admin queue shutdown only when that queue is marked.
      family->queue_running[NORL_QUEUE_ADMIN] = 1;
      family->queue_running[NORL_QUEUE_SIDEBAND] = 1;
      family->queues_initialized = 1;
      (void)_OxaNorlCheckFwApiSupport(handle);
      (void)_OxaNorlReleaseToolsAq(handle);
    }
  }
  // Tested before the general bring-up failure, so that a transmit/receive open in recovery mode
  // gets its own status even when norl_init_hw failed. Opens without transmit/receive are let
  // through here.
  if (hw->recovery_mode && (record->InitFlags & NORL_INIT_TXRX)) {
    if (hw->pf_id == 0) {
      OxaDebugPrint(NORL_DEBUG_INIT, "Device is in recovery mode.\n");
      return fail(NORL_OXA_RECOVERY_MODE);
    }
    OxaDebugPrint(NORL_DEBUG_INIT, "Device is in recovery mode and PF context is not equal to zero.\n");
    return fail(NORL_OXA_RECOVERY_MODE_PF);
  }
  if (!brought_up) {
    OxaDebugPrint(NORL_DEBUG_INIT, "Device not supported by SharedCode.\n");
    return fail(result);
  }
  family->flash_debug_mode = static_cast<std::uint8_t>(ReadRegister(handle, NORL_FLASH_DEBUG_REGISTER) & 1);
  if (record->InitFlags & NORL_INIT_FLASH) {
    _OxaNorlStoreFlashAddress(handle);
    (void)_OxaNorlMapAndIdFlash(handle);
  }
  // Runs after bring-up because it depends on the firmware version. The function pointers are then
  // set a second time, now that flash and flags are known.
  _OxaNorlSetInternalFlags(handle);
  (void)_OxaNorlSetupFunctionPointers(record, init_flags);
  if (hw->txrx_mode) {
    const OXA_STATUS status = _OxaNorlInitializeAdapterTxRx(handle);
    // This call starts the adapter as its last step, so a failure can leave rings allocated.
    // UndoOpen frees the ring arrays but not the rings in them, so those are freed here first.
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Failed to initialized Tx/Rx structures.\n");
      // A start that failed half-way may hold rings and buffers.
      (void)_OxaNorlFreeTransmitResources(handle);
      (void)_OxaNorlFreeReceiveResources(handle);
      return fail(status);
    }
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Release, start, stop

OXA_STATUS _OxaNorlReleaseAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaNorlReleaseAdapter");
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr) return OXA_SUCCESS;
  NORL_HW* hw = &family->hw;
  // A failed stop is only logged, as are the failures below: the release has to go on, or memory
  // and mappings would be lost.
  if (OxaStopAdapter(handle) != OXA_SUCCESS) {
    OxaDebugPrint(NORL_DEBUG_RELEASE, "Stopping adapter failed\n");
  }
  // Only for a transmit/receive adapter outside driverless mode. The link is reset with
  // auto-negotiation on, before the control queues are shut down.
  if (!OxaIsDriverlessMode() && (record->InitFlags & NORL_INIT_TXRX)) {
    VOSK_LINK_SETTINGS settings = {};
    settings.Size = sizeof settings;
    settings.AutoNegotiation = 1;
    settings.AdvertisedSpeedDuplex = 0x8000;
    settings.FlowControl = 3;
    settings.ForcedSpeedDuplex = 0x8000;
    settings.LoopbackMode = 0;
    settings.Flag = 1;
    settings.Reserved[0] = 5;
    settings.Reserved[1] = 1;
    if (OxaResetLink(handle, &settings, nullptr) != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_RELEASE, "Link reset on release failed \n");
    }
  }
  // Rings a start left behind when it failed after allocating them.
  if (family->tx_rings != nullptr) (void)_OxaNorlFreeTransmitResources(handle);
  if (family->rx_rings != nullptr) (void)_OxaNorlFreeReceiveResources(handle);
  if (!hw->tools_q_mode) {
    const OXA_STATUS status = _OxaNorlReleaseCompletionQueue(handle);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_RELEASE, "Error during release of completion queue: %s\n",
                    OxaGetStatusCodeDescription(status));
    }
  }
  // The port records are freed in every mode (not only outside tools queue
  // mode), so the scheduler trees and the switch bookkeeping go with them.
  FreeSchedulerAndSwitch(hw);
  norl_free_port_info(hw);
  (void)norl_forget_all_vsi_ctx(hw);
  GiveBackToolsQueue(handle, family);
  if (family->queue_running[NORL_QUEUE_ADMIN]) {
    OxaDebugPrint(NORL_DEBUG_RELEASE, "Shutting down AQ\n");
    (void)OxaShutdownAdminQ(handle);
  }
  // Catches queues that the running flags do not cover. The register window has to stay mapped
  // until this is done.
  ShutdownRemainingQueues(hw);
  OxaDebugPrint(NORL_DEBUG_RELEASE, "Unmapping register set\n");
  UnmapRegisterWindow(record);
  OxaDebugPrint(NORL_DEBUG_RELEASE, "Unmapping flash BAR\n");
  _OxaNorlUnmapFlash(handle);
  OxaDebugPrint(NORL_DEBUG_RELEASE, "Freeing Adapter Interface\n");
  FreeFamily(record, family);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlStartAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaNorlStartAdapter");
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  // A second start does nothing, which matters because the open already starts a transmit/receive
  // adapter.
  if (family->started) return OXA_SUCCESS;
  if (Record(handle)->InitFlags & NORL_INIT_TXRX) {
    // On a failure from here the function returns and leaves started at 0. The stop then skips its
    // clean-up, so rings allocated so far are freed by the failed open or by the release.
    OXA_STATUS status = OxaAllocateTransmitResources(handle, 0xFFFFFFFFu, nullptr);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Failed to allocate TX resources 0x%X\n", status);
      return status;
    }
    status = OxaAllocateReceiveResources(handle, 0xFFFFFFFFu, nullptr);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Failed to allocate RX resources 0x%X\n", status);
      return status;
    }
    // The VSI is set up before the rings are programmed; the stop goes the other way and removes
    // it last.
    status = _OxaNorlInitializeVsi(handle);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Could not set default Vsi context.\n");
      return status;
    }
    OxaDebugPrint(NORL_DEBUG_INIT,
                  "Setting up tx/rx resources and programming HW descriptor ring locations\n");
    status = _OxaNorlSetupTxRxResources(handle);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Setup TX and RX resources failed: %s\n",
                    OxaGetStatusCodeDescription(status));
      return status;
    }
    const NORL_STATUS mac = norl_aq_set_mac_cfg(&family->hw, NORL_MAX_FRAME_SIZE, nullptr);
    if (mac != NORL_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Failed to set mac config (SC %d)\n", mac);
      return NORL_OXA_AQ_COMMAND_FAILED;
    }
    status = OxaSetPromiscuousMode(handle, 7);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Setup promiscuous mode failed 0x%X\n", status);
      // On a slow platform a failure here is tolerated and the adapter counts as started.
      if (!family->hw.slow_platform) return status;
    }
  }
  family->started = 1;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlStopAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaNorlStopAdapter");
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  OXA_STATUS status = OXA_SUCCESS;
  if (family->started && (Record(handle)->InitFlags & NORL_INIT_TXRX)) {
    // Each step runs even if the one before failed, so that as much as possible is freed. Only the
    // result of the VSI clean-up is returned; the others are just logged.
    OXA_STATUS step = OxaSetPromiscuousMode(handle, 0);
    if (step != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_ERROR, "ERROR: Disable promiscuous mode failed 0x%X\n", step);
    }
    step = OxaFreeTransmitResources(handle);
    if (step != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_ERROR, "Error during release of transmit resources: %s\n",
                    OxaGetStatusCodeDescription(step));
    }
    step = OxaFreeReceiveResources(handle);
    if (step != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_ERROR, "Error during release of receive resources: %s\n",
                    OxaGetStatusCodeDescription(step));
    }
    status = _OxaNorlDeinitializeVsi(handle);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_ERROR, "Error during cleanup VSI state: %s\n", OxaGetStatusCodeDescription(status));
    }
  }
  // Cleared even after an error, so the next start goes through all its steps.
  family->started = 0;
  return status;
}

// ---------------------------------------------------------------------------
// Transmit/receive initialisation

OXA_STATUS _OxaNorlInitializeAdapterTxRx(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  NORL_HW* hw = &family->hw;
  (void)_OxaNorlGetMaximumFrameSize(handle, nullptr);
  if ((record->InitFlags & NORL_INIT_TXRX) == 0) return OXA_SUCCESS;
  // The registers lie 4 bytes apart, so the last of the 2048 is at NORL_QUEUE_INIT_REGISTERS +
  // 8188.
  for (std::uint32_t i = 0; i < kQueueInitRegisterCount; ++i) {
    (void)_OxaNorlWriteMacRegister32(handle, NORL_QUEUE_INIT_REGISTERS + 4 * i, kQueueInitValue);
  }
  OXA_STATUS status = _OxaNorlSetPxeMode(handle, FALSE);
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(0x18, "_OxaNorlInitializeAdapterTxRx", __LINE__, "Cannot set PXE mode");
    return status;
  }
  std::uint32_t tx_alloc = 0;
  std::uint32_t rx_alloc = 0;
  (void)_OxaNorlReadMacRegister32(handle, NORL_PFLAN_TX_QALLOC, &tx_alloc);
  (void)_OxaNorlReadMacRegister32(handle, NORL_PFLAN_RX_QALLOC, &rx_alloc);
  // Both directions need their valid bit. The flag is cleared so that later calls treat the
  // adapter as one without transmit/receive.
  if ((tx_alloc & kQueueAllocValid) == 0 || (rx_alloc & kQueueAllocValid) == 0) {
    record->InitFlags &= ~NORL_INIT_TXRX;
    OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Queues were not allocated for this PF, disable Tx/Rx init\n");
    return NORL_OXA_CONFIGURATION_FAILED;
  }
  OxaDebugPrint(NORL_DEBUG_INIT, "Read PFLAN_TX_QALLOC 0x%x\n", tx_alloc);
  OxaDebugPrint(NORL_DEBUG_INIT, "Read PFLAN_RX_QALLOC 0x%x\n", rx_alloc);
  // Each register holds the first queue in its low bits and the last from bit 16 on; the transmit
  // fields are 14 bits wide, the receive fields 11. A tx_alloc of 0x803F0020 has first queue 32
  // and last queue 63, which makes 32 queues.
  family->first_tx_queue = tx_alloc & 0x3FFF;
  family->first_rx_queue = rx_alloc & 0x7FF;
  const std::uint32_t last_tx = (tx_alloc >> 16) & 0x3FFF;
  const std::uint32_t last_rx = (rx_alloc >> 16) & 0x7FF;
  // A last queue below the first allocates nothing (no wrapped count).
  family->tx_queue_count = last_tx >= family->first_tx_queue ? last_tx - family->first_tx_queue + 1 : 0;
  family->rx_queue_count = last_rx >= family->first_rx_queue ? last_rx - family->first_rx_queue + 1 : 0;
  OxaDebugPrint(NORL_DEBUG_INIT, "Queue Counts: Tx = %d, Rx = %d\n", static_cast<int>(family->tx_queue_count),
                static_cast<int>(family->rx_queue_count));
  // Arrays of an earlier pass are freed first, or they would be lost when the pointers are
  // overwritten. One record per queue is then allocated.
  FreeRingArrays(family);
  family->tx_rings = OxaAllocateMemory(family->tx_queue_count * sizeof(NORL_TX_RING), kSource, __LINE__);
  family->rx_rings = OxaAllocateMemory(family->rx_queue_count * sizeof(NORL_RX_RING), kSource, __LINE__);
  if (family->tx_rings == nullptr || family->rx_rings == nullptr) {
    FreeRingArrays(family);
    OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: allocating memory for Tx/Rx control structures\n");
    return NORL_OXA_ALLOCATION_FAILED;
  }
  (void)_OxaNorlSetDefaultLinkSettings(handle, &record->CachedLinkSettings);
  // A failure here or with the event mask below is logged and does not stop the open.
  if (norl_aq_stop_lldp(hw, false, false, nullptr) != NORL_SUCCESS) {
    OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: disable LLDP agent failed\n");
  }
  if (norl_aq_set_event_mask(hw, 0, 0, nullptr) != NORL_SUCCESS) {
    OxaDebugPrint(0x18, "Cannot clear Link Status Event masks.\n");
  }
  // Comes last, because the start relies on the queue ranges and ring arrays set up above.
  status = OxaStartAdapter(handle);
  if (status != OXA_SUCCESS) OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Starting adapter failed\n");
  return status;
}

// ---------------------------------------------------------------------------
// Reset

OXA_STATUS _OxaNorlResetAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaNorlResetAdapter");
  const NORL_HW* hw = _OxaNorlHw(handle);
  std::uint32_t kind = 7;
  // Flash protection mode 4 takes the global reset, kind 5, and is tested first, so it also wins
  // in switch mode. Switch mode takes the core reset, kind 6, because a PF reset, kind 7, is
  // refused there.
  if (_OxaNorlGetFlashProtectionMode(handle) == 4) {
    kind = 5;
  } else if (hw->switch_mode) {
    kind = 6;
  }
  return _OxaNorlResetAdapterEx(handle, kind);
}

OXA_STATUS _OxaNorlResetAdapterEx(OXA_ADAPTER_HANDLE handle, std::uint32_t kind) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  NORL_HW* hw = &family->hw;
  if (hw->switch_mode && kind == 7) {
    OxaDebugPrint(0x800, "PFR reset requested for TOMVIK in Switch Mode. No reset performed.\n");
    return NORL_OXA_NOT_SUPPORTED_IN_MODE;
  }
  const std::uint32_t hardware_kind = ResetKindFor(kind);
  // A kind that no reset serves is refused before anything is shut down.
  if (hardware_kind == 0 && kind != 9) return OXA_INVALID_PARAMETER;
  // Opened without flags, the adapter has no queues or rings to take down and restore, so the bare
  // reset is enough.
  if (record->InitFlags == 0) return MapResetStatus(norl_reset(hw, hardware_kind));

  (void)OxaStopAdapter(handle);
  // Kind 9 activates new firmware instead of resetting through norl_reset. Without a running admin
  // queue success is returned, with the adapter already stopped.
  if (kind == 9) {
    if (!family->queue_running[NORL_QUEUE_ADMIN]) {
      OxaDebugPrint(NORL_DEBUG_INIT, "Admin Q is not enabled \n");
      return OXA_SUCCESS;
    }
    // In recovery mode the activation is left out, but the restart below still runs.
    if (!hw->recovery_mode) {
      const OXA_STATUS status = _OxaNorlActivateNewFirmware(handle);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(NORL_DEBUG_INIT, "EMP Reset was not successfull - new FW was not activated.\n");
        return status;
      }
      // In command window mode nothing more is done after the activation: queues are not restarted
      // and the adapter stays stopped.
      if (family->command_window_mode) return OXA_SUCCESS;
    }
  }
  // Taken before the queues go down, so that exactly the queues that ran before are brought back
  // after the reset. In driverless mode they are left alone.
  const bool driverless = OxaIsDriverlessMode() != FALSE;
  const bool admin = family->queue_running[NORL_QUEUE_ADMIN] != 0;
  const bool sideband = family->queue_running[NORL_QUEUE_SIDEBAND] != 0;
  if (!driverless) {
    if (admin) {
      // Queue type 1 is the admin queue, type 4 the sideband queue. A shutdown that fails ends the
      // call before the hardware is reset.
      const OXA_STATUS status = OxaShutdownControlQ(handle, 1);
      if (status != OXA_SUCCESS) return status;
    }
    if (sideband) {
      const OXA_STATUS status = OxaShutdownControlQ(handle, 4);
      if (status != OXA_SUCCESS) return status;
    }
  }
  if (kind != 9) {
    const OXA_STATUS status = MapResetStatus(norl_reset(hw, hardware_kind));
    if (status != OXA_SUCCESS) return status;
  }
  if (!driverless) {
    if (admin) {
      const OXA_STATUS status = OxaInitializeAdminQ(handle, hw->adminq.num_rq_entries);
      if (status != OXA_SUCCESS) return status;
    }
    if (sideband) {
      const OXA_STATUS status = OxaInitializeControlQ(handle, 4, hw->sbq.num_rq_entries);
      if (status != OXA_SUCCESS) return status;
    }
  }
  if (hw->txrx_mode && hw->port_info != nullptr) {
    // Loads the default topology from the firmware, so it follows the queue restart. The tree is
    // rebuilt before the switch rules are replayed and the adapter is started.
    const NORL_STATUS reload = ReloadScheduler(hw);
    if (reload != NORL_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Scheduler tree not reloaded after the reset: %d\n", reload);
      return NORL_OXA_RESET_FAILED;
    }
    // Before the start, whose own rules (promiscuous mode) are made anew.
    const NORL_STATUS replay = ReplaySwitchRules(hw);
    if (replay != NORL_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_INIT, "ERROR: Switch rules not replayed after the reset: %d\n", replay);
      return NORL_OXA_RESET_FAILED;
    }
  }
  // The current queues are set to 0 before the start and again after it. The caller gets the
  // status of the start, whatever setting the queues returned.
  if (record->InitFlags & NORL_INIT_TXRX) {
    family->current_tx_queue = 0;
    family->current_rx_queue = 0;
    (void)_OxaResetTransmitBuffers(record);
    const OXA_STATUS status = OxaStartAdapter(handle);
    (void)OxaSetCurrentTxQueue(handle, 0);
    (void)OxaSetCurrentRxQueue(handle, 0);
    return status;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlGlobalReset(OXA_ADAPTER_HANDLE handle) {
  // Only triggers the reset and waits: it neither stops the adapter nor restores queues, scheduler
  // or rules as _OxaNorlResetAdapterEx does.
  OXA_STATUS status = _OxaNorlWriteMacRegister32(handle, kGlobalResetTrigger, 2);
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(NORL_DEBUG_ERROR, "_OxaNorlGlobalReset", __LINE__,
                              "Cannot perform global reset: %s\n", OxaGetStatusCodeDescription(status));
    return status;
  }
  // The first look comes at once, then one about every 100 ms, up to NORL_GLOBAL_RESET_POLLS
  // times. A register read that fails ends the wait with its own status.
  for (std::uint32_t poll = 0; poll < NORL_GLOBAL_RESET_POLLS; ++poll) {
    std::uint32_t ready = 0;
    status = _OxaNorlReadMacRegister32(handle, NORL_MODULES_READY_REGISTER, &ready);
    if (status != OXA_SUCCESS) {
      OxaDebugPrintWithLocation(NORL_DEBUG_ERROR, "_OxaNorlGlobalReset", __LINE__,
                                "Cannot perform global reset: %s\n", OxaGetStatusCodeDescription(status));
      return status;
    }
    // All eleven low bits are needed: 0x7FB still lacks bit 2 and waits on, while bits above them
    // are ignored.
    if ((ready & kModulesReady) == kModulesReady) return OXA_SUCCESS;
    OxaDebugPrint(NORL_DEBUG_ERROR,
                  "Reset adapter failed because at least one of modules did not get up: 0x%X\n", ready);
    OxaDelayMilliseconds(100);
  }
  return NORL_OXA_RESET_FAILED;
}

// ---------------------------------------------------------------------------
// Firmware version, API check, internal flags

OXA_STATUS _OxaNorlGetFirmwareVersion(OXA_ADAPTER_HANDLE handle, char* text) {
  if (text == nullptr) return OXA_INVALID_PARAMETER;
  NORL_HW* hw = _OxaNorlHw(handle);
  // The text buffer needs room for NORL_FW_VERSION_TEXT_SIZE bytes. It stays untouched if the
  // queue cannot be acquired and becomes empty if the query fails.
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return status;
  const bool debug = (ReadRegister(handle, NORL_FLASH_DEBUG_REGISTER) & 1) != 0;
  if (norl_aq_get_fw_ver(hw, nullptr) != NORL_SUCCESS) {
    text[0] = '\0';
    OxaDebugPrint(NORL_DEBUG_INIT, "Failed to fetch firmware version\n");
    status = NORL_OXA_AQ_COMMAND_FAILED;
  } else {
    // Gives text such as FW:1.17 API:1.5 DBG; outside debug mode it ends with the space.
    std::snprintf(text, NORL_FW_VERSION_TEXT_SIZE, "FW:%d.%d API:%d.%d %s", hw->fw_maj_ver, hw->fw_min_ver,
                  hw->api_maj_ver, hw->api_min_ver, debug ? "DBG" : "");
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return status;
}

OXA_STATUS _OxaNorlCheckFwApiSupport(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(NORL_DEBUG_ENTRY_INIT, "Entering %s.\n", "_OxaNorlCheckFwApiSupport");
  auto* text = static_cast<char*>(OxaAllocateMemory(NORL_FW_VERSION_TEXT_SIZE, kSource, __LINE__));
  if (text == nullptr) {
    OxaDebugPrint(NORL_DEBUG_INIT, "Could not allocate memory for the buffer.");
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  // The text itself is thrown away; the call is made to refresh the version numbers in hw that are
  // compared below.
  OXA_STATUS status = _OxaNorlGetFirmwareVersion(handle, text);
  OxaFreeMemory(text, kSource, __LINE__);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(NORL_DEBUG_INIT, "Could not get FW version.");
    return status;
  }
  const NORL_HW* hw = _OxaNorlHw(handle);
  OxaDebugPrint(NORL_DEBUG_INIT, "Detected AQ API version: %d.%d, SW supported version: %d.%d.\n",
                hw->api_maj_ver, hw->api_min_ver, 1, 3);
  // Versions 1.1 to 1.5 are accepted: 1.6 is a newer minor version, 1.0 an older one, 2.0 a newer
  // major one. A major version of 0 passes all three tests and returns success. The open ignores
  // the result, so there a mismatch only prints its message.
  if (hw->api_maj_ver >= 2) {
    OxaDebugPrintSimple(
        "The application for the device stopped because the NVM image is newer than the expected.\n"
        "You must install the most recent version of the network software.\n");
    return NORL_OXA_API_NEWER_MAJOR;
  }
  if (hw->api_maj_ver == 1 && hw->api_min_ver > 5) {
    OxaDebugPrintSimple(
        "The application for the device detected a newer version of the NVM image than expected.\n"
        "Please install the most recent version of the network software.\n");
    return NORL_OXA_API_NEWER_MINOR;
  }
  if (hw->api_maj_ver == 1 && hw->api_min_ver == 0) {
    OxaDebugPrintSimple(
        "The application for the device detected an older version of the NVM image than expected.\n"
        "Please update the NVM image.\n");
    return NORL_OXA_API_OLDER_MINOR;
  }
  return OXA_SUCCESS;
}

void _OxaNorlSetInternalFlags(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  const NORL_HW* hw = &family->hw;
  const std::uint64_t mac_type = Record(handle)->MacType;
  family->i2c_topology_mode = 0;
  OxaDebugPrint(OXA_DEBUG_ENTRY, "%s: MacType %X FW %d.%d.%d\n", "_OxaNorlSetInternalFlags",
                static_cast<unsigned>(mac_type), hw->fw_maj_ver, hw->fw_min_ver, hw->fw_patch);
  if (hw->fw_maj_ver != 1) return;
  // The limit depends on the MAC type: below 1.17 for types 1 and 2, below 1.15.2 for type 3. So
  // type 3 with firmware 1.15.1 gets the mode and 1.15.2 does not.
  if (mac_type == NORL_OXA_MAC_TYPE_1_2 && hw->fw_min_ver < 17) family->i2c_topology_mode = 1;
  if (mac_type == NORL_OXA_MAC_TYPE_3 &&
      (hw->fw_min_ver < 15 || (hw->fw_min_ver == 15 && hw->fw_patch < 2))) {
    family->i2c_topology_mode = 1;
  }
}
