// The 10G family's receive-queue tests of slot TestRxQueues: on Sulvek every
// pool and traffic class (queue pool + 8 x class), on Frandle and later the
// pools with RSS inside each pool (queue = the lookup-table entry of the
// flow's hash + the pool's first queue).
#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_rss.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_payload.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_txrx.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Checks receive steering by sending frames to the address of each pool and polling the one queue
// where the frame should land. One test walks a fixed grid of pools and priority classes; the
// other cycles through the receive addresses and sends hashed flows, taking the expected queue
// from the adapter's own RSS lookup table. Both configure the adapter first, then use a common
// helper to bring up the link and read the hardware address from which the pool addresses are
// derived. Each stops at its first failure and then undoes its receive-address setup.
constexpr const char kRxqSource[] = "varn_d_rxqueues.cpp";
constexpr std::uint32_t kRxqBufferBytes = 0x4000;
constexpr std::uint64_t kRxqSulvekFormat = 0xFF190001;
constexpr std::uint64_t kRxqRssFormat = 0xFF030001;
constexpr std::uint32_t kRxqRssOffload = 0x1000000;
constexpr std::uint32_t kRxqSulvekPools = 8;
constexpr std::uint32_t kRxqSulvekPackets = 100;
constexpr std::uint32_t kRxqQueuesPerClass = 8;  // Sulvek: queue = pool + 8 x class
constexpr std::uint32_t kRxqRssPasses = 256;
constexpr std::uint32_t kRxqRssFlows = 2;
// Tag control word of the frame header: bits 15:13 the VLAN priority.
constexpr std::size_t kRxqTagControlOffset = 14;
constexpr std::uint16_t kRxqPriorityBits = 0xE000;
constexpr unsigned kRxqPriorityShift = 13;

OXA_STATUS RxqNotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
OXA_STATUS RxqFailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
OXA_STATUS RxqNoSpace() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space"); }
OXA_STATUS RxqUnitsFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7010,
                     "Initialization of transmit and receive units failed");
}

std::uint8_t* RxqAllocate(std::int32_t line) {
  return static_cast<std::uint8_t*>(OxaAllocateMemory(kRxqBufferBytes, kRxqSource, line));
}
void RxqFree(std::uint8_t* p, std::int32_t line) {
  if (p != nullptr) OxaFreeMemory(p, kRxqSource, line);
}

// One frame header with priority t to the destination, built into packet.
std::uint16_t RxqBuildTagged(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::uint32_t t,
                             const std::uint8_t* destination, std::uint8_t* packet) {
  (void)_VoskClearPacketHeaders(node);
  VOSK_PACKET_HEADER* header = _VoskAddPacketHeader(node, VOSK_HEADER_ETHERNET_VLAN);
  if (header != nullptr) {
    std::uint16_t tag = 0;
    std::memcpy(&tag, header->Header + kRxqTagControlOffset, sizeof tag);
    // Replaces just the three priority bits and leaves the rest of the tag as the header supplied
    // it: t = 3 puts in 0x6000.
    tag = static_cast<std::uint16_t>((tag & ~kRxqPriorityBits) | ((t << kRxqPriorityShift) & kRxqPriorityBits));
    std::memcpy(header->Header + kRxqTagControlOffset, &tag, sizeof tag);
    std::memcpy(header->Header, destination, 6);
  }
  return _VoskBuildPacket(node, parameters, nullptr, 0, packet);
}

// Starts the adapter and the link for the test, transmit and receive units on.
void RxqStart(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* link_settings,
              std::int32_t* stop) {
  // The tests call this after starting the adapter and before building a frame, because their
  // destinations are derived from the hardware address that is read into the node here. No status
  // is passed back, so the callers go on whatever these steps answered.
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)_VoskResetLinkForTest(node, link_settings);
  (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  (void)OxaSetTransmitUnit(handle, TRUE);
  (void)OxaSetReceiveUnit(handle, TRUE);
}

}  // namespace

