// The Jebro retimer of the two 25G boards: its SBus and the microcontrollers
// behind it (the SBus master's and each SerDes lane's), firmware uploads and
// versions, resets, the retimer's EEPROM, and its temperature, loopback, FEC,
// counter, fault and training-log services. Everything is reached through
// the retimer's MDIO registers of device 31 (and the line-side devices 1, 3,
// 4 and 7) with the adapter's PHY register operations.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceapi_status_i.h"
#include "sdk/oxa/src/oxaflashinfo.h"

// A microcontroller interrupt: kind 1 the SBus master, 2 a SerDes lane.
struct JEBRO_SPICO_INTERRUPT {
  // The value selects which microcontroller the command is meant for, so it must agree with the
  // receiver passed to _OxaFjelkJebroCallSpicoInterrupt.
  std::uint32_t Kind;
  std::uint32_t Command;
  std::uint16_t ResultMask;
  std::uint16_t ExpectedResult;
};

// Counters gathered by _OxaFjelkJebroGetTxRxStatistics; the 64-bit fields add
// up over calls, the others hold the last reading.
struct JEBRO_STATISTICS {
  // A running total: each statistics call made with `first` equal to 1 adds a 48-bit counter of
  // device 4 to it. Only _OxaFjelkJebroClearStatiscs sets the five 64-bit totals back to zero.
  std::uint64_t A1;
  // A running total from device 3, added to when `second` equals 2; B2 and B3 are filled in the
  // same way.
  std::uint64_t B1;
  std::uint64_t A2;
  // The field is named after its register of device 31. It holds 16 times the register, cut to 16
  // bits, as do F603, F604, F607, F60B and F605.
  std::uint16_t F60A;
  std::uint16_t F603;
  std::uint16_t F604;
  std::uint16_t F607;
  // Unlike its 16-bit neighbours, this one is the register as read, without the factor of 16.
  std::uint16_t F646;
  // Sum of the two registers in the name; 32 bits are needed because two 16-bit readings can add
  // up to 0x1FFFE.
  std::uint32_t F644F645;
  std::uint64_t B2;
  std::uint64_t B3;
  std::uint16_t F60B;
  std::uint16_t F605;
  std::uint32_t F684F685;
};

// Each word has a fixed place in the log, set by _OxaFjelkJebroGetKrTrainingLogs. Words 0 and 12
// are not written there, so a caller who wants them defined must clear the record first.
struct JEBRO_KR_TRAINING_LOG {
  std::uint16_t Words[39];
};

inline constexpr std::uint8_t JEBRO_SBUS_MASTER = 0xFD;
inline constexpr std::uint8_t JEBRO_ALL_SERDES = 0xFF;

