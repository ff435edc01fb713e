// The module-4 PHY: identification from the EEPROM, clause-22 and clause-45
// management frames through the MDIO register, the 10G firmware start and its
// heartbeat, the PHY reset by type and the 1G PHY set-up.
#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// A larger type byte from the EEPROM is stored as 10, a value the reset switch has no case for, so
// it falls to the default there.
constexpr std::uint32_t kMaxPhyType = 10;
// With the 1 microsecond delay after each miss, a full wait lasts at least 1 ms plus the register
// reads.
constexpr std::uint32_t kDonePolls = 1000;
// Returned when the heartbeat is not found after a firmware start, or when the ready value stays
// below 0x30.
constexpr OXA_STATUS kNoFirmware = 0xC86A2002;

// Frame fields: ST, OP, PHY address, register or device, turnaround, data.
std::uint32_t Frame(std::uint32_t st, std::uint32_t op, std::uint32_t address, std::uint32_t field,
                    std::uint32_t data) {
  // The device is shifted unmasked: a port-relative device number ORs the
  // port into the PHY address field.
  return st << 30 | op << 28 | address << 23 | field << 18 | 2u << 16 | (data & 0xFFFF);
}

// Dropping the status is tolerable because completion is judged afterwards, by WaitMdioDone for
// clause 45 or by a fixed delay for clause 22.
void WriteMdio(OXA_ADAPTER_HANDLE handle, std::uint32_t frame) {
  (void)_OxaDunmoWriteIndirectRegister(handle, DUNMO_IND_MDIO, frame);
}

// The low 16 bits of the MDIO register hold the data of the last read frame, so this must follow a
// finished read frame, before another frame is written.
std::uint16_t ReadMdioData(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t value = 0;
  (void)_OxaDunmoReadIndirectRegister(handle, DUNMO_IND_MDIO, &value);
  return static_cast<std::uint16_t>(value);
}

// Follows each clause-45 frame. Bit 0 of the done register signals the end of the frame, and 1 is
// written back once it is seen, so that the next frame gets a wait of its own.
OXA_STATUS WaitMdioDone(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(DUNMO_DEBUG_PHY, "Entering Function _OxaDunmoCheckPhyInterruptStatus.\n");
  std::uint32_t status = 0;
  for (std::uint32_t poll = 0; poll < kDonePolls; ++poll) {
    (void)_OxaDunmoReadIndirectRegister(handle, DUNMO_IND_MDIO_DONE, &status);
    if (status & 1) {
      (void)_OxaDunmoWriteIndirectRegister(handle, DUNMO_IND_MDIO_DONE, 1);
      break;
    }
    OxaDelayMicroseconds(1);
  }
  if (status == 0) {
    OxaDebugPrint(0x180, "PHY Not Responding, interrupt Status = 0x%X.\n", status);
    return DUNMO_OXA_TIMEOUT;
  }
  return OXA_SUCCESS;
}

// Sends one frame with ST 1 and OP 2, then sleeps 3 ms instead of polling the done register, so a
// silent PHY is not reported. For PHY address 1 and register 2 the frame is 0x40000000 |
// 0x20000000 | 0x800000 | 0x80000 | 0x20000 = 0x608A0000.
std::uint16_t ReadClause22(OXA_ADAPTER_HANDLE handle, const DUNMO_ADAPTER* dunmo, std::uint32_t reg) {
  OxaDebugPrint(DUNMO_DEBUG_PHY_READ, "Entering Function _OxaDunmoReadPhyRegisterClause22.\n");
  WriteMdio(handle, Frame(1, 2, dunmo->PhyAddress, reg, 0));
  OxaDelayMilliseconds(3);
  return ReadMdioData(handle);
}

// Same frame layout as the read, but with OP 1 and the value in the low 16 bits. The fixed 3 ms
// wait keeps the next frame from overtaking this one.
void WriteClause22(OXA_ADAPTER_HANDLE handle, const DUNMO_ADAPTER* dunmo, std::uint32_t reg, std::uint16_t value) {
  OxaDebugPrint(DUNMO_DEBUG_PHY_WRITE, "Entering Function _OxaDunmoWritePhyRegisterClause22.\n");
  WriteMdio(handle, Frame(1, 1, dunmo->PhyAddress, reg, value));
  OxaDelayMilliseconds(3);
}

