#include "console/src/tovicontl.h"

#include <cstdio>
#include <cstring>

#include "console/src/tovihelper_i.h"
#include "host/console.h"
#include "host/files.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

// ---------------------------------------------------------------------------
// Key reading

namespace {

constexpr std::uint32_t kPlaybackPauseMs = 200;
constexpr int kLargestKeyNumber = 511;  // flag 1, code 255

struct ToviKeyFileState {
  std::FILE* file = nullptr;
  BOOLEAN recording = FALSE;
  BOOLEAN playback = FALSE;
};

struct ToviKeyHookSlot {
  std::uint8_t key;  // 0: free
  TOVI_KEY_HOOK callback;
  std::uint64_t argument;
};

ToviKeyFileState g_keyFile;
ToviKeyHookSlot g_keyHooks[TOVI_KEY_HOOK_SLOTS] = {};

void CloseKeyFile() {
  if (g_keyFile.file != nullptr) std::fclose(g_keyFile.file);
  g_keyFile = {};
}

bool IsF1(const TOVI_KEY& key) { return key.IsCharacter == 0 && key.Code == TOVI_KEY_F1; }

bool IsExtended(const TOVI_KEY& key) { return key.IsCharacter == 0 && key.Code != 0; }

constexpr std::size_t kLongestKeyLine = 30;

// The number of one key-file line: blanks, decimal digits, blanks (a
// carriage return counts as one). 0 for anything else and for numbers
// outside 1-511.
int ParseKeyLine(const char* line) {
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  int number = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    number = number * 10 + (*p - '0');
    if (number > kLargestKeyNumber) return 0;
    ++p;
    ++digits;
  }
  while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
  return digits > 0 && *p == '\0' ? number : 0;
}

// The next key of the playback file. The end of the file, and a line that is
// not a number in 1-511 (a zero byte or more than 30 characters included),
// give no key and end the playback; so does the end of the file after the
// last line.
OXA_STATUS NextPlaybackKey(TOVI_KEY* key) {
  *key = {};
  char line[kLongestKeyLine + 1];
  std::size_t length = 0;
  bool junk = false;
  int c = 0;
  while ((c = std::fgetc(g_keyFile.file)) != EOF && c != '\n') {
    if (length == kLongestKeyLine || c == '\0') {
      junk = true;
      break;
    }
    line[length++] = static_cast<char>(c);
  }
  line[length] = '\0';
  const int number = junk ? 0 : ParseKeyLine(line);
  if (number == 0 || c == EOF) CloseKeyFile();
  if (number == 0) return _ToviRaiseStatus(TOVI_STATUS_NO_KEYSTROKE);
  key->IsCharacter = static_cast<std::uint8_t>(number / 256);
  key->Code = static_cast<std::uint8_t>(number % 256);
  OxaDelayMilliseconds(kPlaybackPauseMs);
  return OXA_SUCCESS;
}

// Calls the hook of an extended key; false when no slot holds the key.
bool RunKeyHook(const TOVI_KEY& key) {
  if (!IsExtended(key)) return false;
  for (const ToviKeyHookSlot& slot : g_keyHooks) {
    if (slot.key != key.Code) continue;
    if (slot.callback != nullptr) slot.callback(slot.argument);
    return true;
  }
  return false;
}

OXA_STATUS StartKeyFile(const char* fileName, const char* mode, bool playback) {
  if (fileName == nullptr) return OXA_INVALID_PARAMETER;
  CloseKeyFile();  // a file left open by an earlier start
  std::FILE* file = host::OpenFile(fileName, mode);
  if (file == nullptr) return OXA_INVALID_PARAMETER;
  g_keyFile.file = file;
  g_keyFile.recording = playback ? FALSE : TRUE;
  g_keyFile.playback = playback ? TRUE : FALSE;
  return OXA_SUCCESS;
}

}  // namespace

