// The 10G VF operations: reset and start through the PF (mailbox requests),
// link from the link-status register and the PF's clear-to-send, addresses,
// multicast hashes and VLANs as requests, and the VF register map.
#include "sdk/oxa/adapters/module3/varn_vf.h"

#include <cstring>
#include <iterator>

#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_mbx.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"

namespace {

// VF-relative registers.
constexpr std::uint32_t kVfControl = 0x0000;
constexpr std::uint32_t kVfLinks = 0x0010;
constexpr std::uint32_t kVfInterruptCause = 0x0100;
constexpr std::uint32_t kVfInterruptMaskClear = 0x010C;
constexpr std::uint32_t kVfPacketSplit = 0x0300;
constexpr std::uint32_t kVfRxBase = 0x1000;
constexpr std::uint32_t kVfTxBase = 0x2000;
constexpr std::uint32_t kQueueStride = 0x40;

// The same bit value as kTxQueueFlush, but in another register: this one goes to the control
// register, the other to a Tx queue's register at offset 0x28.
constexpr std::uint32_t kControlReset = 0x4000000;
constexpr std::uint32_t kTxQueueFlush = 0x4000000;
constexpr std::uint32_t kRxQueueEnable = 1u << 25;
constexpr std::uint32_t kLinkUp = 1u << 30;
// The speed code is the two bits 28 and 29, just below the link-up bit 30.
constexpr std::uint32_t kLinkSpeedShift = 28;
constexpr std::uint32_t kLinkAltSpeed = 1u << 27;

// The reset wait gives up on the 200th failed check, before its delay, so it lasts at most 199 * 5
// = 995 microseconds on top of the fixed 50 ms.
constexpr std::uint32_t kResetChecks = 200;
constexpr std::uint32_t kResetCheckDelayUs = 5;
constexpr std::uint32_t kResetPollCount = 2000;
constexpr std::uint32_t kFrandleLinkRechecks = 5;
// A link check whose PF does not (yet) let the VF talk.
constexpr VARN_STATUS kLinkNotCleared = -1;

// The VF register map: one fixed row per register, PF offset = pf + step * vf.
struct FixedRow {
  std::uint32_t vf_register;
  std::uint32_t pf_register;
  // Bytes between the PF registers of neighbouring VFs; 0 means that all VFs map to the same PF
  // register. VF register 0x0104 of VF 3 becomes 0x0C00 + 4 * 3 = 0x0C0C.
  std::uint32_t step;
};

constexpr FixedRow kFixed[] = {
    {0x0000, 0x0300, 4},  {0x0008, 0x0008, 0},  {0x0010, 0x42A4, 0},  {0x0048, 0x0048, 0},
    {0x0100, 0x0B00, 4},  {0x0104, 0x0C00, 4},  {0x0108, 0x0D00, 4},  {0x010C, 0x0E00, 4},
    {0x0110, 0x0F00, 4},  {0x0114, 0x4D00, 4},  {0x0140, 0x4E00, 4},  {0x02FC, 0x4C00, 4},
    {0x0300, 0xEA00, 4},  {0x101C, 0x101C, 64}, {0x1020, 0x1020, 64}, {0x1024, 0xD020, 64},
    {0x1034, 0xD01C, 64}, {0x201C, 0x8300, 4},  {0x2020, 0x8400, 8},  {0x2024, 0x8404, 8},
    {0x3190, 0x3190, 0},
};

// Mailbox memory: every word of the VF's 16 maps to its PF word.
constexpr std::uint32_t kVfMailbox = 0x0200;
constexpr std::uint32_t kPfMailbox = 0x13000;

// Per-queue registers (offsets within a queue's 64 bytes).
constexpr std::uint32_t kRxQueueRegisters[] = {0x00, 0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x28};
constexpr std::uint32_t kTxQueueRegisters[] = {0x00, 0x04, 0x08, 0x0C, 0x10, 0x18, 0x28, 0x38, 0x3C};

bool InList(const std::uint32_t* list, std::size_t count, std::uint32_t value) {
  for (std::size_t i = 0; i < count; ++i)
    if (list[i] == value) return true;
  return false;
}

// Address bytes into words 1-2 of a request, first byte lowest.
void PackAddress(const std::uint8_t* addr, std::uint32_t* words) {
  // Each byte is widened before its shift, since a byte of 0x80 or more moved up by 24 would not
  // fit a signed int. 02:11:22:33:44:55 gives words 0x33221102 and 0x5544.
  words[0] = static_cast<std::uint32_t>(addr[0]) | static_cast<std::uint32_t>(addr[1]) << 8 |
             static_cast<std::uint32_t>(addr[2]) << 16 | static_cast<std::uint32_t>(addr[3]) << 24;
  words[1] = static_cast<std::uint32_t>(addr[4]) | static_cast<std::uint32_t>(addr[5]) << 8;
}

// The inverse of PackAddress; the upper 16 bits of the second word are ignored.
void UnpackAddress(const std::uint32_t* words, std::uint8_t* addr) {
  for (int i = 0; i < 4; ++i) addr[i] = static_cast<std::uint8_t>(words[0] >> (8 * i));
  addr[4] = static_cast<std::uint8_t>(words[1]);
  addr[5] = static_cast<std::uint8_t>(words[1] >> 8);
}

bool IsFrandleVf(const VARN_HW* hw) { return hw->mac.type == VARN_MAC_FRANDLE_VF; }
// Relies on the order of the MAC type values: everything from VARN_MAC_MENDO up counts as later.
bool LaterGeneration(const VARN_HW* hw) { return hw->mac.type >= VARN_MAC_MENDO; }

}  // namespace

