// Receive-address and 5-tuple filter tests.
#include "diagnostics/src/voskdiag_rx_filters.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_payload.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Runs two receive-filter tests against a live adapter and predicts the receive queue for one of
// them. The address test works by counting: AddressPhase runs once per address kind on one shared
// frame buffer, and only the number of waiting frames decides the outcome. The 5-tuple test works
// by queue: the adapter family's slot fills one settings block, and that block both programs the
// adapter and feeds _VoskExpectedTupleQueue. The selector must therefore be written and programmed
// before each frame is built and sent. Both tests reach a common cleanup after a failure; only a
// null argument returns earlier.
constexpr const char* kSourceFile = "voskdiag_rx_filters";
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x900000;
// The 5-tuple test clears this many bytes of its receive buffer, so it must not exceed what
// _VoskAllocateFrameBuffer provides.
constexpr std::uint32_t kBufferSize = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
constexpr VOSK_TEST_STATE kStateWaitingForLink = 2;
constexpr VOSK_TEST_STATE kStateSending = 5;

// Receive-address test.
constexpr std::uint32_t kAddressFrames = 7;
constexpr std::uint32_t kProgrammedAddresses = 6;
constexpr std::uint32_t kAddressFrameSize = 1008;
constexpr std::uint32_t kAddressHeaderFormat = 1;
constexpr std::uint32_t kSettleMilliseconds = 1;
// The count is read once, after this wait, so a frame that arrives later is reported as missing.
constexpr std::uint32_t kPromiscuousWaitMilliseconds = 500;

// 5-tuple test.
constexpr std::uint32_t kTupleFilterKind = 1;
// Bounds the index into the Generated flows: filter 12 takes entry 12 % 10 = 2. It must not exceed
// the number of entries there.
constexpr std::uint32_t kNonMatchingFlows = 10;
constexpr std::uint32_t kProtocolClasses = 3;

// Severity, facility and number combine into the status: error, adapter and 0x0002 give
// 0xC86A0002.
OXA_STATUS NoSpace() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space"); }
OXA_STATUS NoLink() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2008, "Adapter has no link"); }
OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
OXA_STATUS Unexpected() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7022, "Received an unexpected packet");
}
OXA_STATUS TransmitFailure() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7004, "Transmit failure");
}
// The same value NotReceived() builds, kept as a constant so that a polled status can be compared
// with it. Change both together.
constexpr OXA_STATUS kNotReceived = 0xC86B7014;

std::uint8_t* Allocate(std::int32_t line) { return _VoskAllocateFrameBuffer(kSourceFile, line); }

// Accepts null because the cleanup paths also pass buffers that were never allocated.
void Free(void* p, std::int32_t line) {
  if (p != nullptr) OxaFreeMemory(p, kSourceFile, line);
}

// Address n of phase p: the node's address, first byte p, last byte n.
void PhaseAddress(const VOSK_ADAPTER_NODE* node, std::uint32_t phase, std::uint32_t n, std::uint8_t* out) {
  // Phase 1 sets the lowest bit of the first byte, which marks an Ethernet address as multicast;
  // phase 0 leaves it clear. For a node address A-B-C-D-E-F, phase 1 with n = 6 gives
  // 01-B-C-D-E-06.
  std::memcpy(out, node->MacAddress, 6);
  out[0] = static_cast<std::uint8_t>(phase);
  out[5] = static_cast<std::uint8_t>(n);
}

