// The VLAN filtering, transmit checksum insertion and Plaxen pool tests, the
// VLAN-id stepping and the VLAN-tag check of received packets, and the
// receive-address set-up for Plaxen pools.
#include "diagnostics/src/voskdiag_vlan.h"

#include <cstring>

#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskdiag_words.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_checksum.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_order.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Tests VLAN filtering and tag stripping, transmit checksum insertion and Plaxen receive queues by
// sending frames and polling for them on the same adapter. The two VLAN tests set up the
// parameters and leave enabled ids to VoskTestLoopback; the disabled-id half and the other tests
// send their own frames from a TestBuffers pair. _VoskGetNextVlanId and
// _VoskValidateReceivedVlanTag bracket a frame: one puts the id into the upper half of the
// transmit flags, the other compares that half with the receive flags. A nonzero DontResetAdapter
// spares the reset at a test's start, and the VLAN tests set it after their own.
constexpr const char* kSourceFile = "voskdiag_vlan";
constexpr std::uint32_t kDebugEntering = 0x10000;
constexpr std::uint32_t kDebugAllocation = 0x800000;
constexpr std::uint64_t kVlanFormat = 0xFFFFFFFFFF190001ull;
constexpr std::uint64_t kVlanPackets = 4096;
// The low half of the transmit flags for a tagged frame; the VLAN id is put into the upper 16 bits
// at the send.
constexpr std::uint32_t kDisabledIdTxFlags = VOSK_TX_FLAGS_DEFAULT | VOSK_TX_FLAG_INSERT_VLAN;
// The capacity the polls are given, which must not exceed what TestBuffers allocates.
constexpr std::uint32_t kTestBufferBytes = 0x4000;
constexpr std::uint32_t kTestStateContinuous = 7;
constexpr std::uint32_t kPlaxenFrames = 256;

constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x900000;
constexpr std::uint64_t kVlanEnabledOnlyFormat = 0xFFFFFFFFFF030001ull;
constexpr std::uint64_t kVlanEnabledOnlyPackets = 10;
constexpr std::uint32_t kDebugStripped = 0x100020;
constexpr std::uint32_t kVlanIdCount = 4096;
constexpr std::uint32_t kLastVlanId = 4094;   // above it the id wraps to 0

OXA_STATUS VlanTagFailure() {
  // Like the validation failure below, this has informational severity, so it is recognised only
  // by comparing with OXA_SUCCESS.
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x7020, "Packet failed validation with VLAN tag");
}

// The adapter's VLAN filter table holds the id (the adapter layer's table query).
bool VlanIdEnabled(VOSK_ADAPTER_NODE* node, std::uint32_t id) {
  return OxaSetVlanFilterTableEntry(node->AdapterHandle, id) != FALSE;
}

// The cycle covers all 4096 ids: 4094 goes to 4095, and 4095 goes back to 0. A starting value
// beyond the range also ends at 0.
std::uint32_t Step(std::uint32_t id) { return id > kLastVlanId ? 0 : id + 1; }

OXA_STATUS PacketFailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
OXA_STATUS NoTransmitResource() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7012, "No transmit resource available");
}

// Buffers the packet tests hand to the generator and the receive calls: the
// generator's full size, so any frame it builds fits.
constexpr std::uint32_t kFrameBufferBytes = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
// The polls are told that kTestBufferBytes fit into the receive buffer, so a smaller allocation
// would let them write past its end.
static_assert(kFrameBufferBytes >= kTestBufferBytes);

// A transmit and receive buffer pair without a destructor: whoever declares it has to call Free on
// each way out. Allocate overwrites the pointers, so a second call needs a Free in between.
struct TestBuffers {
  std::uint8_t* transmit = nullptr;
  std::uint8_t* receive = nullptr;
  // Both allocations are tried, and false means that at least one failed. The other may have
  // succeeded and stays here until Free.
  bool Allocate() {
    transmit = static_cast<std::uint8_t*>(OxaAllocateMemory(kFrameBufferBytes, kSourceFile, __LINE__));
    receive = static_cast<std::uint8_t*>(OxaAllocateMemory(kFrameBufferBytes, kSourceFile, __LINE__));
    if (transmit != nullptr) std::memset(transmit, 0, kFrameBufferBytes);
    if (receive != nullptr) std::memset(receive, 0, kFrameBufferBytes);
    return transmit != nullptr && receive != nullptr;
  }
  // The null checks allow a call after a failed Allocate or without one, and clearing the pointers
  // makes a second call do nothing.
  void Free() {
    if (transmit != nullptr) OxaFreeMemory(transmit, kSourceFile, __LINE__);
    if (receive != nullptr) OxaFreeMemory(receive, kSourceFile, __LINE__);
    transmit = receive = nullptr;
  }
};