// Tries the fixed rows first, then the mailbox words, then the per-queue lists. The three sets do
// not overlap, so the order does not change the result; a new row must keep it that way.
std::uint32_t varn_translate_vf_register(std::uint32_t reg, std::uint32_t vf) {
  for (const FixedRow& row : kFixed)
    if (row.vf_register == reg) return row.pf_register + row.step * vf;
  if (reg >= kVfMailbox && reg < kVfMailbox + 4u * VARN_MBX_SIZE && (reg & 3u) == 0)
    return kPfMailbox + 64u * vf + (reg - kVfMailbox);
  for (std::uint32_t i = 0; i < VARN_VF_QUEUES; ++i) {
    // Queues are numbered across all VFs, each VF owning VARN_VF_QUEUES consecutive ones.
    const std::uint32_t queue = VARN_VF_QUEUES * vf + i;
    const std::uint32_t rx = kVfRxBase + kQueueStride * i;
    // A register of a later queue gives an offset of 0x40 or more here, which is in no list, so
    // the loop simply moves on to the next queue.
    if (reg >= rx && InList(kRxQueueRegisters, std::size(kRxQueueRegisters), reg - rx)) {
      const std::uint32_t k = reg - rx;
      // The PF's Rx queue registers lie in two blocks, split at queue 64. Offset 0x10 of queue 65
      // becomes 0xD000 + 0x10 + 0x40 = 0xD050. The Tx registers below need no such split.
      return queue < 64 ? kVfRxBase + k + kQueueStride * queue : 0xD000 + k + kQueueStride * (queue - 64);
    }
    const std::uint32_t tx = kVfTxBase + kQueueStride * i;
    if (reg >= tx && InList(kTxQueueRegisters, std::size(kTxQueueRegisters), reg - tx))
      return 0x6000 + (reg - tx) + kQueueStride * queue;
  }
  // A register that matches nothing comes back unchanged, so the caller cannot tell it from one
  // that maps to itself.
  return reg;
}

