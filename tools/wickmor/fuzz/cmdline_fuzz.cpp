// Fuzz target for the command-line parser with wickmor's option table: the
// input is cut into arguments at its zero bytes; the parser's result is
// checked, then the tool's own handling of the line runs (its messages go
// to /dev/null).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tools/wickmor/brackwen_cmdline.cpp"
#include "tools/wickmor/fuzz/cmdline_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments = cmdline_check::Arguments(data, size);
  const cmdline_check::Result result = CheckCommandLine(arguments);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "command line check failed: %s (status 0x%08X)\n", result.failure,
                 static_cast<unsigned>(result.status));
    std::abort();
  }
  // The tool's handling: usage, the rules between options, the messages.
  cmdline_check::ResetTable();
  const std::vector<const char*> argv = cmdline_check::Argv(arguments);
  const int handled = BrackwenHandleCommandLine(static_cast<int>(argv.size()), argv.data());
  // No argument: the usage (0); a line the parser refused: 2; otherwise the
  // rules decide between going on (-1) and 2.
  const bool expected = argv.size() == 1 ? handled == 0
                        : result.status != 0 ? handled == 2
                                             : handled == -1 || handled == 2;
  if (!expected) {
    std::fprintf(stderr, "the tool handled the line with %d (parse status 0x%08X)\n", handled,
                 static_cast<unsigned>(result.status));
    std::abort();
  }
  return 0;
}
