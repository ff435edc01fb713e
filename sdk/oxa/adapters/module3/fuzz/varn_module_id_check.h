// The check behind the module-identification fuzz target (and its seed
// replay test): SFP+/QSFP+ identification, the module's physical layer and
// the init-sequence list walk run on arbitrary module EEPROM bytes and an
// arbitrary adapter EEPROM. The answers must be among the routines' own, the
// record consistent with them, and every read inside the input.
//
// Input: byte 0 options (bit 0 QSFP cage, 1 port 1, 2 Sulvek, 3 accept
// foreign modules, 4 board takes any module, 5 NL PHY board, 6 the module
// read at the offset in byte 1 fails after scribbling on the caller's byte);
// byte 1 that offset; then up to 256 module EEPROM bytes (reads past the
// input fail); then adapter EEPROM words, little endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_module_id.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sdk/oxa/adapters/module3/varn_type.h"

namespace varn_module_id_fuzz {

struct Result {
  const char* failure = nullptr;   // null: every answer was allowed
  VARN_STATUS status = 0;
  std::uint32_t sfp_type = 0;
  std::uint32_t phy_type = 0;
  std::uint64_t layer = 0;
  VARN_STATUS init_status = 0;
};

struct Input {
  std::uint8_t options = 0;
  int failing = -1;
  std::vector<std::uint8_t> module;
  std::vector<std::uint16_t> nvm;
  int module_reads = 0;
  int nvm_reads = 0;
};

inline Input& Current() {
  static Input input;
  return input;
}

inline VARN_STATUS ModuleRead(VARN_HW*, std::uint8_t offset, std::uint8_t* data) {
  Input& in = Current();
  ++in.module_reads;
  if (offset == in.failing) {
    *data = 0xFF;
    return VARN_ERR_I2C;
  }
  if (offset >= in.module.size()) return VARN_ERR_I2C;
  *data = in.module[offset];
  return VARN_SUCCESS;
}

inline VARN_STATUS NvmRead(VARN_HW*, std::uint16_t offset, std::uint16_t* data) {
  Input& in = Current();
  ++in.nvm_reads;
  if (offset >= in.nvm.size()) return VARN_ERR_EEPROM;
  *data = in.nvm[offset];
  return VARN_SUCCESS;
}

inline std::uint32_t Media(VARN_HW*) {
  return (Current().options & 0x01) != 0 ? VARN_MEDIA_QSFP_FIBER : VARN_MEDIA_FIBER;
}
inline void LanId(VARN_HW* hw) { hw->bus.lan_id = (Current().options & 0x02) != 0 ? 1 : 0; }
inline VARN_STATUS Caps(VARN_HW*, std::uint16_t* caps) {
  *caps = (Current().options & 0x10) != 0 ? 0x0001 : 0x0000;
  return VARN_SUCCESS;
}

inline void Prepare(VARN_HW* hw) {
  const std::uint8_t o = Current().options;
  *hw = VARN_HW{};
  hw->mac.type = (o & 0x04) != 0 ? VARN_MAC_SULVEK : VARN_MAC_FRANDLE;
  hw->device_id = (o & 0x04) != 0 ? VARN_DEV_ID_SULVEK_FIBER_NO_DA : VARN_DEV_ID_FRANDLE_SFP;
  hw->mac.ops.get_media_type = Media;
  hw->mac.ops.set_lan_id = LanId;
  hw->mac.ops.get_device_caps = Caps;
  hw->eeprom.ops.read = NvmRead;
  hw->phy.ops.read_i2c_eeprom = ModuleRead;
  hw->phy.ops.identify_sfp = varn_identify_module_generic;
  hw->phy.sfp_type = VARN_SFP_UNKNOWN;
  hw->accept_foreign_modules = (o & 0x08) != 0;
  if ((o & 0x20) != 0) {
    hw->phy.type = VARN_PHY_NL;
    hw->phy.id = 0x03429050;
  }
}

inline bool KnownKind(std::uint32_t sfp_type) {
  return sfp_type <= 16 || sfp_type == VARN_SFP_NOT_PRESENT || sfp_type == VARN_SFP_UNKNOWN;
}

inline Result CheckModuleId(const std::uint8_t* data, std::size_t size) {
  Result r;
  Input& in = Current();
  in = Input{};
  if (size >= 1) in.options = data[0];
  if (size >= 2 && (in.options & 0x40) != 0) in.failing = data[1];
  const std::size_t module_bytes = size > 2 ? (size - 2 < 256 ? size - 2 : 256) : 0;
  if (module_bytes != 0) in.module.assign(data + 2, data + 2 + module_bytes);
  for (std::size_t i = 2 + 256; i + 1 < size; i += 2)
    in.nvm.push_back(static_cast<std::uint16_t>(data[i] | data[i + 1] << 8));
  const bool qsfp = (in.options & 0x01) != 0, sulvek = (in.options & 0x04) != 0, nl = (in.options & 0x20) != 0;

  VARN_HW hw;
  Prepare(&hw);
  r.status = varn_identify_module_generic(&hw);
  r.sfp_type = hw.phy.sfp_type;
  r.phy_type = hw.phy.type;
  if (r.status != VARN_SUCCESS && r.status != VARN_ERR_SFP_NOT_SUPPORTED && r.status != VARN_ERR_SFP_NOT_PRESENT)
    return r.failure = "identification answered outside its codes", r;
  if (!KnownKind(r.sfp_type)) return r.failure = "module kind outside the list", r;
  if (r.status == VARN_ERR_SFP_NOT_PRESENT && r.sfp_type != VARN_SFP_NOT_PRESENT)
    return r.failure = "an absent module left a kind", r;
  if (r.status == VARN_SUCCESS && r.sfp_type == VARN_SFP_NOT_PRESENT) return r.failure = "accepted no module", r;
  if (r.status == VARN_ERR_SFP_NOT_SUPPORTED && r.phy_type != VARN_PHY_SFP_UNSUPPORTED)
    return r.failure = "refused module not marked unsupported", r;
  if (r.phy_type > VARN_PHY_SFP_UNSUPPORTED) return r.failure = "module class outside the list", r;
  if (nl && !qsfp && r.status != VARN_ERR_SFP_NOT_SUPPORTED && (hw.phy.type != VARN_PHY_NL || hw.phy.id != 0x03429050))
    return r.failure = "an NL board lost its PHY", r;
  if (sulvek && !qsfp && r.sfp_type > VARN_SFP_LR && r.sfp_type < VARN_SFP_NOT_PRESENT)
    return r.failure = "Sulvek got another generation's kind", r;
  // A limiting active cable only when byte 60 was read and says so.
  if (!qsfp && !sulvek && (r.sfp_type == 7 || r.sfp_type == 8) &&
      (in.failing == 60 || in.module.size() <= 60 || (in.module[60] & 0x04) == 0))
    return r.failure = "active cable taken for limiting without byte 60", r;
  if (in.module_reads > 32) return r.failure = "too many module reads", r;

  // The same bytes identify the same way.
  VARN_HW again;
  Prepare(&again);
  if (varn_identify_module_generic(&again) != r.status || again.phy.sfp_type != r.sfp_type ||
      again.phy.type != r.phy_type || again.phy.dual_speed_module != hw.phy.dual_speed_module)
    return r.failure = "identification not repeatable", r;

  r.layer = varn_get_supported_phy_sfp_layer_generic(&again);
  switch (r.layer) {
    case 0: case 0x2: case 0x8: case 0x10: case 0x40: case 0x2000: case 0x4000: break;
    default: return r.failure = "physical layer outside the list", r;
  }

  in.nvm_reads = 0;
  std::uint16_t list_offset = 0xABCD, data_offset = 0xABCD;
  r.init_status = varn_get_sfp_init_sequence_offsets(&hw, &list_offset, &data_offset);
  switch (r.init_status) {
    case VARN_SUCCESS: {
      if (list_offset == 0 || list_offset >= in.nvm.size()) return r.failure = "list offset outside the EEPROM", r;
      if (in.nvm[list_offset] != data_offset || data_offset == 0 || data_offset == 0xFFFF)
        return r.failure = "data offset not the list's word", r;
      std::uint32_t sequence = hw.phy.sfp_type;
      if (sequence >= 7 && sequence <= 16) sequence = (sequence & 1) != 0 ? 5 : 6;
      if (in.nvm[list_offset - 1u] != sequence) return r.failure = "entry of another kind", r;
      break;
    }
    case VARN_ERR_SFP_NOT_SUPPORTED: case VARN_ERR_SFP_NOT_PRESENT: case VARN_ERR_SFP_NO_INIT_SEQ: case VARN_ERR_PHY:
      if (list_offset != 0xABCD || data_offset != 0xABCD) return r.failure = "a failed walk wrote its outputs", r;
      break;
    default:
      return r.failure = "init-sequence walk answered outside its codes", r;
  }
  if (static_cast<std::size_t>(in.nvm_reads) > in.nvm.size() + 2) return r.failure = "walk read past its list", r;
  return r;
}

}  // namespace varn_module_id_fuzz
