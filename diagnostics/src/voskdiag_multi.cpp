// Multi-adapter transmit and receive over the process-wide list.
#include "diagnostics/src/voskdiag_multi.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskdiag_words.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

using vosk_words::Load;
using vosk_words::Stopped;

constexpr const char* kSourceFile = "voskdiag_multi";
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugTestFailure = 0x900000;
constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;

// Every buffer a frame is built into holds the largest frame and the room
// behind it.
constexpr std::uint32_t kFrameBuffer = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
constexpr std::uint32_t kLockStepPollMs = 200;

// The values a row's Value field is tested against. The round-robin engine tells all four apart;
// the lock-step engine both sends and receives on a row with any value but kNone.
enum Role : std::uint32_t { kNone = 0, kBoth = 1, kTransmitOnly = 2, kReceiveOnly = 3 };


// The atomic add loses no increment when another thread counts at the same time; relaxed order
// suffices for a lone counter.
void CountUp(std::uint64_t& counter) {
  std::atomic_ref<std::uint64_t>(counter).fetch_add(1, std::memory_order_relaxed);
}


OXA_STATUS NoLink() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2008, "Adapter has no link");
}

// Held to VOSK_MULTI_ADAPTER_ROWS because the same index runs through the adapter list and the
// fixed rows array in Buffers.
std::uint32_t Rows() { return std::min(VoskGetMultiAdapterCount(), VOSK_MULTI_ADAPTER_ROWS); }

// Per-run state of one row.
struct RowState {
  std::uint8_t* packet = nullptr;
  std::uint32_t length = 0;
  bool built = false;
};

// Owns the run's allocations and frees them on each way out of an engine, including an early
// return when a later allocation fails. It must not be copied, as two objects would free the same
// pointers.
struct Buffers {
  std::uint8_t* receive = nullptr;
  std::uint8_t* build = nullptr;
  RowState rows[VOSK_MULTI_ADAPTER_ROWS];
  ~Buffers() {
    OxaFreeMemory(receive, kSourceFile, __LINE__);
    OxaFreeMemory(build, kSourceFile, __LINE__);
    for (RowState& r : rows) OxaFreeMemory(r.packet, kSourceFile, __LINE__);
  }
};

void* Allocate(std::uint32_t size) { return OxaAllocateMemory(size, kSourceFile, __LINE__); }

bool NeedsBuild(const RowState& row, const VOSK_TXRX_PARAMETERS* p) {
  return !row.built || p->GenerateRandomPacketData != 0 || p->GenerateRandomPayloadData != 0;
}

void Pace(const VOSK_TXRX_PARAMETERS* p, std::uint32_t fallback) {
  if (p->TxPacketPacingDisabled != 0) return;
  OxaDelayMicroseconds(p->PacketPacingMicrosecondValue != 0 ? p->PacketPacingMicrosecondValue : fallback);
}

bool RealCount(std::uint64_t count) { return count != 0 && count != kNoLimit; }

// One receive sequence of the round-robin engine: buffers until one ends a
// packet (flags exactly end of packet) or a receive fails. Buffer k of the
// packet is compared with slice k of the row's frame.
void ReceiveSequence(VOSK_MULTI_ADAPTER_ENTRY& entry, const RowState& row, VOSK_TXRX_PARAMETERS* p,
                     std::uint8_t* buffer) {
  VOSK_ADAPTER_NODE* node = entry.Node;
  bool good = true;
  bool received = false;
  std::uint32_t flags = 0;
  for (std::uint32_t piece = 0;; ++piece) {
    std::uint32_t size = VOSK_MULTI_SLICE_SIZE;
    flags = 0;
    if (OxaReceiveData(node->AdapterHandle, buffer, &size, &flags) != OXA_SUCCESS) {
      // A failed receive drops the sequence from both counters, even when earlier pieces of the
      // packet arrived, so a failure at the first piece does not show up as an invalid packet.
      received = false;
      break;
    }
    received = true;
    size = std::min(size, VOSK_MULTI_SLICE_SIZE);
    // The first piece alone carries the 14-byte Ethernet header, so the address is checked there
    // and later pieces pass. AcceptBroadcastPackets lets in frames to any address, not just
    // broadcasts.
    const bool accepted =
        piece > 0 || p->AcceptBroadcastPackets != 0 || (size > 13 && std::memcmp(buffer, node->MacAddress, 6) == 0);
    bool matches = true;
    if (accepted && p->VerifyReceiveData != 0) {
      // For a 3000-byte frame, piece 0 is compared with bytes 0 to 2047 and piece 1 with the 952
      // bytes from 2048 on. A piece 2 would start at 4096, past the end, so its slice is 0 and the
      // packet counts as invalid. Testing the offset against the length first keeps the unsigned
      // subtraction from wrapping.
      const std::uint32_t at = piece * VOSK_MULTI_SLICE_SIZE;
      const std::uint32_t slice = at < row.length ? std::min(VOSK_MULTI_SLICE_SIZE, row.length - at) : 0;
      if (slice == 0)
        matches = false;
      else if (piece == 0)
        matches = _VoskComparePackets(node, buffer, size, row.packet, slice, p->PacketVerifyPercentage);
      else
        matches = _VoskComparePacketsSampled(node, buffer, size, row.packet + at, slice, p->PacketVerifyPercentage);
    }
    // A bad piece does not end the loop: the rest of the packet has to be read, or the next
    // sequence would begin in the middle of it.
    if (!accepted || !matches) good = false;
    if (flags == VOSK_RX_FLAG_END_OF_PACKET) break;
  }
  if (!received) return;
  CountUp(good ? node->Statistics.PacketsReceived : node->Statistics.InvalidPacketsReceived);
}

