// SFP+ and QSFP+ module identification of the 10G hardware code (see
// varn_module_id.h). The module's EEPROM is outside input: every byte is read
// through the PHY slot and a failed read never leaves a stale value behind.
#include "sdk/oxa/adapters/module3/varn_module_id.h"

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"

namespace {

// Serial-ID EEPROM bytes of an SFP+ module.
constexpr std::uint8_t kIdentifier = 0;
constexpr std::uint8_t kComp10G = 3;
constexpr std::uint8_t kComp1G = 6;
constexpr std::uint8_t kCableTech = 8;
constexpr std::uint8_t kVendorOui = 37;
// Read for active cables only, unlike byte 8, which is read for each SFP+ module.
constexpr std::uint8_t kCableTechnology = 60;
constexpr std::uint8_t kSfpIdentifier = 0x03;
constexpr std::uint8_t k10GSR = 1u << 4;
constexpr std::uint8_t k10GLR = 1u << 5;
constexpr std::uint8_t k10GER = 1u << 7;
constexpr std::uint8_t k1GSX = 1u << 0;
constexpr std::uint8_t k1GLX = 1u << 1;
constexpr std::uint8_t k1GT = 1u << 3;
constexpr std::uint8_t kCablePassive = 1u << 2;
constexpr std::uint8_t kCableActive = 1u << 3;
// Same value as kCablePassive but for a different byte: this one applies to byte 60, the other to
// byte 8.
constexpr std::uint8_t kCableLimiting = 1u << 2;

// ... and of a QSFP+ module.
constexpr std::uint8_t kQsfpIdentifier = 0x0D;
constexpr std::uint8_t kQConnector = 130;
constexpr std::uint8_t kQComp10G40G = 131;
constexpr std::uint8_t kQComp1G = 134;
constexpr std::uint8_t kQCableLength = 146;
constexpr std::uint8_t kQDeviceTech = 147;
constexpr std::uint8_t kQVendorOui = 165;
constexpr std::uint8_t kQActiveCable = 1u << 0;
constexpr std::uint8_t kQCopperCr4 = 1u << 3;
constexpr std::uint8_t kQNoSeparableConnector = 0x23;

// Vendor ids are kept in the upper 24 bits with a zero low byte, the form ReadOui builds. Module
// bytes 00, 40, 76 (hex) become 0x00407600.
constexpr std::uint32_t kOuiPassiveCable = 0x00407600;
constexpr std::uint32_t kOuiModuleB = 0x00176A00;
constexpr std::uint32_t kOuiModuleC = 0x00906500;

constexpr std::uint16_t kAnyModuleAllowed = 1u << 0;   // device-capabilities word
// The adapter's EEPROM word that points to the init-sequence list; it is unrelated to the module's
// own EEPROM.
constexpr std::uint16_t kInitSequencePointer = 0x2B;
constexpr std::uint16_t kListEnd = 0xFFFF;

constexpr const char kForeignWarning[] =
    "%s: WARNING: Vemra (R) Network Connections are quality tested using Vemra (R) Ethernet Optics. Using untested "
    "modules is not supported and may cause unstable operation or damage to the module or the adapter. Vemra "
    "Corporation is not responsible for any harm caused by using untested modules.";

// One module EEPROM byte; the byte is 0 unless the read succeeded.
VARN_STATUS ReadByte(VARN_HW* hw, std::uint8_t offset, std::uint8_t* byte) {
  *byte = 0;
  // A port without a module EEPROM reader gets the same error as a failed read, so callers need no
  // separate null check.
  if (hw->phy.ops.read_i2c_eeprom == nullptr) return VARN_ERR_I2C;
  // The reader fills a local, so a value written by a read that then fails does not reach the
  // caller.
  std::uint8_t value = 0;
  const VARN_STATUS status = hw->phy.ops.read_i2c_eeprom(hw, offset, &value);
  if (status == VARN_SUCCESS) *byte = value;
  return status;
}

// `oui` is written after all three bytes have been read, so it is left untouched on failure.
VARN_STATUS ReadOui(VARN_HW* hw, std::uint8_t first, std::uint32_t* oui) {
  std::uint8_t b[3] = {0, 0, 0};
  for (std::uint8_t i = 0; i < 3; ++i) {
    const VARN_STATUS status = ReadByte(hw, static_cast<std::uint8_t>(first + i), &b[i]);
    if (status != VARN_SUCCESS) return status;
  }
  *oui = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8;
  return VARN_SUCCESS;
}

// The port-0 kind, or the port-1 kind that follows it.
std::uint32_t ForPort(const VARN_HW* hw, std::uint32_t port0_kind) {
  return hw->bus.lan_id == 0 ? port0_kind : port0_kind + 1;
}

void SetLanId(VARN_HW* hw) {
  if (hw->mac.ops.set_lan_id != nullptr) hw->mac.ops.set_lan_id(hw);
}

bool AnyModuleAllowed(VARN_HW* hw) {
  std::uint16_t caps = 0;
  // When the capabilities cannot be read the answer is no, so the stricter vendor check applies.
  if (hw->mac.ops.get_device_caps == nullptr || hw->mac.ops.get_device_caps(hw, &caps) != VARN_SUCCESS) caps = 0;
  return (caps & kAnyModuleAllowed) != 0;
}

// A module that cannot be read counts as absent; an NL board keeps its PHY.
VARN_STATUS SfpUnreadable(VARN_HW* hw) {
  hw->phy.sfp_type = VARN_SFP_NOT_PRESENT;
  if (hw->phy.type != VARN_PHY_NL) {
    hw->phy.id = 0;
    hw->phy.type = VARN_PHY_NOT_IDENTIFIED;
  }
  return VARN_ERR_SFP_NOT_PRESENT;
}

// Unlike the SFP+ form, this one clears the PHY id and type for every PHY type.
VARN_STATUS QsfpUnreadable(VARN_HW* hw) {
  hw->phy.sfp_type = VARN_SFP_NOT_PRESENT;
  hw->phy.id = 0;
  hw->phy.type = VARN_PHY_NOT_IDENTIFIED;
  return VARN_ERR_SFP_NOT_PRESENT;
}

std::uint32_t SfpKind(VARN_HW* hw, std::uint8_t comp10g, std::uint8_t comp1g, std::uint8_t cable) {
  // This MAC type uses kinds without a port, and knows just passive copper, SR and LR.
  if (hw->mac.type == VARN_MAC_SULVEK) {
    if ((cable & kCablePassive) != 0) return VARN_SFP_DA_CU;
    if ((comp10g & k10GSR) != 0) return VARN_SFP_SR;
    if ((comp10g & k10GLR) != 0) return VARN_SFP_LR;
    return VARN_SFP_UNKNOWN;
  }
  // The order decides. Cable bits come before optics, and 10G before 1G, so a module with both the
  // SR and the SX bit is classed as SR/LR; its 1G side is recorded in dual_speed_module instead.
  if ((cable & kCablePassive) != 0) return ForPort(hw, VARN_SFP_DA_CU_CORE0);
  if ((cable & kCableActive) != 0) {
    // Only a limiting active cable is supported; an unreadable byte 60 says
    // nothing, so it counts as 0.
    std::uint8_t technology = 0;
    (void)ReadByte(hw, kCableTechnology, &technology);
    // An active cable that is not limiting becomes VARN_SFP_UNKNOWN. Identification still accepts
    // it as a cable, and the init-sequence lookup is what refuses it later.
    return (technology & kCableLimiting) != 0 ? ForPort(hw, VARN_SFP_DA_ACT_LMT_CORE0) : VARN_SFP_UNKNOWN;
  }
  if ((comp10g & (k10GSR | k10GLR)) != 0) return ForPort(hw, VARN_SFP_SRLR_CORE0);
  if ((comp10g & k10GER) != 0) return ForPort(hw, VARN_SFP_ER_CORE0);
  if ((comp1g & k1GT) != 0) return ForPort(hw, VARN_SFP_1G_CU_CORE0);
  if ((comp1g & k1GSX) != 0) return ForPort(hw, VARN_SFP_1G_SX_CORE0);
  if ((comp1g & k1GLX) != 0) return ForPort(hw, VARN_SFP_1G_LX_CORE0);
  return VARN_SFP_UNKNOWN;
}

bool OneGigModule(std::uint32_t sfp_type) {
  // Depends on the order of the kind values. The range ends at the port-1 ER kind, so 10G ER
  // modules pass this test as well.
  return sfp_type >= VARN_SFP_1G_CU_CORE0 && sfp_type <= VARN_SFP_ER_CORE0 + 1;
}

}  // namespace

