// The operating system's network driver of the simulated machine: one entry
// per adapter it drives, with the devices it publishes, its private stop,
// start, name and link requests, and the stop and start methods of its
// management interface. Every call is recorded in order; every step can be
// made to fail.
//
// machine.json, section "network_drivers" (a list):
//   {"function": "generic0",             PCI function name (required)
//    "interface_guid": "{...}",          the adapter's network interface GUID
//    "description": "...", "friendly_name": "...",
//    "control_name": "...",              answered by the name request; "" none
//    "connection_name": "...",           the network connection's name
//    "running": true, "link_up": true,
//    "registry": true,                   false: no registry entries generated
//    "faults": {"<step>": error, ...}}
// The function then exposes the network-adapter interface, and (unless the
// description sets them) its registry holds what Windows keeps for a network
// adapter: the device key's Driver and FriendlyName values, the driver key's
// NetCfgInstanceId and DriverDesc, the interface's SymbolicLink (a path that
// opens the adapter's OS device) and the connection's Name.
// Steps (Windows error numbers): open_interface, open_device, open_control;
// stop, start, name_query, link_query (the private request on the first
// device); control_stop, control_start, control_link_query (on the answered
// device).
// The management interface is one for the machine; its faults go in
// "network_driver_faults" (result codes): co_initialize, security, locator,
// connect, proxy_blanket, get_class, get_method, spawn, value, put, stop, start.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

class Machine;

// Request numbers of the network driver.
inline constexpr std::uint32_t kNetRequestStop = 0xFF0201F6;
inline constexpr std::uint32_t kNetRequestStart = 0xFF0201F5;
inline constexpr std::uint32_t kNetRequestControlName = 0xFF0201A9;
inline constexpr std::uint32_t kNetRequestMediaConnectStatus = 0x00010114;

// Management-interface names of the stop and start methods.
inline constexpr const char* kWmiStopClass = "VmraLan_AdapterStop";
inline constexpr const char* kWmiStopMethod = "WmiAdapterStop";
inline constexpr const char* kWmiStartClass = "VmraLan_AdapterStart";
inline constexpr const char* kWmiStartMethod = "WmiAdapterStart";

struct NetworkAdapterDriver {
  std::string function;        // PCI function name
  std::uint32_t location_word = 0;
  std::string interface_guid;
  std::string description;
  std::string friendly_name;
  std::string control_name;
  std::string connection_name;
  std::string symbolic_link;   // the interface's symbolic link (opens the OS device)
  bool running = true;
  bool link_up = true;
  std::map<std::string, std::uint32_t> faults;

  // The management-interface instance name: the friendly name, else the description.
  std::string InstanceName() const { return friendly_name.empty() ? description : friendly_name; }
  std::uint32_t Fault(const std::string& step) const;
};

// Which device of an adapter a path opened.
enum class NetDeviceKind { kInterface, kOsDevice, kControl };

struct NetworkDriverState {
  std::vector<NetworkAdapterDriver> adapters;
  std::map<std::string, std::uint32_t> wmi_faults;
  bool security_initialised = false;  // the process's COM security is set
  // Every call in order: "<step> <function>" or "<step>", with " failed"
  // appended when the step failed.
  std::vector<std::string> calls;

  NetworkAdapterDriver* FindByFunction(const std::string& function);
  // The adapter and device a path names (case-insensitive); null when none.
  NetworkAdapterDriver* FindByPath(const std::string& path, NetDeviceKind* kind);
  std::uint32_t WmiFault(const std::string& step) const;
  void Record(const std::string& call, bool failed) { calls.push_back(failed ? call + " failed" : call); }
};

// The openable path of the OS device name that the kernel driver answers for a
// function: its first two characters become two backslashes.
std::string NetOsDevicePath(const std::string& function_name);

// The network-driver state of a machine (empty until described or added).
NetworkDriverState& NetworkDrivers(Machine& machine);

// Reads the "network_drivers" list and the "network_driver_faults" object of a
// description into the machine (functions must exist already). Throws
// DescriptionError naming the field.
void ParseNetworkDrivers(const nlohmann::json* drivers, const nlohmann::json* faults, Machine& machine);

}  // namespace sim
