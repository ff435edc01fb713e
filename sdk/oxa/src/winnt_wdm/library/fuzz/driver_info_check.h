// The driver file's version information and the registry values of a
// network adapter (the friendly name among them) are outside input: this check sets them from the input on
// a simulated machine (one adapter bound to the operating system's network
// driver) and runs the SDK's look-ups over them through the host seam. What
// must hold for any values: every text handed out is what the value holds
// (up to its first zero byte, cut to the buffer), ends inside its buffer,
// and a look-up succeeds exactly when the value fits; the driver file's
// version is taken as right exactly when its major and minor numbers are the
// SDK's, the loaded driver's when its text begins with theirs.
// Shared by the fuzz target and the seed replay.
//
// Input: byte 0 (modulo 6) the registry value set from the input: 0 the
// adapter's "Driver", 1 "NetCfgInstanceId", 2 "DriverDesc", 3 "SymbolicLink",
// 4 the connection's "Name", 5 the device's "FriendlyName"; byte 1 the
// value's type; byte 2 the size of the connection-name (or friendly-name)
// buffer; byte 3 bit 0 the driver file is there, bit 1 it
// carries version information; bytes 4-11 its four version numbers (little
// endian); the rest is the value's data.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/winnt_wdm/library/windevice_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadriver.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sim/devicetree.h"
#include "sim/host_state.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace driver_info_check {

inline constexpr const char* kValueNames[] = {"driver",       "netcfginstanceid", "driverdesc",
                                              "symboliclink", "name",             "friendlyname"};
inline constexpr std::size_t kValueKinds = std::size(kValueNames);

// The default machine with one adapter bound to the network driver, the OS
// layer started. One per process.
class Rig {
 public:
  Rig() {
    nlohmann::json d = sim::DefaultDescription();
    d["pci"]["functions"].push_back(nlohmann::json::parse(R"({
      "name": "nic0", "bus": 2, "device": 0, "function": 0,
      "vendor_id": "0x1F5A", "device_id": "0x1502", "subsystem_vendor_id": "0x1F5A",
      "subsystem_id": "0x0001", "revision": 3, "class_code": "0x020000",
      "bars": [{"index": 0, "kind": "memory32", "base": "0xF1000000", "size": "0x20000"}]
    })"));
    d["network_drivers"] = nlohmann::json::array({{{"function", "nic0"},
                                                   {"interface_guid", "{11111111-2222-3333-4444-555555555555}"},
                                                   {"description", "Vmra Lan Adapter"},
                                                   {"friendly_name", "Ethernet Port 1"},
                                                   {"control_name", "VmraLanCtl0"},
                                                   {"connection_name", "Ethernet"}}});
    machine_ = std::make_unique<sim::TempMachine>(d);
    sim::Machine& m = machine_->machine();
    for (const auto& f : m.functions) {
      if (f->name != "nic0") continue;
      const std::string id = sim::InstanceIdOf(*f, "").substr(4);
      std::memcpy(location_.InstanceId, id.c_str(), std::min(id.size(), OXA_DEVICE_INSTANCE_ID_SIZE - 1));
      location_.LocationWord = f->LocationWord();
    }
    location_.FormMarker = OXA_DEVICE_LOCATION_MARKER;
    // Where the machine keeps each value (the connection's name is kept twice).
    for (auto& [key, values] : m.host.registry)
      for (std::size_t kind = 0; kind < kValueKinds; ++kind)
        if (auto v = values.find(kValueNames[kind]); v != values.end() && key.find("\\system\\") != std::string::npos)
          kept_[kind].emplace_back(key, v->second);
    _OxaResetDebugState();
    started_ = OxaInitializeOsLayer(nullptr) == OXA_SUCCESS;
    (void)_OxaGetDriverFilePath(driver_path_);
    driver_key_ = sim::Lower(driver_path_);
    if (auto f = m.host.driver_files.find(driver_key_); f != m.host.driver_files.end()) driver_file_ = f->second;
    if (original_link_.empty()) {
      char link[OXA_OS_DEVICE_NAME_SIZE] = {};
      if (_OxaGetSymbolicLinkFromRegistry(&location_, link) == OXA_SUCCESS) original_link_ = link;
    }
  }
  ~Rig() {
    if (started_) (void)OxaExitOsLayer();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  bool started() const {
    for (const auto& kept : kept_)
      if (kept.empty()) return false;
    return started_ && !original_link_.empty();
  }
  sim::Machine& machine() { return machine_->machine(); }
  const OXA_DEVICE_LOCATION& location() const { return location_; }
  const char* driver_path() const { return driver_path_; }
  const std::string& original_link() const { return original_link_; }
  // The value as the machine made it (its first copy).
  const sim::RegistryValue& Original(std::size_t kind) const { return kept_[kind].front().second; }

  std::uint32_t LastType() const { return last_type_; }
  void SetValue(std::size_t kind, const sim::RegistryValue& value) {
    last_type_ = value.type;
    for (const auto& [key, original] : kept_[kind]) machine().host.registry[key][kValueNames[kind]] = value;
  }
  void SetDriverFile(bool present, const sim::DriverFile& file) {
    if (present) machine().host.driver_files[driver_key_] = file;
    else machine().host.driver_files.erase(driver_key_);
  }
  // Puts the values and the driver file back as the machine made them.
  void Restore(std::size_t kind) {
    for (const auto& [key, original] : kept_[kind]) machine().host.registry[key][kValueNames[kind]] = original;
    machine().host.driver_files[driver_key_] = driver_file_;
  }

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  OXA_DEVICE_LOCATION location_{};
  std::vector<std::pair<std::string, sim::RegistryValue>> kept_[kValueKinds];
  char driver_path_[OXA_DRIVER_PATH_SIZE] = {};
  std::string driver_key_;
  sim::DriverFile driver_file_;
  std::string original_link_;
  bool started_ = false;
  std::uint32_t last_type_ = 0;
};

inline Rig& TheRig() {
  static Rig rig;
  return rig;
}

struct Result {
  const char* failure;  // null when every check held
  std::size_t kind;     // the value set from the input
  OXA_STATUS status;    // of the look-up of that value
  bool version_right;   // the driver's version was taken as right
};

// A registry text as the value holds it: up to its first zero byte, at most limit characters.
inline std::string Text(const std::vector<std::uint8_t>& data, std::size_t limit) {
  std::string text;
  for (std::uint8_t b : data) {
    if (b == 0 || text.size() == limit) break;
    text.push_back(static_cast<char>(b));
  }
  return text;
}
inline std::string Lower(std::string text) { return sim::Lower(std::move(text)); }

// Whether a buffer of that size filled by the look-up holds a terminated text.
inline bool Terminated(const char* buffer, std::size_t size) { return std::memchr(buffer, 0, size) != nullptr; }

inline const char* CheckVersion(Rig& rig, bool present, const sim::DriverFile& file, Result& r) {
  const bool readable = present && file.has_version_info;
  const bool right = readable
      && file.version[0] == OXA_DRIVER_VERSION_MAJOR && file.version[1] == OXA_DRIVER_VERSION_MINOR;
  if ((OxaIsTorqDriverInstalled() == TRUE) != readable) return "the driver is taken as installed wrongly";
  char version[24];
  std::memset(version, 0xEE, sizeof version);
  const OXA_STATUS status = _OxaGetTorqDriverVersionString(version);
  if ((status == OXA_SUCCESS) != readable)
    return "the driver's version is read without version information, or not with";
  if (readable) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%u.%u.%u.%u", file.version[0], file.version[1], file.version[2],
                  file.version[3]);
    if (!Terminated(version, sizeof version) || std::strcmp(version, expected) != 0)
      return "the driver's version text is not its four numbers";
  }
  // The loaded driver's check compares the text's beginning with "1.3" (so
  // 1.30 passes it); the file's check compares the numbers.
  r.version_right = _OxaIsTorqDriverVersionCorrect() == TRUE;
  if (r.version_right != (readable && std::strncmp(version, "1.3", 3) == 0))
    return "the driver's version text is taken as right without beginning with 1.3, or not with it";
  if ((_OxaIsDriverFileVersionCorrect(rig.driver_path()) == TRUE) != right)
    return "the driver file's version is taken as right when its major or minor differ, or not when they match";
  return nullptr;
}

