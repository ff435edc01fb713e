// The 40G family's packet-level checks and tests: the receive-descriptor
// checks the library's offload tests call (receive checksum, SCTP CRC), the
// wake-up filter test, the transmit FIFO back-pressure test and the family's
// lock-step transmit/receive in bursts of eight packets.
#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "diagnostics/src/voskdiag_words.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_payload.h"
#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_preserve.h"
#include "sdk/oxa/adapters/module5/fjelk_i_queues.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Handed to the allocator and to the matching free together with the line number of the call.
constexpr const char kSource[] = "fjelk_d_packet.cpp";
// The size of every packet buffer allocated here; clearing loops and receive limits depend on it.
constexpr std::uint32_t kBufferBytes = 16 * 1024;
constexpr std::uint32_t kReceiveWaitMs = 200;
// Goes into the Size field before the link settings are requested.
constexpr std::uint32_t kLinkSettingsSize = 36;

// Receive write-back, second quadword.
constexpr std::uint64_t kRxDescriptorDone = 0x1;
// StatusWord builds the quadword these masks apply to, so bit 0 here is the lowest bit of
// descriptor byte 8.
constexpr std::uint64_t kRxEndOfPacket = 0x2;
// Covers bits 24:22 of the quadword. Any one of them marks a checksum error, for the IPv4 and the
// SCTP check alike.
constexpr std::uint64_t kRxChecksumErrors = 0x7ull << 22;  // error-field bits 3-5
// The packet type starts at bit 30 and runs across the 32-bit boundary, which is why the quadword
// is shifted before it is narrowed.
constexpr unsigned kRxPacketTypeShift = 30;
// Decode-table entry: bits 19:18 of the inner protocol.
constexpr std::uint32_t kDecodeInnerProtocol = 0x3u << 18;
// The SCTP checksum of a test frame: Ethernet 14 + IPv4 20 + 8.
constexpr std::uint32_t kSctpChecksumOffset = 42;
// Decides which of the two checks _VoskFjelkVerifySctpCrcOffload makes.
constexpr std::uint32_t kSctpTransmitOffload = 0x200000;

// Wake-up test.
constexpr std::uint32_t kWakeUpFilters = 0xF00FF;
// The only wake-up status bit the test looks at, although more than one filter is enabled.
constexpr std::uint32_t kWakeUpMatched = 0x2;
constexpr std::uint64_t kWakeUpFormat = 0xFF37000E;
constexpr std::uint32_t kWakeUpSettleMs = 400;
constexpr std::uint32_t kWakeUpArmMs = 100;

// FIFO test.
constexpr std::uint32_t kFifoPackets = 256;
constexpr std::uint32_t kFifoPacketSize = 1008;
constexpr std::uint64_t kFifoFormat = 0xFF020000;
constexpr std::uint32_t kFifoPortSelect = 0x88108;
constexpr std::uint32_t kFifoState = 0x8817C;
constexpr std::uint32_t kFifoControl = 0x88180;
// A flag in the port select register. When it is set, the other port's bit is watched even if the
// port number matches.
constexpr std::uint32_t kFifoOtherPortFlag = 0x8;
// This bit and the next are used alike in kFifoState and kFifoControl, so a single choice serves
// both registers.
constexpr std::uint32_t kFifoOwnPortBit = 0x4;
constexpr std::uint32_t kFifoOtherPortBit = 0x1000;
constexpr std::uint32_t kFifoDrainMs = 200;
constexpr std::uint32_t kPhyLoopback = 2;

// Lock-step.
constexpr std::uint32_t kBurst = 8;
// An upper limit on receive attempts for one burst; an attempt that gets no packet ends the loop
// earlier.
constexpr std::uint32_t kLockStepAttempts = 500;
// The limit given to receives into buffers of kBufferBytes, so it must not be larger than that
// size.
constexpr std::uint32_t kReceiveCapacity = VOSK_PACKET_BUFFER_SIZE;

using vosk_words::Add;
using vosk_words::Load;

