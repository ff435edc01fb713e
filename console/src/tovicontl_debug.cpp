// Debug-output settings dialog: check boxes over the primary debug mask, the
// all-on/all-off switch (F6) and the output-mode switch (F7).
#include "console/src/tovicontl_debug.h"

#include <cstdio>
#include <cstring>

#include "console/src/tovicontl_regs.h"
#include "console/src/tovigraphlib.h"
#include "console/src/windows/toviwindows_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// The order here is the order on the screen, filling the left column first. Each entry owns one
// separate bit of the debug mask; two entries sharing a bit would switch each other, while their
// marks are redrawn one at a time.
constexpr TOVI_DEBUG_OPTION kDebugOptions[] = {
    {"Application Prints", 0x1},
    {"MAC Register Reads", 0x2},
    {"MAC Register Writes", 0x4},
    {"Transmit Setup Flow", 0x8},
    {"Receive Setup Flow", 0x10},
    {"TX/RX Looping Flow", 0x20},
    {"Shared Code", 0x40},
    {"PHY Register Reads", 0x80},
    {"PHY Register Writes", 0x100},
    {"Initialization Flow", 0x200},
    {"Adapter Release Flow", 0x400},
    {"Adapter Reset Flow", 0x800},
    {"Link Reset Flow", 0x1000},
    {"Get Link Flow", 0x2000},
    {"OS Specific Trace", 0x4000},
    {"App Function Trace", 0x8000},
    {"SDK Function Trace", 0x10000},
    {"Kernel Level Debug", 0x20000},
    {"EEPROM Access Flow", 0x40000},
    {"Flash Access Flow", 0x80000},
    {"Diagnostic Test Debug", 0x100000},
    {"Memory Allocation Debug", 0x200000},
    {"Bus Scan Flow", 0x400000},
    {"Diagnostic Failures", 0x800000},
    {"Timesync SV Test Logs", 0x1000000},
    {"Reserved For User", 0x80000000},
};
// These 26 options make two columns of 13. The rows from kFirstOptionRow to the one above
// kModeLineRow hold 17 options per column, so a table of more than 34 would run into the mode
// line.
constexpr std::uint32_t kDebugOptionCount = sizeof(kDebugOptions) / sizeof(kDebugOptions[0]);

// Texts of the output modes, by mode: what F7 switches to.
constexpr const char* kModeTexts[] = {
    "- Send debug output to debugger                               ",
    "- Send debug output to file                                   ",
    "- Send debug output to syslog                                 ",
};

// Option texts start here; the check box takes the four columns to the left, so it begins in
// column 4, in line with the buttons. The second column's boxes begin in 44, which leaves 36
// columns for a text in the first.
constexpr std::uint8_t kFirstColumn = 8;
constexpr std::uint8_t kSecondColumn = 48;
constexpr std::uint8_t kFirstOptionRow = 2;
constexpr std::uint8_t kModeLineRow = 19;
constexpr std::uint8_t kHelpRow = 20;
constexpr std::uint8_t kAllButtonRow = 21;
constexpr std::uint8_t kModeButtonRow = 22;
constexpr std::uint8_t kButtonColumn = 4;
// Puts the dash of the mode text under the dashes of the "[F6]" and "[ENTER]" lines, which start
// in column 4 and have eight characters before it.
constexpr std::uint8_t kModeTextColumn = 12;
constexpr std::uint8_t kWindowRight = 78;
// More options than this are laid out in two columns.
constexpr std::uint32_t kOneColumnLimit = 15;

bool TwoColumns(std::uint32_t count) { return count > kOneColumnLimit; }
// Options of the first column: half of a long table (the smaller half).
std::uint32_t FirstColumnCount(std::uint32_t count) { return TwoColumns(count) ? count / 2 : count; }

// The control the next run of the dialog starts from; what the last handler
// asked for is the library's last-action value, shared with the register
// screens. Plain values of the main thread.
TOVI_CONTROL* g_debugCurrentControl = nullptr;

void SetLastAction(std::uint32_t action) { ToviSetLastAction(static_cast<std::uint16_t>(action)); }

