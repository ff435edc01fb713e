// The 10G family's offload and packet-type checks: the NFS packet-type test,
// the receive IPv4 checksum check and the SCTP CRC check the library's
// offload tests call per packet, and the FCoE transmit CRC test. Every read
// of a received frame or descriptor stays inside what was received.
#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_tags.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_type.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char kOffloadSource[] = "varn_d_offload.cpp";
// One size, 16384 bytes, serves as allocation size, receive capacity and upper bound on a received
// length. Changing it affects the FCoE limits below: 16380 bytes of data plus the 4 CRC bytes fill
// it exactly.
constexpr std::uint32_t kOffloadBufferBytes = 0x4000;
constexpr std::uint32_t kOffloadReceiveWaitMs = 200;
// The adapter layer may copy a write-back wider than the 16 bytes read here.
constexpr std::uint32_t kOffloadDescriptorRoom = 32;

// Receive write-back as the checks read it.
constexpr std::uint32_t kOffloadNfsType = 1u << 11;          // word 0
constexpr std::uint32_t kOffloadSctpType = 1u << 10;         // word 0
// The error bit beside this one is meaningful only while this bit is set, so the SCTP check tests
// this one first.
constexpr std::uint32_t kOffloadL4Checked = 1u << 5;         // word 2
constexpr std::uint32_t kOffloadL4Error = 1u << 30;          // word 2
constexpr std::uint8_t kOffloadIpv4Checked = 0x40;           // byte 12 (status)
constexpr std::uint8_t kOffloadIpv4Error = 0x80;             // byte 13 (errors)
constexpr std::uint32_t kOffloadWritebackLengthByte = 12;    // advanced form: bytes 12-13

// NFS test: the packet-type filter register and its NFS setting (bits 9:8 = 10).
constexpr std::uint32_t kOffloadPacketTypeFilter = 0x5008;
constexpr std::uint32_t kOffloadNfsFilterMask = 0x300;
// Only bits 9:8 of the filter are replaced: a register holding 0x130 becomes 0x230.
constexpr std::uint32_t kOffloadNfsFilterOn = 0x200;
// This and the next format differ only in bits 23:16, the place where the FCoE test puts its
// header type, so the two NFS phases send frames that differ by that type.
constexpr std::uint64_t kOffloadNfsFormat = 0xFF280001;
constexpr std::uint64_t kOffloadOtherFormat = 0xFF030001;
// This count is for each phase, so a run without failures sends 40000 frames.
constexpr std::uint32_t kOffloadNfsPackets = 20000;

// FCoE test.
constexpr std::uint32_t kOffloadFcoeHeaderTypes[] = {VOSK_HEADER_FCOE_ALT, VOSK_HEADER_FCOE};
constexpr std::uint32_t kOffloadFcoePackets = 1000;
constexpr std::uint16_t kOffloadFcoeCrcOffloadFlags = 0x80;
// These last bytes of the built frame are cut off before sending. A built length of 2000 gives
// 1992 bytes of data, and the inserted CRC is then looked for at offsets 1992 to 1995 of the
// received frame.
constexpr std::uint32_t kOffloadFcoeTrailer = 8;
constexpr std::uint32_t kOffloadFcoeQueue = 0;
constexpr std::uint32_t kOffloadFcoeMaximumData = 16385;
constexpr std::uint16_t kOffloadFcoeMaximumData16 = 16381;

// SCTP check.
constexpr std::uint32_t kOffloadSctpTransmitOffload = 0x200000;
constexpr std::uint32_t kOffloadCtsl2Offload = 0x10000000;
constexpr std::uint32_t kOffloadSiaOffload = 0x40000000;
constexpr std::uint32_t kOffloadEthernetHeader = 14;
// Counts 20 bytes of IPv4 header without options and the 8 bytes that come before the checksum in
// the SCTP common header.
constexpr std::uint32_t kOffloadSctpChecksumBehindIp = 28;
constexpr std::uint64_t kOffloadVirtualFunctionsFrom = 0x30064;

// The receive helper's failure status. The IPv4 check passes it on, while the NFS and FCoE tests
// replace it with their validation failure.
OXA_STATUS OffloadNotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
OXA_STATUS OffloadFailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
OXA_STATUS OffloadNoSpace() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space"); }

