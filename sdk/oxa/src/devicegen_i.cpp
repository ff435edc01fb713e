// Generic pieces of the adapter layer: creation of adapter records, default
// operations and small utility functions.
#include "sdk/oxa/src/devicegen_i.h"

#include <cstring>

#include "sdk/oxa/src/ipsec_test_key.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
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

// ---------------------------------------------------------------------------
// Default operations.

OXA_STATUS _OxaGenericReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page,
                                          std::uint32_t reg, std::uint16_t* value) {
  return OxaReadPhyRegister16(handle, ((page << 5) | (reg & 0x1F)) & 0xFFFF, value);
}

OXA_STATUS _OxaGenericWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page,
                                           std::uint32_t reg, std::uint16_t value) {
  return OxaWritePhyRegister16(handle, ((page << 5) | (reg & 0x1F)) & 0xFFFF, value);
}

OXA_STATUS _OxaGenericReadSecondWindowRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                                 std::uint32_t* value) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  if (record->SecondWindowAddress == 0) return OXA_STATUS_FEATURE_NOT_ENABLED;
  auto* address = reinterpret_cast<volatile std::uint32_t*>(record->SecondWindowAddress) + index;
  *value = OxaReadMappedMemory32(address);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaGenericWriteSecondWindowRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                                  std::uint32_t value) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (record->SecondWindowAddress == 0) return OXA_STATUS_FEATURE_NOT_ENABLED;
  auto* address = reinterpret_cast<volatile std::uint32_t*>(record->SecondWindowAddress) + index;
  (void)OxaWriteMappedMemory32(address, value);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaGenericWriteEepromImageToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                               std::uint32_t image_words, std::uint32_t flags,
                                               std::uint16_t* buffer, std::uint32_t buffer_words) {
  if (handle == nullptr) return OXA_INVALID_PARAMETER;
  if (image == nullptr || buffer == nullptr) return OXA_STATUS_EEPROM_IMAGE_BAD;
  const std::uint32_t words = image_words < buffer_words ? image_words : buffer_words;
  (void)OxaUpdateEepromSizeWord(handle, image, words, 0);
  // Without the flag the buffer keeps its first three words (the MAC address).
  for (std::uint32_t index = (flags & 0xFF) != 0 ? 0 : 3; index < words; ++index) {
    buffer[index] = image[index];
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Utility functions.

std::uint8_t* OxaGetDescriptorAddress(std::uint8_t* descriptor) { return descriptor; }

void OxaDumpDescriptor(const std::uint8_t* descriptor, std::uint32_t type) {
  if (descriptor == nullptr) return;
  std::uint32_t dwords[8] = {};
  std::memcpy(dwords, descriptor, OxaDescriptorSize(type));
  if (OxaDescriptorSize(type) == 16) {
    OxaDebugPrint(OXA_DEBUG_DESCRIPTOR, " LowPart.LowDword:\t%08X LowPart.HighDword:\t%08X\n",
                  dwords[0], dwords[1]);
    OxaDebugPrint(OXA_DEBUG_DESCRIPTOR, " HighPart.LowDword:\t%08X HighPart.HighDword:\t%08X\n",
                  dwords[2], dwords[3]);
    return;
  }
  OxaDebugPrint(OXA_DEBUG_DESCRIPTOR, " PartOne.LowDword:\t%08X LowPart.HighDword:\t%08X\n",
                dwords[0], dwords[1]);
  OxaDebugPrint(OXA_DEBUG_DESCRIPTOR, " PartTwo.LowDword:\t%08X HighPart.HighDword:\t%08X\n",
                dwords[2], dwords[3]);
  OxaDebugPrint(OXA_DEBUG_DESCRIPTOR, " PartThree.LowDword:\t%08X PartThree.HighDword:\t%08X\n",
                dwords[4], dwords[5]);
  OxaDebugPrint(OXA_DEBUG_DESCRIPTOR, " PartFour.LowDword:\t%08X PartFour.HighDword:\t%08X\n",
                dwords[6], dwords[7]);
}

std::uint32_t OxaReadMacRegister32Value(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

std::uint64_t OxaReadMacRegister64Value(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  const std::uint64_t low = OxaReadMacRegister32Value(handle, offset);
  const std::uint64_t high = OxaReadMacRegister32Value(handle, offset + 4);
  return (high << 32) | low;
}

OXA_STATUS _OxaInitializeIpSecSaTable(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t entries = OxaGetIpSecSaTableSize(handle);
  if (entries == 0) return OXA_SUCCESS;
  auto* table = static_cast<OXA_IPSEC_SA_ENTRY*>(
      OxaAllocateMemory(entries * sizeof(OXA_IPSEC_SA_ENTRY), kSourceFile, __LINE__));
  if (table == nullptr) return OXA_SUCCESS;
  for (std::uint32_t word = 0; word < 4; ++word) table[0].Key[word] = OXA_IPSEC_TEST_KEY[word];
  table[0].SaltSpi = 0x9A0E6C1B;
  table[0].Index = -1;
  table[0].Value1 = 1;
  table[0].Value2 = 0;
  OXA_IPSEC_SA_TABLE description = {table, 1, 0, {1, 1, 0, 0}, 0};
  const OXA_STATUS status = OxaSetIpSecSaTable(handle, &description);
  OxaFreeMemory(table, kSourceFile, __LINE__);   // the record keeps its own copy
  return status;
}

std::uint8_t OxaGetCurrentIpSecSa(OXA_ADAPTER_HANDLE handle, std::uint8_t* entry) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return 0;
  const OXA_IPSEC_SA_TABLE& table = record->IpSecSaTable;
  if (entry != nullptr && table.Entries != nullptr &&
      table.CurrentIndex < OxaGetIpSecSaTableSize(handle)) {
    std::memcpy(entry, &table.Entries[table.CurrentIndex], sizeof(OXA_IPSEC_SA_ENTRY));
  }
  return table.CurrentIndex;
}

OXA_STATUS OxaSelectIpSecSa(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint8_t* entry) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || entry == nullptr) return OXA_SUCCESS;
  OXA_IPSEC_SA_TABLE& table = record->IpSecSaTable;
  const auto selected = static_cast<std::uint8_t>(index);
  // An index beyond the table would read past it: nothing is selected then.
  if (table.Entries == nullptr || selected >= OxaGetIpSecSaTableSize(handle)) return OXA_SUCCESS;
  table.CurrentIndex = selected;
  std::memcpy(entry, &table.Entries[selected], sizeof(OXA_IPSEC_SA_ENTRY));
  return OXA_SUCCESS;
}

