/*
 * Filters debug lines by mask, formats them and writes them out. OxaDebugPrint tests a line's mask
 * against a primary and a secondary mask, builds prefix and message under one lock, then sends the
 * line to the debugger output or the tool's log file and, when switched on, also to the SDK log.
 * Masks can be replaced outright or pushed and popped on a small stack. Opening either log writes
 * a banner and then an environment report, which itself goes through OxaDebugPrint and so obeys
 * the masks. All of this shares g_debug, while the size cap lives apart in g_cap.
 */
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "host/environment.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadriver.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr OXA_STATUS kResourceUnavailable = 0xC86A2014;
// Placeholder for legacy driver versions that were not queried because the environment variable
// holds no valid mask.
constexpr OXA_STATUS kStatusNotSet = 0xC86A0008;
constexpr OXA_STATUS kDebugStackFull = 0xC86A8010;

constexpr char kOpeningLine[] = "-------------Opening debuglog file-------------\n";
constexpr char kClosingLine[] = "-------------Closing debuglog file-------------\n";
constexpr char kEnvironmentMaskMessage[] =
    "Env. variable debug mask incorrect, '0xXXXXXXXX' hexadecimal format should be used!\n";

// What has been written to one log file, for its size cap.
struct LogSize {
  // Kept so that the cap callback can be told which file filled up.
  std::string path;
  // Includes what the file held before it was opened, since logs are appended to; the cap thus
  // limits the whole file, not one session.
  std::uint64_t bytes = 0;
  BOOLEAN full = FALSE;
};

// Process-wide state; the lock guards formatting and writing only.
struct DebugState {
  std::uint32_t primary_mask = 0;
  std::uint32_t secondary_mask = 0;
  std::uint32_t mask_stack[OXA_DEBUG_MASK_STACK_DEPTH] = {};
  std::uint32_t level = 0;
  std::FILE* log_file = nullptr;
  LogSize log_size;
  BOOLEAN log_file_switch = FALSE;
  std::FILE* sdk_log_file = nullptr;
  LogSize sdk_log_size;
  BOOLEAN sdk_log_switch = FALSE;
  // Counter reading of the first line printed with a time; 0 means none has been taken yet.
  std::uint64_t first_time_stamp = 0;
  std::uint8_t echo = 0;
  // Each line reaches the file as it is written, so a log shows everything
  // up to a crash; test rigs that read their log only after closing it turn
  // this off (a system call per line is most of their run time).
  BOOLEAN flush_each_line = TRUE;
  OXA_SPIN_LOCK lock = {};
};

DebugState g_debug;

// The log files' size cap and who is told when a file reaches it (tests).
struct LogCap {
  // 0 means no cap.
  std::uint64_t bytes = 0;
  OXA_DEBUG_LOG_CAP_REACHED reached = nullptr;
};

// Separate from g_debug, so _OxaResetDebugState leaves the cap and its callback in place.
LogCap g_cap;

// Writes text to a log file unless that would take the file past the cap;
// the first write refused marks the file full and tells the cap's owner.
void WriteFile(std::FILE* file, LogSize& size, const char* text, std::size_t length) {
  if (size.full) return;
  // A line is written whole or not at all. With a cap of 100 and 90 bytes counted, 10 more are
  // written because the total only equals the cap, while 11 are refused. From then on shorter
  // lines are dropped too, as is the closing banner, so the file ends on a complete line.
  if (g_cap.bytes != 0 && size.bytes + length > g_cap.bytes) {
    size.full = TRUE;
    // Runs on the printing thread, with g_debug.lock held when the write comes from OxaDebugPrint
    // or OxaDebugPrintSimple. The callback should therefore not print through them. It fires once
    // per opened file, because full is already set.
    if (g_cap.reached != nullptr) g_cap.reached(size.path.c_str(), g_cap.bytes);
    return;
  }
  std::fwrite(text, 1, length, file);
  if (g_debug.flush_each_line) std::fflush(file);
  size.bytes += length;
}

void WriteFile(std::FILE* file, LogSize& size, const char* text) {
  WriteFile(file, size, text, std::strlen(text));
}

// Starts the size count of a log file just opened for appending.
void StartLogSize(std::FILE* file, const char* path, LogSize& size) {
  // Clears count and full flag from an earlier file, so this must run before the first write to
  // the new one.
  size = LogSize{};
  size.path = path;
  // The position right after opening for append need not be the end, so seek there before asking
  // for the size. If seeking or ftell fails (ftell gives -1), counting starts at 0.
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long end = std::ftell(file);
    if (end > 0) size.bytes = static_cast<std::uint64_t>(end);
  }
}

