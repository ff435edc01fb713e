// quorl: shows and sets the port layout of 40G and 100G adapters.
#include "host/process_exit.h"
#include "tools/quorl/quorl_main.h"

// The run's exit code, unless its NVM saves or its output failed.
int main(int argc, char** argv) { return host::FinishProcess("quorl", QuorlProgramEntry(argc, argv)); }
