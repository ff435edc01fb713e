#include "sim/devices/varn_nvr.h"

#include <algorithm>

#include "sim/clock.h"

namespace sim {

namespace {

constexpr std::uint16_t kCommand = 0x0100;
constexpr std::uint16_t kAddressHigh = 0x0102, kAddressLow = 0x0103;
constexpr std::uint16_t kDataHigh = 0x0104, kDataLow = 0x0105;
constexpr std::uint16_t kConfiguration = 0xC450;

constexpr std::uint16_t kExecute = 0x8000;
constexpr std::uint16_t kNvrBusy = 0x0100;
constexpr std::uint16_t kBurst = 0x0400;
constexpr std::uint32_t kPage = 256;

}  // namespace

VarnNvr::VarnNvr(VarnNvrConfig config) : config_(config), flash_(config.size, 0xFF) {}

bool VarnNvr::FlashBusy() const { return config_.busy_stuck || now_ns() < busy_until_ns_; }

std::uint8_t VarnNvr::Status() const {
  if (DataFlash()) return static_cast<std::uint8_t>((FlashBusy() ? 0u : 0x80u) | (config_.power_of_two_pages ? 1u : 0u));
  return static_cast<std::uint8_t>((FlashBusy() ? 1u : 0u) | (write_enabled_ ? 2u : 0u));
}

void VarnNvr::SetAddress(std::uint32_t address) {
  address_high_ = static_cast<std::uint16_t>(address >> 16);
  address_low_ = static_cast<std::uint16_t>(address);
}

bool VarnNvr::Read(std::uint16_t reg, std::uint16_t* value) {
  switch (reg) {
    case kCommand: {
      const bool running = config_.stuck || now_ns() < command_done_ns_;
      *value = running ? static_cast<std::uint16_t>(command_ | kExecute | kNvrBusy)
                       : static_cast<std::uint16_t>(command_ & ~(kExecute | kNvrBusy));
      return true;
    }
    case kAddressHigh: *value = address_high_; return true;
    case kAddressLow: *value = address_low_; return true;
    case kDataHigh: *value = data_high_; return true;
    case kDataLow: *value = data_low_; return true;
    case kConfiguration: *value = configuration_; return true;
    default: return false;
  }
}

bool VarnNvr::Write(std::uint16_t reg, std::uint16_t value) {
  switch (reg) {
    case kCommand:
      command_ = value;
      if ((value & kExecute) != 0) {
        command_done_ns_ = now_ns() + config_.command_ns;
        commands_.push_back(value);
        Execute(value);
      }
      return true;
    case kAddressHigh: address_high_ = value; return true;
    case kAddressLow: address_low_ = value; return true;
    case kDataHigh: data_high_ = value; return true;
    case kDataLow: data_low_ = value; return true;
    case kConfiguration: configuration_ = value; return true;
    default: return false;
  }
}

void VarnNvr::Execute(std::uint16_t command) {
  const std::uint8_t opcode = static_cast<std::uint8_t>(command);
  const unsigned count = std::min((configuration_ >> 8) & 7u, 4u);
  const std::uint32_t size = static_cast<std::uint32_t>(flash_.size());
  std::uint8_t out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  bool answer = false;
  const bool program_opcode = opcode == (DataFlash() ? 0x82 : 0x02) && (command & 0x4000) != 0;
  if (!program_opcode && programming_) {
    programming_ = false;  // any other command closes an open program
    busy_until_ns_ = now_ns() + config_.program_ns;
  }
  switch (opcode) {
    case 0x9F:
      out[0] = static_cast<std::uint8_t>(config_.jedec >> 16);
      out[1] = static_cast<std::uint8_t>(config_.jedec >> 8);
      out[2] = static_cast<std::uint8_t>(config_.jedec);
      out[3] = 0;
      answer = true;
      break;
    case 0x05:
    case 0xD7:
      out[0] = Status();
      answer = true;
      break;
    case 0x06: write_enabled_ = true; break;
    case 0x04: write_enabled_ = false; break;
    case 0x0B: {
      const std::uint32_t at = Address();
      for (unsigned i = 0; i < count; ++i) out[i] = at + i < size ? flash_[at + i] : 0xFF;
      SetAddress(at + count);
      answer = true;
      break;
    }
    default:
      if (!program_opcode) break;
      if (!programming_) {
        programming_ = true;
        program_at_ = Address();
        program_page_ = program_at_ & ~(kPage - 1);
        program_allowed_ = DataFlash() || write_enabled_;
      }
      const std::uint8_t in[4] = {static_cast<std::uint8_t>(data_low_), static_cast<std::uint8_t>(data_low_ >> 8),
                                  static_cast<std::uint8_t>(data_high_), static_cast<std::uint8_t>(data_high_ >> 8)};
      for (unsigned i = 0; i < count; ++i) {
        // Within the page: past its end the part wraps to the page's start.
        const std::uint32_t at = program_page_ | ((program_at_ + i) & (kPage - 1));
        if (program_allowed_ && at < size) flash_[at] &= in[i];
      }
      program_at_ += count;
      SetAddress(program_at_);
      if ((command & kBurst) == 0) {
        programming_ = false;
        write_enabled_ = false;
        busy_until_ns_ = now_ns() + config_.program_ns;
      }
      break;
  }
  if (answer) {
    data_low_ = static_cast<std::uint16_t>(out[0] | out[1] << 8);
    data_high_ = static_cast<std::uint16_t>(out[2] | out[3] << 8);
  }
}

}  // namespace sim
