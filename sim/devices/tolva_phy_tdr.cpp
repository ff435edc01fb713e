/*
 * Serves the cable-test registers of a simulated PHY, turning the described cable (a fault and a
 * length per pair) into the words its layout reports. The PHY offers each access with its resolved
 * page; true claims the register, while false leaves it to the PHY, even where the unit has noted
 * the value for itself. A starting write mostly just records an end time, and later reads compare
 * the clock with it, so results appear as simulated time advances, without a timer. The pulse/echo
 * layout instead hands a finished frame to the echo sink during the write.
 */
#include "sim/devices/tolva_phy_tdr.h"

#include <algorithm>
#include <cmath>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sim/clock.h"

namespace sim {

namespace {

constexpr std::uint64_t kFastEthernetSpan = 20'000;  // 20 us

// Distance counts of the units' two scales (metres = 0.8018 n - offset).
std::uint16_t Count(unsigned metres, double offset) {
  // Rounding up means the count never converts back to less than the described length: 10 m on the
  // M88 scale gives 38.751 / 0.8018 = 48.3, so 49, which reads back as about 10.5 m.
  const double n = std::ceil((metres + offset) / 0.8018);
  // The cap keeps the count in the low byte, clear of the code and flag bits above it. On the M88
  // scale it is reached just past 175 m.
  return static_cast<std::uint16_t>(std::min(n, 255.0));
}
std::uint16_t M88Count(unsigned metres) { return Count(metres, 28.751); }
std::uint16_t ShortScaleCount(unsigned metres) { return Count(metres, 8.751); }

bool InGroup(const std::uint32_t* first, const std::uint32_t* last, std::uint32_t id) {
  return std::find(first, last, id) != last;
}

}  // namespace

// Identifiers are compared whole, so the caller must clear the revision nibble first: 0x01410C21
// would miss the 0x01410C20 case. Only 0x01410CA0 depends on the controller it sits on.
TolvaTdrLayout TolvaTdrLayoutOf(std::uint32_t phy_id, bool on_quenzal) {
  switch (phy_id) {
    case 0x01410C20: case 0x01410C30: case 0x01410C50: case 0x01410C90: case 0x01410CC0:
      return TolvaTdrLayout::kM88;
    case 0x01410CA0:
      return on_quenzal ? TolvaTdrLayout::kRegisterB0 : TolvaTdrLayout::kPage5Codes;
    case 0x01410CB0: case 0x01410CD0:
      return TolvaTdrLayout::kPage5Flags;
    case 0x01410C00: case 0x01410DC0: case 0x01410DD0: case 0x01410DF0: case 0x01410EA0:
      return TolvaTdrLayout::kM88Page7;
    default:
      break;
  }
  if (InGroup(std::begin(OMBEL_ZULMO_PHY_IDS), std::end(OMBEL_ZULMO_PHY_IDS), phy_id))
    return TolvaTdrLayout::kFastEthernet;
  if (InGroup(std::begin(OMBEL_NIRPO_PHY_IDS), std::end(OMBEL_NIRPO_PHY_IDS), phy_id))
    return TolvaTdrLayout::kPilchoAth;
  if (InGroup(std::begin(OMBEL_MOSKEL_PHY_IDS), std::end(OMBEL_MOSKEL_PHY_IDS), phy_id) ||
      phy_id == OMBEL_EBBARD_PHY_ID || phy_id == OMBEL_LOTTU_PHY_ID || phy_id == OMBEL_LOTTU_PHY_ID_B)
    return TolvaTdrLayout::kPilchoLsi;
  if (phy_id == OMBEL_NAMRI_PHY_ID) return TolvaTdrLayout::kPilchoIndirect;
  if (phy_id == OMBEL_PANDREL_2_PHY_ID || phy_id == OMBEL_PANDREL_3_PHY_ID || phy_id == OMBEL_PANDREL_3_PHY_ID_B)
    return TolvaTdrLayout::kPulseEcho;
  return TolvaTdrLayout::kNone;
}

// Clearing started_ makes both Running() and Done() false, so the old end time can stay. The
// measurement total survives because it counts from power-up.
void TolvaPhyTdr::Reset() {
  started_ = armed_ = second_pair_ = standby_ = false;
  passes_ = 0;
  ath_control_ = indirect_address_ = 0;
}

// Callers check Running() first, so a second start during a run neither extends nor counts again.
// A start after completion hides the old result until the new span ends.
void TolvaPhyTdr::Start(std::uint64_t span_ns) {
  started_ = true;
  done_at_ns_ = now_ns() + span_ns;
  ++measurements_;
}

// The end time itself counts as done: started at 1000 with a span of 20000, the unit is busy
// through 20999 and done at 21000. A stuck cable stays busy from its first start until Reset().
bool TolvaPhyTdr::Running() const { return started_ && (cable_.stuck || now_ns() < done_at_ns_); }

// Bits 14:13 the code (0 normal, 1 short, 2 open, 3 failed), the low byte a
// count; an impedance step shows as a reflection without a code.
std::uint16_t TolvaPhyTdr::CodeWord(unsigned pair) const {
  // The index is not checked here; callers pass 0-3. An open at 10 m gives 0x4000 | 49 = 0x4031, a
  // short 0x2031.
  const CopperPair& p = cable_.pairs[pair];
  switch (p.fault) {
    case CopperPairFault::kNone: return 0;
    case CopperPairFault::kShort: return static_cast<std::uint16_t>(0x2000 | M88Count(p.length_m));
    case CopperPairFault::kOpen: return static_cast<std::uint16_t>(0x4000 | M88Count(p.length_m));
    case CopperPairFault::kMismatch: return M88Count(p.length_m);
    case CopperPairFault::kUndetermined: return 0x6000;
  }
  return 0;
}

// Bit 15 open, the low byte the short-scale count; a clean pair reads 0.
std::uint16_t TolvaPhyTdr::FlagWord(unsigned pair) const {
  // A short at 10 m reads 0x0018 and an open 0x8018. Mismatch and undetermined have no flag in
  // this layout and read 0, just like a clean pair.
  const CopperPair& p = cable_.pairs[pair];
  if (p.fault == CopperPairFault::kOpen) return static_cast<std::uint16_t>(0x8000 | ShortScaleCount(p.length_m));
  if (p.fault == CopperPairFault::kShort) return ShortScaleCount(p.length_m);
  return 0;
}

// Pair 0 sits in the lowest nibble: pair 1 open and the rest good gives 0x1121, and a running unit
// 0x9999. Callers test started_ first, since a unit that never ran is not busy and would show
// results.
std::uint16_t TolvaPhyTdr::Nibbles() const {
  std::uint16_t status = 0;
  for (unsigned pair = 0; pair < 4; ++pair) {
    std::uint16_t nibble = 9;  // busy
    if (!Running()) {
      switch (cable_.pairs[pair].fault) {
        case CopperPairFault::kNone: nibble = 1; break;
        case CopperPairFault::kOpen: nibble = 2; break;
        case CopperPairFault::kShort: nibble = 3; break;
        case CopperPairFault::kMismatch: nibble = 5; break;
        case CopperPairFault::kUndetermined: nibble = 0; break;
      }
    }
    status = static_cast<std::uint16_t>(status | nibble << (4 * pair));
  }
  return status;
}

// The frame has 284 bytes: 14 of Ethernet header, the marker, 4 + 10 + 4 bytes, then the samples
// from offset 33. A receiver finds the fault by sample position, so these lengths must not change.
std::vector<std::uint8_t> TolvaPhyTdr::EchoFrame(unsigned pair) const {
  std::vector<std::uint8_t> f = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x88, 0xB5};
  f.push_back(0x7F);
  f.insert(f.end(), 4, 0);
  f.insert(f.end(), 10, 0);  // DC level
  f.insert(f.end(), 4, 0);
  std::vector<std::int8_t> samples(251, 0);
  const CopperPair& p = cable_.pairs[pair];
  if (p.fault == CopperPairFault::kShort || p.fault == CopperPairFault::kOpen) {
    // Sample 2 is the first with a distance above zero (0.08 m). A fault at 10 m lands on sample
    // 15, since sample 14 is only 9.85 m; one beyond about 202 m lands on the last sample, 250.
    unsigned k = 2;
    while (k < 250 && 0.8144 * k - 1.5475 < p.length_m) ++k;
    samples[k] = p.fault == CopperPairFault::kShort ? -120 : 100;
  }
  for (std::int8_t v : samples) f.push_back(static_cast<std::uint8_t>(v));
  return f;
}