inline const char* CheckRegistry(Rig& rig, std::size_t kind, const std::vector<std::uint8_t>& data,
                                 std::uint32_t connection_size, Result& r) {
  const OXA_DEVICE_LOCATION& location = rig.location();
  char link[OXA_OS_DEVICE_NAME_SIZE];
  std::memset(link, 0xEE, sizeof link);
  // Texts read through a key path are taken from a 511-byte read, cut to 255 characters.
  const bool fits = data.size() <= 511;
  const std::string text = Text(data, 255);
  switch (kind) {
    case 0: {  // the adapter's driver key names the next keys
      const bool same = fits && Lower(text) == Lower(Text(rig.Original(0).data, 255));
      r.status = _OxaGetSymbolicLinkFromRegistry(&location, link);
      if ((r.status == OXA_SUCCESS) != same)
        return "the symbolic link is found through another driver key, or not through its own";
      if (r.status == OXA_SUCCESS && rig.original_link() != link)
        return "the symbolic link differs from the registry's";
      char name[64];
      std::uint32_t size = sizeof name;
      if ((_OxaGetAdapterConnectionName(&location, name, &size) == OXA_SUCCESS) != same)
        return "the connection name is found through another driver key, or not through its own";
      return nullptr;
    }
    case 1:
    case 2: {  // read through the device's driver key: up to 259 characters of a 260-byte read
      char guid[260];
      char description[260];
      std::memset(guid, 0xEE, sizeof guid);
      std::memset(description, 0xEE, sizeof description);
      r.status = _OxaGetAdapterNetCfgInstanceFromRegistry(location.InstanceId, guid, sizeof guid,
                                                         kind == 2 ? description : nullptr, sizeof description,
                                                         nullptr, 0);
      const bool fits_driver_key = data.size() <= 260;
      if ((r.status == OXA_SUCCESS) != fits_driver_key)
        return "a value of the driver key is refused though it fits, or taken though it does not";
      const char* out = kind == 1 ? guid : description;
      if (r.status == OXA_SUCCESS && (!Terminated(out, 260) || Text(data, 259) != out))
        return "a text of the driver key differs from the registry's";
      if (kind == 1) {
        const OXA_STATUS link_status = _OxaGetSymbolicLinkFromRegistry(&location, link);
        if (link_status == OXA_SUCCESS && !Terminated(link, 256)) return "the symbolic link is not terminated";
        const bool same = fits && Lower(text) == Lower(Text(rig.Original(1).data, 255));
        if (same && link_status != OXA_SUCCESS)
          return "the symbolic link is not found through the adapter's own interface";
        if (link_status == OXA_SUCCESS && rig.original_link() != link)
          return "the symbolic link differs from the registry's";
      }
      return nullptr;
    }
    case 3:
      r.status = _OxaGetSymbolicLinkFromRegistry(&location, link);
      if ((r.status == OXA_SUCCESS) != fits)
        return "the symbolic link is refused though it fits, or taken though it does not";
      if (r.status == OXA_SUCCESS && (!Terminated(link, 256) || text != link))
        return "the symbolic link differs from the registry's";
      return nullptr;
    case 5: {  // the device's friendly name: a 1023-byte read, taken when it fits 260 bytes, cut to the buffer
      char guid[260];
      char description[260];
      char friendly[300];
      std::memset(friendly, 0xEE, sizeof friendly);
      const std::uint32_t room = connection_size;
      r.status = _OxaGetAdapterNetCfgInstanceFromRegistry(location.InstanceId, guid, sizeof guid, description,
                                                         sizeof description, friendly, room);
      // The look-up's status is that of the driver key's values, which stay as they were.
      if (r.status != OXA_SUCCESS) return "the driver key's values are not found beside a friendly name";
      if (Text(rig.Original(2).data, 259) != description) return "the description differs beside a friendly name";
      const std::string name = Text(data, 1023);
      const bool taken = rig.LastType() == sim::RegistryValue::kString && data.size() <= 1023 && name.size() < 260;
      if (!taken || room == 0) {
        for (std::size_t i = 0; i < sizeof friendly; ++i)
          if (static_cast<std::uint8_t>(friendly[i]) != 0xEE) return "a friendly name not taken changed the buffer";
        if (!taken) r.status = OXA_INVALID_PARAMETER;
        return nullptr;
      }
      if (!Terminated(friendly, room) || name.substr(0, room - 1) != friendly)
        return "the friendly name differs from the registry's";
      for (std::size_t i = room; i < sizeof friendly; ++i)
        if (static_cast<std::uint8_t>(friendly[i]) != 0xEE) return "the friendly name was written past its buffer";
      return nullptr;
    }
    default: {
      char name[300];
      std::memset(name, 0xEE, sizeof name);
      std::uint32_t size = connection_size;
      r.status = _OxaGetAdapterConnectionName(&location, name, &size);
      if (!fits || connection_size == 0) {
        if (r.status == OXA_SUCCESS) return "a connection name is taken that does not fit the read";
      } else if (text.size() + 1 > connection_size) {
        if (r.status != OXA_STATUS_BUFFER_TOO_SMALL || size != text.size() + 1)
          return "a connection name longer than the buffer is not refused with the size it needs";
      } else if (r.status != OXA_SUCCESS || text != name) {
        return "the connection name differs from the registry's";
      }
      return nullptr;
    }
  }
}

}  // namespace driver_info_check