// The address as the packet generator takes it: 12 hexadecimal digits.
void AddressText(const std::uint8_t* a, char* text) {
  (void)std::snprintf(text, 13, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

// One phase of the receive-address test; its failure, or 0.
OXA_STATUS AddressPhase(VOSK_ADAPTER_NODE* node, std::uint32_t phase, std::uint8_t* frame) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(kDebugTest, phase == 0 ? "_VoskGenericTestRxFilters: Starting Unicast RX Filter Test\n"
                                       : "_VoskGenericTestRxFilters: Starting Multicast RX Filter Test\n");
  std::uint8_t address[6] = {};
  // Both phases use table entries 0 to 5, so the multicast addresses replace the unicast ones of
  // the phase before.
  for (std::uint32_t n = 0; n < kProgrammedAddresses; ++n) {
    PhaseAddress(node, phase, n, address);
    (void)OxaSetAdapterMacAddress(handle, n, address);
  }
  (void)OxaSetTransmitUnit(handle, TRUE);
  (void)OxaSetReceiveUnit(handle, TRUE);
  (void)OxaSetPromiscuousMode(handle, 0);

  OXA_STATUS result = OXA_SUCCESS;
  // Declared outside the loop because the promiscuous send below reuses the last frame together
  // with its length.
  std::uint16_t length = 0;
  for (std::uint32_t n = 0; n < kAddressFrames; ++n) {
    PhaseAddress(node, phase, n, address);
    // Room for twelve digits and the terminator, the same 13 that AddressText passes as its limit.
    char text[13] = {};
    AddressText(address, text);
    // Each round overwrites the buffer. After the loop it holds the frame for n = 6, the one
    // address that was not programmed.
    length = VoskGeneratePacketOfType(node, text, kAddressHeaderFormat, 0, kAddressFrameSize, nullptr, 0, frame);
    const OXA_STATUS sent = OxaTransmitDataAndConfirm(handle, frame, length, 0, nullptr);
    if (sent != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFailure, "_VoskGenericTestRxFilters: Unable to transmit packets - %s\n",
                    OxaGetStatusCodeDescription(sent));
      // A failed send ends the phase after the settle delay, without the count check, which would
      // only report the frames that were never sent.
      result = sent;
      break;
    }
    OxaDebugPrint(kDebugTest, "_VoskGenericTestRxFilters: Sent packet %d to %02x-%02x-%02x-%02x-%02x-%02x\n", n,
                  address[0], address[1], address[2], address[3], address[4], address[5]);
  }
  // The frames must pass the address filter before promiscuous mode goes on. Otherwise the seventh
  // could be accepted as well and raise the count to eight.
  OxaDelayMilliseconds(kSettleMilliseconds);
  if (result != OXA_SUCCESS) return result;

  // The mode passed is 1 in the unicast phase and 2 in the multicast phase. The frame sent again
  // is the one the table should just have dropped, so only the mode change can let it in.
  OxaDebugPrint(kDebugTest,
                "_VoskGenericTestRxFilters: Checking that Promiscuous mode enabled receives all packets\n");
  (void)OxaSetPromiscuousMode(handle, phase + 1);
  (void)OxaTransmitData(handle, frame, length, nullptr);
  OxaDelayMilliseconds(kPromiscuousWaitMilliseconds);
  // Starts at zero, so a query that fails without writing it ends as NotReceived.
  std::uint32_t count = 0;
  (void)OxaGetReceiveResourceCount(handle, &count);
  OxaDebugPrint(kDebugTest, "_VoskGenericTestRxFilters: Debug: Sent %d packets received %d packets\n",
                kAddressFrames, count);
  // Six programmed addresses plus the promiscuous repeat make seven. Eight would mean that the
  // unprogrammed address also passed the filter; six, that one of the wanted frames is missing.
  if (count == kAddressFrames) {
    OxaDebugPrint(kDebugTest, "_VoskGenericTestRxFilters: All expected packets received\n");
    OxaDebugPrint(kDebugTest, "_VoskGenericTestRxFilters: All expected dropped packets dropped.\n");
  } else if (count > kAddressFrames) {
    result = Unexpected();
    OxaDebugPrint(kDebugFailure,
                  "_VoskGenericTestRxFilters: Error: Received unexpected packets. Negative test failure\n");
  } else {
    result = NotReceived();
    OxaDebugPrint(kDebugFailure, "_VoskGenericTestRxFilters: Error: Sent %d packets but only received %d packets\n",
                  kAddressFrames, count);
  }
  OxaDebugPrint(kDebugTest, "_VoskGenericTestRxFilters: Getting packets from Rx buffers\n");
  // Empties the receive queue so that the next phase starts counting from zero. The frames land in
  // the shared buffer, which the next phase fills anew before sending.
  for (std::uint32_t k = 0; k < count; ++k) {
    // Set again for each frame, since the call takes the size by address and may change it.
    std::uint32_t size = kBufferSize;
    std::uint32_t flags = 0;
    if (OxaReceiveData(handle, frame, &size, &flags) != OXA_SUCCESS) break;
  }
  return result;
}

