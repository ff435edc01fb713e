// The simulated Windows host: version, rights, registry, driver files,
// services and the faults to inject into them.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct WindowsVersion {
  std::uint32_t major = 10;
  std::uint32_t minor = 0;
  std::uint32_t build = 19045;
  std::uint32_t platform = 2;
  std::uint16_t architecture = 9;
};

struct RegistryValue {
  // Value types as the registry numbers them.
  static constexpr std::uint32_t kString = 1;
  static constexpr std::uint32_t kBinary = 3;
  static constexpr std::uint32_t kDword = 4;
  static constexpr std::uint32_t kMultiString = 7;
  std::uint32_t type = kDword;
  std::vector<std::uint8_t> data;
};

// Keys are full paths such as "HKLM\Software\Vemra\SDK"; key paths and value
// names compare without regard to case (stored lower-cased).
using RegistryKey = std::map<std::string, RegistryValue>;

struct DriverFile {
  bool has_version_info = true;
  std::uint16_t version[4] = {1, 3, 2, 18};
};

struct Service {
  std::string name;
  std::string display_name;
  std::string image_path;
  std::uint32_t type = 1;        // kernel driver
  std::uint32_t start_type = 3;  // demand start
  std::uint32_t error_control = 1;
  bool running = false;
  // Error the next start returns (a stale entry that cannot start); cleared
  // when the service is deleted.
  std::uint32_t start_error = 0;
  // Handles that other processes hold on the service's control device.
  std::uint32_t other_handles = 0;
};

struct HostFaults {
  bool version_query_fails = false;
  std::uint32_t create_service_error = 0;     // every create fails with it
  std::uint32_t open_device_error = 0;        // the device open fails with it
  std::uint32_t processor_info_error = 0;     // logical-processor query fails
  bool thread_creation_fails = false;
};

struct HostState {
  WindowsVersion windows;
  bool administrator = true;
  bool thread_token = false;  // whether the main thread has its own token
  std::string system_folder = "C:\\Windows\\system32";
  std::string computer_name = "TORQSIM";
  std::uint32_t process_id = 4242;
  std::uint32_t cores = 4;
  std::uint32_t threads_per_core = 2;
  std::uint64_t physical_memory = 17179869184ull;
  std::map<std::string, RegistryKey> registry;          // lower-cased key path
  std::map<std::string, DriverFile> driver_files;       // lower-cased full path
  std::map<std::string, Service> services;              // lower-cased name
  HostFaults faults;
  // What happened during the run.
  bool reboot_requested = false;
  std::vector<std::string> service_calls;
  std::vector<std::string> shell_commands;
};

std::string Lower(std::string text);

}  // namespace sim
