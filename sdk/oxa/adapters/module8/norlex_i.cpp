// The norlex adapter module: predicates, open, release, register access, the
// admin queue operations, resets and the operation table.
#include "sdk/oxa/adapters/module8/norlex_i.h"

#include <cstring>

#include "sdk/oxa/adapters/module8/norlex_adminq.h"
#include "sdk/oxa/adapters/module8/norlex_common.h"
#include "sdk/oxa/adapters/module8/norlex_i_nvm.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char kSource[] = "norlex_i.cpp";
constexpr std::uint32_t kPciHeaderBytes = 64;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// PCI header words are little-endian: the bytes 0x00, 0x8A give 0x8A00, the device id this family
// looks for.
std::uint16_t HeaderWord(const std::uint8_t* header, std::uint32_t at) {
  return static_cast<std::uint16_t>(header[at] | header[at + 1] << 8);
}

void PutHeader16(std::uint8_t* header, std::uint32_t at, std::uint16_t value) {
  header[at] = static_cast<std::uint8_t>(value);
  header[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A 32-bit access at the offset stays inside the 8 MB window.
bool InsideWindow(std::uint32_t offset) {
  // The size of the access is taken off the constant, not added to the offset, because a 32-bit
  // sum could wrap: 0xFFFFFFFE plus 4 would become 2 and pass. The last accepted offset is
  // 0x7FFFFC.
  return offset <= NORLEX_REGISTER_WINDOW_SIZE - sizeof(std::uint32_t);
}

// A zero address stands for "not mapped". Clearing it after the unmap turns a second call into a
// no-op and makes later register reads give 0 instead of touching the old mapping.
void UnmapRegisterWindow(OXA_ADAPTER_STRUCTURE* record) {
  if (record->RegisterWindowAddress == 0) return;
  (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->RegisterWindowAddress),
                               record->RegisterWindowPhysicalAddress, NORLEX_REGISTER_WINDOW_SIZE);
  record->RegisterWindowAddress = 0;
}

// Clearing the pointer lets _OxaNorlexHw answer null afterwards, which the queue and reset
// operations take as "not open".
void FreeFamily(OXA_ADAPTER_STRUCTURE* record) {
  if (record->FamilyRecord == nullptr) return;
  OxaFreeMemory(record->FamilyRecord, kSource, __LINE__);
  record->FamilyRecord = nullptr;
}

// A failed open gives back what it took, the register mapping included.
OXA_STATUS UndoOpen(OXA_ADAPTER_STRUCTURE* record, OXA_STATUS status) {
  // The admin queue is not handled here. A path that has already started it must shut it down
  // first, because the shutdown needs both the mapped registers and the family record.
  UnmapRegisterWindow(record);
  FreeFamily(record);
  return status;
}

OXA_STATUS Exit(const char* name, OXA_STATUS status) {
  OxaDebugPrint(NORLEX_DEBUG_ENTRY, "Exiting %s with status 0x%08X\n", name, status);
  return status;
}

}  // namespace

// Gives null for an adapter without a family record, for example before opening or after release,
// so callers test the result before they use the queue.
NORLEX_HW* _OxaNorlexHw(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  return record != nullptr ? static_cast<NORLEX_HW*>(record->FamilyRecord) : nullptr;
}

// ---------------------------------------------------------------------------
// Predicates

