// Copper link set-up, autonegotiation, forced speed, and the PHY information
// routines (polarity, downshift, cable length).
#include <algorithm>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"

namespace {

// Autonegotiation advertisement bits (phy.autoneg_advertised).
constexpr std::uint16_t kAdv10Half = 0x1;
constexpr std::uint16_t kAdv10Full = 0x2;
constexpr std::uint16_t kAdv100Half = 0x4;
constexpr std::uint16_t kAdv100Full = 0x8;
// Half duplex at 1000 and 2500 can be requested, but ombel_phy_setup_autoneg only logs the refusal
// and sets no bit for it.
constexpr std::uint16_t kAdv1000Half = 0x10;
constexpr std::uint16_t kAdv1000Full = 0x20;
constexpr std::uint16_t kAdv2500Half = 0x40;
constexpr std::uint16_t kAdv2500Full = 0x80;
// The sarvid PHY's 2500 advertisement register (MMD 7, register 0x20).
constexpr std::uint32_t kSarvidMmdAdvertisement = 0x00070020;

// Seven boundaries describe six ranges: index i runs from entry i to entry i + 1. Index 1 gives 50
// to 80, and index 5, the last usable one, gives 140 to 255.
constexpr std::uint16_t kM88CableTable[7] = {0, 50, 80, 110, 140, 140, 255};

// Indexed by the seven-bit gain code, of which 1 to 112 are accepted. The values do not rise
// steadily: entry 15 is 21 and entry 16 is 0 again. Code that looks for the shortest or longest
// reading must therefore compare entries and not indexes.
constexpr std::uint16_t kPandrel2CableTable[113] = {
    0,  0,  0,  0,  0,   0,   0,   0,   3,   5,   8,   11,  13,  16,  18,  21,
    0,  0,  0,  3,  6,   10,  13,  16,  19,  23,  26,  29,  32,  35,  38,  41,
    6,  10, 14, 18, 22,  26,  30,  33,  37,  41,  44,  48,  51,  54,  58,  61,
    21, 26, 31, 35, 40,  44,  49,  53,  57,  61,  65,  68,  72,  75,  79,  82,
    40, 45, 51, 56, 61,  66,  70,  75,  79,  83,  87,  91,  94,  98,  101, 104,
    60, 66, 72, 77, 82,  87,  92,  96,  100, 104, 108, 111, 114, 117, 119, 121,
    83, 89, 95, 100, 105, 109, 113, 116, 119, 122, 124, 104, 109, 114, 118, 121,
    124};

// The averaging in ombel_get_cable_length_pandrel_2 divides by 2 because two of these four
// readings remain once the lowest and highest are dropped. Changing the number of registers means
// changing that divisor.
constexpr std::uint32_t kPandrel2AgcRegisters[4] = {0x11B1, 0x12B1, 0x14B1, 0x18B1};

// A missing register hook is an error here, since a caller would otherwise act on a value that was
// never read. Optional hooks such as sw_reset count as success when they are absent.
OMBEL_STATUS ReadReg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, offset, data) : OMBEL_ERR_PHY;
}

OMBEL_STATUS WriteReg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, offset, data) : OMBEL_ERR_PHY;
}

OMBEL_STATUS SwReset(OMBEL_HW* hw) {
  return hw->phy.ops.sw_reset != nullptr ? hw->phy.ops.sw_reset(hw) : OMBEL_SUCCESS;
}

// PHYs of type ombel_phy_m88 with one of these ids are left out of the DSP reset and of the
// closing register 16 and 20 updates in ombel_phy_force_speed_duplex_m88.
bool M88ListedId(std::uint32_t id) {
  return id == 0x01410C00 || id == 0x01410C90 || id == 0x01410DC0 || id == 0x01410DD0 ||
         id == 0x01410DF0 || id == 0x01410EA0 || id == OMBEL_SARVID_PHY_ID;
}

// The two forced-link polls with the message between them.
OMBEL_STATUS ForcedLinkWait(OMBEL_HW* hw, const char* waiting, const char* name) {
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, waiting, name);
  bool link = false;
  // Twenty passes with 100000 microseconds between them take about two seconds, so both polls
  // together can hold the caller for about four.
  OMBEL_STATUS status = ombel_phy_has_link_generic(hw, 20, 100000, &link);
  if (status != OMBEL_SUCCESS) return status;
  if (!link) (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Link taking longer than expected.\n", name);
  // The second link result is dropped on purpose of the contract: a forced link that stays down is
  // no error, and only a failed register read is returned.
  return ombel_phy_has_link_generic(hw, 20, 100000, &link);
}

// The information functions need copper media with link.
OMBEL_STATUS NeedsLink(OMBEL_HW* hw, bool check_media, const char* name) {
  // Only ombel_get_phy_info_m88 asks for the media test; the other information functions go
  // straight to the link test.
  if (check_media && hw->phy.media_type != OMBEL_MEDIA_TYPE_COPPER) {
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Phy info is only valid for copper media\n", name);
    return OMBEL_ERR_CONFIG;
  }
  bool link = false;
  // One pass with a zero interval samples the present state without sleeping.
  const OMBEL_STATUS status = ombel_phy_has_link_generic(hw, 1, 0, &link);
  if (status != OMBEL_SUCCESS) return status;
  if (!link) {
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Phy info is only valid if link is up\n", name);
    return OMBEL_ERR_CONFIG;
  }
  return OMBEL_SUCCESS;
}

// Cable length and receiver states at 1000 Mb/s, else the three 255 values.
OMBEL_STATUS GigabitDetails(OMBEL_HW* hw, bool gigabit) {
  // At other speeds 255 marks the three fields as not measured, so that values from an earlier
  // gigabit link do not linger.
  if (!gigabit) {
    hw->phy.cable_length = 255;
    hw->phy.local_receiver_status = 255;
    hw->phy.remote_receiver_status = 255;
    return OMBEL_SUCCESS;
  }
  // The length hook fills phy.cable_length itself. If it fails, the receiver states are not
  // refreshed.
  OMBEL_STATUS status =
      hw->phy.ops.get_cable_length != nullptr ? hw->phy.ops.get_cable_length(hw) : OMBEL_SUCCESS;
  if (status != OMBEL_SUCCESS) return status;
  std::uint16_t value = 0;
  // Register 10 is the standard 1000BASE-T status register: bit 13 reports the local receiver and
  // bit 12 the remote one.
  status = ReadReg(hw, 10, &value);
  if (status != OMBEL_SUCCESS) return status;
  hw->phy.local_receiver_status = (value & 0x2000) != 0 ? 1 : 0;
  hw->phy.remote_receiver_status = (value & 0x1000) != 0 ? 1 : 0;
  return status;
}

}  // namespace

