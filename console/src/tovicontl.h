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
