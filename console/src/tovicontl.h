// Key reading of the console library (key hooks, key recording and
// playback), the line editor, the controls with their focus loop, and the
// message and input boxes built on them.
#pragma once
#include "console/src/windows/toviwindows_i.h"
#include "sdk/oxa/src/oxatypes.h"

// ---------------------------------------------------------------------------
// Key reading

// Navigation codes: which key ended an edit or a control's input.
inline constexpr std::uint8_t TOVI_NAV_ENTER = 0;
inline constexpr std::uint8_t TOVI_NAV_TAB = 1;
inline constexpr std::uint8_t TOVI_NAV_ESCAPE = 2;
inline constexpr std::uint8_t TOVI_NAV_UP = 3;
inline constexpr std::uint8_t TOVI_NAV_DOWN = 4;
inline constexpr std::uint8_t TOVI_NAV_RIGHT = 5;
inline constexpr std::uint8_t TOVI_NAV_LEFT = 6;
inline constexpr std::uint8_t TOVI_NAV_F1 = 7;  // F1-F10: 7-16
inline constexpr std::uint8_t TOVI_NAV_F10 = 16;
inline constexpr std::uint8_t TOVI_NAV_HOME = 17;
inline constexpr std::uint8_t TOVI_NAV_END = 18;
inline constexpr std::uint8_t TOVI_NAV_PAGE_DOWN = 19;
inline constexpr std::uint8_t TOVI_NAV_PAGE_UP = 20;
inline constexpr std::uint8_t TOVI_NAV_DELETE = 21;
inline constexpr std::uint8_t TOVI_NAV_INSERT = 22;
inline constexpr std::uint8_t TOVI_NAV_NONE = 23;  // a null control

// Codes of the keys the library acts on (TOVI_KEY.Code).
inline constexpr std::uint8_t TOVI_KEY_ENTER = 13;
inline constexpr std::uint8_t TOVI_KEY_TAB = 9;
inline constexpr std::uint8_t TOVI_KEY_BACKSPACE = 8;
inline constexpr std::uint8_t TOVI_KEY_ESCAPE = 27;
inline constexpr std::uint8_t TOVI_KEY_F1 = 59;
inline constexpr std::uint8_t TOVI_KEY_F10 = 68;
inline constexpr std::uint8_t TOVI_KEY_HOME = 71;
inline constexpr std::uint8_t TOVI_KEY_UP = 72;
inline constexpr std::uint8_t TOVI_KEY_PAGE_UP = 73;
inline constexpr std::uint8_t TOVI_KEY_LEFT = 75;
inline constexpr std::uint8_t TOVI_KEY_RIGHT = 77;
inline constexpr std::uint8_t TOVI_KEY_END = 79;
inline constexpr std::uint8_t TOVI_KEY_DOWN = 80;
inline constexpr std::uint8_t TOVI_KEY_PAGE_DOWN = 81;
inline constexpr std::uint8_t TOVI_KEY_INSERT = 82;
inline constexpr std::uint8_t TOVI_KEY_DELETE = 83;

// Waits for a key (null: a record of its own). Played-back keys come from
// the key file; hooked extended keys call their hook and are not returned.
// 0, or 0x486C0003 when playback has no key.
OXA_STATUS ToviGetKey(TOVI_KEY* key);
// Does not wait: 0 with a key, else 0x486C0003.
OXA_STATUS ToviGetKeyNoWait(TOVI_KEY* key);

// Key files: one decimal number flag * 256 + code per line. A start closes a
// key file still open. 1 for a null name or a file that does not open.
OXA_STATUS ToviStartKeyRecording(const char* fileName);
OXA_STATUS ToviStartKeyPlayback(const char* fileName);
// Closes the key file and ends recording and playback; 0.
OXA_STATUS ToviStopKeyRecording();
BOOLEAN _ToviIsKeyRecording();
BOOLEAN _ToviIsKeyPlayback();

