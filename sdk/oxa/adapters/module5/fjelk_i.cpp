// The 40G adapter module: life cycle, registers, admin queue with the tools
// admin queue, capability and switch discovery, firmware checks.
#include "sdk/oxa/adapters/module5/fjelk_i.h"

#include <cstdio>
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_eeprom.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_hmc.h"
#include "sdk/oxa/adapters/module5/fjelk_i_extphy.h"
#include "sdk/oxa/adapters/module5/fjelk_i_basedriver.h"
#include "sdk/oxa/adapters/module5/fjelk_nvr_phy.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/adapters/module5/fjelk_i_preserve.h"
#include "sdk/oxa/adapters/module5/fjelk_i_queues.h"
#include "sdk/oxa/adapters/module5/fjelk_i_update.h"
#include "sdk/oxa/adapters/module5/fjelk_i_vf.h"
#include "sdk/oxa/adapters/module5/fjelk_nvm.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/adapters/module5/fjelk_txrx.h"
#include "sdk/oxa/adapters/module5/skarv_type.h"
#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Passed with __LINE__ to the allocation, free and handle-check calls, so a report from those
// routines can be traced to the exact call in this source.
constexpr const char kSource[] = "fjelk_i.cpp";

// Bit 0 is the debug flag. The open copies it into family->debug_mode, where it steers register
// access by firmware command and the choice of raw flash writes, and the firmware version text
// reads it again for its DBG suffix.
constexpr std::uint32_t kDebugModeRegister = 0x78E8C;
// The low two bits give the port. The base-driver discovery adds 4 bytes per PF number to this
// offset, while _OxaFjelkGetPortNumber reads it as it stands.
constexpr std::uint32_t kPortNumberRegister = 0x1C0480;
// Bits 16 to 23 carry the status byte that RecoveryKind translates.
constexpr std::uint32_t kFirmwareStatusRegister = 0x83048;
// The low six bits hold the reset delay in units of 100 ms, used as the first wait after an EMP
// reset.
constexpr std::uint32_t kResetControl = 0xB8180;
// A reset is over when the low two bits read zero. Both the poll in _OxaFjelkIssueReset and the
// EMP wait test exactly these bits.
constexpr std::uint32_t kResetStatus = 0xB8188;
// Writing 1 starts a core reset, 2 a global reset and 4 an EMP reset, as _OxaFjelkIssueReset uses
// it.
constexpr std::uint32_t kResetTrigger = 0xB8190;
// Mask 0x18 covers two bits that must both be set before the firmware counts as ready after a
// reset.
constexpr std::uint32_t kFirmwareLoad = 0xB6008;
constexpr std::uint32_t kRssHashEnable0 = 0x245900;
constexpr std::uint32_t kRssHashEnable1 = 0x245980;
// First register of the lookup table. Each 32-bit register holds four one-byte entries and the
// registers lie 128 bytes apart, as _OxaFjelkGetRssLookupTableEntry computes.
constexpr std::uint32_t kRssLookupTable = 0x240000;
// The low four bits take the PF number before the tools admin queue is initialized, and the other
// bits are preserved.
constexpr std::uint32_t kPfContextRegister = 0x9C4F8;
// Bit 31 says that the allocation is valid, bits 0 to 10 give the first queue and bits 16 to 26
// the last one.
constexpr std::uint32_t kQueueAllocation = 0x1C0400;
// Transmit/receive set-up: bit 13 of 0xBE480 is cleared, 0xBE494 gives the
// queue index, and bit 9 of the cached loopback word asks for the alternate
// MAC loopback register.
constexpr std::uint32_t kTxRxControl = 0xBE480;
constexpr std::uint32_t kTxRxControlBit13 = 1u << 13;
constexpr std::uint32_t kQueueIndexRegister = 0xBE494;
constexpr std::uint32_t kAltMacLoopbackBit = 0x200;
// Probe register for access through PCI configuration space. A reading of zero or all ones is
// taken as no access.
constexpr std::uint32_t kCsrTestRegister = 0x1C0AB4;
// Counted in dwords: 38 and 39 correspond to the configuration space byte offsets 0x98 and 0x9C.
constexpr std::uint32_t kPciIoAddressDword = 38;
constexpr std::uint32_t kPciIoDataDword = 39;
constexpr std::uint32_t kPciIoEnable = 0x80000000;
constexpr std::uint16_t kOpcodeListDeviceCaps = 0x000B;
constexpr std::uint16_t kOpcodeListFunctionCaps = 0x000A;
// Size of the first attempt at a capability list. If that command fails, the size the firmware
// asked for replaces it.
constexpr std::uint32_t kCapabilityBufferSize = 1536;
// Equal to the arq_buf_size of 4096 that the open gives the receive ring, so a full ring buffer
// fits in the event buffer.
constexpr std::uint32_t kEventBufferSize = 4096;

// The RDMA hardware record's second pointer-sized word holds the adapter handle.

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// ---- routes of the hardware code ----

std::uint32_t RouteRead(FJELK_HW* hw, std::uint32_t offset) {
  // The status of the read is dropped because the hardware code's read route has no way to return
  // one. Starting from zero gives the caller a defined value when a failed read stores nothing.
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(hw->back, offset, &value);
  return value;
}

// hw->back is the adapter handle, so hardware code that knows just its FJELK_HW still goes through
// the register access of the adapter layer. The open fills it in before it calls
// fjelk_init_shared_code.
void RouteWrite(FJELK_HW* hw, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(hw->back, offset, value);
}

// Returns the virtual address and stores the bus address through physical. The ring code later
// compares that bus address with the queue base registers to tell whether the programmed ring is
// its own.
void* RouteAllocateDma(FJELK_HW* hw, std::uint32_t size, std::uint32_t alignment,
                       std::uint64_t* physical) {
  return OxaAllocateDeviceDmaMemory(hw->back, size, alignment, physical, kSource, __LINE__);
}

void RouteFreeDma(FJELK_HW* hw, void* virtual_address) {
  OxaFreeDeviceDmaMemory(hw->back, virtual_address, kSource, __LINE__);
}

BOOLEAN RouteDriverless() { return _OxaIsDriverlessMode(); }

// Answers from the reference count that acquire and release keep, not from the hardware registers.
// An adapter without a family record holds nothing.
BOOLEAN RouteHoldsToolsAq(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  return family != nullptr && family->tools_aq_references > 0 ? TRUE : FALSE;
}

// Hands out the address of the live counter, so a change made through it is seen by
// _OxaFjelkAcquireToolsAq and _OxaFjelkReleaseToolsAq. The pointer is valid until the family
// record is freed, and is null when there is no record.
std::uint32_t* RouteToolsReferences(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  return family != nullptr ? reinterpret_cast<std::uint32_t*>(&family->tools_aq_references) : nullptr;
}

// Encodes the ownership as 1 for write, 2 for read and 0 for none or an invalid handle. Write is
// tested first, so an adapter that has both flags set reports 1.
std::uint32_t RouteFlashOwnershipMode(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (record == nullptr) return 0;
  if (record->FlashInfo.WriteOwnershipHeld) return 1;
  return record->FlashInfo.ReadOwnershipHeld ? 2 : 0;
}

OXA_STATUS RouteAcquireFlash(OXA_ADAPTER_HANDLE handle, std::uint8_t write) {
  return OxaAcquireFlashOwnership(handle, write ? TRUE : FALSE);
}

OXA_STATUS RouteReleaseFlash(OXA_ADAPTER_HANDLE handle) { return OxaReleaseFlashOwnership(handle); }

// ---- tools register set ----

std::uint64_t ToolsAsqBase(FJELK_HW* hw) {
  // Joins the two 32-bit halves of the send ring's base address in the tools register set.
  // Comparing the result with the bus address of the driver's own ring tells whether the queue
  // programmed there belongs to this record or to another user.
  return fjelk_rd32(hw, FJELK_PF_ATQBAL + FJELK_TOOLS_AQ_OFFSET) |
         (static_cast<std::uint64_t>(fjelk_rd32(hw, FJELK_PF_ATQBAH + FJELK_TOOLS_AQ_OFFSET)) << 32);
}

// The claim bit in the length register marks the tools queue as taken. It is separate from the
// enable bit, and a claimed queue need not be enabled.
bool Claimed(std::uint32_t length) { return (length & FJELK_AQ_LEN_CLAIMED) != 0; }

// Zeroes the queue registers of the active set when they still describe this
// record's rings, so that nothing points at DMA memory about to be freed.
void ForgetRingRegisters(FJELK_HW* hw) {
  // The len, head, tail, bal and bah members of a ring are register offsets, not values. An offset
  // of zero here means that the register set was not chosen yet, so there is nothing that could be
  // read or cleared.
  if (hw->aq.asq.len == 0) return;
  const std::uint64_t asq = fjelk_rd32(hw, hw->aq.asq.bal) |
                            (static_cast<std::uint64_t>(fjelk_rd32(hw, hw->aq.asq.bah)) << 32);
  // The registers are left alone unless the base address matches this record's ring. Without this
  // test an aborted open could wipe a queue that another user has programmed.
  if (hw->aq.asq.desc_buf.pa == 0 || asq != hw->aq.asq.desc_buf.pa) return;
  // For both rings the length register is cleared first, because it carries the enable bit. Only
  // then are the positions and base addresses zeroed.
  for (const FJELK_ADMINQ_RING* ring : {&hw->aq.arq, &hw->aq.asq}) {
    fjelk_wr32(hw, ring->len, 0);
    fjelk_wr32(hw, ring->tail, 0);
    fjelk_wr32(hw, ring->head, 0);
    fjelk_wr32(hw, ring->bal, 0);
    fjelk_wr32(hw, ring->bah, 0);
  }
}

// Turns a shared-code status into an adapter-layer status and logs it. For the two cases where the
// firmware answered with an error, the log also shows the return value that was written back into
// the descriptor, so desc must be the descriptor that was sent.
OXA_STATUS MapAqStatus(FJELK_STATUS status, const FJELK_AQ_DESC* desc) {
  switch (status) {
    case FJELK_SUCCESS:
      return OXA_SUCCESS;
    case FJELK_ERR_ADMIN_QUEUE_TIMEOUT:
      OxaDebugPrint(FJELK_DEBUG_INIT, "ERROR: Send Admin Queue timeout\n");
      return FJELK_OXA_AQ_TIMEOUT;
    case FJELK_ERR_ADMIN_QUEUE_ERROR:
      OxaDebugPrint(FJELK_DEBUG_INIT, "ERROR: Admin Queue command failed (AQ retval: 0x%X)\n",
                    desc->retval);
      return FJELK_OXA_AQ_COMMAND_FAILED;
    case FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR:
      OxaDebugPrint(FJELK_DEBUG_INIT, "ERROR: Admin Queue critical error (AQ retval: 0x%X)\n",
                    desc->retval);
      return FJELK_OXA_AQ_CRITICAL_ERROR;
    // Everything else, such as a command that could not be queued, becomes a send failure, and the
    // original hardware code survives in the log alone.
    default:
      OxaDebugPrint(FJELK_DEBUG_INIT, "ERROR: Send Admin Queue command failed (HW error 0x%X)\n",
                    static_cast<std::uint32_t>(status));
      return FJELK_OXA_AQ_SEND_FAILED;
  }
}

// Frees what an open allocated and undoes what it programmed: the admin
// queue (and its registers), the windows, the queue records and the records.
void UndoOpen(OXA_ADAPTER_HANDLE handle, FJELK_FAMILY_RECORD* family) {
  // Works on a partly finished open, so each resource is tested by its own flag, count or address.
  // The family record must still be attached to the adapter at this point, because the calls that
  // take the handle look it up there, and it is freed last.
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_HW* hw = &family->hw;
  if (family->aq_running) {
    (void)_OxaFjelkShutdownAdminQ(handle);
  }
  // Nonzero entry counts mean that rings may still exist, for example after a shutdown that failed
  // or an initialization that broke off. The registers are cleared before fjelk_shutdown_adminq
  // gives up the rings, since ForgetRingRegisters needs the ring's bus address for its ownership
  // test.
  if (hw->aq.asq.count != 0 || hw->aq.arq.count != 0) {
    ForgetRingRegisters(hw);
    (void)fjelk_shutdown_adminq(hw);
  } else {
    ForgetRingRegisters(hw);
  }
  family->aq_running = 0;
  _OxaFjelkUnmapFlash(handle);
  // The size passed to the unmap call comes from the family record, which is one reason why the
  // record has to outlive this step. Zeroing the address afterwards marks the window as gone for
  // later code that tests it.
  if (record->RegisterWindowAddress != 0) {
    (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->RegisterWindowAddress),
                                 record->RegisterWindowPhysicalAddress, _OxaFjelkRegisterWindowSize(family));
    record->RegisterWindowAddress = 0;
  }
  if (record->SecondWindowAddress != 0) {
    (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->SecondWindowAddress),
                                 record->SecondWindowPhysicalAddress, FJELK_MSIX_WINDOW_SIZE);
    record->SecondWindowAddress = 0;
  }
  OxaFreeMemory(family->switch_config, kSource, __LINE__);
  _OxaFjelkFreeQueueMemory(handle);
  OxaFreeMemory(family->tx_queue_records, kSource, __LINE__);
  OxaFreeMemory(family->rx_queue_records, kSource, __LINE__);
  // The inner hardware record is reachable just through the outer one, so it is freed first.
  if (family->rdma_interface != nullptr) {
    OxaFreeMemory(static_cast<SKARV_DEVICE*>(family->rdma_interface)->hw, kSource, __LINE__);
    OxaFreeMemory(family->rdma_interface, kSource, __LINE__);
  }
  // The lock exists only if _OxaFjelkCheckCsrAccessViaPciIo set it up, and the flag that says so
  // lives in the family record. It must therefore be read before the record is freed on the next
  // line.
  if (family->pci_io_window_set) OxaUninitializeSpinLock(&record->PciIoWindowLock);
  OxaFreeMemory(family, kSource, __LINE__);
  record->FamilyRecord = nullptr;
}

