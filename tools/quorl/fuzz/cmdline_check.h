// Runs quorl's command-line handling (its parse, the rules on values and on
// the options each option needs, and the help texts) over one command line
// and checks what must hold for any line: a status of quorl's set; nothing
// printed for a line it accepts; for one it refuses, lines of its message set
// only, naming options of its table and tokens of the line, with every
// control character escaped; and after success, no two options that exclude
// each other, every option's required partner present and every value a piece
// of the line. Shared by the fuzz target and the seed replay; the caller
// compiles quorl's sources in (tools/quorl/fuzz/quorl_sources.h) and captures
// what the handling prints.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/fuzz/command_line_input.h"
#include "tools/quorl/quorl_cmdline.h"

namespace quorl_cmdline_check {

inline std::vector<std::string> Arguments(const std::uint8_t* data, std::size_t size) {
    return command_line_input::Arguments("quorl", data, size);
}
using command_line_input::Argv;
using command_line_input::Between;
using command_line_input::IsPieceOfAnArgument;

inline bool IsTableName(const std::string& name) {
    for (const TOVI_COMMAND_OPTION_TABLE* r = QUORL_OPTION_TABLE; r->Type != TOVI_OPTION_END; ++r)
        if (name == r->Name) return true;
    return false;
}

inline const TOVI_COMMAND_OPTION_TABLE* Record(const char* name) {
    for (const TOVI_COMMAND_OPTION_TABLE* r = QUORL_OPTION_TABLE; r->Type != TOVI_OPTION_END; ++r)
        if (std::strcmp(r->Name, name) == 0) return r;
    return nullptr;
}

inline const char* StringValue(const char* name) {
    return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(Record(name)->Value));
}

// One line of a refusal: null when it is one of quorl's messages whose
// quoted parts name options of the table or pieces of the (shown) line.
inline const char* CheckErrorLine(const std::string& line, const std::vector<std::string>& shown) {
    static const char* const kFixed[] = {
        "Error: A parameter starting with / or - was not recognized.",
        "Error: Additional parameters were expected.",
        "Error: Two conflicting parameters were detected.",
        "Error: Duplicate parameters present.",
        "Error: General error in command line.",
        "Error: Invalid argument for parameter 'devices'.",
    };
    for (const char* fixed : kFixed)
        if (line == fixed) return nullptr;
    std::string inside;
    if (Between(line, "Error: Bad command line parameter \"", "\".", &inside))
        return IsPieceOfAnArgument(inside, shown) ? nullptr : "a refused token that is no piece of the line";
    if (Between(line, "Error: Additional parameters were expected for \"", "\".", &inside) ||
        Between(line, "Error in parameter \"", "\".", &inside) ||
        Between(line, "Error: Parameter \"", "\" was found on the command line more than once.", &inside))
        return IsTableName(inside) ? nullptr : "a message naming no option of the table";
    if (Between(line, "Error: Parameter '", " parameter.", &inside)) {
        const std::size_t end = inside.find("' requires ");
        if (end == std::string::npos || !IsTableName(inside.substr(0, end)))
            return "a requirement naming no option of the table";
        return nullptr;
    }
    return "a line outside quorl's command-line messages";
}

// Checks one handled line: status is what QuorlParseCommandLine returned and
// output what it printed.
inline const char* CheckParse(const std::vector<std::string>& arguments, QUORL_STATUS status,
                              const std::string& output) {
    if (status != QUORL_SUCCESS && status != QUORL_BAD_COMMAND_LINE) return "a status outside quorl's set";
    for (const char c : output) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || byte == 0x7F) return "a control character printed unescaped";
    }
    if (status == QUORL_SUCCESS) {
        if (!output.empty()) return "a message for a line that was accepted";
    } else {
        if (output.empty() || output.back() != '\n') return "a refusal without its message";
        const std::vector<std::string> shown = command_line_input::ShownArguments(arguments);
        std::size_t lines = 0;
        for (std::size_t start = 0; start < output.size(); ++lines) {
            const std::size_t end = output.find('\n', start);
            if (const char* failure = CheckErrorLine(output.substr(start, end - start), shown)) return failure;
            start = end + 1;
        }
        // One line, or the conflict line and the option it names.
        if (lines > 2 || (lines == 2 && output.rfind("Error: Two conflicting parameters were detected.\n", 0) != 0))
            return "more lines than one refusal prints";
        return nullptr;
    }
    // Accepted: the rules of the table and of the requirements hold.
    for (const TOVI_COMMAND_OPTION_TABLE* r = QUORL_OPTION_TABLE; r->Type != TOVI_OPTION_END; ++r) {
        if (r->Present != 0 && r->Present != 1) return "an option neither present nor absent after success";
        if (r->Type == TOVI_OPTION_FLAG && r->Value != 0) return "a flag received a value";
        for (const TOVI_COMMAND_OPTION_TABLE* o = r + 1; o->Type != TOVI_OPTION_END; ++o)
            if (r->Present == 1 && o->Present == 1 && (r->ConflictMask & o->ConflictMask) != 0)
                return "two options that exclude each other were accepted";
    }
    for (const QUORL_OPTION_RULE* rule = QUORL_OPTION_REQUIRE_RULES; rule->Name != nullptr; ++rule) {
        if (Record(rule->Name)->Present != 1) continue;
        bool met = false;
        for (const char* const* v = rule->Values; *v != nullptr; ++v) met = met || Record(*v)->Present == 1;
        if (!met) return "an option accepted without the option it needs";
    }
    if (Record("devices")->Present == 1) {
        const char* view = StringValue("devices");
        if (view != nullptr && std::strcmp(view, "branding") != 0) return "a devices view other than branding";
    }
    for (const char* name : {"set", "devices", "h", "?", "help"}) {
        if (Record(name)->Present != 1) continue;
        const char* value = StringValue(name);
        if (name == std::string("set") && value == nullptr) return "set accepted without its option";
        if (value != nullptr && (value[0] == '\0' || !IsPieceOfAnArgument(value, arguments)))
            return "a value that is no piece of the line";
    }
    return nullptr;
}

// After an accepted line with a help option: 0 for no topic or a known one,
// 11 for any other, and the help printed either way.
inline const char* CheckHelp(QUORL_STATUS status, const std::string& output) {
    const char* topic = nullptr;
    for (const char* name : {"h", "?", "help"}) {
        if (Record(name)->Present == 1) {
            topic = StringValue(name);
            break;
        }
    }
    const bool known = topic == nullptr || std::strcmp(topic, "get") == 0 || std::strcmp(topic, "set") == 0;
    if (status != (known ? QUORL_SUCCESS : QUORL_BAD_COMMAND_LINE)) return "a help topic answered with the wrong status";
    if (known ? output.rfind(topic == nullptr ? "Options:\n" : "Usage:\n", 0) != 0
              : output != "Incorrect parameter for -help switch.\n")
        return "help text that does not match its topic";
    return nullptr;
}

inline bool HelpAsked() {
    for (const char* name : {"h", "?", "help"})
        if (Record(name)->Present == 1) return true;
    return false;
}

}  // namespace quorl_cmdline_check