VARN_STATUS varn_identify_module_generic(VARN_HW* hw) {
  varn_entering("varn_identify_module_generic");
  // Media that take no pluggable module report "not present" here, and the stored kind is reset to
  // match.
  switch (varn_get_media_type(hw)) {
    case VARN_MEDIA_FIBER:
      return varn_identify_sfp_module_generic(hw);
    case VARN_MEDIA_QSFP_FIBER:
      return varn_identify_qsfp_module_generic(hw);
    default:
      hw->phy.sfp_type = VARN_SFP_NOT_PRESENT;
      return VARN_ERR_SFP_NOT_PRESENT;
  }
}

VARN_STATUS varn_identify_sfp_module_generic(VARN_HW* hw) {
  varn_entering("varn_identify_sfp_module_generic");
  // The former kind is kept to detect a swapped module, because the field is overwritten below.
  const std::uint32_t stored_sfp_type = hw->phy.sfp_type;
  if (varn_get_media_type(hw) != VARN_MEDIA_FIBER) {
    hw->phy.sfp_type = VARN_SFP_NOT_PRESENT;
    return VARN_ERR_SFP_NOT_PRESENT;
  }
  SetLanId(hw);

  std::uint8_t identifier = 0, comp1g = 0, comp10g = 0, cable = 0;
  if (ReadByte(hw, kIdentifier, &identifier) != VARN_SUCCESS) return SfpUnreadable(hw);
  // A module that answers with another identifier is present but unsupported. That is a different
  // error from an unreadable one, and sfp_type keeps its former value.
  if (identifier != kSfpIdentifier) {
    hw->phy.type = VARN_PHY_SFP_UNSUPPORTED;
    return VARN_ERR_SFP_NOT_SUPPORTED;
  }
  if (ReadByte(hw, kComp1G, &comp1g) != VARN_SUCCESS || ReadByte(hw, kComp10G, &comp10g) != VARN_SUCCESS ||
      ReadByte(hw, kCableTech, &cable) != VARN_SUCCESS) {
    return SfpUnreadable(hw);
  }

  hw->phy.sfp_type = SfpKind(hw, comp10g, comp1g, cable);
  // The flag is set here but not cleared, so a change stays visible until other code takes note of
  // it.
  if (hw->phy.sfp_type != stored_sfp_type) hw->phy.module_changed = true;
  // Both speeds must use the same kind of optics. Bytes 0x01 (SX) and 0x10 (SR) make a dual-speed
  // module; 0x01 with 0x20 (LR) do not.
  hw->phy.dual_speed_module =
      ((comp1g & k1GSX) != 0 && (comp10g & k10GSR) != 0) || ((comp1g & k1GLX) != 0 && (comp10g & k10GLR) != 0);

  const bool cable_passive = (cable & kCablePassive) != 0, cable_active = (cable & kCableActive) != 0;
  // An NL board keeps its PHY type and id, so the vendor bytes are not read for it. Its module
  // kind and speed fields were still updated above.
  if (hw->phy.type != VARN_PHY_NL) {
    hw->phy.id = identifier;
    std::uint32_t oui = 0;
    // A failure this late also turns the module into "not present" and discards the kind found
    // above.
    if (ReadOui(hw, kVendorOui, &oui) != VARN_SUCCESS) return SfpUnreadable(hw);
    if (oui == kOuiModuleB) {
      hw->phy.type = VARN_PHY_SFP_OUI_B;
    } else if (oui == VARN_MAKER_MODULE_OUI) {
      hw->phy.type = VARN_PHY_SFP_MAKER;
    } else if (oui == kOuiPassiveCable) {
      if (cable_passive) hw->phy.type = VARN_PHY_SFP_PASSIVE_OUI_A;
    } else if (oui == kOuiModuleC) {
      hw->phy.type = cable_active ? VARN_PHY_SFP_OUI_C_ACTIVE : VARN_PHY_SFP_OUI_C;
    } else {
      // For an unlisted vendor the cable bits choose the type, passive first.
      // varn_get_supported_phy_sfp_layer_generic later picks the physical layer from it.
      hw->phy.type = cable_passive  ? VARN_PHY_SFP_PASSIVE_UNKNOWN
                     : cable_active ? VARN_PHY_SFP_ACTIVE_UNKNOWN
                                    : VARN_PHY_SFP_UNKNOWN;
    }
  }

  // From here on each test can accept the module, and the first match wins. Cables pass whatever
  // their vendor; optics need a lenient MAC type or adapter, a kind in the OneGigModule range, the
  // maker's id or the override.
  if (cable_passive || cable_active) return VARN_SUCCESS;
  if (hw->mac.type == VARN_MAC_SULVEK) return VARN_SUCCESS;
  if (AnyModuleAllowed(hw)) return VARN_SUCCESS;
  if (OneGigModule(hw->phy.sfp_type)) return VARN_SUCCESS;
  if (hw->phy.type == VARN_PHY_SFP_MAKER) return VARN_SUCCESS;
  // The override accepts the module but logs a warning. The PHY type stays the one found from the
  // vendor id.
  if (hw->accept_foreign_modules) {
    varn_debug(kForeignWarning, "varn_identify_sfp_module_generic");
    return VARN_SUCCESS;
  }
  varn_debug("%s: SFP+ module not supported", "varn_identify_sfp_module_generic");
  // Only the PHY type is marked. sfp_type keeps the detected kind, so a second look at the same
  // module does not count as a change.
  hw->phy.type = VARN_PHY_SFP_UNSUPPORTED;
  return VARN_ERR_SFP_NOT_SUPPORTED;
}