// Writes a finished line to the primary destination: the log file while the
// log-file switch is on (nothing when no file is open), else the debugger output.
void WritePrimary(const char* line, std::size_t length) {
  if (g_debug.log_file_switch) {
    if (g_debug.log_file != nullptr) WriteFile(g_debug.log_file, g_debug.log_size, line, length);
  } else {
    // The length is not used on this path, so the line must be null-terminated as well.
    _OxaOutputDebugString(line);
  }
}

void WritePrimary(const char* line) { WritePrimary(line, std::strlen(line)); }

// Writes value as digits lower-case hex digits or decimal digits with
// leading zeros (what "%08x" and "%05d" give for these values); returns the
// end. Every line carries this prefix, so it is built without the formatter.
char* PutHex(char* out, std::uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Filled from the last digit backwards, which yields the leading zeros: 0x1A with 8 digits
  // becomes "0000001a". No terminator is written; the caller carries on at the returned end.
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kHex[value & 0xF];
    value >>= 4;
  }
  return out + digits;
}

char* PutDecimal(char* out, std::uint32_t value, int digits) {
  // Digits that do not fit are dropped from the front. The caller passes a 16-bit value with 5
  // digits, and 65535 just fits.
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + digits;
}

// The message of a "%s" format is its argument as it stands (at most size - 1
// characters, "(null)" for a null one, as the formatter gives): copied
// without a formatting pass. Returns the characters written.
std::size_t CopyMessage(char* buffer, std::size_t size, const char* text) {
  if (text == nullptr) text = "(null)";
  // size must be at least 1, as one byte is set aside for the terminator. strnlen also stops the
  // scan at that limit when the text is longer.
  const std::size_t length = strnlen(text, size - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return length;
}

// The 0 in the attribute tells the compiler to check the format string alone, since the arguments
// arrive as a va_list. A null format or a formatter error gives an empty message, so callers can
// always take its length.
__attribute__((format(printf, 3, 0))) void FormatMessage(char* buffer, std::size_t size,
                                                        const char* format, va_list arguments) {
  if (format == nullptr || _OxaFormatVarArgs(buffer, size, format, arguments) < 0) buffer[0] = '\0';
}

OXA_STATUS PushMask(std::uint32_t mask) {
  // Level 0 exists without a push, so one mask fewer than the depth can be pushed. When the stack
  // is full, neither the level nor the mask in force changes.
  if (g_debug.level == OXA_DEBUG_MASK_STACK_DEPTH - 1) return kDebugStackFull;
  ++g_debug.level;
  g_debug.primary_mask = mask;
  g_debug.mask_stack[g_debug.level] = mask;
  return OXA_SUCCESS;
}

std::uint32_t PopMask() {
  const std::uint32_t popped = g_debug.primary_mask;
  // At level 0 there is nothing to go back to: the mask is returned but stays in force.
  if (g_debug.level > 0) {
    --g_debug.level;
    g_debug.primary_mask = g_debug.mask_stack[g_debug.level];
  }
  return popped;
}

// True for bits of 0, so a check mask of 0 lets a push or pop through unconditionally.
BOOLEAN HasAllBits(std::uint32_t value, std::uint32_t bits) { return (value & bits) == bits; }

// Status text for the environment block; a status without text prints empty.
const char* TextOf(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}

}  // namespace

BOOLEAN OxaIsDebugMaskSelected(std::uint32_t mask) {
  // One shared bit with either mask is enough; a line with mask 0 is never selected.
  return (mask & g_debug.primary_mask) != 0 || (mask & g_debug.secondary_mask) != 0 ? TRUE : FALSE;
}

