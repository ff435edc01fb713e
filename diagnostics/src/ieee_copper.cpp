// IEEE test modes 1-19 on the copper PHYs of the 1G and 10/100 families.
#include "diagnostics/src/ieee_copper.h"

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

// Compared with the upper 16 bits of the PHY identifier: 0x01410CB0 >> 16 gives 0x0141. The low
// half then picks variants inside a word.
constexpr std::uint32_t kWord02A8 = 0x02A8;
constexpr std::uint32_t kWord0141 = 0x0141;
constexpr std::uint32_t kWord004D = 0x004D;
constexpr std::uint32_t kWord0154 = 0x0154;
constexpr std::uint32_t kWord67C9 = 0x67C9;

constexpr std::uint64_t kMacType3 = 3;    // 1G MAC type with the extra register-16 controls
constexpr std::uint64_t kMacType40 = 40;  // 1G MAC type whose PHY keeps its test bits in register 26

// Full identifiers, compared whole. They matter only where one variant of a PHY word needs other
// steps than its siblings.
constexpr std::uint32_t kId0141Internal = 0x01410C00;
constexpr std::uint32_t kId0141Ca0 = 0x01410CA0;
constexpr std::uint32_t kId0141Cb0 = 0x01410CB0;
constexpr std::uint32_t kId0141Cb1 = 0x01410CB1;
constexpr std::uint32_t kId02A8WithTestBits = 0x02A80380;
// These four also count as InG1, so in the 0x0141 setup they take the first branch, and modes
// 15-19 add a register-16 and a reset write for them alone.
constexpr std::uint32_t kGroupG2[] = {0x01410DD0, 0x01410EA2, 0x01410EA0, 0x01410EA1};
// Members keep their 100 Mb/s test bits in register 26 instead of behind registers 29 and 30. The
// group shares no entry with kGroupG2 but holds both IsCb identifiers.
constexpr std::uint32_t kGroupG3[] = {0x01410CB0, 0x01410CB1, 0x01410DC0};

constexpr std::uint32_t kMacPhyControl = 0x0E14;  // MAC register whose bit 5 the 0x0141 modes drive
constexpr std::uint32_t kMacMdiControl = 0x20;

// Indirect test-register addresses of word 0x0154 by identifier.
struct INDIRECT_SET {
  // Matched whole, so a new variant of word 0x0154 needs a row of its own. Without one the setup
  // refuses it and the stop leaves its indirect registers alone.
  std::uint32_t Id;
  // Addresses, not values: IndirectWrite puts them in page-0 register 16 before the data goes to
  // register 17.
  std::uint16_t A, B, C, D, E, F;
};
constexpr INDIRECT_SET kIndirectSets[] = {
    {0x01540050, 0x888A, 0x888B, 0x280E, 0x2810, 0x280F, 0x2817},
    {0x015403A0, 0x888A, 0x888B, 0x280E, 0x2810, 0x280F, 0x2817},
    {0x01540090, 0x38AC, 0x38AD, 0x180E, 0x1810, 0x180F, 0x1817},
    {0x015400A0, 0xB412, 0xB413, 0x940C, 0x9414, 0x940D, 0x9411},
    {0x015403B0, 0x38B4, 0x38B5, 0x180E, 0x1810, 0x180F, 0x1817},
};

// The result points into the static table, so nobody frees it. An unknown identifier gives
// nullptr, which the setup and the stop both check before use.
const INDIRECT_SET* IndirectSetOf(std::uint32_t id) {
  for (const INDIRECT_SET& set : kIndirectSets)
    if (set.Id == id) return &set;
  return nullptr;
}

// Takes the array by reference so that its length is deduced; a group can grow without a count to
// keep in step.
template <std::size_t N>
bool InGroup(const std::uint32_t (&group)[N], std::uint32_t id) {
  for (std::uint32_t member : group)
    if (member == id) return true;
  return false;
}

// Decides between the two branches of the 0x0141 setup, and in the stop whether MAC bit 5 has to
// be cleared.
bool InG1(std::uint32_t id) { return id == kId0141Internal || InGroup(kGroupG2, id); }
bool IsCb(std::uint32_t id) { return id == kId0141Cb0 || id == kId0141Cb1; }

// Callers mostly seed their own status with this result, so a routine that has no later status to
// report returns that of the identifier lookup. Pass nullptr for status when the result is not
// needed.
std::uint32_t PhyIdOf(OXA_ADAPTER_HANDLE handle, OXA_STATUS* status) {
  std::uint32_t id = 0;
  const OXA_STATUS s = OxaGetPhyId(handle, &id);
  if (status != nullptr) *status = s;
  return id;
}

// Clause 22 access; a failed read gives 0.
std::uint16_t Read(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16(handle, reg, &value);
  return value;
}
OXA_STATUS Write(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  return OxaWritePhyRegister16(handle, reg, value);
}
// Names the page with each access, where Read gives only a register number.
std::uint16_t ReadPage(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg) {
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16Ex(handle, page, reg, &value);
  return value;
}
OXA_STATUS WritePage(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg, std::uint16_t value) {
  return OxaWritePhyRegister16Ex(handle, page, reg, value);
}
// Read, OR, write back. Only the status of the write is returned; that of the read is dropped.
OXA_STATUS SetBits(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t bits) {
  return Write(handle, reg, static_cast<std::uint16_t>(Read(handle, reg) | bits));
}
// ~bits is computed as an int, hence the cast back to 16 bits. With bits 0x0400, a register value
// of 0x0460 becomes 0x0060.
OXA_STATUS ClearBits(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t bits) {
  return Write(handle, reg, static_cast<std::uint16_t>(Read(handle, reg) & ~bits));
}
OXA_STATUS ClearPage0Bits(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t bits) {
  return WritePage(handle, 0, reg, static_cast<std::uint16_t>(ReadPage(handle, 0, reg) & ~bits));
}
OXA_STATUS SetPage0Bits(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t bits) {
  return WritePage(handle, 0, reg, static_cast<std::uint16_t>(ReadPage(handle, 0, reg) | bits));
}