VARN_STATUS varn_identify_qsfp_module_generic(VARN_HW* hw) {
  varn_entering("varn_identify_qsfp_module_generic");
  const std::uint32_t stored_sfp_type = hw->phy.sfp_type;
  if (varn_get_media_type(hw) != VARN_MEDIA_QSFP_FIBER) {
    hw->phy.sfp_type = VARN_SFP_NOT_PRESENT;
    return VARN_ERR_SFP_NOT_PRESENT;
  }
  SetLanId(hw);

  std::uint8_t identifier = 0, comp = 0, comp1g = 0;
  if (ReadByte(hw, kIdentifier, &identifier) != VARN_SUCCESS) return QsfpUnreadable(hw);
  if (identifier != kQsfpIdentifier) {
    hw->phy.type = VARN_PHY_SFP_UNSUPPORTED;
    return VARN_ERR_SFP_NOT_SUPPORTED;
  }
  hw->phy.id = identifier;
  if (ReadByte(hw, kQComp10G40G, &comp) != VARN_SUCCESS || ReadByte(hw, kQComp1G, &comp1g) != VARN_SUCCESS) {
    return QsfpUnreadable(hw);
  }

  bool optical = false;
  // Copper is tested first and needs no vendor check. SR and LR share the bit positions of the
  // SFP+ byte, so the same constants serve here.
  if ((comp & kQCopperCr4) != 0) {
    hw->phy.type = VARN_PHY_QSFP_PASSIVE;
    hw->phy.sfp_type = ForPort(hw, VARN_SFP_DA_CU_CORE0);
  } else if ((comp & (k10GSR | k10GLR)) != 0) {
    hw->phy.sfp_type = ForPort(hw, VARN_SFP_SRLR_CORE0);
    optical = true;
  } else {
    bool active = (comp & kQActiveCable) != 0;
    if (!active) {
      // A cable without a separable connector, of some length, with a copper
      // transmitter is active too. Unreadable bytes count as 0.
      std::uint8_t connector = 0, length = 0, technology = 0;
      (void)ReadByte(hw, kQConnector, &connector);
      (void)ReadByte(hw, kQCableLength, &length);
      (void)ReadByte(hw, kQDeviceTech, &technology);
      // All three must hold. A failed read of the connector or length byte leaves 0 and so rejects
      // the module, while a failed technology read leaves 0 and passes its part. With connector
      // 0x23 and length 3, technology 0x08 passes and 0xA0 does not.
      active = connector == kQNoSeparableConnector && length != 0 && (technology >> 4) == 0;
    }
    if (!active) {
      hw->phy.type = VARN_PHY_SFP_UNSUPPORTED;
      return VARN_ERR_SFP_NOT_SUPPORTED;
    }
    hw->phy.type = VARN_PHY_QSFP_ACTIVE;
    hw->phy.sfp_type = ForPort(hw, VARN_SFP_DA_ACT_LMT_CORE0);
  }

  // This comes before the vendor check, so a new optical module that is refused below is still
  // reported as a change.
  if (hw->phy.sfp_type != stored_sfp_type) hw->phy.module_changed = true;
  hw->phy.dual_speed_module =
      ((comp1g & k1GSX) != 0 && (comp & k10GSR) != 0) || ((comp1g & k1GLX) != 0 && (comp & k10GLR) != 0);
  // Passive and active cables are finished here; their PHY type was set above, and the vendor
  // bytes are read for optics alone.
  if (!optical) return VARN_SUCCESS;

  std::uint32_t oui = 0;
  if (ReadOui(hw, kQVendorOui, &oui) != VARN_SUCCESS) return QsfpUnreadable(hw);
  hw->phy.type = oui == VARN_MAKER_MODULE_OUI ? VARN_PHY_QSFP_MAKER : VARN_PHY_QSFP_UNKNOWN;
  // The SFP+ path also lets the OneGigModule kinds through; a QSFP+ module has no such exception.
  if (AnyModuleAllowed(hw) || hw->phy.type == VARN_PHY_QSFP_MAKER) return VARN_SUCCESS;
  if (hw->accept_foreign_modules) {
    varn_debug(kForeignWarning, "varn_identify_qsfp_module_generic");
    return VARN_SUCCESS;
  }
  varn_debug("%s: QSFP module not supported", "varn_identify_qsfp_module_generic");
  hw->phy.type = VARN_PHY_SFP_UNSUPPORTED;
  return VARN_ERR_SFP_NOT_SUPPORTED;
}

