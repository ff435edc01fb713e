// Wake-up filter and time-sync tests.
#include "diagnostics/src/voskdiag_wakeup.h"

#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Handed to the allocator together with a line number on each allocation and release.
constexpr const char* kSourceFile = "voskdiag_wakeup";
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x900000;
// Both buffers have this size, but the receive call is offered only VOSK_PACKET_BUFFER_SIZE, so
// the trailer room stays outside the length it is told about.
constexpr std::uint32_t kBufferSize = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
constexpr std::uint32_t kWakeUpFilterMask = 0xF00FF;
constexpr std::uint32_t kTimeSyncFrames = 256;
constexpr std::uint64_t kRandomPayloadFormat = 0xFF370001;
constexpr std::uint64_t kMagicPayloadFormat = 0xFF37000E;
constexpr std::uint32_t kAddressBytes = 6;
// This status and the next are compared in full, severity bits included, and only choose which
// message is printed after a receive; another receive failure gets no message.
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr OXA_STATUS kValidationFailed = 0x486B701A;

OXA_STATUS AllocationFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2013, "Resource allocation failed");
}
OXA_STATUS WakeUpNotDetected() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8020,
                     "Adapter did not properly detect Wake Up packet via WUS filter.");
}
OXA_STATUS TimeSyncFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8017, "The TimeSync test failed");
}

// One pass of the wake-up test: its payload, whether the frame goes to the
// node's own address, the status bits it allows and its two messages.
struct WakeUpPass {
  std::uint64_t format;
  // False leaves the broadcast destination that the Ethernet record starts with.
  bool to_own_address;
  // Tested as status & ~allowed. With 0x1A, a status of 0x0A leaves 0 and passes, while 0x04
  // leaves 0x04 and fails. The same 0x04 passes with 0x06, the pass that sends to the node's own
  // address.
  std::uint32_t allowed;
  const char* failure;
  const char* success;
};
// Run in this order; the first pass that fails ends the test.
constexpr WakeUpPass kWakeUpPasses[] = {
    {kMagicPayloadFormat, false, 0x1A, "VoskTestWakeUpFilters: Error, filter check fail for MAG / MC / BC.\n",
     "VoskTestWakeUpFilters: Filter check for MAG / MC / BC passed!\n"},
    {kMagicPayloadFormat, true, 0x06, "VoskTestWakeUpFilters: Error, filter check fail for MAG / EX.\n",
     "VoskTestWakeUpFilters: Filter check for MAG / EX passed!\n"},
    {kRandomPayloadFormat, false, 0x18, "VoskTestWakeUpFilters: Error, filter check fail for BC / MC.\n",
     "VoskTestWakeUpFilters: Filter check for BC / MC passed!\n"},
};

// Callers hand in their own __LINE__, so an allocation is recorded against the test that made it
// and not against this helper. Null on failure, which both tests check.
std::uint8_t* Allocate(std::int32_t line) {
  return static_cast<std::uint8_t*>(OxaAllocateMemory(kBufferSize, kSourceFile, line));
}

// The null check lets the tests run one common cleanup even when only one of the two allocations
// succeeded.
void Free(std::uint8_t* p, std::int32_t line) {
  if (p != nullptr) OxaFreeMemory(p, kSourceFile, line);
}

// The test frame on the node's stack, innermost first: TCP, IPv4, PTP,
// Ethernet II; then built into frame. The frame length, 0 on failure.
std::uint16_t BuildPtpFrame(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::uint8_t* frame) {
  (void)_VoskClearPacketHeaders(node);
  (void)_VoskAddPacketHeader(node, VOSK_HEADER_TCP);
  (void)_VoskAddPacketHeader(node, VOSK_HEADER_IPV4);
  (void)_VoskAddPacketHeader(node, VOSK_HEADER_PTP);
  (void)_VoskAddPacketHeader(node, VOSK_HEADER_ETHERNET);
  // The push order above decides the type fields: IPv4 has taken protocol 6 from the TCP record
  // below it, and Ethernet has taken type 0x88F7 from the PTP record.
  return _VoskBuildPacket(node, parameters, nullptr, 0, frame);
}

}  // namespace

