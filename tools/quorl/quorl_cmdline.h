// quorl's command line: its option table, the rules on values and on the
// options each option needs, the messages of a bad command line, the help
// texts and the accessors of parsed options.
#pragma once
#include <cstdint>

#include "console/src/tovihelper_i.h"
#include "tools/quorl/lib/src/quorl_device.h"

// {option, NULL-ended list of option names or values}; a row with a null
// name ends a table.
struct QUORL_OPTION_RULE {
    const char* Name;
    const char* const* Values;
};

extern TOVI_COMMAND_OPTION_TABLE QUORL_OPTION_TABLE[];
extern const QUORL_OPTION_RULE QUORL_OPTION_VALUE_RULES[];
extern const QUORL_OPTION_RULE QUORL_OPTION_REQUIRE_RULES[];

// 0, or 11 after printing what was wrong.
QUORL_STATUS QuorlParseCommandLine(int argc, const char* const* argv);
// Clears what an earlier parse left in the option table.
void QuorlResetOptionTable();
// 0, or 11 for a help topic that is not known.
QUORL_STATUS QuorlPrintHelp();

bool QuorlIsOptionPresent(const char* name);
// 0, or 1 when no record has that name; an absent option yields null / 0.
QUORL_STATUS QuorlGetStringOptionValue(const char* name, const char** value);
// The low 32 bits of the stored number.
QUORL_STATUS QuorlGetNumberOptionValue(const char* name, std::uint32_t* value);
// The whole stored number (a nic that does not fit 32 bits is no adapter's).
QUORL_STATUS QuorlGetWideNumberOptionValue(const char* name, std::uint64_t* value);
