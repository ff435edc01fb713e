// Fuzz target for zemlo's command line: the input is cut into arguments at
// its zero bytes and parsed with zemlo's option table; a refused line gets
// zemlo's message, which is checked with the parse's result.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/zemlo/fuzz/cmdline_check.h"
#include "tools/zemlo/zemlo.cpp"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char path[] = "/tmp/zemlo_cmdline_fuzz.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    if (std::freopen(path, "w+", stdout) == nullptr) std::abort();
    unlink(path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> arguments = zemlo_cmdline_check::Arguments(data, size);
    const OXA_STATUS status = zemlo_cmdline_check::Parse(arguments);
    if (status != 0) ZemloPrintCommandLineError(status);
    const std::string output = TakeOutput();
    if (const char* failure = zemlo_cmdline_check::Check(arguments, status, output)) {
        std::fprintf(stderr, "zemlo command-line check failed: %s (status 0x%08X)\nprinted:\n%s\n", failure,
                     static_cast<unsigned>(status), output.c_str());
        std::abort();
    }
    return 0;
}
