// Register, packet-buffer (FIFO), EEPROM and memory tests, and register
// scripts: text files of reads, writes, compares and delays on the adapter's
// registers, PHY, packet buffer, EEPROM, flash and PCI configuration space,
// parsed into the node's script lines and executed on demand.
#pragma once
#include <cstdint>
#include <cstdio>

#include "diagnostics/src/voskdiag.h"
#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/oxatypes.h"

struct VOSK_ADAPTER_NODE;

// Status codes of these tests (facility 11), made with their texts where
// they fail.
inline constexpr OXA_STATUS VOSK_STATUS_REGISTER_TEST_FAILED = 0xC86B8001;
inline constexpr OXA_STATUS VOSK_STATUS_EEPROM_TEST_FAILED = 0xC86B8006;
inline constexpr OXA_STATUS VOSK_STATUS_FIFO_TEST_FAILED = 0xC86B8009;
inline constexpr OXA_STATUS VOSK_STATUS_SCRIPT_SYNTAX_ERROR = 0xC86B8016;
inline constexpr OXA_STATUS VOSK_STATUS_EEPROM_UNCONFIGURED = 0x486B7019;

// Script operations and memory types of VOSK_REGISTER_SCRIPT_LINE.
inline constexpr std::uint32_t VOSK_SCRIPT_READ = 1;
inline constexpr std::uint32_t VOSK_SCRIPT_COMPARE = 2;
inline constexpr std::uint32_t VOSK_SCRIPT_WRITE = 3;
inline constexpr std::uint32_t VOSK_SCRIPT_DELAY = 4;
inline constexpr std::uint32_t VOSK_SCRIPT_CSR = 1;
inline constexpr std::uint32_t VOSK_SCRIPT_PHY = 2;
inline constexpr std::uint32_t VOSK_SCRIPT_FIFO = 3;
inline constexpr std::uint32_t VOSK_SCRIPT_EEPROM = 4;
inline constexpr std::uint32_t VOSK_SCRIPT_FLASH = 5;
inline constexpr std::uint32_t VOSK_SCRIPT_PCI = 6;
inline constexpr std::uint32_t VOSK_SCRIPT_MSIX = 7;

// One row of a caller's register table.
struct VOSK_REGISTER_TEST_ENTRY {
  std::uint32_t Offset;
  std::uint32_t ReadMask;      // bits compared; also written when WriteValue is 0
  std::uint32_t Expected;      // what the masked read must equal
  std::uint32_t LastRead;      // set by the test: the raw value read
  std::uint32_t WriteMask;     // bits of the written value that are kept
  std::uint32_t WriteValue;    // 0: write ReadMask
  std::uint16_t Delay;         // microseconds after the write
  std::uint8_t Write;          // 1: write before reading
  std::uint8_t Passed;         // set by the test once the row matched
};

// The stop flag of every test: the caller sets it to 1 to stop the test.
// The routines that take a pointer to the adapter handle are called with
// the node itself (its first field is the handle).

// Runs every row of the table (rows already passed are not read again);
// 0xC86B8001 when some row did not match.
OXA_STATUS _VoskTestRegisterTable(OXA_ADAPTER_HANDLE* handle, VOSK_REGISTER_TEST_ENTRY* table,
                                  std::uint32_t rows, std::int32_t* stop);
// 50 passes of the five patterns through a block of registers; the error
// count of the first pass with errors, else 0.
std::uint32_t _VoskPatternTest(OXA_ADAPTER_HANDLE* handle, std::uint32_t first_offset,
                               std::uint32_t read_mask, std::uint32_t write_mask,
                               std::uint32_t count, std::int32_t* stop);
// Writes value to count registers from first_offset on, stride bytes apart,
// reading each back; the number of reads that differ from value AND read_mask.
std::uint32_t _VoskBlockMemoryTest(OXA_ADAPTER_HANDLE* handle, std::uint32_t first_offset,
                                   std::uint32_t value, std::uint32_t read_mask,
                                   std::uint32_t count, std::uint32_t stride,
                                   std::int32_t* stop);
// Slot TestFifo: stops the adapter and runs the pattern test over the whole
// packet buffer.
OXA_STATUS _VoskGenericTestFifo(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
// Five pattern passes over dword_count packet-buffer dwords; a dword that
// differs twice fails the pass with 0xC86B8009.
OXA_STATUS _VoskFifoPatternTest(OXA_ADAPTER_HANDLE* handle, std::uint32_t dword_count,
                                std::int32_t* stop);
// Stops the adapter and checks the EEPROM checksum word at the offset.
OXA_STATUS _VoskGenericTestEeprom(OXA_ADAPTER_HANDLE* handle, std::uint16_t checksum_offset);

// Parses the open script into the node's lines (appended after any held).
// A syntax error gives 0xC86B8016 and its line number (when line is not
// null); lines parsed before it stay.
OXA_STATUS _VoskParseRegisterScript(VOSK_ADAPTER_NODE* node, std::FILE* file,
                                    std::uint32_t* line);
// Appends one line to the node's script; 0xC86A2013 when memory is short.
OXA_STATUS _VoskAddRegisterScriptLine(VOSK_ADAPTER_NODE* node, std::uint32_t operation,
                                      std::uint32_t memory_type, std::uint32_t offset,
                                      std::uint32_t value, std::uint32_t mask,
                                      std::uint32_t line);
// Executes the node's lines in order; a failed compare (0xC86B8001) or a
// failed read or write (its status) ends the run and hands back the offset,
// the value read and the line number (each out pointer may be null).
OXA_STATUS _VoskExecuteRegisterScriptLines(VOSK_ADAPTER_NODE* node, std::uint32_t* offset,
                                           std::uint32_t* value, std::uint32_t* line);

// TRUE when actual and expected agree in every mask bit below width.
bool _VoskCompareMaskedBits(std::uint32_t actual, std::uint32_t expected, std::uint32_t mask,
                            std::uint32_t width);
// Bits of new_value where mask is set, else of old_value; bits from width on are 0.
std::uint32_t _VoskMergeMaskedBits(std::uint32_t old_value, std::uint32_t new_value,
                                   std::uint32_t mask, std::uint32_t width);
