// The register screen driver: builds a screen from a table of definitions,
// reads and draws it on every pass, runs its rows and acts on the key that
// ended them; the write-back of one row, the row handlers, the PHY panel
// and the PHY prompts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/src/tovicontl.h"
#include "console/src/tovicontl_phy_vendors.h"
#include "console/src/tovicontl_regs.h"
#include "console/src/tovigraphlib.h"
#include "console/src/tovihelper_i.h"
#include "console/src/windows/toviwindows_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

// ---------------------------------------------------------------------------
// Process-wide values shared by the screens and the register dialogs.

namespace {

// These values link the screens with the row handlers, which are given nothing but a control. A
// write-back picks up the page, sideband address and I2C address at the moment of the write, so
// changing one of them while a screen is open also redirects the rows already on it.
std::uint16_t g_phyPage = 0;
std::uint16_t g_phyAddress = 0;
std::uint16_t g_phyOffsetBase = 0;
std::uint32_t g_sidebandAddress = 0;
std::uint8_t g_i2cDeviceAddress = 0;
// Holds the code of the key that ended the last pass. The key handlers and WaitDisplayOnlyKey set
// it, and ToviShowRegisterScreen acts on it; 0 matches no built-in key action there and leads to
// another pass.
std::uint16_t g_lastAction = 0;

}  // namespace

std::uint16_t ToviGetPhyPage() { return g_phyPage; }
void ToviSetPhyPage(std::uint16_t page) { g_phyPage = page; }
std::uint16_t ToviGetPhyAddressSetting() { return g_phyAddress; }
void ToviSetPhyAddressSetting(std::uint16_t address) { g_phyAddress = address; }
std::uint16_t ToviGetPhyOffsetBase() { return g_phyOffsetBase; }
void ToviSetPhyOffsetBase(std::uint16_t base) { g_phyOffsetBase = base; }
std::uint32_t ToviGetSidebandAddress() { return g_sidebandAddress; }
void ToviSetSidebandAddress(std::uint32_t address) { g_sidebandAddress = address; }
std::uint8_t ToviGetI2cDeviceAddress() { return g_i2cDeviceAddress; }
void ToviSetI2cDeviceAddress(std::uint8_t address) { g_i2cDeviceAddress = address; }
std::uint16_t ToviGetLastAction() { return g_lastAction; }
void ToviSetLastAction(std::uint16_t value) { g_lastAction = value; }

// ---------------------------------------------------------------------------
// Register access by kind.

namespace {

constexpr std::uint8_t kPhyPageRegister31 = 31;
// These are keyboard scan codes for function keys, not characters. They overlap with ASCII, so a
// key must be known not to be a character before it is compared with them.
constexpr std::uint32_t kKeyF3 = 61;
constexpr std::uint32_t kKeyF5 = 63;
constexpr std::uint32_t kKeyF7 = 65;
constexpr std::uint32_t kKeyF8 = 66;
constexpr std::uint32_t kKeyF9 = 67;

// Where an access goes: the register, the page (PHY and analog pages, the
// sideband port) and the kind.
struct RegisterAccess {
  OXA_ADAPTER_HANDLE adapter;
  // On a mixed screen the callers put the row's own kind here first, because neither ReadByKind
  // nor WriteByKind has a case for TOVI_REG_KIND_MIXED.
  std::int32_t kind;
  std::uint32_t page;
  std::uint32_t reg;
};

// Lists the kinds a screen may show, which are fewer than ReadByKind can read:
// TOVI_REG_KIND_I2C_COMBINED is left out, so a refresh that meets it stops with
// OXA_INVALID_PARAMETER. A new kind needs a case here as well as in the read and write switches.
bool ReadsAsKind(std::int32_t kind) {
  switch (kind) {
    case TOVI_REG_KIND_MAC:
    case TOVI_REG_KIND_PHY:
    case TOVI_REG_KIND_MPHY:
    case TOVI_REG_KIND_PCI:
    case TOVI_REG_KIND_ANALOG:
    case TOVI_REG_KIND_INDIRECT:
    case TOVI_REG_KIND_EEPROM:
    case TOVI_REG_KIND_PCIE:
    case TOVI_REG_KIND_MAC31:
    case TOVI_REG_KIND_SIDEBAND: return true;
    default: return false;
  }
}

// A copy of the adapter's device location for the configuration accesses;
// false for a handle that is not open.
bool CopyLocation(OXA_ADAPTER_HANDLE adapter, OXA_DEVICE_LOCATION* copy) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(adapter, __FILE__, __LINE__);
  if (record == nullptr) return false;
  std::memcpy(copy, &record->DeviceLocation, sizeof *copy);
  return true;
}

