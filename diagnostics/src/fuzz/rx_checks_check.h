// The per-packet receive checks of the feature tests over a write-back the
// device made and the input patched: a frame sent in MAC loopback on an
// opened 10G node (advanced receive descriptors) comes back on queue
// 0, its receive write-back XOR-ed with the input's first 16 bytes on its way
// to host memory (the model's write-back hook), and is judged as the tests
// judge it: received with its descriptor into a capacity of 12272 bytes, the
// RSC mark and the compare from byte 55 (RSC), the RSS type and the adapter's
// hash (RSS), the checksum and SCTP status of the hook's family doubles
// (receive checksum, SCTP). What must hold whatever the device wrote: no read
// or write outside a buffer (the sanitizers), a received length within the
// capacity, an SCTP verdict of pass or "failed validation", and with an
// empty patch the frame back byte for byte, unmarked, passing the compare,
// taken as the node's, without an RSS type, and no IP error unverified.
//
// Input: bytes 0-15 the patch of the write-back; from byte 16 on the frame
// from byte 12 (EtherType and on; at most 1500 bytes, padded to 60), the
// destination being the node and the source a peer. Shared by the fuzz
// target and the seed replay.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/diag_rx_status_doubles.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_rsc.h"
#include "diagnostics/src/voskdiag_support.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/varn_model.h"
#include "sim/machine.h"

namespace rx_checks_check {

struct Result {
  const char* failure;   // null when every check held
  bool received;         // the frame was taken with its descriptor
  bool coalesced;        // the descriptor marks a coalesced packet
  bool matched;          // the compare from byte 55 passed
  std::uint32_t length;  // the length received
};

inline constexpr std::size_t kPatchBytes = 16;
inline constexpr std::size_t kMostFrame = 1500;
inline constexpr std::size_t kLeastFrame = 60;
inline constexpr std::uint8_t kPeer[6] = {0x02, 0x1F, 0x5A, 0x00, 0x00, 0x58};
inline constexpr std::uint32_t kCompareFrom = 55;

inline std::vector<std::uint8_t> Frame(const VOSK_ADAPTER_NODE* node, const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> f(node->MacAddress, node->MacAddress + 6);
  f.insert(f.end(), kPeer, kPeer + 6);
  const std::size_t body = size > kPatchBytes ? size - kPatchBytes : 0;
  const std::size_t take = body < kMostFrame - 12 ? body : kMostFrame - 12;
  f.insert(f.end(), data + kPatchBytes, data + kPatchBytes + take);
  if (f.size() < 14) f.resize(14, 0x88);
  if (f[12] == 0x81 && f[13] == 0x00) f[13] = 0x01;  // no VLAN tag for the MAC to strip
  if (f.size() < kLeastFrame) f.resize(kLeastFrame, 0);
  return f;
}

inline Result Check(sim::Machine& machine, sim::VarnModel* model, VOSK_ADAPTER_NODE* node,
                    VOSK_TXRX_PARAMETERS* parameters, const std::uint8_t* data, std::size_t size) {
  Result r{nullptr, false, false, false, 0};
  std::uint8_t patch[kPatchBytes] = {};
  std::memcpy(patch, data, size < kPatchBytes ? size : kPatchBytes);
  bool empty_patch = true;
  for (std::uint8_t b : patch) empty_patch = empty_patch && b == 0;
  std::vector<std::uint8_t> frame = Frame(node, data, size);
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaFlushRxQueue(handle, 0);
  {
    std::lock_guard lock(machine.lock());
    model->datapath().SetRxWriteBackHook([&patch](std::uint32_t q, std::uint8_t* d, std::size_t bytes) {
      if (q != 0) return;
      for (std::size_t i = 0; i < bytes && i < kPatchBytes; ++i) d[i] ^= patch[i];
    });
  }
  const OXA_STATUS sent =
      OxaTransmitDataAndConfirm(handle, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, nullptr);
  {
    std::lock_guard lock(machine.lock());
    model->datapath().SetRxWriteBackHook(nullptr);
  }
  if (sent != OXA_SUCCESS) return r.failure = "the frame was not sent", r;

  std::vector<std::uint8_t> received(VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM, 0);
  std::uint8_t descriptor[16] = {};
  std::uint32_t length = VOSK_RSC_RECEIVE_CAPACITY;
  std::uint32_t flags = 0;
  const OXA_STATUS got = OxaReceiveDataAndDescriptorOnQueue(handle, 0, received.data(), &length, &flags, descriptor);
  if (got != OXA_SUCCESS) {
    // A write-back without its done bit holds the ring: the queue is
    // programmed afresh (a change of descriptor type does it) for the next.
    (void)OxaSetRxDescriptorType(handle, 0);
    (void)OxaSetRxDescriptorType(handle, 1);
    if (empty_patch) return r.failure = "the frame did not come back", r;
    return r;
  }
  r.received = true;
  r.length = length;
  if (length > VOSK_RSC_RECEIVE_CAPACITY) return r.failure = "more than the capacity was received", r;
  // RSC: the mark, then the compare with the frame sent.
  r.coalesced = _VoskIsRscDescriptor(descriptor);
  r.matched = _VoskComparePacketsFromOffset(node, received.data(), length, frame.data(),
                                            static_cast<std::uint32_t>(frame.size()), kCompareFrom);
  // RSS: the type the status carries, the hash the adapter kept.
  const std::uint32_t type = (flags >> 23) & 0xF;
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  const std::uint32_t hash = record != nullptr ? record->PlaxenSettings.Setting2 : 0;
  (void)hash;  // read as the RSS test reads it; any value is the device's
  // Receive checksum and SCTP: the family doubles' reading of the write-back.
  const diag_rx_status::WriteBack w = diag_rx_status::Decode(3, descriptor, true);
  const OXA_STATUS sctp = diag_rx_status::CheckSctpCrc(node, descriptor, 0, received.data(), 0);
  const bool addressed = length >= 12 && _VoskCheckPacketAddressesOnQueue(node, received.data(), parameters, 0);
  if (sctp != OXA_SUCCESS && sctp != 0x486B701A) return r.failure = "the SCTP check gave another status", r;
  if (!empty_patch) return r;
  // The frame, with or without the FCS the MAC may leave on it.
  if ((length != frame.size() && length != frame.size() + 4) ||
      std::memcmp(received.data(), frame.data(), frame.size()) != 0)
    return r.failure = "the frame came back changed", r;
  if (r.coalesced) return r.failure = "a plain frame was marked coalesced", r;
  if (!r.matched) return r.failure = "the frame failed the compare with itself", r;
  if (!addressed) return r.failure = "the frame was not taken as the node's", r;
  if (type != 0) return r.failure = "an RSS type without RSS", r;
  if (w.ip_error && !w.ip_verified) return r.failure = "an IPv4 error without the header verified", r;
  return r;
}

}  // namespace rx_checks_check
