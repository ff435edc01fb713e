/*
 * Turns argv into the contents of one global option table, checks them against rule tables, and
 * prints the error or help text. QuorlParseCommandLine clears the table, lets ToviParseCommandLine
 * process it, then applies the value rules and after them the requirement rules. The presence
 * test, the value getters and QuorlPrintHelp look options up in that same table by name, so they
 * describe the most recent parse and belong after it.
 */
#include "tools/quorl/quorl_cmdline.h"

#include <cstdio>
#include <cstring>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "tools/quorl/lib/src/quorl_debug.h"

namespace {

constexpr const char* const kDevicesValues[] = {"branding", nullptr};
constexpr const char* const kNeedsNic[] = {"nic", nullptr};
constexpr const char* const kNeedsAction[] = {"get", "set", nullptr};
constexpr const char* const kNeedsCommand[] = {"devices", "get", "set", nullptr};

// PrintParseError picks its message by these statuses; any other nonzero status gets the general
// error text.
constexpr OXA_STATUS kInvalidOption = 0xC86C1003;
constexpr OXA_STATUS kMissingValue = 0xC86C1004;
constexpr OXA_STATUS kMalformedTable = 0xC86C1001;
constexpr OXA_STATUS kConflict = 0xC86C1002;
constexpr OXA_STATUS kDuplicate = 0xC86C1005;
// Lies beyond every table index, so OptionName turns it into null and the message is printed
// without an option name.
constexpr std::uint32_t kNoOption = 0xFFFFFFFF;

// The position of the END row doubles as the number of real options. Any index at or past it
// counts as no option, which is why END has to stay last and keep that name.
std::uint32_t EndIndex() { return ToviFindCommandOption("END", QUORL_OPTION_TABLE); }

const char* OptionName(std::uint32_t index) {
    return index < EndIndex() ? QUORL_OPTION_TABLE[index].Name : nullptr;
}

// The locals start out as "nothing known" and the lookup's own result is ignored, so each message
// must also work without a name or token.
void PrintParseError(OXA_STATUS status) {
    std::uint32_t index = kNoOption;
    std::int32_t second = -1;
    const char* token = nullptr;
    (void)ToviGetLastParseError(&index, &second, &token);
    const char* name = OptionName(index);
    if (status == kInvalidOption) {
        if (token != nullptr && token[0] != '\0') std::printf("Error: Bad command line parameter \"%s\".\n", token);
        else std::printf("Error: A parameter starting with / or - was not recognized.\n");
    } else if (status == kMissingValue) {
        if (name != nullptr) std::printf("Error: Additional parameters were expected for \"%s\".\n", name);
        else std::printf("Error: Additional parameters were expected.\n");
    } else if (status == kMalformedTable) {
        std::printf("Error: TOVI_COMMAND_OPTION_TABLE was set up incorrectly.\n");
    } else if (status == kConflict) {
        std::printf("Error: Two conflicting parameters were detected.\n");
        if (name != nullptr) std::printf("Error in parameter \"%s\".\n", name);
    } else if (status == kDuplicate) {
        if (name != nullptr) std::printf("Error: Parameter \"%s\" was found on the command line more than once.\n", name);
        else std::printf("Error: Duplicate parameters present.\n");
    } else {
        std::printf("Error: General error in command line.\n");
    }
}

// Yields null for "END" as well as for an unknown name, so callers never get the terminating row.
const TOVI_COMMAND_OPTION_TABLE* Record(const char* name) {
    const std::uint32_t index = ToviFindCommandOption(name, QUORL_OPTION_TABLE);
    return index < EndIndex() ? &QUORL_OPTION_TABLE[index] : nullptr;
}

}  // namespace

// Not const, because parse results are kept in the rows themselves. New options go before END: the
// reset loop stops at its type, while EndIndex finds it by name.
TOVI_COMMAND_OPTION_TABLE QUORL_OPTION_TABLE[] = {
    {"h", TOVI_OPTION_OPTIONAL_STRING, 0, 0, 0, 0, nullptr, 0},
    {"?", TOVI_OPTION_OPTIONAL_STRING, 0, 0, 0, 0, nullptr, 0},
    {"help", TOVI_OPTION_OPTIONAL_STRING, 0, 0, 0, 0, nullptr, 0},
    {"devices", TOVI_OPTION_OPTIONAL_STRING, 0, 0, 0, 1, nullptr, 0},
    {"get", TOVI_OPTION_FLAG, 0, 0, 0, 2, nullptr, 0},
    {"set", TOVI_OPTION_STRING, 0, 0, 0, 2, nullptr, 0},
    {"nic", TOVI_OPTION_NUMBER, 0, 0, 0, 1, nullptr, 0},
    {"debug_torq_driver", TOVI_OPTION_FLAG, 0, 0, 0, 0, nullptr, 0},
    {"END", TOVI_OPTION_END, 0, 0, 0, 0, nullptr, 0},
};

// List only options that store a string here, since the check reads the stored value as a text
// pointer. A bare -devices passes, "-devices branding" passes, and "-devices other" is rejected.
const QUORL_OPTION_RULE QUORL_OPTION_VALUE_RULES[] = {
    {"devices", kDevicesValues},
    {nullptr, nullptr},
};

// The names in a list are alternatives, and one of them being present is enough. So -get needs
// -nic, while -nic=0 alone fails because neither get nor set accompanies it.
const QUORL_OPTION_RULE QUORL_OPTION_REQUIRE_RULES[] = {
    {"get", kNeedsNic},
    {"set", kNeedsNic},
    {"nic", kNeedsAction},
    {"debug_torq_driver", kNeedsCommand},
    {nullptr, nullptr},
};