OXA_STATUS ToviGetKey(TOVI_KEY* key) {
  TOVI_KEY own = {};
  if (key == nullptr) key = &own;
  for (;;) {
    OXA_STATUS status = OXA_SUCCESS;
    if (g_keyFile.playback) {
      status = NextPlaybackKey(key);
    } else {
      status = ToviReadKey(key);
      if (IsF1(*key) && g_keyFile.recording) {
        CloseKeyFile();
        return status;
      }
      if (g_keyFile.recording) {
        std::fprintf(g_keyFile.file, "%d\n", key->IsCharacter * 256 + key->Code);
        std::fflush(g_keyFile.file);
      }
    }
    if (!RunKeyHook(*key)) return status;
  }
}

OXA_STATUS ToviGetKeyNoWait(TOVI_KEY* key) {
  if (key == nullptr) return _ToviRaiseStatus(TOVI_STATUS_NO_KEYSTROKE);
  OXA_STATUS status = ToviReadKeyNoWait(key);
  if (status == OXA_SUCCESS && IsF1(*key) && (g_keyFile.recording || g_keyFile.playback)) CloseKeyFile();
  if (g_keyFile.playback) status = NextPlaybackKey(key);
  RunKeyHook(*key);
  return status;
}

OXA_STATUS ToviStartKeyRecording(const char* fileName) { return StartKeyFile(fileName, "w", false); }

OXA_STATUS ToviStartKeyPlayback(const char* fileName) { return StartKeyFile(fileName, "r", true); }

OXA_STATUS ToviStopKeyRecording() {
  CloseKeyFile();
  return OXA_SUCCESS;
}

BOOLEAN _ToviIsKeyRecording() { return g_keyFile.recording; }

BOOLEAN _ToviIsKeyPlayback() { return g_keyFile.playback; }

OXA_STATUS ToviAddKeyHook(std::uint8_t key, TOVI_KEY_HOOK callback, std::uint64_t argument) {
  if (key == 0) return OXA_INVALID_PARAMETER;
  // The key's own slot first, so that a key is never held by two slots.
  ToviKeyHookSlot* target = nullptr;
  for (ToviKeyHookSlot& slot : g_keyHooks) {
    if (slot.key == key) {
      target = &slot;
      break;
    }
  }
  for (ToviKeyHookSlot& slot : g_keyHooks) {
    if (target != nullptr) break;
    if (slot.key == 0) target = &slot;
  }
  if (target == nullptr) return _ToviRaiseStatus(TOVI_STATUS_OUT_OF_RANGE);
  *target = {key, callback, argument};
  return OXA_SUCCESS;
}

OXA_STATUS ToviRemoveKeyHook(std::uint8_t key) {
  if (key != 0) {
    for (ToviKeyHookSlot& slot : g_keyHooks) {
      if (slot.key != key) continue;
      slot = {};
      return OXA_SUCCESS;
    }
  }
  return _ToviRaiseStatus(TOVI_STATUS_OUT_OF_RANGE);
}

// ---------------------------------------------------------------------------
// Line editor

namespace {

constexpr std::uint8_t kLongestField = 79;

bool FieldAdmits(std::uint8_t kind, char c) {
  switch (kind) {
    case TOVI_FIELD_DECIMAL:
      return ToviIsDecimalDigit(c) != FALSE;
    case TOVI_FIELD_DECIMAL_POINT:
      return ToviIsDecimalDigit(c) != FALSE || c == '.';
    case TOVI_FIELD_HEX:
    case TOVI_FIELD_HEX_NO_BACKSPACE:
      return ToviIsHexDigit(c) != FALSE;
    case TOVI_FIELD_BINARY:
      return c == '0' || c == '1';
    default:
      return true;
  }
}

// Navigation code of an extended key that ends the editing; TOVI_NAV_NONE
// for the others.
std::uint8_t ExtendedNavigation(std::uint8_t code) {
  if (code >= TOVI_KEY_F1 && code <= TOVI_KEY_F10) return static_cast<std::uint8_t>(TOVI_NAV_F1 + code - TOVI_KEY_F1);
  switch (code) {
    case TOVI_KEY_UP: return TOVI_NAV_UP;
    case TOVI_KEY_DOWN: return TOVI_NAV_DOWN;
    case TOVI_KEY_HOME: return TOVI_NAV_HOME;
    case TOVI_KEY_END: return TOVI_NAV_END;
    case TOVI_KEY_PAGE_DOWN: return TOVI_NAV_PAGE_DOWN;
    case TOVI_KEY_PAGE_UP: return TOVI_NAV_PAGE_UP;
    case TOVI_KEY_DELETE: return TOVI_NAV_DELETE;
    case TOVI_KEY_INSERT: return TOVI_NAV_INSERT;
    case TOVI_KEY_ESCAPE: return TOVI_NAV_ESCAPE;
    default: return TOVI_NAV_NONE;
  }
}

void MoveCursorBy(int cells) {
  std::uint8_t row = 0;
  std::uint8_t column = 0;
  ToviGetCursorPosition(&row, &column);
  const int target = column + cells;
  if (target >= 0 && target < TOVI_SCREEN_COLUMNS) ToviSetCursorPosition(row, static_cast<std::uint8_t>(target));
}

}  // namespace