// Writes the whole 32-bit register back with its other bits as read. Both results are dropped, so
// callers go on whatever the accesses returned.
void ClearMacBits(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t bits) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, reg, &value);
  (void)OxaWriteMacRegister32(handle, reg, value & ~bits);
}
void SetMacBits(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t bits) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, reg, &value);
  (void)OxaWriteMacRegister32(handle, reg, value | bits);
}

// A tri-state flag applied to one bit.
std::uint16_t ApplyFlag(std::uint16_t value, std::uint32_t flag, std::uint16_t bit) {
  // Any flag other than set or clear leaves the bit as the PHY had it. With bit 0x0400 and value
  // 0x0060, set gives 0x0460 and clear gives 0x0060.
  if (flag == IEEE_FLAG_SET) return static_cast<std::uint16_t>(value | bit);
  if (flag == IEEE_FLAG_CLEAR) return static_cast<std::uint16_t>(value & ~bit);
  return value;
}

// The debug port of word 0x004D: register 29 selects a debug register,
// register 30 holds its data. pause_ms follows each access of 29 and 30.
std::uint16_t DebugRead(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint32_t pause_ms) {
  (void)Write(handle, 29, reg);
  // With a pause of 100 a DebugRead takes at least 200 ms, and a read and write-back of one debug
  // register at least 400 ms.
  if (pause_ms != 0) OxaDelayMilliseconds(pause_ms);
  const std::uint16_t value = Read(handle, 30);
  if (pause_ms != 0) OxaDelayMilliseconds(pause_ms);
  return value;
}
// Selects the register again on its own, so it does not depend on the selection an earlier
// DebugRead left. Only the status of the data write is returned.
OXA_STATUS DebugWrite(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t value, std::uint32_t pause_ms) {
  (void)Write(handle, 29, reg);
  if (pause_ms != 0) OxaDelayMilliseconds(pause_ms);
  const OXA_STATUS status = Write(handle, 30, value);
  if (pause_ms != 0) OxaDelayMilliseconds(pause_ms);
  return status;
}

// Indirect test registers of word 0x0154 (page 0): address in 16, data in 17.
OXA_STATUS IndirectWrite(OXA_ADAPTER_HANDLE handle, std::uint16_t address, std::uint16_t value) {
  (void)WritePage(handle, 0, 16, address);
  // Register 16 keeps the address after this write, which IndirectData relies on.
  return WritePage(handle, 0, 17, value);
}
// Writes data without an address, so it lands on the address of the last IndirectWrite. Moving or
// adding an IndirectWrite before such a call changes the register it hits.
OXA_STATUS IndirectData(OXA_ADAPTER_HANDLE handle, std::uint16_t value) { return WritePage(handle, 0, 17, value); }

