/*
 * Drives the console and keeps a record of what was drawn on it. Opening stores the console's
 * modes and colours in one shared state, and closing puts them back, so the two belong in a pair
 * around all other calls. Text passes through one cutting routine that writes to the console and
 * copies each character with its colours into the shadow screen. Saving copies that shadow;
 * restoring paints a saved copy back through the same cursor, colour and print calls. Break
 * signals only set a flag that callers poll and clear.
 */
#include "console/src/windows/toviwindows_i.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/src/tovigraphlib.h"
#include "console/src/tovihelper_i.h"
#include "host/console.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Includes the terminator, so a single print handles at most 1499 characters before the cut at the
// row's end.
constexpr std::size_t kPrintBufferSize = 1500;
constexpr std::uint8_t kLastColumn = TOVI_SCREEN_COLUMNS - 1;
constexpr std::uint8_t kKeyEscape = 27;

struct ToviConsoleState {
  BOOLEAN fullScreen = TRUE;
  host::ConsoleHandle input = host::kInvalidConsoleHandle;
  host::ConsoleHandle output = host::kInvalidConsoleHandle;
  host::ConsoleScreenBufferInfo bufferInfo = {};  // as found at opening
  std::uint32_t inputMode = 0;                    // as found at opening
  std::uint32_t outputMode = 0;
  std::int32_t consoleTextColor = 0;  // the console's own colours at opening
  std::int32_t consoleBackground = 0;
  std::int32_t textColor = 0;  // current colours
  std::int32_t background = 0;
  std::uint8_t screenRows = 0;  // 0 until set (never set in plain mode)
  std::uint8_t cursorRow = 0;
  std::uint8_t cursorColumn = 0;
  BOOLEAN cursorVisible = TRUE;
  TOVI_SCREEN shadow = {};
};

ToviConsoleState g_console;
// Kept apart from the console state because a signal handler writes it; volatile sig_atomic_t is
// the type C and C++ allow for that.
volatile std::sig_atomic_t g_breakRequested = 0;

constexpr host::ConsoleSignal kBreakSignals[] = {
    host::ConsoleSignal::kInterrupt, host::ConsoleSignal::kAbort, host::ConsoleSignal::kBreak};

// Ctrl+C, Ctrl+Break and abort only raise the flag; long operations poll it.
void ToviBreakHandler(host::ConsoleSignal) {
  // Installed again on delivery, since C signal handling may reset a handler once it fires; a
  // second Ctrl+C could otherwise take the default action.
  for (host::ConsoleSignal signal : kBreakSignals) host::SetConsoleSignalHandler(signal, ToviBreakHandler);
  g_breakRequested = 1;
}

std::uint16_t CurrentAttributes() {
  // Background in the upper four bits, text in the lower four: background 1 with text 15 gives 31.
  // ToviInitializeLibraryEx splits the attributes the opposite way.
  return static_cast<std::uint16_t>(g_console.background * 16 + g_console.textColor);
}

// Writes at most the rest of the cursor row and mirrors it into the shadow.
std::uint8_t PrintCut(const char* text, std::size_t length) {
  // The column may stand at 80, one past the last cell, once a row is full. Five characters at
  // column 78 are cut to two and leave it at 80; further prints then write nothing until the
  // cursor is moved.
  const std::size_t room =
      g_console.cursorColumn >= TOVI_SCREEN_COLUMNS ? 0 : TOVI_SCREEN_COLUMNS - g_console.cursorColumn;
  if (length > room) length = room;
  if (length > 0) {
    host::WriteStandardOutput(text, length);
    // The row index stays inside the shadow because ToviSetCursorPosition accepts only rows below
    // screenRows, which is at most 50.
    TOVI_SCREEN_CELL* cells = g_console.shadow.Cells[g_console.cursorRow];
    for (std::size_t i = 0; i < length; ++i) {
      cells[g_console.cursorColumn + i] = {g_console.textColor, g_console.background, text[i]};
    }
    g_console.cursorColumn = static_cast<std::uint8_t>(g_console.cursorColumn + length);
  }
  return g_console.cursorColumn;
}