std::uint32_t OxaGetIpSecRxSaIndex(OXA_ADAPTER_HANDLE handle) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 0};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetIpSecRxSaIndex>(
      answers, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaSetDefaultOffloadValue(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t value = OXA_DEFAULT_OFFLOAD_VALUE;
  return OxaSetOffloadValue(handle, &value);
}

OXA_STATUS OxaGetTxOffloadParameters(OXA_ADAPTER_HANDLE handle, std::uint8_t* parameters) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (parameters == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(parameters, record->TxOffloadParameters, sizeof(record->TxOffloadParameters));
  return OXA_SUCCESS;
}

OXA_STATUS OxaDeriveMacAddress(const std::uint8_t* mac_address, std::uint32_t n, std::uint8_t* out) {
  if (n > 254 || out == nullptr || mac_address == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(out, mac_address, 6);
  out[2] = static_cast<std::uint8_t>(out[2] + n);
  return OXA_SUCCESS;
}

void OxaStringToUpper(char* text) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

std::uint8_t OxaIsPhyPageSelectRegister(OXA_ADAPTER_HANDLE handle, std::uint16_t reg,
                                        std::uint16_t* value) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint8_t> answers = {1, 1, 3};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsPhyPageSelectRegister>(
      answers, handle, kSourceFile, __LINE__, true, reg, value);
}

OXA_STATUS OxaGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                std::uint32_t* count) {
  static constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> answers = {0, OXA_INVALID_PARAMETER,
                                                              OXA_STATUS_NOT_IMPLEMENTED};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetTransmitDescriptorCountOnQueue>(
      answers, handle, kSourceFile, __LINE__, true, queue, count);
}

OXA_STATUS OxaSetInterruptThrottleRate(OXA_ADAPTER_HANDLE handle, std::uint32_t vector,
                                       std::uint32_t rate) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetInterruptThrottleRate>(
      handle, kSourceFile, __LINE__, true, vector, rate);
}

OXA_STATUS OxaGetRssHwSpecs(OXA_ADAPTER_HANDLE handle, std::uint32_t* first, std::uint32_t* second) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetRssHwSpecs>(handle, kSourceFile, __LINE__,
                                                                       true, first, second);
}

OXA_STATUS OxaSetupRss(OXA_ADAPTER_HANDLE handle, std::uint8_t setting) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetupRss>(handle, kSourceFile, __LINE__, true,
                                                                  setting);
}

std::uint32_t OxaGetRssLookupTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 0};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetRssLookupTableEntry>(
      answers, handle, kSourceFile, __LINE__, true, index);
}

OXA_STATUS OxaEnableFifoAccess(OXA_ADAPTER_HANDLE handle, std::uint8_t enable) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::EnableFifoAccess>(handle, kSourceFile,
                                                                          __LINE__, true, enable);
}

OXA_STATUS OxaLoadFirmware(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::LoadFirmware>(
      handle, kSourceFile, __LINE__, image != nullptr, image, size);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_ENTRY, "Firmware loaded successfully.");
  } else {
    const char* text = OxaGetStatusCodeDescription(status);
    OxaDebugPrint(OXA_DEBUG_ENTRY | OXA_DEBUG_INVALID_HANDLE, "Firmware load failed with status code %d: %s",
                  static_cast<int>(status), text != nullptr ? text : "");
  }
  return status;
}
