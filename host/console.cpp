/*
 * Offers one set of console calls (handles, modes, cursor, colours, cell fills, keys, signals)
 * over two back ends. While g_headless is set, calls work on an in-memory grid of cells and a
 * queue of key codes; otherwise they drive the process's own terminal through escape sequences,
 * termios and poll. The terminal back end does not query the cursor or colours, so g_terminal
 * keeps what was last set and the getters answer from it. Both back ends deliver keys as single
 * int codes, and an arrow or function key takes two reads, prefix first. Text passes through
 * WriteStandardOutput, which feeds the grid or converts to UTF-8 for a terminal.
 */
#include "host/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

namespace host {

namespace {

constexpr ConsoleHandle kInputHandle = 0;   // file descriptor of standard input
constexpr ConsoleHandle kOutputHandle = 1;  // file descriptor of standard output
constexpr int kEscape = 27;
constexpr int kEscapeWaitMs = 30;  // a lone Escape is not followed within this time

// Non-null selects the headless back end. The object is owned here, so a reference returned by
// UseHeadlessConsole dangles after the next UseHeadlessConsole or UseTerminalConsole.
std::unique_ptr<HeadlessConsole> g_headless;

// ---------------------------------------------------------------------------
// Terminal back end

struct TerminalState {
  // Reported only when standard input is no terminal or its settings cannot be read; otherwise the
  // live termios flags are the truth.
  std::uint32_t inputMode = kConsoleProcessedInput | kConsoleLineInput | kConsoleEchoInput;
  std::uint32_t outputMode = kConsoleProcessedOutput | kConsoleWrapAtEolOutput;
  // Text colour in the low four bits, background in the next four; 0x07 is text 7 on background 0.
  std::uint16_t attributes = 0x07;
  // Zero-based position last set by the caller, not one read back from the terminal;
  // TerminalFillCharacter returns the cursor here.
  ConsoleCoord cursor = {0, 0};
  ConsoleCoord bufferSize = {0, 0};  // 0: as the terminal reports it
  // Right == 0 marks a window that was never set; GetConsoleScreenBufferInfo then derives one from
  // the size.
  ConsoleRect window = {0, 0, 0, 0};
  ConsoleCursorInfo cursorInfo = {25, true};
  std::deque<int> pendingKeys;  // codes decoded ahead of the caller
};

TerminalState g_terminal;

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

// Flushes every piece so that cursor moves and colours take effect at once instead of waiting in
// the stdio buffer.
void Emit(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A size set by the caller wins, then the one the terminal reports, then 80x25. A reported width
// or height of 0 counts as no answer.
ConsoleCoord TerminalSize() {
  if (g_terminal.bufferSize.X > 0) return g_terminal.bufferSize;
  winsize ws{};
  if (OutputIsTerminal() && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 &&
      ws.ws_row > 0) {
    return {static_cast<std::int16_t>(ws.ws_col), static_cast<std::int16_t>(ws.ws_row)};
  }
  return {80, 25};
}

// The escape sequence counts from 1 and names the row first, so X 4, Y 2 is sent as ESC[3;5H.
void EmitCursorPosition(ConsoleCoord position) {
  Emit("\x1b[" + std::to_string(position.Y + 1) + ";" + std::to_string(position.X + 1) + "H");
}

// Console colours carry blue in bit 0 and red in bit 2; ANSI colours the other way round.
int AnsiColor(int color) { return ((color & 1) << 2) | (color & 2) | ((color & 4) >> 2); }

// Bit 3 of each half selects the bright range (90 or 100 instead of 30 or 40). For 0x1E the text
// is 14, bright with ANSI colour 3, giving 93; the background 1 becomes ANSI colour 4, giving 44.
// The leading 0 in the sequence clears whatever was set before.
void EmitAttributes(std::uint16_t attributes) {
  const int text = attributes & 0x0F;
  const int background = (attributes >> 4) & 0x0F;
  const int fg = ((text & 8) ? 90 : 30) + AnsiColor(text);
  const int bg = ((background & 8) ? 100 : 40) + AnsiColor(background);
  Emit("\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m");
}

// One byte of standard input: -1 when none came within timeoutMs (a negative
// timeout waits), -2 at the end of the input.
int ReadInputByte(int timeoutMs) {
  // A failed poll, including one interrupted by a signal, gives -1 just like a timeout.
  if (timeoutMs >= 0) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
  }
  unsigned char c = 0;
  ssize_t n = 0;
  // A signal handler may interrupt the read, which must not look like the end of the input; any
  // other error does count as the end.
  do {
    n = read(STDIN_FILENO, &c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? c : -2;
}

// Code of the key an escape sequence names, with its prefix; 0 when unknown.
struct ExtendedKey {
  int prefix;
  int code;
};

// The final byte decides, and number matters only when that byte is '~': ESC[A is Up whatever the
// number, while ESC[5~ is Page Up.
ExtendedKey KeyOfSequence(int number, int final) {
  switch (final) {
    case 'A': return {kKeyPrefixExtended, 72};  // Up
    case 'B': return {kKeyPrefixExtended, 80};  // Down
    case 'C': return {kKeyPrefixExtended, 77};  // Right
    case 'D': return {kKeyPrefixExtended, 75};  // Left
    case 'H': return {kKeyPrefixExtended, 71};  // Home
    case 'F': return {kKeyPrefixExtended, 79};  // End
    // The four letters are consecutive, so 'R' gives 59 + 2 = 61, which is F3.
    case 'P': case 'Q': case 'R': case 'S':     // F1-F4
      return {kKeyPrefixFunction, 59 + (final - 'P')};
    case '~':
      break;
    default:
      return {0, 0};
  }
  // Terminals differ in the number they send for Home and End, hence two for each.
  switch (number) {
    case 1: case 7: return {kKeyPrefixExtended, 71};
    case 4: case 8: return {kKeyPrefixExtended, 79};
    case 2: return {kKeyPrefixExtended, 82};  // Insert
    case 3: return {kKeyPrefixExtended, 83};  // Delete
    case 5: return {kKeyPrefixExtended, 73};  // Page Up
    case 6: return {kKeyPrefixExtended, 81};  // Page Down
    case 11: case 12: case 13: case 14: case 15:
      return {kKeyPrefixFunction, 59 + (number - 11)};  // F1-F5
    // The numbering skips 16, so F6 to F10 need their own base: 17 gives 64 and 21 gives 68.
    case 17: case 18: case 19: case 20: case 21:
      return {kKeyPrefixFunction, 64 + (number - 17)};  // F6-F10
    default:
      return {0, 0};
  }
}

// Decodes what follows an Escape byte into pending codes; false when the
// sequence names no key of ours (it is dropped).
bool DecodeEscape() {
  // The Escape key and the start of a sequence send the same byte; only the short wait for a
  // second byte tells them apart.
  const int introducer = ReadInputByte(kEscapeWaitMs);
  if (introducer < 0) {
    g_terminal.pendingKeys.push_back(kEscape);
    return true;
  }
  // Not a sequence but Escape followed by an ordinary key, as many terminals send for Alt with a
  // key. Both codes are queued, with a newline turned into Enter as in TerminalReadKeyCode.
  if (introducer != '[' && introducer != 'O') {
    g_terminal.pendingKeys.push_back(kEscape);
    g_terminal.pendingKeys.push_back(introducer == '\n' ? '\r' : introducer);
    return true;
  }
  // Only the first parameter is kept; later ones, such as modifiers, are read and ignored.
  // ESC[3;5~ therefore gives number 3 and is plain Delete.
  int number = 0;
  bool firstParameter = true;
  int c = ReadInputByte(kEscapeWaitMs);
  // The guard limits a parameter run to 16 bytes, so endless digits cannot hold the loop.
  for (int guard = 0; c >= 0 && ((c >= '0' && c <= '9') || c == ';') && guard < 16; ++guard) {
    if (c == ';') firstParameter = false;
    if (firstParameter && c != ';') number = number * 10 + (c - '0');
    c = ReadInputByte(kEscapeWaitMs);
  }
  // The input paused or ended inside the sequence, so what was read of it is dropped.
  if (c < 0) return false;
  const ExtendedKey key = KeyOfSequence(number, c);
  if (key.code == 0) return false;
  // The prefix must go in first: the caller reads it, then asks again for the code.
  g_terminal.pendingKeys.push_back(key.prefix);
  g_terminal.pendingKeys.push_back(key.code);
  return true;
}

// Blocks until a code is available. An unknown sequence queues nothing, so the loop simply reads
// on. At the end of the input each call returns Escape, which keeps the wait from lasting forever.
int TerminalReadKeyCode() {
  while (g_terminal.pendingKeys.empty()) {
    const int c = ReadInputByte(-1);
    if (c < 0) return kEscape;  // end of input
    if (c == kEscape) {
      DecodeEscape();
    } else if (c == '\n') {
      g_terminal.pendingKeys.push_back('\r');  // Enter
    } else if (c == 127) {
      g_terminal.pendingKeys.push_back(8);  // Backspace
    } else {
      g_terminal.pendingKeys.push_back(c);
    }
  }
  const int code = g_terminal.pendingKeys.front();
  g_terminal.pendingKeys.pop_front();
  return code;
}

// Queued codes are checked first, because the second half of an extended key has already left the
// descriptor and poll would not see it. Polling matches the reads because ReadInputByte bypasses
// stdio buffering. At the end of the input this is also true, and the read then returns Escape at
// once.
bool TerminalIsKeyWaiting() {
  if (!g_terminal.pendingKeys.empty()) return true;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Builds the mode from the live terminal flags, so a change made outside these calls shows up too;
// bits other than the three mapped here are not reported for a terminal.
bool TerminalGetInputMode(std::uint32_t* mode) {
  termios t{};
  if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &t) == 0) {
    *mode = ((t.c_lflag & ISIG) ? kConsoleProcessedInput : 0) |
            ((t.c_lflag & ICANON) ? kConsoleLineInput : 0) |
            ((t.c_lflag & ECHO) ? kConsoleEchoInput : 0);
  } else {
    *mode = g_terminal.inputMode;
  }
  return true;
}

// The mode is stored before the terminal is looked at, so that redirected input still reports back
// what was set; that case counts as success.
bool TerminalSetInputMode(std::uint32_t mode) {
  g_terminal.inputMode = mode;
  termios t{};
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &t) != 0) return true;
  // Changes just the named local flag and leaves the rest of the terminal's settings as they were
  // read.
  auto set = [&](tcflag_t flag, bool on) { t.c_lflag = on ? (t.c_lflag | flag) : (t.c_lflag & ~flag); };
  set(ISIG, (mode & kConsoleProcessedInput) != 0);
  set(ICANON, (mode & kConsoleLineInput) != 0);
  set(ECHO, (mode & kConsoleEchoInput) != 0);
  // Without line mode a read must block until one byte arrives, with no timer. ReadInputByte
  // relies on this, since it takes a read of 0 bytes for the end of the input.
  if ((mode & kConsoleLineInput) == 0) {
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
  }
  return tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
}

// Of the output flags only wrapping has an escape sequence here; the XOR sends it just when that
// flag changes.
bool TerminalSetOutputMode(std::uint32_t mode) {
  const bool wrapChanged = ((mode ^ g_terminal.outputMode) & kConsoleWrapAtEolOutput) != 0;
  g_terminal.outputMode = mode;
  if (wrapChanged && OutputIsTerminal()) {
    Emit((mode & kConsoleWrapAtEolOutput) ? "\x1b[?7h" : "\x1b[?7l");
  }
  return true;
}

// Fills row by row and drops what would pass the last row. With 80 columns, 100 characters from X
// 70 become runs of 10, 80 and 10. start.X must not exceed the width, since the room left in the
// row is cast to unsigned.
bool TerminalFillCharacter(char character, std::uint32_t length, ConsoleCoord start) {
  if (!OutputIsTerminal()) return true;
  const ConsoleCoord size = TerminalSize();
  std::uint32_t left = length;
  for (int y = start.Y, x = start.X; left > 0 && y < size.Y; ++y, x = 0) {
    const std::uint32_t run = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(size.X - x));
    EmitCursorPosition({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)});
    Emit(std::string(run, character));
    left -= run;
  }
  // Writing the runs moved the real cursor, while a fill is meant to leave it where the caller put
  // it.
  EmitCursorPosition(g_terminal.cursor);
  return true;
}

