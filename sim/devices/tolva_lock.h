// The lock of a simulated 1G function: the controller or one of its virtual
// functions. While it holds its lock a model reaches into the machine (DMA,
// the functions SR-IOV adds and removes) and into other models (the cable to
// another port, a virtual function's way to its physical function), and the
// machine reaches every model while it holds its own lock. So every entry
// takes the machine's lock first, once the function is on a machine, and
// then the model's: one order for all, machine before model, and no thread
// holds a model while it waits for the machine.
#pragma once
#include <mutex>

namespace sim {

class Machine;

class TolvaModelLock {
 public:
  TolvaModelLock(Machine* machine, std::recursive_mutex& own);
  ~TolvaModelLock();
  TolvaModelLock(const TolvaModelLock&) = delete;
  TolvaModelLock& operator=(const TolvaModelLock&) = delete;

 private:
  Machine* machine_;
  std::recursive_mutex& own_;
};

}  // namespace sim