// Groups the firmware status byte into recovery kinds 1 to 4, with 0 for normal operation. For
// instance, a register value of 0x00310000 yields the byte 0x31 after the shift in
// _OxaFjelkGetFirmwareRecoveryMode, and so kind 2. Callers such as _OxaFjelkIsRecoveryMode rely on
// zero meaning no recovery.
std::uint32_t RecoveryKind(std::uint32_t status_byte) {
  switch (status_byte) {
    case 0x0B:
    case 0x30:
      return 1;
    case 0x0C:
    case 0x31:
      return 2;
    case 0x32:
      return 3;
    case 0x33:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Records and routes

FJELK_FAMILY_RECORD* _OxaFjelkFamily(OXA_ADAPTER_HANDLE handle) {
  // Yields null for a null handle and also for an adapter that is not open, because the failed
  // open and the release both reset FamilyRecord. Callers that can run in that state test the
  // result.
  if (handle == nullptr) return nullptr;
  return static_cast<FJELK_FAMILY_RECORD*>(Record(handle)->FamilyRecord);
}

FJELK_HW* _OxaFjelkHw(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  return family != nullptr ? &family->hw : nullptr;
}

// Driverless mode is a property of the whole library, while this test is made per adapter. The
// index is compared as a signed number because -1, stored in an unsigned field as 0xFFFFFFFF, has
// to count as absent.
BOOLEAN _OxaFjelkIsBaseDriverMode(OXA_ADAPTER_HANDLE handle) {
  // The OS binding stores the adapter's base-driver instance, -1 when none.
  return _OxaIsDriverlessMode() && handle != nullptr &&
                 static_cast<std::int32_t>(Record(handle)->OsInstanceIndex) >= 0
             ? TRUE
             : FALSE;
}

// Connects the hardware code to the adapter layer: registers, DMA memory, the tools admin queue
// and flash ownership all pass through this table. Each open installs it before its first call
// into the shared code. The routes find their adapter through the FJELK_HW or the handle they are
// given, so one table serves all adapters.
void _OxaFjelkInstallOsServices() {
  FJELK_OS_SERVICES services = {};
  services.read_register = RouteRead;
  services.write_register = RouteWrite;
  services.allocate_dma = RouteAllocateDma;
  services.free_dma = RouteFreeDma;
  services.is_driverless_mode = RouteDriverless;
  services.base_driver_execute_aq_command = _OxaFjelkBaseDriverExecuteAqCommand;
  services.wait_for_emp_reset_completion = _OxaFjelkWaitForEmpResetCompletion;
  services.holds_tools_aq = RouteHoldsToolsAq;
  services.tools_aq_reference_count = RouteToolsReferences;
  services.acquire_tools_aq = _OxaFjelkAcquireToolsAq;
  services.release_tools_aq = _OxaFjelkReleaseToolsAq;
  services.flash_ownership_mode = RouteFlashOwnershipMode;
  services.acquire_flash_ownership = RouteAcquireFlash;
  services.release_flash_ownership = RouteReleaseFlash;
  services.write_register_via_aq = _OxaFjelkWriteMacRegister32ViaAq;
  fjelk_set_os_services(&services);
}

// ---------------------------------------------------------------------------
// Identity

std::uint64_t _OxaFjelkGetMacTypeFromPci(const std::uint8_t* header) {
  // Lets the shared code classify a device from its PCI header alone, before an adapter is open.
  // Just the identification fields of a temporary hardware record are filled. A result of 0 means
  // not supported, and a missing header or a failed allocation gives the same answer.
  if (header == nullptr) return 0;
  auto* hw = static_cast<FJELK_HW*>(OxaAllocateMemory(sizeof(FJELK_HW), kSource, __LINE__));
  if (hw == nullptr) return 0;
  // Builds 16-bit values from little-endian header bytes, independent of alignment: the bytes 0x34
  // and 0x12 become 0x1234.
  auto read16 = [header](std::uint32_t at) {
    return static_cast<std::uint16_t>(header[at] | (header[at + 1] << 8));
  };
  hw->vendor_id = read16(OXA_PCI_HEADER_VENDOR_ID);
  hw->device_id = read16(OXA_PCI_HEADER_DEVICE_ID);
  hw->subsystem_vendor_id = read16(OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID);
  hw->subsystem_device_id = read16(OXA_PCI_HEADER_SUBSYSTEM_ID);
  hw->revision_id = header[OXA_PCI_HEADER_REVISION_ID];
  std::uint64_t mac_type = 0;
  if (fjelk_set_mac_type(hw) == FJELK_SUCCESS) {
    // Both virtual function types fold into one adapter-layer value, so code that tests MacType
    // cannot tell them apart. A type with no case here stays 0 and the device is rejected.
    switch (hw->mac_type) {
      case FJELK_MAC_DERVOSK:
        mac_type = FJELK_OXA_MAC_DERVOSK;
        break;
      case FJELK_MAC_DERVOSK_VF:
      case FJELK_MAC_ROSKIM_VF:
        mac_type = FJELK_OXA_MAC_VF;
        break;
      case FJELK_MAC_ROSKIM:
        mac_type = FJELK_OXA_MAC_ROSKIM;
        break;
      default:
        break;
    }
  }
  OxaFreeMemory(hw, kSource, __LINE__);
  return mac_type;
}

BOOLEAN _OxaFjelkIsDeviceSupported(const std::uint8_t* header) {
  return _OxaFjelkGetMacTypeFromPci(header) != 0 ? TRUE : FALSE;
}

// Rebuilds a minimal PCI header from the identifiers in the adapter record and sends it through
// _OxaFjelkGetMacTypeFromPci. The open thus classifies a device by the same rule as the support
// check, and a MacType of 0 ends the open.
BOOLEAN _OxaFjelkSetAdapterMacType(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  std::uint8_t header[OXA_PCI_HEADER_IMAGE_SIZE] = {};
  auto put16 = [&header](std::uint32_t at, std::uint16_t value) {
    header[at] = static_cast<std::uint8_t>(value);
    header[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  put16(OXA_PCI_HEADER_VENDOR_ID, record->VendorId);
  put16(OXA_PCI_HEADER_DEVICE_ID, record->DeviceId);
  put16(OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID, record->SubsystemVendorId);
  put16(OXA_PCI_HEADER_SUBSYSTEM_ID, record->SubsystemId);
  header[OXA_PCI_HEADER_REVISION_ID] = record->RevisionId;
  record->MacType = _OxaFjelkGetMacTypeFromPci(header);
  return record->MacType != 0 ? TRUE : FALSE;
}

std::uint32_t _OxaFjelkGetAdapterModuleNumber(OXA_ADAPTER_HANDLE) { return 5; }

// Must agree with the FJELK_MSIX_WINDOW_SIZE used when the second window is unmapped in UndoOpen
// and _OxaFjelkReleaseAdapter.
std::uint32_t _OxaFjelkGetMsixBarSize(OXA_ADAPTER_HANDLE) { return FJELK_MSIX_WINDOW_SIZE; }

std::uint32_t _OxaFjelkGetPfNumber(OXA_ADAPTER_HANDLE handle) {
  FJELK_HW* hw = _OxaFjelkHw(handle);
  return hw != nullptr ? hw->pf_id : 0;
}

std::uint32_t _OxaFjelkGetPortNumber(OXA_ADAPTER_HANDLE handle) {
  FJELK_HW* hw = _OxaFjelkHw(handle);
  // Without a hardware record, or with a PF number of 0xFF, no register is read and the answer is
  // 3. That number lies within the range of the two-bit port field read below.
  if (hw == nullptr || hw->pf_id == 0xFF) return 3;
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, kPortNumberRegister, &value);
  return value & 0x3;
}

// ---------------------------------------------------------------------------
// Registers

void* _OxaFjelkGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical) {
  // The address is 0 when the registers are reached without a mapping, for example through PCI
  // configuration space, so a caller has to test it before use. The physical address is optional.
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (physical != nullptr) *physical = record->RegisterWindowPhysicalAddress;
  return reinterpret_cast<void*>(record->RegisterWindowAddress);
}

// Reads through the mapped window. The offset is checked against the window size that belongs to
// this family record. When no window is mapped, the value is 0 and the call still succeeds, so a
// zero does not prove that the hardware was reached.
OXA_STATUS _OxaFjelkReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  if (offset >= _OxaFjelkRegisterWindowSize(_OxaFjelkFamily(handle))) return FJELK_OXA_INVALID_MAC_REGISTER;
  const std::uint64_t base = Record(handle)->RegisterWindowAddress;
  *value = base != 0 ? OxaReadMappedMemory32(reinterpret_cast<volatile std::uint8_t*>(base) + offset)
                     : 0;
  return OXA_SUCCESS;
}

// The counterpart of the mapped read, with the same range check. A write without a mapped window
// is dropped and still reported as a success.
OXA_STATUS _OxaFjelkWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                       std::uint32_t value) {
  if (offset >= _OxaFjelkRegisterWindowSize(_OxaFjelkFamily(handle))) return FJELK_OXA_INVALID_MAC_REGISTER;
  const std::uint64_t base = Record(handle)->RegisterWindowAddress;
  if (base != 0) {
    (void)OxaWriteMappedMemory32(reinterpret_cast<volatile std::uint8_t*>(base) + offset, value);
  }
  return OXA_SUCCESS;
}

// Stands in for the mapped read when device memory must not be touched. It validates its arguments
// and returns zero without any access, so code that needs real values in this mode has to ask the
// firmware, as _OxaFjelkDiscoverCapabilitiesInBaseDriverMode does.
OXA_STATUS _OxaFjelkReadMacRegister32BaseDriver(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                                std::uint32_t* value) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__) || value == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
  if (offset >= FJELK_REGISTER_WINDOW_SIZE) return FJELK_OXA_INVALID_MAC_REGISTER;
  *value = 0;
  return OXA_SUCCESS;
}

// Checks the handle and the range and then discards the value. Success here says nothing about the
// hardware.
OXA_STATUS _OxaFjelkWriteMacRegister32BaseDriver(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                                 std::uint32_t) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return OXA_INVALID_PARAMETER;
  if (offset >= FJELK_REGISTER_WINDOW_SIZE) return FJELK_OXA_INVALID_MAC_REGISTER;
  return OXA_SUCCESS;
}

// Reads a register by firmware command unless direct access is called for. With flash protection
// mode active or the debug flag set, the ordinary register path is taken and its status is not
// passed on. In the other case a failed command leaves the caller's value untouched.
OXA_STATUS _OxaFjelkReadMacRegister32ViaAq(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                           std::uint32_t* value) {
  if (offset >= FJELK_REGISTER_WINDOW_SIZE) return FJELK_OXA_INVALID_MAC_REGISTER;
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (OxaGetFlashProtectionMode(handle) != 0 || family->debug_mode == 1) {
    (void)OxaReadMacRegister32(handle, offset, value);
    return OXA_SUCCESS;
  }
  // The firmware command delivers 64 bits, of which the low 32 are the register value.
  std::uint64_t read = 0;
  if (fjelk_aq_debug_read_register(&family->hw, offset, &read, nullptr) != FJELK_SUCCESS) {
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  *value = static_cast<std::uint32_t>(read);
  return OXA_SUCCESS;
}

// Follows the same choice of path as the read. The shared code receives this routine as its
// write_register_via_aq service, and _OxaFjelkIssueReset uses it to trigger an EMP reset.
OXA_STATUS _OxaFjelkWriteMacRegister32ViaAq(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                            std::uint32_t value) {
  if (offset >= FJELK_REGISTER_WINDOW_SIZE) return FJELK_OXA_INVALID_MAC_REGISTER;
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (OxaGetFlashProtectionMode(handle) != 0 || family->debug_mode == 1) {
    (void)OxaWriteMacRegister32(handle, offset, value);
    return OXA_SUCCESS;
  }
  if (fjelk_aq_debug_write_register(&family->hw, offset, value, nullptr) != FJELK_SUCCESS) {
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Windows

void _OxaFjelkGetMemoryAddress(OXA_ADAPTER_HANDLE handle, const OXA_DEVICE_INFO* device_info,
                               std::uint64_t* virtual_address, std::uint64_t* physical_address) {
  (void)handle;
  // Takes the first memory resource as the register window. The loop is limited both by the
  // reported count and by the size of the resource array, and a device without a memory resource
  // ends with a physical address of 0.
  std::uint64_t physical = 0;
  for (std::uint32_t i = 0; i < device_info->ResourceCount && i < OXA_DEVICE_RESOURCE_COUNT; ++i) {
    if (device_info->Resources[i].Type == OXA_RESOURCE_MEMORY) {
      physical = device_info->Resources[i].Base;
      break;
    }
  }
  *physical_address = physical;
  // An address that the caller already holds is kept, so the window is not mapped a second time.
  // When mapping fails the address stays 0, which the open takes as the sign to switch to PCI
  // configuration space access.
  if (*virtual_address == 0 && physical != 0) {
    void* mapped = nullptr;
    std::uint32_t length = FJELK_REGISTER_WINDOW_SIZE;
    if (OxaMapPhysicalMemory(&mapped, physical, &length) == OXA_SUCCESS) {
      *virtual_address = reinterpret_cast<std::uint64_t>(mapped);
    }
  }
  OxaDebugPrint(FJELK_DEBUG_INIT, "%s: PhysicalAddress=0x%p (0x%p), VirtualAddress=0x%p\n",
                "_OxaFjelkGetMemoryAddress", reinterpret_cast<void*>(physical),
                reinterpret_cast<void*>(*physical_address),
                reinterpret_cast<void*>(*virtual_address));
}

// The second memory resource is the MSI-X window. Other resource types in between do not count:
// with memory, I/O and memory in that order, index 2 is chosen. A missing window is not an error
// and the function returns nothing, so its users have to look at SecondWindowAddress.
void _OxaFjelkMapMsixBar(OXA_ADAPTER_HANDLE handle, const OXA_DEVICE_INFO* device_info) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  std::uint32_t found = 0;
  std::uint64_t physical = 0;
  for (std::uint32_t i = 0; i < device_info->ResourceCount && i < OXA_DEVICE_RESOURCE_COUNT; ++i) {
    if (device_info->Resources[i].Type != OXA_RESOURCE_MEMORY) continue;
    if (++found == 2) {
      physical = device_info->Resources[i].Base;
      break;
    }
  }
  record->SecondWindowPhysicalAddress = physical;
  if (physical == 0) return;
  void* mapped = nullptr;
  std::uint32_t length = _OxaFjelkGetMsixBarSize(handle);
  if (OxaMapPhysicalMemory(&mapped, physical, &length) == OXA_SUCCESS) {
    record->SecondWindowAddress = reinterpret_cast<std::uint64_t>(mapped);
  }
}

// Sets up the address and data registers for indirect access and then proves the path with one
// read. The read goes through the operation table, so _OxaFjelkSetupFunctionPointers must already
// have installed the PCI I/O routines, as the open does just before this call.
BOOLEAN _OxaFjelkCheckCsrAccessViaPciIo(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  OxaDebugPrint(FJELK_DEBUG_INIT,
                "Checking if the access to CSR via PCI I/O Configuration Space is allowed\n");
  record->PciIoAddressRegister = kPciIoAddressDword;
  record->PciIoDataRegister = kPciIoDataDword;
  record->PciIoEnableMask = kPciIoEnable;
  // The routine is also installed as an operation and can run more than once. The flag keeps the
  // lock from being initialized again and tells the cleanup code that there is a lock to remove.
  if (family != nullptr && !family->pci_io_window_set) {
    OxaInitializeSpinLock(&record->PciIoWindowLock);
    family->pci_io_window_set = 1;
  }
  std::uint32_t value = 0;
  const OXA_STATUS status = OxaReadMacRegister32(handle, kCsrTestRegister, &value);
  OxaDebugPrint(FJELK_DEBUG_INIT, "CSR via PCI I/O: STATUS #%08X\n", value);
  // A device that does not answer a PCI read typically gives all ones, so that value is rejected
  // along with zero and a failed read.
  if (status != OXA_SUCCESS || value == 0xFFFFFFFFu || value == 0) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "CSR via PCI I/O: STATUS RD error (#%08x)\n", status);
    return FALSE;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Open

OXA_STATUS _OxaFjelkInitializeTxRx(OXA_ADAPTER_HANDLE handle) {
  // Prepares queue counts, queue records and defaults for traffic but starts nothing, as the rings
  // are set up by _OxaFjelkStartAdapter. It needs func_caps, so in an open with an admin queue it
  // runs after capability discovery.
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  (void)_OxaFjelkGetMaximumFrameSize(handle, nullptr);
  std::uint32_t allocation = 0;
  (void)OxaReadMacRegister32(handle, kQueueAllocation, &allocation);
  // Bit 31 clear means that this function owns no queues. The traffic flag is then removed from
  // InitFlags and the open goes on without traffic, and because start, stop, reset and release
  // test the same flag they skip their queue work too.
  if ((allocation & 0x80000000u) == 0) {
    if (record->InitFlags & FJELK_INIT_TXRX) {
      record->InitFlags &= ~FJELK_INIT_TXRX;
      OxaDebugPrint(FJELK_DEBUG_INIT,
                    "ERROR: Queues were not allocated for this PF, disable Tx/Rx init\n");
    }
    return OXA_SUCCESS;
  }
  if ((record->InitFlags & FJELK_INIT_TXRX) == 0) return OXA_SUCCESS;
  OxaDebugPrint(FJELK_DEBUG_INIT, "Read FJELK_PFLAN_QALLOC 0x%x\n", allocation);
  // A register value of 0x800F0000 is valid, with first queue 0 and last queue 15. If the
  // capabilities name no count, that makes 15 - 0 + 1 = 16 queues in each direction.
  const std::uint32_t first = allocation & 0x7FF;
  const std::uint32_t last = (allocation >> 16) & 0x7FF;
  family->base_queue = first;
  // Counts from the function capabilities take precedence over the register range. In the
  // fallback, a last queue below the first gives 0 rather than a wrapped-around unsigned number.
  if (family->hw.func_caps.num_tx_qp != 0) {
    family->tx_queue_count = family->hw.func_caps.num_tx_qp;
    family->rx_queue_count = family->hw.func_caps.num_rx_qp;
  } else {
    family->tx_queue_count = family->rx_queue_count = last >= first ? last - first + 1 : 0;
  }
  OxaDebugPrint(FJELK_DEBUG_INIT, "Queue Counts: Tx = %d, Rx = %d\n", family->tx_queue_count,
                family->rx_queue_count);
  // One record more than the queue count is allocated, so the size is never zero, even when no
  // queue was counted.
  const auto tx_bytes = static_cast<std::uint32_t>(sizeof(FJELK_TX_QUEUE) * (family->tx_queue_count + 1));
  const auto rx_bytes = static_cast<std::uint32_t>(sizeof(FJELK_RX_QUEUE) * (family->rx_queue_count + 1));
  family->tx_queue_records = OxaAllocateMemory(tx_bytes, kSource, __LINE__);
  family->rx_queue_records = OxaAllocateMemory(rx_bytes, kSource, __LINE__);
  // If just one of the two allocations worked, its pointer stays in the family record, and the
  // caller's failure path through UndoOpen frees it.
  if (family->tx_queue_records == nullptr || family->rx_queue_records == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "ERROR: allocating memory for Tx/Rx control structures\n");
    return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  std::memset(family->tx_queue_records, 0, tx_bytes);
  std::memset(family->rx_queue_records, 0, rx_bytes);
  FJELK_HW* hw = &family->hw;
  // A failure here is logged and the open continues.
  if (fjelk_set_filter_control(hw, &family->filter_control) != FJELK_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "ERROR: setting up filter control\n");
  }
  // The alternate-loopback bit is read before the default link settings clear it.
  if (record->CachedLinkSettings.LoopbackMode & kAltMacLoopbackBit) family->alt_mac_loopback = 1;
  (void)_OxaFjelkSetSupportedOffloads(handle);
  _OxaFjelkSetDefaultOffloads(handle);
  (void)_OxaFjelkSetDefaultLinkSettings(handle, &record->CachedLinkSettings);
  // Read, modify, write: bit 13 is the one bit to change, and the rest of the register keeps its
  // contents.
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, kTxRxControl, &value);
  (void)OxaWriteMacRegister32(handle, kTxRxControl, value & ~kTxRxControlBit13);
  value = 0;
  (void)OxaReadMacRegister32(handle, kQueueIndexRegister, &value);
  // Bits 2 to 12 of the register hold the index, from which the port number is taken off. With a
  // register value of 0x10 on port 1 the field is 4 and the result 3.
  family->queue_index = ((value >> 2) & 0x7FF) - hw->port;
  if (record->MacType == FJELK_OXA_MAC_ROSKIM && (record->InitFlags & FJELK_INIT_LOOPBACK_SETUP)) {
    if (fjelk_aq_stop_lldp(hw, true, false, nullptr) != FJELK_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_INIT, "ERROR: disable LLDP agent failed\n");
    }
  }
  return OXA_SUCCESS;
}

