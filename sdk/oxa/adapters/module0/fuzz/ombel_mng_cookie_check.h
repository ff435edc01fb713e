// The check behind the 1G manageability cookie fuzz target (and its seed
// replay test): the firmware's cookie in the host RAM (16 bytes: signature,
// flags, the manageability VLAN id in bytes 6-7, checksum in byte 15) and
// its mode word are outside input, which the Brenlo hardware set-up reads
// when it enables transmit filtering and uses when it clears the VLAN
// filter table. Two set-ups run, each on the cookie the input gives it;
// the host RAM as the model holds it is the truth:
// - in manageability mode the record holds the cookie's first 15 bytes as
//   they lie in the RAM (the checksum byte is zeroed for the sum);
// - transmit filtering ends up on unless the mode is not manageability, or
//   the cookie is valid (signature and checksum) and its byte 4 bit 0 clear;
// - the second set-up's VLAN filter table is empty but for the bit of the
//   VLAN id the first cookie read carries (when it is not 0), in its entry;
// - the model saw no access it does not take.
//
// Input: byte 0 the mode word's bits 1-3 of the first set-up, byte 1 of
// the second; bytes 2-17 the first cookie, bytes 18-33 the second (missing
// bytes are 0).
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/tolva_model.h"

namespace ombel_mng_cookie_fuzz {

// The tests' own copy of the places involved.
inline constexpr std::uint32_t kCookieAt = 0x6F0;  // in the host RAM window
inline constexpr std::uint32_t kVfta = 0x5600;
inline constexpr std::uint32_t kVftaEntries = 128;
inline constexpr std::uint32_t kSignature = 0x4C444E51;
inline constexpr std::uint32_t kManageabilityMode = 6;  // FWSM bits 1-3 = 3

struct Result {
  const char* failure = nullptr;
  bool valid_cookie = false;   // the second cookie's signature and checksum hold
  bool filtering = false;      // transmit filtering after the second set-up
  std::uint16_t kept_vlan = 0; // the VLAN id the second set-up kept
};

// A Brenlo behind an adapter record of its own, its hardware record set up
// once in manageability mode as the adapter module does. The process must
// have the kernel-driver stand-in of a simulated machine open (virtual time).
class Rig {
 public:
  Rig() : model_(Config()) {
    the_ = this;
    OXA_DEVICE_LOCATION location{};
    location.LocationWord = 0x00000C00;
    if (_OxaAllocateAdapterStructure(&location, &adapter_) != OXA_SUCCESS || adapter_ == nullptr) return;
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(adapter_->Operations, &Read);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister32>(adapter_->Operations, &Write);
    std::memset(&hw, 0, sizeof(hw));
    hw.back = _OxaAdapterHandleFromStructure(adapter_);
    hw.hw_addr = &hw;
    hw.device_id = OMBEL_DEV_ID_BRENLO_COPPER;
    setup_ = ombel_setup_init_funcs(&hw, true);
    ready_ = setup_ == OMBEL_SUCCESS && hw.mac.arc_subsystem_ok;
  }
  ~Rig() {
    if (adapter_ != nullptr) (void)_OxaFreeAdapterStructure(adapter_);
    the_ = nullptr;
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  bool ready() const { return ready_; }
  OMBEL_STATUS setup() const { return setup_; }
  sim::TolvaModel& model() { return model_; }
  OMBEL_HW hw{};

 private:
  static sim::TolvaModelConfig Config() {
    sim::TolvaModelConfig config;
    config.device_id = OMBEL_DEV_ID_BRENLO_COPPER;
    config.fwsm = kManageabilityMode;
    // The copper PHY the board carries.
    const sim::TolvaRow* row = sim::FindTolvaRow(OmbelMacTypeOfDeviceId(config.device_id));
    if (row != nullptr) config.phy.id = row->phy_id;
    return config;
  }
  static OXA_STATUS Read(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t* value) {
    *value = static_cast<std::uint32_t>(the_->model_.Read(0, offset, 4));
    return OXA_SUCCESS;
  }
  static OXA_STATUS Write(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t value) {
    the_->model_.Write(0, offset, 4, value);
    return OXA_SUCCESS;
  }

  static inline Rig* the_ = nullptr;
  sim::TolvaModel model_;
  OXA_ADAPTER_STRUCTURE* adapter_ = nullptr;
  bool ready_ = false;
  OMBEL_STATUS setup_ = OMBEL_SUCCESS;
};

using Cookie = std::array<std::uint8_t, 16>;

inline bool Valid(const Cookie& c) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 15; ++i) sum = static_cast<std::uint8_t>(sum + c[i]);
  const std::uint32_t signature = c[0] | c[1] << 8 | c[2] << 16 | static_cast<std::uint32_t>(c[3]) << 24;
  return signature == kSignature && static_cast<std::uint8_t>(sum + c[15]) == 0;
}

inline std::vector<std::uint32_t> Words(const Cookie& c) {
  std::vector<std::uint32_t> words(4);
  for (std::size_t i = 0; i < 16; ++i) words[i / 4] |= std::uint32_t{c[i]} << (8 * (i % 4));
  return words;
}

inline Result CheckCookie(Rig& rig, const std::uint8_t* data, std::size_t size) {
  Result result;
  if (!rig.ready()) return {"the Brenlo record does not set up in manageability mode"};
  OMBEL_HW* hw = &rig.hw;
  sim::TolvaModel& model = rig.model();
  auto byte = [&](std::size_t i) { return i < size ? data[i] : std::uint8_t{0}; };
  const std::uint32_t modes[2] = {(byte(0) & 7u) << 1, (byte(1) & 7u) << 1};
  Cookie cookies[2] = {};
  for (std::size_t i = 0; i < 16; ++i) {
    cookies[0][i] = byte(2 + i);
    cookies[1][i] = byte(18 + i);
  }
  // What the previous input left in the record is not this input's.
  std::memset(&hw->mng_cookie, 0, sizeof(hw->mng_cookie));
  std::uint16_t vlan_seen = 0;  // the VLAN id of the cookie last read
  for (int run = 0; run < 2; ++run) {
    model.SetFwsm(modes[run]);
    model.SetHostRam(kCookieAt, Words(cookies[run]));
    (void)ombel_init_hw(hw);
    const bool mng = modes[run] == kManageabilityMode;
    if (run == 1) {
      // The table kept the VLAN of the cookie the first set-up read.
      for (std::uint32_t i = 0; i < kVftaEntries; ++i) {
        const std::uint32_t want = vlan_seen != 0 && i == ((vlan_seen & 0xFFFu) >> 5) ? 1u << (vlan_seen & 0x1F) : 0u;
        if (model.Peek(kVfta + 4 * i) != want) return {"the VLAN filter table is not what the cookie asks"};
      }
      result.kept_vlan = vlan_seen;
    }
    if (mng) {
      for (std::size_t i = 0; i < 15; ++i)
        if (hw->mng_cookie.bytes[i] != cookies[run][i]) return {"the cookie taken is not the one in the RAM"};
      vlan_seen = static_cast<std::uint16_t>(cookies[run][6] | cookies[run][7] << 8);
    }
    const bool valid = Valid(cookies[run]);
    const bool want = mng && !(valid && (cookies[run][4] & 1) == 0);
    if (hw->mac.mng_tx_filtering != want) return {"transmit filtering does not follow the mode and the cookie"};
    if (run == 1) {
      result.valid_cookie = valid;
      result.filtering = hw->mac.mng_tx_filtering;
    }
  }
  if (!model.strays().empty()) return {"the model saw an access it does not take"};
  return result;
}

}  // namespace ombel_mng_cookie_fuzz