std::uint64_t _OxaNorlexGetMacTypeFromPci(const std::uint8_t* header) {
  // Detection runs on a temporary NORLEX_HW filled from the header, so it needs no open adapter
  // and leaves a live family record alone. A null header or a failed allocation answers 0, the
  // same as an unsupported device.
  if (header == nullptr) return 0;
  auto* hw = static_cast<NORLEX_HW*>(OxaAllocateMemory(sizeof(NORLEX_HW), kSource, __LINE__));
  if (hw == nullptr) return 0;
  hw->vendor_id = HeaderWord(header, OXA_PCI_HEADER_VENDOR_ID);
  hw->device_id = HeaderWord(header, OXA_PCI_HEADER_DEVICE_ID);
  hw->revision_id = header[OXA_PCI_HEADER_REVISION_ID];
  hw->subsystem_vendor_id = HeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID);
  hw->subsystem_device_id = HeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_ID);
  // Both tests are needed: norlex_set_mac_type also succeeds for an unknown device id of the right
  // vendor, and after a failure mac_type has not been set.
  const std::uint64_t mac_type =
      norlex_set_mac_type(hw) == NORL_SUCCESS && hw->mac_type == NORLEX_MAC_TARVEL
          ? NORLEX_OXA_MAC_TYPE
          : 0;
  OxaFreeMemory(hw, kSource, __LINE__);
  return mac_type;
}

BOOLEAN _OxaNorlexIsDeviceSupported(const std::uint8_t* header) {
  return _OxaNorlexGetMacTypeFromPci(header) != 0 ? TRUE : FALSE;
}

// Rebuilds just the header fields the detection reads from the ids kept in the adapter record, so
// adapters and raw headers are judged by the same code. The handle must be valid. MacType is
// overwritten even when the answer is 0.
BOOLEAN _OxaNorlexSetMacTypeFromAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  std::uint8_t header[kPciHeaderBytes] = {};
  PutHeader16(header, OXA_PCI_HEADER_VENDOR_ID, record->VendorId);
  PutHeader16(header, OXA_PCI_HEADER_DEVICE_ID, record->DeviceId);
  PutHeader16(header, OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID, record->SubsystemVendorId);
  PutHeader16(header, OXA_PCI_HEADER_SUBSYSTEM_ID, record->SubsystemId);
  header[OXA_PCI_HEADER_REVISION_ID] = record->RevisionId;
  record->MacType = _OxaNorlexGetMacTypeFromPci(header);
  return record->MacType != 0 ? TRUE : FALSE;
}

std::uint32_t _OxaNorlexGetAdapterModuleNumber(OXA_ADAPTER_HANDLE) { return 8; }

OXA_STATUS _OxaNorlexStartAdapter(OXA_ADAPTER_HANDLE) {
  OxaDebugPrint(NORLEX_DEBUG_ENTRY, "Entering %s\n", "_OxaNorlexStartAdapter");
  return Exit("_OxaNorlexStartAdapter", NORLEX_OXA_NOT_IMPLEMENTED);
}

// There is nothing to stop, but the status matters: _OxaNorlexResetAdapterEx gives up when the
// stop step does not report success.
OXA_STATUS _OxaNorlexStopAdapter(OXA_ADAPTER_HANDLE) {
  OxaDebugPrint(NORLEX_DEBUG_ENTRY, "Entering %s\n", "_OxaNorlexStopAdapter");
  return Exit("_OxaNorlexStopAdapter", OXA_SUCCESS);
}

// ---------------------------------------------------------------------------
// Registers

void* _OxaNorlexGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (physical != nullptr) *physical = record->RegisterWindowPhysicalAddress;
  return reinterpret_cast<void*>(record->RegisterWindowAddress);
}