// ---- link set-up ----

OMBEL_STATUS ombel_setup_copper_link_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status;
  // Both branches only start the link; the shared code below then looks for it and finishes the
  // MAC side.
  if (hw->mac.autoneg_enabled) {
    status = ombel_copper_link_autoneg(hw);
    if (status != OMBEL_SUCCESS) return status;
  } else {
    OMBEL_MSG("%s: Forcing Speed and Duplex\n");
    status = hw->phy.ops.force_speed_duplex != nullptr ? hw->phy.ops.force_speed_duplex(hw)
                                                       : OMBEL_SUCCESS;
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Error Forcing Speed and Duplex\n");
      return status;
    }
  }
  bool link = false;
  // Ten passes at 10 microseconds make this a quick look and not a real wait. Any longer waiting
  // happens inside the autonegotiation or forced-speed step, when phy.wait_for_autoneg is set.
  status = ombel_phy_has_link_generic(hw, 10, 10, &link);
  if (status != OMBEL_SUCCESS) return status;
  if (!link) {
    OMBEL_MSG("%s: Unable to establish link!!!\n");
    // No link yet, for example with the cable unplugged, is a normal outcome. Collision distance
    // and flow control are left alone, because both follow from the settings of an established
    // link.
    return OMBEL_SUCCESS;
  }
  OMBEL_MSG("%s: Valid link established!!!\n");
  if (hw->mac.ops.config_collision_dist != nullptr) hw->mac.ops.config_collision_dist(hw);
  return ombel_config_fc_after_link_up_generic(hw);
}

OMBEL_STATUS ombel_copper_link_autoneg(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->phy.autoneg_advertised &= hw->phy.autoneg_allowed;
  // An empty choice falls back to everything allowed. With allowed 0x2F and a request of 0x80 the
  // mask leaves 0, so 0x2F is advertised instead of nothing.
  if (hw->phy.autoneg_advertised == 0) hw->phy.autoneg_advertised = hw->phy.autoneg_allowed;
  OMBEL_MSG("%s: Reconfiguring auto-neg advertisement params\n");
  OMBEL_STATUS status = ombel_phy_setup_autoneg(hw);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Error Setting up Auto-Negotiation\n");
    return status;
  }
  OMBEL_MSG("%s: Restarting Auto-Neg\n");
  std::uint16_t control = 0;
  status = ReadReg(hw, 0, &control);
  if (status != OMBEL_SUCCESS) return status;
  // In the standard control register 0x1000 enables autonegotiation and 0x0200 restarts it. The
  // advertisement registers must already be written, since the restart is what sends them to the
  // link partner.
  status = WriteReg(hw, 0, static_cast<std::uint16_t>(control | 0x1200));
  if (status != OMBEL_SUCCESS) return status;
  if (hw->phy.wait_for_autoneg) {
    status = ombel_wait_autoneg(hw);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Error while waiting for autoneg to complete\n");
      return status;
    }
  }
  // Set only after a successful restart, so that the link state is looked at afresh.
  hw->mac.link_check_pending = true;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_phy_setup_autoneg(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_INFO& phy = hw->phy;
  // Masked again for callers that come here directly. Unlike ombel_copper_link_autoneg, there is
  // no fallback if nothing remains.
  phy.autoneg_advertised &= phy.autoneg_allowed;
  std::uint16_t advertisement = 0;
  std::uint16_t gigabit = 0;
  std::uint16_t mmd = 0;
  // The 2500 register is touched only when the speed is allowed and the PHY id matches; the same
  // flag guards the read and the write, so a value that was not read is never written.
  const bool sarvid_2500 = (phy.autoneg_allowed & kAdv2500Full) != 0 && phy.id == OMBEL_SARVID_PHY_ID;
  OMBEL_STATUS status = ReadReg(hw, 4, &advertisement);
  if (status != OMBEL_SUCCESS) return status;
  if ((phy.autoneg_allowed & kAdv1000Full) != 0) {
    status = ReadReg(hw, 9, &gigabit);
    if (status != OMBEL_SUCCESS) return status;
  }
  if (sarvid_2500) {
    status = ReadReg(hw, kSarvidMmdAdvertisement, &mmd);
    if (status != OMBEL_SUCCESS) return status;
  }
  // Clears the four 10/100 ability bits, 5 to 8, and keeps the rest of the register. The bits for
  // the wanted speeds are added below, so speeds dropped since the last call really disappear.
  advertisement &= static_cast<std::uint16_t>(~0x01E0u);
  // Clears just the two gigabit ability bits. The master/slave bits 0x1800 in the same register
  // survive, which keeps the result of ombel_set_ms_type.
  gigabit &= static_cast<std::uint16_t>(~0x0300u);
  OMBEL_MSG("%s: autoneg_advertised %x\n", static_cast<unsigned>(phy.autoneg_advertised));
  // For example, 0x2A asks for full duplex at 10, 100 and 1000. That adds 0x0040 and 0x0100 to the
  // advertisement and 0x0200 to the gigabit register.
  const std::uint16_t wanted = phy.autoneg_advertised;
  if ((wanted & kAdv10Half) != 0) {
    OMBEL_MSG("%s: Advertise 10mb Half duplex\n");
    advertisement |= 0x0020;
  }
  if ((wanted & kAdv10Full) != 0) {
    OMBEL_MSG("%s: Advertise 10mb Full duplex\n");
    advertisement |= 0x0040;
  }
  if ((wanted & kAdv100Half) != 0) {
    OMBEL_MSG("%s: Advertise 100mb Half duplex\n");
    advertisement |= 0x0080;
  }
  if ((wanted & kAdv100Full) != 0) {
    OMBEL_MSG("%s: Advertise 100mb Full duplex\n");
    advertisement |= 0x0100;
  }
  if ((wanted & kAdv1000Half) != 0) OMBEL_MSG("%s: Advertise 1000mb Half duplex request denied!\n");
  if ((wanted & kAdv1000Full) != 0) {
    OMBEL_MSG("%s: Advertise 1000mb Full duplex\n");
    gigabit |= 0x0200;
  }
  if ((wanted & kAdv2500Half) != 0) OMBEL_MSG("%s: Advertise 2500mb Half duplex request denied!\n");
  if ((wanted & kAdv2500Full) != 0) {
    OMBEL_MSG("%s: Advertise 2500mb Full duplex\n");
    mmd |= 0x0080;
  } else {
    mmd &= static_cast<std::uint16_t>(~0x0080u);
  }
  // Bit 0x0400 advertises symmetric pause and 0x0800 asymmetric pause. These bits must be set
  // before register 4 is written, because the partner's answer to them decides the flow control in
  // use.
  switch (hw->fc.current_mode) {
    case OMBEL_FC_NONE:
      advertisement &= static_cast<std::uint16_t>(~0x0C00u);
      break;
    // Receive-only pause has no encoding of its own, so it advertises the same two bits as full
    // flow control.
    case OMBEL_FC_RX_PAUSE:
    case OMBEL_FC_FULL:
      advertisement |= 0x0C00;
      break;
    case OMBEL_FC_TX_PAUSE:
      // Transmit-only pause is asymmetric alone, so a symmetric bit left from an earlier mode has
      // to be removed.
      advertisement = static_cast<std::uint16_t>((advertisement | 0x0800) & ~0x0400u);
      break;
    default:
      OMBEL_MSG("%s: Flow control param set incorrectly\n");
      // Leaves before the first write, so an unknown mode changes nothing in the PHY.
      return OMBEL_ERR_CONFIG;
  }
  status = WriteReg(hw, 4, advertisement);
  if (status != OMBEL_SUCCESS) return status;
  OMBEL_MSG("%s: Auto-Neg Advertising %x\n", static_cast<unsigned>(advertisement));
  // Written under the same condition as its read above; without gigabit support the local value is
  // just zero and must not reach the PHY.
  if ((phy.autoneg_allowed & kAdv1000Full) != 0) status = WriteReg(hw, 9, gigabit);
  if (status == OMBEL_SUCCESS && sarvid_2500) status = WriteReg(hw, kSarvidMmdAdvertisement, mmd);
  return status;
}

