/*
 * Models a PHY that boots from firmware uploaded over MDIO. Writes to the address and data
 * registers are only stored until a command, or a low data half during a stream, moves them into
 * memory_; streamed words also collect in image_. A PMA reset then decides from memory_, image_
 * and the stored registers whether the processor starts. No timer runs: resets set deadlines, and
 * reads compare them with the clock.
 */
#include "sim/devices/upload_phy_part.h"

#include "sim/clock.h"
#include "sim/description.h"

namespace sim {
namespace {
constexpr std::uint8_t kUploadPhyPartPma = 1, kPcs = 3, kUploadPhyPartVendor = 30;
constexpr std::uint16_t kUploadPhyPartCommand = 0xA817, kAddressLow = 0xA819, kAddressHigh = 0xA81A;
constexpr std::uint16_t kDataLow = 0xA81B, kDataHigh = 0xA81C;
constexpr std::uint16_t kUp = 0x2040;
constexpr std::uint32_t kHoldWord = 0xC3000000;

std::uint32_t UploadPhyPartKey(std::uint8_t device, std::uint16_t reg) { return std::uint32_t{device} << 16 | reg; }

// Takes each word's bytes least significant first; count lets the caller leave out the trailing
// checksum word.
std::uint32_t Crc32(const std::vector<std::uint32_t>& words, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t w = 0; w < count; ++w)
    for (unsigned b = 0; b < 4; ++b) {
      crc ^= (words[w] >> (8 * b)) & 0xFF;
      // The subtraction gives an all-ones mask when the low bit is set and 0 otherwise, so the
      // polynomial is applied without a branch.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  return ~crc;
}
}  // namespace

// An unwritten register reads 0, so a caller that must tell it from a written 0 has to look in
// regs_ itself.
std::uint16_t UploadPhyPart::Reg(std::uint8_t device, std::uint16_t reg) const {
  const auto it = regs_.find(UploadPhyPartKey(device, reg));
  return it == regs_.end() ? 0 : it->second;
}

bool UploadPhyPart::running() const { return started_ && !config_.busy && now_ns() >= up_at_ns_; }

bool UploadPhyPart::ImageIntact() const {
  // An image needs at least one data word in front of its checksum word.
  if (config_.failing_check || image_.size() < 2) return false;
  return image_.back() == Crc32(image_, image_.size() - 1);
}

std::uint16_t UploadPhyPart::MdioRead(std::uint8_t device, std::uint16_t reg) {
  if (config_.silent) return 0xFFFF;
  if (device == kUploadPhyPartPma && reg == 0x0000) return running() ? kUp : 0x8000;
  // The PCS has its own deadline, 0 at first, so unless busy it reads as up before the processor
  // has started.
  if (device == kPcs && reg == 0x0000) return !config_.busy && now_ns() >= pcs_up_at_ns_ ? kUp : 0x8000;
  if (device == kUploadPhyPartPma && reg == 0x0002) return static_cast<std::uint16_t>(config_.id >> 16);
  if (device == kUploadPhyPartPma && reg == 0x0003) return static_cast<std::uint16_t>(config_.id);
  if (device == kUploadPhyPartVendor && reg == 0x400D) return running() ? (ImageIntact() ? 0x4000 : 0x8000) : 0;
  return Reg(device, reg);
}

void UploadPhyPart::MdioWrite(std::uint8_t device, std::uint16_t reg, std::uint16_t value) {
  if (config_.silent) return;
  // Logged before it is handled, so writes whose value is then dropped, such as one to 30.400D,
  // appear too.
  writes_.push_back(UploadPhyPartKey(device, reg));
  if (device == kUploadPhyPartPma && reg == kUploadPhyPartCommand) {
    const std::uint32_t address =
        std::uint32_t{Reg(kUploadPhyPartPma, kAddressHigh)} << 16 | Reg(kUploadPhyPartPma, kAddressLow);
    const std::uint32_t data =
        std::uint32_t{Reg(kUploadPhyPartPma, kDataHigh)} << 16 | Reg(kUploadPhyPartPma, kDataLow);
    // Every command write ends a running stream, but only a new 0x0038 clears image_, so the words
    // stay available for the check.
    streaming_ = false;
    if (value == 0x0009) {
      memory_[address] = data;
      if (address == kHoldWord && data != 0) started_ = false;  // holding the processor stops it
    } else if (value == 0x0038) {
      streaming_ = true;
      stream_at_ = address;
      image_.clear();
    }
    regs_[UploadPhyPartKey(device, reg)] = value;
    return;
  }
  // The low half completes a word with the high half last stored: 0x1234 then 0x5678 puts
  // 0x12345678 at stream_at_. The low half is also stored as a register below.
  if (device == kUploadPhyPartPma && reg == kDataLow && streaming_) {
    const std::uint32_t word = std::uint32_t{Reg(kUploadPhyPartPma, kDataHigh)} << 16 | value;
    memory_[stream_at_] = word;
    image_.push_back(word);
    stream_at_ += 4;
  }
  if (device == kUploadPhyPartPma && reg == 0x0000 && (value & 0x8000) != 0) {
    // A PMA reset: the processor starts when its hold is released after an
    // upload and the start words are written; a running one restarts.
    const auto hold = memory_.find(kHoldWord);
    // The hold must have been written as 0; a word absent from memory_ does not count as released.
    const bool released = hold != memory_.end() && hold->second == 0;
    const bool start = released && !image_.empty() && Reg(kUploadPhyPartVendor, 0x8004) == 0x5555 &&
                       regs_.count(UploadPhyPartKey(kUploadPhyPartPma, 0xA003)) != 0 &&
                       Reg(kUploadPhyPartPma, 0xA003) == 0;
    if (start) {
      started_ = true;
      ++starts_;
      up_at_ns_ = now_ns() + config_.boot_ns;
    } else if (started_) {
      up_at_ns_ = now_ns() + config_.reset_ns;
    }
    return;
  }
  if (device == kPcs && reg == 0x0000 && (value & 0x8000) != 0) {
    pcs_up_at_ns_ = now_ns() + config_.reset_ns;
    return;
  }
  if (device == kUploadPhyPartVendor && reg == 0x400D) return;  // the processor's own
  regs_[UploadPhyPartKey(device, reg)] = value;
}

// Only the part's volatile state goes; writes_ and starts_ keep counting across power cycles.
// up_at_ns_ can stay, because running() is false while started_ is.
void UploadPhyPart::PowerCycle() {
  regs_.clear();
  memory_.clear();
  image_.clear();
  streaming_ = false;
  started_ = false;
  pcs_up_at_ns_ = 0;
}

std::shared_ptr<MdioPart> BuildUploadPhyPart(const Fields& f) {
  f.Allow({"kind", "address", "id", "boot_ms", "reset_ms", "busy", "silent", "failing_check"});
  UploadPhyConfig c;
  c.id = static_cast<std::uint32_t>(f.Unsigned("id", c.id, 0xFFFFFFFFu));
  // The default passes through milliseconds and back: 100'000'000 ns becomes 100 and is multiplied
  // up again.
  c.boot_ns = f.Unsigned("boot_ms", c.boot_ns / 1'000'000, 100'000) * 1'000'000;
  c.reset_ns = f.Unsigned("reset_ms", c.reset_ns / 1'000'000, 100'000) * 1'000'000;
  c.busy = f.Boolean("busy", c.busy);
  c.silent = f.Boolean("silent", c.silent);
  c.failing_check = f.Boolean("failing_check", c.failing_check);
  return std::make_shared<UploadPhyPart>(c);
}

}  // namespace sim
