/*
 * Fills the operation tables of an OMBEL_HW for a virtual function and carries out its requests by
 * exchanging mailbox messages with the PF. ombel_init_function_pointers_vf comes first: it
 * installs just the init_*_params hooks, and the MAC one then installs the working MAC operations.
 * A request is a word array with the type in word 0, sent by WritePosted and answered through
 * ReadPosted, at times into the same array. ombel_reset_hw_vf has to succeed before the permanent
 * address is known, because the PF supplies it in the reset reply. mac.link_check_pending and
 * mbx.poll_count carry the link and mailbox state between calls.
 */
#include "sdk/oxa/adapters/module0/ombel_vf.h"

#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_mbx.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"

namespace {

constexpr std::uint32_t kCtrlFunctionReset = 0x4000000;

// Bytes 4-9 of a message hold a MAC address (byte i of the message is
// byte i % 4 of word i / 4, least significant first).
void PutAddress(std::uint32_t* message, const std::uint8_t* address) {
  for (int i = 0; i < 6; ++i) {
    const int byte = 4 + i;
    // The bytes are ORed in, so words 1 and 2 must be zero beforehand. Address 00:11:22:33:44:55
    // gives word 1 = 0x33221100 and word 2 = 0x5544.
    message[byte / 4] |= static_cast<std::uint32_t>(address[i]) << (8 * (byte % 4));
  }
}

// Reverses PutAddress; the message must have at least three words, since bytes 8 and 9 lie in word
// 2.
void GetAddress(const std::uint32_t* message, std::uint8_t* address) {
  for (int i = 0; i < 6; ++i) {
    const int byte = 4 + i;
    address[i] = static_cast<std::uint8_t>(message[byte / 4] >> (8 * (byte % 4)));
  }
}

// A missing mailbox hook becomes OMBEL_ERR_MBX, so callers handle it like a failed transfer and
// need no null test of their own.
OMBEL_STATUS WritePosted(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t words) {
  return hw->mbx.ops.write_posted != nullptr ? hw->mbx.ops.write_posted(hw, message, words, 0)
                                             : OMBEL_ERR_MBX;
}

OMBEL_STATUS ReadPosted(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t words) {
  return hw->mbx.ops.read_posted != nullptr ? hw->mbx.ops.read_posted(hw, message, words, 0)
                                            : OMBEL_ERR_MBX;
}

}  // namespace

void ombel_init_function_pointers_vf(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->mac.ops.init_mac_params = &ombel_init_mac_params_vf;
  hw->nvm.ops.init_nvm_params = &ombel_init_nvm_params_vf;
  hw->phy.ops.init_phy_params = &ombel_init_phy_params_vf;
  hw->mbx.ops.init_mbx_params = &ombel_init_mbx_params_vf;
}

