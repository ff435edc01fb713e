// The embedded Mendo members: sideband access, firmware PHY token and
// requests, syncs, operation set-up, MAC reset, internal-PHY link and flow
// control (see varn_mendoem.h).
#include "sdk/oxa/adapters/module3/varn_mendoem.h"

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_module_id.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sdk/oxa/adapters/module3/varn_yarvel.h"

namespace {

// GEMDRAK window.
constexpr std::uint32_t kSbControl = 0x11144;
constexpr std::uint32_t kSbData = 0x11148;
constexpr std::uint32_t kSbBusy = 1u << 31;
constexpr std::uint32_t kSbError = 3u << 18;
constexpr std::uint32_t kSbAddressMask = 0x0FFFFFFF;
constexpr std::uint32_t kSbSync = VARN_SYNC_PHY0 | VARN_SYNC_PHY1;
// With 10 microseconds between polls, an access that stays busy is given up after about one
// millisecond.
constexpr int kSbPolls = 100;
constexpr std::uint32_t kSbPollUs = 10;

// Firmware commands.
constexpr std::uint8_t kCmdSideband = 0x0B;
constexpr std::uint8_t kCmdToken = 0x0A;
constexpr std::uint8_t kCmdPhyRequest = 0x05;
constexpr std::uint8_t kNoChecksum = 0xFF;
constexpr std::uint32_t kFwTimeoutMs = 500;
constexpr std::uint8_t kFwOk = 0x01;
constexpr std::uint8_t kFwTokenRetry = 0x80;
constexpr int kTokenTries = 999;
constexpr int kPhyRequestTries = 50;

constexpr std::uint32_t kSyncI2c = VARN_SYNC_I2C0 | VARN_SYNC_I2C1;
constexpr std::uint32_t kEsdp = 0x00020;
constexpr std::uint32_t kEsdpI2cSelect = 1u << 1;

constexpr std::uint32_t kCtrl = 0x00000;
constexpr std::uint32_t kCtrlLinkReset = 1u << 3;
constexpr std::uint32_t kCtrlMacReset = 1u << 26;
constexpr std::uint32_t kPortBitRegister = 0x04240;
constexpr std::uint32_t kPortBit16 = 1u << 16;
constexpr std::uint32_t kLpluDisable = 0x11158;
constexpr std::uint32_t kMngIfSelKr = 1u << 24;

constexpr std::uint32_t kMediaFiber = 1;
constexpr std::uint32_t kMediaCopper = 4;
constexpr std::uint32_t kPhyKr = 4;
constexpr std::uint32_t kPhyKx4 = 5;
constexpr std::uint32_t kPhyXfi = 6;
constexpr std::uint32_t kPhyKx1g = 27;
constexpr std::uint32_t kPhyFirmware1g = 28;

// Link-control bits.
constexpr std::uint32_t kLcRestart = 1u << 31;
constexpr std::uint32_t kLcAnEnable = 1u << 29;
constexpr std::uint32_t kLcForceMask = 0x7u << 8;
constexpr std::uint32_t kLcForce1g = 1u << 9;
constexpr std::uint32_t kLcForce10g = 1u << 10;
constexpr std::uint32_t kLcAdv10g = 1u << 18;
constexpr std::uint32_t kLcAdv1g = 1u << 16;
constexpr std::uint32_t kLcSgmii = (1u << 12) | (1u << 13);
constexpr std::uint32_t kSecondCtrlSgmii = 0x81000;
// Mode-register bits (MendoEM_a).
constexpr std::uint32_t kModeRestart = 1u << 31;
constexpr std::uint32_t kModeSpeedShift = 28;
// Bits 28-30. Together with the separate bits 25-27 they form the six-bit group that
// varn_setup_sfi_Mendoem clears in one go.
constexpr std::uint32_t kModeSpeedMask = 0x7u << kModeSpeedShift;
constexpr std::uint32_t kModeBit27 = 1u << 27;
constexpr std::uint32_t kModeBits25_26 = 3u << 25;
constexpr std::uint32_t kModeSfpLinear = 3u << 20;
constexpr std::uint32_t kModeSfpNotLinear = 1u << 20;

constexpr std::uint32_t kAnStatusComplete = 1u << 28;
constexpr std::uint32_t kAnSymPause = 1u << 28;
constexpr std::uint32_t kAnAsymPause = 1u << 29;

// The group is taken by reference to an array so that its length is deduced and passed on; a
// pointer parameter would lose it.
template <std::size_t N>
bool role(const std::uint16_t (&group)[N], const VARN_HW* hw) {
  return VarnDeviceInGroup(group, hw->device_id);
}

// The first argument becomes the lowest byte: pack(0x0A, 0x02, 0, 0xFF) is 0xFF00020A.
std::uint32_t pack(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  return b0 | (b1 << 8) | (b2 << 16) | (static_cast<std::uint32_t>(b3) << 24);
}
std::uint8_t byte_of(std::uint32_t word, unsigned n) { return static_cast<std::uint8_t>(word >> (8 * n)); }
// Reverses the byte order, 0x12345678 to 0x78563412, because firmware blocks carry 32-bit values
// with the high byte first.
std::uint32_t swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

VARN_STATUS sb_read(VARN_HW* hw, std::uint32_t reg, std::uint32_t* value) {
  return varn_read_gemdrak_sb_reg(hw, reg, 0, value);
}
VARN_STATUS sb_write(VARN_HW* hw, std::uint32_t reg, std::uint32_t value) {
  return varn_write_gemdrak_sb_reg(hw, reg, 0, value);
}
// Read-modify-write of an internal-PHY register: clear, then set.
VARN_STATUS sb_rmw(VARN_HW* hw, std::uint32_t reg, std::uint32_t clear, std::uint32_t set) {
  std::uint32_t value = 0;
  const VARN_STATUS status = sb_read(hw, reg, &value);
  if (status != VARN_SUCCESS) return status;
  return sb_write(hw, reg, (value & ~clear) | set);
}

std::uint32_t media(VARN_HW* hw) { return varn_get_media_type(hw); }

// Runs one access through the control and data registers while holding both PHY sync bits, since
// the two ports share the window. The sync covers this access only: a read followed by a write
// takes it twice. On failure of a read *data is left untouched.
VARN_STATUS window_access(VARN_HW* hw, const char* name, std::uint32_t reg, std::uint32_t device,
                          std::uint32_t* data, bool write) {
  VARN_STATUS status = varn_mac_acquire_swfw_sync(hw, kSbSync);
  if (status != VARN_SUCCESS) return status;
  // The window must be idle before a new address is written, or an access still in progress would
  // be disturbed.
  status = varn_gemdrak_wait(hw, nullptr);
  if (status == VARN_SUCCESS) {
    // The register takes the low 28 bits and the device the top four: register 0x4C of device 2
    // becomes 0x2000004C.
    varn_wr32(hw, kSbControl, (reg & kSbAddressMask) | ((device & 0xF) << 28));
    if (write) varn_wr32(hw, kSbData, *data);
    std::uint32_t control = 0;
    // The wait hands back the last control word even when it times out, so the error bits below
    // can be examined in both cases.
    status = varn_gemdrak_wait(hw, &control);
    if ((control & kSbError) != 0) {
      varn_debug(write ? "%s: Failed to write, error %x\n\n" : "%s: Failed to read, error %x\n\n", name,
                 (control >> 20) & 0xFF);
      status = VARN_ERR_PHY;
    }
    if (!write && status == VARN_SUCCESS) *data = varn_rd32(hw, kSbData);
  }
  // Reached on each path after the sync was obtained, including both timeouts.
  varn_mac_release_swfw_sync(hw, kSbSync);
  return status;
}

// The firmware's form of the access (0x0B); a read reply must carry its
// four data bytes.
VARN_STATUS firmware_access(VARN_HW* hw, std::uint32_t reg, std::uint32_t* data, bool write) {
  const std::uint32_t value = write ? *data : 0;
  // Register and data go out high byte first, and only the low 16 bits of the register fit.
  // Writing 0x12345678 to 0x4B00 on port 0 makes the last three words 0x004B0100, 0x34120000 and
  // 0x00007856. The block is also where a read reply arrives.
  std::uint32_t block[4] = {
      pack(kCmdSideband, 0x0A, 0, kNoChecksum),
      pack(hw->bus.lan_id, write ? 1 : 0, byte_of(reg, 1), byte_of(reg, 0)),
      pack(0, 0, byte_of(value, 3), byte_of(value, 2)),
      pack(byte_of(value, 1), byte_of(value, 0), 0, 0),
  };
  // A write does not ask for the reply block, so its result is just the status of the command. A
  // read does, and takes its value from there.
  const VARN_STATUS status = varn_host_interface_command(hw, block, sizeof(block), kFwTimeoutMs, !write);
  if (status != VARN_SUCCESS || write) return status;
  if (byte_of(block[0], 1) < 4) {
    varn_debug("%s: Short reply from firmware\n", "varn_read_gemdrak_sb_reg_mendoa");
    return VARN_ERR_HOST_INTERFACE_COMMAND;
  }
  *data = swap32(block[1]);
  return VARN_SUCCESS;
}

// The 0x0A request (release or not); the reply's status byte in *reply.
VARN_STATUS token_command(VARN_HW* hw, bool release, std::uint8_t* reply) {
  std::uint32_t block[2] = {pack(kCmdToken, 0x02, 0, kNoChecksum), pack(hw->bus.lan_id, release ? 1 : 0, 0, 0)};
  const VARN_STATUS status = varn_host_interface_command(hw, block, sizeof(block), kFwTimeoutMs, true);
  *reply = byte_of(block[0], 2);
  return status;
}

void set_flow_control_default(VARN_HW* hw) {
  if (hw->flow_control.requested_mode == VARN_FC_DEFAULT) hw->flow_control.requested_mode = VARN_FC_FULL;
}

// The common start of the MendoEM pause set-ups: -13 for receive pause in
// strict IEEE mode, the default mode made full.
VARN_STATUS fc_start(VARN_HW* hw, const char* name) {
  if (hw->flow_control.requested_mode == VARN_FC_RX_PAUSE && hw->flow_control.strict_ieee) {
    varn_debug("%s: varn_fc_rx_pause not valid in strict IEEE mode\n\n", name);
    return VARN_ERR_INVALID_LINK_SETTINGS;
  }
  set_flow_control_default(hw);
  return VARN_SUCCESS;
}

// After a failed or skipped negotiation the requested mode becomes the current one, so the port
// still has a definite pause setting. On success current_mode is left as the negotiation set it.
void fc_end(VARN_HW* hw, VARN_STATUS status) {
  if (status == VARN_SUCCESS) {
    hw->flow_control.negotiated = true;
  } else {
    hw->flow_control.negotiated = false;
    hw->flow_control.current_mode = hw->flow_control.requested_mode;
  }
}

// The negotiation gates both autoneg routines share: false (with the log)
// when negotiation cannot run.
bool fc_can_negotiate(VARN_HW* hw, const char* name) {
  if (hw->flow_control.autoneg_disabled) {
    varn_debug("%s: Flow control autoneg is disabled\n", name);
    return false;
  }
  std::uint32_t speed = 0;
  bool up = false;
  (void)varn_check_link(hw, &speed, &up, false);
  if (!up) {
    varn_debug("%s: The link is down\n", name);
    return false;
  }
  return true;
}

// The MendoEM_a SFP id whose module sits behind an external PHY.
bool sfp_external(const VARN_HW* hw) { return hw->device_id == VARN_DEV_ID_MENDOEM_A_SFP_EXTERNAL_PHY; }
bool sfp_internal(const VARN_HW* hw) { return hw->device_id == VARN_DEV_ID_MENDOEM_A_SFP_INTERNAL; }

VARN_STATUS power_down(VARN_HW* hw) { return varn_copper_phy_power_generic(hw, false); }

// An MDI access of the shared external PHY, under the port's PHY bits and
// the PHY token.
template <typename Access, typename Value>
VARN_STATUS under_token(VARN_HW* hw, Access access, std::uint32_t reg, std::uint32_t mmd, Value value) {
  // Port bits and token are requested in a single mask, so the acquire routine can give the
  // semaphore back while it waits for the token. The same mask must go to the release.
  const std::uint32_t mask = hw->phy.semaphore_mask | VARN_SYNC_TOKEN;
  // Any failure to acquire is reported as VARN_ERR_SWFW_SYNC, so callers do not see a token retry
  // code from here.
  if (varn_mac_acquire_swfw_sync(hw, mask) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
  // The missing-handler case is decided inside the locked section, so it passes through the
  // release like a normal access.
  const VARN_STATUS status = access != nullptr ? access(hw, reg, mmd, value) : VARN_NOT_IMPLEMENTED;
  varn_mac_release_swfw_sync(hw, mask);
  return status;
}

}  // namespace

// The second port's copy of an internal-PHY register lies 0x4000 higher: 0x4B00 becomes 0x8B00.
// Pass in the port 0 address only, because applying this twice would add the offset twice.
std::uint32_t varn_krm_reg(const VARN_HW* hw, std::uint32_t port0_reg) {
  return hw->bus.lan_id != 0 ? port0_reg + 0x4000 : port0_reg;
}

// ---------------------------------------------------------------------------
// Sideband access, firmware token and PHY requests, syncs

VARN_STATUS varn_gemdrak_wait(VARN_HW* hw, std::uint32_t* control) {
  std::uint32_t value = 0;
  for (int i = 0; i < kSbPolls; ++i) {
    value = varn_rd32(hw, kSbControl);
    if ((value & kSbBusy) == 0) {
      if (control != nullptr) *control = value;
      return VARN_SUCCESS;
    }
    varn_usec_delay(kSbPollUs);
  }
  if (control != nullptr) *control = value;
  varn_debug("%s: Wait timed out\n\n", "varn_gemdrak_wait");
  return VARN_ERR_PHY;
}

VARN_STATUS varn_read_gemdrak_sb_reg_mendo(VARN_HW* hw, std::uint32_t reg, std::uint32_t device,
                                           std::uint32_t* data) {
  varn_entering("varn_read_gemdrak_sb_reg_mendo");
  if (data == nullptr) return VARN_ERR_PARAM;
  return window_access(hw, "varn_read_gemdrak_sb_reg_mendo", reg, device, data, false);
}

VARN_STATUS varn_write_gemdrak_sb_reg_mendo(VARN_HW* hw, std::uint32_t reg, std::uint32_t device,
                                            std::uint32_t data) {
  varn_entering("varn_write_gemdrak_sb_reg_mendo");
  return window_access(hw, "varn_write_gemdrak_sb_reg_mendo", reg, device, &data, true);
}

// The device argument exists to match the window form's signature. The firmware request has no
// field for it, so it is ignored.
VARN_STATUS varn_read_gemdrak_sb_reg_mendoa(VARN_HW* hw, std::uint32_t reg, std::uint32_t, std::uint32_t* data) {
  varn_entering("varn_read_gemdrak_sb_reg_mendoa");
  if (data == nullptr) return VARN_ERR_PARAM;
  return firmware_access(hw, reg, data, false);
}

VARN_STATUS varn_write_gemdrak_sb_reg_mendoa(VARN_HW* hw, std::uint32_t reg, std::uint32_t, std::uint32_t data) {
  varn_entering("varn_write_gemdrak_sb_reg_mendoa");
  return firmware_access(hw, reg, &data, true);
}

// Makes one attempt and sorts the answer into three cases: granted, busy (VARN_ERR_TOKEN_RETRY)
// and anything else. varn_acquire_swfw_sync_Mendoa loops only on the busy case, so the codes must
// stay distinct.
VARN_STATUS varn_get_phy_token(VARN_HW* hw) {
  varn_entering("varn_get_phy_token");
  std::uint8_t reply = 0;
  const VARN_STATUS status = token_command(hw, false, &reply);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: Issuing host interface command failed with Status = %d\n", "varn_get_phy_token", status);
    return status;
  }
  if (reply == kFwOk) return VARN_SUCCESS;
  if (reply == kFwTokenRetry) {
    varn_debug("%s: Returning  VARN_ERR_TOKEN_RETRY\n", "varn_get_phy_token");
    return VARN_ERR_TOKEN_RETRY;
  }
  varn_debug("%s: Host interface command returned 0x%08x , returning VARN_ERR_FW_RESP_INVALID\n",
             "varn_get_phy_token", reply);
  return VARN_ERR_FW_RESP_INVALID;
}