// The answer overwrites the request in msg. Success only means that both transfers worked; whether
// the PF agreed is in the type bits of msg[0], which each caller checks for itself.
VARN_STATUS varn_write_msg_read_ack_vf(VARN_HW* hw, std::uint32_t* msg, std::uint16_t size) {
  const VARN_STATUS status = varn_write_posted_mbx(hw, msg, size, 0);
  if (status != VARN_SUCCESS) return status;
  return varn_read_posted_mbx(hw, msg, size, 0);
}

VARN_STATUS varn_start_hw_vf(VARN_HW* hw) {
  hw->stopped = false;
  return VARN_SUCCESS;
}

// The permanent address is what the PF sent in its answer to the reset request, so
// varn_reset_hw_vf has to succeed before this gives the PF's address.
VARN_STATUS varn_get_mac_addr_vf(VARN_HW* hw, std::uint8_t* addr) {
  std::memcpy(addr, hw->mac.permanent_addr, sizeof(hw->mac.permanent_addr));
  return VARN_SUCCESS;
}

// The returned status is that of the start alone; the result of the address copy is dropped.
VARN_STATUS varn_init_hw_vf(VARN_HW* hw) {
  const VARN_STATUS status = hw->mac.ops.start_hw != nullptr ? hw->mac.ops.start_hw(hw) : varn_start_hw_vf(hw);
  if (hw->mac.ops.get_mac_addr != nullptr) (void)hw->mac.ops.get_mac_addr(hw, hw->mac.station_addr);
  return status;
}

void varn_clear_vf_registers(VARN_HW* hw) {
  varn_wr32(hw, kVfPacketSplit, 0);
  // Only the VF's own queues: offsets beyond them are not the VF's and would
  // reach PF registers unchanged.
  for (std::uint32_t i = 0; i < VARN_VF_QUEUES; ++i) {
    const std::uint32_t q = kQueueStride * i;
    for (std::uint32_t reg : {0x1010u, 0x1018u, 0x1028u, 0x2010u, 0x2018u, 0x2028u, 0x203Cu, 0x2038u})
      varn_wr32(hw, reg + q, 0);
    // These three registers get fixed non-zero start values, unlike the ones zeroed above. For
    // queue 1 the first lands at 0x1014 + 0x40 = 0x1054.
    varn_wr32(hw, 0x1014 + q, 0x402);
    varn_wr32(hw, 0x100C + q, 0xA200);
    varn_wr32(hw, 0x200C + q, 0x2A00);
  }
  varn_flush(hw);
}

VARN_STATUS varn_stop_adapter_vf(VARN_HW* hw) {
  hw->stopped = true;
  varn_wr32(hw, kVfInterruptMaskClear, 7);
  (void)varn_rd32(hw, kVfInterruptCause);
  // The queue counts are capped so that the loops never step past the VF's own queue registers.
  const std::uint32_t tx = hw->mac.max_tx_queues < VARN_VF_QUEUES ? hw->mac.max_tx_queues : VARN_VF_QUEUES;
  const std::uint32_t rx = hw->mac.max_rx_queues < VARN_VF_QUEUES ? hw->mac.max_rx_queues : VARN_VF_QUEUES;
  // This overwrites the whole register, so every other bit of it is written as zero, while the Rx
  // loop below reads first and clears only the enable bit.
  for (std::uint32_t i = 0; i < tx; ++i) varn_wr32(hw, kVfTxBase + 0x28 + kQueueStride * i, kTxQueueFlush);
  for (std::uint32_t i = 0; i < rx; ++i) {
    const std::uint32_t reg = kVfRxBase + 0x28 + kQueueStride * i;
    varn_wr32(hw, reg, varn_rd32(hw, reg) & ~kRxQueueEnable);
  }
  varn_wr32(hw, kVfPacketSplit, 0);
  // The flush comes before the delay so that the 2 ms count from when the writes have reached the
  // device.
  varn_flush(hw);
  varn_msec_delay(2);
  return VARN_SUCCESS;
}