OXA_STATUS OxaDebugPrint(std::uint32_t mask, const char* format, ...) {
  // This is the one mask test for both destinations. A line selected by the secondary mask alone
  // still goes to the primary destination, and one selected by the primary mask alone also goes to
  // an active SDK log.
  if (!OxaIsDebugMaskSelected(mask)) return OXA_SUCCESS;
  const std::uint64_t per_millisecond = OxaGetTimeStampsPerMillisecond();
  OxaAcquireSpinLock(&g_debug.lock);

  // "%08x:%05d: " (mask, milliseconds), or "%08x: " without a counter.
  char line[OXA_DEBUG_LINE_SIZE];
  // The prefix takes 16 characters with a time and 10 without. OXA_DEBUG_LINE_SIZE must hold the
  // longer one plus OXA_DEBUG_MESSAGE_SIZE, because the message is written right behind the prefix
  // with that full size as its limit.
  char* at = PutHex(line, mask, 8);
  *at++ = ':';
  if (per_millisecond != 0) {
    const std::uint64_t reading = OxaGetTimeStamp();
    // The first timed line sets the zero point and so shows 00000.
    if (g_debug.first_time_stamp == 0) g_debug.first_time_stamp = reading;
    // The cast keeps the low 16 bits, so the shown time wraps about every 65.5 seconds: 70000 ms
    // prints as 04464. This also keeps it within five digits.
    const auto milliseconds =
        static_cast<std::uint16_t>((reading - g_debug.first_time_stamp) / per_millisecond);
    at = PutDecimal(at, milliseconds, 5);
    *at++ = ':';
  }
  *at++ = ' ';
  const auto prefix_length = static_cast<std::size_t>(at - line);

  va_list arguments;
  va_start(arguments, format);
  std::size_t length;
  // Just the exact format "%s" takes the short path; "%s\n", for example, goes through the
  // formatter.
  if (format != nullptr && std::strcmp(format, "%s") == 0) {
    length = prefix_length + CopyMessage(at, OXA_DEBUG_MESSAGE_SIZE, va_arg(arguments, const char*));
  } else {
    FormatMessage(at, OXA_DEBUG_MESSAGE_SIZE, format, arguments);
    length = prefix_length + std::strlen(at);
  }
  va_end(arguments);

  WritePrimary(line, length);
  if (g_debug.sdk_log_switch && g_debug.sdk_log_file != nullptr) {
    WriteFile(g_debug.sdk_log_file, g_debug.sdk_log_size, line, length);
  }

  OxaReleaseSpinLock(&g_debug.lock);
  return OXA_SUCCESS;
}

OXA_STATUS OxaDebugPrintWithLocation(std::uint32_t mask, const char* source_file,
                                     std::int32_t line, const char* format, ...) {
  // Nothing is formatted for a line nobody reads.
  if (!OxaIsDebugMaskSelected(mask)) return OXA_SUCCESS;
  // Formatted before the lock is taken, in a buffer of this call's own; OxaDebugPrint takes the
  // lock for the finished text.
  char message[OXA_DEBUG_LINE_SIZE];
  va_list arguments;
  va_start(arguments, format);
  FormatMessage(message, sizeof message, format, arguments);
  va_end(arguments);
  // The message is passed as an argument, not as part of the format, so percent signs in it are
  // not interpreted a second time.
  return OxaDebugPrint(mask, "%s:%d: %s", source_file != nullptr ? source_file : "", line,
                       message);
}

OXA_STATUS OxaDebugPrintSimple(const char* format, ...) {
  // Looks at the primary mask alone. The text goes out without mask or time prefix and is not
  // copied to the SDK log.
  if ((g_debug.primary_mask & OXA_DEBUG_SIMPLE) == 0) return OXA_SUCCESS;
  OxaAcquireSpinLock(&g_debug.lock);
  char message[OXA_DEBUG_MESSAGE_SIZE];
  va_list arguments;
  va_start(arguments, format);
  FormatMessage(message, sizeof message, format, arguments);
  va_end(arguments);
  WritePrimary(message);
  OxaReleaseSpinLock(&g_debug.lock);
  return OXA_SUCCESS;
}

void OxaSetDebugPrintMask(std::uint32_t mask) {
  g_debug.primary_mask = mask;
  g_debug.mask_stack[g_debug.level] = mask;
  g_debug.level = 0;
  // Setting the bit switches the driver's own printing on; a later mask without the bit does not
  // switch it off here. The result is ignored, so the mask applies even if the driver call fails.
  if (mask & OXA_DEBUG_DRIVER_PRINT) (void)OxaSetDriverDebugPrint(1);
  OxaInitializeSpinLock(&g_debug.lock);
}

std::uint32_t OxaGetDebugPrintMask() { return g_debug.primary_mask; }

