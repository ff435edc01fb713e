// The 10G module's test loopbacks: MAC, PHY, transceiver (analog registers
// on the first two MAC types, sideband registers later) and external; the
// read-back of the mode in force and the selection that reverts it before
// applying another. Every register step is a hardware fact of the port kind.
#include "sdk/oxa/adapters/module3/varn_i_link.h"

#include <span>
#include <utility>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_frandle.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Puts a port into one of four test loopbacks, takes it out again and finds out from the hardware
// which one is active. An update reads the active mode, reverts it and then applies the requested
// one, so two loopbacks are not stacked by that path. The set, clear and read-back functions must
// agree on the bits they use: read-back recognises a mode by a bit or value that its set sequence
// writes. Sequences that replace the link mode in 0x42A0 restore it from
// hw->mac.saved_autoneg_control, and family->LoopbackMode holds the software's record of the mode.
constexpr std::uint32_t kDebug = 0x101000;
constexpr std::uint32_t kDebugLink = 0x1000;

constexpr std::uint32_t kAutoc = 0x42A0;
constexpr std::uint32_t kAutoc2 = 0x42A8;
constexpr std::uint32_t kMacControl = 0x4240;
constexpr std::uint32_t kMacLoopback = 1u << 15;
constexpr std::uint32_t kMacControl2 = 0x4330;
constexpr std::uint32_t kLinkModeMask = 0xE000;
constexpr std::uint32_t kRestart = 0x1000;
// Semaphore mask that guards the Frandle analog registers; acquire and release must pass the same
// value.
constexpr std::uint32_t kAnalogSync = 8;
constexpr std::uint32_t kSpeed1G = 0x20;
constexpr std::uint32_t kSidebandPortStep = 0x4000;

constexpr std::uint32_t kPhyTn = 2;
constexpr std::uint32_t kPhyCopper = 3;
constexpr std::uint32_t kPhyExternal = 7;
constexpr std::uint32_t kPhyM88 = 8;
constexpr std::uint32_t kPhyM88B = 28;
constexpr std::uint32_t kPhyType4 = 4;
constexpr std::uint32_t kPhyType5 = 5;

// Device classes (the maker's ids).
constexpr std::uint16_t kSidebandClassA[] = {VARN_DEV_ID_MENDOEM_A_BACKPLANE};
constexpr std::uint16_t kSidebandClassB[] = {VARN_DEV_ID_MENDOEM_A_SFP, VARN_DEV_ID_MENDOEM_A_SFP_N};
constexpr std::uint16_t kSidebandClassC[] = {VARN_DEV_ID_MENDOEM_A_SGMII_A, VARN_DEV_ID_MENDOEM_A_SGMII_B};

bool In(std::span<const std::uint16_t> ids, std::uint16_t id) {
  for (std::uint16_t i : ids)
    if (i == id) return true;
  return false;
}

// One port as the sequences see it.
struct Port {
  OXA_ADAPTER_HANDLE h;
  OXA_ADAPTER_STRUCTURE* record;
  VARN_ADAPTER* family;
  VARN_HW* hw;
  std::uint64_t mac() const { return record->MacType; }
  std::uint16_t device() const { return record->DeviceId; }
  std::uint32_t phy() const { return hw->phy.type; }
  bool m88() const { return phy() == kPhyM88 || phy() == kPhyM88B; }
  // Decided by device id, not by MAC type, so the callers test it apart from their MAC type
  // branches.
  bool sideband_class() const {
    return _OxaVarnIsSidebandClassA(device()) || _OxaVarnIsSidebandClassB(device()) ||
           _OxaVarnIsSidebandClassC(device());
  }
};

// Fills the port and reports whether the adapter record and the module's own structure were both
// found. A null handle is not looked up in the adapter table. The public functions call this
// before they touch a register.
bool Open(OXA_ADAPTER_HANDLE handle, Port* port) {
  port->h = handle;
  port->record = handle != nullptr ? OxaGetAdapterStructure(handle) : nullptr;
  port->family = _OxaVarnAdapter(handle);
  port->hw = _OxaVarnHw(handle);
  return port->record != nullptr && port->family != nullptr;
}

// ---- MAC registers ----
std::uint32_t Mac(const Port& p, std::uint32_t offset) {
  // Starts at 0 so that a read which stores nothing yields 0; the status is not passed on.
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(p.h, offset, &value);
  return value;
}
void MacWrite(const Port& p, std::uint32_t offset, std::uint32_t value) { (void)OxaWriteMacRegister32(p.h, offset, value); }
// Clears first and sets second, so a bit named in both masks ends up set. The other
// read-modify-write helpers here use the same order.
void MacBits(const Port& p, std::uint32_t offset, std::uint32_t clear, std::uint32_t set) {
  MacWrite(p, offset, (Mac(p, offset) & ~clear) | set);
}

// ---- PHY registers (device.register and clause-22) ----
OXA_STATUS PhyBits(const Port& p, std::uint32_t device, std::uint32_t reg, std::uint16_t clear, std::uint16_t set) {
  std::uint16_t value = 0;
  const OXA_STATUS read = OxaReadPhyRegister16Ex(p.h, device, reg, &value);
  // A failed read ends the call before the write, so the register is not overwritten with bits
  // built from an unread value.
  if (read != OXA_SUCCESS) return read;
  return OxaWritePhyRegister16Ex(p.h, device, reg, static_cast<std::uint16_t>((value & ~clear) | set));
}
// A failed read counts as the bit being clear, so read-back then reports no loopback from this
// register.
bool PhyBit(const Port& p, std::uint32_t device, std::uint32_t reg, std::uint16_t bit) {
  std::uint16_t value = 0;
  return OxaReadPhyRegister16Ex(p.h, device, reg, &value) == OXA_SUCCESS && (value & bit) != 0;
}
OXA_STATUS Phy22Bits(const Port& p, std::uint32_t reg, std::uint16_t clear, std::uint16_t set) {
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16(p.h, reg, &value);
  return OxaWritePhyRegister16(p.h, reg, static_cast<std::uint16_t>((value & ~clear) | set));
}
// Register 18 of page 6 of the M88E1500 (its external loopback bit 3): the
// page register 22 is saved and given back. The result is that of the last write.
OXA_STATUS M88Page6Reg18(const Port& p, std::uint16_t clear, std::uint16_t set, bool* bit3) {
  std::uint16_t page = 0;
  (void)OxaReadPhyRegister16(p.h, 22, &page);
  (void)OxaWritePhyRegister16(p.h, 22, 6);
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16(p.h, 18, &value);
  if (bit3 != nullptr) *bit3 = (value & 0x8) != 0;
  // With both masks 0 the register is only read, which lets the mode read-back use this helper as
  // a probe.
  if (clear != 0 || set != 0) (void)OxaWritePhyRegister16(p.h, 18, static_cast<std::uint16_t>((value & ~clear) | set));
  // Register 22 picks the page for later clause-22 accesses. Left on page 6, the accesses to
  // register 0 elsewhere in these sequences would not reach the page they expect.
  return OxaWritePhyRegister16(p.h, 22, page);
}

