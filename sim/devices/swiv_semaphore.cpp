// The flash semaphore (BAR4 0x800 bit 0) as the switch manager uses it: at the
// start of every period it takes the semaphore when no PEP holds it and keeps
// it for the hold time. Looked at on each access: the state a PEP left at its
// last access is the state the period began with, as nothing else touches it.
#include "sim/clock.h"
#include "sim/devices/swiv_model.h"

namespace sim {
namespace {

constexpr std::uint32_t kSwivSemaphoreTaken = 0x1;

bool SwivManagerHolds(SwivSwitch& sw, std::uint32_t stored) {
  if (sw.manager_every_ns == 0) return false;
  const std::uint64_t now = now_ns();
  const std::uint64_t period = now / sw.manager_every_ns;
  if (period != sw.manager_period) {
    sw.manager_period = period;
    sw.manager_until_ns = (stored & kSwivSemaphoreTaken) != 0 ? 0 : period * sw.manager_every_ns + sw.manager_hold_ns;
  }
  return now < sw.manager_until_ns;
}

}  // namespace

std::uint32_t SwivSemaphoreRead(SwivSwitch& sw, std::uint32_t stored) {
  return SwivManagerHolds(sw, stored) ? stored | kSwivSemaphoreTaken : stored;
}

std::uint32_t SwivSemaphoreWrite(SwivSwitch& sw, std::uint32_t stored, std::uint32_t value) {
  if (!SwivManagerHolds(sw, stored)) return value;
  return (value & ~kSwivSemaphoreTaken) | (stored & kSwivSemaphoreTaken);
}

}  // namespace sim
