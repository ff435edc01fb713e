/*
 * Answers device-tree queries from the current simulated machine's os_devices. SetupDiGetClassDevs
 * filters the devices once and keeps their indexes in a heap-allocated InfoSet;
 * SetupDiEnumDeviceInfo turns an index into a dev_inst number, and the id, property and status
 * calls turn that number back into a device. A set belongs to the machine it was made on, so
 * DeviceOf refuses it once another machine is current. The caller owns the set and ends it with
 * SetupDiDestroyDeviceInfoList.
 */
#include "host/devicetree.h"

#include <cstring>
#include <string>
#include <vector>

#include "host/errors.h"
#include "sim/current_machine.h"
#include "sim/machine.h"
#include "sim/pci_bus.h"

namespace host {
namespace {

constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kErrorInvalidUserBuffer = 1784;
constexpr std::uint32_t kDnStarted = 0x8;
constexpr std::uint32_t kDnDriverLoaded = 0x2;
// Offset between a device's index and its dev_inst: index 2 becomes 0x102. Numbers below 0x100,
// such as a zeroed field, name no device.
constexpr std::uint32_t kDevInstBase = 0x100;

struct InfoSet {
  std::uint64_t machine_serial;
  std::vector<std::size_t> devices;  // indexes into the machine's device tree
};

bool SameText(const char* a, const std::string& b) { return a != nullptr && sim::Lower(a) == sim::Lower(b); }

const sim::OsDevice* DeviceOf(InfoSet* set, const DeviceInfoData* data) {
  if (set == nullptr || set == kInvalidDeviceInfoSet || data == nullptr || data->size != sizeof(DeviceInfoData))
    return nullptr;
  sim::Machine& machine = sim::CurrentMachine();
  if (machine.serial != set->machine_serial) return nullptr;
  // A dev_inst below the base wraps round in this subtraction; the range test that follows rejects
  // it before the index is used.
  const std::size_t index = data->dev_inst - kDevInstBase;
  if (data->dev_inst < kDevInstBase || index >= machine.os_devices.size()) return nullptr;
  return &machine.os_devices[index];
}

bool IsPresent(sim::Machine& machine, const sim::OsDevice& d) {
  return sim::VisibleByLocationWord(machine, d.location_word) != nullptr;
}

}  // namespace

DeviceInfoSet SetupDiGetClassDevs(const char* class_guid, const char* enumerator, std::uint32_t flags) {
  sim::Machine& machine = sim::CurrentMachine();
  // An enumerator other than PCI yields an empty but valid set, which still has to be destroyed.
  // With kDigcfDeviceInterface the enumerator is ignored.
  if (enumerator != nullptr && !SameText(enumerator, "PCI") && (flags & kDigcfDeviceInterface) == 0) {
    auto* set = new InfoSet{machine.serial, {}};
    return set;
  }
  if ((flags & (kDigcfAllClasses | kDigcfDeviceInterface)) == 0 && class_guid == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kInvalidDeviceInfoSet;
  }
  auto* set = new InfoSet{machine.serial, {}};
  for (std::size_t i = 0; i < machine.os_devices.size(); ++i) {
    const sim::OsDevice& d = machine.os_devices[i];
    if ((flags & kDigcfPresent) != 0 && !IsPresent(machine, d)) continue;
    // The interface flag wins when kDigcfAllClasses is given too. Here a null or different
    // class_guid matches no device, so the set comes out empty rather than invalid.
    if ((flags & kDigcfDeviceInterface) != 0) {
      if (!(SameText(class_guid, kNetworkInterfaceGuid) && d.network)) continue;
    } else if ((flags & kDigcfAllClasses) == 0) {
      if (!(SameText(class_guid, kNetClassGuid) && d.network)) continue;
    }
    set->devices.push_back(i);
  }
  return set;
}

bool SetupDiEnumDeviceInfo(DeviceInfoSet set, std::uint32_t index, DeviceInfoData* data) {
  auto* s = static_cast<InfoSet*>(set);
  if (s == nullptr || set == kInvalidDeviceInfoSet) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (data == nullptr || data->size != sizeof(DeviceInfoData)) {
    SetLastError(kErrorInvalidUserBuffer);
    return false;
  }
  if (index >= s->devices.size()) {
    SetLastError(kErrorNoMoreItems);
    return false;
  }
  data->dev_inst = static_cast<std::uint32_t>(kDevInstBase + s->devices[index]);
  data->reserved = 0;
  return true;
}

bool SetupDiGetDeviceInstanceId(DeviceInfoSet set, const DeviceInfoData* data, char* buffer, std::uint32_t size,
                                std::uint32_t* required) {
  const sim::OsDevice* d = DeviceOf(static_cast<InfoSet*>(set), data);
  if (d == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const auto needed = static_cast<std::uint32_t>(d->instance_id.size() + 1);
  // Written before the size test, so a first call with a null buffer fails but tells the size to
  // allocate: an id of 20 characters needs 21 bytes.
  if (required) *required = needed;
  if (buffer == nullptr || size < needed) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  std::memcpy(buffer, d->instance_id.c_str(), needed);
  return true;
}

bool SetupDiGetDeviceRegistryProperty(DeviceInfoSet set, const DeviceInfoData* data, std::uint32_t property,
                                      std::uint32_t* type, void* buffer, std::uint32_t size, std::uint32_t* required) {
  const sim::OsDevice* d = DeviceOf(static_cast<InfoSet*>(set), data);
  if (d == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (property != kSpdrpLocationInformation || !d->location_information) {
    SetLastError(kErrorInvalidData);
    return false;
  }
  const std::string& text = *d->location_information;
  const auto needed = static_cast<std::uint32_t>(text.size() + 1);
  if (type) *type = 1u;
  if (required) *required = needed;
  if (buffer == nullptr || size < needed) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  std::memcpy(buffer, text.c_str(), needed);
  return true;
}

bool SetupDiDestroyDeviceInfoList(DeviceInfoSet set) {
  if (set == nullptr || set == kInvalidDeviceInfoSet) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  delete static_cast<InfoSet*>(set);
  return true;
}

// Returns its result code directly instead of setting the last error. A device in the tree that is
// not present counts as missing, even when its dev_inst came from a set built without
// kDigcfPresent.
std::uint32_t CM_Get_DevNode_Status(std::uint32_t* status, std::uint32_t* problem, std::uint32_t dev_inst,
                                    std::uint32_t /*flags*/) {
  sim::Machine& machine = sim::CurrentMachine();
  const std::size_t index = dev_inst - kDevInstBase;
  if (dev_inst < kDevInstBase || index >= machine.os_devices.size() ||
      !IsPresent(machine, machine.os_devices[index]))
    return kCrNoSuchDevnode;
  const sim::OsDevice& d = machine.os_devices[index];
  // A device with a problem code reports just kDnHasProblem; code 0 gives 0x8 | 0x2 = 0xA.
  if (status) *status = d.problem_code != 0 ? kDnHasProblem : (kDnStarted | kDnDriverLoaded);
  if (problem) *problem = d.problem_code;
  return kCrSuccess;
}

}  // namespace host