// ---- sideband registers: port 1 adds 0x4000 to the offset ----
std::uint32_t SbOffset(const Port& p, std::uint32_t offset) { return offset + kSidebandPortStep * p.hw->bus.lan_id; }
OXA_STATUS SbRead(const Port& p, std::uint32_t offset, std::uint32_t target, std::uint32_t* value) {
  return OxaReadSbGemdrakRegister(p.h, offset, target, value);
}
OXA_STATUS SbWrite(const Port& p, std::uint32_t offset, std::uint32_t target, std::uint32_t value) {
  return OxaWriteSbGemdrakRegister(p.h, offset, target, value);
}
// Read-modify-write of a target-0 register at the port's offset.
OXA_STATUS SbBits(const Port& p, std::uint32_t offset, std::uint32_t clear, std::uint32_t set) {
  std::uint32_t value = 0;
  const std::uint32_t at = SbOffset(p, offset);
  const OXA_STATUS read = SbRead(p, at, 0, &value);
  // Nothing is written after a failed read, and the caller gets the read's status.
  if (read != OXA_SUCCESS) return read;
  return SbWrite(p, at, 0, (value & ~clear) | set);
}

// ---- analog registers (plain; page 1 selects) ----
std::uint8_t Analog(const Port& p, std::uint32_t reg) {
  std::uint8_t value = 0;
  (void)_OxaVarnReadAnalogReg8(p.h, reg, &value);
  return value;
}
void AnalogWrite(const Port& p, std::uint32_t reg, std::uint8_t value) { (void)_OxaVarnWriteAnalogReg8(p.h, reg, value); }
// On Frandle the register number counts within the page last written to register 1, so the page
// has to be selected first, under the same hold of the semaphore.
void AnalogBits(const Port& p, std::uint32_t reg, std::uint8_t clear, std::uint8_t set) {
  AnalogWrite(p, reg, static_cast<std::uint8_t>((Analog(p, reg) & ~clear) | set));
}

// Runs the writes under the analog semaphore; skipped when it is not granted.
// The result is the semaphore's status.
template <typename Writes>
OXA_STATUS UnderAnalogSync(const Port& p, Writes writes) {
  const VARN_STATUS sync = varn_mac_acquire_swfw_sync(p.hw, kAnalogSync);
  if (sync != VARN_SUCCESS) return static_cast<OXA_STATUS>(sync);
  // The writes report nothing back: a success from this function means that the semaphore was
  // granted and the writes were run, not that each access worked.
  writes();
  varn_mac_release_swfw_sync(p.hw, kAnalogSync);
  return OXA_SUCCESS;
}

using AnalogPair = std::pair<std::uint8_t, std::uint8_t>;
// Frandle external loopback: analog settings for the loopback and the defaults.
constexpr AnalogPair kExternalLoopbackAnalog[] = {
    {1, 4},     {0x79, 0x00}, {0x82, 0xFC}, {1, 7},     {3, 0x40},  {7, 0x00},  {11, 0x20}, {15, 0x20},
    {19, 0x20}, {23, 0x20},   {27, 0x00},   {31, 0x20}, {35, 0x20}, {39, 0x00}, {43, 0x20}, {47, 0x20},
    {51, 0x20}, {55, 0x20},   {59, 0x20},   {1, 13},    {2, 0x08},  {5, 0x08},  {8, 0x08},  {11, 0x08},
    {14, 0x08}, {17, 0x08},   {20, 0x08},   {23, 0x08}, {26, 0x08}, {29, 0x08}, {32, 0x10}, {35, 0x18},
    {38, 0x18}, {41, 0x18}};
// Visits the same registers in the same order as the loopback table, so that each setting made
// there is given its default again. The entries for register 1 select the page for those after
// them: register 11 occurs once under page 7 and once under page 13. Entries must not be sorted or
// merged.
constexpr AnalogPair kDefaultAnalog[] = {
    {1, 4},     {0x79, 0x34}, {0x82, 0x18}, {1, 7},     {3, 0xC0},  {7, 0x80},  {11, 0xA0}, {15, 0xA0},
    {19, 0xA0}, {23, 0xA0},   {27, 0x80},   {31, 0xA0}, {35, 0xA0}, {39, 0x80}, {43, 0xA0}, {47, 0xA0},
    {51, 0xA0}, {55, 0xA0},   {59, 0xA0},   {1, 13},    {2, 0x88},  {5, 0x88},  {8, 0x88},  {11, 0x88},
    {14, 0x88}, {17, 0x88},   {20, 0x88},   {23, 0x88}, {26, 0x88}, {29, 0x88}, {32, 0x90}, {35, 0x98},
    {38, 0x98}, {41, 0x98}};

void WriteAnalogTable(const Port& p, std::span<const AnalogPair> table) {
  for (const AnalogPair& w : table) AnalogWrite(p, w.first, w.second);
}

// The comparison is for equality, not for a bit: an advertised value of 0x20 counts as 1G, while
// 0x20 combined with another speed does not. The advertised value is used when autonegotiation is
// on, the forced one otherwise.
bool Requested1G(const Port& p) {
  const VOSK_LINK_SETTINGS& s = p.record->CachedLinkSettings;
  return (s.AutoNegotiation == 1 ? s.AdvertisedSpeedDuplex : s.ForcedSpeedDuplex) == kSpeed1G;
}

