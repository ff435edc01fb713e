// The check behind the 1G receive fuzz target (and its seed replay test):
// write-back descriptors, ring positions and caller lengths as a device and
// a caller might give them, through the receive path of queue 0 of an open,
// started adapter. Whatever comes back must respect the bounds: a received
// length never exceeds the caller's length, the receive buffer or the
// written-back length; a ready count never exceeds the ring; a head or tail
// outside the ring is refused with nothing counted. The caller's buffer is
// an exact-size heap block, so a copy past it is caught by the sanitizers.
//
// Input: byte 0 bits 0-1 the receive completion mode (3 reads as 2), bit 2
// descriptor type 1, bit 3 descriptor copies asked for; bytes 1-2 the head
// and bytes 3-4 the tail written to the queue's registers; bytes 5-8 the
// caller's length (cut to 20000); the rest are 16-byte write-backs placed in
// the ring from the next descriptor to check on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module0/tolva_txrx.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace tolva_rx_fuzz {

struct CheckResult {
  const char* failure = nullptr;
};

inline constexpr std::size_t kHeaderBytes = 9;
inline constexpr std::uint32_t kLargestCallerLength = 20000;

inline std::uint32_t Le(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

inline CheckResult CheckReceive(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes) return {};
  const std::uint32_t mode = (data[0] & 3) == 3 ? 2 : data[0] & 3;
  const std::uint32_t type = (data[0] >> 2) & 1;
  const bool copies = (data[0] & 8) != 0;
  const std::uint32_t head = Le(data + 1, 2);
  const std::uint32_t tail = Le(data + 3, 2);
  std::uint32_t caller = Le(data + 5, 4);
  if (caller > kLargestCallerLength) caller = kLargestCallerLength;

  if (OxaSetRxDescriptorType(handle, type) != OXA_SUCCESS) return {"descriptor type refused"};
  if (OxaSetResourceCalculationMethod(handle, mode, FALSE) != OXA_SUCCESS) return {"calculation method refused"};
  OXA_RX_QUEUE_RECORD* record = _OxaTolvaRxQueueRecord(handle, 0);
  if (record == nullptr || record->Ring == nullptr) return {"queue 0 has no ring"};
  const std::uint32_t ring = record->DescriptorCount;
  (void)OxaWriteMacRegister32(handle, TolvaRxQueueRegister(0, TOLVA_QUEUE_HEAD), head);
  (void)OxaWriteMacRegister32(handle, TolvaRxQueueRegister(0, TOLVA_QUEUE_TAIL), tail);

  const std::size_t given = (size - kHeaderBytes) / TOLVA_DESCRIPTOR_BYTES;
  const std::uint32_t placed = static_cast<std::uint32_t>(given < ring ? given : ring);
  for (std::uint32_t i = 0; i < placed; ++i) {
    std::memcpy(_OxaTolvaDescriptor(record->Ring, (record->NextToClean + i) % ring),
                data + kHeaderBytes + i * TOLVA_DESCRIPTOR_BYTES, TOLVA_DESCRIPTOR_BYTES);
  }

  std::uint32_t ready = 0xFFFFFFFF;
  const OXA_STATUS counted = OxaGetReceiveResourceCountOnQueue(handle, 0, &ready);
  if (mode == 2 && (head >= ring || tail >= ring)) {
    if (counted == OXA_SUCCESS || ready != 0) return {"position outside the ring counted"};
  } else if (counted != OXA_SUCCESS) {
    return {"ready count refused"};
  }
  if (counted == OXA_SUCCESS && ready > ring) return {"more ready than the ring holds"};

  for (std::uint32_t i = 0; i <= placed; ++i) {
    std::vector<std::uint8_t> packet(caller);
    std::uint32_t length = caller;
    std::uint32_t flags = 0;
    TOLVA_DESCRIPTOR seen{};
    const OXA_STATUS status = OxaReceiveDataAndDescriptorOnQueue(handle, 0, packet.empty() ? nullptr : packet.data(),
                                                                 &length, &flags, copies ? &seen : nullptr);
    if (record->NextToClean >= ring) return {"next descriptor outside the ring"};
    if (status != OXA_SUCCESS) break;
    if (length > caller) return {"more than the caller's length"};
    if (length > _OxaTolvaRingBufferSize()) return {"more than the receive buffer"};
    if (copies && caller != 0) {
      const std::uint32_t written = type == 0 ? seen.Dword[2] & 0xFFFF : seen.Dword[3] & 0xFFFF;
      if (length > written) return {"more than the written-back length"};
    }
  }
  return {};
}

}  // namespace tolva_rx_fuzz