// Brings up an adapter whose handle already exists. The order is fixed by dependencies: records,
// device class, register access, hardware record, flash, then either the driverless discovery or
// the own admin queue followed by the traffic set-up. The operation table is rebuilt after each
// stage that changes what it is chosen from. Once the records are allocated, errors leave through
// UndoOpen.
OXA_STATUS _OxaFjelkInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                      OXA_ADAPTER_HANDLE* handle_variable,
                                      std::uint32_t init_flags) {
  OxaDebugPrint(FJELK_DEBUG_ENTRY_INIT, "Entering %s: PF%d\n", "_OxaFjelkInitializeAdapter",
                location != nullptr ? OxaLocationFunction(location->LocationWord) : 0);
  OXA_ADAPTER_HANDLE handle = handle_variable != nullptr ? *handle_variable : nullptr;
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__) || device_info == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Invalid adapter handle\n");
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  _OxaFjelkInstallOsServices();
  if (record->DeviceId == FJELK_DEVICE_ID_ROSKIM_VF) init_flags &= 0xFF;
  // Refused before the first allocation, so there is nothing to undo on this return.
  if (init_flags & FJELK_INIT_IO_PORTS) return OXA_INVALID_PARAMETER;

  auto* family = static_cast<FJELK_FAMILY_RECORD*>(
      OxaAllocateMemory(sizeof(FJELK_FAMILY_RECORD), kSource, __LINE__));
  if (family == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Failed to allocate adapter interface\n");
    return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  // Attached to the adapter at once, because _OxaFjelkFamily, and with it the cleanup and the
  // hardware routes, finds the record through this field.
  record->FamilyRecord = family;
  family->rdma_interface = OxaAllocateMemory(sizeof(SKARV_DEVICE), kSource, __LINE__);
  if (family->rdma_interface == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Failed to allocate RDMA SC interface\n");
    UndoOpen(handle, family);
    return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  auto* rdma_hw = static_cast<SKARV_HW*>(OxaAllocateMemory(sizeof(SKARV_HW), kSource, __LINE__));
  if (rdma_hw == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Failed to allocate RDMA SC (HW part) interface\n");
    UndoOpen(handle, family);
    return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  // Stored so that code which has just the RDMA hardware record can find its adapter.
  rdma_hw->back_adapter = handle;
  static_cast<SKARV_DEVICE*>(family->rdma_interface)->hw = rdma_hw;

  // The returns below that report an error use this helper, so a new failure exit has to do the
  // same or the records and windows would stay behind.
  auto fail = [&](OXA_STATUS status) {
    UndoOpen(handle, family);
    return status;
  };

  // Dword 1 holds the command register in its low half and the status register in its high half.
  // Status bits are cleared by writing ones, so the high half is written as zero. The value 0x6
  // turns on memory space and bus mastering: 0x00100400 is written back as 0x00000406.
  if (init_flags & FJELK_INIT_PCI_COMMAND) {
    std::uint32_t command = 0;
    if (_OxaDriverReadPciConfig32(&record->DeviceLocation, 1, &command) == OXA_SUCCESS) {
      (void)_OxaDriverWritePciConfig32(&record->DeviceLocation, 1, (command & 0xFFFF) | 0x6);
    }
  }
  // EEPROM and flash access depend on each other here, so asking for one turns on both. The local
  // flags and the record must both change, because the tools queue choice below tests the local
  // copy while the flash step tests the record.
  if (init_flags & (FJELK_INIT_EEPROM | FJELK_INIT_FLASH)) {
    init_flags |= FJELK_INIT_EEPROM | FJELK_INIT_FLASH;
    record->InitFlags = init_flags;
  }
  if (!_OxaFjelkSetAdapterMacType(handle)) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Mac not supported\n");
    return fail(OXA_STATUS_ADAPTER_INIT_FAILED);
  }
  if (record->MacType == FJELK_OXA_MAC_ROSKIM) record->SidebandAccess = 1;

  if (init_flags & FJELK_INIT_PCI_IO_WINDOW) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Access to the CSR via PCI Configuration Space I/O is forced\n");
  } else {
    _OxaFjelkGetMemoryAddress(handle, device_info, &record->RegisterWindowAddress,
                              &record->RegisterWindowPhysicalAddress);
    // Without a mapping the registers are still reachable through configuration space, so the open
    // changes mode instead of failing. Forced base-driver operation is left out because its
    // register routines do not touch the device at all.
    if (record->RegisterWindowAddress == 0 && (init_flags & FJELK_INIT_FORCED_BASE_DRIVER) == 0) {
      OxaDebugPrint(FJELK_DEBUG_INIT,
                    "Device could not get mapped memory address, we switch to PCI Configuration "
                    "Space I/O mode\n");
      init_flags |= FJELK_INIT_PCI_IO_WINDOW;
      record->InitFlags = init_flags;
    }
  }
  (void)_OxaFjelkSetupFunctionPointers(record, init_flags);

  // The operation table was built just above with the final access mode. The probe in the other
  // branch depends on that, since it reads its test register through the table.
  if ((init_flags & FJELK_INIT_PCI_IO_WINDOW) == 0) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Hardware physical address: 0x%08x'%08x\n",
                  static_cast<std::uint32_t>(record->RegisterWindowPhysicalAddress >> 32),
                  static_cast<std::uint32_t>(record->RegisterWindowPhysicalAddress));
    _OxaFjelkMapMsixBar(handle, device_info);
  } else if (!_OxaFjelkCheckCsrAccessViaPciIo(handle)) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "PCI CSR access not supported\n");
    // In driverless operation a failed probe is tolerated, because the firmware is reached through
    // the operating system's driver and not through this path.
    if (!_OxaIsDriverlessMode()) return fail(OXA_STATUS_ADAPTER_INIT_FAILED);
  }

  // The shared code works from its own hardware record, so the identity, location and queue sizes
  // are copied before its first use. Setting adapter_stopped matters for the first start:
  // _OxaFjelkStartAdapter returns at once when the adapter is not marked as stopped.
  FJELK_HW* hw = &family->hw;
  hw->hw_addr = reinterpret_cast<std::uint8_t*>(record->RegisterWindowAddress);
  hw->back = handle;
  hw->adapter_stopped = true;
  hw->vendor_id = record->VendorId;
  hw->device_id = record->DeviceId;
  hw->subsystem_vendor_id = record->SubsystemVendorId;
  hw->subsystem_device_id = record->SubsystemId;
  hw->revision_id = record->RevisionId;
  // Bits 8 to 12 of the location word are the device number and bits 13 to 15 the function. A word
  // of 0x2300 means device 3, function 1.
  hw->bus.device = static_cast<std::uint16_t>((record->DeviceLocation.LocationWord >> 8) & 0x1F);
  hw->bus.func = static_cast<std::uint16_t>((record->DeviceLocation.LocationWord >> 13) & 0x7);
  hw->get_link_info = true;
  hw->debug_mask = 0xFFFFFFFFu;
  // Default depth and buffer size of both rings. _OxaFjelkInitializeAdminQ replaces the depths
  // with the count it is given, which the calls from the open and the reset take from
  // num_arq_entries again.
  hw->aq.num_arq_entries = 32;
  hw->aq.num_asq_entries = 32;
  hw->aq.arq_buf_size = 4096;
  hw->aq.asq_buf_size = 4096;
  family->aq_running = 0;

  // The tools queue has its own register set beside the regular admin queue and is shared by
  // reference count. It is chosen for NVM access unless the caller asked to stop the operating
  // system's driver. The choice has to come before the shared code and the admin queue are
  // initialized, because it decides which registers they use.
  if ((init_flags & (FJELK_INIT_EEPROM | FJELK_INIT_FLASH)) != 0 &&
      (init_flags & FJELK_INIT_STOP_OS_DRIVER) == 0) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Switch to Tools AQ for EEPROM/NVM access\n");
    hw->tools_aq = 1;
  }
  // Only an unsupported device ends the open here. Other results of the shared initialization are
  // passed over, and the steps below report their own errors.
  if (fjelk_init_shared_code(hw) == FJELK_ERR_DEVICE_NOT_SUPPORTED) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Device not supported by SharedCode.\n");
    return fail(OXA_STATUS_ADAPTER_INIT_FAILED);
  }
  std::uint32_t debug = 0;
  (void)OxaReadMacRegister32(handle, kDebugModeRegister, &debug);
  family->debug_mode = static_cast<std::uint8_t>(debug & 1);
  record->I2cBitBangPort = OXA_I2C_BITBANG_PORT_NONE;
  // Register reads return zero in this mode, so the shared code cannot learn the NVM geometry from
  // them. Starting values are set by hand, and _OxaFjelkDiscoverCapabilitiesInBaseDriverMode
  // replaces them with what the firmware reports. The debug flag is cleared so that register
  // access by firmware command is not diverted to the direct path.
  if (record->InitFlags & FJELK_INIT_FORCED_BASE_DRIVER) {
    hw->nvm.sr_size = 0x8000;
    hw->nvm.timeout = 18000;
    hw->nvm.blank_nvm_mode = false;
    family->debug_mode = 0;
    // The outside-PHY code must not search for the Cortina PHY it cannot reach.
    if (FjelkDeviceInGroup(FJELK_DEVICE_CORTINA_PHY, record->DeviceId)) {
      record->I2cBitBangPort = OXA_I2C_BITBANG_PORT_NONE;
      record->CortinaPhyFound = 1;
    }
  }
  (void)_OxaFjelkSetupFunctionPointers(record, init_flags);

  // The address and the serial interface are prepared before the flash is mapped and identified.
  // The operation table is built again right after this block, because the presence of a mapped
  // window decides which flash read routines are installed.
  if (record->InitFlags & FJELK_INIT_FLASH) {
    _OxaFjelkStoreFlashAddress(handle);
    _OxaFjelkSetSerialFlashInterface(handle);
    const OXA_STATUS status = _OxaFjelkMapAndIdFlash(handle);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_INIT, "ERROR: Flash init/mapping failed.\n");
      return fail(status);
    }
  }
  (void)_OxaFjelkSetupFunctionPointers(record, init_flags);

  // Traffic is refused while the firmware is in recovery mode. An open without the traffic flag
  // goes on, which leaves access to a device in that state.
  if ((record->InitFlags & FJELK_INIT_TXRX) && _OxaFjelkIsRecoveryMode(handle)) {
    return fail(FJELK_OXA_RECOVERY_MODE);
  }
  // Driverless operation ends here. It has no admin queue of its own to start and no queues to
  // prepare, so the remaining steps belong to the other mode.
  if (_OxaIsDriverlessMode()) {
    const OXA_STATUS status = _OxaFjelkDiscoverCapabilitiesInBaseDriverMode(handle);
    if (status != OXA_SUCCESS) return fail(status);
    if (_OxaFjelkFillExternalPhyInfo(handle) != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_INIT, "Warning: Unable to retrieve external PHY information.\n");
    }
    return OXA_SUCCESS;
  }
  if (record->InitFlags & FJELK_INIT_QUEUE_USERS) {
    const OXA_STATUS status = _OxaFjelkInitializeAdminQAndCapabilities(handle);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_INIT, "ERROR: Failed to initialized AQ or get capabilities.\n");
      return fail(status);
    }
  }
  // The flash size is asked from the firmware, so this has to wait until the admin queue is
  // running. If the command fails or returns 0, the mapping made earlier stays in use.
  if ((record->InitFlags & FJELK_INIT_FLASH) && record->MacType == FJELK_OXA_MAC_ROSKIM &&
      OxaGetFlashProtectionMode(handle) == 0) {
    std::uint32_t size = 0;
    if (_OxaFjelkAqDiscoverFlashSize(handle, &size) == OXA_SUCCESS && size != 0) {
      OxaDebugPrint(FJELK_DEBUG_FLASH | FJELK_DEBUG_INIT, "Flash size updated to: 0x%X.\n", size);
      _OxaFjelkRemapFlash(handle, size);
      OxaDebugPrint(FJELK_DEBUG_INIT, "%s: Flash was re-mapped.\n", "_OxaFjelkInitializeAdapter");
    }
  }
  const OXA_STATUS txrx = _OxaFjelkInitializeTxRx(handle);
  if (txrx != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "ERROR: Failed to initialized Tx/Rx structures.\n");
    return fail(txrx);
  }
  // An unknown external PHY is worth a warning, but the adapter is usable without this information
  // and the open still succeeds.
  if (_OxaFjelkFillExternalPhyInfo(handle) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Warning: Unable to retrieve external PHY information.\n");
  }
  return OXA_SUCCESS;
}

// Takes an open adapter down in the reverse direction: link and traffic first, then queue memory,
// the admin queue, the mapped windows and the records. The status of the individual steps is
// ignored, so a failing step does not keep the later ones from running, and the result is success.
OXA_STATUS _OxaFjelkReleaseAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkReleaseAdapter");
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  // Makes a second release, or one after a failed open, harmless, since both leave FamilyRecord
  // null.
  if (family == nullptr) return OXA_SUCCESS;
  if (record->InitFlags & FJELK_INIT_TXRX) {
    if (!family->hw.slow_platform) {
      // When the open had arranged loopback operation, the link is brought back to autonegotiation
      // without loopback before the hardware is given up. Without that arrangement it is enough to
      // switch the loopback mode off.
      if (record->InitFlags & FJELK_INIT_LOOPBACK_SETUP) {
        OxaDebugPrint(FJELK_DEBUG_RELEASE, "Resetting link before release\n");
        std::uint32_t speeds = 0;
        (void)OxaGetLinkCapabilities(handle, &speeds);
        OXA_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
        settings.AutoNegotiation = 1;
        // Advertises the speeds that the link reports as possible, with a fixed fallback when the
        // query yields none.
        settings.AdvertisedSpeedDuplex = speeds != 0 ? speeds : 0x8000;
        settings.FlowControl = 0;
        settings.ForcedSpeedDuplex = 0;
        settings.LoopbackMode = 0;
        // The FEC mode currently in force is read and carried in the settings, because the reset
        // applies the whole structure and would otherwise be given the default.
        std::uint32_t fec = 0;
        (void)OxaGetFecMode(handle, &fec);
        settings.Reserved[FJELK_LINK_SETTINGS_FEC_INDEX] = fec;
        OXA_LINK_STATE state = {};
        state.Size = sizeof state;
        (void)OxaResetLink(handle, &settings, &state);
        OxaDebugPrint(FJELK_DEBUG_RELEASE, "Link reset done.\n");
      } else {
        (void)_OxaFjelkSetLoopbackMode(handle, 0);
      }
    }
    // Stopping comes before freeing: until the queues are shut down the hardware may still access
    // the descriptor rings and buffers.
    OxaDebugPrint(FJELK_DEBUG_RELEASE, "Stopping adapter\n");
    (void)OxaStopAdapter(handle);
    OxaDebugPrint(FJELK_DEBUG_RELEASE, "Freeing tx/rx resources\n");
    (void)OxaFreeTransmitResources(handle);
    (void)OxaFreeReceiveResources(handle);
  }
  // Whatever a failed disable kept (and a function opened without traffic)
  // is freed with the records.
  _OxaFjelkFreeQueueMemory(handle);
  (void)_OxaFreeTransmitBuffers(record);
  // Each pointer is cleared after its memory is freed, because the family record stays in use for
  // several more steps.
  OxaFreeMemory(family->tx_queue_records, kSource, __LINE__);
  family->tx_queue_records = nullptr;
  OxaFreeMemory(family->rx_queue_records, kSource, __LINE__);
  family->rx_queue_records = nullptr;
  _OxaFjelkFreeLinkState(handle);
  OxaFreeMemory(family->switch_config, kSource, __LINE__);
  family->switch_config = nullptr;
  // The admin queue goes down late, after the link reset and the stop above, which send firmware
  // commands.
  if (family->aq_running) {
    OxaDebugPrint(FJELK_DEBUG_RELEASE, "Shutting down AQ\n");
    (void)OxaShutdownAdminQ(handle);
  }
  // A cache the stop could not shut down still gives its memory back.
  if (family->hw.hmc.hmc_obj != nullptr || family->hw.hmc.sd_table.sd_entry != nullptr) {
    (void)fjelk_shutdown_lan_hmc(&family->hw);
  }
  OxaDebugPrint(FJELK_DEBUG_RELEASE, "Unmapping register set\n");
  // The window size is taken from the family record, so the unmapping must happen before that
  // record is freed below.
  if (record->RegisterWindowAddress != 0) {
    (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->RegisterWindowAddress),
                                 record->RegisterWindowPhysicalAddress, _OxaFjelkRegisterWindowSize(family));
    record->RegisterWindowAddress = 0;
  }
  OxaDebugPrint(FJELK_DEBUG_RELEASE, "Unmapping Msi-x BAR\n");
  if (record->SecondWindowAddress != 0) {
    (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->SecondWindowAddress),
                                 record->SecondWindowPhysicalAddress, FJELK_MSIX_WINDOW_SIZE);
    record->SecondWindowAddress = 0;
  }
  OxaDebugPrint(FJELK_DEBUG_RELEASE, "Unmapping flash BAR\n");
  _OxaFjelkUnmapFlash(handle);
  OxaDebugPrint(FJELK_DEBUG_RELEASE, "Freeing PE SC structure\n");
  if (family->rdma_interface != nullptr) {
    OxaFreeMemory(static_cast<SKARV_DEVICE*>(family->rdma_interface)->hw, kSource, __LINE__);
    OxaFreeMemory(family->rdma_interface, kSource, __LINE__);
  }
  OxaDebugPrint(FJELK_DEBUG_RELEASE, "Freeing Adapter Interface\n");
  // The flag is copied out first, because the lock is removed after the record that holds the flag
  // is gone.
  const bool window_lock = family->pci_io_window_set != 0;
  OxaFreeMemory(family, kSource, __LINE__);
  record->FamilyRecord = nullptr;
  if (window_lock) OxaUninitializeSpinLock(&record->PciIoWindowLock);
  return OXA_SUCCESS;
}