// The 10 and 100 Mb/s modes of word 0x004D, shared by the 1G (module 0) and
// 10/100 (module 1) families; they differ in the prologue, the mode-4 bits,
// the register-0 write before modes 10-14 and the pauses.
OXA_STATUS Phy004DSetup(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters, std::uint8_t* done,
                        bool pernik) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  // The 10/100 family waits 100 ms around each debug port access; the 1G family runs without
  // waits.
  const std::uint32_t pause = pernik ? 100 : 0;
  const IEEE_TEST_MODE mode = parameters->TestMode;
  // Stays a success for modes 1-9 except 7; modes 10-14 return the status of the write to debug
  // register 0x10. The other results are dropped.
  OXA_STATUS status = OXA_SUCCESS;
  // The 1G prologue runs for every mode, also 15-19, which this routine otherwise leaves to the
  // caller with *done untouched. Bit 15 of register 0, the Clause 22 reset, is set before the
  // debug registers are written, so that the reset cannot undo them.
  if (!pernik) {
    // MDI control writes: PHY 1 register 31 = 0x6100, then register 18 = 0x0001.
    (void)OxaWriteMacRegister32(handle, kMacMdiControl, 0x043F6100);
    // Both writes go through the same MAC register. The fixed wait keeps the second from
    // overtaking the first, as no completion bit is polled here. In 0x043F6100 the low 16 bits are
    // the data, bits 20:16 the register (31) and bits 25:21 the PHY (1).
    OxaDelayMicroseconds(64);
    (void)OxaWriteMacRegister32(handle, kMacMdiControl, 0x04320001);
    OxaDelayMicroseconds(64);
    (void)ClearBits(handle, 16, 0x60);
    (void)SetBits(handle, 0, 0x8000);
    (void)DebugWrite(handle, 0x0B, 0x3C09, pause);
    (void)DebugWrite(handle, 0x29, static_cast<std::uint16_t>(DebugRead(handle, 0x29, pause) & 0x7FFE), pause);
  }
  if (mode >= 1 && mode <= 9) {
    *done = TRUE;
    // The three bits in 0x23 are cleared first, so that a mode never adds to the bits of the one
    // before. Mode 1 ends with 0x20, mode 2 with 0x02, mode 6 with none of them.
    std::uint16_t value = static_cast<std::uint16_t>(DebugRead(handle, 0x12, pause) & ~0x23);
    switch (mode) {
      case 1: case 9: value |= 0x20; break;
      case 2: case 5: value |= 0x02; break;
      case 3: value |= 0x01; break;
      case 8: value |= 0x03; break;
      // On the 1G family mode 4 leaves all three bits clear.
      case 4: if (pernik) value |= 0x03; break;
      // The cleared bits are still written and *done is set; only the status tells this mode
      // apart.
      case 7: status = IEEE_STATUS_NOT_IMPLEMENTED; break;
      default: break;
    }
    (void)DebugWrite(handle, 0x12, value, pause);
    // Zero in register 0 means 10 Mb/s, half duplex, no auto-negotiation.
    if (mode == 6) (void)WritePage(handle, 0, 0, 0);
  } else if (mode >= 10 && mode <= 14) {
    *done = TRUE;
    // 0x2000 is bit 13 alone: 100 Mb/s, half duplex, auto-negotiation off.
    if (!pernik) (void)Write(handle, 0, 0x2000);
    // Same scheme as debug register 0x12 above, with the bits in 0xE0. Modes 11 and 14 leave all
    // three clear and work through the units below.
    std::uint16_t value = static_cast<std::uint16_t>(DebugRead(handle, 0x10, pause) & ~0xE0);
    if (mode == 10) value |= 0x40;
    if (mode == 12) value |= 0x20;
    if (mode == 13) value |= 0x80;
    status = DebugWrite(handle, 0x10, value, pause);
    if (mode == 11 || mode == 14) {
      (void)WritePage(handle, 0, 0, 0x2000);
      // Both modes end with transmitter and receiver on; only the order differs. Mode 11 starts
      // the transmitter first, mode 14 the receiver.
      const BOOLEAN first_transmit = mode == 11 ? TRUE : FALSE;
      if (first_transmit) (void)OxaSetTransmitUnit(handle, TRUE); else (void)OxaSetReceiveUnit(handle, TRUE);
      if (pause != 0) OxaDelayMilliseconds(pause);
      if (first_transmit) (void)OxaSetReceiveUnit(handle, TRUE); else (void)OxaSetTransmitUnit(handle, TRUE);
      if (pause != 0) OxaDelayMilliseconds(pause);
    }
  }
  return status;
}

// MMD 31 registers of word 0x67C9 written by modes 1, 3, 5 and 13, in order;
// a negative value is not written.
struct MMD_ROW {
  IEEE_TEST_MODE Mode;
  // Paired by index with kMmd67C9Registers. The type is wider than the 16-bit registers so that -1
  // can mark a skipped entry.
  std::int32_t Values[7];
};
// The order is the order of writing, not of address: 0x0FA0 comes after 0x0FA1 to 0x0FA4, and
// 0x0E04 is last. Reordering this array also means reordering each row.
constexpr std::uint16_t kMmd67C9Registers[7] = {0x0841, 0x0FA1, 0x0FA2, 0x0FA3, 0x0FA4, 0x0FA0, 0x0E04};
constexpr MMD_ROW kMmd67C9Rows[] = {
    {1, {1, 0, 5, 0xAA, 0x23, 3, 1}},
    {3, {1, 0, 5, 0xFF, 0x23, 3, 1}},
    {5, {1, 0x0A, 5, -1, 0x23, 3, 1}},
    {13, {1, 0x0A, 5, -1, 0x23, 3, 1}},
};

// Modes that are neither handled directly nor listed in the table leave *done untouched, so the
// steps of the callers still apply to them. There is no status, and the caller keeps that of
// GenericSetupIeeeTest.
void Phy67C9Setup(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters, std::uint8_t* done) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  const IEEE_TEST_MODE mode = parameters->TestMode;
  // These modes need only a forced speed: 0x0100 is 10 Mb/s full duplex without auto-negotiation.
  if (mode == 4 || mode == 6) {
    (void)Write(handle, 0, 0x0100);
    *done = TRUE;
    return;
  }
  // As above at 100 Mb/s: 0x2100 is bit 13 for the speed and bit 8 for full duplex.
  if (mode == 11 || mode == 14) {
    (void)Write(handle, 0, 0x2100);
    *done = TRUE;
    return;
  }
  // Each mode has at most one row, so the routine returns after the first match.
  for (const MMD_ROW& row : kMmd67C9Rows) {
    if (row.Mode != mode) continue;
    (void)Write(handle, 0, mode == 13 ? 0x2100 : 0x0100);
    (void)Write(handle, 19, 0);
    // Mode 5 writes six registers: 0x0841 = 1, 0x0FA1 = 0x0A, 0x0FA2 = 5, then, with 0x0FA3
    // skipped, 0x0FA4 = 0x23, 0x0FA0 = 3 and 0x0E04 = 1.
    for (std::size_t k = 0; k < 7; ++k)
      if (row.Values[k] >= 0)
        (void)_IeeeWriteMmdRegister(node, 31, kMmd67C9Registers[k], static_cast<std::uint16_t>(row.Values[k]));
    *done = TRUE;
    return;
  }
}

}  // namespace

