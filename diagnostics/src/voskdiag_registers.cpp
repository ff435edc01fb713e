// Register, packet-buffer, EEPROM and memory tests, and the register-script
// parser and executor.
#include "diagnostics/src/voskdiag_registers.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_words.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/pci_i.h"

namespace {

using vosk_words::Stopped;

constexpr const char* kSourceFile = "voskdiag_registers";

// Messages of the tests, and their failure lines.
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugTestFailure = 0x900000;

// A script line holds at most this many characters (its line end aside).
constexpr std::size_t kScriptLineCharacters = 255;
// Stands for "no mask given". Execution tests for this exact value to compare all 32 bits
// directly, and to write without reading the old value first.
constexpr std::uint32_t kNoMask = 0xFFFFFFFF;

// The 1G MAC types whose packet buffer is opened for software first.
constexpr std::uint32_t kFifoAccessMacTypes[] = {55, 57, 58, 59};


OXA_STATUS Code(std::uint32_t severity, std::uint32_t code, const char* text) {
  return OxaMakeCode(severity, OXA_FACILITY_DIAGNOSTICS, code, text);
}
OXA_STATUS RegisterTestFailed() { return Code(OXA_SEVERITY_ERROR, 0x8001, "Register test failed"); }
OXA_STATUS SyntaxError() { return Code(OXA_SEVERITY_ERROR, 0x8016, "The script had a syntax error."); }

// The random pattern: two generator results, each taken as a 15-bit value
// and stretched to 16 bits.
std::uint32_t RandomPattern() {
  // The cut to 15 bits keeps the product below in 32 bits where rand() returns more: 32767 * 65535
  // is 2147385345. Divided by 32768 that gives 65533, so each half of the pattern runs from 0 to
  // 0xFFFD.
  const std::uint32_t r1 = static_cast<std::uint32_t>(std::rand()) & 0x7FFF;
  const std::uint32_t r2 = static_cast<std::uint32_t>(std::rand()) & 0x7FFF;
  return (r1 * 65535 / 32768) << 16 | (r2 * 65535 / 32768);
}

constexpr std::uint32_t kPatternCount = 5;
// Position of the random pattern in the lists of five. The value the lists hold there is a
// placeholder that is not written to the hardware.
constexpr std::uint32_t kRandomPatternIndex = 2;

// ---- script text ----

// One line of the file: up to 255 characters without its line end. False
// at the end of the file; *overlong when the line holds more characters.
bool ReadScriptLine(std::FILE* file, char (&text)[kScriptLineCharacters + 2], bool* overlong) {
  *overlong = false;
  std::size_t length = 0;
  int c = std::getc(file);
  // Only an end of file before the first character means no more lines, so a last line without a
  // line end is still returned.
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    // Tested before storing, so exactly 255 characters are accepted and one more is not. The rest
    // of an overlong line stays unread in the file, so the caller has to stop there or it would
    // take the remainder for a new line.
    if (length == kScriptLineCharacters) {
      // A carriage return that ends the line does not count.
      if (c == '\r') {
        const int next = std::getc(file);
        if (next == '\n' || next == EOF) break;
        (void)std::ungetc(next, file);
      }
      *overlong = true;
      break;
    }
    text[length++] = static_cast<char>(c);
    c = std::getc(file);
  }
  // The line end is kept so that the parser can recognise an empty line by its first character.
  // After 255 characters it lands at index 255 and the terminator at 256, the last byte of the
  // buffer.
  if (c == '\n' && length < kScriptLineCharacters + 1) text[length++] = '\n';
  text[length] = '\0';
  return true;
}

// The cast is needed because isspace is undefined for negative values, which a plain char above
// 0x7F can be.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The scan of one line: command word, memory word, offset, value, a word
// not checked, mask; words up to 8 characters, numbers hexadecimal with an
// optional 0x. Fields are read in order until one cannot be read.
struct ScannedLine {
  int fields = 0;           // fields read; -1: nothing but white space
  bool too_wide = false;    // a number needs more than 32 bits
  char command[9] = {};
  char memory[9] = {};
  char separator[9] = {};
  std::uint32_t offset = 0, value = 0, mask = 0;
};