// Reads the default queue of a protocol class from the raw settings bytes, by memcpy because the
// offset need not be aligned. Class 2 is at 12 + 4 * 2 = 20 and ends with the 24 bytes; class 3
// would lie beyond them, which is why higher classes fall back to class 0.
std::uint32_t ClassQueue(const OXA_TUPLE_FILTER_SETTINGS* settings, std::uint8_t protocol_class) {
  const std::uint32_t c = protocol_class < kProtocolClasses ? protocol_class : 0;
  std::uint32_t queue = 0;
  std::memcpy(&queue, settings->Settings + VOSK_TUPLE_SETTINGS_DEFAULT_QUEUES + 4 * c, sizeof queue);
  return queue;
}

// Chooses the flow: 0 for the filter's own, 1 for the one no filter matches. This changes only the
// block in memory; OxaSetTupleFilters has to follow.
void SetFlowSelector(OXA_TUPLE_FILTER_SETTINGS* settings, std::uint32_t selector) {
  std::memcpy(settings->Settings + VOSK_TUPLE_SETTINGS_PACKET_MODE, &selector, sizeof selector);
}

}  // namespace

// Frame 4 looks at Filters[2], frame 5 at Generated[2], and frame 25 at Generated[12 % 10], again
// entry 2. Odd frames need no filter table, so they are answered before its null check. The index
// is not checked against the filter count; the caller must keep i below twice that count.
std::uint32_t _VoskExpectedTupleQueue(const OXA_TUPLE_FILTER_SETTINGS* settings, std::uint32_t i) {
  if (settings == nullptr) return 0;
  const std::uint32_t n = i / 2;
  if (i % 2 != 0) return ClassQueue(settings, settings->Generated[n % kNonMatchingFlows].Protocol);
  if (settings->Filters == nullptr) return 0;
  const OXA_TUPLE_FILTER& filter = settings->Filters[n];
  if (filter.Further[VOSK_TUPLE_FILTER_MASK_BYTE] == VOSK_TUPLE_FILTER_MASK_ALL)
    return ClassQueue(settings, filter.Protocol);
  return filter.Further[VOSK_TUPLE_FILTER_QUEUE_BYTE];
}

OXA_STATUS _VoskGenericTestRxFilters(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  (void)stop;
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaResetAdapter(handle);
  (void)OxaSetTxDescriptorType(handle, 0);
  (void)OxaSetRxDescriptorType(handle, 0);
  OxaDebugPrint(kDebugTest, "_VoskGenericTestRxFilters: Starting RX Filter Test\n");
  (void)_VoskResetLinkForTest(node, nullptr);
  node->TestState = kStateWaitingForLink;
  OXA_STATUS result = OXA_SUCCESS;
  std::uint8_t* frame = nullptr;
  // Without a link no buffer is allocated, so the null frame skips both phases and control still
  // reaches the stop call.
  if (!VoskWaitForLink(node, nullptr, 0)) {
    OxaDebugPrint(kDebugFailure, "_VoskGenericTestRxFilters: Error, no link!\n");
    result = NoLink();
  } else {
    frame = Allocate(__LINE__);
    if (frame == nullptr) result = NoSpace();
  }
  if (frame != nullptr) {
    node->TestState = kStateSending;
    for (std::uint32_t phase = 0; phase < 2; ++phase) {
      const OXA_STATUS outcome = AddressPhase(node, phase, frame);
      // The second phase runs even if the first failed, but the first failure is the one returned.
      if (result == OXA_SUCCESS) result = outcome;
    }
  }
  Free(frame, __LINE__);
  (void)OxaStopAdapter(handle);
  return result;
}