OXA_STATUS _IeeeWriteMmdRegister(VOSK_ADAPTER_NODE* node, std::uint32_t device, std::uint32_t reg,
                                 std::uint16_t value) {
  // Four writes whose order is fixed: device, register address, device with 0x4000 to switch
  // register 14 from address to data, then the data. For device 31 register 13 gets 0x001F and
  // later 0x401F. The waits add up to 40 ms a call, and only the status of the data write is
  // returned.
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  (void)WritePage(handle, 0, 13, static_cast<std::uint16_t>(device));
  OxaDelayMilliseconds(10);
  (void)WritePage(handle, 0, 14, static_cast<std::uint16_t>(reg));
  OxaDelayMilliseconds(10);
  (void)WritePage(handle, 0, 13, static_cast<std::uint16_t>(device + 0x4000));
  OxaDelayMilliseconds(10);
  const OXA_STATUS status = WritePage(handle, 0, 14, value);
  OxaDelayMilliseconds(10);
  return status;
}

OXA_STATUS _IeeeSet1000BaseTTestMode(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                                     std::uint8_t* done) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  *done = TRUE;
  // The test bits are ORed into this value, so bits 15:13 should be clear on entry: 001 left from
  // mode 16 would turn the 010 of mode 17 into 011. The generic steps in
  // _IeeeTolvaSetupPhyTestMode mask the register for that reason.
  std::uint16_t value = Read(handle, 9);
  OxaDelayMilliseconds(100);
  // Bits 15:13 the test mode, 12 manual master/slave, 11 master, 9:8 the
  // advertised 1000BASE-T duplexes.
  switch (parameters->TestMode) {
    case 15:
      // Mode 15 is normal operation: the test field goes to 000 and auto-negotiation is switched
      // back on through bit 12 of register 0.
      value &= static_cast<std::uint16_t>(~0xE000);
      (void)Write(handle, 0, 0x1000);
      OxaDelayMilliseconds(100);
      break;
    // 0x3B00 splits into test mode 001, manual configuration, master, both duplexes. Modes 17 and
    // 19 differ only in the test field, 010 and 100.
    case 16: value |= 0x3B00; break;
    case 17: value |= 0x5B00; break;
    // The one mode that runs as slave: 0x7300 has test field 011 and bit 12 set, but bit 11 clear.
    case 18: value |= 0x7300; break;
    case 19: value |= 0x9B00; break;
    default: break;
  }
  return Write(handle, 9, value);
}

OXA_STATUS _IeeeTolvaPhy02A8SetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                                      std::uint8_t* done) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  OXA_STATUS status = OXA_SUCCESS;
  const std::uint32_t id = PhyIdOf(handle, &status);
  const IEEE_TEST_MODE mode = parameters->TestMode;
  // Modes that match neither branch write nothing here and leave *done alone, so
  // _IeeeTolvaSetupTest goes on to apply the flags of the record.
  if (mode == 10 || mode == 12) {
    *done = TRUE;
    // Clears bits 13:12 and the low four before the mode goes in, so mode 10 ends with 9 in the
    // low four bits and mode 12 with 8. As *done is set, _IeeeTolvaSetupTest returns before its
    // own writes to registers 16 and 18.
    std::uint16_t value = static_cast<std::uint16_t>(Read(handle, 18) & ~0x300F);
    value |= mode == 10 ? 0x9 : 0x8;
    (void)Write(handle, 18, value);
    status = SetBits(handle, 16, 0x4000);
  } else if (mode >= 15 && mode <= 19) {
    (void)ClearBits(handle, 18, 0x3000);
    // Only this identifier gets its test bits here. The others leave *done FALSE and are served by
    // the generic 1000BASE-T steps of the caller.
    if (id == kId02A8WithTestBits) {
      std::uint16_t control = Read(handle, 0);
      OxaDelayMilliseconds(100);
      // Auto-negotiation goes off before the test bits are written; for mode 15
      // _IeeeSet1000BaseTTestMode turns it on again.
      control &= static_cast<std::uint16_t>(~0x1000);
      (void)Write(handle, 0, control);
      OxaDelayMilliseconds(100);
      (void)_IeeeSet1000BaseTTestMode(node, parameters, done);
    }
  }
  return status;
}

