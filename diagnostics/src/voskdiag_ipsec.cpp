// Security-association offload tests: MAC security, IPsec, IPsec with TSO.
#include "diagnostics/src/voskdiag_ipsec.h"

#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_parse.h"
#include "diagnostics/src/voskpacket_segment.h"
#include "diagnostics/src/voskpacket_util.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char* kSourceFile = "voskdiag_ipsec";
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x900000;
constexpr std::uint32_t kMacSecurityOffload = 0x4000;
constexpr std::uint32_t kIpSecOffload = 0x8000;
// The IPsec bit 0x8000 with 0x2000 added for the segmentation run.
constexpr std::uint32_t kIpSecTsoOffloads = 0xA000;
constexpr std::uint32_t kMacSecurityProcessed = 0x1000;
constexpr std::uint32_t kIpSecRecognised = 0x10000;
constexpr std::uint32_t kTavrothPackets = 100;
constexpr std::uint32_t kIpSecPackets = 1500;
// Length of the integrity value that the adapter writes into a frame. The software does not
// compute it, so the comparisons have to leave these bytes out.
constexpr std::uint32_t kIcvBytes = 16;

// Byte offsets of an association entry, in the order the table holds them.
constexpr std::size_t kEntryKey = 0;
// Each offset is the sum of the fields before it: 16 key bytes, 4 of salt and 16 of address put
// the SPI at 36. The fields are written as raw bytes, so these values must follow the layout of
// OXA_IPSEC_SA_ENTRY.
constexpr std::size_t kEntrySalt = 16;
constexpr std::size_t kEntryIp = 20;
constexpr std::size_t kEntrySpi = 36;
constexpr std::size_t kEntryMode = 40;
constexpr std::size_t kEntryFurther = 44;
constexpr std::size_t kEntryRemove = 52;
constexpr std::size_t kEntryIpv6 = 53;

// Both steps are odd, so different small factors still give different products after the
// multiplication wraps at 32 bits.
constexpr std::uint32_t kKeyStep = 0x9E3779B9;
constexpr std::uint32_t kSaltStep = 0x85EBCA6B;

// The severity is only informational, yet the code is not zero, so callers that compare with
// OXA_SUCCESS treat it as a failure.
OXA_STATUS Failed() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
OXA_STATUS NoSpace() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space"); }

// Copying the bytes avoids alignment and aliasing trouble; the value is stored in the host's byte
// order.
void Put32(std::uint8_t* entry, std::size_t at, std::uint32_t value) { std::memcpy(entry + at, &value, 4); }
std::uint32_t Get32(const std::uint8_t* entry, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, entry + at, 4);
  return value;
}

// The mode of the adapter's current association (0 AH, 1 and 2 ESP).
std::uint32_t CurrentMode(OXA_ADAPTER_HANDLE handle) {
  // Cleared first because the status of the query is dropped: if nothing is filled in, the mode
  // reads as 0, which is AH.
  OXA_IPSEC_SA_ENTRY sa{};
  (void)OxaGetCurrentIpSecSa(handle, reinterpret_cast<std::uint8_t*>(&sa));
  return Get32(reinterpret_cast<const std::uint8_t*>(&sa), kEntryMode);
}

// Wraps the payload search for callers that need the offset alone; the transport protocol and the
// signature it also yields are discarded.
std::uint32_t PayloadOffset(const std::uint8_t* frame, std::uint32_t length) {
  std::uint8_t transport = 0;
  std::uint64_t signature = 0;
  return _VoskFindIpSecPayloadOffset(frame, length, &transport, &signature);
}

// The receive step every test shares: the buffer zeroed, a packet for this
// node received on the current queue from the full capacity. False when none
// came (the caller fails the test).
bool ReceiveOne(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::int32_t* stop, std::uint8_t* buffer,
                std::uint32_t* length, std::uint32_t* flags) {
  // Old bytes are wiped so that a previous frame cannot match by accident. The length is both
  // capacity and result, so it is set to the full size again before each receive.
  std::memset(buffer, 0, VOSK_PACKET_BUFFER_SIZE);
  *length = VOSK_PACKET_BUFFER_SIZE;
  *flags = 0;
  const OXA_STATUS got = _VoskPollForAndReceivePacket(node, parameters, OxaGetCurrentRxQueue(node->AdapterHandle),
                                                      buffer, length, stop, flags);
  // Without a packet the length is forced to 0, so that no caller uses the capacity as a frame
  // length.
  if (got != OXA_SUCCESS) *length = 0;
  return got == OXA_SUCCESS;
}