OXA_STATUS _OxaNorlexReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                       std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // The whole dword must lie inside the window, not only its first byte.
  if (!InsideWindow(offset)) {
    OxaDebugPrintWithLocation(NORLEX_DEBUG_REGISTER_ERROR, "_OxaNorlexReadMacRegister32", __LINE__,
                              "Cannot access register 0x%08X - Offset is out of the range\n", offset);
    return NORLEX_OXA_INVALID_MAC_REGISTER;
  }
  // Without a mapping the read succeeds with the value 0, so a caller cannot tell this case from a
  // register that holds zero.
  const std::uint64_t base = Record(handle)->RegisterWindowAddress;
  *value = base != 0 ? OxaReadMappedMemory32(reinterpret_cast<volatile std::uint8_t*>(base) + offset) : 0;
  // This pattern is taken as a failed access, not as register content. The caller's value still
  // holds it, so the status has to be checked before the value is used.
  if (*value == 0xDEADBEEF) {
    OxaDebugPrintWithLocation(NORLEX_DEBUG_REGISTER_ERROR, "_OxaNorlexReadMacRegister32", __LINE__,
                              "Cannot access register 0x%08X - (Register returned 0xDEADBEEF value)\n",
                              offset);
    return NORLEX_OXA_INVALID_MAC_REGISTER;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlexWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                        std::uint32_t value) {
  // The offset is checked before the mapping, so a bad offset is reported even on an unmapped
  // adapter, while a good offset without a mapping drops the write and returns success.
  if (!InsideWindow(offset)) return NORLEX_OXA_INVALID_MAC_REGISTER;
  const std::uint64_t base = Record(handle)->RegisterWindowAddress;
  if (base != 0) {
    (void)OxaWriteMappedMemory32(reinterpret_cast<volatile std::uint8_t*>(base) + offset, value);
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Open, release

void _OxaNorlexGetMemoryAddress(OXA_ADAPTER_HANDLE handle, const OXA_DEVICE_INFO* device_info,
                                std::uint64_t* mapped_address, std::uint64_t* physical_address) {
  (void)handle;
  OxaDebugPrint(NORLEX_DEBUG_ENTRY, "Entering %s.\n", "_OxaNorlexGetMemoryAddress");
  *physical_address =
      device_info != nullptr ? OxaGetDeviceResourceAddress(device_info, 0, OXA_RESOURCE_MEMORY) : 0;
  // An address that is already set is kept, so the window is not mapped a second time. When there
  // is no memory resource or the mapping fails, mapped_address stays 0, and
  // _OxaNorlexInitializeAdapter takes that as its error sign.
  if (*mapped_address == 0 && *physical_address != 0) {
    void* mapped = nullptr;
    std::uint32_t length = NORLEX_REGISTER_WINDOW_SIZE;
    if (OxaMapPhysicalMemory(&mapped, *physical_address, &length) == OXA_SUCCESS) {
      *mapped_address = reinterpret_cast<std::uint64_t>(mapped);
    }
  }
  OxaDebugPrint(NORLEX_DEBUG_INIT, "PhysicalAddress=%p (0x%lx), VirtualAddress=0x%lx\n",
                reinterpret_cast<void*>(static_cast<std::uintptr_t>(*physical_address)),
                static_cast<unsigned long>(*physical_address),
                static_cast<unsigned long>(*mapped_address));
}

// Opens an adapter whose record already exists behind handle_place. The order is family record,
// MAC check, register mapping, operation table, hardware record, then the device itself, each step
// relying on the ones before. Nonzero init_flags start the admin queue and, with
// NORLEX_INIT_EEPROM, the NVM; zero flags only detect the MAC type and read the PF number, leaving
// the queue down.
OXA_STATUS _OxaNorlexInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                       OXA_ADAPTER_HANDLE* handle_place, std::uint32_t init_flags) {
  constexpr const char* kName = "_OxaNorlexInitializeAdapter";
  OxaDebugPrint(NORLEX_DEBUG_ENTRY, "Entering %s: PF%d\n", kName,
                location != nullptr ? static_cast<int>(OxaLocationFunction(location->LocationWord)) : 0);
  // Refused before anything is allocated or mapped, so a plain Exit is enough here and nothing has
  // to be undone.
  if (init_flags & (NORLEX_INIT_PCI_IO_WINDOW | NORLEX_INIT_IO_PORTS)) {
    return Exit(kName, OXA_INVALID_PARAMETER);
  }
  OxaDebugPrint(NORLEX_DEBUG_INIT, "QUARVEL support defined!\n");
  OXA_ADAPTER_HANDLE handle = handle_place != nullptr ? *handle_place : nullptr;
  OXA_ADAPTER_STRUCTURE* record = handle != nullptr ? Record(handle) : nullptr;
  if (record == nullptr) {
    OxaDebugPrint(NORLEX_DEBUG_INIT, "Invalid adapter handle\n");
    return Exit(kName, NORLEX_OXA_INVALID_HANDLE);
  }
  auto* hw = static_cast<NORLEX_HW*>(OxaAllocateMemory(sizeof(NORLEX_HW), kSource, __LINE__));
  if (hw == nullptr) {
    OxaDebugPrint(NORLEX_DEBUG_INIT, "Failed to allocate adapter interface\n");
    return Exit(kName, NORLEX_OXA_ALLOCATION_FAILED);
  }
  // Fields that are not set below start as zero or null.
  std::memset(hw, 0, sizeof(*hw));
  // Attached before the first step that can fail, because UndoOpen finds the memory to free
  // through the record.
  record->FamilyRecord = hw;
  auto fail = [&](OXA_STATUS status) { return Exit(kName, UndoOpen(record, status)); };

  if (init_flags & NORLEX_INIT_PCI_COMMAND) (void)OxaUpdatePciCommandRegister(location, TRUE);
  // Checked before the window is mapped, so the registers of an unsupported device are never
  // touched.
  if (!_OxaNorlexSetMacTypeFromAdapter(handle)) {
    OxaDebugPrint(NORLEX_DEBUG_INIT, "Mac not supported\n");
    return fail(NORLEX_OXA_ADAPTER_INIT_FAILED);
  }
  _OxaNorlexGetMemoryAddress(handle, device_info, &record->RegisterWindowAddress,
                             &record->RegisterWindowPhysicalAddress);
  if (record->RegisterWindowAddress == 0) {
    OxaDebugPrint(NORLEX_DEBUG_INIT, "ERROR: No PCIe resources assigned\n");
    return fail(NORLEX_OXA_ADAPTER_INIT_FAILED);
  }
  (void)_OxaNorlexSetupFunctionPointers(record, init_flags);

  // The hardware code sees only this record. norlex_set_mac_type reads the vendor and device ids
  // from it, so they must be copied before either branch below runs.
  hw->back = handle;
  hw->vendor_id = record->VendorId;
  hw->device_id = record->DeviceId;
  hw->subsystem_vendor_id = record->SubsystemVendorId;
  hw->subsystem_device_id = record->SubsystemId;
  hw->revision_id = record->RevisionId;
  // The ring lengths and buffer sizes have to be in place before norlex_init_hw, which goes on to
  // build the admin queue from this record.
  hw->adminq.num_rq_entries = NORLEX_AQ_ENTRIES;
  hw->adminq.num_sq_entries = NORLEX_AQ_ENTRIES;
  hw->adminq.rq_buf_size = NORLEX_AQ_BUFFER_SIZE;
  hw->adminq.sq_buf_size = NORLEX_AQ_BUFFER_SIZE;
  hw->aq_running = 0;

  if (init_flags != 0) {
    if (norlex_init_hw(hw) != NORL_SUCCESS) {
      OxaDebugPrint(NORLEX_DEBUG_INIT, "Device not supported by SharedCode.\n");
      return fail(NORLEX_OXA_ADAPTER_INIT_FAILED);
    }
    // Set only once the queue is up. Release, shutdown, send and the "already running" check all
    // go by this flag.
    hw->aq_running = 1;
    if (init_flags & NORLEX_INIT_EEPROM) {
      // A blank NVM still opens: its Shadow RAM operations answer for it.
      const OXA_STATUS nvm = _OxaNorlexOpenNvm(hw);
      if (nvm != OXA_SUCCESS) {
        // The queue has to go down while the registers are still mapped, since fail() unmaps the
        // window and frees hw.
        norlex_shutdown_ctrlq(hw, NORLEX_CTL_Q_ADMIN);
        hw->aq_running = 0;
        return fail(nvm);
      }
    }
  } else {
    // norlex_init_hw is skipped in this mode, so the MAC type it would have set is detected here
    // without starting the queue.
    if (norlex_set_mac_type(hw) != NORL_SUCCESS) {
      OxaDebugPrint(NORLEX_DEBUG_INIT, "ERROR: Set MAC Type failed.\n");
      return fail(NORLEX_OXA_ADAPTER_INIT_FAILED);
    }
    std::uint32_t pf = 0;
    (void)OxaReadMacRegister32(handle, NORLEX_PF_FUNC_RID, &pf);
    // Only bits 0 to 2 carry the PF number: a register value of 0x0B gives PF 3.
    hw->pf_id = static_cast<std::uint8_t>(pf & 0x7);
  }
  return Exit(kName, OXA_SUCCESS);
}

OXA_STATUS _OxaNorlexReleaseAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(NORLEX_DEBUG_RELEASE_ENTRY, "Entering %s\n", "_OxaNorlexReleaseAdapter");
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  NORLEX_HW* hw = _OxaNorlexHw(handle);
  // The queue is stopped first because its shutdown still tells the firmware, which needs the
  // mapping and the family record freed below. An adapter opened with zero flags has no running
  // queue and skips this step.
  if (hw != nullptr && hw->aq_running == 1) {
    OxaDebugPrint(NORLEX_DEBUG_RELEASE, "Shutting down AQ\n");
    (void)OxaShutdownAdminQ(handle);
  }
  // The family record and the register mapping go with the adapter.
  if (record != nullptr) {
    UnmapRegisterWindow(record);
    FreeFamily(record);
  }
  return Exit("_OxaNorlexReleaseAdapter", OXA_SUCCESS);
}