void UseWindowColors() {
  (void)ToviSetForegroundColor(static_cast<std::uint32_t>(ToviGetWindowTextColor()));
  (void)ToviSetBackgroundColor(static_cast<std::uint32_t>(ToviGetWindowBackground()));
}

void UseMarkColors() {
  (void)ToviSetForegroundColor(static_cast<std::uint32_t>(ToviGetHighlightTextColor()));
  (void)ToviSetBackgroundColor(static_cast<std::uint32_t>(ToviGetWindowBackground()));
}

// Asks the library's mask afresh instead of keeping a state per option, so a redraw after F6 shows
// the right marks. The cast back to unsigned recovers a mask that uses the top bit.
bool OptionIsOn(const TOVI_CONTROL* option) {
  return (static_cast<std::uint32_t>(option->Value) & OxaGetDebugPrintMask()) != 0;
}

// The state of one dialog run.
struct DebugDialog {
  std::uint32_t osBits;
  std::uint32_t mode;
  std::uint32_t nextMode;
  const char* path;
  TOVI_CONTROL allButton;
  TOVI_CONTROL modeButton;
  bool hasModeButton;
};

bool Has(const DebugDialog& d, std::uint32_t bit) { return (d.osBits & bit) != 0; }

// The mode F7 would switch to from the current one.
std::uint32_t NextMode(const DebugDialog& d) {
  switch (d.mode) {
    case TOVI_DEBUG_TO_DEBUGGER:
      if (Has(d, TOVI_DEBUG_OS_HAS_FILE)) return TOVI_DEBUG_TO_FILE;
      return Has(d, TOVI_DEBUG_OS_HAS_SYSLOG) ? TOVI_DEBUG_TO_SYSLOG : TOVI_DEBUG_TO_DEBUGGER;
    case TOVI_DEBUG_TO_FILE:
      if (Has(d, TOVI_DEBUG_OS_HAS_SYSLOG)) return TOVI_DEBUG_TO_SYSLOG;
      return Has(d, TOVI_DEBUG_OS_HAS_DEBUGGER) ? TOVI_DEBUG_TO_DEBUGGER : TOVI_DEBUG_TO_FILE;
    default:
      if (Has(d, TOVI_DEBUG_OS_HAS_DEBUGGER)) return TOVI_DEBUG_TO_DEBUGGER;
      return Has(d, TOVI_DEBUG_OS_HAS_FILE) ? TOVI_DEBUG_TO_FILE : TOVI_DEBUG_TO_SYSLOG;
  }
}

// The "[ESC]" line naming the current mode, and the text of the mode F7
// offers. The line fills the window's interior from its column on and is
// cut there, so that a long log path neither runs over the frame nor leaves
// characters behind a shorter line.
void PrintModeLines(const DebugDialog& d) {
  UseWindowColors();
  // The texts carry trailing blanks so that a shorter one wipes out the longer one printed before
  // it.
  if (d.hasModeButton) (void)ToviPrintAt(kModeButtonRow, kModeTextColumn, "%s", kModeTexts[d.nextMode]);
  char line[2 * TOVI_CONTROL_TEXT_SIZE];
  switch (d.mode) {
    case TOVI_DEBUG_TO_DEBUGGER:
      std::snprintf(line, sizeof line, "[ESC]   - Exit with current options. (Mode: Output to Debugger)         ");
      break;
    case TOVI_DEBUG_TO_FILE:
      std::snprintf(line, sizeof line, "[ESC]   - Exit with current options. (Mode: Output to File %s)", d.path);
      break;
    default:
      std::snprintf(line, sizeof line, "[ESC]   - Exit with current options. (Mode: Output to Syslog)           ");
      break;
  }
  // 78 - 4 = 74 columns, from 4 to 77. The same number serves as width, which pads a short line,
  // and as precision, which cuts a long one before the frame in column 78.
  constexpr int kInterior = kWindowRight - kButtonColumn;
  (void)ToviPrintAt(kModeLineRow, kButtonColumn, "%-*.*s", kInterior, kInterior, line);
}