// An ESP frame passes when it matches from byte 44, or differs only from its
// last 16 bytes on (the integrity value the adapter wrote). The end is that
// of the bytes compared: the adapter may hand the frame up with its FCS.
bool EspMatches(VOSK_ADAPTER_NODE* node, const std::uint8_t* sent, std::uint32_t sent_length,
                const std::uint8_t* received, std::uint32_t received_length, std::uint32_t percentage,
                bool* only_icv) {
  *only_icv = false;
  // On a mismatch the position is read from the node's CorruptedPacket record, so no other
  // comparison on this node may come between this call and the check below.
  if (_VoskComparePackets(node, sent, sent_length, received, received_length, percentage)) return true;
  const std::uint32_t compared = sent_length < received_length ? sent_length : received_length;
  // Testing compared against 16 first keeps the unsigned subtraction from wrapping. With 1000
  // bytes sent and 1004 received, 1000 are compared: a first difference at 984 or later is
  // accepted, one at 983 is not.
  if (node->CorruptedPacket.Stored != 0 && compared >= kIcvBytes &&
      node->CorruptedPacket.BadOffset >= compared - kIcvBytes) {
    *only_icv = true;
    return true;
  }
  return false;
}

// Buffers of a test run, freed together.
struct Buffers {
  std::uint8_t* sent = nullptr;
  std::uint8_t* received = nullptr;
  std::uint8_t* segments = nullptr;
  std::uint32_t* lengths = nullptr;
  OXA_IPSEC_SA_ENTRY* table = nullptr;
  // There is no destructor, so each path that has allocated must call this. Frame buffers and
  // plain memory go back through different routines, and the pointers are nulled afterwards so
  // that none is left dangling.
  void Free() {
    _VoskFreeFrameBuffer(sent, kSourceFile, __LINE__);
    _VoskFreeFrameBuffer(received, kSourceFile, __LINE__);
    if (segments != nullptr) OxaFreeMemory(segments, kSourceFile, __LINE__);
    if (lengths != nullptr) OxaFreeMemory(lengths, kSourceFile, __LINE__);
    if (table != nullptr) OxaFreeMemory(table, kSourceFile, __LINE__);
    *this = {};
  }
};

// Fills the table of count associations and installs it in the adapter (with
// transmit, receive and clear-first on).
void InstallTable(OXA_ADAPTER_HANDLE handle, OXA_IPSEC_SA_ENTRY* table, std::uint32_t count, bool segmentation) {
  // Each entry gets the total count as well, because the address pattern depends on the size of
  // the table.
  for (std::uint32_t j = 0; j < count; ++j) _VoskFillIpSecTestEntry(&table[j], j, count, segmentation);
  OXA_IPSEC_SA_TABLE description{};
  description.Entries = table;
  // The count is narrowed to 16 bits here, so the table must have fewer than 65536 entries.
  description.Word = static_cast<std::uint16_t>(count);
  description.Flags[0] = 1;  // transmit
  description.Flags[1] = 1;  // receive
  description.Flags[2] = 1;  // clear the hardware tables first
  (void)OxaSetIpSecSaTable(handle, &description);
}