// Sends 100 frames for every pair of pool and class, so eight classes make 8 x 8 x 100 = 6400
// frames. The first failing send or poll ends all three loops through result.
OXA_STATUS _VoskVarnTestRxQueuesSulvek(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  // Not const, because the receive-address setup takes a pointer to the handle.
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  if (parameters->DontResetAdapter == 0) (void)OxaResetAdapter(handle);
  parameters->PacketFormat = kRxqSulvekFormat;
  parameters->TxQueueNumber = 0xFFFFFFFFu;
  std::uint32_t classes = 0;
  OXA_STATUS result = OxaConfigurePacketBuffers(handle, TRUE, &classes);
  (void)_VoskSetupReceiveAddresses(&handle, nullptr, kRxqSulvekPools, 1);
  std::uint8_t* packet = nullptr;
  std::uint8_t* received = nullptr;
  // Records whether the adapter gets started below; result can change later, and the stop at the
  // end must match the start.
  const bool set_up = result == OXA_SUCCESS;
  if (set_up) {
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Running Multiple RX queue test\n");
    (void)OxaStartAdapter(handle);
    RxqStart(node, parameters, link_settings, stop);
    packet = RxqAllocate(__LINE__);
    received = RxqAllocate(__LINE__);
    if (packet == nullptr || received == nullptr) result = RxqNoSpace();
  }
  for (std::uint32_t p = 0; p < kRxqSulvekPools && result == OXA_SUCCESS; ++p) {
    std::uint8_t destination[6] = {};
    (void)OxaDeriveMacAddress(node->MacAddress, p, destination);
    for (std::uint32_t t = 0; t < classes && result == OXA_SUCCESS; ++t) {
      // Pool 3 with class 2 expects queue 3 + 8 x 2 = 19. With eight classes the grid covers
      // queues 0 to 63, each belonging to one pair.
      const std::uint32_t queue = p + kRxqQueuesPerClass * t;
      for (std::uint32_t k = 0; k < kRxqSulvekPackets && result == OXA_SUCCESS; ++k) {
        const std::uint16_t length = RxqBuildTagged(node, parameters, t, destination, packet);
        // Must come before the send, which asks the handle for its current transmit queue.
        _VoskSelectTestQueues(node, parameters, true);
        result = _VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), packet, length, nullptr);
        // Unlike a failed poll, a failed send is returned with its own status, and nothing is
        // polled for it.
        if (result != OXA_SUCCESS) break;
        (void)_VoskClearPacketHeaders(node);
        std::memset(received, 0, kRxqBufferBytes);
        (void)OxaSetCurrentRxQueue(handle, queue);
        std::uint32_t received_length = kRxqBufferBytes;
        result = _VoskPollForAndReceivePacket(node, parameters, queue, received, &received_length, stop, nullptr);
        // Only the missing-frame status is turned into a validation failure; other poll errors go
        // to the caller unchanged.
        if (result == RxqNotReceived()) {
          OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Packet was not received on queue %d in Multiple RX queue test.\n",
                        queue);
          result = RxqFailedValidation();
        }
      }
    }
    // The next pool's queues take the place of this pool's.
    for (std::uint32_t t = 0; t < kRxqQueuesPerClass; ++t)
      (void)_OxaVarnFreeReceiveResourcesPerQueue(handle, p + kRxqQueuesPerClass * t);
    // Selects the same class positions one pool further on: after pool 0 these are queues 1, 9, 17
    // and so on up to 57. Pool 7 has no successor, and without this check the last step would
    // reach queue 64.
    if (p + 1 < kRxqSulvekPools) {
      for (std::uint32_t t = 0; t < kRxqQueuesPerClass; ++t)
        (void)OxaSetCurrentRxQueue(handle, p + kRxqQueuesPerClass * t + 1);
    }
  }
  RxqFree(packet, __LINE__);
  RxqFree(received, __LINE__);
  if (set_up) (void)OxaStopAdapter(handle);
  // The switch back needs a count to write to, or it is refused.
  std::uint32_t single = 0;
  (void)OxaConfigurePacketBuffers(handle, FALSE, &single);
  (void)_VoskSetupReceiveAddresses(&handle, nullptr, kRxqSulvekPools, 0);
  return result;
}

