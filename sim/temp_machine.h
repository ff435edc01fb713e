// A machine in a temporary directory, made current for as long as it lives.
// Tests start from DefaultDescription(), change what they need and build it.
#pragma once
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {

class Machine;

class TempMachine {
 public:
  // Writes the description into a fresh temporary directory and loads it.
  // A description that does not load aborts with its message.
  explicit TempMachine(const nlohmann::json& description);
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  Machine& machine() { return *machine_; }
  const std::filesystem::path& directory() const { return directory_; }
  // Unloads and loads the directory again (NVM images written back first).
  Machine& Reload();

 private:
  std::filesystem::path directory_;
  Machine* machine_ = nullptr;
};

std::filesystem::path MakeTempDirectory(const std::string& prefix);

}  // namespace sim