// Reads by kind into a 32-bit value (narrow reads widened); the status of
// the read (statuses are not shown). Kind 13 reads for the write-back only.
OXA_STATUS ReadByKind(const RegisterAccess& a, std::uint32_t* value) {
  // The narrow buffers start from the caller's value because the cases below copy them back even
  // when the read fails. If a failed read stores nothing, a caller that passed 0 gets 0 rather
  // than an undefined number.
  std::uint16_t word = static_cast<std::uint16_t>(*value);
  std::uint8_t byte = static_cast<std::uint8_t>(*value);
  OXA_STATUS status = OXA_INVALID_PARAMETER;
  OXA_DEVICE_LOCATION location = {};
  switch (a.kind) {
    case TOVI_REG_KIND_MAC:
    case TOVI_REG_KIND_MAC31: return OxaReadMacRegister32(a.adapter, a.reg, value);
    case TOVI_REG_KIND_PHY:
      status = OxaReadPhyRegister16Ex(a.adapter, a.page & 0xFFFF, a.reg, &word);
      *value = word;
      return status;
    case TOVI_REG_KIND_MPHY: return OxaReadMphyRegister(a.adapter, a.reg, value);
    case TOVI_REG_KIND_PCI:
      // A handle that is not open ends the access here, with the caller's value untouched.
      if (!CopyLocation(a.adapter, &location)) return OXA_INVALID_PARAMETER;
      return OxaReadPciConfig32(&location, a.reg, value);
    case TOVI_REG_KIND_ANALOG:
      status = OxaReadAnalogRegister8(a.adapter, a.reg, a.page & 0xFFFF, &byte);
      *value = byte;
      return status;
    case TOVI_REG_KIND_INDIRECT: return OxaReadIndirectRegister(a.adapter, a.reg, value);
    case TOVI_REG_KIND_EEPROM:
      status = OxaReadEeprom16(a.adapter, a.reg, &word);
      *value = word;
      return status;
    case TOVI_REG_KIND_PCIE:
      if (!CopyLocation(a.adapter, &location)) return OXA_INVALID_PARAMETER;
      return OxaReadPciConfig32Ex(&location, a.reg, value);
    case TOVI_REG_KIND_SIDEBAND: return OxaReadSbGemdrakRegister(a.adapter, a.reg, a.page, value);
    case TOVI_REG_KIND_I2C_COMBINED:
      // The device address comes from the shared setting; the page in the access is not used for
      // this kind.
      status = OxaReadI2CCombined(a.adapter, static_cast<std::uint16_t>(a.reg), &word, g_i2cDeviceAddress);
      *value = word;
      return status;
    default: return OXA_INVALID_PARAMETER;
  }
}

// Shows an error box naming the register and the status text.
void ReportWriteFailure(const char* what, std::uint32_t reg, OXA_STATUS status) {
  // The description can be null, which must not reach a %s conversion, so an empty text takes its
  // place.
  const char* text = OxaGetStatusCodeDescription(status);
  (void)ToviErrorPrintf("Writing %s 0x%X failed:\n0x%08X %s", what, reg, status, text != nullptr ? text : "");
}

// Writes by kind; a failure is reported in an error box.
void WriteByKind(const RegisterAccess& a, std::uint32_t value) {
  // Each case leaves its result in status and a name for the target in what, then breaks to the
  // single report at the end. A kind without a case returns silently, with nothing written and no
  // box shown.
  OXA_STATUS status = OXA_SUCCESS;
  const char* what = "register";
  OXA_DEVICE_LOCATION location = {};
  switch (a.kind) {
    case TOVI_REG_KIND_MAC:
    case TOVI_REG_KIND_MAC31: status = OxaWriteMacRegister32(a.adapter, a.reg, value); break;
    case TOVI_REG_KIND_PHY: {
      what = "PHY register";
      const auto word = static_cast<std::uint16_t>(value);
      // This path depends on ReadForWrite having run just before with the same access, since that
      // is where the page is handed to OxaSetPhyMdioDevice. Calling WriteByKind alone for such a
      // module would write to whichever device was selected last.
      if (OxaGetAdapterModuleNumber(a.adapter) == 2) {
        // The MDIO device was selected by the read before this write.
        status = OxaWritePhyRegister16(a.adapter, a.reg, word);
        break;
      }
      status = OxaWritePhyRegister16Ex(a.adapter, a.page & 0xFFFF, a.reg, word);
      // The helper receives the written word through a pointer, so g_phyPage takes whatever the
      // helper leaves in it, and only when both the write succeeded and the register is confirmed
      // as a page select.
      std::uint16_t page = word;
      // A write to the page-select register changes the page read next.
      if (status == OXA_SUCCESS &&
          OxaIsPhyPageSelectRegister(a.adapter, static_cast<std::uint16_t>(a.reg), &page) == 1) {
        g_phyPage = page;
      }
      break;
    }
    case TOVI_REG_KIND_MPHY: status = OxaWriteMphyRegister(a.adapter, a.reg, value, 0); break;
    case TOVI_REG_KIND_PCI:
    case TOVI_REG_KIND_PCIE:
      what = "configuration dword";
      if (!CopyLocation(a.adapter, &location)) {
        status = OXA_INVALID_PARAMETER;
      } else {
        status = a.kind == TOVI_REG_KIND_PCI ? OxaWritePciConfig32(&location, a.reg, value)
                                             : OxaWritePciConfig32Ex(&location, a.reg, value);
      }
      break;
    case TOVI_REG_KIND_ANALOG:
      what = "analog register";
      status = OxaWriteAnalogRegister8(a.adapter, a.reg, a.page & 0xFFFF, static_cast<std::uint8_t>(value));
      break;
    case TOVI_REG_KIND_INDIRECT: status = OxaWriteIndirectRegister(a.adapter, a.reg, value); break;
    case TOVI_REG_KIND_EEPROM: {
      what = "EEPROM word";
      status = OxaWriteEeprom16(a.adapter, a.reg, static_cast<std::uint16_t>(value));
      // If the word itself was not written, both checksum updates are skipped and the failure is
      // reported below as one of the EEPROM word.
      if (status != OXA_SUCCESS) break;
      // A family without manageability checksums leaves the slot empty: no
      // failure. A failed update is reported and the EEPROM checksum is
      // still brought up to date.
      status = OxaUpdateManageabilityChecksums(a.adapter, nullptr, 0);
      if (status != OXA_SUCCESS && status != OXA_STATUS_NOT_IMPLEMENTED) {
        // Reported at once because the next call overwrites status. If the EEPROM checksum fails
        // too, the user sees two boxes.
        ReportWriteFailure("manageability checksums after EEPROM word", a.reg, status);
      }
      status = OxaUpdateEepromChecksum(a.adapter);
      // Renames the target so that the box tells a failed checksum apart from a failed word, which
      // by now has been written.
      if (status != OXA_SUCCESS) what = "EEPROM checksum after EEPROM word";
      break;
    }
    case TOVI_REG_KIND_SIDEBAND:
      what = "sideband register";
      status = OxaWriteSbGemdrakRegister(a.adapter, a.reg, a.page, value);
      break;
    case TOVI_REG_KIND_I2C_COMBINED:
      what = "I2C register";
      status = OxaWriteI2CCombined(a.adapter, static_cast<std::uint16_t>(a.reg), static_cast<std::uint16_t>(value),
                                   g_i2cDeviceAddress);
      break;
    default: return;
  }
  if (status != OXA_SUCCESS) ReportWriteFailure(what, a.reg, status);
}