// Port-relative clause-45 accesses: device p x 32 + MMD.
std::uint32_t PortDevice(const DUNMO_ADAPTER* dunmo, std::uint32_t mmd) { return dunmo->PortNumber * 32u + mmd; }

// Drops the status for callers that only want a number. The device goes out as given, so callers
// wanting the port's own PHY must pass it through PortDevice first.
std::uint16_t Read45(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg) {
  // The clause-45 read leaves the value alone on a timeout, so a failed read comes back as 0.
  std::uint16_t value = 0;
  (void)_OxaDunmoReadPhyRegisterClause45(handle, device, reg, &value);
  return value;
}

// A timed-out write is not reported, and a sequence built on this carries on with its next entry.
void Write45(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg, std::uint16_t value) {
  (void)_OxaDunmoWritePhyRegisterClause45(handle, device, reg, value);
}

// One step of a set-up table. The mmd is a bare device number; whether the port is added depends
// on the loop that plays the table.
struct PhyWrite {
  std::uint32_t mmd;
  std::uint32_t reg;
  std::uint16_t value;
};

// Plays a table in array order on the adapter's own port. Port 1 with MMD 3 gives device 35, and
// 35 << 18 is 0x8C0000: MMD 3 in the device field plus bit 23, the lowest bit of the PHY address
// field.
template <std::size_t N>
void WriteSequence(OXA_ADAPTER_HANDLE handle, const DUNMO_ADAPTER* dunmo, const PhyWrite (&writes)[N]) {
  for (const PhyWrite& w : writes) Write45(handle, PortDevice(dunmo, w.mmd), w.reg, w.value);
}

// Plays the start table, waits, then looks for a heartbeat up to ten times. Each look costs 1 ms
// here and 10 ms inside the check, so giving up takes about 690 + 110 = 800 ms plus the register
// traffic.
OXA_STATUS StartTenGigFirmware(OXA_ADAPTER_HANDLE handle, const DUNMO_ADAPTER* dunmo) {
  OxaDebugPrint(DUNMO_DEBUG_PHY, "Entering Function _OxaDunmo10gbPhyFw.\n");
  // Types 4 and 8 share one set of three values. The reset switch also sends type 3 here, which
  // takes the other set.
  const bool variant_a = dunmo->PhyType == 4 || dunmo->PhyType == 8;
  const std::uint16_t a = variant_a ? 0xC : 0x4;
  const std::uint16_t b = variant_a ? 0x8 : 0x38;
  const std::uint16_t c = variant_a ? 0x1 : 0x13;
  // The order matters: bit 15 of MMD 1 register 0 is the standard reset bit and comes first, and
  // 0xC300 is cleared before the settings and written with 2 after them.
  const PhyWrite writes[] = {{1, 0x0000, 0x8000}, {1, 0xC300, 0},      {1, 0xC316, 10},     {1, 0xC318, 0x52},
                             {1, 0xC302, a},      {1, 0xC319, b},      {3, 0x0027, c},      {1, 0xC31A, 0x98},
                             {3, 0x0026, 0x0E00}, {1, 0xD006, 7},      {1, 0xD007, 10},     {1, 0xD008, 9},
                             {3, 0x0028, 0xA528}, {1, 0xC300, 2}};
  WriteSequence(handle, dunmo, writes);
  OxaDelayMilliseconds(690);
  for (int check = 0; check < 10; ++check) {
    OxaDelayMilliseconds(1);
    if (_OxaDunmoCheckPhyFwHeartbeat(handle)) return OXA_SUCCESS;
  }
  return kNoFirmware;
}

// Clears bits 4-2 of a MAC configuration register and sets the given bits.
void SetMacConfiguration(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t bits) {
  // Starts at 0 because the read status is dropped. Only bits 4 to 2 are cleared, so with bits
  // 0x15 the result has bits 4, 2 and 0 set and bit 3 clear, and the rest is kept.
  std::uint32_t value = 0;
  (void)_OxaDunmoReadIndirectRegister(handle, index, &value);
  (void)_OxaDunmoWriteIndirectRegister(handle, index, (value & ~0x1Cu) | bits);
}

