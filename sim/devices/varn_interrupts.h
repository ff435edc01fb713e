// The simulated 10G controller's interrupt block: the extended cause
// register EICR (0x800: a read clears it, a write stores its value), cause set EICS
// (0x808), mask set/read EIMS (0x880), mask clear EIMC (0x888), auto-clear
// EIAC (0x810), general control GPIE (0x898) and, from Frandle on, the
// pending bits of MSI-X vectors 0-31 (0x11068).
//
// A cause raised through EICS while its mask bit is set signals:
// - with MSI-X enabled (and the function not masked), cause b raises vector
//   b when GPIE bit 4 (one vector per cause) is set, else vector 0; the
//   vector's table entry in BAR 3 gives address and data. A vector past the
//   table size does not exist. A masked vector (control bit 0) gets its
//   pending bit instead, and sends the message once unmasked. A sent
//   vector's cause is cleared from EICR where EIAC has its bit;
// - with MSI enabled and GPIE bit 30 set, the MSI capability's data goes to
//   its address.
//
// "interrupts": {"msi": true, "dead_causes": mask, "lost_messages": mask,
//                "pending_kept": false, "masked_delivers": false,
//                "auto_clear_dead": false}
//   msi              false: the function has no MSI capability
//   dead_causes      cause bits EICS does not set
//   lost_messages    vectors (MSI-X) whose messages never reach memory
//   pending_kept     a pending message stays pending when its vector is unmasked
//   masked_delivers  a masked vector sends its message anyway
//   auto_clear_dead  EIAC clears nothing
#pragma once
#include <cstdint>
#include <functional>

#include "sim/description.h"
#include "sim/device_model.h"

namespace sim {

struct PciFunction;

struct VarnInterruptConfig {
  bool msi = true;
  std::uint32_t dead_causes = 0;
  std::uint32_t lost_messages = 0;
  bool pending_kept = false;
  bool masked_delivers = false;
  bool auto_clear_dead = false;
};
VarnInterruptConfig ReadVarnInterrupts(const Fields& f);

// What the block needs of its function.
struct VarnInterruptHost {
  std::function<PciFunction*()> function;                      // null until attached
  std::function<bool(std::uint64_t, const void*, std::size_t)> write_dma;
  std::uint8_t msix_capability = 0;                            // offset in configuration space
  bool pending_register = true;                                // 0x11068 (Frandle and later)
};

class VarnInterrupts {
 public:
  VarnInterrupts(VarnInterruptConfig config, VarnInterruptHost host);
  // Defines the block's registers; call before the tested registers are
  // defined (they wrap EIAC).
  void Define(RegisterFileModel& registers);
  // A write to the MSI-X table (BAR 3) has been stored: an unmasked vector
  // sends what it had pending.
  void TableWritten(RegisterFileModel& registers, std::uint64_t offset);
  // A MAC reset: causes, masks and GPIE back to 0.
  void Reset(RegisterFileModel& registers);

  static constexpr int kTableBar = 3;
  static constexpr std::uint32_t kPendingOffset = 0x2000;  // in BAR 3

 private:
  void Raise(RegisterFileModel& registers, std::uint32_t causes);
  // Sends vector v's message (or marks it pending while masked).
  void Signal(RegisterFileModel& registers, std::uint32_t vector, std::uint32_t cause);
  void Send(RegisterFileModel& registers, std::uint32_t vector, std::uint32_t cause);
  std::uint32_t TableSize() const;

  VarnInterruptConfig config_;
  VarnInterruptHost host_;
  std::uint32_t mask_ = 0;
  std::uint32_t pending_cause_[32] = {};  // the cause bits each pending vector carries
};

}  // namespace sim