OXA_STATUS _IeeeTolvaPhy0141SetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                                      std::uint8_t* done) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  OXA_STATUS status = OXA_SUCCESS;
  const std::uint32_t id = PhyIdOf(handle, &status);
  const std::uint64_t mac_type = OxaGetMacType(handle);
  const IEEE_TEST_MODE mode = parameters->TestMode;
  (void)ClearBits(handle, 16, 0x0400);

  // Bits 3:2 of register 26 and MAC bit 5 are cleared for every mode first, because only some
  // modes set them again below.
  if (InG1(id)) {
    (void)ClearBits(handle, 26, 0x000C);
    ClearMacBits(handle, kMacPhyControl, 0x20);
    if (mode >= 1 && mode <= 9) {
      (void)Write(handle, 0, 0);
      // Bit 10 was cleared for all modes on entry, so modes 4, 6, 7 and 8 run without it.
      if (mode == 1 || mode == 2 || mode == 3 || mode == 5 || mode == 9) {
        (void)SetBits(handle, 16, 0x0400);
        OxaDelayMilliseconds(100);
      }
      if (mode == 1 || mode == 2 || mode == 3 || mode == 5) {
        *done = FALSE;
        // Page 6 register 16 cleared behind the register-22 page select.
        (void)Write(handle, 22, 6);
        // Register 22 moves the following accesses to page 6. It has to return to 0 before
        // register 0 is written, or that write would not reach page 0.
        OxaDelayMilliseconds(100);
        (void)Write(handle, 16, 0);
        OxaDelayMilliseconds(100);
        (void)Write(handle, 22, 0);
        OxaDelayMilliseconds(100);
        (void)Write(handle, 0, 0);
        OxaDelayMilliseconds(1000);
      }
      // MAC bit 5 is used by this mode alone. *done stays FALSE, so the flags of the record are
      // still applied; _IeeeTolvaStopTest clears the bit again.
      if (mode == 6) {
        *done = FALSE;
        SetMacBits(handle, kMacPhyControl, 0x20);
      }
      if (mode == 8 || mode == 9) *done = TRUE;
    } else if (mode >= 10 && mode <= 14) {
      *done = TRUE;
      (void)Write(handle, 0, 0xA000);
      // 0xA000 is a reset at 100 Mb/s; register 26 is read and changed only after the PHY had a
      // second to come back.
      OxaDelayMilliseconds(1000);
      std::uint16_t value = Read(handle, 26);
      // Bits 3:2 are already clear, so the OR gives exactly 10 for mode 10 and 11 for mode 12.
      // Modes 11, 13 and 14 write zero to the whole register.
      if (mode == 10) value |= 0x8;
      else if (mode == 12) value |= 0xC;
      else value = 0;
      (void)Write(handle, 26, value);
      // Bits 6:5 are the field that MdiMode drives in _IeeeTolvaSetupTest. Modes 10-13 want it at
      // 00; the reset is repeated only if the field really changed, which saves over a second
      // otherwise.
      if (mode <= 13) {
        const std::uint16_t control = Read(handle, 16);
        if ((control & 0x0060) != 0) {
          (void)Write(handle, 16, static_cast<std::uint16_t>(control & ~0x0060));
          OxaDelayMilliseconds(100);
          (void)Write(handle, 0, 0xA000);
          OxaDelayMilliseconds(1000);
        }
      }
    }
  } else if (mode >= 10 && mode <= 14) {
    *done = TRUE;
    (void)Write(handle, 0, 0xA000);
    // Bit 10 was cleared on entry and stays clear for the two IsCb identifiers.
    if (!IsCb(id)) (void)SetBits(handle, 16, 0x0400);
    // Chooses where bits 3:2 live: directly in register 26, or in register 30 after 2 is written
    // to register 29. The stop makes the same choice, so change both together.
    const bool in_26 = mac_type == kMacType40 || InGroup(kGroupG3, id);
    std::uint16_t value = 0;
    if (in_26) {
      value = Read(handle, 26);
    } else {
      (void)Write(handle, 29, 2);
      value = Read(handle, 30);
    }
    // Mode 10 gives 0x8, mode 12 gives 0xC, and modes 11, 13 and 14 leave the two bits clear.
    value &= static_cast<std::uint16_t>(~0xC);
    if (mode == 10) value |= 0x8;
    if (mode == 12) value |= 0xC;
    if (in_26) {
      status = Write(handle, 26, value);
      if (IsCb(id)) {
        (void)ClearBits(handle, 16, 0x00F0);
        // Another reset follows the change of register 16, and its status replaces that of the
        // register-26 write.
        status = Write(handle, 0, 0xA000);
      }
    } else {
      status = Write(handle, 30, value);
    }
  }

  // Follows both branches above, so it runs for every identifier. *done is not set here, and the
  // caller goes on with the generic 1000BASE-T steps.
  if (mode >= 15 && mode <= 19) {
    // 0x0140 forces 1000 Mb/s full duplex without auto-negotiation. This identifier is left out
    // and gets a register-0 write of its own at the end of the generic steps.
    if (id == kId0141Ca0)
      (void)ClearBits(handle, 16, 0x0060);
    else
      (void)Write(handle, 0, 0x0140);
    if (InGroup(kGroupG2, id)) {
      (void)WritePage(handle, 0, 16, 0x0400);
      (void)WritePage(handle, 0, 0, 0x9140);
      // Skipped off the 40G family, which alone has the debug mode.
      (void)_IeeeSetPhyDebugMode(handle, FALSE);
    }
  }
  return status;
}

OXA_STATUS _IeeeTolvaPhy004DSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                                      std::uint8_t* done) {
  // Selects the variant with the MDI prologue and without pauses.
  return Phy004DSetup(node, parameters, done, false);
}

OXA_STATUS _IeeePernikPhy004DSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                                       std::uint8_t* done) {
  // Selects the variant with 100 ms pauses and without the prologue.
  return Phy004DSetup(node, parameters, done, true);
}

