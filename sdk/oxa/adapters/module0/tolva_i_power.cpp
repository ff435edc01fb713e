// Power and platform switches of a 1G adapter: energy-efficient Ethernet
// parameters and enable, the K1 power state and the jumbo-frame workaround of
// the chipset controllers, FIFO access enable, wake-up filters and status,
// the manageability check, and the overheating and thermal-sensor state.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "sdk/oxa/adapters/module0/ombel_hosmi.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_wobra.h"
#include "sdk/oxa/adapters/module0/ombel_zorpa.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_regs.h"
#include "sdk/oxa/adapters/module0/tolva_i_led.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr char kSource[] = "tolva_i";
constexpr std::uint32_t kDebugPower = 0x100000;

constexpr std::uint32_t kCtrlExt = 0x0018;
constexpr std::uint32_t kCtrlExtJumboWorkaround = 0x1000;
constexpr std::uint32_t kFifoAccessControl = 0x100C;
constexpr std::uint32_t kFifoAccessEnable = 1u << 16;
constexpr std::uint32_t kWakeUpFilters = 0x5808;
constexpr std::uint32_t kWakeUpStatus = 0x5810;
constexpr std::uint32_t kManageabilityControl = 0x5820;
constexpr std::uint32_t kManageabilityEnabled = 1u << 18;
constexpr std::uint32_t kInitManageability = 0x10;
constexpr std::uint32_t kThermalStatus = 0x8110;
// Bits 13, 21 and 29, the same three that the threshold table of _OxaTolvaGetThermalSensorStatus
// tests one at a time.
constexpr std::uint32_t kOverheatingBits = 0x20202000;
constexpr std::uint32_t kThresholdEnable = 1u << 24;
constexpr std::uint32_t kReceiveAddressLow = 0x05400;
constexpr std::uint32_t kReceiveAddressLowHigh = 0x054E0;  // entries from 16 on
constexpr std::uint32_t kAddressValid = 0x80000000;

constexpr std::uint8_t kMmdEeeDevice = 7;
constexpr std::uint16_t kMmdEeeStatus = 0x3C;

// ---- EEE parameters ----

enum EeeRegister : std::uint8_t { kEeeControl, kEeeSetup, kEeeExtra };
// Indexed by EeeRegister, so the order here must match the enumerators.
constexpr std::uint32_t kEeeOffsets[] = {0x0E30, 0x0E34, 0x0E3C};

// Describes one bit field: the register it lives in, its lowest bit and its width. A field that is
// not settable can still be read.
struct EeeParameter {
  std::uint32_t id;
  EeeRegister reg;
  std::uint32_t shift;
  std::uint32_t width;
  bool settable;
};

// The ids are matched by search and not by position, so gaps are allowed: 16 has no entry and is
// rejected like any unknown id.
constexpr EeeParameter kEeeParameters[] = {
    {1, kEeeControl, 16, 1, true},  {2, kEeeControl, 17, 1, true},  {3, kEeeControl, 18, 1, true},
    {4, kEeeControl, 19, 1, true},  {5, kEeeControl, 28, 1, true},  {6, kEeeControl, 29, 1, false},
    {7, kEeeControl, 31, 1, false}, {8, kEeeControl, 30, 1, false}, {9, kEeeSetup, 8, 8, true},
    {10, kEeeSetup, 0, 8, true},    {11, kEeeSetup, 16, 6, true},   {12, kEeeSetup, 22, 1, true},
    {13, kEeeSetup, 23, 1, true},   {14, kEeeSetup, 24, 2, true},   {15, kEeeSetup, 26, 6, true},
    {17, kEeeExtra, 0, 8, true},
};