bool ScanWord(const char*& at, char (&word)[9]) {
  while (IsSpace(*at)) ++at;
  // Stops after 8 characters without skipping the rest, which then becomes the next field:
  // "comparison" yields "comparis" and then "on".
  std::size_t n = 0;
  while (*at != '\0' && !IsSpace(*at) && n < 8) word[n++] = *at++;
  word[n] = '\0';
  return n > 0;
}

// The terminating zero also gives -1, which is what ends the digit loops and the prefix check at
// the end of the text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False when no digit is there; *too_wide when the value needs over 32 bits.
bool ScanHex(const char*& at, std::uint32_t* value, bool* too_wide) {
  while (IsSpace(*at)) ++at;
  const char* p = at;
  // The prefix is skipped only when a digit follows it. "0x10" gives 16, while "0xg" is read as
  // the number 0 and leaves the scan at the "x".
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
  if (HexDigit(*p) < 0) return false;
  // Wider than the result so that overflow shows before it is lost. The test is on the value and
  // not on the digit count: "0000000012" is accepted as 0x12, while "100000000" fails at its ninth
  // digit.
  std::uint64_t v = 0;
  for (; HexDigit(*p) >= 0; ++p) {
    v = v << 4 | static_cast<std::uint64_t>(HexDigit(*p));
    if (v > 0xFFFFFFFFull) {
      *too_wide = true;
      return false;
    }
  }
  *value = static_cast<std::uint32_t>(v);
  at = p;
  return true;
}

// The count is raised after each field that was read, so fields tells the parser which members are
// filled. "write phy 10 3 mask F" gives 6, "write phy 10 3" gives 4 and "delay 500" gives 2, with
// "500" in memory. Text after the mask is not looked at.
ScannedLine ScanLine(const char* text) {
  ScannedLine s;
  const char* at = text;
  while (IsSpace(*at)) ++at;
  if (*at == '\0') {
    s.fields = -1;
    return s;
  }
  if (!ScanWord(at, s.command)) return s;
  s.fields = 1;
  if (!ScanWord(at, s.memory)) return s;
  s.fields = 2;
  if (!ScanHex(at, &s.offset, &s.too_wide)) return s;
  s.fields = 3;
  if (!ScanHex(at, &s.value, &s.too_wide)) return s;
  s.fields = 4;
  if (!ScanWord(at, s.separator)) return s;
  s.fields = 5;
  if (!ScanHex(at, &s.mask, &s.too_wide)) return s;
  s.fields = 6;
  return s;
}