// Bits 15:13 as they were before a loopback replaced them in the live register.
// _OxaVarnSetLinkMode stores this copy, and the loopback sequences here do not change it.
std::uint32_t SavedLinkMode(const Port& p) { return p.hw->mac.saved_autoneg_control & kLinkModeMask; }

// Sets SB 0x5054 bit 31 and waits until the hardware clears it.
OXA_STATUS KickAndPoll5054(const Port& p) {
  OXA_STATUS status = SbBits(p, 0x5054, 0, 0x80000000u);
  if (status != OXA_SUCCESS) return status;
  // The bit is read before each delay, so a kick that is already done costs no wait. If the bit is
  // still set after VARN_SIDEBAND_POLLS reads, about that many milliseconds have passed and the
  // call fails. A failing read ends the wait at once.
  for (std::uint32_t i = 0; i < VARN_SIDEBAND_POLLS; ++i) {
    std::uint32_t value = 0;
    status = SbRead(p, SbOffset(p, 0x5054), 0, &value);
    if (status != OXA_SUCCESS) return status;
    if ((value & 0x80000000u) == 0) return OXA_SUCCESS;
    OxaDelayMilliseconds(1);
  }
  return VARN_OXA_FAILED;
}

// The class A transceiver set sequence; stops at the first failing access.
OXA_STATUS SetTransceiverClassA(const Port& p) {
  OXA_STATUS s = OXA_SUCCESS;
  // Runs a step only while the earlier ones succeeded, so s keeps the first failure and the
  // remaining steps are passed over.
  auto step = [&](auto&& f) {
    if (s == OXA_SUCCESS) s = f();
  };
  // Clears bit 29 and bits 10:8, then sets bit 10: 0x20000300 becomes 0x400. The sequence runs it
  // at the start and again after the two kicks.
  auto link_control = [&] { return SbBits(p, 0x420C, (1u << 29) | 0x700u, 0x400u); };
  step(link_control);
  step([&] { return SbBits(p, 0x5054, 0, 1u << 6); });
  step([&] { return KickAndPoll5054(p); });
  step([&] { return SbBits(p, 0x5900, 0, 1u << 31); });
  step([&] { return SbBits(p, 0x4100, 0, 0x600u); });
  step([&] { return KickAndPoll5054(p); });
  step([&] { return SbBits(p, 0x5900, 0, 1u << 31); });
  step([&] { return SbBits(p, 0x4228, 0, 1u << 3); });
  step(link_control);
  // Bit 11 of this register is the one the read-back tests for class A.
  step([&] { return SbBits(p, 0x4010, 0, 1u << 11); });
  step([&] { return SbBits(p, 0x4B00, 0, 1u << 2); });
  step([&] { return SbBits(p, 0x4294, 0, 1u << 7); });
  step([&] { return SbBits(p, 0x4224, 0, 1u << 22); });
  return s;
}