OMBEL_STATUS ombel_wait_autoneg(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Without a read hook there is nothing to poll, and the wait counts as done.
  if (hw->phy.ops.read_reg == nullptr) return OMBEL_SUCCESS;
  OMBEL_STATUS status = OMBEL_SUCCESS;
  // 45 passes with a 100 ms sleep give the limit of about 4.5 seconds, plus the time for the
  // register reads.
  for (int pass = 0; pass < 45; ++pass) {
    std::uint16_t value = 0;
    status = hw->phy.ops.read_reg(hw, 1, &value);
    if (status != OMBEL_SUCCESS) break;
    // Register 1 holds latched bits, so the first read clears old events and the second shows the
    // present state. Bit 0x0020 means that autonegotiation is complete.
    status = hw->phy.ops.read_reg(hw, 1, &value);
    if (status != OMBEL_SUCCESS || (value & 0x0020) != 0) break;
    ombel_msec_delay(100);
  }
  return status;
}

OMBEL_STATUS ombel_phy_has_link_generic(OMBEL_HW* hw, std::uint32_t iterations, std::uint32_t interval_us,
                                        bool* link) {
  OMBEL_ENTER();
  if (hw->phy.ops.read_reg == nullptr) return OMBEL_SUCCESS;
  // Intervals from 1000 microseconds up use the millisecond delay and lose the remainder: 100000
  // waits 100 ms, and 1500 waits 1 ms.
  const auto wait = [interval_us]() {
    if (interval_us >= 1000) {
      ombel_msec_delay(interval_us / 1000);
    } else {
      ombel_usec_delay(interval_us);
    }
  };
  OMBEL_STATUS status = OMBEL_SUCCESS;
  // Declared outside the loop because its final value is the result: leaving early keeps it below
  // iterations, while running out makes them equal. Zero iterations therefore report no link.
  std::uint16_t i = 0;
  for (; i < iterations; ++i) {
    std::uint16_t value = 0;
    status = hw->phy.ops.read_reg(hw, 1, &value);
    // A failed first read is not fatal. The PHY may be busy, so the code waits once and lets the
    // second read decide.
    if (status != OMBEL_SUCCESS) wait();
    status = hw->phy.ops.read_reg(hw, 1, &value);
    // The link bit 0x0004 latches low: after a drop it reads 0 once even if link is back. Judging
    // by the second read avoids reporting that old drop.
    if (status != OMBEL_SUCCESS || (value & 0x0004) != 0) break;
    wait();
  }
  *link = i < iterations;
  return status;
}

OMBEL_STATUS ombel_set_ms_type(OMBEL_HW* hw) {
  std::uint16_t value = 0;
  OMBEL_STATUS status = ReadReg(hw, 9, &value);
  if (status != OMBEL_SUCCESS) return status;
  // Bit 0x1000 selects manual mode and 0x0800 then means master. The result is 3 for automatic, 1
  // for master and 2 for slave, taken before the switch changes the value.
  if ((value & 0x1000) == 0) {
    hw->phy.master_slave_saved = 3;
  } else {
    hw->phy.master_slave_saved = (value & 0x0800) != 0 ? 1 : 2;
  }
  // With 0x1A00 read and mode 2 requested, 1 is saved and 0x1200 is written: manual slave, with
  // the gigabit ability bit 0x0200 kept.
  switch (hw->phy.master_slave) {
    case 1:
      value |= 0x1800;
      break;
    case 2:
      value = static_cast<std::uint16_t>((value | 0x1000) & ~0x0800u);
      break;
    case 3:
      value &= static_cast<std::uint16_t>(~0x1000u);
      break;
    default:
      break;
  }
  return WriteReg(hw, 9, value);
}