// ---------------------------------------------------------------------------
// Signals

std::atomic<ConsoleSignalHandler> g_signalHandlers[kConsoleSignalCount];

int SignalNumber(ConsoleSignal signal) {
  switch (signal) {
    case ConsoleSignal::kInterrupt: return SIGINT;
    case ConsoleSignal::kAbort: return SIGABRT;
    case ConsoleSignal::kBreak: return SIGQUIT;  // the terminal's break key (Ctrl+\)
  }
  return SIGINT;
}

// Runs in signal context, so an installed handler may only do what is allowed there. The slot can
// be null for a moment while SetConsoleSignalHandler is restoring the default action.
void SignalTrampoline(int number) {
  const ConsoleSignal signal = number == SIGINT    ? ConsoleSignal::kInterrupt
                               : number == SIGABRT ? ConsoleSignal::kAbort
                                                   : ConsoleSignal::kBreak;
  const ConsoleSignalHandler handler = g_signalHandlers[static_cast<int>(signal)].load();
  if (handler != nullptr) handler(signal);
}

// ---------------------------------------------------------------------------
// Headless back end

HeadlessConsole& Headless() { return *g_headless; }

// Call only while g_headless is set, because Headless() dereferences it.
bool IsHeadlessOutput(ConsoleHandle handle) {
  return handle == kOutputHandle && Headless().Setup.OutputValid;
}

