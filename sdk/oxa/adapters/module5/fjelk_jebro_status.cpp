// The Jebro retimer's temperature sensor, line, PCS and PMA loopbacks, FEC
// mode per lane and side, counter blocks, fault bits and the SerDes lanes'
// link-training logs.
#include "sdk/oxa/adapters/module5/fjelk_jebro.h"

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t kMessages = 0x180;
constexpr std::uint32_t kEntry = 0x10000;

constexpr std::uint32_t kTempConfig = 0xF006;
constexpr std::uint32_t kTempTrigger = 0xF705;
constexpr std::uint32_t kTempMode = 0xF706;
constexpr std::uint32_t kTempReading = 0xF707;
// The sensor counts from -75 degrees, so a raw value of 100 means 25. Reading and threshold share
// this offset.
constexpr int kTempOffset = 75;

// Switching on and switching off walk the same list; a register added for one is then also
// restored by the other.
constexpr std::uint32_t kPcsLoopbackRegisters[] = {0x0000, 0x1000, 0x2000, 0x2200, 0x2400,
                                                   0x2600, 0x3000, 0x3200, 0x3400, 0x3600};
constexpr std::uint32_t kPmaLoopbackRegisters[] = {0x0000, 0x2000, 0x4000, 0x6000};
// Base address in the controller's own register space, not an MDIO register;
// _OxaFjelkJebroPrepareLoopback adds four bytes per port when needed.
constexpr std::uint32_t kRetimerInterface = 0x8C260;

OXA_STATUS Read(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg, std::uint16_t* value) {
  return OxaReadPhyRegister16Ex(handle, device, reg, value);
}

OXA_STATUS Write(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg, std::uint16_t value) {
  return OxaWritePhyRegister16Ex(handle, device, reg, value);
}

OXA_STATUS Logged(OXA_STATUS status, const char* message) {
  if (status != OXA_SUCCESS) OxaDebugPrint(kMessages, "%s", message);
  return status;
}

// Read-modify-write: clear, then set.
OXA_STATUS Modify(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg, std::uint16_t clear,
                  std::uint16_t set) {
  std::uint16_t value = 0;
  OXA_STATUS status = Read(handle, device, reg, &value);
  if (status != OXA_SUCCESS) return status;
  // Setting comes after clearing, so a bit present in both masks ends up set. Bits in neither mask
  // keep the value just read.
  return Write(handle, device, reg, static_cast<std::uint16_t>((value & ~clear) | set));
}

// Sets or clears one bit in each register of the list. The first failure ends the walk, and the
// registers before it stay changed.
template <std::size_t N>
bool ModifyAll(OXA_ADAPTER_HANDLE handle, std::uint32_t device, const std::uint32_t (&regs)[N], std::uint16_t bit,
               bool on) {
  for (std::uint32_t reg : regs)
    if (Modify(handle, device, reg, on ? 0 : bit, on ? bit : 0) != OXA_SUCCESS) return false;
  return true;
}

// Turns the loopback of the given registers off again and gives the PHY and
// the link back to the firmware.
BOOLEAN LoopbackOff(OXA_ADAPTER_HANDLE handle, std::uint32_t device, const std::uint32_t* regs, std::size_t n,
                    std::uint16_t bit) {
  for (std::size_t i = 0; i < n; ++i)
    if (Modify(handle, device, regs[i], bit, 0) != OXA_SUCCESS) return FALSE;
  // Debug mode is left only after the loopback bits are clear, because from here on the firmware
  // manages the PHY again.
  if (_OxaFjelkSetPhyDebugMode(handle, 0, 0) != OXA_SUCCESS) return FALSE;
  VOSK_LINK_SETTINGS settings = {};
  // The structure carries its own size, which has to be filled in before the library call.
  settings.Size = sizeof(settings);
  if (OxaGetLinkSettings(handle, &settings) != OXA_SUCCESS) return FALSE;
  // The current settings are kept apart from these two fields, so that the reset brings the link
  // up by negotiation and without loopback.
  settings.AutoNegotiation = 1;
  settings.LoopbackMode = 0;
  // Receives the link state of the reset. The outcome of the reset is not checked, so TRUE tells
  // that the registers, the debug mode and the settings were handled, not that the link is up.
  OXA_LINK_STATE state = {};
  (void)OxaResetLink(handle, &settings, &state);
  return TRUE;
}

