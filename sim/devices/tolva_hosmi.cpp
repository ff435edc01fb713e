/*
 * Gives the Hosmi family of the simulated 1G controller its own register behaviour. The parser
 * fills the configuration, BuildHosmiRegions binds handlers to register offsets by MAC type, and
 * HosmiPowerUp loads the starting values those handlers work from. Several handlers wrap the
 * model's general ones and add or strip a few bits for device reset, MDIO wiring or EEPROM errors.
 * The software I2C register is different: each write is compared with the previous pin levels, and
 * the clock and data edges drive a state machine that plays a thermal sensor. Its state lives in
 * i2c_pins_ between writes.
 */
#include "sim/devices/tolva_hosmi.h"

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sim/clock.h"
#include "sim/devices/tolva_model.h"

namespace sim {

namespace {

constexpr std::uint32_t kTolvaHosmiCtrl = 0x0000;
constexpr std::uint32_t kTolvaHosmiStatus = 0x0008;
constexpr std::uint32_t kEecd = 0x0010;
constexpr std::uint32_t kMdic = 0x0020;
constexpr std::uint32_t kMdicnfg = 0x0E04;
constexpr std::uint32_t kMngCfgStatus = 0x1010;
constexpr std::uint32_t kI2cPins = 0x102C;
constexpr std::uint32_t kPcsConfig = 0x4200;
constexpr std::uint32_t kPcsLstat = 0x420C;
constexpr std::uint32_t kVftaFirst = 0x5600;
constexpr std::uint32_t kVftaLast = 0x57FC;
constexpr std::uint32_t kThermalStatus = 0x8100;
constexpr std::uint32_t kThermalLow = 0x8104;
constexpr std::uint32_t kThermalHigh = 0x810C;

constexpr std::uint32_t kCtrlDeviceReset = 1u << 29;
constexpr std::uint32_t kStatusDeviceResetDone = 1u << 20;
constexpr std::uint32_t kMdioWired = 1u << 31;
constexpr std::uint32_t kCfgDoneFirstBit = 18;
constexpr std::uint32_t kPcsPowered = 1u << 3;
// PCS link status: link, 1000 Mb/s, full duplex, synchronised (bit 4).
constexpr std::uint32_t kPcsLinkUp1000Full = 0x1 | 0x4 | 0x8 | 0x10;

// Pins of the software I2C register.
constexpr std::uint32_t kSclOut = 1u << 9;
constexpr std::uint32_t kSdaOut = 1u << 10;
constexpr std::uint32_t kSdaRelease = 1u << 11;
constexpr std::uint32_t kSdaIn = 1u << 12;
constexpr std::uint32_t kSclIn = 1u << 14;
// Only these bits of a write are kept; the two input bits, 12 and 14, are worked out on each read.
constexpr std::uint32_t kPinsDriven = 0x2F00;  // bits 8-11 and 13
// This is the address byte as sent on the bus, with bit 0 left for the direction: 0xF8 starts a
// write and 0xF9 a read.
constexpr std::uint8_t kSensorAddress = 0xF8;

// EECD NVM bit-bang error bits.
constexpr std::uint32_t kLottuError = 1u << 15;
constexpr std::uint32_t kFennetErrors = 7u << 15;
constexpr std::uint32_t kFennetErrorClear = 1u << 18;

// Gives the value for bits 22 and 23 of the extended control register. Device IDs not listed get
// 0.
std::uint32_t LinkModeOf(std::uint16_t device_id) {
  switch (device_id) {
    case OMBEL_DEV_ID_HOSMI_SERDES:
    case OMBEL_DEV_ID_HOSMI_SERDES_QUAD:
    case OMBEL_DEV_ID_HOSMI_BACKPLANE:
    case OMBEL_DEV_ID_JARNEL_SERDES:
    case OMBEL_DEV_ID_LOTTU_SERDES:
    case OMBEL_DEV_ID_FENNET_SERDES:
    case OMBEL_DEV_ID_GASPO_BACKPLANE:
    case OMBEL_DEV_ID_GASPO_BACKPLANE_2_5G:
      return 1;
    case OMBEL_DEV_ID_HOSMI_SGMII:
    case OMBEL_DEV_ID_HOSMI_SGMII_B:
    case OMBEL_DEV_ID_HOSMI_SGMII_C:
    case OMBEL_DEV_ID_HOSMI_EXT_PHY:
    case OMBEL_DEV_ID_HOSMI_EXT_PHY_B:
    case OMBEL_DEV_ID_JARNEL_SGMII:
    case OMBEL_DEV_ID_LOTTU_SGMII:
    case OMBEL_DEV_ID_FENNET_SGMII:
    case OMBEL_DEV_ID_GASPO_SGMII:
      return 2;
    case OMBEL_DEV_ID_HOSMI_FIBER:
    case OMBEL_DEV_ID_JARNEL_FIBER:
    case OMBEL_DEV_ID_LOTTU_FIBER:
    case OMBEL_DEV_ID_FENNET_FIBER:
    case OMBEL_DEV_ID_GASPO_SFP:
      return 3;
    default:
      return 0;
  }
}

bool ErrorBitsRow(std::int32_t type) { return type >= 30 && type <= 32; }
bool FilterRow(std::int32_t type) { return type == 31 || type == 32; }

}  // namespace

void ParseTolvaHosmi(const Fields& f, TolvaModelConfig& c) {
  f.Allow({"link_mode", "sgmii_mdio", "sgmii_mdio_address", "cfg_done_ns", "cfg_done", "pcs_partner",
           "eecd_errors", "vfta_drop_single", "sfp", "thermal_sensor", "clock_stretch_ns", "internal_temperature"});
  TolvaHosmiConfig& h = c.hosmi;
  // The field is set only when the description names it. A negative value makes HosmiPowerUp
  // derive the mode from the device ID.
  if (f.Has("link_mode")) h.link_mode = static_cast<int>(f.Unsigned("link_mode", 0, 3));
  h.sgmii_mdio = f.Boolean("sgmii_mdio", false);
  h.sgmii_mdio_address = static_cast<std::uint8_t>(f.Unsigned("sgmii_mdio_address", 1, 31));
  h.cfg_done_ns = f.Unsigned("cfg_done_ns", h.cfg_done_ns);
  const std::string done = f.Text("cfg_done", "normal");
  if (done != "normal" && done != "never") throw DescriptionError(f.PathOf("cfg_done"), "expected normal or never");
  h.cfg_done_never = done == "never";
  h.pcs_partner = f.Boolean("pcs_partner", true);
  // The upper limit 0x38000 is bits 15 to 17, the same bits as kFennetErrors.
  h.eecd_errors = static_cast<std::uint32_t>(f.Unsigned("eecd_errors", 0, 0x38000));
  h.vfta_drop_single = f.Boolean("vfta_drop_single", false);
  if (f.Has("sfp")) {
    Fields s(f.Raw("sfp"), f.PathOf("sfp"));
    s.Allow({"identifier", "compliance"});
    // Module bytes that are already present are kept, and only bytes 0 and 6 are replaced.
    // Otherwise a 512-byte image filled with 0xFF is made first.
    if (c.module_bytes.empty()) c.module_bytes.assign(512, 0xFF);
    c.module_bytes[0] = static_cast<std::uint8_t>(s.RequiredUnsigned("identifier", 0xFF));
    c.module_bytes[6] = static_cast<std::uint8_t>(s.Unsigned("compliance", 0, 0xFF));
  }
  h.thermal_sensor = f.Boolean("thermal_sensor", false);
  h.clock_stretch_ns = f.Unsigned("clock_stretch_ns", 0);
  h.internal_temperature = static_cast<std::uint16_t>(f.Unsigned("internal_temperature", 40, 0x1FF));
}

// ---- regions and power-up ----

void TolvaModel::BuildHosmiRegions() {
  const std::int32_t type = mac_type_;
  if (!TolvaIsHosmiFamily(type)) return;
  AddRegion(kTolvaHosmiCtrl, kTolvaHosmiCtrl, "CTRL", &TolvaModel::ReadCtrl, &TolvaModel::WriteCtrlHosmi);
  AddRegion(kTolvaHosmiStatus, kTolvaHosmiStatus, "STATUS", &TolvaModel::ReadStatusHosmi,
            &TolvaModel::WriteStatusHosmi);
  // Up to type 29 the MDIO wiring is reported in MDIC itself, which needs a read handler of its
  // own. Later types carry it in the register at 0x0E04.
  if (type <= 29) AddRegion(kMdic, kMdic, "MDIC", &TolvaModel::ReadMdicHosmi, &TolvaModel::WriteMdic);
  AddRegion(kMngCfgStatus, kMngCfgStatus, "MNG_CFG_STATUS", &TolvaModel::ReadHosmiCfgDone,
            &TolvaModel::WriteIgnored);
  AddRegion(kI2cPins, kI2cPins, "I2C_BITBANG_CTRL", &TolvaModel::ReadI2cPins, &TolvaModel::WriteI2cPins);
  AddRegion(kPcsLstat, kPcsLstat, "PCS_LSTAT", &TolvaModel::ReadPcsLstat, &TolvaModel::WriteIgnored);
  if (ErrorBitsRow(type)) AddRegion(kEecd, kEecd, "EECD", &TolvaModel::ReadEecdHosmi, &TolvaModel::WriteEecdHosmi);
  if (FilterRow(type))
    AddRegion(kVftaFirst, kVftaLast, "VFTA", &TolvaModel::ReadPlain, &TolvaModel::WriteVftaHosmi);
}

void TolvaModel::HosmiPowerUp() {
  if (!TolvaIsHosmiFamily(mac_type_)) return;
  const TolvaHosmiConfig& h = config_.hosmi;
  const std::uint32_t mode = h.link_mode >= 0 ? static_cast<std::uint32_t>(h.link_mode) : LinkModeOf(config_.device_id);
  ctrl_ext_ = (ctrl_ext_ & ~0xC00000u) | mode << 22;
  // Bit 31 marks the MDIO as wired and the PHY address goes to bits 21 to 25; address 1 gives
  // 0x80200000. Without the knob the whole field is 0.
  const std::uint32_t wiring = h.sgmii_mdio ? kMdioWired | static_cast<std::uint32_t>(h.sgmii_mdio_address & 0x1F) << 21 : 0;
  if (mac_type_ <= 29)
    mdic_ |= wiring;
  else
    regs_[kMdicnfg] = wiring;
  // "never" is a point in time the clock does not reach, so the read handler needs no special
  // case.
  cfg_done_at_ns_ = h.cfg_done_never ? ~0ull : now_ns() + h.cfg_done_ns;
  regs_[kPcsConfig] = kPcsPowered;
  regs_[kThermalStatus] = h.internal_temperature;
  regs_[kThermalHigh] = h.internal_high_threshold;
  regs_[kThermalLow] = h.internal_low_threshold;
  // The error bits are sticky: only power-on sets them from the knob.
  if (!hosmi_started_) eecd_errors_ = h.eecd_errors;
  hosmi_started_ = true;
  // With all pins at 0 the master holds both lines low. The sensor lets go of the data line and
  // waits for a start; its registers and pointer are left as they were.
  i2c_pins_.pins = 0;
  i2c_pins_.slave_sda = true;
  i2c_pins_.state = TolvaI2cPins::State::kIdle;
  i2c_pins_.stretch_until_ns = 0;
}

void TolvaModel::SetDeviceResetDone(bool done) {
  const TolvaModelLock lock(machine_, mutex_);
  device_reset_done_ = done;
}

unsigned TolvaModel::device_resets() const {
  const TolvaModelLock lock(machine_, mutex_);
  return device_resets_;
}

void TolvaModel::SetEecdErrors(std::uint32_t bits) {
  const TolvaModelLock lock(machine_, mutex_);
  // Replaces all the error bits at once, so 0 clears them.
  eecd_errors_ = bits;
}

// ---- CTRL, STATUS, MDIC, MNG_CFG_STATUS, PCS ----

void TolvaModel::WriteCtrlHosmi(std::uint32_t offset, std::uint32_t value) {
  if ((value & kCtrlDeviceReset) != 0) {
    // The whole device resets; the software acknowledges it through STATUS.
    ++device_resets_;
    // The reset takes the place of the normal write: the other bits in the value are dropped. The
    // done flag is set after GlobalReset, so nothing the reset does can clear it again.
    GlobalReset();
    device_reset_done_ = true;
    return;
  }
  WriteCtrl(offset, value);
}

std::uint32_t TolvaModel::ReadStatusHosmi(std::uint32_t offset) {
  return ReadStatus(offset) | (device_reset_done_ ? kStatusDeviceResetDone : 0u) | SerdesLoopbackStatus();
}

void TolvaModel::WriteStatusHosmi(std::uint32_t /*offset*/, std::uint32_t value) {
  // Writing 1 to bit 20 acknowledges the reset. The other bits of the write have no effect.
  if ((value & kStatusDeviceResetDone) != 0) device_reset_done_ = false;
}

std::uint32_t TolvaModel::ReadMdicHosmi(std::uint32_t offset) {
  const std::uint32_t v = ReadMdic(offset);
  // Bit 31 is forced both ways, so it follows the configuration whatever software wrote there.
  return config_.hosmi.sgmii_mdio ? v | kMdioWired : v & ~kMdioWired;
}

std::uint32_t TolvaModel::ReadHosmiCfgDone(std::uint32_t offset) {
  std::uint32_t v = ReadPlain(offset);
  // Each LAN function has its own done bit, 18 to 21; function 2 sets bit 20. The bit appears once
  // the simulated time reaches the limit, with no event needed.
  if (now_ns() >= cfg_done_at_ns_) v |= 1u << (kCfgDoneFirstBit + (config_.lan_function & 3));
  return v;
}

std::uint32_t TolvaModel::ReadPcsLstat(std::uint32_t /*offset*/) {
  const bool powered = (ReadPlain(kPcsConfig) & kPcsPowered) != 0;
  // A normal link needs both the powered bit and a partner. The loopback bits are added on their
  // own and do not depend on either.
  return (powered && config_.hosmi.pcs_partner ? kPcsLinkUp1000Full : 0) | SerdesLoopbackPcsStatus();
}

// ---- EECD error bits and the VLAN filter ----

std::uint32_t TolvaModel::ReadEecdHosmi(std::uint32_t offset) { return ReadEecd(offset) | eecd_errors_; }

void TolvaModel::WriteEecdHosmi(std::uint32_t offset, std::uint32_t value) {
  // Type 30 clears its single error bit by writing 1 to it, while types 31 and 32 clear all three
  // by writing 1 to bit 18. Other writes leave the errors in place.
  if (mac_type_ == 30) {
    if ((value & kLottuError) != 0) eecd_errors_ &= ~kLottuError;
  } else if ((value & kFennetErrorClear) != 0) {
    eecd_errors_ &= ~kFennetErrors;
  }
  // The full value is passed on even when it cleared errors, so the other EECD bits still take
  // effect.
  WriteEecd(offset, value);
}

void TolvaModel::WriteVftaHosmi(std::uint32_t offset, std::uint32_t value) {
  if (!config_.hosmi.vfta_drop_single) {
    WritePlain(offset, value);
    return;
  }
  // Only a write that repeats the one before it lands.
  const bool repeat = last_vfta_valid_ && last_vfta_offset_ == offset && last_vfta_value_ == value;
  // Each write is remembered, including the dropped ones. Writing 5 twice to 0x5600 makes the
  // second land, but a filter write to another offset in between starts the count again.
  last_vfta_valid_ = true;
  last_vfta_offset_ = offset;
  last_vfta_value_ = value;
  if (repeat) WritePlain(offset, value);
}

// ---- software I2C bus ----

namespace {

// The master leaves the data line high when it releases it or drives a 1. The line itself is high
// only if the sensor's slave_sda is high as well, so either side can pull it low.
bool MasterSda(std::uint32_t pins) { return (pins & kSdaRelease) != 0 || (pins & kSdaOut) != 0; }

}  // namespace

std::uint32_t TolvaModel::ReadI2cPins(std::uint32_t /*offset*/) {
  const TolvaI2cPins& p = i2c_pins_;
  std::uint32_t v = p.pins;
  if (MasterSda(p.pins) && p.slave_sda) v |= kSdaIn;
  // While the clock is being stretched the line reads low although software drives it high. Only
  // this read shows the stretch; WriteI2cPins handles edges without waiting for it.
  if ((p.pins & kSclOut) != 0 && now_ns() >= p.stretch_until_ns) v |= kSclIn;
  return v;
}

void TolvaModel::WriteI2cPins(std::uint32_t /*offset*/, std::uint32_t value) {
  using State = TolvaI2cPins::State;
  using Purpose = TolvaI2cPins::Purpose;
  TolvaI2cPins& p = i2c_pins_;
  const bool old_scl = (p.pins & kSclOut) != 0;
  // Both levels are taken with the same slave_sda, so a difference between old_sda and sda comes
  // from the master alone.
  const bool old_sda = MasterSda(p.pins) && p.slave_sda;
  p.pins = value & kPinsDriven;
  const bool scl = (p.pins & kSclOut) != 0;
  const bool sda = MasterSda(p.pins) && p.slave_sda;
  const bool sensor = config_.hosmi.thermal_sensor;

  // With the clock high before and after, a change on the data line is a start when it falls and a
  // stop when it rises. Data changes while the clock is low only update the pins.
  if (old_scl && scl && old_sda != sda) {
    if (!sda) {
      // Start (or repeated start): an address byte follows.
      p.state = State::kReceive;
      p.purpose = Purpose::kAddress;
      p.bits = 0;
      p.shift = 0;
    } else {
      p.state = State::kIdle;  // stop
    }
    // The sensor lets go of the line at a start or a stop, so a transfer broken off halfway can't
    // leave it held low.
    p.slave_sda = true;
    return;
  }
  if (!old_scl && scl) {
    // Rising clock edge: a bit is sampled.
    switch (p.state) {
      case State::kReceive:
        // Bits arrive most significant first; after eight rising edges the shift register holds
        // the whole byte.
        p.shift = static_cast<std::uint8_t>(p.shift << 1 | (sda ? 1 : 0));
        ++p.bits;
        break;
      case State::kAck:
        if (config_.hosmi.clock_stretch_ns != 0) p.stretch_until_ns = now_ns() + config_.hosmi.clock_stretch_ns;
        break;
      case State::kSend:
        ++p.bits;
        break;
      case State::kMasterAck:
        p.send_next = !sda;  // acknowledged: another byte follows
        // A high data line means the master wants no more bytes. The sensor stays out until the
        // next start, and the pointer remains on the byte just sent.
        if (sda) p.state = State::kIgnore;
        break;
      default:
        break;
    }
    return;
  }
  if (old_scl && !scl) {
    // Falling clock edge: the sensor drives its next bit.
    switch (p.state) {
      case State::kReceive:
        // The falling edge right after a start also gets here, with no bits counted yet, so
        // nothing happens until eight have been sampled.
        if (p.bits < 8) break;
        if (p.purpose == Purpose::kAddress) {
          // Without a sensor, or for another address, the data line stays released and the master
          // sees no acknowledge. Everything up to the next start or stop is ignored.
          if (!sensor || (p.shift & 0xFE) != kSensorAddress) {
            p.state = State::kIgnore;
            break;
          }
          ++p.transactions;
          // Bit 0 of the address byte chooses the direction: a read goes straight to sending from
          // the current pointer, a write takes the next byte as the pointer.
          p.send_next = (p.shift & 1) != 0;
          p.purpose = Purpose::kPointer;
        } else if (p.purpose == Purpose::kPointer) {
          // The pointer outlives a repeated start, so software can write it, start again with 0xF9
          // and read from there.
          p.pointer = p.shift;
          p.send_next = false;
          p.purpose = Purpose::kData;
        } else {
          p.sensor[p.pointer] = p.shift;
          // Written bytes go to consecutive registers; the 8-bit pointer wraps from 0xFF to 0.
          p.pointer = static_cast<std::uint8_t>(p.pointer + 1);
          p.send_next = false;
        }
        p.state = State::kAck;
        // Pulling the line low here, on the falling edge after the eighth bit, puts the
        // acknowledge in place before the ninth clock rises.
        p.slave_sda = false;
        break;
      case State::kAck:
        p.slave_sda = true;
        p.bits = 0;
        p.shift = 0;
        if (p.send_next) {
          p.state = State::kSend;
          // The first bit must be on the line before the next rising edge, so bit 7 is driven here
          // and not in the kSend case.
          p.slave_sda = (p.sensor[p.pointer] & 0x80) != 0;
        } else {
          p.state = State::kReceive;
        }
        break;
      case State::kSend:
        if (p.bits >= 8) {
          p.slave_sda = true;
          p.state = State::kMasterAck;
        } else {
          // bits counts the clocks the master has already seen: after one, bit 6 goes out, and
          // after seven, bit 0.
          p.slave_sda = ((p.sensor[p.pointer] >> (7 - p.bits)) & 1) != 0;
        }
        break;
      case State::kMasterAck:
        // This case is reached only when the master acknowledged. The pointer moves on and bit 7
        // of the next byte goes out on the same edge.
        p.pointer = static_cast<std::uint8_t>(p.pointer + 1);
        p.bits = 0;
        p.state = State::kSend;
        p.slave_sda = (p.sensor[p.pointer] & 0x80) != 0;
        break;
      default:
        break;
    }
  }
}

}  // namespace sim
