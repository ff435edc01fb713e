// Register dialogs: small full-screen dialogs that read and write one
// register of an open adapter by hand (PHY, mPHY, sideband, I2C combined,
// analog). Address fields are edited as memory cells; the value field is a
// register row whose handlers write a changed value back to the address the
// fields show. Also the mPHY mode menu.
#include "console/src/tovicontl_dialogs.h"

#include <cstdio>
#include <cstring>

#include "console/src/tovicontl.h"
#include "console/src/tovicontl_memory.h"
#include "console/src/tovicontl_regs.h"
#include "console/src/tovigraphlib.h"
#include "console/src/tovihelper_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Edits the address and value of one register as hex fields and reads the register again after
// each pass of the controls. Each register dialog keeps its address in a small context on its own
// stack, describes the screen in a DialogLayout and hands both, with its hooks, to RunDialog.
// Edits of the address fields land in the context, while the register row handlers write the
// value. Sync runs before each read, because the write-back takes the page, port or device address
// from process-wide values. The mPHY mode menu uses none of this.
constexpr std::uint32_t kDialogMaxFields = 3;
// Module number on which the PHY dialog addresses registers by MDIO device instead of by page.
constexpr std::uint32_t kDialogFirstTenGigModule = 2;
// Module number on which the PHY dialog starts at page 1 instead of page 0.
constexpr std::uint32_t kDialogTenGigModule = 3;

// One field: its row, column, digits and label; the variable it edits
// (address fields) or null (the value field).
struct DialogField {
  std::uint8_t row;
  std::uint8_t column;
  // The width also fixes the size of the variable: 2 digits are one byte, 4 are two bytes and 8
  // are four. A width that does not match the variable would make the copies run past it or miss
  // part of it.
  std::uint8_t width;
  const char* label;
  void* variable;
};

// Describes one dialog's screen. Only the first count entries of fields are used, so a two-field
// dialog leaves the third empty. Exactly one field, at valueIndex, is the register's value, and it
// need not be the last.
struct DialogLayout {
  TOVI_WINDOW window;
  const char* title;
  std::uint8_t labelEnd;  // column of a label's last character
  std::uint8_t exitColumn;
  std::uint32_t count;
  DialogField fields[kDialogMaxFields];
  std::uint32_t valueIndex;
  // Chooses the pair of register row handlers that edit and write the value field, so it must suit
  // the same register space as the read hook.
  std::int32_t kind;
};

// Reads an address field's variable at the size its width implies. The copy goes through a typed
// local, so the result does not depend on the variable's alignment or on the machine's byte order.
std::uint64_t DialogVariable(const DialogField& f) {
  std::uint8_t b8 = 0;
  std::uint16_t b16 = 0;
  std::uint32_t b32 = 0;
  switch (f.width) {
    case 2: std::memcpy(&b8, f.variable, 1); return b8;
    case 4: std::memcpy(&b16, f.variable, 2); return b16;
    default: std::memcpy(&b32, f.variable, 4); return b32;
  }
}

// Counterpart of DialogVariable. A value too large for the field loses its high bits: 0x12345
// stored through a 4-digit field leaves 0x2345.
void DialogStore(const DialogField& f, std::uint64_t value) {
  const auto b8 = static_cast<std::uint8_t>(value);
  const auto b16 = static_cast<std::uint16_t>(value);
  const auto b32 = static_cast<std::uint32_t>(value);
  switch (f.width) {
    case 2: std::memcpy(f.variable, &b8, 1); break;
    case 4: std::memcpy(f.variable, &b16, 2); break;
    default: std::memcpy(f.variable, &b32, 4); break;
  }
}

// The common course: fields, window and labels, then passes of the
// controls until Escape. read reads the register into *value from the
// variables; sync hands the variables to the process-wide values the
// write-back takes; offset gives the register the value field writes.
struct DialogHooks {
  void (*read)(OXA_ADAPTER_HANDLE adapter, std::uint32_t* value, void* context);
  void (*sync)(void* context);
  std::uint32_t (*offset)(void* context);
  void* context;
};