// Without this, a second parse in the same process would still see options and values from the
// first.
void QuorlResetOptionTable() {
    for (TOVI_COMMAND_OPTION_TABLE* record = QUORL_OPTION_TABLE; record->Type != TOVI_OPTION_END; ++record) {
        record->Present = 0;
        record->Value = 0;
    }
}

// Stops at the first problem, so one run reports a single error even when several rules are
// broken.
QUORL_STATUS QuorlParseCommandLine(int argc, const char* const* argv) {
    (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Entering %s\n", "QuorlParseCommandLine");
    QuorlResetOptionTable();
    const OXA_STATUS parsed = ToviParseCommandLine(argc, argv, QUORL_OPTION_TABLE);
    if (parsed != 0) {
        PrintParseError(parsed);
        return QUORL_BAD_COMMAND_LINE;
    }
    for (const QUORL_OPTION_RULE* rule = QUORL_OPTION_VALUE_RULES; rule->Name != nullptr; ++rule) {
        const char* value = nullptr;
        // An option that is absent or was given without a value has nothing to compare, so its
        // rule is skipped.
        if (!QuorlIsOptionPresent(rule->Name) || QuorlGetStringOptionValue(rule->Name, &value) != 0 || value == nullptr)
            continue;
        bool allowed = false;
        for (const char* const* v = rule->Values; *v != nullptr && !allowed; ++v) allowed = std::strcmp(value, *v) == 0;
        if (!allowed) {
            std::printf("Error: Invalid argument for parameter '%s'.\n", rule->Name);
            return QUORL_BAD_COMMAND_LINE;
        }
    }
    for (const QUORL_OPTION_RULE* rule = QUORL_OPTION_REQUIRE_RULES; rule->Name != nullptr; ++rule) {
        if (!QuorlIsOptionPresent(rule->Name)) continue;
        bool met = false;
        for (const char* const* v = rule->Values; *v != nullptr && !met; ++v) met = QuorlIsOptionPresent(*v);
        if (met) continue;
        std::printf("Error: Parameter '%s' requires", rule->Name);
        // For nic this completes the line as: Parameter 'nic' requires 'get' or 'set' parameter.
        for (const char* const* v = rule->Values; *v != nullptr; ++v)
            std::printf("%s '%s'", v == rule->Values ? "" : " or", *v);
        std::printf(" parameter.\n");
        return QUORL_BAD_COMMAND_LINE;
    }
    return QUORL_SUCCESS;
}

// Prints the general list when no topic was given, including when no help option is present at
// all. Topics must match "get" or "set" exactly.
QUORL_STATUS QuorlPrintHelp() {
    const char* topic = nullptr;
    // The first spelling present decides, even if it carries no topic; a bare h hides a topic
    // given to help.
    for (const char* name : {"h", "?", "help"}) {
        if (QuorlIsOptionPresent(name)) {
            (void)QuorlGetStringOptionValue(name, &topic);
            break;
        }
    }
    if (topic == nullptr) {
        std::printf(
            "Options:\n"
            "    -? / -h / -help\n"
            "      Displays command line help.\n"
            "    -? (parameter) / -h (parameter) / -help (parameter)\n"
            "      Usage help for specific command line parameter.\n"
            "    -devices [parameter]\n"
            "      Displays supported devices present in the system. If 'branding' parameter is specified branding "
            "view is presented.\n"
            "    -get\n"
            "      Displays port configuration for specified device.\n"
            "    -nic=(device_index)\n"
            "      Selects device with specified index.\n"
            "    -set (option)\n"
            "      Configures device with specified option.\n");
    } else if (std::strcmp(topic, "get") == 0) {
        std::printf(
            "Usage:\n  quorl -nic=(device_index) -get\nWhere:\n  device_index - index returned by the tool invoked "
            "with -devices switch\n");
    } else if (std::strcmp(topic, "set") == 0) {
        std::printf(
            "Usage:\n  quorl -nic=(device_index) -set (option)\nWhere:\n  device_index - index returned by the tool "
            "invoked with -devices switch\n  option       - one of the options returned by the tool with '-get' "
            "switch\n");
    } else {
        std::printf("Incorrect parameter for -help switch.\n");
        return QUORL_BAD_COMMAND_LINE;
    }
    return QUORL_SUCCESS;
}

bool QuorlIsOptionPresent(const char* name) {
    std::uint32_t index = 0;
    return ToviIsCommandOptionPresent(name, QUORL_OPTION_TABLE, &index) != 0;
}

// The table keeps strings as pointers in the numeric Value field, hence the cast. Use it for
// string options only: for nic=3 the result would be the number 3 posing as an address.
QUORL_STATUS QuorlGetStringOptionValue(const char* name, const char** value) {
    const TOVI_COMMAND_OPTION_TABLE* record = Record(name);
    if (record == nullptr || value == nullptr) return QUORL_INVALID_PARAMETER;
    *value = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(record->Value));
    return QUORL_SUCCESS;
}

// Drops the high half: 4294967298 comes back as 2. On failure the caller's variable is left
// unchanged.
QUORL_STATUS QuorlGetNumberOptionValue(const char* name, std::uint32_t* value) {
    std::uint64_t wide = 0;
    const QUORL_STATUS status = QuorlGetWideNumberOptionValue(name, &wide);
    if (status == QUORL_SUCCESS) *value = static_cast<std::uint32_t>(wide);
    return status;
}

// An absent option and an explicit 0 both read as 0; ask QuorlIsOptionPresent to tell them apart.
QUORL_STATUS QuorlGetWideNumberOptionValue(const char* name, std::uint64_t* value) {
    const TOVI_COMMAND_OPTION_TABLE* record = Record(name);
    if (record == nullptr || value == nullptr) return QUORL_INVALID_PARAMETER;
    *value = record->Value;
    return QUORL_SUCCESS;
}
