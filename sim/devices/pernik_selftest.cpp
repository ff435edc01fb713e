// The simulated 10/100 controller's self-test, software interrupt and general
// status byte.
//
// PORT command 1 with a 16-byte-aligned address runs the self-test: once its
// span has passed, the controller writes the ROM signature and the result
// (two u32) to that address; the block is written at the first register
// access after the span. Bit 1 of the interrupt-mask byte raises the software
// interrupt: STAT/ACK bit 2 whatever the mask, and a legacy interrupt to the
// driver while bit 0 (mask all) is clear. The general status byte (CSR 0x1D)
// carries the security-features bit 3 and the link state in bits 5:4 (bit 5
// link, bit 4 at 100 Mb/s).
#include <cstdint>

#include "sim/clock.h"
#include "sim/devices/pernik_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {
namespace {

constexpr std::uint32_t kPernikSelfTestStatAck = 0x01;
constexpr std::uint32_t kPernikSelfTestMaskByte = 0x03;
constexpr std::uint8_t kPernikSelfTestSoftwareCause = 0x04;
constexpr std::uint8_t kPernikSelfTestMaskAll = 0x01;
constexpr std::uint8_t kPernikSelfTestSoftwareBit = 0x02;
constexpr std::uint8_t kPernikStatusSecurity = 0x08;
constexpr std::uint8_t kPernikStatusLink = 0x20;
constexpr std::uint8_t kPernikStatusFast = 0x10;
constexpr std::uint16_t kPernikCommandInterruptDisable = 0x0400;

}  // namespace

void PernikModel::StartSelfTest(std::uint32_t block) {
  ++self_tests_;
  // An unaligned block is not the self-test's: the command is ignored.
  if ((block & 0x0F) != 0) return;
  self_test_pending_ = true;
  self_test_block_ = block;
  self_test_due_ns_ = now_ns() + config_.self_test_ns;
}

void PernikModel::FinishSelfTest() {
  if (!self_test_pending_ || now_ns() < self_test_due_ns_) return;
  self_test_pending_ = false;
  if (machine_ == nullptr) return;
  const std::uint32_t words[2] = {config_.self_test_signature, config_.self_test_result};
  (void)machine_->WritePhysicalBlock(self_test_block_, words, sizeof words);
}

void PernikModel::WriteInterruptMask(std::uint8_t value) {
  // The software-interrupt bit does not stay set.
  csr_[kPernikSelfTestMaskByte] = static_cast<std::uint8_t>(value & ~kPernikSelfTestSoftwareBit);
  if ((value & kPernikSelfTestSoftwareBit) == 0 || config_.software_interrupt_silent) return;
  ++software_interrupts_;
  csr_[kPernikSelfTestStatAck] |= kPernikSelfTestSoftwareCause;
  if ((value & kPernikSelfTestMaskAll) != 0 || function_ == nullptr) return;
  if ((function_->config.Read(0x04, 2) & kPernikCommandInterruptDisable) == 0) ++function_->legacy_interrupts;
}

std::uint8_t PernikModel::GeneralStatus() const {
  std::uint8_t status = config_.security ? kPernikStatusSecurity : 0;
  if (PhyLink()) {
    status |= kPernikStatusLink;
    if (SpeedCode() >= 2) status |= kPernikStatusFast;
  }
  return status;
}

}  // namespace sim