// One IPsec frame of the plain test: 0 when it came back recognised and as sent.
OXA_STATUS IpSecPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::int32_t* stop, Buffers& b,
                       std::uint32_t n, std::uint32_t* ah_offset) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)_VosKsetIpSec(node, parameters, n);
  // Read after the association for frame n has been set, because the mode decides which bytes can
  // be compared later.
  const std::uint32_t mode = CurrentMode(handle);
  // The frame is addressed to the node itself, which is how it comes back to the same adapter.
  const std::uint16_t length = _VoskGeneratePacket(node, parameters, node->MacAddress, 0, nullptr, b.sent);
  _VoskDumpPacket(b.sent, length);
  std::uint32_t options = 1;
  // The state is 5 while sending and 6 while receiving, so the two phases can be told apart from
  // outside.
  node->TestState = 5;
  (void)_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), b.sent, length, &options);
  node->TestState = 6;
  std::uint32_t received_length = 0;
  std::uint32_t flags = 0;
  // The send's status is dropped, so a failed transmit shows up here as a packet that did not
  // arrive.
  if (!ReceiveOne(node, parameters, stop, b.received, &received_length, &flags)) {
    OxaDebugPrint(kDebugFailure, "No packet received in Ipsec offload test.\n");
    return Failed();
  }
  _VoskDumpPacket(b.received, received_length);
  // Checked before the contents: a frame the adapter did not recognise as IPsec fails even if its
  // bytes would match.
  if ((flags & kIpSecRecognised) == 0) {
    OxaDebugPrint(kDebugFailure, "IpSec offload failure.\n");
    OxaDebugPrint(kDebugFailure, "Receive Flags %08X\n", flags);
    return Failed();
  }
  OxaDebugPrint(kDebugTest, "IpSec Packet recognized.\n");
  bool matched = false;
  // In AH mode the integrity value lies in a header ahead of the payload. Comparing from the
  // payload offset on leaves out that header, which the adapter has changed.
  if (mode == 0) {
    *ah_offset = PayloadOffset(b.received, received_length);
    matched = _VoskComparePacketsFromOffset(node, b.sent, length, b.received, received_length, *ah_offset);
  } else {
    // In ESP mode the integrity value ends the frame, so the allowance is made at the tail and not
    // at the front.
    bool only_icv = false;
    matched = EspMatches(node, b.sent, length, b.received, received_length, parameters->PacketVerifyPercentage,
                         &only_icv);
    if (only_icv)
      OxaDebugPrint(kDebugTest,
                    "Even though the packet match failed, it was expected and is at the expected location of ICV "
                    "field which is updated by HW and we don't compute the value in SW \n");
  }
  if (!matched) {
    OxaDebugPrint(kDebugFailure, "IpSec offload failure.\n");
    OxaDebugPrint(kDebugFailure, "Receive Flags %d\n", flags);
    return Failed();
  }
  return OXA_SUCCESS;
}

