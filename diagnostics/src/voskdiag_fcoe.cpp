// FCoE transmit and receive test.
#include "diagnostics/src/voskdiag_fcoe.h"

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

namespace {

constexpr const char* kSourceFile = "voskdiag_fcoe";
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x900000;
// Setup and teardown cover queues 0 to 7, but frames are aimed only at 0 to 6, because the target
// is taken modulo kExchangeQueues.
constexpr std::uint32_t kQueues = 8;
constexpr std::uint32_t kExchangeQueues = 7;
constexpr std::uint32_t kFrames = 1000;
constexpr std::uint32_t kWaitMs = 200;
constexpr std::uint32_t kTrailer = 8;
constexpr std::uint16_t kFcoeOffloadFlags = 0x80;
constexpr std::uint64_t kMacType30002 = 0x30002;
constexpr std::uint64_t kMacType30003 = 0x30003;
// Host-order fields of the FCoE record: TYPE and F_CTL, OX_ID, RX_ID.
constexpr std::uint32_t kTypeAndControl = 40;
constexpr std::uint32_t kOriginatorId = 48;
constexpr std::uint32_t kResponderId = 50;
constexpr std::uint32_t kFromResponder = 0x00800000;   // F_CTL bit 23
// The write-back of a receive, as wide as the widest family's.
constexpr std::uint32_t kDescriptorRoom = 32;

OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
// The severity is informational, yet the code still differs from OXA_SUCCESS, so a bad CRC ends
// the frame loops just as a missing packet does.
OXA_STATUS Failed() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
OXA_STATUS NoSpace() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space"); }

enum class Mode { kNone, kLegacy, kDefault };
struct Pass {
  Mode set;            // the mode set before the pass (kNone: none)
  bool legacy;         // the queue number goes into RX_ID in the second direction
};

// The passes of the adapter, by MAC type and revision; returns their count.
std::uint32_t Passes(OXA_ADAPTER_HANDLE handle, Pass* passes) {
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  const std::uint64_t mac = record != nullptr ? record->MacType : 0;
  if (mac == kMacType30003) {
    passes[0] = {Mode::kLegacy, true};
    passes[1] = {Mode::kDefault, false};
    return record->RevisionId != 0 ? 2 : 1;
  }
  passes[0] = {Mode::kNone, mac == kMacType30002};
  return 1;
}

// Shared by all frames of a run. The three frame buffers belong to the test routine, which
// allocates them before the first frame and frees them after the last; every frame overwrites
// them.
struct Run {
  VOSK_ADAPTER_NODE* node;
  VOSK_TXRX_PARAMETERS* parameters;
  std::int32_t* stop;
  std::uint8_t* send;
  std::uint8_t* received;
  std::uint8_t* built;
  std::uint8_t descriptor[kDescriptorRoom];
};

// Frame k of direction d: built, sent without its trailer, looked for on its
// queue and its FC CRC compared.
OXA_STATUS OneFrame(Run& r, std::uint32_t direction, std::uint32_t k, bool legacy) {
  OXA_ADAPTER_HANDLE handle = r.node->AdapterHandle;
  // Frames rotate over the queues: k = 9 goes to queue 2. In 1000 frames, queues 0 to 5 get 143
  // each and queue 6 gets 142.
  const std::uint32_t q = k % kExchangeQueues;
  const std::uint32_t type = direction == 0 ? VOSK_HEADER_FCOE_ALT : VOSK_HEADER_FCOE;
  // The header type sits from bit 16 up, below the 0xFF in bits 24 to 31, so it has to fit in
  // eight bits to stay intact.
  r.parameters->PacketFormat = 0xFF000000ull | std::uint64_t{type} << 16 | 1;
  (void)_VoskClearPacketHeaders(r.node);
  VOSK_PACKET_HEADER* record = _VoskAddPacketHeader(r.node, type);
  if (record != nullptr) {
    record->AppendFcCrc = 0;
    record->AppendFcs = 0;
    std::uint32_t control = _VoskImageGet32(record->Header, kTypeAndControl);
    // Only bit 23 changes; the other TYPE and F_CTL bits keep the values of the header record.
    // Direction 0 looks like a reply from the exchange responder, direction 1 like a frame from
    // the originator.
    control = direction == 0 ? control | kFromResponder : control & ~kFromResponder;
    _VoskImageSet32(record->Header, kTypeAndControl, control);
    // A frame from the responder is matched by the originator's own OX_ID. In the opposite
    // direction the legacy pass expects the queue number in RX_ID, while the default pass keeps
    // using OX_ID.
    const std::uint32_t id_at = direction == 1 && legacy ? kResponderId : kOriginatorId;
    // The number is OR-ed in, so it selects the right queue only if the low three bits of the ID
    // start out clear.
    _VoskImageSet16(record->Header, id_at,
                    static_cast<std::uint16_t>(_VoskImageGet16(record->Header, id_at) | q));
  }
  std::uint32_t fc_crc = 0;
  const std::uint32_t length = _VoskBuildFcoePacket(r.node, r.parameters, &fc_crc, r.built);
  if (OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(handle)) {
    const std::uint16_t flags = kFcoeOffloadFlags;
    // Copied bytewise to the field's offset, which needs no alignment of the parameter block. It
    // is set again for each frame, before the send.
    std::memcpy(adapter->TxOffloadParameters + offsetof(OXA_TX_OFFLOAD_PARAMETERS, Flags), &flags, sizeof flags);
  }
  // The builder's length includes the 8 trailer bytes: 100 built bytes become 92 sent. A length
  // below 8 gives 0 instead of wrapping around.
  const std::uint32_t sent = length >= kTrailer ? length - kTrailer : 0;
  std::memcpy(r.send, r.built, sent);
  // The status of the send is dropped; a frame that did not go out shows up below as one that
  // never arrived.
  std::uint32_t options = 1;
  (void)_VoskSendOnePacket(r.node, r.parameters, OxaGetCurrentTxQueue(handle), r.send, sent, &options);

  const std::uint32_t waiting = _VoskPollForReceiveResources(r.node, q, kWaitMs, r.stop);
  // Stays in force when the poll finds nothing, a receive fails or no waiting frame matches.
  OXA_STATUS result = NotReceived();
  std::uint32_t received_length = 0;
  for (std::uint32_t i = 0; i < waiting; ++i) {
    // Every receive starts from the full capacity.
    received_length = VOSK_PACKET_BUFFER_SIZE;
    std::uint32_t flags = 0;
    if (OxaReceiveDataAndDescriptorOnQueue(handle, q, r.received, &received_length, &flags, r.descriptor) !=
        OXA_SUCCESS)
      break;
    // Twelve bytes hold the destination and source MAC addresses, so shorter frames are skipped
    // before the address check reads them. Frames with other addresses are passed over and the
    // next waiting one is tried.
    if (received_length >= 12 && _VoskCheckPacketAddressesOnQueue(r.node, r.received, r.parameters, q)) {
      result = OXA_SUCCESS;
      break;
    }
  }
  if (result != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFailure,
                  "_VoskGenericTestFcoeTxRxFeatures: No packet received in FCoE Rx Filter Test.\n FCoE Redirector did "
                  "not forward to correct queue, or packet went to wrong queue.\n");
    return result;
  }
  // The CRC as the builder stores it: least significant byte first.
  const std::uint32_t crc = __builtin_bswap32(fc_crc);
  // The CRC is expected directly behind the sent bytes: with 92 sent, at least 96 must come back.
  // A shorter frame fails without its missing bytes being read.
  bool same = received_length >= sent + 4;
  // For fc_crc 0x11223344 the swapped value is 0x44332211, so the bytes compared in order are 11,
  // 22, 33, 44.
  for (std::uint32_t b = 0; same && b < 4; ++b) same = r.received[sent + b] == static_cast<std::uint8_t>(crc >> (8 * b));
  if (same) return OXA_SUCCESS;
  OxaDebugPrint(kDebugFailure, "\n_VoskGenericTestFcoeTxRxFeatures: Fcoe Crc does not match.\n");
  for (std::uint32_t b = 0; b < 4; ++b) {
    // Positions past the received length are logged as 00 rather than showing leftovers of an
    // earlier frame.
    const std::uint8_t got = sent + b < received_length ? r.received[sent + b] : 0;
    OxaDebugPrint(kDebugFailure, "FcCrcExpected[%d]=%02X, RxBuffer[%d+%d]=%02X\n", b,
                  static_cast<std::uint8_t>(crc >> (8 * b)), sent, b, got);
  }
  return Failed();
}

}  // namespace