// Reads for the old value of a PHY row on the module that selects the MDIO
// device first, else by kind.
void ReadForWrite(const RegisterAccess& a, std::uint32_t* value) {
  // The test must match the one in WriteByKind: on this module the read selects the MDIO device
  // from the page, and the write that follows relies on that selection.
  if (a.kind == TOVI_REG_KIND_PHY && OxaGetAdapterModuleNumber(a.adapter) == 2) {
    (void)OxaSetPhyMdioDevice(a.adapter, a.page);
    std::uint16_t word = 0;
    (void)OxaReadPhyRegister16(a.adapter, a.reg, &word);
    *value = word;
    return;
  }
  (void)ReadByKind(a, value);
}

// Demands exactly as many digits as the field is wide, so with width 4 the text 001F passes while
// 1F and 0001F do not. Empty text passes only for width 0.
bool IsExactHex(const char* text, std::uint8_t width) {
  const std::size_t length = std::strlen(text);
  if (length != width) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (!ToviIsHexDigit(text[i])) return false;
  }
  return true;
}

// Prints a row label, which may hold one integer conversion for the row's
// index; any other conversion is printed as it stands.
void PrintLabel(std::uint8_t row, std::uint8_t column, const char* label, std::uint32_t index) {
  char text[2 * TOVI_REGISTER_TEXT_SIZE] = {};
  std::size_t at = 0;
  bool used = false;
  // The margin of 12 leaves room for the longest plain 32-bit decimal, 11 characters with its
  // sign, and the terminator. A conversion with a large width can still exceed it, which the clamp
  // below handles.
  for (const char* c = label; *c != '\0' && at + 12 < sizeof text; ++c) {
    if (*c != '%') {
      text[at++] = *c;
      continue;
    }
    if (c[1] == '%') {
      text[at++] = '%';
      ++c;
      continue;
    }
    // Skips flags and width to reach the conversion letter. For "R%02d" and index 5 this stops at
    // the d, the copied format is "%02d" and the label becomes R05.
    const char* end = c + 1;
    while (*end != '\0' && std::strchr("-+ #0123456789", *end) != nullptr) ++end;
    // The test for the end of the text has to come before strchr, which would otherwise find the
    // terminator of its own search string and report a match. Only the first integer conversion is
    // filled, as there is a single argument.
    if (!used && *end != '\0' && std::strchr("diuxX", *end) != nullptr) {
      char format[24];
      std::snprintf(format, sizeof format, "%.*s", static_cast<int>(end - c + 1), c);
      // A conversion of 24 characters or more was cut short in the copy and may have lost its
      // letter, so it is not used as a format and falls through to be printed literally.
      if (end - c + 1 < static_cast<long>(sizeof format)) {
        at += static_cast<std::size_t>(std::snprintf(text + at, sizeof text - at, format, index));
        // snprintf returns the length it wanted rather than the length it stored, so the position
        // is pulled back onto the terminator; otherwise the next write would land outside the
        // buffer.
        if (at >= sizeof text) at = sizeof text - 1;
        used = true;
        c = end;
        continue;
      }
    }
    // Only the percent sign is consumed here. The rest of the unsupported conversion is copied as
    // ordinary characters by the following rounds, so %s comes out as %s.
    text[at++] = '%';
  }
  // The result is printed through its own %s, so percent signs that remain in the text are not
  // taken for conversions.
  text[at] = '\0';
  (void)ToviPrintAt(row, column, "%s", text);
}

