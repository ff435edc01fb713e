/*
 * Implements a group of MAC operations as register updates and firmware commands, reached through
 * the function pointers that varn_init_mendo_misc_ops stores in the hardware record. Shared
 * registers are changed by reading, altering the owned bits and writing back, so neighbouring
 * settings survive. The full coalescing set-up and its update switch the engine off before they
 * rewrite the thresholds, and both take their input from hw->mac.dma_coalescing. The Ethernet
 * energy-saving switch changes the PHY first and the MAC register last. Firmware messages are
 * built as bytes, packed into words, sent, and judged by the status byte of the reply that
 * replaces them in the same buffer.
 */
#include "sdk/oxa/adapters/module3/varn_mendo_misc.h"

#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"

namespace {

constexpr std::uint32_t kDmacControl = 0x2400;
constexpr std::uint32_t kDmacEnable = 1u << 31;
constexpr std::uint32_t kDmacLowPower = 1u << 28;   // set together with the enable
constexpr std::uint32_t kDmacWatchdogMask = 0xFFFF;
constexpr std::uint32_t kDmacFcoeTcMask = 0x00FF0000;
constexpr std::uint32_t kDmacThreshold = 0x3300;   // + 4 * tc
// Nine bits, so the largest threshold the field can hold is 511 KB.
constexpr std::uint32_t kDmacThresholdMask = 0x1FF;
constexpr std::uint32_t kRxPacketBuffer = 0x3C00;  // + 4 * tc, bits 10-19 in KB
constexpr std::uint32_t kMaxFrameSize = 0x4268;    // bits 16-31 in bytes
constexpr std::uint32_t kTrafficClasses = 8;

constexpr std::uint32_t kMddTxControl = 0x4A80;
constexpr std::uint32_t kMddTxBits = 0x3u << 5;
constexpr std::uint32_t kMddRxControl = 0x2F00;
constexpr std::uint32_t kMddRxBits = 0x3u << 28;
constexpr std::uint32_t kMddTxEvents = 0x8130;     // + 4 * group
constexpr std::uint32_t kMddRxEvents = 0x2FB0;     // + 4 * group
constexpr std::uint32_t kQueueGroups = 4;          // of 32 queues
constexpr std::uint32_t kPoolMode = 0x5818;

constexpr std::uint32_t kSourcePruning = 0x50B0;   // pools 0-31; 0x50B4 pools 32-63
constexpr std::uint32_t kPools = 64;
constexpr std::uint32_t kAntiSpoofing = 0x8200;    // + 4 * (vf / 8)
constexpr std::int32_t kAntiSpoofVfs = 64;

constexpr std::uint32_t kEeeControl = 0x43A0;
constexpr std::uint32_t kEeeEnableBits = 0x3u << 16;
constexpr std::uint32_t kPhyEeeRegister = 0x3C;    // MDIO device 7
constexpr std::uint32_t kPhyEeeDevice = 7;
constexpr std::uint16_t kPhyEeeBits = 0x3u << 2;
constexpr std::uint32_t kInternalLinkControl[2] = {0x420C, 0x820C};  // sideband, device 0
constexpr std::uint32_t kInternalEeeSet = (1u << 24) | (1u << 26);
constexpr std::uint32_t kInternalEeeOff = 1u << 15;

constexpr std::uint32_t kRxControl = 0x3000;
constexpr std::uint32_t kRxEnable = 1u << 0;
constexpr std::uint32_t kLoopbackControl = 0x8220;
constexpr std::uint32_t kLoopbackRxBit = 1u << 0;

constexpr std::uint8_t kCmdDriverVersion = 0xDD;
constexpr std::uint8_t kCmdRxDisable = 0xDE;
// Must stay a multiple of 4, because to_words converts whole words and drops a remainder.
constexpr std::uint32_t kDriverVersionBytes = 48;
constexpr std::uint32_t kDriverTextAt = 9;
constexpr std::uint16_t kDriverTextMax = kDriverVersionBytes - kDriverTextAt;  // 39
constexpr std::uint32_t kCommandTimeoutMs = 500;
constexpr int kDriverVersionTries = 4;

// Queues per VF by the pool mode (bits 0-3 of the pool-mode register).
struct PoolModeRow {
  std::uint32_t mode;
  std::uint32_t shift;  // VF = queue >> shift
};
// Lists the modes that differ from the default of two queues per VF: a shift of 2 means four
// queues, a shift of 3 means eight. In mode 12, queue 17 belongs to VF 17 >> 3 = 2.
constexpr PoolModeRow kPoolModes[] = {{10, 2}, {13, 2}, {12, 3}};
constexpr std::uint32_t kDefaultPoolShift = 1;

std::uint32_t queue_shift(VARN_HW* hw) {
  const std::uint32_t mode = varn_rd32(hw, kPoolMode) & 0xF;
  for (const PoolModeRow& row : kPoolModes)
    if (row.mode == mode) return row.shift;
  return kDefaultPoolShift;
}

// Headroom in KB a class keeps above its coalescing threshold, by link speed.
struct HeadroomRow {
  std::uint32_t link_speed;
  std::uint32_t kb;
};
constexpr HeadroomRow kHeadroom[] = {{VARN_LINK_SPEED_10MB, 1}, {VARN_LINK_SPEED_100MB, 1}, {VARN_LINK_SPEED_1GB, 9}};
constexpr std::uint32_t kDefaultHeadroomKb = 85;

// The speed is compared for equality, so a combination of speed bits, or zero, gets the default of
// 85 KB.
std::uint32_t headroom_kb(std::uint32_t link_speed) {
  for (const HeadroomRow& row : kHeadroom)
    if (row.link_speed == link_speed) return row.kb;
  return kDefaultHeadroomKb;
}

// The read and the write are separate accesses with no lock taken here, so callers must not change
// the same register concurrently or one of the changes is lost.
void set_bits(VARN_HW* hw, std::uint32_t offset, std::uint32_t bits, bool on) {
  const std::uint32_t value = varn_rd32(hw, offset);
  varn_wr32(hw, offset, on ? value | bits : value & ~bits);
}

// The ports whose internal PHY carries the energy-efficient Ethernet bits:
// enabling reaches the first MendoEM_x KR id and the MendoEM_a KR ids,
// disabling both MendoEM_x KR ids as well.
bool internal_eee_port(const VARN_HW* hw, bool enabling) {
  if (!VarnDeviceInGroup(VARN_ROLE_MENDOEM_KR, hw->device_id)) return false;
  return !enabling || hw->mac.type == VARN_MAC_MENDOEM_A || hw->device_id == VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR;
}

// Mendo: the external PHY's EEE bits, read and write results not passed on
// (a failed read writes nothing back).
void phy_eee_bits(VARN_HW* hw, bool on) {
  std::uint16_t value = 0;
  if (varn_read_phy_reg(hw, kPhyEeeRegister, kPhyEeeDevice, &value) != VARN_SUCCESS) return;
  value = static_cast<std::uint16_t>(on ? value | kPhyEeeBits : value & ~kPhyEeeBits);
  (void)varn_write_phy_reg(hw, kPhyEeeRegister, kPhyEeeDevice, value);
}

// The embedded members: EEE in the internal PHY's link control register.
VARN_STATUS internal_eee_bits(VARN_HW* hw, bool on) {
  const std::uint32_t reg = kInternalLinkControl[hw->bus.lan_id != 0 ? 1 : 0];
  std::uint32_t value = 0;
  VARN_STATUS status = varn_read_gemdrak_sb_reg(hw, reg, 0, &value);
  if (status != VARN_SUCCESS) return status;
  // The off bit is the inverse of the two enable bits, so both groups change in one write and the
  // register never holds a mixed state.
  value = on ? (value | kInternalEeeSet) & ~kInternalEeeOff : (value & ~kInternalEeeSet) | kInternalEeeOff;
  return varn_write_gemdrak_sb_reg(hw, reg, 0, value);
}

// Bytes to little-endian words of a host-interface block.
void to_words(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t* words) {
  for (std::uint32_t w = 0; w < count / 4; ++w) {
    // Bytes are promoted to int before the shift. Only the one moved up by 24 can reach the sign
    // bit, so that one is made unsigned first.
    words[w] = bytes[4 * w] | bytes[4 * w + 1] << 8 | bytes[4 * w + 2] << 16 |
               static_cast<std::uint32_t>(bytes[4 * w + 3]) << 24;
  }
}

// The status is byte 2 of the first reply word: 0xFF0101DE gives 0x01. It is meaningful only after
// the command itself has succeeded, since before that the word may still be the request.
std::uint8_t reply_status(std::uint32_t header) { return static_cast<std::uint8_t>(header >> 16); }

}  // namespace

