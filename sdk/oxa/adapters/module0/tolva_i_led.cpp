// The identification LED of a 1G adapter, blinking and the LED pattern test,
// the one-byte host-interface command to the manageability firmware, and the
// decoding of the server controllers' two device-information registers.
#include <cstdint>
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_manage.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/tolva_eeprom.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_regs.h"
#include "sdk/oxa/adapters/module0/tolva_i_led.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Changes the LEDs through the hardware code or by writing the LED control register directly,
// depending on the controller id. Blinking and the pattern test hold the calling thread in delays
// for the whole run and then put back the LED state they changed. The host-interface routines send
// a zero-filled buffer holding a command byte and a checksum, and act only when the hardware
// record marks the ARC subsystem as usable. The information decoder joins two registers into one
// 64-bit value and cuts it into fields.
constexpr char kSource[] = "tolva_i_led";

constexpr std::uint32_t kLedControl = 0x0E00;
// Bit 6 of each LED's byte in the control register.
constexpr std::uint32_t kLedBlinkBits = 0x40404040;
constexpr std::uint32_t kLedMode = 0xF;
constexpr std::uint32_t kLedModeOn = 0xE;
constexpr std::uint32_t kLedModeOff = 0xF;
// Read from the lowest nibble up, this gives LED 0 the value 1, LED 1 the value 8, LED 2 the value
// 9 and LED 3 the value 1.
constexpr std::uint16_t kFixedLedConfiguration = 0x1981;
constexpr std::uint32_t kLedPatternBase = 0x0E0E0E0E;

constexpr std::uint32_t kGaspoLedSelect = 0x8130;
constexpr std::uint32_t kGaspoLedSelectTest = 0x3210;
constexpr std::uint32_t kGaspoLedPage = 3;

constexpr std::uint32_t kInfoLow = 0x5B7C;
constexpr std::uint32_t kInfoHigh = 0x5B80;

// Host-interface control register and the two values written to it in turn.
constexpr std::uint32_t kHostControl = 0x8F00;
constexpr std::uint32_t kHostControlFirst = 64;
constexpr std::uint32_t kHostControlSecond = 128;
constexpr std::uint8_t kHostCommand2F = 0x2F;

// The chipset ids whose LEDs the hardware code's own LED routines restore.
bool StelpLedIds(std::uint64_t id) { return (id >= 53 && id <= 55) || (id >= 57 && id <= 59); }

// Replaces the LED's whole byte, so its other control bits are cleared along with the old mode.
// Word 0x00068302 with LED 1 and mode 0xE becomes 0x00060E02.
std::uint32_t WithMode(std::uint32_t word, std::uint32_t led, std::uint32_t mode) {
  const std::uint32_t shift = 8 * led;
  return (word & ~(0xFFu << shift)) | (mode << shift);
}

// The hardware record's LED words from a saved control value and the fixed
// configuration word (one nibble per LED), as the NVM's word would give them.
void BuildLedWords(OMBEL_HW* hw, std::uint32_t saved) {
  hw->mac.led_ctrl_default = saved;
  hw->mac.led_ctrl_off = saved;
  hw->mac.led_ctrl_on = saved;
  for (std::uint32_t led = 0; led < 4; ++led) {
    // Nibbles 4 to 9 alter the off word, and 2, 3, 5, 6, 8 and 9 alter the on word; other values
    // keep the saved byte. With the fixed word 0x1981 and a saved value of 0, LEDs 1 and 2 change:
    // the off word becomes 0x000F0F00 and the on word 0x000F0E00.
    const std::uint32_t d = (kFixedLedConfiguration >> (4 * led)) & 0xF;
    if (d >= 4 && d <= 6) hw->mac.led_ctrl_off = WithMode(hw->mac.led_ctrl_off, led, kLedModeOn);
    if (d >= 7 && d <= 9) hw->mac.led_ctrl_off = WithMode(hw->mac.led_ctrl_off, led, kLedModeOff);
    if (d == 2 || d == 5 || d == 8) hw->mac.led_ctrl_on = WithMode(hw->mac.led_ctrl_on, led, kLedModeOn);
    if (d == 3 || d == 6 || d == 9) hw->mac.led_ctrl_on = WithMode(hw->mac.led_ctrl_on, led, kLedModeOff);
  }
}

// One value of the LED pattern test: each LED on or off as a bit of the count.
std::uint32_t PatternOf(std::uint32_t count) {
  std::uint32_t value = kLedPatternBase;
  for (std::uint32_t led = 0; led < 4; ++led) {
    // A set bit turns the LED's mode 0xE into 0xF, which is kLedModeOff, so a count of 5 gives
    // 0x0E0F0E0F and count 0 has all four LEDs in the on mode.
    if ((count >> led & 1) != 0) value |= 1u << (8 * led);
  }
  return value;
}

