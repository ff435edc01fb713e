// Console platform layer of the console library: opening and closing, the
// console's modes and colours, the cursor, printing mirrored into a shadow
// screen, saving and repainting the screen, raw key reads and the
// break-request flag. Everything else in the library draws through these.
#pragma once
#include "sdk/oxa/src/oxatypes.h"

inline constexpr int TOVI_SCREEN_COLUMNS = 80;
inline constexpr int TOVI_SCREEN_MAX_ROWS = 50;

// One character cell of the shadow screen.
struct TOVI_SCREEN_CELL {
  std::int32_t TextColor;
  std::int32_t Background;
  char Character;
};

// The shadow screen, and the shape of a saved screen.
struct TOVI_SCREEN {
  TOVI_SCREEN_CELL Cells[TOVI_SCREEN_MAX_ROWS][TOVI_SCREEN_COLUMNS];
};

// One keystroke: an ordinary key gives its character with IsCharacter 1;
// Escape (27) and the function, arrow and editing keys give their code with
// IsCharacter 0 (59-68 F1-F10, 71 Home, 72 Up, 73 Page Up, 75 Left,
// 77 Right, 79 End, 80 Down, 81 Page Down, 82 Insert, 83 Delete).
struct TOVI_KEY {
  std::uint8_t Code;
  std::uint8_t IsCharacter;
};

OXA_STATUS ToviInitializeLibraryEx(BOOLEAN fiftyRows, BOOLEAN fullScreen);
OXA_STATUS ToviInitializeLibrary(BOOLEAN fiftyRows);
OXA_STATUS ToviUninitializeLibrary(BOOLEAN clearScreen);
void ToviClearScreen();

// Colours are the sixteen console colours 0-15; above 15 is refused with 1.
OXA_STATUS ToviSetForegroundColor(std::uint32_t color);
OXA_STATUS ToviSetBackgroundColor(std::uint32_t color);
std::int32_t ToviGetForegroundColor();
std::int32_t ToviGetBackgroundColor();

OXA_STATUS ToviSetCursorPosition(std::uint8_t row, std::uint8_t column);
OXA_STATUS ToviGetCursorPosition(std::uint8_t* row, std::uint8_t* column);
OXA_STATUS ToviSetCursorVisible(BOOLEAN visible);
BOOLEAN ToviIsCursorVisible();

// Prints the formatted text at the cursor, cut at column 80; returns the new
// cursor column.
std::uint8_t ToviPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a text that is not a format ('%' prints as itself).
std::uint8_t _ToviPrintText(const char* text);

OXA_STATUS ToviSetScreenRows(BOOLEAN fiftyRows);
BOOLEAN ToviIsFiftyRowMode();
// Screen rows in use: 25 or 50 in full-screen mode, 0 in plain mode.
std::uint8_t _ToviGetScreenRows();
BOOLEAN _ToviIsFullScreenMode();

OXA_STATUS ToviSaveScreen(TOVI_SCREEN* buffer);
OXA_STATUS ToviRestoreScreen(const TOVI_SCREEN* saved);

OXA_STATUS ToviReadKey(TOVI_KEY* key);
OXA_STATUS ToviReadKeyNoWait(TOVI_KEY* key);

BOOLEAN ToviIsBreakRequested();
void ToviClearBreakRequest();