bool IsHeadlessInput(ConsoleHandle handle) {
  return handle == kInputHandle && Headless().Setup.InputValid;
}

// Cells holds the rows one after another, so removing the first Size.X cells moves every row up by
// one. The new bottom row takes the current attributes; the cursor is left to the caller.
void HeadlessScrollUp() {
  HeadlessConsole& h = Headless();
  h.Cells.erase(h.Cells.begin(), h.Cells.begin() + h.Size.X);
  h.Cells.insert(h.Cells.end(), h.Size.X, HeadlessCell{' ', h.Attributes});
}

// Output records the text as it came, control characters included, while the cells show its
// effect. A newline also returns to column 0; control characters other than newline and carriage
// return are stored as ordinary cells.
void HeadlessWrite(const char* text, std::size_t length) {
  HeadlessConsole& h = Headless();
  h.Output.append(text, length);
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\n') {
      h.Cursor.X = 0;
      ++h.Cursor.Y;
    } else if (c == '\r') {
      h.Cursor.X = 0;
    } else {
      h.Cells[h.Cursor.Y * h.Size.X + h.Cursor.X] = {c, h.Attributes};
      if (h.Cursor.X + 1 < h.Size.X) {
        ++h.Cursor.X;
      } else if ((h.OutputMode & kConsoleWrapAtEolOutput) != 0) {
        h.Cursor.X = 0;
        ++h.Cursor.Y;
      }
      // Without wrapping the cursor stays on the last column.
    }
    // Checked after every character, because the next one indexes Cells by the cursor row. With 25
    // rows, reaching row 25 scrolls once and puts the cursor on row 24; with wrapping on, filling
    // the bottom right cell scrolls immediately.
    if (h.Cursor.Y >= h.Size.Y) {
      HeadlessScrollUp();
      h.Cursor.Y = static_cast<std::int16_t>(h.Size.Y - 1);
    }
  }
}

