// The check of the switch family's receive path over written-back
// descriptors, for fuzzing and seed replay. What the device writes back into
// the receive ring is outside input. The input is a run of records of 36
// bytes: the caller's buffer length (u32, little-endian, taken modulo 16385),
// then the 32-byte write-back, which is put into the ring slot the next
// receive reads. Each receive must answer by the done bit, copy no more than
// the buffer, the packet and the largest frame allow (the header length for
// a small packet), copy the buffer's own bytes, map the status to the flags
// as the descriptor format says, hand the write-back out unchanged and give
// the slot back to the device as a fresh descriptor.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/adapters/module6/fuzz/swiv_fuzz_rig.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_queues.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/swiv_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace swiv_rxwb_fuzz {

inline constexpr std::size_t kSwivRxwbRecord = 36;
inline constexpr std::uint32_t kSwivRxwbRoom = 16384;
inline constexpr std::uint32_t kSwivRxwbLargest = 15360;
inline constexpr std::uint32_t kSwivRxwbNoResource = 0xC86A2014u;

// One PEP on a machine of its own, opened for transmit and receive with its
// receive queue 0 programmed, once per process.
class SwivRxwbRig : public swiv_fuzz_rig::SwivFuzzPepRig {
 public:
  SwivRxwbRig() : SwivFuzzPepRig("swivrxwb", 0x34, 0x80000000u) {
    if (handle_ != nullptr && OxaSetCurrentRxQueue(handle_, 0) != OXA_SUCCESS) {
      (void)OxaReleaseAdapter(handle_);
      handle_ = nullptr;
    }
  }
};

inline SwivRxwbRig& SwivRxwbRigOnce() {
  static SwivRxwbRig rig;
  return rig;
}

struct SwivRxwbCheckResult {
  const char* failure = nullptr;  // null when every receive held
  std::uint32_t records = 0;
  std::uint32_t received = 0;     // receives that answered 0
  std::uint32_t small = 0;        // of them, small packets
  std::uint32_t last_length = 0;  // the length the last receive gave
};

inline std::uint32_t SwivRxwbLe16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
inline std::uint32_t SwivRxwbLe32(const std::uint8_t* p) { return SwivRxwbLe16(p) | SwivRxwbLe16(p + 2) << 16; }

// The receive flags of a write-back, from the descriptor format.
inline std::uint32_t SwivRxwbExpectedFlags(const std::uint8_t* wb) {
  const std::uint32_t status = SwivRxwbLe16(wb + 8);
  if ((status & 0x2) == 0) return 0;
  std::uint32_t flags = (status & 0x2000) != 0 ? 0x100001u : 0x1u;
  if ((status & 0x400) != 0) flags |= 0x400000;
  if ((status & 0x9000) != 0) flags |= 0x40;
  if ((status & 0x4800) != 0) flags |= 0x20;
  flags |= (wb[0] & 0xFu) << 23;
  return flags | SwivRxwbLe16(wb + 14) << 16;
}

// Receive queue 0 of the handle's adapter takes each record's write-back.
inline SwivRxwbCheckResult CheckSwivRxWriteBacks(OXA_ADAPTER_HANDLE h, const std::uint8_t* data, std::size_t size) {
  SwivRxwbCheckResult result;
  SWIV_RX_QUEUE_RECORD* queue = h != nullptr ? _OxaSwivRxQueue(h, 0) : nullptr;
  if (queue == nullptr || queue->base.Ring == nullptr) return {"receive queue 0 is not programmed"};
  OXA_RX_QUEUE_RECORD& rx = queue->base;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(h);
  std::vector<std::uint8_t> out(kSwivRxwbRoom);
  std::vector<std::uint8_t> expected(kSwivRxwbLargest);
  for (std::size_t at = 0; at + kSwivRxwbRecord <= size && result.records < 64; at += kSwivRxwbRecord) {
    ++result.records;
    const std::uint32_t room = SwivRxwbLe32(data + at) % (kSwivRxwbRoom + 1);
    const std::uint8_t* wb = data + at + 4;
    const std::uint32_t i = rx.NextToClean;
    if (i >= rx.DescriptorCount) return {"next-to-clean beyond the ring", result.records};
    std::uint8_t* slot = static_cast<std::uint8_t*>(rx.Ring) + std::size_t{i} * 32;
    (void)OxaCopyToMappedMemory(slot, wb, 32);
    (void)OxaCopyFromMappedMemory(expected.data(), rx.Buffers[i], kSwivRxwbLargest);
    std::fill(out.begin(), out.end(), 0xA5);
    std::uint32_t length = room;
    std::uint32_t flags = 0xDEADBEEF;
    std::uint8_t handed[32] = {};
    record->ReceivedRssHash = 0x5A5A5A5A;
    const OXA_STATUS status = OxaReceiveDataAndDescriptorOnQueue(h, 0, out.data(), &length, &flags, handed);
    const std::uint32_t word = SwivRxwbLe16(wb + 8);
    if ((word & 0x1) == 0) {
      if (status != kSwivRxwbNoResource) return {"a write-back without the done bit was taken", result.records};
      if (length != room || rx.NextToClean != i) return {"a refused receive moved something", result.records};
      continue;
    }
    if (status != OXA_SUCCESS) return {"a done write-back was refused", result.records};
    ++result.received;
    const bool small = (SwivRxwbLe16(wb + 2) & 0x8000) != 0;
    std::uint32_t want = std::min({room, SwivRxwbLe16(wb + 12), kSwivRxwbLargest});
    if (small && room != 0) want = std::min(want, (SwivRxwbLe16(wb + 2) >> 5) & 0x3FF);
    if (small) ++result.small;
    if (length != want) return {"a length other than the buffer, packet and frame allow", result.records};
    result.last_length = length;
    if (!std::equal(out.begin(), out.begin() + length, expected.begin()))
      return {"bytes other than the buffer's", result.records};
    if (std::any_of(out.begin() + length, out.end(), [](std::uint8_t b) { return b != 0xA5; }))
      return {"bytes written past the length", result.records};
    if (flags != SwivRxwbExpectedFlags(wb)) return {"flags other than the status says", result.records};
    const bool hashed = (word & 0x2) != 0 && (wb[0] & 0xF) != 0;
    if (record->ReceivedRssHash != (hashed ? SwivRxwbLe32(wb + 4) : 0x5A5A5A5Au))
      return {"a received-hash word other than the write-back's", result.records};
    if (std::memcmp(handed, wb, 32) != 0) return {"the write-back handed out changed", result.records};
    std::uint8_t now[32];
    (void)OxaCopyFromMappedMemory(now, slot, 32);
    std::uint8_t fresh[32] = {};
    std::memcpy(fresh, &rx.BufferPhysicalAddresses[i], 8);
    std::memcpy(fresh + 8, &rx.BufferPhysicalAddresses[i], 8);
    if (std::memcmp(now, fresh, 32) != 0) return {"the slot was not given back fresh", result.records};
    if (rx.NextToClean != (i + 1) % rx.DescriptorCount) return {"next-to-clean did not move by one", result.records};
    if (OxaReadMacRegister32Value(h, rx.TailRegister) != i) return {"the tail does not give the slot back", result.records};
  }
  return result;
}

}  // namespace swiv_rxwb_fuzz