const EeeParameter* FindEee(std::uint32_t id) {
  for (const EeeParameter& p : kEeeParameters) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// The shift needs a width below 32; the widest entry has 8. Id 14, two bits from bit 24, gives
// 0x03000000.
std::uint32_t FieldMask(const EeeParameter& p) { return ((1u << p.width) - 1) << p.shift; }

// The three EEE registers as the adapter holds them (the third only on id 70).
struct EeeRegisters {
  std::uint32_t value[3];
};

// The third value stays 0 on an adapter that is not the ZORPA, because its register is not read
// there.
EeeRegisters ReadEee(OXA_ADAPTER_HANDLE handle) {
  EeeRegisters r{};
  r.value[kEeeControl] = _OxaTolvaRead32(handle, kEeeOffsets[kEeeControl]);
  r.value[kEeeSetup] = _OxaTolvaRead32(handle, kEeeOffsets[kEeeSetup]);
  if (_OxaTolvaMacId(handle) == TOLVA_OXA_MAC_ZORPA) r.value[kEeeExtra] = _OxaTolvaRead32(handle, kEeeOffsets[kEeeExtra]);
  return r;
}

// The entries lie in two banks of 8 bytes each entry: entry 15 is at 0x5478, entry 16 at 0x54E0
// and entry 17 at 0x54E8. The high half of an entry is 4 bytes further on.
std::uint32_t ReceiveAddressLow(std::uint32_t entry) {
  return entry <= 15 ? kReceiveAddressLow + 8 * entry : kReceiveAddressLowHigh + 8 * (entry - 16);
}

const char* Switched(BOOLEAN enable) { return enable ? "enabled" : "disabled"; }

// Runs under the hardware semaphore; 0xC86A2014 when it cannot be taken.
template <typename Body>
OXA_STATUS UnderSemaphore(OMBEL_HW* hw, Body body) {
  // When the semaphore is not taken the body does not run, so results it would have stored are
  // left untouched. A null hardware record gets the same answer.
  if (hw == nullptr || ombel_get_hw_semaphore_generic(hw) != OMBEL_SUCCESS) return TOLVA_OXA_NOT_SUPPORTED;
  body();
  ombel_put_hw_semaphore_generic(hw);
  return OXA_SUCCESS;
}

}  // namespace