// Sends the row's frame in slices of at most 2048 bytes, the last with the
// end-of-packet flag; true when every slice was taken.
bool TransmitSlices(VOSK_ADAPTER_NODE* node, const RowState& row) {
  std::uint32_t flags = 0;
  for (std::uint32_t at = 0; at < row.length; at += VOSK_MULTI_SLICE_SIZE) {
    const std::uint32_t piece = std::min(VOSK_MULTI_SLICE_SIZE, row.length - at);
    if (at + piece >= row.length) flags |= VOSK_RX_FLAG_END_OF_PACKET;
    // The caller counts a frame as sent when this returns true, so one cut short by a failure is
    // not counted.
    if (OxaTransmitData(node->AdapterHandle, row.packet + at, piece, &flags) != OXA_SUCCESS) return false;
  }
  return row.length != 0;
}

}  // namespace

OXA_STATUS _VoskRunMultipleAdapterTxRx(VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* link_settings,
                                       std::uint32_t custom_payload_length,
                                       std::uint8_t* custom_payload, std::int32_t* stop) {
  const std::uint32_t count = Rows();
  VOSK_MULTI_ADAPTER_ENTRY* list = VoskGetMultiAdapterList();
  if (parameters == nullptr || count == 0 || list == nullptr) return OXA_INVALID_PARAMETER;
  // The nodes are checked in a pass of their own, before an adapter is touched, because the setup
  // and stop loops use them without a test.
  for (std::uint32_t i = 0; i < count; ++i)
    if (list[i].Node == nullptr) return OXA_INVALID_PARAMETER;
  for (std::uint32_t i = 0; i < count; ++i) {
    VOSK_ADAPTER_NODE* node = list[i].Node;
    if (link_settings != nullptr) (void)OxaResetLink(node->AdapterHandle, link_settings, nullptr);
    (void)OxaStartAdapter(node->AdapterHandle);
    (void)OxaSetTransmitUnit(node->AdapterHandle, TRUE);
    (void)OxaSetReceiveUnit(node->AdapterHandle, TRUE);
    _VoskSelectTestQueues(node, parameters, true);
    _VoskSelectTestQueues(node, parameters, false);
  }
  const OXA_STATUS result =
      _VoskGenericMultipleAdapterTxRx(parameters, custom_payload_length, custom_payload, stop);
  // Reached whatever the engine returned, so the adapters started above are stopped after a failed
  // run as well.
  for (std::uint32_t i = 0; i < count; ++i) (void)OxaStopAdapter(list[i].Node->AdapterHandle);
  return result;
}