OXA_STATUS _VoskGenericTestFiveTupleFilters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                            VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  std::uint32_t send_flags = 1;
  const std::uint32_t count = OxaGetFilterCount(handle, kTupleFilterKind);
  // Stays set after the test, as do the RxQueueNumber and EnableOffloads values written further
  // down; a caller that reuses the parameters sees them.
  parameters->AcceptBroadcastPackets = 1;
  OXA_TUPLE_FILTER_SETTINGS settings;
  // Fields the family's set-up does not write are then zero rather than stack contents.
  std::memset(&settings, 0, sizeof settings);
  settings.Filters = static_cast<OXA_TUPLE_FILTER*>(
      OxaAllocateMemory(count * static_cast<std::uint32_t>(sizeof(OXA_TUPLE_FILTER)), kSourceFile, __LINE__));
  OXA_STATUS result = OXA_SUCCESS;
  // Tells the cleanup whether the adapter was started. A failed allocation or set-up leaves it
  // false, and then only memory is released.
  bool started = false;
  std::uint8_t* sent = nullptr;
  std::uint8_t* received = nullptr;
  std::uint32_t expected = 0;
  // The last non-zero queue before the current one. It begins at 1, the queue selected just before
  // the loop.
  std::uint32_t previous = 1;
  if (settings.Filters == nullptr) {
    result = NoSpace();
  } else {
    std::memset(settings.Filters, 0, count * sizeof(OXA_TUPLE_FILTER));
    const auto setup = VoskSlot<VOSK_SLOT_BuildTupleFilters>(node);
    result = setup == nullptr ? OXA_STATUS_NOT_IMPLEMENTED : setup(node, &settings);
  }
  if (result == OXA_SUCCESS) {
    (void)OxaSetTxDescriptorType(handle, 1);
    (void)OxaSetRxDescriptorType(handle, 1);
    (void)_VoskStartAdapterForTest(node, parameters, linkSettings, true);
    started = true;
    (void)_VoskResetLinkForTest(node, linkSettings);
    (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
    (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
    (void)OxaSetCurrentTxQueue(handle, 0);
    sent = Allocate(__LINE__);
    received = Allocate(__LINE__);
    if (sent == nullptr || received == nullptr) result = NoSpace();
  }
  if (result == OXA_SUCCESS) {
    (void)OxaSetCurrentRxQueue(handle, 0);
    (void)OxaSetCurrentRxQueue(handle, 1);
    OxaDebugPrint(kDebugTest, "Starting 5 Tuple Filter Support in HW test\n");
    (void)OxaGetTupleFilters(handle, &settings);
    // Two frames per filter: the even one matches filter i / 2, the odd one matches none.
    for (std::uint32_t i = 0; i < 2 * count; ++i) {
      SetFlowSelector(&settings, i % 2);
      (void)OxaSetTupleFilters(handle, &settings, FALSE);
      (void)_VoskGenerateFlowPacket(node, parameters, i / 2);
      // A prediction of 0 never becomes the previous queue. For predictions 3, 0, 5 the resources
      // move from 1 to 3, stay there for the second frame, then move from 3 to 5.
      if (expected != 0) previous = expected;
      expected = _VoskExpectedTupleQueue(&settings, i);
      if (expected != 0 && expected != previous) {
        (void)OxaAllocateReceiveResourcesPerQueue(handle, expected, previous);
        (void)OxaDisableRxQueue(handle, previous);
      }
      parameters->RxQueueNumber = expected;
      (void)OxaSetCurrentRxQueue(handle, expected);
      // The flow call above returns no frame, so the flow has to be generated before the frame is
      // built from node and parameters.
      const std::uint16_t length = _VoskBuildPacket(node, parameters, nullptr, 0, sent);
      if (_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), sent, length, &send_flags) !=
          OXA_SUCCESS) {
        result = TransmitFailure();
        break;
      }
      // Clears the bytes of the frame before, so they cannot pass for part of this one.
      std::memset(received, 0, kBufferSize);
      std::uint32_t received_length = VOSK_PACKET_BUFFER_SIZE;
      std::uint32_t status_word = 0;
      result = _VoskPollForAndReceivePacket(node, parameters, expected, received, &received_length, stop,
                                            &status_word);
      if (result == OXA_SUCCESS) {
        OxaDebugPrint(kDebugTest, "Packet received in queue %d\n", expected);
      } else if (result == kNotReceived) {
        // Only a missing frame or a failed send ends the loop. Another status is kept in result
        // until the next frame's poll replaces it.
        OxaDebugPrint(kDebugFailure, "No packet received in 5 Tuple offload test.\n");
        result = NotReceived();
        break;
      }
    }
  }
  if (started) {
    (void)OxaSetOffloadMode(handle, 0);
    parameters->EnableOffloads = 0;
    // The queue that holds the resources now: predictions ending in 3, 0 release 3. If the loop
    // never ran, it is the initial queue 1.
    const std::uint32_t release = expected != 0 ? expected : previous;
    (void)OxaFreeReceiveResourcesPerQueue(handle, release);
    (void)OxaDisableRxQueue(handle, release);
  }
  Free(sent, __LINE__);
  Free(received, __LINE__);
  Free(settings.Filters, __LINE__);
  if (started) {
    (void)OxaSetCurrentTxQueue(handle, 0);
    (void)OxaSetCurrentRxQueue(handle, 0);
    (void)OxaStopAdapter(handle);
  }
  OxaDebugPrint(kDebugTest, "Exiting 5 tuple Offload test with status %d.\n", result);
  return result;
}
