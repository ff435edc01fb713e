// Device-model kinds a machine description can name ("model": {"kind": ...}).
// Each family model adds one row to the table in registry.cpp.
#pragma once
#include <memory>
#include <string>

#include "sim/description.h"

namespace sim {

class DeviceModel;
struct PciFunction;

using DeviceModelFactory = std::shared_ptr<DeviceModel> (*)(const Fields& model, PciFunction& function);

struct DeviceModelKind {
  const char* name;
  DeviceModelFactory make;
};

// Null when no kind has that name.
const DeviceModelKind* FindDeviceModelKind(const std::string& name);

}  // namespace sim
