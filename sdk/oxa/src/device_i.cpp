// Adapter table, handle validation and signing.
#include "sdk/oxa/src/device_i.h"

#include <cstring>

#include "sdk/oxa/src/adapter_handle_signature.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {
constexpr const char kSourceFile[] = "device_i";

// Slot of an open record, or OXA_MAX_ADAPTERS when it is in none.
std::uint32_t FindSlot(const void* record) {
  if (record == nullptr) return OXA_MAX_ADAPTERS;
  for (std::uint32_t index = 0; index < OXA_MAX_ADAPTERS; ++index) {
    if (_OxaAdapterTable[index] == record) return index;
  }
  return OXA_MAX_ADAPTERS;
}
}  // namespace

OXA_ADAPTER_STRUCTURE* _OxaAdapterTable[OXA_MAX_ADAPTERS] = {};

void _OxaClearAdapterTable() {
  for (OXA_ADAPTER_STRUCTURE*& entry : _OxaAdapterTable) entry = nullptr;
}

BOOLEAN _OxaFreeAdapterStructure(OXA_ADAPTER_STRUCTURE* record) {
  const std::uint32_t slot = FindSlot(record);
  if (slot == OXA_MAX_ADAPTERS) return FALSE;
  OxaFreeMemory(record->PrivateOperations, kSourceFile, __LINE__);
  OxaFreeMemory(record, kSourceFile, __LINE__);
  _OxaAdapterTable[slot] = nullptr;
  return TRUE;
}

BOOLEAN _OxaIsAdapterHandleValid(OXA_ADAPTER_HANDLE handle, const char* /*source_file*/,
                                 std::int32_t /*line*/) {
  return FindSlot(handle) != OXA_MAX_ADAPTERS ? TRUE : FALSE;
}

std::uint64_t _OxaComputeAdapterHandleSignature(OXA_ADAPTER_HANDLE handle) {
  if (handle == nullptr) return 0;
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)) |
         OXA_ADAPTER_HANDLE_SIGNATURE;
}

BOOLEAN _OxaIsAdapterHandleSignatureValid(const OXA_ADAPTER_STRUCTURE* record,
                                          const char* source_file, std::int32_t line) {
  if (record == nullptr) return FALSE;
  // A record in no slot has been released (or never was one): its memory may be
  // gone, so it is refused without being read.
  if (FindSlot(record) != OXA_MAX_ADAPTERS) {
    const auto handle = reinterpret_cast<OXA_ADAPTER_HANDLE>(const_cast<OXA_ADAPTER_STRUCTURE*>(record));
    if (record->HandleSignature == _OxaComputeAdapterHandleSignature(handle)) return TRUE;
  }
  OxaDebugPrint(OXA_DEBUG_INVALID_HANDLE, "%s:%d ERROR - Adapter handle is not valid\n",
                source_file != nullptr ? source_file : "", line);
  return FALSE;
}

void _OxaClearAdapterOperations(OXA_ADAPTER_STRUCTURE* record) {
  if (record == nullptr) return;
  std::memset(&record->Operations, 0, sizeof(record->Operations));
}

OXA_ADAPTER_STRUCTURE* OxaGetAdapterStructure(OXA_ADAPTER_HANDLE handle) {
  return reinterpret_cast<OXA_ADAPTER_STRUCTURE*>(handle);
}

void* OxaGetFamilyAdapterStructure(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  return record != nullptr ? record->FamilyRecord : nullptr;
}

OXA_ADAPTER_STRUCTURE* _OxaGetValidAdapterStructure(OXA_ADAPTER_HANDLE handle,
                                                    const char* source_file, std::int32_t line) {
  if (!_OxaIsAdapterHandleValid(handle, source_file, line)) return nullptr;
  return OxaGetAdapterStructure(handle);
}