OXA_STATUS _IeeeTolvaPhy0154SetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                                      std::uint8_t* done) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  const std::uint32_t id = PhyIdOf(handle, nullptr);
  const INDIRECT_SET* set = IndirectSetOf(id);
  // Refused before any register is touched and with *done unchanged.
  if (set == nullptr) return IEEE_STATUS_NOT_IMPLEMENTED;
  const IEEE_TEST_MODE mode = parameters->TestMode;
  // The writes that follow bring every register of the set to zero, B and A after a short nonzero
  // value, so that no mode starts from what the last one left.
  OXA_STATUS status = OXA_SUCCESS;

  (void)IndirectWrite(handle, set->B, 3);
  (void)IndirectWrite(handle, set->B, 0);
  (void)IndirectWrite(handle, set->A, 4);
  (void)IndirectWrite(handle, set->A, 0);
  (void)IndirectWrite(handle, set->C, 0);
  (void)IndirectWrite(handle, set->D, 0);
  (void)IndirectWrite(handle, set->F, 0);
  (void)IndirectWrite(handle, set->E, 0);

  // These two identifiers get 0x1401 in register 19, the rest 0x1001.
  const bool wide = id == 0x01540050 || id == 0x015403A0;
  (void)WritePage(handle, 0, 19, static_cast<std::uint16_t>(0x1001 | (wide ? 0x0400 : 0)));
  // Bit 2 is set in either case, since 0x840E contains it as well. Mode 14 clears it again further
  // down.
  const std::uint16_t r18 = static_cast<std::uint16_t>(ReadPage(handle, 0, 18) | 0x0004);
  (void)WritePage(handle, 0, 18, id == 0x015400A0 ? 0x840E : r18);
  (void)IndirectWrite(handle, 0x940E, 1);
  (void)IndirectWrite(handle, 0x9410, 3);

  if (mode >= 1 && mode <= 9) {
    *done = TRUE;
    std::uint16_t control = ReadPage(handle, 0, 0);
    // Clears both speed bits and auto-negotiation and sets bit 14, loopback: 10 Mb/s looped back.
    // The writes after it end on address E, and the first IndirectData of modes 1, 2, 3, 5 and 9
    // depends on that.
    control = static_cast<std::uint16_t>((control & ~0x3040) | 0x4000);
    (void)WritePage(handle, 0, 0, control);
    (void)IndirectWrite(handle, set->C, 1);
    (void)IndirectWrite(handle, set->D, 1);
    (void)IndirectWrite(handle, set->E, 3);
    (void)IndirectWrite(handle, set->E, 0);
    switch (mode) {
      // The first IndirectData puts 4 into E, the second returns A from 3 to 0.
      case 1: case 9:
        (void)IndirectData(handle, 4);
        (void)IndirectWrite(handle, set->F, 0x05CA);
        (void)IndirectWrite(handle, set->A, 3);
        (void)IndirectData(handle, 0);
        break;
      // E gets 3 for mode 3 and 1 for modes 2 and 5; F gets 0x002E only for mode 2. A is held at 3
      // for 100 ms before it drops to 0.
      case 2: case 3: case 5:
        (void)IndirectData(handle, mode == 3 ? 3 : 1);
        (void)IndirectWrite(handle, set->F, mode == 2 ? 0x002E : 0x05CA);
        (void)IndirectWrite(handle, set->A, 3);
        OxaDelayMilliseconds(100);
        (void)IndirectData(handle, 0);
        break;
      case 4:
        (void)WritePage(handle, 0, 0, 0);
        break;
      case 6: {
        (void)WritePage(handle, 0, 0, 0);
        (void)ClearPage0Bits(handle, 21, 0x0008);
        std::uint16_t value = 0;
        // Written back only if the read succeeded, so a failed read cannot replace the other bits
        // of this register with zeros.
        if (OxaReadPhyRegister16Ex(handle, 776, 18, &value) == OXA_SUCCESS)
          (void)WritePage(handle, 776, 18, static_cast<std::uint16_t>(value | 1));
        (void)ClearPage0Bits(handle, 18, 0x0600);
        status = OXA_SUCCESS;
        break;
      }
      case 7:
        // The preparation above has been written by now, and *done keeps generic steps from
        // following.
        status = IEEE_STATUS_NOT_IMPLEMENTED;
        break;
      // Also takes bits 12 and 8 out of register 0, auto-negotiation and full duplex, while the
      // loopback bit set above stays.
      case 8:
        (void)OxaSetTransmitUnit(handle, TRUE);
        (void)ClearPage0Bits(handle, 0, 0x1100);
        (void)IndirectWrite(handle, set->A, 0);
        break;
      default:
        break;
    }
    return status;
  }
  if (mode >= 10 && mode <= 14) {
    *done = TRUE;
    (void)WritePage(handle, 0, 0, 0x6000);
    // All start from 0x6000, looped back at 100 Mb/s. Mode 11 only adds full duplex, modes 10 and
    // 12 differ in the value of B, and mode 14, the default case, leaves loopback with 0x2100.
    switch (mode) {
      case 10: (void)IndirectWrite(handle, set->B, 3); break;
      case 11: (void)WritePage(handle, 0, 0, 0x6100); break;
      case 12: (void)IndirectWrite(handle, set->B, 1); break;
      case 13:
        (void)SetPage0Bits(handle, 19, 0x0400);
        (void)SetPage0Bits(handle, 0, 0x2000);
        break;
      default:
        (void)WritePage(handle, 0, 0, 0x2100);
        (void)SetPage0Bits(handle, 18, 0x0400);
        (void)ClearPage0Bits(handle, 18, 0x0004);
        break;
    }
    return status;
  }
  // Modes 15-19 arrive here with the common registers written and *done untouched, so the caller
  // runs its generic 1000BASE-T steps.
  return IEEE_STATUS_NOT_IMPLEMENTED;
}

