// Host console: the console calls the console library makes (standard
// handles, screen-buffer information, modes, colours, cursor, fills, output,
// key reads, break signals).
//
// Two back ends stand behind these calls. The terminal back end drives the
// process's own terminal with termios and ANSI sequences, and writes plain
// text when standard output is not a terminal. The headless back end, for
// tests, keeps a cell grid, captures the output, reads keys from a scripted
// queue and takes injected break signals.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace host {

using ConsoleHandle = std::intptr_t;
inline constexpr ConsoleHandle kInvalidConsoleHandle = -1;

enum class StandardHandle { kInput, kOutput };

struct ConsoleCoord {
  std::int16_t X;
  std::int16_t Y;
};

struct ConsoleRect {
  std::int16_t Left;
  std::int16_t Top;
  std::int16_t Right;
  std::int16_t Bottom;
};

struct ConsoleScreenBufferInfo {
  ConsoleCoord Size;            // columns and rows of the buffer
  ConsoleCoord CursorPosition;
  std::uint16_t Attributes;     // background * 16 + text colour
  ConsoleRect Window;
};

struct ConsoleCursorInfo {
  std::uint32_t Size;  // percent of the cell the cursor fills
  bool Visible;
};

// Input mode bits.
inline constexpr std::uint32_t kConsoleProcessedInput = 0x1;  // Ctrl+C raises the interrupt signal
inline constexpr std::uint32_t kConsoleLineInput = 0x2;
inline constexpr std::uint32_t kConsoleEchoInput = 0x4;
// Output mode bits.
inline constexpr std::uint32_t kConsoleProcessedOutput = 0x1;
inline constexpr std::uint32_t kConsoleWrapAtEolOutput = 0x2;

// Key codes a key read gives before the code of a function key (F1-F10) and
// of an arrow or editing key.
inline constexpr int kKeyPrefixFunction = 0;
inline constexpr int kKeyPrefixExtended = 224;

ConsoleHandle GetStdHandle(StandardHandle which);
bool GetConsoleScreenBufferInfo(ConsoleHandle output, ConsoleScreenBufferInfo* info);
bool GetConsoleMode(ConsoleHandle handle, std::uint32_t* mode);
bool SetConsoleMode(ConsoleHandle handle, std::uint32_t mode);
bool SetConsoleTextAttribute(ConsoleHandle output, std::uint16_t attributes);
bool SetConsoleCursorPosition(ConsoleHandle output, ConsoleCoord position);
bool GetConsoleCursorInfo(ConsoleHandle output, ConsoleCursorInfo* info);
bool SetConsoleCursorInfo(ConsoleHandle output, const ConsoleCursorInfo& info);
// Writes length copies of the character (or of the attribute) from start on,
// row after row, within the buffer.
bool FillConsoleOutputCharacter(ConsoleHandle output, char character, std::uint32_t length,
                                ConsoleCoord start);
bool FillConsoleOutputAttribute(ConsoleHandle output, std::uint16_t attributes,
                                std::uint32_t length, ConsoleCoord start);
bool SetConsoleScreenBufferSize(ConsoleHandle output, ConsoleCoord size);
bool SetConsoleWindowInfo(ConsoleHandle output, bool absolute, const ConsoleRect& window);

// The runtime's standard output, where formatted printing goes. On a
// terminal, bytes above 0x7F (the console library's code-page-437 frame and
// symbol characters) are written as their UTF-8 characters.
void WriteStandardOutput(const char* text, std::size_t length);
// The text with every byte above 0x7F turned into the UTF-8 form of its
// code-page-437 character.
std::string Cp437ToUtf8(const char* text, std::size_t length);

// The runtime's key reads: one code per call, an extended key giving its
// prefix first and its own code on the next call. ReadKeyCode waits; at the
// end of the input it answers Escape (27).
int ReadKeyCode();
bool IsKeyWaiting();

// Clears the screen of a terminal with its escape sequence; does nothing when
// standard output is not a terminal.
void ClearScreen();

enum class ConsoleSignal { kInterrupt, kAbort, kBreak };
inline constexpr int kConsoleSignalCount = 3;
using ConsoleSignalHandler = void (*)(ConsoleSignal signal);
// Installs a handler for the signal; null restores the default handling.
// Safe to call from within a handler.
void SetConsoleSignalHandler(ConsoleSignal signal, ConsoleSignalHandler handler);

// ---------------------------------------------------------------------------
// Headless console for tests.

struct HeadlessCell {
  char Character;
  std::uint16_t Attributes;
};

struct HeadlessConsoleSetup {
  std::int16_t Columns = 80;
  std::int16_t Rows = 25;
  std::uint16_t Attributes = 0x07;  // light grey on black
  std::uint32_t InputMode = kConsoleProcessedInput | kConsoleLineInput | kConsoleEchoInput;
  std::uint32_t OutputMode = kConsoleProcessedOutput | kConsoleWrapAtEolOutput;
  bool InputValid = true;
  bool OutputValid = true;
  bool IsTerminal = true;  // whether ClearScreen has a terminal to clear
};

struct HeadlessConsole {
  HeadlessConsoleSetup Setup;
  ConsoleCoord Size;
  std::vector<HeadlessCell> Cells;  // Size.Y rows of Size.X cells
  ConsoleCoord Cursor;
  std::uint16_t Attributes;
  ConsoleCursorInfo CursorInfo;
  std::uint32_t InputMode;
  std::uint32_t OutputMode;
  ConsoleRect Window;
  std::string Output;         // everything written, in order
  std::deque<int> Keys;       // key codes still to be read
  int ScreenClears = 0;       // ClearScreen calls that cleared
  int ReadsPastEnd = 0;       // key reads that found the queue empty
  ConsoleSignalHandler Handlers[kConsoleSignalCount] = {};

  const HeadlessCell& CellAt(int row, int column) const { return Cells[row * Size.X + column]; }
  // The characters of one row as text.
  std::string RowText(int row) const;

  // The whole screen as text: every row, each followed by a line feed.
  std::string ScreenText() const;
  // Queues the codes of one key named as the console library's key table
  // names it: "Enter", "Tab", "Backspace", "Escape", "Up", "Down", "Left",
  // "Right", "Home", "End", "PageUp", "PageDown", "Insert", "Delete",
  // "F1".."F10", "F11" (a key the library does not list), or one character
  // standing for itself. False (nothing queued) for any other name.
  bool QueueKey(const std::string& name);
  // Queues the keys in order; false at the first unknown name.
  bool QueueKeys(const std::vector<std::string>& names);
};

// Routes every console call of this process to a fresh headless console and
// returns it for scripting and inspection; valid until the next call of
// UseHeadlessConsole or UseTerminalConsole.
HeadlessConsole& UseHeadlessConsole(const HeadlessConsoleSetup& setup = {});
// Routes the console calls back to the terminal.
void UseTerminalConsole();
// Delivers a break signal to the handler installed for it (headless only).
void InjectConsoleSignal(ConsoleSignal signal);

}  // namespace host
