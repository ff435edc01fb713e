// The BAR0 registers of a switch PEP (or of one of its VFs) that act, rather
// than keep what is written. Register numbers are 32-bit register indices of
// the function's BAR0 (byte offset 4 x register); queue q's registers sit at a
// stride of 0x40.
//
//   0x1             bit 2 switch loopback (kept; the data path reads it).
//   0x8006 + 0x40q  transmit descriptor control: a cleared bit 14 (enable)
//                   still reads set until the queue has drained, a set time
//                   after the write (knob: never).
//   0x4006 + 0x40q  receive queue control: the same for bit 0.
//   0x20C3          DMA control (PF): bit 3 reads set while a transmit queue
//                   runs, bit 7 while a receive queue runs, and both for a
//                   drain time after the last one stopped (knob). Writing bit
//                   29 resets the data path: every queue stops at once and
//                   0x13000 bit 8 reads clear until the reset is over
//                   (knob: never). Bit 29 reads 0.
//   0x13000         reset status (PF, read-only): bit 8 out of reset.
//   0x0             VF control: writing bit 3 resets the VF's queues; the bit
//                   reads set until the reset is over (knob: never).
//   counters        read-only: PF globals 0x3800-0x3807 (32 bits); per queue
//                   0x8009 transmit packets, 0x400A receive packets, 0x400B
//                   third receive counter (32 bits each), 0x800A/0x800B
//                   transmit and 0x400C/0x400D receive bytes (48 bits, low
//                   then the upper 16 bits). They move with the frames the
//                   data path counts (SwivRegsCount*); a knob
//                   starts them 16 below their wrap.
//   0x8, 0x10, 0x1C fault groups (PF, read-only): +0/+1 address, +2 specific
//                   information, +3 function word with bit 15 valid; a fault
//                   the switch captures (SwivRegsCaptureFault) fills a group
//                   whose capture is free, and writing bit 15 of +3 frees it.
// Every other register is left to the caller (plain storage).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/description.h"

namespace sim {

class SwivModel;

inline constexpr std::uint32_t kSwivRegsPfQueues = 256;
inline constexpr std::uint32_t kSwivRegsVfQueues = 16;

struct SwivRegsConfig {
  // Time a queue takes to stop after its enable was cleared.
  std::uint64_t queue_stop_ns = 2000;
  // Cleared queue enables never take effect (the queues keep running).
  bool queues_stuck = false;
  // DMA control bits 3/7 stay set this long after the last queue stopped.
  std::uint64_t dma_drain_ns = 0;
  // Time a data-path (PF) or VF reset takes.
  std::uint64_t reset_ns = 100000;
  // A reset that never ends: 0x13000 bit 8 (PF) stays clear, VF control bit
  // 3 stays set.
  bool reset_stuck = false;
  // The counters start 16 below their wrap (2^32, 2^48).
  bool counters_near_wrap = false;
};

// Reads the knobs above from the function's description: "queue_stop_us",
// "queues_stuck", "dma_drain_us", "reset_us", "reset_stuck",
// "counters_near_wrap" (the model's Allow list names them).
SwivRegsConfig SwivRegsConfigFrom(const Fields& model);

// The acting registers' state, one per PEP or VF.
struct SwivRegsState {
  struct PendingStop {
    bool pending = false;
    std::uint64_t done_ns = 0;
  };
  SwivRegsConfig config;
  bool powered = false;  // power-on values written into storage
  std::vector<PendingStop> tx_stop = std::vector<PendingStop>(kSwivRegsPfQueues);
  std::vector<PendingStop> rx_stop = std::vector<PendingStop>(kSwivRegsPfQueues);
  std::uint64_t tx_drain_until_ns = 0;
  std::uint64_t rx_drain_until_ns = 0;
  bool in_reset = false;
  std::uint64_t reset_done_ns = 0;
  std::uint64_t resets = 0;  // data-path (PF) or VF resets so far
  std::vector<std::string> misuse;  // host writes to read-only registers
};

// Builds the state from the function's model description.
std::shared_ptr<SwivRegsState> MakeSwivRegsState(const Fields& model);

// One access of BAR0 register `reg` (a register number): true when taken
// here (the value read in *value). Called with the model's lock held.
bool SwivRegsRead(SwivModel& model, std::uint32_t reg, std::uint32_t* value);
bool SwivRegsWrite(SwivModel& model, std::uint32_t reg, std::uint32_t value);

// Frames the data path moved on a queue of the function (queue numbers of
// its own window), and a move of one of a PF's global counters (0-7).
void SwivRegsCountTransmit(SwivModel& model, std::uint32_t queue, std::uint32_t packets, std::uint64_t bytes);
void SwivRegsCountReceive(SwivModel& model, std::uint32_t queue, std::uint32_t packets, std::uint64_t bytes);
void SwivRegsCountGlobal(SwivModel& model, std::uint32_t index, std::uint32_t n);
// A fault the switch captures in group 0x8, 0x10 or 0x1C of a PF: kept
// only while the group's capture is free (bit 15 of its function word clear).
// function: bit 14 the PF, else the VF index in bits 8-13; type in bits 0-7.
void SwivRegsCaptureFault(SwivModel& model, std::uint32_t group, std::uint64_t address, std::uint32_t specific,
                          std::uint32_t function);
// The switch loopback bit (register 1 bit 2).
bool SwivRegsSwitchLoopback(SwivModel& model);

}  // namespace sim
