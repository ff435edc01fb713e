// Key reading of the console library (key hooks, key recording and
// playback), the line editor, the controls with their focus loop, and the
// message and input boxes built on them.
#pragma once
#include "console/src/tovigraphlib.h"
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

// ---------------------------------------------------------------------------
// Menus: a vertical list of items in a framed window (paged when long), a
// horizontal menu bar, and menus built from static tables; the menu hotkeys;
// the clear-screen hook every dialog runs before it draws.

// Results of a menu run besides an item index.
inline constexpr std::uint8_t TOVI_MENU_REPAINT = 254;
inline constexpr std::uint8_t TOVI_MENU_CANCELLED = 255;
inline constexpr std::uint32_t TOVI_MENU_HOTKEY_SLOTS = 26;
inline constexpr std::size_t TOVI_MENU_TEXT_SIZE = 80;

struct TOVI_MENU_ITEM {
  TOVI_CONTROL* Control;  // type 7; holds the text, place, colours, index and links
  char* Description;      // 80 characters, or null
  TOVI_MENU_ITEM* Next;
  char Hotkey;
};

// Called with the hotkey's argument and the index of the current item.
typedef void (*TOVI_MENU_HOTKEY_CALLBACK)(void* argument, std::uint8_t currentItem);

struct TOVI_MENU_HOTKEY {
  TOVI_MENU_HOTKEY_CALLBACK Callback;
  std::uint8_t Key;
  std::uint8_t IsCharacterKey;
  void* Argument;
};

struct TOVI_MENU {
  TOVI_MENU_ITEM* Items;
  std::uint32_t ItemCount;   // only the low 8 bits index items
  std::uint8_t PageSize;     // 0: all items; paged only when below ItemCount - 1
  std::uint8_t CurrentItem;
  BOOLEAN HotkeysEnabled;
  BOOLEAN FullScreen;
  BOOLEAN Frame;
  BOOLEAN Panel;
  BOOLEAN Shadow;
  BOOLEAN Centred;
  std::uint8_t Top;
  std::uint8_t Left;
  std::uint8_t DescriptionRow;
  std::uint8_t DescriptionColumn;
  std::uint8_t ReservedRowsBelow;  // kept free under a vertically centred window
  std::uint8_t MinimumWidth;
  std::int32_t* FrameColors;  // background, text colour
  std::int32_t* PanelColors;  // background, text colour
  std::int32_t ItemForeground;
  std::int32_t ItemBackground;
  std::int32_t DescriptionForeground;
  std::int32_t DescriptionBackground;
  TOVI_WINDOW Window;  // as last laid out
  TOVI_MENU_HOTKEY Hotkeys[TOVI_MENU_HOTKEY_SLOTS];
  BOOLEAN ManualEntryRequested;  // set by a hotkey callback: the menu ends with 255
  std::uint32_t HotkeyCount;
  char Title[TOVI_MENU_TEXT_SIZE];
};

// A static menu table ends with an entry whose Text is "End".
struct TOVI_MENU_TABLE_ENTRY {
  char Hotkey;
  const char* Text;
  const char* Description;
};

// 1 for null; 0xC86C0009 when a colour pair cannot be allocated.
OXA_STATUS ToviInitializeMenu(TOVI_MENU* menu);
// Frees the items and the colour pairs; 1 for null.
OXA_STATUS ToviFreeMenuItems(TOVI_MENU* menu);
// Appends an item (text cut to 79). 0xC86C0009 when the item cannot be
// allocated, 1 when its control cannot (or for null arguments).
OXA_STATUS ToviAddMenuItem(TOVI_MENU* menu, const char* text, BOOLEAN makeCurrent, char hotkey,
                           std::uint8_t* index);
// Removes the item; the items behind it take the indexes one lower and
// CurrentItem stays on its item. 1 when the index is not below ItemCount.
OXA_STATUS ToviRemoveMenuItem(TOVI_MENU* menu, std::uint32_t index);
TOVI_MENU_ITEM* ToviGetMenuItem(TOVI_MENU* menu, std::uint32_t index);
std::uint32_t ToviGetMenuItemCount(const TOVI_MENU* menu);
// Copies the text into the 80-character buffer when it is shorter than 79
// characters; 1 for a bad index or a null buffer.
OXA_STATUS ToviGetMenuItemText(TOVI_MENU* menu, std::uint32_t index, char* buffer);
// The item's description (cut to 79); 0xC86C0009 when it cannot be
// allocated; 1 for a bad index or a null text.
OXA_STATUS ToviSetMenuItemDescription(TOVI_MENU* menu, std::uint32_t index, const char* text);
OXA_STATUS ToviEnableMenuHotkeys(TOVI_MENU* menu, BOOLEAN on);
OXA_STATUS ToviSetMenuTitle(TOVI_MENU* menu, const char* title);
// 1 when the index is not below ItemCount (CurrentItem unchanged).
OXA_STATUS ToviSetMenuCurrentItem(TOVI_MENU* menu, std::uint32_t index);
OXA_STATUS ToviSetMenuPageSize(TOVI_MENU* menu, std::uint8_t pageSize, std::uint8_t minimumWidth);
// 0xC86C0006 unless the row is on the screen and the column at most 79.
OXA_STATUS ToviSetMenuDescriptionPosition(TOVI_MENU* menu, std::uint8_t row, std::uint8_t column);
// 1 when the foreground is above 16.
OXA_STATUS ToviSetMenuDescriptionColors(TOVI_MENU* menu, std::uint32_t foreground, std::uint32_t background);
// Switch the frame or the panel; switched on, a colour of 255 takes the
// scheme's frame (panel) colour.
OXA_STATUS ToviSetMenuFrame(TOVI_MENU* menu, BOOLEAN on, std::uint32_t foreground, std::uint32_t background);
OXA_STATUS ToviSetMenuPanel(TOVI_MENU* menu, BOOLEAN on, std::uint32_t foreground, std::uint32_t background);
// Item colours from the scheme's window colours or from the arguments;
// full-screen switches the shadow off.
OXA_STATUS ToviSetMenuColors(TOVI_MENU* menu, BOOLEAN fullScreen, BOOLEAN useScheme, std::uint32_t background,
                             std::uint32_t foreground);
