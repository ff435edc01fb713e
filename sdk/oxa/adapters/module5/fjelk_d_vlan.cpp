// The 40G family's port VLAN test: in switch loopback, the test VSI tags
// every frame it sends with the port VLAN under test and takes back only
// frames of that VLAN; every 50th id also checks that a changed port tag no
// longer gets through.
#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_order.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Runs the port VLAN test over the whole id range, one id after another, on two buffers that the
// ids share. The entry routine writes its settings into the caller's parameters, starts the
// adapter in switch loopback, then hands each id to a helper that sets the filter, sends, polls
// and releases the filter. The first status other than success ends the loop. Whatever ended it,
// control then falls through one common clean-up, so a helper may return early with its filter
// still on.
constexpr const char kSource[] = "fjelk_d_vlan.cpp";
constexpr std::uint64_t kPacketFormat = 0xFF030001;
constexpr std::uint64_t kPackets = 4096;
// The allocation is larger than the size told to the poll, which is VOSK_PACKET_BUFFER_SIZE alone;
// the trailer room lies beyond that.
constexpr std::uint32_t kBufferBytes = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
// Two MAC addresses (12 bytes), the tag's type (2), the tag control word (2) and the inner
// EtherType (2).
constexpr std::uint32_t kVlanHeaderBytes = 18;
// Over ids 1 to 4095 this picks 50, 100 and so on up to 4050, 81 ids in all.
constexpr std::uint32_t kNegativeEvery = 50;
constexpr std::uint32_t kNoLoopback = 0;
constexpr std::uint32_t kSwitchLoopback = 6;
constexpr std::uint32_t kPromiscuousAll = 7;
constexpr std::uint32_t kTestStateContinuous = 7;

OXA_STATUS NoTransmitResource() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7012, "No transmit resource available");
}
OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
OXA_STATUS WrongTag() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x7020, "Packet failed validation with VLAN tag");
}
OXA_STATUS UnexpectedPacket() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7022, "Received an unexpected packet");
}
OXA_STATUS HwConfigurationFailure() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7024, "Hw configuration failure");
}
// Informational severity, but still not OXA_SUCCESS, which is what the caller gets to see after a
// stop.
OXA_STATUS OperatorTermination() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x6004, "Operator termination");
}

// A 12-bit VLAN id, 0 taken as 1.
std::uint32_t VlanId(std::uint64_t value) {
  // The mask wraps as well: 4095 stays 4095, while 4096 becomes 0 and so 1.
  const auto id = static_cast<std::uint32_t>(value & 0xFFF);
  return id == 0 ? 1 : id;
}

// A null pointer means the run cannot be stopped, and only the exact value 1 counts as a stop.
bool Stopped(const std::int32_t* stop) { return stop != nullptr && *stop == 1; }

// One frame sent on the current transmit queue and the next one for the
// node polled for on the current receive queue into `receive`.
OXA_STATUS SendAndPoll(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::uint8_t* transmit,
                       std::uint16_t length, std::uint8_t* receive, std::uint32_t* received, std::int32_t* stop) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), transmit, length, nullptr);
  // Clearing the whole buffer keeps the previous frame's tag from being read as this one's. The
  // length goes in as the capacity and comes back as the bytes received, so it must be set again
  // before every poll.
  std::memset(receive, 0, kBufferBytes);
  *received = VOSK_PACKET_BUFFER_SIZE;
  return _VoskPollForAndReceivePacket(node, parameters, OxaGetCurrentRxQueue(handle), receive, received, stop,
                                      nullptr);
}