namespace {

// The start's failed firmware steps: logged with the shared-code status.
OXA_STATUS StartStepFailed(FJELK_HW* hw, const char* message) {
  // The message is used as a format string and must contain %s for the function name followed by
  // %d for the firmware status, in that order.
  OxaDebugPrint(FJELK_DEBUG_START, message, "_OxaFjelkStartAdapter",
                static_cast<int>(hw->aq.asq_last_status));
  return FJELK_OXA_AQ_COMMAND_FAILED;
}

// The first three constants are byte offsets into the VSI context's info array. The switch word is
// 16 bits in little-endian order, so the loopback flag 0x4000 lands as 0x40 in the byte after
// kVsiSwitchWord.
constexpr std::uint32_t kVsiValidSections = 0;
constexpr std::uint32_t kVsiSwitchWord = 2;
constexpr std::uint32_t kVsiSecurityFlags = 6;
constexpr std::uint16_t kVsiAllowLoopback = 0x4000;
constexpr std::uint32_t kPromiscuousAll = 7;
constexpr std::uint16_t kLinkEventMask = 0x80;
// 0x2600 is 9728 bytes, the frame limit that the start gives to the MAC configuration.
constexpr std::uint16_t kMaximumFrame = 0x2600;

}  // namespace

// Makes a stopped adapter ready for traffic. An error returns at once and leaves the finished
// steps in place, but adapter_stopped is still set, so a later start goes through the sequence
// again and stop or release can take it down. Without the traffic flag the function just changes
// the state.
OXA_STATUS _OxaFjelkStartAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkStartAdapter");
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_HW* hw = &family->hw;
  if (!hw->adapter_stopped) return OXA_SUCCESS;
  if (record->InitFlags & FJELK_INIT_TXRX) {
    constexpr const char* kName = "_OxaFjelkStartAdapter";
    fjelk_clear_pxe_mode(hw);
    OXA_STATUS status = OxaAllocateTransmitResources(handle, 0xFFFFFFFFu, nullptr);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_START, "%s: Error - failed to allocate TX resources 0x%X\n", kName, status);
      return status;
    }
    status = OxaAllocateReceiveResources(handle, 0xFFFFFFFFu, nullptr);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_START, "%s: Error - failed to allocate RX resources 0x%X\n", kName, status);
      return status;
    }
    // The host memory cache is sized by the queue counts from _OxaFjelkInitializeTxRx and has to
    // be configured before the queues are set up, because the queue contexts live in it.
    FJELK_STATUS sc = fjelk_init_lan_hmc(hw, family->tx_queue_count, family->rx_queue_count, 0, 0);
    if (sc != FJELK_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_START, "%s: Error - failed to initialize LAN HMC 0x%X (SC %d)\n", kName,
                    FJELK_OXA_AQ_COMMAND_FAILED, sc);
      return FJELK_OXA_AQ_COMMAND_FAILED;
    }
    sc = fjelk_configure_lan_hmc(hw, FJELK_HMC_MODEL_DIRECT_PREFERRED);
    if (sc != FJELK_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_START, "%s: Error - failed to configure LAN HMC 0x%X (SC %d)\n", kName,
                    FJELK_OXA_AQ_COMMAND_FAILED, sc);
      return FJELK_OXA_AQ_COMMAND_FAILED;
    }
    // Loopback needs the main VSI to accept its own traffic. The current parameters are read first
    // and then changed, so settings that are not touched here go back as the firmware reported
    // them. main_vsi_seid comes from _OxaFjelkGetSwitchConfiguration.
    if (record->InitFlags & FJELK_INIT_LOOPBACK_SETUP) {
      FJELK_VSI_CONTEXT& vsi = family->main_vsi;
      vsi.seid = static_cast<std::uint16_t>(family->main_vsi_seid);
      if (fjelk_aq_get_vsi_params(hw, &vsi, nullptr) != FJELK_SUCCESS) {
        return StartStepFailed(hw, "%s: Error - failed to setup VSI loopback (SC %d)\n");
      }
      // The valid-sections word is overwritten with 3 in little-endian order, replacing whatever
      // the read returned. The two lines below it set single bits with OR and keep the others.
      vsi.info[kVsiValidSections] = 3;
      vsi.info[kVsiValidSections + 1] = 0;
      vsi.info[kVsiSecurityFlags] |= 0x1;
      vsi.info[kVsiSwitchWord + 1] |= static_cast<std::uint8_t>(kVsiAllowLoopback >> 8);
      if (fjelk_aq_update_vsi_params(hw, &vsi, nullptr) != FJELK_SUCCESS) {
        return StartStepFailed(hw, "%s: Error - failed to setup VSI loopback (SC %d)\n");
      }
      if (fjelk_aq_set_port_parameters(hw, static_cast<std::uint16_t>(family->main_vsi_seid), true, true,
                                       false, nullptr) != FJELK_SUCCESS) {
        return StartStepFailed(hw, "%s: Error - failed to setup default port behavior (SC %d)\n");
      }
    }
    OxaDebugPrint(0x800, "%s: Setting up tx/rx resources and programming HW descriptor ring locations\n",
                  kName);
    status = _OxaFjelkSetupTxRxQueues(handle);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_START, "%s: Setup TX and RX resources failed 0x%X\n", kName, status);
      return status;
    }
    if (fjelk_aq_set_mac_config(hw, kMaximumFrame, true, 0, false, nullptr) != FJELK_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_START, "Error - failed to set mac config (SC %d)\n",
                    static_cast<int>(hw->aq.asq_last_status));
      return FJELK_OXA_AQ_COMMAND_FAILED;
    }
    // A promiscuous mode failure stops the start only if the admin queue is running. Without that
    // queue the error is accepted.
    if (record->InitFlags & FJELK_INIT_LOOPBACK_SETUP) {
      status = OxaSetPromiscuousMode(handle, kPromiscuousAll);
      if (status != OXA_SUCCESS && family->aq_running) {
        OxaDebugPrint(FJELK_DEBUG_START, "%s: Error - setup promiscuous mode failed 0x%X\n", kName, status);
        return status;
      }
    }
    // Chains the receive queues into one interrupt list, each entry naming the next queue in bits
    // 16 to 26. With vector 1 and four queues, queue 0 gets 0x40011801. For the last one the OR
    // with 0x07FF0000 sets all index bits, whatever was there, and gives 0x47FF1801 as the end of
    // the list.
    const std::uint32_t vector = family->queue_interrupt_vector;
    for (std::uint32_t i = 0; i < family->rx_queue_count; ++i) {
      std::uint32_t value = vector | 0x1800 | (i + 1) << 16 | 0x40000000u;
      if (i + 1 == family->rx_queue_count) value |= 0x07FF0000u;
      (void)OxaWriteMacRegister32(handle, FJELK_QINT_RQCTL(i), value);
    }
    (void)OxaWriteMacRegister32(handle, FJELK_PFINT_DYN_CTLN(vector), 27);
    (void)OxaWriteMacRegister32(handle, FJELK_PFINT_LNKLSTN(vector), 0);
    // The list head of the vector was just set to queue 0, where the chain above begins. The PHY
    // event mask is left alone on a slow platform.
    if (!hw->slow_platform && fjelk_aq_set_phy_int_mask(hw, kLinkEventMask, nullptr) != FJELK_SUCCESS) {
      return StartStepFailed(hw, "%s: Error - could not enable Link Events (SC %d)\n");
    }
    if (record->MacType != FJELK_OXA_MAC_ROSKIM) {
      _OxaFjelkRemoveMacSaDaFilter(handle);
      _OxaFjelkRestoreStationFilter(handle);
    }
  }
  // Set as the last step, so an incomplete start is not mistaken for a running adapter.
  hw->adapter_stopped = false;
  return OXA_SUCCESS;
}

// Teardown goes on after an error, and the status returned is that of the last step that failed.
// Promiscuous mode is switched off first, while the queues are still up, then the hardware is
// cleared and the host memory cache shut down.
OXA_STATUS _OxaFjelkStopAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkStopAdapter");
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_HW* hw = _OxaFjelkHw(handle);
  OXA_STATUS result = OXA_SUCCESS;
  if (record->InitFlags & FJELK_INIT_TXRX) {
    if (record->InitFlags & FJELK_INIT_LOOPBACK_SETUP) {
      const OXA_STATUS status = OxaSetPromiscuousMode(handle, 0);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_START, "%s: Error - disable promiscuous mode failed 0x%X\n",
                      "_OxaFjelkStopAdapter", status);
        result = status;
      }
    }
    fjelk_clear_hw(hw);
    // The object table exists only if the cache was initialized, so stopping an adapter that did
    // not get that far skips the shutdown. Clearing the hardware comes earlier because active
    // queues still use the cache.
    if (hw->hmc.hmc_obj != nullptr) {
      const FJELK_STATUS sc = fjelk_shutdown_lan_hmc(hw);
      if (sc != FJELK_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_START, "%s: Error - failed to shutdown HMC 0x%X (SC %d)\n",
                      "_OxaFjelkStopAdapter", FJELK_OXA_HMC_SHUTDOWN_FAILED, sc);
        result = FJELK_OXA_HMC_SHUTDOWN_FAILED;
      }
    }
  }
  // The adapter counts as stopped even when a step failed, so that the next start does its full
  // work.
  hw->adapter_stopped = true;
  return result;
}

// Triggers one reset and waits for its end: 4 is an EMP reset, 5 global, 6 core and 7 a PF reset.
// It restores nothing. Queues, admin queue and traffic are the job of _OxaFjelkResetAdapterEx.
OXA_STATUS _OxaFjelkIssueReset(OXA_ADAPTER_HANDLE handle, std::uint32_t kind) {
  FJELK_HW* hw = _OxaFjelkHw(handle);
  // Polls up to 600 times at 100 ms, which is about 60 seconds. After the status bits clear,
  // another 2.5 seconds pass before success is returned, giving the device time to settle.
  auto poll = [&](const char* message) {
    for (std::uint32_t i = 0; i < 600; ++i) {
      std::uint32_t status = 0;
      (void)OxaReadMacRegister32(handle, kResetStatus, &status);
      if ((status & 0x3) == 0) {
        OxaDelayMilliseconds(2500);
        return OXA_SUCCESS;
      }
      OxaDelayMilliseconds(100);
    }
    OxaDebugPrint(FJELK_DEBUG_INIT, "%s", message);
    return FJELK_OXA_RESET_FAILED;
  };
  switch (kind) {
    // The trigger is written by firmware command unless the direct path applies. Its status is
    // ignored because the reset can take down the queue that would deliver the answer, and the
    // wait that follows decides about success.
    case 4: {
      const OXA_STATUS status = _OxaFjelkWriteMacRegister32ViaAq(handle, kResetTrigger, 4);
      (void)status;
      return _OxaFjelkWaitForEmpResetCompletion(handle);
    }
    case 5:
      (void)OxaWriteMacRegister32(handle, kResetTrigger, 2);
      return poll("Global reset polling failed to complete.\n");
    case 6:
      (void)OxaWriteMacRegister32(handle, kResetTrigger, 1);
      return poll("Core reset polling failed to complete.\n");
    case 7: {
      OXA_STATUS result = OXA_SUCCESS;
      if (fjelk_pf_reset(hw) != FJELK_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_INIT, "PF reset failed\n");
        result = FJELK_OXA_RESET_FAILED;
      } else {
        // A PF reset can find the firmware still loading. If the two ready bits are not both set,
        // the longer EMP wait is used before the reset counts as complete.
        std::uint32_t load = 0;
        (void)OxaReadMacRegister32(handle, kFirmwareLoad, &load);
        if ((load & 0x18) != 0x18 && _OxaFjelkWaitForEmpResetCompletion(handle) != OXA_SUCCESS) {
          OxaDebugPrint(FJELK_DEBUG_INIT, "Waiting for EMPR after PFR error failed\n");
          result = FJELK_OXA_RESET_FAILED;
        }
      }
      // The hash enables are cleared after a failed PF reset as well, so a stale RSS selection
      // does not survive in either case.
      fjelk_write_rx_ctl(hw, kRssHashEnable1, 0);
      fjelk_write_rx_ctl(hw, kRssHashEnable0, 0);
      return result;
    }
    case 8:
      OxaDebugPrint(FJELK_DEBUG_INIT, "VF reset currently not supported.\n");
      return OXA_STATUS_NOT_IMPLEMENTED;
    default:
      return OXA_INVALID_PARAMETER;
  }
}

// Wraps a reset in the work that it destroys: stop the adapter, shut the admin queue, reset, bring
// the queue up again, then restart traffic. In driverless mode the admin queue belongs to the
// operating system's driver, so both queue steps are left out.
OXA_STATUS _OxaFjelkResetAdapterEx(OXA_ADAPTER_HANDLE handle, std::uint32_t kind) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  // Zero flags mean that the open prepared neither queues nor traffic, so there is nothing to take
  // down or restore around the reset.
  if (record->InitFlags == 0) return _OxaFjelkIssueReset(handle, kind);
  (void)OxaStopAdapter(handle);
  if (!_OxaIsDriverlessMode()) {
    const OXA_STATUS status = OxaShutdownAdminQ(handle);
    if (status != OXA_SUCCESS) return status;
  }
  OXA_STATUS status = _OxaFjelkIssueReset(handle, kind);
  if (status != OXA_SUCCESS) return status;
  // aq_initialized stays set through the shutdown above, unlike aq_running, and so remembers that
  // a queue has to come back. It returns with the depth it had before.
  if (family->aq_initialized && !_OxaIsDriverlessMode()) {
    status = OxaInitializeAdminQ(handle, family->hw.aq.num_arq_entries);
    if (status != OXA_SUCCESS) return status;
  }
  // Queue positions and transmit buffers start over, because the rings are built afresh by the
  // start. The status of the start becomes the result, while the two queue selections that follow
  // do not change it.
  if (record->InitFlags & FJELK_INIT_TXRX) {
    family->current_tx_queue = 0;
    family->current_rx_queue = 0;
    (void)_OxaResetTransmitBuffers(record);
    status = OxaStartAdapter(handle);
    (void)OxaSetCurrentTxQueue(handle, 0);
    (void)OxaSetCurrentRxQueue(handle, 0);
  }
  return status;
}

// Picks a PF reset in the normal case. A global reset is used when flash protection mode is
// active, no admin queue has ever been initialized and the open used flags, since the firmware
// cannot be relied on then.
OXA_STATUS _OxaFjelkResetAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkResetAdapter");
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  const std::uint32_t kind =
      OxaGetFlashProtectionMode(handle) != 0 && !family->aq_initialized && record->InitFlags != 0 ? 5
                                                                                                  : 7;
  const OXA_STATUS status = _OxaFjelkResetAdapterEx(handle, kind);
  // Cleared even if the reset failed, because the reset invalidates the switch element it names. A
  // later read of the switch configuration fills it in again.
  family->veb_seid = 0;
  return status;
}

