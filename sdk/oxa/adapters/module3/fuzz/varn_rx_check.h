// The check behind the 10G receive fuzz target (and its seed replay test):
// frames reach queue 0 of an open, started adapter through the simulated
// port, and the descriptors the controller writes back for them are altered
// on their way to host memory as the input says (status, error bits, length,
// packet type, header fields, anything the controller writes). The adapter
// layer then receives them. Whatever was written back:
// - nothing is read or written outside the ring or the buffers (the caller's
//   buffer is an exact-size heap block; the rest is the sanitizers' watch);
// - a frame handed up is the start of its receive buffer, no longer than the
//   caller's length, the buffer or the written-back length, and exactly as
//   long as the written-back length (or the caller's, if shorter) when that
//   fits the buffer and the largest frame;
// - a descriptor written back without its done bit is not received;
// - the next descriptor to check and the tail stay inside the ring;
// - the adapter's statistics never go backwards.
//
// Input: byte 0 bit 0 the descriptor type (1 advanced), bits 1-2 how many of
// the written-back bytes are replaced (0: XORed with the input, 1: replaced,
// 2-3: replaced except the done bit, kept as written); bytes 1-2 the caller's
// length (cut to 20000); then records of 2 bytes of frame length (60-1518)
// and 16 bytes for the frame's write-back. In the legacy form the first 8
// bytes are the buffer address, which the controller does not write back:
// they are left alone.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module3/fuzz/varn_rx_rig.h"
#include "sdk/oxa/adapters/module3/varn_txrx.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaioctllib.h"

namespace varn_rx_fuzz {

struct CheckResult {
  const char* failure = nullptr;
  std::uint32_t frames = 0;    // frames the port took
  std::uint32_t received = 0;  // frames the adapter layer handed up
};

inline constexpr std::size_t kHeaderBytes = 3;
inline constexpr std::size_t kRecordBytes = 18;
inline constexpr std::uint32_t kLargestCallerLength = 20000;
inline constexpr std::uint32_t kMaxFrames = 8;

inline std::uint32_t Le(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

inline CheckResult CheckReceive(Rig& rig, const std::uint8_t* data, std::size_t size) {
  CheckResult result;
  if (size < kHeaderBytes) return result;
  const OXA_ADAPTER_HANDLE h = rig.handle();
  const std::uint32_t type = data[0] & 1;
  const std::uint32_t mode = (data[0] >> 1) & 3;
  std::uint32_t caller = Le(data + 1, 2);
  if (caller > kLargestCallerLength) caller = kLargestCallerLength;
  if (!rig.SetDescriptorType(type)) return {"descriptor type refused"};
  OXA_RX_QUEUE_RECORD* queue = _OxaVarnRxQueue(h, 0);
  if (queue == nullptr || queue->Ring == nullptr || queue->Buffers == nullptr) return {"queue 0 has no ring"};
  const std::uint32_t ring = queue->DescriptorCount;
  const std::vector<std::uint64_t> before = rig.Statistics();

  // The write-backs the input gives, taken in order by the controller.
  const std::size_t records = std::min<std::size_t>((size - kHeaderBytes) / kRecordBytes, kMaxFrames);
  std::size_t next = 0;
  rig.SetHook([&](std::uint8_t* d, std::size_t bytes) {
    if (next >= records || bytes != 16) return;
    const std::uint8_t* patch = data + kHeaderBytes + next * kRecordBytes + 2;
    ++next;
    const std::uint8_t done = type == 1 ? d[8] & 1 : d[12] & 1;
    for (std::size_t b = type == 1 ? 0 : 8; b < 16; ++b) d[b] = mode == 0 ? d[b] ^ patch[b] : patch[b];
    if (mode >= 2) {
      std::uint8_t& status = type == 1 ? d[8] : d[12];
      status = static_cast<std::uint8_t>((status & ~1u) | done);
    }
  });
  for (std::size_t r = 0; r < records; ++r) {
    const std::uint32_t length = 60 + Le(data + kHeaderBytes + r * kRecordBytes, 2) % (1518 - 60 + 1);
    result.frames += rig.Arrive(length, static_cast<std::uint8_t>(r)) ? 1 : 0;
  }
  rig.SetHook(nullptr);

  for (std::uint32_t k = 0; k <= records; ++k) {
    const std::uint32_t i = queue->NextToClean;
    if (i >= ring) return {"next descriptor outside the ring"};
    VARN_DESCRIPTOR written{};
    _OxaVarnReadRingDescriptor(queue->Ring, i, &written);
    const std::vector<std::uint8_t> in_buffer(static_cast<const std::uint8_t*>(queue->Buffers[i]),
                                              static_cast<const std::uint8_t*>(queue->Buffers[i]) + _OxaVarnBufferSize());
    std::vector<std::uint8_t> packet(caller);
    std::uint32_t length = caller;
    std::uint32_t flags = 0;
    const OXA_STATUS status =
        OxaReceiveDataAndDescriptorOnQueue(h, 0, packet.empty() ? nullptr : packet.data(), &length, &flags, nullptr);
    if (queue->NextToClean >= ring) return {"next descriptor outside the ring"};
    if (rig.Register(VarnRxRingRegister(0, VARN_RX_TAIL)) >= ring) return {"tail outside the ring"};
    const bool done = ((type == 1 ? written.w[2] : written.w[3]) & 1) != 0;
    if (!done) {
      if (status == OXA_SUCCESS) return {"a descriptor without its done bit was received"};
      break;
    }
    if (status != OXA_SUCCESS) return {"a done descriptor was refused"};
    ++result.received;
    if (caller == 0) continue;
    const std::uint32_t given = (type == 1 ? written.w[3] : written.w[2]) & 0xFFFF;
    if (length > caller) return {"more than the caller's length"};
    if (length > in_buffer.size()) return {"more than the receive buffer"};
    if (length > given) return {"more than the written-back length"};
    if (given <= in_buffer.size() && given <= rig.MaximumFrameSize() && length != std::min(given, caller)) {
      return {"not the written-back length"};
    }
    if (std::memcmp(packet.data(), in_buffer.data(), length) != 0) return {"not the bytes of the receive buffer"};
  }
  const std::vector<std::uint64_t> after = rig.Statistics();
  for (std::size_t c = 0; c < before.size() && c < after.size(); ++c) {
    if (after[c] < before[c]) return {"a statistics counter went backwards"};
  }
  rig.Resync();
  return result;
}

}  // namespace varn_rx_fuzz