OMBEL_STATUS ombel_copper_link_setup_m88(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_INFO& phy = hw->phy;
  // The settings below take effect through a software reset, so none are written while resets are
  // blocked.
  if (phy.reset_blocked) return OMBEL_SUCCESS;
  std::uint16_t value = 0;
  OMBEL_STATUS status = ReadReg(hw, 16, &value);
  if (status != OMBEL_SUCCESS) return status;
  // For ombel_phy_trunsel this bit is set further down, since one of its ids needs a reset with
  // the bit clear first.
  if (phy.type != ombel_phy_trunsel) value |= 0x0800;
  value &= static_cast<std::uint16_t>(~0x0060u);
  // Both crossover bits were just cleared, so setting 1 is the all-zero pattern. Any value outside
  // 1 to 3, including 0, selects 0x0060.
  switch (phy.mdi_setting) {
    case 1: break;
    case 2: value |= 0x0020; break;
    case 3: value |= 0x0040; break;
    default: value |= 0x0060; break;
  }
  value &= static_cast<std::uint16_t>(~0x0002u);
  if (phy.polarity_correction_off) value |= 0x0002;
  if (phy.type == ombel_phy_trunsel) {
    if (phy.id == 0x01410CB1) {
      // This id gets two steps: the bit 0x0800 is written as 0 and committed by a reset, and only
      // then set and committed by the reset near the end. The local value still holds the other
      // settings.
      status = WriteReg(hw, 16, static_cast<std::uint16_t>(value & ~0x0800u));
      if (status != OMBEL_SUCCESS) return status;
      status = SwReset(hw);
      if (status != OMBEL_SUCCESS) {
        OMBEL_MSG("%s: Error committing the PHY changes\n");
        return status;
      }
    }
    value |= 0x0800;
  }
  status = WriteReg(hw, 16, value);
  if (status != OMBEL_SUCCESS) return status;
  // Only early revisions of the plain M88 type need the register 20 change; other types and later
  // revisions skip it.
  if (phy.type == ombel_phy_m88 && phy.revision < 4 && phy.id != 0x01410CB1) {
    std::uint16_t extended = 0;
    status = ReadReg(hw, 20, &extended);
    if (status != OMBEL_SUCCESS) return status;
    extended |= 0x0070;
    // The two cases clear different masks. Starting from 0x0F00, with 0x0070 already added, this
    // branch gives 0x0970 and the other gives 0x0170.
    if (phy.revision == 2 && phy.id == 0x01410CC0) {
      extended = static_cast<std::uint16_t>((extended & ~0x0E00u) | 0x0800);
    } else {
      extended = static_cast<std::uint16_t>((extended & ~0x0F00u) | 0x0100);
    }
    status = WriteReg(hw, 20, extended);
    if (status != OMBEL_SUCCESS) return status;
  }
  if (phy.type == ombel_phy_trunsel && phy.id == 0x01410CB1) {
    status = WriteReg(hw, 29, 3);
    if (status != OMBEL_SUCCESS) return status;
    status = WriteReg(hw, 30, 0);
    if (status != OMBEL_SUCCESS) return status;
  }
  // Commits everything written so far. Register writes above this point would otherwise stay
  // pending.
  status = SwReset(hw);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Error committing the PHY changes\n");
    return status;
  }
  // This update of register 20 comes after the reset and is not followed by another one. The
  // earlier register 20 block does not apply to this type.
  if (phy.type == ombel_phy_nirpo) {
    std::uint16_t extended = 0;
    status = ReadReg(hw, 20, &extended);
    if (status != OMBEL_SUCCESS) return status;
    extended = static_cast<std::uint16_t>((extended & ~0x001Cu) | 0x0020);
    status = WriteReg(hw, 20, extended);
    if (status != OMBEL_SUCCESS) return status;
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_copper_link_setup_m88_gen2(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_INFO& phy = hw->phy;
  if (phy.reset_blocked) return OMBEL_SUCCESS;
  std::uint16_t value = 0;
  OMBEL_STATUS status = ReadReg(hw, 16, &value);
  if (status != OMBEL_SUCCESS) return status;
  value &= static_cast<std::uint16_t>(~0x0060u);
  switch (phy.mdi_setting) {
    case 1: break;
    case 2: value |= 0x0020; break;
    // For id 0x01410C90 setting 3 uses the same pattern as the automatic default, whereas the
    // other ids get 0x0040.
    case 3: value |= phy.id == 0x01410C90 ? 0x0060 : 0x0040; break;
    default: value |= 0x0060; break;
  }
  value &= static_cast<std::uint16_t>(~0x0002u);
  if (phy.polarity_correction_off) value |= 0x0002;
  // As in the older set-up, this id first has 0x0800 cleared and committed, before the bit is set
  // for good below.
  if (phy.id == 0x01410EA0) {
    status = WriteReg(hw, 16, static_cast<std::uint16_t>(value & ~0x0800u));
    if (status != OMBEL_SUCCESS) return status;
    status = SwReset(hw);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Error committing the PHY changes\n");
      return status;
    }
  }
  // Replaces the three-bit field 0x7000 with 5 and sets 0x0800. A value of 0x3060 becomes 0x5860,
  // with the crossover bits intact.
  value = static_cast<std::uint16_t>((value & ~0x7000u) | 0x5000 | 0x0800);
  status = WriteReg(hw, 16, value);
  if (status != OMBEL_SUCCESS) return status;
  status = SwReset(hw);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Error committing the PHY changes\n");
    return status;
  }
  // Comes after the last reset. The master/slave choice is resolved during negotiation, so it
  // comes into use with the next autonegotiation restart.
  return ombel_set_ms_type(hw);
}