// A table of sideband read-modify-writes run in order until one fails.
struct SbStep {
  // The offset is that of port 0; SbBits adds the port step when the row is run.
  std::uint32_t offset, clear, set;
};
// Steps done before a failure stay in the hardware; nothing is rolled back.
OXA_STATUS RunSbSteps(const Port& p, std::span<const SbStep> steps) {
  for (const SbStep& s : steps) {
    const OXA_STATUS status = SbBits(p, s.offset, s.clear, s.set);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

// Clears the bits set in the last part of SetTransceiverClassA and, at 0x420C, empties bits 10:8
// and sets bit 29 again. Bit 11 of 0x4010 has to be among them, or the read-back would go on
// reporting the loopback.
constexpr SbStep kClassAClear[] = {{0x4228, 1u << 3, 0},  {0x420C, 0x700u, 1u << 29}, {0x4010, 1u << 11, 0},
                                   {0x4B00, 1u << 2, 0},  {0x4294, 1u << 7, 0},       {0x4224, 1u << 22, 0}};
// Bit 10 of 0x4010 is the bit the read-back tests for class B.
constexpr SbStep kClassBSet[] = {{0x4010, 0, 1u << 10}, {0x5900, 0, 1u << 0}};
constexpr SbStep kClassBClear[] = {{0x4010, 1u << 10, 0}, {0x5900, 1u << 0, 0}};
// Bit 17 of 0x4E08 is what the read-back tests for these ports. This table and its clear
// counterpart both finish by setting bit 31 of 0x420C, after the other bits are in place, so that
// row has to stay last.
constexpr SbStep kMendoEmXSet[] = {{0x420C, (1u << 29) | 0x700u, 0x400u}, {0x4B00, 0, 1u << 2}, {0x4E08, 0, 1u << 17},
                                   {0x4100, 0, 0x600u}, {0x4010, 0, 1u << 11}, {0x4C18, 0, 1u << 6},
                                   {0x420C, 0, 1u << 31}};
constexpr SbStep kMendoEmXClear[] = {{0x420C, 0x700u, 1u << 29}, {0x4B00, 1u << 2, 0}, {0x4E08, 1u << 17, 0},
                                     {0x4100, 0x600u, 0},        {0x4010, 1u << 11, 0}, {0x4C18, 1u << 6, 0},
                                     {0x420C, 0, 1u << 31}};

// Every step of the table, whatever the earlier ones answered.
void RunSbStepsIgnoring(const Port& p, std::span<const SbStep> steps) {
  for (const SbStep& s : steps) (void)SbBits(p, s.offset, s.clear, s.set);
}

// The two registers of the PHY type 5 serial interface: 0x4C of target 2
// (the same on both ports) and 0x4000 of target 1 (port 1: 0x8000).
void PhyType5(const Port& p, bool on) {
  std::uint32_t value = 0;
  (void)SbRead(p, 0x4C, 2, &value);
  value &= ~(0x700u | 0x800u | (1u << 29));
  // Bits 11:8 and bit 29 were cleared above. On, they become 0xB00 with bit 29 clear; off, they
  // are 0 with bit 29 set. Starting from 0x20000000, on gives 0xB00, and off leads back to
  // 0x20000000.
  value |= on ? 0x300u | 0x800u : (1u << 29);
  (void)SbWrite(p, 0x4C, 2, value);
  // Bit 5 of this register marks the loopback for the read-back, which uses the same port offset
  // and target 1.
  const std::uint32_t at = SbOffset(p, 0x4000);
  (void)SbRead(p, at, 1, &value);
  (void)SbWrite(p, at, 1, on ? value | 0x20u : value & ~0x20u);
}

bool MendoEmXPhy4(const Port& p) { return p.mac() == VARN_OXA_MAC_MENDOEM_X && p.phy() == kPhyType4; }

}  // namespace

// ---------------------------------------------------------------------------
// Device classes

bool _OxaVarnIsSidebandClassA(std::uint16_t id) { return In(kSidebandClassA, id); }
bool _OxaVarnIsSidebandClassB(std::uint16_t id) { return In(kSidebandClassB, id); }
bool _OxaVarnIsSidebandClassC(std::uint16_t id) { return In(kSidebandClassC, id); }
bool _OxaVarnIsFrandleSfpDevice(std::uint16_t id) { return id == VARN_DEV_ID_FRANDLE_SFP; }
bool _OxaVarnIsFrandleXauiDevice(std::uint16_t id) { return id == VARN_DEV_ID_FRANDLE_XAUI; }

// ---------------------------------------------------------------------------
// The mode in force and the selection

OXA_STATUS _OxaVarnGetLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode) {
  Port p{};
  if (!Open(handle, &p) || mode == nullptr) return OXA_INVALID_PARAMETER;
  *mode = VARN_LOOPBACK_NONE;
  if ((Mac(p, kMacControl) & kMacLoopback) != 0) {
    *mode = VARN_LOOPBACK_MAC;
    return OXA_SUCCESS;
  }
  if (p.sideband_class()) {
    std::uint32_t value = 0;
    const OXA_STATUS status = SbRead(p, SbOffset(p, 0x4010), 0, &value);
    if (status != OXA_SUCCESS) return status;
    // Class A loops its backplane port through bit 11 (the bit its set and
    // clear steps write), classes B and C through bit 10.
    const std::uint32_t looped = _OxaVarnIsSidebandClassA(p.device()) ? 0x800u : 0x400u;
    if ((value & looped) != 0) {
      *mode = VARN_LOOPBACK_TRANSCEIVER;
      return OXA_SUCCESS;
    }
    // Without it the port's PHY may still loop (the SGMII ports' gigabit PHY
    // in its PHY or external loopback): the tests below see that, so that
    // selecting no loopback takes it back.
  }
  if (OxaGetMediaType(handle) != VARN_OXA_MEDIA_COPPER) {
    // No further register is probed on a special platform; the mode stays none.
    if (p.family->SpecialPlatform) return OXA_SUCCESS;
    if (p.mac() == VARN_OXA_MAC_SULVEK) {
      // Bit 0 belongs to the transceiver loopback. The MAC loopback uses bit 4 of the same analog
      // register, so the two are not confused.
      if ((Analog(p, 0x24) & 0x1) != 0) *mode = VARN_LOOPBACK_TRANSCEIVER;
      return OXA_SUCCESS;
    }
    if (MendoEmXPhy4(p)) {
      std::uint32_t value = 0;
      (void)SbRead(p, SbOffset(p, 0x4E08), 0, &value);
      if ((value & 0x20000u) != 0) *mode = VARN_LOOPBACK_TRANSCEIVER;
      return OXA_SUCCESS;
    }
    if (p.phy() == kPhyType5) {
      std::uint32_t value = 0;
      (void)SbRead(p, SbOffset(p, 0x4000), 1, &value);
      if ((value & 0x20u) != 0) *mode = VARN_LOOPBACK_TRANSCEIVER;
      return OXA_SUCCESS;
    }
    // Other MAC types have no more tests for non-copper media and answer success with no loopback.
    if (p.mac() != VARN_OXA_MAC_FRANDLE) return OXA_SUCCESS;
    OXA_STATUS status = UnderAnalogSync(p, [&] {
      AnalogWrite(p, 1, 4);
      if ((Analog(p, 0x86) & 0x2) != 0) *mode = VARN_LOOPBACK_TRANSCEIVER;
    });
    // The external analog table is applied only to SFP ports whose serial bits are 0x20000, so the
    // read-back looks for it under the same condition.
    if (_OxaVarnIsFrandleSfpDevice(p.device()) && (Mac(p, kAutoc2) & 0x30000u) == 0x20000u) {
      status = UnderAnalogSync(p, [&] {
        AnalogWrite(p, 1, 7);
        // 0x40 is what kExternalLoopbackAnalog writes to register 3 of page 7; the default table
        // writes 0xC0 there.
        if (Analog(p, 3) == 0x40) *mode = VARN_LOOPBACK_EXTERNAL;
      });
    }
    return status;
  }
  if (p.family->SpecialPlatform) return OXA_SUCCESS;
  if (p.phy() == kPhyTn || p.phy() == kPhyCopper || p.phy() == kPhyExternal) {
    // External loopback is tested before PHY loopback, so a port with both bits set reports
    // external.
    if (p.mac() >= VARN_OXA_MAC_YARVEL && PhyBit(p, 1, 0xE400, 0x8000)) {
      *mode = VARN_LOOPBACK_EXTERNAL;
      return OXA_SUCCESS;
    }
    // Bit 11 is one of the 0x803 bits that the PHY loopback sets on this MAC type; the others use
    // bit 14 of 3.0.
    if ((p.mac() == VARN_OXA_MAC_MENDO && PhyBit(p, 30, 0xC47A, 0x800)) || PhyBit(p, 3, 0, 0x4000)) {
      *mode = VARN_LOOPBACK_PHY;
    }
    return OXA_SUCCESS;
  }
  if (p.m88()) {
    std::uint16_t control = 0;
    // This status is also the function's result when the page 6 probe below is made, whose own
    // status is dropped.
    const OXA_STATUS status = OxaReadPhyRegister16(handle, 0, &control);
    if ((control & 0x4000) != 0) {
      *mode = VARN_LOOPBACK_PHY;
      return status;
    }
    bool external = false;
    (void)M88Page6Reg18(p, 0, 0, &external);
    if (external) *mode = VARN_LOOPBACK_EXTERNAL;
    return status;
  }
  // A copper port with some other PHY type ends here. The update function treats this as a failure
  // and stops before it reverts or applies anything.
  return VARN_OXA_NOT_IMPLEMENTED;
}