// Register addresses of one lane and side, all in device 1. The decimal numbers are the offsets
// 0xAA, 0xAB and 0xC8 that LaneRegisters adds to the lane's base.
struct Lane {
  std::uint32_t ability;   // 170
  std::uint32_t control;   // 171
  std::uint32_t rs_fec;    // 200
  std::uint32_t config;    // lane FEC configuration
};

Lane LaneRegisters(std::uint8_t lane, std::uint8_t side) {
  // The second side mirrors the first 0x1000 higher, and lanes lie 0x2000 apart. Lane 1 on side 1
  // has its base at 0x3000, giving 0x30AA, 0x30AB and 0x30C8.
  const std::uint32_t other = side != 0 ? 0x1000 : 0;
  const std::uint32_t base = lane * 0x2000u + other;
  // The configuration registers have a spacing of their own, 0x200 per lane from 0xC100: lane 1 on
  // side 1 is at 0x200 + 0xC100 + 0x1000 = 0xD300.
  return {base + 0xAA, base + 0xAB, base + 0xC8, lane * 0x200u + 0xC100 + other};
}

}  // namespace

// ---------------------------------------------------------------------------
// Temperature

OXA_STATUS _OxaFjelkJebroGetPhyTemperature(OXA_ADAPTER_HANDLE handle, std::int8_t* temperature) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroGetPhyTemperature");
  if (temperature == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t value = 0;
  OXA_STATUS status = Logged(Read(handle, 31, kTempConfig, &value), "Can't read temperature configuration register.\n");
  if (status != OXA_SUCCESS) return status;
  // Bit 15 is set before the sensor is triggered and stays set afterwards; only the mode register
  // is restored at the end.
  status = Logged(Write(handle, 31, kTempConfig, static_cast<std::uint16_t>(value | 0x8000)),
                  "Can't write temperature configuration register.\n");
  if (status != OXA_SUCCESS) return status;
  std::uint16_t mode = 0;
  status = Logged(Read(handle, 31, kTempMode, &mode), "Can't read temperature configuration register.\n");
  if (status != OXA_SUCCESS) return status;
  // The top two bits become binary 10 for the measurement and the rest is kept. The original value
  // stays in `mode` for the last step.
  status = Logged(Write(handle, 31, kTempMode, static_cast<std::uint16_t>((mode & 0x3FFF) | 0x8000)),
                  "Can't write temperature configuration register.\n");
  if (status != OXA_SUCCESS) return status;
  const char* trigger = "Can't write temperature configuration register, trigering failed.\n";
  // The trigger is a pulse on bit 5: set, held for 50 ms, cleared. The reading is taken only after
  // the pulse has ended.
  status = Logged(Modify(handle, 31, kTempTrigger, 0, 0x20), trigger);
  if (status != OXA_SUCCESS) return status;
  OxaDelayMilliseconds(50);
  status = Logged(Modify(handle, 31, kTempTrigger, 0x20, 0), trigger);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t reading = 0;
  status = Logged(Read(handle, 31, kTempReading, &reading), "Can't read temperature.\n");
  if (status != OXA_SUCCESS) return status;
  *temperature = static_cast<std::int8_t>((reading & 0xFF) - kTempOffset);
  // The temperature is already stored here, so an error from this write means that the mode was
  // not restored, not that the reading is bad.
  return Logged(Write(handle, 31, kTempMode, mode), "Can't reconfigure PHY.\n");
}

OXA_STATUS _OxaFjelkJebroSetPhyTemperatureThreshold(OXA_ADAPTER_HANDLE handle, std::int8_t threshold) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroSetPhyTemperatureThreshold");
  // Read first because the register is shared: the high byte is the threshold and the low byte the
  // last reading, which has to survive the write.
  std::uint16_t value = 0;
  OXA_STATUS status = Logged(Read(handle, 31, kTempReading, &value), "Can't read temperature configuration register.\n");
  if (status != OXA_SUCCESS) return status;
  // Thresholds from -75 to 127 become 0 to 202. For example 100 gives 175 or 0xAF, and a register
  // of 0x0064 is rewritten as 0xAF64.
  const auto raw = static_cast<std::uint8_t>(threshold + kTempOffset);
  return Logged(Write(handle, 31, kTempReading, static_cast<std::uint16_t>(raw << 8 | (value & 0xFF))),
                "Can't set threshold.\n");
}