VARN_STATUS varn_reset_hw_vf(VARN_HW* hw) {
  varn_entering("varn_reset_hw_vf");
  if (hw->mac.ops.stop_adapter != nullptr) (void)hw->mac.ops.stop_adapter(hw);
  varn_debug("%s: Issuing a function level reset to MAC\n", "varn_reset_hw_vf");
  // varn_init_ops_vf sets fixed_link_model, and while it is set the register reset is skipped and
  // the mailbox request below is the only reset asked for.
  if (!hw->mac.fixed_link_model) {
    varn_wr32(hw, kVfControl, kControlReset);
    varn_flush(hw);
  }
  varn_msec_delay(50);
  // The PF signals the reset done; an empty slot never does.
  std::uint32_t checks = 0;
  while (varn_check_for_rst(hw, 0) != VARN_SUCCESS) {
    if (++checks == kResetChecks) return VARN_ERR_RESET_FAILED;
    varn_usec_delay(kResetCheckDelayUs);
  }
  varn_clear_vf_registers(hw);
  // Must be set before the request below, and it also matters later: varn_check_link_vf takes a
  // count of zero as a mailbox that cannot be used.
  hw->mbx.poll_count = kResetPollCount;
  // The link is not known after a reset until a link check has read it.
  hw->mac.link_refresh_needed = true;

  // One word goes out and four come back: the header, the address in two words, and the multicast
  // hash selection. A failed write is not checked, as the read that follows decides the outcome.
  std::uint32_t msg[4] = {VARN_VF_RESET, 0, 0, 0};
  (void)varn_write_posted_mbx(hw, msg, 1, 0);
  varn_msec_delay(10);
  const VARN_STATUS status = varn_read_posted_mbx(hw, msg, 4, 0);
  if (status != VARN_SUCCESS) return status;
  if (msg[0] == (VARN_VF_RESET | VARN_VT_MSGTYPE_ACK)) {
    UnpackAddress(&msg[1], hw->mac.permanent_addr);
  } else if (msg[0] != (VARN_VF_RESET | VARN_VT_MSGTYPE_NACK)) {
    // A refusal is not an error: the reset succeeds and permanent_addr keeps its earlier value.
    // Only an answer that is neither acknowledgement nor refusal of this request ends here.
    return VARN_ERR_INVALID_MAC_ADDR;
  }
  // Taken from the answer on acknowledgement and refusal alike.
  hw->mac.multicast_hash_select = static_cast<std::int32_t>(msg[3]);
  return VARN_SUCCESS;
}

VARN_STATUS varn_setup_link_vf(VARN_HW*, std::uint32_t, bool) { return VARN_SUCCESS; }