// ---------------------------------------------------------------------------
// Admin queue

OXA_STATUS _OxaNorlexInitializeAdminQ(OXA_ADAPTER_HANDLE handle, std::uint32_t entries) {
  constexpr const char* kName = "_OxaNorlexInitializeAdminQ";
  OxaDebugPrint(NORLEX_DEBUG_ENTRY, "Entering %s\n", kName);
  NORLEX_HW* hw = _OxaNorlexHw(handle);
  if (hw == nullptr) return Exit(kName, NORLEX_OXA_INVALID_HANDLE);
  if (hw->aq_running == 1) {
    OxaDebugPrint(NORLEX_DEBUG_INIT, "ERROR: Failed to initialize AQ - AQ is already running\n");
    return Exit(kName, NORLEX_OXA_AQ_ALREADY_INIT);
  }
  // A queue can be started here only if the adapter was opened with a queue-user flag;
  // _OxaNorlexSetupFunctionPointers installs the queue operations under the same mask.
  if ((Record(handle)->InitFlags & NORLEX_INIT_QUEUE_USERS) == 0) {
    OxaDebugPrint(NORLEX_DEBUG_INIT,
                  "ERROR: Failed to initialize AQ - adapter is in ZERO init or Driver Less mode\n");
    return Exit(kName, NORLEX_OXA_AQ_INIT_FAILED);
  }
  // Both rings get the same length. It stays in the record, and a later reset reads num_rq_entries
  // to bring the queue back at this size.
  hw->adminq.num_rq_entries = static_cast<std::uint16_t>(entries);
  hw->adminq.num_sq_entries = static_cast<std::uint16_t>(entries);
  const NORL_STATUS status = norlex_init_ctrlq(hw, NORLEX_CTL_Q_ADMIN);
  // The length registers also carry the enable bit, 0x80000000. Writing zero makes sure that
  // neither ring stays enabled after a failed start, and aq_running stays 0.
  if (status != NORL_SUCCESS) {
    (void)OxaWriteMacRegister32(handle, NORLEX_PF_FW_ATQLEN, 0);
    (void)OxaWriteMacRegister32(handle, NORLEX_PF_FW_ARQLEN, 0);
    OxaDebugPrint(NORLEX_DEBUG_INIT, "ERROR: Failed to initialize Admin Queue (HW status: 0x%x)\n",
                  static_cast<unsigned>(status));
    return Exit(kName, NORLEX_OXA_AQ_INIT_FAILED);
  }
  OxaDebugPrint(NORLEX_DEBUG_INIT, "Admin Queue initialized successfully\n");
  hw->aq_running = 1;
  return Exit(kName, OXA_SUCCESS);
}

