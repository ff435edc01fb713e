// The receive write-back check the 40G and 100G fuzz targets share (their
// descriptors have the same layout: done bit 0 of byte 8, the length from
// bit 38 of the second quadword): frames reach receive queue 0 of an open,
// started adapter through the simulated port, and the descriptors the
// controller writes back for them are altered on their way to host memory
// as the input says. The adapter layer then receives them. Whatever was
// written back:
// - nothing is read or written outside the ring or the buffers (the caller's
//   buffer is an exact-size heap block; the rest is the sanitizers' watch);
// - a frame handed up is the start of the receive buffer of a descriptor
//   that was done, no longer than the caller's length, the buffer or the
//   written-back length, and exactly as long as the written-back length (or
//   the caller's, if shorter) when that fits the buffer and the largest frame;
// - a descriptor without its done bit is not received, nor passed over;
// - the next descriptor to check and the tail stay inside the ring;
// - the adapter's statistics never go backwards.
//
// Input: byte 0 bit 0 the descriptor form (1: 32 bytes), bits 1-2 how the
// written-back bytes change (0: XORed with the input, 1: replaced, 2-3:
// replaced except the done bit, kept as written); bytes 1-2 the caller's
// length (cut to 20000); then records of 2 bytes (bits 0-13 the frame length,
// 60-9000; bit 15 an LLDP frame) and 32 bytes for the frame's write-back (the
// first 16 in the 16-byte form).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace rx_writeback_check {

struct CheckResult {
  const char* failure = nullptr;
  std::uint32_t frames = 0;    // frames the port took
  std::uint32_t received = 0;  // frames the adapter layer handed up
};

inline constexpr std::size_t kHeaderBytes = 3;
inline constexpr std::size_t kRecordBytes = 34;
inline constexpr std::uint32_t kLargestCallerLength = 20000;
inline constexpr std::uint32_t kMaxFrames = 8;

inline std::uint64_t Le(const std::uint8_t* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// A descriptor and its buffer as host memory held them before a receive.
struct Written {
  std::vector<std::uint8_t> descriptor;
  std::vector<std::uint8_t> buffer;
};

// Rig: the family's receive rig (handle, descriptor form, hook, port,
// ring and buffer views, statistics, resync); next_to_clean(rig) and
// has_ring(rig) read its queue record; length_mask: the bits of the
// written-back length field (bits 38 and up of the descriptor's second
// quadword) the family's write-back defines.
template <class Rig, class NextToClean, class HasRing>
CheckResult CheckReceive(Rig& rig, const std::uint8_t* data, std::size_t size, std::uint64_t length_mask,
                         NextToClean next_to_clean, HasRing has_ring) {
  CheckResult result;
  if (size < kHeaderBytes) return result;
  const OXA_ADAPTER_HANDLE h = rig.handle();
  const std::uint32_t type = data[0] & 1;
  const std::uint32_t mode = (data[0] >> 1) & 3;
  std::uint32_t caller = static_cast<std::uint32_t>(Le(data + 1, 2));
  if (caller > kLargestCallerLength) caller = kLargestCallerLength;
  if (!rig.SetDescriptorType(type)) return {"descriptor form refused"};
  if (!has_ring(rig)) return {"queue 0 has no ring"};
  const std::uint32_t ring = rig.Usable();
  const std::vector<std::uint64_t> before = rig.Statistics();

  const std::size_t records = std::min<std::size_t>((size - kHeaderBytes) / kRecordBytes, kMaxFrames);
  std::size_t next = 0;
  rig.SetHook([&](std::uint8_t* d, std::size_t bytes) {
    if (next >= records) return;
    const std::uint8_t* patch = data + kHeaderBytes + next * kRecordBytes + 2;
    ++next;
    const std::uint8_t done = d[8] & 1;
    for (std::size_t b = 0; b < bytes && b < 32; ++b) d[b] = mode == 0 ? d[b] ^ patch[b] : patch[b];
    if (mode >= 2) d[8] = static_cast<std::uint8_t>((d[8] & ~1u) | done);
  });
  for (std::size_t r = 0; r < records; ++r) {
    const std::uint32_t word = static_cast<std::uint32_t>(Le(data + kHeaderBytes + r * kRecordBytes, 2));
    const std::uint32_t length = 60 + (word & 0x3FFF) % (9000 - 60 + 1);
    result.frames += rig.Arrive(length, static_cast<std::uint8_t>(r), (word & 0x8000) != 0) ? 1 : 0;
  }
  rig.SetHook(nullptr);

  for (std::uint32_t k = 0; k <= records; ++k) {
    const std::uint32_t first = next_to_clean(rig);
    if (first >= ring) return {"next descriptor outside the ring"};
    // Everything the receive may look at: the controller's write-backs from
    // the next descriptor to check up to its head, and one more.
    std::vector<Written> written;
    for (std::uint32_t i = first;; i = (i + 1) % ring) {
      const std::uint8_t* buffer = rig.Buffer(i);
      written.push_back({std::vector<std::uint8_t>(rig.Descriptor(i), rig.Descriptor(i) + rig.DescriptorBytes()),
                         buffer != nullptr ? std::vector<std::uint8_t>(buffer, buffer + rig.BufferSize())
                                           : std::vector<std::uint8_t>{}});
      if (i == rig.Head() || written.size() == ring) break;
    }
    std::vector<std::uint8_t> packet(caller);
    std::uint32_t length = caller;
    std::uint32_t flags = 0;
    const OXA_STATUS status =
        OxaReceiveDataAndDescriptorOnQueue(h, 0, packet.empty() ? nullptr : packet.data(), &length, &flags, nullptr);
    const std::uint32_t after = next_to_clean(rig);
    if (after >= ring) return {"next descriptor outside the ring"};
    if (rig.Tail() >= ring) return {"tail outside the ring"};
    // The descriptors the receive went through, each of which must have been done.
    const std::uint32_t passed = (after + ring - first) % ring;
    if (passed > written.size()) return {"went past the controller's head"};
    for (std::uint32_t p = 0; p < passed; ++p) {
      if ((written[p].descriptor[8] & 1) == 0) return {"passed over a descriptor without its done bit"};
    }
    if (status != OXA_SUCCESS) {
      if (passed == 0 && (written[0].descriptor[8] & 1) != 0) return {"a done descriptor was refused"};
      if (passed == 0) break;
      continue;
    }
    if (passed == 0) return {"received without taking a descriptor"};
    ++result.received;
    if (caller == 0) continue;
    const Written& taken = written[passed - 1];
    const std::uint64_t given = (Le(taken.descriptor.data() + 8, 8) >> 38) & length_mask;
    if (length > caller) return {"more than the caller's length"};
    if (length > taken.buffer.size()) return {"more than the receive buffer"};
    if (length > given) return {"more than the written-back length"};
    if (given <= taken.buffer.size() && given <= rig.MaximumFrameSize() && length != std::min<std::uint64_t>(given, caller)) {
      return {"not the written-back length"};
    }
    if (std::memcmp(packet.data(), taken.buffer.data(), length) != 0) return {"not the bytes of the receive buffer"};
  }
  const std::vector<std::uint64_t> now = rig.Statistics();
  for (std::size_t c = 0; c < before.size() && c < now.size(); ++c) {
    if (now[c] < before[c]) return {"a statistics counter went backwards"};
  }
  rig.Resync();
  return result;
}

}  // namespace rx_writeback_check