VARN_STATUS varn_put_phy_token(VARN_HW* hw) {
  varn_entering("varn_put_phy_token");
  std::uint8_t reply = 0;
  const VARN_STATUS status = token_command(hw, true, &reply);
  if (status != VARN_SUCCESS) return status;
  if (reply == kFwOk) return VARN_SUCCESS;
  varn_debug("%s: Put PHY Token host interface command failed", "varn_put_phy_token");
  return VARN_ERR_FW_RESP_INVALID;
}

// data is both input and output and must hold four words. It is changed only after a complete,
// successful reply, so a repeated attempt sends the original arguments. A failed command ends the
// loop at once, while an answer other than success is retried up to 50 times with 20 microseconds
// between tries.
VARN_STATUS varn_fw_phy_request(VARN_HW* hw, std::uint16_t id, std::uint32_t* data) {
  varn_entering("varn_fw_phy_request");
  for (int attempt = 0; attempt < kPhyRequestTries; ++attempt) {
    // The block is rebuilt for each try because the reply overwrites it. The id goes low byte
    // first, unlike the four data words, which are byte-swapped.
    std::uint32_t block[6] = {pack(kCmdPhyRequest, 0x14, 0, kNoChecksum),
                              pack(hw->bus.lan_id, 0, byte_of(id, 0), byte_of(id, 1)),
                              swap32(data[0]),
                              swap32(data[1]),
                              swap32(data[2]),
                              swap32(data[3])};
    const VARN_STATUS status = varn_host_interface_command(hw, block, sizeof(block), kFwTimeoutMs, true);
    if (status != VARN_SUCCESS) return status;
    if (byte_of(block[0], 2) == kFwOk) {
      // A reply too short for its four words is not a reply.
      if (byte_of(block[0], 1) < 16) return VARN_ERR_HOST_INTERFACE_COMMAND;
      for (int i = 0; i < 4; ++i) data[i] = swap32(block[1 + i]);
      return VARN_SUCCESS;
    }
    varn_usec_delay(20);
  }
  return VARN_ERR_HOST_INTERFACE_COMMAND;
}