// Builds the controls, then repeats show, run, store, sync and read until the user leaves. The
// context behind the hooks must outlive the call, since the address controls point straight into
// it. Results of register reads are not reported: the return value tells only whether the controls
// could be allocated.
OXA_STATUS RunDialog(OXA_ADAPTER_HANDLE adapter, DialogLayout& layout, const DialogHooks& hooks) {
  auto* controls = static_cast<TOVI_CONTROL*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(sizeof(TOVI_CONTROL) * layout.count), __FILE__, __LINE__));
  if (controls == nullptr) {
    (void)ToviMessageBox("Memory Allocation Failed!", TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW);
    return _ToviRaiseStatus(TOVI_STATUS_ALLOCATION_FAILED);
  }
  ToviClearWorkArea();
  layout.window.UseScheme = TRUE;
  layout.window.Fill = FALSE;
  layout.window.Title = layout.title;
  // Kept across passes and handed to each read as its starting value. A read that stores nothing
  // therefore leaves the previous value on screen.
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < layout.count; ++i) {
    TOVI_CONTROL* c = &controls[i];
    const DialogField& f = layout.fields[i];
    (void)ToviInitializeControl(c, TOVI_CONTROL_BUTTON, TRUE);
    c->TextColor = ToviGetHighlightTextColor();
    c->Row = f.row;
    c->Column = f.column;
    c->Width = f.width;
    c->Height = 1;
    c->OnEscape = ToviRegisterRowEscape;
    // The fields form a ring. Adding count before subtracting 1 keeps the unsigned sum from
    // wrapping: with three fields, field 0 goes up to (0 + 3 - 1) % 3 = 2.
    c->Up = &controls[(i + layout.count - 1) % layout.count];
    c->Down = &controls[(i + 1) % layout.count];
    // The value field needs the adapter, because its handlers access the register. The other
    // fields need only the address of their variable, which ToviEditMemoryCell writes at the size
    // given by the control's width.
    if (i == layout.valueIndex) {
      c->CallerContext = adapter;
      c->OnEnter = ToviGetEditRegisterRowHandler(layout.kind);
      c->Leave = ToviGetLeaveRegisterRowHandler(layout.kind);
    } else {
      c->CallerPointer = f.variable;
      c->OnEnter = ToviEditMemoryCell;
    }
  }
  // Sync comes first because it may also correct the variables, as the sideband dialog does with
  // its port, and the read has to use the corrected address.
  hooks.sync(hooks.context);
  hooks.read(adapter, &value, hooks.context);
  (void)ToviDrawWindow(&layout.window);
  for (std::uint32_t i = 0; i < layout.count; ++i) {
    const DialogField& f = layout.fields[i];
    // Labels are right-aligned on labelEnd. In the PHY dialog, where labelEnd is 44, "Offset" has
    // 6 characters and starts at 44 + 1 - 6 = 39, so it covers columns 39 to 44.
    const auto length = static_cast<int>(std::strlen(f.label));
    (void)ToviPrintAt(f.row, static_cast<std::uint8_t>(layout.labelEnd + 1 - length), "%s", f.label);
  }
  (void)ToviPrintAt(static_cast<std::uint8_t>(layout.fields[layout.count - 1].row + 2), layout.exitColumn, "%s",
                    "[ESC] to Exit");

  // Clears what an earlier screen left behind; an old leave action would otherwise end the dialog
  // after its first pass.
  ToviSetLastAction(0);
  for (;;) {
    for (std::uint32_t i = 0; i < layout.count; ++i) {
      TOVI_CONTROL* c = &controls[i];
      // The texts are rebuilt from the variables on each pass, so a field shows what was really
      // kept, padded with zeros to its width: 0x1F in a 4-digit field appears as 001F.
      const std::uint64_t shown = i == layout.valueIndex ? value : DialogVariable(layout.fields[i]);
      std::snprintf(c->Text, sizeof c->Text, "%0*llX", static_cast<int>(c->Width),
                    static_cast<unsigned long long>(shown));
      c->Changed = FALSE;
      c->CallerValue = static_cast<std::int32_t>(hooks.offset(hooks.context));
      if (c->Draw != nullptr) c->Draw(c);
    }
    ToviRunControls(&controls[0]);
    // Takes the address fields back from their texts. The value field is skipped, as it belongs to
    // the register and has no variable behind it that counts.
    for (std::uint32_t i = 0; i < layout.count; ++i) {
      if (i == layout.valueIndex) continue;
      DialogStore(layout.fields[i], ToviHexStringToValue(controls[i].Text));
    }
    hooks.sync(hooks.context);
    controls[layout.valueIndex].CallerValue = static_cast<std::int32_t>(hooks.offset(hooks.context));
    // Tested after the store and sync but before the read, so leaving does not touch the register
    // once more.
    if (ToviGetLastAction() == TOVI_ACTION_LEAVE) break;
    hooks.read(adapter, &value, hooks.context);
  }
  OxaFreeMemory(controls, __FILE__, __LINE__);
  return OXA_SUCCESS;
}

