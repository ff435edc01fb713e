// Machine directories: machine.json plus the NVM image files beside it.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sim {

class Machine;

inline constexpr const char* kMachineFileName = "machine.json";
inline constexpr const char* kMachineVariable = "TORQ_SIM_MACHINE";

// What a machine is loaded for. kRun: a program runs on it (the folder
// locked against other runs for the machine's life, device models attached,
// NVM changes written to the image files as the devices make them,
// temporary files that stopped saves left behind removed). kDescribe: only
// to tell what it holds; nothing in the folder is written or removed.
enum class LoadPurpose { kRun, kDescribe };

// Loads the machine of a directory. On failure returns null and one line
// naming the file and the field or the reason (a missing or unreadable
// machine.json, one that is not a regular file or not JSON, an NVM image
// that cannot be used, overlapping BAR windows, ...). Never throws.
std::unique_ptr<Machine> LoadMachine(const std::filesystem::path& directory, std::string* error,
                                     LoadPurpose purpose = LoadPurpose::kRun);
// Takes the machine folder's lock (flock on the folder), waiting while
// another process holds it; the lock lasts as long as the result. Machines
// of this process on the same folder share one lock. Null with the reason
// when the folder cannot be opened.
std::shared_ptr<void> LockMachineFolder(const std::filesystem::path& directory, std::string* error);
// The JSON of a description's text; false with one line naming file.
bool ParseDescriptionText(std::string_view text, const std::string& file, nlohmann::json* description,
                          std::string* error);
// Builds a machine from a description already read; directory is where its
// NVM images live; file names the description in messages. BARs without a
// base are placed in free space below 4 GB; overlapping BAR windows are
// refused with a message naming both functions.
std::unique_ptr<Machine> BuildMachine(const nlohmann::json& description,
                                      const std::filesystem::path& directory,
                                      const std::string& file, std::string* error,
                                      LoadPurpose purpose = LoadPurpose::kRun);

// The base description tests start from: an administrator's 64-bit
// Windows 10 with the driver file in place and one generic PCI function.
nlohmann::json DefaultDescription();
// The built-in description of the default machine: the base description and
// one 40G adapter (bus 24) whose factory NVM image carries signed modules.
// The adapter's BARs have no bases (the loader places them), so a copy of
// its entry with another bus, MAC and image file is a second adapter.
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