void _OxaSetSdkLogMask(std::uint32_t mask) {
  g_debug.secondary_mask = mask;
  if (mask & OXA_DEBUG_DRIVER_PRINT) (void)OxaSetDriverDebugPrint(1);
  // Lines reach the SDK log once this switch is on and _OxaOpenSdkLogFile has opened the file;
  // neither is enough alone.
  g_debug.sdk_log_switch = TRUE;
  OxaInitializeSpinLock(&g_debug.lock);
}

OXA_STATUS OxaPushDebugPrintMask(std::uint32_t check_mask, std::uint32_t new_mask,
                                 std::uint32_t* level, BOOLEAN combine) {
  if (level == nullptr) return OXA_INVALID_PARAMETER;
  // A current mask without all the checked bits means no push, yet success is returned and *level
  // stays as the caller left it.
  if (!HasAllBits(g_debug.mask_stack[g_debug.level], check_mask)) return OXA_SUCCESS;
  // Combining needs exactly 1; other values replace the mask. With 0x5 in force and a new mask of
  // 0x2, combining gives 0x7 and replacing gives 0x2.
  const std::uint32_t mask = combine == 1 ? new_mask | g_debug.primary_mask : new_mask;
  const OXA_STATUS status = PushMask(mask);
  *level = g_debug.level;
  return status;
}

std::uint32_t OxaPopDebugPrintMask(std::uint32_t check_mask, std::uint32_t level) {
  // level is the one handed out by the push. Testing it against the current level first keeps the
  // array index within the used part of the stack. A 0 result can mean a refusal or a popped mask
  // of 0.
  if (g_debug.level < level || !HasAllBits(g_debug.mask_stack[level], check_mask)) return 0;
  return PopMask();
}

OXA_STATUS OxaOpenDebugLogFile(const char* path) {
  // An open log is not replaced; it has to be closed first.
  if (path == nullptr || g_debug.log_file != nullptr) return kResourceUnavailable;
  if (g_debug.sdk_log_switch) {
    // A tool's own log replaces the SDK log.
    _OxaCloseSdkLogFile();
    g_debug.secondary_mask = 0;
    g_debug.sdk_log_switch = FALSE;
  }
  g_debug.log_file = OxaOpenFile(path, "a");
  // The SDK log has already been closed and its mask cleared by now, and a failed open does not
  // bring them back.
  if (g_debug.log_file == nullptr) return kResourceUnavailable;
  StartLogSize(g_debug.log_file, path, g_debug.log_size);
  // Must be on before the banner's follow-up, the environment report, or the report would go to
  // the debugger output instead of this file.
  g_debug.log_file_switch = TRUE;
  WriteFile(g_debug.log_file, g_debug.log_size, kOpeningLine);
  _OxaPrintEnvironmentInfo();
  return OXA_SUCCESS;
}

OXA_STATUS OxaCloseDebugLogFile() {
  if (g_debug.log_file != nullptr) {
    WriteFile(g_debug.log_file, g_debug.log_size, kClosingLine);
    OxaCloseFile(g_debug.log_file);
    g_debug.log_file = nullptr;
  }
  // Sends later lines back to the debugger output, also when no file was open.
  g_debug.log_file_switch = FALSE;
  return OXA_SUCCESS;
}

BOOLEAN OxaIsDebugLogFileOpen() { return g_debug.log_file != nullptr; }

OXA_STATUS _OxaOpenSdkLogFile() {
  if (g_debug.sdk_log_file != nullptr) return kResourceUnavailable;
  g_debug.sdk_log_file = OxaOpenFile(OXA_SDK_LOG_FILE_NAME, "a");
  if (g_debug.sdk_log_file == nullptr) return kResourceUnavailable;
  StartLogSize(g_debug.sdk_log_file, OXA_SDK_LOG_FILE_NAME, g_debug.sdk_log_size);
  WriteFile(g_debug.sdk_log_file, g_debug.sdk_log_size, kOpeningLine);
  // The report is copied into this file only if _OxaSetSdkLogMask has already turned the switch
  // on; it goes to the primary destination as well.
  _OxaPrintEnvironmentInfo();
  return OXA_SUCCESS;
}

// Leaves the secondary mask and the switch alone; OxaOpenDebugLogFile clears them itself after
// calling this.
OXA_STATUS _OxaCloseSdkLogFile() {
  if (g_debug.sdk_log_file != nullptr) {
    WriteFile(g_debug.sdk_log_file, g_debug.sdk_log_size, kClosingLine);
    OxaCloseFile(g_debug.sdk_log_file);
    g_debug.sdk_log_file = nullptr;
  }
  return OXA_SUCCESS;
}