OMBEL_STATUS ombel_copper_link_setup_pandrel(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_INFO& phy = hw->phy;
  if (phy.reset_blocked) return OMBEL_SUCCESS;
  OMBEL_STATUS status = phy.ops.reset != nullptr ? phy.ops.reset(hw) : OMBEL_SUCCESS;
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Error resetting the PHY.\n");
    return status;
  }
  // The PHY needs time to come out of reset and load its settings before the register accesses
  // below.
  ombel_msec_delay(100);
  // Low-power link-up is switched off for this type only, D3 before D0, so that the PHY does not
  // favour a lower speed. Missing hooks are skipped.
  if (phy.type == ombel_phy_pandrel) {
    status = phy.ops.set_d3_lplu_state != nullptr ? phy.ops.set_d3_lplu_state(hw, false) : OMBEL_SUCCESS;
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Error Disabling LPLU D3\n");
      return status;
    }
    if (phy.ops.set_d0_lplu_state != nullptr) {
      status = phy.ops.set_d0_lplu_state(hw, false);
      if (status != OMBEL_SUCCESS) {
        OMBEL_MSG("%s: Error Disabling LPLU D0\n");
        return status;
      }
    }
  }
  std::uint16_t value = 0;
  status = ReadReg(hw, 18, &value);
  if (status != OMBEL_SUCCESS) return status;
  // Bit 0x1000 is automatic crossover and 0x2000 picks the manual state. Setting 1 clears both, 2
  // sets 0x2000, and other values turn on automatic mode and leave 0x2000 as found.
  value &= static_cast<std::uint16_t>(~0x1000u);
  if (phy.mdi_setting == 1) {
    value &= static_cast<std::uint16_t>(~0x2000u);
  } else if (phy.mdi_setting == 2) {
    value |= 0x2000;
  } else {
    value |= 0x1000;
  }
  status = WriteReg(hw, 18, value);
  if (status != OMBEL_SUCCESS) return status;
  // Forced speed ends here, because the register 9 settings below matter only to negotiation.
  if (!hw->mac.autoneg_enabled) return status;
  // The comparison is exact: advertising any other speed besides 1000 full skips this block.
  if (phy.autoneg_advertised == kAdv1000Full) {
    status = ReadReg(hw, 16, &value);
    if (status != OMBEL_SUCCESS) return status;
    status = WriteReg(hw, 16, static_cast<std::uint16_t>(value & ~0x0080u));
    if (status != OMBEL_SUCCESS) return status;
    status = ReadReg(hw, 9, &value);
    if (status != OMBEL_SUCCESS) return status;
    // Clearing manual mode here means that ombel_set_ms_type, which reads register 9 again, finds
    // automatic mode and saves 3.
    status = WriteReg(hw, 9, static_cast<std::uint16_t>(value & ~0x1000u));
    if (status != OMBEL_SUCCESS) return status;
  }
  return ombel_set_ms_type(hw);
}

OMBEL_STATUS ombel_copper_link_setup_moskel(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_INFO& phy = hw->phy;
  if (phy.reset_blocked) return OMBEL_SUCCESS;
  OMBEL_STATUS status = OMBEL_SUCCESS;
  if (phy.type == ombel_phy_lottu && phy.ops.reset != nullptr) {
    status = phy.ops.reset(hw);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Error resetting the PHY.\n");
      return status;
    }
  }
  std::uint16_t value = 0;
  status = ReadReg(hw, 22, &value);
  if (status != OMBEL_SUCCESS) return status;
  // Two PHY types keep their existing 0x8000 bit; the 0x0C00 bits are set for all types.
  if (phy.type != ombel_phy_ebbard && phy.type != ombel_phy_namri) value |= 0x8000;
  value |= 0x0C00;
  status = WriteReg(hw, 22, value);
  if (status != OMBEL_SUCCESS) return status;
  status = ReadReg(hw, 18, &value);
  if (status != OMBEL_SUCCESS) return status;
  value &= static_cast<std::uint16_t>(~0x0600u);
  // The field was cleared above, so setting 1 needs no branch of its own. Setting 2 gives 0x0200,
  // and other values give 0x0400.
  if (phy.mdi_setting == 2) {
    value |= 0x0200;
  } else if (phy.mdi_setting != 1) {
    value |= 0x0400;
  }
  status = WriteReg(hw, 18, value);
  if (status != OMBEL_SUCCESS) return status;
  return ombel_set_ms_type(hw);
}

void ombel_phy_force_speed_duplex_setup(OMBEL_HW* hw, std::uint16_t* control) {
  OMBEL_ENTER();
  // Pause is agreed through autonegotiation, which a forced link does not have, so flow control is
  // turned off.
  hw->fc.current_mode = OMBEL_FC_NONE;
  std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  ctrl |= 0x1800;
  ctrl &= ~0x0320u;
  *control &= static_cast<std::uint16_t>(~0x1000u);
  // The mode uses the same values as the advertisement bits: 0x1 and 0x2 are 10 half and full, 0x4
  // and 0x8 are 100 half and full. Mode 0x8 with a control value of 0x1140 yields 0x2100. There is
  // no gigabit choice.
  const std::uint8_t mode = hw->mac.forced_link_mode;
  if ((mode & (0x1 | 0x4)) != 0) {
    ctrl &= ~0x0001u;
    *control &= static_cast<std::uint16_t>(~0x0100u);
    OMBEL_MSG("%s: Half Duplex\n");
  } else {
    ctrl |= 0x0001;
    *control |= 0x0100;
    OMBEL_MSG("%s: Full Duplex\n");
  }
  if ((mode & (0x4 | 0x8)) != 0) {
    ctrl |= 0x0100;
    *control = static_cast<std::uint16_t>((*control | 0x2000) & ~0x0040u);
    OMBEL_MSG("%s: Forcing 100mb\n");
  } else {
    ctrl &= ~0x0300u;
    *control &= static_cast<std::uint16_t>(~0x2040u);
    OMBEL_MSG("%s: Forcing 10mb\n");
  }
  if (hw->mac.ops.config_collision_dist != nullptr) hw->mac.ops.config_collision_dist(hw);
  // The register is written once, with speed and duplex already settled, so the MAC never runs on
  // a half-changed setting from this function.
  ombel_wr32(hw, OMBEL_CTRL, ctrl);
}