VARN_STATUS varn_fw_phy_stop_Mendoem(VARN_HW* hw) {
  std::uint32_t data[4] = {1, 0, 0, 0};
  return varn_fw_phy_request(hw, VARN_FW_PHY_POWER, data);
}

// Only port 1 changes the select bit; for other ports the call does nothing. The flush pushes the
// write out to the device before the caller goes on to use the bus.
void varn_set_i2c_select_Mendoem(VARN_HW* hw, bool on) {
  if (hw->bus.lan_id != 1) return;
  std::uint32_t esdp = varn_rd32(hw, kEsdp);
  esdp = on ? esdp | kEsdpI2cSelect : esdp & ~kEsdpI2cSelect;
  varn_wr32(hw, kEsdp, esdp);
  varn_flush(hw);
}

VARN_STATUS varn_acquire_swfw_sync_Mendoem(VARN_HW* hw, std::uint32_t mask) {
  varn_entering("varn_acquire_swfw_sync_Mendoem");
  const VARN_STATUS status = varn_acquire_swfw_sync_Yarvel(hw, mask);
  if (status != VARN_SUCCESS) return status;
  // The select bit is changed only once the semaphore is held. Doing it earlier could switch the
  // bus under a transfer by the other owner.
  if ((mask & kSyncI2c) != 0) varn_set_i2c_select_Mendoem(hw, true);
  return VARN_SUCCESS;
}

void varn_release_swfw_sync_Mendoem(VARN_HW* hw, std::uint32_t mask) {
  varn_entering("varn_release_swfw_sync_Mendoem");
  // Mirror image of the acquire: the bus is switched back while the semaphore still protects it.
  if ((mask & kSyncI2c) != 0) varn_set_i2c_select_Mendoem(hw, false);
  varn_release_swfw_sync_Yarvel(hw, mask);
}

// Obtains the semaphore bits first and the firmware's PHY token second. On success the caller
// holds both, and on failure neither. The mask may name only semaphore bits, only the token, or
// both, and each part is skipped when absent.
VARN_STATUS varn_acquire_swfw_sync_Mendoa(VARN_HW* hw, std::uint32_t mask) {
  varn_entering("varn_acquire_swfw_sync_Mendoa");
  // The token is granted by a firmware command and is not a semaphore bit, so it is removed before
  // the mask goes to the Yarvel routines.
  const std::uint32_t held = mask & ~VARN_SYNC_TOKEN;
  for (int attempt = 0; attempt < kTokenTries; ++attempt) {
    if (held != 0) {
      const VARN_STATUS status = varn_acquire_swfw_sync_Yarvel(hw, held);
      if (status != VARN_SUCCESS) {
        varn_debug("%s: Could not acquire SWFW semaphore, Status = %d\n", "varn_acquire_swfw_sync_Mendoa", status);
        return status;
      }
    }
    if ((mask & VARN_SYNC_TOKEN) == 0) return VARN_SUCCESS;
    const VARN_STATUS token = varn_get_phy_token(hw);
    if (token == VARN_ERR_TOKEN_RETRY)
      varn_debug("%s: Could not acquire PHY token, Status = %d\n", "varn_acquire_swfw_sync_Mendoa", token);
    if (token == VARN_SUCCESS) return VARN_SUCCESS;
    // Given back before another try, so that the current token holder is not blocked on the
    // semaphore while this side waits for the token.
    if (held != 0) varn_release_swfw_sync_Yarvel(hw, held);
    if (token != VARN_ERR_TOKEN_RETRY) {
      varn_debug("%s: Unable to retry acquiring the PHY token, Status = %d\n", "varn_acquire_swfw_sync_Mendoa",
                 token);
      return token;
    }
  }
  varn_debug("%s: Semaphore acquisition retries failed!: PHY ID = 0x%08X\n", "varn_acquire_swfw_sync_Mendoa",
             hw->phy.id);
  return VARN_ERR_TOKEN_RETRY;
}

// Releases in the reverse order of the acquire. A failure to return the token is ignored, so the
// semaphore is released in any case. Pass the same mask that was acquired.
void varn_release_swfw_sync_Mendoa(VARN_HW* hw, std::uint32_t mask) {
  varn_entering("varn_release_swfw_sync_Mendoa");
  if ((mask & VARN_SYNC_TOKEN) != 0) (void)varn_put_phy_token(hw);
  const std::uint32_t held = mask & ~VARN_SYNC_TOKEN;
  if (held != 0) varn_release_swfw_sync_Yarvel(hw, held);
}

// Looks up the MDI handler at call time, so a handler installed later is picked up. Without one
// the result is VARN_NOT_IMPLEMENTED.
VARN_STATUS varn_read_phy_reg_mendoa(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t* data) {
  varn_entering("varn_read_phy_reg_mendoa");
  return under_token(hw, hw->phy.ops.read_reg_mdi, reg, mmd, data);
}

VARN_STATUS varn_write_phy_reg_mendoa(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t data) {
  varn_entering("varn_write_phy_reg_mendoa");
  return under_token(hw, hw->phy.ops.write_reg_mdi, reg, mmd, data);
}

#if OXA_PHY_OWNERSHIP_EX
// For callers that already hold the port's PHY bits and the token. The plain version would request
// them again.
VARN_STATUS varn_read_phy_reg_mendoa_unlocked(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd,
                                              std::uint16_t* data) {
  varn_entering("varn_read_phy_reg_mendoa_unlocked");
  if (hw->phy.ops.read_reg_mdi == nullptr) return VARN_NOT_IMPLEMENTED;
  return hw->phy.ops.read_reg_mdi(hw, reg, mmd, data);
}

VARN_STATUS varn_write_phy_reg_mendoa_unlocked(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd,
                                               std::uint16_t data) {
  varn_entering("varn_write_phy_reg_mendoa_unlocked");
  if (hw->phy.ops.write_reg_mdi == nullptr) return VARN_NOT_IMPLEMENTED;
  return hw->phy.ops.write_reg_mdi(hw, reg, mmd, data);
}
#endif

// ---------------------------------------------------------------------------
// Operation set-up

namespace {
// The unlocked pair that goes with the MendoEM_a locked pair (zemlo's SDK only).
void install_mendoa_unlocked([[maybe_unused]] VARN_HW* hw) {
#if OXA_PHY_OWNERSHIP_EX
  hw->phy.ops.read_reg_unlocked = varn_read_phy_reg_mendoa_unlocked;
  hw->phy.ops.write_reg_unlocked = varn_write_phy_reg_mendoa_unlocked;
#endif
}
}  // namespace