OXA_STATUS _OxaNorlexShutdownAdminQ(OXA_ADAPTER_HANDLE handle) {
  constexpr const char* kName = "_OxaNorlexShutdownAdminQ";
  OxaDebugPrint(NORLEX_DEBUG_ENTRY, "Entering %s\n", kName);
  NORLEX_HW* hw = _OxaNorlexHw(handle);
  // A queue that is not running, or a missing family record, counts as success, so release and
  // reset can call this without checking first.
  if (hw != nullptr && hw->aq_running == 1) {
    norlex_shutdown_ctrlq(hw, NORLEX_CTL_Q_ADMIN);
    hw->aq_running = 0;
  }
  return Exit(kName, OXA_SUCCESS);
}

OXA_STATUS _OxaNorlexSendAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor,
                                   std::uint32_t descriptor_size, void* buffer,
                                   std::uint32_t buffer_size, std::uint32_t option) {
  (void)option;
  constexpr const char* kName = "_OxaNorlexSendAdminQCmd";
  OxaDebugPrint(NORLEX_DEBUG_ENTRY, "Entering %s\n", kName);
  NORLEX_HW* hw = _OxaNorlexHw(handle);
  if (hw == nullptr) return Exit(kName, NORLEX_OXA_INVALID_HANDLE);
  // This result stands when the descriptor is valid but the queue is down; the branches below
  // replace it in the other cases.
  OXA_STATUS result = NORLEX_OXA_FEATURE_NOT_ENABLED;
  std::uint32_t length = 0;
  (void)OxaReadMacRegister32(handle, NORLEX_PF_FW_ATQLEN, &length);
  // The descriptor is checked before the queue state, so a wrong size is reported as a bad
  // parameter even when the queue is down. Sending then needs both aq_running, this module's own
  // note, and the enable bit read from the device: 0x80000040 passes, 0x40 does not.
  if (descriptor_size != NORLEX_AQ_DESC_SIZE || descriptor == nullptr) {
    result = OXA_INVALID_PARAMETER;
  } else if (hw->aq_running == 1 && (length & NORLEX_Q_LEN_ENABLE) != 0) {
    auto* desc = static_cast<NORL_AQ_DESC*>(descriptor);
    // A size beyond 16 bits is kept too large rather than cut to a small one.
    const std::uint16_t size = buffer_size > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(buffer_size);
    // The caller's own descriptor is handed on and updated in place, so it holds the firmware's
    // answer afterwards. That is where the retval printed for a refused command comes from.
    const NORL_STATUS status = norlex_sq_send_cmd(hw, &hw->adminq, desc, buffer, size, nullptr);
    if (status == NORL_SUCCESS) {
      result = OXA_SUCCESS;
    } else if (status == NORL_ERR_AQ_TIMEOUT) {
      OxaDebugPrint(NORLEX_DEBUG_INIT, "ERROR: Send Admin Queue timeout\n");
      result = NORLEX_OXA_AQ_TIMEOUT;
    } else if (status == NORL_ERR_AQ_ERROR) {
      OxaDebugPrint(NORLEX_DEBUG_INIT, "ERROR: Admin Queue command failed (AQ retval: 0x%X)\n",
                    desc->retval);
      result = NORLEX_OXA_AQ_CMD_FAILED;
    } else {
      OxaDebugPrint(NORLEX_DEBUG_INIT, "ERROR: Send Admin Queue command failed (HW error 0x%X)\n",
                    static_cast<unsigned>(status));
      result = NORLEX_OXA_AQ_SEND_FAILED;
    }
  }
  return Exit(kName, result);
}

