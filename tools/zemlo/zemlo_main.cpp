// zemlo: switches the legacy IO mode of the adapters.
#include "host/process_exit.h"
#include "tools/zemlo/zemlo.h"

// The run's exit code, unless its NVM saves or its output failed.
int main(int argc, char** argv) { return host::FinishProcess("zemlo", ZemloProgramEntry(argc, argv)); }