// Prepares the PHY slots in a fixed order: port number, bus access and semaphore mask by device
// id, identification through those accessors, MAC link operations, then the slots that depend on
// the identified type. A failed identification does not stop the set-up; its status is returned at
// the end, after the slots are filled.
VARN_STATUS varn_init_phy_ops_Mendoem(VARN_HW* hw) {
  varn_entering("varn_init_phy_ops_Mendoem");
  VARN_PHY_OPERATIONS& phy = hw->phy.ops;
  // Must come first, because the port bit below and varn_krm_reg both depend on lan_id.
  if (hw->mac.ops.set_lan_id != nullptr) hw->mac.ops.set_lan_id(hw);
  (void)varn_read_mng_if_sel_mendoem(hw);
  const std::uint32_t port_bit = hw->bus.lan_id != 0 ? VARN_SYNC_PHY1 : VARN_SYNC_PHY0;
  const std::uint32_t kind = media(hw);
  if (kind == kMediaFiber) {
    hw->phy.semaphore_mask = VARN_SYNC_PHY0 | VARN_SYNC_PHY1 | kSyncI2c;
    varn_setup_sfp_pins_Mendoem(hw);
    phy.identify_sfp = varn_identify_sfp_module_Mendoem;
  }
  if (role(VARN_ROLE_MENDOEM_SFP_RETIMER, hw)) {
    hw->phy.semaphore_mask = VARN_SYNC_PHY0 | VARN_SYNC_PHY1 | kSyncI2c;
  } else if (role(VARN_ROLE_MENDOEM_COPPER_1G_C22, hw)) {
    phy.read_reg_mdi = varn_read_phy_reg_mdi_22;
    phy.write_reg_mdi = varn_write_phy_reg_mdi_22;
  } else if ((hw->mac.type == VARN_MAC_MENDOEM_A && role(VARN_ROLE_MENDOEM_COPPER_10G, hw)) || sfp_external(hw)) {
    phy.read_reg = varn_read_phy_reg_mendoa;
    phy.write_reg = varn_write_phy_reg_mendoa;
    install_mendoa_unlocked(hw);
    // The port bit is added to the mask, not assigned, so the shared bits set above for a fiber
    // port stay in it.
    hw->phy.semaphore_mask |= port_bit;
  } else if (role(VARN_ROLE_MENDOEM_COPPER_1G_FW, hw)) {
    phy.read_reg_mdi = varn_read_phy_reg_mdi_22;
    phy.write_reg_mdi = varn_write_phy_reg_mdi_22;
    phy.read_reg = varn_read_phy_reg_mendoa;
    phy.write_reg = varn_write_phy_reg_mendoa;
    install_mendoa_unlocked(hw);
    phy.check_overtemp = varn_check_overtemp_fw_Mendoem;
    hw->phy.semaphore_mask |= port_bit;
  }
  // Runs after the read and write handlers are chosen, because identification may need them. The
  // type it finds drives the switch below.
  const VARN_STATUS status = phy.identify != nullptr ? phy.identify(hw) : VARN_NOT_IMPLEMENTED;
  varn_init_mac_link_ops_Mendoem(hw);
  // A recognised SFP type means the PHY is a pluggable module, so no reset routine is kept for it.
  if (hw->phy.sfp_type != VARN_SFP_UNKNOWN) phy.reset = nullptr;
  switch (hw->phy.type) {
    case kPhyKr:
    case kPhyKx4:
    case kPhyXfi:
      phy.setup_link = hw->phy.type == kPhyKr    ? varn_setup_kr_Mendoem
                       : hw->phy.type == kPhyKx4 ? varn_setup_kx4_Mendoem
                                                 : nullptr;
      // For these three types PHY register access is replaced with stubs, so generic code can keep
      // calling the slots.
      phy.read_reg = varn_read_phy_reg_stub_Mendoem;
      phy.write_reg = varn_write_phy_reg_stub_Mendoem;
      break;
    case VARN_PHY_EXTERNAL_COPPER:
      phy.setup_internal_link = varn_setup_internal_link_t_Mendoem;
      // The low-power entry is offered only when bits 6 and 7 are both clear;
      // varn_enter_lplu_t_Mendoem tests the same bits again on entry.
      if (hw->mac.type == VARN_MAC_MENDOEM_X && (varn_rd32(hw, kLpluDisable) & 0xC0) == 0)
        phy.enter_low_power_link_up = varn_enter_lplu_t_Mendoem;
      phy.handle_phy_interrupt = varn_handle_phy_interrupt_t_Mendoem;
      phy.reset = varn_reset_phy_t_Mendoem;
      break;
    case VARN_PHY_COPPER_1G:
      phy.setup_link = nullptr;
      phy.reset = nullptr;
      break;
    case kPhyKx1g:
      phy.setup_link = nullptr;
      break;
    case kPhyFirmware1g:
      phy.setup_link = varn_setup_fw_link;
      phy.reset = varn_reset_phy_fw_Mendoem;
      break;
    default:
      break;
  }
  return status;
}

// Selects the link operations from the media type and device id. It runs during the PHY set-up and
// again after an SFP module is accepted, so it must remain repeatable. Slots it does not assign
// keep their former handler, as check_link does for the MendoEM_a 10G copper ports.
void varn_init_mac_link_ops_Mendoem(VARN_HW* hw) {
  varn_entering("varn_init_mac_link_ops_Mendoem");
  VARN_MAC_OPERATIONS& mac = hw->mac.ops;
  const std::uint32_t kind = media(hw);
  if (kind == kMediaFiber) {
    mac.disable_tx_laser = nullptr;
    mac.enable_tx_laser = nullptr;
    mac.flap_tx_laser = nullptr;
    mac.setup_link = varn_setup_mac_link_multispeed_fiber;
    mac.set_rate_select_speed = varn_set_soft_rate_select_speed;
    mac.setup_mac_link =
        sfp_internal(hw) || sfp_external(hw) ? varn_setup_mac_link_sfp_mendoa : varn_setup_mac_link_sfp_Mendoem;
  } else if (kind == kMediaCopper && !role(VARN_ROLE_MENDOEM_COPPER_1G_C22, hw)) {
    if (hw->mac.type == VARN_MAC_MENDOEM_X) {
      mac.setup_link = varn_setup_mac_link_t_Mendoem;
      mac.check_link = varn_check_link_t_Mendoem;
    } else if (role(VARN_ROLE_MENDOEM_COPPER_1G_FW, hw)) {
      mac.setup_link = varn_setup_sgmii_fw_Mendoem;
      mac.check_link = varn_check_mac_link_generic;
    } else {
      mac.setup_link = varn_setup_mac_link_t_Mendoem;
    }
  } else if (role(VARN_ROLE_MENDOEM_KX_1G, hw)) {
    mac.setup_link = varn_setup_sgmii_Mendoem;
  }
}

VARN_STATUS varn_setup_sfp_modules_Mendoem(VARN_HW* hw) {
  varn_entering("varn_setup_sfp_modules_Mendoem");
  bool linear = false;
  // An unsupported or absent module returns here with the setup_sfp slot still in place, so a
  // later call can try again.
  const VARN_STATUS status = varn_supported_sfp_modules_Mendoem(hw, &linear);
  if (status != VARN_SUCCESS) return status;
  varn_init_mac_link_ops_Mendoem(hw);
  // The set-up happens once per initialisation.
  hw->mac.ops.setup_sfp = nullptr;
  return VARN_SUCCESS;
}

// ---------------------------------------------------------------------------
// MAC reset

VARN_STATUS varn_reset_hw_Mendoem(VARN_HW* hw) {
  varn_entering("varn_reset_hw_Mendoem");
  VARN_STATUS status = varn_stop_adapter(hw);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: Failed to stop adapter, STATUS = %d\n", "varn_reset_hw_Mendoem", status);
    return status;
  }
  varn_clear_tx_pending(hw);
  varn_set_port_bit16_Mendoem(hw);
  if (hw->phy.ops.init != nullptr) {
    // A failure is only logged, apart from its effect on the later steps, because the MAC reset
    // has to go ahead even without a usable PHY.
    status = hw->phy.ops.init(hw);
    if (status != VARN_SUCCESS)
      varn_debug("%s: Failed to initialize PHY ops, STATUS = %d\n", "varn_reset_hw_Mendoem", status);
  }
  if (hw->phy.type == VARN_PHY_EXTERNAL_COPPER) {
    status = varn_start_ext_t_Mendoem(hw);
    if (status != VARN_SUCCESS) {
      varn_debug("%s: Failed to start the external PHY, STATUS = %d\n", "varn_reset_hw_Mendoem", status);
      return status;
    }
  }
  if (hw->phy.module_changed) {
    if (hw->mac.ops.setup_sfp != nullptr) (void)hw->mac.ops.setup_sfp(hw);
    hw->phy.module_changed = false;
  }
  // Skipped when no_reset is set. Only overheating stops the sequence; other PHY reset errors are
  // passed over.
  if (!hw->phy.no_reset && hw->phy.ops.reset != nullptr) {
    if (hw->phy.ops.reset(hw) == VARN_ERR_OVERTEMP) return VARN_ERR_OVERTEMP;
  }
  // Drops what is left from the PHY set-up, so the value returned at the end speaks for the MAC
  // reset alone.
  status = VARN_SUCCESS;
  for (;;) {
    // The link reset is the default. When the link is up and always_link_reset is not set, the MAC
    // reset bit is used instead.
    std::uint32_t reset_bit = kCtrlLinkReset;
    if (!hw->always_link_reset) {
      std::uint32_t speed = 0;
      bool up = false;
      (void)varn_check_link(hw, &speed, &up, false);
      if (up) reset_bit = kCtrlMacReset;
    }
    // The control write is made under the PHY semaphore, so that the reset does not cut into an
    // access by another owner. The semaphore is released before the polling starts.
    const VARN_STATUS sync = varn_mac_acquire_swfw_sync(hw, hw->phy.semaphore_mask);
    if (sync != VARN_SUCCESS) {
      varn_debug("%s: semaphore failed with %d\n", "varn_reset_hw_Mendoem", sync);
      return VARN_ERR_SWFW_SYNC;
    }
    varn_wr32(hw, kCtrl, varn_rd32(hw, kCtrl) | reset_bit);
    varn_flush(hw);
    varn_mac_release_swfw_sync(hw, hw->phy.semaphore_mask);
    bool done = false;
    // Up to ten polls, one microsecond apart, wait for both reset bits to clear, whichever of them
    // was set.
    for (int i = 0; i < 10 && !done; ++i) {
      varn_usec_delay(1);
      done = (varn_rd32(hw, kCtrl) & (kCtrlMacReset | kCtrlLinkReset)) == 0;
    }
    if (!done) {
      varn_debug("%s: Reset polling failed to complete.\n", "varn_reset_hw_Mendoem");
      // The loop does not reset this, so a failed first pass is still reported if a second pass
      // completes.
      status = VARN_ERR_RESET_FAILED;
    }
    varn_msec_delay(50);
    // The flag is cleared before the loop repeats, so a required double reset makes exactly one
    // extra pass. The reset bit is chosen afresh each time because the link may have changed.
    if ((hw->mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED) == 0) break;
    hw->mac.flags &= static_cast<std::uint8_t>(~VARN_FLAGS_DOUBLE_RESET_REQUIRED);
  }
  (void)varn_get_mac_addr(hw, hw->mac.permanent_addr);
  // Set before the receive addresses are initialised, so that the count is in place when the table
  // is rebuilt.
  hw->mac.rar_count = 128;
  (void)varn_init_rx_addrs(hw);
  // Applied a second time because the reset lies between this call and the first one.
  varn_set_port_bit16_Mendoem(hw);
  if (role(VARN_ROLE_MENDOEM_SFP_RETIMER, hw)) varn_setup_sfp_pins_Mendoem(hw);
  if (status != VARN_SUCCESS) varn_debug("%s: Reset HW failed, STATUS = %d\n", "varn_reset_hw_Mendoem", status);
  return status;
}