OXA_STATUS _OxaNorlexReceiveAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor,
                                      std::uint32_t descriptor_size, void* buffer,
                                      std::uint32_t buffer_size, std::uint32_t* pending) {
  constexpr const char* kName = "_OxaNorlexReceiveAdminQCmd";
  OxaDebugPrint(NORLEX_DEBUG_ENTRY, "Entering %s\n", kName);
  NORLEX_HW* hw = _OxaNorlexHw(handle);
  if (hw == nullptr) return Exit(kName, NORLEX_OXA_INVALID_HANDLE);
  if (descriptor_size != NORLEX_AQ_DESC_SIZE || descriptor == nullptr) {
    return Exit(kName, OXA_INVALID_PARAMETER);
  }
  // The event is received into a full-size private buffer, so the length offered to
  // norlex_clean_rq_elem does not depend on how small the caller's buffer is.
  auto* message =
      static_cast<std::uint8_t*>(OxaAllocateMemory(NORLEX_AQ_BUFFER_SIZE, kSource, __LINE__));
  if (message == nullptr) return Exit(kName, NORLEX_OXA_ALLOCATION_FAILED);
  // The caller may get more bytes than the message holds; zeroing first keeps old heap content out
  // of that rest.
  std::memset(message, 0, NORLEX_AQ_BUFFER_SIZE);
  NORL_RQ_EVENT_INFO event = {};
  event.buf_len = NORLEX_AQ_BUFFER_SIZE;
  event.msg_buf = message;
  std::uint16_t waiting = 0;
  const NORL_STATUS status = norlex_clean_rq_elem(hw, &hw->adminq, &event, &waiting);
  OXA_STATUS result = OXA_SUCCESS;
  // An empty receive ring is a normal answer while polling, so it gets its own status, apart from
  // real failures.
  if (status == NORL_ERR_AQ_NO_WORK) {
    result = NORLEX_OXA_NO_RECEIVE_PENDING;
  } else if (status != NORL_SUCCESS) {
    result = NORLEX_OXA_AQ_CMD_FAILED;
  }
  // The descriptor, the buffer and the pending count are handed out on failure too. They start
  // zeroed, so a caller must look at the status before reading them as an event.
  std::memcpy(descriptor, &event.desc, sizeof(event.desc));
  if (buffer != nullptr && buffer_size != 0) {
    // The smaller of the two sizes is copied: a 16-byte buffer gets the first 16 bytes, and the
    // rest of the event is lost, since the private buffer is freed below.
    const std::uint32_t size = buffer_size < NORLEX_AQ_BUFFER_SIZE ? buffer_size : NORLEX_AQ_BUFFER_SIZE;
    std::memcpy(buffer, message, size);
  }
  if (pending != nullptr) *pending = waiting;
  OxaFreeMemory(message, kSource, __LINE__);
  return Exit(kName, result);
}

