// The 40G family's filter set-ups for the library's tests: ten derived MAC
// addresses steered to receive queues 0-9 for the Plaxen test, and the
// cloud filter the tunnel tests send their frames through.
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Programs the receive filters the library's Plaxen and tunnel tests rely on and takes them out
// again. Each routine builds raw command elements in a local byte buffer and hands them to the
// admin-queue functions for the main VSI. Removal rebuilds the same addresses or element instead
// of remembering what was added, so both directions have to keep using the same layout. Hardware
// command failures are reported through one shared status code.
constexpr std::uint32_t kDebugFilters = 0x18;
constexpr std::uint32_t kDebugCloud = 0x200;

// Plaxen: one address per pool, one queue per pool.
constexpr std::uint32_t kPlaxenAddresses = 10;
// Element layout used below: address at byte 0, VLAN at 6, flags at 8 and, when adding, the queue
// at 10.
constexpr std::uint32_t kMacVlanElementBytes = 16;
constexpr std::uint16_t kAddFlags = 0x0009;
constexpr std::uint8_t kRemoveFlags = 0x01;
// Written both when adding and when removing; the two have to agree for the removal to name the
// same filter.
constexpr std::uint16_t kElementVlan = 1;

// The cloud filter element.
constexpr std::uint32_t kCloudElementBytes = 64;
constexpr std::uint16_t kCloudFilterFlags = 0x008A;

OXA_STATUS HwConfigurationFailure() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7024, "Hw configuration failure");
}

// Stores the low byte first whatever the host's byte order, and needs no alignment: 0x008A becomes
// 8A 00.
void Put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Keeps the low 16 bits of the stored id. The handle must belong to an adapter with a family
// record.
std::uint16_t MainVsi(OXA_ADAPTER_HANDLE handle) {
  return static_cast<std::uint16_t>(_OxaFjelkFamily(handle)->main_vsi_seid);
}

// The one cloud filter both tunnel slots send.
void CloudElement(std::uint8_t* element) {
  // Clearing comes first, so the bytes not set below are zero. The result has FF in bytes 6 to 11,
  // 8A 00 at 30 and 01 00 at 40.
  std::memset(element, 0, kCloudElementBytes);
  std::memset(element + 6, 0xFF, 6);
  Put16(element + 30, kCloudFilterFlags);
  Put16(element + 40, 1);
}

// Sends one element, added or removed according to the flag. The element is built afresh in each
// call, so nothing has to be kept between the two.
OXA_STATUS CloudCommand(OXA_ADAPTER_HANDLE handle, bool add) {
  std::uint8_t element[kCloudElementBytes];
  CloudElement(element);
  FJELK_HW* hw = _OxaFjelkHw(handle);
  const FJELK_STATUS sc = add ? fjelk_aq_add_cloud_filters(hw, MainVsi(handle), element, 1)
                              : fjelk_aq_remove_cloud_filters(hw, MainVsi(handle), element, 1);
  if (sc != FJELK_SUCCESS) {
    (void)OxaDebugPrint(kDebugCloud, "_VoskFjelkConfigureFiltersForTunneledPackets: Cloud filter enablement failed\n");
    return HwConfigurationFailure();
  }
  return OXA_SUCCESS;
}

}  // namespace