// Number of cells from start to the end of the buffer (0 when start is outside).
std::uint32_t HeadlessCellsFrom(ConsoleCoord start) {
  // In an 80x25 grid, column 10 of row 24 is cell 1930, which leaves 2000 - 1930 = 70.
  const HeadlessConsole& h = Headless();
  if (start.X < 0 || start.Y < 0 || start.X >= h.Size.X || start.Y >= h.Size.Y) return 0;
  return static_cast<std::uint32_t>(h.Cells.size()) -
         static_cast<std::uint32_t>(start.Y * h.Size.X + start.X);
}

}  // namespace

// Trailing blanks are kept, so a row is always Size.X characters long.
std::string HeadlessConsole::RowText(int row) const {
  std::string text;
  for (int column = 0; column < Size.X; ++column) text += CellAt(row, column).Character;
  return text;
}

std::string HeadlessConsole::ScreenText() const {
  std::string text;
  for (int row = 0; row < Size.Y; ++row) text += RowText(row) + '\n';
  return text;
}

// Queues the codes the terminal decoder would produce: "Up" becomes kKeyPrefixExtended and 72, "a"
// its own byte. An empty name, or a longer one not in the table, queues nothing and returns false.
bool HeadlessConsole::QueueKey(const std::string& name) {
  struct NamedKey {
    const char* name;
    int prefix;  // -1: the code alone
    int code;
  };
  static constexpr NamedKey kNamedKeys[] = {
      {"Enter", -1, 13}, {"Tab", -1, 9}, {"Backspace", -1, 8}, {"Escape", -1, kEscape},
      {"Up", kKeyPrefixExtended, 72}, {"Down", kKeyPrefixExtended, 80},
      {"Left", kKeyPrefixExtended, 75}, {"Right", kKeyPrefixExtended, 77},
      {"Home", kKeyPrefixExtended, 71}, {"End", kKeyPrefixExtended, 79},
      {"PageUp", kKeyPrefixExtended, 73}, {"PageDown", kKeyPrefixExtended, 81},
      {"Insert", kKeyPrefixExtended, 82}, {"Delete", kKeyPrefixExtended, 83},
      {"F1", kKeyPrefixFunction, 59}, {"F2", kKeyPrefixFunction, 60}, {"F3", kKeyPrefixFunction, 61},
      {"F4", kKeyPrefixFunction, 62}, {"F5", kKeyPrefixFunction, 63}, {"F6", kKeyPrefixFunction, 64},
      {"F7", kKeyPrefixFunction, 65}, {"F8", kKeyPrefixFunction, 66}, {"F9", kKeyPrefixFunction, 67},
      {"F10", kKeyPrefixFunction, 68}, {"F11", kKeyPrefixExtended, 133},
  };
  for (const NamedKey& key : kNamedKeys) {
    if (name != key.name) continue;
    if (key.prefix >= 0) Keys.push_back(key.prefix);
    Keys.push_back(key.code);
    return true;
  }
  if (name.size() != 1) return false;
  // The cast keeps bytes from 0x80 up from becoming negative codes.
  Keys.push_back(static_cast<unsigned char>(name[0]));
  return true;
}