// Lays out, draws and runs the menu; choice gets the item index, 254
// (repaint) or 255 (cancelled). 1 for null arguments. Colours as before.
OXA_STATUS ToviRunMenu(TOVI_MENU* menu, std::uint8_t* choice);
// The same as a bar on the top row (at most the first 50 items).
OXA_STATUS ToviRunMenuBar(TOVI_MENU* menu, std::uint8_t* choice);
// Character-key (extended-key) hotkeys of a menu; 0xC86C0006 with 26
// present; 1 for a null menu or callback.
OXA_STATUS ToviAddMenuHotkey(TOVI_MENU* menu, TOVI_MENU_HOTKEY_CALLBACK callback, char key, void* argument);
OXA_STATUS ToviAddMenuFunctionKey(TOVI_MENU* menu, TOVI_MENU_HOTKEY_CALLBACK callback, std::uint8_t scanCode,
                                  void* argument);
// Menus built from a table: choice is the current index on entry and the
// result on return. The masked form shows the entries whose byte in shown
// is 1; its choice indexes the whole table (255: nothing chosen).
OXA_STATUS ToviShowTableMenu(TOVI_MENU* menu, const char* title, const TOVI_MENU_TABLE_ENTRY* table,
                             std::uint8_t* choice, BOOLEAN withDescriptions);
OXA_STATUS ToviShowMaskedTableMenu(TOVI_MENU* menu, const char* title, const TOVI_MENU_TABLE_ENTRY* table,
                                   const std::uint8_t* shown, std::uint8_t* choice, BOOLEAN withDescriptions);

// The clear-screen hook: ToviClearWorkArea calls it when set; otherwise it
// draws the desktop (full-screen) or clears the console.
typedef void (*TOVI_CLEAR_SCREEN_HOOK)(void* argument);
void ToviSetClearScreenHook(TOVI_CLEAR_SCREEN_HOOK callback, void* argument);
void ToviResetClearScreenHook();
void ToviClearWorkArea();
// Repaints the console from a copy of the shadow screen; colours kept.
void ToviRepaintScreen();

// ---------------------------------------------------------------------------
// Control points: the item buttons of a menu arranged as a grid of columns.

// One pair of a control-point list: the menu item (254 an empty row of the
// column, 255 ends the list) and its column, counted from 1.
struct TOVI_CONTROL_POINT {
  std::uint8_t Item;
  std::uint8_t Column;
};
static_assert(sizeof(TOVI_CONTROL_POINT) == 2);
inline constexpr std::uint8_t TOVI_CONTROL_POINT_GAP = 254;
inline constexpr std::uint8_t TOVI_CONTROL_POINT_END = 255;
// Entries a column takes; further pairs for it are dropped.
inline constexpr std::uint32_t TOVI_CONTROL_POINT_ROWS = 19;

// Stacks the items of each column from the row below the menu's top, column
// c (from 0) at the menu's left + width x c + 1; Left and Right walk all the
// buttons in reading order as one ring, Up and Down cycle within a column.
// A pair naming an item the menu lacks is logged (mask 0x800000) and skipped.
void ToviLayoutControlPoints(TOVI_MENU* menu, std::uint8_t columnWidth, const TOVI_CONTROL_POINT* points);
// Links second below (vertical) or right of first, and first above or left
// of second. 0, or 1 when either control is null.
OXA_STATUS ToviLinkControls(TOVI_CONTROL* first, TOVI_CONTROL* second, BOOLEAN vertical);

// ---------------------------------------------------------------------------
// File-open dialog

// Size of the dialog's result buffer.
inline constexpr std::uint32_t TOVI_FILE_PATH_SIZE = 1026;
// Walks the current directory as a paged menu (Enter on a directory walks
// into it when enterDirectories is set) or, after F8 (unless
// noManualEntry), asks for a name in an input box. filterKind, sortKind and
// patterns go to ToviListDirectory (null patterns: {"!."}); null title:
// "[ Open File... ]". The chosen path with '\' separators, or the typed
// name; null for Escape, an empty listing, an empty typed name, a current
// directory that cannot be read or a path that does not fit the buffer.
// The process's current directory is the same afterwards. The result stays
// valid until the next dialog.
const char* ToviOpenFileDialog(const char* title, std::uint32_t filterKind, std::uint32_t sortKind,
                               const char* const* patterns, BOOLEAN enterDirectories, BOOLEAN restoreScreen,
                               BOOLEAN noManualEntry);