// Forces bit 16 to the value each device group needs. Setting takes precedence over clearing, and
// device ids in none of the groups leave the register untouched.
void varn_set_port_bit16_Mendoem(VARN_HW* hw) {
  const bool clear = role(VARN_ROLE_MENDOEM_COPPER_10G, hw) || role(VARN_ROLE_MENDOEM_KX_1G, hw) ||
                     sfp_internal(hw) || sfp_external(hw);
  const bool set = role(VARN_ROLE_MENDOEM_COPPER_1G_FW, hw);
  if (!clear && !set) return;
  const std::uint32_t value = varn_rd32(hw, kPortBitRegister);
  varn_wr32(hw, kPortBitRegister, set ? value | kPortBit16 : value & ~kPortBit16);
}

VARN_STATUS varn_start_ext_t_Mendoem(VARN_HW* hw) {
  varn_entering("varn_start_ext_t_Mendoem");
  std::uint16_t value = 0;
  VARN_STATUS status = varn_read_phy_reg(hw, 0xCC02, 1, &value);
  // When the low two bits are zero there is nothing to do, and the successful read status is
  // returned. Otherwise bit 15 of register 0xC479 on device 30 is cleared and the other bits are
  // kept.
  if (status != VARN_SUCCESS || (value & 0x3) == 0) return status;
  status = varn_read_phy_reg(hw, 0xC479, 30, &value);
  if (status != VARN_SUCCESS) return status;
  return varn_write_phy_reg(hw, 0xC479, 30, static_cast<std::uint16_t>(value & ~0x8000u));
}

// ---------------------------------------------------------------------------
// Internal-PHY link

VARN_STATUS varn_setup_kr_link_Mendoem(VARN_HW* hw, std::uint32_t speed) {
  varn_entering("varn_setup_kr_link_Mendoem");
  const std::uint32_t lc = varn_krm_reg(hw, VARN_KRM_LINK_CTRL);
  std::uint32_t value = 0;
  VARN_STATUS status = sb_read(hw, lc, &value);
  if (status != VARN_SUCCESS) return status;
  // Both advertisement bits are cleared first, so a speed from an earlier call does not stay on
  // offer.
  value = (value | kLcAnEnable) & ~(kLcAdv10g | kLcAdv1g);
  if ((speed & VARN_LINK_SPEED_10GB) != 0) value |= kLcAdv10g;
  if ((speed & VARN_LINK_SPEED_1GB) != 0) value |= kLcAdv1g;
  (void)sb_write(hw, lc, value);
  if (hw->mac.type == VARN_MAC_MENDOEM_A) {
    const std::uint32_t mode = varn_krm_reg(hw, VARN_KRM_MODE);
    status = sb_read(hw, mode, &value);
    if (status != VARN_SUCCESS) return status;
    // MendoEM_a also needs its mode register switched: speed field 4, bit 27 set, and bits 25-26,
    // which the SGMII set-ups turn on, cleared again.
    value = (value & ~(kModeSpeedMask | kModeBits25_26)) | (4u << kModeSpeedShift) | kModeBit27;
    (void)sb_write(hw, mode, value);
  }
  return varn_restart_an_internal_phy_mendoem(hw);
}

VARN_STATUS varn_setup_kr_Mendoem(VARN_HW* hw) {
  varn_entering("varn_setup_kr_Mendoem");
  // Both cases count as success and leave the link as it is. A blocked reset means the firmware is
  // using the link, and restarting negotiation would drop it.
  if ((hw->phy.advertised_speeds & VARN_LINK_SPEED_2_5GB) != 0 || varn_check_reset_blocked(hw)) return VARN_SUCCESS;
  return varn_setup_kr_link_Mendoem(hw, hw->phy.advertised_speeds);
}

VARN_STATUS varn_setup_kx4_Mendoem(VARN_HW* hw) {
  varn_entering("varn_setup_kx4_Mendoem");
  constexpr std::uint32_t kKx4Reg = 0x4C;
  constexpr std::uint32_t kKx4Device = 2;
  std::uint32_t value = 0;
  const VARN_STATUS status = varn_read_gemdrak_sb_reg(hw, kKx4Reg, kKx4Device, &value);
  if (status != VARN_SUCCESS) return status;
  const std::uint32_t adv = hw->phy.advertised_speeds;
  // True unless 2.5G is the only one of the three speeds on offer. A mask of zero also lands here
  // and negotiates with no speed bit set.
  if ((adv & VARN_LINK_SPEED_2_5GB) == 0 || (adv & (VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB)) != 0) {
    value &= ~((1u << 30) | (3u << 16));
    value |= 1u << 29;
    if ((adv & VARN_LINK_SPEED_10GB) != 0) value |= 1u << 17;
    if ((adv & VARN_LINK_SPEED_1GB) != 0) value |= 1u << 16;
    value |= 1u << 31;
  } else {
    // For 2.5G alone, negotiation (bit 29) is off and all three bits of the force field are set.
    value = (value & ~(1u << 29)) | (1u << 30) | kLcForceMask;
  }
  return varn_write_gemdrak_sb_reg(hw, kKx4Reg, kKx4Device, value);
}

// Forces one speed with negotiation off. Exactly 1G or 10G is accepted, so a mask combining them
// fails with VARN_ERR_LINK_SETUP before any register is touched. *speed is only read. The restart
// comes last so that it takes up both the speed and the tuning.
VARN_STATUS varn_setup_xfi_speed_Mendoem(VARN_HW* hw, std::uint32_t* speed) {
  varn_entering("varn_setup_xfi_speed_Mendoem");
  if (hw->mac.type != VARN_MAC_MENDOEM_X) return VARN_ERR_LINK_SETUP;
  std::uint32_t force = 0;
  if (*speed == VARN_LINK_SPEED_1GB) force = kLcForce1g;
  else if (*speed == VARN_LINK_SPEED_10GB) force = kLcForce10g;
  else return VARN_ERR_LINK_SETUP;
  const std::uint32_t lc = varn_krm_reg(hw, VARN_KRM_LINK_CTRL);
  std::uint32_t value = 0;
  VARN_STATUS status = sb_read(hw, lc, &value);
  if (status != VARN_SUCCESS) return status;
  status = sb_write(hw, lc, (value & ~(kLcAnEnable | kLcForceMask)) | force);
  if (status != VARN_SUCCESS) return status;
  status = varn_setup_xfi_tuning_Mendoem(hw);
  if (status != VARN_SUCCESS) return status;
  return varn_restart_an_internal_phy_mendoem(hw);
}

VARN_STATUS varn_setup_xfi_tuning_Mendoem(VARN_HW* hw) {
  varn_entering("varn_setup_xfi_tuning_Mendoem");
  struct Step {
    std::uint32_t reg, clear, set;
  };
  constexpr Step kSteps[] = {
      {0x4B00, 0, 0x10}, {0x4634, 0x18040, 0}, {0x4638, 0x18040, 0}, {0x05520, 0, 0x8000000E}};
  // Steps run in table order and stop at the first failure, leaving earlier ones applied.
  // Addresses are those of port 0 and are moved for the other port, 0x5520 to 0x9520.
  for (const Step& step : kSteps) {
    const VARN_STATUS status = sb_rmw(hw, varn_krm_reg(hw, step.reg), step.clear, step.set);
    if (status != VARN_SUCCESS) return status;
  }
  return VARN_SUCCESS;
}