// One pass handles one row: build the frame if needed, receive, then send. A row that does both
// therefore picks up a frame on a later pass than the one that sent it.
OXA_STATUS _VoskGenericMultipleAdapterTxRx(VOSK_TXRX_PARAMETERS* parameters,
                                           std::uint32_t custom_payload_length,
                                           std::uint8_t* custom_payload, std::int32_t* stop) {
  const std::uint32_t count = Rows();
  VOSK_MULTI_ADAPTER_ENTRY* list = VoskGetMultiAdapterList();
  if (parameters == nullptr || list == nullptr) return OXA_INVALID_PARAMETER;
  bool any_role = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (list[i].Value == kNone || list[i].Node == nullptr) continue;
    any_role = true;
    OxaDebugPrint(kDebugTest, "Polling for link on adapter %d\n", i);
    if (!_VoskWaitForLink(list[i].Node, stop, 0, parameters->IgnoreLinkStatus)) {
      OxaDebugPrint(kDebugTestFailure, "Adapter %d does not have link, breaking\n", i);
      return NoLink();
    }
  }
  // Also covers an empty list. The main loop relies on this: at least one row has a node and a
  // value other than kNone, so the index stays valid and does not circle over idle rows alone.
  if (!any_role) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(kDebugTest, "Adapters have link. Proceeding with the test.\n");

  Buffers buffers;
  buffers.receive = static_cast<std::uint8_t*>(Allocate(VOSK_MULTI_SLICE_SIZE));
  // Writes to the caller's parameters, so the lowered size remains there after the run.
  if (parameters->PacketSize > VOSK_MULTI_MAX_PACKET_SIZE) parameters->PacketSize = VOSK_MULTI_MAX_PACKET_SIZE;
  buffers.build = static_cast<std::uint8_t*>(Allocate(kFrameBuffer));
  if (buffers.receive == nullptr || buffers.build == nullptr) return OXA_INVALID_PARAMETER;
  for (std::uint32_t i = 0; i < count; ++i) {
    buffers.rows[i].packet = static_cast<std::uint8_t*>(Allocate(kFrameBuffer));
    if (buffers.rows[i].packet == nullptr) {
      OxaDebugPrint(kDebugTestFailure, "_VoskGenericMultipleAdapterTxRx: Allocation of TxPacket[%d] failed!\n", i);
      return OXA_INVALID_PARAMETER;
    }
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (list[i].Node == nullptr) continue;
    (void)VoskResetAdapterStatistics(list[i].Node);
    list[i].Node->TestState = 7;
  }

  // Returned as it is if stop is set before the first pass. From then on the result is success,
  // and failed sends or bad frames do not change it.
  OXA_STATUS result = OXA_INVALID_PARAMETER;
  // Cut before the narrowing: 70000 becomes 65535, where a bare cast would leave 4464.
  const auto payload_length = static_cast<std::uint16_t>(std::min<std::uint32_t>(custom_payload_length, 0xFFFF));
  for (std::uint32_t i = 0; !Stopped(stop); i = i + 1 >= count ? 0 : i + 1) {
    result = OXA_SUCCESS;
    VOSK_MULTI_ADAPTER_ENTRY& entry = list[i];
    RowState& row = buffers.rows[i];
    if (entry.Node == nullptr || entry.Value == kNone) continue;
    VOSK_ADAPTER_NODE* node = entry.Node;
    node->TestState = 7;
    // Comes before the receive, as even a receive-only row needs its frame: it is what arriving
    // packets are compared with.
    if (NeedsBuild(row, parameters)) {
      (void)_VosKsetIpSec(node, parameters, static_cast<std::uint32_t>(Load(node->Statistics.PacketsSent)));
      const std::uint16_t length =
          _VoskGeneratePacket(node, parameters, entry.MacAddress, payload_length, custom_payload, buffers.build);
      row.length = std::min<std::uint32_t>(length, VOSK_PACKET_BUFFER_SIZE);
      std::memcpy(row.packet, buffers.build, row.length);
      row.built = true;
    }
    if (entry.Value == kBoth || entry.Value == kReceiveOnly)
      ReceiveSequence(entry, row, parameters, buffers.receive);
    if (entry.Value == kBoth || entry.Value == kTransmitOnly) {
      if (TransmitSlices(node, row)) (void)_VoskCountTransmittedPacket(node, parameters);
      Pace(parameters, 100);
      // The first row to reach the limit ends the run for the others too. With a limit of 10 and
      // two sending rows whose sends succeed, row 0 ends the run at 10 while row 1 has 9.
      // PacketsToReceive plays no part in this engine.
      if (parameters->PacketsToSend != kNoLimit && Load(node->Statistics.PacketsSent) == parameters->PacketsToSend)
        break;
    }
  }
  return result;
}

OXA_STATUS _VoskLaunchMultipleAdapterExternalLoopback(VOSK_TXRX_PARAMETERS* parameters,
                                                      std::uint32_t link_value,
                                                      std::int32_t* stop) {
  const std::uint32_t count = Rows();
  VOSK_MULTI_ADAPTER_ENTRY* list = VoskGetMultiAdapterList();
  if (parameters == nullptr || list == nullptr || count == 0) return OXA_INVALID_PARAMETER;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (list[i].Node == nullptr) return OXA_INVALID_PARAMETER;
    // The first failure ends the setup; links already set on earlier rows are left as they are.
    const OXA_STATUS status = _VoskCallSetLinkSpeed(list[i].Node, link_value, parameters);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugTestFailure, "_VoskLaunchMultipleAdapterExternalLoopback: Setup External Failed\n");
      return status;
    }
  }
  return _VoskGenericMultiTransmitAndReceiveLockStep(parameters, stop);
}