// The caller passes its own __LINE__, so the allocation is recorded against the place that asked
// for it. The result can be null, and each caller tests for that.
std::uint8_t* OffloadAllocate(std::int32_t line) {
  return static_cast<std::uint8_t*>(OxaAllocateMemory(kOffloadBufferBytes, kOffloadSource, line));
}
// Accepting null lets the tests run the same cleanup when only some of their buffers were
// allocated.
void OffloadFree(std::uint8_t* p, std::int32_t line) {
  if (p != nullptr) OxaFreeMemory(p, kOffloadSource, line);
}

// Copies the bytes, so the descriptor needs no particular alignment. Index 2 covers bytes 8 to 11,
// taken in the host's byte order.
std::uint32_t OffloadWord(const std::uint8_t* d, unsigned index) {
  std::uint32_t w = 0;
  std::memcpy(&w, d + 4 * index, sizeof w);
  return w;
}

// The first byte is the most significant: bytes 12 34 56 78 give 0x12345678 whatever the host's
// byte order.
std::uint32_t OffloadBig32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Waits for packets on the queue and receives them (each from the buffer's
// full capacity) until one is addressed to the node: 0 with *length the
// received length, else 0xC86B7014. each_packet (may be null) runs per receive.
template <typename EachPacket>
OXA_STATUS OffloadReceiveOwnPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::uint32_t queue,
                            std::int32_t* stop, std::uint8_t* buffer, std::uint8_t* descriptor,
                            std::uint32_t* length, EachPacket each_packet) {
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // The queue is polled once and the loop takes at most the number reported, so with none ready it
  // falls straight through to the not-received status.
  const std::uint32_t waiting = _VoskPollForReceiveResources(node, queue, kOffloadReceiveWaitMs, stop);
  for (std::uint32_t i = 0; i < waiting; ++i) {
    *length = kOffloadBufferBytes;
    std::uint32_t flags = 0;
    // Cleared before each receive, so that type or status bits from an earlier frame cannot be
    // read as belonging to this one.
    std::memset(descriptor, 0, kOffloadDescriptorRoom);
    // A failed receive ends the search even if more packets were reported waiting.
    if (OxaReceiveDataAndDescriptorOnQueue(handle, queue, buffer, length, &flags, descriptor) != OXA_SUCCESS) break;
    // Runs before the address check, so it also sees frames that turn out to be for someone else.
    each_packet();
    // Callers compare offsets with this length before they index the buffer, so it must not exceed
    // the buffer's size.
    if (*length > kOffloadBufferBytes) *length = kOffloadBufferBytes;
    // Twelve bytes hold the destination and source MAC addresses. A shorter frame is passed over,
    // as is one that is not ours.
    if (*length >= 12 && _VoskCheckPacketAddressesOnQueue(node, buffer, parameters, queue)) return OXA_SUCCESS;
  }
  return OffloadNotReceived();
}

}  // namespace

