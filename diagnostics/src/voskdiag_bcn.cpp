// BCN receive-filter and transmit-tag tests.
#include "diagnostics/src/voskdiag_bcn.h"

#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char* kSourceFile = "voskdiag_bcn";
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x900000;
// 16384 frame bytes plus 12 of trailer room give 16396. The receive calls are offered 16384, so
// the trailer room stays outside the capacity they are told.
constexpr std::uint32_t kBufferSize = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
constexpr std::uint16_t kBcnEtherType = 0x8886;
constexpr std::uint32_t kBcnFrameKind = 2;
// The receive flags carry the number of the matching filter from bit 20 upwards; the receive test
// shifts by this amount to get it.
constexpr std::uint32_t kFilterIndexShift = 20;
constexpr std::uint32_t kSendSettleMilliseconds = 2;
constexpr std::uint64_t kTagTestFormat = 0xFF190001;
constexpr std::uint32_t kTagTestQueues = 2;
constexpr std::uint32_t kTagTestPackets = 10;
constexpr std::uint32_t kTagOffset = 16;
constexpr std::uint32_t kTagBytes = 4;

OXA_STATUS Failed() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
OXA_STATUS NoSpace() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space"); }
OXA_STATUS NoLink() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2008, "Adapter has no link"); }
// The poll's answer when no frame came. The receive test compares against it to tell a missing
// frame from one that arrived but was wrong.
constexpr OXA_STATUS kNotReceived = 0xC86B7014;

std::uint8_t* Allocate(std::int32_t line) { return _VoskAllocateFrameBuffer(kSourceFile, line); }
void Free(std::uint8_t* p, std::int32_t line) { _VoskFreeFrameBuffer(p, kSourceFile, line); }

// The queues the parameters name become the adapter's current ones.
void SelectQueues(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters) {
  // The last argument picks the side: false selects the receive queue, true the transmit queue.
  _VoskSelectTestQueues(node, parameters, false);
  _VoskSelectTestQueues(node, parameters, true);
}

}  // namespace

