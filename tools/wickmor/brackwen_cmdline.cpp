#include "tools/wickmor/brackwen_cmdline.h"

#include <cstdarg>
#include <cstdio>

#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

bool g_consoleEcho = false;

}  // namespace

void BrackwenSetConsoleEcho(bool echo) { g_consoleEcho = echo; }

void BrackwenDebugPrint(const char* format, ...) {
    // Nothing is formatted for a line that neither the log nor the console takes.
    if (!g_consoleEcho && !OxaIsDebugMaskSelected(BRACKWEN_DEBUG_MASK)) {
        return;
    }
    char text[BRACKWEN_LOG_TEXT_SIZE];
    std::va_list arguments;
    va_start(arguments, format);
    if (_OxaFormatVarArgs(text, sizeof(text), format, arguments) < 0) {
        text[0] = '\0';
    }
    va_end(arguments);
    OxaDebugPrint(BRACKWEN_DEBUG_MASK, "BRACKWEN: %s", text);
    if (g_consoleEcho) {
        std::printf("%s", text);
    }
}

TOVI_COMMAND_OPTION_TABLE BRACKWEN_OPTION_TABLE[BRACKWEN_OPTION_COUNT] = {
    {"HELP", TOVI_OPTION_FLAG, 0, 0, 0, 0, nullptr, 0},
    {"?", TOVI_OPTION_FLAG, 0, 0, 0, 0, nullptr, 0},
    {"VERSION", TOVI_OPTION_FLAG, 0, 0, 0, 0, nullptr, 0},
    {"DEVICES", TOVI_OPTION_FLAG, 0, 0, 0, 0, nullptr, 0},
    {"NIC", TOVI_OPTION_NUMBER, 0, 0, 255, 0, nullptr, 0},
    {"VERIFY", TOVI_OPTION_FLAG, 0, 0, 0, BRACKWEN_COMMAND_CONFLICT, nullptr, 0},
    {"HEADER", TOVI_OPTION_FLAG, 0, 0, 0, BRACKWEN_COMMAND_CONFLICT, nullptr, 0},
    {"KEY", TOVI_OPTION_FLAG, 0, 0, 0, BRACKWEN_COMMAND_CONFLICT, nullptr, 0},
    {"DEBUG_TORQ_DRIVER", TOVI_OPTION_FLAG, 0, 0, 0, 0, nullptr, 0},
    {"DEBUG_FILE", TOVI_OPTION_STRING, 0, 0, 0, 0, nullptr, 0},
    {"END", TOVI_OPTION_END, 0, 0, 0, 0, nullptr, 0},
};

bool IsOptionPresent(const char* name) {
    std::uint32_t index = 0;
    return ToviIsCommandOptionPresent(name, BRACKWEN_OPTION_TABLE, &index) == TRUE;
}

// The NIC value as a 0-based index into the adapter list (-1 for NIC=0,
// which matches no adapter); -1 as well when NIC was not given.
std::int32_t BrackwenGetAdapterIndex() {
    if (!IsOptionPresent("NIC")) {
        return -1;
    }
    return static_cast<std::int32_t>(BRACKWEN_OPTION_TABLE[BRACKWEN_OPTION_NIC].Value) - 1;
}

// The DEBUG_FILE path, or null when the option was not given.
const char* BrackwenGetImageFilePath() {
    if (!IsOptionPresent("DEBUG_FILE")) {
        return nullptr;
    }
    return reinterpret_cast<const char*>(BRACKWEN_OPTION_TABLE[BRACKWEN_OPTION_DEBUG_FILE].Value);
}

void PrintBanner() {
    std::printf("%s\n", "Vemra(R) Sealwick");
    std::printf("%s version %d.%.2d.%.2d.%.2d \n", "Wickmor", 1, 34, 22, 5);
    std::printf("Torq SDK version %d.%d.%d.%d\n", 2, 34, 22, 5);
}

void PrintUsage() {
    std::printf("\nUsage:\n");
    std::printf("    /HELP           Displays supported commands with description.\n");
    std::printf("    /?              Displays supported commands with description.\n");
    std::printf("    /VERSION        Displays tool and Torq SDK version.\n");
    std::printf("    /DEVICES        Shows available adapters.\n");
    std::printf("    /NIC=X          Selects a specific adapter (1-32).\n");
    std::printf("    /VERIFY         Verify NVM Signature of selected card.\n");
    std::printf("Technical support options:\n");
    std::printf("    /HEADER         Show NVM header of selected card.\n");
    std::printf("    /KEY            Show NVM key of selected card.\n");
}

// The message for an index that matches no listed adapter (exit code 6).
void PrintIncorrectDeviceIndex() {
    std::printf("Error: Incorrect device index. Only indexes from devices list are accepted.\n");
}

// ---------------------------------------------------------------------------
// Parsing