// With setup equal to 1 it adds ten filters, selects their queues and reports the layout through
// the four pointers; any other value removes them. All four pointers are required in both cases,
// though removal reads only *addresses.
OXA_STATUS _VoskFjelkSetupPlaxenForTest(VOSK_ADAPTER_NODE* node, std::uint32_t* addresses, std::uint32_t* pools,
                                        std::uint32_t* queues_per_pool, std::uint32_t* multiply,
                                        std::uint32_t setup) {
  (void)OxaDebugPrint(FJELK_DIAG_DEBUG_ENTRY, "Entering: %s\n", "_VoskFjelkSetupPlaxenForTest");
  if (node == nullptr || addresses == nullptr || pools == nullptr || queues_per_pool == nullptr ||
      multiply == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  std::uint8_t mac[6] = {};
  // Needed in both directions, since the filter addresses are derived from this one. If it changed
  // in between, removal would name other addresses.
  if (OxaReadAdapterMacAddress(handle, mac) != OXA_SUCCESS) {
    (void)OxaDebugPrint(kDebugFilters, "Unable to get MAC address\n");
    return HwConfigurationFailure();
  }
  std::uint8_t elements[kPlaxenAddresses * kMacVlanElementBytes] = {};
  if (setup == 1) {
    *addresses = kPlaxenAddresses;
    *pools = kPlaxenAddresses;
    *queues_per_pool = 1;
    *multiply = 1;
    // The index picks both the derived address and the queue. For i = 3 the element starts at byte
    // 48 and its queue number 3 is stored at byte 58.
    for (std::uint32_t i = 0; i < kPlaxenAddresses; ++i) {
      std::uint8_t* e = elements + i * kMacVlanElementBytes;
      (void)OxaDeriveMacAddress(mac, i, e);
      Put16(e + 6, kElementVlan);
      Put16(e + 8, kAddFlags);
      Put16(e + 10, static_cast<std::uint16_t>(i));
    }
    if (fjelk_aq_add_macvlan(_OxaFjelkHw(handle), MainVsi(handle), elements, kPlaxenAddresses, nullptr) !=
        FJELK_SUCCESS) {
      (void)OxaDebugPrint(kDebugFilters, "Unable to create MAC/VLAN filters\n");
      return HwConfigurationFailure();
    }
    // Goes through queues 0 to 9, the same numbers the elements carry. The removal path selects
    // queue 0 again.
    for (std::uint32_t queue = 0; queue < kPlaxenAddresses; ++queue) {
      if (OxaSetCurrentRxQueue(handle, queue) != OXA_SUCCESS) {
        (void)OxaDebugPrint(kDebugFilters, "Unable to enable RX queue for Plaxen\n");
        return HwConfigurationFailure();
      }
    }
    return OXA_SUCCESS;
  }
  // Removal: the caller's count of the addresses the set-up made, no more.
  const std::uint32_t count = *addresses < kPlaxenAddresses ? *addresses : kPlaxenAddresses;
  // Uses the same index order as the set-up, so a count of 4 removes the addresses derived from 0
  // to 3.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* e = elements + i * kMacVlanElementBytes;
    (void)OxaDeriveMacAddress(mac, i, e);
    Put16(e + 6, kElementVlan);
    e[8] = kRemoveFlags;
  }
  OXA_STATUS status = OXA_SUCCESS;
  // A count of zero sends no command, but the clean-up below still runs.
  if (count != 0 && fjelk_aq_remove_macvlan(_OxaFjelkHw(handle), MainVsi(handle), elements,
                                            static_cast<std::uint16_t>(count), nullptr) != FJELK_SUCCESS) {
    (void)OxaDebugPrint(kDebugFilters, "Unable to remove MAC/VLAN filters\n");
    // Kept for later and not returned at once, so the receive resources are released and both
    // queues reset even after a failed removal.
    status = HwConfigurationFailure();
  }
  (void)OxaFreeReceiveResources(handle);
  (void)OxaSetCurrentTxQueue(handle, 0);
  (void)OxaSetCurrentRxQueue(handle, 0);
  return status;
}

// The queue and parameters are ignored: each call adds the same fixed filter, whichever queue the
// test names.
OXA_STATUS _VoskFjelkConfigureFiltersForTunneledPackets(VOSK_ADAPTER_NODE* node, std::uint32_t queue,
                                                        VOSK_TXRX_PARAMETERS* parameters) {
  (void)queue;
  (void)parameters;
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return CloudCommand(node->AdapterHandle, true);
}

// Removes the element that _VoskFjelkConfigureFiltersForTunneledPackets added, again without
// regard to the queue.
OXA_STATUS _VoskFjelkRemoveFiltersForTunneledPackets(VOSK_ADAPTER_NODE* node, std::uint32_t queue,
                                                     VOSK_TXRX_PARAMETERS* parameters) {
  (void)queue;
  (void)parameters;
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return CloudCommand(node->AdapterHandle, false);
}