// Moves the filter from receive queue to receive queue, sending one frame to the adapter's own
// derived address each time and polling that queue for it. The first failure ends the walk and
// becomes the answer. Failures of the link or the buffers skip the loop but still pass through the
// common cleanup at the end.
OXA_STATUS _VoskGenericTestBcnRx(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 std::uint32_t filterIndex, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(kDebugTest, "BCN Rx Test Info: Test Started.\n");
  const std::uint32_t queues = OxaGetRxQueueCount(handle);
  OXA_STATUS result = OXA_SUCCESS;
  std::uint8_t* sent = nullptr;
  std::uint8_t* received = nullptr;
  if (!VoskWaitForLink(node, stop, 0)) {
    OxaDebugPrint(kDebugFailure, "BCN Rx test failed: No valid link could be established.\n");
    result = NoLink();
  } else {
    OxaDebugPrint(kDebugTest, "BCN Rx Test Info: Number of Rx Queues: %d\n", queues);
    (void)OxaSetRxDescriptorType(handle, 1);
    (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
    sent = Allocate(__LINE__);
    received = Allocate(__LINE__);
    if (sent == nullptr || received == nullptr) result = NoSpace();
  }
  std::uint32_t q = 0;
  bool filter_on = false;
  for (; result == OXA_SUCCESS && q < queues; ++q) {
    // Frames leave from transmit queue 0 throughout; the receive queue is what varies. Both
    // numbers go into the caller's record and stay changed after the test.
    parameters->TxQueueNumber = 0;
    parameters->RxQueueNumber = q;
    SelectQueues(node, parameters);
    const OXA_STATUS filter = OxaSetupBcnFilter(handle, static_cast<std::uint8_t>(q),
                                                static_cast<std::uint8_t>(filterIndex), kBcnEtherType, 1);
    if (filter != OXA_SUCCESS) {
      result = filter;
      break;
    }
    // Set after a successful setup, so the cleanup below leaves the filter alone when none was
    // ever switched on.
    filter_on = true;
    std::uint8_t destination[6] = {};
    (void)OxaDeriveMacAddress(node->MacAddress, 0, destination);
    const std::uint16_t length = _VoskBuildFlowControlFrame(node, destination, kBcnFrameKind, nullptr, sent);
    std::uint32_t flags = 1;
    (void)_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), sent, length, &flags);
    OxaDelayMilliseconds(kSendSettleMilliseconds);
    // Clearing the buffer keeps the previous queue's frame from passing the comparison when
    // nothing new was written.
    std::memset(received, 0, kBufferSize);
    // Holds the capacity going in and the frame's length coming out, so it has to be set anew
    // before each poll.
    std::uint32_t received_length = VOSK_PACKET_BUFFER_SIZE;
    std::uint32_t rx_flags = 0;
    const OXA_STATUS status =
        _VoskPollForAndReceivePacket(node, parameters, q, received, &received_length, stop, &rx_flags);
    if (status == kNotReceived) {
      result = Failed();
      OxaDebugPrint(kDebugFailure, "BCN Rx Test Failed: Packet %d was not received on expected queue %d.\n", q, q);
      break;
    }
    // With filterIndex 2, flags of 0x00200001 shift down to 2 and pass, while 0x00300001 gives 3
    // and fails. Nothing above the index is masked off, so a higher bit that is set also fails the
    // frame.
    if ((rx_flags >> kFilterIndexShift) != filterIndex) {
      result = Failed();
      OxaDebugPrint(kDebugFailure, "BCN Rx Test Failed: Packet %d was filtered through incorrect ethertype filter.\n",
                    q);
      break;
    }
    if (!_VoskComparePackets(node, sent, length, received, received_length, 100)) {
      result = Failed();
      OxaDebugPrint(kDebugFailure, "Packet doesn't match\n");
      break;
    }
    if (status == OXA_SUCCESS)
      OxaDebugPrint(kDebugTest, "BCN Test Rx Passed: Packet %d was received on expected queue. %d\n", q, q);
  }
  // The filter of the last queue tried goes off again.
  if (filter_on) {
    // After a break q is still the queue that ended the loop; after a full pass it equals the
    // queue count and must be pulled back. With 4 queues, a failure on queue 2 gives 2 and a full
    // pass gives 3. A filter was set up, so queues is at least 1 and the subtraction cannot wrap.
    const std::uint32_t last = q < queues ? q : queues - 1;
    (void)OxaSetupBcnFilter(handle, static_cast<std::uint8_t>(last), static_cast<std::uint8_t>(filterIndex), 0, 0);
  }
  if (result == OXA_SUCCESS) OxaDebugPrint(kDebugTest, "BCN Rx test passed: Packets filtered correctly.\n");
  (void)OxaFreeReceiveResources(handle);
  (void)OxaSetCurrentTxQueue(handle, 0);
  (void)OxaSetCurrentRxQueue(handle, 0);
  Free(sent, __LINE__);
  Free(received, __LINE__);
  return result;
}