// Runs 256 passes of two flows each, at most 512 frames. A pass picks the receive address, the
// address decides the pool and so the base queue, and the flow's hash decides the queue counted
// from that base.
OXA_STATUS _VoskVarnTestRxQueues(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  parameters->EnableOffloads = kRxqRssOffload;
  OXA_PLAXEN_SETTINGS plaxen{};
  plaxen.Enabled = 1;
  plaxen.Setting1 = 2;
  (void)OxaSetPlaxenSettings(handle, &plaxen);
  if (parameters->DontResetAdapter == 0) (void)OxaResetAdapter(handle);
  const std::uint32_t addresses = OxaGetReceiveAddressCount(handle);
  std::uint32_t pools = 0, per_pool = 0;
  std::uint8_t layout = 0;
  (void)OxaGetPlaxenCapabilities(handle, &pools, &per_pool, &layout);
  // Zero counts become one, since pools is used as a divisor below and a zero per_pool would give
  // every pool the same base.
  if (per_pool == 0) per_pool = 1;
  if (pools == 0) pools = 1;
  OXA_STATUS result = OXA_SUCCESS;
  std::uint8_t* packet = nullptr;
  std::uint8_t* received = nullptr;
  // Set once the adapter has been started; until then there are no buffers to free and no units to
  // switch off.
  bool started = false;
  // Without receive addresses the modulo operations below would divide by zero, so the test fails
  // here and skips straight to the final address setup.
  if (addresses == 0) {
    result = RxqUnitsFailed();
  } else {
    // Selects the queue after the first one of each pool: with at least four addresses and pools
    // and four queues per pool, j = 3 gives 3 x 4 + 1 = 13. With fewer addresses than pools the
    // selection repeats.
    for (std::uint32_t j = 0; j < pools; ++j)
      result = OxaSetCurrentRxQueue(handle, (j % addresses) % pools * per_pool + 1);
    (void)_VoskSetupReceiveAddresses(&handle, nullptr, addresses, 1);
    parameters->PacketFormat = kRxqRssFormat;
  }
  if (addresses != 0 && result == OXA_SUCCESS) {
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Running Multiple RX queue support test using Plaxen and RSS\n");
    (void)OxaStartAdapter(handle);
    started = true;
    (void)OxaSetOffloadMode(handle, kRxqRssOffload);
    RxqStart(node, parameters, link_settings, stop);
    packet = RxqAllocate(__LINE__);
    received = RxqAllocate(__LINE__);
    for (std::uint32_t j = 0; j < kRxqRssPasses && result == OXA_SUCCESS; ++j) {
      // The allocations are checked here rather than where they are made, before either buffer is
      // used.
      if (packet == nullptr || received == nullptr) {
        result = RxqNoSpace();
        break;
      }
      // Passes go round the addresses: with 128 of them each is used twice, and with more than 256
      // the later ones are not reached.
      const std::uint32_t p = j % addresses;
      std::uint8_t destination[6] = {};
      (void)OxaDeriveMacAddress(node->MacAddress, p, destination);
      // In layout 1 the pools' queues lie in consecutive blocks, otherwise the base is the pool
      // number itself. Address 5 with 64 pools of 2 queues has base 10 in layout 1 and base 5 in
      // the others.
      const std::uint32_t base = layout == 1 ? (p % pools) * per_pool : p % pools;
      for (std::uint32_t i = 0; i < kRxqRssFlows && result == OXA_SUCCESS; ++i) {
        const std::uint16_t length = _VoskGenerateRssTestPacket(node, parameters, VoskRssTestFlows, i, destination, packet);
        result = _VoskSendOnePacket(node, parameters, 0, packet, length, nullptr);
        if (result != OXA_SUCCESS) break;
        // The expected hash belongs to the same flow entry the frame was generated from, so both
        // must use index i. A lookup entry of 1 with base 10 means queue 11.
        const std::uint32_t queue = OxaGetRssLookupTableEntry(handle, VoskRssTestFlows[i].ExpectedHash) + base;
        std::memset(received, 0, kRxqBufferBytes);
        std::uint32_t received_length = kRxqBufferBytes;
        result = _VoskPollForAndReceivePacket(node, parameters, queue, received, &received_length, stop, nullptr);
        // Everything below this line in the loop body is the failure path.
        if (result == OXA_SUCCESS) continue;
        OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE,
                      "Packet was not received or bad packet on expected queue in Plaxen test.\n");
        // A frame one queue too low is the usual steering slip: say so.
        received_length = kRxqBufferBytes;
        // The check for queue 0 comes first because queue is unsigned and queue - 1 would wrap
        // round. This second poll only adds a log line; the test has failed either way.
        if (queue > 0 && _VoskPollForAndReceivePacket(node, parameters, queue - 1, received, &received_length, stop,
                                                      nullptr) == OXA_SUCCESS)
          OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Packet erroneously received in queue %d in MRQ test\n", j);
        // Any kind of poll error becomes a validation failure here, whereas the Sulvek test
        // converts only the missing frame.
        result = RxqFailedValidation();
      }
    }
  }
  if (started) {
    if (result == OXA_SUCCESS)
      OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS,
                    "Mutiple receive queue test passed. - All queues tested using Plaxen and RSS\n");
    RxqFree(packet, __LINE__);
    RxqFree(received, __LINE__);
    (void)OxaSetTransmitUnit(handle, FALSE);
    (void)OxaSetReceiveUnit(handle, FALSE);
    (void)OxaStopAdapter(handle);
  }
  (void)_VoskSetupReceiveAddresses(&handle, nullptr, 0, 0);
  return result;
}