// link_refresh_needed carries the result between calls: it is cleared only when the link is up and
// the PF has cleared the VF to send, and the link is reported up exactly when it is clear.
VARN_STATUS varn_check_link_vf(VARN_HW* hw, std::uint32_t* speed, bool* link_up, bool) {
  VARN_STATUS status = VARN_SUCCESS;
  // A reset signalled by the PF, or a poll count of zero, makes the earlier result stale.
  if (varn_check_for_rst(hw, 0) == VARN_SUCCESS || hw->mbx.poll_count == 0) hw->mac.link_refresh_needed = true;
  do {
    // With nothing to refresh the link is reported up without reading the register, and *speed is
    // left untouched, so the caller has to keep the last speed. Every later break leaves the flag
    // set and so reports the link down.
    if (!hw->mac.link_refresh_needed) break;
    std::uint32_t links = varn_rd32(hw, kVfLinks);
    if ((links & kLinkUp) == 0) break;
    if (IsFrandleVf(hw)) {
      // The link may still bounce: it counts once it holds for half a millisecond.
      bool held = true;
      for (std::uint32_t i = 0; i < kFrandleLinkRechecks && held; ++i) {
        varn_usec_delay(100);
        links = varn_rd32(hw, kVfLinks);
        held = (links & kLinkUp) != 0;
      }
      if (!held) break;
    }
    // A register value of 0x70000000 has the link-up bit and code 3, which is 10 Gb/s; 0x78000000
    // adds bit 27 and means 2.5 Gb/s on the later generation.
    switch ((links >> kLinkSpeedShift) & 3u) {
      case 3:
        *speed = LaterGeneration(hw) && (links & kLinkAltSpeed) != 0 ? VARN_LINK_SPEED_2_5GB : VARN_LINK_SPEED_10GB;
        break;
      case 2: *speed = VARN_LINK_SPEED_1GB; break;
      case 1: *speed = VARN_LINK_SPEED_100MB; break;
      default: *speed = LaterGeneration(hw) ? VARN_LINK_SPEED_10MB : 0; break;
    }
    // The PF's last word tells whether it lets the VF talk.
    std::uint32_t word = 0;
    // An unreadable mailbox reports the link down with a success status, and the next call tries
    // again. *speed has been written by then, so it means nothing unless *link_up is true.
    if (varn_read_mbx(hw, &word, 1, 0) != VARN_SUCCESS) break;
    if ((word & VARN_VT_MSGTYPE_CTS) == 0) {
      // Only an outright refusal changes the status; a word with neither bit just leaves the link
      // down for now.
      if ((word & VARN_VT_MSGTYPE_NACK) != 0) status = kLinkNotCleared;
      break;
    }
    if (hw->mbx.poll_count == 0) status = kLinkNotCleared;
    else hw->mac.link_refresh_needed = false;
  } while (false);
  *link_up = !hw->mac.link_refresh_needed;
  return status;
}

VARN_STATUS varn_set_rar_vf(VARN_HW* hw, std::uint32_t, const std::uint8_t* addr, std::uint32_t, std::uint32_t) {
  std::uint32_t msg[3] = {VARN_VF_SET_MAC_ADDR, 0, 0};
  PackAddress(addr, &msg[1]);
  const VARN_STATUS status = varn_write_msg_read_ack_vf(hw, msg, 3);
  // A refusal is the refusal bit on an answer of this request type, whatever
  // the argument bits beside it say.
  if (status == VARN_SUCCESS && (msg[0] & 0xFFFFu) == VARN_VF_SET_MAC_ADDR && (msg[0] & VARN_VT_MSGTYPE_NACK) != 0) {
    // After a refusal the station address falls back to the permanent one. On success this
    // function leaves station_addr as it is.
    std::memcpy(hw->mac.station_addr, hw->mac.permanent_addr, sizeof(hw->mac.station_addr));
    return VARN_ERR_MBX;
  }
  return status;
}

VARN_STATUS varn_set_uc_addr_vf(VARN_HW* hw, std::uint32_t index, const std::uint8_t* addr) {
  // The index travels in the eight bits of the header's argument.
  if (index > 0xFF) return VARN_ERR_PARAM;
  const std::uint32_t header = VARN_VF_SET_MACVLAN | index << VARN_VT_MSGINFO_SHIFT;
  std::uint32_t msg[3] = {header, 0, 0};
  // Without an address the two address words go out as zero.
  if (addr != nullptr) PackAddress(addr, &msg[1]);
  const VARN_STATUS status = varn_write_msg_read_ack_vf(hw, msg, 3);
  // The low 16 bits must match the request type, so that the refusal bit on some other message is
  // not taken as the answer to this one.
  if (status == VARN_SUCCESS && (msg[0] & 0xFFFFu) == VARN_VF_SET_MACVLAN && (msg[0] & VARN_VT_MSGTYPE_NACK) != 0)
    return VARN_ERR_UC_ADDR_REFUSED;
  return status;
}