// A decimal number of up to 8 digits; false for any other word.
bool DecimalWord(const char* word, std::uint32_t* value) {
  if (*word == '\0') return false;
  // No overflow check is needed because the word comes from an 8-character field, so 99999999 is
  // the largest value. A ninth digit would be scanned as an offset, making three fields, which the
  // parser rejects.
  std::uint32_t v = 0;
  for (; *word != '\0'; ++word) {
    if (*word < '0' || *word > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(*word - '0');
  }
  *value = v;
  return true;
}

// Matching is case-sensitive, and 0 can mean "unknown" because the operation codes start at 1.
// "delay" is absent because the parser handles it in its two-field form, so "delay csr 0 5" is an
// unknown command.
std::uint32_t CommandOf(const char* word) {
  if (std::strcmp(word, "read") == 0) return VOSK_SCRIPT_READ;
  if (std::strcmp(word, "compare") == 0) return VOSK_SCRIPT_COMPARE;
  if (std::strcmp(word, "write") == 0) return VOSK_SCRIPT_WRITE;
  return 0;
}

// Ties a script word to its type code, the name used in messages and the width in bits. The width
// limits which bits a masked compare or write touches.
struct MemoryRow {
  const char* word;
  const char* name;
  std::uint32_t type;
  std::uint32_t width;
};
constexpr MemoryRow kMemoryRows[] = {
    {"csr", "CSR", VOSK_SCRIPT_CSR, 32},        {"phy", "PHY", VOSK_SCRIPT_PHY, 16},
    {"fifo", "FIFO", VOSK_SCRIPT_FIFO, 32},     {"eeprom", "EEPROM", VOSK_SCRIPT_EEPROM, 16},
    {"flash", "FLASH", VOSK_SCRIPT_FLASH, 8},   {"pci", "PCI", VOSK_SCRIPT_PCI, 32},
    {"msix", "MSIX", VOSK_SCRIPT_MSIX, 32},
};
// Gives execution a printable name and a width for a type that is not in the table, so the lookup
// can return a reference in every case.
constexpr MemoryRow kUnknownMemory = {"", "Unknown", 0, 32};

const MemoryRow& MemoryRowOf(std::uint32_t type) {
  for (const MemoryRow& r : kMemoryRows)
    if (r.type == type) return r;
  return kUnknownMemory;
}

// Returns 0 for an unknown word, which no row uses as its type.
std::uint32_t MemoryOf(const char* word) {
  for (const MemoryRow& r : kMemoryRows)
    if (std::strcmp(word, r.word) == 0) return r.type;
  return 0;
}

// ---- script execution ----

// Reads the line's memory into *value (untouched for MSI-X and unknown types).
OXA_STATUS ReadMemory(VOSK_ADAPTER_NODE* node, std::uint32_t type, std::uint32_t offset,
                      std::uint32_t* value) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OXA_STATUS status = OXA_SUCCESS;
  switch (type) {
    case VOSK_SCRIPT_CSR:
      status = OxaReadMacRegister32(handle, offset, value);
      break;
    // The offset carries the device in its upper half and the register in its lower half, as in
    // the PHY register test: 0x1EC470 is device 30, register 0xC470.
    case VOSK_SCRIPT_PHY: {
      // Narrow reads go through a local of the right size and are widened with zeros; on failure
      // *value keeps what it held.
      std::uint16_t word = 0;
      status = OxaReadPhyRegister16Ex(handle, offset >> 16, offset & 0xFFFF, &word);
      if (status == OXA_SUCCESS) *value = word;
      break;
    }
    case VOSK_SCRIPT_FIFO:
      status = OxaReadFifo(handle, offset, value);
      break;
    case VOSK_SCRIPT_EEPROM: {
      std::uint16_t word = 0;
      status = OxaReadEeprom16(handle, offset, &word);
      if (status == OXA_SUCCESS) *value = word;
      break;
    }
    case VOSK_SCRIPT_FLASH: {
      std::uint8_t byte = 0;
      status = OxaReadFlash8(handle, offset, &byte);
      if (status == OXA_SUCCESS) *value = byte;
      break;
    }
    case VOSK_SCRIPT_PCI:
      // Configuration space is reached through the node's PCI location and not through the adapter
      // handle, which is why the node is passed in.
      status = OxaReadPciConfig32(&node->Location, offset, value);
      break;
    default:
      break;
  }
  return status;
}

OXA_STATUS WriteMemory(VOSK_ADAPTER_NODE* node, std::uint32_t type, std::uint32_t offset,
                       std::uint32_t value) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Values wider than the memory are cut without an error: 0x12345 goes to a PHY register as
  // 0x2345 and to flash as 0x45.
  switch (type) {
    case VOSK_SCRIPT_CSR:
      return OxaWriteMacRegister32(handle, offset, value);
    case VOSK_SCRIPT_PHY:
      return OxaWritePhyRegister16Ex(handle, offset >> 16, offset & 0xFFFF,
                                     static_cast<std::uint16_t>(value));
    case VOSK_SCRIPT_FIFO:
      return OxaWriteFifo(handle, offset, value);
    case VOSK_SCRIPT_EEPROM:
      return OxaWriteEeprom16(handle, offset, static_cast<std::uint16_t>(value));
    case VOSK_SCRIPT_FLASH:
      return OxaWriteFlash8(handle, offset, static_cast<std::uint8_t>(value));
    case VOSK_SCRIPT_PCI:
      return OxaWritePciConfig32(&node->Location, offset, value);
    default:
      return OXA_SUCCESS;
  }
}

void HandBack(const VOSK_REGISTER_SCRIPT_LINE* line, std::uint32_t value, std::uint32_t* offset,
              std::uint32_t* value_out, std::uint32_t* line_out) {
  // Each pointer is tested on its own, so a caller can ask for just the line number.
  if (offset != nullptr) *offset = line->Offset;
  if (value_out != nullptr) *value_out = value;
  if (line_out != nullptr) *line_out = line->LineNumber;
}

}  // namespace