// The revert has to come before the apply, because the set sequences do not undo another mode.
// With MAC in force and PHY requested, _OxaVarnClearMacLoopback runs first and
// _OxaVarnSetPhyLoopback second.
OXA_STATUS _OxaVarnUpdateLoopbackMode(OXA_ADAPTER_HANDLE handle, const VOSK_LINK_SETTINGS* settings) {
  Port p{};
  if (!Open(handle, &p) || settings == nullptr) return OXA_INVALID_PARAMETER;
  // _OxaVarnClearMacLoopback does not touch the analog part of the MAC loopback, so it is taken
  // back here. The call writes nothing when that part is not set.
  if (p.mac() == VARN_OXA_MAC_SULVEK) _OxaVarnClearMacLoopbackAnalog(handle);
  std::uint32_t in_force = 0;
  OXA_STATUS status = _OxaVarnGetLoopbackMode(handle, &in_force);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebug, "_OxaVarnGetLoopbackMode failed!\n");
    return status;
  }
  // The hardware is already in the requested mode: only the record is brought in line, and no
  // sequence is run.
  if (settings->LoopbackMode == in_force) {
    p.family->LoopbackMode = settings->LoopbackMode;
    return OXA_SUCCESS;
  }
  status = _OxaVarnRevertLoopbackMode(handle, in_force);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebug, "_OxaVarnRevertLoopbackMode failed!\n");
    return status;
  }
  // If this fails the former mode is already gone, and the port is not put back into it.
  status = _OxaVarnApplyLoopbackMode(handle, settings->LoopbackMode);
  if (status != OXA_SUCCESS) OxaDebugPrint(kDebug, "_OxaVarnApplyLoopbackMode failed!\n");
  return status;
}

OXA_STATUS _OxaVarnApplyLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  switch (mode) {
    // Nothing to do, because the update has reverted the active mode by the time it gets here.
    case VARN_LOOPBACK_NONE: return OXA_SUCCESS;
    case VARN_LOOPBACK_MAC: _OxaVarnSetMacLoopback(handle); return OXA_SUCCESS;
    case VARN_LOOPBACK_PHY: return _OxaVarnSetPhyLoopback(handle);
    case VARN_LOOPBACK_TRANSCEIVER: return _OxaVarnSetTransceiverLoopback(handle);
    case VARN_LOOPBACK_EXTERNAL: return _OxaVarnSetExternalLoopback(handle);
    default: return VARN_OXA_NOT_IMPLEMENTED;
  }
}

OXA_STATUS _OxaVarnRevertLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  OXA_STATUS status = OXA_SUCCESS;
  switch (mode) {
    case VARN_LOOPBACK_NONE: break;
    case VARN_LOOPBACK_MAC: _OxaVarnClearMacLoopback(handle); break;
    case VARN_LOOPBACK_PHY: status = _OxaVarnClearPhyLoopback(handle); break;
    case VARN_LOOPBACK_TRANSCEIVER: status = _OxaVarnClearTransceiverLoopback(handle); break;
    case VARN_LOOPBACK_EXTERNAL: status = _OxaVarnClearExternalLoopback(handle); break;
    default: status = VARN_OXA_NOT_IMPLEMENTED; break;
  }
  // Done here for the paths whose clear step does not reset the record itself, such as the
  // sideband classes and PHY type 5. It happens whatever the status is.
  if (VARN_ADAPTER* family = _OxaVarnAdapter(handle); family != nullptr) family->LoopbackMode = VARN_LOOPBACK_NONE;
  return status;
}

// ---------------------------------------------------------------------------
// MAC loopback

void _OxaVarnSetMacLoopback(OXA_ADAPTER_HANDLE handle) {
  Port p{};
  if (!Open(handle, &p)) return;
  OxaDebugPrint(kDebugLink, "Entering MAC loopback\n");
  if (p.mac() < VARN_OXA_MAC_YARVEL) {
    // Sets restart and bit 0, and adds mode 0x2000 unless 1G was requested. For 0xC280, clearing
    // the mode field gives 0x280; the result is 0x1281 at 1G and 0x3281 otherwise.
    MacWrite(p, kAutoc, (Mac(p, kAutoc) & ~kLinkModeMask) | 0x1001u | (Requested1G(p) ? 0u : 0x2000u));
    if (p.mac() == VARN_OXA_MAC_FRANDLE) (void)varn_reset_pipeline_frandle(p.hw);
  } else {
    // The PHY loopback uses this same bit of 0x4330 on the later MAC types, so it does not by
    // itself tell which loopback is on.
    MacBits(p, kMacControl2, 0, 0x1);
  }
  // This is the bit the read-back tests first.
  MacBits(p, kMacControl, 0, kMacLoopback);
  if (p.mac() == VARN_OXA_MAC_SULVEK) _OxaVarnSetMacLoopbackAnalog(handle);
  OxaDebugPrint(kDebug, "Applied MAC loopback mode.\n");
  p.family->LoopbackMode = VARN_LOOPBACK_MAC;
}

void _OxaVarnClearMacLoopback(OXA_ADAPTER_HANDLE handle) {
  Port p{};
  if (!Open(handle, &p)) return;
  MacBits(p, kMacControl, kMacLoopback, 0);
  if (p.mac() < VARN_OXA_MAC_YARVEL) {
    // Puts the saved mode back and restarts the link. With 0x3281 in the register and a saved mode
    // of 0xC000, clearing the mode field and bit 0 gives 0x1280, and the result is 0xD280.
    MacWrite(p, kAutoc, (Mac(p, kAutoc) & ~(kLinkModeMask | 0x1u)) | SavedLinkMode(p) | kRestart);
    if (p.mac() == VARN_OXA_MAC_FRANDLE) (void)varn_reset_pipeline_frandle(p.hw);
  } else {
    MacBits(p, kMacControl2, 0x1, 0);
  }
  OxaDebugPrint(kDebug, "Cleared MAC loopback mode.\n");
  p.family->LoopbackMode = VARN_LOOPBACK_NONE;
}

