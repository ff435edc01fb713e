// Debug-output settings dialog of the console library: one check box per bit
// of the primary debug mask, a switch for all of them, and the choice of
// where the debug output goes (debugger, log file or system log). Every
// change goes to the debug facility at once; the dialog keeps nothing.
#pragma once
#include "console/src/tovicontl.h"
#include "sdk/oxa/src/oxatypes.h"

// One check box: its caption and the mask bits it stands for (the low 32
// bits are used).
struct TOVI_DEBUG_OPTION {
  const char* Name;
  std::uint64_t Mask;
};

// Output modes.
inline constexpr std::uint32_t TOVI_DEBUG_TO_DEBUGGER = 0;
inline constexpr std::uint32_t TOVI_DEBUG_TO_FILE = 1;
inline constexpr std::uint32_t TOVI_DEBUG_TO_SYSLOG = 2;

// Bits of the OS type that say which output modes the platform has.
inline constexpr std::uint32_t TOVI_DEBUG_OS_HAS_DEBUGGER = 0x2;
inline constexpr std::uint32_t TOVI_DEBUG_OS_HAS_FILE = 0x8;
inline constexpr std::uint32_t TOVI_DEBUG_OS_HAS_SYSLOG = 0x10;

// Log file the dialog opens when the caller names none.
inline constexpr const char TOVI_DEBUG_DEFAULT_LOG_NAME[] = "debuglog.log";

// Last-action values of the dialog's handlers.
inline constexpr std::uint32_t TOVI_DEBUG_ACTION_TOGGLED = 0xF100;
inline constexpr std::uint32_t TOVI_DEBUG_ACTION_EXIT = 0xF102;
inline constexpr std::uint32_t TOVI_DEBUG_ACTION_ALL = 0xF10C;   // F6
inline constexpr std::uint32_t TOVI_DEBUG_ACTION_MODE = 0xF10D;  // F7

// The library's option table (26 entries, in screen order).
const TOVI_DEBUG_OPTION* _ToviGetDebugOptionTable(std::uint32_t* count);

// The dialog over the library's table.
void ToviShowDebugPrintOptions(const char* logPath, BOOLEAN* fileMode);
// The dialog over the caller's table. A non-zero *fileMode on entry starts
// in log-file mode; on return *fileMode (when given) is 1 exactly when the
// output goes to the log file. A null path means "debuglog.log". An open
// log file is closed on entry (and opened again in log-file mode).
void ToviShowDebugOptionsDialog(const char* logPath, BOOLEAN* fileMode, const TOVI_DEBUG_OPTION* options,
                                std::uint32_t count);

// Handlers of the dialog's buttons.
void _ToviToggleDebugOption(TOVI_CONTROL* control);
void _ToviOnToggleAllButton(TOVI_CONTROL* control);
void _ToviOnOutputModeButton(TOVI_CONTROL* control);
void _ToviDebugFunctionKey(TOVI_CONTROL* control, std::uint8_t code);
void _ToviDebugEscape(TOVI_CONTROL* control);
// Marks "( )" and "*" of every option, then the options themselves.
void _ToviDrawDebugOptions(TOVI_CONTROL* options, std::uint32_t count);