// Goes through the library's general PHY call rather than ReadClause22, and gives 0 if that call
// leaves the value unset.
std::uint16_t Read22(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16(handle, reg, &value);
  return value;
}

// After the reset, register 0 loses loopback (bit 14) and gains 0x1140: auto-negotiation, full
// duplex and the 1000 Mb/s select. Register 4 then drops its 10 and 100 Mb/s abilities (bits 9 to
// 5), and register 9 drops 1000 Mb/s half duplex (bit 8), while its full duplex bit stays as it
// was.
OXA_STATUS OneGigSetup(OXA_ADAPTER_HANDLE handle, const DUNMO_ADAPTER* dunmo) {
  OxaDebugPrint(DUNMO_DEBUG_PHY, "Entering Function _OxaDunmo1gbPhyFw.\n");
  SetMacConfiguration(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_MAC_CONFIG), 0x4);
  (void)Read22(handle, 1);
  (void)OxaWritePhyRegister16(handle, 23, 0xB000);
  (void)OxaWritePhyRegister16(handle, 0, 0x8000);
  bool reset_done = false;
  // Bit 15 of register 0 clears itself when a clause-22 PHY has finished its reset. The loop adds
  // no delay, so its length depends on the time 100 reads take.
  for (int poll = 0; poll < 100 && !reset_done; ++poll) reset_done = (Read22(handle, 0) & 0x8000) == 0;
  // The settings below must wait for the end of the reset, which could otherwise put their
  // registers back to defaults.
  if (!reset_done) return DUNMO_OXA_TIMEOUT;
  (void)OxaWritePhyRegister16(handle, 0, static_cast<std::uint16_t>((Read22(handle, 0) & 0xBFFF) | 0x1140));
  (void)Read22(handle, 0);
  (void)Read22(handle, 23);
  (void)Read22(handle, 30);
  (void)Read22(handle, 25);
  (void)OxaWritePhyRegister16(handle, 25, 0xFFEE);
  (void)Read22(handle, 25);
  (void)OxaWritePhyRegister16(handle, 4, static_cast<std::uint16_t>((Read22(handle, 4) & 0x3C1F) | 0xC000));
  (void)Read22(handle, 4);
  (void)OxaWritePhyRegister16(handle, 9, static_cast<std::uint16_t>(Read22(handle, 9) & 0xFEFF));
  (void)Read22(handle, 9);
  return OXA_SUCCESS;
}

}  // namespace

// Fills PhyType, PhyAddress and UseClause22, on which the register functions below depend. The
// returned status is that of the address read; a failed type read shows as PhyType still being 0.
OXA_STATUS _OxaDunmoIdentifyPhy(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(DUNMO_DEBUG_PHY, "Entering Function _OxaDunmoIdentifyPhy.\n");
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  // A nonzero type marks the work as done. A type of 0 is never cached, so the EEPROM is read
  // again on the next call.
  if (dunmo->PhyType != 0) return OXA_SUCCESS;
  (void)_OxaDunmoParseEepromLayout(handle);
  // Taken after the layout call, since both word addresses below count from this section start.
  const std::uint16_t s2 = dunmo->EepromSectionStart[1];
  const std::uint32_t p = dunmo->PortNumber;
  // Ports 0-3: high then low byte of two words; ports 4-7 the low byte of S2.
  const std::uint16_t type_word = p < 4 ? static_cast<std::uint16_t>(s2 + 12 + p / 2) : s2;
  const std::uint16_t address_word = p < 4 ? static_cast<std::uint16_t>(s2 + 56 + p / 2) : s2;
  // Two ports share a word, the even one in the high byte. A type word of 0x0408 at s2 + 12 gives
  // port 0 type 4 and port 1 type 8.
  auto byte_of = [p](std::uint16_t word) {
    return p < 4 && p % 2 == 0 ? static_cast<std::uint32_t>(word >> 8) : static_cast<std::uint32_t>(word & 0xFF);
  };
  std::uint16_t word = 0;
  if (OxaReadEeprom16(handle, type_word, &word) == OXA_SUCCESS) {
    const std::uint32_t type = byte_of(word);
    if (type == 4 || type >= 8) dunmo->Is10GbPhy = TRUE;
    // Types 2 and 5 are reached with clause-22 frames by the register functions below; the others
    // use clause 45.
    dunmo->UseClause22 = type == 2 || type == 5 ? TRUE : FALSE;
    // A byte of 0xFF, as an erased EEPROM gives, is stored as 10.
    dunmo->PhyType = type > kMaxPhyType ? kMaxPhyType : type;
  }
  const OXA_STATUS status = OxaReadEeprom16(handle, address_word, &word);
  // On a failed read the address already in the record is kept.
  if (status == OXA_SUCCESS) dunmo->PhyAddress = byte_of(word);
  OxaDebugPrint(DUNMO_DEBUG_PHY, "_OxaDunmoIdentifyPhy: Phy identified as PHY TYPE %d.\n", dunmo->PhyType);
  OxaDebugPrint(DUNMO_DEBUG_PHY, "_OxaDunmoIdentifyPhy: Phy address set to %d.\n", dunmo->PhyAddress);
  return status;
}