// Takes width bits starting at bit first and has OxaReverseBits turn their order. The shift
// happens on the 64-bit value, which lets a field straddle the two registers, as the one at bits
// 22 to 35 does.
std::uint32_t Reversed(std::uint64_t value, unsigned first, unsigned width) {
  return OxaReverseBits(static_cast<std::uint32_t>(value >> first & ((1ull << width) - 1)), width);
}

}  // namespace

OXA_STATUS _OxaTolvaSetAdapterLed(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr || hw == nullptr) {
    return TOLVA_OXA_INVALID_HANDLE;
  }
  if (_OxaTolvaMacId(handle) == TOLVA_OXA_MAC_CUVAT) {
    const std::uint32_t value = _OxaTolvaRead32(handle, kLedControl);
    // Only bits 6, 14 and 22 are switched; the off mask 0xFFBFBFBF is their complement, so the
    // fourth LED's byte and all other bits keep their values.
    _OxaTolvaWrite32(handle, kLedControl, on ? value | 0x404040 : value & 0xFFBFBFBF);
  } else if (on) {
    (void)ombel_led_on(hw);
  } else {
    (void)ombel_led_off(hw);
  }
  return OXA_SUCCESS;
}

// Prepares the hardware record's LED words, blinks for the given time and restores the LEDs. A
// zero seconds or interval_ms gives OXA_INVALID_PARAMETER, but only after the preparation, and the
// restore at the end still runs.
OXA_STATUS _OxaTolvaBlinkAdapterLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t seconds, std::uint32_t interval_ms) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (adapter == nullptr || hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = _OxaTolvaMacId(handle);

  // The flag makes this set-up run once per adapter; later calls find it set and go straight on.
  if (!TolvaIsChipsetId(id) && (adapter->InitFlags & TOLVA_INIT_EEPROM) == 0) {
    _OxaTolvaInitNvmParams(adapter);
    adapter->InitFlags |= TOLVA_INIT_EEPROM;
  }
  if (StelpLedIds(id) && (adapter->InitFlags & TOLVA_INIT_EEPROM) == 0) {
    adapter->InitFlags |= TOLVA_INIT_EEPROM | TOLVA_INIT_FLASH;
    (void)_OxaTolvaMapAndIdFlash(adapter);
  }
  // This covers id 56 too, which StelpLedIds leaves out. The routine does not put the former write
  // function back afterwards.
  if (id >= 53 && id <= 59) hw->phy.ops.write_reg = &ombel_write_phy_reg_pilcho;

  // For ids up to 5 the register is neither read here nor written back at the end, and the saved
  // value counts as 0.
  const std::uint32_t saved = id > 5 ? _OxaTolvaRead32(handle, kLedControl) : 0;
  // With the NVM parameters set up, the hardware code works out the LED words; otherwise they are
  // built from the register value just saved.
  if ((adapter->InitFlags & TOLVA_INIT_EEPROM) != 0) {
    std::uint32_t words = 0;
    (void)OxaGetEepromSize(handle, &words);
    (void)ombel_id_led_init(hw);
    (void)ombel_setup_led(hw);
  } else {
    BuildLedWords(hw, saved);
  }

  OXA_STATUS result = OXA_INVALID_PARAMETER;
  if (seconds != 0 && interval_ms != 0) {
    const std::uint32_t duration_ms = seconds * 1000;
    // The controllers in this branch blink by themselves while the routine waits, so interval_ms
    // has no effect on them. The others are toggled in software below.
    if (id >= 20 && id != TOLVA_OXA_MAC_CUVAT && !StelpLedIds(id) && hw->phy.type != ombel_phy_zulmo) {
      (void)ombel_blink_led(hw);
      OxaDelayMilliseconds(duration_ms);
      (void)ombel_cleanup_led(hw);
    } else {
      BOOLEAN on = FALSE;
      // The run is rounded up to whole intervals and starts with the LED off. Two seconds at 300
      // ms give steps at 0, 300 and so on to 1800, seven in all, lasting 2100 ms.
      for (std::uint32_t elapsed = 0; elapsed < duration_ms; elapsed += interval_ms) {
        (void)OxaSetAdapterLed(handle, on);
        on = on ? FALSE : TRUE;
        OxaDelayMilliseconds(interval_ms);
      }
    }
    result = OXA_SUCCESS;
  }

  if (StelpLedIds(id)) {
    (void)ombel_cleanup_led(hw);
  } else if (id > 5) {
    _OxaTolvaWrite32(handle, kLedControl, saved);
  }
  return result;
}