// The value is set only when true is returned. Reads are not free of side effects: the kPilchoLsi
// result register moves on to the next pair.
bool TolvaPhyTdr::Read(std::uint32_t page, std::uint8_t reg, std::uint16_t* value) {
  switch (layout_) {
    case TolvaTdrLayout::kNone:
      return false;
    case TolvaTdrLayout::kFastEthernet: {
      if (page != 0 || reg != 29) return false;
      *value = 0;
      // Zero means both not finished and no fault, so software has to wait out the span before
      // trusting it.
      if (Done()) {
        // The pair is chosen at read time, so one measurement serves both pairs: flipping register
        // 28 bit 6 afterwards shows the other one.
        const CopperPair& p = cable_.pairs[second_pair_ ? 1 : 0];
        // Metres become 0.8 m steps, rounded up: 10 m gives 53 / 4 = 13. The clamp keeps the
        // distance out of the open bit 9.
        const std::uint16_t distance = static_cast<std::uint16_t>(std::min((p.length_m * 5u + 3u) / 4u, 0x1FFu));
        switch (p.fault) {
          case CopperPairFault::kOpen: *value = static_cast<std::uint16_t>(0x200 | distance); break;
          case CopperPairFault::kShort: *value = static_cast<std::uint16_t>(0x400 | distance); break;
          case CopperPairFault::kMismatch: *value = distance; break;
          case CopperPairFault::kUndetermined: *value = 0x600; break;
          case CopperPairFault::kNone: break;
        }
      }
      return true;
    }
    case TolvaTdrLayout::kPage5Codes:
    case TolvaTdrLayout::kPage5Flags:
      if (page != 5) return false;
      if (reg == 23) {
        *value = Running() ? 0x8000 : Done() ? 0x4000 : 0;
        return true;
      }
      if (reg >= 16 && reg <= 19) {
        const unsigned pair = reg - 16u;
        *value = !Done() ? 0 : layout_ == TolvaTdrLayout::kPage5Codes ? CodeWord(pair) : FlagWord(pair);
        return true;
      }
      return false;
    case TolvaTdrLayout::kRegisterB0:
      // Register 16 is both busy flag and pair 0's result. Code words never set bit 15, so the two
      // cannot be confused.
      if (page != 5 || reg < 16 || reg > 19) return false;
      *value = Running() && reg == 16 ? 0x8000 : Done() ? CodeWord(reg - 16u) : 0;
      return true;
    case TolvaTdrLayout::kPilchoLsi:
    case TolvaTdrLayout::kPilchoIndirect:
      if (page != 0) return false;
      if (reg == 26 && standby_) {
        *value = 0x8000;
        return true;
      }
      if (layout_ == TolvaTdrLayout::kPilchoLsi) {
        if (reg == 30 && started_) {
          *value = Running() ? 0xC000 : 0x4000;
          return true;
        }
        if (reg == 31 && Done() && passes_ > 0) {
          // Four reads walk pairs 0 to 3 as passes_ falls from 4 to 0; after that the register
          // goes back to the PHY until another start. Pair 2 open at 10 m reads 0x8000 | 10 << 2 |
          // 2 = 0x802A.
          const unsigned pair = 4 - passes_--;
          const CopperPair& p = cable_.pairs[pair];
          std::uint16_t code = 0;
          if (p.fault == CopperPairFault::kOpen || p.fault == CopperPairFault::kShort) code = 0x8000;
          if (p.fault == CopperPairFault::kMismatch) code = 0x4000;
          if (p.fault == CopperPairFault::kUndetermined) code = 0xC000;
          *value = static_cast<std::uint16_t>(code | (p.length_m & 0xFFu) << 2 | pair);
          return true;
        }
        return false;
      }
      // Addresses outside this window stay with the PHY's own port. The upper bound also keeps the
      // pair index within 0-3: 0xBA1F is pair 2.
      if (reg == 17 && indirect_address_ >= 0xBA1B && indirect_address_ <= 0xBA20) {
        if (indirect_address_ == 0xBA1B) {
          *value = Running() ? 0x0C00 : 0x0400;
        } else if (indirect_address_ == 0xBA1C) {
          *value = started_ ? Nibbles() : 0;
        } else {
          *value = Done() ? cable_.pairs[indirect_address_ - 0xBA1Du].length_m : 0;
        }
        return true;
      }
      return false;
    case TolvaTdrLayout::kPilchoAth:
      if (page != 0) return false;
      // The busy bit follows the clock, not the stored control word: after a write of 0x0201 this
      // reads 0x0201 while running and 0x0200 once done.
      if (reg == 22 && started_) {
        *value = static_cast<std::uint16_t>(Running() ? ath_control_ | 1 : ath_control_ & ~1u);
        return true;
      }
      if (reg == 28 && started_) {
        *value = 0;
        if (Done()) {
          const CopperPair& p = cable_.pairs[ath_pair_];
          std::uint16_t bits = 0;
          if (p.fault == CopperPairFault::kOpen) bits = 0x200;
          if (p.fault == CopperPairFault::kShort) bits = 0x100;
          if (p.fault == CopperPairFault::kUndetermined) bits = 0x300;
          *value = static_cast<std::uint16_t>(bits | p.length_m);
        }
        return true;
      }
      return false;
    case TolvaTdrLayout::kM88:
      // The page doubles as the pair index, hence the limit of 3. Only page 0 shows busy; the
      // others read 0 meanwhile, so poll page 0 before reading them.
      if (reg != 28 || !started_ || page > 3) return false;
      *value = Running() ? (page == 0 ? 0x8000 : 0) : CodeWord(page);
      return true;
    case TolvaTdrLayout::kM88Page7:
      if (page != 7 || reg < 16 || reg > 21) return false;
      if (reg == 21) {
        *value = Running() ? 0x0C00 : 0x0400;
      } else if (reg == 20) {
        *value = started_ ? Nibbles() : 0;
      } else {
        *value = Done() ? M88Count(cable_.pairs[reg - 16u].length_m) : 0;
      }
      return true;
    case TolvaTdrLayout::kPulseEcho:
      if (page != 253 || reg != 22) return false;
      *value = 0x7000;  // ready
      return true;
  }
  return false;
}