// ---------------------------------------------------------------------------
// Firmware version, status and recovery

OXA_STATUS _OxaFjelkGetFirmwareVersion(OXA_ADAPTER_HANDLE handle, char* text) {
  // The text buffer must hold at least 64 characters. Versions 5.0 and 1.5 give "FW:5.0 API:1.5 "
  // with a trailing space, to which DBG is added when the debug bit is set. If the command fails
  // the text is empty, and the tools queue is released on both paths.
  OXA_STATUS status = _OxaFjelkAcquireToolsAq(handle, 1);
  if (status != OXA_SUCCESS) return status;
  FJELK_HW* hw = _OxaFjelkHw(handle);
  std::uint32_t debug = 0;
  (void)OxaReadMacRegister32(handle, kDebugModeRegister, &debug);
  std::uint16_t fw_major = 0, fw_minor = 0, api_major = 0, api_minor = 0;
  std::uint32_t build = 0;
  if (fjelk_aq_get_firmware_version(hw, &fw_major, &fw_minor, &build, &api_major, &api_minor,
                                    nullptr) == FJELK_SUCCESS) {
    std::snprintf(text, 64, "FW:%d.%d API:%d.%d %s", fw_major, fw_minor, api_major, api_minor,
                  (debug & 1) ? "DBG" : "");
  } else {
    text[0] = '\0';
    OxaDebugPrint(FJELK_DEBUG_INIT, "Failed to fetch firmware version\n");
    status = FJELK_OXA_AQ_COMMAND_FAILED;
  }
  (void)_OxaFjelkReleaseToolsAq(handle);
  return status;
}

// Reports 0 when the firmware answers and 1 when it does not. With an own queue the two state
// flags suffice. In driverless mode reading EEPROM word 0 serves as the probe, and it is made just
// when the first test fails. The call itself succeeds either way.
OXA_STATUS _OxaFjelkGetFirmwareStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  std::uint16_t word = 0;
  const bool answering = (family->aq_initialized && family->aq_running) ||
                         (_OxaIsDriverlessMode() && OxaReadEeprom16(handle, 0, &word) == OXA_SUCCESS);
  *status = answering ? 0 : 1;
  return OXA_SUCCESS;
}

// Extracts bits 16 to 23 of the firmware status register and maps them to a recovery kind. When
// the operating system holds the device memory exclusively, the read must go through a firmware
// command, which can fail and then leaves mode unset.
OXA_STATUS _OxaFjelkGetFirmwareRecoveryMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode) {
  if (mode == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t value = 0;
  if (Record(handle)->OsCapable) {
    // Exclusive device memory: the firmware reads the register for us.
    std::uint64_t read = 0;
    if (fjelk_aq_debug_read_register(_OxaFjelkHw(handle), kFirmwareStatusRegister, &read,
                                     nullptr) != FJELK_SUCCESS) {
      return FJELK_OXA_AQ_COMMAND_FAILED;
    }
    value = static_cast<std::uint32_t>(read);
  } else {
    (void)OxaReadMacRegister32(handle, kFirmwareStatusRegister, &value);
  }
  *mode = RecoveryKind((value >> 16) & 0xFF);
  return OXA_SUCCESS;
}

// A status that cannot be read counts as no recovery mode, so callers are not stopped by a failed
// query.
BOOLEAN _OxaFjelkIsRecoveryMode(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t mode = 0;
  return _OxaFjelkGetFirmwareRecoveryMode(handle, &mode) == OXA_SUCCESS && mode != 0 ? TRUE : FALSE;
}

// Waits in two phases: first until the reset itself is over, then until the firmware has loaded.
// Both can time out with the same error code, and the log message tells them apart.
OXA_STATUS _OxaFjelkWaitForEmpResetCompletion(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t control = 0;
  (void)OxaReadMacRegister32(handle, kResetControl, &control);
  // The field counts in units of 100 ms: a value of 20 makes the first wait 2000 ms.
  const std::uint32_t delay_ms = (control & 0x3F) * 100;
  bool done = false;
  std::uint32_t polls = 0;
  // The status is checked before the first wait, so a reset that is already finished costs no
  // delay. The first pause uses the delay from the control register and the later ones 100 ms
  // each, which makes about 60 seconds on top of that delay.
  for (; polls < 600; ++polls) {
    std::uint32_t status = 0;
    (void)OxaReadMacRegister32(handle, kResetStatus, &status);
    if ((status & 0x3) == 0) {
      if (polls != 0) {
        OxaDebugPrint(0x80800, "EMP Image Update: EMP reset done after %d + %d [ms]\n", delay_ms,
                      polls * 100);
      }
      done = true;
      break;
    }
    OxaDelayMilliseconds(polls == 0 ? delay_ms : 100);
  }
  if (!done) {
    OxaDebugPrint(0x80800, "ERROR: EMP Image Update: EMP reset timeout after %d + %d [ms].\n",
                  delay_ms, polls * 100);
    return 0xC86A0004;
  }
  // The end of the reset does not mean that the firmware is up. Both ready bits have to appear
  // within 200 polls of 10 ms, that is 2 seconds.
  for (std::uint32_t i = 0; i < 200; ++i) {
    std::uint32_t load = 0;
    (void)OxaReadMacRegister32(handle, kFirmwareLoad, &load);
    if ((load & 0x18) == 0x18) {
      if (i != 0) OxaDebugPrint(0x80800, "EMP Image Update: FW ready after EMPR (+%d[ms])\n", i * 10);
      OxaDebugPrint(0x80800, "EMP reset - waiting for reset done finished successfuly.\n");
      return OXA_SUCCESS;
    }
    OxaDelayMilliseconds(10);
  }
  OxaDebugPrint(0x80800,
                "ERROR: EMP Image Update: FW or other modules affected are not ready after EMPR\n");
  return 0xC86A0004;
}

// ---------------------------------------------------------------------------
// Tools admin queue

OXA_STATUS _OxaFjelkAcquireToolsAq(OXA_ADAPTER_HANDLE handle, std::uint8_t set_pf_context) {
  // Takes a reference on the tools admin queue and makes the queue usable. Each successful call is
  // to be paired with _OxaFjelkReleaseToolsAq. References nest, so a routine that holds the queue
  // can call another one that acquires it again.
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (family == nullptr) return FJELK_OXA_RESOURCE_UNAVAILABLE;
  FJELK_HW* hw = &family->hw;
  if (_OxaFjelkIsBaseDriverMode(handle)) {
    if (hw->tools_aq) ++family->tools_aq_references;
    return OXA_SUCCESS;
  }
  // With the regular admin queue there is nothing to share, so callers can use acquire and release
  // without asking which queue is active.
  if (!hw->tools_aq) return OXA_SUCCESS;
  // Brings the queue up on first use. A queue claimed by another user is reported as an
  // unavailable resource, which callers can treat as a temporary state.
  if (!family->aq_running) {
    const OXA_STATUS status = OxaInitializeAdminQ(handle, hw->aq.num_arq_entries);
    if (status == FJELK_OXA_TOOLS_AQ_IN_USE) return FJELK_OXA_RESOURCE_UNAVAILABLE;
    if (status != OXA_SUCCESS) return status;
  }
  const std::uint32_t length = fjelk_rd32(hw, FJELK_PF_ATQLEN + FJELK_TOOLS_AQ_OFFSET);
  // A claimed queue whose base address is not ours belongs to someone else. If it is ours and
  // enabled, this is a nested acquire and a further reference is enough. In the remaining cases
  // the queue has to be resumed first.
  if (Claimed(length)) {
    if (ToolsAsqBase(hw) != hw->aq.asq.desc_buf.pa) return FJELK_OXA_RESOURCE_UNAVAILABLE;
    if (length & FJELK_AQ_LEN_ENABLE) {
      ++family->tools_aq_references;
      return OXA_SUCCESS;
    }
  }
  fjelk_resume_aq(hw);
  // Tells the firmware for which PF the commands on this queue are meant. A failure is logged, and
  // the queue is handed out all the same.
  if (set_pf_context == 1 && fjelk_aq_set_pf_context(hw, hw->pf_id, nullptr) != FJELK_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_MESSAGES, "ERROR: Failed to set PF context for TOOLS AQ\n");
  }
  ++family->tools_aq_references;
  return OXA_SUCCESS;
}

// Drops a reference, and with the last one gives up the hardware claim. The base address and the
// claim bit are checked first, so that registers of a queue held by someone else are not changed.
OXA_STATUS _OxaFjelkReleaseToolsAq(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (family == nullptr) return FJELK_OXA_RESOURCE_UNAVAILABLE;
  if (_OxaFjelkIsBaseDriverMode(handle)) return OXA_SUCCESS;
  FJELK_HW* hw = &family->hw;
  if (!family->aq_running || !hw->tools_aq) return FJELK_OXA_RESOURCE_UNAVAILABLE;
  const std::uint32_t length = fjelk_rd32(hw, hw->aq.asq.len);
  if (ToolsAsqBase(hw) != hw->aq.asq.desc_buf.pa || !Claimed(length)) {
    return FJELK_OXA_RESOURCE_UNAVAILABLE;
  }
  // Outer holders still need the queue: a count of 3 becomes 2 and nothing else happens. The
  // registers are cleared when no reference is left.
  if (--family->tools_aq_references >= 1) return OXA_SUCCESS;
  family->tools_aq_references = 0;
  // Zeroing the length registers removes the enable and claim bits, which lets another user take
  // the queue. The base registers are not written and the rings stay allocated, since the next
  // acquire resumes the queue rather than building it again.
  fjelk_wr32(hw, hw->aq.arq.len, 0);
  fjelk_wr32(hw, hw->aq.arq.tail, 0);
  fjelk_wr32(hw, hw->aq.arq.head, 0);
  fjelk_wr32(hw, hw->aq.asq.len, 0);
  fjelk_wr32(hw, hw->aq.asq.tail, 0);
  fjelk_wr32(hw, hw->aq.asq.head, 0);
  return OXA_SUCCESS;
}

// Starts the admin queue in the register set selected by hw->tools_aq. It is refused when a queue
// is running, when the open did not ask for queue users and in driverless mode, where the
// operating system's driver owns the firmware interface.
OXA_STATUS _OxaFjelkInitializeAdminQ(OXA_ADAPTER_HANDLE handle, std::uint32_t count) {
  OxaDebugPrint(FJELK_DEBUG_ENTRY_INIT, "Entering %s\n", "_OxaFjelkInitializeAdminQ");
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_HW* hw = &family->hw;
  if (family->aq_running) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "ERROR: Failed to initialize AQ - AQ is already running\n");
    return FJELK_OXA_AQ_ALREADY_INITIALIZED;
  }
  if ((record->InitFlags & FJELK_INIT_QUEUE_USERS) == 0 || _OxaIsDriverlessMode()) {
    OxaDebugPrint(FJELK_DEBUG_INIT,
                  "ERROR: Failed to initialize AQ - adapter is in ZERO init or Driver Less mode\n");
    return FJELK_OXA_AQ_INIT_FAILED;
  }
  if (hw->tools_aq) {
    // The claim bit is tested before anything is written, so a tools queue in use elsewhere is not
    // disturbed. This status is the one that _OxaFjelkInitializeAdminQAndCapabilities accepts and
    // the acquire turns into an unavailable resource.
    if (Claimed(fjelk_rd32(hw, FJELK_PF_ATQLEN + FJELK_TOOLS_AQ_OFFSET))) {
      OxaDebugPrint(FJELK_DEBUG_INIT, "ERROR: Failed to initialize Tools AQ - AQ is in use\n");
      return FJELK_OXA_TOOLS_AQ_IN_USE;
    }
    // Replaces just the low four bits with the PF number and keeps the rest of the register.
    fjelk_wr32(hw, kPfContextRegister,
               (fjelk_rd32(hw, kPfContextRegister) & ~0xFu) | (hw->pf_id & 0xFu));
  }
  hw->aq.num_arq_entries = static_cast<std::uint16_t>(count);
  hw->aq.num_asq_entries = static_cast<std::uint16_t>(count);
  const FJELK_STATUS engine = fjelk_init_adminq(hw);
  OXA_STATUS result = OXA_SUCCESS;
  // After a failure the length registers of the set in use are cleared, so that no half-made queue
  // stays enabled or claimed. An API version mismatch gets its own status because the remedy is
  // different software, not another attempt.
  if (engine != FJELK_SUCCESS) {
    fjelk_wr32(hw, FJELK_PF_ATQLEN + (hw->tools_aq ? FJELK_TOOLS_AQ_OFFSET : 0), 0);
    fjelk_wr32(hw, FJELK_PF_ARQLEN + (hw->tools_aq ? FJELK_TOOLS_AQ_OFFSET : 0), 0);
    OxaDebugPrint(FJELK_DEBUG_INIT, "ERROR: Failed to initialize Admin Queue (HW status: 0x%x)\n",
                  static_cast<std::uint32_t>(engine));
    result = engine == FJELK_ERR_FIRMWARE_API_VERSION ? FJELK_OXA_AQ_API_NOT_SUPPORTED
                                                      : FJELK_OXA_AQ_INIT_FAILED;
  } else {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Admin Queue initialized successfully\n");
    family->aq_running = 1;
    family->aq_initialized = 1;
  }
  // The tools queue is not held between uses. It is given back right after its initialization, and
  // each command acquires it again.
  if (family->aq_running && hw->tools_aq) (void)_OxaFjelkReleaseToolsAq(handle);
  return result;
}

// Can be called when no queue is running and then succeeds. If the shared shutdown fails,
// aq_running stays set, so a new initialization is refused and a later shutdown tries again.
OXA_STATUS _OxaFjelkShutdownAdminQ(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  // Nested references are cut down to one, so the single release below reaches the register clear
  // instead of returning early.
  if (family->tools_aq_references > 0) {
    family->tools_aq_references = 1;
    (void)_OxaFjelkReleaseToolsAq(handle);
  }
  if (!family->aq_running) return OXA_SUCCESS;
  if (fjelk_shutdown_adminq(&family->hw) != FJELK_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Failed to stop Admin Queue\n");
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  family->aq_running = 0;
  return OXA_SUCCESS;
}

// Sends one caller-built descriptor with an optional buffer. The result starts as not enabled and
// remains so when the queue is not running or its enable bit is clear. The tools queue is acquired
// for this command and released afterwards, whatever the outcome.
OXA_STATUS _OxaFjelkSendAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor,
                                  std::uint32_t descriptor_size, void* buffer,
                                  std::uint32_t buffer_size, std::uint32_t deferred) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_HW* hw = &family->hw;
  OXA_STATUS result = OXA_STATUS_FEATURE_NOT_ENABLED;
  bool release = false;
  std::uint32_t length = 0;
  if (hw->tools_aq) {
    const OXA_STATUS acquired = _OxaFjelkAcquireToolsAq(handle, 1);
    if (acquired == OXA_SUCCESS) {
      release = true;
      // Read after the acquire, since a released queue has a length register of zero and the
      // enable bit comes back with the resume. If the acquire fails, length stays 0, the send is
      // skipped and the acquire's status is returned.
      length = fjelk_rd32(hw, FJELK_PF_ATQLEN + FJELK_TOOLS_AQ_OFFSET);
    } else {
      result = acquired;
    }
  } else {
    length = fjelk_rd32(hw, FJELK_PF_ATQLEN);
  }
  // The descriptor must have the exact hardware size, and buffer and size must either both be
  // given or both be absent.
  if (descriptor_size != sizeof(FJELK_AQ_DESC) || (buffer != nullptr && buffer_size == 0) ||
      (buffer == nullptr && buffer_size != 0)) {
    result = OXA_INVALID_PARAMETER;
  } else if (family->aq_running && (length & FJELK_AQ_LEN_ENABLE)) {
    auto* desc = static_cast<FJELK_AQ_DESC*>(descriptor);
    FJELK_ASQ_CMD_DETAILS details = {};
    // A deferred command is queued without waiting for its completion. The caller's cookie is
    // assembled from its two halves, so that 1 in the high and 2 in the low half become
    // 0x0000000100000002.
    if (deferred == 1) {
      details.async = true;
      details.postpone = true;
      details.cookie = (static_cast<std::uint64_t>(desc->cookie_high) << 32) | desc->cookie_low;
    }
    const FJELK_STATUS status = fjelk_asq_send_command(
        hw, desc, buffer, static_cast<std::uint16_t>(buffer_size), &details);
    result = MapAqStatus(status, desc);
  }
  if (release) (void)_OxaFjelkReleaseToolsAq(handle);
  return result;
}

// Reclaims finished send descriptors. The result tells whether the queue could be acquired, not
// how many entries were cleaned.
OXA_STATUS _OxaFjelkCleanAdminQ(OXA_ADAPTER_HANDLE handle) {
  const OXA_STATUS status = _OxaFjelkAcquireToolsAq(handle, 1);
  if (status == OXA_SUCCESS) {
    (void)fjelk_clean_asq(_OxaFjelkHw(handle));
    (void)_OxaFjelkReleaseToolsAq(handle);
  }
  return status;
}