// A pass is 16 steps, each at least 100 ms, and the duration is raised to at least four passes.
// With 10 seconds and a period of 3200 ms the step is 200 ms, the 10000 ms are raised to 12800,
// and four passes of 3200 ms run on controllers that show the counting pattern.
OXA_STATUS _OxaTolvaTestAdapterLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t seconds, std::uint32_t period_ms) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const bool gaspo = _OxaTolvaMacId(handle) == TOLVA_OXA_MAC_GASPO;
  const std::uint32_t saved = _OxaTolvaRead32(handle, kLedControl);
  const std::uint32_t step = period_ms >= 1600 ? period_ms / 16 : 100;
  std::uint64_t duration = static_cast<std::uint64_t>(seconds) * 1000;
  if (duration < 64 * step) duration = 64 * step;

  std::uint32_t saved_select = 0;
  std::uint16_t saved_phy16 = 0, saved_phy18 = 0;
  if (gaspo) {
    // The select register and both PHY registers must be read before they are changed, as the end
    // of the test writes these values back. In PHY register 16 only bits 4 to 7 survive the
    // change; in register 18 only bits 8 to 10 are replaced.
    saved_select = _OxaTolvaRead32(handle, kGaspoLedSelect);
    _OxaTolvaWrite32(handle, kGaspoLedSelect, kGaspoLedSelectTest);
    (void)OxaReadPhyRegister16Ex(handle, kGaspoLedPage, 16, &saved_phy16);
    (void)OxaReadPhyRegister16Ex(handle, kGaspoLedPage, 18, &saved_phy18);
    (void)OxaWritePhyRegister16Ex(handle, kGaspoLedPage, 16, static_cast<std::uint16_t>((saved_phy16 & 0xF0) | 0xBB0B));
    (void)OxaWritePhyRegister16Ex(handle, kGaspoLedPage, 18,
                                  static_cast<std::uint16_t>((saved_phy18 & 0xF8FF) | 0x400));
    duration *= 5;
  }

  const std::uint32_t base = saved & ~kLedBlinkBits;
  // Only whole passes are started, which also keeps the unsigned subtraction at the end of the
  // loop from going below zero.
  while (16ull * step <= duration) {
    if (gaspo) {
      // This controller shows no counting pattern: only the first LED's mode field changes, off
      // and then on, and the rest of the register keeps its saved bits without the blink bits.
      _OxaTolvaWrite32(handle, kLedControl, (base & ~kLedMode) | kLedModeOff);
      OxaDelayMilliseconds(5 * step);
      _OxaTolvaWrite32(handle, kLedControl, (base & ~kLedMode) | kLedModeOn);
      OxaDelayMilliseconds(5 * step);
    } else {
      for (std::uint32_t count = 0; count < 16; ++count) {
        _OxaTolvaWrite32(handle, kLedControl, PatternOf(count));
        OxaDelayMilliseconds(step);
      }
    }
    duration -= 16ull * step;
  }

  // The pattern overwrites the entire register, so the saved value is needed to give every LED its
  // former mode.
  _OxaTolvaWrite32(handle, kLedControl, saved);
  if (gaspo) {
    _OxaTolvaWrite32(handle, kGaspoLedSelect, saved_select);
    (void)OxaWritePhyRegister16Ex(handle, kGaspoLedPage, 16, saved_phy16);
    (void)OxaWritePhyRegister16Ex(handle, kGaspoLedPage, 18, saved_phy18);
  }
  return OXA_SUCCESS;
}

// The result makes all the bytes add up to 0 modulo 256: a lone 0x2F gives 0xD1. A sum of 0, and
// likewise a null buffer, gives 0.
std::uint8_t _OxaTolvaHostInterfaceChecksum(const std::uint8_t* buffer, std::uint32_t length) {
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; buffer != nullptr && i < length; ++i) sum = static_cast<std::uint8_t>(sum + buffer[i]);
  return static_cast<std::uint8_t>(0x100 - sum);
}

