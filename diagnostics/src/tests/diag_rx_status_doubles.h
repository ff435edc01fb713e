// Family doubles of the receive-status slots, for the test-only hook: each
// reads the receive write-back the adapter layer hands back and says what the
// family's hardware reported, as the family diagnostics will.
//   ReceiveChecksumStatus (slot ReceivePacket): whether the IPv4 header
//     checksum was verified and found good.
//   CheckSctpCrc (slot CheckReceivedOffloadStatus): whether an SCTP frame's
//     CRC error bit is what the caller expects. A descriptor that does not
//     name SCTP passes on the 1G and 10G adapters and fails on the 40G one.
// Write-back layouts, per family (descriptor type 0 legacy, 1 advanced):
//   1G   legacy: byte 12 status (0x40 IP verified), byte 13 errors (0x20 L4,
//        0x40 IP); advanced: dword 2 status as legacy, bit 29 L4 error, bit 30
//        IP error.
//   10G  legacy: dword 3 bits 0-7 status (0x40 IP verified), bits 8-15 errors
//        (0x40 L4, 0x80 IP); advanced: dword 0 bits 4-15 packet type (0x40
//        SCTP), dword 2 status as legacy, bit 30 L4 error, bit 31 IP error.
//   40G  quadword 1: bit 3 checksums verified, bits 19-26 errors (0x08 IP,
//        0x10 L4), bits 30-37 packet type (27 and 93: SCTP).
#pragma once
#include <cstdint>
#include <vector>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa.h"

namespace diag_rx_status {

struct WriteBack {
  bool ip_verified = false;
  bool ip_error = false;
  bool l4_error = false;
  bool sctp = false;
};

inline std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

inline WriteBack Decode(std::uint32_t module, const std::uint8_t* d, bool advanced) {
  WriteBack w;
  if (module == 5) {
    const std::uint64_t qw1 = Le32(d + 8) | std::uint64_t{Le32(d + 12)} << 32;
    const std::uint32_t errors = static_cast<std::uint32_t>(qw1 >> 19) & 0xFF;
    const std::uint32_t type = static_cast<std::uint32_t>(qw1 >> 30) & 0xFF;
    w.ip_verified = (qw1 & 0x8) != 0;
    w.ip_error = (errors & 0x08) != 0;
    w.l4_error = (errors & 0x10) != 0;
    w.sctp = type == 27 || type == 93;
    return w;
  }
  if (!advanced) {
    const std::uint32_t dword3 = Le32(d + 12);
    const std::uint32_t status = dword3 & 0xFF, errors = (dword3 >> 8) & 0xFF;
    w.ip_verified = (status & 0x40) != 0;
    w.ip_error = (errors & (module == 3 ? 0x80u : 0x40u)) != 0;
    w.l4_error = (errors & (module == 3 ? 0x40u : 0x20u)) != 0;
    return w;
  }
  const std::uint32_t dword2 = Le32(d + 8);
  w.ip_verified = (dword2 & 0x40) != 0;
  w.ip_error = (dword2 & (module == 3 ? 1u << 31 : 1u << 30)) != 0;
  w.l4_error = (dword2 & (module == 3 ? 1u << 30 : 1u << 29)) != 0;
  w.sctp = module == 3 && ((Le32(d) >> 4) & 0x40) != 0;
  return w;
}

// Slot ReceivePacket: the next frame for this node on the current receive
// queue within 200 ms; 0 with *good 1 (verified, good) or 0 (verified, bad),
// 0x486B701A when the hardware did not verify it, 0xC86B7014 when none came.
inline OXA_STATUS ReceiveChecksumStatus(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                        std::int32_t* stop, std::uint8_t* good) {
  if (node == nullptr || good == nullptr) return 1;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint32_t queue = OxaGetCurrentRxQueue(handle);
  const std::uint32_t waiting = _VoskPollForReceiveResources(node, queue, 200, stop);
  std::vector<std::uint8_t> frame(VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM);
  for (std::uint32_t i = 0; i < waiting; ++i) {
    std::uint32_t length = VOSK_PACKET_BUFFER_SIZE;
    std::uint32_t flags = 0;
    std::uint8_t descriptor[32] = {};
    if (OxaReceiveDataAndDescriptorOnQueue(handle, queue, frame.data(), &length, &flags, descriptor) != OXA_SUCCESS)
      return 0xC86B7014;
    if (length < 12 || !_VoskCheckPacketAddressesOnQueue(node, frame.data(), parameters, queue)) continue;
    const WriteBack w = Decode(OxaGetDeviceModuleNumber(&node->Location), descriptor, false);
    if (!w.ip_verified) return 0x486B701A;
    *good = w.ip_error ? 0 : 1;
    return OXA_SUCCESS;
  }
  return 0xC86B7014;
}

// Slot CheckReceivedOffloadStatus: the SCTP CRC verdict of an advanced
// write-back (the SCTP tests select descriptor type 1).
inline OXA_STATUS CheckSctpCrc(VOSK_ADAPTER_NODE* node, std::uint8_t* descriptor, std::uint32_t expected_crc,
                               std::uint8_t* frame, std::uint8_t expect_error) {
  (void)expected_crc;
  (void)frame;
  if (node == nullptr || descriptor == nullptr) return 1;
  const std::uint32_t module = OxaGetDeviceModuleNumber(&node->Location);
  const WriteBack w = Decode(module, descriptor, true);
  if (!w.sctp) return module == 5 ? 0x486B701A : OXA_SUCCESS;
  return w.l4_error == (expect_error != 0) ? OXA_SUCCESS : 0x486B701A;
}

}  // namespace diag_rx_status