// Needs two frames: OP 0 latches the register number in the PHY, then OP 3 reads it. For PHY
// address 0, device 1, register 0xC300 these are 0x0006C300 and 0x30060000. No other MDIO traffic
// may come between them. The handle must belong to a live adapter, and value must point to an
// initialized number.
OXA_STATUS _OxaDunmoReadPhyRegisterClause45(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                                            std::uint16_t* value) {
  OxaDebugPrint(DUNMO_DEBUG_PHY_READ, "Entering Function _OxaDunmoReadPhyRegisterClause45.\n");
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  WriteMdio(handle, Frame(0, 0, dunmo->PhyAddress, device, reg));
  OXA_STATUS status = WaitMdioDone(handle);
  if (status == OXA_SUCCESS) {
    WriteMdio(handle, Frame(0, 3, dunmo->PhyAddress, device, 0));
    status = WaitMdioDone(handle);
    // Written only when both frames finished; after a timeout the caller's number is unchanged.
    if (status == OXA_SUCCESS) *value = ReadMdioData(handle);
  }
  OxaDebugPrint(DUNMO_DEBUG_PHY_READ, "_OxaDunmoReadPhyRegisterClause45 returned value %d.\n", *value);
  return status;
}

// The address frame is followed by an OP 1 frame carrying the data. As with the read, the pair
// must not be interleaved with other MDIO accesses.
OXA_STATUS _OxaDunmoWritePhyRegisterClause45(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                                             std::uint16_t value) {
  OxaDebugPrint(DUNMO_DEBUG_PHY_WRITE, "Entering Function _OxaDunmoWritePhyRegisterClause45.\n");
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  WriteMdio(handle, Frame(0, 0, dunmo->PhyAddress, device, reg));
  const OXA_STATUS status = WaitMdioDone(handle);
  // Without a latched address the data frame could land in whichever register was addressed
  // before.
  if (status != OXA_SUCCESS) return status;
  WriteMdio(handle, Frame(0, 1, dunmo->PhyAddress, device, value));
  return WaitMdioDone(handle);
}

// Running firmware keeps changing register 0xD7EE of MMD 3, so two samples 10 ms apart tell
// whether it is alive: 0x12 then 0x13 is a heartbeat. If both reads fail, both give 0 and the
// answer is FALSE.
BOOLEAN _OxaDunmoCheckPhyFwHeartbeat(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(DUNMO_DEBUG_PHY, "Entering Function _OxaDunmoCheckPhyFwHeartbeat.\n");
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  const std::uint16_t first = Read45(handle, PortDevice(dunmo, 3), 0xD7EE);
  OxaDelayMilliseconds(10);
  const std::uint16_t second = Read45(handle, PortDevice(dunmo, 3), 0xD7EE);
  if (first == second) return FALSE;
  OxaDebugPrint(DUNMO_DEBUG_PHY, "HeartBeat found\n");
  return TRUE;
}