// Plain mode takes the built-in scheme's colours from the console's own.
void FillSchemeFromConsole(TOVI_COLOR_SCHEME* scheme) {
  const std::int32_t text = g_console.consoleTextColor;
  const std::int32_t background = g_console.consoleBackground;
  scheme->WindowTextColor = scheme->FrameTextColor = scheme->DesktopFrameTextColor = text;
  scheme->PanelTextColor = scheme->FieldTextColor = scheme->HighlightTextColor = text;
  scheme->WindowBackground = scheme->FrameBackground = scheme->DesktopFrameBackground = background;
  scheme->PanelBackground = scheme->FieldBackground = scheme->HighlightBackground = background;
  // Frames on the desktop, shadows and panels are switched off, as with a single colour pair they
  // could not be told from the rest.
  scheme->DesktopFrame = FALSE;
  scheme->Shadow = FALSE;
  scheme->Panel = FALSE;
  scheme->WindowFrame = static_cast<BOOLEAN>(text);  // on unless the text is black
}

}  // namespace

OXA_STATUS ToviInitializeLibraryEx(BOOLEAN fiftyRows, BOOLEAN fullScreen) {
  OXA_STATUS status = OXA_SUCCESS;
  g_console.fullScreen = fullScreen;
  // With no rows set, ToviSetCursorPosition refuses every position; full-screen opening sets them
  // below once both handles are there.
  g_console.screenRows = 0;
  for (host::ConsoleSignal signal : kBreakSignals) host::SetConsoleSignalHandler(signal, ToviBreakHandler);
  g_breakRequested = 0;

  g_console.input = host::GetStdHandle(host::StandardHandle::kInput);
  g_console.output = host::GetStdHandle(host::StandardHandle::kOutput);
  if (g_console.input == host::kInvalidConsoleHandle || g_console.output == host::kInvalidConsoleHandle) {
    // The failure is kept for the return value and does not end the call, so the colour scheme is
    // still set up.
    status = _ToviRaiseStatus(TOVI_STATUS_INITIALIZATION_FAILED);
  } else {
    host::GetConsoleScreenBufferInfo(g_console.output, &g_console.bufferInfo);
    // Read before any colour is changed, because closing restores these. Attributes of 0x17 give
    // text 7 and background 1.
    g_console.consoleTextColor = g_console.bufferInfo.Attributes & 0x0F;
    g_console.consoleBackground = (g_console.bufferInfo.Attributes & 0xF0) >> 4;
    g_console.textColor = g_console.consoleTextColor;
    g_console.background = g_console.consoleBackground;

    // Both modes are stored before they are altered; ToviUninitializeLibrary writes the stored
    // values back.
    host::GetConsoleMode(g_console.input, &g_console.inputMode);
    host::GetConsoleMode(g_console.output, &g_console.outputMode);
    // Without line input and echo, keys arrive one at a time and do not appear on the screen by
    // themselves.
    host::SetConsoleMode(g_console.input,
                         g_console.inputMode & ~(host::kConsoleLineInput | host::kConsoleEchoInput));
    if (fullScreen) {
      // With wrapping on, a character in the last column of the bottom row would scroll the screen
      // and put it out of step with the shadow.
      host::SetConsoleMode(g_console.output, g_console.outputMode & ~host::kConsoleWrapAtEolOutput);
      // The buffer is sized before the window, since a console window cannot be larger than its
      // buffer.
      host::SetConsoleScreenBufferSize(g_console.output, {TOVI_SCREEN_COLUMNS, TOVI_SCREEN_MAX_ROWS});
      ToviSetScreenRows(fiftyRows);
    }
  }

  TOVI_COLOR_SCHEME* scheme = _ToviGetBuiltInColorScheme();
  // The reset comes first, so that in plain mode FillSchemeFromConsole overwrites the scheme's
  // defaults and not the reverse.
  _ToviResetColorScheme(scheme);
  _ToviSetCurrentColorScheme(scheme);
  if (fullScreen) {
    // Colours are set before clearing, because ToviClearScreen paints with the current ones.
    ToviSetForegroundColor(static_cast<std::uint32_t>(scheme->WindowTextColor));
    ToviSetBackgroundColor(static_cast<std::uint32_t>(scheme->WindowBackground));
    ToviClearScreen();
  } else {
    FillSchemeFromConsole(scheme);
  }
  return status;
}

OXA_STATUS ToviInitializeLibrary(BOOLEAN fiftyRows) { return ToviInitializeLibraryEx(fiftyRows, TRUE); }

