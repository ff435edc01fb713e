// The physical function's side of SR-IOV on the Jarnel: enabling and
// disabling the VFs through the SR-IOV capability (assumed at configuration
// offset 0x160), the number of VFs the adapter supports, the VF locations in
// the form the VF module recognises, and the PF's half of the mailbox.
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_mbx.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_virt.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr char kSource[] = "tolva_virt";
constexpr std::uint32_t kDebugBus = 0x400000;
constexpr std::uint32_t kDebugFlash = 0x100000;

// Configuration dwords of the SR-IOV capability and of the PF.
constexpr std::uint32_t kConfigDwords = 1024;
constexpr std::uint32_t kCapabilityHeader = 88;  // 0x160
constexpr std::uint32_t kControl = 90;           // 0x168
constexpr std::uint32_t kTotalVfs = 91;          // 0x16C, high half
constexpr std::uint32_t kNumVfs = 92;            // 0x170, low 4 bits
constexpr std::uint32_t kOffsetAndStride = 93;   // 0x174
constexpr std::uint32_t kSystemPageSize = 96;    // 0x180
constexpr std::uint32_t kFirstVfBar = 97;        // 0x184
constexpr std::uint32_t kFourthVfBar = 100;      // 0x190
constexpr std::uint32_t kPfSecondBar = 5;        // 0x14
constexpr std::uint32_t kSriovCapabilityId = 0x0010;
constexpr std::uint32_t kVfEnable = 0x1;
constexpr std::uint32_t kVfEnableCompanions = 0x18;
constexpr std::uint32_t kMinimumStride = 0x4000;

// Registers.
constexpr std::uint32_t kPoolControl = 0x5818;
constexpr std::uint32_t kPoolSwitch = 0x5B00;
constexpr std::uint32_t kCtrlExt = 0x0018;
constexpr std::uint32_t kCtrlExtVfResetDone = 0x4000;
constexpr std::uint32_t kVfRequests = 0x0C80;
constexpr std::uint32_t kPoolEntries = 16;

constexpr std::uint32_t kMailboxPolls = 1000;
// The Jarnel's VFs, one mailbox each: the mailbox registers of a higher VF
// number would be other registers of the PF.
constexpr std::uint32_t kMailboxes = 8;

OXA_ADAPTER_STRUCTURE* Adapter(OXA_ADAPTER_HANDLE handle) {
  return _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
}

std::uint32_t ReadRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  return OxaReadMacRegister32Value(handle, offset);
}

void OrRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t bits) {
  (void)OxaWriteMacRegister32(handle, offset, ReadRegister(handle, offset) | bits);
}

// High register of receive-address entry i.
std::uint32_t ReceiveAddressHigh(std::uint32_t entry) {
  return entry <= 15 ? 0x05404 + 8 * entry : 0x054E4 + 8 * (entry - 16);
}

std::uint32_t Dword(const std::uint32_t* space, std::uint32_t index) { return space != nullptr ? space[index] : 0; }

// Sets up the pools of the VFs: pool control, receive-address entries 0-15
// with their pool bits, the pool switch and reset-done for the VFs.
void SetUpPools(OXA_ADAPTER_HANDLE handle) {
  (void)OxaWriteMacRegister32(handle, kPoolControl, (ReadRegister(handle, kPoolControl) & 7) | 3);
  std::uint8_t mac[6] = {};
  (void)OxaReadAdapterMacAddress(handle, mac);
  for (std::uint32_t i = 0; i < kPoolEntries; ++i) {
    const std::uint32_t pool = i < 8 ? i : i - 8;
    std::uint8_t address[6] = {};
    (void)OxaDeriveMacAddress(mac, pool, address);
    (void)OxaSetReceiveAddress(handle, address, i);
    OrRegister(handle, ReceiveAddressHigh(i), 1u << (18 + pool));
  }
  OrRegister(handle, kPoolSwitch, 1);
  OrRegister(handle, kCtrlExt, kCtrlExtVfResetDone);
}

// The hardware record of a PF whose mailbox can be used. Only an open for
// transmit/receive sets up the mailbox parameters; any other open gets them
// here, on first use, instead of a mailbox of size 0 that refuses every
// message.
OMBEL_HW* MailboxHw(OXA_ADAPTER_HANDLE handle) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw != nullptr && hw->mbx.size_words == 0) (void)ombel_init_mbx_params(hw);
  return hw;
}

}  // namespace

