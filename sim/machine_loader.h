// Machine directories: machine.json plus the NVM image files beside it.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {

class Machine;

inline constexpr const char* kMachineFileName = "machine.json";
inline constexpr const char* kMachineVariable = "TORQ_SIM_MACHINE";

// Loads the machine of a directory. On failure returns null and one message
// naming the file and the field.
std::unique_ptr<Machine> LoadMachine(const std::filesystem::path& directory, std::string* error);
// Builds a machine from a description already read; directory is where its
// NVM images live; file names the description in messages.
std::unique_ptr<Machine> BuildMachine(const nlohmann::json& description,
                                      const std::filesystem::path& directory,
                                      const std::string& file, std::string* error);

// The base description tests start from: an administrator's 64-bit
// Windows 10 with the driver file in place and one generic PCI function.
nlohmann::json DefaultDescription();
// The built-in description of the default machine: the base description and
// one 40G adapter (bus 24) whose factory NVM image carries signed modules.
nlohmann::json DefaultMachineDescription();

// Writes machine.json (through a temporary file and a rename).
bool WriteDescription(const std::filesystem::path& directory, const nlohmann::json& description,
                      std::string* error);

// $XDG_STATE_HOME/torq/default-machine, else ~/.local/state/torq/default-machine.
std::filesystem::path DefaultMachineDirectory();
// Creates the default machine there when it has no machine.json yet.
bool EnsureDefaultMachine(const std::filesystem::path& directory, std::string* error);
// Rewrites the built-in description and removes the NVM images.
bool ResetDefaultMachine(const std::filesystem::path& directory, std::string* error);

}  // namespace sim
