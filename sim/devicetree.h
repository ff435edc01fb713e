// The operating system's view of the simulated PCI functions: one device-tree
// node per function with its instance id ("PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssnnnn&REV_rr\suffix"),
// LocationInformation text ("PCI bus B, device D, function F"), status and
// problem code, and the registry entries Plug and Play leaves for it (device
// key with CompatibleIDs, AllocConfig, BootConfig, the resource map's raw and
// translated lists), all generated from the machine description. Faults to
// inject are per function options.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

class Machine;
struct PciFunction;

// The description's "os" object of a function.
struct OsDeviceOptions {
  bool listed = true;                        // false: no device-tree node at all
  bool location_information = true;          // false: the property is missing
  std::optional<std::string> location_text;  // replaces the generated text
  std::string instance_suffix;               // empty: generated from the location
  bool compatible_ids = true;
  bool alloc_config = true;
  bool boot_config = true;
  bool resource_map = true;
  bool translated = true;                    // false: the ".Translated" value is missing
  bool translated_differs = false;           // translated memory bases differ from raw
  std::uint32_t problem_code = 0;            // non-zero: the node reports this problem
  bool network = false;                      // exposes the network-adapter interface
};

struct OsDevice {
  std::string instance_id;                   // with the "PCI\" enumerator prefix
  std::uint32_t location_word = 0;           // the function it describes
  std::optional<std::string> location_information;
  std::uint32_t problem_code = 0;
  bool network = false;
};

// Registry value names are kept lower-cased; the names as written are here
// (key path and value name lower-cased, joined by '\').
std::string RegistryNameKey(const std::string& key_path, const std::string& value_name);

std::string InstanceIdOf(const PciFunction& function, const std::string& suffix);
std::string LocationTextOf(const PciFunction& function);
// The function's resource list (count of full descriptors, each with its
// partial descriptors of 20 bytes): memory and I/O BARs and the interrupt.
std::vector<std::uint8_t> ResourceListOf(const PciFunction& function, bool translated);

OsDeviceOptions ParseOsDeviceOptions(const nlohmann::json& object, const std::string& path);
// Builds the device tree and the registry entries of every function.
void GenerateOsDevices(Machine& machine);

}  // namespace sim
