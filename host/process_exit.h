// How a tool's process ends: what its run returned, unless the run's results
// did not reach their destinations.
#pragma once
#include <cstdio>

namespace host {

// The exit code of a run whose NVM changes could not all be saved, or whose
// output could not be written, when nothing else failed.
inline constexpr int kExitRunIncomplete = 3;

// Called by a tool's main with its run's exit code, as the last thing before
// returning it. Saves the machine's changed NVM images (a failed save is
// reported on stderr, naming the image and the reason), then flushes and
// closes output (standard output by default): output that did not reach its
// destination gives "<program>: write error[: <reason>]" on stderr. Either
// failure turns exit code 0 into kExitRunIncomplete; a failure code is kept.
int FinishProcess(const char* program, int exit_code, std::FILE* output = stdout);

}  // namespace host
