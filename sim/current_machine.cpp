#include "sim/current_machine.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/printable.h"

namespace sim {
namespace {

// The loaded machine, read without the lock on every access.
std::atomic<Machine*> g_loaded{nullptr};
// Destroyed after g_machine at exit: the machine stays current while it is
// destroyed (it saves its images then), and nothing reaches it afterwards.
struct ForgetAtExit {
  ~ForgetAtExit() { g_loaded.store(nullptr, std::memory_order_release); }
} g_forget_at_exit;
std::mutex g_mutex;
std::unique_ptr<Machine> g_machine;

[[noreturn]] void Refuse(const std::string& message) {
  std::fprintf(stderr, "torq: %s\n", Printable(message).c_str());
  std::fflush(stderr);
  std::exit(3);
}

}  // namespace

Machine& CurrentMachine() {
  if (Machine* m = g_loaded.load(std::memory_order_acquire)) return *m;
  std::lock_guard lock(g_mutex);
  if (!g_machine) {
    std::string error;
    std::filesystem::path directory;
    const char* named = std::getenv(kMachineVariable);
    if (named != nullptr && named[0] != '\0') {
      directory = named;
    } else {
      directory = DefaultMachineDirectory();
      if (!EnsureDefaultMachine(directory, &error)) Refuse("cannot create the default machine: " + error);
    }
    g_machine = LoadMachine(directory, &error);
    if (!g_machine) Refuse(error);
    g_loaded.store(g_machine.get(), std::memory_order_release);
  }
  return *g_machine;
}

Machine* PeekCurrentMachine() { return g_loaded.load(std::memory_order_acquire); }

void SetCurrentMachine(std::unique_ptr<Machine> machine) {
  std::unique_ptr<Machine> old;
  {
    std::lock_guard lock(g_mutex);
    old = std::move(g_machine);
    g_machine = std::move(machine);
    g_loaded.store(g_machine.get(), std::memory_order_release);
  }
}

}  // namespace sim