// Stops at the first unknown name; the keys queued before it stay in the queue.
bool HeadlessConsole::QueueKeys(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!QueueKey(name)) return false;
  }
  return true;
}

// Starts from a new object, so keys, output and signal handlers of an earlier headless console are
// gone.
HeadlessConsole& UseHeadlessConsole(const HeadlessConsoleSetup& setup) {
  g_headless = std::make_unique<HeadlessConsole>();
  HeadlessConsole& h = *g_headless;
  h.Setup = setup;
  h.Size = {setup.Columns, setup.Rows};
  h.Attributes = setup.Attributes;
  h.Cells.assign(static_cast<std::size_t>(setup.Columns) * setup.Rows, {' ', setup.Attributes});
  h.Cursor = {0, 0};
  h.CursorInfo = {25, true};
  h.InputMode = setup.InputMode;
  h.OutputMode = setup.OutputMode;
  // Right and Bottom are inclusive: 80x25 gives a window ending at 79, 24.
  h.Window = {0, 0, static_cast<std::int16_t>(setup.Columns - 1),
              static_cast<std::int16_t>(setup.Rows - 1)};
  return h;
}

void UseTerminalConsole() { g_headless.reset(); }

// Calls the handler directly on the caller's thread without raising a real signal; does nothing in
// terminal mode or when no handler is set.
void InjectConsoleSignal(ConsoleSignal signal) {
  if (!g_headless) return;
  const ConsoleSignalHandler handler = Headless().Handlers[static_cast<int>(signal)];
  if (handler != nullptr) handler(signal);
}