// Acts on the type found earlier and does not identify the PHY itself, so with type 0 it returns
// success without touching anything.
OXA_STATUS _OxaDunmoResetPhy(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(DUNMO_DEBUG_PHY_RESET, "Entering Function _OxaDunmoResetPhy.\n");
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  switch (dunmo->PhyType) {
    case 3:
    case 4:
    case 8: {
      OXA_STATUS result = OXA_SUCCESS;
      // Firmware that already runs is left alone; the start table would reset it and cost the long
      // wait.
      if (!_OxaDunmoCheckPhyFwHeartbeat(handle)) result = StartTenGigFirmware(handle, dunmo);
      if (result != OXA_SUCCESS) return result;
      // Waits for the ready value to reach 0x30, so 0x2F waits on and 0x30 ends the loop. At 10 ms
      // a pass this takes up to about 6 seconds. Device 3 is used as it is, without the port.
      for (int pass = 0; pass < 600; ++pass) {
        const std::uint16_t ready = Read45(handle, 3, 0xD7FD);
        // The two writes are made at most once, on the first pass, and the value is then read
        // again without a delay. A zero on later passes is just waited out.
        if (pass == 0 && ready == 0) {
          Write45(handle, 3, 0xE854, 0xC0);
          Write45(handle, 3, 0xE854, 0x40);
        } else if (ready < 0x30) {
          // Provisional: a later pass that finds the value ready sets success again, so this
          // survives only if the passes run out.
          result = kNoFirmware;
          OxaDelayMilliseconds(10);
        } else {
          result = OXA_SUCCESS;
          break;
        }
      }
      if (result != OXA_SUCCESS) return result;
      const PhyWrite writes[] = {{1, 0xD003, 0}, {1, 0xF00D, 0xFE}, {1, 0xF00E, 0x32}, {1, 0xF00F, 2}, {1, 0xC314, 0x63}};
      // Unlike WriteSequence this passes the bare MMD, matching the ready loop above.
      for (const PhyWrite& w : writes) Write45(handle, w.mmd, w.reg, w.value);
      return OXA_SUCCESS;
    }
    case 2:
      return OneGigSetup(handle, dunmo);
    // Type 9 is restarted without asking for a heartbeat first, so a working PHY also goes through
    // its reset here.
    case 9: {
      // Loopback adds the two lowest bits to the value written to MMD 3 register 0x0026, so
      // changing PhyLoopbackActive has no effect on this register until the next reset.
      const std::uint16_t loop = dunmo->PhyLoopbackActive == 1 ? 0x0E03 : 0x0E00;
      // Registers 0xD006 to 0xD008 appear twice on purpose of order: one set goes in before 0xC300
      // is written with 2 and another after it, so the entries must not be merged or sorted.
      const PhyWrite writes[] = {{1, 0x0000, 0x8000}, {1, 0xC300, 0},      {1, 0xC302, 0xC},    {1, 0xC316, 10},
                                 {1, 0xC318, 0x52},   {1, 0xC31A, 0x80},   {3, 0x0026, loop},   {1, 0xC319, 0x10},
                                 {3, 0x0027, 0x13},   {1, 0xD006, 7},      {1, 0xD007, 10},     {1, 0xD008, 9},
                                 {3, 0x0028, 0xA528}, {3, 0x0022, 0x406D}, {3, 0x0023, 0x20},   {1, 0xC300, 2},
                                 {1, 0xD006, 0xB},    {1, 0xD007, 3},      {1, 0xD008, 4}};
      WriteSequence(handle, dunmo, writes);
      OxaDelayMilliseconds(10);
      // Each miss costs 10 ms in the check and 100 ms here, about 1.2 seconds in all before giving
      // up.
      for (int check = 0; check < 11; ++check) {
        if (_OxaDunmoCheckPhyFwHeartbeat(handle)) return OXA_SUCCESS;
        OxaDelayMilliseconds(100);
      }
      return kNoFirmware;
    }
    default:
      return OXA_SUCCESS;
  }
}

