// The 10G physical function's link, PHY and LED operations, its loopback
// modes, the link modes of Sulvek and Frandle, the accumulated hardware
// statistics and the register, FIFO and packet-buffer routines.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

// A register read through the adapter's register path (0 when it fails) and
// a write whose status nobody needs.
inline std::uint32_t VarnRead32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}
inline void VarnWrite32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}

// Loopback mode codes of the link settings and of the family record.
inline constexpr std::uint32_t VARN_LOOPBACK_NONE = 0;
inline constexpr std::uint32_t VARN_LOOPBACK_MAC = 1;
inline constexpr std::uint32_t VARN_LOOPBACK_PHY = 2;
inline constexpr std::uint32_t VARN_LOOPBACK_TRANSCEIVER = 3;
inline constexpr std::uint32_t VARN_LOOPBACK_EXTERNAL = 4;

// Media codes GetMediaType answers.
inline constexpr std::uint32_t VARN_OXA_MEDIA_COPPER = 0;
inline constexpr std::uint32_t VARN_OXA_MEDIA_FIBER = 1;
inline constexpr std::uint32_t VARN_OXA_MEDIA_QSFP = 2;
inline constexpr std::uint32_t VARN_OXA_MEDIA_SERDES = 3;
inline constexpr std::uint32_t VARN_OXA_MEDIA_UNKNOWN = 0xFFFF;

// ---- link, PHY and LEDs ----
OXA_STATUS OxaVarnResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings, OXA_LINK_STATE* state);
OXA_STATUS OxaVarnGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state);
OXA_STATUS _OxaVarnGetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings);
OXA_STATUS _OxaVarnGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* speeds);
BOOLEAN _OxaVarnIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnGetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t* value);
OXA_STATUS _OxaVarnSetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t value);
std::uint32_t _OxaVarnGetMediaType(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaVarnGetSfpType(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnGetSupportedPhysicalLayers(OXA_ADAPTER_HANDLE handle, std::uint64_t* layers);
OXA_STATUS _OxaVarnReadPbaNumber(OXA_ADAPTER_HANDLE handle, std::uint32_t* number);
// size: in, the buffer's bytes; out, when the buffer is too small, the bytes
// the part number needs (11 for the number form, 2n - 1 for a string block of
// n words).
OXA_STATUS _OxaVarnReadPbaString(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t* size);
OXA_STATUS _OxaVarnGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id);
std::int32_t _OxaVarnGetPhyAddress(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnSetPhyAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t address);
OXA_STATUS _OxaVarnGetPhyFirmwareVersion(OXA_ADAPTER_HANDLE handle, std::uint32_t* version);
OXA_STATUS _OxaVarnReadI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t* value);
OXA_STATUS _OxaVarnWriteI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t value);
OXA_STATUS _OxaVarnReadI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t address,
                               std::uint8_t* value);
OXA_STATUS _OxaVarnWriteI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t address,
                                std::uint8_t value);
OXA_STATUS _OxaVarnReadI2CCombined(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t* value,
                                   std::uint8_t address);
OXA_STATUS _OxaVarnWriteI2CCombined(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t value,
                                    std::uint8_t address);
OXA_STATUS _OxaVarnReadAnalogRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg,
                                       std::uint8_t* value);
OXA_STATUS _OxaVarnWriteAnalogRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg,
                                        std::uint8_t value);
OXA_STATUS _OxaVarnSetAdapterLed(OXA_ADAPTER_HANDLE handle, BOOLEAN on);
OXA_STATUS _OxaVarnBlinkAdapterLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t seconds, std::uint32_t interval_ms);
OXA_STATUS _OxaVarnSetLineLoopback(OXA_ADAPTER_HANDLE handle, BOOLEAN on);
// The identification LED of the port.
std::uint32_t _OxaVarnLedIndex(OXA_ADAPTER_HANDLE handle);
// Plain analog register access (no page, no semaphore); 1 for an invalid
// handle or a null out.
OXA_STATUS _OxaVarnReadAnalogReg8(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint8_t* value);
OXA_STATUS _OxaVarnWriteAnalogReg8(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint8_t value);