// Statuses are compared by value in this code, so the severity, facility and number here have to
// match what the library's receive routine returns for the same event.
OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
// The severity is informational, so a caller has to compare with OXA_SUCCESS and not look for the
// error severity alone.
OXA_STATUS FailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
// Only compared against in the lock-step test, where it is treated like a plain validation
// failure.
OXA_STATUS FailedVlanValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x7020,
                     "Packet failed validation with VLAN tag");
}
OXA_STATUS AllocationFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2013, "Resource allocation failed");
}
OXA_STATUS NoLink() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2008, "Adapter has no link"); }
OXA_STATUS WakeUpNotDetected() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8020,
                     "Adapter did not properly detect Wake Up packet via WUS filter.");
}
OXA_STATUS FifoFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8009, "FIFO test failed");
}
OXA_STATUS NoSpace() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space"); }

const char* Text(OXA_STATUS status) {
  // A null description becomes an empty string, because the result goes straight to a %s in the
  // debug output.
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}

std::uint8_t* Allocate(std::int32_t line) {
  return static_cast<std::uint8_t*>(OxaAllocateMemory(kBufferBytes, kSource, line));
}
// Accepts null, so cleanup code can pass every pointer it has, whether or not the allocation
// succeeded.
void Free(std::uint8_t* p, std::int32_t line) {
  if (p != nullptr) OxaFreeMemory(p, kSource, line);
}

// The second quadword of a 16-byte receive write-back.
std::uint64_t StatusWord(const std::uint8_t* descriptor) {
  std::uint64_t word = 0;
  // Bytes 8 to 15 are read as little-endian, highest first, independent of the host's byte order
  // and of alignment. Byte 8 equal to 0x03 with the rest zero gives 0x3: descriptor done and end
  // of packet.
  for (int i = 7; i >= 0; --i) word = word << 8 | descriptor[8 + i];
  return word;
}

// Both 0 and 0xFFFFFFFF stand for no limit, so a count holding either never ends the lock-step
// loop by itself.
bool IsRealCount(std::uint64_t count) { return count != 0 && count != 0xFFFFFFFFu; }

// Only prints; it changes neither the counters nor the result. Counts are narrowed to int for the
// %d format.
void FinishStats(VOSK_ADAPTER_NODE* node, const VOSK_TXRX_PARAMETERS* parameters, OXA_STATUS result) {
  VOSK_NODE_STATISTICS& stats = node->Statistics;
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "_VoskFjelkTransmitAndReceiveLockStep Finish stats:\n");
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "   PacketsSent: %d\n", static_cast<int>(Load(stats.PacketsSent)));
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "   PacketsReceived: %d\n", static_cast<int>(Load(stats.PacketsReceived)));
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "   PacketsToSend: %d\n", static_cast<int>(parameters->PacketsToSend));
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "   Verification Success: %d\n",
                static_cast<int>(Load(stats.VerificationSuccesses)));
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "   Verification Errors: %d\n",
                static_cast<int>(Load(stats.VerificationErrors)));
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "   Returning code 0x%08x - %s\n", result, Text(result));
}

}  // namespace