BOOLEAN _OxaGetDebugMaskFromEnvironment(std::uint32_t* mask) {
  char text[100] = {};
  // An unset variable is no error and gives no message.
  if (OxaGetEnvironmentVariable("TORQ_DEBUG_LOG", text, sizeof text) == nullptr) return FALSE;

  std::uint32_t value = 0;
  // Text of another length or without the 0x prefix leaves value at 0 and is reported below.
  if (std::strlen(text) == 10 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (int i = 2; i < 10; ++i) {
      const char c = text[i];
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        continue;  // contributes nothing but keeps its position
      }
      // The first digit lands in the top four bits, the last in the lowest. For "0x0000001F", the
      // 1 at index 8 is shifted by 4 and the F at index 9 by 0, giving 0x1F. "0x00G00010" gives
      // 0x10.
      value |= digit << (4 * (9 - i));
    }
  }
  // A well-formed "0x00000000" is rejected too, so a mask handed back is never 0.
  if (value == 0) {
    _OxaOutputDebugString(kEnvironmentMaskMessage);
    return FALSE;
  }
  // Null is allowed for callers that just want to know whether the variable is valid, as the
  // environment report does.
  if (mask != nullptr) *mask = value;
  return TRUE;
}

BOOLEAN _OxaIsSyslogRequested() {
  const char* value = OxaGetEnvironmentVariable("TORQ_DEBUG_SYSLOG", nullptr, 0);
  // Only these two spellings count; "True" or "1" does not.
  return value != nullptr && (std::strcmp(value, "TRUE") == 0 || std::strcmp(value, "true") == 0);
}

void OxaSetDebugEchoFlag(std::uint8_t echo) { g_debug.echo = echo; }

std::uint8_t _OxaGetDebugEchoFlag() { return g_debug.echo; }

OXA_STATUS _OxaOutputDebugString(const char* text) {
  host::OutputDebugString(text);
  return OXA_SUCCESS;
}

