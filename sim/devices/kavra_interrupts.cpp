// The first 10G controller's interrupt block: the cause register (0x80,
// cleared by its read), cause set (0x88, write-only), mask set (0x90, which
// reads the mask) and mask clear (0x98, write-only). The controller latches causes 0-4, 6, 7
// and 9 only; a latched cause that is unmasked asserts the function's legacy
// interrupt line (unless the command register disables it).
#include "sim/devices/kavra_model.h"

#include "sim/pci.h"

namespace sim {
namespace {

constexpr std::uint32_t kKvIntCauseRead = 0x80;
constexpr std::uint32_t kKvIntCauseSet = 0x88;
constexpr std::uint32_t kKvIntMaskSet = 0x90;
constexpr std::uint32_t kKvIntMaskClear = 0x98;
constexpr std::uint32_t kKvIntImplementedCauses = 0x2DF;
constexpr std::uint32_t kKvIntCommandDisable = 0x400;

}  // namespace

bool KavraModel::ReadInterruptRegister(std::uint32_t offset, std::uint32_t* value) const {
  if (offset == kKvIntMaskSet) {
    *value = interrupt_mask_;
    return true;
  }
  if (offset != kKvIntCauseSet && offset != kKvIntMaskClear) return false;
  *value = 0;  // write-only
  return true;
}

bool KavraModel::WriteInterruptRegister(std::uint32_t offset, std::uint32_t value) {
  std::uint32_t& mask = interrupt_mask_;
  if (offset == kKvIntCauseSet || offset == kKvIntMaskSet || offset == kKvIntMaskClear) registers_[offset / 4] = value;
  switch (offset) {
    case kKvIntCauseSet:
      RaiseInterruptCauses(value);
      return true;
    case kKvIntMaskSet: {
      const std::uint32_t unmasked = value & kKvIntImplementedCauses & ~mask;
      mask |= value & kKvIntImplementedCauses;
      // A cause already latched asserts the line once it is unmasked.
      if ((registers_[kKvIntCauseRead / 4] & unmasked) != 0 && function_ != nullptr &&
          (function_->config.Read(0x04, 2) & kKvIntCommandDisable) == 0) {
        ++function_->legacy_interrupts;
      }
      return true;
    }
    case kKvIntMaskClear:
      mask &= ~value;
      return true;
    default:
      return false;
  }
}

void KavraModel::RaiseInterruptCauses(std::uint32_t causes) {
  const std::uint32_t latched = causes & kKvIntImplementedCauses & ~config_.dead_interrupt_causes;
  if (latched == 0) return;
  registers_[kKvIntCauseRead / 4] |= latched;
  if ((latched & interrupt_mask_) == 0 || function_ == nullptr) return;
  if ((function_->config.Read(0x04, 2) & kKvIntCommandDisable) == 0) ++function_->legacy_interrupts;
}

}  // namespace sim