// F7: the next mode the platform has, or a box saying that there is none.
void SwitchMode(DebugDialog& d) {
  switch (d.mode) {
    case TOVI_DEBUG_TO_DEBUGGER:
      if (Has(d, TOVI_DEBUG_OS_HAS_FILE)) {
        (void)OxaOpenDebugLogFile(d.path);
        d.mode = TOVI_DEBUG_TO_FILE;
        d.nextMode = Has(d, TOVI_DEBUG_OS_HAS_SYSLOG) ? TOVI_DEBUG_TO_SYSLOG : TOVI_DEBUG_TO_DEBUGGER;
      } else if (Has(d, TOVI_DEBUG_OS_HAS_SYSLOG)) {
        OxaSetDebugEchoFlag(1);
        d.mode = TOVI_DEBUG_TO_SYSLOG;
        d.nextMode = TOVI_DEBUG_TO_DEBUGGER;
      } else {
        (void)ToviMessageBox("Only output to debug console is supported", TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW);
      }
      break;
    case TOVI_DEBUG_TO_FILE:
      if (Has(d, TOVI_DEBUG_OS_HAS_SYSLOG)) {
        (void)OxaCloseDebugLogFile();
        OxaSetDebugEchoFlag(1);
        d.mode = TOVI_DEBUG_TO_SYSLOG;
        d.nextMode = Has(d, TOVI_DEBUG_OS_HAS_DEBUGGER) ? TOVI_DEBUG_TO_DEBUGGER : TOVI_DEBUG_TO_FILE;
      } else if (Has(d, TOVI_DEBUG_OS_HAS_DEBUGGER)) {
        (void)OxaCloseDebugLogFile();
        d.mode = TOVI_DEBUG_TO_DEBUGGER;
        d.nextMode = TOVI_DEBUG_TO_FILE;
      } else {
        (void)ToviMessageBox("Only output to file is supported", TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW);
      }
      break;
    default:
      if (Has(d, TOVI_DEBUG_OS_HAS_DEBUGGER)) {
        OxaSetDebugEchoFlag(0);
        d.mode = TOVI_DEBUG_TO_DEBUGGER;
        d.nextMode = Has(d, TOVI_DEBUG_OS_HAS_FILE) ? TOVI_DEBUG_TO_FILE : TOVI_DEBUG_TO_SYSLOG;
      } else if (Has(d, TOVI_DEBUG_OS_HAS_FILE)) {
        (void)OxaOpenDebugLogFile(d.path);
        OxaSetDebugEchoFlag(0);
        d.mode = TOVI_DEBUG_TO_FILE;
        d.nextMode = TOVI_DEBUG_TO_SYSLOG;
      } else {
        (void)ToviMessageBox("Only output to Syslog is supported", TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW);
      }
      break;
  }
}

// One button per option: the first half of a long table in the left column,
// the rest in the right one. Up and down walk a column and leave it for the
// F6 and F7 buttons; left and right cross to the same row of the other column.
void LayOutOptions(DebugDialog& d, TOVI_CONTROL* options, const TOVI_DEBUG_OPTION* table, std::uint32_t count) {
  const bool twoColumns = TwoColumns(count);
  const std::uint32_t half = FirstColumnCount(count);
  // Going up from the first option reaches the lowest button, so the walk closes into a ring.
  TOVI_CONTROL* above = d.hasModeButton ? &d.modeButton : &d.allButton;
  for (std::uint32_t i = 0; i < count; ++i) {
    TOVI_CONTROL* option = &options[i];
    (void)ToviInitializeControl(option, TOVI_CONTROL_BUTTON, TRUE);
    const char* name = table[i].Name != nullptr ? table[i].Name : "";
    (void)OxaStringCopy(option->Text, sizeof option->Text, name, TOVI_CONTROL_TEXT_SIZE - 1);
    const bool second = i >= half;
    const std::uint32_t place = second ? i - half : i;
    // Measured on the copied text, which may be shorter than the table's name.
    option->Width = static_cast<std::uint8_t>(std::strlen(option->Text));
    option->Height = 1;
    option->Row = static_cast<std::uint8_t>(kFirstOptionRow + place);
    option->Column = second ? kSecondColumn : kFirstColumn;
    // The mask travels in the control, so the handlers need no access to the table. OptionIsOn and
    // _ToviToggleDebugOption cast it back to unsigned.
    option->Value = static_cast<std::int32_t>(static_cast<std::uint32_t>(table[i].Mask));
    option->CallerValue = static_cast<std::int32_t>(i);
    option->OnEnter = _ToviToggleDebugOption;
    option->OnEscape = _ToviDebugEscape;
    option->OnFunctionKey = _ToviDebugFunctionKey;
    if (i == 0) {
      option->Up = above;
    } else if (twoColumns && i == half) {
      option->Up = d.hasModeButton ? &d.modeButton : &options[count - 1];
    } else {
      option->Up = &options[i - 1];
    }
    // The last option of either column leads down to F6. With 26 options these are indexes 12 and
    // 25.
    option->Down = (i == count - 1 || (twoColumns && i == half - 1)) ? &d.allButton : &options[i + 1];
    if (twoColumns) {
      // An odd table leaves the right column's last row without a partner.
      TOVI_CONTROL* across = !second ? &options[i + half] : (place < half ? &options[place] : option);
      option->Left = across;
      option->Right = across;
    }
  }
}