ConsoleHandle GetStdHandle(StandardHandle which) {
  if (g_headless) {
    if (which == StandardHandle::kInput) return Headless().Setup.InputValid ? kInputHandle : kInvalidConsoleHandle;
    return Headless().Setup.OutputValid ? kOutputHandle : kInvalidConsoleHandle;
  }
  const int fd = which == StandardHandle::kInput ? STDIN_FILENO : STDOUT_FILENO;
  // F_GETFD fails on a closed descriptor, so only that yields the invalid handle; input or output
  // redirected to a file still gets a valid one.
  return fcntl(fd, F_GETFD) != -1 ? static_cast<ConsoleHandle>(fd) : kInvalidConsoleHandle;
}

bool GetConsoleScreenBufferInfo(ConsoleHandle output, ConsoleScreenBufferInfo* info) {
  if (info == nullptr) return false;
  if (g_headless) {
    if (!IsHeadlessOutput(output)) return false;
    const HeadlessConsole& h = Headless();
    *info = {h.Size, h.Cursor, h.Attributes, h.Window};
    return true;
  }
  if (output != kOutputHandle) return false;
  const ConsoleCoord size = TerminalSize();
  const ConsoleRect window = g_terminal.window.Right > 0
                                 ? g_terminal.window
                                 : ConsoleRect{0, 0, static_cast<std::int16_t>(size.X - 1),
                                               static_cast<std::int16_t>(size.Y - 1)};
  *info = {size, g_terminal.cursor, g_terminal.attributes, window};
  return true;
}

bool GetConsoleMode(ConsoleHandle handle, std::uint32_t* mode) {
  if (mode == nullptr) return false;
  if (g_headless) {
    if (IsHeadlessInput(handle)) {
      *mode = Headless().InputMode;
    } else if (IsHeadlessOutput(handle)) {
      *mode = Headless().OutputMode;
    } else {
      return false;
    }
    return true;
  }
  if (handle == kInputHandle) return TerminalGetInputMode(mode);
  if (handle != kOutputHandle) return false;
  *mode = g_terminal.outputMode;
  return true;
}

// Headless modes are merely stored, and only the wrap flag of the output mode has an effect, in
// HeadlessWrite.
bool SetConsoleMode(ConsoleHandle handle, std::uint32_t mode) {
  if (g_headless) {
    if (IsHeadlessInput(handle)) {
      Headless().InputMode = mode;
    } else if (IsHeadlessOutput(handle)) {
      Headless().OutputMode = mode;
    } else {
      return false;
    }
    return true;
  }
  if (handle == kInputHandle) return TerminalSetInputMode(mode);
  if (handle != kOutputHandle) return false;
  return TerminalSetOutputMode(mode);
}

// In the headless grid this colours cells written or blanked later; existing cells keep their
// attributes.
bool SetConsoleTextAttribute(ConsoleHandle output, std::uint16_t attributes) {
  if (g_headless) {
    if (!IsHeadlessOutput(output)) return false;
    Headless().Attributes = attributes;
    return true;
  }
  if (output != kOutputHandle) return false;
  g_terminal.attributes = attributes;
  if (OutputIsTerminal()) EmitAttributes(attributes);
  return true;
}

