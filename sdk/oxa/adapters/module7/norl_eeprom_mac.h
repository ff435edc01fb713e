// MAC address writes of the 100G adapter module (through the firmware and,
// on a blank flash, directly over SPI), the adapter's own address, the list
// of preserved-field records, and the immediate-field module.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

inline constexpr OXA_STATUS NORL_OXA_FEATURE_NOT_SUPPORTED = 0xC86A2026;
inline constexpr std::uint32_t NORL_IMMEDIATE_FIELD_POINTER_WORD = 0x4E;

OXA_STATUS _OxaNorlWriteMacAddressByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint8_t* address,
                                          std::uint32_t index);
OXA_STATUS _OxaNorlSpiWriteMacAddressByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint8_t* address,
                                             std::uint32_t index);
OXA_STATUS _OxaNorlReadMacAddressFromEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint8_t* address);
OXA_STATUS _OxaNorlWriteMacAddressToEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint8_t* address);
OXA_STATUS _OxaNorlReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address);
OXA_STATUS _OxaNorlSetAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t ignored, std::uint8_t* address);
// The same through the firmware's MAC commands (adapters opened without NVM access).
OXA_STATUS _OxaNorlReadAdapterMacAddressAq(OXA_ADAPTER_HANDLE handle, std::uint8_t* address);
OXA_STATUS _OxaNorlSetAdapterMacAddressAq(OXA_ADAPTER_HANDLE handle, std::uint32_t ignored, std::uint8_t* address);
inline constexpr OXA_STATUS NORL_OXA_HARDWARE_FAILURE = 0xC86A2019;
OXA_STATUS _OxaNorlGetPortNumberOfIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* port);
OXA_STATUS _OxaNorlGetMacAddressWord(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint32_t* word);
// TLV types of the preserved-field area in order (types may be null) and their count.
OXA_STATUS _OxaNorlGetPfaSubmoduleList(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t count,
                                       std::uint32_t* number, std::uint32_t* types);
// The value of an immediate field: in the image (count words) when given, else on the device.
OXA_STATUS _OxaNorlWriteImmediateField(OXA_ADAPTER_HANDLE handle, std::uint16_t id, std::uint16_t value,
                                       std::uint16_t* image, std::uint32_t count);
OXA_STATUS _OxaNorlSpiWriteImmediateField(OXA_ADAPTER_HANDLE handle, std::uint16_t id, std::uint16_t value);