std::uint8_t ToviEditLine(char* text, std::uint8_t width, std::uint8_t fieldKind, std::uint32_t options,
                          BOOLEAN arrowsEdit) {
  if (text == nullptr) return TOVI_NAV_NONE;
  if (width > kLongestField) width = kLongestField;
  const bool fullScreen = _ToviIsFullScreenMode() != FALSE;
  const BOOLEAN wasVisible = ToviIsCursorVisible();
  if (fullScreen) ToviSetCursorVisible(TRUE);
  std::size_t length = std::strlen(text);
  std::size_t pos = 0;
  if ((options & TOVI_EDIT_AT_END) != 0) {
    if (fullScreen) MoveCursorBy(static_cast<int>(length));
    pos = length;
  }

  std::uint8_t result = TOVI_NAV_NONE;
  while (result == TOVI_NAV_NONE) {
    TOVI_KEY key = {};
    (void)ToviGetKey(&key);
    if (key.IsCharacter == 0) {
      if (key.Code == TOVI_KEY_RIGHT || key.Code == TOVI_KEY_LEFT) {
        const bool right = key.Code == TOVI_KEY_RIGHT;
        if (!arrowsEdit) {
          result = right ? TOVI_NAV_RIGHT : TOVI_NAV_LEFT;
        } else if (right && pos < length) {
          if (fullScreen) {
            MoveCursorBy(1);
            ++pos;
          }
        } else if (!right && pos > 0) {
          if (fullScreen) MoveCursorBy(-1);
          --pos;
        }
      } else {
        result = ExtendedNavigation(key.Code);  // unlisted keys change nothing
      }
      continue;
    }
    const char c = static_cast<char>(key.Code);
    if (key.Code == TOVI_KEY_ENTER) {
      result = TOVI_NAV_ENTER;
    } else if (key.Code == TOVI_KEY_TAB) {
      result = TOVI_NAV_TAB;
    } else if (key.Code == TOVI_KEY_BACKSPACE && fieldKind != TOVI_FIELD_HEX_NO_BACKSPACE) {
      if (pos > 0) {
        --pos;
        text[pos] = '\0';
        if (fullScreen) {
          MoveCursorBy(-1);
          _ToviPrintText(" ");
          MoveCursorBy(-1);
        } else {
          host::WriteStandardOutput("\b \b", 3);
        }
      }
    } else if (pos < width && FieldAdmits(fieldKind, c)) {
      const char echo[2] = {c, '\0'};
      _ToviPrintText(echo);
      if (fullScreen) {
        std::uint8_t row = 0;
        std::uint8_t column = 0;
        ToviGetCursorPosition(&row, &column);
        ToviSetCursorPosition(row, column);
      }
      text[pos] = c;
      if (pos == length) ++length;
      ++pos;
    }
  }
  text[length] = '\0';
  if (fullScreen) ToviSetCursorVisible(wasVisible);
  return result;
}