// Takes its arguments in the order top, left, bottom, right. The remaining members start at zero,
// and RunDialog fills in the scheme, fill and title.
TOVI_WINDOW DialogWindow(std::uint8_t top, std::uint8_t left, std::uint8_t bottom, std::uint8_t right) {
  TOVI_WINDOW w = {};
  w.Top = top;
  w.Left = left;
  w.Bottom = bottom;
  w.Right = right;
  return w;
}

// PHY: page (or MDIO device on the first 10G family), offset, value.
struct PhyContext {
  // Decides how pageOrDevice is understood: as an MDIO device when true, as a PHY page when false.
  // It is set once, from the module number, before the dialog runs.
  bool byDevice;
  std::uint16_t pageOrDevice;
  std::uint16_t offset;
};

// With a device number the read takes two steps, selecting the device and then reading the offset,
// and their order matters. With a page both go into one call. The 16-bit result is widened, so the
// upper half of the value is zero.
void PhyRead(OXA_ADAPTER_HANDLE adapter, std::uint32_t* value, void* context) {
  auto* p = static_cast<PhyContext*>(context);
  std::uint16_t word = static_cast<std::uint16_t>(*value);
  if (p->byDevice) {
    (void)OxaSetPhyMdioDevice(adapter, p->pageOrDevice);
    (void)OxaReadPhyRegister16(adapter, p->offset, &word);
  } else {
    (void)OxaReadPhyRegister16Ex(adapter, p->pageOrDevice, p->offset, &word);
  }
  *value = word;
}
// Only a page has to be handed over. In device mode PhyRead selects the device on the adapter
// itself.
void PhySync(void* context) {
  auto* p = static_cast<PhyContext*>(context);
  if (!p->byDevice) ToviSetPhyPage(p->pageOrDevice);
}
std::uint32_t PhyOffset(void* context) { return static_cast<PhyContext*>(context)->offset; }

// mPHY: offset, value.
struct MphyContext {
  std::uint16_t offset;
};
void MphyRead(OXA_ADAPTER_HANDLE adapter, std::uint32_t* value, void* context) {
  (void)OxaReadMphyRegister(adapter, static_cast<MphyContext*>(context)->offset, value);
}
// The mPHY dialog has no page or port, and the offset reaches the value field through the offset
// hook, so nothing needs to be shared.
void NoSync(void*) {}
std::uint32_t MphyOffset(void* context) { return static_cast<MphyContext*>(context)->offset; }

