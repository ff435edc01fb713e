// The machine this process runs on. The first use loads the directory named
// by TORQ_SIM_MACHINE, or the default machine (created on first use). A
// description that cannot be loaded ends the process with one message: no
// run proceeds on a malformed machine.
#pragma once
#include <memory>

namespace sim {

class Machine;

Machine& CurrentMachine();
// Tests: runs the process on this machine from now on (null unloads it, and
// the next use loads again).
void SetCurrentMachine(std::unique_ptr<Machine> machine);
// The current machine, or null when none is loaded (loads nothing).
Machine* PeekCurrentMachine();

}  // namespace sim