// One IPsec frame of the TSO test: each segment the software expects must
// come back recognised and matching, in order; a frame matching no expected
// segment is skipped.
OXA_STATUS TsoPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::int32_t* stop, Buffers& b,
                     std::uint32_t n) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)_VosKsetIpSec(node, parameters, n);
  const std::uint32_t mode = CurrentMode(handle);
  const std::uint16_t length = _VoskGeneratePacket(node, parameters, node->MacAddress, 0, nullptr, b.sent);
  // Segments the software expects, laid end to end in b.segments with their sizes in b.lengths. If
  // they cannot be prepared the count is 0 and the received frame is compared with the whole sent
  // frame.
  std::uint32_t segment_count = 0;
  if (_VoskPrepareTxOffloadContext(node, b.sent, length, b.segments, b.lengths, &segment_count) != OXA_SUCCESS)
    segment_count = 0;
  std::uint32_t options = 1;
  node->TestState = 5;
  (void)_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), b.sent, length, &options);
  node->TestState = 6;
  // Counts down only on a match, so it also tells which segment is due next.
  std::uint32_t remaining = segment_count;
  // Two things end the loop well or badly: the last expected segment matching, or a failure.
  // Skipped frames do not lower the count, so a segment that stays away ends in a receive that
  // finds nothing.
  for (;;) {
    std::uint32_t received_length = 0;
    std::uint32_t flags = 0;
    if (!ReceiveOne(node, parameters, stop, b.received, &received_length, &flags)) {
      OxaDebugPrint(kDebugFailure, "No packet received in TX checksum offload test.\n");
      return Failed();
    }
    if ((flags & kIpSecRecognised) == 0) {
      OxaDebugPrint(kDebugFailure, "IpSec offload  along with TSo failure.\n");
      OxaDebugPrint(kDebugFailure, "Receive Flags %d\n", flags);
      return Failed();
    }
    const std::uint32_t payload = PayloadOffset(b.received, received_length);
    // Both range checks matter: the first keeps the start of the cleared area inside the buffer,
    // the second keeps its end within the received frame.
    if (mode == 0) {
      // The AH integrity value (16 bytes ending at the payload) is the adapter's.
      if (payload >= kIcvBytes && payload <= received_length)
        std::memset(b.received + payload - kIcvBytes, 0, kIcvBytes);
      if (segment_count > 0) {
        // Index of the segment that is due. With lengths 1514, 1514 and 600 and one remaining, k
        // is 2 and start becomes 3028, where the third segment begins.
        const std::uint32_t k = segment_count - remaining;
        std::uint32_t start = 0;
        for (std::uint32_t i = 0; i < k; ++i) start += b.lengths[i];
        if (!_VoskComparePacketsSampled(node, b.segments + start, b.lengths[k], b.received, received_length,
                                        parameters->PacketVerifyPercentage))
          continue;  // not this segment: the next frame is compared with it
      } else if (!_VoskComparePacketsSampled(node, b.sent, length, b.received, received_length,
                                             parameters->PacketVerifyPercentage)) {
        OxaDebugPrint(kDebugFailure, "IpSec offload along with Tso failure.\n");
        OxaDebugPrint(kDebugFailure, "Receive Flags %d\n", flags);
        return Failed();
      }
    } else {
      // InstallTable gives each association of the segmentation run mode 0, so this branch is
      // taken only if the adapter reports another mode. It compares with the whole sent frame, not
      // with a segment.
      bool only_icv = false;
      if (!EspMatches(node, b.sent, length, b.received, received_length, parameters->PacketVerifyPercentage,
                      &only_icv)) {
        OxaDebugPrint(kDebugFailure, "IpSec offload along with TSo failure.\n");
        OxaDebugPrint(kDebugFailure, "Receive Flags %d\n", flags);
        return Failed();
      }
    }
    // The test for one or fewer also covers a count of 0, where a single good frame is enough and
    // the decrement would wrap.
    if (remaining <= 1) return OXA_SUCCESS;
    --remaining;
  }
}