// Receives one packet together with its descriptor and reports through good whether the hardware
// found its checksum correct. The return value says whether that verdict exists: good is written
// only when OXA_SUCCESS is returned, so a bad checksum is a successful call with good set to 0.
OXA_STATUS _VoskFjelkCheckRxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                            std::int32_t* stop, std::uint8_t* good) {
  if (node == nullptr || parameters == nullptr || good == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // This result stands in two cases: nothing arrives within the wait, or a packet arrives that is
  // too short or does not carry the expected addresses.
  OXA_STATUS result = NotReceived();
  const std::uint32_t queue = OxaGetCurrentRxQueue(handle);
  std::uint8_t* buffer = Allocate(__LINE__);
  if (buffer == nullptr) return NoSpace();
  if (_VoskPollForReceiveResources(node, queue, kReceiveWaitMs, stop) != 0) {
    // The receive is bounded by the buffer, whatever length the device reports.
    std::uint32_t length = kBufferBytes;
    std::uint32_t flags = 0;
    std::uint8_t descriptor[16] = {};
    const OXA_STATUS got =
        OxaReceiveDataAndDescriptorOnQueue(handle, queue, buffer, &length, &flags, descriptor);
    if (got != OXA_SUCCESS) {
      // Twelve bytes are the two Ethernet addresses, so a shorter packet is rejected before the
      // addresses are compared.
      result = got;
    } else if (length >= 12 && _VoskCheckPacketAddressesOnQueue(node, buffer, parameters, queue)) {
      const std::uint64_t status = StatusWord(descriptor);
      if ((status & (kRxDescriptorDone | kRxEndOfPacket)) == 0) {
        OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
        result = FailedValidation();
      } else {
        *good = (status & kRxChecksumErrors) != 0 ? 0 : 1;
        result = OXA_SUCCESS;
      }
    }
  }
  Free(buffer, __LINE__);
  return result;
}

// Judges one received SCTP frame in one of two ways. With transmit offload enabled, the checksum
// the hardware put in the frame must equal expected and the receiver must report no error. Without
// it only the receiver's error bits are judged, and pass says whether an error is wanted. The
// frame has no length argument, so the caller must supply at least 46 bytes: offset 42 plus the 4
// checksum bytes.
OXA_STATUS _VoskFjelkVerifySctpCrcOffload(VOSK_ADAPTER_NODE* node, std::uint8_t* descriptor, std::uint32_t expected,
                                          std::uint8_t* frame, std::uint8_t pass) {
  if (node == nullptr || descriptor == nullptr || frame == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint64_t status = StatusWord(descriptor);
  // The mask keeps the index within 0 to 255.
  const std::uint32_t packet_type = static_cast<std::uint32_t>(status >> kRxPacketTypeShift) & 0xFF;
  // The frame counts as recognised only if the decode table gives its type an inner protocol and
  // both the done and the end-of-packet bits are set. Without these the error bits are not
  // consulted.
  const bool recognised = (fjelk_ptype_table()[packet_type] & kDecodeInnerProtocol) != 0 &&
                          (status & kRxDescriptorDone) != 0 && (status & kRxEndOfPacket) != 0;
  if (!recognised) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "SCTP packet is not recognized.\n");
    return FailedValidation();
  }
  const bool crc_error = (status & kRxChecksumErrors) != 0;
  if (OxaIsOffloadEnabled(node->AdapterHandle, kSctpTransmitOffload)) {
    const std::uint8_t* p = frame + kSctpChecksumOffset;
    // The checksum is read with its first byte highest: bytes 12 34 56 78 give 0x12345678. The
    // caller's expected value has to be in the same order.
    const std::uint32_t checksum = static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                                   static_cast<std::uint32_t>(p[2]) << 8 | p[3];
    OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "\nPacketChecksum in Rx'd buffer = %08X\n", checksum);
    if (!crc_error && checksum == expected) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "SCTP Tx CRC offload passed.\n");
      return OXA_SUCCESS;
    }
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "SCTP CRC offload failed.\n");
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Checksum = %08X.  Expected checksum = %08X.\n", checksum, expected);
    return FailedValidation();
  }
  // In pass 1 the receiver is meant to flag the frame, so a set error bit is the passing outcome.
  // Any other pass value expects the bits to be clear.
  if (pass == 1) {
    if (crc_error) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "TestPass1: SCTP CRC error bit set passed.\n");
      return OXA_SUCCESS;
    }
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "TestPass1: SCTP CRC error bit set failed.\n");
    return FailedValidation();
  }
  if (!crc_error) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "TestPass 0: SCTP CRC error bit not set passed.\n");
    return OXA_SUCCESS;
  }
  OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "TestPass 0: SCTP CRC error bit not set failed.\n");
  return FailedValidation();
}