OMBEL_STATUS ombel_init_mac_params_vf(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->phy.media_type = OMBEL_MEDIA_TYPE_UNKNOWN;
  hw->mac.mng_firmware_present = false;
  hw->mac.arc_subsystem_ok = false;
  hw->mac.adaptive_ifs_enabled = false;
  // With 128 words ombel_hash_mc_addr_vf yields 12-bit hashes, which is the width
  // ombel_update_mc_addr_list_vf packs into each slot.
  hw->mac.mc_table_size = 128;
  hw->mac.rx_addr_count = 1;
  OMBEL_MAC_OPERATIONS& ops = hw->mac.ops;
  ops.setup_link = &ombel_setup_link_vf;
  ops.get_bus_info = &ombel_get_bus_info_pcie_vf;
  ops.reset_hw = &ombel_reset_hw_vf;
  ops.init_hw = &ombel_init_hw_vf;
  ops.check_for_link = &ombel_check_for_link_vf;
  ops.get_link_up_info = &ombel_get_link_up_info_vf;
  ops.update_mc_addr_list = &ombel_update_mc_addr_list_vf;
  ops.rar_set = &ombel_rar_set_vf;
  ops.read_mac_addr = &ombel_read_mac_addr_vf;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_phy_params_vf(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->phy.type = ombel_phy_vf;
  hw->phy.ops.acquire = &ombel_null_acquire_vf;
  hw->phy.ops.release = &ombel_null_release_vf;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_nvm_params_vf(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->nvm.type = OMBEL_NVM_NONE;
  hw->nvm.ops.acquire = &ombel_null_acquire_vf;
  hw->nvm.ops.release = &ombel_null_release_vf;
  return OMBEL_SUCCESS;
}

// Fails on purpose: code that tries to take PHY or NVM ownership stops here instead of going on to
// hardware the function does not have.
OMBEL_STATUS ombel_null_acquire_vf(OMBEL_HW*) {
  OMBEL_ENTER();
  return OMBEL_ERR_PHY;
}

void ombel_null_release_vf(OMBEL_HW*) { OMBEL_ENTER(); }

OMBEL_STATUS ombel_setup_link_vf(OMBEL_HW*) {
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_get_bus_info_pcie_vf(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->bus.type = OMBEL_BUS_TYPE_VIRTUAL;
  hw->bus.speed = OMBEL_BUS_SPEED_2500;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_reset_hw_vf(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_MSG("%s: Issuing a function level reset to MAC\n");
  ombel_wr32(hw, OMBEL_CTRL, ombel_rd32(hw, OMBEL_CTRL) | kCtrlFunctionReset);
  std::uint32_t budget = 200;
  // Waits as long as check_for_rst keeps returning success, for at most 200 rounds of 5
  // microseconds, about 1 ms. Without the hook the loop ends at once with the budget untouched.
  while (hw->mbx.ops.check_for_rst != nullptr && hw->mbx.ops.check_for_rst(hw, 0) == OMBEL_SUCCESS &&
         budget != 0) {
    --budget;
    ombel_usec_delay(5);
  }
  if (budget == 0) return OMBEL_ERR_MAC_INIT;
  // Must be nonzero again before the link check runs, because ombel_check_for_link_vf treats a
  // zero poll_count as a lost mailbox.
  hw->mbx.poll_count = 2000;
  std::uint32_t message[3] = {OMBEL_VF_RESET, 0, 0};
  (void)WritePosted(hw, message, 1);
  ombel_msec_delay(10);
  // The reply overwrites the request: word 0 must be exactly the reset type with the ACK bit, and
  // words 1 and 2 bring the permanent address.
  const OMBEL_STATUS status = ReadPosted(hw, message, 3);
  if (status != OMBEL_SUCCESS) return status;
  if (message[0] != (OMBEL_VF_ACK | OMBEL_VF_RESET)) return OMBEL_ERR_MAC_INIT;
  GetAddress(message, hw->mac.permanent_address);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_hw_vf(OMBEL_HW* hw) {
  OMBEL_ENTER();
  (void)ombel_rar_set_vf(hw, hw->mac.current_address, 0);
  return OMBEL_SUCCESS;
}

// The index is ignored and success is returned whatever the mailbox does. If the PF refuses the
// address, current_address falls back to the permanent one, so callers should look there for the
// address in force.
OMBEL_STATUS ombel_rar_set_vf(OMBEL_HW* hw, const std::uint8_t* address, std::uint32_t) {
  OMBEL_ENTER();
  std::uint32_t message[3] = {OMBEL_VF_SET_MAC_ADDR, 0, 0};
  PutAddress(message, address);
  OMBEL_STATUS status = WritePosted(hw, message, 3);
  if (status == OMBEL_SUCCESS) status = ReadPosted(hw, message, 3);
  // READY may accompany an answer; masking it lets the comparison below be exact.
  message[0] &= ~OMBEL_VF_READY;
  if (status == OMBEL_SUCCESS && message[0] == (OMBEL_VF_NACK | OMBEL_VF_SET_MAC_ADDR)) {
    (void)ombel_read_mac_addr_vf(hw);
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_read_mac_addr_vf(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::memcpy(hw->mac.current_address, hw->mac.permanent_address, 6);
  return OMBEL_SUCCESS;
}

// Sets link_check_pending when a reset is seen or the mailbox is lost, and clears it once a
// message with READY arrives. Success therefore does not mean link up; callers must look at
// link_check_pending.
OMBEL_STATUS ombel_check_for_link_vf(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if ((hw->mbx.ops.check_for_rst != nullptr && hw->mbx.ops.check_for_rst(hw, 0) == OMBEL_SUCCESS) ||
      hw->mbx.poll_count == 0) {
    hw->mac.link_check_pending = true;
  }
  if (!hw->mac.link_check_pending) return OMBEL_SUCCESS;
  // With the link bit clear there is nothing to ask yet, and the pending flag stays set so that
  // the next call tries again.
  if ((ombel_rd32(hw, OMBEL_STATUS_REG) & 0x2) == 0) return OMBEL_SUCCESS;
  std::uint32_t header = 0;
  if (hw->mbx.ops.read == nullptr || hw->mbx.ops.read(hw, &header, 1, 0) != OMBEL_SUCCESS) {
    return OMBEL_SUCCESS;
  }
  if ((header & OMBEL_VF_READY) == 0) {
    return (header & OMBEL_VF_NACK) != 0 ? OMBEL_ERR_MAC_INIT : OMBEL_SUCCESS;
  }
  if (hw->mbx.poll_count == 0) return OMBEL_ERR_MAC_INIT;
  hw->mac.link_check_pending = false;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_get_link_up_info_vf(OMBEL_HW* hw, std::uint16_t* speed, std::uint16_t* duplex) {
  OMBEL_ENTER();
  // The 1000 bit is tested before the 100 bit, so it wins if both are set. A status of 0x81 gives
  // speed 1000 and duplex 2, where 2 is full and 1 is half.
  const std::uint32_t status = ombel_rd32(hw, OMBEL_STATUS_REG);
  if ((status & 0x80) != 0) {
    *speed = 1000;
    OMBEL_MSG("%s: 1000 Mbs, ");
  } else if ((status & 0x40) != 0) {
    *speed = 100;
    OMBEL_MSG("%s: 100 Mbs, ");
  } else {
    *speed = 10;
    OMBEL_MSG("%s: 10 Mbs, ");
  }
  if ((status & 0x1) != 0) {
    *duplex = 2;
    OMBEL_MSG("%s: Full Duplex\n");
  } else {
    *duplex = 1;
    OMBEL_MSG("%s: Half Duplex\n");
  }
  return OMBEL_SUCCESS;
}

std::uint32_t ombel_hash_mc_addr_vf(OMBEL_HW* hw, const std::uint8_t* address) {
  OMBEL_ENTER();
  const std::uint32_t mask = 32u * hw->mac.mc_table_size - 1;
  // Bounded like the generic hash: a table size that is not a power of two
  // not below 8 stops the search at 8 instead of running on.
  std::uint32_t shift = 0;
  while (shift < 8 && (mask >> shift) != 0xFF) ++shift;
  // For 128 table words the mask is 0xFFF and shift is 4. An address ending in 12:34 (hex) gives
  // 0x12 >> 4 = 0x001 and 0x34 << 4 = 0x340, so the hash is 0x341.
  return mask & ((static_cast<std::uint32_t>(address[4]) >> (8 - shift)) |
                 (static_cast<std::uint32_t>(address[5]) << shift));
}

void ombel_update_mc_addr_list_vf(OMBEL_HW* hw, const std::uint8_t* list, std::uint32_t count) {
  OMBEL_ENTER();
  OMBEL_MSG("%s: MC Addr Count = %d\n", static_cast<int>(count));
  std::uint32_t message[OMBEL_VFMAILBOX_SIZE] = {};
  std::uint32_t header = OMBEL_VF_SET_MULTICAST;
  // Thirty 16-bit hashes fill words 1 to 15 after the header. A longer list is cut to its first 30
  // entries and flagged, so the PF can tell it is incomplete.
  if (count > OMBEL_VF_MAX_MULTICAST) {
    count = OMBEL_VF_MAX_MULTICAST;
    header |= OMBEL_VF_MULTICAST_TRUNCATED;
  }
  header |= count << 16;
  message[0] = header;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t hash = ombel_hash_mc_addr_vf(hw, list + 6 * i);
    OMBEL_MSG("%s: Hash value = 0x%03X\n", hash);
    // Slot i is the 16-bit half at byte 4 + 2i.
    const std::uint32_t byte = 4 + 2 * i;
    message[byte / 4] |= (hash & 0xFFF) << (8 * (byte % 4));
  }
  (void)ombel_write_msg_read_ack_vf(hw, message, OMBEL_VFMAILBOX_SIZE);
}

// The reply goes to a local buffer and is dropped, so the status tells whether the exchange
// completed, not what the PF answered.
OMBEL_STATUS ombel_write_msg_read_ack_vf(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t words) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = WritePosted(hw, message, words);
  if (status != OMBEL_SUCCESS) return status;
  std::uint32_t reply[OMBEL_VFMAILBOX_SIZE] = {};
  return ReadPosted(hw, reply, OMBEL_VFMAILBOX_SIZE);
}

OMBEL_STATUS ombel_vf_msg_set_flagged_value(OMBEL_HW* hw, std::uint16_t value, bool flag) {
  OMBEL_ENTER();
  std::uint32_t message[2] = {OMBEL_VF_SET_FLAGGED_VALUE | (flag ? 0x10000u : 0u), value};
  return ombel_write_msg_read_ack_vf(hw, message, 2);
}

OMBEL_STATUS ombel_vf_msg_set_value(OMBEL_HW* hw, std::uint16_t value) {
  OMBEL_ENTER();
  std::uint32_t message[2] = {OMBEL_VF_SET_VALUE, value};
  return ombel_write_msg_read_ack_vf(hw, message, 2);
}

OMBEL_STATUS ombel_vf_msg_set_mode(OMBEL_HW* hw, int mode) {
  OMBEL_ENTER();
  // The mode goes into bits 16 and 17, so mode 2 is sent as 0x20006; values outside 0 to 3 are
  // rejected before anything is sent.
  if (mode < 0 || mode > 3) return OMBEL_ERR_MAC_INIT;
  std::uint32_t message = OMBEL_VF_SET_MODE | static_cast<std::uint32_t>(mode) << 16;
  OMBEL_STATUS status = WritePosted(hw, &message, 1);
  if (status == OMBEL_SUCCESS) status = ReadPosted(hw, &message, 1);
  if (status == OMBEL_SUCCESS && (message & OMBEL_VF_ACK) == 0) return OMBEL_ERR_MAC_INIT;
  return status;
}