// Brings the adapter up once, then runs the table of passes with one pair of buffers. After the
// parameter check no path returns early: a failure is kept in result and breaks out of the loop,
// so the buffers are freed and the adapter is stopped in each case.
OXA_STATUS _VoskGenericTestWakeUpFilters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                         VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(kDebugTest, "Running Wake Up Filters Test\n");
  (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);
  (void)_VoskResetLinkForTest(node, link_settings);
  (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
  OXA_STATUS result = OXA_SUCCESS;
  std::uint8_t* sent = Allocate(__LINE__);
  std::uint8_t* received = Allocate(__LINE__);
  if (sent == nullptr || received == nullptr) result = AllocationFailed();
  for (const WakeUpPass& pass : kWakeUpPasses) {
    // Catches a failed allocation before the first pass touches a buffer, and a failed check of
    // the pass before.
    if (result != OXA_SUCCESS) break;
    parameters->PacketFormat = pass.format;
    // Rebuilt for each pass: the payload format changes, and the second pass overwrites the
    // destination in the buffer, which must be broadcast again for the third.
    const std::uint16_t length = BuildPtpFrame(node, parameters, sent);
    // The destination is the first field of the Ethernet header, so this patch has to come after
    // the build.
    if (pass.to_own_address) std::memcpy(sent, node->MacAddress, kAddressBytes);
    // Filters first, then the status clear, then the send: whatever the status shows afterwards
    // was recorded since the clear and not left by an earlier pass.
    result = OxaSetWakeUpFilters(handle, kWakeUpFilterMask);
    if (result == OXA_SUCCESS) result = OxaClearWakeUpStatus(handle);
    if (result != OXA_SUCCESS) break;
    result = _VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), sent, length, nullptr);
    if (result != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFailure, "VoskTestWakeUpFilters: Error, packet did not transmit.\n");
      break;
    }
    std::memset(received, 0, kBufferSize);
    // Passed by address, so it is set to the full capacity again for each receive.
    std::uint32_t received_length = VOSK_PACKET_BUFFER_SIZE;
    result = _VoskPollForAndReceivePacket(node, parameters, OxaGetCurrentRxQueue(handle), received,
                                          &received_length, stop, nullptr);
    if (result == kNotReceived) OxaDebugPrint(kDebugFailure, "VoskTestWakeUpFilters: Packet was not received.\n");
    if (result == kValidationFailed) OxaDebugPrint(kDebugFailure, "VoskTestWakeUpFilters: Packet validation error.\n");
    if (result != OXA_SUCCESS) break;
    OxaDebugPrint(kDebugTest, "VoskTestWakeUpFilters: Test successfully received packet.\n");
    std::uint32_t status = 0;
    // Read only once the frame has come back, so the adapter has already seen it.
    result = OxaGetWakeUpStatus(handle, &status);
    if (result != OXA_SUCCESS) break;
    // Only bits the pass does not allow fail it; a status of 0 passes.
    if ((status & ~pass.allowed) != 0) {
      OxaDebugPrint(kDebugFailure, "%s", pass.failure);
      // The loop's first check turns this into the end of the test.
      result = WakeUpNotDetected();
    } else {
      OxaDebugPrint(kDebugTest, "%s", pass.success);
    }
  }
  Free(sent, __LINE__);
  Free(received, __LINE__);
  (void)OxaStopAdapter(handle);
  // The status of the stop is dropped; the caller gets the outcome of the passes.
  return result;
}

// Switches both descriptor types to 1 for the run and back to 0 at the end. The frame is built
// once and the same bytes are sent each time. Missing buffers skip the build and the loop but
// still go through the cleanup, so the descriptor types are restored then too.
OXA_STATUS _VoskGenericTestTimeSync(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);
  (void)OxaSetTxDescriptorType(handle, 1);
  (void)OxaSetRxDescriptorType(handle, 1);
  (void)_VoskResetLinkForTest(node, link_settings);
  (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
  std::uint8_t* sent = Allocate(__LINE__);
  std::uint8_t* received = Allocate(__LINE__);
  parameters->PacketFormat = kRandomPayloadFormat;
  // The test frame keeps its broadcast destination, unlike the second wake-up pass.
  parameters->AcceptBroadcastPackets = 1;
  // Without buffers nothing is sent, and that is a failure, not a pass.
  const bool buffers = sent != nullptr && received != nullptr;
  OXA_STATUS result = buffers ? OXA_SUCCESS : AllocationFailed();
  std::uint16_t length = 0;
  if (buffers) length = BuildPtpFrame(node, parameters, sent);
  OxaDebugPrint(kDebugTest, "Running TimeSync support test\n");
  for (std::uint32_t i = 0; buffers && i < kTimeSyncFrames; ++i) {
    const OXA_STATUS sent_status = _VoskSendOnePacket(node, parameters, 0, sent, length, nullptr);
    // Cleared for each frame, so bytes of the previous one cannot be taken for a new arrival.
    std::memset(received, 0, kBufferSize);
    if (sent_status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFailure, "Timesync Error, packet did not transmit.\n");
      result = sent_status;
      break;
    }
    std::uint32_t received_length = VOSK_PACKET_BUFFER_SIZE;
    result = _VoskPollForAndReceivePacket(node, parameters, OxaGetCurrentRxQueue(handle), received, &received_length,
                                          stop, nullptr);
    if (result == kNotReceived) {
      OxaDebugPrint(kDebugFailure, "Packet was not received TimeSync test.\n");
      break;
    }
    if (result == kValidationFailed) {
      OxaDebugPrint(kDebugFailure, "Packet validation error TimeSync test.\n");
      break;
    }
    // Another failure stands until the next frame's status replaces it.
    if (result != OXA_SUCCESS) continue;
    OxaDebugPrint(kDebugTest, "TimeSync Test successfully received packet.\n");
    // Any status other than success becomes the one time-sync failure; the adapter's own code is
    // not passed on.
    if (OxaVerifyTimeSyncTimestamps(handle) != OXA_SUCCESS) {
      result = TimeSyncFailed();
      break;
    }
  }
  (void)OxaSetOffloadMode(handle, 0);
  Free(sent, __LINE__);
  Free(received, __LINE__);
  (void)OxaSetTxDescriptorType(handle, 0);
  (void)OxaSetRxDescriptorType(handle, 0);
  (void)OxaStopAdapter(handle);
  return result;
}
