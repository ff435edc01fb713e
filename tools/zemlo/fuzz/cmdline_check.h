// Runs the console library's option parser over one command line with
// zemlo's option table, and zemlo's message for a refused line, and checks
// what must hold for any line: a status of the parser's set; for a refusal,
// one of zemlo's messages, naming options of its table and tokens of the line
// with every control character escaped; after success, no two options that
// exclude each other (/E and /D, /NIC and /ALL) and no value on a flag.
// Shared by the fuzz target and the seed replay; the caller links zemlo's
// sources (tools/zemlo/zemlo.cpp) and captures what the message prints.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/fuzz/command_line_input.h"
#include "tools/zemlo/zemlo.h"

namespace zemlo_cmdline_check {

inline std::vector<std::string> Arguments(const std::uint8_t* data, std::size_t size) {
    return command_line_input::Arguments("zemlo", data, size);
}
using command_line_input::Argv;
using command_line_input::Between;
using command_line_input::IsPieceOfAnArgument;

inline bool IsTableName(const std::string& name) {
    for (const TOVI_COMMAND_OPTION_TABLE* r = ZEMLO_OPTION_TABLE; r->Type != TOVI_OPTION_END; ++r)
        if (name == r->Name) return true;
    return false;
}

// The table as the program starts with it: nothing present, no bounds.
inline void ResetTable() {
    for (TOVI_COMMAND_OPTION_TABLE* r = ZEMLO_OPTION_TABLE; r->Type != TOVI_OPTION_END; ++r) {
        r->Present = 0;
        r->Value = 0;
    }
}

inline OXA_STATUS Parse(const std::vector<std::string>& arguments) {
    ResetTable();
    const std::vector<const char*> argv = Argv(arguments);
    return ToviParseCommandLine(static_cast<int>(argv.size()), argv.data(), ZEMLO_OPTION_TABLE);
}

// One line of zemlo's message for a refused line.
inline const char* CheckErrorLine(const std::string& line, const std::vector<std::string>& shown) {
    static const char* const kFixed[] = {
        "Error: A parameter starting with / or - was not recognized",
        "Error: Additional parameters were expected",
        "Error: TOVI_COMMAND_OPTION_TABLE was set up incorrectly",
        "Error: Conflicting parameters such as /e and /d or /nic and /all were detected",
        "Error: Duplicate parameters present",
        "Error: One of the values was out of the acceptable range",
        "Error: General error in command line",
    };
    for (const char* fixed : kFixed)
        if (line == fixed) return nullptr;
    std::string inside;
    if (Between(line, "Error: Bad command line parameter \"", "\"", &inside) ||
        Between(line, "Error: One of the values was out of the acceptable range: ", "", &inside))
        return IsPieceOfAnArgument(inside, shown) ? nullptr : "a refused token that is no piece of the line";
    if (Between(line, "Error: Additional parameters were expected for \"", "\"", &inside) ||
        Between(line, "Error in parameter \"", "\"", &inside) ||
        Between(line, "Error: Parameter \"", "\" was found on the command line more than once", &inside))
        return IsTableName(inside) ? nullptr : "a message naming no option of the table";
    return "a line outside zemlo's command-line messages";
}

inline bool IsParserStatus(OXA_STATUS status) {
    return status == 0 || status == TOVI_STATUS_PARSE_CONFLICT || status == TOVI_STATUS_PARSE_INVALID_OPTION ||
           status == TOVI_STATUS_PARSE_NO_PARAMETERS || status == TOVI_STATUS_PARSE_DUPLICATE ||
           status == TOVI_STATUS_OUT_OF_RANGE;
}

// status: what the parse returned; output: what ZemloPrintCommandLineError
// printed for it (nothing is printed after success).
inline const char* Check(const std::vector<std::string>& arguments, OXA_STATUS status, const std::string& output) {
    if (!IsParserStatus(status)) return "a status outside the parser's set (the table is well formed)";
    for (const char c : output) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || byte == 0x7F) return "a control character printed unescaped";
    }
    if (status != 0) {
        // A blank line, the message's lines, and the line's end.
        if (output.size() < 2 || output[0] != '\n' || output.back() != '\n') return "a refusal without its message";
        const std::vector<std::string> shown = command_line_input::ShownArguments(arguments);
        std::size_t lines = 0;
        for (std::size_t start = 1; start < output.size(); ++lines) {
            const std::size_t end = output.find('\n', start);
            const std::string line = output.substr(start, end - start);
            start = end + 1;
            // The duplicate message without a name ends its own line.
            if (line.empty() && start == output.size() && lines > 0) break;
            if (const char* failure = CheckErrorLine(line, shown)) return failure;
        }
        if (lines > 2) return "more lines than one refusal prints";
        return nullptr;
    }
    for (const TOVI_COMMAND_OPTION_TABLE* r = ZEMLO_OPTION_TABLE; r->Type != TOVI_OPTION_END; ++r) {
        if (r->Present != 0 && r->Present != 1) return "an option neither present nor absent after success";
        if (r->Type == TOVI_OPTION_FLAG && r->Value != 0) return "a flag received a value";
        for (const TOVI_COMMAND_OPTION_TABLE* o = r + 1; o->Type != TOVI_OPTION_END; ++o)
            if (r->Present == 1 && o->Present == 1 && (r->ConflictMask & o->ConflictMask) != 0)
                return "two options that exclude each other were accepted";
    }
    return nullptr;
}

}  // namespace zemlo_cmdline_check