OXA_STATUS _OxaFjelkJebroGetPhyTemperatureThreshold(OXA_ADAPTER_HANDLE handle, std::int8_t* threshold) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroGetPhyTemperatureThreshold");
  if (threshold == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t value = 0;
  const OXA_STATUS status = Logged(Read(handle, 31, kTempReading, &value), "Can't read threshold.\n");
  // The reverse of the encoding above: a high byte of 0xAF is 175, less 75 gives 100. On failure
  // the caller's value is left alone.
  if (status == OXA_SUCCESS) *threshold = static_cast<std::int8_t>((value >> 8) - kTempOffset);
  return status;
}

OXA_STATUS _OxaFjelkJebroReadThermalData(OXA_ADAPTER_HANDLE handle, void* data) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroReadThermalData");
  if (data == nullptr) return OXA_INVALID_PARAMETER;
  auto* bytes = static_cast<std::int8_t*>(data);
  // This performs a full measurement, so the call takes at least 50 ms. If the threshold then
  // fails, byte 1 has already been written.
  OXA_STATUS status = Logged(_OxaFjelkJebroGetPhyTemperature(handle, &bytes[1]),
                             "Can't read temperature for thermal data.\n");
  if (status != OXA_SUCCESS) return status;
  return Logged(_OxaFjelkJebroGetPhyTemperatureThreshold(handle, &bytes[2]), "Can't read threshold for thermal data.\n");
}

// ---------------------------------------------------------------------------
// Loopbacks

OXA_STATUS _OxaFjelkJebroSetLineLoopback(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroSetLineLoopback");
  // The four top bits of the register are switched together and the others are preserved.
  return enable ? Modify(handle, 3, 0xF010, 0, 0xF000) : Modify(handle, 3, 0xF010, 0xF000, 0);
}

OXA_STATUS _OxaFjelkJebroPrepareLoopback(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroPrepareLoopback");
  // Everything up to the fixed writes is one chain, in which the first failure skips the remaining
  // steps and is returned. Steps already made are not undone.
  OXA_STATUS status = Modify(handle, 4, 0xF085, 0x8000, 0);
  if (status == OXA_SUCCESS) status = Modify(handle, 31, 0xF003, 0x4040, 0);
  if (status == OXA_SUCCESS) status = Modify(handle, 3, 0x2000, 0x0800, 0);
  for (std::uint32_t reg : {0x2000u, 0x2200u, 0x2400u, 0x2600u})
    if (status == OXA_SUCCESS) status = Modify(handle, 4, reg, 0x0800, 0);
  struct Step {
    std::uint32_t device, reg;
    std::uint16_t value;
  };
  // Written in this order and as whole values, not merged with the old content. Register 0 of
  // device 7 appears twice on purpose: 0x0200 first, then 0 after the write to 0x1011.
  static constexpr Step kSteps[] = {
      {7, 0x0000, 0x0200}, {7, 0x1011, 0x0100}, {7, 0x0000, 0}, {3, 0xF000, 0x8024}, {7, 0x1000, 0x1200}};
  for (const Step& s : kSteps)
    if (status == OXA_SUCCESS) status = Write(handle, s.device, s.reg, s.value);
  if (status != OXA_SUCCESS) return status;
  // The controller's retimer interface: through the firmware each port has
  // its own copy.
  const bool through_firmware = OxaGetFlashProtectionMode(handle) == 0 && _OxaFjelkFamily(handle)->debug_mode != 1;
  const std::uint32_t reg = kRetimerInterface + (through_firmware ? 4u * _OxaFjelkHw(handle)->port : 0u);
  std::uint32_t value = 0;
  if (_OxaFjelkReadMacRegister32ViaAq(handle, reg, &value) == OXA_SUCCESS) {
    // The low two bits form a field set to binary 10. Then bits 16, 17, 18, 20, 21 and 23 are
    // cleared and 19, 29 and 31 are set, while the others keep their value.
    value = (value & ~0x3u) | 0x2u;
    value &= ~((1u << 16) | (1u << 17) | (1u << 18) | (1u << 20) | (1u << 21) | (1u << 23));
    value |= (1u << 19) | (1u << 29) | (1u << 31);
    (void)_OxaFjelkWriteMacRegister32ViaAq(handle, reg, value);
  }
  // Reached even when the controller's register could not be read or written; only the PHY steps
  // decide the result.
  return OXA_SUCCESS;
}

