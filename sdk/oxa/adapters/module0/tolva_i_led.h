// Small operations of a 1G adapter: the identification LED, blinking and the
// LED pattern test, the one-byte host-interface command, the two device
// information registers of the server controllers (tolva_i_led.cpp); and
// energy-efficient Ethernet, K1, the jumbo-frame workaround, wake-up,
// manageability and the thermal state (tolva_i_power.cpp). Each routine has
// its operation slot's signature.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

inline constexpr OXA_STATUS TOLVA_OXA_HOST_COMMAND_FAILED = 0xC86A201C;
inline constexpr OXA_STATUS TOLVA_OXA_K1_FAILED = 0xC86A2019;
inline constexpr OXA_STATUS TOLVA_OXA_WORKAROUND_FAILED = 0xC86A0006;

inline constexpr std::uint32_t TOLVA_HOST_COMMAND_BYTES = 256;

// ---- LEDs, host interface, information registers (tolva_i_led.cpp) ----

OXA_STATUS _OxaTolvaSetAdapterLed(OXA_ADAPTER_HANDLE handle, BOOLEAN on);
// 0 after blinking; 1 when seconds or interval is 0 (the LED words are
// prepared all the same).
OXA_STATUS _OxaTolvaBlinkAdapterLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t seconds, std::uint32_t interval_ms);
OXA_STATUS _OxaTolvaTestAdapterLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t seconds, std::uint32_t period_ms);
// Sends a command of one byte and no data; 0xC86A201C without a host
// interface or when the firmware refuses it.
OXA_STATUS _OxaTolvaHostInterfaceCommand(OXA_ADAPTER_STRUCTURE* adapter, std::uint8_t command);
// Two's complement of the byte sum of the first length bytes.
std::uint8_t _OxaTolvaHostInterfaceChecksum(const std::uint8_t* buffer, std::uint32_t length);
// Command 0x2F (no data), sent once the plain command 0 has been taken; the
// first failure is returned.
OXA_STATUS _OxaTolvaSendHostCommand2F(OXA_ADAPTER_STRUCTURE* adapter);
// With a host interface: 64 and then 128 to the host-interface control
// register, 2 ms after each.
void _OxaTolvaPulseHostInterfaceControl(OXA_ADAPTER_STRUCTURE* adapter);

// The decoded information registers (0x5B7C low, 0x5B80 high), each field
// bit-reversed within its width.
struct TOLVA_INFO_RECORD {
  std::uint8_t Valid;
  std::uint64_t Raw;
  std::uint8_t FieldA;       // 2 bits
  std::uint8_t FieldB;       // 4 bits; 6-12 make the record valid
  std::uint8_t FieldC;       // 6 bits
  std::uint16_t FieldD;      // 10 bits
  std::uint32_t FieldEHigh;  // upper 10 of 14 bits
  std::uint8_t FieldELow;    // low 4 bits
  std::uint8_t FieldF;       // 7 bits, bit 6 moved into FieldF6
  std::uint8_t FieldF6;
  std::uint8_t FieldG;       // 7 bits, bit 6 moved into FieldG6
  std::uint8_t FieldG6;
  std::uint8_t FieldH;       // 1 bit
};
static_assert(sizeof(TOLVA_INFO_RECORD) <= 40, "the adapter layer's parameter record holds 40 bytes");

// Slot 313: 0 with a valid record, else 0xC86A0003.
OXA_STATUS _OxaTolvaReadInfoRegisters(OXA_ADAPTER_HANDLE handle, void* record);

// ---- power, wake-up, thermal (tolva_i_power.cpp) ----

OXA_STATUS _OxaTolvaSetEeeParameter(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint32_t value);
OXA_STATUS _OxaTolvaGetEeeParameter(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint32_t* value);
OXA_STATUS _OxaTolvaGetEeeStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* active);
OXA_STATUS _OxaTolvaSetEeeDefaults(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaEnableEee(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaTolvaSetK1Mode(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaTolvaEnableFifoAccess(OXA_ADAPTER_HANDLE handle, std::uint8_t enable);
OXA_STATUS _OxaTolvaSetJumboFrameWorkaround(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaTolvaSetWakeUpFilters(OXA_ADAPTER_HANDLE handle, std::uint32_t filters);
OXA_STATUS _OxaTolvaClearWakeUpStatus(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaGetWakeUpStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status);
BOOLEAN _OxaTolvaIsManageabilityEnabled(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaCheckOverheating(OXA_ADAPTER_HANDLE handle, std::uint32_t* overheated);
// Thermal-sensor state: 4 not copper, 2 and 1 the two alarm bits, 3 an
// enabled threshold crossed, else 0.
OXA_STATUS _OxaTolvaGetThermalSensorStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* state);
// The 12 bytes of thermal data of the hardware record.
OXA_STATUS _OxaFennetReadThermalData(OXA_ADAPTER_HANDLE handle, void* buffer);