// Gathers all values, then prints them as separate OxaDebugPrint calls. The lock is taken per
// line, so lines of other threads can fall in between.
void _OxaPrintEnvironmentInfo() {
  struct BaseDriver {
    std::uint32_t id;
    const char* line;
    BOOLEAN all_os_types;  // FALSE: printed on ESXi kinds only
  };
  // Each text is used as a format with one string argument, so a new entry needs exactly one %s.
  static constexpr BaseDriver kBaseDrivers[] = {
      {3, "     FJELK      Version   : %s                      \n", TRUE},
      {4, "     FJELK-ENS  Version   : %s                      \n", FALSE},
      {1, "     VARN     Version   : %s                      \n", TRUE},
      {2, "     VARN-ENS Version   : %s                      \n", FALSE},
      {0, "     BEXIL       Version   : %s                      \n", TRUE},
      {5, "     NORL       Version   : %s                      \n", TRUE},
  };
  static constexpr BaseDriver kLegacyDrivers[] = {
      {9, "     FJELK  Legacy Version: %s                      \n", TRUE},
      {8, "     VARN Legacy Version: %s                      \n", TRUE},
      {7, "     BEXIL   Legacy Version: %s                      \n", TRUE},
      {10, "     NORL   Legacy Version: %s                      \n", TRUE},
  };
  // The version queries are called without a length, so this must cover the longest text they
  // write.
  constexpr std::size_t kVersionSize = 32;

  // Gather everything first: the queries log lines of their own.
  const BOOLEAN variable_valid = _OxaGetDebugMaskFromEnvironment(nullptr);
  OXA_OS_TYPE os_type = 0;
  const BOOLEAN os_supported = OxaIsSupportedOsVersion(&os_type);
  const BOOLEAN installed = OxaIsTorqDriverInstalled();
  const BOOLEAN started = _OxaIsTorqDriverStarted();
  const BOOLEAN connected = OxaIsTorqDriverLoaded();
  const BOOLEAN driver_version_correct = _OxaIsTorqDriverVersionCorrect();
  char driver_version[kVersionSize] = {};
  const OXA_STATUS driver_version_status = _OxaGetTorqDriverVersionString(driver_version);

  char versions[std::size(kBaseDrivers)][kVersionSize] = {};
  OXA_STATUS version_status[std::size(kBaseDrivers)];
  for (std::size_t i = 0; i < std::size(kBaseDrivers); ++i) {
    version_status[i] = OxaGetBaseDriverVersionById(kBaseDrivers[i].id, versions[i]);
  }
  char legacy_versions[std::size(kLegacyDrivers)][kVersionSize] = {};
  OXA_STATUS legacy_status[std::size(kLegacyDrivers)];
  BOOLEAN any_legacy = FALSE;
  for (std::size_t i = 0; i < std::size(kLegacyDrivers); ++i) {
    // Without a valid environment mask the legacy drivers are not queried, any_legacy stays FALSE
    // and the legacy section is left out altogether.
    legacy_status[i] = variable_valid
                           ? OxaGetBaseDriverVersionById(kLegacyDrivers[i].id, legacy_versions[i])
                           : kStatusNotSet;
    if (legacy_status[i] == OXA_SUCCESS) any_legacy = TRUE;
  }

  OxaDebugPrint(OXA_DEBUG_ALL, "=========== ENVIRONMENTAL INFO ===========\n");
  OxaDebugPrint(OXA_DEBUG_ALL, "     SDK mask            : 0x%08X                  \n",
                g_debug.secondary_mask);
  OxaDebugPrint(OXA_DEBUG_ALL, "     DBG mask            : 0x%08X                  \n",
                g_debug.primary_mask);
  OxaDebugPrint(OXA_DEBUG_ALL, "     OS Type             : %s (%s)                 \n",
                _OxaGetOsTypeName(os_type), os_supported ? "CORRECT" : "INCORRECT");
  OxaDebugPrint(OXA_DEBUG_ALL, "     Torq Driver           : %s, %s, %s              \n",
                installed ? "INSTALLED" : "NOT INSTALLED", started ? "LOADED" : "NOT LOADED",
                connected ? "CONNECTED" : "NOT CONNECTED");
  if (started) {
    OxaDebugPrint(OXA_DEBUG_ALL, "     Torq driver version : %s (%s)                   \n",
                  driver_version_status == OXA_SUCCESS ? driver_version
                                                       : TextOf(driver_version_status),
                  driver_version_correct ? "CORRECT" : "INCORRECT");
  }
  // The two OS types treated as ESXi; on others the two ENS lines are skipped, though their
  // versions were queried.
  const BOOLEAN esxi = os_type == 17 || os_type == 18;
  for (std::size_t i = 0; i < std::size(kBaseDrivers); ++i) {
    if (!kBaseDrivers[i].all_os_types && !esxi) continue;
    OxaDebugPrint(OXA_DEBUG_ALL, kBaseDrivers[i].line,
                  version_status[i] == OXA_SUCCESS ? versions[i] : TextOf(version_status[i]));
  }
  // One legacy driver found is enough to print all the legacy lines, with status text for those
  // that failed. If none is found, a single line says so.
  if (any_legacy) {
    for (std::size_t i = 0; i < std::size(kLegacyDrivers); ++i) {
      OxaDebugPrint(OXA_DEBUG_ALL, kLegacyDrivers[i].line,
                    legacy_status[i] == OXA_SUCCESS ? legacy_versions[i]
                                                    : TextOf(legacy_status[i]));
    }
  } else if (variable_valid) {
    OxaDebugPrint(OXA_DEBUG_ALL, "     Legacy drivers not available\n");
  }
  OxaDebugPrint(OXA_DEBUG_ALL, "==========================================\n");
}

void _OxaResetDebugState() {
  // The files are closed without a closing banner. The reset then clears masks, stack, switches
  // and time zero point, and turns flushing per line back on.
  if (g_debug.log_file != nullptr) OxaCloseFile(g_debug.log_file);
  if (g_debug.sdk_log_file != nullptr) OxaCloseFile(g_debug.sdk_log_file);
  g_debug = DebugState{};
}

void _OxaSetDebugLogLineFlush(BOOLEAN flush_each_line) { g_debug.flush_each_line = flush_each_line; }

void _OxaSetDebugLogSizeCap(std::uint64_t cap_bytes, OXA_DEBUG_LOG_CAP_REACHED reached) {
  // Read at every write, so it also applies to logs already open. A file already marked full stays
  // full until it is opened again, even if the cap is raised.
  g_cap.bytes = cap_bytes;
  g_cap.reached = reached;
}