// Fetches one firmware event and reports through pending how many more are waiting. An empty queue
// gives FJELK_OXA_NO_RECEIVE_PENDING, which is a normal answer and distinct from a failed command.
OXA_STATUS _OxaFjelkReceiveAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor,
                                     std::uint32_t descriptor_size, void* buffer,
                                     std::uint32_t buffer_size, std::uint32_t* pending) {
  if (descriptor_size != sizeof(FJELK_AQ_DESC)) return OXA_INVALID_PARAMETER;
  // The event is received into a private buffer of full size, so the caller's buffer may be
  // smaller than the message. Allocating it before the acquire keeps the queue from being taken
  // for nothing.
  auto* message = static_cast<std::uint8_t*>(OxaAllocateMemory(kEventBufferSize, kSource, __LINE__));
  if (message == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  OXA_STATUS result = _OxaFjelkAcquireToolsAq(handle, 1);
  if (result != OXA_SUCCESS) {
    OxaFreeMemory(message, kSource, __LINE__);
    return result;
  }
  FJELK_ARQ_EVENT_INFO event = {};
  event.buf_len = kEventBufferSize;
  event.msg_buf = message;
  std::uint16_t waiting = 0;
  const FJELK_STATUS status = fjelk_clean_arq_element(_OxaFjelkHw(handle), &event, &waiting);
  if (status == FJELK_ERR_ADMIN_QUEUE_NO_WORK) {
    result = FJELK_OXA_NO_RECEIVE_PENDING;
  } else if (status != FJELK_SUCCESS) {
    result = FJELK_OXA_AQ_COMMAND_FAILED;
  }
  // The descriptor is copied in the failure cases too. The event record starts zeroed, so the
  // caller sees defined contents even if nothing arrived.
  std::memcpy(descriptor, &event.desc, sizeof(FJELK_AQ_DESC));
  if (buffer != nullptr && buffer_size != 0) {
    // Copies at most 4096 bytes: a caller size of 512 copies 512, and one of 8192 copies 4096.
    std::memcpy(buffer, message, buffer_size < kEventBufferSize ? buffer_size : kEventBufferSize);
  }
  if (pending != nullptr) *pending = waiting;
  (void)_OxaFjelkReleaseToolsAq(handle);
  OxaFreeMemory(message, kSource, __LINE__);
  return result;
}

// The control queue calls are a general form of the admin queue calls. Type 1 is the admin queue
// and goes straight to the matching routine, and other types are refused here as in the functions
// below.
OXA_STATUS _OxaFjelkInitializeControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t type,
                                       std::uint32_t count) {
  return type == 1 ? _OxaFjelkInitializeAdminQ(handle, count) : OXA_INVALID_PARAMETER;
}
OXA_STATUS _OxaFjelkShutdownControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  return type == 1 ? _OxaFjelkShutdownAdminQ(handle) : OXA_INVALID_PARAMETER;
}
OXA_STATUS _OxaFjelkSendControlQCmd(OXA_ADAPTER_HANDLE handle, std::uint32_t type,
                                    void* descriptor, std::uint32_t descriptor_size, void* buffer,
                                    std::uint32_t buffer_size, std::uint32_t deferred) {
  return type == 1 ? _OxaFjelkSendAdminQCmd(handle, descriptor, descriptor_size, buffer,
                                            buffer_size, deferred)
                   : OXA_INVALID_PARAMETER;
}
OXA_STATUS _OxaFjelkCleanControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  return type == 1 ? _OxaFjelkCleanAdminQ(handle) : OXA_INVALID_PARAMETER;
}
OXA_STATUS _OxaFjelkReceiveControlQCmd(OXA_ADAPTER_HANDLE handle, std::uint32_t type,
                                       void* descriptor, std::uint32_t descriptor_size,
                                       void* buffer, std::uint32_t buffer_size,
                                       std::uint32_t* pending) {
  return type == 1 ? _OxaFjelkReceiveAdminQCmd(handle, descriptor, descriptor_size, buffer,
                                               buffer_size, pending)
                   : OXA_INVALID_PARAMETER;
}
BOOLEAN _OxaFjelkIsControlQSupported(OXA_ADAPTER_HANDLE, std::uint32_t type) {
  return type == 1 ? TRUE : FALSE;
}

// Compares the firmware API version with the range 1.4 to 1.9 and tells the user what to update.
// The major number is judged first: 2.0 is a newer major version, 0.x an older one, 1.10 a newer
// and 1.3 an older minor version. The versions come from hw->aq, so they must have been read from
// the firmware before.
OXA_STATUS _OxaFjelkCheckFwApiSupport(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s.\n", "_OxaFjelkCheckFwApiSupport");
  FJELK_HW* hw = _OxaFjelkHw(handle);
  const std::uint32_t saved = OxaGetDebugPrintMask();
  // The message is meant to be seen whatever debug output is selected, so the mask is changed for
  // its duration and then restored. A return added in between would have to restore it as well.
  OxaSetDebugPrintMask(1);
  OxaDebugPrintSimple("Detected AQ API version: %d.%d, SW supported version: %d.%d.\n",
                      hw->aq.api_maj_ver, hw->aq.api_min_ver, 1, 9);
  static const char kNewer[] =
      "The application for the device stopped because the NVM image is newer than the expected.\n"
      "You must install the most recent version of the network software.\n";
  static const char kOlder[] =
      "The application for the device detected an older version of the NVM image than expected.\n"
      "Please update the NVM image.\n";
  static const char kNewerMinor[] =
      "The application for the device detected a newer version of the NVM image than expected.\n"
      "Please install the most recent version of the network software.\n";
  OXA_STATUS result = OXA_SUCCESS;
  const char* message = nullptr;
  if (hw->aq.api_maj_ver >= 2) {
    result = FJELK_OXA_API_NEWER_MAJOR;
    message = kNewer;
  } else if (hw->aq.api_maj_ver == 0) {
    result = FJELK_OXA_API_OLDER;
    message = kOlder;
  } else if (hw->aq.api_min_ver >= 10) {
    result = FJELK_OXA_API_NEWER_MINOR;
    message = kNewerMinor;
  } else if (hw->aq.api_min_ver <= 3) {
    result = FJELK_OXA_API_OLDER_MINOR;
    message = kOlder;
  }
  if (message != nullptr) OxaDebugPrintSimple("%s", message);
  OxaSetDebugPrintMask(saved);
  return result;
}

// Drains the receive queue until an event with the wanted opcode arrives. Events with other
// opcodes are consumed and dropped, so two waits for different events cannot share the queue.
// Unlike the send and receive routines, it does not acquire the tools queue itself.
OXA_STATUS _OxaFjelkWaitForAqEvent(OXA_ADAPTER_HANDLE handle, std::uint16_t opcode,
                                   std::uint64_t timeout_ms, void* descriptor_out,
                                   std::uint32_t out_size) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering function %s\n", "_OxaFjelkWaitForAqEvent");
  FJELK_HW* hw = _OxaFjelkHw(handle);
  OXA_STATUS result = FJELK_OXA_AQ_TIMEOUT;
  // A timeout of 0 asks for a check without waiting. It still gets a limit of 10 ms, which bounds
  // the time spent on a queue that keeps delivering other events.
  const std::uint64_t limit = timeout_ms != 0 ? timeout_ms : 10;
  // If the clock rate is unknown, 1 is used, because elapsed divides by this number.
  const std::uint64_t per_ms = OxaGetTimeStampsPerMillisecond() != 0 ? OxaGetTimeStampsPerMillisecond() : 1;
  const std::uint64_t start = OxaGetTimeStamp();
  auto elapsed = [&]() { return (OxaGetTimeStamp() - start) / per_ms; };
  bool found = false;
  for (;;) {
    FJELK_ARQ_EVENT_INFO event = {};
    std::uint16_t pending = 0;
    const FJELK_STATUS status = fjelk_clean_arq_element(hw, &event, &pending);
    bool finish = false;
    if (status == FJELK_SUCCESS && event.desc.opcode == opcode) {
      if (descriptor_out != nullptr) {
        // Copies no more than the smaller of the caller's size and the descriptor.
        std::memcpy(descriptor_out, &event.desc,
                    out_size < sizeof(event.desc) ? out_size : sizeof(event.desc));
      }
      // The awaited event can carry a failure: a nonzero return value in its descriptor ends the
      // wait but is reported as a failed command.
      result = event.desc.retval != 0 ? FJELK_OXA_AQ_COMMAND_FAILED : OXA_SUCCESS;
      found = finish = true;
    } else if (status == FJELK_ERR_ADMIN_QUEUE_NO_WORK) {
      if (timeout_ms != 0) OxaDelayMilliseconds(100);
      result = FJELK_OXA_NO_RECEIVE_PENDING;
    } else if (status != FJELK_SUCCESS) {
      OxaDebugPrint(0xC0000, "%s - SC error %d on AQ (0x%X) \n", "_OxaFjelkWaitForAqEvent", status,
                    hw->aq.arq_last_status);
      // An error on the queue ends the wait just when the broken event is the awaited one. Other
      // errors are logged and the loop goes on until the time is up.
      if (event.desc.opcode == opcode) {
        result = FJELK_OXA_AQ_COMMAND_FAILED;
        found = finish = true;
      }
    }
    if (!finish) {
      if (elapsed() >= limit) {
        if (timeout_ms != 0) result = FJELK_OXA_AQ_TIMEOUT;
        break;
      }
      // More events are waiting, so the next one is fetched at once without the pause below.
      if (pending != 0) continue;
    }
    if (timeout_ms == 0) break;
    OxaDelayMilliseconds(2);
    if (found || elapsed() >= timeout_ms) break;
  }
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Function %s returned status 0x%X\n", "_OxaFjelkWaitForAqEvent",
                result);
  return result;
}

// Starts the admin queue and collects what the rest of the open depends on: device capabilities,
// function capabilities and the switch layout. Some failures are accepted, so success does not
// prove that a queue is running, and code that needs one has to test aq_running.
OXA_STATUS _OxaFjelkInitializeAdminQAndCapabilities(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_HW* hw = &family->hw;
  if (record->InitFlags & FJELK_INIT_API_CHECK_OVERRIDE) hw->api_check_bypass = 1;
  // The version check runs before the status is looked at, so the user sees the version message
  // even if the initialization failed because of it. Its own result is not used here.
  const OXA_STATUS status = OxaInitializeAdminQ(handle, hw->aq.num_arq_entries);
  (void)_OxaFjelkCheckFwApiSupport(handle);
  if (status != OXA_SUCCESS) {
    // These failures let the open go on without an admin queue: the tools queue is taken by
    // another user, the flash is in protection mode, or the debug flag is set together with one
    // particular flag combination.
    if (status == FJELK_OXA_TOOLS_AQ_IN_USE || OxaGetFlashProtectionMode(handle) != 0 ||
        (record->InitFlags == 0x60000000u && family->debug_mode)) {
      return OXA_SUCCESS;
    }
    return status;
  }
  if (_OxaFjelkDiscoverCapabilities(handle, TRUE) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Device Capability discovery failed\n");
    return OXA_STATUS_ADAPTER_INIT_FAILED;
  }
  if (_OxaFjelkDiscoverCapabilities(handle, FALSE) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "PF Capability discovery failed\n");
    return OXA_STATUS_ADAPTER_INIT_FAILED;
  }
  // The switch is read over the regular admin queue in normal operation. A tools queue serves NVM
  // access and does not need the layout, and firmware in recovery mode is not asked for it.
  if (!family->aq_running || hw->tools_aq || _OxaFjelkIsRecoveryMode(handle)) return OXA_SUCCESS;
  // A Flex10 board whose alternate RAM configuration is still open has it
  // closed before its switch is read.
  const bool flex10_device = FjelkDeviceInGroup(FJELK_DEVICES_FLEX10, record->DeviceId);
  const auto flex10_open = [hw] {
    return (hw->dev_caps.flex10_enable || hw->dev_caps.flex10_capable) &&
           hw->dev_caps.flex10_mode == 1 && (hw->dev_caps.flex10_status & 0x1) != 0;
  };
  // Closing the configuration changes what the firmware reports, so the device capabilities are
  // read a second time. The status bit in that fresh copy proves whether the close took effect.
  if (flex10_device && flex10_open()) {
    const OXA_STATUS closed = _OxaFjelkCloseAltRamConfiguration(handle);
    if (closed != OXA_SUCCESS) return closed;
    if (_OxaFjelkDiscoverCapabilities(handle, TRUE) != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_INIT,
                    "Device Capability discovery failed after closing Alt RAM config\n");
      return OXA_STATUS_ADAPTER_INIT_FAILED;
    }
    if (hw->dev_caps.flex10_status & 0x1) {
      OxaDebugPrint(FJELK_DEBUG_INIT, "Closing AltRAM configuration failed.\n");
      return OXA_STATUS_ADAPTER_INIT_FAILED;
    }
  }
  OXA_STATUS switch_status = _OxaFjelkGetSwitchConfiguration(handle);
  // On these boards a failing switch read can come from an open configuration that the
  // capabilities did not show. It is closed and the read tried once more.
  if (switch_status != OXA_SUCCESS && flex10_device) {
    const OXA_STATUS closed = _OxaFjelkCloseAltRamConfiguration(handle);
    if (closed != OXA_SUCCESS) return closed;
    switch_status = _OxaFjelkGetSwitchConfiguration(handle);
  }
  if (switch_status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "Switch configuration discovery failed\n");
    return OXA_STATUS_ADAPTER_INIT_FAILED;
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Capabilities, switch configuration, RSS