OXA_STATUS _IeeeTolvaSetupPhyTestMode(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                                      std::uint8_t* done) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  OXA_STATUS status = OXA_SUCCESS;
  const std::uint32_t id = PhyIdOf(handle, &status);
  const IEEE_TEST_MODE mode = parameters->TestMode;
  // Leaves the PHY and *done alone; the status is that of the identifier lookup.
  if (mode < 1 || mode > 19) return status;
  // Where GenericSetupIeeeTest is called it comes before the PHY routine, which can thus override
  // its settings. Word 0x0154 does without it, and word 0x67C9 is the one that returns its status.
  switch (id >> 16) {
    case kWord02A8:
      status = GenericSetupIeeeTest(node, mode, parameters);
      status = _IeeeTolvaPhy02A8SetupTest(node, parameters, done);
      break;
    case kWord0141:
      status = GenericSetupIeeeTest(node, mode, parameters);
      status = _IeeeTolvaPhy0141SetupTest(node, parameters, done);
      break;
    case kWord004D:
      status = GenericSetupIeeeTest(node, mode, parameters);
      status = _IeeeTolvaPhy004DSetupTest(node, parameters, done);
      break;
    case kWord0154:
      status = _IeeeTolvaPhy0154SetupTest(node, parameters, done);
      break;
    case kWord67C9:
      status = GenericSetupIeeeTest(node, mode, parameters);
      Phy67C9Setup(node, parameters, done);
      break;
    default:
      break;
  }
  // The upper bound was checked on entry, so this means 15-19. An unknown PHY word gets here too.
  if (mode >= 15 && *done == FALSE) {
    // The generic 1000BASE-T steps: auto-negotiation off, the low half of
    // register 9 kept, then the test bits. Their results are not returned.
    parameters->TrafficKind = IEEE_TRAFFIC_NONE;
    *done = TRUE;
    std::uint16_t control = Read(handle, 0);
    OxaDelayMilliseconds(100);
    (void)Write(handle, 0, static_cast<std::uint16_t>(control & ~0x1000));
    OxaDelayMilliseconds(500);
    control = Read(handle, 0);
    // Read back after half a second and written once more if auto-negotiation is still on.
    if ((control & 0x1000) != 0) (void)Write(handle, 0, static_cast<std::uint16_t>(control & ~0x1000));
    // Keeping only the low byte empties the test, master/slave and duplex bits, so the OR that
    // follows starts from zero: 0x0300 becomes 0, then 0x3B00 for mode 16.
    const std::uint16_t gig = Read(handle, 9);
    OxaDelayMilliseconds(100);
    (void)Write(handle, 9, static_cast<std::uint16_t>(gig & 0x00FF));
    OxaDelayMilliseconds(100);
    (void)_IeeeSet1000BaseTTestMode(node, parameters, done);
    // After three seconds this identifier gets a reset with auto-negotiation, full duplex and 1000
    // Mb/s, bits 15, 12, 8 and 6.
    if (id == kId0141Ca0) {
      OxaDelayMilliseconds(3000);
      (void)Write(handle, 0, 0x9140);
    }
  }
  return status;
}

OXA_STATUS _IeeeTolvaSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode, IEEE_TEST_PARAMETERS* parameters) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  std::uint8_t done = FALSE;
  OXA_STATUS status = OXA_SUCCESS;
  const std::uint32_t id = PhyIdOf(handle, &status);
  // Has to come before the dispatch: the PHY routines take the mode from the record, not from an
  // argument.
  parameters->TestMode = mode;
  status = _IeeeTolvaSetupPhyTestMode(node, parameters, &done);
  // A mode that is fully set must not be disturbed by the flag writes below.
  if (done != FALSE) return status;

  const std::uint32_t word = id >> 16;
  const std::uint64_t mac_type = OxaGetMacType(handle);
  // Read after the dispatch, so that bits a PHY routine has just set survive the write-back.
  // Register 18 is read and written for word 0x02A8 only.
  std::uint16_t r18 = word == kWord02A8 ? Read(handle, 18) : 0;
  std::uint16_t r16 = Read(handle, 16);
  std::uint16_t r0 = Read(handle, 0);

  // 0x1200 is auto-negotiation enable, bit 12, plus restart, bit 9. Any other control value leaves
  // register 0 as read.
  if (parameters->AutoNegControl == IEEE_AUTONEG_RESTART) r0 |= 0x1200;
  if (parameters->AutoNegControl == IEEE_AUTONEG_OFF) r0 &= static_cast<std::uint16_t>(~0x1000);

  if (word == kWord0141) {
    r16 = ApplyFlag(r16, parameters->PhyControl1, 0x0400);
    if (mac_type == kMacType3) {
      r16 = ApplyFlag(r16, parameters->PhyControl2, 0x0100);
      r16 = ApplyFlag(r16, parameters->PhyControl3, 0x0200);
    }
    // Bits 6:5 become 00 for MdiMode 3, 01 for 1 and 11 for 2; other values keep them. With
    // MdiMode 1, 0x0460 becomes 0x0420.
    if (parameters->MdiMode == 3) r16 &= static_cast<std::uint16_t>(~0x0060);
    if (parameters->MdiMode == 1) r16 = static_cast<std::uint16_t>((r16 & ~0x0060) | 0x0020);
    if (parameters->MdiMode == 2) r16 |= 0x0060;
    if (IsCb(id)) {
      // 0x00F0 covers bits 6:5, so on these identifiers the MdiMode choice above does not reach
      // the PHY.
      r16 &= static_cast<std::uint16_t>(~0x00F0);
      if (mode >= 10 && mode <= 14) r16 &= static_cast<std::uint16_t>(~0x0400);
    }
  } else if (word == kWord02A8) {
    r16 = ApplyFlag(r16, parameters->PhyControl1, 0x4000);
    r16 = ApplyFlag(r16, parameters->PhyControl2, 0x1000);
    r16 = ApplyFlag(r16, parameters->PhyControl3, 0x0800);
    // Here the field is bits 13:12 of register 18: MdiMode 3 gives 00 and 1 gives 10, while 2 sets
    // bit 12 and keeps bit 13 as read.
    if (parameters->MdiMode == 3) r18 &= static_cast<std::uint16_t>(~0x3000);
    if (parameters->MdiMode == 1) r18 = static_cast<std::uint16_t>((r18 & ~0x1000) | 0x2000);
    if (parameters->MdiMode == 2) r18 |= 0x1000;
  }
  (void)Write(handle, 16, r16);
  (void)Write(handle, 0, r0);
  if (word == kWord02A8) (void)Write(handle, 18, r18);
  return status;
}