// Gives the least number of digits for a printed offset; a larger offset still prints in full. The
// letters come out in lower case and the caller raises them.
const char* NumberFormatOf(std::int32_t kind) {
  switch (kind) {
    case TOVI_REG_KIND_PHY:
    case TOVI_REG_KIND_MAC31: return "%04x";
    case TOVI_REG_KIND_MPHY:
    case TOVI_REG_KIND_SIDEBAND: return "%08x";
    default: return "%05x";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Write-back and row handlers.

TOVI_CONTROL* ToviCommitRegisterRow(TOVI_CONTROL* control, std::int32_t kind) {
  // Commits a row as a read, a merge and a write, and touches the hardware only if the text is
  // valid and marked as changed. The leave call and the clearing of the mark at the end run for
  // every control that is not null, including one whose text was refused.
  if (control == nullptr) return control;
  if (!IsExactHex(control->Text, control->Width)) {
    (void)ToviErrorPrintf(
        "The value '%s' is invalid.\n You must enter characters with values 0-9, A-F\nPlease correct this now.",
        control->Text);
  } else if (control->Changed) {
    const auto v = static_cast<std::uint32_t>(ToviHexStringToValue(control->Text));
    const auto* row = static_cast<const TOVI_REGISTER_ROW*>(control->CallerPointer);
    // The register number is the one ToviRefreshRegisterScreen stored in CallerValue, offset base
    // included, so the write reaches the register whose value was shown even if the base has
    // changed since.
    RegisterAccess a = {static_cast<OXA_ADAPTER_HANDLE>(control->CallerContext), kind, g_phyPage,
                        static_cast<std::uint32_t>(control->CallerValue)};
    std::uint8_t firstBit = 0;
    std::uint8_t bitCount = 0;
    if (kind == TOVI_REG_KIND_SIDEBAND) a.page = g_sidebandAddress;
    // A control with no row behind it keeps 0 for both the first bit and the bit count, as the
    // whole-register screens do.
    if (row != nullptr) {
      // Field rows are written into their field, as they are shown; mPHY and
      // sideband screens show and write whole registers.
      if (kind != TOVI_REG_KIND_MPHY && kind != TOVI_REG_KIND_SIDEBAND) {
        firstBit = row->FirstBit;
        bitCount = row->BitCount;
      }
      // The page rule has to stay the same as in ToviRefreshRegisterScreen: a sideband row uses
      // its full 32-bit port, the others the low 16 bits. If the two differed, a row would show
      // one register and write another.
      if (kind == TOVI_REG_KIND_MIXED) {
        a.kind = row->Kind;
        a.page = a.kind == TOVI_REG_KIND_SIDEBAND ? static_cast<std::uint32_t>(row->PageOrPort)
                                                  : static_cast<std::uint32_t>(row->PageOrPort) & 0xFFFF;
        firstBit = row->FirstBit;
        bitCount = row->BitCount;
      }
    }
    std::uint32_t old = 0;
    // The old value is read again instead of being taken from the screen, since a field row shows
    // only part of the register and the other bits may have changed. The read must also stay
    // directly before the write for the MDIO selection.
    ReadForWrite(a, &old);
    WriteByKind(a, ToviSetBitField(old, v, firstBit, bitCount));
  }
  if (control->Type == TOVI_CONTROL_BUTTON) {
    _ToviLeaveButton(control);
  } else {
    _ToviLeaveTextField(control);
  }
  // Keeps the same edit from being written twice: EditRow commits and then runs the controls
  // again, so the leave handler may commit this row once more.
  control->Changed = FALSE;
  return control;
}

namespace {

// A control handler takes only the control, so the kind is fixed at compile time, with one
// function per kind for the tables below to return.
template <std::int32_t Kind>
void LeaveRow(TOVI_CONTROL* control) {
  (void)ToviCommitRegisterRow(control, Kind);
}

// Edits the text in place, redraws it, commits it and then hands control back to the controls.
template <std::int32_t Kind>
void EditRow(TOVI_CONTROL* control) {
  char before[TOVI_CONTROL_TEXT_SIZE];
  // The old text is kept to tell a real edit from an editor opened and closed. Retyping the same
  // digits does not set the mark, though a mark that was already set stays.
  std::memcpy(before, control->Text, sizeof before);
  (void)ToviEditValueText(control->Text, control->Width);
  if (std::strcmp(before, control->Text) != 0) control->Changed = TRUE;
  if (control->Draw != nullptr) control->Draw(control);
  (void)ToviCommitRegisterRow(control, Kind);
  // Navigation goes on from this row, whereas a fresh pass starts at the first one.
  ToviRunControls(control);
}

}  // namespace

// Kinds without a case are treated as MAC registers. For TOVI_REG_KIND_MAC31 that makes no
// difference, as both are read and written by the same calls, but any other new kind needs its own
// case or its edits would go to MAC registers.
TOVI_CONTROL_HANDLER ToviGetEditRegisterRowHandler(std::int32_t kind) {
  switch (kind) {
    case TOVI_REG_KIND_PHY: return EditRow<TOVI_REG_KIND_PHY>;
    case TOVI_REG_KIND_MPHY: return EditRow<TOVI_REG_KIND_MPHY>;
    case TOVI_REG_KIND_PCI: return EditRow<TOVI_REG_KIND_PCI>;
    case TOVI_REG_KIND_ANALOG: return EditRow<TOVI_REG_KIND_ANALOG>;
    case TOVI_REG_KIND_INDIRECT: return EditRow<TOVI_REG_KIND_INDIRECT>;
    case TOVI_REG_KIND_EEPROM: return EditRow<TOVI_REG_KIND_EEPROM>;
    case TOVI_REG_KIND_PCIE: return EditRow<TOVI_REG_KIND_PCIE>;
    case TOVI_REG_KIND_MIXED: return EditRow<TOVI_REG_KIND_MIXED>;
    case TOVI_REG_KIND_SIDEBAND: return EditRow<TOVI_REG_KIND_SIDEBAND>;
    case TOVI_REG_KIND_I2C_COMBINED: return EditRow<TOVI_REG_KIND_I2C_COMBINED>;
    default: return EditRow<TOVI_REG_KIND_MAC>;
  }
}

// Must cover the same kinds as the edit table, because a row can be committed through either
// handler. The default again writes to MAC registers.
TOVI_CONTROL_HANDLER ToviGetLeaveRegisterRowHandler(std::int32_t kind) {
  switch (kind) {
    case TOVI_REG_KIND_PHY: return LeaveRow<TOVI_REG_KIND_PHY>;
    case TOVI_REG_KIND_MPHY: return LeaveRow<TOVI_REG_KIND_MPHY>;
    case TOVI_REG_KIND_PCI: return LeaveRow<TOVI_REG_KIND_PCI>;
    case TOVI_REG_KIND_ANALOG: return LeaveRow<TOVI_REG_KIND_ANALOG>;
    case TOVI_REG_KIND_INDIRECT: return LeaveRow<TOVI_REG_KIND_INDIRECT>;
    case TOVI_REG_KIND_EEPROM: return LeaveRow<TOVI_REG_KIND_EEPROM>;
    case TOVI_REG_KIND_PCIE: return LeaveRow<TOVI_REG_KIND_PCIE>;
    case TOVI_REG_KIND_MIXED: return LeaveRow<TOVI_REG_KIND_MIXED>;
    case TOVI_REG_KIND_MAC31: return LeaveRow<TOVI_REG_KIND_MAC31>;
    case TOVI_REG_KIND_SIDEBAND: return LeaveRow<TOVI_REG_KIND_SIDEBAND>;
    case TOVI_REG_KIND_I2C_COMBINED: return LeaveRow<TOVI_REG_KIND_I2C_COMBINED>;
    default: return LeaveRow<TOVI_REG_KIND_MAC>;
  }
}

// Only records the wish to leave; ToviShowRegisterScreen ends the screen once the controls have
// returned.
void ToviRegisterRowEscape(TOVI_CONTROL*) { g_lastAction = TOVI_ACTION_LEAVE; }

void ToviRegisterRowFunctionKey(TOVI_CONTROL*, std::uint8_t code) {
  // The key code goes into the high byte above the base, so F3, code 61, adds 0x3D00. The sum is
  // cut to 16 bits to fit the shared value.
  g_lastAction = static_cast<std::uint16_t>(TOVI_ACTION_KEY_BASE + 0x100 * code);
}

// ---------------------------------------------------------------------------
// PHY panel and prompts.

OXA_STATUS ToviShowAvailablePhyAddresses(TOVI_REGISTER_SCREEN* screen) {
  // The address list is an optional part of the panel, so a missing screen, a closed handle or an
  // adapter without the data returns success and prints nothing.
  if (screen == nullptr) return OXA_SUCCESS;
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(screen->Adapter, __FILE__, __LINE__);
  if (record == nullptr) return OXA_SUCCESS;
  if (_OxaModuleIsLocationSupported(&record->DeviceLocation, 5) != 1 || record->ExternalPhyInfoValid != 1) {
    return OXA_SUCCESS;
  }
  (void)ToviPrintAt(12, 33, "Available PHY Addresses:");
  // The four ports take rows 13 to 16, beneath the heading on row 12.
  for (std::uint8_t port = 0; port < 4; ++port) {
    (void)ToviPrintAt(static_cast<std::uint8_t>(13 + port), 33, "Port%u:        0x%08X", port,
                      record->ExternalPhyAddresses[port]);
  }
  return OXA_SUCCESS;
}

namespace {

void DrawPhyPanel(TOVI_REGISTER_SCREEN* screen, std::uint16_t page) {
  OXA_ADAPTER_HANDLE adapter = screen->Adapter;
  (void)ToviPrintAt(2, 3, "[PHY Registers]");
  (void)ToviPrintAt(2, 33, "[PHY Details]");
  // Kept signed because -1 stands for no PHY; it is cast to unsigned only for printing, after that
  // case has been ruled out.
  const std::int32_t address = OxaGetPhyAddress(adapter);
  std::uint32_t id = 0;
  (void)OxaGetPhyId(adapter, &id);
  // For this ID, register 31 is set to 0 before the remaining PHY reads of the panel. It happens
  // ahead of the address test, so also when no PHY was found.
  if (id == TOVI_PHY_PAGE_RESET_ID) (void)OxaWritePhyRegister16(adapter, kPhyPageRegister31, 0);
  if (address == -1) {
    (void)ToviPrintAt(4, 33, "No PHY Found");
    return;
  }
  std::uint16_t vendor = 0;
  (void)OxaGetPhyIdHighWord(adapter, &vendor);
  // The ID is split into its two 16-bit halves, and the OUI spans both. For 0x12345678 the low
  // half 0x5678 gives 0x15 and the high half 0x1234 shifted by 6 gives 0x48D00, together OUI
  // 0x048D15, with model 0x27 and revision 8.
  const std::uint32_t low = id & 0xFFFF;
  const std::uint32_t high = id >> 16;
  (void)ToviPrintAt(4, 33, "PHY Address:  0x%08X", static_cast<std::uint32_t>(address));
  (void)ToviPrintAt(5, 33, "PHY OUI:      0x%06X", (low >> 10) | (high << 6));
  (void)ToviPrintAt(6, 33, "PHY Model:    0x%02X", (low >> 4) & 0x3F);
  (void)ToviPrintAt(7, 33, "PHY Revision: 0x%01X", low & 0xF);
  const TOVI_PHY_VENDOR* row = ToviFindPhyVendor(vendor);
  if (row == nullptr) {
    (void)ToviPrintAt(8, 33, "PHY Vendor:   Other %04x", vendor);
  } else {
    (void)ToviPrintAt(8, 33, "PHY Vendor:   %s%s%s", TOVI_PHY_VENDOR_NAME, row->Suffix[0] != '\0' ? "-" : "",
                      row->Suffix);
    // The firmware version is read only for vendors flagged in the table; for the others row 9
    // stays blank.
    if (row->ShowsFirmware) {
      std::uint32_t version = 0;
      (void)OxaGetPhyFirmwareVersion(adapter, &version);
      (void)ToviPrintAt(9, 33, "PHY Rev:      %04x", version);
    }
  }
  (void)ToviShowAvailablePhyAddresses(screen);
  (void)ToviPrintAt(10, 33, "PHY Page:     0x%X", page);
  (void)ToviPrintAt(21, 2, "[F7] Set PHY Page  [F8] Set Phy Address [F9] Set Offset");
}

// Offers the current value in hexadecimal as the starting text and keeps the low 16 bits of the
// answer, so 12345 becomes 0x2345. A null answer is converted as empty text.
std::uint16_t PromptHex(const char* question, std::uint16_t current) {
  char initial[10];
  std::snprintf(initial, sizeof initial, "%X", current);
  const char* answer = ToviInputBox(question, initial, 1, TOVI_BOX_COLOR_WINDOW);
  return static_cast<std::uint16_t>(ToviHexStringToValue(answer != nullptr ? answer : "") & 0xFFFF);
}

}  // namespace

// This prompt and the two after it only return the number; storing it and applying it is left to
// the caller.
std::uint16_t ToviPromptPhyPage(std::uint16_t page) { return PromptHex("Enter PHY Page in Hexadecimal", page); }

std::uint16_t ToviPromptPhyOffset(std::uint16_t base) {
  return PromptHex("Enter PHY Register Offset in Hexadecimal", base);
}

std::uint16_t ToviPromptPhyAddress(std::uint16_t address) {
  return PromptHex("Enter PHY Address in Hexadecimal", address);
}

// ---------------------------------------------------------------------------
// Refresh and driver.

OXA_STATUS ToviRefreshRegisterScreen(TOVI_REGISTER_SCREEN* screen) {
  // A pass needs at least one row, since the code below addresses the first and the last control.
  // An empty screen reports the same status as a failed allocation.
  if (screen == nullptr || screen->RowCount == 0) return _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
  const std::uint32_t count = screen->RowCount;
  auto** controls = static_cast<TOVI_CONTROL**>(
      OxaAllocateMemory(static_cast<std::uint32_t>(sizeof(TOVI_CONTROL*) * count), __FILE__, __LINE__));
  if (controls == nullptr) return _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
  std::uint32_t filled = 0;
  // The walk is bounded by the list and by RowCount, so a list longer than its count cannot run
  // past the array. The array holds pointers only; the controls stay inside their rows.
  for (TOVI_REGISTER_ROW* row = screen->Rows; row != nullptr && filled < count; row = row->Next) {
    controls[filled++] = &row->Value;
  }
  const std::uint16_t page = g_phyPage;
  const bool editable = screen->DisplayOnly == 0;
  // Raising the number to at least 1 keeps the division below from dividing by zero.
  const std::int32_t columns = screen->Columns > 1 ? screen->Columns : 1;
  const std::uint32_t half = count / static_cast<std::uint32_t>(columns);
  OXA_STATUS result = OXA_SUCCESS;

  for (std::uint32_t i = 0; i < filled && result == OXA_SUCCESS; ++i) {
    TOVI_CONTROL* c = controls[i];
    auto* row = static_cast<TOVI_REGISTER_ROW*>(c->CallerPointer);
    // The offset text is decimal even though offsets are printed in hexadecimal: "16" with a base
    // of 0x20 gives register 0x30. The sum is kept in the control for both the printed offset and
    // the write-back.
    const std::uint32_t n = g_phyOffsetBase + static_cast<std::uint32_t>(std::strtoul(row->OffsetText, nullptr, 10));
    c->CallerValue = static_cast<std::int32_t>(n);

    RegisterAccess a = {screen->Adapter, screen->Kind, page, n};
    if (screen->Kind == TOVI_REG_KIND_SIDEBAND) a.page = g_sidebandAddress;
    if (screen->Kind == TOVI_REG_KIND_MIXED) {
      a.kind = row->Kind;
      a.page = a.kind == TOVI_REG_KIND_SIDEBAND ? static_cast<std::uint32_t>(row->PageOrPort)
                                                : static_cast<std::uint32_t>(row->PageOrPort) & 0xFFFF;
    }
    // A kind that cannot be shown ends the pass before anything is drawn. The extra test for the
    // mixed kind refuses a row that names it as its own kind, since only a screen can be mixed.
    if (!ReadsAsKind(a.kind) || a.kind == TOVI_REG_KIND_MIXED) {
      result = OXA_INVALID_PARAMETER;
      break;
    }
    std::uint32_t value = 0;
    (void)ReadByKind(a, &value);
    // This choice has to agree with ToviCommitRegisterRow, which writes the same two screen kinds
    // as whole registers. Otherwise the digits shown would be written to other bits.
    const bool whole = screen->Kind == TOVI_REG_KIND_MPHY || screen->Kind == TOVI_REG_KIND_SIDEBAND;
    const std::uint32_t shown = whole ? value : ToviGetBitField(value, row->FirstBit, row->BitCount);
    // Padding with zeros to the field width is required and not just for looks: IsExactHex refuses
    // shorter text, so an untouched row would raise an error when it is left. A value of 0x1F in a
    // field of width 4 becomes 001F.
    std::snprintf(c->Text, sizeof c->Text, "%0*x", static_cast<int>(c->Width), shown);
    ToviStringToUpper(c->Text);

    if (editable) {
      // Links the rows into a ring as they are visited. With three rows, row 0 points up to row 2
      // and row 2 down to row 0, so the cursor wraps at both ends. Display-only screens get no
      // such links.
      TOVI_CONTROL* previous = controls[i == 0 ? filled - 1 : i - 1];
      c->Up = previous;
      previous->Down = c;
    }
    c->OnEscape = ToviRegisterRowEscape;
    c->OnFunctionKey = ToviRegisterRowFunctionKey;
    if (columns > 1) {
      // Pairs a row with the one half a list away. With 8 rows in 2 columns half is 4, so rows 1
      // and 5 point at each other, and Left and Right both lead to the other column.
      TOVI_CONTROL* side = i < half ? controls[i + half] : controls[i - half];
      c->Left = side;
      c->Right = side;
    }
    c->TextColor = ToviGetHighlightTextColor();
    c->CallerContext = screen->Adapter;
    if (editable) {
      // Handlers are chosen by the kind of the screen, so rows of a mixed screen share the mixed
      // handler and their own kind is looked up at commit time.
      c->Leave = ToviGetLeaveRegisterRowHandler(screen->Kind);
      // MAC rows get no Enter handler from here; their changes are written when the row is left.
      if (screen->Kind != TOVI_REG_KIND_MAC && screen->Kind != TOVI_REG_KIND_MAC31) {
        c->OnEnter = ToviGetEditRegisterRowHandler(screen->Kind);
      }
    }
  }
  if (result != OXA_SUCCESS) {
    OxaFreeMemory(controls, __FILE__, __LINE__);
    return result;
  }
  if (editable) controls[filled - 1]->Down = controls[0];

  // Drawing starts only after each row has been read and accepted, so a pass that fails leaves the
  // previous contents on the display.
  ToviClearWorkArea();
  TOVI_WINDOW window = {};
  window.Top = 0;
  window.Left = 0;
  window.Bottom = 23;
  window.Right = screen->Kind == TOVI_REG_KIND_PHY ? 58 : 79;
  window.UseScheme = TRUE;
  window.Title = screen->Title;
  (void)ToviDrawWindow(&window);
  if (screen->Kind == TOVI_REG_KIND_PHY) DrawPhyPanel(screen, page);

  std::uint32_t index = 0;
  for (TOVI_REGISTER_ROW* row = screen->Rows; row != nullptr && index < filled; row = row->Next, ++index) {
    if (row->ShowLabel) PrintLabel(row->LabelRow, row->LabelColumn, row->Label, index);
    if (row->ShowOffset) {
      std::uint32_t n = static_cast<std::uint32_t>(row->Value.CallerValue);
      // The top bit is dropped from the printed number only. An offset of 0x80005000 shows as
      // 0x5000, while the reads and writes still use the full value.
      if (screen->Kind == TOVI_REG_KIND_MAC31) n &= 0x7FFFFFFF;
      char number[16];
      std::snprintf(number, sizeof number, NumberFormatOf(screen->Kind), n);
      ToviStringToUpper(number);
      (void)ToviPrintAt(row->OffsetRow, row->OffsetColumn, "0x%s", number);
    }
    if (row->Value.Draw != nullptr) row->Value.Draw(&row->Value);
  }

  static constexpr char kKeyLine[] = "[F3] Dump to File  [F5] Refresh Screen  [ESC] Exit";
  const TOVI_EXTRA_ACTION* extra = screen->ExtraAction;
  if (extra == nullptr) {
    (void)ToviPrintAt(22, 2, "%s", kKeyLine);
  } else {
    // Covers the plain key line, both texts, the two added spaces and the terminator, with two
    // bytes to spare. strnlen keeps the count inside the arrays should a text fill its array with
    // no terminator.
    const std::size_t size = std::strlen(kKeyLine) + strnlen(extra->Description, sizeof extra->Description) +
                             strnlen(extra->KeyLabel, sizeof extra->KeyLabel) + 5;
    auto* line = static_cast<char*>(OxaAllocateMemory(static_cast<std::uint32_t>(size), __FILE__, __LINE__));
    // Running out of memory here costs only the extra key's hint; the screen still works with the
    // plain line.
    if (line == nullptr) {
      (void)ToviPrintAt(22, 2, "%s", kKeyLine);
    } else {
      std::snprintf(line, size, "[F3] Dump to File  [F5] Refresh Screen  %.79s %.79s [ESC] Exit", extra->KeyLabel,
                    extra->Description);
      (void)ToviPrintAt(22, 2, "%s", line);
      OxaFreeMemory(line, __FILE__, __LINE__);
    }
  }
  // Blocks while the user moves through the rows. The controls are linked to one another and not
  // through the array, which is freed right after. A display-only screen skips this and is waited
  // on by WaitDisplayOnlyKey.
  if (editable) ToviRunControls(controls[0]);
  OxaFreeMemory(controls, __FILE__, __LINE__);
  return result;
}

namespace {

// Waits on a display-only screen for a key it acts on.
void WaitDisplayOnlyKey(const TOVI_REGISTER_SCREEN* screen) {
  for (;;) {
    TOVI_KEY key = {};
    if (ToviGetKey(&key) != OXA_SUCCESS) {
      // No key will come (an ended key playback): leave the screen.
      g_lastAction = TOVI_ACTION_LEAVE;
      return;
    }
    // Tested ahead of the character filter, so Escape works whether or not the key is marked as a
    // character.
    if (key.Code == TOVI_KEY_ESCAPE) {
      g_lastAction = TOVI_ACTION_LEAVE;
      return;
    }
    // Without this filter typed characters would act as function keys, as '=' is ASCII 61, the
    // code of F3, and '?' is 63, the code of F5.
    if (key.IsCharacter != 0) continue;
    const TOVI_EXTRA_ACTION* extra = screen->ExtraAction;
    // The extra key is compared first and so takes precedence over a built-in key with the same
    // code. Its action code is cut to 16 bits here but later compared with the field itself, so it
    // has to fit in 16 bits to match.
    if (extra != nullptr && key.Code == extra->Key) {
      g_lastAction = static_cast<std::uint16_t>(extra->ActionCode);
      return;
    }
    switch (key.Code) {
      case kKeyF3: g_lastAction = TOVI_ACTION_F3; return;
      case kKeyF5: g_lastAction = TOVI_ACTION_F5; return;
      case kKeyF7: g_lastAction = TOVI_ACTION_F7; return;
      case kKeyF8: g_lastAction = TOVI_ACTION_F8; return;
      case kKeyF9: g_lastAction = TOVI_ACTION_F9; return;
      default: break;
    }
  }
}

}  // namespace

OXA_STATUS ToviShowRegisterScreen(OXA_ADAPTER_HANDLE adapter, const TOVI_REGISTER_DEFINITION* definitions,
                                  std::uint32_t count, const char* title, std::int32_t kind,
                                  TOVI_EXTRA_ACTION* extraAction, std::uint8_t displayOnly) {
  // Clears what an earlier screen left behind; a remaining TOVI_ACTION_LEAVE would end the loop
  // before the first pass.
  g_lastAction = 0;
  // Starts as a number that matches none of the modules tested below, since 0 is a real module.
  // With a handle that is not open, F8 and F9 then answer that they are not supported.
  std::uint32_t module = 0xFFFFFFFF;
  if (OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(adapter, __FILE__, __LINE__)) {
    module = OxaGetDeviceModuleNumber(&record->DeviceLocation);
  }
  TOVI_REGISTER_SCREEN* screen = ToviCreateRegisterScreen(adapter, kind, 0, title, extraAction, displayOnly);
  if (screen == nullptr) return 3;
  OXA_STATUS status = OXA_SUCCESS;
  // Stops at the first row that cannot be added, and the status then skips both layout and loop. A
  // null table adds no rows.
  for (std::uint32_t i = 0; definitions != nullptr && i < count && status == OXA_SUCCESS; ++i) {
    const TOVI_REGISTER_DEFINITION& d = definitions[i];
    char label[TOVI_REGISTER_TEXT_SIZE];
    // The precision bounds how much of the label is read as well as how much is stored, so a label
    // that fills its array without a terminator is still handled.
    std::snprintf(label, sizeof label, "%.*s", static_cast<int>(sizeof label - 1), d.Label);
    status = ToviAddRegisterRow(screen, d.Offset, static_cast<std::int32_t>(d.Page), d.FirstBit, d.BitCount,
                                static_cast<std::int32_t>(d.Kind), label, 1, 1);
  }
  if (status == OXA_SUCCESS) status = ToviLayoutRegisterScreen(screen);
  while (status == OXA_SUCCESS && g_lastAction != TOVI_ACTION_LEAVE) {
    // An editable pass may end without a handler setting an action, so the old one must not be
    // acted on twice. A display-only screen needs no reset, because WaitDisplayOnlyKey sets an
    // action on each way out.
    if (!displayOnly) g_lastAction = 0;
    const OXA_STATUS refreshed = ToviRefreshRegisterScreen(screen);
    if (refreshed != OXA_SUCCESS) {
      // No handler ran: the screen cannot be shown, so it ends here.
      status = refreshed;
      break;
    }
    if (displayOnly) WaitDisplayOnlyKey(screen);
    // The branches test this copy, so they are not affected if a called action changes the shared
    // value. The loop condition reads the shared value again, which lets such an action end the
    // screen by setting TOVI_ACTION_LEAVE.
    const std::uint16_t action = g_lastAction;
    if (action == TOVI_ACTION_LEAVE) break;
    // F5 has no branch of its own: an action that matches nothing falls through to the next pass,
    // which reads and draws all rows again.
    if (action == TOVI_ACTION_F3) {
      (void)ToviDumpRegisterScreen(screen);
    } else if (extraAction != nullptr && action == extraAction->ActionCode) {
      if (extraAction->Action != nullptr) extraAction->Action(extraAction);
      // Leaving depends on the Exit field alone, so an extra key with no function attached can
      // still close the screen.
      if (extraAction->Exit == 1) break;
    } else if (action == TOVI_ACTION_F7 && kind == TOVI_REG_KIND_PHY) {
      // Only the setting changes here; the next pass reads the rows with the new page.
      g_phyPage = ToviPromptPhyPage(g_phyPage);
    } else if (action == TOVI_ACTION_F8 && kind == TOVI_REG_KIND_PHY) {
      if (module == 0 || module == 3 || module == 5) {
        // Unlike the page and the offset base, the address is also handed to the adapter at once,
        // before the next pass reads the PHY.
        g_phyAddress = ToviPromptPhyAddress(g_phyAddress);
        (void)OxaSetPhyAddress(adapter, g_phyAddress);
      } else {
        (void)ToviMessagePrintf("Not Supported by this adapter");
      }
    } else if (action == TOVI_ACTION_F9 && kind == TOVI_REG_KIND_PHY) {
      if (module == 5) {
        g_phyOffsetBase = ToviPromptPhyOffset(g_phyOffsetBase);
      } else {
        (void)ToviMessagePrintf("Not Supported by this adapter");
      }
    }
  }
  (void)ToviFreeRegisterScreen(screen);
  // All ways out of the loop come through here after the screen has been freed. Leaving by Escape
  // or by the extra key returns success; other values come from building, laying out or refreshing
  // the screen.
  return status;
}
