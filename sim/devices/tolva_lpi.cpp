/*
 * Reads the low-power idle settings and decides from them whether the link is in LPI. The decision
 * keeps no state: the caller passes in the register, link and times.
 */
#include "sim/devices/tolva_lpi.h"

#include "sim/description.h"

namespace sim {

void ParseTolvaLpi(const Fields& f, TolvaLpiConfig& c) {
  f.Allow({"idle_ns", "never_entered", "never_left"});
  c.present = true;
  c.idle_ns = f.Unsigned("idle_ns", c.idle_ns);
  if (c.idle_ns == 0) throw DescriptionError(f.PathOf("idle_ns"), "must not be 0");
  c.never_entered = f.Boolean("never_entered", false);
  c.never_left = f.Boolean("never_left", false);
  if (c.never_entered && c.never_left)
    throw DescriptionError(f.PathOf("never_left"), "cannot go with never_entered");
}

bool TolvaInLpi(const TolvaLpiConfig& c, std::uint32_t eee_control, bool carries, std::uint64_t last_frame_ns,
                std::uint64_t now_ns) {
  if (!c.present || c.never_entered || (eee_control & kTolvaEeeTxLpiEnable) == 0 || !carries) return false;
  // With the last frame at 500 and idle_ns 100000, LPI begins at exactly 100500; never_left skips
  // the idle test.
  return c.never_left || now_ns >= last_frame_ns + c.idle_ns;
}

}  // namespace sim