// The node's default test link settings without a loopback: what every test
// here leaves the link in.
void ResetLinkToDefault(VOSK_ADAPTER_NODE* node) {
  VOSK_LINK_SETTINGS settings;
  (void)_VoskGetTestLinkSettings(node, &settings);
  // Set after the defaults were fetched, which would otherwise overwrite it.
  settings.LoopbackMode = 0;
  (void)OxaResetLink(node->AdapterHandle, &settings, nullptr);
}

// Link for a test: the test's settings (or the node's loopback), the wait,
// the adapter's address into the node, both units on.
void BringUpForTest(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* link_settings,
                    std::int32_t* stop) {
  // The results of these steps are dropped, so a link that does not come up is seen by the caller
  // only through its traffic. The address read into the node is used later as the frames'
  // destination or as the base of derived ones, so this must run before frames are built.
  OXA_ADAPTER_HANDLE h = node->AdapterHandle;
  (void)_VoskResetLinkForTest(node, link_settings);
  (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
  (void)OxaReadAdapterMacAddress(h, node->MacAddress);
  (void)OxaSetTransmitUnit(h, TRUE);
  (void)OxaSetReceiveUnit(h, TRUE);
}

void UnitsOff(OXA_ADAPTER_HANDLE h) {
  (void)OxaSetTransmitUnit(h, FALSE);
  (void)OxaSetReceiveUnit(h, FALSE);
}

// The disabled-id half of the VLAN test: one frame for every id the filter
// table does not hold, then one poll; anything that arrives got through the
// filter.
OXA_STATUS SendDisabledIds(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                           VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop, TestBuffers* buffers) {
  OXA_ADAPTER_HANDLE h = node->AdapterHandle;
  OxaDebugPrint(kDebugTest, "Running VLAN test with disabled VIDs\n");
  (void)OxaResetAdapter(h);
  (void)_VoskResetLinkForTest(node, link_settings);
  (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
  (void)OxaEnableVlanFiltering(h, TRUE);
  (void)OxaReadAdapterMacAddress(h, node->MacAddress);
  (void)OxaSetTransmitUnit(h, TRUE);
  (void)OxaSetReceiveUnit(h, TRUE);
  if (!buffers->Allocate()) {
    OxaDebugPrint(kDebugAllocation, "Can't allocade buffer for Tx or Rx packet.\n");
    return NoTransmitResource();
  }
  // One frame serves all ids: the tag comes from the transmit flags of each send, so the buffer
  // need not be rebuilt.
  const std::uint16_t length = _VoskGeneratePacket(node, parameters, node->MacAddress, 0, nullptr, buffers->transmit);
  for (std::uint32_t id = 0; id < kVlanIdCount; ++id) {
    if (VlanIdEnabled(node, id)) continue;
    // Id 5 gives 0x00050000 with the default and insert-VLAN flags in the low half.
    std::uint32_t tx_flags = id << 16 | kDisabledIdTxFlags;
    (void)_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(h), buffers->transmit, length, &tx_flags);
  }
  // A single poll follows all the sends, so a failure does not tell which id got through. If the
  // table holds all 4096 ids nothing is sent, and the poll is still expected to come back empty.
  std::uint32_t received = kTestBufferBytes;
  const OXA_STATUS polled =
      _VoskPollForAndReceivePacket(node, parameters, OxaGetCurrentRxQueue(h), buffers->receive, &received, stop, nullptr);
  OXA_STATUS status = OXA_SUCCESS;
  // Only "not received" is a pass. Any other outcome, including a receive that ended in an error,
  // counts as a frame that passed the filter.
  if (polled != VOSK_CODE_EXPECTED_PACKET_NOT_RECEIVED) {
    OxaDebugPrint(kDebugFailure, "Error in VLAN Filtering.  Packet received with a disabled VLAD ID.\n");
    status = PacketFailedValidation();
  }
  UnitsOff(h);
  (void)OxaStopAdapter(h);
  return status;
}

// The packet formats of the checksum passes by tag kind: CTSL2, CTSL3, SIA,
// none.
struct ChecksumPass {
  const char* line;
  std::uint32_t mask_bit;      // offload bit of the pass, kept for later passes
  // Indexed by TagColumn's result, so the last entry is the format without a tag.
  std::uint64_t formats[4];
  // Looked at before udp; with both false the pass checks the TCP checksum.
  bool ipv4_header;            // the IPv4 header checksum (else the L4 one)
  bool udp;
};
constexpr ChecksumPass kChecksumPasses[] = {
    {"Testing IPv4 TX checksum offload.\n", 0,
     {0xFFFFFFFFFF2D0001ull, 0xFFFFFFFFFF2E0001ull, 0xFFFFFFFFFF2F0001ull, 0xFFFFFFFFFF1F0001ull}, true, false},
    {"Testing IPv4/TCP TX checksum offload.\n", 4,
     {0xFFFFFFFFFF130001ull, 0xFFFFFFFFFF140001ull, 0xFFFFFFFFFF150001ull, 0xFFFFFFFFFF060001ull}, false, false},
    {"Testing IPv4/UDP TX checksum offload.\n", 8,
     {0xFFFFFFFFFF300001ull, 0xFFFFFFFFFF320001ull, 0xFFFFFFFFFF330001ull, 0xFFFFFFFFFF080001ull}, false, true},
};
// The order matches columns 0 to 2 of the formats, and the second entry has to stay equal to
// kCtsl3Tag.
constexpr std::uint32_t kTagKinds[] = {0x10000000, 0x20000000, 0x40000000};
constexpr std::uint32_t kCtsl3Tag = 0x20000000;
constexpr std::uint32_t kChecksumErrorFlags = 0x20 | 0x40;

// The tag-kind column of a pass: the IPv4 pass tests the CTSL2 bit and then
// equality with the other two kinds, the L4 passes test the CTSL2 and CTSL3
// bits and then equality with SIA. 3: no tag.
std::uint32_t TagColumn(const ChecksumPass& pass, std::uint32_t offloads) {
  if ((offloads & kTagKinds[0]) != 0) return 0;
  // With offloads of 0x20000001 the IPv4 pass finds no equality and falls through to column 3,
  // while the L4 passes see the bit and take column 1.
  if (pass.ipv4_header ? offloads == kTagKinds[1] : (offloads & kTagKinds[1]) != 0) return 1;
  if (offloads == kTagKinds[2]) return 2;
  return 3;
}

// One pass: PacketsToSend frames whose checksum the adapter fills in, each
// compared with the checksum computed here. 0, or the first failure.
OXA_STATUS RunChecksumPass(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, const ChecksumPass& pass,
                           std::uint32_t* mask, std::int32_t* stop, TestBuffers* buffers) {
  // The mask belongs to the caller and only gains bits, so a tag kind or offload turned on in one
  // pass stays on in the following ones.
  OXA_ADAPTER_HANDLE h = node->AdapterHandle;
  OxaDebugPrint(kDebugTest, "%s", pass.line);
  (void)OxaSetOffloadMode(h, 0);
  const std::uint32_t column = TagColumn(pass, parameters->EnableOffloads);
  parameters->PacketFormat = pass.formats[column];
  *mask |= pass.mask_bit | (column < 3 ? kTagKinds[column] : 0);
  (void)OxaSetOffloadMode(h, *mask);
  node->TestState = kTestStateContinuous;
  // A raised stop flag ends the loop without an error, so an interrupted pass returns success for
  // the frames checked so far; zero packets to send does the same.
  for (std::uint64_t n = 0; n < parameters->PacketsToSend && !vosk_words::Stopped(stop); ++n) {
    const std::uint16_t length =
        _VoskBuildPacketOfFormat(node, parameters, node->MacAddress, 0, nullptr, buffers->transmit);
    // With a CTSL3 tag the frame ends in a trailer that the L4 checksum does not cover, so its
    // length is taken off: 100 bytes with a 16-byte trailer leave 84. A trailer longer than the
    // frame gives 0 instead of wrapping around. If the parameters cannot be read, the zeroed
    // context leaves the length as it is.
    std::uint32_t checksum_length = length;
    if ((*mask & kCtsl3Tag) != 0) {
      std::uint8_t stored[OXA_TX_OFFLOAD_PARAMETERS_SIZE] = {};
      OXA_TX_OFFLOAD_PARAMETERS context{};
      if (OxaGetTxOffloadParameters(h, stored) == OXA_SUCCESS) std::memcpy(&context, stored, sizeof context);
      checksum_length = checksum_length > context.TrailerLength ? checksum_length - context.TrailerLength : 0;
    }
    // The checksum is computed between two byte-order conversions that use the same header count.
    // The frame must go through the second one before it is sent.
    const std::uint32_t count = _VoskGetHeaderCount(node->PacketHeaderStack);
    (void)_VoskConvertPacketByteOrder(node, count, buffers->transmit);
    // Receives the offset of the checksum field from the compute call. The same offset is used
    // below in the sent and in the received frame.
    std::uint16_t at = 0;
    const std::uint16_t expected =
        pass.ipv4_header ? _VoskComputeIpv4HeaderChecksum(node, buffers->transmit, &at)
        : pass.udp       ? _VoskComputeUdpChecksum(node, buffers->transmit, &at, checksum_length, 0)
                         : _VoskComputeTcpChecksum(node, buffers->transmit, &at, VOSK_TCP_CHECKSUM_FULL, checksum_length);
    (void)_VoskConvertPacketHeaderByteOrder(node, count, buffers->transmit);
    // The IPv4 field is cleared before the send, so a correct value in the returned frame cannot
    // be one that was already there. The bounds check keeps the two writes inside the frame.
    if (pass.ipv4_header && at + 2u <= length) {
      buffers->transmit[at] = 0;
      buffers->transmit[at + 1] = 0;
    }
    std::uint32_t tx_flags = VOSK_TX_FLAGS_DEFAULT;
    (void)_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(h), buffers->transmit, length, &tx_flags);
    std::uint32_t received = kTestBufferBytes;
    std::uint32_t rx_flags = 0;
    const OXA_STATUS polled = _VoskPollForAndReceivePacket(node, parameters, OxaGetCurrentRxQueue(h),
                                                           buffers->receive, &received, stop, &rx_flags);
    // A missing frame ends the pass as a validation failure; other receive errors are caught
    // below, where they make the field count as not inside.
    if (polled == VOSK_CODE_EXPECTED_PACKET_NOT_RECEIVED) {
      OxaDebugPrint(kDebugFailure, "No packet received in TX checksum offload test.\n");
      return PacketFailedValidation();
    }
    // The field must lie inside what arrived; a frame too short to hold it
    // cannot carry the checksum.
    const bool inside = polled == OXA_SUCCESS && at + 2u <= received;
    const std::uint8_t high = inside ? buffers->receive[at] : 0;
    const std::uint8_t low = inside ? buffers->receive[at + 1] : 0;
    // The field is compared byte by byte, high byte first: an expected 0x1A2B must arrive as 0x1A
    // and then 0x2B. A matching value still fails if the adapter flagged a checksum error on
    // receive.
    if (!inside || (rx_flags & kChecksumErrorFlags) != 0 || high != (expected >> 8) || low != (expected & 0xFF)) {
      OxaDebugPrint(kDebugFailure, "TX Checksum offload failure.\n");
      OxaDebugPrint(kDebugFailure, "Checksum = 0x%02X%02X.  Expected checksum = 0x%04X.\n", high, low, expected);
      return PacketFailedValidation();
    }
  }
  return OXA_SUCCESS;
}

}  // namespace

