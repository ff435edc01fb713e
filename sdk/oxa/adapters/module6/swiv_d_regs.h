// The switch family's register test (swiv_d_regs.cpp): a register script of
// two patterns over the ring and glort registers of every queue.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// Queues the test covers, registers per queue and script lines per register
// (write and compare of two patterns): 8192 lines in all.
inline constexpr std::uint32_t SWIV_DIAG_REGISTER_QUEUES = 256;
inline constexpr std::uint32_t SWIV_DIAG_REGISTERS_PER_QUEUE = 8;
inline constexpr std::uint32_t SWIV_DIAG_LINES_PER_REGISTER = 4;

// Stops the adapter, runs the script over the queue registers, frees it and
// resets the adapter. 0, or the run's failure (0xC86B8001 for a bit that did
// not hold) with its register number in *failing (0 when none failed). The
// stop flag is not consulted: the run is short.
OXA_STATUS _VoskSwivTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* failing, std::int32_t* stop);