BOOLEAN _OxaFjelkJebroSetPcsLoopback(OXA_ADAPTER_HANDLE handle, std::uint8_t enable) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroSetPcsLoopback");
  if (!enable) return LoopbackOff(handle, 3, kPcsLoopbackRegisters, std::size(kPcsLoopbackRegisters), 0x4000);
  // Debug mode comes first, to keep the firmware from changing the PHY during the setup; then the
  // common preparation, and the loopback bits last. Switching off gives debug mode back.
  if (_OxaFjelkSetPhyDebugMode(handle, 1, 0) != OXA_SUCCESS) return FALSE;
  if (_OxaFjelkJebroPrepareLoopback(handle) != OXA_SUCCESS) return FALSE;
  // Success means that the bits were written. Unlike the PMA loopback, this does not wait for a
  // link.
  return ModifyAll(handle, 3, kPcsLoopbackRegisters, 0x4000, true) ? TRUE : FALSE;
}

BOOLEAN _OxaFjelkJebroSetPmaLoopback(OXA_ADAPTER_HANDLE handle, std::uint8_t enable) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroSetPmaLoopback");
  if (!enable) return LoopbackOff(handle, 1, kPmaLoopbackRegisters, std::size(kPmaLoopbackRegisters), 0x0001);
  if (_OxaFjelkSetPhyDebugMode(handle, 1, 0) != OXA_SUCCESS) return FALSE;
  if (_OxaFjelkJebroPrepareLoopback(handle) != OXA_SUCCESS) return FALSE;
  if (!ModifyAll(handle, 1, kPmaLoopbackRegisters, 0x0001, true)) return FALSE;
  // Waits up to 200 * 200 ms, about 40 seconds, for the link between the controller and the PHY,
  // and returns as soon as it is up. Callers must be able to block that long.
  for (int i = 0; i < 200; ++i) {
    // Cleared on each round, so that a failed query, whose status is ignored, counts as no link
    // instead of repeating an older answer.
    OXA_LINK_STATE state = {};
    (void)_OxaFjelkGetLinkStateFromRegister(handle, &state);
    if (state.LinkEstablished) return TRUE;
    OxaDelayMilliseconds(200);
  }
  OxaDebugPrint(0x20, "Link between MAC and PHY not estabilished.\n");
  return FALSE;
}

// ---------------------------------------------------------------------------
// FEC

OXA_STATUS _OxaFjelkJebroGetFecMode(OXA_ADAPTER_HANDLE handle, std::uint8_t lane, std::uint8_t side,
                                    std::uint32_t* mode) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroGetFecMode");
  if (lane > 4 || mode == nullptr) return OXA_INVALID_PARAMETER;
  const Lane r = LaneRegisters(lane, side);
  std::uint16_t control = 0, rs = 0, ability = 0;
  // All three registers are read before anything is decoded, so `mode` is written only when the
  // whole picture is known.
  OXA_STATUS status = Read(handle, 1, r.control, &control);
  if (status == OXA_SUCCESS) status = Read(handle, 1, r.rs_fec, &rs);
  if (status == OXA_SUCCESS) status = Read(handle, 1, r.ability, &ability);
  if (status != OXA_SUCCESS) return status;
  // Bit 2 enables RS-FEC, and without it the two option bits are not reported. Note that bit 1 is
  // inverted: mode bit 0x4 is set when it is clear. A register of 6 reads as mode 0x1, and 5 as
  // mode 0x7.
  const bool rs2 = (rs & 0x4) != 0;
  std::uint32_t m = 0;
  if (rs2) m |= 0x1;
  if (rs2 && (rs & 0x2) == 0) m |= 0x4;
  if (rs2 && (rs & 0x1) != 0) m |= 0x2;
  // The control bit counts only if the ability register says the lane supports it. The option 0x10
  // further requires 0x8, so it is not reported alone.
  if ((ability & 1) && (control & 1)) m |= 0x8;
  if ((m & 0x8) && (ability & 2) && (control & 2)) m |= 0x10;
  *mode = m;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkJebroSetFecMode(OXA_ADAPTER_HANDLE handle, std::uint8_t lane, std::uint8_t side,
                                    std::uint32_t mode) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroSetFecMode");
  if (lane > 4) return OXA_INVALID_PARAMETER;
  const Lane r = LaneRegisters(lane, side);
  std::uint16_t ability = 0;
  OXA_STATUS status = Read(handle, 1, r.ability, &ability);
  // Bit 0 of the lane's configuration is cleared before the new mode goes in, whatever that mode
  // is.
  if (status == OXA_SUCCESS) status = Modify(handle, 1, r.config, 0x1, 0);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t rs = 0;
  // The counterpart of the decoding in _OxaFjelkJebroGetFecMode: mode 0x1 gives 6, 0x5 gives 4 and
  // 0x7 gives 5. Without 0x1 the register becomes 0, and the options 0x2 and 0x4 have no effect.
  if (mode & 0x1) rs = static_cast<std::uint16_t>(((mode & 0x4) ? 4 : 6) | ((mode & 0x2) ? 1 : 0));
  std::uint16_t control = 0;
  // A request the lane can't fulfil is dropped silently, not refused. With mode 0x18 and an
  // ability of 1 the control value is 1, so a caller who needs certainty should read the mode
  // back.
  if ((mode & 0x8) && (ability & 1)) control = ((mode & 0x10) && (ability & 2)) ? 3 : 1;
  status = Write(handle, 1, r.control, control);
  if (status == OXA_SUCCESS) status = Write(handle, 1, r.rs_fec, rs);
  return status;
}

