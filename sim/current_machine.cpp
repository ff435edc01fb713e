#include "sim/current_machine.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "sim/machine.h"
#include "sim/machine_loader.h"

namespace sim {
namespace {

std::mutex g_mutex;
std::unique_ptr<Machine> g_machine;

[[noreturn]] void Refuse(const std::string& message) {
  std::fprintf(stderr, "torq: %s\n", message.c_str());
  std::fflush(stderr);
  std::exit(3);
}

}  // namespace

Machine& CurrentMachine() {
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
  }
  return *g_machine;
}

Machine* PeekCurrentMachine() {
  std::lock_guard lock(g_mutex);
  return g_machine.get();
}

void SetCurrentMachine(std::unique_ptr<Machine> machine) {
  std::unique_ptr<Machine> old;
  {
    std::lock_guard lock(g_mutex);
    old = std::move(g_machine);
    g_machine = std::move(machine);
  }
}

}  // namespace sim