// Parses the line into BRACKWEN_OPTION_TABLE and checks the rules between the
// options. 0, or 2 after a parse failure (status: the parser's) or a broken
// rule (status 0; each broken rule has printed its message).
int ParseCommandLine(int argc, const char* const* argv, OXA_STATUS* status) {
    *status = ToviParseCommandLine(argc, argv, BRACKWEN_OPTION_TABLE);
    if (*status != OXA_SUCCESS) {
        BRACKWEN_ERROR_LOG("ToviParseCommandLine error", *status);
        return BRACKWEN_EXIT_COMMAND_LINE;
    }
    const bool nic = IsOptionPresent("NIC");
    const bool command = IsOptionPresent("VERIFY") || IsOptionPresent("HEADER") || IsOptionPresent("KEY");
    const bool imageFile = IsOptionPresent("DEBUG_FILE");
    int result = BRACKWEN_EXIT_SUCCESS;
    if (nic && !command) {
        std::printf("\nError: When specifying a device, you must also specify a command.\n");
        result = BRACKWEN_EXIT_COMMAND_LINE;
    }
    if (command && !nic) {
        std::printf("\nError: When specifying a command, you must also specify a NIC.\n");
        result = BRACKWEN_EXIT_COMMAND_LINE;
    }
    if (imageFile && !nic) {
        std::printf("\nError: When specifying image file you must also select NIC for context.\n");
        result = BRACKWEN_EXIT_COMMAND_LINE;
    }
    if (imageFile && !IsOptionPresent("VERIFY")) {
        std::printf("\nError. Specifying image file works in VERIFY mode only.\n");
        result = BRACKWEN_EXIT_COMMAND_LINE;
    }
    return result;
}

// Prints the message for a parse status (0 after a broken rule).
void PrintCommandLineError(OXA_STATUS status) {
    std::uint32_t optionIndex = 0xFFFFFFFF;
    std::int32_t secondIndex = -1;
    const char* token = nullptr;
    ToviGetLastParseError(&optionIndex, &secondIndex, &token);
    const char* option =
        optionIndex < BRACKWEN_OPTION_COUNT - 1 ? BRACKWEN_OPTION_TABLE[optionIndex].Name : nullptr;

    // The console library's codes, formed with its own texts.
    const OXA_STATUS invalidOption = OxaMakeCode(3, 12, 0x1003, "TOVI invalid command parse option");
    const OXA_STATUS noParameters = OxaMakeCode(3, 12, 0x1004, "TOVI no additional parameters");
    const OXA_STATUS malformed = OxaMakeCode(3, 12, 0x1001, "TOVI command parse list malformed");
    const OXA_STATUS conflict = OxaMakeCode(3, 12, 0x1002, "TOVI conflict detected in command list");
    const OXA_STATUS duplicate = OxaMakeCode(3, 12, 0x1005, "TOVI duplicate parameter");
    const OXA_STATUS outOfRange = OxaMakeCode(3, 12, 0x0006, "TOVI Out of range error");

    if (status == invalidOption) {
        if (token != nullptr) {
            std::printf("Error: Bad command line parameter \"%s\".\n", token);
        } else {
            std::printf("Error: A parameter starting with / or - was not recognized.\n");
        }
    } else if (status == noParameters) {
        if (option != nullptr) {
            std::printf("Error: Additional parameters were expected for \"%s\".\n", option);
        } else {
            std::printf("Error: Additional parameters were expected.\n");
        }
    } else if (status == malformed) {
        std::printf("Error: TOVI_COMMAND_OPTION_TABLE was set up incorrectly.\n");
    } else if (status == conflict) {
        std::printf("Error: Conflicting command parameters were detected.\n");
    } else if (status == duplicate) {
        if (option != nullptr) {
            std::printf("Error: Parameter \"%s\" was found on the command line more than once.\n", option);
        } else {
            std::printf("Error: Duplicate parameters present.\n");
        }
    } else if (status == outOfRange) {
        if (option != nullptr) {
            std::printf("Error in parameter \"%s\".\n", option);
        }
        std::printf("Error: One of the values was out of the acceptable range.");
        if (token != nullptr) {
            std::printf(": %s", token);
        }
        std::printf("\n");
    } else {
        std::printf("Error: General error in command line.\n");
    }
}

// The command-line steps of the main flow after the banner: without an
// argument the usage text (exit 0); a line that does not parse or breaks a
// rule prints its messages (exit 2). -1 when the run goes on.
int BrackwenHandleCommandLine(int argc, const char* const* argv) {
    if (argc <= 1) {
        PrintUsage();
        return BRACKWEN_EXIT_SUCCESS;
    }
    OXA_STATUS status = OXA_SUCCESS;
    if (ParseCommandLine(argc, argv, &status) == BRACKWEN_EXIT_COMMAND_LINE) {
        PrintCommandLineError(status);
        return BRACKWEN_EXIT_COMMAND_LINE;
    }
    return -1;
}