OXA_STATUS _OxaTolvaHostInterfaceCommand(OXA_ADAPTER_STRUCTURE* adapter, std::uint8_t command) {
  OMBEL_HW* hw = adapter == nullptr || adapter->FamilyRecord == nullptr
                     ? nullptr
                     : &static_cast<TOLVA_FAMILY_RECORD*>(adapter->FamilyRecord)->Hw;
  if (hw == nullptr || !hw->mac.arc_subsystem_ok) return TOLVA_OXA_HOST_COMMAND_FAILED;
  std::uint8_t bytes[TOLVA_HOST_COMMAND_BYTES] = {};
  bytes[0] = command;
  // The checksum is taken while byte 3 is still zero, over the four header bytes plus the count in
  // byte 1. That count is 0 here; a command with data would have to set it before this line.
  bytes[3] = _OxaTolvaHostInterfaceChecksum(bytes, bytes[1] + 4u);
  std::uint32_t words[TOLVA_HOST_COMMAND_BYTES / 4];
  // Copying into a word array gives the hardware code properly aligned 32-bit words, which the
  // byte array does not guarantee.
  std::memcpy(words, bytes, sizeof words);
  if (ombel_host_interface_command(hw, words, TOLVA_HOST_COMMAND_BYTES) != OMBEL_SUCCESS) {
    return TOLVA_OXA_HOST_COMMAND_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSendHostCommand2F(OXA_ADAPTER_STRUCTURE* adapter) {
  // Command 0 goes first, and 0x2F is sent only if it succeeds. Success also proves that adapter
  // and its family record are not null, so the record is used below without another check.
  const OXA_STATUS ready = _OxaTolvaHostInterfaceCommand(adapter, 0);
  if (ready != OXA_SUCCESS) return ready;
  OMBEL_HW* hw = &static_cast<TOLVA_FAMILY_RECORD*>(adapter->FamilyRecord)->Hw;
  std::uint8_t bytes[TOLVA_HOST_COMMAND_BYTES] = {};
  bytes[0] = kHostCommand2F;
  bytes[3] = _OxaTolvaHostInterfaceChecksum(bytes, bytes[1] + 4u);
  std::uint32_t words[TOLVA_HOST_COMMAND_BYTES / 4];
  std::memcpy(words, bytes, sizeof words);
  if (ombel_host_interface_command(hw, words, TOLVA_HOST_COMMAND_BYTES) != OMBEL_SUCCESS) {
    return TOLVA_OXA_HOST_COMMAND_FAILED;
  }
  return OXA_SUCCESS;
}

void _OxaTolvaPulseHostInterfaceControl(OXA_ADAPTER_STRUCTURE* adapter) {
  OMBEL_HW* hw = adapter == nullptr || adapter->FamilyRecord == nullptr
                     ? nullptr
                     : &static_cast<TOLVA_FAMILY_RECORD*>(adapter->FamilyRecord)->Hw;
  if (hw == nullptr || !hw->mac.arc_subsystem_ok) return;
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  // The order matters: 64 is written first, then 128, with a 2 ms wait after each, so the second
  // value has also had its wait when the routine returns.
  for (const std::uint32_t value : {kHostControlFirst, kHostControlSecond}) {
    _OxaTolvaWrite32(handle, kHostControl, value);
    OxaDelayMilliseconds(2);
  }
}

// The caller's record must have room for a whole TOLVA_INFO_RECORD. The early returns leave it
// untouched, while a decoded result that is not valid is still copied out with its raw value,
// although the status is then TOLVA_OXA_NOT_IMPLEMENTED.
OXA_STATUS _OxaTolvaReadInfoRegisters(OXA_ADAPTER_HANDLE handle, void* record) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (_OxaTolvaMacId(handle) <= TOLVA_OXA_MAC_HINDRAK3 || record == nullptr) return TOLVA_OXA_NOT_IMPLEMENTED;
  TOLVA_INFO_RECORD info{};
  info.Raw = static_cast<std::uint64_t>(_OxaTolvaRead32(handle, kInfoHigh)) << 32 | _OxaTolvaRead32(handle, kInfoLow);
  // A raw value of zero skips the decoding, so every field and Valid stay zero.
  if (info.Raw != 0) {
    info.FieldA = static_cast<std::uint8_t>(Reversed(info.Raw, 0, 2));
    info.FieldB = static_cast<std::uint8_t>(Reversed(info.Raw, 2, 4));
    info.FieldC = static_cast<std::uint8_t>(Reversed(info.Raw, 6, 6));
    info.FieldD = static_cast<std::uint16_t>(Reversed(info.Raw, 12, 10));
    // The fields follow one another without gaps from bit 0 to bit 50. This one is 14 bits wide
    // and is split after reversal into its upper 10 and lower 4 bits.
    const std::uint32_t e = Reversed(info.Raw, 22, 14);
    info.FieldEHigh = e >> 4;
    info.FieldELow = static_cast<std::uint8_t>(e & 0xF);
    const std::uint32_t f = Reversed(info.Raw, 36, 7);
    info.FieldF = static_cast<std::uint8_t>(f & 0x3F);
    info.FieldF6 = static_cast<std::uint8_t>(f >> 6 & 1);
    const std::uint32_t g = Reversed(info.Raw, 43, 7);
    info.FieldG = static_cast<std::uint8_t>(g & 0x3F);
    info.FieldG6 = static_cast<std::uint8_t>(g >> 6 & 1);
    info.FieldH = static_cast<std::uint8_t>(info.Raw >> 50 & 1);
    // FieldB alone decides validity: 6 and 12 are accepted, 5 and 13 are not.
    info.Valid = info.FieldB >= 6 && info.FieldB <= 12 ? 1 : 0;
  }
  std::memcpy(record, &info, sizeof info);
  return info.Valid != 0 ? OXA_SUCCESS : TOLVA_OXA_NOT_IMPLEMENTED;
}