// The generic packet-buffer test fills the family's TestFifo slot.
static_assert(std::is_same_v<decltype(&_VoskGenericTestFifo), VoskSlotType<VOSK_SLOT_TestFifo>>);

OXA_STATUS _VoskTestRegisterTable(OXA_ADAPTER_HANDLE* handle, VOSK_REGISTER_TEST_ENTRY* table,
                                  std::uint32_t rows, std::int32_t* stop) {
  if (handle == nullptr || (table == nullptr && rows != 0)) return 1;
  OXA_STATUS result = OXA_SUCCESS;
  // A mismatch does not end the loop, so one run marks all failing rows unless the stop flag is
  // raised.
  for (std::uint32_t i = 0; i < rows && !Stopped(stop); ++i) {
    VOSK_REGISTER_TEST_ENTRY& row = table[i];
    if (row.Write == 1) {
      // A WriteValue of 0 selects ReadMask, so a row that must write zero needs a WriteMask of 0.
      // With WriteValue 0, ReadMask 0xFF and WriteMask 0x0F, the register is written with 0x0F.
      const std::uint32_t value = row.WriteValue != 0 ? row.WriteValue : row.ReadMask;
      (void)OxaWriteMacRegister32(*handle, row.Offset, value & row.WriteMask);
      OxaDelayMicroseconds(row.Delay);
    }
    // Placed after the write, so a row that already passed is still written on each run. Passed
    // must start out as something other than 1 for the row to be checked at all.
    if (row.Passed == 1) continue;
    std::uint32_t read = 0;
    const OXA_STATUS status = OxaReadMacRegister32(*handle, row.Offset, &read);
    row.LastRead = read;
    // Expected is compared as it stands and must not contain bits outside ReadMask.
    if (status == OXA_SUCCESS && (read & row.ReadMask) == row.Expected) {
      row.Passed = 1;
      continue;
    }
    row.Passed = 0;
    OxaDebugPrint(kDebugTestFailure,
                  "Offset 0x%08x not expected value. Expected/Masked = 0x%08x/0x%08x, Register = 0x%08x\n",
                  row.Offset, row.Expected, read & row.ReadMask, read);
    result = RegisterTestFailed();
  }
  return result;
}

// Cycles ten times through the five patterns and gives up after the first pass with errors. The
// registers are left holding the last pattern written, so a caller that needs their old contents
// has to save them.
std::uint32_t _VoskPatternTest(OXA_ADAPTER_HANDLE* handle, std::uint32_t first_offset,
                               std::uint32_t read_mask, std::uint32_t write_mask,
                               std::uint32_t count, std::int32_t* stop) {
  if (handle == nullptr) return 1;
  _VoskSeedRandom();
  std::uint32_t patterns[kPatternCount] = {0x5A5A5A5A, 0xA5A5A5A5, 0, 0x00000000, 0xFFFFFFFF};
  for (std::uint32_t pass = 0; pass < 10 * kPatternCount && !Stopped(stop); ++pass) {
    const std::uint32_t index = pass % kPatternCount;
    // Drawn again on each of its ten turns, so the random pattern differs from round to round.
    if (index == kRandomPatternIndex) patterns[index] = RandomPattern();
    OxaDebugPrint(kDebugTest, "Running pattern test with pattern 0x%08x\n", patterns[index]);
    // The value is cut to the writable bits first, and the callee then applies read_mask to get
    // the expected value. Pattern 0x5A5A5A5A with write_mask 0xFFFF and read_mask 0xFF writes
    // 0x5A5A and expects 0x5A. The stride of 4 steps through adjacent 32-bit registers.
    const std::uint32_t errors = _VoskBlockMemoryTest(handle, first_offset, patterns[index] & write_mask,
                                                      read_mask, count, 4, stop);
    if (errors != 0) {
      OxaDebugPrint(kDebugTestFailure, "Error count at %d, quitting test\n", errors);
      return errors;
    }
  }
  return 0;
}

