// wickmor: verifies the signed flash modules of an adapter's NVM.
#include "host/process_exit.h"
#include "tools/wickmor/brackwen.h"

// The run's exit code, unless its NVM saves or its output failed.
int main(int argc, char** argv) { return host::FinishProcess("wickmor", BrackwenProgramEntry(argc, argv)); }