// Only stores pointers and touches no register, so it does not depend on the state of the device.
void varn_init_mendo_misc_ops(VARN_HW* hw) {
  VARN_MAC_OPERATIONS& mac = hw->mac.ops;
  mac.dma_coalescing = varn_dmac_config_Mendo;
  mac.dmac_config_tcs = varn_dmac_config_tcs_Mendo;
  mac.dmac_update_tcs = varn_dmac_update_tcs_Mendo;
  mac.setup_eee = varn_setup_eee_Mendo;
  mac.set_source_address_pruning = varn_set_source_address_pruning_Mendo;
  mac.set_ethertype_anti_spoofing = varn_set_ethertype_anti_spoofing_Mendo;
  mac.disable_mdd = varn_disable_mdd_Mendo;
  mac.enable_mdd = varn_enable_mdd_Mendo;
  mac.mdd_event = varn_mdd_event_Mendo;
  mac.restore_mdd_vf = varn_restore_mdd_vf_Mendo;
  mac.disable_rx = varn_disable_rx_mendo;
  mac.set_fw_drv_ver = varn_set_fw_drv_ver_mendo;
}

// ---- DMA coalescing ----

VARN_STATUS varn_dmac_config_Mendo(VARN_HW* hw) {
  varn_entering("varn_dmac_config_Mendo");
  // Switched off before anything else, so that the thresholds are not rewritten under a running
  // engine and the early return below leaves it off.
  set_bits(hw, kDmacControl, kDmacEnable, false);
  const VARN_DMA_COALESCING& dmac = hw->mac.dma_coalescing;
  // Without a watchdog coalescing stays off.
  if (dmac.timer == 0) return VARN_SUCCESS;
  (void)varn_dmac_config_tcs_Mendo(hw);
  std::uint32_t control = varn_rd32(hw, kDmacControl) & ~kDmacWatchdogMask;
  // Multiplying before dividing keeps the precision; the result is rounded down. A timer of 1000
  // gives 100000 / 4096 = 24, and 40 gives 0.
  control |= (static_cast<std::uint32_t>(dmac.timer) * 100 / 4096) & kDmacWatchdogMask;
  control &= ~kDmacFcoeTcMask;
  // Bits 16-23 hold one bit per traffic class, so class 3 sets bit 19. A class of 8 or more would
  // spill into the bits above the field and is left out.
  if (dmac.fcoe_enabled && dmac.fcoe_tc < 8) control |= 1u << (16 + dmac.fcoe_tc);
  // The enable bit goes out in the same write as the watchdog and class bits, after the thresholds
  // are in place.
  control |= kDmacLowPower | kDmacEnable;
  varn_wr32(hw, kDmacControl, control);
  return VARN_SUCCESS;
}