// ---------------------------------------------------------------------------
// Resets

OXA_STATUS _OxaNorlexResetAdapter(OXA_ADAPTER_HANDLE handle) {
  // Kind 7 is the PF reset, the narrowest of the four kinds.
  return _OxaNorlexResetAdapterEx(handle, 7);
}

// Runs a whole reset cycle: stop the adapter, shut the queue down, reset, start the queue again
// and, with NORLEX_INIT_TXRX, start the adapter. The first step that fails ends the cycle with its
// status and nothing is rolled back, so after a failed reset the queue stays down.
OXA_STATUS _OxaNorlexResetAdapterEx(OXA_ADAPTER_HANDLE handle, std::uint32_t kind) {
  OxaDebugPrint(NORLEX_DEBUG_ENTRY, "Entering %s\n", "_OxaNorlexResetAdapterEx");
  NORLEX_HW* hw = _OxaNorlexHw(handle);
  if (hw == nullptr) return NORLEX_OXA_INVALID_HANDLE;
  std::uint32_t type = 0;
  // The kinds run opposite to the hardware code's types: 7, 6, 5, 4 become 1, 2, 3, 4, so kind 6
  // asks for a core reset.
  switch (kind) {
    case 7: type = NORLEX_RESET_PFR; break;
    case 6: type = NORLEX_RESET_CORER; break;
    case 5: type = NORLEX_RESET_GLOBR; break;
    case 4: type = NORLEX_RESET_EMPR; break;
    default:
      // Refused before anything is stopped: the queue stays usable.
      return NORLEX_OXA_NOT_IMPLEMENTED;
  }
  OXA_STATUS status = OxaStopAdapter(handle);
  if (status != OXA_SUCCESS) return status;
  // Has to come before the reset, while the firmware can still be told. It also clears aq_running;
  // otherwise the restart below would be refused as already running.
  status = OxaShutdownAdminQ(handle);
  if (status != OXA_SUCCESS) return status;
  const NORL_STATUS reset = norlex_reset(hw, type);
  if (reset != NORL_SUCCESS) {
    OxaDebugPrint(NORLEX_DEBUG_INIT, "ERROR: Failed to reset adapter (HW status: %x)\n",
                  static_cast<unsigned>(reset));
    return NORLEX_OXA_RESET_FAILED;
  }
  // The receive length serves for both rings, as both are set to the same number whenever this
  // module sets them.
  status = OxaInitializeAdminQ(handle, hw->adminq.num_rq_entries);
  if (status != OXA_SUCCESS) return status;
  if (Record(handle)->InitFlags & NORLEX_INIT_TXRX) return OxaStartAdapter(handle);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Operation table

OXA_STATUS _OxaNorlexSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags) {
  using O = OXA_ADAPTER_OPERATIONS;
  // Fills the table in the adapter record. The open calls it once the window is mapped and before
  // its first register read through OxaReadMacRegister32.
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  _OxaSetOperation<&O::SetupFunctionPointers>(ops, _OxaNorlexSetupFunctionPointers);
  _OxaSetOperation<&O::InitializeAdapter>(ops, _OxaNorlexInitializeAdapter);
  _OxaSetOperation<&O::ReleaseAdapter>(ops, _OxaNorlexReleaseAdapter);
  _OxaSetOperation<&O::StartAdapter>(ops, _OxaNorlexStartAdapter);
  _OxaSetOperation<&O::StopAdapter>(ops, _OxaNorlexStopAdapter);
  _OxaSetOperation<&O::GetAdapterModuleNumber>(ops, _OxaNorlexGetAdapterModuleNumber);
  _OxaSetOperation<&O::GetRegisterSetAddress>(ops, _OxaNorlexGetRegisterSetAddress);
  _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaNorlexReadMacRegister32);
  _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaNorlexWriteMacRegister32);
  _OxaSetOperation<&O::ResetAdapter>(ops, _OxaNorlexResetAdapter);
  _OxaSetOperation<&O::ResetAdapterEx>(ops, _OxaNorlexResetAdapterEx);
  // Without a queue-user flag these four entries are left as they were, so the table offers this
  // module's queue operations only to adapters opened for them.
  if (init_flags & NORLEX_INIT_QUEUE_USERS) {
    _OxaSetOperation<&O::InitializeAdminQ>(ops, _OxaNorlexInitializeAdminQ);
    _OxaSetOperation<&O::ShutdownAdminQ>(ops, _OxaNorlexShutdownAdminQ);
    _OxaSetOperation<&O::SendAdminQCmd>(ops, _OxaNorlexSendAdminQCmd);
    _OxaSetOperation<&O::ReceiveAdminQCmd>(ops, _OxaNorlexReceiveAdminQCmd);
  }
  // The NVM entries are set up by their own function, which gets the same init_flags and the
  // record passed as a handle.
  _OxaNorlexSetupNvmOperations(reinterpret_cast<OXA_ADAPTER_HANDLE>(record), init_flags);
  return OXA_SUCCESS;
}
