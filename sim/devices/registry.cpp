#include "sim/devices/registry.h"

#include <cstring>

#include "sim/devices/generic.h"

namespace sim {
namespace {

constexpr DeviceModelKind kKinds[] = {
    {"generic", &MakeGenericModel},
};

}  // namespace

const DeviceModelKind* FindDeviceModelKind(const std::string& name) {
  for (const DeviceModelKind& k : kKinds)
    if (name == k.name) return &k;
  return nullptr;
}

}  // namespace sim