VARN_STATUS varn_dmac_config_tcs_Mendo(VARN_HW* hw) {
  varn_entering("varn_dmac_config_tcs_Mendo");
  const VARN_DMA_COALESCING& dmac = hw->mac.dma_coalescing;
  const std::uint32_t headroom = headroom_kb(dmac.link_speed);
  // The largest frame in whole KB, rounded down, is the floor for each threshold: 9728 bytes give
  // 9.
  const std::uint32_t minimum = (varn_rd32(hw, kMaxFrameSize) >> 16) / 1024;
  // All eight registers are written. Classes at or above tc_count get a threshold of 0, so values
  // from an earlier, larger class count do not linger.
  for (std::uint32_t tc = 0; tc < kTrafficClasses; ++tc) {
    std::uint32_t value = varn_rd32(hw, kDmacThreshold + 4 * tc) & ~kDmacThresholdMask;
    if (tc < dmac.tc_count) {
      const std::uint32_t buffer = (varn_rd32(hw, kRxPacketBuffer + 4 * tc) >> 10) & 0x3FF;
      // The comparison prevents an unsigned wrap when the buffer is smaller than the headroom.
      // With the default headroom a 512 KB buffer gives 427, while a 64 KB buffer gives 0 and is
      // then raised to the frame-size floor.
      const std::uint32_t threshold = buffer > headroom ? buffer - headroom : 0;
      // A threshold beyond the field stays at the field's largest value.
      value |= std::min(std::max(threshold, minimum), kDmacThresholdMask);
    }
    varn_wr32(hw, kDmacThreshold + 4 * tc, value);
  }
  return VARN_SUCCESS;
}