// Sends frames to itself in two phases and reads the packet-type bit from each receive descriptor:
// NFS frames must set it, and other frames must leave it clear. The first failure ends both loops
// through result, and control still reaches the cleanup that frees the buffers and stops the
// adapter.
OXA_STATUS _VoskVarnTestNfs(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                            VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  if (parameters->DontResetAdapter == 0) (void)OxaResetAdapter(handle);
  (void)OxaSetRxDescriptorType(handle, 1);
  // The receive queue is chosen once for the whole test, while the transmit queue is looked up
  // again for each frame.
  const std::uint32_t queue = OxaGetCurrentRxQueue(handle);
  (void)OxaStartAdapter(handle);
  (void)_VoskResetLinkForTest(node, link_settings);
  (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  std::uint32_t filter = 0;
  (void)OxaReadMacRegister32(handle, kOffloadPacketTypeFilter, &filter);
  (void)OxaWriteMacRegister32(handle, kOffloadPacketTypeFilter, (filter & ~kOffloadNfsFilterMask) | kOffloadNfsFilterOn);
  (void)OxaSetTransmitUnit(handle, TRUE);
  (void)OxaSetReceiveUnit(handle, TRUE);

  OXA_STATUS result = OXA_SUCCESS;
  std::uint8_t* packet = OffloadAllocate(__LINE__);
  std::uint8_t* received = OffloadAllocate(__LINE__);
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Starting NFS packet type identification test.\n");
  // Recorded rather than returned, because the adapter is already running: the loops are skipped
  // and the shutdown at the end still takes place.
  if (packet == nullptr || received == nullptr) result = OffloadNoSpace();
  std::uint8_t descriptor[kOffloadDescriptorRoom] = {};
  for (std::uint32_t phase = 0; phase < 2 && result == OXA_SUCCESS; ++phase) {
    // The second phase is the negative case; without it, a device that set the bit on each frame
    // would pass.
    parameters->PacketFormat = phase == 0 ? kOffloadNfsFormat : kOffloadOtherFormat;
    for (std::uint32_t n = 0; n < kOffloadNfsPackets && result == OXA_SUCCESS; ++n) {
      const std::uint16_t length = _VoskGeneratePacket(node, parameters, node->MacAddress, 0, nullptr, packet);
      (void)_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), packet, length, nullptr);
      // Wiped for each frame so that what an earlier one left behind cannot pass the address check
      // in place of a new arrival.
      std::memset(received, 0, kOffloadBufferBytes);
      std::uint32_t received_length = 0;
      if (OffloadReceiveOwnPacket(node, parameters, queue, stop, received, descriptor, &received_length, [] {}) !=
          OXA_SUCCESS) {
        OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "No packet received in NFS test.\n");
        result = OffloadFailedValidation();
        break;
      }
      const bool nfs = (OffloadWord(descriptor, 0) & kOffloadNfsType) != 0;
      if (phase == 0 && !nfs) {
        OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "NFS packet did not set NFS packet type bit correctly.\n");
        result = OffloadFailedValidation();
      } else if (phase == 1 && nfs) {
        OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Non-NFS packet set NFS packet type bit incorrectly.\n");
        result = OffloadFailedValidation();
      } else {
        OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS,
                      "NFS Bit was set correctly, or NFS Bit was not on during negative test case.\n");
      }
    }
  }
  OffloadFree(packet, __LINE__);
  OffloadFree(received, __LINE__);
  (void)OxaSetTransmitUnit(handle, FALSE);
  (void)OxaSetReceiveUnit(handle, FALSE);
  (void)OxaStopAdapter(handle);
  return result;
}

// Gives two answers. The status tells whether a frame for this node arrived and the hardware
// checked its IPv4 checksum; *good tells whether that checksum was right. A wrong checksum
// therefore still returns OXA_SUCCESS, and on other results *good is left untouched, so the caller
// must look at the status first.
OXA_STATUS _VoskVarnCheckRxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                           std::int32_t* stop, std::uint8_t* good) {
  if (node == nullptr || parameters == nullptr || good == nullptr) return OXA_INVALID_PARAMETER;
  std::uint8_t* buffer = OffloadAllocate(__LINE__);
  if (buffer == nullptr) return OffloadNotReceived();
  std::memset(buffer, 0, kOffloadBufferBytes);
  std::uint8_t descriptor[kOffloadDescriptorRoom] = {};
  std::uint32_t length = 0;
  OXA_STATUS result = OffloadReceiveOwnPacket(node, parameters, OxaGetCurrentRxQueue(node->AdapterHandle), stop, buffer,
                                       descriptor, &length, [] {});
  if (result == OXA_SUCCESS) {
    // Status is read from byte 12 and errors from byte 13. With 0x40 and 0x80 there, the checksum
    // was checked and found wrong, so the call succeeds and *good becomes 0.
    if ((descriptor[12] & kOffloadIpv4Checked) == 0) {
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
      result = OffloadFailedValidation();
    } else {
      *good = (descriptor[13] & kOffloadIpv4Error) == 0 ? 1 : 0;
    }
  }
  OffloadFree(buffer, __LINE__);
  return result;
}