std::uint64_t varn_get_supported_phy_sfp_layer_generic(VARN_HW* hw) {
  varn_entering("varn_get_supported_phy_sfp_layer_generic");
  // The status is dropped because the answer is taken from what the call leaves in the record. An
  // absent module shows as sfp_type, a refused one as a PHY type that reaches the default case.
  if (hw->phy.ops.identify_sfp != nullptr) (void)hw->phy.ops.identify_sfp(hw);
  if (hw->phy.sfp_type == VARN_SFP_NOT_PRESENT) return 0;
  std::uint8_t comp10g = 0, comp1g = 0, comp = 0;
  // Cables are decided by the PHY type alone. Optics have their compliance bytes read again, and a
  // failed read leaves 0, which ends in "no layer". One layer is returned even for a dual-speed
  // module, the 10G one first.
  switch (hw->phy.type) {
    case VARN_PHY_SFP_PASSIVE_OUI_A:
    case VARN_PHY_SFP_PASSIVE_UNKNOWN:
    case VARN_PHY_QSFP_PASSIVE:
      return VARN_PHYSICAL_LAYER_SFP_PLUS_CU;
    case VARN_PHY_SFP_ACTIVE_UNKNOWN:
    case VARN_PHY_SFP_OUI_C_ACTIVE:
    case VARN_PHY_QSFP_ACTIVE:
      return VARN_PHYSICAL_LAYER_SFP_ACTIVE_DA;
    case VARN_PHY_QSFP_MAKER:
    case VARN_PHY_QSFP_UNKNOWN:
      (void)ReadByte(hw, kQComp10G40G, &comp);
      if ((comp & k10GSR) != 0) return VARN_PHYSICAL_LAYER_10GBASE_SR;
      if ((comp & k10GLR) != 0) return VARN_PHYSICAL_LAYER_10GBASE_LR;
      return 0;
    case VARN_PHY_SFP_OUI_B:
    case VARN_PHY_SFP_OUI_C:
    case VARN_PHY_SFP_UNKNOWN:
    case VARN_PHY_SFP_MAKER:
      (void)ReadByte(hw, kComp1G, &comp1g);
      (void)ReadByte(hw, kComp10G, &comp10g);
      if ((comp10g & k10GSR) != 0) return VARN_PHYSICAL_LAYER_10GBASE_SR;
      if ((comp10g & k10GLR) != 0) return VARN_PHYSICAL_LAYER_10GBASE_LR;
      if ((comp1g & k1GT) != 0) return VARN_PHYSICAL_LAYER_1000BASE_T;
      if ((comp1g & k1GSX) != 0) return VARN_PHYSICAL_LAYER_1000BASE_SX;
      return 0;
    default:
      return 0;
  }
}

