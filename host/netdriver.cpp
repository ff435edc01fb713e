/*
 * Plays a network driver and a management interface on top of the current simulated machine's
 * driver state. An adapter can be stopped or started in two ways: by a request on a device handle,
 * or by a chain of management objects running from locator through services, class, signature and
 * instance to the method call. Both ways end in the same running flag of the adapter, after
 * planted faults have been asked for and the call has been recorded. The last part finds a
 * device's driver key and friendly name through its enumeration key in the registry.
 */
#include "host/netdriver.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "host/errors.h"
#include "sim/current_machine.h"
#include "sim/machine.h"
#include "sim/netdriver.h"

namespace host {

namespace {

constexpr std::uint32_t kErrorInvalidFunction = 1;

// What a handle stands for. It keeps the adapter's function rather than a pointer, so every
// request looks the adapter up again, and the machine's serial, so a handle opened on one machine
// is refused while another is current.
struct OpenDevice {
  std::uint64_t serial;
  std::string function;
  sim::NetDeviceKind kind;
};

// Guards the handle table and the next handle value; the adapter state itself is not covered by
// it.
std::mutex g_netdriver_mutex;
std::map<std::uintptr_t, OpenDevice> g_netdriver_devices;
// Handles count up in steps of 4 (0x10000, 0x10004, ...) and a closed one is not handed out again,
// so a stale handle is not mistaken for a newer device.
std::uintptr_t g_netdriver_next_handle = 0x10000;

// COM on this thread: the model it was initialised in and how often.
struct ComThreadState {
  std::uint32_t model = 0;
  std::uint32_t count = 0;
};
// Being per thread, initialisation on one thread does not satisfy the checks made on another.
thread_local ComThreadState t_com;

// Gives the hyphenated name used in the record; the fault lookup uses separate names with
// underscores.
const char* KindStep(sim::NetDeviceKind kind) {
  switch (kind) {
    case sim::NetDeviceKind::kInterface: return "open-interface";
    case sim::NetDeviceKind::kOsDevice: return "open-device";
    default: return "open-control";
  }
}

sim::NetworkDriverState& State() { return sim::NetworkDrivers(sim::CurrentMachine()); }

// A management step: the machine-wide fault of the step, recorded.
std::uint32_t WmiStep(const char* step, const std::string& call) {
  sim::NetworkDriverState& state = State();
  // Zero means no fault. Any other value goes back unchanged as the result of the calling
  // function, so a planted fault must be a result code that the caller understands.
  const std::uint32_t fault = state.WmiFault(step);
  state.Record(call, fault != 0);
  return fault;
}

}  // namespace

Handle OpenNetworkDevice(const char* path, std::uint32_t /*access*/, std::uint32_t /*share*/,
                         std::uint32_t /*disposition*/, std::uint32_t /*attributes*/) {
  sim::Machine& m = sim::CurrentMachine();
  sim::NetworkDriverState& state = sim::NetworkDrivers(m);
  sim::NetDeviceKind kind{};
  // A null path takes the same route as an unknown one: recorded as a failed open, then file not
  // found.
  sim::NetworkAdapterDriver* adapter = path != nullptr ? state.FindByPath(path, &kind) : nullptr;
  if (adapter == nullptr) {
    state.Record(std::string("open ") + (path ? path : "(null)"), true);
    SetLastError(kErrorFileNotFound);
    return kInvalidHandle;
  }
  const char* step = kind == sim::NetDeviceKind::kInterface ? "open_interface"
                     : kind == sim::NetDeviceKind::kOsDevice ? "open_device"
                                                              : "open_control";
  // This fault belongs to the one adapter, unlike the machine-wide faults of the management steps.
  // It is asked for before a handle is made, so a failed open leaves nothing to close.
  const std::uint32_t fault = adapter->Fault(step);
  state.Record(std::string(KindStep(kind)) + " " + adapter->function, fault != 0);
  if (fault != 0) {
    SetLastError(fault);
    return kInvalidHandle;
  }
  std::lock_guard lock(g_netdriver_mutex);
  const std::uintptr_t h = g_netdriver_next_handle;
  g_netdriver_next_handle += 4;
  g_netdriver_devices[h] = OpenDevice{m.serial, adapter->function, kind};
  return reinterpret_cast<Handle>(h);
}

// Serves both device types with one sequence: handle, request code and input length, request id,
// planted fault, output size, then the effect. The adapter changes only after all checks have
// passed, so a refused stop or start leaves it as it was.
bool NetworkDeviceIoControl(Handle device, std::uint32_t code, void* input, std::uint32_t input_length,
                            void* output, std::uint32_t output_length, std::uint32_t* bytes_returned) {
  sim::Machine& m = sim::CurrentMachine();
  // A copy of the table entry, so the lock can be dropped before the adapter is handled and a
  // concurrent close cannot pull the entry away.
  OpenDevice open;
  {
    std::lock_guard lock(g_netdriver_mutex);
    auto it = g_netdriver_devices.find(reinterpret_cast<std::uintptr_t>(device));
    if (it == g_netdriver_devices.end() || it->second.serial != m.serial) {
      SetLastError(kErrorInvalidHandle);
      return false;
    }
    open = it->second;
  }
  // Cleared once the handle is accepted, so the later failures report 0 bytes; a bad handle leaves
  // the caller's value alone.
  if (bytes_returned != nullptr) *bytes_returned = 0;
  sim::NetworkDriverState& state = sim::NetworkDrivers(m);
  sim::NetworkAdapterDriver* adapter = state.FindByFunction(open.function);
  if (adapter == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const bool control = open.kind == sim::NetDeviceKind::kControl;
  const std::uint32_t expected_code = control ? kNetworkDriverPrivateRequest : kNetworkStatisticsQuery;
  // A control request is a 20-byte record with the request id at offset 0 and 8 answer bytes at
  // offset 12 (12 + 8 = 20). The other devices take just the 4-byte id.
  const std::uint32_t minimum_input = control ? 20 : 4;
  if (code != expected_code || input == nullptr || input_length < minimum_input) {
    state.Record("request " + adapter->function, true);
    SetLastError(kErrorInvalidFunction);
    return false;
  }
  std::uint32_t request = 0;
  // Copied bytewise, since the caller's buffer need not be aligned for a 32-bit read.
  std::memcpy(&request, input, 4);
  std::string step;
  switch (request) {
    case sim::kNetRequestStop: step = "stop"; break;
    case sim::kNetRequestStart: step = "start"; break;
    case sim::kNetRequestMediaConnectStatus: step = "link_query"; break;
    // The control name can be asked for only outside the control device; there the empty step
    // leads to the refusal below, as an unknown id does.
    case sim::kNetRequestControlName: step = control ? "" : "name_query"; break;
    default: break;
  }
  if (step.empty()) {
    char text[32];
    std::snprintf(text, sizeof text, "request 0x%08X ", request);
    state.Record(text + adapter->function, true);
    SetLastError(kErrorInvalidFunction);
    return false;
  }
  // The step is the fault's key and the call is the recorded text: a stop through the control
  // device looks up "control_stop" and records "control-stop" followed by the function.
  if (control) step = "control_" + step;
  std::string call = step;
  for (char& c : call)
    if (c == '_') c = '-';
  call += " " + adapter->function;

  // Where the answer goes: the output buffer, or offset 12 of the request record.
  std::uint8_t* answer = control ? static_cast<std::uint8_t*>(output) + 12 : static_cast<std::uint8_t*>(output);
  // An output shorter than the full record counts as no room at all, so the size check below
  // refuses it: 19 bytes give 0, 20 give 8.
  const std::uint32_t answer_size = control ? (output_length >= 20 ? 8 : 0) : output_length;
  std::uint32_t fault = adapter->Fault(step);
  // A planted fault wins over a short buffer, because the size is looked at only while fault is
  // still 0.
  if (fault == 0 && (output == nullptr || answer_size < 4)) fault = kErrorInsufficientBuffer;
  std::string name;
  if (fault == 0 && request == sim::kNetRequestControlName) {
    // The room needed includes the terminator: a name of 5 characters needs 6 bytes. An adapter
    // without a control name refuses the request.
    name = adapter->control_name;
    if (name.empty()) fault = kErrorInvalidFunction;
    else if (name.size() + 1 > answer_size) fault = kErrorInsufficientBuffer;
  }
  // Recorded only now, so that a refusal for size or for a missing name also shows as failed.
  state.Record(call, fault != 0);
  if (fault != 0) {
    SetLastError(fault);
    return false;
  }
  // Stop and start answer with these zeros alone. At most 8 bytes are cleared; the remainder of a
  // longer output keeps its content.
  std::memset(answer, 0, answer_size < 8 ? answer_size : 8);
  switch (request) {
    case sim::kNetRequestStop: adapter->running = false; break;
    case sim::kNetRequestStart: adapter->running = true; break;
    case sim::kNetRequestMediaConnectStatus: {
      // The status is inverted against the flag: 0 means connected, 1 disconnected.
      const std::uint32_t status = adapter->link_up ? 0 : 1;
      std::memcpy(answer, &status, 4);
      break;
    }
    default:
      std::memcpy(answer, name.c_str(), name.size() + 1);
      break;
  }
  // Outside the control device the count is the whole output length, not the bytes written: a link
  // query with a 64-byte buffer reports 64.
  if (bytes_returned != nullptr) *bytes_returned = control ? 20 : answer_size;
  return true;
}

// The serial is not compared here, so a handle from an earlier machine can still be closed. A
// second close finds no entry and fails.
bool CloseNetworkDevice(Handle device) {
  std::lock_guard lock(g_netdriver_mutex);
  if (g_netdriver_devices.erase(reinterpret_cast<std::uintptr_t>(device)) == 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The management interface.

struct WmiObject {
  // Each call checks the kind of the object it is given, which enforces the order of the chain.
  // Class and method names are copied from object to object, with no pointers back, so an earlier
  // object may be released as soon as the next exists.
  enum class Kind { kLocator, kServices, kClass, kSignature, kInstance, kOutput } kind;
  std::string class_name;
  std::string method;
  std::map<std::string, std::string> properties;
};

// The first call on a thread fixes the model and returns kResultOk; a repeat with the same model
// returns kResultFalse but still counts. Both need a matching CoUninitialize. A faulted call or a
// different model adds nothing to the count and must not be matched.
std::uint32_t CoInitializeEx(std::uint32_t model) {
  const std::uint32_t fault = WmiStep("co_initialize", "co-initialize");
  if (fault != 0) return fault;
  if (t_com.count == 0) {
    t_com.model = model;
    t_com.count = 1;
    return kResultOk;
  }
  if (t_com.model != model) return kResultChangedMode;
  ++t_com.count;
  return kResultFalse;
}

void CoUninitialize() {
  // The test keeps a surplus call from wrapping the unsigned count. Once it is back at 0, the next
  // initialisation may choose another model.
  if (t_com.count > 0) --t_com.count;
  State().Record("co-uninitialize", false);
}

std::uint32_t CoInitializeSecurity(std::uint32_t /*authentication_level*/, std::uint32_t /*impersonation_level*/) {
  if (t_com.count == 0) return kResultFail;
  const std::uint32_t fault = WmiStep("security", "security");
  if (fault != 0) return fault;
  sim::NetworkDriverState& state = State();
  // The flag lives in the machine's state, so security can be set once per machine, whichever
  // thread asks. A faulted attempt returns earlier and leaves the flag clear, so it can be
  // repeated.
  if (state.security_initialised) return kResultTooLate;
  state.security_initialised = true;
  return kResultOk;
}

// Start of the object chain and the last place where the thread's COM count is tested; later calls
// look only at their objects. The caller owns the new object and frees it with WmiRelease.
std::uint32_t CoCreateWmiLocator(WmiObject** locator) {
  if (locator == nullptr || t_com.count == 0) return kResultFail;
  const std::uint32_t fault = WmiStep("locator", "locator");
  if (fault != 0) return fault;
  *locator = new WmiObject{WmiObject::Kind::kLocator, {}, {}, {}};
  return kResultOk;
}

std::uint32_t WmiConnectServer(WmiObject* locator, const char* name_space, WmiObject** services) {
  if (locator == nullptr || locator->kind != WmiObject::Kind::kLocator || services == nullptr) return kResultFail;
  const std::uint32_t fault = WmiStep("connect", std::string("connect ") + (name_space ? name_space : ""));
  if (fault != 0) return fault;
  // Compared in lower case, so the spelling of the namespace may vary in case. The attempt has
  // been recorded by then, without a failure mark.
  if (name_space == nullptr || sim::Lower(name_space) != "root\\wmi") return kResultNotFound;
  *services = new WmiObject{WmiObject::Kind::kServices, {}, {}, {}};
  return kResultOk;
}

std::uint32_t CoSetProxyBlanket(WmiObject* services, std::uint32_t /*authentication_service*/,
                                std::uint32_t /*authorisation_service*/, std::uint32_t /*authentication_level*/,
                                std::uint32_t /*impersonation_level*/) {
  if (services == nullptr || services->kind != WmiObject::Kind::kServices) return kResultFail;
  // Nothing is kept in the services object: the blanket can fail by a planted fault, but no later
  // call asks whether it was set.
  return WmiStep("proxy_blanket", "proxy-blanket");
}

std::uint32_t WmiGetObject(WmiObject* services, const char* class_name, WmiObject** class_object) {
  if (services == nullptr || services->kind != WmiObject::Kind::kServices || class_object == nullptr ||
      class_name == nullptr)
    return kResultFail;
  const std::uint32_t fault = WmiStep("get_class", std::string("get-class ") + class_name);
  if (fault != 0) return fault;
  const std::string name = class_name;
  // Exact comparison, case included; only the stop and start classes exist.
  if (name != sim::kWmiStopClass && name != sim::kWmiStartClass) return kResultNotFound;
  *class_object = new WmiObject{WmiObject::Kind::kClass, name, {}, {}};
  return kResultOk;
}

std::uint32_t WmiGetMethod(WmiObject* class_object, const char* method, WmiObject** in_signature) {
  if (class_object == nullptr || class_object->kind != WmiObject::Kind::kClass || method == nullptr ||
      in_signature == nullptr)
    return kResultFail;
  const std::uint32_t fault = WmiStep("get_method", std::string("get-method ") + method);
  if (fault != 0) return fault;
  const std::string name = method;
  const bool stop = class_object->class_name == sim::kWmiStopClass;
  // WmiGetObject lets just two class names through, so a class that is not the stop class is the
  // start class. Each offers its own method and not the other's.
  if (name != (stop ? sim::kWmiStopMethod : sim::kWmiStartMethod)) return kResultNotFound;
  *in_signature = new WmiObject{WmiObject::Kind::kSignature, class_object->class_name, name, {}};
  return kResultOk;
}

std::uint32_t WmiSpawnInstance(WmiObject* object, WmiObject** instance) {
  if (object == nullptr || object->kind != WmiObject::Kind::kSignature || instance == nullptr) return kResultFail;
  const std::uint32_t fault = WmiStep("spawn", "spawn");
  if (fault != 0) return fault;
  *instance = new WmiObject{WmiObject::Kind::kInstance, object->class_name, object->method, {}};
  return kResultOk;
}

// Turns a number into the decimal text that WmiPut stores. Its fault is looked up directly, so the
// call leaves no record.
std::uint32_t WmiValueToString(std::uint32_t value, char* text, std::uint32_t size) {
  if (text == nullptr || size == 0) return kResultFail;
  const std::uint32_t fault = State().WmiFault("value");
  if (fault != 0) return fault;
  const int n = std::snprintf(text, size, "%u", value);
  // snprintf returns the length the full text needs: 1234 into 4 bytes gives 4, which is not below
  // size, so the call fails although a cut text was written.
  return n < 0 || static_cast<std::uint32_t>(n) >= size ? kResultFail : kResultOk;
}

std::uint32_t WmiPut(WmiObject* instance, const char* name, const char* value, std::uint32_t cim_type) {
  if (instance == nullptr || instance->kind != WmiObject::Kind::kInstance || name == nullptr || value == nullptr)
    return kResultFail;
  const std::uint32_t fault = WmiStep("put", std::string("put ") + name);
  if (fault != 0) return fault;
  if (cim_type != kCimUint32) return kResultInvalidParameter;
  // A repeated name overwrites the earlier value. Unknown names are accepted here and make
  // WmiExecMethod refuse the instance later.
  instance->properties[name] = value;
  return kResultOk;
}

namespace {

// Splits `Class.InstanceName="value"` (value with '\'-escapes). False when
// the path does not have that form exactly.
bool ParseInstancePath(const std::string& path, std::string* class_name, std::string* value) {
  static const std::string kKey = ".InstanceName=\"";
  const std::size_t key = path.find(kKey);
  // Position 0 would mean an empty class name.
  if (key == std::string::npos || key == 0) return false;
  *class_name = path.substr(0, key);
  value->clear();
  std::size_t i = key + kKey.size();
  for (; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\\') {
      // The character after a backslash is taken literally, so an escaped quote does not end the
      // value and a doubled backslash yields one. A backslash at the very end has nothing to
      // escape and fails.
      if (++i == path.size()) return false;
      value->push_back(path[i]);
    } else if (c == '"') {
      // The first unescaped quote must be the last character; trailing text makes the path
      // invalid.
      return i + 1 == path.size();
    } else {
      value->push_back(c);
    }
  }
  return false;  // no closing quote
}

}  // namespace

// Applies stop or start to the adapter whose instance name stands in the object path. The checks
// run as a chain in which the first failure is kept, and the outcome is recorded once, before the
// adapter is touched.
std::uint32_t WmiExecMethod(WmiObject* services, const char* object_path, const char* method,
                            WmiObject* in_parameters, WmiObject** out_parameters) {
  if (services == nullptr || services->kind != WmiObject::Kind::kServices || object_path == nullptr ||
      method == nullptr)
    return kResultFail;
  sim::NetworkDriverState& state = State();
  const std::string wanted = method;
  // Any other method name counts as start for the fault lookup and the record, and is refused
  // further down as not found.
  const bool stop = wanted == sim::kWmiStopMethod;
  const std::string step = stop ? "stop" : "start";
  std::string class_name, instance_name;
  if (!ParseInstancePath(object_path, &class_name, &instance_name)) {
    state.Record("wmi-" + step + " " + object_path, true);
    return kResultInvalidObjectPath;
  }
  sim::NetworkAdapterDriver* adapter = nullptr;
  for (auto& a : state.adapters)
    if (a.InstanceName() == instance_name) adapter = &a;
  // An unknown instance is recorded by its quoted name, since there is no function to show.
  const std::string target = adapter != nullptr ? adapter->function : "\"" + instance_name + "\"";
  std::uint32_t result = state.WmiFault(step);
  if (result == 0 && (!stop && wanted != sim::kWmiStartMethod)) result = kResultNotFound;
  if (result == 0 && class_name != (stop ? sim::kWmiStopClass : sim::kWmiStartClass)) result = kResultNotFound;
  if (result == 0 && adapter == nullptr) result = kResultNotFound;
  if (result == 0) {
    // Exactly three properties, all found by name, so an extra one fails as well as a missing one.
    // Values are compared as text: "1" passes, "01" does not. Each count guards the at() that
    // follows it, which would throw for a missing name.
    const bool parameters_ok = in_parameters != nullptr && in_parameters->method == wanted &&
                               in_parameters->properties.size() == 3 &&
                               in_parameters->properties.count("Type") &&
                               in_parameters->properties.at("Type") == "1" &&
                               in_parameters->properties.count("Version") &&
                               in_parameters->properties.at("Version") == "1" &&
                               in_parameters->properties.count("Size") &&
                               in_parameters->properties.at("Size") == "4";
    if (!parameters_ok) result = kResultInvalidParameter;
  }
  state.Record("wmi-" + step + " " + target, result != 0);
  if (result != 0) return result;
  // The adapter cannot be null here: that case has already set result and returned.
  adapter->running = !stop;
  // The output object is made only on success and belongs to the caller; on failure the pointer is
  // left as it was.
  if (out_parameters != nullptr) *out_parameters = new WmiObject{WmiObject::Kind::kOutput, class_name, wanted, {}};
  return kResultOk;
}

// Objects hold no links to each other, so the order of release does not matter, and null is
// allowed.
void WmiRelease(WmiObject* object) { delete object; }

}  // namespace host

// ---------------------------------------------------------------------------
// Registry keys and properties of a device.

namespace host {
namespace {

constexpr std::uint32_t kNetdriverErrorInvalidData = 13;

// The value of the device's own (enumeration) key, or false.
bool ReadEnumValue(DeviceInfoSet set, const DeviceInfoData* data, const char* name, std::string* value) {
  char id[512];
  std::uint32_t required = 0;
  if (!SetupDiGetDeviceInstanceId(set, data, id, sizeof id, &required)) return false;
  RegistryKeyHandle key = nullptr;
  // The device instance id is itself the path below Enum, so it is appended as it is.
  const std::string path = std::string("System\\CurrentControlSet\\Enum\\") + id;
  if (RegOpenKeyEx(RegistryHive::kLocalMachine, path.c_str(), kKeyRead, &key) != kErrorSuccess) {
    SetLastError(kNetdriverErrorInvalidData);
    return false;
  }
  char text[1024] = {};
  // One byte is held back from the query. With the array zeroed beforehand, the text stays
  // terminated even if the stored string has no terminator.
  std::uint32_t size = sizeof text - 1;
  std::uint32_t type = 0;
  const std::uint32_t error = RegQueryValueEx(key, name, &type, text, &size);
  // Closed before the result is examined, so both outcomes share the one close.
  RegCloseKey(key);
  if (error != kErrorSuccess || type != kRegistryString) {
    SetLastError(kNetdriverErrorInvalidData);
    return false;
  }
  *value = text;
  return true;
}

// Follows the device's Driver value to its key below Control\Class. The caller owns the key
// returned; null means failure with the last error set.
RegistryKeyHandle OpenDriverKey(DeviceInfoSet set, const DeviceInfoData* data) {
  std::string driver;
  if (!ReadEnumValue(set, data, "Driver", &driver)) return nullptr;
  RegistryKeyHandle key = nullptr;
  const std::string path = "System\\CurrentControlSet\\Control\\Class\\" + driver;
  const std::uint32_t error = RegOpenKeyEx(RegistryHive::kLocalMachine, path.c_str(), kKeyRead, &key);
  if (error != kErrorSuccess) {
    SetLastError(error);
    return nullptr;
  }
  return key;
}

}  // namespace

RegistryKeyHandle SetupDiOpenDevRegKey(DeviceInfoSet set, const DeviceInfoData* data, std::uint32_t /*scope*/,
                                       std::uint32_t /*hardware_profile*/, std::uint32_t key_type,
                                       std::uint32_t /*access*/) {
  // Only the driver key is offered; scope, profile and access are ignored, and the key is opened
  // for reading.
  if (key_type != kDiregDrv) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  return OpenDriverKey(set, data);
}

bool SetupDiGetDeviceFriendlyName(DeviceInfoSet set, const DeviceInfoData* data, char* buffer, std::uint32_t size,
                                  std::uint32_t* required) {
  std::string name;
  if (!ReadEnumValue(set, data, "FriendlyName", &name)) return false;
  const auto needed = static_cast<std::uint32_t>(name.size() + 1);
  // Stored before the size test, so a caller can pass a null buffer, learn the size and call
  // again: a name of 4 characters needs 5.
  if (required != nullptr) *required = needed;
  if (buffer == nullptr || size < needed) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  std::memcpy(buffer, name.c_str(), needed);
  return true;
}

// Finds the device by its instance number in a fresh list of all present devices, then opens the
// same driver key as SetupDiOpenDevRegKey does.
std::uint32_t CM_Open_DevNode_Key(std::uint32_t dev_inst, std::uint32_t /*access*/,
                                  std::uint32_t /*hardware_profile*/, std::uint32_t disposition,
                                  RegistryKeyHandle* key, std::uint32_t flags) {
  if (key == nullptr || flags != kCmRegistrySoftware || disposition != kRegDispositionOpenExisting)
    return kCrFailure;
  DeviceInfoSet set = SetupDiGetClassDevs(nullptr, nullptr, kDigcfPresent | kDigcfAllClasses);
  if (set == kInvalidDeviceInfoSet) return kCrFailure;
  std::uint32_t result = kCrNoSuchDevnode;
  // The first field carries the structure's size, which the setup calls expect to be filled in
  // before enumeration.
  DeviceInfoData data{sizeof(DeviceInfoData), 0, 0};
  for (std::uint32_t i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
    if (data.dev_inst != dev_inst) continue;
    *key = OpenDriverKey(set, &data);
    // A device that is found but has no driver key gives kCrFailure; kCrNoSuchDevnode remains only
    // when the enumeration ends without a match.
    result = *key != nullptr ? kCrSuccess : kCrFailure;
    break;
  }
  // Reached by break and by the end of the loop alike, so the list is freed on both ways out.
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

}  // namespace host