// ---- loopback modes ----
OXA_STATUS _OxaVarnGetLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode);
OXA_STATUS _OxaVarnUpdateLoopbackMode(OXA_ADAPTER_HANDLE handle, const VOSK_LINK_SETTINGS* settings);
OXA_STATUS _OxaVarnApplyLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
OXA_STATUS _OxaVarnRevertLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
void _OxaVarnSetMacLoopback(OXA_ADAPTER_HANDLE handle);
void _OxaVarnClearMacLoopback(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnSetPhyLoopback(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnClearPhyLoopback(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnSetTransceiverLoopback(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnClearTransceiverLoopback(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnSetExternalLoopback(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnClearExternalLoopback(OXA_ADAPTER_HANDLE handle);
void _OxaVarnSetMacLoopbackAnalog(OXA_ADAPTER_HANDLE handle);
void _OxaVarnClearMacLoopbackAnalog(OXA_ADAPTER_HANDLE handle);
// Device classes of the loopback sequences.
bool _OxaVarnIsSidebandClassA(std::uint16_t device_id);
bool _OxaVarnIsSidebandClassB(std::uint16_t device_id);
bool _OxaVarnIsSidebandClassC(std::uint16_t device_id);
bool _OxaVarnIsFrandleSfpDevice(std::uint16_t device_id);
bool _OxaVarnIsFrandleXauiDevice(std::uint16_t device_id);
// Polls of SB 0x5054 bit 31 in the class A transceiver sequence: at most
// this many, 1 ms apart, then 0xC86A0004.
inline constexpr std::uint32_t VARN_SIDEBAND_POLLS = 1000;

// ---- link modes of Sulvek and Frandle ----
std::uint32_t _OxaVarnGetLinkMode(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnSetLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t code);
OXA_STATUS _OxaVarnGetSupportedLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* codes, std::uint32_t* count);

// ---- statistics ----
OXA_STATUS _OxaVarnGetAdapterStatisticsSulvek(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length);
OXA_STATUS _OxaVarnGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length);
OXA_STATUS _OxaVarnClearAdapterStatistics(OXA_ADAPTER_HANDLE handle);

// ---- registers, FIFO and packet buffers, small queries ----
std::uint64_t _OxaVarnGetIoBarAddress(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaVarnGetMsixBarSize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnSetInterrupts(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaVarnGetMaximumFrameSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
std::uint32_t _OxaVarnGetFifoSize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnGetFifoRange(OXA_ADAPTER_HANDLE handle, std::uint32_t type, std::uint32_t* start,
                                std::uint32_t* end);
OXA_STATUS _OxaVarnReadFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value);
OXA_STATUS _OxaVarnWriteFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value);
std::uint32_t _OxaVarnGetPacketBufferMemorySize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnGetPacketBufferMemoryRange(OXA_ADAPTER_HANDLE handle, std::uint32_t second, std::uint32_t* start,
                                              std::uint32_t* end);
OXA_STATUS _OxaVarnReadPacketBufferMemory32Sulvek(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                                  std::uint32_t* value);
OXA_STATUS _OxaVarnReadPacketBufferMemory32(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value);
OXA_STATUS _OxaVarnConfigurePacketBuffersSulvek(OXA_ADAPTER_HANDLE handle, BOOLEAN enable, void* count);
OXA_STATUS _OxaVarnConfigurePacketBuffers(OXA_ADAPTER_HANDLE handle, BOOLEAN enable, void* count);
std::uint32_t _OxaVarnGetInterruptCauseMask(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaVarnGetReceiveAddressCount(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnSetAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint8_t* address);
OXA_STATUS _OxaVarnSetInterruptThrottleRate(OXA_ADAPTER_HANDLE handle, std::uint32_t vector, std::uint32_t rate);
OXA_STATUS _OxaVarnSetupTxOffloadContext(OXA_ADAPTER_HANDLE handle, void* parameters);
BOOLEAN _OxaVarnIsOffloadCapabilityBit17Set(OXA_ADAPTER_HANDLE handle);

// The chip identification record GetChipIdentification fills.
struct VARN_CHIP_IDENTIFICATION {
  std::uint32_t Valid;
  alignas(8) std::uint64_t Raw;  // at byte 8 on every target
  std::uint8_t A;
  std::uint8_t B;
  std::uint8_t C;
  std::uint16_t D;
  std::uint32_t E;
  std::uint8_t F;
  std::uint8_t G;
  std::uint8_t GNegative;
  std::uint8_t H;
  std::uint8_t HNegative;
  std::uint8_t I;
};
static_assert(sizeof(VARN_CHIP_IDENTIFICATION) == 40);
OXA_STATUS _OxaVarnGetChipIdentificationSulvek(OXA_ADAPTER_HANDLE handle, void* record);
OXA_STATUS _OxaVarnGetChipIdentification(OXA_ADAPTER_HANDLE handle, void* record);

// Installs the operations of these files in the adapter's table (a step of
// the set-up routine).
void _OxaVarnSetupLinkOperations(OXA_ADAPTER_STRUCTURE* adapter);