VARN_STATUS varn_setup_sfi_Mendoem(VARN_HW* hw, std::uint32_t speed) {
  varn_entering("varn_setup_sfi_Mendoem");
  std::uint32_t field = 0;
  if (speed == VARN_LINK_SPEED_1GB) field = 2;
  else if (speed == VARN_LINK_SPEED_10GB) field = 3;
  else return VARN_ERR_LINK_SETUP;
  const std::uint32_t mode = varn_krm_reg(hw, VARN_KRM_MODE);
  std::uint32_t value = 0;
  const VARN_STATUS status = sb_read(hw, mode, &value);
  if (status != VARN_SUCCESS) return status;
  // The mask covers bits 25-30, the speed field as well as bits 25-27, so negotiation or SGMII
  // settings left from before are removed. For 10G the field becomes 3 << 28, 0x30000000.
  value = (value & ~(0x3Fu << 25)) | (field << kModeSpeedShift);
  (void)sb_write(hw, mode, value);
  return varn_restart_an_internal_phy_mendoem(hw);
}

// Sets the restart bit on top of the current settings, so callers must write their configuration
// first. MendoEM_a needs a second restart in the mode register, and there the returned status
// comes from the mode-register access.
VARN_STATUS varn_restart_an_internal_phy_mendoem(VARN_HW* hw) {
  varn_entering("varn_restart_an_internal_phy_mendoem");
  const std::uint32_t lc = varn_krm_reg(hw, VARN_KRM_LINK_CTRL);
  std::uint32_t value = 0;
  VARN_STATUS status = sb_read(hw, lc, &value);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: Auto-negotiation did not complete\n", "varn_restart_an_internal_phy_mendoem");
    return status;
  }
  status = sb_write(hw, lc, value | kLcRestart);
  if (hw->mac.type != VARN_MAC_MENDOEM_A) return status;
  const std::uint32_t mode = varn_krm_reg(hw, VARN_KRM_MODE);
  status = sb_read(hw, mode, &value);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: Auto-negotiation did not complete\n", "varn_restart_an_internal_phy_mendoem");
    return status;
  }
  return sb_write(hw, mode, value | kModeRestart);
}

// Fixes the internal side at 1G with negotiation off, then lets the PHY layer handle the requested
// speed. Each step runs only if the one before succeeded, so a half-configured port is neither
// restarted nor passed on to the PHY.
VARN_STATUS varn_setup_sgmii_Mendoem(VARN_HW* hw, std::uint32_t speed, bool wait) {
  varn_entering("varn_setup_sgmii_Mendoem");
  VARN_STATUS status = sb_rmw(hw, varn_krm_reg(hw, VARN_KRM_LINK_CTRL), kLcAnEnable | kLcForceMask,
                              kLcSgmii | kLcForce1g);
  if (status == VARN_SUCCESS) status = sb_rmw(hw, varn_krm_reg(hw, VARN_KRM_SECOND_CTRL), 0, kSecondCtrlSgmii);
  if (status == VARN_SUCCESS)
    status = sb_rmw(hw, varn_krm_reg(hw, VARN_KRM_MODE), kModeSpeedMask | kModeBit27,
                    (2u << kModeSpeedShift) | kModeBits25_26);
  if (status == VARN_SUCCESS) status = varn_restart_an_internal_phy_mendoem(hw);
  if (status != VARN_SUCCESS) return status;
  return varn_setup_phy_link_speed(hw, speed, wait);
}

// Differs from varn_setup_sgmii_Mendoem in that no speed is forced: the force field stays empty,
// the second control bits are cleared instead of set, and the mode field is 4 instead of 2.
VARN_STATUS varn_setup_sgmii_fw_Mendoem(VARN_HW* hw, std::uint32_t speed, bool wait) {
  varn_entering("varn_setup_sgmii_fw_Mendoem");
  const std::uint32_t lc = varn_krm_reg(hw, VARN_KRM_LINK_CTRL);
  std::uint32_t value = 0;
  VARN_STATUS status = sb_read(hw, lc, &value);
  if (status != VARN_SUCCESS) return status;
  value = (value & ~(kLcAnEnable | kLcForceMask)) | kLcSgmii;
  status = sb_write(hw, lc, value);
  if (status == VARN_SUCCESS) status = sb_rmw(hw, varn_krm_reg(hw, VARN_KRM_SECOND_CTRL), kSecondCtrlSgmii, 0);
  // The same link-control value goes out again after the second control register has changed.
  if (status == VARN_SUCCESS) status = sb_write(hw, lc, value);
  if (status == VARN_SUCCESS)
    status = sb_rmw(hw, varn_krm_reg(hw, VARN_KRM_MODE), kModeSpeedMask | kModeBit27,
                    (4u << kModeSpeedShift) | kModeBits25_26);
  if (status != VARN_SUCCESS) return status;
  (void)varn_restart_an_internal_phy_mendoem(hw);
  return varn_setup_phy_link_speed(hw, speed, wait);
}

// Splits the supported types into linear (3, 4) and not linear (5-8, 11-14). Types 9 and 10, for
// example, are refused. On either error *linear is not written, so use it only after success.
VARN_STATUS varn_supported_sfp_modules_Mendoem(VARN_HW* hw, bool* linear) {
  const std::uint32_t type = hw->phy.sfp_type;
  if (type == 3 || type == 4) {
    *linear = true;
    return VARN_SUCCESS;
  }
  if ((type >= 5 && type <= 8) || (type >= 11 && type <= 14)) {
    *linear = false;
    return VARN_SUCCESS;
  }
  if (type == VARN_SFP_NOT_PRESENT) return VARN_ERR_SFP_NOT_PRESENT;
  return VARN_ERR_SFP_NOT_SUPPORTED;
}

VARN_STATUS varn_identify_sfp_module_Mendoem(VARN_HW* hw) {
  varn_entering("varn_identify_sfp_module_Mendoem");
  const VARN_STATUS status = varn_identify_module_generic(hw);
  if (status != VARN_SUCCESS) return status;
  bool linear = false;
  return varn_supported_sfp_modules_Mendoem(hw, &linear);
}

VARN_STATUS varn_setup_mac_link_sfp_Mendoem(VARN_HW* hw, std::uint32_t speed, bool) {
  varn_entering("varn_setup_mac_link_sfp_Mendoem");
  bool linear = false;
  const VARN_STATUS status = varn_supported_sfp_modules_Mendoem(hw, &linear);
  // An empty cage is not an error: the link set-up has nothing to do until a module is plugged in.
  if (status == VARN_ERR_SFP_NOT_PRESENT) return VARN_SUCCESS;
  if (status != VARN_SUCCESS) return status;
  // Each port has its own 0x1000 block of retimer registers: on port 1, 0x12B0 becomes 0x22B0.
  const std::uint16_t slice = static_cast<std::uint16_t>(hw->bus.lan_id << 12);
  const std::uint8_t retimer = hw->link.i2c_addr;
  const std::uint16_t line = linear ? 5 : 9;
  // With a KR link to the retimer one retimer register is enough, and the result is that of its
  // write. Otherwise both retimer sides are programmed with their statuses ignored, and the
  // forced-speed set-up decides the result.
  if ((hw->phy.nw_mng_if_sel & kMngIfSelKr) != 0) {
    (void)varn_setup_kr_link_Mendoem(hw, speed);
    return varn_write_i2c_combined(hw, retimer, static_cast<std::uint16_t>(slice + 0x12B0), line);
  }
  (void)varn_write_i2c_combined(hw, retimer, static_cast<std::uint16_t>(slice + 0x12AD), 0);
  (void)varn_write_i2c_combined(hw, retimer, static_cast<std::uint16_t>(slice + 0x12B0), 9);
  (void)varn_write_i2c_combined(hw, retimer, static_cast<std::uint16_t>(slice + 0x1AAD),
                                speed == VARN_LINK_SPEED_10GB ? 0 : 0x8000);
  (void)varn_write_i2c_combined(hw, retimer, static_cast<std::uint16_t>(slice + 0x1AB0), line);
  return varn_setup_xfi_speed_Mendoem(hw, &speed);
}