// Takes the rows in turn, and a row finishes its whole exchange before the next begins: send one
// frame, pause, poll for up to 200 ms, receive one frame from the polled queue and compare it.
OXA_STATUS _VoskGenericMultiTransmitAndReceiveLockStep(VOSK_TXRX_PARAMETERS* parameters,
                                                       std::int32_t* stop) {
  const std::uint32_t count = Rows();
  VOSK_MULTI_ADAPTER_ENTRY* list = VoskGetMultiAdapterList();
  if (parameters == nullptr || list == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS result = OXA_SUCCESS;
  bool any_role = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    VOSK_ADAPTER_NODE* node = list[i].Node;
    // A missing node is refused here even on an idle row, which the round-robin engine would skip,
    // since queues and link are handled for all rows.
    if (node == nullptr) return OXA_INVALID_PARAMETER;
    any_role = any_role || list[i].Value != kNone;
    _VoskSelectTestQueues(node, parameters, true);
    _VoskSelectTestQueues(node, parameters, false);
    if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
      OxaDebugPrint(kDebugTestFailure, "_VoskGenericMultiTransmitAndReceiveLockStep: No link adapter %d.\n", i);
      // Marks the row and lets the loop go on, so that one call can mark several rows without a
      // link before it returns. The mark is not cleared here.
      list[i].Reserved = 1;
      result = NoLink();
    }
  }
  // Without a row that moves traffic the engine would only spin.
  if (result != OXA_SUCCESS) return result;
  if (!any_role) return OXA_INVALID_PARAMETER;

  bool receive_done = !RealCount(parameters->PacketsToReceive);
  Buffers buffers;
  buffers.receive = static_cast<std::uint8_t*>(Allocate(kFrameBuffer));
  if (buffers.receive == nullptr) return OXA_INVALID_PARAMETER;
  for (std::uint32_t i = 0; i < count; ++i) {
    buffers.rows[i].packet = static_cast<std::uint8_t*>(Allocate(kFrameBuffer));
    if (buffers.rows[i].packet == nullptr) return OXA_INVALID_PARAMETER;
  }

  std::uint32_t tx_flags = VOSK_TX_FLAGS_DEFAULT;
  // Overwritten by each send, receive or missed frame, so the run returns the status of its latest
  // operation and not of its worst.
  OXA_STATUS last = OXA_SUCCESS;
  bool transmit_done = false;
  while (!Stopped(stop) && !(receive_done && transmit_done)) {
    // The rows share both flags: one row reaching a limit sets it for the run. Testing them here
    // ends the run in the middle of a round instead of after it.
    for (std::uint32_t i = 0; i < count && !Stopped(stop) && !(receive_done && transmit_done); ++i) {
      VOSK_MULTI_ADAPTER_ENTRY& entry = list[i];
      if (entry.Value == kNone) continue;
      VOSK_ADAPTER_NODE* node = entry.Node;
      RowState& row = buffers.rows[i];
      node->TestState = 7;
      if (NeedsBuild(row, parameters)) {
        (void)_VosKsetIpSec(node, parameters, static_cast<std::uint32_t>(Load(node->Statistics.PacketsSent)));
        row.length = _VoskGeneratePacket(node, parameters, entry.MacAddress, 0, nullptr, row.packet);
        row.built = true;
      }
      last = OxaTransmitData(node->AdapterHandle, row.packet, row.length, &tx_flags);
      if (last == OXA_SUCCESS) (void)_VoskCountTransmittedPacket(node, parameters);
      Pace(parameters, 2);

      const std::uint32_t queue = OxaGetCurrentRxQueue(node->AdapterHandle);
      if (_VoskPollForReceiveResources(node, queue, kLockStepPollMs, stop) != 0) {
        std::uint32_t size = VOSK_PACKET_BUFFER_SIZE;
        std::uint32_t flags = 0;
        last = OxaReceiveDataOnQueue(node->AdapterHandle, queue, buffers.receive, &size, &flags);
        if (last == OXA_SUCCESS) {
          size = std::min(size, VOSK_PACKET_BUFFER_SIZE);
          // The reference is the row's own frame, so an adapter must get back what it sent itself.
          // A frame that differs is not added to PacketsReceived.
          if (parameters->VerifyReceiveData == 0 ||
              _VoskComparePackets(node, buffers.receive, size, row.packet, row.length,
                                  parameters->PacketVerifyPercentage))
            CountUp(node->Statistics.PacketsReceived);
        }
      } else {
        OxaDebugPrint(kDebugTestFailure, "Expected packet not received.\n");
        last = OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
      }
      if (RealCount(parameters->PacketsToReceive) &&
          Load(node->Statistics.PacketsReceived) >= parameters->PacketsToReceive)
        receive_done = true;
      // Without a real send limit this stays false and the run lasts until stop is set.
      if (RealCount(parameters->PacketsToSend) && Load(node->Statistics.PacketsSent) >= parameters->PacketsToSend)
        transmit_done = true;
    }
  }
  return last;
}