// Process-wide key hooks: an extended key (or Escape) held by a slot calls
// its callback with its argument wherever the keys are read.
typedef void (*TOVI_KEY_HOOK)(std::uint64_t argument);
inline constexpr std::uint32_t TOVI_KEY_HOOK_SLOTS = 25;
// 0; 0xC86C0006 when all slots hold other keys; 1 for key 0 (a free slot's mark).
OXA_STATUS ToviAddKeyHook(std::uint8_t key, TOVI_KEY_HOOK callback, std::uint64_t argument);
// 0; 0xC86C0006 when no slot holds the key.
OXA_STATUS ToviRemoveKeyHook(std::uint8_t key);

// ---------------------------------------------------------------------------
// Line editor

// Field kinds: which ordinary characters a field takes.
inline constexpr std::uint8_t TOVI_FIELD_DECIMAL = 0;
inline constexpr std::uint8_t TOVI_FIELD_DECIMAL_POINT = 1;
inline constexpr std::uint8_t TOVI_FIELD_HEX = 2;
inline constexpr std::uint8_t TOVI_FIELD_HEX_NO_BACKSPACE = 3;
inline constexpr std::uint8_t TOVI_FIELD_BINARY = 4;
inline constexpr std::uint8_t TOVI_FIELD_ANY = 5;  // and any other value

// Editor option: start at the end of the text instead of typing over it.
inline constexpr std::uint32_t TOVI_EDIT_AT_END = 0x1;

// Edits the text in place (the buffer holds width + 1 characters; the cursor
// stands at the field's first cell) and returns the navigation code of the
// key that ended the editing.
std::uint8_t ToviEditLine(char* text, std::uint8_t width, std::uint8_t fieldKind, std::uint32_t options,
                          BOOLEAN arrowsEdit);

// ---------------------------------------------------------------------------
// Controls

struct TOVI_CONTROL;
typedef void (*TOVI_CONTROL_HANDLER)(TOVI_CONTROL* control);
typedef void (*TOVI_CONTROL_KEY_HANDLER)(TOVI_CONTROL* control, std::uint8_t code);

// Control types: 0-6, 10 and 11 text fields; 7 button or label; 8 gauge;
// 9 busy indicator.
inline constexpr std::int32_t TOVI_CONTROL_TEXT = 0;
inline constexpr std::int32_t TOVI_CONTROL_DECIMAL = 5;
inline constexpr std::int32_t TOVI_CONTROL_BUTTON = 7;
inline constexpr std::int32_t TOVI_CONTROL_GAUGE = 8;
inline constexpr std::int32_t TOVI_CONTROL_BUSY = 9;
inline constexpr std::int32_t TOVI_CONTROL_LAST_TYPE = 11;

inline constexpr std::size_t TOVI_CONTROL_TEXT_SIZE = 80;

struct TOVI_CONTROL {
  std::int32_t Type;
  std::uint32_t EditorOptions;  // handed to ToviEditLine
  std::uint8_t Row;
  std::uint8_t Column;
  std::uint8_t Width;
  std::uint8_t Height;  // rows of a gauge, which select its frame
  std::int32_t Value;   // a button's result code, a gauge's percentage, a busy indicator's step
  std::int32_t CallerValue;
  void* CallerPointer;
  char Text[TOVI_CONTROL_TEXT_SIZE];
  char Hotkey;
  std::int32_t TextColor;
  std::int32_t Background;
  std::int32_t FocusTextColor;
  std::int32_t FocusBackground;
  TOVI_CONTROL* Left;
  TOVI_CONTROL* Right;
  TOVI_CONTROL* Up;
  TOVI_CONTROL* Down;
  TOVI_CONTROL* PageLink;  // next control of the ring Page Down and Page Up walk
  TOVI_CONTROL_HANDLER BeforeInput;
  TOVI_CONTROL_HANDLER Run;
  TOVI_CONTROL_HANDLER Leave;
  TOVI_CONTROL_HANDLER Draw;
  TOVI_CONTROL_HANDLER BeforeInput2;
  TOVI_CONTROL_HANDLER OnEnter;
  TOVI_CONTROL_HANDLER OnEscape;
  TOVI_CONTROL_KEY_HANDLER OnFunctionKey;
  BOOLEAN UseScheme;
  BOOLEAN Focused;
  BOOLEAN Changed;
  void* CallerContext;
  BOOLEAN Visible;
  BOOLEAN AcceptOnEnter;  // Enter and Tab on a text field end the dialog at once
};