// Up and Down are left to the caller, which knows the neighbours. The width of 4 is the length of
// "[F6]" and "[F7]".
void SetUpButton(TOVI_CONTROL* button, const char* caption, std::uint8_t row, TOVI_CONTROL_HANDLER onEnter) {
  (void)ToviInitializeControl(button, TOVI_CONTROL_BUTTON, TRUE);
  (void)OxaStringCopy(button->Text, sizeof button->Text, caption, TOVI_CONTROL_TEXT_SIZE - 1);
  button->Row = row;
  button->Column = kButtonColumn;
  button->Width = 4;
  button->Height = 1;
  button->TextColor = ToviGetHighlightTextColor();
  button->Background = ToviGetHighlightBackground();
  button->OnEnter = onEnter;
  // Escape leaves the dialog and F6/F7 act from every control, these too.
  button->OnEscape = _ToviDebugEscape;
  button->OnFunctionKey = _ToviDebugFunctionKey;
}

void DrawDialog(DebugDialog& d, TOVI_CONTROL* options, std::uint32_t count) {
  TOVI_WINDOW window = {};
  window.Top = 0;
  window.Left = 0;
  window.Bottom = 23;
  window.Right = kWindowRight;
  window.UseScheme = TRUE;
  window.Title = "[Debug Print Options]";
  // The work area is cleared and the window drawn before the texts and controls, which are printed
  // on top of it.
  ToviClearWorkArea();
  (void)ToviDrawWindow(&window);
  PrintModeLines(d);
  UseWindowColors();
  (void)ToviPrintAt(kHelpRow, kButtonColumn, "[ENTER] - Toggle debug print option On/Off (On = *)");
  (void)ToviPrintAt(kAllButtonRow, kButtonColumn, "[F6]    - Toggle all options On/Off");
  d.allButton.Draw(&d.allButton);
  if (d.hasModeButton) d.modeButton.Draw(&d.modeButton);
  _ToviDrawDebugOptions(options, count);
}

// The handlers record what was asked for in the last action and the control to return to in
// g_debugCurrentControl; this loop carries out F6 and F7 and runs the controls again from there. A
// toggled option needs nothing more here, as its handler has already changed the mask and the
// mark. The table must have at least one option.
void RunDialog(DebugDialog& d, TOVI_CONTROL* options, std::uint32_t count) {
  SetLastAction(0);
  g_debugCurrentControl = &options[0];
  while (ToviGetLastAction() != TOVI_DEBUG_ACTION_EXIT) {
    ToviRunControls(g_debugCurrentControl);
    if (ToviGetLastAction() == TOVI_DEBUG_ACTION_ALL) {
      // One bit set anywhere is enough for F6 to switch everything off; it switches on only from
      // an empty mask. Switching on sets all 32 bits, including those that have no check box.
      OxaSetDebugPrintMask(OxaGetDebugPrintMask() == 0 ? 0xFFFFFFFFu : 0u);
      _ToviDrawDebugOptions(options, count);
    } else if (ToviGetLastAction() == TOVI_DEBUG_ACTION_MODE) {
      SwitchMode(d);
      PrintModeLines(d);
    }
  }
}

}  // namespace