bool TolvaPhyTdr::Write(std::uint32_t page, std::uint8_t reg, std::uint16_t value) {
  switch (layout_) {
    case TolvaTdrLayout::kNone:
      return false;
    case TolvaTdrLayout::kFastEthernet:
      if (page != 0) return false;
      if (reg == 28) second_pair_ = (value & 0x40) != 0;  // stored as well
      if (reg == 29) {
        if ((value & 0x8000) != 0 && !Running()) Start(kFastEthernetSpan);
        return true;
      }
      return false;
    case TolvaTdrLayout::kPage5Codes:
    case TolvaTdrLayout::kPage5Flags:
      if (page != 5) return false;
      if (reg == 28) armed_ = (value & 0x80) != 0;  // stored as well
      if (reg == 23) {
        // Arming through register 28 must come first. An unarmed start is still claimed but has no
        // effect.
        if ((value & 0x8000) != 0 && armed_ && !Running()) Start(cable_.measure_ns);
        return true;
      }
      return reg >= 16 && reg <= 19;  // read-only results
    case TolvaTdrLayout::kRegisterB0:
      if (page != 5 || reg < 16 || reg > 19) return false;
      if (reg == 16 && (value & 0x8000) != 0 && !Running()) Start(cable_.measure_ns);
      return true;
    case TolvaTdrLayout::kPilchoLsi:
    case TolvaTdrLayout::kPilchoIndirect:
      if (page != 0) return false;
      if (reg == 18) standby_ = (value & 0x4) != 0;  // stored as well
      if (layout_ == TolvaTdrLayout::kPilchoLsi) {
        if (reg == 30 && (value & 0x8000) != 0) {
          if (!Running()) Start(cable_.measure_ns);
          // Every start request rewinds the passes, even one that arrives during a run, so the
          // next results begin at pair 0 again.
          passes_ = 4;
          return true;
        }
        return false;
      }
      if (reg == 16) indirect_address_ = value;  // the PHY's own port sees it too
      if (reg == 17 && indirect_address_ >= 0xBA1B && indirect_address_ <= 0xBA20) {
        if (indirect_address_ == 0xBA1B && (value & 0x8000) != 0 && !Running()) Start(cable_.measure_ns);
        return true;
      }
      return false;
    case TolvaTdrLayout::kPilchoAth:
      if (page != 0 || reg != 22 || (value & 1) == 0) return false;
      ath_control_ = value;
      ath_pair_ = (value >> 8) & 3u;
      // Each start measures one pair, so it takes a quarter of the full span.
      if (!Running()) Start(cable_.measure_ns / 4);
      return true;
    case TolvaTdrLayout::kM88:
      if (page != 0 || reg != 28 || (value & 0x8000) == 0) return false;
      if (!Running()) Start(cable_.measure_ns);
      return true;
    case TolvaTdrLayout::kM88Page7:
      if (page != 7 || reg < 16 || reg > 21) return false;
      if (reg == 21 && (value & 0x8000) != 0 && !Running()) Start(cable_.measure_ns);
      return true;
    case TolvaTdrLayout::kPulseEcho:
      // Both registers keep what is written as well.
      if (page == 512 && reg == 18) echo_pair_ = (value & 0x8000) != 0 ? (value >> 10) & 3u : 0;
      // The pair must be selected before this write: 0x8800 to page 512 register 18 picks pair 2.
      // The sink runs before the write returns, and the pulse is counted even if no echo follows.
      if (page == 5 && reg == 25 && (value & 1) != 0) {
        ++measurements_;
        if (!cable_.stuck && echo_) echo_(EchoFrame(echo_pair_));
      }
      return false;
  }
  return false;
}

}  // namespace sim