std::uint32_t _VoskBlockMemoryTest(OXA_ADAPTER_HANDLE* handle, std::uint32_t first_offset,
                                   std::uint32_t value, std::uint32_t read_mask,
                                   std::uint32_t count, std::uint32_t stride,
                                   std::int32_t* stop) {
  if (handle == nullptr) return 1;
  std::uint32_t errors = 0;
  std::uint32_t offset = first_offset;
  // The mask is applied to the expected value but not to the value read, so bits outside read_mask
  // must read back as 0 for a register to pass.
  const std::uint32_t expected = value & read_mask;
  // Each register is read back before the next one is written. An error is counted and the loop
  // goes on, so the result can be as high as count.
  for (std::uint32_t i = 0; i < count && !Stopped(stop); ++i, offset += stride) {
    (void)OxaWriteMacRegister32(*handle, offset, value);
    std::uint32_t read = 0;
    const OXA_STATUS status = OxaReadMacRegister32(*handle, offset, &read);
    if (status == OXA_SUCCESS && read == expected) continue;
    OxaDebugPrint(kDebugTestFailure, "_VoskBlockMemoryTest:\n");
    OxaDebugPrint(kDebugTestFailure, "Error occurred at address: %lX\n", static_cast<unsigned long>(offset));
    OxaDebugPrint(kDebugTestFailure, "Index:  %d\n", i);
    OxaDebugPrint(kDebugTestFailure, "StartValue:  %lX\n", static_cast<unsigned long>(value));
    OxaDebugPrint(kDebugTestFailure, "PatternMask: %lX\n", static_cast<unsigned long>(read_mask));
    OxaDebugPrint(kDebugTestFailure, "ReadValue:   %lX\n", static_cast<unsigned long>(read));
    OxaDebugPrint(kDebugTestFailure, "(StartValue & PatternMask): %lX\n", static_cast<unsigned long>(expected));
    ++errors;
  }
  return errors;
}

OXA_STATUS _VoskGenericTestFifo(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (node == nullptr) return 1;
  // The size is in bytes and the pattern test counts dwords, hence the division by 4. The adapter
  // is stopped because the test overwrites the packet buffer, and it is not started again here.
  const std::uint32_t size = OxaGetFifoSize(node->AdapterHandle);
  OxaDebugPrint(kDebugTest, "Entering generic FIFO test.\n");
  (void)OxaStopAdapter(node->AdapterHandle);
  return _VoskFifoPatternTest(&node->AdapterHandle, size / 4, stop);
}

OXA_STATUS _VoskFifoPatternTest(OXA_ADAPTER_HANDLE* handle, std::uint32_t dword_count,
                                std::int32_t* stop) {
  if (handle == nullptr) return 1;
  // Only the low 32 bits of the type take part in the comparison with the listed MAC types.
  const std::uint64_t mac_type = OxaGetMacType(*handle) & 0xFFFFFFFFu;
  for (std::uint32_t local : kFifoAccessMacTypes) {
    if (mac_type != OxaMakeMacType(0, local)) continue;
    // Access has to be opened before the first buffer write; if that fails, the test ends with
    // that status and no pattern is tried.
    const OXA_STATUS status = OxaEnableFifoAccess(*handle, FALSE);
    if (status != OXA_SUCCESS) return status;
  }
  _VoskSeedRandom();
  const std::uint32_t fixed[kPatternCount] = {0x5A5A5A5A, 0xA5A5A5A5, 0, 0x00000000, 0xFFFFFFFF};
  OXA_STATUS result = OXA_SUCCESS;
  // The stop flag is looked at between passes only, so a pass that has begun runs through all its
  // dwords.
  for (std::uint32_t pass = 0; pass < kPatternCount && !Stopped(stop); ++pass) {
    const std::uint32_t pattern = pass == kRandomPatternIndex ? RandomPattern() : fixed[pass];
    OxaDebugPrint(kDebugTest, "Running pattern test with pattern 0x%08x\n", pattern);
    for (std::uint32_t dword = 0; dword < dword_count; ++dword) {
      // A dword the adapter refuses to write or read fails the test with
      // the adapter's status: nothing was checked there.
      OXA_STATUS status = OxaWriteFifo(*handle, dword, pattern);
      std::uint32_t read = 0;
      if (status == OXA_SUCCESS) status = OxaReadFifo(*handle, dword, &read);
      if (status != OXA_SUCCESS) return status;
      if (read == pattern) continue;
      OxaDebugPrint(kDebugTestFailure,
                    "_VoskFifoPatternTest: DWORD %d ReadValue 0x%08x but expected 0x%08x. Rereading..\n",
                    dword, read, pattern);
      // Reads again without writing again. A one-time read error is thereby forgiven, while a
      // wrong value that stays in the buffer fails.
      status = OxaReadFifo(*handle, dword, &read);
      if (status != OXA_SUCCESS) return status;
      if (read == pattern) continue;
      OxaDebugPrint(kDebugTestFailure,
                    "_VoskFifoPatternTest: DWORD %d ReadValue 0x%08x but expected 0x%08x. Failing..\n",
                    dword, read, pattern);
      result = Code(OXA_SEVERITY_ERROR, 0x8009, "FIFO test failed");
      // Leaves only the dword loop: the remaining patterns still run and the failure stays in
      // result. A refused access in a later pass would return its own status instead.
      break;
    }
  }
  return result;
}

