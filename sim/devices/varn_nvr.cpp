/*
 * Simulates the register window through which a host drives a PHY's serial flash. Write latches
 * the configuration, address and data words; a command word with the execute bit runs Execute at
 * once on whatever they hold, so they must be written first. Answers return through the same data
 * registers. No timer runs: busy, reset and completion are deadlines compared with now_ns() when
 * they are needed.
 */
#include "sim/devices/varn_nvr.h"

#include <algorithm>

#include "sim/clock.h"
#include "sim/description.h"

namespace sim {

namespace {

constexpr std::uint16_t kVarnNvrCommand = 0x0100;
constexpr std::uint16_t kVarnNvrAddressHigh = 0x0102, kVarnNvrAddressLow = 0x0103;
constexpr std::uint16_t kVarnNvrDataHigh = 0x0104, kVarnNvrDataLow = 0x0105;
constexpr std::uint16_t kConfiguration = 0xC450;
constexpr std::uint16_t kStandardControl = 0x0000;
constexpr std::uint16_t kVersion = 0x0020, kVersionB = 0xC885, kVersionC = 0xC88F;
constexpr std::uint16_t kGlobalControl2 = 0xC001, kVarnNvrResetControl = 0xC006;
constexpr std::uint16_t kProvisioning2 = 0xC451, kProvisioning3 = 0xC452;
constexpr std::uint16_t kHostRequest = 0x2000;
constexpr std::uint16_t kVarnNvrRestart = 0x8000;

constexpr std::uint16_t kExecute = 0x8000;
constexpr std::uint16_t kNvrBusy = 0x0100;
constexpr std::uint16_t kBurst = 0x0400;
constexpr std::uint32_t kPage = 256;

}  // namespace

// The current values of c are passed as fallbacks. Durations are scaled to the key's unit and
// back, so a preset of 1,500 ns for program_us would come back as 1,000 ns.
void ReadVarnNvrConfig(const Fields& n, VarnNvrConfig* c) {
  c->present = true;
  c->jedec = static_cast<std::uint32_t>(n.Unsigned("jedec", c->jedec, 0xFFFFFF));
  c->size = static_cast<std::uint32_t>(n.Unsigned("size", c->size, 0x200000));
  c->power_of_two_pages = n.Boolean("power_of_two_pages", c->power_of_two_pages);
  c->stuck = n.Boolean("stuck", c->stuck);
  c->busy_stuck = n.Boolean("busy_stuck", c->busy_stuck);
  c->program_ns = n.Unsigned("program_us", c->program_ns / 1000, 1'000'000) * 1000;
  c->erase_ns = n.Unsigned("erase_ms", c->erase_ns / 1'000'000, 100'000) * 1'000'000;
  c->busy_ns = n.Unsigned("busy_ms", c->busy_ns / 1'000'000, 100'000) * 1'000'000;
  c->reset_ns = n.Unsigned("reset_ms", c->reset_ns / 1'000'000, 100'000) * 1'000'000;
  if (n.Has("version") || n.Has("version_b") || n.Has("version_c")) c->versions = true;
  c->version = static_cast<std::uint16_t>(n.Unsigned("version", c->version, 0xFFFF));
  c->version_b = static_cast<std::uint16_t>(n.Unsigned("version_b", c->version_b, 0xFFFF));
  c->version_c = static_cast<std::uint16_t>(n.Unsigned("version_c", c->version_c, 0xFFFF));
}

VarnNvr::VarnNvr(VarnNvrConfig config) : config_(config), flash_(config.size, 0xFF) {
  boot_busy_until_ns_ = now_ns() + config_.busy_ns;
}

void VarnNvr::PowerCycle() {
  command_ = 0;
  command_done_ns_ = 0;
  configuration_ = 0;
  address_high_ = address_low_ = 0;
  data_high_ = data_low_ = 0;
  write_enabled_ = false;
  programming_ = false;
  busy_until_ns_ = 0;
  global_control2_ = reset_control_ = provisioning2_ = provisioning3_ = 0;
  host_request_ = false;
  pending_ = false;
  reset_until_ns_ = 0;
  boot_busy_until_ns_ = now_ns() + config_.busy_ns;
  // A switch accepted by opcode 0x3D takes effect here, not when the command ran, and is then used
  // up.
  if (pages_switched_) config_.power_of_two_pages = true;
  pages_switched_ = false;
}

void VarnNvr::HoldFor(std::uint64_t ns) { boot_busy_until_ns_ = now_ns() + ns; }

bool VarnNvr::Resetting() const { return now_ns() < reset_until_ns_; }

// Worked out from the registers on each call, so changing 0xC452 or 0xC001 can take ownership away
// at once. Both bits of 0x0041 must be set: 0x0040 alone fails.
bool VarnNvr::HostOwns() const {
  return provisioning3_ == 3 && host_request_ && (global_control2_ & 0x0041) == 0x0041;
}

bool VarnNvr::FlashBusy() const { return config_.busy_stuck || now_ns() < busy_until_ns_; }

// The two layouts have opposite polarity: an idle DataFlash part with 256-byte pages gives 0x81,
// while another part that is busy and write enabled gives 0x03.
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
    case kVarnNvrCommand: {
      // A command given before the takeover waits for it; once the host owns
      // the interface it is dropped.
      if (pending_ && HostOwns()) pending_ = false;
      // The bits are rebuilt on each read: command 0x800B reads 0x810B while running and 0x000B
      // afterwards. A dropped pending command is not replayed, so the host must write it again.
      const bool running = pending_ || config_.stuck || now_ns() < command_done_ns_;
      std::uint16_t v = running ? static_cast<std::uint16_t>(command_ | kExecute | kNvrBusy)
                                : static_cast<std::uint16_t>(command_ & ~(kExecute | kNvrBusy));
      if (now_ns() < boot_busy_until_ns_) v = static_cast<std::uint16_t>(v | kNvrBusy);
      *value = v;
      return true;
    }
    case kStandardControl:
      *value = static_cast<std::uint16_t>(0x2040 | (Resetting() ? kVarnNvrRestart : 0));
      return true;
    case kGlobalControl2: *value = global_control2_; return true;
    case kVarnNvrResetControl:
      *value = reset_control_;
      return true;
    case kProvisioning2: *value = provisioning2_; return true;
    case kProvisioning3: *value = provisioning3_; return true;
    case kVersion:
    case kVersionB:
    case kVersionC:
      if (!config_.versions) return false;
      *value = reg == kVersion ? config_.version : reg == kVersionB ? config_.version_b : config_.version_c;
      return true;
    case kVarnNvrAddressHigh:
      *value = address_high_;
      return true;
    case kVarnNvrAddressLow:
      *value = address_low_;
      return true;
    case kVarnNvrDataHigh:
      *value = data_high_;
      return true;
    case kVarnNvrDataLow:
      *value = data_low_;
      return true;
    case kConfiguration: *value = configuration_; return true;
    default: return false;
  }
}

bool VarnNvr::Write(std::uint16_t reg, std::uint16_t value) {
  switch (reg) {
    case kVarnNvrCommand:
      command_ = value;
      // Latched before the ownership test, so one word can both request and execute: 0xA09F runs
      // opcode 0x9F if 0xC452 and 0xC001 are already set up.
      if ((value & kHostRequest) != 0) host_request_ = true;
      if ((value & kExecute) != 0) {
        if (!HostOwns()) {
          pending_ = true;  // the processor holds the interface
          return true;
        }
        // The deadline only delays when reads show the command as done; its effect is immediate.
        // The log also takes commands that Execute then ignores.
        command_done_ns_ = now_ns() + config_.command_ns;
        commands_.push_back(value);
        Execute(value);
      }
      return true;
    case kStandardControl:
      if ((value & kVarnNvrRestart) != 0) {
        reset_until_ns_ = now_ns() + config_.reset_ns;
        ++resets_;
      }
      return true;
    case kGlobalControl2: global_control2_ = value; return true;
    case kVarnNvrResetControl:
      reset_control_ = value;
      return true;
    case kProvisioning2: provisioning2_ = value; return true;
    case kProvisioning3:
      provisioning3_ = value;
      if (value == 0) host_request_ = false;  // given back to the processor
      return true;
    case kVersion:
    case kVersionB:
    case kVersionC:
      return config_.versions;  // read-only when present
    case kVarnNvrAddressHigh:
      address_high_ = value;
      return true;
    case kVarnNvrAddressLow:
      address_low_ = value;
      return true;
    case kVarnNvrDataHigh:
      data_high_ = value;
      return true;
    case kVarnNvrDataLow:
      data_low_ = value;
      return true;
    case kConfiguration: configuration_ = value; return true;
    default: return false;
  }
}

// Carries out the opcode in the command's low byte. Opcodes that produce bytes fill out and set
// answer, and the end of the method packs them into the data registers; the others leave those
// registers as written.
void VarnNvr::Execute(std::uint16_t command) {
  const std::uint8_t opcode = static_cast<std::uint8_t>(command);
  // The field can say up to 7, but the data registers carry four bytes, so the cap keeps indexing
  // inside out and in. 0x0403 means four data bytes and three address bytes.
  const unsigned count = std::min((configuration_ >> 8) & 7u, 4u);
  const std::uint32_t size = static_cast<std::uint32_t>(flash_.size());
  std::uint8_t out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  bool answer = false;
  const unsigned address_bytes = configuration_ & 3u;
  const bool program_opcode = opcode == (DataFlash() ? 0x82 : 0x02) && (command & 0x4000) != 0;
  // A busy flash answers its status and nothing else; reads and programs
  // need the three address bytes.
  if (FlashBusy() && !programming_ && opcode != 0x05 && opcode != 0xD7) return;
  if ((program_opcode || opcode == 0x0B) && address_bytes != 3) return;
  // This follows the checks above, so an ignored command does not close the program. The deadline
  // is set before the switch, so a status opcode that closes a program already reports busy.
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
    case 0xC7: {
      // Chip erase: the DataFlash part takes it with its three confirmation
      // bytes, the others after a write enable.
      const std::uint8_t in[3] = {static_cast<std::uint8_t>(data_low_), static_cast<std::uint8_t>(data_low_ >> 8),
                                  static_cast<std::uint8_t>(data_high_)};
      // The DataFlash bytes arrive as low word 0x8094 and 0x9A in the low byte of the high word. A
      // refused erase leaves write enable set and starts no busy time.
      const bool take = DataFlash() ? count == 3 && in[0] == 0x94 && in[1] == 0x80 && in[2] == 0x9A
                                    : write_enabled_ && count == 0;
      if (!take || (command & 0x4000) == 0) break;
      std::fill(flash_.begin(), flash_.end(), 0xFF);
      write_enabled_ = false;
      busy_until_ns_ = now_ns() + config_.erase_ns;
      break;
    }
    case 0x3D: {
      const std::uint8_t in[3] = {static_cast<std::uint8_t>(data_low_), static_cast<std::uint8_t>(data_low_ >> 8),
                                  static_cast<std::uint8_t>(data_high_)};
      if (DataFlash() && count == 3 && in[0] == 0x2A && in[1] == 0x80 && in[2] == 0xA6) pages_switched_ = true;
      break;
    }
    case 0x04: write_enabled_ = false; break;
    case 0x0B: {
      const std::uint32_t at = Address();
      // Bytes past the end read as 0xFF, like erased flash. The address then moves on by count, so
      // repeated reads stream without rewriting it.
      for (unsigned i = 0; i < count; ++i) out[i] = at + i < size ? flash_[at + i] : 0xFF;
      SetAddress(at + count);
      answer = true;
      break;
    }
    default:
      if (!program_opcode) break;
      // The first command of a transaction fixes the start, page and permission; later ones
      // continue from program_at_ and ignore the address registers. A disallowed program still
      // advances and goes busy, but changes no byte.
      if (!programming_) {
        programming_ = true;
        program_at_ = Address();
        program_page_ = program_at_ & ~(kPage - 1);
        program_allowed_ = DataFlash() || write_enabled_;
      }
      const std::uint8_t in[4] = {static_cast<std::uint8_t>(data_low_), static_cast<std::uint8_t>(data_low_ >> 8),
                                  static_cast<std::uint8_t>(data_high_), static_cast<std::uint8_t>(data_high_ >> 8)};
      // Starting at 0x12FE, four bytes land at 0x12FE, 0x12FF, 0x1200 and 0x1201. The AND only
      // clears bits: 0xF0 programmed with 0x3C leaves 0x30.
      for (unsigned i = 0; i < count; ++i) {
        // Within the page: past its end the part wraps to the page's start.
        const std::uint32_t at = program_page_ | ((program_at_ + i) & (kPage - 1));
        if (program_allowed_ && at < size) flash_[at] &= in[i];
      }
      // Counts on without wrapping: after those four bytes it is 0x1302, and the mask places the
      // next byte at 0x1202.
      program_at_ += count;
      SetAddress(program_at_);
      // With bit 10 clear the transaction ends and the write enable is spent, so a part that needs
      // one must get 0x06 again before the next program.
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