OMBEL_STATUS ombel_phy_force_speed_duplex_m88(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_INFO& phy = hw->phy;
  std::uint16_t value = 0;
  OMBEL_STATUS status;
  if (phy.type != ombel_phy_pembrix) {
    status = ReadReg(hw, 16, &value);
    if (status != OMBEL_SUCCESS) return status;
    // Clearing both bits gives the same fixed pattern as crossover setting 1; automatic crossover
    // is not kept for a forced link.
    value &= static_cast<std::uint16_t>(~0x0060u);
    status = WriteReg(hw, 16, value);
    if (status != OMBEL_SUCCESS) return status;
    OMBEL_MSG("%s: M88E1000 PSCR: %X\n", static_cast<unsigned>(value));
  }
  status = ReadReg(hw, 0, &value);
  if (status != OMBEL_SUCCESS) return status;
  ombel_phy_force_speed_duplex_setup(hw, &value);
  status = WriteReg(hw, 0, value);
  if (status != OMBEL_SUCCESS) return status;
  // The new speed, duplex and crossover bits need this reset to take effect. A failure ends the
  // function before any waiting.
  status = SwReset(hw);
  if (status != OMBEL_SUCCESS) return status;
  // Computed once because it decides two things: how a missing link is handled and whether the
  // register updates at the end are made.
  const bool dsp_type = phy.type == ombel_phy_m88 && !M88ListedId(phy.id);
  if (phy.wait_for_autoneg) {
    OMBEL_MSG("%s: Waiting for forced speed/duplex link on M88 phy.\n");
    bool link = false;
    status = ombel_phy_has_link_generic(hw, 20, 100000, &link);
    if (status != OMBEL_SUCCESS) return status;
    if (!link) {
      if (dsp_type) {
        // Register 29 must be written before the DSP reset that follows. The second poll below
        // then gives the link another chance.
        status = WriteReg(hw, 29, 0x001D);
        if (status != OMBEL_SUCCESS) return status;
        status = ombel_phy_reset_dsp_generic(hw);
        if (status != OMBEL_SUCCESS) return status;
      } else {
        OMBEL_MSG("%s: Link taking longer than expected.\n");
      }
    }
    status = ombel_phy_has_link_generic(hw, 20, 100000, &link);
    if (status != OMBEL_SUCCESS) return status;
  }
  // Runs whether or not there was a wait. It sets again, after the software reset, the same 0x0070
  // and 0x0800 bits that ombel_copper_link_setup_m88 uses.
  if (dsp_type) {
    status = ReadReg(hw, 20, &value);
    if (status != OMBEL_SUCCESS) return status;
    status = WriteReg(hw, 20, static_cast<std::uint16_t>(value | 0x0070));
    if (status != OMBEL_SUCCESS) return status;
    status = ReadReg(hw, 16, &value);
    if (status != OMBEL_SUCCESS) return status;
    status = WriteReg(hw, 16, static_cast<std::uint16_t>(value | 0x0800));
  }
  return status;
}

namespace {

// Shared by PHYs that need register 0 forced and then some bits cleared in one more register.
// Callers pass the register and mask, and a name so that messages show the public function.
OMBEL_STATUS ForceThroughRegister(OMBEL_HW* hw, std::uint32_t reg, std::uint16_t clear, const char* shown,
                                  const char* waiting, const char* name) {
  std::uint16_t value = 0;
  OMBEL_STATUS status = ReadReg(hw, 0, &value);
  if (status != OMBEL_SUCCESS) return status;
  ombel_phy_force_speed_duplex_setup(hw, &value);
  status = WriteReg(hw, 0, value);
  if (status != OMBEL_SUCCESS) return status;
  status = ReadReg(hw, reg, &value);
  if (status != OMBEL_SUCCESS) return status;
  value &= static_cast<std::uint16_t>(~clear);
  status = WriteReg(hw, reg, value);
  if (status != OMBEL_SUCCESS) return status;
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, shown, name, static_cast<unsigned>(value));
  ombel_usec_delay(1);
  if (hw->phy.wait_for_autoneg) return ForcedLinkWait(hw, waiting, name);
  return OMBEL_SUCCESS;
}

}  // namespace

OMBEL_STATUS ombel_phy_force_speed_duplex_pandrel(OMBEL_HW* hw) {
  // The mask 0x3000 covers both crossover bits of register 18, leaving the PHY as with crossover
  // setting 1 in ombel_copper_link_setup_pandrel.
  OMBEL_ENTER();
  return ForceThroughRegister(hw, 18, 0x3000, "%s: PANDREL PSCR: %X\n",
                              "%s: Waiting for forced speed/duplex link on PANDREL phy.\n", __func__);
}

OMBEL_STATUS ombel_phy_force_speed_duplex_zulmo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return ForceThroughRegister(hw, 28, 0x00C0, "%s: ZULMO PMC: %X\n",
                              "%s: Waiting for forced speed/duplex link on ZULMO phy.\n", __func__);
}