// The table is static and must not be freed; count may be null when the caller does not need it.
const TOVI_DEBUG_OPTION* _ToviGetDebugOptionTable(std::uint32_t* count) {
  if (count != nullptr) *count = kDebugOptionCount;
  return kDebugOptions;
}

void ToviShowDebugPrintOptions(const char* logPath, BOOLEAN* fileMode) {
  ToviShowDebugOptionsDialog(logPath, fileMode, kDebugOptions, kDebugOptionCount);
}

// fileMode goes in as the starting mode and comes out as the final one; null starts with the
// debugger and reports nothing. Changes to the print mask take effect during the dialog, so there
// is no way to cancel them on leaving.
void ToviShowDebugOptionsDialog(const char* logPath, BOOLEAN* fileMode, const TOVI_DEBUG_OPTION* options,
                                std::uint32_t count) {
  DebugDialog d = {};
  OXA_OS_TYPE osType = 0;
  (void)OxaGetDefaultOsType(&osType);
  d.osBits = osType;
  d.path = logPath != nullptr ? logPath : TOVI_DEBUG_DEFAULT_LOG_NAME;
  // Start from a closed log: otherwise a file left open earlier would stay open although the
  // dialog begins in debugger mode.
  if (OxaIsDebugLogFileOpen()) (void)OxaCloseDebugLogFile();

  d.mode = (fileMode != nullptr && *fileMode != 0) ? TOVI_DEBUG_TO_FILE : TOVI_DEBUG_TO_DEBUGGER;
  // A platform with neither debugger nor syslog output is left with the file, whatever the caller
  // asked for.
  if (!Has(d, TOVI_DEBUG_OS_HAS_DEBUGGER) && !Has(d, TOVI_DEBUG_OS_HAS_SYSLOG)) d.mode = TOVI_DEBUG_TO_FILE;
  // Opened before the table is looked at, so the log is in use even if no dialog can be shown.
  if (d.mode == TOVI_DEBUG_TO_FILE) (void)OxaOpenDebugLogFile(d.path);

  const std::int32_t foreground = ToviGetForegroundColor();
  const std::int32_t background = ToviGetBackgroundColor();
  // A table without options has nothing to show: the mode chosen above stays.
  TOVI_CONTROL* buttons = nullptr;
  if (options != nullptr && count != 0) {
    buttons = static_cast<TOVI_CONTROL*>(
        OxaAllocateMemory(static_cast<std::uint32_t>(sizeof(TOVI_CONTROL) * count), __FILE__, __LINE__));
    if (buttons == nullptr) {
      (void)ToviMessageBox("Could not allocate memory for Screen Controls", TOVI_BOX_OK, TOVI_BOX_COLOR_WINDOW);
    }
  }
  if (buttons != nullptr) {
    // The same test as for the forced file mode above: without the button the mode is fixed. The
    // F7 key still arrives through _ToviDebugFunctionKey and then brings up the message box in
    // SwitchMode.
    d.hasModeButton = Has(d, TOVI_DEBUG_OS_HAS_DEBUGGER) || Has(d, TOVI_DEBUG_OS_HAS_SYSLOG);
    // count is not 0 here, so the subtraction cannot wrap. It gives 12 for 26 options and count -
    // 1 for a single column.
    const std::uint32_t lastOfFirstColumn = FirstColumnCount(count) - 1;
    SetUpButton(&d.allButton, "[F6]", kAllButtonRow, _ToviOnToggleAllButton);
    d.allButton.Up = &buttons[lastOfFirstColumn];
    d.allButton.Down = d.hasModeButton ? &d.modeButton : &buttons[0];
    if (d.hasModeButton) {
      SetUpButton(&d.modeButton, "[F7]", kModeButtonRow, _ToviOnOutputModeButton);
      d.modeButton.Up = &d.allButton;
      d.modeButton.Down = &buttons[0];
    }
    LayOutOptions(d, buttons, options, count);
    d.nextMode = NextMode(d);
    DrawDialog(d, buttons, count);
    RunDialog(d, buttons, count);
    OxaFreeMemory(buttons, __FILE__, __LINE__);
  }
  // The pointer led into the freed buttons or into the local dialog state, both of which end here.
  g_debugCurrentControl = nullptr;
  (void)ToviSetForegroundColor(static_cast<std::uint32_t>(foreground));
  (void)ToviSetBackgroundColor(static_cast<std::uint32_t>(background));
  // Syslog is reported as 0, just like the debugger; the caller cannot tell the two apart from
  // this value.
  if (fileMode != nullptr) *fileMode = d.mode == TOVI_DEBUG_TO_FILE ? 1 : 0;
}