// Starts the adapter, resets the link and checks the tag on looped-back frames. A failed frame
// ends its own transmit queue's run, but the next queue is still tested. Whatever happens after
// the parameter check, the offload mode is set to 0 and the adapter is stopped before returning.
OXA_STATUS _VoskGenericTestBcnTx(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(kDebugTest, "BCN Tx Test Info: Test Started.\n");
  (void)_VoskStartAdapterForTest(node, parameters, linkSettings, true);
  (void)OxaSetTxDescriptorType(handle, 1);
  (void)OxaSetRxDescriptorType(handle, 1);
  // The reset's status decides whether frames are sent. The answer of the link wait that follows
  // is dropped, so a link that stays down shows up as frames that are not received.
  OXA_STATUS result = _VoskResetLinkForTest(node, linkSettings);
  std::uint8_t* sent = nullptr;
  std::uint8_t* received = nullptr;
  if (result != OXA_SUCCESS) {
    OxaDebugPrint(kDebugTest, " _VoskGenericTestBcnTx: Could not setup link 0x%08x - %s\n", result,
                  OxaGetStatusCodeDescription(result));
  } else {
    (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
    (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
    sent = Allocate(__LINE__);
    received = Allocate(__LINE__);
    if (sent == nullptr || received == nullptr) {
      OxaDebugPrint(kDebugTest, " _VoskGenericTestBcnTx: Memory allocation error \n");
      result = NoSpace();
    }
  }
  if (result == OXA_SUCCESS) {
    // Both sides are selected once for queue 0. Inside the loop the transmit side alone is
    // selected again, so the receive side stays on queue 0.
    parameters->TxQueueNumber = 0;
    parameters->RxQueueNumber = 0;
    parameters->PacketFormat = kTagTestFormat;
    SelectQueues(node, parameters);
    std::uint32_t queues = OxaGetTxQueueCount(handle);
    if (queues > kTagTestQueues) queues = kTagTestQueues;
    for (std::uint32_t t = 0; t < queues; ++t) {
      parameters->TxQueueNumber = t;
      _VoskSelectTestQueues(node, parameters, true);
      // The last byte is the queue number with its bits inverted: queue 0 expects 88 86 00 FF and
      // queue 1 expects 88 86 00 FE. A frame tagged for the wrong queue therefore fails the
      // comparison.
      const std::uint8_t expected[kTagBytes] = {0x88, 0x86, 0x00, static_cast<std::uint8_t>(~t & 0xFF)};
      for (std::uint32_t n = 0; n < kTagTestPackets; ++n) {
        const std::uint16_t length = _VoskGeneratePacket(node, parameters, node->MacAddress, 0, nullptr, sent);
        std::uint32_t flags = 1;
        (void)_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), sent, length, &flags);
        OxaDelayMilliseconds(kSendSettleMilliseconds);
        std::memset(received, 0, kBufferSize);
        std::uint32_t received_length = VOSK_PACKET_BUFFER_SIZE;
        const OXA_STATUS status =
            _VoskPollForAndReceivePacket(node, parameters, 0, received, &received_length, stop, nullptr);
        OXA_STATUS failure = OXA_SUCCESS;
        if (status != OXA_SUCCESS) {
          failure = Failed();
          OxaDebugPrint(kDebugFailure, "BCN Tx Test Failed: Packet %d was not received on expected queue %d.\n", t,
                        0);
        } else if (received_length < kTagOffset + kTagBytes ||
                   std::memcmp(received + kTagOffset, expected, kTagBytes) != 0) {
          failure = Failed();
          const std::uint8_t* r = received + kTagOffset;
          OxaDebugPrint(kDebugTest, "BCN tag not inserted correctly.\n");
          OxaDebugPrint(kDebugTest, "  BCN tag Received: %X %X %X %X  Expected: %X %X %X %X \n", r[0], r[1], r[2],
                        r[3], expected[0], expected[1], expected[2], expected[3]);
        } else if (received_length != std::uint32_t{length} + kTagBytes) {
          failure = Failed();
          OxaDebugPrint(kDebugTest, "BCN tag not inserted correctly. \n");
          OxaDebugPrint(kDebugTest, "Expected packet size %X, Received packet size %X \n",
                        std::uint32_t{length} + kTagBytes, received_length);
        }
        if (failure != OXA_SUCCESS) {
          // Keeps the first failure when the second queue fails as well. The break leaves the
          // frame loop alone, so the remaining queue still gets its turn.
          if (result == OXA_SUCCESS) result = failure;
          break;
        }
      }
    }
  }
  if (result == OXA_SUCCESS) OxaDebugPrint(kDebugTest, "BCN Tx test passed: CM tag inserted correctly.\n");
  (void)OxaSetOffloadMode(handle, 0);
  (void)OxaStopAdapter(handle);
  Free(sent, __LINE__);
  Free(received, __LINE__);
  return result;
}
