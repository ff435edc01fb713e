// The exchange with the bypass controller of bypass boards: 32-bit words sent
// and received bit by bit over three software-definable pins of the extended
// SDP register, the verified setting change and the read of one byte of the
// controller's EEPROM.
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"

namespace {

constexpr std::uint32_t kEsdp = 0x00020;
constexpr std::uint32_t kPageMask = 0xC0000000;
constexpr std::uint32_t kWriteBit = 0x20000000;
constexpr std::uint32_t kEepromPage = 0x80000000;
constexpr std::uint32_t kPage0Fields = 0x73FF0;
constexpr std::uint32_t kPage0Status = 0xC;
constexpr std::uint32_t kPage1Fields = 0x3FFFFFF;
constexpr int kPage0Confirmations = 6;

// One MAC type's pins: levels and direction bits (set: output).
struct Pins {
  std::uint32_t clock, send, receive;
  std::uint32_t clock_out, send_out, receive_out;
};

bool PinsOf(const VARN_HW* hw, Pins* pins) {
  switch (hw->mac.type) {
    case VARN_MAC_FRANDLE:
      *pins = {1u << 7, 1u << 0, 1u << 6, 1u << 15, 1u << 8, 1u << 14};
      return true;
    case VARN_MAC_YARVEL:
      *pins = {1u << 2, 1u << 0, 1u << 1, 1u << 10, 1u << 8, 1u << 9};
      return true;
    default:
      return false;
  }
}

void Put(VARN_HW* hw, std::uint32_t value) {
  varn_wr32(hw, kEsdp, value);
  varn_flush(hw);
  varn_msec_delay(1);
}

std::uint32_t Page(std::uint32_t word) { return word & kPageMask; }

}  // namespace

VARN_STATUS varn_bypass_rw_generic(VARN_HW* hw, std::uint32_t cmd, std::uint32_t* status) {
  if (status == nullptr) return VARN_ERR_PARAM;
  *status = 0;
  Pins p{};
  if (!PinsOf(hw, &p)) return VARN_ERR_DEVICE_NOT_SUPPORTED;

  // Clock and send pin outputs and high, receive pin an input.
  std::uint32_t esdp = varn_rd32(hw, kEsdp);
  esdp = (esdp | p.clock_out | p.send_out | p.clock | p.send) & ~p.receive_out;
  Put(hw, esdp);
  // Start: the send pin falls while the clock is high, then the clock falls.
  esdp &= ~p.send;
  Put(hw, esdp);
  esdp &= ~p.clock;
  Put(hw, esdp);

  std::uint32_t answer = 0;
  for (int bit = 31; bit >= 0; --bit) {
    esdp = ((cmd >> bit) & 1u) != 0 ? esdp | p.send : esdp & ~p.send;
    Put(hw, esdp);
    esdp |= p.clock;
    Put(hw, esdp);
    esdp &= ~p.clock;
    Put(hw, esdp);
    esdp = varn_rd32(hw, kEsdp);
    answer = answer << 1 | ((esdp & p.receive) != 0 ? 1u : 0u);
    varn_msec_delay(1);
  }

  // Stop: the send pin rises while the clock is high.
  esdp = (esdp | p.clock) & ~p.send;
  Put(hw, esdp);
  esdp |= p.send;
  Put(hw, esdp);
  varn_flush(hw);

  // The controller cannot know the page while it sends the first bits.
  *status = (answer & ~kPageMask) | Page(cmd);
  return VARN_SUCCESS;
}

bool varn_bypass_valid_rd_generic(std::uint32_t in_reg, std::uint32_t out_reg) {
  if (Page(in_reg) != Page(out_reg)) return false;
  switch (Page(in_reg)) {
    case 0:
      return ((in_reg ^ out_reg) & kPage0Fields) == 0 && (out_reg & kPage0Status) != 0;
    case 0x40000000:
      return ((in_reg ^ out_reg) & kPage1Fields) == 0;
    default:
      return true;
  }
}

VARN_STATUS varn_bypass_set_generic(VARN_HW* hw, std::uint32_t cmd, std::uint32_t event, std::uint32_t action) {
  varn_entering("varn_bypass_set_generic");
  std::uint32_t current = 0;
  if (varn_bypass_rw(hw, cmd, &current) != VARN_SUCCESS) return VARN_ERR_INVALID_ARGUMENT;
  const std::uint32_t next = (current & ~event) | action | kWriteBit;
  std::uint32_t answer = 0;
  if (varn_bypass_rw(hw, next, &answer) != VARN_SUCCESS) return VARN_ERR_INVALID_ARGUMENT;

  if (Page(next) != 0) {
    varn_msec_delay(100);
    return VARN_SUCCESS;
  }
  // Page 0 lands in the controller's EEPROM, which takes a while: read it
  // back until it shows the new setting.
  for (int attempt = 0; attempt < kPage0Confirmations; ++attempt) {
    if (varn_bypass_rw(hw, 0, &answer) != VARN_SUCCESS) return VARN_ERR_INVALID_ARGUMENT;
    if (varn_bypass_valid_rd(hw, next, answer)) return VARN_SUCCESS;
  }
  return VARN_ERR_BYPASS_NOT_CONFIRMED;
}

VARN_STATUS varn_bypass_rd_eep_generic(VARN_HW* hw, std::uint32_t addr, std::uint8_t* value) {
  varn_entering("varn_bypass_rd_eep_generic");
  if (value == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  const std::uint32_t cmd = kEepromPage | kWriteBit | ((addr << 8) & 0xFF00u);
  std::uint32_t answer = 0;
  if (varn_bypass_rw(hw, cmd, &answer) != VARN_SUCCESS) return VARN_ERR_INVALID_ARGUMENT;
  varn_msec_delay(100);
  if (varn_bypass_rw(hw, cmd & ~kWriteBit, &answer) != VARN_SUCCESS) return VARN_ERR_INVALID_ARGUMENT;
  *value = static_cast<std::uint8_t>(answer);
  return VARN_SUCCESS;
}