OXA_STATUS _IeeeTolvaStopTest(VOSK_ADAPTER_NODE* node) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  OXA_STATUS status = OXA_SUCCESS;
  const std::uint32_t id = PhyIdOf(handle, &status);
  // The write after this one clears bits 15:13 of register 9 for every PHY word, which ends any
  // 1000BASE-T test mode.
  const std::uint64_t mac_type = OxaGetMacType(handle);
  (void)Write(handle, 9, static_cast<std::uint16_t>(Read(handle, 9) & 0x1FFF));
  switch (id >> 16) {
    case kWord02A8:
      (void)ClearBits(handle, 16, 0x1800);
      (void)Write(handle, 18, static_cast<std::uint16_t>((Read(handle, 18) & ~0x000F) | 0x0800));
      break;
    case kWord0141:
      // Has to cover the same PHYs as the register-26 paths of the setup; the rest are cleared
      // through registers 29 and 30.
      if (mac_type == kMacType40 || InG1(id) || InGroup(kGroupG3, id)) {
        (void)ClearBits(handle, 26, 0x000C);
        if (InG1(id)) ClearMacBits(handle, kMacPhyControl, 0x20);
      } else {
        (void)Write(handle, 29, 2);
        (void)Write(handle, 30, 0);
      }
      break;
    // The masks 0x23 and 0xE0 are the ones Phy004DSetup clears before it sets a mode, so every
    // mode bit it can leave in these two registers goes.
    case kWord004D:
      (void)DebugWrite(handle, 0x12, static_cast<std::uint16_t>(DebugRead(handle, 0x12, 0) & ~0x23), 0);
      (void)DebugWrite(handle, 0x10, static_cast<std::uint16_t>(DebugRead(handle, 0x10, 0) & ~0xE0), 0);
      break;
    case kWord0154:
      // An identifier without a row was never set up through these registers, so there is nothing
      // to undo.
      if (const INDIRECT_SET* set = IndirectSetOf(id)) {
        (void)IndirectWrite(handle, set->B, 0);
        (void)IndirectWrite(handle, set->E, 0);
      }
      break;
    default:
      break;
  }
  return status;
}

OXA_STATUS _IeeePernikSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode, IEEE_TEST_PARAMETERS* parameters) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  std::uint8_t done = FALSE;
  OXA_STATUS status = OXA_SUCCESS;
  const std::uint32_t id = PhyIdOf(handle, &status);
  status = GenericSetupIeeeTest(node, mode, parameters);
  // Checked after the generic setup, so that has already run when the mode is refused.
  if (mode >= 15) return IeeeModeNotSupportedCode();
  if ((id >> 16) == kWord004D) {
    (void)_IeeePernikPhy004DSetupTest(node, parameters, &done);
    // The register-17 flags below are for modes and PHYs that the debug port routine did not
    // finish.
    if (done != FALSE) return status;
  }
  std::uint16_t value = Read(handle, 17);
  value = ApplyFlag(value, parameters->PhyControl2, 0x8000);
  value = ApplyFlag(value, parameters->PhyControl3, 0x4000);
  value = ApplyFlag(value, parameters->PhyControl4, 0x1000);
  // PhyControl1 has no leave-alone state here, unlike the flags above: anything but set clears
  // both of its bits.
  const bool flag1 = parameters->PhyControl1 == IEEE_FLAG_SET;
  const std::uint32_t speed = parameters->SpeedDuplex;
  // SpeedDuplex picks the bit: 8 or 4 use 0x0800, 2 or 1 use 0x0002, and the other one is cleared.
  // With the flag set and a value of 4, 0x0800 goes on and 0x0002 off.
  value = flag1 && (speed == 8 || speed == 4) ? static_cast<std::uint16_t>(value | 0x0800)
                                              : static_cast<std::uint16_t>(value & ~0x0800);
  value = flag1 && (speed == 2 || speed == 1) ? static_cast<std::uint16_t>(value | 0x0002)
                                              : static_cast<std::uint16_t>(value & ~0x0002);
  (void)Write(handle, 17, value);
  return status;
}

OXA_STATUS _IeeePernikClearTestMode(VOSK_ADAPTER_NODE* node) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  OXA_STATUS status = OXA_SUCCESS;
  const std::uint32_t id = PhyIdOf(handle, &status);
  // These two identifiers are cleared through the debug port. For the rest, 0xD802 is the sum of
  // the five register-17 bits the setup can set: 0x8000, 0x4000, 0x1000, 0x0800 and 0x0002.
  if (id == 0x00154061 || id == 0x004DD061) {
    (void)DebugWrite(handle, 0x12, static_cast<std::uint16_t>(DebugRead(handle, 0x12, 0) & ~0x23), 0);
    (void)DebugWrite(handle, 0x10, static_cast<std::uint16_t>(DebugRead(handle, 0x10, 0) & ~0xE0), 0);
  } else {
    (void)ClearBits(handle, 17, 0xD802);
  }
  return status;
}