VARN_STATUS varn_setup_mac_link_sfp_mendoa(VARN_HW* hw, std::uint32_t speed, bool) {
  varn_entering("varn_setup_mac_link_sfp_mendoa");
  bool linear = false;
  VARN_STATUS status = varn_supported_sfp_modules_Mendoem(hw, &linear);
  if (status == VARN_ERR_SFP_NOT_PRESENT) return VARN_SUCCESS;
  if (status != VARN_SUCCESS) return status;
  if (sfp_internal(hw)) {
    const std::uint32_t mode = varn_krm_reg(hw, VARN_KRM_MODE);
    std::uint32_t value = 0;
    status = sb_read(hw, mode, &value);
    if (status != VARN_SUCCESS) return status;
    // Clearing both bits selects the linear setting; for other modules bit 20 alone is set again.
    // This is written before varn_setup_sfi_Mendoem, which keeps bits 20-21 and restarts the PHY.
    value &= ~kModeSfpLinear;
    if (!linear) value |= kModeSfpNotLinear;
    status = sb_write(hw, mode, value);
    if (status != VARN_SUCCESS) return status;
    return varn_setup_sfi_Mendoem(hw, speed);
  }
  (void)varn_setup_kr_link_Mendoem(hw, speed);
  // Without a usable MDIO address the external PHY cannot be reached, so the function stops before
  // the first access to it.
  if (hw->phy.mdio_addr == 0 || hw->phy.mdio_addr == 0xFFFF) {
    varn_debug("%s: Invalid NW_MNG_IF_SEL.MDIO_PHY_ADD value\n", "varn_setup_mac_link_sfp_mendoa");
    return VARN_ERR_PHY_ADDR_INVALID;
  }
  std::uint16_t value = 0;
  status = varn_read_phy_reg(hw, 0x19F, 0, &value);
  if (status != VARN_SUCCESS) return status;
  // When register 0x19F reads 0x10, the slice also depends on the instance: port 1 of instance 1
  // gives 3 << 12, so the register is 0x42B0. Otherwise the port alone counts, and port 1 gives
  // 0x22B0.
  const std::uint32_t slice =
      value == 0x10 ? (hw->bus.lan_id + 2u * hw->bus.instance) << 12 : static_cast<std::uint32_t>(hw->bus.lan_id) << 12;
  const std::uint32_t reg = slice + 0x12B0;
  status = varn_read_phy_reg(hw, reg, 0, &value);
  if (status != VARN_SUCCESS) return status;
  // Bits 2 and 3 are cleared first because exactly one of them must be set: an old 0x9 becomes 0x5
  // for a linear module.
  value = static_cast<std::uint16_t>((value & ~0xCu) | (linear ? 0x5 : 0x9));
  (void)varn_write_phy_reg(hw, reg, 0, value);
  // The read-back value is not used; its status tells whether the PHY still answers after the
  // write.
  return varn_read_phy_reg(hw, reg, 0, &value);
}

VARN_STATUS varn_setup_mac_link_t_Mendoem(VARN_HW* hw, std::uint32_t speed, bool wait) {
  varn_entering("varn_setup_mac_link_t_Mendoem");
  // The internal link runs at one speed, the highest requested: a mask with both 10G and 1G forces
  // 10G. The external PHY still gets the full mask below.
  std::uint32_t forced = (speed & VARN_LINK_SPEED_10GB) != 0 ? VARN_LINK_SPEED_10GB : VARN_LINK_SPEED_1GB;
  if (hw->mac.type == VARN_MAC_MENDOEM_X && (hw->phy.nw_mng_if_sel & kMngIfSelKr) == 0) {
    const VARN_STATUS status = varn_setup_xfi_speed_Mendoem(hw, &forced);
    if (status != VARN_SUCCESS) return status;
  }
  return varn_setup_phy_link_speed(hw, speed, wait);
}

// Reports the link as up only when the MAC and the external PHY agree. If the MAC says down, the
// PHY is not asked, which saves its two register reads.
VARN_STATUS varn_check_link_t_Mendoem(VARN_HW* hw, std::uint32_t* speed, bool* up, bool wait) {
  varn_entering("varn_check_link_t_Mendoem");
  if (media(hw) != kMediaCopper) return VARN_ERR_CONFIG;
  VARN_STATUS status = varn_check_mac_link_generic(hw, speed, up, wait);
  if (status != VARN_SUCCESS || !*up) return status;
  bool phy_up = false;
  status = varn_ext_phy_link_Mendoem(hw, &phy_up);
  if (status != VARN_SUCCESS) return status;
  *up = phy_up;
  return VARN_SUCCESS;
}

VARN_STATUS varn_ext_phy_link_Mendoem(VARN_HW* hw, bool* up) {
  std::uint16_t value = 0;
  // The status is latched: the second read tells the present state.
  VARN_STATUS status = varn_read_phy_reg(hw, 1, 7, &value);
  if (status == VARN_SUCCESS) status = varn_read_phy_reg(hw, 1, 7, &value);
  if (status != VARN_SUCCESS) return status;
  *up = (value & 0x4) != 0;
  return VARN_SUCCESS;
}

VARN_STATUS varn_setup_internal_link_t_Mendoem(VARN_HW* hw) {
  varn_entering("varn_setup_internal_link_t_Mendoem");
  if (media(hw) != kMediaCopper) return VARN_ERR_CONFIG;
  // A KR connection negotiates by itself, so both speeds are offered and the external PHY's speed
  // is not needed. The rest of the function is for the forced-speed connection.
  if (hw->mac.type == VARN_MAC_MENDOEM_A || (hw->phy.nw_mng_if_sel & kMngIfSelKr) != 0)
    return varn_setup_kr_link_Mendoem(hw, VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB);
  bool up = false;
  VARN_STATUS status = varn_ext_phy_link_Mendoem(hw, &up);
  // With the link down there is no speed to copy, so the internal side is left alone and success
  // is returned.
  if (status != VARN_SUCCESS || !up) return status;
  std::uint16_t value = 0;
  status = varn_read_phy_reg(hw, 0xC800, 7, &value);
  if (status != VARN_SUCCESS) return status;
  // Checked again after reading the speed: if the link dropped in between, the value read may be
  // stale and must not be applied.
  status = varn_ext_phy_link_Mendoem(hw, &up);
  if (status != VARN_SUCCESS || !up) return status;
  std::uint32_t speed = 0;
  // Low bits 5 mean 1G and 7 mean 10G. Other values are refused, since the internal link can be
  // forced to these two speeds only.
  switch (value & 0x7) {
    case 5: speed = VARN_LINK_SPEED_1GB; break;
    case 7: speed = VARN_LINK_SPEED_10GB; break;
    default: return VARN_ERR_INVALID_LINK_SETTINGS;
  }
  return varn_setup_xfi_speed_Mendoem(hw, &speed);
}

// Uses the stored control_word3, so the caller must load it first, as varn_enter_lplu_t_Mendoem
// does. Zero is a valid answer and means that no speed is permitted.
VARN_STATUS varn_get_lowest_speed_Mendoem(VARN_HW* hw, std::uint32_t* speed) {
  std::uint16_t value = 0;
  const VARN_STATUS status = varn_read_phy_reg(hw, 0xE820, 7, &value);
  if (status != VARN_SUCCESS) return status;
  const std::uint16_t word = hw->eeprom.control_word3;
  // Bit 15 selects 1G at once. Otherwise 10G is the answer, unless bit 6 of the control word, or
  // bit 8 on port 1, rules it out.
  if ((value & 0x8000) != 0) *speed = VARN_LINK_SPEED_1GB;
  else if ((word & (1u << 6)) != 0 || (hw->bus.lan_id == 1 && (word & (1u << 8)) != 0)) *speed = 0;
  else *speed = VARN_LINK_SPEED_10GB;
  return VARN_SUCCESS;
}