// Sideband: address (the port), offset, value.
struct SidebandContext {
  std::uint32_t address;
  std::uint32_t offset;
};
// The register call takes the offset before the address, the reverse of the order on screen.
void SidebandRead(OXA_ADAPTER_HANDLE adapter, std::uint32_t* value, void* context) {
  auto* s = static_cast<SidebandContext*>(context);
  (void)OxaReadSbGemdrakRegister(adapter, s->offset, s->address, value);
}
// Runs before the read, so both the read and the write-back see the shortened port. Typing
// 12345678 keeps 0x5678, and the field then shows 00005678.
void SidebandSync(void* context) {
  auto* s = static_cast<SidebandContext*>(context);
  // The port is 16 bits wide: the field shows what is kept on the next pass.
  s->address &= 0xFFFF;
  ToviSetSidebandAddress(s->address);
}
std::uint32_t SidebandOffset(void* context) { return static_cast<SidebandContext*>(context)->offset; }

// I2C combined: offset, value, device address.
struct I2cContext {
  std::uint16_t offset;
  std::uint8_t device;
};
// The device address comes after the data in the call. It is a single byte, which is why its field
// is 2 digits wide.
void I2cRead(OXA_ADAPTER_HANDLE adapter, std::uint32_t* value, void* context) {
  auto* c = static_cast<I2cContext*>(context);
  std::uint16_t word = static_cast<std::uint16_t>(*value);
  (void)OxaReadI2CCombined(adapter, c->offset, &word, c->device);
  *value = word;
}
void I2cSync(void* context) { ToviSetI2cDeviceAddress(static_cast<I2cContext*>(context)->device); }
std::uint32_t I2cOffset(void* context) { return static_cast<I2cContext*>(context)->offset; }

// Analog: page, offset, value.
struct AnalogContext {
  std::uint8_t page;
  std::uint8_t offset;
};
void AnalogRead(OXA_ADAPTER_HANDLE adapter, std::uint32_t* value, void* context) {
  auto* a = static_cast<AnalogContext*>(context);
  std::uint8_t byte = static_cast<std::uint8_t>(*value);
  (void)OxaReadAnalogRegister8(adapter, a->offset, a->page, &byte);
  *value = byte;
}
// Uses the same process-wide page as the PHY dialog. RunDialog syncs before its first read, so a
// page left by that dialog is replaced in time.
void AnalogSync(void* context) { ToviSetPhyPage(static_cast<AnalogContext*>(context)->page); }
std::uint32_t AnalogOffset(void* context) { return static_cast<AnalogContext*>(context)->offset; }

}  // namespace

OXA_STATUS ToviShowPhyRegisterDialog(OXA_ADAPTER_HANDLE adapter) {
  const std::uint32_t module = OxaGetAdapterModuleNumber(adapter);
  PhyContext p = {};
  p.byDevice = module == kDialogFirstTenGigModule;
  if (p.byDevice) {
    p.pageOrDevice = 1;
    (void)OxaSetPhyMdioDevice(adapter, 1);
  } else {
    p.pageOrDevice = module == kDialogTenGigModule ? 1 : 0;
  }
  // Fills the value field's variable slot. RunDialog neither reads nor writes it, because it keeps
  // the register's value itself.
  std::uint32_t unused = 0;
  DialogLayout layout = {DialogWindow(7, 28, 16, 51), "[PHY Register]", 44, 31, 3,
                         {{9, 46, 4, p.byDevice ? "Device ID" : "PHY Page", &p.pageOrDevice},
                          {11, 46, 4, "Offset", &p.offset},
                          {13, 46, 4, "Register Value", &unused}},
                         2, TOVI_REG_KIND_PHY};
  return RunDialog(adapter, layout, {PhyRead, PhySync, PhyOffset, &p});
}

OXA_STATUS ToviShowMphyRegisterDialog(OXA_ADAPTER_HANDLE adapter) {
  MphyContext m = {};
  std::uint32_t unused = 0;
  DialogLayout layout = {DialogWindow(2, 0, 9, 28), "[mPHY Register]", 16, 3, 2,
                         {{4, 18, 4, "Offset", &m.offset}, {6, 18, 8, "Register Value", &unused}, {}},
                         1, TOVI_REG_KIND_MPHY};
  return RunDialog(adapter, layout, {MphyRead, NoSync, MphyOffset, &m});
}