OXA_STATUS _OxaFjelkDiscoverCapabilities(OXA_ADAPTER_HANDLE handle, BOOLEAN device) {
  // Reads one capability list, for the device or for the function, as the flag chooses. The raw
  // list is freed at the end and the caller gets just a status. Later code uses the parsed
  // dev_caps and func_caps in the hardware record.
  OXA_STATUS status = _OxaFjelkAcquireToolsAq(handle, 1);
  if (status != OXA_SUCCESS) return status;
  FJELK_HW* hw = _OxaFjelkHw(handle);
  const std::uint16_t opcode = device ? kOpcodeListDeviceCaps : kOpcodeListFunctionCaps;
  std::uint32_t size = kCapabilityBufferSize;
  void* buffer = OxaAllocateMemory(size, kSource, __LINE__);
  if (buffer == nullptr) {
    (void)_OxaFjelkReleaseToolsAq(handle);
    return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  std::uint16_t needed = 0;
  FJELK_STATUS sc = fjelk_aq_discover_capabilities(hw, buffer, static_cast<std::uint16_t>(size),
                                                   &needed, opcode, nullptr);
  // A first failure usually means that the buffer was too small. The firmware then says through
  // needed how much it wants, and the command is repeated once with that size. If needed is still
  // 0 there is nothing to allocate, and the call ends as an allocation failure.
  if (sc != FJELK_SUCCESS) {
    OxaFreeMemory(buffer, kSource, __LINE__);
    size = needed;
    buffer = size != 0 ? OxaAllocateMemory(size, kSource, __LINE__) : nullptr;
    if (buffer == nullptr) {
      status = OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
    } else {
      sc = fjelk_aq_discover_capabilities(hw, buffer, static_cast<std::uint16_t>(size), &needed,
                                          opcode, nullptr);
      if (sc != FJELK_SUCCESS) {
        status = sc == FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR ? FJELK_OXA_AQ_CRITICAL_ERROR
                                                            : FJELK_OXA_AQ_COMMAND_FAILED;
      }
    }
  }
  (void)_OxaFjelkReleaseToolsAq(handle);
  OxaFreeMemory(buffer, kSource, __LINE__);
  return status;
}

// Reads the switch elements and remembers the SEIDs that the start and the loopback set-up use.
// The raw page is kept in the family record too, replacing the copy from an earlier call.
OXA_STATUS _OxaFjelkGetSwitchConfiguration(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_HW* hw = &family->hw;
  std::uint8_t page[FJELK_SWITCH_CONFIG_BUFFER_SIZE] = {};
  std::uint16_t next = 0;
  FJELK_STATUS sc = fjelk_aq_get_switch_config(hw, page, sizeof(page), &next, nullptr);
  // Reset before the outcome is known, so a failed read or a switch without a VEB leaves no stale
  // sign of one.
  family->veb_present = 0;
  if (sc != FJELK_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "%s: get switch config failed %d aq_err=%x\n",
                  "_OxaFjelkGetSwitchConfiguration", sc, hw->aq.asq_last_status);
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  // The header is little-endian, with the number of elements in this answer in bytes 0 and 1 and
  // the total in bytes 2 and 3. The header takes up one element-sized slot.
  std::uint32_t reported = page[0] | (page[1] << 8);
  const std::uint32_t total = page[2] | (page[3] << 8);
  OxaDebugPrint(FJELK_DEBUG_INIT, "%s: header: %d reported %d total\n",
                "_OxaFjelkGetSwitchConfiguration", reported, total);
  // The firmware's count is not trusted beyond the elements the page holds.
  const std::uint32_t fits = (sizeof(page) - FJELK_SWITCH_ELEMENT_SIZE) / FJELK_SWITCH_ELEMENT_SIZE;
  if (reported > fits) reported = fits;
  OxaFreeMemory(family->switch_config, kSource, __LINE__);
  family->switch_config = nullptr;
  if (reported != 0) {
    // The copy includes the header slot: three elements occupy four slots. If the allocation
    // fails, switch_config stays null while the elements are still evaluated from the local page.
    const std::uint32_t bytes = FJELK_SWITCH_ELEMENT_SIZE * (reported + 1);
    family->switch_config = static_cast<std::uint8_t*>(OxaAllocateMemory(bytes, kSource, __LINE__));
    if (family->switch_config != nullptr) std::memcpy(family->switch_config, page, bytes);
  }
  OXA_STATUS result = OXA_SUCCESS;
  for (std::uint32_t i = 0; i < reported; ++i) {
    const std::uint8_t* element = page + FJELK_SWITCH_ELEMENT_SIZE * (i + 1);
    // Bytes 2 and 3 of an element are its own SEID and bytes 4 and 5 that of its uplink, while
    // byte 0 gives the element type.
    const std::uint16_t seid = static_cast<std::uint16_t>(element[2] | (element[3] << 8));
    const std::uint16_t uplink = static_cast<std::uint16_t>(element[4] | (element[5] << 8));
    switch (element[0]) {
      case 1:
        family->mac_seid = seid;
        break;
      case 2:
        family->pf_seid = seid;
        // The uplink of the PF element serves as a first value for the main VSI. A VSI element
        // later in the list overwrites it with its own SEID.
        family->main_vsi_seid = uplink;
        OxaDebugPrint(FJELK_DEBUG_INIT, "%s pf_seid=%d main_vsi_seid=%d\n",
                      "_OxaFjelkGetSwitchConfiguration", seid, uplink);
        break;
      case 17:
        family->veb_seid = seid;
        // Takes the PF's SEID as known at this moment, so it comes from this list only if the PF
        // element stands before the VEB element.
        family->veb_uplink_seid = static_cast<std::uint16_t>(family->pf_seid);
        family->veb_present = 1;
        break;
      case 19:
        family->main_vsi_seid = seid;
        family->main_vsi.seid = seid;
        // A failed parameter read is remembered in the result, but the loop continues so that the
        // remaining elements are still recorded.
        sc = fjelk_aq_get_vsi_params(hw, &family->main_vsi, nullptr);
        if (sc != FJELK_SUCCESS) {
          OxaDebugPrint(FJELK_DEBUG_INIT, "%s: get switch config failed %d aq_err=%x\n",
                        "_OxaFjelkGetSwitchConfiguration", sc, hw->aq.asq_last_status);
          result = FJELK_OXA_AQ_COMMAND_FAILED;
        }
        // Written after the parameter read, which uses the same context structure, so the uplink
        // from the element list is the one that remains.
        family->main_vsi.uplink_seid = uplink;
        break;
      default:
        break;
    }
  }
  return result;
}

// Reports the table geometry from the device capabilities, so capability discovery must have run.
// Without RSS neither output is written.
OXA_STATUS _OxaFjelkGetRssHwSpecs(OXA_ADAPTER_HANDLE handle, std::uint32_t* first,
                                  std::uint32_t* table_size) {
  OxaDebugPrint(FJELK_DEBUG_ENTRY_INIT, "Entering %s.\n", "_OxaFjelkGetRssHwSpecs");
  FJELK_HW* hw = _OxaFjelkHw(handle);
  if (!hw->dev_caps.rss) {
    OxaDebugPrint(0x100000, "RSS is not supported by this device.\n");
    return OXA_STATUS_NOT_IMPLEMENTED;
  }
  *first = 8;
  *table_size = hw->dev_caps.rss_table_size;
  return OXA_SUCCESS;
}

std::uint32_t _OxaFjelkGetRssLookupTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, kRssLookupTable + 128 * ((index >> 2) & 0x7F), &value);
  return (value >> (8 * (index & 3))) & 0xFF;
}

// ---------------------------------------------------------------------------
// Operation tables