// Drops the link to its lowest speed when something still needs it in the low-power state, and
// powers the PHY down otherwise. Success without any change is returned when bits 6 or 7 of the
// MendoEM_x register are set, when reset is blocked, or when the link already runs at the lowest
// speed.
VARN_STATUS varn_enter_lplu_t_Mendoem(VARN_HW* hw) {
  varn_entering("varn_enter_lplu_t_Mendoem");
  if (hw->mac.type == VARN_MAC_MENDOEM_X && (varn_rd32(hw, kLpluDisable) & 0xC0) != 0) return VARN_SUCCESS;
  if (varn_check_reset_blocked(hw)) return VARN_SUCCESS;
  bool up = false;
  VARN_STATUS status = varn_ext_phy_link_Mendoem(hw, &up);
  if (status != VARN_SUCCESS) return status;
  status = varn_read_eeprom(hw, 0x38, &hw->eeprom.control_word3);
  if (status != VARN_SUCCESS) return status;
  // The link is kept only if it is up, the control word allows it with bit 3, and either wake-up
  // or the firmware's management needs it.
  if (!up || (hw->eeprom.control_word3 & 0x8) == 0 || !(hw->wake_armed || varn_fw_manageability_present(hw)))
    return power_down(hw);
  std::uint32_t lowest = 0;
  status = varn_get_lowest_speed_Mendoem(hw, &lowest);
  if (status != VARN_SUCCESS) return status;
  if (lowest == 0) return power_down(hw);
  std::uint16_t value = 0;
  status = varn_read_phy_reg(hw, 0xC800, 7, &value);
  if (status != VARN_SUCCESS) return status;
  if (varn_ext_phy_link_Mendoem(hw, &up) != VARN_SUCCESS) return power_down(hw);
  // Masking with 6 ignores bit 0, so the speed codes 5 and 7 appear as 4 (1G) and 6 (10G).
  const std::uint16_t running = value & 0x6;
  if ((running == 4 && lowest == VARN_LINK_SPEED_1GB) || (running == 6 && lowest == VARN_LINK_SPEED_10GB))
    return VARN_SUCCESS;
  // The values are discarded, but a failed read still ends the function before the link is
  // changed.
  for (const std::uint32_t reg : {0xCC00u, 0x0020u, 0xC400u}) {
    status = varn_read_phy_reg(hw, reg, 7, &value);
    if (status != VARN_SUCCESS) return status;
  }
  const std::uint32_t saved = hw->phy.advertised_speeds;
  status = hw->mac.ops.setup_link != nullptr ? hw->mac.ops.setup_link(hw, lowest, false) : VARN_NOT_IMPLEMENTED;
  // The link set-up may replace the advertised speeds with the lowest one. Restoring them, after a
  // failure too, lets the next normal set-up offer the full range again.
  hw->phy.advertised_speeds = saved;
  return status;
}

// Forces 10G with negotiation off and sets bits in three more registers. It stops at the first
// failure and does not restart the PHY itself.
VARN_STATUS varn_setup_kr_legacy_Mendoem(VARN_HW* hw) {
  varn_entering("varn_setup_kr_legacy_Mendoem");
  struct Step {
    std::uint32_t reg, clear, set;
  };
  const Step steps[] = {{VARN_KRM_LINK_CTRL, kLcAnEnable | kLcForceMask, kLcForce10g},
                        {0x4010, 0, 0xA00},
                        {0x4E00, 0, 0x30000},
                        {0x4B00, 0, 0x4}};
  for (const Step& step : steps) {
    const VARN_STATUS status = sb_rmw(hw, varn_krm_reg(hw, step.reg), step.clear, step.set);
    if (status != VARN_SUCCESS) return status;
  }
  return VARN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Flow control

VARN_STATUS varn_setup_fc_Mendoem(VARN_HW* hw) {
  varn_entering("varn_setup_fc_Mendoem");
  VARN_STATUS status = fc_start(hw, "varn_setup_fc_Mendoem");
  if (status != VARN_SUCCESS) return status;
  std::uint32_t advertise = 0;
  switch (hw->flow_control.requested_mode) {
    case VARN_FC_NONE: break;
    // Receive-only pause cannot be expressed in the two advertisement bits, so it is announced in
    // the same way as full pause.
    case VARN_FC_RX_PAUSE:
    case VARN_FC_FULL: advertise = kAnSymPause | kAnAsymPause; break;
    case VARN_FC_TX_PAUSE: advertise = kAnAsymPause; break;
    default:
      varn_debug("%s: Flow control param set incorrectly\n\n", "varn_setup_fc_Mendoem");
      return VARN_ERR_CONFIG;
  }
  // Only this device id has the advertisement written. It also turns pause negotiation off, so
  // later calls take the requested mode; the flag is set even if the write fails.
  if (hw->device_id == VARN_DEV_ID_MENDOEM_X_BACKPLANE_NO_FC_AN) {
    const std::uint32_t reg = varn_krm_reg(hw, VARN_KRM_AN_CTRL1);
    std::uint32_t value = 0;
    status = sb_read(hw, reg, &value);
    if (status != VARN_SUCCESS) return status;
    status = sb_write(hw, reg, (value & ~(kAnSymPause | kAnAsymPause)) | advertise);
    hw->flow_control.autoneg_disabled = true;
    return status;
  }
  if (hw->device_id == VARN_DEV_ID_MENDOEM_X_XFI) hw->flow_control.autoneg_disabled = true;
  return VARN_SUCCESS;
}

// Updates the advertisement in the negotiation register and restarts negotiation, because the
// partner learns of the change only in a new exchange. An unknown mode returns before the write,
// so the former advertisement stays.
VARN_STATUS varn_setup_fc_backplane_mendoem_a(VARN_HW* hw) {
  varn_entering("varn_setup_fc_backplane_mendoem_a");
  VARN_STATUS status = fc_start(hw, "varn_setup_fc_backplane_mendoem_a");
  if (status != VARN_SUCCESS) return status;
  const std::uint32_t reg = varn_krm_reg(hw, VARN_KRM_AN_CTRL1);
  std::uint32_t value = 0;
  status = sb_read(hw, reg, &value);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: Auto-Negotiation did not complete\n", "varn_setup_fc_backplane_mendoem_a");
    return status;
  }
  switch (hw->flow_control.requested_mode) {
    case VARN_FC_NONE: value &= ~(kAnSymPause | kAnAsymPause); break;
    case VARN_FC_RX_PAUSE:
    case VARN_FC_FULL: value |= kAnSymPause | kAnAsymPause; break;
    // Transmit-only pause is the asymmetric bit alone, so a symmetric bit left from an earlier
    // mode must be cleared.
    case VARN_FC_TX_PAUSE: value = (value | kAnAsymPause) & ~kAnSymPause; break;
    default:
      varn_debug("%s: Flow control param set incorrectly\n\n", "varn_setup_fc_backplane_mendoem_a");
      return VARN_ERR_CONFIG;
  }
  (void)sb_write(hw, reg, value);
  return varn_restart_an_internal_phy_mendoem(hw);
}

void varn_fc_autoneg_backplane_mendoem_a(VARN_HW* hw) {
  varn_entering("varn_fc_autoneg_backplane_mendoem_a");
  constexpr const char* kName = "varn_fc_autoneg_backplane_mendoem_a";
  // The starting value covers each exit that never gets to compare the two sides, so fc_end falls
  // back to the requested mode.
  VARN_STATUS status = VARN_ERR_FC_NOT_NEGOTIATED;
  if (fc_can_negotiate(hw, kName)) {
    std::uint32_t link = 0;
    if (sb_read(hw, varn_krm_reg(hw, VARN_KRM_LINK_STATUS), &link) != VARN_SUCCESS ||
        (link & kAnStatusComplete) == 0) {
      varn_debug("%s: Auto-Negotiation did not complete\n", kName);
    } else {
      std::uint32_t local = 0;
      std::uint32_t partner = 0;
      // The port's own offer comes from its control register and the partner's from the received
      // base page. The pause bits sit at different places: 28 and 29 locally, 0x400 and 0x800 for
      // the partner.
      status = sb_read(hw, varn_krm_reg(hw, VARN_KRM_AN_CTRL1), &local);
      if (status == VARN_SUCCESS) status = sb_read(hw, varn_krm_reg(hw, VARN_KRM_LP_BASE_PAGE), &partner);
      if (status != VARN_SUCCESS) varn_debug("%s: Auto-Negotiation did not complete\n", kName);
      else status = varn_negotiate_fc(hw, local, partner, kAnSymPause, kAnAsymPause, 0x400, 0x800);
    }
  }
  fc_end(hw, status);
}

// Gets the negotiation result from the firmware. One word carries both sides, so info[0] is passed
// twice with different masks: bits 21 and 20 for this port, 29 and 28 for the partner. Without bit
// 24 the negotiation counts as incomplete and the requested mode is used.
void varn_fc_autoneg_sgmii_mendoem_a(VARN_HW* hw) {
  varn_entering("varn_fc_autoneg_sgmii_mendoem_a");
  constexpr const char* kName = "varn_fc_autoneg_sgmii_mendoem_a";
  VARN_STATUS status = VARN_ERR_FC_NOT_NEGOTIATED;
  if (fc_can_negotiate(hw, kName)) {
    std::uint32_t info[4] = {0, 0, 0, 0};
    if (varn_fw_phy_request(hw, VARN_FW_PHY_LINK_INFO, info) == VARN_SUCCESS && (info[0] & (1u << 24)) != 0)
      status = varn_negotiate_fc(hw, info[0], info[0], 0x200000, 0x100000, 0x20000000, 0x10000000);
    else
      varn_debug("%s: Auto-Negotiation did not complete\n", kName);
  }
  fc_end(hw, status);
}

// For links without pause negotiation: the requested mode takes effect directly, the same outcome
// fc_end gives after a failed negotiation.
void varn_fc_autoneg_off_mendoem_a(VARN_HW* hw) {
  varn_entering("varn_fc_autoneg_off_mendoem_a");
  hw->flow_control.negotiated = false;
  hw->flow_control.current_mode = hw->flow_control.requested_mode;
}
