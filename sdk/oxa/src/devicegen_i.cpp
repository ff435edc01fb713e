// Generic pieces of the adapter layer: creation of adapter records.
#include "sdk/oxa/src/devicegen_i.h"

#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {
constexpr const char kSourceFile[] = "devicegen_i";
}  // namespace

OXA_STATUS _OxaAllocateAdapterStructure(const OXA_DEVICE_LOCATION* location,
                                        OXA_ADAPTER_STRUCTURE** record) {
  if (location == nullptr || record == nullptr) return OXA_INVALID_PARAMETER;

  std::uint32_t slot = 0;
  while (slot < OXA_MAX_ADAPTERS && _OxaAdapterTable[slot] != nullptr) ++slot;
  if (slot == OXA_MAX_ADAPTERS) {
    *record = nullptr;
    return OXA_STATUS_ADAPTER_INIT_FAILED;
  }

  auto* created = static_cast<OXA_ADAPTER_STRUCTURE*>(
      OxaAllocateMemory(sizeof(OXA_ADAPTER_STRUCTURE), kSourceFile, __LINE__));
  if (created == nullptr) {
    *record = nullptr;
    return OXA_SUCCESS;
  }
  _OxaAdapterTable[slot] = created;

  created->PrivateOperations = static_cast<OXA_PRIVATE_OPERATIONS*>(
      OxaAllocateMemory(sizeof(OXA_PRIVATE_OPERATIONS), kSourceFile, __LINE__));
  if (created->PrivateOperations == nullptr) {
    // Give the slot back: a record without its private table is never handed out.
    _OxaAdapterTable[slot] = nullptr;
    OxaFreeMemory(created, kSourceFile, __LINE__);
    *record = nullptr;
    return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }

  created->DeviceLocation = *location;
  *record = created;
  return OXA_SUCCESS;
}
