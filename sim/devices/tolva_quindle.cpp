// The manageability firmware's self-test, reset counter and clock
// (tolva_quindle.h).
#include "sim/devices/tolva_quindle.h"

#include <string>

#include "sim/devices/tolva_model.h"

namespace sim {

namespace {

constexpr std::uint32_t kTolvaQuindleDetect = 0x34;
constexpr std::uint32_t kTolvaQuindlePart = 0x08000000;
constexpr std::uint32_t kTolvaQuindleResult = 0x5B6C;
constexpr std::uint32_t kTolvaQuindleClock = 0x8F14;
constexpr std::uint32_t kTolvaQuindleResetCounterShift = 16;
constexpr std::uint32_t kTolvaQuindleResetCounterMask = 0x70000;
constexpr std::uint8_t kTolvaQuindleSelfTestCommand = 0x42;
constexpr std::int32_t kTolvaQuindleFirstType = 13;
constexpr std::int32_t kTolvaQuindleLastType = 17;

}  // namespace

// The defaults for result and post_ns come from what c already holds, and the other settings fall
// back to literals. A clock value other than the two names throws with the setting's path.
void ParseTolvaQuindle(const Fields& f, TolvaQuindleConfig& c) {
  f.Allow({"part", "result", "post", "post_ns", "reset_loop_ns", "clock"});
  c.part = f.Boolean("part", false);
  c.result = static_cast<std::uint16_t>(f.Unsigned("result", c.result, 0xFFFF));
  c.post = f.Boolean("post", true);
  c.post_ns = f.Unsigned("post_ns", c.post_ns, 60'000'000'000ull);
  c.reset_loop_ns = f.Unsigned("reset_loop_ns", 0, 60'000'000'000ull);
  const std::string clock = f.Text("clock", "running");
  if (clock != "running" && clock != "stopped") throw DescriptionError(f.PathOf("clock"), "expected running or stopped");
  c.clock_stopped = clock == "stopped";
}

void TolvaModel::BuildQuindleRegions() {
  // The firmware lives on the Faddo generation (types 13-17).
  if (!row_->host_interface || mac_type_ < kTolvaQuindleFirstType || mac_type_ > kTolvaQuindleLastType) return;
  AddRegion(kTolvaQuindleDetect, kTolvaQuindleDetect, "manageability detect", &TolvaModel::ReadQuindleDetect,
            &TolvaModel::WritePlain);
  AddRegion(kTolvaQuindleResult, kTolvaQuindleResult, "self-test result", &TolvaModel::ReadQuindleResult,
            &TolvaModel::WriteQuindleResult);
  AddRegion(kTolvaQuindleClock, kTolvaQuindleClock, "firmware clock", &TolvaModel::ReadQuindleClock,
            &TolvaModel::WriteIgnored);
}

std::uint32_t TolvaModel::ReadQuindleDetect(std::uint32_t offset) {
  // Bit 27 follows the configuration whatever software wrote there; the other 31 bits come from
  // the plain register.
  return (ReadPlain(offset) & ~kTolvaQuindlePart) | (config_.quindle.part ? kTolvaQuindlePart : 0);
}

// No timer posts the result: the first read at or after post_at_ns merges it in. Only the low half
// changes, so 0xABCD0000 with result 0x119 reads 0xABCD0119.
std::uint32_t TolvaModel::ReadQuindleResult(std::uint32_t /*offset*/) {
  if (quindle_.pending && now_ns() >= quindle_.post_at_ns) {
    quindle_.pending = false;
    quindle_.result_word = (quindle_.result_word & ~0xFFFFu) | config_.quindle.result;
  }
  return quindle_.result_word;
}

// Leaves pending alone, so clearing the word after the command does not cancel the post.
void TolvaModel::WriteQuindleResult(std::uint32_t /*offset*/, std::uint32_t value) { quindle_.result_word = value; }

std::uint32_t TolvaModel::ReadQuindleClock(std::uint32_t /*offset*/) {
  if (config_.quindle.clock_stopped) return 0x1234;
  // Nanoseconds to microseconds; the 32-bit value wraps after about 4295 seconds.
  return static_cast<std::uint32_t>(now_ns() / 1000);
}

// Derived from the time alone, with 0 returned first to avoid dividing by zero. The mask keeps
// three bits, so the count wraps after 7: at 9.5 ms with a 1 ms loop, 9 resets give 0x90000,
// masked to 0x10000, a count of 1.
std::uint32_t TolvaModel::QuindleResetCounterBits() {
  if (config_.quindle.reset_loop_ns == 0) return 0;
  const std::uint64_t resets = now_ns() / config_.quindle.reset_loop_ns;
  return static_cast<std::uint32_t>(resets << kTolvaQuindleResetCounterShift) & kTolvaQuindleResetCounterMask;
}

// Only arms the post; ReadQuindleResult delivers it. A repeated command restarts the wait from the
// current time.
void TolvaModel::QuindleHostCommand(std::uint8_t command) {
  if (command != kTolvaQuindleSelfTestCommand || !config_.quindle.post) return;
  quindle_.pending = true;
  quindle_.post_at_ns = now_ns() + config_.quindle.post_ns;
}

}  // namespace sim
