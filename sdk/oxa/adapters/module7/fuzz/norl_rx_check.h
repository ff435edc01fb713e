// The check behind the 100G receive fuzz target (and its seed replay test):
// the shared receive write-back check (sdk/oxa/fuzz/rx_writeback_check.h,
// which says what holds and how an input reads) on a 100G port, whose length
// field is 14 bits. What the input may alter: status, error bits, length,
// VLAN tags (the second in the 32-byte form), anything the controller writes;
// a record's bit 15 puts the LLDP EtherType in its frame.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/adapters/module7/fuzz/norl_rx_rig.h"
#include "sdk/oxa/fuzz/rx_writeback_check.h"

namespace norl_rx_fuzz {

using rx_writeback_check::CheckResult;

inline CheckResult CheckReceive(Port& rig, const std::uint8_t* data, std::size_t size) {
  return rx_writeback_check::CheckReceive(
      rig, data, size, std::uint64_t{0x3FFF}, [](Port& r) { return r.queue().next_to_clean; },
      [](Port& r) { return r.queue().ring != nullptr && r.queue().buffers != nullptr; });
}

}  // namespace norl_rx_fuzz