// ---- SBus and microcontroller interrupts ----
OXA_STATUS _OxaFjelkJebroExecuteSbusCommand(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkJebroWriteSbusData(OXA_ADAPTER_HANDLE handle, std::uint32_t value);
OXA_STATUS _OxaFjelkJebroReadSbusData(OXA_ADAPTER_HANDLE handle, std::uint32_t* value);
OXA_STATUS _OxaFjelkJebroWriteSbus(OXA_ADAPTER_HANDLE handle, std::uint8_t receiver, std::uint8_t address,
                                   std::uint32_t value);
OXA_STATUS _OxaFjelkJebroReadSbus(OXA_ADAPTER_HANDLE handle, std::uint8_t receiver, std::uint8_t address,
                                  std::uint32_t* value);
OXA_STATUS _OxaFjelkJebroCallSpicoInterrupt(OXA_ADAPTER_HANDLE handle, std::uint8_t receiver,
                                            const JEBRO_SPICO_INTERRUPT* interrupt, std::uint16_t data,
                                            std::uint16_t* result);
// The fixed interrupts.
extern const JEBRO_SPICO_INTERRUPT kJebroSerdesCheck;
// Used with the lane's receiver number, which is the lane plus one. The data word picks the log
// entry to fetch.
extern const JEBRO_SPICO_INTERRUPT kJebroSerdesTrainingLog;
extern const JEBRO_SPICO_INTERRUPT kJebroSerdesFirmwareVersion;
extern const JEBRO_SPICO_INTERRUPT kJebroSerdesBuildVersion;
extern const JEBRO_SPICO_INTERRUPT kJebroSbusFirmwareVersion;
extern const JEBRO_SPICO_INTERRUPT kJebroSbusBuildVersion;
extern const JEBRO_SPICO_INTERRUPT kJebroSbusCheck;

// ---- firmware ----
// The payload of section `type` (1-3) of a whole PHY firmware module of
// `word_count` words: TRUE with the payload's first word and length when the
// section and its header lie inside the buffer.
BOOLEAN _OxaFjelkJebroGetUcodeModuleFromBuffer(const std::uint16_t* words, std::size_t word_count,
                                               std::uint32_t type, const std::uint16_t** payload,
                                               std::uint32_t* payload_words);
OXA_STATUS _OxaFjelkJebroPrepareSbusUpload(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkJebroPrepareSerdesUpload(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkJebroFinishSbusUpload(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkJebroFinishSerdesUpload(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkJebroUploadFirmwareIndirect(OXA_ADAPTER_HANDLE handle, std::uint32_t type,
                                                const std::uint16_t* words, std::uint32_t word_count,
                                                OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkJebroPlothRamCommand(OXA_ADAPTER_HANDLE handle, std::uint16_t command);
OXA_STATUS _OxaFjelkJebroUploadPlothFirmware(OXA_ADAPTER_HANDLE handle, const std::uint16_t* words,
                                             std::uint32_t word_count, std::uint8_t reset,
                                             OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkJebroDownloadPlothFirmware(OXA_ADAPTER_HANDLE handle, std::uint16_t* words,
                                               std::uint32_t* word_count);
OXA_STATUS _OxaFjelkJebroUploadFirmwareModule(OXA_ADAPTER_HANDLE handle, std::uint32_t type,
                                              std::uint8_t* buffer, std::uint32_t length,
                                              OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkJebroGetSbusFirmwareVersion(OXA_ADAPTER_HANDLE handle, std::uint16_t* version,
                                                std::uint16_t* build);
OXA_STATUS _OxaFjelkJebroGetSerdesFirmwareVersion(OXA_ADAPTER_HANDLE handle, std::uint16_t* version,
                                                  std::uint16_t* build);
OXA_STATUS _OxaFjelkJebroGetFirmwareVersionEx(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                              std::uint32_t* version);
OXA_STATUS _OxaFjelkJebroGetFirmwareVersionString(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                                  char* buffer, std::uint32_t size);

// ---- resets ----
OXA_STATUS _OxaFjelkJebroResetPhyEx(OXA_ADAPTER_HANDLE handle, std::uint16_t flags);
OXA_STATUS _OxaFjelkJebroResetPhyByPin(OXA_ADAPTER_HANDLE handle);
// The ResetPhy operation of the Jebro boards: every reset bit.
OXA_STATUS _OxaFjelkJebroResetPhy(OXA_ADAPTER_HANDLE handle);

// ---- EEPROM ----
OXA_STATUS _OxaFjelkJebroPrepareEepromAccess(OXA_ADAPTER_HANDLE handle);
// Does nothing but warn when no preparation is held. After a failure the preparation still counts
// as held, so the call can be repeated.
OXA_STATUS _OxaFjelkJebroReleaseEepromAccess(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkJebroDetectPhyEeprom(OXA_ADAPTER_HANDLE handle);
// `data` may be null when the caller only wants to know that the controller is idle; otherwise it
// receives the low byte of the last status read, even on a timeout.
OXA_STATUS _OxaFjelkJebroWaitForEepromOperationCompletion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data);
// The two byte-level calls neither prepare the access nor check the range. The caller must hold a
// preparation and keep `address` below 0x10000, since only its low 16 bits reach the controller.
OXA_STATUS _OxaFjelkJebroReadPhyEepromByte(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint8_t* value);
OXA_STATUS _OxaFjelkJebroWritePhyEepromByte(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint8_t value);
// The "8" calls check the range and prepare and release around a single byte. For many bytes, hold
// one preparation around the loop, because each preparation alone costs at least 250 ms of delays.
OXA_STATUS _OxaFjelkJebroReadPhyEeprom8(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint8_t* value);
OXA_STATUS _OxaFjelkJebroWritePhyEeprom8(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint8_t value);
// `count` is the size of the buffer and must be at least 0x10000; the read always covers the whole
// EEPROM, whatever larger value is given.
OXA_STATUS _OxaFjelkJebroReadPhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t count,
                                            OXA_FLASH_PROGRESS_CALLBACK progress);
// Writes `length` bytes, at most 0x10000, starting at address 0; the EEPROM beyond `length` keeps
// its content.
OXA_STATUS _OxaFjelkJebroWritePhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t length,
                                             BOOLEAN erase, OXA_FLASH_PROGRESS_CALLBACK progress);
// Erasing here means writing zero to each byte, at the same cost per byte as an image write.
OXA_STATUS _OxaFjelkJebroErasePhyEeprom(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkJebroSetEepromAccessParameters(OXA_ADAPTER_HANDLE handle, std::uint32_t a, std::uint32_t b,
                                                   std::uint32_t c);

// ---- temperature, loopbacks, FEC, counters, faults, training logs ----
OXA_STATUS _OxaFjelkJebroGetPhyTemperature(OXA_ADAPTER_HANDLE handle, std::int8_t* temperature);
OXA_STATUS _OxaFjelkJebroSetPhyTemperatureThreshold(OXA_ADAPTER_HANDLE handle, std::int8_t threshold);
OXA_STATUS _OxaFjelkJebroGetPhyTemperatureThreshold(OXA_ADAPTER_HANDLE handle, std::int8_t* threshold);
// `data` must have room for three bytes: byte 1 receives the temperature and byte 2 the threshold,
// both signed. Byte 0 is left as it was.
OXA_STATUS _OxaFjelkJebroReadThermalData(OXA_ADAPTER_HANDLE handle, void* data);
OXA_STATUS _OxaFjelkJebroSetLineLoopback(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaFjelkJebroPrepareLoopback(OXA_ADAPTER_HANDLE handle);
// Both loopback switches return TRUE for success, so their result must not be compared with
// OXA_SUCCESS.
BOOLEAN _OxaFjelkJebroSetPmaLoopback(OXA_ADAPTER_HANDLE handle, std::uint8_t enable);
BOOLEAN _OxaFjelkJebroSetPcsLoopback(OXA_ADAPTER_HANDLE handle, std::uint8_t enable);
// `mode` is a set of bits: 0x1 for RS-FEC enabled, with 0x2 and 0x4 as its options, and 0x8 for
// the FEC of the control register, with 0x10 as its option. _OxaFjelkJebroSetFecMode takes the
// same bits.
OXA_STATUS _OxaFjelkJebroGetFecMode(OXA_ADAPTER_HANDLE handle, std::uint8_t lane, std::uint8_t side,
                                    std::uint32_t* mode);
OXA_STATUS _OxaFjelkJebroSetFecMode(OXA_ADAPTER_HANDLE handle, std::uint8_t lane, std::uint8_t side,
                                    std::uint32_t mode);
// `selector` 0 reads device 3, any other value device 4. `base` is the lowest of three consecutive
// registers.
OXA_STATUS _OxaFjelkJebroReadCounter48(OXA_ADAPTER_HANDLE handle, std::uint16_t base, std::uint8_t selector,
                                       std::uint64_t* value);
OXA_STATUS _OxaFjelkJebroResetStatiscs(OXA_ADAPTER_HANDLE handle, std::uint16_t base);
// The two arguments are switches, not indexes: `first` must be exactly 1 and `second` exactly 2 to
// gather their group, and any other value skips it.
OXA_STATUS _OxaFjelkJebroGetTxRxStatistics(OXA_ADAPTER_HANDLE handle, std::uint8_t first, std::uint8_t second);
OXA_STATUS _OxaFjelkJebroClearStatiscs(OXA_ADAPTER_HANDLE handle);
// Two bits per fault register, in the order of the table in the implementation; the result is zero
// when a register can't be read.
OXA_STATUS _OxaFjelkJebroGetFaultStatus(OXA_ADAPTER_HANDLE handle, std::uint64_t* faults);
OXA_STATUS _OxaFjelkJebroGetKrTrainingLogs(OXA_ADAPTER_HANDLE handle, std::uint8_t lane, JEBRO_KR_TRAINING_LOG* log);
// The statistics record kept for the adapter.
JEBRO_STATISTICS* _OxaFjelkJebroStatistics(OXA_ADAPTER_HANDLE handle);