// Tests whether the controller inserts a correct FC CRC. Each frame is built without one, sent
// without its trailer, received again, and the four bytes after its data are compared with the CRC
// the builder calculated. As in the NFS test, failures are carried in result so that the offload
// mode, the buffers and the adapter are dealt with on each path after the start.
OXA_STATUS _VoskVarnTestFcoeCrcOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);
  (void)OxaSetTxDescriptorType(handle, 1);
  (void)OxaSetRxDescriptorType(handle, 1);
  (void)_VoskResetLinkForTest(node, link_settings);
  OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "LoopBack Mode in fcoe test= %d\n", static_cast<int>(node->LoopbackMode));
  (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Testing FCOE TX CRC offload.\n");
  std::uint8_t* packet = OffloadAllocate(__LINE__);
  std::uint8_t* received = OffloadAllocate(__LINE__);
  std::uint8_t* built = OffloadAllocate(__LINE__);
  OXA_STATUS result = OXA_SUCCESS;
  if (packet == nullptr || received == nullptr || built == nullptr) result = OffloadNoSpace();
  std::uint8_t descriptor[kOffloadDescriptorRoom] = {};
  // Each header type gets its own 1000 frames, so a full run sends 2000.
  for (std::uint32_t type : kOffloadFcoeHeaderTypes) {
    for (std::uint32_t n = 0; n < kOffloadFcoePackets && result == OXA_SUCCESS; ++n) {
      // The type goes into bits 23:16: a type of 0x28 would give 0xFF280001.
      parameters->PacketFormat = 0xFF000000ull | std::uint64_t{type} << 16 | 1;
      (void)_VoskClearPacketHeaders(node);
      // The frame is built without its FC CRC: the controller inserts it.
      if (VOSK_PACKET_HEADER* record = _VoskAddPacketHeader(node, type)) {
        record->AppendFcCrc = 0;
        record->AppendFcs = 0;
      }
      // Passed to the builder to receive the CRC. It is kept for the comparison and does not
      // travel in the frame.
      std::uint32_t expected = 0;
      const std::uint32_t frame_length = _VoskBuildFcoePacket(node, parameters, &expected, built);
      // The flag is written again for each frame, before the send that should use it. The
      // parameters are reached by byte offset, hence the copy of a 16-bit value rather than an
      // assignment.
      if (OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(handle)) {
        const std::uint16_t flags = kOffloadFcoeCrcOffloadFlags;
        std::memcpy(adapter->TxOffloadParameters + offsetof(OXA_TX_OFFLOAD_PARAMETERS, Flags), &flags, sizeof flags);
      }
      // A frame the builder refused (length 0) wraps to a huge data length.
      const std::uint32_t data = frame_length - kOffloadFcoeTrailer;
      // A length of 0 becomes 4294967288 and is refused by the first test. Past that test the
      // value fits 16 bits, so the second one sets the real limit: 16380 bytes pass and 16381 do
      // not. This must stay ahead of the copy below, which trusts data as its size.
      if (data >= kOffloadFcoeMaximumData || static_cast<std::uint16_t>(data) >= kOffloadFcoeMaximumData16) {
        result = OffloadNoSpace();
        break;
      }
      std::memcpy(packet, built, data);
      (void)_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), packet, data, nullptr);
      std::memset(received, 0, kOffloadBufferBytes);
      std::uint32_t received_length = 0;
      if (OffloadReceiveOwnPacket(node, parameters, kOffloadFcoeQueue, stop, received, descriptor, &received_length, [&] {
            OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Expected Crc = %08X\n", expected);
          }) != OXA_SUCCESS) {
        OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "\nNo packet received in FCoE Tx checksum offload test.\n");
        result = OffloadFailedValidation();
        break;
      }
      // The CRC follows the data; a frame too short to hold it fails.
      bool same = received_length >= data + 4;
      // The CRC is expected with its most significant byte first: for 0x11223344, the byte at data
      // is 0x11 and the one at data + 3 is 0x44. Testing same in the loop condition keeps a short
      // frame from being read at all and stops at the first difference.
      for (std::uint32_t i = 0; same && i < 4; ++i) same = received[data + i] == static_cast<std::uint8_t>(expected >> (24 - 8 * i));
      if (!same) {
        OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "\nFcoe Crc does not match.\n");
        for (std::uint32_t i = 0; i < 4; ++i) {
          // Bytes beyond the received length are printed as 00 instead of being taken from the
          // buffer, which holds nothing of this frame there.
          const std::uint8_t got = data + i < received_length ? received[data + i] : 0;
          OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "FcCrcExpected[%d]=%02X, RxBuffer[%d+%d]=%02X\n", static_cast<int>(i),
                        static_cast<unsigned>(static_cast<std::uint8_t>(expected >> (24 - 8 * i))),
                        static_cast<int>(data), static_cast<int>(i), static_cast<unsigned>(got));
        }
        result = OffloadFailedValidation();
      }
    }
    // The breaks above leave only the frame loop; this one keeps the next header type from being
    // started after a failure.
    if (result != OXA_SUCCESS) break;
  }
  (void)OxaSetOffloadMode(handle, 0);
  OffloadFree(packet, __LINE__);
  OffloadFree(received, __LINE__);
  OffloadFree(built, __LINE__);
  (void)OxaStopAdapter(handle);
  return result;
}