// Start, table and offloads of both IPsec tests; then the frames.
OXA_STATUS RunIpSec(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* linkSettings,
                    std::int32_t* stop, bool segmentation) {
  // The stop flag is not checked here but passed down to the link wait and the receive polling.
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // A size of 0 means there is nowhere to install associations; the table pointer then stays null
  // and the run ends with the not-enough-space status.
  const std::uint32_t count = OxaGetIpSecSaTableSize(handle);
  // Must be read before the offloads are cleared below, or there would be nothing to restore.
  const std::uint32_t kept = OxaGetEnabledOffloads(handle);
  Buffers b;
  if (count != 0)
    b.table = static_cast<OXA_IPSEC_SA_ENTRY*>(
        OxaAllocateMemory(static_cast<std::uint32_t>(count * sizeof(OXA_IPSEC_SA_ENTRY)), kSourceFile, __LINE__));
  if (b.table != nullptr) std::memset(b.table, 0, count * sizeof(OXA_IPSEC_SA_ENTRY));
  b.sent = _VoskAllocateFrameBuffer(kSourceFile, __LINE__);
  b.received = _VoskAllocateFrameBuffer(kSourceFile, __LINE__);
  if (segmentation) {
    b.segments = static_cast<std::uint8_t*>(OxaAllocateMemory(VOSK_SEGMENT_BUFFER_SIZE, kSourceFile, __LINE__));
    b.lengths = static_cast<std::uint32_t*>(
        OxaAllocateMemory(VOSK_SEGMENT_COUNT_MAXIMUM * sizeof(std::uint32_t), kSourceFile, __LINE__));
  }
  // The segment buffers count only in the segmentation run. A partial allocation is treated like
  // none, and what was obtained is still freed at the end.
  const bool allocated = b.table != nullptr && b.sent != nullptr && b.received != nullptr &&
                         (!segmentation || (b.segments != nullptr && b.lengths != nullptr));
  OXA_STATUS result = OXA_SUCCESS;
  if (!allocated) {
    result = NoSpace();
    if (segmentation) parameters->EnableOffloads = 0;
  } else {
    (void)OxaSetOffloadMode(handle, 0);
    (void)_VoskStartAdapterForTest(node, parameters, linkSettings, true);
    (void)_VoskResetLinkForTest(node, linkSettings);
    (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
    (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
    // Up to here the offloads are off, so start and link set-up run without IPsec. The address has
    // just been read because the frames are sent to it.
    OxaDebugPrint(kDebugTest, segmentation ? "Starting IpSec  and TSO Support in HW test\n"
                                           : "Starting IpSec Support in HW test\n");
    (void)OxaSetTxDescriptorType(handle, 1);
    (void)OxaSetRxDescriptorType(handle, 1);
    // The associations are in the adapter before the offload is switched on, so no frame is
    // processed against an empty table.
    InstallTable(handle, b.table, count, segmentation);
    const std::uint32_t offloads = segmentation ? kIpSecTsoOffloads : kIpSecOffload;
    (void)OxaSetOffloadMode(handle, offloads);
    // The packet routines get their settings through parameters, so the mask is set there to the
    // same value as in the adapter.
    parameters->EnableOffloads = offloads;
    std::uint32_t ah_offset = 0;
    // The first failing frame ends the run with its status. The frame number n is handed on to the
    // step that sets the association.
    for (std::uint32_t n = 0; n < kIpSecPackets && result == OXA_SUCCESS; ++n)
      result = segmentation ? TsoPacket(node, parameters, stop, b, n)
                            : IpSecPacket(node, parameters, stop, b, n, &ah_offset);
    (void)OxaSetOffloadMode(handle, kept);
    parameters->EnableOffloads = kept;
  }
  (void)OxaStopAdapter(handle);
  // Reached on the allocation failure too. The adapter is stopped first, so it is no longer
  // running when the buffers go.
  b.Free();
  return result;
}

}  // namespace

// Builds an entry from its index alone, so the contents are the same on every run and a failure
// can be repeated.
void _VoskFillIpSecTestEntry(OXA_IPSEC_SA_ENTRY* entry, std::uint32_t j, std::uint32_t count, bool segmentation) {
  if (entry == nullptr) return;
  auto* e = reinterpret_cast<std::uint8_t*>(entry);
  // The first 12 address bytes and both flag bytes rest on this clearing; only the last address
  // dword is set below.
  std::memset(e, 0, sizeof *entry);
  // The factors run from 4j + 1 to 4j + 4: entry 0 uses 1 to 4 and entry 1 uses 5 to 8, so no key
  // word shares its factor with another.
  for (std::uint32_t w = 0; w < 4; ++w) Put32(e, kEntryKey + 4 * w, (4 * j + w + 1) * kKeyStep);
  // The factor is one higher in the segmentation run, so the same index gets a different salt in
  // the two tests: entry 0 uses 1 there and 2 here with segmentation.
  Put32(e, kEntrySalt, (j + (segmentation ? 2 : 1)) * kSaltStep);
  // A table of 256 gets a distinct address per entry, 1 to 256. In other sizes the addresses
  // repeat after 128: entry 127 has 128 and entry 128 has 1 again.
  Put32(e, kEntryIp + 12, count == 256 ? j + 1 : j % 128 + 1);
  // Starts at 1 because IPsec reserves SPI 0. It differs for each entry, so associations that
  // share an address can still be told apart.
  Put32(e, kEntrySpi, j + 1);
  // The plain run cycles through the modes: entries 0, 1, 2 and 3 get AH, ESP, ESP and AH. The
  // segmentation run uses AH throughout.
  Put32(e, kEntryMode, segmentation ? 0 : j % 3);
  Put32(e, kEntryFurther, j + 1);
  Put32(e, kEntryFurther + 4, j + 1);
  e[kEntryRemove] = 0;
  e[kEntryIpv6] = 0;
}

// Sends frames to the node itself with the MAC security offload on, and each must return marked as
// processed and unchanged. The adapter's earlier offload mask is put back and the adapter stopped,
// whatever the result.
OXA_STATUS _VoskGenericTestTavroth(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                   VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // A caller that has already prepared the adapter can ask for a plain start, which spares it the
  // full reset.
  if (parameters->DontResetAdapter != 0)
    (void)OxaStartAdapter(handle);
  else
    (void)OxaResetAdapter(handle);
  (void)OxaSetTxDescriptorType(handle, 1);
  (void)OxaSetRxDescriptorType(handle, 1);
  (void)_VoskResetLinkForTest(node, linkSettings);
  (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  (void)OxaSetTransmitUnit(handle, TRUE);
  (void)OxaSetReceiveUnit(handle, TRUE);

  Buffers b;
  b.sent = _VoskAllocateFrameBuffer(kSourceFile, __LINE__);
  b.received = _VoskAllocateFrameBuffer(kSourceFile, __LINE__);
  OxaDebugPrint(kDebugTest, "Starting MacSec Support in HW test\n");
  // Taken before the two mode calls below; the first clears all offloads so that the second leaves
  // MAC security as the only one.
  const std::uint32_t kept = OxaGetEnabledOffloads(handle);
  (void)OxaSetOffloadMode(handle, 0);
  (void)OxaSetOffloadMode(handle, kMacSecurityOffload);
  OXA_STATUS result = OXA_SUCCESS;
  // Sets a status and does not return, so the loop is skipped but the offload restore, the stop
  // and the freeing below still run.
  if (b.sent == nullptr || b.received == nullptr) result = NoSpace();
  for (std::uint32_t n = 0; n < kTavrothPackets && result == OXA_SUCCESS; ++n) {
    const std::uint16_t length = _VoskBuildPacketOfFormat(node, parameters, node->MacAddress, 0, nullptr, b.sent);
    OxaDebugPrint(kDebugTest, "Packet to be Tx'd: \n");
    _VoskDumpPacket(b.sent, length);
    std::uint32_t options = 1;
    node->TestState = 5;
    (void)_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), b.sent, length, &options);
    node->TestState = 6;
    std::uint32_t received_length = 0;
    std::uint32_t flags = 0;
    // The checks go from arrival to the processed flag to the contents, so the log names the
    // earliest stage that went wrong.
    if (!ReceiveOne(node, parameters, stop, b.received, &received_length, &flags)) {
      OxaDebugPrint(kDebugFailure, "No packet received in Tavroth offload test.\n");
      result = Failed();
    } else if ((flags & kMacSecurityProcessed) == 0) {
      if (received_length != 0) {
        OxaDebugPrint(kDebugTest, "Received Packet:\n");
        _VoskDumpPacket(b.received, received_length);
      }
      OxaDebugPrint(kDebugFailure, "Tavroth offload failure.\n");
      OxaDebugPrint(kDebugFailure, "Receive Flags %d\n", flags);
      // The whole frame is compared at 100 percent here, whatever verify percentage the caller's
      // parameters hold; the IPsec tests follow that setting in their ESP comparison.
      result = Failed();
    } else if (!_VoskComparePacketsSampled(node, b.sent, length, b.received, received_length, 100)) {
      OxaDebugPrint(kDebugFailure, "Received Packet:\n");
      _VoskDumpPacket(b.received, received_length);
      OxaDebugPrint(kDebugFailure, "Tavroth offload failure: Packet Match failed.\n");
      OxaDebugPrint(kDebugFailure, "Receive Flags %d\n", flags);
      result = Failed();
    }
  }
  (void)OxaSetOffloadMode(handle, kept);
  (void)OxaStopAdapter(handle);
  b.Free();
  return result;
}

// Plain run: offload mask 0x8000, associations cycling through AH and ESP, and one received frame
// expected for each one sent.
OXA_STATUS _VoskGenericTestIpSec(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  return RunIpSec(node, parameters, linkSettings, stop, false);
}

// Segmentation run: offload mask 0xA000, AH associations only, and the received frames checked
// against segments worked out in software.
OXA_STATUS _VoskGenericTestIpSecWithTso(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                        VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  return RunIpSec(node, parameters, linkSettings, stop, true);
}