OXA_STATUS _OxaTolvaEnableVirtualDevices(OXA_ADAPTER_HANDLE handle, std::uint32_t count, BOOLEAN enable) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const OXA_DEVICE_LOCATION* location = &adapter->DeviceLocation;
  auto* space = static_cast<std::uint32_t*>(OxaAllocateMemory(kConfigDwords * 4, kSource, __LINE__));
  if (space != nullptr) {
    for (std::uint32_t i = 0; i < kConfigDwords; ++i) (void)OxaReadPciConfig32Ex(location, i, &space[i]);
  }
  const std::uint32_t header = Dword(space, kCapabilityHeader);
  const std::uint32_t current = Dword(space, kNumVfs) & 0xF;
  OxaDebugPrint(kDebugBus, "_OxaTolvaEnableVirtualDevices: Extended PCIe IOV Capability ID: 0x%8.8x\n", header);
  if ((header & 0xFFFF) != kSriovCapabilityId) {
    OxaFreeMemory(space, kSource, __LINE__);
    return OXA_SUCCESS;
  }
  const std::uint32_t control = space[kControl];
  const std::uint32_t num_vfs = space[kNumVfs];
  const std::uint32_t second_bar = space[kPfSecondBar];
  if (enable) {
    if (count != current) {
      std::uint32_t stride = space[kSystemPageSize] << 12;
      if (stride < kMinimumStride) stride = kMinimumStride;
      (void)OxaWritePciConfig32Ex(location, kFirstVfBar, second_bar);
      (void)OxaWritePciConfig32Ex(location, kFourthVfBar, count * stride + second_bar);
      // The PF's second BAR is given up to the VFs.
      (void)OxaWritePciConfig32Ex(location, kPfSecondBar, 0);
      (void)OxaWritePciConfig32Ex(location, kNumVfs, num_vfs | count);
      (void)OxaWritePciConfig32Ex(location, kControl, control | kVfEnableCompanions);
      OxaDelayMilliseconds(5);
      (void)OxaWritePciConfig32Ex(location, kControl, control | kVfEnableCompanions | kVfEnable);
    }
    SetUpPools(handle);
  } else {
    (void)OxaWritePciConfig32Ex(location, kControl, control & ~kVfEnable);
    (void)OxaWritePciConfig32Ex(location, kNumVfs, num_vfs & ~0xFu);
    // The PF's second BAR comes back from where the VFs had it.
    (void)OxaWritePciConfig32Ex(location, kPfSecondBar, space[kFirstVfBar]);
  }
  OxaFreeMemory(space, kSource, __LINE__);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaGetVirtualDeviceList(OXA_ADAPTER_HANDLE handle, OXA_DEVICE_LOCATION* list,
                                         std::uint32_t* count) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_DEVICE_LOCATION* location = &adapter->DeviceLocation;
  std::uint32_t num_vfs = 0;
  (void)OxaReadPciConfig32Ex(location, kNumVfs, &num_vfs);
  num_vfs &= 0xF;
  const std::uint32_t room = *count;
  *count = num_vfs;
  // Never more locations than the caller has room for.
  if (list == nullptr || room < num_vfs) return TOLVA_OXA_BUFFER_TOO_SMALL;
  const std::uint32_t word = location->LocationWord;
  for (std::uint32_t i = 0; i < num_vfs; ++i) {
    std::uint32_t offset_and_stride = 0;
    (void)OxaReadPciConfig32Ex(location, kOffsetAndStride, &offset_and_stride);
    const std::uint32_t offset = offset_and_stride & 0xFFFF;
    const std::uint32_t stride = offset_and_stride >> 16;
    OXA_DEVICE_LOCATION& vf = list[i];
    std::memset(&vf, 0, sizeof vf);
    const std::uint32_t device_bits = (offset / 8 + i * stride) & 0x7F;
    const std::uint32_t function_bit = (word >> 13) & 1;
    vf.LocationWord = (word & ~0xFF00u) | device_bits << 8 | function_bit << 15;
    vf.VirtualFunction.ParentLocationWord = word;
    vf.VirtualFunction.ModuleNumber = 0;
    vf.VirtualFunction.VirtualFunctionMark = OXA_VIRTUAL_FUNCTION_MARK;
    vf.FormMarker = OXA_DEVICE_LOCATION_MARKER;
  }
  return OXA_SUCCESS;
}

std::uint32_t _OxaTolvaGetNumOfSupportedVfs(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr || adapter->MacType != TOLVA_OXA_MAC_JARNEL) return 0;
  std::uint32_t total = 0;
  (void)OxaReadPciConfig32Ex(&adapter->DeviceLocation, kTotalVfs, &total);
  total >>= 16;
  const std::uint32_t flash_size = _OxaTolvaGetEepromFlashSize(handle);
  const std::uint32_t room = flash_size >> 16;  // 64 KB units
  if (room == 0) OxaDebugPrint(kDebugFlash, " _OxaTolvaGetNumOfSupportedVfs: Flash did not have any memory for VFs.");
  return room < total ? room : total;
}

OXA_STATUS _OxaTolvaReadNumVfsRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t* value) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (adapter->MacType != TOLVA_OXA_MAC_JARNEL || value == nullptr) return OXA_INVALID_PARAMETER;
  return OxaReadPciConfig32Ex(&adapter->DeviceLocation, kNumVfs, value);
}

OXA_STATUS _OxaTolvaWriteMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message) {
  OMBEL_HW* hw = MailboxHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (message == nullptr) return OXA_INVALID_PARAMETER;
  auto* m = static_cast<TOLVA_MAILBOX_MESSAGE*>(message);
  if (m->VfNumber >= kMailboxes) return OXA_INVALID_PARAMETER;
  // No acknowledgement is awaited.
  return ombel_write_mbx(hw, m->Words, m->Length, m->VfNumber) == OMBEL_SUCCESS ? OXA_SUCCESS
                                                                                 : TOLVA_OXA_MAILBOX_FAILED;
}

OXA_STATUS _OxaTolvaReadMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message) {
  OMBEL_HW* hw = MailboxHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (message == nullptr) return OXA_INVALID_PARAMETER;
  auto* m = static_cast<TOLVA_MAILBOX_MESSAGE*>(message);
  if (m->VfNumber >= kMailboxes) return OXA_INVALID_PARAMETER;
  const std::uint32_t request = 1u << m->VfNumber;
  for (std::uint32_t poll = 0; poll < kMailboxPolls; ++poll) {
    if ((ReadRegister(handle, kVfRequests) & request) != 0) {
      return ombel_read_mbx(hw, m->Words, m->Length, m->VfNumber) == OMBEL_SUCCESS ? OXA_SUCCESS
                                                                                    : TOLVA_OXA_MAILBOX_FAILED;
    }
    OxaDelayMilliseconds(1);
  }
  return TOLVA_OXA_MAILBOX_FAILED;
}
