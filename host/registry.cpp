/*
 * Answers registry reads from the current machine's in-memory registry. An open handle owns only
 * the key's path, not a pointer into the registry, so queries and enumeration look the key up
 * again and give kErrorFileNotFound if it has gone. RegCloseKey frees the handle, which must not
 * be used afterwards.
 */
#include "host/registry.h"

#include <cstring>
#include <iterator>
#include <string>

#include "host/errors.h"
#include "sim/current_machine.h"
#include "sim/machine.h"

namespace host {
namespace {
struct OpenKey {
  std::string path;
};
}  // namespace

// Looks up the subkey under "HKLM\" in lower case, so "SOFTWARE\Abc" is sought as
// "hklm\software\abc". The hive and access arguments have no effect, and *key is written only on
// success.
std::uint32_t RegOpenKeyEx(RegistryHive /*hive*/, const char* subkey, std::uint32_t /*access*/,
                           RegistryKeyHandle* key) {
  if (subkey == nullptr || key == nullptr) return kErrorInvalidParameter;
  const std::string path = sim::Lower(std::string("HKLM\\") + subkey);
  const auto& registry = sim::CurrentMachine().host.registry;
  if (registry.find(path) == registry.end()) return kErrorFileNotFound;
  *key = new OpenKey{path};
  return kErrorSuccess;
}

std::uint32_t RegQueryValueEx(RegistryKeyHandle key, const char* name, std::uint32_t* type, void* data,
                              std::uint32_t* size) {
  if (key == nullptr) return kErrorInvalidHandle;
  const auto& registry = sim::CurrentMachine().host.registry;
  auto k = registry.find(static_cast<OpenKey*>(key)->path);
  if (k == registry.end()) return kErrorFileNotFound;
  auto v = k->second.find(sim::Lower(name ? name : ""));
  if (v == k->second.end()) return kErrorFileNotFound;
  // Set before the size checks, so a caller whose buffer is too short still learns the type.
  if (type) *type = v->second.type;
  const auto length = static_cast<std::uint32_t>(v->second.data.size());
  // Without a size pointer the call can only test that the value exists and fetch its type.
  if (size == nullptr) return data == nullptr ? kErrorSuccess : kErrorInvalidParameter;
  if (data == nullptr) {
    *size = length;
    return kErrorSuccess;
  }
  if (*size < length) {
    *size = length;
    return kErrorMoreData;
  }
  std::memcpy(data, v->second.data.data(), length);
  *size = length;
  return kErrorSuccess;
}

std::uint32_t RegEnumValue(RegistryKeyHandle key, std::uint32_t index, char* name, std::uint32_t* name_size,
                           std::uint32_t* type, void* data, std::uint32_t* data_size) {
  if (key == nullptr) return kErrorInvalidHandle;
  if (name == nullptr || name_size == nullptr) return kErrorInvalidParameter;
  sim::Machine& machine = sim::CurrentMachine();
  const std::string& path = static_cast<OpenKey*>(key)->path;
  auto k = machine.host.registry.find(path);
  if (k == machine.host.registry.end()) return kErrorFileNotFound;
  // Checked before std::next, which must not step past the end of the map.
  if (index >= k->second.size()) return kErrorNoMoreItems;
  auto v = std::next(k->second.begin(), index);
  std::string written = v->first;
  // Values are keyed by lower-cased name; registry_names holds the spelling to report, where one
  // was recorded.
  auto original = machine.registry_names.find(path + "\\" + v->first);
  if (original != machine.registry_names.end()) written = original->second;
  // The entry size counts the terminator but the returned one does not: a five-character name
  // needs 6 and gives back 5. Callers must therefore reset *name_size before each call.
  if (written.size() + 1 > *name_size) return kErrorMoreData;
  std::memcpy(name, written.c_str(), written.size() + 1);
  *name_size = static_cast<std::uint32_t>(written.size());
  if (type) *type = v->second.type;
  const auto length = static_cast<std::uint32_t>(v->second.data.size());
  if (data_size == nullptr) return kErrorSuccess;
  if (data == nullptr) {
    *data_size = length;
    return kErrorSuccess;
  }
  // The name and type are already filled in here, so kErrorMoreData with a changed *data_size
  // means that only the data was too long.
  if (*data_size < length) {
    *data_size = length;
    return kErrorMoreData;
  }
  std::memcpy(data, v->second.data.data(), length);
  *data_size = length;
  return kErrorSuccess;
}

std::uint32_t RegCloseKey(RegistryKeyHandle key) {
  if (key == nullptr) return kErrorInvalidHandle;
  delete static_cast<OpenKey*>(key);
  return kErrorSuccess;
}

}  // namespace host