void _ToviDrawDebugOptions(TOVI_CONTROL* options, std::uint32_t count) {
  if (options == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    TOVI_CONTROL* option = &options[i];
    // Set again for each option because a marked one before it has left the highlight colors
    // active.
    UseWindowColors();
    (void)ToviPrintAt(option->Row, static_cast<std::uint8_t>(option->Column - 4), "( ) ");
    // The box starts four columns before the text, so the star three columns before it falls
    // between the parentheses: box in 4, star in 5, text in 8.
    if (OptionIsOn(option)) {
      UseMarkColors();
      (void)ToviPrintAt(option->Row, static_cast<std::uint8_t>(option->Column - 3), "*");
    }
    option->Draw(option);
  }
  UseWindowColors();
}

// Updates the mask and overprints just the mark instead of redrawing the list. For a mask of
// several bits, one set bit counts as on; the toggle then clears them all, and the next one sets
// them all.
void _ToviToggleDebugOption(TOVI_CONTROL* control) {
  SetLastAction(TOVI_DEBUG_ACTION_TOGGLED);
  g_debugCurrentControl = control;
  const auto mask = static_cast<std::uint32_t>(control->Value);
  UseMarkColors();
  const auto markColumn = static_cast<std::uint8_t>(control->Column - 3);
  if (OptionIsOn(control)) {
    OxaSetDebugPrintMask(OxaGetDebugPrintMask() & ~mask);
    (void)ToviPrintAt(control->Row, markColumn, " ");
  } else {
    OxaSetDebugPrintMask(OxaGetDebugPrintMask() | mask);
    (void)ToviPrintAt(control->Row, markColumn, "*");
  }
  UseWindowColors();
}

void _ToviOnToggleAllButton(TOVI_CONTROL* control) {
  SetLastAction(TOVI_DEBUG_ACTION_ALL);
  g_debugCurrentControl = control;
}

void _ToviOnOutputModeButton(TOVI_CONTROL* control) {
  SetLastAction(TOVI_DEBUG_ACTION_MODE);
  g_debugCurrentControl = control;
}

void _ToviDebugFunctionKey(TOVI_CONTROL* control, std::uint8_t code) {
  // F6 and F7, counted from F1. The sum has to equal TOVI_DEBUG_ACTION_ALL and
  // TOVI_DEBUG_ACTION_MODE, the values RunDialog compares with, so those constants and the key
  // codes must change together.
  if (code == TOVI_NAV_F1 + 5 || code == TOVI_NAV_F1 + 6) {
    SetLastAction(TOVI_DEBUG_ACTION_TOGGLED + code);
    // Remembers where the key was pressed, so the user stays on that option instead of landing on
    // the button.
    g_debugCurrentControl = control;
  } else {
    // 0 matches none of RunDialog's actions, so other function keys leave the dialog open and
    // change nothing.
    SetLastAction(0);
  }
}

// Ends the loop in RunDialog and undoes nothing: the mask and output mode chosen so far remain.
void _ToviDebugEscape(TOVI_CONTROL*) { SetLastAction(TOVI_DEBUG_ACTION_EXIT); }
