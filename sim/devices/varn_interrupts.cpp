// The 10G controller's interrupt block and its MSI and MSI-X messages (see
// varn_interrupts.h).
#include "sim/devices/varn_interrupts.h"

#include <utility>

#include "sim/pci.h"

namespace sim {

namespace {

constexpr std::uint32_t kVarnIrqEicr = 0x0800;
constexpr std::uint32_t kVarnIrqEics = 0x0808;
constexpr std::uint32_t kVarnIrqEiac = 0x0810;
constexpr std::uint32_t kVarnIrqEims = 0x0880;
constexpr std::uint32_t kVarnIrqEimc = 0x0888;
constexpr std::uint32_t kVarnIrqGpie = 0x0898;
constexpr std::uint32_t kVarnIrqPbacl = 0x11068;

// While this bit is clear, every MSI-X cause goes to vector 0.
constexpr std::uint32_t kVarnIrqGpieVectorPerCause = 1u << 4;
constexpr std::uint32_t kVarnIrqGpieMsi = 1u << 30;

// MSI capability (64-bit address).
constexpr std::uint32_t kVarnIrqMsi = 0x50;
constexpr std::uint16_t kVarnIrqMsiEnable = 0x0001;
constexpr std::uint16_t kVarnIrqMsixEnable = 0x8000;
constexpr std::uint16_t kVarnIrqMsixFunctionMask = 0x4000;
// A table entry is address low, address high, data and control, four bytes each; vector 3's
// control word is at 3 * 16 + 12 = 60.
constexpr std::uint32_t kVarnIrqEntryBytes = 16;
constexpr std::uint32_t kVarnIrqControlWord = 12;
constexpr std::uint32_t kVarnIrqVectorMasked = 1;

}  // namespace

VarnInterruptConfig ReadVarnInterrupts(const Fields& f) {
  f.Allow({"msi", "dead_causes", "lost_messages", "pending_kept", "masked_delivers", "auto_clear_dead"});
  VarnInterruptConfig c;
  c.msi = f.Boolean("msi", true);
  // dead_causes has one bit per cause, lost_messages one bit per vector: 0x4 there suppresses the
  // message of vector 2.
  c.dead_causes = static_cast<std::uint32_t>(f.Unsigned("dead_causes", 0, 0xFFFFFFFFu));
  c.lost_messages = static_cast<std::uint32_t>(f.Unsigned("lost_messages", 0, 0xFFFFFFFFu));
  c.pending_kept = f.Boolean("pending_kept", false);
  c.masked_delivers = f.Boolean("masked_delivers", false);
  c.auto_clear_dead = f.Boolean("auto_clear_dead", false);
  return c;
}

VarnInterrupts::VarnInterrupts(VarnInterruptConfig config, VarnInterruptHost host)
    : config_(config), host_(std::move(host)) {}

// The handlers keep references to this object and to registers, so both must live as long as the
// handlers can run.
void VarnInterrupts::Define(RegisterFileModel& registers) {
  using Register = RegisterFileModel::Register;
  // The causes live in EICR's own value: a read clears it, a write stores
  // what is written (no message is sent for it).
  Register eicr;
  eicr.name = "EICR";
  eicr.read_to_clear = true;
  registers.Define(0, kVarnIrqEicr, std::move(eicr));

  Register eics;
  eics.name = "EICS";
  eics.on_read = [&registers](std::uint32_t) { return registers.Peek(0, kVarnIrqEicr); };
  eics.on_write = [this, &registers](std::uint32_t, std::uint32_t written) { Raise(registers, written); };
  registers.Define(0, kVarnIrqEics, std::move(eics));

  Register eims;
  eims.name = "EIMS";
  eims.on_read = [this](std::uint32_t) { return mask_; };
  eims.on_write = [this, &registers](std::uint32_t, std::uint32_t written) {
    // Only bits that were clear can signal: with mask 0x1, EICR 0x2 and 0x3 written, just 0x2 is
    // raised again. mask_ is updated first because Raise filters by it.
    const std::uint32_t unmasked = written & ~mask_;
    mask_ |= written;
    // A cause already raised signals once its mask bit is set.
    const std::uint32_t raised = registers.Peek(0, kVarnIrqEicr);
    if ((unmasked & raised) != 0) Raise(registers, unmasked & raised);
  };
  registers.Define(0, kVarnIrqEims, std::move(eims));

  Register eimc;
  eimc.name = "EIMC";
  eimc.on_read = [this](std::uint32_t) { return mask_; };
  // Masking leaves the causes in EICR, so a later EIMS write can still signal them.
  eimc.on_write = [this](std::uint32_t, std::uint32_t written) { mask_ &= ~written; };
  registers.Define(0, kVarnIrqEimc, std::move(eimc));

  Register eiac;
  eiac.name = "EIAC";
  registers.Define(0, kVarnIrqEiac, std::move(eiac));
  Register gpie;
  gpie.name = "GPIE";
  registers.Define(0, kVarnIrqGpie, std::move(gpie));

  if (!host_.pending_register) return;
  Register pbacl;
  pbacl.name = "PBACL";
  pbacl.read_only_mask = 0xFFFFFFFFu;
  pbacl.on_read = [&registers](std::uint32_t) { return registers.Peek(kTableBar, kPendingOffset); };
  registers.Define(0, kVarnIrqPbacl, std::move(pbacl));
}

// With the mask empty, Raise still records causes in EICR but sends nothing until EIMS is written.
void VarnInterrupts::Reset(RegisterFileModel& registers) {
  registers.Poke(0, kVarnIrqEicr, 0);
  mask_ = 0;
  registers.Poke(0, kVarnIrqGpie, 0);
}

std::uint32_t VarnInterrupts::TableSize() const {
  PciFunction* f = host_.function ? host_.function() : nullptr;
  if (f == nullptr) return 0;
  // The field holds the last vector's number: 0x3F means 64 vectors. Without a function the size
  // is 0, so Signal refuses every vector.
  return (f->config.Read(host_.msix_capability + 2, 2) & 0x7FFu) + 1;
}

void VarnInterrupts::Raise(RegisterFileModel& registers, std::uint32_t causes) {
  // Causes are recorded even when masked; dead ones are dropped here.
  const std::uint32_t raised = registers.Peek(0, kVarnIrqEicr) | (causes & ~config_.dead_causes);
  registers.Poke(0, kVarnIrqEicr, raised);
  // Limiting this to the new causes keeps older ones from signalling again: EICR 0x1, mask 0x3 and
  // new cause 0x2 signal only 0x2.
  const std::uint32_t signalled = raised & mask_ & causes;
  PciFunction* f = host_.function ? host_.function() : nullptr;
  if (signalled == 0 || f == nullptr) return;
  const ConfigSpace& c = f->config;
  const std::uint32_t gpie = registers.Peek(0, kVarnIrqGpie);
  const std::uint32_t msix_control = c.Read(host_.msix_capability + 2, 2);
  // MSI-X, when enabled, is used instead of MSI, even if no vector can deliver.
  if ((msix_control & kVarnIrqMsixEnable) != 0) {
    if ((gpie & kVarnIrqGpieVectorPerCause) == 0) {
      Signal(registers, 0, signalled);
      return;
    }
    // Cause bit b goes to vector b, each with its own message.
    for (std::uint32_t b = 0; b < 32; ++b) {
      if ((signalled & (1u << b)) != 0) Signal(registers, b, 1u << b);
    }
    return;
  }
  // MSI needs the knob, the capability's enable bit and the GPIE bit together. EIAC plays no part
  // on this path, as only Send applies it.
  if (!config_.msi || (c.Read(kVarnIrqMsi + 2, 2) & kVarnIrqMsiEnable) == 0 || (gpie & kVarnIrqGpieMsi) == 0) return;
  const std::uint64_t address = c.Read(kVarnIrqMsi + 4, 4) | static_cast<std::uint64_t>(c.Read(kVarnIrqMsi + 8, 4)) << 32;
  // MSI data is 16 bits wide; it goes out as a four-byte write with the upper half zero.
  const std::uint32_t data = c.Read(kVarnIrqMsi + 12, 2);
  (void)host_.write_dma(address, &data, sizeof data);
}

void VarnInterrupts::Signal(RegisterFileModel& registers, std::uint32_t vector, std::uint32_t cause) {
  // This also covers a missing function, for which the size is 0, so the pointer fetched next can
  // be used.
  if (vector >= TableSize()) return;  // no such vector
  PciFunction* f = host_.function();
  const bool function_masked = (f->config.Read(host_.msix_capability + 2, 2) & kVarnIrqMsixFunctionMask) != 0;
  const bool masked = (registers.Peek(kTableBar, kVarnIrqEntryBytes * vector + kVarnIrqControlWord) & kVarnIrqVectorMasked) != 0;
  if ((masked || function_masked) && !config_.masked_delivers) {
    if (vector < 32) {
      // The pending word has one bit per vector, so several masked causes merge into one later
      // message.
      registers.Poke(kTableBar, kPendingOffset, registers.Peek(kTableBar, kPendingOffset) | 1u << vector);
      // Kept so that Send can clear the right EICR bits once the vector is unmasked.
      pending_cause_[vector] |= cause;
    }
    return;
  }
  Send(registers, vector, cause);
}

void VarnInterrupts::Send(RegisterFileModel& registers, std::uint32_t vector, std::uint32_t cause) {
  const std::uint64_t entry = std::uint64_t{kVarnIrqEntryBytes} * vector;
  const std::uint64_t address =
      registers.Peek(kTableBar, entry) | static_cast<std::uint64_t>(registers.Peek(kTableBar, entry + 4)) << 32;
  const std::uint32_t data = registers.Peek(kTableBar, entry + 8);
  // A lost message skips only the write; the auto-clear below still happens. Vectors from 32 up
  // have no knob bit and would overflow the shift.
  if (vector >= 32 || (config_.lost_messages & (1u << vector)) == 0)
    (void)host_.write_dma(address, &data, sizeof data);
  // Only causes of this message that EIAC selects are cleared: EICR 0x7, cause 0x3 and EIAC 0x1
  // leave 0x6.
  if (!config_.auto_clear_dead)
    registers.Poke(0, kVarnIrqEicr, registers.Peek(0, kVarnIrqEicr) & ~(cause & registers.Peek(0, kVarnIrqEiac)));
}

// Must run after the write is stored, because the mask bit is read back from the table.
void VarnInterrupts::TableWritten(RegisterFileModel& registers, std::uint64_t offset) {
  // Only a control word can unmask a vector: offset 44 is 2 * 16 + 12, the control word of vector
  // 2.
  if (offset % kVarnIrqEntryBytes != kVarnIrqControlWord) return;
  const auto vector = static_cast<std::uint32_t>(offset / kVarnIrqEntryBytes);
  if (vector >= 32 || config_.pending_kept) return;
  const std::uint32_t pending = registers.Peek(kTableBar, kPendingOffset);
  if ((pending & (1u << vector)) == 0) return;
  if ((registers.Peek(kTableBar, offset) & kVarnIrqVectorMasked) != 0) return;
  PciFunction* f = host_.function ? host_.function() : nullptr;
  // While the whole function is masked, the message stays pending even though the vector itself is
  // open.
  if (f == nullptr || (f->config.Read(host_.msix_capability + 2, 2) & kVarnIrqMsixFunctionMask) != 0) return;
  // The pending bit and its causes are taken before sending, so one unmasking gives one message.
  registers.Poke(kTableBar, kPendingOffset, pending & ~(1u << vector));
  const std::uint32_t cause = pending_cause_[vector];
  pending_cause_[vector] = 0;
  Send(registers, vector, cause);
}

}  // namespace sim