// Sends one packet with the wake-up filters armed, receives it back and then checks that the
// filter status recorded a match. Each step runs only while result is still OXA_SUCCESS, so the
// first failure is the one returned. The link reset, the frees and the adapter stop at the end run
// after any of these failures.
OXA_STATUS _VoskFjelkTestWakeUpFilters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Running Fjelk Wake Up Filters Test\n");
  VOSK_LINK_SETTINGS defaults;
  // Without settings from the caller the family's defaults are used, with the loopback mode
  // already set on the node. The local structure lives to the end of the function, so pointing at
  // it is valid throughout.
  if (link_settings == nullptr) {
    (void)_VoskFjelkGetDefaultLinkSettings(node, &defaults);
    defaults.LoopbackMode = node->LoopbackMode;
    link_settings = &defaults;
  }
  (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);
  (void)_VoskResetLinkForTest(node, link_settings);

  std::uint8_t* sent = Allocate(__LINE__);
  std::uint8_t* received = Allocate(__LINE__);
  OXA_STATUS result = OXA_SUCCESS;
  if (sent == nullptr || received == nullptr) {
    result = AllocationFailed();
  } else {
    std::memset(received, 0, kBufferBytes);
    // Checked only after both buffers exist, so an allocation failure is not replaced by a link
    // error.
    if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) result = NoLink();
  }
  std::uint16_t length = 0;
  if (result == OXA_SUCCESS) {
    OxaDelayMilliseconds(kWakeUpSettleMs);
    // This changes the caller's parameters, and the new format is still there after the return.
    // The headers that follow are added from TCP outwards to Ethernet.
    parameters->PacketFormat = kWakeUpFormat;
    (void)_VoskClearPacketHeaders(node);
    (void)_VoskAddPacketHeader(node, VOSK_HEADER_TCP);
    (void)_VoskAddPacketHeader(node, VOSK_HEADER_IPV4);
    (void)_VoskAddPacketHeader(node, VOSK_HEADER_PTP);
    (void)_VoskAddPacketHeader(node, VOSK_HEADER_ETHERNET);
    length = _VoskBuildPacket(node, parameters, nullptr, 0, sent);
    // The order matters: filters on, old status cleared, a short wait, and only then the packet.
    // Clearing the status before sending keeps an earlier match from being taken for this one.
    result = OxaSetWakeUpFilters(handle, kWakeUpFilters);
    if (result == OXA_SUCCESS) result = OxaClearWakeUpStatus(handle);
    if (result == OXA_SUCCESS) OxaDelayMilliseconds(kWakeUpArmMs);
  }
  if (result == OXA_SUCCESS) {
    result = _VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), sent, length, nullptr);
    if (result != OXA_SUCCESS) OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "VoskTestWakeUpFilters: Error, packet did not transmit.\n");
  }
  if (result == OXA_SUCCESS) {
    // Passed by address: it holds the room available on entry to the receive routine.
    std::uint32_t received_length = kReceiveCapacity;
    result = _VoskPollForAndReceivePacket(node, parameters, OxaGetCurrentRxQueue(handle), received, &received_length,
                                          stop, nullptr);
    // These comparisons only choose the message; result already holds the status to return.
    if (result == NotReceived()) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "VoskTestWakeUpFilters: Packet was not received.\n");
    } else if (result == FailedValidation()) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "VoskTestWakeUpFilters: Packet validation error.\n");
    } else if (result == OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "VoskTestWakeUpFilters: Test successfully received packet.\n");
      std::uint32_t status = 0;
      result = OxaGetWakeUpStatus(handle, &status);
      // A packet that arrives intact is not enough: bit 1 of the wake-up status must be set too.
      if (result == OXA_SUCCESS && (status & kWakeUpMatched) != 0) {
        OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "VoskTestWakeUpFilters: Filter check for MAG / MC / BC passed!\n");
      } else if (result == OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE,
                      "VoskTestWakeUpFilters: Error, filter check fail for MAG / MC / BC.\n");
        result = WakeUpNotDetected();
      }
    }
  }
  // Works on a copy because link_settings may belong to the caller. The loopback mode is set to 0
  // for this last reset, so the link is not left in the loopback used by the test.
  VOSK_LINK_SETTINGS used = *link_settings;
  used.LoopbackMode = 0;
  (void)_VoskResetLinkForTest(node, &used);
  Free(sent, __LINE__);
  Free(received, __LINE__);
  (void)OxaStopAdapter(handle);
  return result;
}