OXA_STATUS ToviUninitializeLibrary(BOOLEAN clearScreen) {
  for (host::ConsoleSignal signal : kBreakSignals) host::SetConsoleSignalHandler(signal, nullptr);
  if (g_console.fullScreen) {
    // The console's own colours return before the optional clear, so a cleared screen is left in
    // them.
    ToviSetForegroundColor(static_cast<std::uint32_t>(g_console.consoleTextColor));
    ToviSetBackgroundColor(static_cast<std::uint32_t>(g_console.consoleBackground));
  }
  if (clearScreen == TRUE) ToviClearScreen();
  if (OxaIsDebugLogFileOpen()) OxaCloseDebugLogFile();
  if (g_console.fullScreen) ToviSetCursorVisible(TRUE);
  host::SetConsoleMode(g_console.input, g_console.inputMode);
  host::SetConsoleMode(g_console.output, g_console.outputMode);
  return OXA_SUCCESS;
}

void ToviClearScreen() {
  if (!g_console.fullScreen) {
    // Cleared through the console itself; no command interpreter is run.
    host::ClearScreen();
    return;
  }
  const host::ConsoleCoord size = g_console.bufferInfo.Size;
  const std::uint32_t cells =
      size.X > 0 && size.Y > 0 ? static_cast<std::uint32_t>(size.X) * static_cast<std::uint32_t>(size.Y) : 0;
  // This fill changes characters but not colours; printing blank rows below gives the visible rows
  // the current colours.
  host::FillConsoleOutputCharacter(g_console.output, ' ', cells, {0, 0});

  char blanks[TOVI_SCREEN_COLUMNS + 1];
  std::memset(blanks, ' ', TOVI_SCREEN_COLUMNS);
  blanks[TOVI_SCREEN_COLUMNS] = '\0';
  for (std::uint8_t row = 0; row < g_console.screenRows; ++row) {
    // Each blank row leaves the column at 80, where nothing more would print, so the cursor is
    // placed anew for every row.
    ToviSetCursorPosition(row, 0);
    _ToviPrintText(blanks);
  }
  ToviSetCursorPosition(0, 0);
  for (std::uint8_t row = 0; row < g_console.screenRows; ++row) {
    for (TOVI_SCREEN_CELL& cell : g_console.shadow.Cells[row]) {
      cell = {g_console.textColor, g_console.background, ' '};
    }
  }
}