// ---------------------------------------------------------------------------
// Counters and faults

JEBRO_STATISTICS* _OxaFjelkJebroStatistics(OXA_ADAPTER_HANDLE handle) {
  // The record lives in the adapter's family record, so the pointer stays the library's and must
  // not be freed.
  return &_OxaFjelkFamily(handle)->jebro_statistics;
}

OXA_STATUS _OxaFjelkJebroReadCounter48(OXA_ADAPTER_HANDLE handle, std::uint16_t base, std::uint8_t selector,
                                       std::uint64_t* value) {
  const std::uint32_t device = selector == 0 ? 3 : 4;
  // The words come lowest first: readings of 3, 2 and 1 combine to 0x000100020003. They are three
  // separate reads, and `value` is untouched if one of them fails.
  std::uint16_t w[3] = {};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const OXA_STATUS status = Read(handle, device, base + i, &w[i]);
    if (status != OXA_SUCCESS) return status;
  }
  *value = std::uint64_t{w[2]} << 32 | std::uint64_t{w[1]} << 16 | w[0];
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkJebroResetStatiscs(OXA_ADAPTER_HANDLE handle, std::uint16_t base) {
  // Sets bits 6 and 14 and then waits for bit 6 to clear, which marks the reset as complete.
  OXA_STATUS status = Modify(handle, 3, base, 0, 0x4040);
  if (status != OXA_SUCCESS) return status;
  // There is no delay between the polls, so the limit is the time that 20 register reads take.
  for (int i = 0; i < 20; ++i) {
    std::uint16_t value = 0;
    status = Read(handle, 3, base, &value);
    if (status != OXA_SUCCESS) return status;
    if ((value & 0x40) == 0) return OXA_SUCCESS;
  }
  return OXA_STATUS_TIMEOUT_ERROR;
}