void _OxaVarnSetMacLoopbackAnalog(OXA_ADAPTER_HANDLE handle) {
  Port p{};
  if (!Open(handle, &p)) return;
  // Bit 4 also marks that the high nibbles of registers 11 to 13 were raised; the clear step looks
  // at it before it touches them.
  AnalogBits(p, 0x24, 0, 0x10);
  for (std::uint32_t reg : {11u, 12u, 13u}) AnalogBits(p, reg, 0, 0xF0);
}

void _OxaVarnClearMacLoopbackAnalog(OXA_ADAPTER_HANDLE handle) {
  Port p{};
  if (!Open(handle, &p)) return;
  const std::uint8_t control = Analog(p, 0x24);
  // Without the mark, registers 11 to 13 were not raised by the loopback, and clearing their high
  // nibbles would destroy their normal settings.
  if ((control & 0x10) == 0) return;
  AnalogWrite(p, 0x24, static_cast<std::uint8_t>(control & ~0x10));
  for (std::uint32_t reg : {11u, 12u, 13u}) AnalogBits(p, reg, 0xF0, 0);
}

// ---------------------------------------------------------------------------
// PHY loopback

namespace {
// Shared by set and clear, so that a PHY type refused by one is refused by the other.
bool PhyLoopbackCapable(const Port& p) {
  const std::uint32_t t = p.phy();
  return t == kPhyTn || t == kPhyCopper || t == kPhyExternal || t == kPhyM88 || t == kPhyM88B;
}
}  // namespace

OXA_STATUS _OxaVarnSetPhyLoopback(OXA_ADAPTER_HANDLE handle) {
  Port p{};
  if (!Open(handle, &p)) return OXA_INVALID_PARAMETER;
  if (!PhyLoopbackCapable(p)) return VARN_OXA_NOT_IMPLEMENTED;
  OXA_STATUS result = OXA_SUCCESS;
  // The MAC type is tested before the PHY type: here register 30.0xC47A is used whichever of the
  // capable PHYs is present.
  if (p.mac() == VARN_OXA_MAC_MENDO) {
    OxaDebugPrint(kDebug, "Setting up PHY System Interface - System Loopback\n");
    (void)PhyBits(p, 30, 0xC47A, 0, 0x803);
    MacBits(p, kMacControl2, 0, 0x1);
  } else if (p.m88()) {
    OxaDebugPrint(kDebugLink, "Setting M88E1500 PHY into loopback at 1000 Mbps\n");
    result = Phy22Bits(p, 0, 0, 0x4000);
    if (p.mac() == VARN_OXA_MAC_MENDOEM_A) {
      std::uint32_t value = 0;
      (void)SbRead(p, SbOffset(p, 0x5054), 0, &value);
      // Bits 30:28 become 2 and bit 31 is set, while the rest is kept: 0x40000040 becomes
      // 0xA0000040. The clear step writes 4 into the same field, again with bit 31.
      result = SbWrite(p, SbOffset(p, 0x5054), 0, (value & 0x8FFFFFFFu) | 0xA0000000u);
    }
  } else {
    OxaDebugPrint(kDebug, "Setting up PHY 10G PCS DSQ System Loopback\n");
    (void)PhyBits(p, 3, 0, 0, 0x4000);
    if (p.mac() >= VARN_OXA_MAC_YARVEL) MacBits(p, kMacControl2, 0, 0x1);
  }
  // The TN PHY needs its time before the loopback carries frames.
  if (p.phy() == kPhyTn) OxaDelayMilliseconds(4000);
  OxaDebugPrint(kDebug, "Applied PHY loopback mode.\n");
  p.family->LoopbackMode = VARN_LOOPBACK_PHY;
  return result;
}