// 1 for a null control or a type above 11, else 0 with every field at its
// initial value for the type.
OXA_STATUS ToviInitializeControl(TOVI_CONTROL* control, std::int32_t type, BOOLEAN useScheme);
// The focus loop from the control until a handler ends it.
void ToviRunControls(TOVI_CONTROL* control);

// Handlers that do nothing; the focus loop takes the do-nothing Escape
// handler to mean that a control has no Escape handling.
void _ToviDoNothing(TOVI_CONTROL* control);
void _ToviDoNothingWithKey(TOVI_CONTROL* control, std::uint8_t code);
// Default handlers by type.
void _ToviDrawTextField(TOVI_CONTROL* control);
void _ToviDrawButton(TOVI_CONTROL* control);
void _ToviDrawSpinner(TOVI_CONTROL* control);
void _ToviDrawFramedField(TOVI_CONTROL* control);
void _ToviLeaveTextField(TOVI_CONTROL* control);
void _ToviLeaveButton(TOVI_CONTROL* control);
void _ToviRedrawControl(TOVI_CONTROL* control);

// Control input: the text-field edit and the button key wait give a
// navigation code (23 for a null control); the gauge body draws the bar of a
// type-8 control at its percentage.
std::uint8_t ToviEditTextField(TOVI_CONTROL* control);
std::uint8_t ToviWaitButtonKey(TOVI_CONTROL* control);
void ToviDrawGaugeBody(TOVI_CONTROL* control);

// ---------------------------------------------------------------------------
// Message boxes and input boxes

// Button codes.
inline constexpr std::int32_t TOVI_BUTTON_OK = 0;
inline constexpr std::int32_t TOVI_BUTTON_YES = 7;
inline constexpr std::int32_t TOVI_BUTTON_NO = 8;
inline constexpr std::int32_t TOVI_BUTTON_ABORT = 9;
inline constexpr std::int32_t TOVI_BUTTON_RETRY = 10;
inline constexpr std::int32_t TOVI_BUTTON_CANCEL = 11;
// Button kinds (any value not listed: OK).
inline constexpr std::uint32_t TOVI_BOX_OK = 0;
inline constexpr std::uint32_t TOVI_BOX_OK_CANCEL = 1;
inline constexpr std::uint32_t TOVI_BOX_YES_NO = 2;
inline constexpr std::uint32_t TOVI_BOX_YES_NO_CANCEL = 3;
inline constexpr std::uint32_t TOVI_BOX_ABORT_RETRY = 4;
inline constexpr std::uint32_t TOVI_BOX_ABORT_RETRY_CANCEL = 5;
inline constexpr std::uint32_t TOVI_BOX_INPUT_TEXT = 12;
inline constexpr std::uint32_t TOVI_BOX_INPUT_DECIMAL = 13;
// Colour kinds: the box's fill.
inline constexpr std::uint32_t TOVI_BOX_COLOR_WINDOW = 0;
inline constexpr std::uint32_t TOVI_BOX_COLOR_RED = 1;
inline constexpr std::uint32_t TOVI_BOX_COLOR_BROWN = 2;

// Shows a box over the screen and returns the code of the button that ended
// it (11 for Escape, and for a box that could not be built); the screen, the
// colours and the cursor are as before. A null text gives 6.
std::int32_t ToviMessageBox(const char* text, std::uint32_t buttonKind, std::uint32_t colorKind);
std::int32_t ToviMessagePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::int32_t ToviErrorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Asks for one line (decimal digits only for text kind 0) and returns the
// library's input buffer: the entered text after OK, empty after CANCEL or
// Escape. Valid until the next input box.
const char* ToviInputBox(const char* text, const char* initialText, std::uint32_t textKind,
                         std::uint32_t colorKind);
// The code of the button that ended the last box.
std::int32_t _ToviGetLastBoxResult();
// Enter handler of the boxes' buttons and the menus' items: records the
// control's value as the last result and leaves the control.
void _ToviOnButtonAccept(TOVI_CONTROL* control);
