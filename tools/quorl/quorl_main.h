// quorl's main flow: the program entry (operating system checks, the OS
// access layer), the banner, the run of one command (devices, get or set)
// over the device list, and the closing message and exit code of each
// QUORL_STATUS.
#pragma once
#include <cstdint>

#include "tools/quorl/lib/src/quorl_device.h"

// The program entry: the process exit code.
int QuorlProgramEntry(int argc, const char* const* argv);
// The run, with the OS access layer started: the process exit code.
std::uint32_t QuorlMain(int argc, const char* const* argv);
void QuorlPrintBanner();
// The closing message of a status (never null).
const char* QuorlErrorToString(QUORL_STATUS status);
std::uint32_t QuorlStatusToExitCode(QUORL_STATUS status);