OXA_STATUS _OxaVarnClearPhyLoopback(OXA_ADAPTER_HANDLE handle) {
  Port p{};
  if (!Open(handle, &p)) return OXA_INVALID_PARAMETER;
  if (!PhyLoopbackCapable(p)) return VARN_OXA_NOT_IMPLEMENTED;
  if (p.mac() == VARN_OXA_MAC_MENDO) {
    // The clear steps undo the MAC side before the PHY side, the reverse of the order in which the
    // loopback was set up.
    MacBits(p, kMacControl2, 0x1, 0);
    (void)PhyBits(p, 30, 0xC47A, 0x803, 0);
  } else if (p.m88()) {
    (void)Phy22Bits(p, 0, 0x4000, 0);
    if (p.mac() == VARN_OXA_MAC_MENDOEM_A) {
      std::uint32_t value = 0;
      (void)SbRead(p, SbOffset(p, 0x5054), 0, &value);
      (void)SbWrite(p, SbOffset(p, 0x5054), 0, (value & 0x8FFFFFFFu) | 0xC0000000u);
    }
  } else {
    OxaDebugPrint(kDebug, "Undo PHY 10G PCS DSQ System Loopback\n");
    if (p.mac() >= VARN_OXA_MAC_YARVEL) MacBits(p, kMacControl2, 0x1, 0);
    (void)PhyBits(p, 3, 0, 0x4000, 0);
  }
  OxaDebugPrint(kDebug, "Cleared PHY loopback mode.\n");
  p.family->LoopbackMode = VARN_LOOPBACK_NONE;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Transceiver loopback

OXA_STATUS _OxaVarnSetTransceiverLoopback(OXA_ADAPTER_HANDLE handle) {
  Port p{};
  if (!Open(handle, &p)) return OXA_INVALID_PARAMETER;
  const std::uint16_t d = p.device();
  if (p.mac() == VARN_OXA_MAC_SULVEK) {
    OxaDebugPrint(kDebug, "Setting up Plovis loopback\n");
    AnalogBits(p, 0x24, 0, 0x1);
    AnalogBits(p, 7, 0, 0x10);
    p.family->LoopbackMode = VARN_LOOPBACK_TRANSCEIVER;
    return OXA_SUCCESS;
  }
  if (_OxaVarnIsSidebandClassA(d)) return SetTransceiverClassA(p);
  if (_OxaVarnIsSidebandClassB(d)) return RunSbSteps(p, kClassBSet);
  if (_OxaVarnIsSidebandClassC(d)) {
    OXA_STATUS s = SbBits(p, 0x5054, 0, 1u << 6);
    if (s == OXA_SUCCESS) s = SbBits(p, 0x4010, 0, 1u << 10);
    std::uint32_t value = 0;
    if (s == OXA_SUCCESS) s = SbRead(p, SbOffset(p, 0x5900), 0, &value);
    // 0x5900 is written whole, not merged: 1 here and 0x254 in the clear step.
    if (s == OXA_SUCCESS) s = SbWrite(p, SbOffset(p, 0x5900), 0, 1);
    if (s == OXA_SUCCESS) s = SbBits(p, 0x4100, 0, 0x600u);
    return s;
  }
  if (p.mac() == VARN_OXA_MAC_FRANDLE) {
    OxaDebugPrint(kDebug, "Setting up Sendrak loopback\n");
    // 0x7000 is mode 0x6000 together with the restart bit 0x1000. The mode it replaces comes back
    // from the saved copy when the loopback is cleared.
    MacWrite(p, kAutoc, (Mac(p, kAutoc) & ~kLinkModeMask) | 0x7000u);
    (void)varn_reset_pipeline_frandle(p.hw);
    const OXA_STATUS sync = UnderAnalogSync(p, [&] {
      // Selects page 4. Bit 1 of its register 0x86, set next, is the one the read-back tests.
      AnalogWrite(p, 1, 4);
      AnalogBits(p, 0x86, 0, 0x2);
      AnalogBits(p, 0, 0, 0x1);
    });
    OxaDebugPrint(kDebug, "Applied transceiver loopback mode.\n");
    p.family->LoopbackMode = VARN_LOOPBACK_TRANSCEIVER;
    return sync;
  }
  if (MendoEmXPhy4(p)) {
    // The answers of the single steps are ignored, so this path reports success even if an access
    // failed.
    RunSbStepsIgnoring(p, kMendoEmXSet);
    p.family->LoopbackMode = VARN_LOOPBACK_TRANSCEIVER;
    return OXA_SUCCESS;
  }
  if (p.phy() == kPhyType5) {
    PhyType5(p, true);
    p.family->LoopbackMode = VARN_LOOPBACK_TRANSCEIVER;
    return OXA_SUCCESS;
  }
  return VARN_OXA_NOT_IMPLEMENTED;
}

OXA_STATUS _OxaVarnClearTransceiverLoopback(OXA_ADAPTER_HANDLE handle) {
  Port p{};
  if (!Open(handle, &p)) return OXA_INVALID_PARAMETER;
  const std::uint16_t d = p.device();
  if (p.mac() == VARN_OXA_MAC_SULVEK) {
    OxaDebugPrint(kDebug, "Clearing Plovis loopback\n");
    AnalogBits(p, 0x24, 0x1, 0);
    AnalogBits(p, 7, 0x10, 0);
    p.family->LoopbackMode = VARN_LOOPBACK_NONE;
    return OXA_SUCCESS;
  }
  if (_OxaVarnIsSidebandClassA(d)) return RunSbSteps(p, kClassAClear);
  if (_OxaVarnIsSidebandClassB(d)) return RunSbSteps(p, kClassBClear);
  if (_OxaVarnIsSidebandClassC(d)) {
    OXA_STATUS s = SbBits(p, 0x4010, 1u << 10, 0);
    if (s == OXA_SUCCESS) s = SbWrite(p, SbOffset(p, 0x5900), 0, 0x254);
    if (s == OXA_SUCCESS) s = SbBits(p, 0x4100, 0, 1u << 10);
    if (s == OXA_SUCCESS) s = SbBits(p, 0x5054, 0x60u, 0);
    return s;
  }
  if (p.mac() == VARN_OXA_MAC_FRANDLE) {
    OxaDebugPrint(kDebug, "Clearing Sendrak loopback\n");
    // The analog bits are taken back before the saved link mode is restored, so the restart
    // happens with the loopback already off.
    const OXA_STATUS sync = UnderAnalogSync(p, [&] {
      AnalogWrite(p, 1, 4);
      AnalogBits(p, 0x86, 0x2, 0);
      AnalogBits(p, 0, 0x1, 0);
    });
    MacWrite(p, kAutoc, (Mac(p, kAutoc) & ~kLinkModeMask) | SavedLinkMode(p) | kRestart);
    (void)varn_reset_pipeline_frandle(p.hw);
    OxaDebugPrint(kDebug, "Cleared transceiver loopback mode.\n");
    p.family->LoopbackMode = VARN_LOOPBACK_NONE;
    return sync;
  }
  if (MendoEmXPhy4(p)) {
    RunSbStepsIgnoring(p, kMendoEmXClear);
    // The record is not reset on this path; _OxaVarnRevertLoopbackMode does that for its callers.
    return OXA_SUCCESS;
  }
  if (p.phy() == kPhyType5) {
    PhyType5(p, false);
    return OXA_SUCCESS;
  }
  return VARN_OXA_NOT_IMPLEMENTED;
}

// ---------------------------------------------------------------------------
// External loopback

OXA_STATUS _OxaVarnSetExternalLoopback(OXA_ADAPTER_HANDLE handle) {
  Port p{};
  if (!Open(handle, &p)) return OXA_INVALID_PARAMETER;
  OXA_STATUS result = OXA_SUCCESS;
  bool applied = true;
  if (OxaGetMediaType(handle) == VARN_OXA_MEDIA_FIBER) {
    OxaDebugPrint(kDebug, "Setting external loopback for fiber\n");
    if (_OxaVarnIsFrandleSfpDevice(p.device())) {
      const std::uint32_t autoc2 = Mac(p, kAutoc2);
      std::uint64_t layers = 0;
      result = OxaGetSupportedPhysicalLayers(handle, &layers);
      // layers is compared as a whole, so a port that reports 0x10 and 0x40 together does not
      // match. SFP ports that fail the test get no analog settings, but the mode is still
      // recorded.
      if (result == OXA_SUCCESS && (autoc2 & 0x30000u) == 0x20000u && (layers == 0x10 || layers == 0x40)) {
        result = UnderAnalogSync(p, [&] {
          OxaDebugPrint(kDebug, "Applying analog settings for external loopback\n");
          WriteAnalogTable(p, kExternalLoopbackAnalog);
        });
        // The pipeline is reset only after the table was written; without the semaphore nothing
        // changed.
        if (result == OXA_SUCCESS) (void)varn_reset_pipeline_frandle(p.hw);
      }
    }
    OxaDebugPrint(kDebug, "Applied external loopback mode.\n");
  } else if (p.m88()) {
    (void)M88Page6Reg18(p, 0, 0x8, nullptr);
  } else if (_OxaVarnIsFrandleXauiDevice(p.device())) {
    OxaDebugPrint(kDebug, "Setting external loopback for XAUI\n");
    OxaDebugPrint(kDebug, "Applied external loopback mode.\n");
  } else if (p.mac() == VARN_OXA_MAC_YARVEL || p.mac() == VARN_OXA_MAC_MENDO) {
    OxaDebugPrint(kDebug, "Setting external loopback for copper\n");
    result = PhyBits(p, 1, 0xE400, 0, 0x8000);
    // Leaves before the mode is recorded, as the PHY did not take the loopback bit.
    if (result != OXA_SUCCESS) return result;
    OxaDebugPrint(kDebug, "Applied external loopback mode.\n");
    std::uint16_t phy_state = 0;
    (void)OxaReadPhyRegister16Ex(handle, 7, 0xC810, &phy_state);
    // Bits 13:9 hold the state: 0x0800 gives 4, which is logged as established. The value goes
    // into the message alone and does not change the result.
    OxaDebugPrint(kDebug, "External loopback mode %s established.\n", ((phy_state >> 9) & 0x1F) == 4 ? "" : "NOT");
  } else if (p.mac() == VARN_OXA_MAC_MENDOEM_X) {
    OxaDebugPrint(kDebug, "Setting external loopback for Backplane\n");
    OxaDebugPrint(kDebug, "Applied external loopback mode.\n");
  } else {
    // No branch above fitted, so the recorded mode is left as it was.
    applied = false;
  }
  if (applied) p.family->LoopbackMode = VARN_LOOPBACK_EXTERNAL;
  if (p.mac() == VARN_OXA_MAC_MENDO) {
    // Gives the link up to 200 waits of 100 microseconds, about 20 ms plus the time of the
    // queries. The PHY write after the loop is made whether or not the link came up, and the clear
    // step sets that register to 0.
    for (int i = 0; i < 200; ++i) {
      // A fresh structure on each pass keeps an earlier answer from ending the loop.
      OXA_LINK_STATE state{};
      state.Size = sizeof state;
      (void)OxaGetLinkState(handle, &state);
      if (state.LinkEstablished == 1) break;
      OxaDelayMicroseconds(100);
    }
    (void)OxaWritePhyRegister16Ex(handle, 3, 0xC485, 0x14);
  }
  // A PHY of type 7 loops through the plug only in its external-loopback
  // mode, the bit its clear step takes back.
  if (p.phy() == kPhyExternal) {
    const OXA_STATUS mode = PhyBits(p, 1, 0xE400, 0, 0x8000);
    // An earlier failure is kept; the status of this step counts only if there was none.
    if (result == OXA_SUCCESS) result = mode;
  }
  return result;
}

OXA_STATUS _OxaVarnClearExternalLoopback(OXA_ADAPTER_HANDLE handle) {
  Port p{};
  if (!Open(handle, &p)) return OXA_INVALID_PARAMETER;
  OXA_STATUS result = OXA_SUCCESS;
  if (p.mac() == VARN_OXA_MAC_MENDO) (void)OxaWritePhyRegister16Ex(handle, 3, 0xC485, 0);
  if (p.mac() == VARN_OXA_MAC_YARVEL || p.mac() == VARN_OXA_MAC_MENDO) {
    (void)PhyBits(p, 1, 0xE400, 0x8000, 0);
    OxaDebugPrint(kDebug, "Cleared external loopback mode.\n");
    // The PHY gets two seconds before its state is read, because the message below reports whether
    // it has gone back to autonegotiation, state 2. The caller is held for that time.
    OxaDelayMilliseconds(2000);
    std::uint16_t phy_state = 0;
    (void)OxaReadPhyRegister16Ex(handle, 7, 0xC810, &phy_state);
    OxaDebugPrint(kDebug, "PHY state %s moved to autonegotiation.\n", ((phy_state >> 9) & 0x1F) == 2 ? "" : "NOT");
  } else if (p.m88()) {
    result = M88Page6Reg18(p, 0x8, 0, nullptr);
  } else if (p.mac() != VARN_OXA_MAC_FRANDLE) {
    // Of the remaining MAC types only those with a PHY of type 7 have something to take back.
    if (p.phy() != kPhyExternal) return VARN_OXA_NOT_IMPLEMENTED;
    return PhyBits(p, 1, 0xE400, 0x8000, 0);
  } else {
    // Writing the default table also puts 0xC0 back into register 3 of page 7, so the read-back no
    // longer sees the external loopback.
    result = UnderAnalogSync(p, [&] {
      OxaDebugPrint(kDebug, "Applying default analog settings\n");
      WriteAnalogTable(p, kDefaultAnalog);
    });
    if (result == OXA_SUCCESS) (void)varn_reset_pipeline_frandle(p.hw);
    OxaDebugPrint(kDebug, "Cleared external loopback mode.\n");
  }
  p.family->LoopbackMode = VARN_LOOPBACK_NONE;
  return result;
}