// Each pass sends 1000 frames in direction 0 and then 1000 in direction 1, so two passes make
// 4000. The first failure ends all loops and becomes the return value; once the parameters are
// accepted, teardown runs on every path.
OXA_STATUS _VoskGenericTestFcoeTxRxFeatures(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                            VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OXA_STATUS result = OXA_SUCCESS;
  node->TestState = 1;
  (void)OxaSetTxDescriptorType(handle, 1);
  (void)OxaSetRxDescriptorType(handle, 0);
  (void)_VoskStartAdapterForTest(node, parameters, linkSettings, true);
  (void)_VoskResetLinkForTest(node, linkSettings);
  (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
  OxaDebugPrint(kDebugTest, "Starting FCoE test\n");
  // Queue 7 is the last one selected here. The frame loop does not depend on that, since its polls
  // and receives name their queue explicitly.
  for (std::uint32_t q = 0; q < kQueues; ++q) (void)OxaSetCurrentRxQueue(handle, q);
  // This is the only setup status that is kept. If filtering cannot be enabled, no pass runs and
  // control falls through to the teardown.
  result = OxaEnableRxFcoeFiltering(handle, TRUE);

  Run r{node, parameters, stop, nullptr, nullptr, nullptr, {}};
  r.send = _VoskAllocateFrameBuffer(kSourceFile, __LINE__);
  r.received = _VoskAllocateFrameBuffer(kSourceFile, __LINE__);
  r.built = _VoskAllocateFrameBuffer(kSourceFile, __LINE__);
  const bool buffers = r.send != nullptr && r.received != nullptr && r.built != nullptr;
  // An earlier filtering failure takes precedence over the memory error.
  if (!buffers && result == OXA_SUCCESS) result = NoSpace();

  const OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(handle);
  // Same MAC type test as in Passes, so an entry with Mode::kNone never reaches the mode switch.
  const bool modes = adapter != nullptr && adapter->MacType == kMacType30003;
  Pass passes[2];
  const std::uint32_t count = Passes(handle, passes);
  for (std::uint32_t p = 0; p < count && result == OXA_SUCCESS; ++p) {
    if (modes) {
      const bool legacy = passes[p].set == Mode::kLegacy;
      (void)OxaSetFcoeMode(handle, legacy ? TRUE : FALSE);
      OxaDebugPrint(kDebugTest, legacy ? "Testing FCoE in LEGACY mode." : "Testing FCoE in default mode.");
    }
    node->TestState = 7;
    for (std::uint32_t d = 0; d < 2 && result == OXA_SUCCESS; ++d)
      for (std::uint32_t k = 0; k < kFrames && result == OXA_SUCCESS; ++k)
        result = OneFrame(r, d, k, passes[p].legacy);
  }

  node->TestState = 0;
  // Starts at 1, so queue 0 is left in place. Each other queue gives back its receive resources
  // before it is disabled.
  for (std::uint32_t q = 1; q < kQueues; ++q) {
    (void)OxaFreeReceiveResourcesPerQueue(handle, q);
    (void)OxaDisableRxQueue(handle, q);
  }
  (void)OxaEnableRxFcoeFiltering(handle, FALSE);
  _VoskFreeFrameBuffer(r.send, kSourceFile, __LINE__);
  _VoskFreeFrameBuffer(r.received, kSourceFile, __LINE__);
  _VoskFreeFrameBuffer(r.built, kSourceFile, __LINE__);
  return result;
}