OMBEL_STATUS ombel_phy_force_speed_duplex_moskel(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t value = 0;
  OMBEL_STATUS status = ReadReg(hw, 0, &value);
  if (status != OMBEL_SUCCESS) return status;
  ombel_phy_force_speed_duplex_setup(hw, &value);
  status = WriteReg(hw, 0, value);
  if (status != OMBEL_SUCCESS) return status;
  ombel_usec_delay(1);
  if (hw->phy.wait_for_autoneg) {
    return ForcedLinkWait(hw, "%s: Waiting for forced speed/duplex link on Moskel phy\n", __func__);
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_link_stall_workaround_pilcho(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Each early return below means that the stall case does not apply, and counts as success.
  if (hw->phy.type != ombel_phy_nirpo) return OMBEL_SUCCESS;
  std::uint16_t value = 0;
  OMBEL_STATUS status = ReadReg(hw, 0, &value);
  if (status != OMBEL_SUCCESS) return status;
  // Bit 0x4000 of the control register is loopback, where there is no real link to repair.
  if ((value & 0x4000) != 0) return OMBEL_SUCCESS;
  status = ReadReg(hw, 17, &value);
  if (status != OMBEL_SUCCESS) return status;
  // All four masked bits must match: 0xAC00 passes, since 0xAC00 & 0xCC00 is 0x8C00, while 0x4C00
  // does not. The top two bits are the same gigabit test as in ombel_get_phy_info_m88.
  if ((value & 0xCC00) != 0x8C00) return OMBEL_SUCCESS;
  ombel_msec_delay(200);
  // The page sits above the five register bits, so the offset works out as 0x6110.
  constexpr std::uint32_t kStallRegister = (776u << 5) | 16;  // page 776, register 16
  // The two writes form a pulse: bit 0x0004 goes high and then low while 0x0400 stays set. Both
  // are needed, in this order.
  status = WriteReg(hw, kStallRegister, 0x0404);
  if (status != OMBEL_SUCCESS) return status;
  return WriteReg(hw, kStallRegister, 0x0400);
}

// ---- information ----

OMBEL_STATUS ombel_check_downshift_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t reg = 0;
  std::uint16_t bit = 0;
  switch (hw->phy.type) {
    case ombel_phy_m88: case ombel_phy_sobrant: case ombel_phy_trunsel: case ombel_phy_nirpo:
    case ombel_phy_pembrix:
      reg = 17;
      bit = 0x0020;
      break;
    case ombel_phy_pandrel: case ombel_phy_pandrel_2: case ombel_phy_pandrel_3:
      reg = 19;
      bit = 0x8000;
      break;
    default:
      // Types without a known downshift bit report false without a register read, which also
      // clears an older result.
      hw->phy.downshifted = false;
      return OMBEL_SUCCESS;
  }
  std::uint16_t value = 0;
  const OMBEL_STATUS status = ReadReg(hw, reg, &value);
  if (status == OMBEL_SUCCESS) hw->phy.downshifted = (value & bit) != 0;
  return status;
}

OMBEL_STATUS ombel_check_downshift(OMBEL_HW* hw) { return ombel_check_downshift_generic(hw); }

OMBEL_STATUS ombel_check_polarity_m88(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t value = 0;
  const OMBEL_STATUS status = ReadReg(hw, 17, &value);
  if (status == OMBEL_SUCCESS) hw->phy.polarity = (value & 0x0002) != 0 ? 1 : 0;
  return status;
}

OMBEL_STATUS ombel_check_polarity_pandrel(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t value = 0;
  OMBEL_STATUS status = ReadReg(hw, 17, &value);
  if (status != OMBEL_SUCCESS) return status;
  std::uint16_t mask = 0x0002;
  // Both top bits set means a gigabit link, where polarity is held in register 0x00B4. Any one of
  // the four bits in 0x0078 is enough to report reversal.
  if ((value & 0xC000) == 0xC000) {
    status = ReadReg(hw, 0x00B4, &value);
    mask = 0x0078;
  } else {
    status = ReadReg(hw, 17, &value);
  }
  if (status == OMBEL_SUCCESS) hw->phy.polarity = (value & mask) != 0 ? 1 : 0;
  return status;
}

OMBEL_STATUS ombel_check_polarity_zulmo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t value = 0;
  // Register and bit must be chosen together: 16 with 0x0100 while correction is on, 17 with
  // 0x0020 otherwise.
  const bool correcting = hw->phy.polarity_correction_state;
  const OMBEL_STATUS status = ReadReg(hw, correcting ? 16 : 17, &value);
  if (status == OMBEL_SUCCESS) hw->phy.polarity = (value & (correcting ? 0x0100 : 0x0020)) != 0 ? 1 : 0;
  return status;
}

OMBEL_STATUS ombel_check_polarity_moskel(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t value = 0;
  const OMBEL_STATUS status = ReadReg(hw, 26, &value);
  if (status == OMBEL_SUCCESS) hw->phy.polarity = (value & 0x0400) != 0 ? 1 : 0;
  return status;
}

namespace {

OMBEL_STATUS RangeFromIndex(OMBEL_HW* hw, std::uint32_t index) {
  // Index 6 would read past the table through index + 1, and a three-bit field can hold 6 or 7, so
  // both are rejected.
  if (index >= 6) return OMBEL_ERR_PHY;
  hw->phy.min_cable_length = kM88CableTable[index];
  hw->phy.max_cable_length = kM88CableTable[index + 1];
  hw->phy.cable_length = static_cast<std::uint16_t>((hw->phy.min_cable_length + hw->phy.max_cable_length) / 2);
  return OMBEL_SUCCESS;
}

void SetAllLengths(OMBEL_HW* hw, std::uint16_t length) {
  hw->phy.min_cable_length = length;
  hw->phy.max_cable_length = length;
  hw->phy.cable_length = length;
}

}  // namespace

OMBEL_STATUS ombel_get_cable_length_m88(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t value = 0;
  const OMBEL_STATUS status = ReadReg(hw, 17, &value);
  if (status != OMBEL_SUCCESS) return status;
  // Bits 7 to 9 hold the range code. A value of 0x0100 gives index 2, a range of 80 to 110 and a
  // length of 95.
  return RangeFromIndex(hw, (value >> 7) & 7);
}

OMBEL_STATUS ombel_get_cable_length_m88_gen2(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t id = hw->phy.id;
  std::uint16_t length = 0;
  std::uint16_t unit = 0;
  OMBEL_STATUS status;
  if (id == 0x01410C00) {
    // The upper half of the offset selects MMD 7, and the register number depends on the PHY
    // address.
    status = ReadReg(hw, 0x00070010 + hw->phy.addr, &length);
    if (status != OMBEL_SUCCESS) return status;
    status = ReadReg(hw, 0x00070015, &unit);
    if (status != OMBEL_SUCCESS) return status;
    // The unit bit tells which scale is in use. When it is clear the reading is divided by 100, so
    // 2500 is stored as 25.
    if ((unit & 0x0400) == 0) length = static_cast<std::uint16_t>(length / 100);
    SetAllLengths(hw, length);
    return OMBEL_SUCCESS;
  }
  if (id == 0x01410DC0 || id == 0x01410DD0 || id == 0x01410DF0 || id == 0x01410EA0) {
    std::uint16_t page = 0;
    // The current page is kept so that it can be put back at the end; later accesses expect the
    // page they had before.
    status = ReadReg(hw, 22, &page);
    if (status != OMBEL_SUCCESS) return status;
    status = WriteReg(hw, 22, 7);
    if (status != OMBEL_SUCCESS) return status;
    status = ReadReg(hw, 16 + hw->phy.addr, &length);
    if (status != OMBEL_SUCCESS) return status;
    status = ReadReg(hw, 21, &unit);
    if (status != OMBEL_SUCCESS) return status;
    if ((unit & 0x0400) == 0) length = static_cast<std::uint16_t>(length / 100);
    SetAllLengths(hw, length);
    return WriteReg(hw, 22, page);
  }
  if (id == 0x01410C90) {
    std::uint16_t page = 0;
    status = ReadReg(hw, 22, &page);
    if (status != OMBEL_SUCCESS) return status;
    status = WriteReg(hw, 22, 5);
    if (status != OMBEL_SUCCESS) return status;
    std::uint16_t value = 0;
    status = ReadReg(hw, 26, &value);
    if (status != OMBEL_SUCCESS) return status;
    // Same three-bit code and table as the older M88 PHYs, but read from register 26 on page 5.
    status = RangeFromIndex(hw, (value & 0x0380) >> 7);
    if (status != OMBEL_SUCCESS) return status;
    return WriteReg(hw, 22, page);
  }
  // Success here means that no length is available: the fields keep their old values. Ids not
  // handled above are an error.
  if (id == OMBEL_SARVID_PHY_ID) return OMBEL_SUCCESS;
  return OMBEL_ERR_PHY;
}