// Recomputes the thresholds after a change of link speed or class count, keeping the watchdog and
// FCoE bits as they are. It does not look at the timer and leaves coalescing enabled, so call it
// only when coalescing is meant to run.
VARN_STATUS varn_dmac_update_tcs_Mendo(VARN_HW* hw) {
  varn_entering("varn_dmac_update_tcs_Mendo");
  set_bits(hw, kDmacControl, kDmacEnable, false);
  (void)varn_dmac_config_tcs_Mendo(hw);
  set_bits(hw, kDmacControl, kDmacEnable, true);
  return VARN_SUCCESS;
}

// ---- malicious-driver detection ----

void varn_disable_mdd_Mendo(VARN_HW* hw) {
  varn_entering("varn_disable_mdd_Mendo");
  set_bits(hw, kMddTxControl, kMddTxBits, false);
  set_bits(hw, kMddRxControl, kMddRxBits, false);
}

void varn_enable_mdd_Mendo(VARN_HW* hw) {
  varn_entering("varn_enable_mdd_Mendo");
  set_bits(hw, kMddTxControl, kMddTxBits, true);
  set_bits(hw, kMddRxControl, kMddRxBits, true);
}

// Bits are only added, so the caller clears vf_bitmap first. It needs two words: with two queues
// per VF the 128 queues reach VF 63. The events stay pending until varn_restore_mdd_vf_Mendo is
// called.
void varn_mdd_event_Mendo(VARN_HW* hw, std::uint32_t* vf_bitmap) {
  varn_entering("varn_mdd_event_Mendo");
  const std::uint32_t shift = queue_shift(hw);
  for (std::uint32_t group = 0; group < kQueueGroups; ++group) {
    const std::uint32_t events = varn_rd32(hw, kMddTxEvents + 4 * group) | varn_rd32(hw, kMddRxEvents + 4 * group);
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
      if ((events & (1u << bit)) == 0) continue;
      // Group 1, bit 5 is queue 37; with four queues per VF that is VF 9.
      const std::uint32_t vf = (bit + 32 * group) >> shift;
      vf_bitmap[vf / 32] |= 1u << (vf % 32);
    }
  }
}

void varn_restore_mdd_vf_Mendo(VARN_HW* hw, std::uint32_t vf) {
  varn_entering("varn_restore_mdd_vf_Mendo");
  const std::uint32_t shift = queue_shift(hw);
  const std::uint32_t queues = 1u << shift;
  // A VF without queues has no event bits: nothing else may be written.
  if (vf >= (32 * kQueueGroups) >> shift) return;
  const std::uint32_t first = vf * queues;
  // With four queues per VF, VF 9 starts at queue 36, giving mask 0xF0 in group 1. The queue
  // counts 2, 4 and 8 divide 32, so a VF never straddles two registers.
  const std::uint32_t bits = ((1u << queues) - 1) << (first % 32);
  // A plain write of the VF's own bits clears them. Reading first and writing the result back
  // would also clear events still pending for other VFs.
  varn_wr32(hw, kMddTxEvents + 4 * (first / 32), bits);
  varn_wr32(hw, kMddRxEvents + 4 * (first / 32), bits);
}

// ---- pools and anti-spoofing ----

void varn_set_source_address_pruning_Mendo(VARN_HW* hw, bool enable, std::uint32_t pool) {
  if (pool >= kPools) return;
  // The two registers are joined into one 64-bit map, so pool 40 is simply bit 40 here and bit 8
  // of the second register.
  std::uint64_t pools = varn_rd32(hw, kSourcePruning) | static_cast<std::uint64_t>(varn_rd32(hw, kSourcePruning + 4)) << 32;
  if (enable) {
    pools |= 1ull << pool;
  } else {
    pools &= ~(1ull << pool);
  }
  varn_wr32(hw, kSourcePruning, static_cast<std::uint32_t>(pools));
  varn_wr32(hw, kSourcePruning + 4, static_cast<std::uint32_t>(pools >> 32));
}

void varn_set_ethertype_anti_spoofing_Mendo(VARN_HW* hw, bool enable, std::int32_t vf) {
  if (vf < 0 || vf >= kAntiSpoofVfs) return;
  // Eight VFs share a register, with their bits starting at 16: VF 13 uses the second register,
  // bit 21.
  set_bits(hw, kAntiSpoofing + 4 * static_cast<std::uint32_t>(vf / 8), 1u << (vf % 8 + 16), enable);
}

// ---- energy-efficient Ethernet ----

VARN_STATUS varn_eee_enable_Mendo(VARN_HW* hw) {
  if (hw->mac.type == VARN_MAC_MENDO) {
    phy_eee_bits(hw, true);
    return VARN_SUCCESS;
  }
  return internal_eee_port(hw, true) ? internal_eee_bits(hw, true) : VARN_SUCCESS;
}

