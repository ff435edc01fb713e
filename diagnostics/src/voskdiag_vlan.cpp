// VLAN-id stepping and the VLAN-tag check of received packets, and the
// receive-address set-up for Plaxen pools.
#include "diagnostics/src/voskdiag_vlan.h"

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x900000;
constexpr std::uint64_t kVlanEnabledOnlyFormat = 0xFFFFFFFFFF030001ull;
constexpr std::uint64_t kVlanEnabledOnlyPackets = 10;
constexpr std::uint32_t kDebugStripped = 0x100020;
constexpr std::uint32_t kVlanIdCount = 4096;
constexpr std::uint32_t kLastVlanId = 4094;   // above it the id wraps to 0

OXA_STATUS VlanTagFailure() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x7020, "Packet failed validation with VLAN tag");
}

// The adapter's VLAN filter table holds the id (the adapter layer's table query).
bool VlanIdEnabled(VOSK_ADAPTER_NODE* node, std::uint32_t id) {
  return OxaSetVlanFilterTableEntry(node->AdapterHandle, id) != FALSE;
}

std::uint32_t Step(std::uint32_t id) { return id > kLastVlanId ? 0 : id + 1; }

}  // namespace

OXA_STATUS _VoskGetNextVlanId(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::uint32_t* txFlags,
                              std::uint32_t* vlanId) {
  if (node == nullptr || parameters == nullptr || txFlags == nullptr || vlanId == nullptr) return OXA_SUCCESS;
  std::uint32_t id = *vlanId;
  if (parameters->VlanFilteringEnabled != 0) {
    bool found = false;
    for (std::uint32_t steps = 0; steps < kVlanIdCount && !found; ++steps) {
      id = Step(id);
      found = VlanIdEnabled(node, id);
    }
    if (!found) id = 0;
  } else if (parameters->VlanStrippingEnabled != 0) {
    id = Step(id);
  } else {
    return OXA_SUCCESS;
  }
  *vlanId = id;
  *txFlags = id << 16 | ((*txFlags | VOSK_TX_FLAG_INSERT_VLAN) & 0xFFFF);
  return OXA_SUCCESS;
}

OXA_STATUS _VoskValidateReceivedVlanTag(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                        std::uint32_t txFlags, std::uint32_t rxFlags, std::uint32_t vlanId,
                                        OXA_STATUS status) {
  if (node == nullptr || parameters == nullptr) return status;
  bool enabled = true;
  if (parameters->VlanFilteringEnabled != 0) {
    enabled = VlanIdEnabled(node, vlanId);
    if (!enabled && status == VOSK_CODE_EXPECTED_PACKET_NOT_RECEIVED) return OXA_SUCCESS;
    if (!enabled && status == OXA_SUCCESS) {
      OxaDebugPrint(kDebugFailure, "Received VLAN packet with disabled VLAN ID\n");
      return VlanTagFailure();
    }
  }
  if (parameters->VlanStrippingEnabled == 0 || !enabled) return status;
  const std::uint32_t sent = txFlags >> 16;
  const std::uint32_t stripped = rxFlags >> 16;
  if (sent != stripped) {
    OxaDebugPrint(kDebugFailure,
                  "Error in expected VLAN tag in received packet.  Expected = 0x%04X, Received = 0x%04X\n", sent,
                  stripped);
    return VlanTagFailure();
  }
  OxaDebugPrint(kDebugStripped, "Received packet and stripped VLAN tag: 0x%04X\n", stripped);
  return status;
}

OXA_STATUS _VoskSetupReceiveAddresses(OXA_ADAPTER_HANDLE* handle, const std::uint8_t* base, std::uint32_t count,
                                      std::uint8_t enable) {
  if (handle == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE h = *handle;
  if (enable == 1) {
    if (count <= OxaGetReceiveAddressCount(h)) {
      std::uint8_t from[6] = {};
      if (base != nullptr) {
        for (int i = 0; i < 6; ++i) from[i] = base[i];
      } else {
        (void)OxaReadAdapterMacAddress(h, from);
      }
      for (std::uint32_t i = 1; i < count; ++i) {
        std::uint8_t derived[6] = {};
        (void)OxaDeriveMacAddress(from, i, derived);
        (void)OxaSetReceiveAddress(h, derived, i);
      }
    }
    (void)OxaSetTxDescriptorType(h, 0);
    (void)OxaSetRxDescriptorType(h, 1);
    std::uint32_t pools = 0, queues = 0;
    std::uint8_t flag = 0;
    (void)OxaGetPlaxenCapabilities(h, &pools, &queues, &flag);
    const std::uint32_t limit = pools < count ? pools : count;
    for (std::uint32_t i = 0; i < limit; ++i) (void)OxaSetCurrentRxQueue(h, flag != 0 ? i * queues : i);
  } else if (enable == 0) {
    (void)OxaFreeReceiveResources(h);
    (void)OxaSetCurrentTxQueue(h, 0);
    (void)OxaSetCurrentRxQueue(h, 0);
  }
  return OxaEnablePlaxen(h, enable != 0 ? TRUE : FALSE);
}

OXA_STATUS _VoskGenericTestVlanEnabledOnly(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                           VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  (void)linkSettings;
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE h = node->AdapterHandle;
  if (parameters->DontResetAdapter == 0) {
    (void)OxaResetAdapter(h);
    parameters->DontResetAdapter = 1;
  }
  (void)OxaEnableVlanFiltering(h, TRUE);
  (void)OxaSetTxDescriptorType(h, 0);
  (void)OxaSetRxDescriptorType(h, 0);
  parameters->PacketFormat = kVlanEnabledOnlyFormat;
  parameters->PacketsToSend = kVlanEnabledOnlyPackets;
  parameters->VlanFilteringEnabled = 0;
  parameters->VlanStrippingEnabled = 1;
  OxaDebugPrint(kDebugTest, "Running VLAN test with enabled VIDs\n");
  VOSK_TXRX_PARAMETERS copy = *parameters;
  const OXA_STATUS status = VoskTestLoopback(node, &copy, nullptr, 0, 0, stop);
  OxaDebugPrint(kDebugTest, "VLAN Loopback function testing enabled VIDs returned %08x\n", status);
  (void)OxaEnableVlanFiltering(h, FALSE);
  return status;
}