OXA_STATUS _VoskGenericTestEeprom(OXA_ADAPTER_HANDLE* handle, std::uint16_t checksum_offset) {
  if (handle == nullptr) return 1;
  (void)OxaStopAdapter(*handle);
  std::uint16_t stored = 0;
  std::uint16_t computed = 0;
  // A failed read or calculation is returned with its own status, which keeps "could not check"
  // apart from a checksum that is wrong.
  OXA_STATUS status = OxaReadEeprom16(*handle, checksum_offset, &stored);
  if (status == OXA_SUCCESS) status = OxaCalculateEepromChecksum(*handle, &computed);
  if (status != OXA_SUCCESS) return status;
  if (stored != computed) {
    OxaDebugPrint(kDebugTestFailure, "EEPROM checksum 0x%04x, computed 0x%04x\n", stored, computed);
    return Code(OXA_SEVERITY_ERROR, 0x8006, "EEPROM test failed");
  }
  status = OxaVerifyEepromSizeWord(*handle);
  // An adapter for which the size check is not implemented passes. Any other failure gives an
  // informational code rather than an error, since the checksum has already matched by then.
  if (status != OXA_SUCCESS && status != OXA_STATUS_NOT_IMPLEMENTED)
    return Code(OXA_SEVERITY_INFORMATIONAL, 0x7019, "EEPROM is unconfigured");
  return OXA_SUCCESS;
}

OXA_STATUS _VoskParseRegisterScript(VOSK_ADAPTER_NODE* node, std::FILE* file,
                                    std::uint32_t* line) {
  if (node == nullptr || file == nullptr) return 1;
  OXA_STATUS result = OXA_SUCCESS;
  std::uint32_t counter = 0;
  char text[kScriptLineCharacters + 2];
  bool overlong = false;
  while (result == OXA_SUCCESS && ReadScriptLine(file, text, &overlong)) {
    // Comments and blank lines are counted too, so reported numbers match the line numbers of the
    // script file.
    ++counter;
    if (overlong) {
      OxaDebugPrint(kDebugTestFailure, "Line %d is longer than %d characters\n", counter,
                    static_cast<int>(kScriptLineCharacters));
      result = SyntaxError();
      break;
    }
    const char first = text[0];
    // A leading space hides the whole line just as "#" does, so commands must start in the first
    // column. A leading tab is not skipped.
    if (first == '#' || first == '\n' || first == '\r' || first == ' ') continue;
    // Set in advance so that each break below leaves with a syntax error; only the result of
    // adding a line replaces it.
    result = SyntaxError();
    const ScannedLine s = ScanLine(text);
    // Three fields mean an offset without a value, and five mean a separator without a readable
    // mask. Even "read" needs a value field, although execution does not use it.
    if (s.too_wide || s.fields == -1 || s.fields == 3 || s.fields == 5) {
      OxaDebugPrint(kDebugTestFailure, "General syntax error at line %d: '%s'\n", counter, text);
      break;
    }
    if (s.fields <= 1) break;
    if (s.fields == 2) {
      std::uint32_t microseconds = 0;
      if (std::strcmp(s.command, "delay") != 0) {
        OxaDebugPrint(kDebugTestFailure, "Unknown command '%s' at line %d\n", s.command, counter);
        break;
      }
      if (!DecimalWord(s.memory, &microseconds)) {
        OxaDebugPrint(kDebugTestFailure, "General syntax error at line %d: '%s'\n", counter, text);
        break;
      }
      // The time travels in the value member; memory type and offset are fillers that execution
      // ignores for a delay.
      result = _VoskAddRegisterScriptLine(node, VOSK_SCRIPT_DELAY, VOSK_SCRIPT_CSR, 0, microseconds,
                                          kNoMask, counter);
      continue;
    }
    const std::uint32_t operation = CommandOf(s.command);
    if (operation == 0) {
      OxaDebugPrint(kDebugTestFailure, "Unknown command '%s' at line %d\n", s.command, counter);
      break;
    }
    const std::uint32_t memory = MemoryOf(s.memory);
    if (memory == 0) {
      OxaDebugPrint(kDebugTestFailure, "Unknown memory type '%s' at line %d\n", s.memory, counter);
      break;
    }
    // A successful add sets result back to success, which the loop condition needs to go on to the
    // next line.
    result = _VoskAddRegisterScriptLine(node, operation, memory, s.offset, s.value,
                                        s.fields == 6 ? s.mask : kNoMask, counter);
  }
  // Written only on failure, and also when the failure was a lack of memory. The file is left open
  // for the caller.
  if (result != OXA_SUCCESS && line != nullptr) *line = counter;
  return result;
}