// Changes one field and keeps the others by reading the registers first. A value too large for its
// field is cut without an error: 5 for id 14 is stored as 1.
OXA_STATUS _OxaTolvaSetEeeParameter(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint32_t value) {
  if (_OxaTolvaHw(handle) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const EeeParameter* p = FindEee(id);
  if (p == nullptr || !p->settable) return OXA_INVALID_PARAMETER;
  EeeRegisters r = ReadEee(handle);
  std::uint32_t& word = r.value[p->reg];
  word = (word & ~FieldMask(*p)) | (value << p->shift & FieldMask(*p));
  // Setup is written before control, and both go out even if only one of them changed. The third
  // register is written only when the parameter lives in it.
  _OxaTolvaWrite32(handle, kEeeOffsets[kEeeSetup], r.value[kEeeSetup]);
  _OxaTolvaWrite32(handle, kEeeOffsets[kEeeControl], r.value[kEeeControl]);
  if (p->reg == kEeeExtra) _OxaTolvaWrite32(handle, kEeeOffsets[kEeeExtra], r.value[kEeeExtra]);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaGetEeeParameter(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint32_t* value) {
  if (_OxaTolvaHw(handle) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const EeeParameter* p = FindEee(id);
  // The settable flag is not asked for here, which is how the read-only ids 6, 7 and 8 are
  // reached.
  if (p == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  const EeeRegisters r = ReadEee(handle);
  *value = (r.value[p->reg] & FieldMask(*p)) >> p->shift;
  return OXA_SUCCESS;
}

// Reports 1 when bit 1 or bit 2 of the status word is set, otherwise 0. If the register cannot be
// read, the output is not written and the caller gets the same code as for a null pointer.
OXA_STATUS _OxaTolvaGetEeeStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* active) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr || active == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t status = 0;
  if (ombel_read_xmdio_reg(hw, kMmdEeeStatus, kMmdEeeDevice, &status) != OMBEL_SUCCESS) return OXA_INVALID_PARAMETER;
  *active = (status & 0x6) != 0 ? 1 : 0;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSetEeeDefaults(OXA_ADAPTER_HANDLE handle) {
  if (_OxaTolvaHw(handle) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  struct Default {
    std::uint32_t id, value;
  };
  // Id 10 is written twice; the second value is the one that stays.
  static constexpr Default kDefaults[] = {{10, 33}, {10, 60}, {11, 0}, {12, 1}, {13, 1}, {14, 3}, {15, 2}};
  if (_OxaTolvaMacId(handle) == TOLVA_OXA_MAC_ZORPA) (void)_OxaTolvaSetEeeParameter(handle, 17, 59);
  // Each entry is a full read, change and write of the registers. Together they leave the setup
  // register at 0x0BC0003C, apart from bits 8 to 15 (id 9), which keep their value. Results are
  // ignored, so one failing entry does not stop the rest.
  for (const Default& d : kDefaults) (void)_OxaTolvaSetEeeParameter(handle, d.id, d.value);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaEnableEee(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // The requested direction goes only into this inverted flag. The calls below get the same
  // arguments for on and off, so the flag is set ahead of them.
  hw->dev_spec.hosmi.eee_off = enable == FALSE;
  // GASPO and ZORPA have their own routines, and any other adapter gets the FENNET one. Their
  // results are dropped.
  const std::uint64_t id = _OxaTolvaMacId(handle);
  if (id == TOLVA_OXA_MAC_GASPO) {
    (void)ombel_set_eee_gaspo(hw, true, true);
  } else if (id == TOLVA_OXA_MAC_ZORPA) {
    (void)ombel_set_eee_zorpa(hw, true, true, false);
  } else {
    (void)ombel_set_eee_fennet(hw, true, true);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSetK1Mode(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__) || hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  OxaDebugPrint(kDebugPower, "K1 %s\n", Switched(enable));
  // The jumbo, reset and K1 paths share this family of hardware calls; here a failure is reported
  // under the K1 code, whatever its cause was.
  return ombel_configure_k1_wobra8lan(hw, enable != FALSE) == OMBEL_SUCCESS ? OXA_SUCCESS : TOLVA_OXA_K1_FAILED;
}

OXA_STATUS _OxaTolvaEnableFifoAccess(OXA_ADAPTER_HANDLE handle, std::uint8_t enable) {
  std::uint32_t value = 0;
  OXA_STATUS status = OxaReadMacRegister32(handle, kFifoAccessControl, &value);
  if (status != OXA_SUCCESS) return status;
  // Only bit 16 changes. The rest is written back as read, which is why a failed read has to
  // return before this line.
  value = enable != 0 ? value | kFifoAccessEnable : value & ~kFifoAccessEnable;
  return OxaWriteMacRegister32(handle, kFifoAccessControl, value);
}

// Enabling first opens the receive-address table, then changes the PHY side, and sets the control
// bit last. Disabling undoes the PHY side and then the control bit. In both directions a PHY
// failure returns before the control bit is touched.
OXA_STATUS _OxaTolvaSetJumboFrameWorkaround(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  OxaDebugPrint(kDebugPower, "Jumbo Frames workaround %s\n", Switched(enable));
  if (enable) {
    // An adapter whose table has no receive-address count uses the
    // hardware record's.
    std::uint32_t count = OxaGetReceiveAddressCount(handle);
    if (count == 0) count = hw->mac.rx_addr_count;
    // The entry one past the table takes every destination.
    _OxaTolvaWrite32(handle, ReceiveAddressLow(count), 0xFFFFFFFF);
    // Together with the low half this makes the address all ones. The write leaves bit 31 clear,
    // and the loop below sets it. With a count of 16 the extra entry is at 0x54E0 and 0x54E4.
    _OxaTolvaWrite32(handle, ReceiveAddressLow(count) + 4, 0xFFFF);
    // The bound is inclusive so that the extra entry is marked valid along with the table's own.
    // Each high half is read first to keep its address bits.
    for (std::uint32_t entry = 0; entry <= count; ++entry) {
      const std::uint32_t high = ReceiveAddressLow(entry) + 4;
      _OxaTolvaWrite32(handle, high, _OxaTolvaRead32(handle, high) | kAddressValid);
    }
    if (ombel_marnet_jumbo_workaround_wobra8lan(hw, true) != OMBEL_SUCCESS) return TOLVA_OXA_WORKAROUND_FAILED;
    _OxaTolvaWrite32(handle, kCtrlExt, _OxaTolvaRead32(handle, kCtrlExt) | kCtrlExtJumboWorkaround);
  } else {
    if (ombel_marnet_jumbo_workaround_wobra8lan(hw, false) != OMBEL_SUCCESS) return TOLVA_OXA_WORKAROUND_FAILED;
    _OxaTolvaWrite32(handle, kCtrlExt, _OxaTolvaRead32(handle, kCtrlExt) & ~kCtrlExtJumboWorkaround);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSetWakeUpFilters(OXA_ADAPTER_HANDLE handle, std::uint32_t filters) {
  return OxaWriteMacRegister32(handle, kWakeUpFilters, filters);
}

OXA_STATUS _OxaTolvaClearWakeUpStatus(OXA_ADAPTER_HANDLE handle) {
  // All ones and not zero: the register is expected to clear each status bit that is written as 1.
  return OxaWriteMacRegister32(handle, kWakeUpStatus, 0xFFFFFFFF);
}

OXA_STATUS _OxaTolvaGetWakeUpStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status) {
  if (status == nullptr) return OXA_INVALID_PARAMETER;
  return OxaReadMacRegister32(handle, kWakeUpStatus, status);
}

BOOLEAN _OxaTolvaIsManageabilityEnabled(OXA_ADAPTER_HANDLE handle) {
  const OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  // The init flag is tested before the register is read, so an adapter opened without it answers
  // FALSE whatever the hardware holds, as does an invalid handle.
  if (adapter == nullptr || (adapter->InitFlags & kInitManageability) == 0) return FALSE;
  return (_OxaTolvaRead32(handle, kManageabilityControl) & kManageabilityEnabled) != 0 ? TRUE : FALSE;
}

OXA_STATUS _OxaTolvaCheckOverheating(OXA_ADAPTER_HANDLE handle, std::uint32_t* overheated) {
  if (overheated == nullptr) return OXA_INVALID_PARAMETER;
  // A missing hardware record is caught inside the helper, so it comes back as not supported and
  // not as an invalid handle.
  return UnderSemaphore(_OxaTolvaHw(handle),
                        [&] { *overheated = (_OxaTolvaRead32(handle, kThermalStatus) & kOverheatingBits) != 0 ? 1 : 0; });
}

OXA_STATUS _OxaTolvaGetThermalSensorStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* state) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr || state == nullptr) return OXA_INVALID_PARAMETER;
  // An adapter without copper media gets state 4 straight away, with neither the semaphore nor a
  // register access.
  if (hw->phy.media_type != OMBEL_MEDIA_TYPE_COPPER) {
    *state = 4;
    return OXA_SUCCESS;
  }
  // Each threshold register pairs its enable bit with one status bit.
  struct Threshold {
    std::uint32_t reg, status_bit;
  };
  // Listed from the lowest status bit to the highest while the register offsets run downwards, so
  // the pairs must be kept together when one is edited.
  static constexpr Threshold kThresholds[] = {{0x810C, 1u << 13}, {0x8108, 1u << 21}, {0x8104, 1u << 29}};
  // The states have a priority. Bit 0 gives 2 even if bit 1 is also set, bit 1 alone gives 1, then
  // an enabled threshold whose status bit is set gives 3, and otherwise the state is 0.
  return UnderSemaphore(hw, [&] {
    const std::uint32_t status = _OxaTolvaRead32(handle, kThermalStatus);
    *state = 0;
    if ((status & 1) != 0) {
      *state = 2;
    } else if ((status & 2) != 0) {
      *state = 1;
    } else {
      for (const Threshold& t : kThresholds) {
        // Status bit 21 alone is not enough: with bit 24 set in register 0x8108 the state is 3,
        // without it the search goes on. One match settles the state, hence the break.
        if ((_OxaTolvaRead32(handle, t.reg) & kThresholdEnable) != 0 && (status & t.status_bit) != 0) {
          *state = 3;
          break;
        }
      }
    }
  });
}

OXA_STATUS _OxaFennetReadThermalData(OXA_ADAPTER_HANDLE handle, void* buffer) {
  OxaDebugPrint(TOLVA_DEBUG_ENTRY, "Entering _OxaFennetReadThermalData");
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  // The sensor data is fetched into the hardware record only after both pointers are known to be
  // good. All three failures share one code.
  if (hw == nullptr || buffer == nullptr || ombel_get_thermal_sensor_data(hw) != OMBEL_SUCCESS) {
    return TOLVA_OXA_NOT_IMPLEMENTED;
  }
  static_assert(sizeof hw->mac.thermal_sensors == 12);
  // The caller's buffer has no size argument and must hold 12 bytes. The assertion above stops the
  // build if the record's layout changes that amount.
  std::memcpy(buffer, hw->mac.thermal_sensors, sizeof hw->mac.thermal_sensors);
  return OXA_SUCCESS;
}
