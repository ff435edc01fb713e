// The check behind the 40G receive fuzz target (and its seed replay test):
// the shared receive write-back check (sdk/oxa/fuzz/rx_writeback_check.h,
// which says what holds and how an input reads) on the 40G rig. The 40G
// receive takes the whole length field as written back (it clamps it to the
// frame and buffer), so the check reads it unmasked too. What the input may
// alter: status, error bits, length, packet type, hash, the second VLAN tag
// of the 32-byte form, anything the controller writes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_rx_rig.h"
#include "sdk/oxa/fuzz/rx_writeback_check.h"

namespace fjelk_rx_fuzz {

using rx_writeback_check::CheckResult;

inline CheckResult CheckReceive(Rig& rig, const std::uint8_t* data, std::size_t size) {
  return rx_writeback_check::CheckReceive(
      rig, data, size, ~std::uint64_t{0}, [](Rig& r) { return r.queue().NextToClean; },
      [](Rig& r) { return r.queue().Ring != nullptr && r.queue().Buffers != nullptr; });
}

}  // namespace fjelk_rx_fuzz