// Queues 256 descriptors for one packet in PHY loopback and checks that back-pressure was
// signalled and then went away. Link settings and the transmit count are read at the start so that
// they can be put back. Once the transmit resources have been freed, every way out allocates them
// again with the original count.
OXA_STATUS _VoskFjelkTestFifo(VOSK_ADAPTER_NODE* node, std::int32_t* unused) {
  (void)unused;
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  p.PacketsToSend = kFifoPackets;
  p.PacketSize = kFifoPacketSize;
  p.PacketFormat = kFifoFormat;
  p.AcceptBroadcastPackets = 1;
  // Together with IgnoreLinkStatus this keeps the start-up from depending on a link partner or on
  // every packet coming back.
  p.ContinueOnMissingPacket = 1;
  p.ClearStatsCounts = 1;
  p.IgnoreLinkStatus = 1;
  p.DontResetAdapter = 0;
  p.DontStartAdapter = 0;
  std::uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Read before the resources are freed, since the test replaces them with 256 and later needs
  // this count to restore them.
  const std::uint32_t queue_count = OxaGetTxQueueCount(handle);
  VOSK_LINK_SETTINGS saved;
  std::memset(&saved, 0, sizeof saved);
  saved.Size = kLinkSettingsSize;
  (void)OxaGetLinkSettings(handle, &saved);
  // Only this copy is altered, to PHY loopback without flow control; saved stays as read and is
  // applied again at the end.
  VOSK_LINK_SETTINGS test = saved;
  test.LoopbackMode = kPhyLoopback;
  test.FlowControl = 0;

  const FJELK_HW* hw = _OxaFjelkHw(handle);
  std::uint32_t port = 0;
  // Comes before any change to the adapter, so this exit has nothing to restore.
  if (hw == nullptr || _OxaFjelkGetPfPortNumber(handle, hw->pf_id, &port, nullptr, 0) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_PASS_FAILURE, "Can't start adapter for the tests.\n");
    return FifoFailed();
  }
  std::uint32_t select = 0;
  (void)OxaReadMacRegister32(handle, kFifoPortSelect, &select);
  // Picks the bit to watch. On port 1 a select value of 0x1 gives 0x4, while 0x2 names a different
  // port and 0x9 has the flag set, so both give 0x1000.
  const std::uint32_t watched =
      ((select & 0x3) != port || (select & kFifoOtherPortFlag) != 0) ? kFifoOtherPortBit : kFifoOwnPortBit;

  (void)OxaFreeTransmitResources(handle);
  // One descriptor for each packet of the burst. If this fails, the original count is allocated
  // again before leaving.
  if (OxaAllocateTransmitResources(handle, kFifoPackets, nullptr) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_PASS_FAILURE, "Can't allocate transmit resources.\n");
    (void)OxaAllocateTransmitResources(handle, queue_count, nullptr);
    return FifoFailed();
  }
  bool passed = false;
  // Declared outside the branch so that the shared cleanup can free it; it stays null if the
  // adapter does not start.
  std::uint8_t* packet = nullptr;
  if (_VoskStartAdapterForTest(node, &p, &test, true) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_PASS_FAILURE, "Can't start adapter for the tests.\n");
  } else {
    std::uint32_t state = 0;
    (void)OxaReadMacRegister32(handle, kFifoState, &state);
    // The level of the watched bit before any traffic, which the bit must have returned to after
    // the burst.
    const std::uint32_t baseline = state & watched;
    packet = Allocate(__LINE__);
    (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
    // A failed allocation gives length 0, which the next check turns into a load failure without
    // passing a null packet on.
    const std::uint16_t length =
        packet != nullptr ? _VoskGeneratePacket(node, &p, broadcast, 0, nullptr, packet) : 0;
    const std::uint32_t queue = OxaGetCurrentTxQueue(handle);
    // One packet, put behind 256 descriptors.
    std::uint32_t loaded = kFifoPackets;
    if (packet == nullptr || length == 0 ||
        OxaLoadPackets(handle, queue, packet, length, length, &loaded) != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_PASS_FAILURE, "ERROR - Can't load packets.\n");
    } else {
      (void)OxaWriteMacRegister32(handle, kFifoControl, watched);
      // The watched bit is written to kFifoControl just before the burst, so that the value read
      // back afterwards tells about this burst.
      std::uint32_t count = kFifoPackets;
      (void)_OxaFjelkTransmitPackets(handle, queue, nullptr, 0, 0, &count);
      // Gives the queue time to empty. Reading sooner could still find back-pressure active and
      // fail the second check.
      OxaDelayMilliseconds(kFifoDrainMs);
      std::uint32_t control = 0;
      (void)OxaReadMacRegister32(handle, kFifoControl, &control);
      (void)OxaReadMacRegister32(handle, kFifoState, &state);
      // Two separate conditions: the control register must show that the signal occurred, and the
      // state bit must be back at its baseline. With 0x4 watched and a baseline of 0, control
      // needs 0x4 set and state needs it clear.
      if ((control & watched) == 0) {
        OxaDebugPrint(FJELK_DIAG_DEBUG_PASS_FAILURE, "MAC did't get backpressure signal.\n");
      } else if ((state & watched) != baseline) {
        OxaDebugPrint(FJELK_DIAG_DEBUG_PASS_FAILURE, "Backpressure signal didn't switch to inactive.\n");
      } else {
        passed = true;
      }
    }
  }
  // From here on the cleanup is common to a failed start, a failed load and a finished test. The
  // link goes back to its saved settings before the transmit resources are exchanged.
  OxaDebugPrint(FJELK_DIAG_DEBUG_PASS_FAILURE, passed ? "FIFO test succeeded.\n" : "FIFO test failed.\n");
  (void)_VoskResetLinkForTest(node, &saved);
  Free(packet, __LINE__);
  (void)OxaFreeTransmitResources(handle);
  (void)OxaAllocateTransmitResources(handle, queue_count, nullptr);
  (void)OxaStopAdapter(handle);
  return passed ? OXA_SUCCESS : FifoFailed();
}