VARN_STATUS varn_eee_disable_Mendo(VARN_HW* hw) {
  if (hw->mac.type == VARN_MAC_MENDO) {
    phy_eee_bits(hw, false);
    return VARN_SUCCESS;
  }
  return internal_eee_port(hw, false) ? internal_eee_bits(hw, false) : VARN_SUCCESS;
}

VARN_STATUS varn_setup_eee_Mendo(VARN_HW* hw, bool enable) {
  varn_entering("varn_setup_eee_Mendo");
  std::uint32_t control = varn_rd32(hw, kEeeControl);
  const VARN_STATUS status = enable ? varn_eee_enable_Mendo(hw) : varn_eee_disable_Mendo(hw);
  // If the PHY side fails, the MAC register has not been written yet and keeps its former setting.
  if (status != VARN_SUCCESS) return status;
  control = enable ? control | kEeeEnableBits : control & ~kEeeEnableBits;
  varn_wr32(hw, kEeeControl, control);
  return VARN_SUCCESS;
}

// ---- firmware notices ----

void varn_disable_rx_mendo(VARN_HW* hw) {
  varn_entering("varn_disable_rx_mendo");
  // When receive is already off, rx_bit_restore keeps the value from an earlier call, so a
  // repeated disable does not lose it.
  if ((varn_rd32(hw, kRxControl) & kRxEnable) == 0) return;
  const std::uint32_t loopback = varn_rd32(hw, kLoopbackControl);
  if ((loopback & kLoopbackRxBit) != 0) {
    varn_wr32(hw, kLoopbackControl, loopback & ~kLoopbackRxBit);
    // Records that the loopback bit was set and has been cleared here, so that it can be put back
    // later.
    hw->mac.rx_bit_restore = true;
  } else {
    hw->mac.rx_bit_restore = false;
  }
  const std::uint8_t block[8] = {kCmdRxDisable, 0x01, 0, 0xFF, hw->bus.lan_id, 0, 0, 0};
  std::uint32_t buffer[2];
  to_words(block, sizeof(block), buffer);
  const VARN_STATUS status = varn_host_interface_command(hw, buffer, sizeof(block), kCommandTimeoutMs, true);
  // A firmware that did not answer, or answered with a failure, has not
  // stopped receive: turn it off here.
  if (status == VARN_SUCCESS && reply_status(buffer[0]) == 1) return;
  // Read again, because the firmware may have changed the register since the first look.
  const std::uint32_t rx = varn_rd32(hw, kRxControl);
  if ((rx & kRxEnable) != 0) varn_wr32(hw, kRxControl, rx & ~kRxEnable);
}

VARN_STATUS varn_set_fw_drv_ver_mendo(VARN_HW* hw, std::uint8_t maj, std::uint8_t min, std::uint8_t build,
                                      std::uint8_t sub, std::uint16_t len, const char* text) {
  varn_entering("varn_set_fw_drv_ver_mendo");
  if (len == 0 || len > kDriverTextMax || text == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  std::uint8_t block[kDriverVersionBytes] = {};
  block[0] = kCmdDriverVersion;
  // Counts the five bytes at 4-8 plus the text: a 10-byte text gives 15, and the checksum below
  // then covers 19 bytes.
  block[1] = static_cast<std::uint8_t>(len + 5);
  block[4] = static_cast<std::uint8_t>(hw->bus.func);
  block[5] = sub;
  block[6] = build;
  block[7] = min;
  block[8] = maj;
  std::memcpy(block + kDriverTextAt, text, len);
  // Computed last, when the other bytes are final and byte 3 is still zero.
  block[3] = varn_calculate_checksum(block, len + kDriverTextAt);
  VARN_STATUS status = VARN_ERR_HOST_INTERFACE_COMMAND;
  for (int attempt = 0; attempt < kDriverVersionTries; ++attempt) {
    // Rebuilt for each attempt, since the command puts its reply in this buffer. Only a failed
    // command is tried again; a delivered reply ends the loop whatever its status says.
    std::uint32_t buffer[kDriverVersionBytes / 4];
    to_words(block, sizeof(block), buffer);
    status = varn_host_interface_command(hw, buffer, sizeof(block), kCommandTimeoutMs, true);
    if (status != VARN_SUCCESS) continue;
    return reply_status(buffer[0]) == 1 ? VARN_SUCCESS : VARN_ERR_HOST_INTERFACE_COMMAND;
  }
  return status;
}