OXA_STATUS _VoskAddRegisterScriptLine(VOSK_ADAPTER_NODE* node, std::uint32_t operation,
                                      std::uint32_t memory_type, std::uint32_t offset,
                                      std::uint32_t value, std::uint32_t mask,
                                      std::uint32_t line) {
  if (node == nullptr) return 1;
  auto* added = static_cast<VOSK_REGISTER_SCRIPT_LINE*>(
      OxaAllocateMemory(sizeof(VOSK_REGISTER_SCRIPT_LINE), kSourceFile, __LINE__));
  if (added == nullptr) return Code(OXA_SEVERITY_ERROR, 0x2013, "Resource allocation failed");
  // Zeroing leaves Next null, which the walk below relies on to find the end of the list.
  std::memset(added, 0, sizeof(*added));
  // Points at the link itself rather than at a line, so an empty script and a filled one are
  // handled alike. Appending at the end keeps execution in script order.
  VOSK_REGISTER_SCRIPT_LINE** tail = &node->RegisterScript;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = added;
  OxaDebugPrint(kDebugTest, "Adding Line %3d) %d, %d, 0x%x, 0x%x, Mask 0x%x\n", line, operation,
                memory_type, offset, value, mask);
  added->Operation = operation;
  added->MemoryType = memory_type;
  added->Offset = offset;
  added->Value = value;
  added->Mask = mask;
  added->LineNumber = line;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskExecuteRegisterScriptLines(VOSK_ADAPTER_NODE* node, std::uint32_t* offset,
                                           std::uint32_t* value, std::uint32_t* line) {
  if (node == nullptr) return 1;
  OXA_STATUS result = OXA_SUCCESS;
  // Lives across lines: when a write fails, the value handed back is the one from the last read or
  // compare, or 0 if there was none.
  std::uint32_t read = 0;
  // The breaks in the switch leave only the switch; it is result that ends the run. The lines are
  // not changed or removed, so the same script can be executed again, and an empty one succeeds.
  for (VOSK_REGISTER_SCRIPT_LINE* l = node->RegisterScript; l != nullptr && result == OXA_SUCCESS;
       l = l->Next) {
    const MemoryRow& memory = MemoryRowOf(l->MemoryType);
    switch (l->Operation) {
      case VOSK_SCRIPT_READ:
      case VOSK_SCRIPT_COMPARE: {
        const OXA_STATUS status = ReadMemory(node, l->MemoryType, l->Offset, &read);
        if (status != OXA_SUCCESS) {
          OxaDebugPrint(kDebugTestFailure, "Line %d: Read of %s register 0x%x failed 0x%x\n", l->LineNumber,
                        memory.name, l->Offset, status);
          HandBack(l, read, offset, value, line);
          result = status;
          break;
        }
        if (l->Operation == VOSK_SCRIPT_READ) {
          OxaDebugPrint(kDebugTest, "Line %d: Read 0x%x from %s register 0x%x", l->LineNumber, read,
                        memory.name, l->Offset);
          break;
        }
        OxaDebugPrint(kDebugTest, "Line %d: Comparing value 0x%x against 0x%x from %s register 0x%x...\n",
                      l->LineNumber, read, l->Value & l->Mask, memory.name, l->Offset);
        // Without a mask all 32 bits must agree, so 0x10005 can never match a 16-bit PHY value.
        // With a mask, bits at or above the memory's width are ignored.
        const bool same = l->Mask == kNoMask ? read == l->Value
                                             : _VoskCompareMaskedBits(read, l->Value, l->Mask, memory.width);
        if (same) {
          OxaDebugPrint(kDebugTest, "PASS\n");
          break;
        }
        result = RegisterTestFailed();
        HandBack(l, read, offset, value, line);
        OxaDebugPrint(kDebugTestFailure, "Line %d: Compare failed! Read 0x%x. Expected 0x%x\n", l->LineNumber,
                      read, l->Value);
        break;
      }
      case VOSK_SCRIPT_WRITE: {
        std::uint32_t written = l->Value;
        OXA_STATUS status = OXA_SUCCESS;
        // A partial write needs the current value for the bits outside the mask. If that read
        // fails, status stops the write below, so the merged value is not used.
        if (l->Mask != kNoMask) {
          std::uint32_t current = 0;
          status = ReadMemory(node, l->MemoryType, l->Offset, &current);
          written = _VoskMergeMaskedBits(current, l->Value, l->Mask, memory.width);
        }
        if (status == OXA_SUCCESS) status = WriteMemory(node, l->MemoryType, l->Offset, written);
        if (status != OXA_SUCCESS) {
          OxaDebugPrint(kDebugTestFailure, "Line %d: Write of %s offset 0x%x failed 0x%x\n", l->LineNumber,
                        memory.name, l->Offset, status);
          HandBack(l, read, offset, value, line);
          result = status;
          break;
        }
        OxaDebugPrint(kDebugTest, "Line %d: Wrote %s offset 0x%x = 0x%x\n", l->LineNumber, memory.name,
                      l->Offset, written);
        break;
      }
      case VOSK_SCRIPT_DELAY:
        OxaDebugPrint(kDebugTest, "Line %d: Delay %d microseconds\n", l->LineNumber, l->Value);
        OxaDelayMicroseconds(l->Value);
        break;
      // An operation code that is not known is logged and skipped, and the run goes on as a
      // success.
      default:
        OxaDebugPrint(kDebugTest, "Line %d: Unknown operation %d\n", l->LineNumber, l->Operation);
        break;
    }
  }
  return result;
}

bool _VoskCompareMaskedBits(std::uint32_t actual, std::uint32_t expected, std::uint32_t mask,
                            std::uint32_t width) {
  // The limit of 32 guards the shift, which is undefined for a count of 32 or more. Bits are
  // tested from the lowest up, so the message names the lowest one that differs.
  for (std::uint32_t i = 0; i < width && i < 32; ++i) {
    const std::uint32_t bit = 1u << i;
    if ((mask & bit) != 0 && (actual & bit) != (expected & bit)) {
      OxaDebugPrint(kDebugTestFailure, "Bit %d mismatch error", i);
      return false;
    }
  }
  return true;
}

std::uint32_t _VoskMergeMaskedBits(std::uint32_t old_value, std::uint32_t new_value,
                                   std::uint32_t mask, std::uint32_t width) {
  std::uint32_t merged = 0;
  for (std::uint32_t i = 0; i < width && i < 32; ++i) {
    const std::uint32_t bit = 1u << i;
    // Takes each bit from one side or the other: old 0xAB, new 0x05 and mask 0x0F at width 8 give
    // 0xA5.
    merged |= ((mask & bit) != 0 ? new_value : old_value) & bit;
  }
  return merged;
}