// Each round sends eight packets, receives what comes back, compares it by position and then
// checks the counts and the stop flag. It runs until both limits are reached, until stop is
// raised, or until an error the parameters do not tolerate. After the buffers are allocated, all
// paths go through the frees and FinishStats at the end.
OXA_STATUS _VoskFjelkTestTransmitAndReceiveLockStep(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                                    std::uint8_t* destination, std::uint16_t length,
                                                    std::uint64_t payload, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Invalid adapter node so test cannot be run\n");
    return OXA_INVALID_PARAMETER;
  }
  // Handed over before any buffer is allocated or the node's state is changed, so the other
  // routine starts fresh.
  if (_VoskIsVerifyOffloadEnabled(node, parameters)) {
    return _VoskGenericTestTransmitAndReceiveLockStepWithTxOffload(node, parameters, destination, length, payload,
                                                                   stop);
  }
  _VoskDumpTxrxParameters(parameters);
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Entering _VoskFjelkTestTransmitAndReceiveLockStep\n");
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "This routine performs tx/rx in lock-step. This means\n");
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "we TX one packet, poll for write-back to show packet is transmitted,\n");
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "we poll hardware for a packet to receive, and we receive the packet\n");
  if (parameters->VerifyReceiveData != 0) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Then we byte compare the sent to the received packet.\n");
  }
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Quitting because no valid link or loopback state.\n");
    return NoLink();
  }
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  VOSK_NODE_STATISTICS& stats = node->Statistics;
  node->TestState = 7;
  // Without a real receive limit this side counts as done from the start, and only the transmit
  // count can end the loop.
  bool receive_done = !IsRealCount(parameters->PacketsToReceive);
  std::uint8_t* sent[kBurst] = {};
  std::uint8_t* received[kBurst] = {};
  bool buffers = true;
  // The loop goes on after a failed allocation, leaving null in that place; the cleanup accepts
  // null, so the rest is still freed.
  for (std::uint32_t i = 0; i < kBurst; ++i) {
    sent[i] = Allocate(__LINE__);
    received[i] = Allocate(__LINE__);
    buffers = buffers && sent[i] != nullptr && received[i] != nullptr;
  }
  OXA_STATUS result = buffers ? OXA_SUCCESS : AllocationFailed();
  std::uint32_t sent_length[kBurst] = {};
  std::uint16_t burst_length = 0;
  std::uint32_t tx_flags = VOSK_TX_FLAGS_DEFAULT;
  std::uint32_t vlan_id = 0;
  std::uint32_t packet_number = 0;
  std::uint32_t flow_number = 0;
  bool built = false;
  // The payload address arrives as a 64-bit integer and is narrowed to pointer size before the
  // cast.
  const auto* data = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(payload));

  // Being stopped is not an error: result keeps OXA_SUCCESS unless a round has already failed.
  while (buffers && !vosk_words::Stopped(stop)) {
    _VoskDetermineAndRunTxRxCallback(node);
    // The first round always builds the packets. Later rounds reuse them unless random data,
    // random sizes or offloads ask for new ones.
    if (!built || parameters->GenerateRandomPacketData != 0 || parameters->GenerateRandomPacketSize != 0 ||
        parameters->GenerateRandomPayloadData != 0 || parameters->EnableOffloads != 0) {
      for (std::uint32_t i = 0; i < kBurst; ++i) {
        (void)_VosKsetIpSec(node, parameters, packet_number++);
        (void)_VoskGenerateFlowPacket(node, parameters, flow_number++);
        burst_length = _VoskGeneratePacket(node, parameters, destination, length, data, sent[i]);
      }
      built = true;
    }
    (void)_VoskGetNextVlanId(node, parameters, &tx_flags, &vlan_id);
    _VoskSelectTestQueues(node, parameters, true);
    // Read after the queues are selected, since the selection may change from one burst to the
    // next.
    const std::uint32_t tx_queue = OxaGetCurrentTxQueue(handle);
    OXA_STATUS sent_status = OXA_SUCCESS;
    for (std::uint32_t i = 0; i < kBurst; ++i) {
      sent_length[i] = burst_length;
      sent_status = _VoskSendOnePacket(node, parameters, tx_queue, sent[i], burst_length, &tx_flags);
    }
    if (sent_status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "OxaTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                    static_cast<int>(tx_queue), sent_status, Text(sent_status));
      result = sent_status;
      break;
    }
    // Clearing keeps packets left from the previous burst from matching by chance, as reused
    // packets have the same content every round.
    for (std::uint32_t i = 0; i < kBurst; ++i) std::memset(received[i], 0, kBufferBytes);
    OXA_STATUS status = OXA_SUCCESS;
    // An attempt whose packets do not match leaves status at OXA_SUCCESS, so the loop tries again
    // in case foreign traffic arrived first. An attempt that receives nothing sets a failure
    // status and thereby ends the loop.
    for (std::uint32_t attempt = 0; attempt < kLockStepAttempts && status == OXA_SUCCESS; ++attempt) {
      const std::uint32_t rx_queue = OxaGetCurrentRxQueue(handle);
      std::uint32_t received_length[kBurst] = {};
      std::uint32_t got = 0;
      // Takes up to eight packets and stops at the first timeout or receive error. Only the first
      // got entries hold data, so the comparison below goes no further than that.
      for (std::uint32_t i = 0; i < kBurst; ++i) {
        if (_VoskPollForReceiveResources(node, rx_queue, kReceiveWaitMs, stop) == 0) break;
        // Set again for each packet, because the receive call replaces it with the length of the
        // packet.
        received_length[i] = kReceiveCapacity;
        if (OxaReceiveDataOnQueue(handle, rx_queue, received[i], &received_length[i], nullptr) != OXA_SUCCESS) break;
        // A length the device reports past the buffer is cut to it.
        if (received_length[i] > kReceiveCapacity) received_length[i] = kReceiveCapacity;
        Add(stats.PacketsReceived, 1);
        ++got;
      }
      if (got == 0) {
        OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "RxResources = 0, timed out retry %d of %d\n",
                      static_cast<int>(attempt), static_cast<int>(kLockStepAttempts));
        // Nothing on the first attempt means the burst is missing. On a later attempt packets did
        // arrive before but did not match, so the outcome is a validation failure instead.
        if (attempt == 0) {
          OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS,
                        "Expected packet is not received. No data corruption occurred, but packet is missing\n");
          status = NotReceived();
          break;
        }
        OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Incrementing packet validation error count\n");
        Add(stats.VerificationErrors, 1);
        status = FailedValidation();
        if (parameters->ContinueAfterVerifyError == 0) break;
        // Does not lead to another attempt: status is no longer OXA_SUCCESS, so the loop condition
        // ends it here.
        continue;
      }
      bool all_good = true;
      if (parameters->VerifyReceiveData != 0) {
        // Packet i is compared with sent packet i, so the burst has to come back in order. The
        // first mismatch ends the comparison.
        for (std::uint32_t i = 0; i < got; ++i) {
          if (_VoskComparePackets(node, received[i], received_length[i], sent[i], sent_length[i],
                                  parameters->PacketVerifyPercentage)) {
            continue;
          }
          all_good = false;
          Add(stats.VerificationErrors, -1);
          OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Corrupted packet #%d or it wasnt ours we sent, MyPacket = %d\n",
                        static_cast<int>(Load(stats.PacketsReceived)), static_cast<int>(i));
          OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "The packet may have arrived from an external source.\n");
          OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "We'll attempt to receive again to see if other packets are pending.\n");
          OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Status = %x.\n", status);
          break;
        }
      }
      // With verification off all_good stays true, so the first attempt that receives anything
      // completes the round.
      if (all_good) break;
    }
    if (status == NotReceived()) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Expected packet not received, total rx packets so far: %d\n",
                    static_cast<int>(Load(stats.PacketsReceived)));
      // A tolerated loss leaves result alone, so a run with missing packets can still return
      // OXA_SUCCESS.
      if (parameters->ContinueOnMissingPacket == 0) {
        result = status;
        break;
      }
    } else if (status == FailedValidation() || status == FailedVlanValidation()) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Breaking due to corrupted packet\n");
      // Works the same way for corrupted packets: result is set only when the parameters say to
      // stop.
      if (parameters->ContinueAfterVerifyError == 0) {
        result = status;
        break;
      }
    }
    // Tested once per burst, so the count may pass the limit: with 20 to receive and full bursts
    // it goes 8, 16, 24 and is done at 24.
    if (!receive_done && Load(stats.PacketsReceived) >= parameters->PacketsToReceive) {
      receive_done = true;
      OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "RxDone - PacketsSent = %d/%d\n",
                    static_cast<int>(Load(stats.PacketsReceived)), static_cast<int>(parameters->PacketsToReceive));
    }
    // Without a real send limit this is false in every round, so the loop then ends only through
    // stop or an error.
    const bool transmit_done = IsRealCount(parameters->PacketsToSend) &&
                               Load(stats.PacketsSent) >= parameters->PacketsToSend;
    if (transmit_done && receive_done) break;
  }
  // Reached with some or all pointers null when an allocation failed, which Free allows.
  for (std::uint32_t i = 0; i < kBurst; ++i) {
    Free(sent[i], __LINE__);
    Free(received[i], __LINE__);
  }
  FinishStats(node, parameters, result);
  return result;
}