// Identifies the PHY, then makes only the type's basic settings; the 10G firmware is left to
// _OxaDunmoResetPhy. A failed identification leaves type 0, which matches neither branch and ends
// in success.
OXA_STATUS _OxaDunmoInitializePhy(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(DUNMO_DEBUG_PHY, "Entering Function _OxaDunmoInitializePhy.\n");
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  (void)_OxaDunmoIdentifyPhy(handle);
  if (dunmo->PhyType >= 4 && dunmo->PhyType <= 9) {
    // The first port's block, whatever the port.
    SetMacConfiguration(handle, DUNMO_IND_MAC_CONFIG, 0x15);
  } else if (dunmo->PhyType == 2) {
    return OneGigSetup(handle, dunmo);
  }
  return OXA_SUCCESS;
}

// Does not identify the PHY, so it is useful only after that has happened. A result of 0 can mean
// either address 0 or no adapter.
std::int32_t _OxaDunmoGetPhyAddress(OXA_ADAPTER_HANDLE handle) {
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  return dunmo != nullptr ? static_cast<std::int32_t>(dunmo->PhyAddress) : 0;
}

// The ID is read once and kept in the record. Types outside 4 to 9 are not asked, and the caller
// gets the stored value.
OXA_STATUS _OxaDunmoGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id) {
  OxaDebugPrint(DUNMO_DEBUG_PHY, "Entering function _OxaDunmoGetPhyId.\n");
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || id == nullptr) return OXA_INVALID_PARAMETER;
  (void)_OxaDunmoIdentifyPhy(handle);
  // While the stored ID is 0, as after two failed reads, later calls try again.
  if (dunmo->PhyId == 0 && dunmo->PhyType >= 4 && dunmo->PhyType <= 9) {
    // MMD 1 registers 2 and 3 hold the standard device identifier. Readings of 0x1234 and 0x5678
    // give ID 0x12345670 and revision 8.
    dunmo->PhyId = static_cast<std::uint32_t>(Read45(handle, 1, 2)) << 16;
    const std::uint16_t low = Read45(handle, 1, 3);
    dunmo->PhyId |= low & 0xFFF0u;
    dunmo->PhyRevision = low & 0xFu;
  }
  *id = dunmo->PhyId;
  return OXA_SUCCESS;
}

// Without a device argument, a clause-45 access goes to device 1.
OXA_STATUS _OxaDunmoReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  // Identification must come first, as it supplies the frame type and PHY address used below. Its
  // failure is not returned here.
  if (dunmo->PhyType == 0) (void)_OxaDunmoIdentifyPhy(handle);
  if (dunmo->UseClause22) {
    *value = ReadClause22(handle, dunmo, reg);
    return OXA_SUCCESS;
  }
  return _OxaDunmoReadPhyRegisterClause45(handle, 1, reg, value);
}

// The device matters only for clause 45; clause-22 frames have no room for it and it is ignored.
OXA_STATUS _OxaDunmoReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                                        std::uint16_t* value) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  if (dunmo->PhyType == 0) {
    const OXA_STATUS status = _OxaDunmoIdentifyPhy(handle);
    // Unlike the plain read, this one passes an identification failure on and sends no frame.
    if (status != OXA_SUCCESS) return status;
  }
  if (dunmo->UseClause22) {
    *value = ReadClause22(handle, dunmo, reg);
    return OXA_SUCCESS;
  }
  return _OxaDunmoReadPhyRegisterClause45(handle, device, reg, value);
}

// The clause-22 path cannot notice a silent PHY and returns success; the clause-45 path to device
// 1 can return a timeout.
OXA_STATUS _OxaDunmoWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return OXA_INVALID_PARAMETER;
  if (dunmo->PhyType == 0) (void)_OxaDunmoIdentifyPhy(handle);
  if (dunmo->UseClause22) {
    WriteClause22(handle, dunmo, reg, value);
    return OXA_SUCCESS;
  }
  return _OxaDunmoWritePhyRegisterClause45(handle, 1, reg, value);
}

OXA_STATUS _OxaDunmoWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                                         std::uint16_t value) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return OXA_INVALID_PARAMETER;
  // Identification failure is ignored here, unlike in the matching read, and the write goes on
  // with what the record holds.
  if (dunmo->PhyType == 0) (void)_OxaDunmoIdentifyPhy(handle);
  if (dunmo->UseClause22) {
    WriteClause22(handle, dunmo, reg, value);
    return OXA_SUCCESS;
  }
  return _OxaDunmoWritePhyRegisterClause45(handle, device, reg, value);
}
