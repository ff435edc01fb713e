/*
 * Writes a description into a fresh directory, loads it and makes the machine current; machine_
 * only points at the object handed to SetCurrentMachine, and the destructor withdraws it before
 * deleting the directory.
 */
#include "sim/temp_machine.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/current_machine.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"

namespace sim {

std::filesystem::path MakeTempDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) std::abort();
  return std::filesystem::path(buffer.data());
}

TempMachine::TempMachine(const nlohmann::json& description) : directory_(MakeTempDirectory("torq-machine-")) {
  std::string error;
  if (!WriteDescription(directory_, description, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  Reload();
}

Machine& TempMachine::Reload() {
  // The old machine goes before the directory is loaded again; a different current machine is not
  // withdrawn here.
  if (machine_ != nullptr && PeekCurrentMachine() == machine_) SetCurrentMachine(nullptr);
  std::string error;
  auto machine = LoadMachine(directory_, &error);
  if (!machine) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  // Taken before the move below empties the owning pointer.
  machine_ = machine.get();
  SetCurrentMachine(std::move(machine));
  return *machine_;
}

TempMachine::~TempMachine() {
  if (PeekCurrentMachine() == machine_) SetCurrentMachine(nullptr);
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(directory_, ec);
}

}  // namespace sim