// Filtering takes precedence over stripping, and with neither enabled the id and flags stay
// untouched. Otherwise the new id replaces the upper half of the flags: the old flags are masked
// to their low 16 bits first, so the previous id cannot mix with the new one.
OXA_STATUS _VoskGetNextVlanId(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::uint32_t* txFlags,
                              std::uint32_t* vlanId) {
  // A null argument is not an error here: the call reports success and writes nothing.
  if (node == nullptr || parameters == nullptr || txFlags == nullptr || vlanId == nullptr) return OXA_SUCCESS;
  std::uint32_t id = *vlanId;
  if (parameters->VlanFilteringEnabled != 0) {
    bool found = false;
    // The search starts after the current id and takes at most 4096 steps, so the current id
    // itself is tried last. With 5 and 9 in the table, 5 leads to 9, and 9 wraps past 4095 back to
    // 5; with 5 alone the last step returns to 5.
    for (std::uint32_t steps = 0; steps < kVlanIdCount && !found; ++steps) {
      id = Step(id);
      found = VlanIdEnabled(node, id);
    }
    // With an empty filter table the frame is still tagged, with id 0.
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
  // Stays true when filtering is off, so the stripped tag is then checked for any id.
  bool enabled = true;
  if (parameters->VlanFilteringEnabled != 0) {
    enabled = VlanIdEnabled(node, vlanId);
    // For an id the table does not hold, a missing frame is the wanted outcome, so the receive
    // failure is turned into success.
    if (!enabled && status == VOSK_CODE_EXPECTED_PACKET_NOT_RECEIVED) return OXA_SUCCESS;
    if (!enabled && status == OXA_SUCCESS) {
      OxaDebugPrint(kDebugFailure, "Received VLAN packet with disabled VLAN ID\n");
      return VlanTagFailure();
    }
  }
  // A disabled id whose receive ended in some other error keeps that error; there is no tag to
  // compare.
  if (parameters->VlanStrippingEnabled == 0 || !enabled) return status;
  // The whole upper halves are compared, not just the 12 bits of the id. Transmit flags with
  // 0x0009 in the upper half need receive flags with 0x0009 there.
  const std::uint32_t sent = txFlags >> 16;
  const std::uint32_t stripped = rxFlags >> 16;
  if (sent != stripped) {
    OxaDebugPrint(kDebugFailure,
                  "Error in expected VLAN tag in received packet.  Expected = 0x%04X, Received = 0x%04X\n", sent,
                  stripped);
    return VlanTagFailure();
  }
  OxaDebugPrint(kDebugStripped, "Received packet and stripped VLAN tag: 0x%04X\n", stripped);
  // A matching tag does not change the receive status, so an earlier failure is still reported.
  return status;
}

// An enable of 1 sets up addresses and queues and 0 releases them; another value does neither but
// still turns Plaxen on in the last call. Only that last call's status is returned, the earlier
// steps are not reported.
OXA_STATUS _VoskSetupReceiveAddresses(OXA_ADAPTER_HANDLE* handle, const std::uint8_t* base, std::uint32_t count,
                                      std::uint8_t enable) {
  if (handle == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE h = *handle;
  if (enable == 1) {
    // If the adapter has fewer receive addresses than asked for, none are written, but descriptor
    // types and queues are still set up.
    if (count <= OxaGetReceiveAddressCount(h)) {
      std::uint8_t from[6] = {};
      // The base is copied, or the adapter's own address is read when none is given, so the
      // caller's bytes are left alone.
      if (base != nullptr) {
        for (int i = 0; i < 6; ++i) from[i] = base[i];
      } else {
        (void)OxaReadAdapterMacAddress(h, from);
      }
      // Entry 0 is left as it is, so a count of 4 fills entries 1 to 3 and a count of 0 or 1
      // writes nothing.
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
    // Neither more pools than the adapter has nor more than the caller asked for are touched.
    const std::uint32_t limit = pools < count ? pools : count;
    // A nonzero flag spaces the queues by the pool size: with 4 queues per pool, pools 0, 1 and 2
    // select queues 0, 4 and 8. Without it they select 0, 1 and 2. The last queue selected stays
    // the current one.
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
    // Set before the parameters are copied, so the copy handed to VoskTestLoopback carries it as
    // well.
    parameters->DontResetAdapter = 1;
  }
  (void)OxaEnableVlanFiltering(h, TRUE);
  (void)OxaSetTxDescriptorType(h, 0);
  (void)OxaSetRxDescriptorType(h, 0);
  parameters->PacketFormat = kVlanEnabledOnlyFormat;
  parameters->PacketsToSend = kVlanEnabledOnlyPackets;
  // Filtering is on in the adapter but off in the parameters. With these two values
  // _VoskGetNextVlanId steps through consecutive ids without asking the filter table.
  parameters->VlanFilteringEnabled = 0;
  parameters->VlanStrippingEnabled = 1;
  OxaDebugPrint(kDebugTest, "Running VLAN test with enabled VIDs\n");
  // The loopback test works on a copy, so what it changes there does not reach the caller; the
  // values set above do remain.
  VOSK_TXRX_PARAMETERS copy = *parameters;
  const OXA_STATUS status = VoskTestLoopback(node, &copy, nullptr, 0, 0, stop);
  OxaDebugPrint(kDebugTest, "VLAN Loopback function testing enabled VIDs returned %08x\n", status);
  (void)OxaEnableVlanFiltering(h, FALSE);
  return status;
}

OXA_STATUS _VoskGenericTestVlan(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  OxaDebugPrint(kDebugEntering, "Entering: %s\n", "_VoskGenericTestVlan");
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE h = node->AdapterHandle;
  if (parameters->DontResetAdapter == 0) {
    (void)OxaResetAdapter(h);
    parameters->DontResetAdapter = 1;
  }
  (void)OxaSetTxDescriptorType(h, 0);
  (void)OxaSetRxDescriptorType(h, 0);
  parameters->PacketFormat = kVlanFormat;
  (void)OxaEnableVlanFiltering(h, TRUE);
  parameters->PacketsToSend = kVlanPackets;
  // Unlike in the enabled-only test, filtering is also on in the parameters, so _VoskGetNextVlanId
  // picks only ids the filter table holds.
  parameters->VlanFilteringEnabled = 1;
  parameters->VlanStrippingEnabled = 1;
  OxaDebugPrint(kDebugTest, "Running VLAN test with enabled VIDs\n");
  VOSK_TXRX_PARAMETERS copy = *parameters;
  OXA_STATUS status = VoskTestLoopback(node, &copy, nullptr, 0, 0, stop);
  OxaDebugPrint(kDebugTest, "VLAN Loopback function testing enabled VIDs returned %08x\n", status);
  TestBuffers buffers;
  // The disabled-id half runs only after the enabled ids passed, and with the original parameters,
  // not the copy. The buffers it allocates are owned here and freed below, whatever it returns.
  if (status == OXA_SUCCESS) status = SendDisabledIds(node, parameters, linkSettings, stop, &buffers);
  (void)OxaEnableVlanFiltering(h, FALSE);
  ResetLinkToDefault(node);
  buffers.Free();
  return status;
}

OXA_STATUS _VoskGenericTestTxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                             VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE h = node->AdapterHandle;
  (void)OxaSetTxDescriptorType(h, 1);
  (void)OxaSetRxDescriptorType(h, 0);
  if (parameters->DontResetAdapter == 0) (void)OxaResetAdapter(h);
  (void)OxaStartAdapter(h);
  BringUpForTest(node, parameters, linkSettings, stop);
  TestBuffers buffers;
  OXA_STATUS status = OXA_SUCCESS;
  if (!buffers.Allocate()) {
    OxaDebugPrint(kDebugAllocation, "Can't allocate Tx or Rx packet buffer.\n");
    status = NoTransmitResource();
  } else {
    OxaDebugPrint(kDebugTest, "Starting TX checksum offload (checksum insertion) test.\n");
    // Shared by the three passes and growing with them: without a tag it is 1 for the IPv4 pass, 5
    // for TCP and 0xD for UDP.
    std::uint32_t mask = 1;
    for (const ChecksumPass& pass : kChecksumPasses) {
      status = RunChecksumPass(node, parameters, pass, &mask, stop, &buffers);
      // The first failing pass ends the test, and its status is what the caller gets after the
      // clean-up.
      if (status != OXA_SUCCESS) break;
    }
  }
  // The clean-up is reached after a failed allocation as well as after the passes, because the
  // adapter was already started and its link changed.
  UnitsOff(h);
  ResetLinkToDefault(node);
  (void)OxaSetOffloadMode(h, 0);
  (void)OxaStopAdapter(h);
  buffers.Free();
  return status;
}

OXA_STATUS _VoskGenericTestPlaxen(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  OxaDebugPrint(kDebugTest, "Running Plaxen support test\n");
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE h = node->AdapterHandle;
  if (parameters->DontResetAdapter == 0) (void)OxaResetAdapter(h);
  const VOSK_SLOT_TYPE_SetupPlaxenForTest setup = VoskSlot<VOSK_SLOT_SetupPlaxenForTest>(node);
  std::uint32_t addresses = 0, pools = 0, queues = 0, flag = 0;
  // The last argument is 1 to set up and 0 to undo. Without a slot function the test reports "not
  // implemented" and skips both the traffic and the undo.
  OXA_STATUS status = setup != nullptr ? setup(node, &addresses, &pools, &queues, &flag, 1) : OXA_STATUS_NOT_IMPLEMENTED;
  TestBuffers buffers;
  if (status == OXA_SUCCESS) {
    (void)OxaStartAdapter(h);
    BringUpForTest(node, parameters, linkSettings, stop);
    // One record per queue of each pool. A product of 0 allocates nothing and leaves the pointer
    // null.
    const std::uint32_t records = pools * queues;
    auto* states = records != 0 ? static_cast<VOSK_THREAD_STATE*>(OxaAllocateMemory(
                                      records * static_cast<std::uint32_t>(sizeof(VOSK_THREAD_STATE)), kSourceFile, __LINE__))
                                : nullptr;
    if (states != nullptr) {
      std::memset(states, 0, records * sizeof(VOSK_THREAD_STATE));
      // Only the first records, one for each pool, get an address. They fit, because a nonzero
      // product means at least one queue per pool.
      for (std::uint32_t i = 0; i < pools; ++i) (void)OxaDeriveMacAddress(node->MacAddress, i, states[i].MacAddress);
      // The node holds the array from here on, and it is released through the node in the
      // clean-up.
      node->ThreadStates = states;
      node->ThreadStateCount = records;
    }
    // Checked before the allocation result, because zero pools also leave the array null and would
    // be reported as lack of memory. It also keeps zero out of the two remainders in the loop.
    if (addresses == 0 || pools == 0) {
      // Without an address or a pool no frame has a destination or a queue:
      // the test cannot be run, and a test not run does not pass.
      status = _VoskMakeStatus(VOSK_CODE_NOT_SUPPORTED);
    } else if (states == nullptr || !buffers.Allocate()) {
      status = OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space");
    } else {
      for (std::uint32_t i = 0; i < kPlaxenFrames && status == OXA_SUCCESS; ++i) {
        const std::uint32_t b = i % addresses;
        std::uint8_t destination[6] = {};
        (void)OxaDeriveMacAddress(node->MacAddress, b, destination);
        const std::uint16_t length = _VoskGeneratePacket(node, parameters, destination, 0, nullptr, buffers.transmit);
        (void)_VoskSendOnePacket(node, parameters, 0, buffers.transmit, length, nullptr);
        // The queue follows from the address number. With 8 addresses, 4 pools and 2 queues per
        // pool, frame 13 uses address 5, which falls to pool 1: queue 2 when the flag is 1, queue
        // 1 otherwise.
        const std::uint32_t queue = flag == 1 ? (b % pools) * queues : b % pools;
        std::uint32_t received = kTestBufferBytes;
        // Only the expected queue is polled, so a frame delivered to another one counts as
        // missing. The send's result is not looked at, and a failed send shows up here too.
        if (_VoskPollForAndReceivePacket(node, parameters, queue, buffers.receive, &received, stop, nullptr) !=
            OXA_SUCCESS) {
          OxaDebugPrint(kDebugFailure, "Packet was not received or bad packet on expected queue in Plaxen test.\n");
          status = PacketFailedValidation();
        }
      }
      if (status == OXA_SUCCESS) OxaDebugPrint(kDebugTest, "Plaxen support test passed.\n");
    }
    UnitsOff(h);
    (void)OxaStopAdapter(h);
    // Freed only after the units are off and the adapter is stopped. The pointer and count are
    // then cleared so that the node does not keep an address of freed memory.
    if (node->ThreadStates != nullptr) OxaFreeMemory(node->ThreadStates, kSourceFile, __LINE__);
    node->ThreadStates = nullptr;
    node->ThreadStateCount = 0;
    // A failed undo is only printed; the status of the test itself stays as it was.
    if (setup(node, &addresses, &pools, &queues, &flag, 0) != OXA_SUCCESS)
      OxaDebugPrint(kDebugFailure, "Can't reconfigure device after Plaxen test.\n");
  }
  ResetLinkToDefault(node);
  buffers.Free();
  return status;
}