VARN_STATUS varn_update_mc_addr_list_vf(VARN_HW* hw, std::uint8_t* list, std::uint32_t count,
                                        VARN_ADDR_ITERATOR next, bool) {
  varn_entering("varn_update_mc_addr_list_vf");
  varn_debug("%s: MC Addr Count = %d\n", "varn_update_mc_addr_list_vf", static_cast<int>(count));
  // Addresses beyond the limit are dropped without an error.
  const std::uint32_t taken = count < VARN_VF_MAX_MC_HASHES ? count : VARN_VF_MAX_MC_HASHES;
  if (taken != 0 && next == nullptr) return VARN_ERR_PARAM;
  std::uint32_t msg[VARN_MBX_SIZE] = {};
  msg[0] = VARN_VF_SET_MULTICAST | taken << VARN_VT_MSGINFO_SHIFT;
  for (std::uint32_t i = 0; i < taken; ++i) {
    std::uint32_t pool = 0;
    // The iterator gets the list pointer by address so that it can move it on to the next entry;
    // the pool value is required by its signature and not used here.
    const std::uint8_t* addr = next(hw, &list, &pool);
    const std::uint32_t hash = varn_mta_vector(hw, addr);
    varn_debug("%s: Hash value = 0x%03X\n", "varn_update_mc_addr_list_vf", hash);
    // Two 16-bit hashes share a word, the even one in the low half: hashes 0 and 1 go into msg[1],
    // hash 2 into the low half of msg[2]. The OR depends on the array starting as zeros.
    msg[1 + i / 2] |= hash << (16 * (i % 2));
  }
  // The whole mailbox is sent, unused words as zero, and no answer is read, so a refusal by the PF
  // does not show in the status.
  return varn_write_posted_mbx(hw, msg, VARN_MBX_SIZE, 0);
}

VARN_STATUS varn_set_vfta_vf(VARN_HW* hw, std::uint32_t vlan, std::uint32_t, bool on, bool) {
  std::uint32_t msg[2] = {VARN_VF_SET_VLAN | (on ? 1u : 0u) << VARN_VT_MSGINFO_SHIFT, vlan};
  const VARN_STATUS status = varn_write_msg_read_ack_vf(hw, msg, 2);
  if (status == VARN_SUCCESS && (msg[0] & VARN_VT_MSGTYPE_ACK) != 0) return VARN_SUCCESS;
  // A refusal makes the result non-zero by its own bit rather than by an error code, so callers
  // should compare with VARN_SUCCESS. With neither bit set the mailbox status is returned as it
  // is.
  return status | static_cast<VARN_STATUS>(msg[0] & VARN_VT_MSGTYPE_NACK);
}

// Only fills in the table and defaults and touches no register. Operations set to null have no VF
// version, so callers must test them before the call.
VARN_STATUS varn_init_ops_vf(VARN_HW* hw) {
  VARN_MAC_OPERATIONS& mac = hw->mac.ops;
  mac.init_hw = varn_init_hw_vf;
  mac.reset_hw = varn_reset_hw_vf;
  mac.start_hw = varn_start_hw_vf;
  mac.clear_hw_cntrs = nullptr;
  mac.get_media_type = nullptr;
  mac.get_mac_addr = varn_get_mac_addr_vf;
  mac.stop_adapter = varn_stop_adapter_vf;
  mac.get_bus_info = nullptr;
  mac.setup_link = varn_setup_link_vf;
  mac.check_link = varn_check_link_vf;
  mac.get_link_capabilities = nullptr;
  mac.set_rar = varn_set_rar_vf;
  mac.set_uc_addr = varn_set_uc_addr_vf;
  mac.init_rx_addrs = nullptr;
  mac.update_mc_addr_list = varn_update_mc_addr_list_vf;
  mac.enable_mc = nullptr;
  mac.disable_mc = nullptr;
  mac.clear_vfta = nullptr;
  mac.set_vfta = varn_set_vfta_vf;
  // With one queue each way, varn_stop_adapter_vf stops at most queue 0, while
  // varn_clear_vf_registers still covers all VARN_VF_QUEUES.
  hw->mac.max_tx_queues = 1;
  hw->mac.max_rx_queues = 1;
  hw->mac.fixed_link_model = true;
  hw->mbx.ops.init_params = varn_init_mbx_params_vf;
  return VARN_SUCCESS;
}