VARN_STATUS varn_get_sfp_init_sequence_offsets(VARN_HW* hw, std::uint16_t* list_offset, std::uint16_t* data_offset) {
  static constexpr char kName[] = "varn_get_sfp_init_sequence_offsets";
  // The outputs are written just before the successful return, so they are unchanged after any
  // error.
  if (list_offset == nullptr || data_offset == nullptr) return VARN_ERR_PARAM;
  const std::uint32_t sfp_type = hw->phy.sfp_type;
  if (sfp_type == VARN_SFP_UNKNOWN) return VARN_ERR_SFP_NOT_SUPPORTED;
  if (sfp_type == VARN_SFP_NOT_PRESENT) return VARN_ERR_SFP_NOT_PRESENT;
  // This adapter takes no direct-attach copper, so the kind is refused before the EEPROM list is
  // searched.
  if (hw->device_id == VARN_DEV_ID_SULVEK_FIBER_NO_DA && sfp_type == VARN_SFP_DA_CU) return VARN_ERR_SFP_NOT_SUPPORTED;

  // Kinds that share the port's SR/LR sequence.
  std::uint32_t sequence = sfp_type;
  // Within this range an odd kind belongs to port 0 and an even one to port 1, so the parity picks
  // the SR/LR entry of the same port. Other kinds are looked up under their own value.
  if (sfp_type >= VARN_SFP_DA_ACT_LMT_CORE0 && sfp_type <= VARN_SFP_ER_CORE0 + 1)
    sequence = (sfp_type & 1) != 0 ? VARN_SFP_SRLR_CORE0 : VARN_SFP_SRLR_CORE0 + 1;

  std::uint16_t pointer = 0;
  if (varn_read_eeprom(hw, kInitSequencePointer, &pointer) != VARN_SUCCESS) {
    varn_debug("%s: eeprom read at offset %d failed", kName, static_cast<int>(kInitSequencePointer));
    return VARN_ERR_SFP_NO_INIT_SEQ;
  }
  // 0 and 0xFFFF both mean that the adapter's EEPROM has no list, which is a different error from
  // a list without this module.
  if (pointer == 0 || pointer == 0xFFFF) return VARN_ERR_SFP_NO_INIT_SEQ;

  // The list is outside input: the walk ends at the end marker, at a failed
  // read or at the end of the 16-bit word space, never wrapping around.
  for (std::uint32_t offset = std::uint32_t{pointer} + 1;; offset += 2) {
    // The word at `pointer` is skipped and pairs of kind and data offset follow. With pointer
    // 0x0100 the first kind is at 0x0101, its data offset at 0x0102 and the next kind at 0x0103.
    std::uint16_t id = 0;
    // The offset is held in 32 bits so that running past the end can be seen: after 0xFFFF the
    // next step is 0x10001, which is refused here instead of becoming 0x0001.
    if (offset > 0xFFFF || varn_read_eeprom(hw, static_cast<std::uint16_t>(offset), &id) != VARN_SUCCESS) {
      varn_debug("%s: eeprom read at offset %d failed", kName, static_cast<int>(offset));
      return VARN_ERR_PHY;
    }
    if (id == kListEnd) {
      varn_debug("%s: No matching SFP+ module found", kName);
      return VARN_ERR_SFP_NOT_SUPPORTED;
    }
    // The data word of an entry for another kind is not read, so its content cannot end the
    // search.
    if (id != sequence) continue;
    const std::uint32_t data_at = offset + 1;
    std::uint16_t data = 0;
    // Checked apart from the kind, because a kind in the last word, 0xFFFF, would have its data
    // word at 0x10000.
    if (data_at > 0xFFFF || varn_read_eeprom(hw, static_cast<std::uint16_t>(data_at), &data) != VARN_SUCCESS) {
      varn_debug("%s: eeprom read at offset %d failed", kName, static_cast<int>(data_at));
      return VARN_ERR_PHY;
    }
    // The kind is listed but has no sequence behind it, so the search stops here and does not look
    // for a second entry.
    if (data == 0 || data == 0xFFFF) {
      varn_debug("%s: SFP+ module not supported", kName);
      return VARN_ERR_SFP_NOT_SUPPORTED;
    }
    *list_offset = static_cast<std::uint16_t>(data_at);
    *data_offset = data;
    // list_offset is the place of the data word that follows the kind, not of the kind itself;
    // data_offset is the content of that word.
    return VARN_SUCCESS;
  }
}
