// The 40G controller's general-purpose pins as the retimer boards use them,
// and the per-port retimer interface control register:
//  - 0x88100 + 4 x pin (pins 0-29): pin control; a pin follows the drive
//    command only while it is a software output (bits 7-9 clear, bit 4 set);
//    writes to a pin wired as an LED (bits 7-9 = 1) are logged with the LED
//    mode of bits 12-16;
//  - 0x8817C: pin levels, one bit per pin (all high at power-up);
//  - 0x88184: drive command, pin number in bits 0-4, bit 6 drive, bit 5 the
//    level; a pin driven low and high again resets the retimer parts wired
//    to it;
//  - 0x8C260 + 4 x port: retimer interface control, kept as written.
#include "sim/clock.h"
#include "sim/devices/fjelk_model.h"
#include "sim/devices/jebro_retimer.h"

namespace sim {
namespace {

constexpr std::uint32_t kPinControl = 0x88100;
constexpr std::uint32_t kPinCount = 30;
constexpr std::uint32_t kPinLevels = 0x8817C;
constexpr std::uint32_t kPinCommand = 0x88184;
constexpr std::uint32_t kRetimerInterface = 0x8C260;

bool SoftwareOutput(std::uint32_t control) { return (control & 0x380) == 0 && (control & 0x10) != 0; }
bool LedPin(std::uint32_t control) { return (control >> 7 & 0x7) == 1; }

}  // namespace

void FjelkModel::DefineRetimerPins() {
  for (std::uint32_t pin = 0; pin < kPinCount; ++pin) {
    Register reg;
    reg.name = "PIN_CONTROL";
    reg.on_write = [this, pin](std::uint32_t old_value, std::uint32_t written) {
      if (LedPin(old_value) || LedPin(written))
        led_pin_writes_.push_back({pin, written, written >> 12 & 0x1F, now_ns()});
    };
    Define(0, kPinControl + 4 * pin, std::move(reg));
  }
  Register levels;
  levels.name = "PIN_LEVELS";
  levels.value = (1u << kPinCount) - 1;
  levels.read_only_mask = ~0u;
  Define(0, kPinLevels, std::move(levels));
  Register command;
  command.name = "PIN_COMMAND";
  command.on_write = [this](std::uint32_t, std::uint32_t written) {
    const std::uint32_t pin = written & 0x1F;
    if (pin >= kPinCount || (written & 0x40) == 0 || !SoftwareOutput(Peek(0, kPinControl + 4 * pin))) return;
    const std::uint32_t levels = Peek(0, kPinLevels);
    const bool was_high = (levels >> pin & 1) != 0;
    const bool high = (written & 0x20) != 0;
    Poke(0, kPinLevels, high ? levels | 1u << pin : levels & ~(1u << pin));
    if (was_high || !high) return;
    for (const OutsidePartSlot& slot : config_.outside_parts) {
      auto* retimer = dynamic_cast<JebroRetimer*>(slot.part.get());
      if (retimer != nullptr && retimer->reset_pin() == pin) retimer->PinReset();
    }
  };
  Define(0, kPinCommand, std::move(command));
  for (std::uint32_t port = 0; port < 4; ++port) {
    Register reg;
    reg.name = "RETIMER_INTERFACE";
    Define(0, kRetimerInterface + 4 * port, std::move(reg));
  }
}

}  // namespace sim