OXA_STATUS ToviSetForegroundColor(std::uint32_t color) {
  // A larger value would spill into the background bits: text 16 on background 1 would add up to
  // 32, which is background 2 with text 0.
  if (color > 15) return OXA_INVALID_PARAMETER;
  g_console.textColor = static_cast<std::int32_t>(color);
  host::SetConsoleTextAttribute(g_console.output, CurrentAttributes());
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetBackgroundColor(std::uint32_t color) {
  if (color > 15) return OXA_INVALID_PARAMETER;
  g_console.background = static_cast<std::int32_t>(color);
  host::SetConsoleTextAttribute(g_console.output, CurrentAttributes());
  return OXA_SUCCESS;
}

std::int32_t ToviGetForegroundColor() { return g_console.textColor; }

std::int32_t ToviGetBackgroundColor() { return g_console.background; }

OXA_STATUS ToviSetCursorPosition(std::uint8_t row, std::uint8_t column) {
  // Column 80 is refused although printing can leave the cursor there, so a position from
  // ToviGetCursorPosition cannot always be set again.
  if (row >= g_console.screenRows || column > kLastColumn) return _ToviRaiseStatus(TOVI_STATUS_OUT_OF_RANGE);
  // The console takes the column first, the reverse of this function's parameters.
  host::SetConsoleCursorPosition(g_console.output, {static_cast<std::int16_t>(column), static_cast<std::int16_t>(row)});
  g_console.cursorRow = row;
  g_console.cursorColumn = column;
  return OXA_SUCCESS;
}

OXA_STATUS ToviGetCursorPosition(std::uint8_t* row, std::uint8_t* column) {
  if (row == nullptr || column == nullptr) return OXA_INVALID_PARAMETER;
  *row = g_console.cursorRow;
  *column = g_console.cursorColumn;
  return OXA_SUCCESS;
}

OXA_STATUS ToviSetCursorVisible(BOOLEAN visible) {
  host::ConsoleCursorInfo info = {25, true};
  // The current settings are read first so that only the visibility changes and the cursor keeps
  // its size.
  host::GetConsoleCursorInfo(g_console.output, &info);
  info.Visible = visible != FALSE;
  host::SetConsoleCursorInfo(g_console.output, info);
  g_console.cursorVisible = visible;
  return OXA_SUCCESS;
}

BOOLEAN ToviIsCursorVisible() { return g_console.cursorVisible; }

std::uint8_t ToviPrint(const char* format, ...) {
  if (format == nullptr) return g_console.cursorColumn;
  char buffer[kPrintBufferSize];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (written < 0) return g_console.cursorColumn;
  // The length is measured again because vsnprintf returns the length the full text would have
  // had, which exceeds the buffer when the text was cut.
  return PrintCut(buffer, std::strlen(buffer));
}

std::uint8_t _ToviPrintText(const char* text) {
  if (text == nullptr) return g_console.cursorColumn;
  return PrintCut(text, strnlen(text, kPrintBufferSize - 1));
}

OXA_STATUS ToviSetScreenRows(BOOLEAN fiftyRows) {
  g_console.screenRows = fiftyRows ? TOVI_SCREEN_MAX_ROWS : 25;
  // The rectangle's edges are inclusive, so 25 rows end at row 24 and the columns at 79.
  const host::ConsoleRect window = {0, 0, kLastColumn, static_cast<std::int16_t>(g_console.screenRows - 1)};
  host::SetConsoleWindowInfo(g_console.output, true, window);
  return OXA_SUCCESS;
}

BOOLEAN ToviIsFiftyRowMode() { return g_console.screenRows != 25 ? TRUE : FALSE; }

std::uint8_t _ToviGetScreenRows() { return g_console.screenRows; }

BOOLEAN _ToviIsFullScreenMode() { return g_console.fullScreen; }

OXA_STATUS ToviSaveScreen(TOVI_SCREEN* buffer) {
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  // Copies only the rows in use; the rest of the caller's buffer keeps its contents.
  std::memcpy(buffer->Cells, g_console.shadow.Cells,
              sizeof(g_console.shadow.Cells[0]) * g_console.screenRows);
  return OXA_SUCCESS;
}

OXA_STATUS ToviRestoreScreen(const TOVI_SCREEN* saved) {
  if (saved == nullptr) return OXA_INVALID_PARAMETER;
  // Repaints cell by cell, which also brings the shadow back to the saved state. Afterwards the
  // cursor stands past the end of row 0 and the colours are those of its last cell, so callers set
  // both before drawing on.
  for (int row = g_console.screenRows - 1; row >= 0; --row) {
    for (int column = 0; column < TOVI_SCREEN_COLUMNS; ++column) {
      const TOVI_SCREEN_CELL& cell = saved->Cells[row][column];
      ToviSetCursorPosition(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
      ToviSetBackgroundColor(static_cast<std::uint32_t>(cell.Background));
      ToviSetForegroundColor(static_cast<std::uint32_t>(cell.TextColor));
      const char text[2] = {cell.Character, '\0'};
      _ToviPrintText(text);
    }
  }
  return OXA_SUCCESS;
}

OXA_STATUS ToviReadKey(TOVI_KEY* key) {
  TOVI_KEY read = {};
  const int code = host::ReadKeyCode();
  // Function and arrow keys arrive as a prefix and then a code. The second read takes that code
  // now, or it would turn up as a character next time. Up gives {72, 0}, while the letter 'H',
  // also 72, gives {72, 1}.
  if (code == host::kKeyPrefixFunction || code == host::kKeyPrefixExtended) {
    read = {static_cast<std::uint8_t>(host::ReadKeyCode()), 0};
  } else if (code == kKeyEscape) {
    read = {kKeyEscape, 0};
  } else {
    read = {static_cast<std::uint8_t>(code), 1};
  }
  // A null key still waits for a keystroke and discards it, which serves as a plain pause.
  if (key != nullptr) *key = read;
  return OXA_SUCCESS;
}

OXA_STATUS ToviReadKeyNoWait(TOVI_KEY* key) {
  // With a null key the status is raised without reading, so a waiting keystroke stays in the
  // queue.
  if (key == nullptr || !host::IsKeyWaiting()) {
    if (key != nullptr) *key = {};
    return _ToviRaiseStatus(TOVI_STATUS_NO_KEYSTROKE);
  }
  return ToviReadKey(key);
}

// Reading does not lower the flag: it stays raised until ToviClearBreakRequest or a new opening,
// so clear it before starting work that polls it.
BOOLEAN ToviIsBreakRequested() { return g_breakRequested != 0 ? TRUE : FALSE; }

void ToviClearBreakRequest() { g_breakRequested = 0; }
