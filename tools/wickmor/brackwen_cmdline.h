// wickmor's command line: the option table, the rules between options that
// the tool checks after the console library has parsed the line, the
// messages for every parse failure, the usage text and banner, the exit
// codes, and the tool log that the command line already writes to.
#pragma once
#include <cstddef>
#include <cstdint>

#include "console/src/tovihelper_i.h"
#include "sdk/oxa/src/oxatypes.h"

// ---------------------------------------------------------------------------
// Exit codes of the program.

inline constexpr int BRACKWEN_EXIT_SUCCESS = 0;
inline constexpr int BRACKWEN_EXIT_UNSUPPORTED_OS = 1;
inline constexpr int BRACKWEN_EXIT_COMMAND_LINE = 2;
inline constexpr int BRACKWEN_EXIT_NOT_PROTECTED = 4;          // or no signed module
inline constexpr int BRACKWEN_EXIT_GENERAL = 5;
inline constexpr int BRACKWEN_EXIT_BAD_NIC_INDEX = 6;
inline constexpr int BRACKWEN_EXIT_ADAPTER = 7;
inline constexpr int BRACKWEN_EXIT_OUT_OF_MEMORY = 9;
inline constexpr int BRACKWEN_EXIT_IMAGE_FILE = 10;
inline constexpr int BRACKWEN_EXIT_VERIFY_FAILED = 11;
inline constexpr int BRACKWEN_EXIT_DUMP_FAILED = 12;
inline constexpr int BRACKWEN_EXIT_BASE_DRIVER = 13;
inline constexpr int BRACKWEN_EXIT_RECOVERY_MODE = 14;
// Adapter initialisation only: a PCIe BAR above 4 GB (the run ends with 7).
inline constexpr int BRACKWEN_EXIT_BAR_ABOVE_4GB = 15;

// ---------------------------------------------------------------------------
// Tool log: "BRACKWEN: " lines in the debug log (mask 1), echoed on the
// console when the echo flag is on.

inline constexpr std::uint32_t BRACKWEN_DEBUG_MASK = 0x1;
inline constexpr std::size_t BRACKWEN_LOG_TEXT_SIZE = 1024;

void BrackwenSetConsoleEcho(bool echo);
__attribute__((format(printf, 1, 2))) void BrackwenDebugPrint(const char* format, ...);

// The tool's error log line: source, reporting function, line, text, status.
#define BRACKWEN_ERROR_LOG(text, status) \
    BrackwenDebugPrint("%s:%s:%d: %s [0x%X]\n", "brackwen", __func__, __LINE__, (text), \
                       static_cast<unsigned>(status))

// ---------------------------------------------------------------------------
// Option table

// Indexes of the records.
inline constexpr std::uint32_t BRACKWEN_OPTION_HELP = 0;
inline constexpr std::uint32_t BRACKWEN_OPTION_QUESTION = 1;
inline constexpr std::uint32_t BRACKWEN_OPTION_VERSION = 2;
inline constexpr std::uint32_t BRACKWEN_OPTION_DEVICES = 3;
inline constexpr std::uint32_t BRACKWEN_OPTION_NIC = 4;
inline constexpr std::uint32_t BRACKWEN_OPTION_VERIFY = 5;
inline constexpr std::uint32_t BRACKWEN_OPTION_HEADER = 6;
inline constexpr std::uint32_t BRACKWEN_OPTION_KEY = 7;
inline constexpr std::uint32_t BRACKWEN_OPTION_DEBUG_TORQ_DRIVER = 8;
inline constexpr std::uint32_t BRACKWEN_OPTION_DEBUG_FILE = 9;
inline constexpr std::uint32_t BRACKWEN_OPTION_COUNT = 11;   // with the end record

// VERIFY, HEADER and KEY exclude each other.
inline constexpr std::uint64_t BRACKWEN_COMMAND_CONFLICT = 1;

// Name, type, present, minimum, maximum (the value after parsing), conflict
// mask. Parsing stores into it: one table per program.
extern TOVI_COMMAND_OPTION_TABLE BRACKWEN_OPTION_TABLE[BRACKWEN_OPTION_COUNT];

bool IsOptionPresent(const char* name);

// The NIC value as a 0-based index into the adapter list (-1 for NIC=0,
// which matches no adapter); -1 as well when NIC was not given.
std::int32_t BrackwenGetAdapterIndex();

// The DEBUG_FILE path, or null when the option was not given.
const char* BrackwenGetImageFilePath();

// ---------------------------------------------------------------------------
// Texts

void PrintBanner();
void PrintUsage();
// The message for an index that matches no listed adapter (exit code 6).
void PrintIncorrectDeviceIndex();

// ---------------------------------------------------------------------------
// Parsing

// Parses the line into BRACKWEN_OPTION_TABLE and checks the rules between the
// options. 0, or 2 after a parse failure (status: the parser's) or a broken
// rule (status 0; each broken rule has printed its message).
int ParseCommandLine(int argc, const char* const* argv, OXA_STATUS* status);

// Prints the message for a parse status (0 after a broken rule).
void PrintCommandLineError(OXA_STATUS status);

// The command-line steps of the main flow after the banner: without an
// argument the usage text (exit 0); a line that does not parse or breaks a
// rule prints its messages (exit 2). -1 when the run goes on.
int BrackwenHandleCommandLine(int argc, const char* const* argv);