OMBEL_STATUS ombel_get_cable_length_pandrel_2(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The starting points are the opposite extremes, table values 124 and 0, so the first reading
  // can replace either one.
  std::uint32_t min_index = 112;
  std::uint32_t max_index = 0;
  std::uint16_t sum = 0;
  for (std::uint32_t reg : kPandrel2AgcRegisters) {
    std::uint16_t value = 0;
    const OMBEL_STATUS status = ReadReg(hw, reg, &value);
    if (status != OMBEL_SUCCESS) return status;
    const std::uint32_t index = (value >> 9) & 0x7F;
    // Code 0 is treated as no valid reading, and codes above 112 lie outside the table.
    if (index == 0 || index > 112) return OMBEL_ERR_PHY;
    if (kPandrel2CableTable[index] < kPandrel2CableTable[min_index]) min_index = index;
    if (kPandrel2CableTable[index] > kPandrel2CableTable[max_index]) max_index = index;
    sum = static_cast<std::uint16_t>(sum + kPandrel2CableTable[index]);
  }
  // Dropping the lowest and highest leaves two readings to average. With 40, 45, 51 and 56 the sum
  // is 192, less 96 leaves 96, and the result is 48 with a range of 33 to 63.
  const std::uint16_t agc = static_cast<std::uint16_t>(
      static_cast<std::uint16_t>(sum - kPandrel2CableTable[min_index] - kPandrel2CableTable[max_index]) / 2);
  // The test keeps the unsigned subtraction from wrapping. An average of 10 gives 0 to 25 and a
  // stored length of 12.
  hw->phy.min_cable_length = agc > 15 ? static_cast<std::uint16_t>(agc - 15) : 0;
  hw->phy.max_cable_length = static_cast<std::uint16_t>(agc + 15);
  hw->phy.cable_length = static_cast<std::uint16_t>((hw->phy.min_cable_length + hw->phy.max_cable_length) / 2);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_get_cable_length_moskel(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t value = 0;
  const OMBEL_STATUS status = ReadReg(hw, 31, &value);
  if (status != OMBEL_SUCCESS) return status;
  const std::uint16_t length = (value >> 2) & 0xFF;
  // The eight-bit field reads 255 when there is no usable length, so that value is refused. A
  // register value of 0x00C8 gives 50.
  if (length == 255) return OMBEL_ERR_PHY;
  hw->phy.cable_length = length;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_get_phy_info_m88(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status = NeedsLink(hw, true, __func__);
  if (status != OMBEL_SUCCESS) return status;
  std::uint16_t value = 0;
  status = ReadReg(hw, 16, &value);
  if (status != OMBEL_SUCCESS) return status;
  hw->phy.polarity_correction_state = (value & 0x0002) != 0;
  status = ombel_check_polarity_m88(hw);
  if (status != OMBEL_SUCCESS) return status;
  // The polarity check reads register 17 into its own variable, so it is read again here for the
  // crossover and speed bits.
  status = ReadReg(hw, 17, &value);
  if (status != OMBEL_SUCCESS) return status;
  hw->phy.mdix_active = (value & 0x0040) != 0;
  // Speed comes from the top two bits: 10 in binary is gigabit on this PHY, whereas the pandrel
  // PHYs use 11.
  return GigabitDetails(hw, (value & 0xC000) == 0x8000);
}

OMBEL_STATUS ombel_get_phy_info_pandrel(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status = NeedsLink(hw, false, __func__);
  if (status != OMBEL_SUCCESS) return status;
  // Set without a register read; this routine takes polarity correction as enabled.
  hw->phy.polarity_correction_state = true;
  status = ombel_check_polarity_pandrel(hw);
  if (status != OMBEL_SUCCESS) return status;
  std::uint16_t value = 0;
  status = ReadReg(hw, 17, &value);
  if (status != OMBEL_SUCCESS) return status;
  hw->phy.mdix_active = (value & 0x0800) != 0;
  return GigabitDetails(hw, (value & 0xC000) == 0xC000);
}

OMBEL_STATUS ombel_get_phy_info_moskel(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status = NeedsLink(hw, false, __func__);
  if (status != OMBEL_SUCCESS) return status;
  hw->phy.polarity_correction_state = true;
  status = ombel_check_polarity_moskel(hw);
  if (status != OMBEL_SUCCESS) return status;
  std::uint16_t value = 0;
  status = ReadReg(hw, 26, &value);
  if (status != OMBEL_SUCCESS) return status;
  hw->phy.mdix_active = (value & 0x0800) != 0;
  // Here the speed sits in bits 8 and 9 of register 26, and 0x0200 is the gigabit code.
  return GigabitDetails(hw, (value & 0x0300) == 0x0200);
}

OMBEL_STATUS ombel_get_phy_info_zulmo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status = NeedsLink(hw, false, __func__);
  if (status != OMBEL_SUCCESS) return status;
  std::uint16_t value = 0;
  status = ReadReg(hw, 17, &value);
  if (status != OMBEL_SUCCESS) return status;
  // The bit is inverted: 0 means that correction is on. This must be stored before
  // ombel_check_polarity_zulmo, which uses it to pick its register.
  hw->phy.polarity_correction_state = (value & 0x0010) == 0;
  if (hw->phy.polarity_correction_state) {
    status = ombel_check_polarity_zulmo(hw);
    if (status != OMBEL_SUCCESS) return status;
  } else {
    // With correction off the polarity bit is in the value already read, so no second access is
    // needed.
    hw->phy.polarity = (value & 0x0020) != 0 ? 1 : 0;
  }
  status = ReadReg(hw, 28, &value);
  if (status != OMBEL_SUCCESS) return status;
  hw->phy.mdix_active = (value & 0x0020) != 0;
  // The same not-measured values that GigabitDetails stores for slower links.
  hw->phy.cable_length = 255;
  hw->phy.local_receiver_status = 255;
  hw->phy.remote_receiver_status = 255;
  return OMBEL_SUCCESS;
}