OXA_STATUS ToviShowSidebandRegisterDialog(OXA_ADAPTER_HANDLE adapter) {
  SidebandContext s = {};
  std::uint32_t unused = 0;
  DialogLayout layout = {DialogWindow(0, 0, 9, 27), "[GEMDRAK SB Register]", 16, 3, 3,
                         {{2, 18, 8, "GEMDRAK Address", &s.address},
                          {4, 18, 8, "Offset", &s.offset},
                          {6, 18, 8, "Register Value", &unused}},
                         2, TOVI_REG_KIND_SIDEBAND};
  return RunDialog(adapter, layout, {SidebandRead, SidebandSync, SidebandOffset, &s});
}

OXA_STATUS ToviShowI2CCombinedRegisterDialog(OXA_ADAPTER_HANDLE adapter) {
  I2cContext c = {};
  // The detection's answer is not looked at: the address is the record's.
  OXA_PHY_EEPROM_INFO found = {};
  (void)OxaDetectPhyEeprom(adapter, &found);
  // Without a valid record the device address stays 0 and the dialog still opens, so the user can
  // type an address.
  if (OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(adapter, __FILE__, __LINE__)) {
    c.device = static_cast<std::uint8_t>(record->ExternalPhyBusAddress);
  }
  // The value sits in the middle here, between the offset and the device address, so valueIndex is
  // 1.
  std::uint32_t unused = 0;
  DialogLayout layout = {DialogWindow(0, 0, 9, 27), "[I2C Combined Register]", 16, 3, 3,
                         {{2, 18, 4, "Offset", &c.offset},
                          {4, 18, 4, "Register Value", &unused},
                          {6, 18, 2, "I2C Address", &c.device}},
                         1, TOVI_REG_KIND_I2C_COMBINED};
  return RunDialog(adapter, layout, {I2cRead, I2cSync, I2cOffset, &c});
}

OXA_STATUS ToviShowAnalogRegisterDialog(OXA_ADAPTER_HANDLE adapter) {
  AnalogContext a = {};
  std::uint32_t unused = 0;
  DialogLayout layout = {DialogWindow(0, 0, 9, 23), "[Analog Register]", 16, 3, 3,
                         {{2, 18, 2, "Page", &a.page}, {4, 18, 2, "Offset", &a.offset},
                          {6, 18, 2, "Register Value", &unused}},
                         2, TOVI_REG_KIND_ANALOG};
  return RunDialog(adapter, layout, {AnalogRead, AnalogSync, AnalogOffset, &a});
}

OXA_STATUS ToviShowMphyModeMenu(OXA_ADAPTER_HANDLE adapter) {
  // The position in this table is the choice the switch below tests, so entries and cases must
  // keep the same order. The entry with the zero key ends the table.
  static constexpr TOVI_MENU_TABLE_ENTRY kModes[] = {
      {'G', " GbE Mode                             ", " Configure mPHY in GbE Mode"},
      {'S', " SAPIS Mode                           ", " Configure mPHY in SAPIS Mode"},
      {'L', " Loopback in SAPIS Mode               ", " Configure mPHY loopback in SAPIS Mode"},
      {'\0', "End", nullptr},
  };
  // Lives outside the loop, so each new menu is handed the previous choice.
  std::uint8_t choice = 0;
  for (;;) {
    TOVI_MENU menu = {};
    if (ToviShowTableMenu(&menu, "[mPHY Configuration Menu]", kModes, &choice, TRUE) != OXA_SUCCESS) break;
    if (choice == TOVI_MENU_CANCELLED) break;
    OXA_STATUS status = OXA_SUCCESS;
    switch (choice) {
      case 0: status = OxaSetMphyGbeMode(adapter); break;
      case 1: status = OxaSetMphySapisMode(adapter); break;
      case 2: status = OxaSetMphySapisLoopbackMode(adapter); break;
      // An index without a mode shows the menu again, without a result box.
      default: continue;
    }
    (void)ToviMessageBox(status == OXA_SUCCESS ? "Mode configured successfully" : "Mode configuration failed!",
                         TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW);
  }
  return OXA_SUCCESS;
}
