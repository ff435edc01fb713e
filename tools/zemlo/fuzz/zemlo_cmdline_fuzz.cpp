// Fuzz target for zemlo's command line: the input is cut into arguments at
// its zero bytes and parsed with zemlo's option table; a refused line gets
// zemlo's message, which is checked with the parse's result.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/fuzz/stdout_capture.h"
#include "tools/zemlo/fuzz/cmdline_check.h"
#include "tools/zemlo/zemlo.cpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    stdout_capture::Start("zemlo_cmdline_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> arguments = zemlo_cmdline_check::Arguments(data, size);
    const OXA_STATUS status = zemlo_cmdline_check::Parse(arguments);
    if (status != 0) ZemloPrintCommandLineError(status);
    const std::string output = stdout_capture::Take();
    if (const char* failure = zemlo_cmdline_check::Check(arguments, status, output)) {
        std::fprintf(stderr, "zemlo command-line check failed: %s (status 0x%08X)\nprinted:\n%s\n", failure,
                     static_cast<unsigned>(status), output.c_str());
        std::abort();
    }
    return 0;
}