// Judges one frame that the caller has already received. With SCTP transmit offload on, it
// compares the checksum in the frame with expected and ignores pass. With it off, it looks only at
// the descriptor's error bit, and pass says which value is right: 1 wants the error reported, and
// other values want none.
OXA_STATUS _VoskVarnVerifySctpCrcOffload(VOSK_ADAPTER_NODE* node, std::uint8_t* descriptor, std::uint32_t expected,
                                         std::uint8_t* frame, std::uint8_t pass) {
  if (node == nullptr || descriptor == nullptr || frame == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint64_t mac = OxaGetMacType(handle);
  // Sulvek and the virtual functions report no SCTP packet type.
  if (mac < VARN_OXA_MAC_FRANDLE || mac >= kOffloadVirtualFunctionsFrom) return OffloadFailedValidation();
  const std::uint32_t status = OffloadWord(descriptor, 2);
  // Both bits are needed. Without the type bit the frame was not seen as SCTP, and without the
  // checked bit a clear error bit would prove nothing.
  if ((OffloadWord(descriptor, 0) & kOffloadSctpType) == 0 || (status & kOffloadL4Checked) == 0) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "SCTP packet is not recognized.\n");
    return OffloadFailedValidation();
  }
  const bool crc_error = (status & kOffloadL4Error) != 0;
  if (OxaIsOffloadEnabled(handle, kOffloadSctpTransmitOffload)) {
    // A tag's header length replaces these 14 bytes and is not added to them. If both tag offloads
    // are on, the first one tested decides.
    std::uint32_t header = kOffloadEthernetHeader;
    if (OxaIsOffloadEnabled(handle, kOffloadCtsl2Offload)) header = _VoskGetTagHeaderLength(node, kOffloadCtsl2Offload);
    else if (OxaIsOffloadEnabled(handle, kOffloadSiaOffload)) header = _VoskGetTagHeaderLength(node, kOffloadSiaOffload);
    // The checksum is read only where the device says the frame reaches.
    std::uint32_t length = static_cast<std::uint32_t>(descriptor[kOffloadWritebackLengthByte]) |
                           static_cast<std::uint32_t>(descriptor[kOffloadWritebackLengthByte + 1]) << 8;
    // The length is put together low byte first, so bytes 0x40 0x00 mean 64. The cap makes it a
    // precondition that frame points to at least VOSK_PACKET_BUFFER_SIZE bytes.
    if (length > VOSK_PACKET_BUFFER_SIZE) length = VOSK_PACKET_BUFFER_SIZE;
    // For an untagged frame this is 14 + 28 = 42, so the device must report at least 46 bytes for
    // the checksum to be read.
    const std::uint32_t at = header + kOffloadSctpChecksumBehindIp;
    const bool inside = at + 4 <= length;
    const std::uint32_t checksum = inside ? OffloadBig32(frame + at) : 0;
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "\nPacketChecksum in Rx'd buffer = %08X\n", checksum);
    // Testing inside again matters: a frame that is too short yields a checksum of 0, which would
    // otherwise match an expected value of 0. The receiver must also have found no CRC error.
    if (inside && !crc_error && checksum == expected) {
      OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "SCTP Tx CRC offload passed.\n");
      return OXA_SUCCESS;
    }
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "SCTP CRC offload failed.\n");
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Checksum = %08X.  Expected checksum = %08X.\n", checksum, expected);
    return OffloadFailedValidation();
  }
  // In this pass the error bit is the wanted outcome, so a frame reported without an error is the
  // failure.
  if (pass == 1) {
    if (crc_error) {
      OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "TestPass1: SCTP CRC error bit set passed.\n");
      return OXA_SUCCESS;
    }
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "TestPass1: SCTP CRC error bit set failed.\n");
    return OffloadFailedValidation();
  }
  if (!crc_error) {
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "TestPass 0: SCTP CRC error bit not set passed.\n");
    return OXA_SUCCESS;
  }
  OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "TestPass 0: SCTP CRC error bit not set failed.\n");
  return OffloadFailedValidation();
}
