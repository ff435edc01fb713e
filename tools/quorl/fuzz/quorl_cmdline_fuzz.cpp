// Fuzz target for quorl's command-line handling: the input is cut into
// arguments at its zero bytes, parsed with quorl's table and rules (and the
// help printed when asked for), and what it printed is checked.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/quorl/fuzz/cmdline_check.h"
#include "tools/quorl/fuzz/quorl_sources.h"

namespace {

// What the handling prints goes to a scratch file, read back after each input.
std::string TakeOutput() {
    std::fflush(stdout);
    std::string output;
    char buffer[4096];
    ssize_t got = 0;
    for (off_t at = 0; (got = pread(fileno(stdout), buffer, sizeof buffer, at)) > 0; at += got) output.append(buffer, static_cast<std::size_t>(got));
    if (ftruncate(fileno(stdout), 0) != 0) std::abort();
    std::rewind(stdout);
    return output;
}

[[noreturn]] void Fail(const char* failure, const std::string& output) {
    std::fprintf(stderr, "quorl command-line check failed: %s\nprinted:\n%s\n", failure, output.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char path[] = "/tmp/quorl_cmdline_fuzz.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    if (std::freopen(path, "w+", stdout) == nullptr) std::abort();
    unlink(path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> arguments = quorl_cmdline_check::Arguments(data, size);
    const std::vector<const char*> argv = quorl_cmdline_check::Argv(arguments);
    const QUORL_STATUS status = QuorlParseCommandLine(static_cast<int>(argv.size()), argv.data());
    std::string output = TakeOutput();
    if (const char* failure = quorl_cmdline_check::CheckParse(arguments, status, output)) Fail(failure, output);
    if (status == QUORL_SUCCESS && quorl_cmdline_check::HelpAsked()) {
        const QUORL_STATUS help = QuorlPrintHelp();
        output = TakeOutput();
        if (const char* failure = quorl_cmdline_check::CheckHelp(help, output)) Fail(failure, output);
    }
    return 0;
}