bool SetConsoleCursorPosition(ConsoleHandle output, ConsoleCoord position) {
  if (g_headless) {
    // The cell count is 0 exactly when the position is outside the grid. Refusing it here keeps
    // the cell index in HeadlessWrite within bounds.
    if (!IsHeadlessOutput(output) || HeadlessCellsFrom(position) == 0) return false;
    Headless().Cursor = position;
    return true;
  }
  if (output != kOutputHandle) return false;
  g_terminal.cursor = position;
  if (OutputIsTerminal()) EmitCursorPosition(position);
  return true;
}

bool GetConsoleCursorInfo(ConsoleHandle output, ConsoleCursorInfo* info) {
  if (info == nullptr) return false;
  if (g_headless) {
    if (!IsHeadlessOutput(output)) return false;
    *info = Headless().CursorInfo;
    return true;
  }
  if (output != kOutputHandle) return false;
  *info = g_terminal.cursorInfo;
  return true;
}

bool SetConsoleCursorInfo(ConsoleHandle output, const ConsoleCursorInfo& info) {
  if (g_headless) {
    if (!IsHeadlessOutput(output)) return false;
    Headless().CursorInfo = info;
    return true;
  }
  if (output != kOutputHandle) return false;
  g_terminal.cursorInfo = info;
  // Visibility is the only part sent to the terminal; the rest of info is just remembered for
  // GetConsoleCursorInfo.
  if (OutputIsTerminal()) Emit(info.Visible ? "\x1b[?25h" : "\x1b[?25l");
  return true;
}

bool FillConsoleOutputCharacter(ConsoleHandle output, char character, std::uint32_t length,
                                ConsoleCoord start) {
  if (g_headless) {
    if (!IsHeadlessOutput(output)) return false;
    HeadlessConsole& h = Headless();
    // A fill running past the end is cut short. A start outside the grid gives 0, so nothing is
    // written, yet the call still succeeds.
    const std::uint32_t count = std::min(length, HeadlessCellsFrom(start));
    for (std::uint32_t i = 0, at = start.Y * h.Size.X + start.X; i < count; ++i) {
      h.Cells[at + i].Character = character;
    }
    return true;
  }
  if (output != kOutputHandle) return false;
  return TerminalFillCharacter(character, length, start);
}

bool FillConsoleOutputAttribute(ConsoleHandle output, std::uint16_t attributes,
                                std::uint32_t length, ConsoleCoord start) {
  if (g_headless) {
    if (!IsHeadlessOutput(output)) return false;
    HeadlessConsole& h = Headless();
    // Same clamping as the character fill; only the colours change, the characters stay.
    const std::uint32_t count = std::min(length, HeadlessCellsFrom(start));
    for (std::uint32_t i = 0, at = start.Y * h.Size.X + start.X; i < count; ++i) {
      h.Cells[at + i].Attributes = attributes;
    }
    return true;
  }
  // A terminal cannot recolour cells without writing them again; the
  // library always writes the cells after colouring them.
  return output == kOutputHandle;
}

bool SetConsoleScreenBufferSize(ConsoleHandle output, ConsoleCoord size) {
  if (size.X <= 0 || size.Y <= 0) return false;
  if (g_headless) {
    if (!IsHeadlessOutput(output)) return false;
    HeadlessConsole& h = Headless();
    // Builds the new grid first, because CellAt must still read the old layout. The common top
    // left part is kept: going from 80x25 to 100x20 keeps 80 columns of the first 20 rows, and the
    // added columns are blank.
    std::vector<HeadlessCell> cells(static_cast<std::size_t>(size.X) * size.Y,
                                    HeadlessCell{' ', h.Attributes});
    for (int y = 0; y < std::min(size.Y, h.Size.Y); ++y) {
      for (int x = 0; x < std::min(size.X, h.Size.X); ++x) cells[y * size.X + x] = h.CellAt(y, x);
    }
    h.Cells = std::move(cells);
    h.Size = size;
    // A smaller grid may leave the cursor outside, where the next write would index past the
    // cells.
    h.Cursor.X = std::min<std::int16_t>(h.Cursor.X, static_cast<std::int16_t>(size.X - 1));
    h.Cursor.Y = std::min<std::int16_t>(h.Cursor.Y, static_cast<std::int16_t>(size.Y - 1));
    return true;
  }
  if (output != kOutputHandle) return false;
  // The terminal itself is not resized; from now on TerminalSize reports this size, which also
  // bounds the fills.
  g_terminal.bufferSize = size;
  return true;
}