// One VLAN id: filter on, the frame back with exactly that tag, on every
// 50th id the changed port tag that must stop the frame, filter off.
OXA_STATUS TestOneId(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::uint32_t vlan,
                     std::uint8_t* transmit, std::uint8_t* receive, std::int32_t* stop) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  if (_OxaFjelkSetupVlanFilteringEx(handle, TRUE, 1, vlan) != OXA_SUCCESS) {
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Error, can't configure VLAN filtering.\n");
    return HwConfigurationFailure();
  }
  // The frame is addressed to the node's own MAC address, so that address must have been read
  // before. It is built once per id and sent again unchanged in the negative case.
  const std::uint16_t length = _VoskGeneratePacket(node, parameters, node->MacAddress, 0, nullptr, transmit);
  std::uint32_t received = 0;
  const OXA_STATUS polled = SendAndPoll(node, parameters, transmit, length, receive, &received, stop);
  if (polled != OXA_SUCCESS) {
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Error in VLAN Filtering.  Packet not received.\n");
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Receive status: 0x%08x\n", polled);
    return polled;
  }
  // Only the bytes that arrived are read as the tag.
  std::uint8_t header[kVlanHeaderBytes] = {};
  std::memcpy(header, receive, received < kVlanHeaderBytes ? received : kVlanHeaderBytes);
  _VoskSwapVlanHeaderByteOrder(header);
  std::uint16_t tci = 0;
  // The control word sits at offset 14, after the addresses and the tag's type. The swap has to
  // come first, because the value is compared as a host-order number.
  std::memcpy(&tci, header + 14, sizeof tci);
  // All 16 bits are compared, so a set priority bit fails the check just as a wrong id does.
  if (received < kVlanHeaderBytes || tci != vlan) {
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Error in VLAN Filtering. VLAN tag is incorrect.\n");
    return WrongTag();
  }
  if (vlan % kNegativeEvery == 0) {
    // Only the inserted tag changes and the filter stays: for id 50 the frame leaves with tag 51
    // while 50 is still the id let in.
    if (_OxaFjelkChangeVlanTag(handle, VlanId(vlan + 1)) != OXA_SUCCESS) {
      (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Error, can't change VLAN tag for negative test case.\n");
      return HwConfigurationFailure();
    }
    // Here the not-received status is the pass; a success means the frame got through.
    if (SendAndPoll(node, parameters, transmit, length, receive, &received, stop) != NotReceived()) {
      (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE,
                          "Error in VLAN Filtering. Received packet that shouldn't be received.\n");
      return UnexpectedPacket();
    }
  }
  // Released by the original id, not by the changed tag.
  if (_OxaFjelkSetupVlanFilteringEx(handle, FALSE, 1, vlan) != OXA_SUCCESS) {
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Error, can't release VLAN configuration.\n");
    return HwConfigurationFailure();
  }
  return OXA_SUCCESS;
}

}  // namespace

OXA_STATUS _VoskFjelkTestPortVlan(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop) {
  (void)OxaDebugPrint(FJELK_DIAG_DEBUG_ENTRY, "Entering: %s\n", "_VoskFjelkTestPortVlan");
  // Checked before anything is touched, so this return needs no clean-up.
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  parameters->PacketFormat = kPacketFormat;
  parameters->PacketsToSend = kPackets;
  parameters->VlanFilteringEnabled = 1;
  // Stripping must stay off, since the test reads the tag out of the received frame itself.
  parameters->VlanStrippingEnabled = 0;

  (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);
  (void)OxaSetPromiscuousMode(handle, 0);
  (void)OxaSetTxDescriptorType(handle, 0);
  (void)OxaSetRxDescriptorType(handle, 0);
  (void)OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Running VLAN test with disabled VIDs\n");
  (void)_OxaFjelkSetLoopbackMode(handle, kSwitchLoopback);
  (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);

  auto* transmit = static_cast<std::uint8_t*>(OxaAllocateMemory(kBufferBytes, kSource, __LINE__));
  auto* receive = static_cast<std::uint8_t*>(OxaAllocateMemory(kBufferBytes, kSource, __LINE__));
  OXA_STATUS status = OXA_SUCCESS;
  // The adapter is already running here, so a failed allocation sets the status and goes on to the
  // clean-up instead of returning.
  if (transmit == nullptr || receive == nullptr) {
    status = NoTransmitResource();
  } else {
    for (std::uint64_t i = 0; i < parameters->PacketsToSend; ++i) {
      if (Stopped(stop)) {
        status = OperatorTermination();
        break;
      }
      node->TestState = kTestStateContinuous;
      // Index 0 gives id 1 and index 4094 gives 4095; the last index, 4095, gives 4096, which
      // wraps to 1.
      const std::uint32_t vlan = VlanId(i + 1);
      status = TestOneId(node, parameters, vlan, transmit, receive, stop);
      if (status != OXA_SUCCESS) {
        // The filter of the failing id goes off once more.
        (void)_OxaFjelkSetupVlanFilteringEx(handle, FALSE, 1, vlan);
        break;
      }
    }
  }

  (void)OxaSetTransmitUnit(handle, FALSE);
  (void)OxaSetReceiveUnit(handle, FALSE);
  (void)_OxaFjelkSetLoopbackMode(handle, kNoLoopback);
  (void)OxaSetPromiscuousMode(handle, kPromiscuousAll);
  (void)OxaStopAdapter(handle);
  OxaFreeMemory(transmit, kSource, __LINE__);
  OxaFreeMemory(receive, kSource, __LINE__);
  node->TestState = 0;
  // Results of the clean-up calls are dropped, so this is still the outcome of the loop or the
  // allocation.
  return status;
}