OXA_STATUS _OxaFjelkJebroGetTxRxStatistics(OXA_ADAPTER_HANDLE handle, std::uint8_t first, std::uint8_t second) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroGetTxRxStatistics");
  OXA_LINK_STATE state = {};
  (void)_OxaFjelkGetLinkStateFromRegister(handle, &state);
  // The base selects the counter block for the current speed. Devices 3 and 4 differ only in the
  // default case, while the three known speeds use the same base for both.
  std::uint16_t base3 = 0xA010;
  std::uint16_t base4 = 0x9010;
  switch (state.LinkSpeedDuplex) {
    case 0x20: base3 = base4 = 0xB010; break;
    case 0x80: base3 = base4 = 0xA010; break;
    case 0x4000: base3 = base4 = 0x8100; break;
    default: break;
  }
  for (const auto& [device, base] : {std::pair<std::uint32_t, std::uint16_t>{3, base3}, {4, base4}}) {
    std::uint16_t value = 0;
    OXA_STATUS status = Read(handle, device, base, &value);
    if (status != OXA_SUCCESS) return status;
    // The block must have bit 0 set and bit 1 clear. It is written only when that is not so
    // already, leaving a running block undisturbed.
    if ((value & 0x2) || !(value & 0x1)) {
      status = Write(handle, device, base, static_cast<std::uint16_t>((value & ~0x2) | 0x1));
      if (status != OXA_SUCCESS) return status;
    }
  }
  JEBRO_STATISTICS* s = _OxaFjelkJebroStatistics(handle);
  std::uint64_t counter = 0;
  std::uint16_t a = 0, b = 0;
  OXA_STATUS status = OXA_SUCCESS;
  // The helpers share `status`: after the first failure the remaining ones do nothing. Fields
  // handled before it are already updated, so a failed call can leave the record partly refreshed.
  auto add = [&](std::uint16_t base, std::uint8_t selector, std::uint64_t* field) {
    if (status == OXA_SUCCESS) status = _OxaFjelkJebroReadCounter48(handle, base, selector, &counter);
    if (status == OXA_SUCCESS) *field += counter;
  };
  // Scales the reading by 16 into a 16-bit field: 0x0012 is stored as 0x0120.
  auto times16 = [&](std::uint32_t reg, std::uint16_t* field) {
    if (status == OXA_SUCCESS) status = Read(handle, 31, reg, &a);
    if (status == OXA_SUCCESS) *field = static_cast<std::uint16_t>(a * 16);
  };
  auto sum = [&](std::uint32_t r1, std::uint32_t r2, std::uint32_t* field) {
    if (status == OXA_SUCCESS) status = Read(handle, 31, r1, &a);
    if (status == OXA_SUCCESS) status = Read(handle, 31, r2, &b);
    if (status == OXA_SUCCESS) *field = std::uint32_t{a} + b;
  };
  if (first == 1) {
    // Each counter takes three registers, so the offsets step by three: 17 to 19, 20 to 22 and,
    // for device 3, 23 to 25. With the base 0x9010 the first starts at 0x9021.
    add(static_cast<std::uint16_t>(base4 + 17), 1, &s->A1);
    add(static_cast<std::uint16_t>(base4 + 20), 1, &s->A2);
    times16(0xF60A, &s->F60A);
    times16(0xF603, &s->F603);
    times16(0xF604, &s->F604);
    times16(0xF607, &s->F607);
    if (status == OXA_SUCCESS) status = Read(handle, 31, 0xF646, &s->F646);
    sum(0xF644, 0xF645, &s->F644F645);
  }
  if (second == 2) {
    add(static_cast<std::uint16_t>(base3 + 17), 0, &s->B1);
    add(static_cast<std::uint16_t>(base3 + 20), 0, &s->B2);
    add(static_cast<std::uint16_t>(base3 + 23), 0, &s->B3);
    times16(0xF60B, &s->F60B);
    times16(0xF605, &s->F605);
    sum(0xF684, 0xF685, &s->F684F685);
  }
  return status;
}