bool SetConsoleWindowInfo(ConsoleHandle output, bool absolute, const ConsoleRect& window) {
  // Relative window moves are not supported.
  if (!absolute) return false;
  if (g_headless) {
    if (!IsHeadlessOutput(output)) return false;
    Headless().Window = window;
    return true;
  }
  if (output != kOutputHandle) return false;
  g_terminal.window = window;
  return true;
}

std::string Cp437ToUtf8(const char* text, std::size_t length) {
  // Unicode code points of the bytes 0x80-0xFF.
  static constexpr std::uint16_t kUpperHalf[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
      0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
      0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
      0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
      0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
      0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
      0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
      0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
  };
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // ASCII, including control characters and escape sequences, passes through unchanged.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    const std::uint16_t point = kUpperHalf[c - 0x80];
    // Points below 0x800 take two bytes, the others in the table three. Byte 0x80 maps to 0x00C7
    // and becomes C3 87; byte 0xC4 maps to 0x2500 and becomes E2 94 80.
    if (point < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (point >> 6)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (point >> 12)));
      out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
  return out;
}

void WriteStandardOutput(const char* text, std::size_t length) {
  if (text == nullptr || length == 0) return;
  if (g_headless) {
    if (Headless().Setup.OutputValid) HeadlessWrite(text, length);
    return;
  }
  // Only a terminal gets UTF-8; redirected output receives the caller's bytes unchanged, as the
  // headless Output does.
  if (OutputIsTerminal()) {
    const std::string converted = Cp437ToUtf8(text, length);
    std::fwrite(converted.data(), 1, converted.size(), stdout);
  } else {
    std::fwrite(text, 1, length, stdout);
  }
  std::fflush(stdout);
}

int ReadKeyCode() {
  if (g_headless) {
    HeadlessConsole& h = Headless();
    // An empty queue answers Escape, like the end of terminal input, so a key loop under test does
    // not hang; the counter shows that more keys were asked for than queued.
    if (h.Keys.empty()) {
      ++h.ReadsPastEnd;
      return kEscape;
    }
    const int code = h.Keys.front();
    h.Keys.pop_front();
    return code;
  }
  return TerminalReadKeyCode();
}

bool IsKeyWaiting() {
  if (g_headless) return !Headless().Keys.empty();
  return TerminalIsKeyWaiting();
}

void ClearScreen() {
  // ESC[H comes along because ESC[2J clears the screen without moving the cursor.
  static constexpr char kClear[] = "\x1b[H\x1b[2J";
  if (g_headless) {
    HeadlessConsole& h = Headless();
    // A console set up as redirected behaves like real redirected output: no clear is recorded and
    // the cells stay.
    if (!h.Setup.IsTerminal || !h.Setup.OutputValid) return;
    ++h.ScreenClears;
    h.Output += kClear;
    h.Cells.assign(h.Cells.size(), HeadlessCell{' ', h.Attributes});
    h.Cursor = {0, 0};
    return;
  }
  if (OutputIsTerminal()) Emit(kClear);
}

void SetConsoleSignalHandler(ConsoleSignal signal, ConsoleSignalHandler handler) {
  const int index = static_cast<int>(signal);
  if (g_headless) {
    Headless().Handlers[index] = handler;
    return;
  }
  // Stored before sigaction, so a signal arriving right after the trampoline is installed already
  // finds its handler.
  g_signalHandlers[index].store(handler);
  struct sigaction action {};
  action.sa_handler = handler != nullptr ? SignalTrampoline : SIG_DFL;
  sigemptyset(&action.sa_mask);
  // Lets a blocking read resume after the handler returns instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SignalNumber(signal), &action, nullptr);
}

}  // namespace host