inline driver_info_check::Result CheckDriverInfo(driver_info_check::Rig& rig, const std::uint8_t* data,
                                                 std::size_t size) {
  using namespace driver_info_check;
  Result r{nullptr, 0, 0, false};
  if (!rig.started()) {
    r.failure = "the OS layer did not start or the adapter has no symbolic link";
    return r;
  }
  auto byte = [&](std::size_t i) -> std::uint8_t { return i < size ? data[i] : 0; };
  r.kind = byte(0) % kValueKinds;
  sim::RegistryValue value;
  value.type = byte(1);
  if (size > 12) value.data.assign(data + 12, data + size);
  const std::uint32_t connection_size = byte(2);
  const bool present = (byte(3) & 1) != 0;
  sim::DriverFile file;
  file.has_version_info = (byte(3) & 2) != 0;
  for (int i = 0; i < 4; ++i) file.version[i] = static_cast<std::uint16_t>(byte(4 + 2 * i) | byte(5 + 2 * i) << 8);

  rig.SetValue(r.kind, value);
  rig.SetDriverFile(present, file);
  r.failure = CheckVersion(rig, present, file, r);
  if (r.failure == nullptr) r.failure = CheckRegistry(rig, r.kind, value.data, connection_size, r);
  rig.Restore(r.kind);
  return r;
}
