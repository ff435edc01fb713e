#include "host/process_exit.h"

#include <cerrno>
#include <cstring>

#include "sim/current_machine.h"
#include "sim/machine.h"

namespace host {

int FinishProcess(const char* program, int exit_code, std::FILE* output) {
  bool incomplete = false;
  if (sim::Machine* machine = sim::PeekCurrentMachine()) {
    // Anything still unsaved is saved now; failures of earlier saves (when
    // the driver's last handle closed) count as well.
    machine->FlushNvm();
    incomplete = machine->save_failures() > 0;
  }
  // An earlier write may have failed already (the error indicator stays set)
  // or the last buffered bytes may fail now.
  bool write_error = std::ferror(output) != 0;
  int reason = 0;
  errno = 0;
  if (std::fflush(output) != 0) {
    write_error = true;
    reason = errno;
  }
  errno = 0;
  if (std::fclose(output) != 0) {
    if (!write_error) reason = errno;
    write_error = true;
  }
  if (write_error) {
    if (reason != 0) std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(reason));
    else std::fprintf(stderr, "%s: write error\n", program);
    incomplete = true;
  }
  return exit_code == 0 && incomplete ? kExitRunIncomplete : exit_code;
}

}  // namespace host
