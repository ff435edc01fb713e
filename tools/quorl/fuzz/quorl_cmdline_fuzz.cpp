// Fuzz target for quorl's command-line handling: the input is cut into
// arguments at its zero bytes, parsed with quorl's table and rules (and the
// help printed when asked for), and what it printed is checked.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/fuzz/stdout_capture.h"
#include "tools/quorl/fuzz/cmdline_check.h"
#include "tools/quorl/fuzz/quorl_sources.h"

namespace {

[[noreturn]] void Fail(const char* failure, const std::string& output) {
    std::fprintf(stderr, "quorl command-line check failed: %s\nprinted:\n%s\n", failure, output.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    stdout_capture::Start("quorl_cmdline_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> arguments = quorl_cmdline_check::Arguments(data, size);
    const std::vector<const char*> argv = quorl_cmdline_check::Argv(arguments);
    const QUORL_STATUS status = QuorlParseCommandLine(static_cast<int>(argv.size()), argv.data());
    std::string output = stdout_capture::Take();
    if (const char* failure = quorl_cmdline_check::CheckParse(arguments, status, output)) Fail(failure, output);
    if (status == QUORL_SUCCESS && quorl_cmdline_check::HelpAsked()) {
        const QUORL_STATUS help = QuorlPrintHelp();
        output = stdout_capture::Take();
        if (const char* failure = quorl_cmdline_check::CheckHelp(help, output)) Fail(failure, output);
    }
    return 0;
}