OXA_STATUS _OxaFjelkSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags) {
  // Fills the operation table for this device and mode. Later assignments replace earlier ones, so
  // the order of the blocks is part of the logic: general routines come first and exceptions after
  // them. The function can run repeatedly, as it does during the open when the flash window or the
  // access mode has changed.
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(record);
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  using O = OXA_ADAPTER_OPERATIONS;
  // Most choices follow the flags stored in the adapter record. The init_flags argument decides
  // about PCI I/O access here and is passed on to the helpers, so a caller that changes the mode
  // has to keep both in step.
  const std::uint32_t flags = record->InitFlags;
  const bool driverless = _OxaIsDriverlessMode() != 0;
  const bool init_set = flags != 0;
  // Own-driver and base-driver operation exclude each other, because one requires driverless mode
  // to be off and the other requires it to be on. With no flags set, or in driverless mode, the
  // admin queue operations are not installed from here.
  const bool own_driver = init_set && !driverless;
  const bool base_driver = _OxaFjelkIsBaseDriverMode(handle) != 0;
  const bool pci_io = (init_flags & FJELK_INIT_PCI_IO_WINDOW) != 0;
  const bool forced_base_driver = (flags & FJELK_INIT_FORCED_BASE_DRIVER) != 0;
  const bool eeprom = (flags & FJELK_INIT_EEPROM) != 0;
  const bool flash = (flags & FJELK_INIT_FLASH) != 0;
  // The adapter layer marks a device whose memory the OS reports exclusive.
  const bool exclusive_memory = record->OsCapable != 0;
  // Known only after the flash has been mapped, so a pass before that step selects routines
  // without a window and the next pass corrects them.
  const bool window = record->FlashInfo.MappedWindow != nullptr;
  const bool blank = _OxaFjelkIsBlankFlashMode(handle) != 0;
  const std::uint16_t device = record->DeviceId;

  // Always.
  _OxaSetOperation<&O::ReleaseAdapter>(ops, _OxaFjelkReleaseAdapter);
  _OxaSetOperation<&O::StartAdapter>(ops, _OxaFjelkStartAdapter);
  _OxaSetOperation<&O::StopAdapter>(ops, _OxaFjelkStopAdapter);
  _OxaSetOperation<&O::ResetAdapter>(ops, _OxaFjelkResetAdapter);
  _OxaSetOperation<&O::ResetAdapterEx>(ops, _OxaFjelkResetAdapterEx);
  if (own_driver) {
    _OxaSetOperation<&O::InitializeAdminQ>(ops, _OxaFjelkInitializeAdminQ);
    _OxaSetOperation<&O::ShutdownAdminQ>(ops, _OxaFjelkShutdownAdminQ);
    _OxaSetOperation<&O::SendAdminQCmd>(ops, _OxaFjelkSendAdminQCmd);
    _OxaSetOperation<&O::CleanAdminQ>(ops, _OxaFjelkCleanAdminQ);
    _OxaSetOperation<&O::ReceiveAdminQCmd>(ops, _OxaFjelkReceiveAdminQCmd);
    _OxaSetOperation<&O::InitializeControlQ>(ops, _OxaFjelkInitializeControlQ);
    _OxaSetOperation<&O::ShutdownControlQ>(ops, _OxaFjelkShutdownControlQ);
    _OxaSetOperation<&O::SendControlQCmd>(ops, _OxaFjelkSendControlQCmd);
    _OxaSetOperation<&O::CleanControlQ>(ops, _OxaFjelkCleanControlQ);
    _OxaSetOperation<&O::ReceiveControlQCmd>(ops, _OxaFjelkReceiveControlQCmd);
    _OxaSetOperation<&O::IsControlQSupported>(ops, _OxaFjelkIsControlQSupported);
  }
  _OxaSetOperation<&O::GetRegisterSetAddress>(ops, _OxaFjelkGetRegisterSetAddress);
  _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaFjelkReadMacRegister32);
  _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaFjelkWriteMacRegister32);
  if (pci_io) {
    _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaGenericReadMacRegister32ViaPciIo);
    _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaGenericWriteMacRegister32ViaPciIo);
  }
  if (forced_base_driver || ((flags & FJELK_INIT_BASE_DRIVER_REGISTERS) && exclusive_memory) ||
      (eeprom && base_driver && exclusive_memory)) {
    _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaFjelkReadMacRegister32BaseDriver);
    _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaFjelkWriteMacRegister32BaseDriver);
  }
  _OxaSetOperation<&O::ReadMsixBarRegister32>(ops, _OxaGenericReadSecondWindowRegister32);
  _OxaSetOperation<&O::WriteMsixBarRegister32>(ops, _OxaGenericWriteSecondWindowRegister32);
  _OxaSetOperation<&O::GetMsixBarSize>(ops, _OxaFjelkGetMsixBarSize);
  {
    // PHY registers: the Cortina board reaches its PHY through its own paths.
    const bool cortina = FjelkDeviceInGroup(FJELK_DEVICE_CORTINA_PHY, device);
    _OxaSetOperation<&O::GetPhyAddress>(ops, _OxaFjelkGetPhyAddress);
    _OxaSetOperation<&O::GetPhyId>(ops, _OxaFjelkGetPhyId);
    _OxaSetOperation<&O::ReadPhyRegister16>(
        ops, cortina ? _OxaFjelkCortinaReadPhyRegister16 : _OxaFjelkReadPhyRegister16);
    _OxaSetOperation<&O::ReadPhyRegister16Ex>(
        ops, cortina ? _OxaFjelkCortinaReadPhyRegister16Ex : _OxaFjelkReadPhyRegister16Ex);
    _OxaSetOperation<&O::WritePhyRegister16>(
        ops, cortina ? _OxaFjelkCortinaWritePhyRegister16 : _OxaFjelkWritePhyRegister16);
    _OxaSetOperation<&O::WritePhyRegister16Ex>(
        ops, cortina ? _OxaFjelkCortinaWritePhyRegister16Ex : _OxaFjelkWritePhyRegister16Ex);
  }
  // Test queues and traffic, then link, loopback, filters, LEDs and time sync.
  _OxaFjelkSetupQueueOperations(record, init_flags);
  _OxaSetOperation<&O::GetTransmitResourceCount>(ops, _OxaGenericGetTransmitResourceCountOnQueue);
  _OxaSetOperation<&O::ReadAdapterMacAddress>(ops, _OxaFjelkReadAdapterMacAddress);
  _OxaFjelkSetupLinkOperations(record, init_flags);

  // EEPROM operations work on the shadow RAM. With a blank flash the buffer write takes a
  // different routine, and the checksum update is left for the blank-flash code to install.
  if (eeprom) {
    _OxaSetOperation<&O::GetEepromSize>(ops, _OxaFjelkGetShadowRamSize);
    _OxaSetOperation<&O::ReadEeprom16>(ops, _OxaFjelkReadShadowRam16);
    _OxaSetOperation<&O::ReadEepromBuffer16>(ops, _OxaFjelkReadShadowRamBuffer16);
    _OxaSetOperation<&O::WriteEeprom16>(ops, _OxaFjelkWriteShadowRam16);
    _OxaSetOperation<&O::WriteEepromBuffer16>(
        ops, blank ? _OxaFjelkSrRegWriteShadowRamBuffer16 : _OxaFjelkWriteShadowRamBuffer16);
    // The blank-flash checksum update belongs to the blank-flash code.
    if (!blank) _OxaSetOperation<&O::UpdateEepromChecksum>(ops, _OxaFjelkUpdateShadowRamSwChecksum);
    _OxaSetOperation<&O::VerifyEepromChecksum>(ops, _OxaFjelkVerifyShadowRamSwChecksum);
    _OxaSetOperation<&O::CalculateEepromChecksum>(ops, _OxaFjelkCalculateShadowRamSwChecksum);
    _OxaSetOperation<&O::WriteEepromImage>(ops, _OxaFjelkWriteShadowRamImage);
    _OxaSetOperation<&O::WriteSharedEepromImage>(ops, _OxaFjelkWriteSharedShadowRamImage);
    _OxaSetOperation<&O::WriteEepromImageToBuffer>(ops, _OxaFjelkWriteShadowRamImageToBuffer);
    _OxaSetOperation<&O::ReadETrackId>(ops, _OxaFjelkReadETrackId);
    _OxaSetOperation<&O::WriteETrackId>(ops, _OxaFjelkWriteETrackId);
    _OxaSetOperation<&O::GetNvmVersionString>(ops, _OxaFjelkGetNvmVersionString);
    _OxaSetOperation<&O::GetNvmVersionStringFromBuffer>(ops, _OxaFjelkGetNvmVersionStringFromBuffer);
    _OxaSetOperation<&O::IsNvmWordListed>(ops, _OxaFjelkIsShadowRamPointerWord);
  }
  if (flash) {
    _OxaSetOperation<&O::GetFlashSize>(ops, _OxaFjelkGetFlashSize);
    _OxaSetOperation<&O::GetFlashId>(ops, _OxaFjelkGetFlashId);
    _OxaSetOperation<&O::GetFlashInfoStructure>(ops, _OxaFjelkGetFlashInfoStructure);
  }
  // Flash protection mode and blank flash are the same state for this module. This is why the
  // register access by firmware command, the reset and the admin queue start treat a nonzero
  // OxaGetFlashProtectionMode as a special case.
  _OxaSetOperation<&O::GetFlashProtectionMode>(ops, _OxaFjelkIsBlankFlashMode);
  if (flash && !blank) {
    _OxaSetOperation<&O::IsFlashModuleSupported>(ops, _OxaFjelkIsFlashModuleSupported);
    _OxaSetOperation<&O::IsFlashModuleSigned>(ops, _OxaFjelkIsFlashModuleSigned);
    _OxaSetOperation<&O::GetFlashModuleSize>(ops, _OxaFjelkGetFlashModuleSize);
    _OxaSetOperation<&O::GetFlashModulePointerOffset>(ops, _OxaFjelkGetFlashModulePointer);
    _OxaSetOperation<&O::GetFlashModuleOffset>(ops, _OxaFjelkGetFlashModuleOffset);
  }
  if (flash) {
    // A mapped window is the preferred read path. Without one the reads go through the admin
    // queue, unless the flash is blank, for which the bit-bang readers are installed further down.
    if (window) {
      _OxaSetOperation<&O::ReadFlash32>(ops, _OxaFjelkMemReadFlash32);
      _OxaSetOperation<&O::ReadFlash16>(ops, _OxaFjelkMemReadFlash16);
      _OxaSetOperation<&O::ReadFlash8>(ops, _OxaFjelkMemReadFlash8);
    } else if (!blank) {
      _OxaSetOperation<&O::ReadFlash32>(ops, _OxaFjelkAqReadFlash32);
      _OxaSetOperation<&O::ReadFlash16>(ops, _OxaFjelkAqReadFlash16);
      _OxaSetOperation<&O::ReadFlash8>(ops, _OxaFjelkAqReadFlash8);
    }
    _OxaSetOperation<&O::ReadFlashImage>(ops, _OxaFjelkReadFlashImage);
  }
  if (flash && !blank) _OxaSetOperation<&O::ReadFlashModule>(ops, _OxaFjelkReadFlashModule);
  if (flash) {
    _OxaSetOperation<&O::AcquireFlashOwnership>(ops, _OxaFjelkAcquireFlashOwnership);
    _OxaSetOperation<&O::ReleaseFlashOwnership>(ops, _OxaFjelkReleaseFlashOwnership);
  }
  // NVM image update, layout transitions and bank switching.
  _OxaFjelkSetupUpdateOperations(record, init_flags);
  {
    // Flash paths beyond the reads: raw writes and erases only in blank-flash
    // or flash debug mode, and then on the Dervosk class only.
    const FJELK_FAMILY_RECORD* fam = _OxaFjelkFamily(handle);
    // The family record can be missing when the table is built without an open adapter, and then
    // debug mode counts as off.
    const bool flash_debug = fam != nullptr && fam->debug_mode != 0;
    const bool dervosk = record->MacType == FJELK_OXA_MAC_DERVOSK;
    if (flash && !blank) {
      _OxaSetOperation<&O::GetFlashModuleSizeFromBuffer>(ops, _OxaFjelkGetFlashModuleSizeFromBuffer);
      _OxaSetOperation<&O::GetModuleFromComboImage>(ops, _OxaFjelkGetModuleFromComboImage);
    }
    if (flash && !window && blank) {
      _OxaSetOperation<&O::ReadFlash32>(ops, _OxaFjelkBitBangReadFlash32);
      _OxaSetOperation<&O::ReadFlash16>(ops, _OxaFjelkBitBangReadFlash16);
      _OxaSetOperation<&O::ReadFlash8>(ops, _OxaFjelkBitBangReadFlash8);
    }
    if (flash) {
      _OxaSetOperation<&O::FlashWriteEnable>(ops, _OxaNullFlashWriteEnable);
      _OxaSetOperation<&O::FlashWriteDisable>(ops, _OxaNullFlashWriteDisable);
      _OxaSetOperation<&O::VerifyFlash>(ops, _OxaGenericVerifyFlash);
    }
    // A blank flash with a mapped window is written through memory. The other permitted cases, a
    // blank flash without a window or debug mode, use the EMP routines. A Roskim device gets no
    // write routine here even with the debug flag set.
    if (flash && dervosk && blank && window) {
      _OxaSetOperation<&O::WriteFlash32>(ops, _OxaFjelkMemWriteFlash32);
      _OxaSetOperation<&O::WriteFlash16>(ops, _OxaFjelkMemWriteFlash16);
      _OxaSetOperation<&O::WriteFlash8>(ops, _OxaFjelkMemWriteFlash8);
    } else if (flash && dervosk && (blank || flash_debug)) {
      _OxaSetOperation<&O::WriteFlash32>(ops, _OxaFjelkEmpWriteFlash32);
      _OxaSetOperation<&O::WriteFlash16>(ops, _OxaFjelkEmpWriteFlash16);
      _OxaSetOperation<&O::WriteFlash8>(ops, _OxaFjelkEmpWriteFlash8);
    }
    // The same conditions that permit raw writes also permit the erases and region writes, so the
    // two sets appear together.
    if (flash && dervosk && (blank || flash_debug)) {
      _OxaSetOperation<&O::EraseFlashImage>(ops, _OxaFjelkEraseFlashImage);
      _OxaSetOperation<&O::EraseFlashRegion>(ops, _OxaFjelkEraseFlashRegion);
      _OxaSetOperation<&O::WriteFlashRegion>(ops, _OxaFjelkWriteFlashRegion);
      _OxaSetOperation<&O::WriteFlashRegionEx>(ops, _OxaFjelkWriteFlashRegionEx);
    }
    // Driverless operation: the operating system's driver serialises flash
    // access, and a Roskim-class flash is sized through it.
    if (flash && driverless) {
      if (record->MacType == FJELK_OXA_MAC_ROSKIM) {
        _OxaSetOperation<&O::GetFlashSize>(ops, _OxaCrellBaseDriverGetFlashSize);
      }
      _OxaSetOperation<&O::AcquireFlashOwnership>(ops, _OxaFjelkBaseDriverAcquireFlashOwnership);
      _OxaSetOperation<&O::ReleaseFlashOwnership>(ops, _OxaFjelkBaseDriverReleaseFlashOwnership);
    }
    _OxaSetOperation<&O::WriteFlashStatusRegister>(ops, _OxaSerialFlashWriteStatusRegister);
  }
  _OxaSetOperation<&O::SetupFunctionPointers>(ops, _OxaFjelkSetupFunctionPointers);
  _OxaSetOperation<&O::GetAdapterModuleNumber>(ops, _OxaFjelkGetAdapterModuleNumber);
  _OxaSetOperation<&O::GetRssHwSpecs>(ops, _OxaFjelkGetRssHwSpecs);
  _OxaSetOperation<&O::GetRssLookupTableEntry>(ops, _OxaFjelkGetRssLookupTableEntry);
  _OxaSetOperation<&O::GetFirmwareVersion>(ops, _OxaFjelkGetFirmwareVersion);
  _OxaSetOperation<&O::GetFirmwareStatus>(ops, _OxaFjelkGetFirmwareStatus);
  _OxaSetOperation<&O::GetFirmwareRecoveryMode>(ops, _OxaFjelkGetFirmwareRecoveryMode);
  _OxaSetOperation<&O::SetPhyAddress>(ops, _OxaFjelkSetPhyAddress);
  _OxaSetOperation<&O::GetMsixCapability>(ops, _OxaGenericGetMsixCapability);
  _OxaSetOperation<&O::GetMsiCapability>(ops, _OxaGenericGetMsiCapability);
  _OxaSetOperation<&O::ConfigurePacketBuffers>(ops, _OxaFjelkConfigurePacketBuffers);
  _OxaSetOperation<&O::GetInterruptCauseMask>(ops, _OxaFjelkGetInterruptCauseMask);
  _OxaSetOperation<&O::SetupTxOffloadContext>(ops, _OxaFjelkSetupTxOffloadContext);
  _OxaSetOperation<&O::SetupRss>(ops, _OxaFjelkSetupRss);
  _OxaSetOperation<&O::EnableRxFcoeFiltering>(ops, _OxaFjelkEnableRxFcoeFiltering);
  _OxaSetOperation<&O::SetWakeUpFilters>(ops, _OxaFjelkSetWakeUpFilters);
  _OxaSetOperation<&O::ClearWakeUpStatus>(ops, _OxaFjelkClearWakeUpStatus);
  _OxaSetOperation<&O::GetWakeUpStatus>(ops, _OxaFjelkGetWakeUpStatus);
  // Installed just in PCI I/O mode, where the check has a meaning. The open calls the routine
  // directly and does not depend on this entry.
  if (pci_io) _OxaSetOperation<&O::CheckCsrAccessViaPciIo>(ops, _OxaFjelkCheckCsrAccessViaPciIo);
  _OxaSetOperation<&O::CheckOverheating>(ops, _OxaFjelkCheckOverheating);
  _OxaSetOperation<&O::GetPortNumber>(ops, _OxaFjelkGetPortNumber);
  if (own_driver) {
    _OxaSetOperation<&O::ReadAltRam32>(ops, _OxaFjelkReadAltRam32);
    _OxaSetOperation<&O::WriteAltRam32>(ops, _OxaFjelkWriteAltRam32);
    _OxaSetOperation<&O::ReadAltRam>(ops, _OxaFjelkReadAltRam);
    _OxaSetOperation<&O::WriteAltRam>(ops, _OxaFjelkWriteAltRam);
    _OxaSetOperation<&O::GetAltRamSize>(ops, _OxaFjelkGetAltRamSize);
  }
  // Default entries for all boards. The block for the Jebro devices near the end replaces both
  // with its own EEPROM access routines.
  _OxaSetOperation<&O::AcquirePhyFlashOwnership>(ops, _OxaFjelkAcquirePhyFlashOwnershipStub);
  _OxaSetOperation<&O::ReleasePhyFlashOwnership>(ops, _OxaFjelkReleasePhyFlashOwnershipStub);
  if (eeprom) _OxaSetOperation<&O::ReadPbaString>(ops, _OxaFjelkReadPbaString);
  // NVM structure check and NVM configuration records (the two unnamed
  // entries after DetectPhyEeprom carry the check and the immediate-field read).
  if (flash) _OxaSetOperation<&O::IsNvmConfigurationSupported>(ops, _OxaFjelkCheckNvmStructurePointers);
  if (own_driver) {
    _OxaSetOperation<&O::ReadNvmDefaultConfiguration>(ops, _OxaFjelkReadNvmImmediateFields);
    _OxaSetOperation<&O::WriteNvmConfiguration>(ops, _OxaFjelkWriteNvmConfiguration);
    _OxaSetOperation<&O::WriteNvmFeatureConfig>(ops, _OxaFjelkWriteNvmFeatureConfig);
    _OxaSetOperation<&O::ReadNvmConfiguration>(ops, _OxaFjelkReadNvmConfiguration);
    _OxaSetOperation<&O::AddUdpTunnel>(ops, _OxaFjelkAddUdpTunnel);
    _OxaSetOperation<&O::DelUdpTunnel>(ops, _OxaFjelkDelUdpTunnel);
    _OxaSetOperation<&O::CheckFwApiSupport>(ops, _OxaFjelkCheckFwApiSupport);
  }
  // The base-driver forms use the same table entries as the block above. Since the two modes
  // exclude each other, at most one of the blocks takes effect.
  if (base_driver) {
    _OxaSetOperation<&O::ReadNvmDefaultConfiguration>(ops, _OxaFjelkReadNvmImmediateFieldsBaseDriver);
    _OxaSetOperation<&O::WriteNvmConfiguration>(ops, _OxaFjelkWriteNvmConfigurationBaseDriver);
    _OxaSetOperation<&O::WriteNvmFeatureConfig>(ops, _OxaFjelkWriteNvmFeatureConfigBaseDriver);
    _OxaSetOperation<&O::ReadNvmConfiguration>(ops, _OxaFjelkReadNvmConfigurationBaseDriver);
  }
  if (own_driver || base_driver) _OxaSetOperation<&O::OemPostUpdate>(ops, _OxaFjelkOemPostUpdate);
  if (FjelkDeviceInGroup(FJELK_DEVICES_JEBRO, device)) {
    _OxaSetOperation<&O::GetFecCapabilities>(ops, _OxaFjelkGetFecCapabilities);
    _OxaSetOperation<&O::GetFecMode>(ops, _OxaFjelkGetFecMode);
    _OxaSetOperation<&O::SetFecMode>(ops, _OxaFjelkSetFecMode);
  }
  // Outside PHY: ownerships, I2C and the sideband window.
  _OxaFjelkSetupExternalPhyOperations(record);

  // Private table: written on every call.
  if (OXA_PRIVATE_OPERATIONS* priv = record->PrivateOperations) {
    using P = OXA_PRIVATE_OPERATIONS;
    // Entries without a function here answer through a shared routine or a constant, so a caller
    // does not meet an empty slot. An adapter without a private table skips the block.
    _OxaSetOperation<&P::Unnamed7>(*priv, _OxaFjelkPrivNotImplemented);
    _OxaSetOperation<&P::PfSendMessageToVf>(*priv, _OxaFjelkPfSendMessageToVfStub);
    _OxaSetOperation<&P::Unnamed15>(*priv, _OxaFjelkPrivNotImplemented);
    _OxaSetOperation<&P::Unnamed26>(*priv, _OxaFjelkPrivConstant52);
  }

  // Virtual functions.
  _OxaFjelkSetupVfOperations(record, init_flags);
  // Preservation, blank-flash and base-driver rows end the pass.
  _OxaFjelkSetupPreservationOperations(record, init_flags);

  // The Jebro retimer boards' own PHY, firmware, EEPROM and status routines.
  if (FjelkDeviceInGroup(FJELK_DEVICES_JEBRO, device)) {
    // Stands behind the link, external PHY and preservation helpers, so these board-specific
    // routines win over anything the helpers put into the same entries.
    _OxaSetOperation<&O::ResetPhy>(ops, _OxaFjelkJebroResetPhy);
    _OxaSetOperation<&O::UploadPhyFirmwareModule>(ops, _OxaFjelkJebroUploadFirmwareModule);
    _OxaSetOperation<&O::GetPhyFirmwareVersionEx>(ops, _OxaFjelkJebroGetFirmwareVersionEx);
    _OxaSetOperation<&O::GetPhyFirmwareVersionString>(ops, _OxaFjelkJebroGetFirmwareVersionString);
    _OxaSetOperation<&O::GetPhyFecMode>(ops, _OxaFjelkJebroGetFecMode);
    _OxaSetOperation<&O::SetPhyFecMode>(ops, _OxaFjelkJebroSetFecMode);
    _OxaSetOperation<&O::SetLineLoopback>(ops, _OxaFjelkJebroSetLineLoopback);
    _OxaSetOperation<&O::ReadThermalData>(ops, _OxaFjelkJebroReadThermalData);
    _OxaSetOperation<&O::AcquirePhyFlashOwnership>(ops, _OxaFjelkJebroPrepareEepromAccess);
    _OxaSetOperation<&O::ReleasePhyFlashOwnership>(ops, _OxaFjelkJebroReleaseEepromAccess);
    _OxaSetOperation<&O::WritePhyEeprom8>(ops, _OxaFjelkJebroWritePhyEeprom8);
    _OxaSetOperation<&O::WritePhyEepromImage>(ops, _OxaFjelkJebroWritePhyEepromImage);
    _OxaSetOperation<&O::ReadPhyEeprom8>(ops, _OxaFjelkJebroReadPhyEeprom8);
    _OxaSetOperation<&O::ReadPhyEepromImage>(ops, _OxaFjelkJebroReadPhyEepromImage);
    _OxaSetOperation<&O::ErasePhyEeprom>(ops, _OxaFjelkJebroErasePhyEeprom);
    _OxaSetOperation<&O::DetectPhyEeprom>(ops, _OxaFjelkJebroDetectPhyEeprom);
  }

  // The NVR PHY and upload PHY routines by board model.
  _OxaFjelkSetupNvrPhyOperations(record);
  // The external-PHY kind the outside-PHY code is given.
  if (FjelkDeviceInGroup(FJELK_DEVICES_AQUANTIA_PHY, device)) record->ExternalPhyWord = 2;
  // Evaluated after the assignment above, so a device listed in both groups ends with 1. A device
  // in neither group keeps the value that the record already had.
  if (FjelkDeviceInGroup(FJELK_DEVICE_CORTINA_PHY, device)) record->ExternalPhyWord = 1;
  // The EEPROM PHY board's EEPROM, version and address operations.
  if (FjelkDeviceInGroup(FJELK_DEVICE_CORTINA_PHY, device)) _OxaFjelkSetupEepromPhyOperations(record);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Bring-up in driverless operation: the firmware is reached through the
// operating system's driver and registers through firmware commands.

OXA_STATUS _OxaFjelkDiscoverCapabilitiesInBaseDriverMode(OXA_ADAPTER_HANDLE handle) {
  // Replaces the admin queue start in driverless operation. Firmware version and capabilities are
  // fetched by command, and where registers cannot be read directly, the NVM geometry, PF number
  // and port are obtained the same way. An error ends the open.
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_HW* hw = &family->hw;
  auto failed = [](const char* message) {
    OxaDebugPrint(FJELK_DEBUG_INIT, "%s", message);
    return OXA_STATUS_ADAPTER_INIT_FAILED;
  };
  std::uint32_t build = 0;
  // The version fields of the hardware record are filled directly, because no admin queue
  // initialization has run that would have done it. The hardware flags are set afterwards, when
  // the versions are known.
  if (fjelk_aq_get_firmware_version(hw, &hw->aq.fw_maj_ver, &hw->aq.fw_min_ver, &build,
                                    &hw->aq.api_maj_ver, &hw->aq.api_min_ver,
                                    nullptr) != FJELK_SUCCESS) {
    return failed("Failed to fetch firmware version in base driver mode\n");
  }
  fjelk_set_hw_flags(hw);
  if (_OxaFjelkDiscoverCapabilities(handle, TRUE) != OXA_SUCCESS) {
    return failed("Device Capability discovery in base driver mode failed\n");
  }
  if (_OxaFjelkDiscoverCapabilities(handle, FALSE) != OXA_SUCCESS) {
    return failed("PF Capability discovery in base driver mode failed\n");
  }
  // If the device memory is neither exclusive nor bypassed by force, the values below were already
  // read from the registers by the shared initialization, and the rest is not needed.
  if (!record->OsCapable && (record->InitFlags & FJELK_INIT_FORCED_BASE_DRIVER) == 0) {
    return OXA_SUCCESS;
  }
  std::uint64_t value = 0;
  if (fjelk_aq_debug_read_register(hw, 0xB6108, &value, nullptr) != FJELK_SUCCESS) {
    return failed("Failed to read flash satus in base driver mode with secure boot\n");
  }
  // The mode is derived from a single bit: with 0x40 set the NVM is programmed, and with it clear
  // it counts as blank.
  hw->nvm.blank_nvm_mode = (value & 0x40) == 0;
  if (fjelk_aq_debug_read_register(hw, 0xB6100, &value, nullptr) != FJELK_SUCCESS) {
    return failed("Failed to read shadow RAM size in base driver mode with secure boot\n");
  }
  // Bits 5 to 7 give the size as a power of two in units of 512. A register value of 0xC0 has the
  // field 6 and yields 64 * 512 = 32768, the same 0x8000 that forced base-driver mode starts with.
  hw->nvm.sr_size = (1u << ((value >> 5) & 0x7)) * 512u;
  hw->nvm.timeout = 18000;
  family->debug_mode = 0;
  // The function number from the PCI location serves as PF number, cut to four bits. It must be
  // set before the next command, which uses it to find the port register.
  hw->pf_id = static_cast<std::uint8_t>(OxaLocationFunction(record->DeviceLocation.LocationWord) & 0xF);
  // One port register per function, four bytes apart: PF 2 reads 0x1C0480 + 8 = 0x1C0488. The low
  // two bits of the answer are the port.
  if (fjelk_aq_debug_read_register(hw, kPortNumberRegister + 4u * hw->pf_id, &value, nullptr) !=
      FJELK_SUCCESS) {
    return failed("Failed to read port number in base driver mode with secure boot\n");
  }
  hw->port = static_cast<std::uint8_t>(value & 0x3);
  return OXA_SUCCESS;
}