OXA_STATUS _OxaFjelkJebroClearStatiscs(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroClearStatiscs");
  OXA_STATUS status = _OxaFjelkJebroResetStatiscs(handle, 0x8100);
  if (status == OXA_SUCCESS) status = _OxaFjelkJebroResetStatiscs(handle, 0x9010);
  // The two families repeat four times at a distance of 0x200: 0xA010, 0xA210, 0xA410 and 0xA610,
  // and likewise from 0xB010.
  for (std::uint16_t i = 0; i < 4 && status == OXA_SUCCESS; ++i) {
    status = _OxaFjelkJebroResetStatiscs(handle, static_cast<std::uint16_t>(0xA010 + 0x200 * i));
    if (status == OXA_SUCCESS) status = _OxaFjelkJebroResetStatiscs(handle, static_cast<std::uint16_t>(0xB010 + 0x200 * i));
  }
  if (status != OXA_SUCCESS) return status;
  for (std::uint32_t reg : {0xF644u, 0xF645u, 0xF646u, 0xF685u, 0xF684u}) {
    status = Write(handle, 31, reg, 0);
    if (status != OXA_SUCCESS) return status;
  }
  // The totals are cleared only after the hardware accepted every step, so an error leaves them as
  // they were. The fields holding last readings are kept until the next gathering.
  JEBRO_STATISTICS* s = _OxaFjelkJebroStatistics(handle);
  s->A1 = s->B1 = s->A2 = s->B2 = s->B3 = 0;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkJebroGetFaultStatus(OXA_ADAPTER_HANDLE handle, std::uint64_t* faults) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroGetFaultStatus");
  if (faults == nullptr) return OXA_INVALID_PARAMETER;
  struct Reg {
    std::uint32_t device, reg;
  };
  // The position in this table fixes the bits in the result, so new registers belong at the end.
  // The 19 entries use bits 0 to 37, and a 64-bit result has room for 32.
  static constexpr Reg kFaults[] = {{1, 0x0008}, {3, 0x8001}, {3, 0x8003}, {3, 0x8005}, {3, 0x9001},
                                    {3, 0x9002}, {3, 0x9003}, {3, 0xA000}, {3, 0xA001}, {3, 0xA002},
                                    {3, 0xA200}, {3, 0xA201}, {3, 0xA202}, {3, 0xA400}, {3, 0xA401},
                                    {3, 0xA402}, {3, 0xA600}, {3, 0xA601}, {3, 0xA602}};
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < std::size(kFaults); ++i) {
    std::uint16_t value = 0;
    const OXA_STATUS status = Read(handle, kFaults[i].device, kFaults[i].reg, &value);
    if (status != OXA_SUCCESS) {
      *faults = 0;
      return status;
    }
    // Bit 11 of a register goes to the even bit and bit 10 to the odd one. Entry 7, register
    // 0xA000 of device 3, therefore reports in bits 14 and 15.
    if (value & 0x0800) out |= std::uint64_t{1} << (2 * i);
    if (value & 0x0400) out |= std::uint64_t{1} << (2 * i + 1);
  }
  *faults = out;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkJebroGetKrTrainingLogs(OXA_ADAPTER_HANDLE handle, std::uint8_t lane, JEBRO_KR_TRAINING_LOG* log) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroGetKrTrainingLogs");
  // Without a log there is nothing to fetch, which counts as success and not as a bad parameter.
  if (log == nullptr) return OXA_SUCCESS;
  // Lanes count from 0 but their SBus receivers from 1, so lane 0 is receiver 1.
  const auto receiver = static_cast<std::uint8_t>(lane + 1);
  // The status of each interrupt is dropped, so one failing entry doesn't stop the rest. The
  // function then returns success all the same, and the caller can't tell from it whether every
  // word was fetched.
  auto fetch = [&](int word, std::uint16_t data) {
    (void)_OxaFjelkJebroCallSpicoInterrupt(handle, receiver, &kJebroSerdesTrainingLog, data, &log->Words[word]);
  };
  fetch(1, 0xD003);
  for (int i = 0; i < 8; ++i) fetch(2 + i, static_cast<std::uint16_t>(0xD300 + i));
  fetch(10, 0xD002);
  fetch(11, 0xD006);
  // Eight entries exist in three variants, chosen by bits 8 and 9 of the data word. For i = 2 the
  // first request is 0xD00A | 0x200 = 0xD20A, and its answer goes to word 15. The groups of three
  // fill words 13 to 24 and 27 to 38.
  for (int i = 0; i < 3; ++i) {
    const auto n = static_cast<std::uint16_t>(i << 8);
    fetch(13 + i, static_cast<std::uint16_t>(0xD00A | n));
    fetch(16 + i, static_cast<std::uint16_t>(0xD00B | n));
    fetch(19 + i, static_cast<std::uint16_t>(0xD00F | n));
    fetch(22 + i, static_cast<std::uint16_t>(0xD00E | n));
    fetch(27 + i, static_cast<std::uint16_t>(0xD008 | n));
    fetch(30 + i, static_cast<std::uint16_t>(0xD009 | n));
    fetch(33 + i, static_cast<std::uint16_t>(0xD00D | n));
    fetch(36 + i, static_cast<std::uint16_t>(0xD00C | n));
  }
  // These two fill the gap at words 25 and 26 between the groups above.
  fetch(25, 0xD005);
  fetch(26, 0xD004);
  return OXA_SUCCESS;
}
