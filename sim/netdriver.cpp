/*
 * Turns the network driver part of a machine description into per-machine state and lets callers
 * look adapters up by function name or device path. ParseNetworkDrivers resets the state kept
 * under the machine's serial, checks each entry against the machine's PCI functions, adds registry
 * values and then appends the adapter. FindByPath later accepts the symbolic link built during
 * that registry step, so the PCI functions have to exist before parsing and parsing has to come
 * before lookups.
 */
#include "sim/netdriver.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "sim/description.h"
#include "sim/devicetree.h"
#include "sim/host_state.h"
#include "sim/machine.h"

namespace sim {
namespace {

// Guards the map itself, not the states in it: NetworkDrivers releases it before the caller uses
// the reference.
std::mutex g_netdriver_mutex;
std::map<std::uint64_t, NetworkDriverState> g_states;  // machine serial -> state


// Every key of the object is read as a required number, so a listed step must carry a value. The
// upper limit is the largest 32-bit number, which keeps the narrowing cast from losing bits.
std::map<std::string, std::uint32_t> ParseFaults(const nlohmann::json& object, const std::string& path,
                                                 std::initializer_list<const char*> allowed) {
  Fields f(object, path);
  f.Allow(allowed);
  std::map<std::string, std::uint32_t> out;
  for (auto it = object.begin(); it != object.end(); ++it)
    out[it.key()] = static_cast<std::uint32_t>(f.RequiredUnsigned(it.key().c_str(), 0xFFFFFFFFu));
  return out;
}

constexpr const char* kNetClass = "{4d36e972-e325-11ce-bfc1-08002be10318}";
constexpr const char* kNetInterfaceClass = "{ad498944-762f-11d0-8dcb-00c04fc3358c}";

// Key and value names are lower-cased for storage, while registry_names keeps the name as spelled
// here. The data is the text's bytes plus one terminating zero, so "Ab" is stored as three bytes.
void AddText(Machine& machine, const std::string& key, const std::string& name, const std::string& text) {
  RegistryKey& k = machine.host.registry[Lower(key)];
  const std::string lower = Lower(name);
  if (k.count(lower) != 0) return;  // the description's value stands
  RegistryValue v;
  v.type = RegistryValue::kString;
  v.data.assign(text.begin(), text.end());
  v.data.push_back(0);
  k[lower] = std::move(v);
  machine.registry_names[RegistryNameKey(key, name)] = name;
}

// The registry entries Windows keeps for a network adapter; number names its driver key.
void AddRegistryEntries(Machine& machine, PciFunction& f, NetworkAdapterDriver& a, std::size_t number) {
  const std::string instance = InstanceIdOf(f, f.os ? f.os->instance_suffix : std::string());
  char driver[64];
  // The index is padded to four digits: entry 3 gives the class GUID followed by "\0003". The GUID
  // takes 38 characters, so even a 20-digit index fits the 64-byte buffer.
  std::snprintf(driver, sizeof driver, "%s\\%04zu", kNetClass, number);
  const std::string enum_key = "HKLM\\System\\CurrentControlSet\\Enum\\" + instance;
  AddText(machine, enum_key, "Driver", driver);
  if (!a.friendly_name.empty()) AddText(machine, enum_key, "FriendlyName", a.friendly_name);
  const std::string driver_key = std::string("HKLM\\System\\CurrentControlSet\\Control\\Class\\") + driver;
  AddText(machine, driver_key, "NetCfgInstanceId", a.interface_guid);
  if (!a.description.empty()) AddText(machine, driver_key, "DriverDesc", a.description);
  // "VEN_...\suffix" -> "VEN_...#suffix"
  std::string modified = instance.substr(4);
  // A backslash separates registry key levels, so leaving it in would split the link key below
  // into one level too many.
  const std::size_t slash = modified.find('\\');
  if (slash != std::string::npos) modified[slash] = '#';
  // The key name is the device path with its leading "\\?\" written as "##?#"; the interface GUID
  // follows as a subkey that starts with "#".
  const std::string link_key = std::string("HKLM\\System\\CurrentControlSet\\Control\\DeviceClasses\\") +
                               kNetInterfaceClass + "\\##?#PCI#" + modified + "#" + kNetInterfaceClass + "\\#" +
                               a.interface_guid;
  // Kept in the adapter as well as in the registry, because FindByPath compares opened paths with
  // this field.
  a.symbolic_link = "\\\\?\\PCI#" + modified + "#" + kNetInterfaceClass + "\\" + a.interface_guid;
  AddText(machine, link_key, "SymbolicLink", a.symbolic_link);
  if (!a.connection_name.empty()) {
    const std::string connection_key = std::string("HKLM\\System\\CurrentControlSet\\Control\\Network\\") +
                                       "{4D36E972-E325-11CE-BFC1-08002BE10318}\\" + a.interface_guid + "\\Connection";
    // The key is also named with a trailing backslash, as the SDK asks for it.
    AddText(machine, connection_key, "Name", a.connection_name);
    AddText(machine, connection_key + "\\", "Name", a.connection_name);
  }
}

}  // namespace

// Zero means no fault, so a step listed with 0 behaves like one not listed. Using find keeps the
// lookup from inserting entries.
std::uint32_t NetworkAdapterDriver::Fault(const std::string& step) const {
  auto it = faults.find(step);
  return it == faults.end() ? 0 : it->second;
}

std::uint32_t NetworkDriverState::WmiFault(const std::string& step) const {
  auto it = wmi_faults.find(step);
  return it == wmi_faults.end() ? 0 : it->second;
}

// The match is case-sensitive, unlike FindByPath. The pointer refers into the adapters vector, so
// adding an adapter can invalidate it.
NetworkAdapterDriver* NetworkDriverState::FindByFunction(const std::string& function) {
  for (auto& a : adapters)
    if (a.function == function) return &a;
  return nullptr;
}

// The first match in list order wins, and kind is written only when an adapter is found.
NetworkAdapterDriver* NetworkDriverState::FindByPath(const std::string& path, NetDeviceKind* kind) {
  const std::string wanted = Lower(path);
  for (auto& a : adapters) {
    // Without the empty check, an adapter with no GUID would match the bare prefix "\\.\".
    if (!a.interface_guid.empty() && wanted == Lower("\\\\.\\" + a.interface_guid)) {
      *kind = NetDeviceKind::kInterface;
      return &a;
    }
    if (wanted == Lower(NetOsDevicePath(a.function)) ||
        (!a.symbolic_link.empty() && wanted == Lower(a.symbolic_link))) {
      *kind = NetDeviceKind::kOsDevice;
      return &a;
    }
    if (!a.control_name.empty() && wanted == Lower("\\\\.\\" + a.control_name)) {
      *kind = NetDeviceKind::kControl;
      return &a;
    }
  }
  return nullptr;
}

std::string NetOsDevicePath(const std::string& function_name) {
  // The kernel driver answers "\Device\<function name>".
  const std::string answer = "\\Device\\" + function_name;
  // Dropping "\D" and prefixing two backslashes turns "\Device\generic0" into "\\evice\generic0".
  return "\\\\" + answer.substr(2);
}

// The first call for a serial creates an empty state. Map nodes do not move, so the reference
// stays valid when other machines are added.
NetworkDriverState& NetworkDrivers(Machine& machine) {
  std::lock_guard lock(g_netdriver_mutex);
  return g_states[machine.serial];
}

void ParseNetworkDrivers(const nlohmann::json* drivers, const nlohmann::json* faults, Machine& machine) {
  NetworkDriverState& state = NetworkDrivers(machine);
  // Parsing again starts afresh: adapters, faults, recorded calls and the security flag are all
  // dropped.
  state = NetworkDriverState{};
  if (faults != nullptr) {
    state.wmi_faults = ParseFaults(*faults, "network_driver_faults",
                                   {"co_initialize", "security", "locator", "connect", "proxy_blanket",
                                    "get_class", "get_method", "spawn", "value", "put", "stop", "start"});
  }
  // Placed after the management faults are read, so those apply even to a description without
  // adapters.
  if (drivers == nullptr) return;
  if (!drivers->is_array()) throw DescriptionError("network_drivers", "expected a list");
  for (std::size_t i = 0; i < drivers->size(); ++i) {
    const std::string path = "network_drivers[" + std::to_string(i) + "]";
    Fields d((*drivers)[i], path);
    d.Allow({"function", "interface_guid", "description", "friendly_name", "control_name", "connection_name",
             "running", "link_up", "registry", "faults"});
    NetworkAdapterDriver a;
    a.function = d.Text("function", "");
    PciFunction* f = nullptr;
    for (const auto& candidate : machine.functions)
      if (candidate->name == a.function) f = candidate.get();
    if (f == nullptr) throw DescriptionError(d.PathOf("function"), "no PCI function of this name");
    // Lookups by function return a single adapter, so a second entry for the same function could
    // not be reached that way.
    if (state.FindByFunction(a.function) != nullptr)
      throw DescriptionError(d.PathOf("function"), "this function has a network driver already");
    a.location_word = f->LocationWord();
    a.interface_guid = d.Text("interface_guid", "");
    a.description = d.Text("description", "");
    a.friendly_name = d.Text("friendly_name", "");
    a.control_name = d.Text("control_name", "");
    a.connection_name = d.Text("connection_name", "");
    a.running = d.Boolean("running", true);
    a.link_up = d.Boolean("link_up", true);
    if (d.Has("faults")) {
      const nlohmann::json& list = d.Raw("faults");
      a.faults = ParseFaults(list, d.PathOf("faults"),
                             {"open_interface", "open_device", "open_control", "stop", "start", "name_query",
                              "link_query", "control_stop", "control_start", "control_link_query"});
    }
    // A function driven by the network driver exposes the network-adapter interface.
    if (!f->os) f->os = std::make_shared<OsDeviceOptions>();
    f->os->network = true;
    // Without a GUID or with registry off, symbolic_link stays empty and the OS device opens only
    // through its NetOsDevicePath name. The list index i becomes the driver key number.
    if (d.Boolean("registry", true) && !a.interface_guid.empty()) AddRegistryEntries(machine, *f, a, i);
    // Appended last, once the registry step has filled symbolic_link; an entry that throws earlier
    // is not added, though those before it remain.
    state.adapters.push_back(std::move(a));
  }
}

}  // namespace sim
