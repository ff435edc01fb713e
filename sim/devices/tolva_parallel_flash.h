// The parallel-flash bench of the older 1G MAC types (types 1-12): a
// byte-wide part (parallel_flash.h) behind a memory BAR of its own (BAR 1).
// A byte of the window is a byte of the part; a wider access is split into
// bytes, lowest address first.
//
// Machine description: "parallel_flash": {"id": "0xBFD5", "size": "0x20000",
// "program_verify": false, "page_size": 0, "chip_erase_ms": 100}.
#pragma once
#include <cstdint>

#include "sim/description.h"
#include "sim/devices/parallel_flash.h"

namespace sim {

struct TolvaParallelFlashConfig {
  bool present = false;
  ParallelFlashConfig part;
};

constexpr bool TolvaTakesParallelFlash(std::int32_t mac_type) { return mac_type >= 1 && mac_type <= 12; }

void ParseTolvaParallelFlash(const Fields& f, TolvaParallelFlashConfig& c);

std::uint64_t ReadParallelFlashWindow(ParallelFlash& part, std::uint64_t offset, unsigned width);
void WriteParallelFlashWindow(ParallelFlash& part, std::uint64_t offset, unsigned width, std::uint64_t value);

}  // namespace sim
